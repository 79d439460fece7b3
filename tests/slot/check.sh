#!/usr/bin/env bash
# What scripts/slot.sh does with an entry's limit (KAVORIN_ENTRY_SECONDS): it counts from the moment the entry holds
# a slot, not from its start, so an entry that waited for a slot longer than its limit still runs to its end; an
# entry that runs past its limit is ended with a line saying so, and its status is timeout's; without a limit the
# command runs as it is. The pool here has one slot, held by a first entry until the second has waited a while.
# Then what an entry of a part of a core takes: the quarters it asks for, all at once, leaving the rest to others,
# in the order the entries came; and what the keeper adds to the pool while entries wait.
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

# The first entry holds the slot until the second has been waiting 11 s (its limit is 10 s), then lets go.
KAVORIN_ENTRY_SECONDS=60 "$slot" bash -c "touch '$work/held'; sleep 11; until [ -f '$work/second-waiting' ]; do sleep 0.1; done" &
first=$!
until [ -f "$work/held" ]; do sleep 0.1; done
touch "$work/second-waiting"
out=$(KAVORIN_ENTRY_SECONDS=10 "$slot" bash -c 'echo ran to its end' 2>&1)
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

# A pool of four quarters: an entry of three holds them until told to go; one of a quarter runs beside it at once,
# one of two waits for the first to end. An entry asks for no more than the pool has.
rm -f "$KAVORIN_TEST_SLOTS"/slot*
for q in 0 1 2 3; do : > "$KAVORIN_TEST_SLOTS/slot0_$q"; done
KAVORIN_SLOT_QUARTERS=3 "$slot" bash -c "touch '$work/three'; until [ -f '$work/go' ]; do sleep 0.1; done" &
three=$!
until [ -f "$work/three" ]; do sleep 0.1; done
out=$(KAVORIN_SLOT_QUARTERS=1 "$slot" bash -c 'echo beside' 2>&1)
grep -q beside <<<"$out" || fail "an entry of a quarter did not run: $out"
grep -q 'slot: waited' <<<"$out" && fail "an entry of a quarter waited beside one of three in a pool of four: $out"
KAVORIN_SLOT_QUARTERS=2 "$slot" bash -c "touch '$work/two'" > "$work/two.out" 2>&1 &
two=$!
sleep 2
[ -f "$work/two" ] && fail "an entry of two quarters ran beside one of three in a pool of four"
compgen -G "$KAVORIN_TEST_SLOTS/waiting-*" > /dev/null || fail "the waiting entry left no waiting file in the pool"
# First come, first served: an entry of a quarter that comes now, the quarter it needs free, waits behind the entry
# of two, which would otherwise wait for as long as narrower entries kept coming.
KAVORIN_SLOT_QUARTERS=1 "$slot" bash -c "touch '$work/one'" > "$work/one.out" 2>&1 &
one=$!
for ((i = 0; i < 300; i++)); do [ "$(compgen -G "$KAVORIN_TEST_SLOTS/waiting-*" | wc -l)" -ge 2 ] && break; sleep 0.1; done
[ -f "$work/one" ] && fail "an entry of a quarter ran ahead of an entry of two that waited before it"
touch "$work/go"
wait "$three" || fail "the entry of three quarters failed"
wait "$two" || fail "the entry of two quarters failed: $(cat "$work/two.out")"
wait "$one" || fail "the entry of a quarter failed: $(cat "$work/one.out")"
[ -f "$work/two" ] || fail "the entry of two quarters never ran"
[ -f "$work/one" ] || fail "the entry of a quarter never ran"
out=$(KAVORIN_SLOT_QUARTERS=12 "$slot" bash -c 'echo whole pool' 2>&1)
grep -q 'whole pool' <<<"$out" || fail "an entry that asked for more than the pool did not run: $out"
compgen -G "$KAVORIN_TEST_SLOTS/waiting-*" > /dev/null && fail "a waiting file outlived its entry's wait"

# The keeper (scripts/slot-keeper.sh) on one processor, every reading idle and full at once, a reading a second: it
# adds no slot while no entry waits; while one waits (a waiting file of a live process) it adds quarters up to its
# bound, two a processor, and no more; once none waits it takes them all back.
kept() { compgen -G "$KAVORIN_TEST_SLOTS/slot-kept*" | wc -l; }
wait_kept() {
  local i
  for ((i = 0; i < 300; i++)); do [ "$(kept)" -eq "$1" ] && return 0; sleep 0.1; done
  return 1
}
KAVORIN_KEEPER_SECONDS=1 KAVORIN_KEEPER_IDLE_BELOW=101 KAVORIN_KEEPER_FULL_ABOVE=-1 \
  taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')" "$repo/scripts/slot-keeper.sh" "$KAVORIN_TEST_SLOTS" \
  "$work/keeper.log" &
keeper=$!
until [ -f "$work/keeper.log.most" ]; do sleep 0.1; done
sleep 3
[ "$(kept)" -eq 0 ] || fail "the keeper added slots while no entry waited: $(cat "$work/keeper.log")"
sleep 600 &
waiter=$!
: > "$KAVORIN_TEST_SLOTS/waiting-$waiter"
wait_kept 2 || fail "the keeper did not add two quarters for a waiting entry: $(kept) added"
sleep 3
[ "$(kept)" -eq 2 ] || fail "the keeper added past two quarters a processor: $(kept)"
kill "$waiter"
wait "$waiter" 2>/dev/null
wait_kept 0 || fail "the keeper kept $(kept) quarters once no entry waited: $(cat "$work/keeper.log")"
kill "$keeper"
wait "$keeper" 2>/dev/null
rm -f "$KAVORIN_TEST_SLOTS/waiting-$waiter"

# The processor time of the command's processes, where the accounting groups can be made (as root, on a writable
# hierarchy): a child's counted work is there, however busy the machine.
out=$("$slot" bash -c 'bash -c "for i in \$(seq 1 300000); do :; done"' 2>&1)
groups=
for base in /sys/fs/cgroup/cpuacct /sys/fs/cgroup/cpu,cpuacct /sys/fs/cgroup /sys/fs/cgroup/unified; do
  [ -f "$base/cpuacct.usage" ] || [ -f "$base/cgroup.controllers" ] || continue
  mkdir "$base/kavorin-check-$$" 2>/dev/null || continue
  # As the slot does it: a process of its own put in the group (a hierarchy may refuse that).
  members=tasks
  [ -f "$base/cpuacct.usage" ] || members=cgroup.procs
  if bash -c "echo \$\$ > '$base/kavorin-check-$$/$members'" 2>/dev/null; then groups=1; fi
  rmdir "$base/kavorin-check-$$" 2>/dev/null
  [ -z "$groups" ] || break
done
if [ -n "$groups" ]; then
  used=$(sed -n 's/^slot: the entry used \([0-9]*\)\.\([0-9]*\) s of processor time in [0-9]* s$/\1\2/p' <<<"$out")
  [ -n "$used" ] || fail "no processor time was said: $out"
  [ -z "$used" ] || [ "$((10#$used))" -ge 5 ] || fail "the child's work was not counted: $out"
fi

[ "$failures" -eq 0 ] && echo "slot: all checks passed"
exit $((failures > 0))
