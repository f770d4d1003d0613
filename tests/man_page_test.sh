#!/usr/bin/env bash
# Renders the manual page as man would and fails on any warning it gives.
#
#   bash tests/man_page_test.sh man/corvale-txt.1
set -euo pipefail
page=$1
if ! command -v man >/dev/null; then
  echo "man is not installed here: the manual page cannot be rendered"
  exit 77
fi
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf '%s\n' "$warnings"
  exit 1
fi
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
grep -qE '^ +corvale-txt +- +convert' <<<"$rendered"
echo "manual page: renders without a warning"
