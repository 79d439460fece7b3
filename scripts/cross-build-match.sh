#!/usr/bin/env bash
# The two builds against each other: the x86_64 build's test_game hosts a network match that the i686 build's
# test_game joins (NetplayCrossBuildTest: in lockstep over the datagram link, through a UDP relay on loopback with
# delay, jitter and loss, both records played back by both builds). Run by scripts/test.sh beside the builds' runs, wherever the i686 build runs (through CPU emulation
# on a machine whose kernel refuses 32-bit programs). KAVORIN_TIME_SCALE stretches the time limit as for ctest.
# Usage: scripts/cross-build-match.sh   (BUILD_ROOT as for scripts/test.sh)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
host=$root/x86_64/tests/test_game.exe
other=$root/i686/tests/test_game.exe
for exe in "$host" "$other"; do
  [ -f "$exe" ] || { echo "cross-build-match: no $exe (build both first)"; exit 1; }
done
scale=${KAVORIN_TIME_SCALE:-1}
limit=$((1800 * scale))
# KAVORIN_TIME_CAP (scripts/test.sh, under emulation) caps the stretched limit as it caps the emulated entries'.
cap=${KAVORIN_TIME_CAP:-}
if [[ "$cap" =~ ^[0-9]+$ ]] && [ "$cap" -gt 360 ] && [ "$cap" -lt "$limit" ]; then limit=$cap; fi
# The i686 build's prefixes are the ones made to start 32-bit programs; the x86_64 game runs there as well.
export KAVORIN_BUILD_DIR=$root/i686
export KAVORIN_WINEPREFIX=$root/i686/wineprefix-cross-build
export KAVORIN_NETPLAY_OTHER_BUILD
KAVORIN_NETPLAY_OTHER_BUILD=Z:$(printf '%s' "$other" | tr '/' '\\')
# As ctest runs the test programs (tests/CMakeLists.txt: kavorin_wine_test).
export WINE_D3D_CONFIG=csmt=0 LP_NUM_THREADS=0 KAVORIN_WATCHDOG_SECONDS=$((limit - 180))
log=$(mktemp "${TMPDIR:-/tmp}/kavorin-cross.XXXXXX")
trap 'rm -f "$log"' EXIT
timeout -k 10 "$limit" "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$host" --gtest_color=no \
  --gtest_filter='NetplayCrossBuildTest.*' 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "cross-build-match: no end within $limit s"
  exit 1
fi
[ "$rc" -eq 0 ] || exit "$rc"
# A case that skipped (say, the variable lost on the way) is no pass.
if ! grep -q '^\[  PASSED  \] 1 test' "$log" || grep -q '^\[  SKIPPED \]' "$log"; then
  echo "cross-build-match: the match between the builds did not run and pass"
  exit 1
fi
