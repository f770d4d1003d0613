#!/usr/bin/env bash
# Says why each test of the last ctest run in a build folder skipped, which ctest's own lines
# do not; nothing where none did.
#
#   bash tests/skipped_reasons.sh build/dev
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '/: Skipped$/ { getline why; reason = why } /^\[  SKIPPED \]/ && reason != "" {
  print "skipped " $4 ": " reason; reason = "" }' "$log"
