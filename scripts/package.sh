#!/usr/bin/env bash
# Builds the game of both targets and writes what players unpack and run:
#   dist/Kavorin-win32.zip   the i686 build (what ships)
#   dist/Kavorin-win64.zip   the x86_64 build
# Each holds one folder, Kavorin/, with Kavorin.exe and kavorin-meet.exe (the meeting server as a console program;
# both stripped), the resource archives res.Qzm and add.Qzm, and README.txt, the players' text (docs/playing.md made
# plain by scripts/players-text.sh, with Windows line ends). The programs are those of the build the tests run
# ($BUILD_ROOT/<arch>, scripts/build.sh): only those two targets are built here, nothing is compiled twice, and what
# ships is what was tested. Every program of both builds is checked to import only Windows' own DLLs (by the test
# command right after the zips, as a step of its own; KAVORIN_IMPORTS_CHECKED_LATER=1 leaves it out here).
# The archives come from scripts/make-resources.sh. The zips hold fixed times, so the same inputs give the same
# bytes. KAVORIN_DIST chooses another output folder. On a fresh machine the set-up runs first, as for
# scripts/run.sh (KAVORIN_SETUP_DONE=1 skips it where it has just run).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
dist=${KAVORIN_DIST:-$repo/dist}
export BUILD_ROOT=$root

if [ -z "${KAVORIN_SETUP_DONE:-}" ]; then "$repo/scripts/setup.sh"; fi

# A failed run leaves no zip behind, not the last run's.
rm -f "$dist/Kavorin-win32.zip" "$dist/Kavorin-win64.zip"
# The players' text first: a guide the script cannot make plain fails the run before anything is built.
players_text=$(mktemp)
trap 'rm -f "$players_text"' EXIT
"$repo/scripts/players-text.sh" "$repo/docs/playing.md" > "$players_text"

"$repo/scripts/build.sh" all Kavorin kavorin-meet
# The test command checks them itself, as its own step, right after the zips.
[ -n "${KAVORIN_IMPORTS_CHECKED_LATER:-}" ] || "$repo/scripts/check-imports.sh" x86_64 i686
"$repo/scripts/make-resources.sh"
archives=$root/resources/archives

mkdir -p "$dist"
for arch in i686 x86_64; do
  case $arch in
    i686) name=Kavorin-win32 ;;
    x86_64) name=Kavorin-win64 ;;
  esac
  stage=$root/stage-$arch
  rm -rf "$stage"
  mkdir -p "$stage/Kavorin"
  "$arch-w64-mingw32-strip" -o "$stage/Kavorin/Kavorin.exe" "$root/$arch/Kavorin.exe"
  "$arch-w64-mingw32-strip" -o "$stage/Kavorin/kavorin-meet.exe" "$root/$arch/kavorin-meet.exe"
  cp "$archives/res.Qzm" "$archives/add.Qzm" "$stage/Kavorin/"
  sed 's/$/\r/' "$players_text" > "$stage/Kavorin/README.txt"
  # Written beside the old zip and moved over it, so a reader never meets half a zip.
  python3 - "$stage" "$dist/$name.zip.part" <<'PY'
import os, sys, zipfile
stage, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    folder = zipfile.ZipInfo("Kavorin/", date_time=(2001, 1, 1, 0, 0, 0))
    folder.external_attr = 0o40755 << 16 | 0x10
    z.writestr(folder, b"")
    for name in sorted(os.listdir(os.path.join(stage, "Kavorin"))):
        info = zipfile.ZipInfo("Kavorin/" + name, date_time=(2001, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(os.path.join(stage, "Kavorin", name), "rb") as f:
            z.writestr(info, f.read())
PY
  mv -f "$dist/$name.zip.part" "$dist/$name.zip"
  rm -rf "$stage"
  echo "package: $dist/$name.zip ($(stat -c %s "$dist/$name.zip") bytes)"
done
