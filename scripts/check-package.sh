#!/usr/bin/env bash
# The packaged game as a player gets it: unpacks the build's zip (dist/Kavorin-win64.zip for x86_64,
# dist/Kavorin-win32.zip for i686; scripts/package.sh makes them) into an empty folder outside the build tree,
# checks that the folder holds the game, the meeting server, the game's two archives and the players' text and nothing
# else (no res/ or add/), and has the test program start Kavorin.exe there under Wine, wait for the title picture in
# its window, close the window and see the game end with 0. Then the unpacked kavorin-meet.exe serves rooms on
# loopback (tests/meet/console.sh) and stops on Ctrl+C.
# Usage: scripts/check-package.sh ARCH TEST_PROGRAM   (run by ctest as the entry package_starts)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
arch=$1
program=$2
dist=${KAVORIN_DIST:-$repo/dist}
case $arch in
  i686) zip=$dist/Kavorin-win32.zip ;;
  x86_64) zip=$dist/Kavorin-win64.zip ;;
  *) echo "check-package: unknown build $arch" >&2; exit 2 ;;
esac
if [ ! -f "$zip" ]; then
  echo "check-package: no $zip (scripts/package.sh makes it)" >&2
  exit 1
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/kavorin-package.XXXXXX")
trap 'rm -rf "$folder"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$folder"
held=$(cd "$folder" && find . -mindepth 1 | sed 's#^\./##' | sort | tr '\n' ' ')
expected="Kavorin Kavorin/Kavorin.exe Kavorin/README.txt Kavorin/add.Qzm Kavorin/kavorin-meet.exe Kavorin/res.Qzm "
if [ "$held" != "$expected" ]; then
  echo "check-package: $(basename "$zip") holds: $held" >&2
  echo "check-package: expected: $expected" >&2
  exit 1
fi
echo "check-package: $(basename "$zip") unpacked into $folder"

game=$folder/Kavorin
KAVORIN_GAME_FOLDER="Z:$(printf '%s' "$game" | tr '/' '\\')" \
  "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$program" --gtest_color=no \
  --gtest_filter='PackageTest.*'
"$repo/tests/meet/console.sh" "$game/kavorin-meet.exe"
# The game writes nothing: its folder holds what the zip held.
after=$(cd "$folder" && find . -mindepth 1 | sed 's#^\./##' | sort | tr '\n' ' ')
if [ "$after" != "$expected" ]; then
  echo "check-package: after the run the folder holds: $after" >&2
  exit 1
fi
