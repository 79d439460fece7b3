#!/usr/bin/env bash
# Two network namespaces joined by the line (tests/netns/netline.cpp, built here for the host): NAME-a holds
# 198.18.0.1 and NAME-b 198.18.0.2, each on a device "line" whose packets the line carries to the other with the
# delay, jitter and loss it is given. Tests run their programs inside with `ip netns exec NAME-a ...`.
#
#     netns-link.sh up NAME [LINE OPTIONS]   makes both, starts the line (options: see netline.cpp), prints "up"
#     netns-link.sh down NAME                ends what still runs inside them, stops the line (it prints what it
#                                            carried and dropped each way) and removes both; safe to call twice
#     netns-link.sh check                    says whether this machine can (status 0) or why not (status 77)
#     netns-link.sh line                     builds the line (when its source is newer) and prints its path, for
#                                            tests that join namespaces of their own with it
#
# NAME should be unique to the run (say, with the caller's process id), so that runs side by side never meet. The
# link belongs to process KAVORIN_NETNS_OWNER (default: the caller): the line ends by itself once that process has,
# and the next `up` removes a link whose owner has ended (a test killed outright, past its traps).
# Where the machine cannot (no root, no namespaces, no TUN) it prints one line "netns-link: skipped: WHY" and exits
# with status 77, which the test entries report as skipped. KAVORIN_BUILD_DIR (else build/x86_64) holds the built
# line and each link's state (its process id and output).
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVORIN_BUILD_DIR:-$repo/build/x86_64}
readonly kSkip=77
tools=$build/host-tools
line=$tools/netline

skip() {
  echo "netns-link: skipped: $*"
  exit $kSkip
}

can_run() {
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
  command -v ip >/dev/null || skip "no ip command (iproute2)"
  [ -c /dev/net/tun ] || skip "no TUN device (/dev/net/tun)"
  command -v c++ >/dev/null || skip "no host C++ compiler for the line"
}

# The line, built again whenever its source is newer.
build_line() {
  local source=$repo/tests/netns/netline.cpp
  if [ ! -x "$line" ] || [ "$source" -nt "$line" ]; then
    mkdir -p "$tools"
    (
      flock 9
      if [ ! -x "$line" ] || [ "$source" -nt "$line" ]; then
        c++ -std=c++17 -O2 -Wall -Wextra -Werror -o "$line.part" "$source" && mv -f "$line.part" "$line"
      fi
    ) 9>"$tools/netline.lock" || { echo "netns-link: the line did not build" >&2; exit 1; }
  fi
}

# A process id from a state file, if that process is still the one started (its command names what it should).
live_pid() {
  local file=$1 what=$2 pid
  pid=$(cat "$file" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$what" || return 1
  echo "$pid"
}

# Waits up to `seconds` for process `pid` to end; false if it still runs.
wait_gone() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

down() {
  local name=$1 state=$build/netns/$1 ns pid pids
  # What the test left inside (its games, a Wine server) first: a namespace goes only once nothing holds it.
  for ns in "$name-a" "$name-b"; do
    [ -e "/run/netns/$ns" ] || continue
    pids=$(ip netns pids "$ns" 2>/dev/null)
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
    for pid in $pids; do wait_gone "$pid" 20 || kill -KILL "$pid" 2>/dev/null; done
  done
  if pid=$(live_pid "$state/line.pid" netline); then
    kill -TERM "$pid"
    if ! wait_gone "$pid" 30; then
      echo "netns-link: the line did not stop within 30 s; ended" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
  fi
  [ -f "$state/line.out" ] && grep '^netline: [ab]>' "$state/line.out"
  [ -s "$state/line.err" ] && sed 's/^/netns-link: /' "$state/line.err" >&2
  for ns in "$name-a" "$name-b"; do
    [ -e "/run/netns/$ns" ] && ip netns del "$ns"
  done
  rm -rf "$state"
  return 0
}

# Links whose owner has ended, removed.
sweep() {
  local dir owner
  for dir in "$build"/netns/*/; do
    [ -d "$dir" ] || continue
    owner=$(cat "$dir/owner" 2>/dev/null) || continue
    [[ $owner =~ ^[0-9]+$ ]] || continue
    kill -0 "$owner" 2>/dev/null && continue
    echo "netns-link: removing $(basename "$dir"), left by process $owner, which has ended" >&2
    down "$(basename "$dir")" >/dev/null
  done
}

up() {
  local name=$1 state=$build/netns/$1 pid i why owner=${KAVORIN_NETNS_OWNER:-$PPID}
  shift
  can_run
  build_line
  sweep
  mkdir -p "$state"
  echo "$owner" > "$state/owner"
  if ! why=$(ip netns add "$name-a" 2>&1); then
    rm -rf "$state"
    skip "cannot make a network namespace: $why"
  fi
  if ! why=$(ip netns add "$name-b" 2>&1); then
    down "$name" >/dev/null
    echo "netns-link: cannot make $name-b: $why" >&2
    exit 1
  fi
  # The line outlives this script (its own session), until `down` stops it.
  setsid "$line" "/run/netns/$name-a" line "/run/netns/$name-b" line "$@" -o "$owner" >"$state/line.out" \
    2>"$state/line.err" &
  pid=$!
  echo "$pid" > "$state/line.pid"
  for ((i = 0; i < 600; i++)); do
    grep -q '^netline: ready' "$state/line.out" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      local rc=$?
      why=$(head -n 1 "$state/line.err")
      down "$name" >/dev/null 2>&1
      [ "$rc" -eq $kSkip ] && skip "${why#netline: }"
      echo "netns-link: the line ended with status $rc: $why" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^netline: ready' "$state/line.out"; then
    down "$name" >/dev/null 2>&1
    echo "netns-link: the line was not ready within 60 s" >&2
    exit 1
  fi
  local side address
  for side in a b; do
    address=198.18.0.1
    [ "$side" = b ] && address=198.18.0.2
    # IPv6 off: its solicitations on a new link are nobody's traffic (the line carries IPv4 alone).
    ip netns exec "$name-$side" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 >/dev/null 2>&1
    if ! { ip -n "$name-$side" link set lo up && ip -n "$name-$side" addr add "$address/24" dev line &&
           ip -n "$name-$side" link set line up; }; then
      down "$name" >/dev/null 2>&1
      echo "netns-link: cannot set up $name-$side" >&2
      exit 1
    fi
  done
  echo "up"
}

case "${1:-}" in
  up)
    [ $# -ge 2 ] || { echo "usage: netns-link.sh up NAME [LINE OPTIONS]" >&2; exit 2; }
    shift
    up "$@"
    ;;
  down)
    [ $# -eq 2 ] || { echo "usage: netns-link.sh down NAME" >&2; exit 2; }
    down "$2"
    ;;
  line)
    build_line
    echo "$line"
    ;;
  check)
    can_run
    name=kvcheck-$$-$RANDOM
    if ! why=$(ip netns add "$name" 2>&1); then skip "cannot make a network namespace: $why"; fi
    ip netns del "$name"
    echo "netns-link: this machine can"
    ;;
  *)
    echo "usage: netns-link.sh up NAME [LINE OPTIONS] | down NAME | check | line" >&2
    exit 2
    ;;
esac
