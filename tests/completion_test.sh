#!/usr/bin/env bash
# Sources the bash completion into bash with bash-completion, as an interactive shell does, and
# completes options and file names of the built program.
#
#   bash tests/completion_test.sh packaging/corvale-txt.bash-completion build/dev/corvale-txt [EMULATOR]
set -euo pipefail
completion=$(realpath "$1") program=$(realpath "$2") emulator=${3:-}
library=/usr/share/bash-completion/bash_completion
if [[ ! -f $library ]]; then
  echo "bash-completion is not installed here (Debian: bash-completion)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/files"
# The program as the shell finds it, under the emulator where it is built for another processor.
if [[ -n $emulator ]]; then
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$emulator" "$program" >"$work/bin/corvale-txt"
  chmod +x "$work/bin/corvale-txt"
else
  ln -s "$program" "$work/bin/corvale-txt"
fi
touch "$work/files/notes.txt"

# What completing the last of `words` offers, one per line.
completes() {
  (cd "$work/files" && PATH=$work/bin:$PATH bash -c '
    source "$1"; source "$2"; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _corvale_txt corvale-txt "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' bash "$library" "$completion" "$@")
}

expect() {
  local want=$1 got
  shift
  got=$(completes "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '$*' offered '$got', not '$want'" >&2
    exit 1
  fi
}
expect --check corvale-txt --ch
expect --one-file-system corvale-txt -ri --one
expect --lone-cr corvale-txt -ri --lo
expect --no-declared corvale-txt -ri --no-d
expect notes.txt corvale-txt -i no
expect notes.txt corvale-txt -o no
echo "completion: options and file names complete"
