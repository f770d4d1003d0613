#!/usr/bin/env bash
# Times the real program converting a big CR LF text file through its own dialogue on a pipe,
# beside `tr -d '\r'` (a streaming filter) and `cat` (a plain copy) on the same file, alternating
# the three over several rounds. Prints the median wall time and peak memory of each, and the
# ratios program/tr and program/cat.
#
#   bash bench/end_to_end.sh [rounds] [size in MiB]     (defaults: 7 rounds, 1024 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
mebibytes=${2:-1024}

if [[ ! -x /usr/bin/time ]]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time </dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target corvale-txt >/dev/null
program=$PWD/build/release/corvale-txt

# The input is made once and kept: CR LF lines of 38 to 72 characters of base64 text, 55 on
# average, about the size asked for.
data=$PWD/build/release/bench-data
mkdir -p "$data"
input=$data/crlf-${mebibytes}MiB.txt
if [[ ! -s $input ]]; then
  echo "making $input" >&2
  block=$data/block.txt
  # A block of whole lines, so that no CR LF is split where two copies meet.
  head -c 12000000 /dev/urandom | base64 -w 0 |
    awk 'BEGIN { srand(56) } { for (i = 1; i <= length($0); i += n) { n = 38 + int(rand() * 35); printf "%s\r\n", substr($0, i, n) } }' \
      >"$block"
  block_bytes=$(stat -c %s "$block")
  for ((i = 0; i < ((mebibytes << 20) + block_bytes - 1) / block_bytes; i++)); do cat "$block"; done >"$input.partial"
  mv "$input.partial" "$input"
  rm -f "$block"
fi
input_bytes=$(stat -c %s "$input")

work=$(mktemp -d "$data/run-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$input" input.txt
# The file holds no CR outside CR LF, so dropping every CR gives the expected bytes.
tr -d '\r' <input.txt >expected.txt

# Runs one tool once and appends "seconds peak-KiB system-seconds user-seconds" to its results.
run_once() {
  local tool=$1 output
  case $tool in
    program) output=LinText.txt ;;
    *) output=$tool-out.txt ;;
  esac
  rm -f "$output"
  sync
  case $tool in
    program) printf '1\ninput.txt\n2\n' | /usr/bin/time -f '%e %M %S %U' -o time.txt "$program" >dialogue.txt ;;
    tr) /usr/bin/time -f '%e %M %S %U' -o time.txt tr -d '\r' <input.txt >"$output" ;;
    cat) /usr/bin/time -f '%e %M %S %U' -o time.txt cat input.txt >"$output" ;;
  esac
  cat time.txt >>"$tool.times"
  local expected=expected.txt
  [[ $tool == cat ]] && expected=input.txt
  if ! cmp -s "$output" "$expected"; then
    echo "$tool wrote bytes other than the expected ones" >&2
    exit 1
  fi
}

for ((round = 0; round < rounds; round++)); do
  # Each round starts with another tool, so that none always follows the same one.
  tools=(program tr cat)
  for ((k = 0; k < 3; k++)); do
    run_once "${tools[(round + k) % 3]}"
  done
done
grep -q 'Conversion complete!' dialogue.txt

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A seconds kibibytes
for tool in program tr cat; do
  seconds[$tool]=$(cut -d' ' -f1 "$tool.times" | median)
  kibibytes[$tool]=$(cut -d' ' -f2 "$tool.times" | median)
done

echo "input: $input_bytes bytes, $rounds rounds"
printf '%-8s %10s %14s\n' tool 'median s' 'peak MiB'
for tool in program tr cat; do
  awk -v t="$tool" -v s="${seconds[$tool]}" -v k="${kibibytes[$tool]}" 'BEGIN { printf "%-8s %10.2f %14.1f\n", t, s, k / 1024 }'
done
awk -v p="${seconds[program]}" -v t="${seconds[tr]}" -v c="${seconds[cat]}" \
  -v m="${kibibytes[program]}" -v n="$input_bytes" 'BEGIN {
    printf "program/tr  %.2f (goal: at most 0.75)\n", p / t
    printf "program/cat %.2f (goal: at most 2)\n", p / c
    printf "program peak memory %.1f MiB (goal: at most 1.05 x input + 16 MiB = %.1f MiB)\n",
      m / 1024, (1.05 * n + 16 * 1048576) / 1048576
  }'
for tool in program tr cat; do
  printf '%-8s runs (s):' "$tool"
  cut -d' ' -f1 "$tool.times" | tr '\n' ' '
  echo
done
