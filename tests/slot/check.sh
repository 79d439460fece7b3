#!/usr/bin/env bash
# What scripts/slot.sh does with an entry's limit (KAVORIN_ENTRY_SECONDS): it counts from the moment the entry holds
# a slot, not from its start, so an entry that waited for a slot longer than its limit still runs to its end; an
# entry that runs past its limit is ended with a line saying so, and its status is timeout's; without a limit the
# command runs as it is. The pool here has one slot, held by a first entry until the second has waited a while.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
slot=$repo/scripts/slot.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export KAVORIN_TEST_SLOTS=$work/slots
mkdir -p "$KAVORIN_TEST_SLOTS"
: > "$KAVORIN_TEST_SLOTS/slot0"

# The first entry holds the slot until the second has been waiting 4 s (its limit is 3 s), then lets go.
KAVORIN_ENTRY_SECONDS=60 "$slot" bash -c "touch '$work/held'; sleep 4; until [ -f '$work/second-waiting' ]; do sleep 0.1; done" &
first=$!
until [ -f "$work/held" ]; do sleep 0.1; done
touch "$work/second-waiting"
out=$(KAVORIN_ENTRY_SECONDS=3 "$slot" bash -c 'sleep 1; echo ran to its end' 2>&1)
rc=$?
wait "$first" || fail "the first entry ended with a failure"
[ "$rc" -eq 0 ] || fail "an entry that waited past its limit for a slot was ended (status $rc): $out"
grep -q 'ran to its end' <<<"$out" || fail "the waiting entry did not run to its end: $out"
grep -qE 'slot: waited [1-9][0-9]* s for a free slot' <<<"$out" || fail "the wait was not said: $out"

# An entry that runs past its limit, with the slot free at once.
out=$(KAVORIN_ENTRY_SECONDS=1 "$slot" bash -c 'sleep 30; echo not ended' 2>&1)
rc=$?
[ "$rc" -eq 124 ] || fail "an entry past its limit ended with status $rc, not timeout's 124: $out"
grep -q 'slot: the entry ran past its limit of 1 s and was ended' <<<"$out" || fail "no line said why: $out"
grep -q 'not ended' <<<"$out" && fail "the entry past its limit ran to its end"

# Without a limit, and without a pool, the command runs as it is, its status kept.
out=$(KAVORIN_ENTRY_SECONDS= "$slot" bash -c 'sleep 1; exit 3' 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "an entry without a limit ended with status $rc, not its own 3: $out"
out=$(KAVORIN_TEST_SLOTS= KAVORIN_ENTRY_SECONDS=1 "$slot" bash -c 'sleep 30' 2>&1)
[ $? -eq 124 ] || fail "without a pool the limit did not hold: $out"

[ "$failures" -eq 0 ] && echo "slot: all checks passed"
exit $((failures > 0))
