#!/usr/bin/env bash
# The line itself (tests/netns/netline.cpp) between two namespaces of scripts/netns-link.sh, with UDP from
# tests/netns/probe.py: it delays each way by what it is told; its losses come in bursts of the length given, the same
# losses for the same seed and others for another; jitter never reorders; its queue holds no more than its cap; it
# stops on SIGTERM with its counts; and a machine where it cannot run is said to be skipped (status 77).
# Every link is removed at the end, also when a check fails.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
link=$repo/scripts/netns-link.sh
probe=$repo/tests/netns/probe.py
export KAVORIN_BUILD_DIR=${KAVORIN_BUILD_DIR:-$repo/build/x86_64}
work=$(mktemp -d "${TMPDIR:-/tmp}/kavorin-line-check.XXXXXX")
name=kvl$$r$RANDOM
# The links are this script's: their lines end with it, however it ends.
export KAVORIN_NETNS_OWNER=$$
failed=0
cleanup() { "$link" down "$name" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "check_line: FAILED: $*"; failed=1; }
pass() { echo "check_line: ok: $*"; }

# Not root: skipped with its reason, never passed.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  said=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$link" check 2>&1)
  rc=$?
  if [ "$rc" -eq 77 ] && [ "$said" = "netns-link: skipped: network namespaces need root" ]; then
    pass "without root the link is skipped with its reason"
  else
    fail "without root: status $rc, said '$said'"
  fi
fi
"$link" check || exit $?

# up NAME-options...: the link with the line's options; stops the check when it cannot be made.
up() {
  local said
  if ! said=$("$link" up "$name" "$@" 2>&1); then
    echo "$said"
    fail "the link did not come up ($*)"
    exit 1
  fi
}
# down: the line's counts for a>b and b>a into $work/counts.
down() {
  "$link" down "$name" > "$work/counts" 2>&1
  grep -q '^netline: a>b carried' "$work/counts" && grep -q '^netline: b>a carried' "$work/counts" \
    || fail "the line did not print its counts when stopped: $(cat "$work/counts")"
}
count() {  # count WAY WHAT: the line's figure after WHAT for that way
  sed -n "s/^netline: $1 .*$2 \([0-9]*\).*/\1/p" "$work/counts"
}

# One-way 40 ms, jitter 10: no round trip is shorter than 2 x 30 ms.
up -d 40 -j 10
rm -f "$work/ping.out"*
ip netns exec "$name-b" python3 "$probe" receive 5000 "$work/ping.out" &
receiver=$!
shortest=$(ip netns exec "$name-a" python3 "$probe" ping 198.18.0.2 5000 10 "$work/ping.out")
ip netns exec "$name-a" python3 "$probe" send 198.18.0.2 5000 0 0 "$work/ping.out" >/dev/null
wait "$receiver"
down
if [[ $shortest =~ ^[0-9]+$ ]] && [ "$shortest" -ge 60 ]; then
  pass "delay: the shortest of 10 round trips took $shortest ms (at least 60)"
else
  fail "delay: the shortest round trip took '$shortest' ms, under 2 x (40 - 10)"
fi

# run SEED: 2000 numbered datagrams a>b through 5% loss in bursts of 3 with jitter; what came, in order, in
# $work/got-SEED.
run() {
  local seed=$1
  up -d 20 -j 15 -l 5 -b 3 -s "$seed"
  rm -f "$work/got-$seed"*
  ip netns exec "$name-b" python3 "$probe" receive 5000 "$work/got-$seed" &
  local receiver=$!
  ip netns exec "$name-a" python3 "$probe" send 198.18.0.2 5000 2000 0.2 "$work/got-$seed" >/dev/null
  wait "$receiver"
  down
  cp "$work/counts" "$work/counts-$seed"
}
run 9
mv "$work/got-9" "$work/first-9"
run 9
mv "$work/got-9" "$work/second-9"
run 10
lost9=$(sed -n 's/^netline: a>b .*lost \([0-9]*\).*/\1/p' "$work/counts-9")
said=$(python3 - "$work/first-9" "$work/second-9" "$work/got-10" "$lost9" <<'PY'
import sys
first, second, other = ([int(l) for l in open(p)] for p in sys.argv[1:4])
lost_by_line = int(sys.argv[4])
problems = []
def missing(got):
    have = set(got)
    return [n for n in range(2000) if n not in have]
for name, got in (("seed 9", first), ("seed 9 again", second), ("seed 10", other)):
    if got != sorted(got) or len(set(got)) != len(got):
        problems.append("%s: datagrams came out of order or twice" % name)
    gone = missing(got)
    # Every loss takes 3 in a row; two may meet (a run of 6, ...); one cut short by the end of the run may not.
    runs, start = [], None
    for i, n in enumerate(gone):
        if start is None:
            start = n
        if i + 1 == len(gone) or gone[i + 1] != n + 1:
            runs.append((start, n - start + 1))
            start = None
    odd = [r for r in runs if r[1] % 3 != 0 and r[0] + r[1] != 2000]
    if odd:
        problems.append("%s: losses not in bursts of 3: %s" % (name, odd[:5]))
    if not 100 <= len(gone) <= 600:
        problems.append("%s: %d of 2000 lost (5%% of packets starting bursts of 3 loses about 270)" % (name, len(gone)))
if missing(first) != missing(second):
    problems.append("seed 9 lost different datagrams in its two runs")
if missing(first) == missing(other):
    problems.append("seeds 9 and 10 lost the same datagrams")
if lost_by_line < len(missing(second)):
    problems.append("the line counted %d lost, fewer than the %d that did not come" % (lost_by_line, len(missing(second))))
print("; ".join(problems) if problems else "%d, %d and %d of 2000 lost" % (
    len(missing(first)), len(missing(second)), len(missing(other))))
PY
)
case "$said" in
  *" of 2000 lost") pass "loss: bursts of 3, the same for one seed twice, others for another, in order ($said)" ;;
  *) fail "loss: $said" ;;
esac

# The cap: 200 datagrams sent at once into a line that holds them 3 s and keeps 40: the first 40 come, the rest are
# counted over the cap. Only where all 200 went within the 3 s (a machine this busy is said, not failed).
up -d 3000 -q 40
rm -f "$work/got-cap"*
ip netns exec "$name-b" python3 "$probe" receive 5000 "$work/got-cap" &
receiver=$!
sent=$(ip netns exec "$name-a" python3 "$probe" send 198.18.0.2 5000 200 0 "$work/got-cap")
wait "$receiver"
down
took=$(echo "$sent" | sed -n 's/^sent 200 in \([0-9]*\) ms$/\1/p')
over=$(count 'a>b' 'over the cap')
got=$(tr '\n' ' ' < "$work/got-cap")
if [ -z "$took" ]; then
  fail "cap: the sender said '$sent'"
elif [ "$took" -ge 3000 ]; then
  echo "check_line: cap not checked: sending 200 datagrams took $took ms on this machine, more than the line held them"
elif [ "$got" = "$(seq -s ' ' 0 39) " ] && [ "${over:-0}" -ge 160 ]; then
  pass "cap: 40 of 200 came (the first), $over counted over the cap"
else
  fail "cap: came '$got', over the cap '$over'"
fi

# A link whose owner is killed outright (past its traps): its line ends by itself, and the next link made removes
# its namespaces.
orphan=${name}o
sleep 600 &
owner=$!
KAVORIN_NETNS_OWNER=$owner "$link" up "$orphan" -d 10 >/dev/null || fail "orphan: the link did not come up"
line_pid=$(cat "$KAVORIN_BUILD_DIR/netns/$orphan/line.pid" 2>/dev/null)
kill -KILL "$owner"
wait "$owner" 2>/dev/null
for ((i = 0; i < 600; i++)); do
  kill -0 "$line_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$line_pid" 2>/dev/null; then
  fail "orphan: the line still ran a minute after its owner was killed"
else
  up -d 10
  down
  if [ -e "/run/netns/$orphan-a" ] || [ -e "/run/netns/$orphan-b" ] || [ -d "$KAVORIN_BUILD_DIR/netns/$orphan" ]; then
    fail "orphan: its namespaces were left after the next link came up"
  else
    pass "orphan: its line ended with its owner, and the next link removed its namespaces"
  fi
fi
"$link" down "$orphan" >/dev/null 2>&1

if [ "$failed" -ne 0 ]; then echo "check_line: FAILED"; exit 1; fi
echo "check_line: all passed"
