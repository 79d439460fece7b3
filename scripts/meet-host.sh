#!/usr/bin/env bash
# Builds the meeting server with its tests natively for this machine into $BUILD_ROOT/meet-host and runs the tests
# (under address and undefined-behaviour sanitizers): rooms, the relay, the direct path, watchers, limits and the
# fuzzing of the server on loopback. MEET_FUZZ_PACKETS makes the fuzzing longer.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
out=$root/meet-host
jobs=${KAVORIN_JOBS:-$(nproc)}

if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$repo/meet" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEET_TESTS=ON >/dev/null
fi
# Only what this script runs and the benchmark (kept building); scripts/meet-tools.sh builds the server and the test
# player where the home routers' cases need them.
cmake --build "$out" -j "$jobs" --target meet_tests bench_meet

echo "meet-host: the meeting server's tests (sanitized)"
"$out/meet_tests" --gtest_color=no
echo "meet-host: all passed"
