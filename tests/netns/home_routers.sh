#!/usr/bin/env bash
# Players behind home routers, over the kernel's own network: an "internet" namespace holding the meeting server
# (kavorin-meet, built here for the host) at 198.18.0.1, and for each player a router namespace that masquerades its
# home LAN (198.19.1.0/24, 198.19.2.0/24) to the internet with nftables, and the player's namespace behind it. The
# players are tests/netns/meet_side.cpp: each hosts or joins a room, says which path the server chose, and plays a
# stand-in match over it to a digest of every word. Cases:
#   both behind masquerading routers: the probes never get through (the joiner's slow home line makes sure they
#     never cross on the way, which would let them), the path is the relay, the match runs through the server to
#     the same result on both sides;
#   the host's router forwards its port to it: the path is direct and the server relays nothing;
#   the server stopped in the middle: a direct match goes on to its result, a relayed one ends on both sides with
#     a line.
# Every namespace is made for the run and removed at its end (also when a case fails); a machine without root,
# namespaces or nftables skips (status 77), never passes.
#
#     home_routers.sh [CASE...]    the cases named (masqueraded, forwarded, direct-stopped, relay-stopped), or all
#     home_routers.sh --games TEST_GAME_EXE [CASE...]
#                                  the same cases (but relay-stopped) with two games under Wine as the players
#                                  (TEST_GAME_EXE's NetplayGameLineSide, as tests/netns/versus.sh runs it): -host
#                                  @SERVER and -join CODE@SERVER, each writing its record; both records must be the
#                                  same, and both games must name the path the case expects
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
readonly kSkip=77
readonly kServer=198.18.0.1 kPort=7461
# The bound on anything the test waits for; a busy machine only makes it slower, never wrong.
readonly kBoundS=300
# The match's length, and the frame where the server-stopping cases hold it.
readonly kFrames=300 kHoldAt=60
# The joiner's home line, one way.
readonly kSlowLineMs=250
name=kvh$$x$RANDOM
games=
if [ "${1:-}" = --games ] && [ $# -ge 2 ]; then
  games=$2
  shift 2
  export KAVORIN_BUILD_DIR=${KAVORIN_BUILD_DIR:-$(dirname "$games")}
fi
cases=("$@")
export KAVORIN_BUILD_DIR=${KAVORIN_BUILD_DIR:-$repo/build/x86_64}
work=
failed=0

skip() {
  echo "home_routers: skipped: $*"
  exit $kSkip
}
fail() { echo "home_routers: FAILED: $*"; failed=1; }
pass() { echo "home_routers: ok: $*"; }

namespaces() { ls /run/netns 2>/dev/null | grep -E "^$1-(net|sv|ra|rb|pa|pb)\$"; }

# Ends what still runs in a run's namespaces and removes them (their veth pairs go with them), and this run's line.
line_pid=
remove() {
  local prefix=$1 ns pid pids
  if [ "$prefix" = "$name" ] && [ -n "$line_pid" ]; then
    # Seen once with two runs side by side: the line still ran minutes after its TERM. It gets 30 s, then KILL.
    kill -TERM "$line_pid" 2>/dev/null
    for ((i = 0; i < 300; i++)); do kill -0 "$line_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$line_pid" 2>/dev/null; then
      echo "home_routers: the line did not stop within 30 s; ended"
      kill -KILL "$line_pid"
    fi
    wait "$line_pid" 2>/dev/null
    line_pid=
  fi
  for ns in $(namespaces "$prefix"); do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
    for pid in $pids; do
      for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null
    done
  done
  for ns in $(namespaces "$prefix"); do ip netns del "$ns" 2>/dev/null; done
}

# Namespaces of runs that were killed outright (past their traps): their script's process is gone.
sweep() {
  local ns prefix pid
  for ns in $(ls /run/netns 2>/dev/null | grep -E '^kvh[0-9]+x[0-9]+-net$'); do
    prefix=${ns%-net}
    pid=${prefix#kvh}
    pid=${pid%x*}
    tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q home_routers && continue
    echo "home_routers: removing $prefix, left by process $pid, which has ended"
    remove "$prefix"
  done
}

cleanup() {
  remove "$name"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v nft >/dev/null || skip "no nft command (the nftables package)"
command -v c++ >/dev/null && command -v cmake >/dev/null || skip "no host C++ compiler or CMake for the server"
probe_ns=$name-check
why=$(ip netns add "$probe_ns" 2>&1) || skip "cannot make a network namespace: $why"
why=$(ip netns exec "$probe_ns" nft add table ip probe 2>&1)
ip netns del "$probe_ns"
[ -z "$why" ] || skip "nftables does not work in a namespace: $why"
sweep

# The server, the players and the line, built for this machine.
tools=$("$repo/scripts/meet-tools.sh") || { echo "home_routers: FAILED: the server and players did not build"; exit 1; }
line=$("$repo/scripts/netns-link.sh" line) || { echo "home_routers: FAILED: the line did not build"; exit 1; }
work=$(mktemp -d "$KAVORIN_BUILD_DIR/home-routers.XXXXXX") || exit 1

# A command in one of the run's namespaces (one started in the background runs `ip netns exec` itself, so that its
# process id is the program's).
inside() { ip netns exec "$name-$1" "${@:2}"; }

# veth NS_A DEV_A ADDR_A NS_B DEV_B ADDR_B: a pair between two of the run's namespaces, made inside them so that no
# device of the run ever has a name in the machine's own namespace.
veth() {
  ip -n "$name-$1" link add "$2" type veth peer name "$5" netns "$name-$4" &&
    ip -n "$name-$1" addr add "$3" dev "$2" && ip -n "$name-$1" link set "$2" up &&
    ip -n "$name-$4" addr add "$6" dev "$5" && ip -n "$name-$4" link set "$5" up
}

# The internet (namespace net), the server on it (sv, 198.18.0.1), two routers masquerading their LANs and a player
# behind each. Router rX's WAN is 198.18.N.2, its LAN 198.19.N.1, its player's (pX) 198.19.N.2 (N: 1 for a, the host,
# 2 for b, the joiner). Veth pairs but for the joiner's LAN, which is the line (tests/netns/netline.cpp) on TUN
# devices.
up() {
  local ns n side
  for ns in net sv ra rb pa pb; do
    ip netns add "$name-$ns" || return 1
    inside "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 >/dev/null 2>&1
    ip -n "$name-$ns" link set lo up || return 1
  done
  inside net sysctl -qw net.ipv4.ip_forward=1 || return 1
  # The server's own namespace, so that its one address is what its answers leave from.
  veth net sv 198.18.0.254/24 sv eth "$kServer/24" || return 1
  ip -n "$name-sv" route add default via 198.18.0.254 || return 1
  # The joiner's home line is slow (the line, kSlowLineMs each way): the host's first probe always reaches the
  # joiner's router well before the joiner's first probe leaves it, never as the two cross on the way.
  "$line" "/run/netns/$name-rb" lan "/run/netns/$name-pb" eth -d "$kSlowLineMs" -o $$ > "$work/line.out" \
    2> "$work/line.err" &
  line_pid=$!
  # Within the bound of anything the test waits for, and saying so when it is not.
  if ! wait_for "$work/line.out" '^netline: ready' "$line_pid"; then
    echo "home_routers: the line did not say it was ready (it ended, or $kBoundS s passed)"
    cat "$work/line.err"
    return 1
  fi
  for side in a b; do
    n=1
    [ "$side" = b ] && n=2
    veth net "r$side" "198.18.$n.1/24" "r$side" wan "198.18.$n.2/24" || return 1
    if [ "$side" = a ]; then
      veth ra lan 198.19.1.1/24 pa eth 198.19.1.2/24 || return 1
    else
      ip -n "$name-rb" addr add 198.19.2.1/24 dev lan && ip -n "$name-rb" link set lan up &&
        ip -n "$name-pb" addr add 198.19.2.2/24 dev eth && ip -n "$name-pb" link set eth up || return 1
    fi
    ip -n "$name-r$side" route add default via "198.18.$n.1" || return 1
    ip -n "$name-p$side" route add default via "198.19.$n.1" || return 1
    inside "r$side" sysctl -qw net.ipv4.ip_forward=1 || return 1
    # A home router as Linux makes one: its LAN masqueraded to the WAN, nothing else. What comes unasked to its
    # WAN address is its own (answered "port unreachable"), unless a port is forwarded.
    inside "r$side" nft -f - <<EOF || return 1
table ip home {
  chain forwards { type nat hook prerouting priority dstnat; }
  chain out { type nat hook postrouting priority srcnat; oifname "wan" masquerade; }
}
EOF
  done
}

# forward SIDE PORT: router SIDE forwards UDP PORT on its WAN address to its player's same port; PORT "all": every
# port from 1024 up (for a game, whose port the test does not learn).
forward() {
  local n=1
  [ "$1" = b ] && n=2
  if [ "$2" = all ]; then
    inside "r$1" nft add rule ip home forwards iifname wan udp dport 1024-65535 dnat to "198.19.$n.2"
  else
    inside "r$1" nft add rule ip home forwards iifname wan udp dport "$2" dnat to "198.19.$n.2:$2"
  fi
}

server_pid=
start_server() {
  ip netns exec "$name-sv" "$tools/kavorin-meet" "$kPort" > "$work/$1-server.out" 2>&1 &
  server_pid=$!
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}

# wait_for FILE PATTERN [PID [TIMES]]: true once a line of FILE matches, false after the bound (TIMES kBoundS) or
# once PID has ended without. A look every half second: each starts a grep and a sleep, and a game's Wine starting on
# a busy machine is waited for through minutes (a look every 0.1 s made this script a tenth of a core then).
wait_for() {
  local i
  for ((i = 0; i < kBoundS * ${4:-1} * 2; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then grep -q "$2" "$1" 2>/dev/null; return; fi
    sleep 0.5
  done
  return 1
}

said() { sed -n "s/^MEET-SIDE $2 //p" "$1" | head -n 1; }
figure() { said "$1" result | sed -n "s/.* $2 \([0-9]*\).*/\1/p"; }

show() {  # the last lines of each side and the server, for a case that failed
  local f
  for f in "$work/$1"-*.out; do
    echo "home_routers: $1: $(basename "$f"):"
    tail -n 20 "$f" | sed 's/^/home_routers:   /'
  done
}

# play CASE FORWARD STOP: one match. FORWARD: "forward" has the host's router forward its port to it; STOP: "stop"
# holds both sides at frame kHoldAt, stops the server there, then lets them go on. Leaves the sides' statuses in
# host_rc and join_rc, the files in $work/CASE-*.out.
play() {
  local case=$1 forwarding=$2 stopping=$3 hold=() host_pid join_pid code port
  host_rc=x join_rc=x
  if ! up; then
    fail "$case: the namespaces and routers could not be made"
    remove "$name"
    return 1
  fi
  start_server "$case"
  if ! wait_for "$work/$case-server.out" "meeting server on UDP port" "$server_pid"; then
    fail "$case: the server did not start"
    show "$case"
    stop_server
    remove "$name"
    return 1
  fi
  [ "$stopping" = stop ] && hold=(--hold-at "$kHoldAt" "$work/$case.go")
  local play_options=(--frames "$kFrames" --bound-s "$kBoundS" "${hold[@]}")
  ip netns exec "$name-pa" "$tools/meet_side" host "$kServer" "$kPort" "${play_options[@]}" \
    > "$work/$case-host.out" 2>&1 &
  host_pid=$!
  if wait_for "$work/$case-host.out" "^MEET-SIDE code " "$host_pid"; then
    code=$(said "$work/$case-host.out" code | cut -d' ' -f1)
    port=$(said "$work/$case-host.out" code | sed -n 's/.*:\([0-9]*\)$/\1/p')
    if [ "$forwarding" = forward ] && ! forward a "$port"; then
      fail "$case: the host's router did not take the forward"
    fi
    ip netns exec "$name-pb" "$tools/meet_side" join "$code" "$kServer" "$kPort" "${play_options[@]}" \
      > "$work/$case-join.out" 2>&1 &
    join_pid=$!
    if [ "$stopping" = stop ]; then
      if wait_for "$work/$case-host.out" "^MEET-SIDE held" "$host_pid" &&
         wait_for "$work/$case-join.out" "^MEET-SIDE held" "$join_pid"; then
        stop_server
        # The direct sides go on only once each knows the server is gone: its silence must not end the match.
        if said "$work/$case-host.out" path | grep '^direct' > /dev/null; then
          wait_for "$work/$case-host.out" "^MEET-SIDE server-gone" "$host_pid"
          wait_for "$work/$case-join.out" "^MEET-SIDE server-gone" "$join_pid"
        fi
      fi
      touch "$work/$case.go"
    fi
    wait "$join_pid"
    join_rc=$?
  fi
  wait "$host_pid"
  host_rc=$?
  stop_server
  remove "$name"
  return 0
}

# check_result CASE PATH: the same result on both sides, every packet by PATH ("direct" or "through the server"),
# which both named; the server relayed nothing on the direct path and something on the relayed one.
check_result() {
  local case=$1 path=$2 problems=() digests=() side f way other relayed
  way=relay other=direct
  [ "$path" = direct ] && way=direct other=relay
  [ "$host_rc" = 0 ] || problems+=("the host ended with status $host_rc")
  [ "$join_rc" = 0 ] || problems+=("the joiner ended with status $join_rc")
  for side in host join; do
    f=$work/$case-$side.out
    said "$f" path | grep "^$path after" > /dev/null || problems+=("the $side's path: '$(said "$f" path)', not $path")
    digests+=("$(said "$f" result | sed -n 's/.*digest \([0-9a-f]*\).*/\1/p')")
    if [ -n "$(said "$f" result)" ] &&
       ! { [ "$(figure "$f" $way-got)" -gt 0 ] && [ "$(figure "$f" $other-sent)" = 0 ] &&
           [ "$(figure "$f" $other-got)" = 0 ] && [ "$(figure "$f" stray)" = 0 ]; }; then
      problems+=("the $side's packets did not all go by the $way path: $(said "$f" result)")
    fi
  done
  [ -n "${digests[0]}" ] && [ "${digests[0]}" = "${digests[1]}" ] ||
    problems+=("the two results differ: host '${digests[0]}', joiner '${digests[1]}'")
  relayed=$(sed -n 's/^stopped: .* \([0-9]*\) relayed.*/\1/p' "$work/$case-server.out")
  if [ "$path" = direct ] && [ "$relayed" != 0 ]; then problems+=("the server relayed '$relayed' packets"); fi
  if [ "$path" != direct ] && ! [ "${relayed:-0}" -gt 0 ]; then problems+=("the server relayed '$relayed' packets"); fi
  if [ ${#problems[@]} -gt 0 ]; then
    for f in "${problems[@]}"; do fail "$case: $f"; done
    show "$case"
    return 1
  fi
  return 0
}

chosen() { [ ${#cases[@]} -eq 0 ] || [[ " ${cases[*]} " == *" $1 "* ]]; }

# --- Two games under Wine as the players ---------------------------------------------------------------------------

to_windows() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# game_side NS PREFIX_NAME SIDE_TEXT OUT: one game in namespace NS, in the background; its process id in $side_pid.
game_side() {
  ip netns exec "$name-$1" env KAVORIN_WINEPREFIX="$KAVORIN_BUILD_DIR/wineprefix-home_routers-$2" \
    KAVORIN_NETLINE_SIDE="$3" "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$games" --gtest_color=no \
    --gtest_filter=NetplayGameLineSide.* > "$4" 2>&1 &
  side_pid=$!
}

# play_games CASE FORWARD STOP: as play, between two games; STOP: "stop" stops the server once both are
# in play. Statuses in host_rc and join_rc; outputs and records in $work/CASE-*.
play_games() {
  local case=$1 forwarding=$2 stopping=$3 host_pid join_pid= code
  local host_out=$work/$case-host.out join_out=$work/$case-join.out
  host_rc=x join_rc=x
  if ! up; then
    fail "$case: the namespaces and routers could not be made"
    remove "$name"
    return 1
  fi
  start_server "$case"
  wait_for "$work/$case-server.out" "meeting server on UDP port" "$server_pid" || fail "$case: the server did not start"
  game_side pa host "host @$kServer:$kPort $(to_windows "$work/$case-host.rec") udp" "$host_out"
  host_pid=$side_pid
  # Wine starting in a fresh prefix on a busy machine: minutes.
  if wait_for "$host_out" "^NETLINE-ROOM " "$host_pid" 2; then
    code=$(sed -n 's/^NETLINE-ROOM \([A-Z]*\).*/\1/p' "$host_out" | head -n 1)
    if [ "$forwarding" = forward ] && ! forward a all; then fail "$case: the host's router did not take the forward"; fi
    game_side pb join "join $code@$kServer:$kPort $(to_windows "$work/$case-join.rec") udp" "$join_out"
    join_pid=$side_pid
    if [ "$stopping" = stop ] && wait_for "$host_out" "^NETLINE-IN-PLAY" "$host_pid" 2 &&
       wait_for "$join_out" "^NETLINE-IN-PLAY" "$join_pid" 2; then
      stop_server
    fi
    wait "$join_pid"
    join_rc=$?
  else
    fail "$case: the host's game never said its room"
  fi
  wait "$host_pid"
  host_rc=$?
  stop_server
  remove "$name"
  return 0
}

# check_games CASE PATH [stopped]: both games passed, saw the same match, wrote the same record, and named PATH, in
# their lines and in the margin (DIRECT, VIA SERVER); "stopped": both played on after the server went.
check_games() {
  local case=$1 path=$2 problems=() host=$work/$1-host.out join=$work/$1-join.out seen=() side f relayed row
  row="VIA SERVER"
  [ "$path" = direct ] && row=DIRECT
  [ "$host_rc" = 0 ] || problems+=("the host's game ended with status $host_rc")
  [ "$join_rc" = 0 ] || problems+=("the joining game ended with status $join_rc")
  for side in host join; do
    f=$work/$case-$side.out
    seen+=("$(sed -n 's/^NETPLAY-SIDE \(.*\) | end=.*/\1/p' "$f" 2>/dev/null | tr -d '\r')")
    tr -d '\r' < "$f" 2>/dev/null | grep -x "NETLINE-PATH $path" > /dev/null ||
      problems+=("the $side's game named the path '$(sed -n 's/^NETLINE-PATH //p' "$f" 2>/dev/null | tr -d '\r')'")
    tr -d '\r' < "$f" 2>/dev/null | grep -x "NETLINE-PATH-ROW $row" > /dev/null ||
      problems+=("the $side's margin showed '$(sed -n 's/^NETLINE-PATH-ROW //p' "$f" 2>/dev/null | tr -d '\r')'")
    if [ "${3:-}" = stopped ] && ! grep -q "^NETLINE-SERVER-GONE-IN-PLAY" "$f" 2>/dev/null; then
      problems+=("the $side's game never played on without the server")
    fi
  done
  [ -n "${seen[0]}" ] && [ "${seen[0]}" = "${seen[1]}" ] ||
    problems+=("the two saw different matches: host '${seen[0]}', joining side '${seen[1]}'")
  if [ ! -s "$work/$case-host.rec" ] || [ ! -s "$work/$case-join.rec" ]; then
    problems+=("a record is missing or empty")
  elif ! cmp -s "$work/$case-host.rec" "$work/$case-join.rec"; then
    problems+=("the two records differ")
  fi
  relayed=$(sed -n 's/^stopped: .* \([0-9]*\) relayed.*/\1/p' "$work/$case-server.out")
  if [ "$path" = direct ] && [ "$relayed" != 0 ]; then problems+=("the server relayed '$relayed' packets"); fi
  if [ "$path" != direct ] && ! [ "${relayed:-0}" -gt 0 ]; then problems+=("the server relayed '$relayed' packets"); fi
  if [ ${#problems[@]} -gt 0 ]; then
    for f in "${problems[@]}"; do fail "$case: $f"; done
    for f in "$host" "$join" "$work/$case-server.out"; do
      [ -f "$f" ] || continue
      echo "home_routers: $case: the last lines of $(basename "$f"):"
      tail -n 40 "$f" | sed 's/^/home_routers:   /'
    done
    return 1
  fi
  pass "$case: two games, $path (the margin: $row${3:+; both played on after the server stopped}): the same match" \
       "(${seen[0]%% checks*}), $(stat -c %s "$work/$case-host.rec")-byte records alike"
}

if [ -n "$games" ]; then
  chosen masqueraded && play_games masqueraded no no && check_games masqueraded "through the server"
  chosen forwarded && play_games forwarded forward no && check_games forwarded direct
  chosen direct-stopped && play_games direct-stopped forward stop && check_games direct-stopped direct stopped
  if [ "$failed" -ne 0 ]; then echo "home_routers: FAILED"; exit 1; fi
  echo "home_routers: all passed"
  exit 0
fi

# --- Players of our own (meet_side) --------------------------------------------------------------------------------

# Both behind masquerading routers: the host's first probe reaches the joiner's router first, which takes it as
# unasked traffic to its own port and, that port now held, maps the joiner's probes from another: neither side's
# probes ever match what the other's router expects, and the server relays.
chosen masqueraded && play masqueraded no no &&
if check_result masqueraded "through the server"; then
  pass "both behind masquerading routers: the relay" \
       "($(said "$work/masqueraded-host.out" path | sed 's/ms;.*/ms/')), the same result through the server"
fi

# The host's router forwards its port: the joiner's probes reach it, and its answers go back by the joiner's mapping.
chosen forwarded && play forwarded forward no &&
if check_result forwarded direct; then
  f=$work/forwarded-host.out
  pass "the host's port forwarded: direct ($(said "$f" path | sed 's/ms;.*/ms/'); the server saw the joiner at" \
       "$(said "$f" path | sed -n 's/.*other seen \([^ ]*\).*/\1/p'), the host heard its probes from" \
       "$(said "$f" path | sed -n 's/.*heard from //p')), nothing relayed"
fi

# The server stopped at frame kHoldAt of a direct match: both sides knew it had gone, and the match went on.
chosen direct-stopped && play direct-stopped forward stop &&
if check_result direct-stopped direct; then
  if [ -n "$(said "$work/direct-stopped-host.out" server-gone:)" ] &&
     [ -n "$(said "$work/direct-stopped-join.out" server-gone:)" ]; then
    pass "the server stopped in a direct match: both sides heard it go" \
         "('$(said "$work/direct-stopped-host.out" server-gone:)') and went on to the same result"
  else
    fail "direct-stopped: a side never noticed the server had gone"
    show direct-stopped
  fi
fi

# The server stopped at frame kHoldAt of a relayed match: both sides end with a line naming it, no result.
chosen relay-stopped && play relay-stopped no stop && {
problems=()
for side in host join; do
  f=$work/relay-stopped-$side.out
  rc=$host_rc
  [ "$side" = join ] && rc=$join_rc
  said "$f" path | grep '^through the server after' > /dev/null || problems+=("the $side's path: '$(said "$f" path)'")
  [ -z "$(said "$f" result)" ] || problems+=("the $side reached a result without the server")
  line=$(said "$f" 'ended:')
  [ "$rc" = 3 ] && [[ $line == *"meeting server"* ]] ||
    problems+=("the $side ended with status $rc and line '$line', not a line naming the server")
done
if [ ${#problems[@]} -eq 0 ]; then
  pass "the server stopped in a relayed match: both sides ended with '$(said "$work/relay-stopped-host.out" 'ended:')'"
else
  for p in "${problems[@]}"; do fail "relay-stopped: $p"; done
  show relay-stopped
fi
}

if [ "$failed" -ne 0 ]; then echo "home_routers: FAILED"; exit 1; fi
echo "home_routers: all passed"
