#!/usr/bin/env bash
# Runs a command once it holds one of the test run's shared slots: scripts/slot.sh COMMAND [ARG...].
# scripts/test.sh makes one pool of slots (KAVORIN_TEST_SLOTS: a folder of lock files, one per program that may run at
# once) for both builds' test runs and the benchmarks, so a build whose run ends early leaves its cores to the other.
# A slot is a lock held by this script alone (the command does not inherit it), so the kernel frees it however the
# script ends. Without KAVORIN_TEST_SLOTS (an entry run by hand) the command runs at once.
set -uo pipefail
if [ -z "${KAVORIN_TEST_SLOTS:-}" ] || [ ! -d "$KAVORIN_TEST_SLOTS" ]; then exec "$@"; fi

slots=("$KAVORIN_TEST_SLOTS"/slot*)
[ -e "${slots[0]}" ] || exec "$@"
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
"$@" {fd}>&-
