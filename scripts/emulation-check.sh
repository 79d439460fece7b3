#!/usr/bin/env bash
# emulation-check.sh BUILD_DIR: whether 32-bit Wine runs a Windows program through CPU emulation in that build's
# prefixes: boots the build's prefix template if it has none yet (minutes under emulation) and runs Wine's own
# 32-bit hostname.exe there on a display of its own. Exit 0 when it ran; else non-zero, with what Wine and the
# emulator said. Used by scripts/test.sh before the i686 run counts on emulation.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$1
program=/usr/lib/i386-linux-gnu/wine/i386-windows/hostname.exe
if [ ! -f "$program" ]; then
  echo "emulation-check: $program is missing (32-bit Wine is not installed whole)"
  exit 1
fi
limit=${KAVORIN_EMULATION_CHECK_LIMIT:-900}
start=$SECONDS
out=$(KAVORIN_BUILD_DIR=$build KAVORIN_WINEPREFIX=$build/wineprefix-emulation-check \
      timeout -k 10 "$limit" "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$program" 2>&1)
rc=$?
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
  echo "emulation-check: no end within $limit s"
  printf '%s\n' "$out" | tail -n 20
  exit 1
fi
if [ $rc -ne 0 ] || [ -z "$(printf '%s' "$out" | tr -d '[:space:]')" ]; then
  echo "emulation-check: $(basename "$program") ended with status $rc and printed:"
  printf '%s\n' "$out" | tail -n 20
  exit 1
fi
echo "emulation-check: 32-bit Wine ran $(basename "$program") in $((SECONDS - start)) s"
