#!/usr/bin/env bash
# The meeting server as a Windows console program (kavorin-meet.exe) under Wine, on loopback: players built for this
# machine (tests/netns/meet_side.cpp, over the Linux client) make a room on it and play a short match directly, then
# another through its relay; the server's lines must name both rooms and their paths. Ctrl+C (Wine hands the program
# SIGINT as the console's Ctrl+C) stops it with its last line, counting both rooms and the packets it relayed.
#
#     console.sh KAVORIN_MEET_EXE
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1
export KAVORIN_BUILD_DIR=${KAVORIN_BUILD_DIR:-$(dirname "$exe")}
# Bounds on what the check waits for (a Wine prefix made on a busy machine takes minutes).
readonly kStartBoundS=900 kBoundS=300
work=$(mktemp -d "$KAVORIN_BUILD_DIR/meet-console.XXXXXX") || exit 1
server=
cleanup() {
  [ -z "$server" ] || kill -KILL "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
failed=0
fail() { echo "meet_console: FAILED: $*"; failed=1; }
pass() { echo "meet_console: ok: $*"; }

tools=$("$repo/scripts/meet-tools.sh") || { echo "meet_console: FAILED: the players did not build"; exit 1; }

# wait_for FILE PATTERN PID BOUND: true once a line of FILE matches; false after BOUND s or once PID ended without.
wait_for() {
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -q "$2" "$1" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}

"$repo/scripts/wine-run.sh" "$exe" 0 --loopback > "$work/server.out" 2> "$work/server.err" &
runner=$!
if ! wait_for "$work/server.out" "^meeting server on UDP port [0-9]" "$runner" "$kStartBoundS"; then
  echo "meet_console: FAILED: the server did not start:"
  cat "$work/server.out" "$work/server.err" | tail -n 40 | sed 's/^/meet_console:   /'
  exit 1
fi
port=$(sed -n 's/^meeting server on UDP port \([0-9]*\).*/\1/p' "$work/server.out")
# The Windows program's own process (the runner's child), to give it Ctrl+C.
for pid in $(ps -o pid= --ppid "$runner"); do
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == kavorin-meet* ]] && server=$pid
done
echo "meet_console: kavorin-meet.exe serves UDP port $port (process $server)"

# room NAME [PLAYER OPTIONS]: a host and a joiner on loopback play 60 frames; their outputs in $work/NAME-*.out.
room() {
  local name=$1 host code
  shift
  "$tools/meet_side" host 127.0.0.1 "$port" --frames 60 --bound-s "$kBoundS" "$@" > "$work/$name-host.out" 2>&1 &
  host=$!
  wait_for "$work/$name-host.out" "^MEET-SIDE code " "$host" "$kBoundS"
  code=$(sed -n 's/^MEET-SIDE code \([A-Z]*\).*/\1/p' "$work/$name-host.out")
  [ -n "$code" ] && "$tools/meet_side" join "$code" 127.0.0.1 "$port" --frames 60 --bound-s "$kBoundS" "$@" \
    > "$work/$name-join.out" 2>&1
  wait "$host"
  local digests
  digests=$(sed -n 's/^MEET-SIDE result .* digest \([0-9a-f]*\).*/\1/p' "$work/$name-host.out" "$work/$name-join.out" |
    sort -u | wc -l)
  local lines=$(grep -c "^MEET-SIDE result" "$work/$name-host.out" "$work/$name-join.out" | grep -c ':1$')
  if [ -z "$code" ]; then
    fail "$name: no room was made: $(tail -n 3 "$work/$name-host.out")"
  elif ! grep -q "^room $code made by 127.0.0.1:" "$work/server.out"; then
    fail "$name: the server never said it made room $code"
  elif [ "$lines" != 2 ] || [ "$digests" != 1 ]; then
    fail "$name: the two sides did not reach the same result"
    tail -n 5 "$work/$name-host.out" "$work/$name-join.out" | sed 's/^/meet_console:   /'
  else
    room_code=$code
    return 0
  fi
  return 1
}

if room direct && grep -q "^room $room_code: path direct" "$work/server.out"; then
  pass "room $room_code made on the Windows server; its players went direct and reached the same result"
elif [ "$failed" -eq 0 ]; then
  fail "direct: the server's path for $room_code: $(grep "^room $room_code: path" "$work/server.out")"
fi
if room relayed --drop-probes-for-testing && grep -q "^room $room_code: path through the server" "$work/server.out"
then
  pass "room $room_code: its players' probes thrown away, the match ran through the Windows server's relay"
elif [ "$failed" -eq 0 ]; then
  fail "relayed: the server's path for $room_code: $(grep "^room $room_code: path" "$work/server.out")"
fi

# Ctrl+C: the last line counts both rooms and what was relayed.
if [ -n "$server" ]; then
  kill -INT "$server"
  wait "$runner"
  rc=$?
  server=
  stopped=$(grep '^stopped: ' "$work/server.out")
  relayed=$(echo "$stopped" | sed -n 's/.* \([0-9]*\) relayed.*/\1/p')
  if [ "$rc" = 0 ] && [[ $stopped == "stopped: 2 rooms made,"* ]] && [ "${relayed:-0}" -gt 0 ]; then
    pass "Ctrl+C stopped it: '$stopped'"
  else
    fail "after Ctrl+C: status $rc, last line '$stopped'"
  fi
else
  fail "the Windows program's process was not found under its runner $runner"
  kill -TERM "$runner"
fi

if [ "$failed" -ne 0 ]; then
  echo "meet_console: the server said:"
  sed 's/^/meet_console:   /' "$work/server.out"
  echo "meet_console: FAILED"
  exit 1
fi
echo "meet_console: all passed"
