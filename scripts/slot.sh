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
waits=0
held=()
waiting_file=$KAVORIN_TEST_SLOTS/waiting-$$
# All of its quarters at once or none: an entry that held some while it waited for the rest could keep two waiting
# entries from ever running. And first come, first served: an entry takes its quarters only if those of the entry
# that has waited longest stay free beside them (each waiting entry's file in the pool says since when it waits, in
# microseconds, and for how many quarters). Taken by whoever came by first, an entry of a whole core waited 17
# minutes while entries of fewer quarters, started after it, took each quarter freed, and then ran on alone at the
# end of the run.
# take WAIT: one process tries all the slots (a lock taken on a descriptor it inherited stays with this script's copy
# once it ends). With WAIT 0 it tries once; else, after a try that found no room, it writes this entry's waiting file
# (scripts/slot-keeper.sh adds slots only for waiting entries) and tries again every WAIT seconds, itself: a process
# (and a sleep) started for every try of every waiting entry took a twentieth of a core on 2 cores and, with seven
# entries waiting, about 4% of an 8-core machine, their starts slowed by the load. It ends once it holds them, or
# when the pool's slots change (the keeper's, or the emulated run's given back: this script looks at the pool anew),
# or when this script is gone. Sets held; 0 when held, 1 when not (2: the slots changed).
take() {
  local slot lock got
  local opened=()
  held=()
  for slot in "${slots[@]}"; do
    # Opened to read, which never makes a file: a slot the keeper took back meanwhile stays gone.
    { exec {lock}<"$slot"; } 2>/dev/null || continue
    opened+=("$lock")
  done
  got=$(exec perl -MFcntl=:flock -e '
    my ($want, $wait, $pool, $me, $since, @fds) = @ARGV;
    my @slots = map { my $h; open($h, "<&=", $_) ? [$_, $h] : () } @fds;
    my $listing = join("\n", sort glob("$pool/slot*"));
    # The quarters the entry that has waited longest asks for, if another entry than this one waits (0 if none
    # does or this one is it).
    sub first_waiter_wants {
      my ($first, $wants) = (undef, 0);
      for my $file (glob("$pool/waiting-*")) {
        my ($pid) = $file =~ /waiting-(\d+)$/ or next;
        open(my $f, "<", $file) or next;
        my ($at, $asks) = split " ", (<$f> // "");
        next unless defined $asks && $at =~ /^\d+$/ && $asks =~ /^\d+$/ && kill(0, $pid);
        if (!defined $first || $at < $first) { ($first, $wants) = ($at, $pid == $me ? 0 : $asks) }
      }
      return $wants;
    }
    my $waiting = "";
    for (;;) {
      my $spare = first_waiter_wants();
      my @held;
      for my $slot (@slots) {
        next unless flock($slot->[1], LOCK_EX | LOCK_NB);
        push @held, $slot;
        last if @held == $want + $spare;
      }
      if (@held == $want + $spare) {
        flock($_->[1], LOCK_UN) for splice(@held, $want);
        print join(" ", $waiting ? "waited" : "at-once", map { $_->[0] } @held);
        exit 0;
      }
      flock($_->[1], LOCK_UN) for @held;
      exit 1 unless $wait;
      if (!$waiting) {
        # Whole or not at all for a reader.
        $waiting = "$since $want\n";
        my $f;
        open($f, ">", "$pool/new-waiting-$me") and print $f $waiting and close($f) and
          rename("$pool/new-waiting-$me", "$pool/waiting-$me");
      }
      # A slot freed now waits at most this long for its next entry.
      sleep $wait;
      exit 3 unless getppid() == $me && join("\n", sort glob("$pool/slot*")) eq $listing;
    }' "$want" "$1" "$KAVORIN_TEST_SLOTS" "$$" "$since" "${opened[@]}" 2>/dev/null)
  local rc=$?
  [[ "$got" == waited\ * ]] && waits=1
  got=" ${got#* } "
  for lock in "${opened[@]}"; do
    if [ "$rc" -eq 0 ] && [[ "$got" == *" $lock "* ]]; then held+=("$lock"); else exec {lock}>&-; fi
  done
  [ "$rc" -eq 0 ] && [ ${#held[@]} -ge "$want" ] && return 0
  for lock in ${held[@]+"${held[@]}"}; do exec {lock}>&-; done
  held=()
  [ "$rc" -eq 3 ] && return 2
  return 1
}
trap 'rm -f "$waiting_file" "$KAVORIN_TEST_SLOTS/new-waiting-$$"' EXIT
while true; do
  # Looked at anew each time: slots given to the pool while this waits count.
  slots=("$KAVORIN_TEST_SLOTS"/slot*)
  # More than a core only up to half the pool, so that the others still run beside it and it never waits for an
  # empty pool.
  most=$(( ${#slots[@]} / 2 > 4 ? ${#slots[@]} / 2 : 4 ))
  [ "$want" -le "$most" ] || want=$most
  [ "${#slots[@]}" -ge "$want" ] || want=${#slots[@]}
  # A change of the pool may change what this entry asks for: the next take writes its waiting file anew (the same
  # since, its place in the queue kept).
  take 2 && break
  [ $? -eq 2 ] && { waits=1; continue; }
  # The waiting process ended otherwise (it could not start, or was ended): tried again, as a try that found no room.
  waits=1
  sleep 2
done
# The entry's time as ctest reports it holds this wait: said, so that a measured time can leave it out. Only a take
# that found no room waited (whole seconds: a take that crossed a second's turn on a slow machine did not).
waited=$((SECONDS - start))
[ "$waited" -ge 1 ] || waited=1
rm -f "$waiting_file"
[ "$waits" -eq 0 ] || echo "slot: waited $waited s for a free slot"
# The command does not inherit the locks: each is closed for it (bash keeps its own copy, closed on exec, so the lock
# stays held until this script ends).
closes=
for lock in "${held[@]}"; do closes+=" $lock>&-"; done
eval "run \"\$@\"$closes"
