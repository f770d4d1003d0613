#!/usr/bin/env bash
# Times the real program converting CR LF text files of several sizes through its own dialogue
# (the answers typed come from a file) and as a file operand, beside `tr -d '\r'` (a streaming
# filter) and `cat` (a plain copy) on the same file, each run the same way (`sh -c`, output to a
# file), alternating the four over several rounds. Prints, per size, the median wall time of
# each, the peak memory of the dialogue, and the ratios dialogue/tr, operand/tr and
# dialogue/cat. Every output is checked.
#
#   bash bench/end_to_end.sh [rounds] [size...]     (defaults: 7 rounds, 1G)
#
# A size is a number of bytes with K, M or G after it (4K, 16M, 1G), or a plain number of MiB.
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
  for ((round = 0; round < rounds; round++)); do
    # Each round starts with another tool, so that none always follows the same one.
    tools=(program operand tr cat)
    for ((k = 0; k < 4; k++)); do
      tool=${tools[(round + k) % 4]}
      command=$(command_of "$tool")
      rm -f "$(output_of "$tool")"
      sync
      start=$EPOCHREALTIME
      for ((r = 0; r < repeats; r++)); do sh -c "$command"; done
      end=$EPOCHREALTIME
      awk -v s="$start" -v e="$end" -v n="$repeats" 'BEGIN { printf "%.6f\n", (e - s) / n }' >>"$tool.times"
      check_output "$tool"
      # Peak memory, from one more run of its own.
      /usr/bin/time -f '%M' -o peak.txt sh -c "$command"
      cat peak.txt >>"$tool.peak"
      check_output "$tool"
    done
  done
  grep -q 'Conversion complete!' dialogue.txt
  declare -A seconds kibibytes
  for tool in program operand tr cat; do
    seconds[$tool]=$(median <"$tool.times")
    kibibytes[$tool]=$(median <"$tool.peak")
  done
  report+=("$(awk -v size="$size" -v n="$input_bytes" -v p="${seconds[program]}" -v o="${seconds[operand]}" \
    -v t="${seconds[tr]}" -v c="${seconds[cat]}" -v m="${kibibytes[program]}" 'BEGIN {
      printf "%-6s %12d %10.4f %10.4f %10.4f %10.4f %8.2f %8.2f %8.2f %10.1f %10.1f\n", size, n, p, o, t, c,
        p / t, o / t, p / c, m / 1024, (1.05 * n + 16 * 1048576) / 1048576 }')")
done

echo "$rounds rounds; median seconds per run; peak memory of the program beside its limit"
printf '%-6s %12s %10s %10s %10s %10s %8s %8s %8s %10s %10s\n' size bytes dialogue operand tr cat \
  'dial/tr' 'oper/tr' 'dial/cat' 'peak MiB' 'limit MiB'
printf '%s\n' "${report[@]}"
