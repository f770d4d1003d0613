#!/usr/bin/env bash
# Counts the system calls `corvale-txt -ri` makes per file it converts: a folder of small CR LF
# files, made fresh in a temporary folder, converted once under `strace -c -f` (every thread,
# the closing ones included), the calls of the whole run divided by the files converted. A run
# over an empty folder is counted the same way and taken off, so that what the program costs to
# start and end is not counted against its files. Prints the count per file, then the calls of
# one file, call by call, from a folder of three.
#
#   bash bench/calls_per_file.sh [files] [program]   (defaults: 1000, build/dev/corvale-txt)
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-1000}
program=${2:-$PWD/build/dev/corvale-txt}
command -v strace >/dev/null || {
  echo "strace is needed: apt-get install strace" >&2
  exit 1
}
[[ -x $program ]] || {
  echo "no program at $program: cmake --preset dev && cmake --build --preset dev" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/corvale-calls-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_tree() {
  local folder=$1 count=$2
  mkdir -p "$folder"
  for ((i = 0; i < count; i++)); do
    printf 'line one\r\nline two of file %d\r\n' "$i" >"$folder/file-$i.txt"
  done
}

# The total of an `strace -c` summary.
total_calls() {
  awk '$NF == "total" { print $4 }' "$1"
}

make_tree "$work/many" "$files"
mkdir "$work/empty"
strace -c -f -o "$work/many.calls" "$program" -ri "$work/many" 2>/dev/null
strace -c -f -o "$work/empty.calls" "$program" -ri "$work/empty" 2>/dev/null
if grep -q $'\r' -r "$work/many"; then
  echo "not every file was converted" >&2
  exit 1
fi
many=$(total_calls "$work/many.calls")
empty=$(total_calls "$work/empty.calls")

echo "system calls of -ri over $files files: $many (an empty folder: $empty)"
awk -v many="$many" -v empty="$empty" -v files="$files" \
  'BEGIN { printf "per converted file: %.1f (the start and end of the run taken off: %.1f)\n",
           many / files, (many - empty) / files }'
echo
echo "by call, per file:"
awk -v files="$files" 'NR > 2 && $NF != "total" && $1 !~ /^-/ {
    printf "  %-20s %6.2f\n", $NF, $4 / files }' \
  "$work/many.calls" | sort -k2 -rn

make_tree "$work/three" 3
strace -f -o "$work/three.trace" "$program" -ri "$work/three" 2>/dev/null
echo
echo "the calls of the second of three files:"
awk '/file-1\.txt/ && !started { started = 1 } /file-2\.txt/ { exit } started' "$work/three.trace" |
  sed -E 's/^[0-9]+ +//'
