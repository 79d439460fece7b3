#!/usr/bin/env bash
# Runs a command once it holds one of the test run's shared slots: scripts/slot.sh COMMAND [ARG...].
# scripts/test.sh makes one pool of slots (KAVORIN_TEST_SLOTS: a folder of lock files, one per program that may run at
# once) for both builds' test runs and the benchmarks, so a build whose run ends early leaves its cores to the other.
# A slot is a lock held by this script alone (the command does not inherit it), so the kernel frees it however the
# script ends. Without KAVORIN_TEST_SLOTS (an entry run by hand) the command runs at once.
# An entry's own limit (KAVORIN_ENTRY_SECONDS, set by tests/time_scale.cmake where the run's entries may wait for a
# slot) counts from the moment it holds one: ctest's limit, which holds the wait as well, is that much longer.
set -uo pipefail
run() {
  if [[ ! "${KAVORIN_ENTRY_SECONDS:-}" =~ ^[1-9][0-9]*$ ]]; then "$@"; return; fi
  local rc=0
  timeout -k 10 "$KAVORIN_ENTRY_SECONDS" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "slot: the entry ran past its limit of $KAVORIN_ENTRY_SECONDS s and was ended"
  fi
  return "$rc"
}
if [ -z "${KAVORIN_TEST_SLOTS:-}" ] || [ ! -d "$KAVORIN_TEST_SLOTS" ]; then run "$@"; exit; fi

slots=("$KAVORIN_TEST_SLOTS"/slot*)
[ -e "${slots[0]}" ] || { run "$@"; exit; }
start=$SECONDS
fd=
while [ -z "$fd" ]; do
  # Looked at anew each pass: slots given to the pool while this waits count.
  slots=("$KAVORIN_TEST_SLOTS"/slot*)
  for slot in "${slots[@]}"; do
    exec {lock}>>"$slot"
    if flock -n "$lock"; then fd=$lock; break; fi
    exec {lock}>&-
  done
  [ -n "$fd" ] || sleep 0.5
done
# The entry's time as ctest reports it holds this wait: said, so that a measured time can leave it out.
waited=$((SECONDS - start))
[ "$waited" -eq 0 ] || echo "slot: waited $waited s for a free slot"
run "$@" {fd}>&-
