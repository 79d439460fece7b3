#!/usr/bin/env bash
# Builds the meeting server (kavorin-meet) and the test player (meet_side, tests/netns/meet_side.cpp) for this
# machine with the host's compiler and ENet, into $KAVORIN_BUILD_DIR/host-tools/meet (KAVORIN_BUILD_DIR: else
# build/x86_64), one build at a time however many tests ask at once; prints the folder. Used by the tests that run
# them: tests/netns/home_routers.sh, and tests/meet/console.sh beside the Windows server.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVORIN_BUILD_DIR:-$repo/build/x86_64}
tools=$build/host-tools/meet
mkdir -p "$tools"
(
  flock 9
  if [ ! -f "$tools/build.ninja" ]; then
    cmake -S "$repo/meet" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$tools" --target kavorin-meet meet_side >/dev/null
) 9>"$build/host-tools/meet.lock"
echo "$tools"
