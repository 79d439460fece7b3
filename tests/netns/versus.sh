#!/usr/bin/env bash
# A network versus over the kernel's own network: two games (this build's test_game, case NetplayGameLineSide) under
# Wine, each in a network namespace, a Wine prefix and an Xvfb screen of its own, joined by the line
# (scripts/netns-link.sh) at a 100 ms round trip and 2% loss each way. Each transport the game has plays one match
# to a result; both sides must have seen the same match and written the same record (-record's recorder), and neither
# may leave anything behind. Prints a table of the play's figures for each transport. The link is removed at the end,
# also when a side fails; a machine without namespaces, root or TUN skips the case (status 77), never passes it.
#
#     versus.sh TEST_GAME_EXE
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
link=$repo/scripts/netns-link.sh
exe=$1
export KAVORIN_BUILD_DIR=${KAVORIN_BUILD_DIR:-$(dirname "$exe")}
build=$KAVORIN_BUILD_DIR
work=
name=kvv$$r$RANDOM
# The links are this script's: their lines end with it, however it ends.
export KAVORIN_NETNS_OWNER=$$
# The line: one-way 50 ms, 2% of packets lost each way, its own seed per transport.
line_options=(-d 50 -l 2)
# The sides' bound: the games' own stall bound is 3 minutes; this is only for a side Wine never started.
readonly kListenBoundS=600
cleanup() {
  "$link" down "$name" >/dev/null 2>&1
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$link" check || exit $?
work=$(mktemp -d "$build/netline-versus.XXXXXX") || exit 1

to_windows() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# side NS PREFIX_NAME SIDE_TEXT OUT: one game in namespace NS, in the background; its process id in $side_pid.
side() {
  local ns=$1 prefix=$2 text=$3 out=$4
  ip netns exec "$ns" env KAVORIN_WINEPREFIX="$build/wineprefix-netline_versus-$prefix" \
    KAVORIN_NETLINE_SIDE="$text" "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$exe" --gtest_color=no \
    --gtest_filter=NetplayGameLineSide.* >"$out" 2>&1 &
  side_pid=$!
}

field() {  # field FILE NAME: the number after NAME on the side's NETLINE-FIGURES line
  sed -n "s/^NETLINE-FIGURES.* $2 \([0-9]*\).*/\1/p" "$1" | head -n 1
}

failed=0
rows=()
# One match over the line with transport $1 (udp: the game's datagrams, its default; tcp: its -tcp stream).
play() {
  local transport=$1 seed=$2 said
  local host_out=$work/$transport-host.out join_out=$work/$transport-join.out
  local host_rec=$work/$transport-host.rec join_rec=$work/$transport-join.rec
  echo "versus: $transport: the line up (${line_options[*]} -s $seed)"
  if ! said=$("$link" up "$name" "${line_options[@]}" -s "$seed" 2>&1); then
    echo "$said"
    echo "versus: FAILED: the link did not come up"
    failed=1
    return
  fi
  side "$name-a" host "host 7460 $(to_windows "$host_rec") $transport" "$host_out"
  local host_pid=$side_pid join_pid= i
  for ((i = 0; i < kListenBoundS * 10; i++)); do
    grep -q '^NETLINE-LISTENING' "$host_out" && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^NETLINE-LISTENING' "$host_out"; then
    side "$name-b" join "join 198.18.0.1 7460 $(to_windows "$join_rec") $transport" "$join_out"
    join_pid=$side_pid
  else
    echo "versus: $transport: the host never listened"
    failed=1
  fi
  local host_rc=0 join_rc=0
  wait "$host_pid" || host_rc=$?
  [ -n "$join_pid" ] && { wait "$join_pid" || join_rc=$?; }
  "$link" down "$name" > "$work/counts" 2>&1
  sed "s/^/versus: $transport: /" "$work/counts"

  local problems=()
  [ "$host_rc" -eq 0 ] || problems+=("the host's game ended with status $host_rc")
  [ -n "$join_pid" ] && [ "$join_rc" -ne 0 ] && problems+=("the joining game ended with status $join_rc")
  # The same match on both: winner, frames, pieces, rows, garbage, skills and every 60-frame checksum.
  local host_seen join_seen
  host_seen=$(sed -n 's/^NETPLAY-SIDE \(.*\) | end=.*/\1/p' "$host_out" | tr -d '\r')
  join_seen=$(sed -n 's/^NETPLAY-SIDE \(.*\) | end=.*/\1/p' "$join_out" 2>/dev/null | tr -d '\r')
  if [ -z "$host_seen" ] || [ "$host_seen" != "$join_seen" ]; then
    problems+=("the two saw different matches: host '$host_seen', joining side '$join_seen'")
  fi
  # The same record, byte for byte.
  if [ ! -s "$host_rec" ] || [ ! -s "$join_rec" ]; then
    problems+=("a record is missing or empty")
  elif ! cmp -s "$host_rec" "$join_rec"; then
    problems+=("the two records differ ($(cmp "$host_rec" "$join_rec" 2>&1 | head -n 1))")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    for said in "${problems[@]}"; do echo "versus: $transport: FAILED: $said"; done
    for out in "$host_out" "$join_out"; do
      [ -f "$out" ] || continue
      echo "versus: $transport: the last lines of $(basename "$out"):"
      tail -n 60 "$out" | sed "s/^/versus:   /"
    done
    failed=1
    return
  fi
  echo "versus: $transport: the same match on both sides and the same record ($(stat -c %s "$host_rec") bytes):" \
       "$host_seen"
  local ab ba
  ab=$(sed -n 's/^netline: a>b carried [0-9]* packets \([0-9]*\) bytes.*/\1/p' "$work/counts")
  ba=$(sed -n 's/^netline: b>a carried [0-9]* packets \([0-9]*\) bytes.*/\1/p' "$work/counts")
  rows+=("$(awk -v t="$transport" -v hf="$(field "$host_out" play_frames)" -v hm="$(field "$host_out" play_ms)" \
    -v hh="$(field "$host_out" held_in_play)" -v jf="$(field "$join_out" play_frames)" \
    -v jm="$(field "$join_out" play_ms)" -v jh="$(field "$join_out" held_in_play)" \
    -v sm="$(field "$host_out" session_ms)" -v ab="$ab" -v ba="$ba" -v rt="$(field "$host_out" round_trip_ms)" \
    'BEGIN { printf "%-9s %6.1f %6.1f   %7.1f %7.1f   %9.0f %9.0f   %4d", t, hf * 1000 / hm, jf * 1000 / jm,
             hh * 60000 / hm, jh * 60000 / jm, ab * 1000 / sm, ba * 1000 / sm, rt }')")
}

play udp 100
play tcp 100

if [ ${#rows[@]} -gt 0 ]; then
  echo "versus: over the line at a 100 ms round trip and 2% loss each way (frames a second and frames held for the"
  echo "versus: other side's words a minute, in play; bytes a second each way over the whole session, IP headers"
  echo "versus: included, as the line carried them; the host's measure of the round trip):"
  echo "versus: transport  frames/s        held/min          bytes/s             round"
  echo "versus:           host   join     host    join    host>join join>host   trip ms"
  for row in "${rows[@]}"; do echo "versus: $row"; done
fi
if [ "$failed" -ne 0 ]; then echo "versus: FAILED"; exit 1; fi
echo "versus: all passed"
