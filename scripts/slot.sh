#!/usr/bin/env bash
# Runs a command once it holds its share of the test run's shared slots: scripts/slot.sh COMMAND [ARG...].
# scripts/test.sh makes one pool of slots (KAVORIN_TEST_SLOTS: a folder of lock files, four per core, each a quarter
# of a core) for both builds' test runs and the benchmarks, so a build whose run ends early leaves its cores to the
# other. An entry takes KAVORIN_SLOT_QUARTERS of them (default 4: a whole core; more only up to half the pool): a
# network match paced by the clock uses a measured part of a core while it waits and holds only that part, and one
# of many game processes holds what they use together (tests/costs.txt). A slot is a lock held by this script alone
# (the command does not inherit it), so the kernel frees it however the script ends.
# Without KAVORIN_TEST_SLOTS (an entry run by hand) the command runs at once.
# An entry's own limit (KAVORIN_ENTRY_SECONDS, set by tests/time_scale.cmake where the run's entries may wait for a
# slot) counts from the moment it holds its slots: ctest's limit, which holds the wait as well, is that much longer.
# Where the kernel's accounting groups can be made (as root), the processor time the command's processes used (all of
# them: Wine's server and Xvfb too) is said at its end, so that scripts/test-costs.sh can list each entry's part of a
# core.
set -uo pipefail

# The accounting group the command runs in, or empty; usage_now prints its processor time in microseconds.
group= group_kind=
group_start() {
  local base old
  # Groups that runs ended by a kill left behind, now empty (a group in use cannot be removed).
  for old in /sys/fs/cgroup/cpuacct/kavorin-slot-* /sys/fs/cgroup/kavorin-slot-* \
             /sys/fs/cgroup/unified/kavorin-slot-*; do
    [ ! -d "$old" ] || rmdir "$old" 2>/dev/null || true
  done
  for base in /sys/fs/cgroup/cpuacct /sys/fs/cgroup/cpu,cpuacct; do
    if [ -f "$base/cpuacct.usage" ] && mkdir "$base/kavorin-slot-$$" 2>/dev/null; then
      group=$base/kavorin-slot-$$ group_kind=v1
      echo "$BASHPID" > "$group/tasks" 2>/dev/null && return
      rmdir "$group"; group=; return
    fi
  done
  for base in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [ -f "$base/cgroup.procs" ] && [ -f "$base/cgroup.controllers" ] && mkdir "$base/kavorin-slot-$$" 2>/dev/null
    then
      group=$base/kavorin-slot-$$ group_kind=v2
      echo "$BASHPID" > "$group/cgroup.procs" 2>/dev/null && return
      rmdir "$group"; group=; return
    fi
  done
}
usage_now() {
  if [ "$group_kind" = v1 ]; then echo $(($(cat "$group/cpuacct.usage") / 1000))
  else sed -n 's/^usage_usec //p' "$group/cpu.stat"; fi
}
group_end() {
  [ -n "$group" ] || return 0
  local used parent
  used=$(usage_now)
  parent=$(dirname "$group")
  if [ "$group_kind" = v1 ]; then echo "$BASHPID" > "$parent/tasks"; else echo "$BASHPID" > "$parent/cgroup.procs"; fi
  # A process the command left behind keeps the group; a later entry removes it once it is empty.
  rmdir "$group" 2>/dev/null || true
  [[ "$used" =~ ^[0-9]+$ ]] || return 0
  local hundredths
  hundredths=$(printf '%02d' $((used % 1000000 / 10000)))
  echo "slot: the entry used $((used / 1000000)).$hundredths s of processor time in $1 s"
}

run() {
  local rc=0 start=$SECONDS
  group_start
  if [[ ! "${KAVORIN_ENTRY_SECONDS:-}" =~ ^[1-9][0-9]*$ ]]; then
    "$@" || rc=$?
  else
    timeout -k 10 "$KAVORIN_ENTRY_SECONDS" "$@" || rc=$?
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      echo "slot: the entry ran past its limit of $KAVORIN_ENTRY_SECONDS s and was ended"
    fi
  fi
  group_end $((SECONDS - start))
  return "$rc"
}
if [ -z "${KAVORIN_TEST_SLOTS:-}" ] || [ ! -d "$KAVORIN_TEST_SLOTS" ]; then run "$@"; exit; fi

slots=("$KAVORIN_TEST_SLOTS"/slot*)
[ -e "${slots[0]}" ] || { run "$@"; exit; }
want=${KAVORIN_SLOT_QUARTERS:-4}
[[ "$want" =~ ^[1-9][0-9]?$ ]] || want=4
start=$SECONDS
since=${EPOCHREALTIME/[.,]/}
waits=0 asked=
held=()
# The quarters the entry that has waited longest asks for, if another entry than this one waits (0 if none does or
# this one is it). Each waiting entry's file in the pool says since when it waits and for how many quarters.
first_waiter_wants() {
  local file pid since asks first= wants=0
  for file in "$KAVORIN_TEST_SLOTS"/waiting-*; do
    [ -e "$file" ] || continue
    pid=${file##*/waiting-}
    read -r since asks < "$file" 2>/dev/null || continue
    [[ "$since" =~ ^[0-9]+$ && "$asks" =~ ^[0-9]+$ ]] || continue
    kill -0 "$pid" 2>/dev/null || continue
    if [ -z "$first" ] || [ "$since" -lt "$first" ]; then first=$since wants=$asks; [ "$pid" != $$ ] || wants=0; fi
  done
  echo "$wants"
}
# All of its quarters at once or none: an entry that held some while it waited for the rest could keep two waiting
# entries from ever running. And first come, first served: an entry takes its quarters only if those of the entry
# that has waited longest stay free beside them. Taken by whoever came by first, an entry of a whole core waited 17
# minutes while entries of fewer quarters, started after it, took each quarter freed, and then ran on alone at the
# end of the run.
take() {
  local slot lock got=" "
  local opened=()
  held=()
  for slot in "${slots[@]}"; do
    # Opened to read, which never makes a file: a slot the keeper took back meanwhile stays gone.
    { exec {lock}<"$slot"; } 2>/dev/null || continue
    opened+=("$lock")
  done
  # One process tries them all (a lock on a descriptor it inherited stays with this script's copy once it ends): a
  # process per slot, every waiting entry's every try, took a twentieth of a core per waiting entry on 8 cores.
  got=" $(perl -MFcntl=:flock -e '
    my ($want, $spare) = (shift, shift);
    my @held;
    for my $fd (@ARGV) {
      open(my $h, "<&=", $fd) or next;
      next unless flock($h, LOCK_EX | LOCK_NB);
      push @held, $fd;
      last if @held == $want + $spare;
    }
    my @free = @held < $want + $spare ? @held : splice(@held, $want);
    for my $fd (@free) { open(my $h, "<&=", $fd) and flock($h, LOCK_UN) }
    exit 1 if @held < $want + $spare;
    print "@held";' "$want" "$(first_waiter_wants)" "${opened[@]}" 2>/dev/null) " || got=" "
  for lock in "${opened[@]}"; do
    if [[ "$got" == *" $lock "* ]]; then held+=("$lock"); else exec {lock}>&-; fi
  done
  [ ${#held[@]} -ge "$want" ] && return 0
  for lock in ${held[@]+"${held[@]}"}; do exec {lock}>&-; done
  held=()
  return 1
}
while true; do
  # Looked at anew each pass: slots given to the pool while this waits count.
  slots=("$KAVORIN_TEST_SLOTS"/slot*)
  # More than a core only up to half the pool, so that the others still run beside it and it never waits for an
  # empty pool.
  most=$(( ${#slots[@]} / 2 > 4 ? ${#slots[@]} / 2 : 4 ))
  [ "$want" -le "$most" ] || want=$most
  [ "${#slots[@]}" -ge "$want" ] || want=${#slots[@]}
  take && break
  waits=$((waits + 1))
  # While it waits, the pool says so (scripts/slot-keeper.sh adds slots only for waiting entries), with since when
  # (its first try, in microseconds) and for how many quarters, which keeps its place in the queue.
  if [ "$waits" -eq 1 ]; then
    waiting_file=$KAVORIN_TEST_SLOTS/waiting-$$
    trap 'rm -f "$waiting_file" "$KAVORIN_TEST_SLOTS/new-waiting-$$"' EXIT
  fi
  if [ "$waits" -eq 1 ] || [ "$want" != "$asked" ]; then
    # Whole or not at all for a reader.
    echo "$since $want" > "$KAVORIN_TEST_SLOTS/new-waiting-$$" 2>/dev/null &&
      mv -f "$KAVORIN_TEST_SLOTS/new-waiting-$$" "$waiting_file" 2>/dev/null
    asked=$want
  fi
  # Every try starts a process (once a process per slot): looked at each half second by every waiting entry, that
  # took a twentieth of a core on 2 cores. A slot freed now waits at most this long for its next entry.
  sleep 2
done
# The entry's time as ctest reports it holds this wait: said, so that a measured time can leave it out. Only a take
# that found no room waited (whole seconds: a take that crossed a second's turn on a slow machine did not).
waited=$((SECONDS - start))
[ "$waited" -ge 1 ] || waited=1
[ "$waits" -eq 0 ] || { rm -f "$waiting_file"; echo "slot: waited $waited s for a free slot"; }
# The command does not inherit the locks: each is closed for it (bash keeps its own copy, closed on exec, so the lock
# stays held until this script ends).
closes=
for lock in "${held[@]}"; do closes+=" $lock>&-"; done
eval "run \"\$@\"$closes"
