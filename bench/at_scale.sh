#!/usr/bin/env bash
# Measures the program at scale, one build or two side by side, on an ext4 image that it makes and
# mounts without `discard` (a file system that frees a replaced file's blocks at once, where the
# machine's own disk may wait for the device). Each way runs beside what a user would run instead,
# all of them by turns over several rounds, each round starting one further on; the table gives
# medians. The machine is shared and noisy: a ratio counts only beside the other ratios of the same
# run, and every cell is a ratio of two medians of this run or a count that noise does not move
# (peak memory, system calls, bytes read).
#
#   bash bench/at_scale.sh [--quick] [--rounds N] [--million] [--only LIST] [--image DIR]
#                          [PROGRAM [PROGRAM]]
#
# PROGRAM is a corvale-txt binary; without one the release build is built and taken. With two,
# the first is the old build and the second the new one, each timed beside the same references,
# and the last column gives new over old.
#   --quick      little data and one round, to show that every row still runs (CI)
#   --rounds N   rounds of each comparison (default 5; three times as many at the smallest size)
#   --million    also a folder of 1,000,000 entries (slow to make)
#   --only LIST  some of the sections, comma-separated: files, trees, calls, binary, million
#   --image DIR  where the image file is made (default build/at-scale); it is removed at the end
#
# Needs root (to mount the image), mkfs.ext4, losetup, /usr/bin/time and strace. Where the image
# cannot be made or mounted it says why and ends with status 0.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

rounds=5
quick=0
million=0
only=files,trees,calls,binary
image_dir=$PWD/build/at-scale
usage() {
  sed -n '/^#   bash/,/^# cannot/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --rounds) rounds=${2:?} && shift ;;
    --million) million=1 ;;
    --only) only=${2:?} && shift ;;
    --image) image_dir=${2:?} && shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
((million)) && only+=,million
skip() {
  echo "at_scale.sh: skipped: $*"
  exit 0
}
((EUID == 0)) || skip "mounting the ext4 image needs root"
for tool in mkfs.ext4 losetup mount /usr/bin/time strace fincore split iconv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
programs=()
for program in "$@"; do
  [[ -x $program ]] || { echo "not a program: $program" >&2 && exit 2; }
  programs+=("$(realpath "$program")")
done
((${#programs[@]} <= 2)) || usage
if ((${#programs[@]} == 0)); then
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvale-txt >/dev/null
  programs=("$PWD/build/release/corvale-txt")
fi
wanted() { [[ ,$only, == *,$1,* ]]; }


# Sizes and counts of everything measured; --quick keeps each small.
if ((quick)); then
  rounds=1
  sizes=(1M 4M)
  small_trees=(200 400)
  big_files=4 big_size=1M
  call_files=100
  image_size=1G
else
  sizes=(16M 256M 1G)
  small_trees=(10000 100000)
  big_files=40 big_size=16M
  call_files=1000
  image_size=12G
  wanted million && image_size=16G
fi

# The image: sparse, its inode tables left to be zeroed never (a new sparse file reads as zeros),
# so that no kernel thread writes them during the run; the loop device reads and writes the image
# directly, so that its pages are not held twice.
mkdir -p "$image_dir"
image=$(mktemp "$image_dir/ext4-XXXXXX.img")
mnt=$(mktemp -d "$image_dir/mnt-XXXXXX")
device=
cleanup() {
  cd /
  if [[ -n $device ]]; then
    umount "$mnt" 2>/dev/null || true
    losetup -d "$device" 2>/dev/null || true
  fi
  rm -f "$image"
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT
truncate -s "$image_size" "$image"
mkfs.ext4 -q -F -m 0 -i 4096 -E lazy_itable_init=1,lazy_journal_init=1,nodiscard "$image" ||
  skip "mkfs.ext4 could not make the image"
device=$(losetup --direct-io=on -f --show "$image" 2>/dev/null) || {
  device=
  skip "no loop device could be set up"
}
mount -o nodiscard,noinit_itable "$device" "$mnt" 2>/dev/null || skip "the image could not be mounted"
findmnt -n -o OPTIONS "$mnt" | grep -qw discard && skip "the image was mounted with discard"

times=$mnt/times
mkdir -p "$times"
settle() { sync -f "$mnt"; }

labels=(this)
((${#programs[@]} == 1)) || labels=(old new)
echo "at_scale.sh: $(date -u '+%F %H:%M UTC'), $(nproc) processors, image $image_size on $device"
for i in "${!programs[@]}"; do
  echo "  ${labels[i]}: ${programs[i]}"
done

# What is measured comes back as rows: a name, a target, one value per program and, with two
# programs, the new one's median over the old one's.
rows=()
add_row() {
  local row="| $1 | $2 |"
  shift 2
  for value in "$@"; do row+=" $value |"; done
  rows+=("$row")
}
notes=()
note() { notes+=("$*"); }

median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN { if (b > 0) printf f, a / b; else printf "-" }'; }
# 100000 as 100,000.
grouped() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Runs each case once a round, every round starting one case further on. A case is "WAY INDEX":
# prepare_WAY and run_WAY take the index of a program ("-" for a reference tool), and check_WAY
# looks at what the first round's run made. Each run's seconds go to $times/WAY.INDEX.
alternate() {
  local count=$1 round k n start end way index
  shift
  local cases=("$@")
  n=${#cases[@]}
  rm -f "$times"/*
  for ((round = 0; round < count; round++)); do
    for ((k = 0; k < n; k++)); do
      way=${cases[(round + k) % n]% *}
      index=${cases[(round + k) % n]#* }
      "prepare_$way" "$index"
      settle
      start=$EPOCHREALTIME
      "run_$way" "$index"
      end=$EPOCHREALTIME
      awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }' >>"$times/$way.$index"
      ((round > 0)) || "check_$way" "$index"
    done
  done
}
seconds() { median "$times/$1.$2"; }
# How far the run is, on standard error.
progress() { echo "at_scale.sh: $* ($SECONDS s in)" >&2; }
fail() {
  echo "at_scale.sh: $*" >&2
  exit 1
}

program_of() { echo "${programs[$1]}"; }
# Whether a program takes -j (a later build converts several files at once).
has_jobs() { "$(program_of "$1")" --help 2>&1 | grep -qE -- '(^|[[:space:],])(-j|--jobs)([[:space:],=]|$)'; }

bytes_of() {
  case $1 in
    *K) echo $((${1%K} << 10)) ;;
    *M) echo $((${1%M} << 20)) ;;
    *G) echo $((${1%G} << 30)) ;;
  esac
}
name_of() {
  case $1 in
    *K) echo "${1%K} KiB" ;;
    *M) echo "${1%M} MiB" ;;
    *G) echo "${1%G} GiB" ;;
  esac
}

# CR LF lines of 38 to 72 characters of base64 text, 55 on average: made once, then copied.
block=$mnt/block.txt
head -c $((quick ? 1200000 : 12000000)) /dev/urandom | base64 -w 0 |
  awk 'BEGIN { srand(56) } { for (i = 1; i <= length($0); i += n) { n = 38 + int(rand() * 35); printf "%s\r\n", substr($0, i, n) } }' \
    >"$block"
block_bytes=$(stat -c %s "$block")
# Text of whole lines, just under the bytes asked for.
make_text() {
  local bytes=$1 copies
  copies=$((bytes / block_bytes))
  for ((c = 0; c < copies; c++)); do cat "$block"; done
  head -c $((bytes - copies * block_bytes)) "$block" | sed '$d'
}

# ---- One large file: the dialogue beside the file operand, with and without an earlier output.
large=$mnt/large
answers=$'1\ninput.txt\n2\n'
prepare_dialogue() { [[ $existing == yes ]] || rm -f "$large/LinText.txt"; }
run_dialogue() { (cd "$large" && printf '%s' "$answers" | "$(program_of "$1")" >dialogue.log); }
check_dialogue() {
  grep -q 'Conversion complete!' "$large/dialogue.log" || fail "the dialogue did not convert"
  [[ $(md5sum <"$large/LinText.txt") == "$expected" ]] || fail "the dialogue wrote other bytes"
}
prepare_operand() { [[ $existing == yes ]] || rm -f "$large/out.txt"; }
run_operand() { (cd "$large" && "$(program_of "$1")" -o out.txt input.txt); }
check_operand() { [[ $(md5sum <"$large/out.txt") == "$expected" ]] || fail "-o wrote other bytes"; }

# Peak memory in MiB, the median of three runs of their own, each on a fresh copy for -i.
peak_of() {
  local way=$1 index=$2
  rm -f "$times/peak"
  for ((r = 0; r < 3; r++)); do
    case $way in
      dialogue)
        rm -f "$large/LinText.txt" && settle
        (cd "$large" && printf '%s' "$answers" |
          /usr/bin/time -f %M -o "$times/peak.one" "$(program_of "$index")" >dialogue.log)
        ;;
      inplace)
        cp "$large/input.txt" "$large/inplace.txt" && settle
        /usr/bin/time -f %M -o "$times/peak.one" "$(program_of "$index")" -i "$large/inplace.txt"
        ;;
    esac
    cat "$times/peak.one" >>"$times/peak"
  done
  mib "$(median "$times/peak")"
}

if wanted files; then
  mkdir -p "$large"
  for size in "${sizes[@]}"; do
    progress "one file of $(name_of "$size")"
    bytes=$(bytes_of "$size")
    make_text "$bytes" >"$large/input.txt"
    expected=$(tr -d '\r' <"$large/input.txt" | md5sum)
    count=$rounds
    [[ $size == "${sizes[0]}" ]] && count=$((3 * rounds))
    for existing in no yes; do
      cases=()
      for i in "${!programs[@]}"; do
        cases+=("dialogue $i" "operand $i")
        # An earlier output is there before the first round too.
        [[ $existing == no ]] || { run_dialogue "$i" && run_operand "$i"; }
      done
      alternate "$count" "${cases[@]}"
      values=()
      for i in "${!programs[@]}"; do
        values+=("$(ratio "$(seconds dialogue "$i")" "$(seconds operand "$i")")")
      done
      ((${#programs[@]} == 1)) || values+=("$(ratio "$(seconds dialogue 1)" "$(seconds dialogue 0)")")
      there=
      [[ $existing == no ]] || there=", LinText.txt there"
      add_row "dialogue / \`-o\`, $(name_of "$size")$there" "≤ 1.15" "${values[@]}"
      note "$(name_of "$size")$there, $count rounds: median seconds$(for i in "${!programs[@]}"; do
        printf ', %s dialogue %s -o %s' "${labels[i]}" "$(seconds dialogue "$i")" "$(seconds operand "$i")"
      done)"
    done
    ways=(dialogue)
    [[ $size == "${sizes[-1]}" ]] || ways+=(inplace)
    for way in "${ways[@]}"; do
      values=()
      for i in "${!programs[@]}"; do values+=("$(peak_of "$way" "$i")"); done
      ((${#programs[@]} == 1)) || values+=("$(ratio "${values[1]}" "${values[0]}")")
      shown=dialogue
      [[ $way == dialogue ]] || shown="\`-i\`"
      add_row "$shown peak memory (MiB), $(name_of "$size")" "≤ 16" "${values[@]}"
    done
    rm -f "$large"/*
  done
  rm -rf "$large"
fi

# ---- Trees: -ri beside grep | xargs sed -i, each on a fresh copy.
# Files of 4 KiB, each exactly: CR LF text, LF text, UTF-16 LE with its mark and CR LF, and a
# binary one (a NUL in its first block).
templates=$mnt/templates
make_templates() {
  local line='The quick brown fox jumps over the lazy dog 0123456789 abcdefg' l
  mkdir -p "$templates"
  for ((l = 0; l < 64; l++)); do printf '%s\r\n' "$line"; done >"$templates/crlf"
  for ((l = 0; l < 64; l++)); do printf '%sh\n' "$line"; done >"$templates/lf"
  {
    printf '\xff\xfe'
    { for ((l = 0; l < 63; l++)); do printf '%s\r\n' "${line:0:30}"; done && printf '%s\r\n' "${line:0:29}"; } |
      iconv -f UTF-8 -t UTF-16LE
  } >"$templates/utf16"
  { printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' && head -c 4080 /dev/urandom; } >"$templates/binary"
  for kind in crlf lf utf16 binary; do
    [[ $(stat -c %s "$templates/$kind") == 4096 ]] || fail "the $kind file is not of 4 KiB"
  done
}
# FILES files of 4 KiB, in folders of 100; of each 20, 12 CR LF, 5 LF, 2 UTF-16 and 1 binary
# ("mixed"), or all CR LF ("crlf").
make_tree() {
  local tree=$1 files=$2 mix=$3 k f kind
  for ((k = 0; k < 100; k++)); do
    kind=crlf
    if [[ $mix == mixed ]]; then
      f=$((k % 20))
      ((f < 12)) || kind=lf
      ((f < 17)) || kind=utf16
      ((f < 19)) || kind=binary
    fi
    cat "$templates/$kind"
  done >"$templates/folder"
  mkdir -p "$tree"
  for ((k = 0; k < (files + 99) / 100; k++)); do
    mkdir "$tree/d$k"
    head -c $((files - 100 * k < 100 ? (files - 100 * k) * 4096 : 409600)) "$templates/folder" |
      (cd "$tree/d$k" && split -b 4096 -a 2 -d --additional-suffix=.txt - f)
  done
}
digest_of() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum) | md5sum; }

copy=$mnt/copy
prepare_copy() { rm -rf "$copy" && cp -a "$tree" "$copy"; }
prepare_ri() { prepare_copy; }
prepare_ri1() { prepare_copy; }
prepare_pipeline() { prepare_copy; }
run_ri() { "$(program_of "$1")" -ri "$copy" >"$times/log" 2>&1; }
run_ri1() { "$(program_of "$1")" -j 1 -ri "$copy" >"$times/log" 2>&1; }
run_pipeline() { grep -rlIZ $'\r' "$copy" | xargs -0 sed -i 's/\r$//'; }
# Every build converts the tree to the same bytes; the pipeline leaves no CR LF in a text file.
check_ri() {
  local digest
  digest=$(digest_of "$copy")
  [[ -n $tree_digest ]] || tree_digest=$digest
  [[ $digest == "$tree_digest" ]] || fail "-ri made other bytes of the tree than the first build"
}
check_ri1() { check_ri "$@"; }
check_pipeline() { ! grep -rlI $'\r$' "$copy" | grep -q . || fail "the pipeline left CR LF"; }

compare_tree() {
  local title=$1 target=$2 target1=$3 count=$4 cases=() values=() values1=() i
  tree_digest=
  for i in "${!programs[@]}"; do
    cases+=("ri $i")
    ! has_jobs "$i" || cases+=("ri1 $i")
  done
  alternate "$count" "${cases[@]}" "pipeline -"
  local reference
  reference=$(seconds pipeline -)
  for i in "${!programs[@]}"; do
    values+=("$(ratio "$(seconds ri "$i")" "$reference")")
    if has_jobs "$i"; then
      values1+=("$(ratio "$(seconds ri1 "$i")" "$reference")")
    else
      values1+=("no -j")
    fi
  done
  if ((${#programs[@]} == 2)); then
    values+=("$(ratio "$(seconds ri 1)" "$(seconds ri 0)")")
    if has_jobs 0 && has_jobs 1; then
      values1+=("$(ratio "$(seconds ri1 1)" "$(seconds ri1 0)")")
    else
      values1+=("-")
    fi
  fi
  add_row "\`-ri\` / pipeline, $title" "$target" "${values[@]}"
  [[ -z $target1 ]] || add_row "\`-ri -j 1\` / pipeline, $title" "$target1" "${values1[@]}"
  note "$title, $count rounds: median seconds, pipeline $reference$(for i in "${!programs[@]}"; do
    printf ', %s -ri %s' "${labels[i]}" "$(seconds ri "$i")"
    ! has_jobs "$i" || printf ' (-j 1 %s)' "$(seconds ri1 "$i")"
  done)"
}

if wanted trees; then
  make_templates
  for files in "${small_trees[@]}"; do
    progress "$(grouped "$files") files of 4 KiB"
    tree=$mnt/tree-$files
    make_tree "$tree" "$files" mixed
    compare_tree "$(grouped "$files") files of 4 KiB" "≤ 0.5" "≤ 1.0" "$rounds"
    rm -rf "$tree" "$copy"
  done
  progress "$big_files files of $(name_of "$big_size")"
  tree=$mnt/big
  mkdir -p "$tree"
  make_text "$(bytes_of "$big_size")" >"$tree/f0.txt"
  for ((f = 1; f < big_files; f++)); do cp "$tree/f0.txt" "$tree/f$f.txt"; done
  compare_tree "$big_files files of $(name_of "$big_size")" "≤ 0.3" "" "$rounds"
  rm -rf "$tree" "$copy"
fi

# ---- System calls of -ri per converted file, all CR LF, the pipeline beside it.
calls_of() {
  local summary=$mnt/calls.txt
  rm -rf "$copy" && cp -a "$tree" "$copy" && settle
  strace -c -f -o "$summary" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" { print $4 }' "$summary"
}
# The calls of the run, the most made first, per file.
busiest_calls() {
  awk -v n="$call_files" '$NF != "total" && $4 ~ /^[0-9]+$/ { printf "%s %.1f\n", $NF, $4 / n }' "$mnt/calls.txt" |
    sort -k2,2 -g -r | head -n 10 | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }'
}
if wanted calls; then
  [[ -e $templates/crlf ]] || make_templates
  progress "system calls"
  tree=$mnt/calls-tree
  make_tree "$tree" "$call_files" crlf
  values=()
  for i in "${!programs[@]}"; do
    total=$(calls_of "$(program_of "$i")" -ri "$copy")
    values+=("$(ratio "$total" "$call_files" %.1f)")
    note "system calls per file of ${labels[i]} -ri: $(busiest_calls)"
  done
  ((${#programs[@]} == 1)) || values+=("$(ratio "${values[1]}" "${values[0]}")")
  add_row "system calls per converted file (\`-ri\`, $(grouped "$call_files") files)" "≤ 25" "${values[@]}"
  cat >"$mnt/pipeline.sh" <<'END'
grep -rlIZ $'\r' "$1" | xargs -0 sed -i 's/\r$//'
END
  total=$(calls_of bash "$mnt/pipeline.sh" "$copy")
  note "system calls per file of the pipeline (bash, grep, xargs and sed started): $(ratio "$total" "$call_files" %.1f)"
  rm -rf "$tree" "$copy"
fi

# ---- A binary file, 13 MB, its first NUL at byte 100: how much of it is read.
binary=$mnt/binary.bin
# Bytes returned by the read calls of a run (the program's own start-up reads about 2 KB).
read_bytes() {
  strace -f -qq -e trace=read,pread64,readv,preadv,preadv2 -o "$mnt/reads.txt" "$@" >/dev/null 2>&1 || true
  awk '/= [0-9]+$/ { n += $NF } END { printf "%.2f", n / 1048576 }' "$mnt/reads.txt"
}
# Bytes of the file in the page cache after a run that began with none of it there (read-ahead
# included).
cached_bytes() {
  settle
  dd if="$binary" iflag=nocache count=0 status=none
  "$@" >/dev/null 2>&1 || true
  awk -v b="$(fincore -b -n -o RES "$binary")" 'BEGIN { printf "%.2f", b / 1048576 }'
}
if wanted binary; then
  progress "a binary file"
  {
    head -c 98 /dev/zero | tr '\0' a && printf '\r\n\0'
    make_text $((13000000 - 101))
  } >"$binary"
  [[ $(head -c 100 "$binary" | tr -d '\0' | wc -c) == 100 && $(head -c 101 "$binary" | tr -d '\0' | wc -c) == 100 ]] ||
    fail "the binary file's first NUL is not at byte 100"
  for option in -i --check; do
    reads=() cached=()
    for i in "${!programs[@]}"; do
      reads+=("$(read_bytes "$(program_of "$i")" "$option" "$binary")")
      cached+=("$(cached_bytes "$(program_of "$i")" "$option" "$binary")")
    done
    if ((${#programs[@]} == 2)); then
      reads+=("$(ratio "${reads[1]}" "${reads[0]}")")
      cached+=("$(ratio "${cached[1]}" "${cached[0]}")")
    fi
    add_row "MiB read by \`$option\`, 13 MB, first NUL at byte 100" "≤ block + 1" "${reads[@]}"
    add_row "MiB brought into the cache by \`$option\` (read-ahead too)" "" "${cached[@]}"
  done
  rm -f "$binary"
fi

# ---- A folder of 1,000,000 entries: --check -r beside grep -rlc, time and peak memory. Most are
# empty; one in a hundred holds 4 KiB of CR LF text.
prepare_check() { :; }
prepare_grep() { :; }
run_check() {
  /usr/bin/time -f %M -o "$times/check.$1.one" "$(program_of "$1")" --check -r "$tree" >/dev/null || (($? == 1))
  cat "$times/check.$1.one" >>"$times/check.$1.peak"
}
run_grep() {
  /usr/bin/time -f %M -o "$times/grep.one" grep -rlc $'\r' "$tree" >/dev/null || (($? == 1))
  cat "$times/grep.one" >>"$times/grep.peak"
}
check_check() { :; }
check_grep() { :; }
if wanted million; then
  [[ -e $templates/crlf ]] || make_templates
  progress "1,000,000 entries"
  tree=$mnt/million
  mkdir -p "$tree"
  (cd "$tree" && seq -f 'e%07.0f' 0 999999 | xargs touch)
  for ((e = 0; e < 1000000; e += 100)); do
    printf -v name 'e%07d' "$e"
    cp "$templates/crlf" "$tree/$name"
  done
  [[ $(find "$tree" -mindepth 1 | wc -l) == 1000000 ]] || fail "the folder does not hold 1,000,000 entries"
  cases=()
  for i in "${!programs[@]}"; do cases+=("check $i"); done
  alternate "$rounds" "${cases[@]}" "grep -"
  values=() memory=()
  for i in "${!programs[@]}"; do
    values+=("$(ratio "$(seconds check "$i")" "$(seconds grep -)")")
    memory+=("$(mib "$(median "$times/check.$i.peak")")")
  done
  if ((${#programs[@]} == 2)); then
    values+=("$(ratio "$(seconds check 1)" "$(seconds check 0)")")
    memory+=("$(ratio "${memory[1]}" "${memory[0]}")")
  fi
  add_row "\`--check -r\` / \`grep -rlc\`, 1,000,000 entries" "≤ 1.0" "${values[@]}"
  add_row "\`--check -r\` peak memory (MiB), 1,000,000 entries" "≤ 64" "${memory[@]}"
  note "1,000,000 entries, $rounds rounds: median seconds, grep -rlc $(seconds grep -) ($(mib "$(median "$times/grep.peak")") MiB)$(for i in "${!programs[@]}"; do
    printf ', %s --check -r %s' "${labels[i]}" "$(seconds check "$i")"
  done)"
  rm -rf "$tree"
fi

echo
header="| measure | target |"
rule="| --- | --- |"
for label in "${labels[@]}"; do
  header+=" $label |"
  rule+=" --- |"
done
if ((${#programs[@]} == 2)); then
  header+=" new/old |"
  rule+=" --- |"
fi
printf '%s\n' "$header" "$rule" "${rows[@]}"
echo
printf '%s\n' "${notes[@]}"
