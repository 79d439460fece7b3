#!/usr/bin/env bash
# What scripts/wine-run.sh says of a program that ends before it has finished (run by ctest as wine_run_early_end):
# the program's own output is kept, its status is said, and what Wine said last is shown (here Wine's refusal to make
# a window without a display), or that Wine said nothing.
# Usage: tests/early_end/check_report.sh EARLY_END_PROGRAM
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
failed=0
# check NAME EXPECTED_STATUS TEXT... -- ARGS: runs the program through wine-run and looks for each TEXT in what it said.
check() {
  local name=$1 expected=$2
  shift 2
  local texts=()
  while [ "$1" != -- ]; do texts+=("$1"); shift; done
  shift
  local said rc
  said=$(env -u DISPLAY "$repo/scripts/wine-run.sh" "$program" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$expected" ]; then
    echo "check-report: $name: exit status $rc, expected $expected" >&2
    failed=1
  fi
  for text in "${texts[@]}"; do
    if ! grep -qF -- "$text" <<< "$said"; then
      echo "check-report: $name: not said: $text" >&2
      failed=1
    fi
  done
  printf '%s\n' "$said" | sed "s/^/$name| /"
}
check no-display 1 "early_end: making a window" "ended with exit status 1" \
  "ended before it finished; what Wine said last:" "no driver could be loaded" -- window
check quiet 1 "ended with exit status 1" "ended before it finished" -- quiet
if [ "$failed" = 0 ]; then echo "check-report: passed"; fi
exit $failed
