#!/usr/bin/env bash
# Times the real program converting CR LF text files of several sizes through its own dialogue
# (the answers typed come from a file), as a file operand, as a filter (`-o -`) and in place
# (`-i`, on a fresh copy each time), beside `tr -d '\r'` (a streaming filter) and `cat` (a plain
# copy) on the same file, each run the same way (`sh -c`, output to a file), alternating the six
# over several rounds. Prints, per size, the median wall time of each, their peak memory, and
# the ratios dialogue/tr, operand/tr, filter/cat and in place/operand. Every output is checked.
# Then a folder of small files (60 % CR LF, 25 % LF, 10 % UTF-16, 5 % binary) converted with
# `-ri`, beside the best one-liner, `grep -rlIZ $'\r' . | xargs -0 sed -i 's/\r$//'`, each on a
# fresh copy.
#
#   bash bench/end_to_end.sh [rounds] [size...]     (defaults: 7 rounds, 1G)
#   CORVALE_BENCH_TREE_FILES=N                      (files in the folder; default 10000)
#
# A size is a number of bytes with K, M or G after it (4K, 16M, 1G), or a plain number of MiB.
# The dialogue holds a file whole (below 2 GiB); the other ways take any size.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(1G)

if [[ ! -x /usr/bin/time ]]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time </dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target corvale-txt >/dev/null
program=$PWD/build/release/corvale-txt

bytes_of() {
  local size=$1
  case $size in
    *K) echo $((${size%K} << 10)) ;;
    *M) echo $((${size%M} << 20)) ;;
    *G) echo $((${size%G} << 30)) ;;
    *) echo $((size << 20)) ;;
  esac
}

# The inputs are made once and kept: CR LF lines of 38 to 72 characters of base64 text, 55 on
# average, cut to whole lines just under the size asked for.
data=$PWD/build/release/bench-data
mkdir -p "$data"
block=$data/block.txt
if [[ ! -s $block ]]; then
  head -c 12000000 /dev/urandom | base64 -w 0 |
    awk 'BEGIN { srand(56) } { for (i = 1; i <= length($0); i += n) { n = 38 + int(rand() * 35); printf "%s\r\n", substr($0, i, n) } }' \
      >"$block.partial"
  mv "$block.partial" "$block"
fi
block_bytes=$(stat -c %s "$block")

make_input() {
  local input=$1 bytes=$2 copies
  copies=$((bytes / block_bytes))
  {
    for ((i = 0; i < copies; i++)); do cat "$block"; done
    # The rest of the size in whole lines: the last line, cut or not, is left out.
    head -c $((bytes - copies * block_bytes)) "$block" | sed '$d'
  } >"$input.partial"
  mv "$input.partial" "$input"
}

work=$(mktemp -d "$data/run-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '1\ninput.txt\n2\n' >answers.txt

command_of() {
  case $1 in
    program) echo "'$program' <answers.txt >dialogue.txt" ;;
    operand) echo "'$program' input.txt" ;;
    filter) echo "'$program' -o - input.txt >filter-out.txt" ;;
    inplace) echo "'$program' -i inplace-out.txt" ;;
    tr) echo "tr -d '\\r' <input.txt >tr-out.txt" ;;
    cat) echo "cat input.txt >cat-out.txt" ;;
  esac
}

output_of() {
  case $1 in
    program | operand) echo LinText.txt ;;
    *) echo "$1-out.txt" ;;
  esac
}

# Before each run: -i converts a copy of the input, made afresh, and untimed.
prepare() {
  rm -f "$(output_of "$1")"
  [[ $1 == inplace ]] && cp input.txt inplace-out.txt
  sync
}

check_output() {
  local tool=$1 expected=expected.txt
  [[ $tool == cat ]] && expected=input.txt
  if ! cmp -s "$(output_of "$tool")" "$expected"; then
    echo "$tool wrote bytes other than the expected ones" >&2
    exit 1
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

report=()
for size in "${sizes[@]}"; do
  bytes=$(bytes_of "$size")
  input=$data/crlf-$size.txt
  [[ -s $input ]] || make_input "$input" "$bytes"
  cp "$input" input.txt
  input_bytes=$(stat -c %s input.txt)
  # The file holds no CR outside CR LF, so dropping every CR gives the expected bytes.
  tr -d '\r' <input.txt >expected.txt
  # Small files take a few milliseconds: each sample is the mean of several runs.
  repeats=$(((16 << 20) / input_bytes))
  ((repeats < 1)) && repeats=1
  ((repeats > 50)) && repeats=50
  rm -f ./*.times ./*.peak
  tools=(program operand filter inplace tr cat)
  # The dialogue holds the whole file, with a signed 32-bit count.
  ((input_bytes >= 1 << 31)) && tools=(operand filter inplace tr cat)
  for ((round = 0; round < rounds; round++)); do
    # Each round starts with another tool, so that none always follows the same one.
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[(round + k) % ${#tools[@]}]}
      command=$(command_of "$tool")
      total=0
      for ((r = 0; r < repeats; r++)); do
        prepare "$tool"
        start=$EPOCHREALTIME
        sh -c "$command"
        end=$EPOCHREALTIME
        total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", t + e - s }')
      done
      awk -v t="$total" -v n="$repeats" 'BEGIN { printf "%.6f\n", t / n }' >>"$tool.times"
      check_output "$tool"
      # Peak memory, from one more run of its own.
      prepare "$tool"
      /usr/bin/time -f '%M' -o peak.txt sh -c "$command"
      cat peak.txt >>"$tool.peak"
      check_output "$tool"
    done
  done
  [[ ! -e dialogue.txt ]] || grep -q 'Conversion complete!' dialogue.txt
  declare -A seconds kibibytes
  for tool in program operand filter inplace tr cat; do
    seconds[$tool]=$(median 2>/dev/null <"$tool.times" || echo 0)
    kibibytes[$tool]=$(median 2>/dev/null <"$tool.peak" || echo 0)
  done
  report+=("$(awk -v size="$size" -v n="$input_bytes" -v p="${seconds[program]}" -v o="${seconds[operand]}" \
    -v f="${seconds[filter]}" -v i="${seconds[inplace]}" -v t="${seconds[tr]}" -v c="${seconds[cat]}" \
    -v mp="${kibibytes[program]}" -v mo="${kibibytes[operand]}" -v mf="${kibibytes[filter]}" \
    -v mi="${kibibytes[inplace]}" 'function ratio(a, b) { return b > 0 ? a / b : 0 } BEGIN {
      printf "%-6s %12.0f %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f %7.2f %7.2f %7.2f %7.2f %8.1f %8.1f %8.1f %8.1f\n",
        size, n, p, o, f, i, t, c, ratio(p, t), ratio(o, t), ratio(f, c), ratio(i, o),
        mp / 1024, mo / 1024, mf / 1024, mi / 1024 }')")
  rm -f inplace-out.txt filter-out.txt tr-out.txt cat-out.txt LinText.txt
done

echo "$rounds rounds; median seconds per run; peak memory (MiB) of the dialogue, the operand,"
echo "the filter and -i (the dialogue holds the file: about its size; the others at most 64 MiB)"
printf '%-6s %12s %9s %9s %9s %9s %9s %9s %7s %7s %7s %7s %8s %8s %8s %8s\n' size bytes dialogue \
  operand filter in-place tr cat 'dial/tr' 'oper/tr' 'filt/cat' 'in/oper' 'dial MiB' 'oper MiB' \
  'filt MiB' 'in MiB'
printf '%s\n' "${report[@]}"

# The folder: made once and kept, copied afresh for each run.
files=${CORVALE_BENCH_TREE_FILES:-10000}
tree=$data/tree-$files
if [[ ! -d $tree ]]; then
  mkdir -p "$tree.partial"
  line='The quick brown fox jumps over the lazy dog 0123456789 abcdefghij'
  lines=$((4096 / (${#line} + 2)))
  # The last line end is kept: a command substitution would drop it.
  crlf=$(for ((l = 0; l < lines; l++)); do printf '%s\r\n' "$line"; done && printf x)
  crlf=${crlf%x}
  for ((f = 0; f < files; f++)); do
    folder=$tree.partial/d$((f / 100))
    [[ -d $folder ]] || mkdir "$folder"
    file=$folder/f$f.txt
    case $((f % 20)) in
      1[7-8]) { printf '\xff\xfe'; printf '%s' "$crlf" | iconv -f UTF-8 -t UTF-16LE; } >"$file" ;;
      19) { printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR'; head -c 4000 /dev/urandom; } >"$file" ;;
      1[2-6]) printf '%s' "${crlf//$'\r'/}" >"$file" ;;
      *) printf '%s' "$crlf" >"$file" ;;
    esac
  done
  mv "$tree.partial" "$tree"
fi
rm -f ./*.times
for ((round = 0; round < rounds; round++)); do
  for ((k = 0; k < 2; k++)); do
    tool=$(((round + k) % 2))
    rm -rf copy && cp -a "$tree" copy && sync
    start=$EPOCHREALTIME
    if ((tool == 0)); then
      "$program" -ri copy
    else
      (cd copy && grep -rlIZ $'\r' . | xargs -0 sed -i 's/\r$//')
    fi
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }' >>"tree$tool.times"
    # Every CR LF file is converted: none is left with a CR before an LF, but the binaries.
    if grep -rlI $'\r$' copy | grep -q .; then
      echo "a file of the folder kept its CR LF" >&2
      exit 1
    fi
  done
done
rm -rf copy
awk -v f="$files" -v p="$(median <tree0.times)" -v s="$(median <tree1.times)" 'BEGIN {
  printf "\n%d files of 4 KiB, %d rounds: -ri %.4f s, grep | xargs sed -i %.4f s, ratio %.2f\n", f, '"$rounds"', p, s, p / s }'
