#!/usr/bin/env bash
# The library 32-bit Wine is given under CPU emulation keeps each thread on its own C library area: builds it
# (scripts/emulation-library.sh) and thread_areas.c with the host's compiler, and runs the program with the library
# preloaded, which must hold. What the program finds without the library (the emulator's own fault, which a later
# emulator may mend) is only said. Skipped (77) where 32-bit programs do not run, or where they run without
# emulation: the library is for the emulator only.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
how=$("$repo/scripts/runs-32bit.sh" 2>&1); runs=$?
if [ $runs -ne 3 ]; then
  echo "thread areas: skipped: 32-bit programs do not run here through CPU emulation (${how:-they run natively})"
  exit 77
fi
if [ ! -e /usr/lib32/libc.so.6 ] || [ ! -e /lib/ld-linux.so.2 ]; then
  echo "thread areas: skipped: no 32-bit C library here to run the check with (libc6-i386)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kavorin-thread-areas.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$repo/scripts/emulation-library.sh" "$work" || exit 1
if ! gcc -m32 -O2 -Wall -Wextra -Werror -no-pie -fno-pic -nostdlib -nostartfiles -o "$work/thread_areas" \
     "$repo/tests/emulated_threads/thread_areas.c" /usr/lib32/libc.so.6 -Wl,-dynamic-linker,/lib/ld-linux.so.2; then
  echo "thread areas: FAIL: the check program did not build"
  exit 1
fi
# QEMU_RESERVED_VA as Wine's programs have it, so the check runs in the address space they do.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x88000000}
bare=$(timeout -k 10 600 "$work/thread_areas" 2>&1); bare_rc=$?
echo "thread areas: without the library (status $bare_rc), the emulator gave:"
printf '%s\n' "$bare" | sed 's/^/thread areas:   /'
# Named through $LIB, as Wine gets it: timeout, a 64-bit program, finds the empty one.
with=$(LD_PRELOAD="$work/\$LIB/libkavorin-emulation.so" timeout -k 10 600 "$work/thread_areas" 2>&1)
rc=$?
echo "thread areas: with the library (status $rc):"
printf '%s\n' "$with" | sed 's/^/thread areas:   /'
if [ $rc -ne 0 ]; then
  echo "thread areas: FAIL: a thread ran on another thread's area with the library preloaded"
  exit 1
fi
echo "thread areas: passed"
