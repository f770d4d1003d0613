#!/usr/bin/env bash
# Fails where --help and the manual page name different options: each option, in its short and
# long form together, must be in both.
#
#   bash tests/options_test.sh build/dev/corvale-txt man/corvale-txt.1 [EMULATOR]
set -euo pipefail
program=$1 page=$2
run=("$program")
[[ -z ${3:-} ]] || run=("$3" "$program")

# "-o --output", "--force": an option's forms as one line, from lines that begin with them.
forms() {
  grep -oE -- '^(-[a-zA-Z])?(, )?--[a-z0-9-]+' | sed 's/, / /' | sort -u
}
in_help=$("${run[@]}" --help | sed -nE 's/^ +(-)/\1/p' | forms)
in_page=$(awk '/^\.TP/ { getline; print }' "$page" | grep -E '^\.B[IR]? \\-' |
  sed -E 's/^\.B[IR]? //; s/\\//g; s/ *"[^"]*" */ /g; s/= NAME//' |
  sed -E 's/^(-[a-zA-Z]) +(--)/\1, \2/' | forms)
if [[ $in_help != "$in_page" ]]; then
  diff <(printf '%s\n' "$in_help") <(printf '%s\n' "$in_page") | sed 's/^</--help:/; s/^>/manual:/'
  exit 1
fi
echo "options: --help and the manual page name the same $(wc -l <<<"$in_help")"
