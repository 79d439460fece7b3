#!/usr/bin/env bash
# What scripts/wine-run.sh says of a program that ends before it has finished (run by ctest as wine_run_early_end):
# the program's own output is kept, its status is said, and what Wine said last is shown (here Wine's refusal to make
# a window without a display), or that Wine said nothing; a start Wine gave up on before the program ran is tried
# again, and only such a start; a program the CPU emulator ended is reported with what the emulator said.
# Usage: tests/early_end/check_report.sh EARLY_END_PROGRAM
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
failed=0
# check NAME EXPECTED_STATUS EXPECTED_STARTS TEXT... -- ARGS: runs the program through wine-run and looks for each
# TEXT in what it said (a TEXT starting with ! must not be said). EXPECTED_STARTS, for a case run through
# clashing_loader.sh (KAVORIN_CLASH_* set by the caller), is how many times the loader was called; - for other cases.
count=$(mktemp "${TMPDIR:-/tmp}/kavorin-clash.XXXXXX")
trap 'rm -f "$count"' EXIT
check() {
  local name=$1 expected=$2 starts=$3
  shift 3
  local texts=()
  while [ "$1" != -- ]; do texts+=("$1"); shift; done
  shift
  local said rc
  rm -f "$count"
  said=$(env -u DISPLAY KAVORIN_CLASH_COUNT="$count" "$repo/scripts/wine-run.sh" "$program" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$expected" ]; then
    echo "check-report: $name: exit status $rc, expected $expected" >&2
    failed=1
  fi
  for text in "${texts[@]}"; do
    if [ "${text:0:1}" = "!" ]; then
      if grep -qF -- "${text:1}" <<< "$said"; then
        echo "check-report: $name: said, but must not be: ${text:1}" >&2
        failed=1
      fi
    elif ! grep -qF -- "$text" <<< "$said"; then
      echo "check-report: $name: not said: $text" >&2
      failed=1
    fi
  done
  if [ "$starts" != - ] && [ "$(cat "$count" 2>/dev/null)" != "$starts" ]; then
    echo "check-report: $name: started $(cat "$count" 2>/dev/null || echo 0) times, expected $starts" >&2
    failed=1
  fi
  printf '%s\n' "$said" | sed "s/^/$name| /"
}
check no-display 1 - "early_end: making a window" "ended with exit status 1" \
  "ended before it finished; what Wine said last:" "no driver could be loaded" "!starting it again" -- window
check quiet 1 - "ended with exit status 1" "ended before it finished" "!starting it again" -- quiet

# Starts that Wine gave up on before the program ran (its shared user data page taken) are tried again, twice at
# most; a program that printed is never run again, whatever Wine said.
loader=$repo/tests/early_end/clashing_loader.sh
KAVORIN_WINE_LOADER=$loader KAVORIN_CLASH_STARTS=1 \
  check clash-once 0 2 "starting it again (2 of 3)" "early_end: hello" "!(3 of 3)" -- hello
KAVORIN_WINE_LOADER=$loader KAVORIN_CLASH_STARTS=2 \
  check clash-twice 0 3 "starting it again (3 of 3)" "early_end: hello" -- hello
KAVORIN_WINE_LOADER=$loader KAVORIN_CLASH_STARTS=9 \
  check clash-always 1 3 "starting it again (3 of 3)" "ended with exit status 1" \
  "ended before it finished; what Wine said last:" "failed to map the shared user data" -- hello
KAVORIN_WINE_LOADER=$loader KAVORIN_CLASH_SAY_ONLY=1 \
  check clash-said-program-printed 1 1 "early_end: hello" "ended with exit status 1" "!starting it again" -- hello-then-1
# A program the CPU emulator ended is that program's failure, with the emulator's own words.
KAVORIN_WINE_LOADER=$repo/tests/early_end/crashing_emulator.sh \
  check emulator-crash 139 - "early_end: hello" "ended with status 139 under CPU emulation; the emulator said:" \
  "wine-run:   qemu: uncaught target signal 11 (Segmentation fault)" -- hello
KAVORIN_WINE_LOADER=$repo/tests/early_end/clashing_loader.sh \
  check no-emulator 0 - "early_end: hello" "!under CPU emulation" -- hello
# What a program writes to its standard error reaches the log while it still runs (a game's "network:" lines are
# read as they come): the program waits, after its line, for a file that is made only once the line was seen.
work=$(mktemp -d "${TMPDIR:-/tmp}/kavorin-lines.XXXXXX")
env -u DISPLAY "$repo/scripts/wine-run.sh" "$program" stderr-then-wait "Z:$(printf '%s' "$work/seen" | tr '/' '\\')" \
  > "$work/said" 2>&1 &
running=$!
seen_running=
# Seven minutes at the most (a busy 2-core machine once took two), so that a line that never comes is said, with what
# the program and Wine said and what still ran, within the entry's own limit of ten.
for _ in $(seq 1 4200); do
  if grep -q 'early_end: a line on standard error' "$work/said"; then
    kill -0 "$running" 2>/dev/null && seen_running=1
    break
  fi
  kill -0 "$running" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$seen_running" ] && kill -0 "$running" 2>/dev/null; then
  echo "check-report: stderr-line: no line after seven minutes; the processes still running:" >&2
  ps -eo pid,ppid,etimes,stat,args 2>/dev/null | grep -E 'wine|early_end' | grep -v grep | cut -c1-200 \
    | sed 's/^/check-report:   /' >&2
fi
touch "$work/seen"
wait "$running"
rc=$?
if [ -z "$seen_running" ]; then
  echo "check-report: stderr-line: the line on standard error did not come while the program ran (status $rc)" >&2
  failed=1
elif [ "$rc" != 0 ]; then
  # 2: the program gave up waiting, so the line was seen only as it ended.
  echo "check-report: stderr-line: exit status $rc, expected 0 (2: the line was not seen within ten minutes)" >&2
  failed=1
fi
sed 's/^/stderr-line| /' "$work/said"
rm -rf "$work"
if [ "$failed" = 0 ]; then echo "check-report: passed"; fi
exit $failed
