#!/usr/bin/env bash
# emulation-library.sh DIR: builds, when missing or older than its sources, the library that 32-bit Wine is given
# where it runs through CPU emulation (scripts/emulated-traps.c and scripts/emulated-threads.c; scripts/wine-run.sh
# preloads it): DIR/lib/i386-linux-gnu/libkavorin-emulation.so, and an empty 64-bit one of the same name in
# DIR/lib/x86_64-linux-gnu, so that a preload naming it through $LIB finds one in Wine's 64-bit programs too. Built
# with the host's compiler (-m32 -nostdlib: no 32-bit C library to link with is needed), under a lock, so programs
# starting side by side build it once. Exit 0 when it is there; else non-zero, with the compiler's first words.
set -uo pipefail
dir=$1
scripts=$(cd "$(dirname "$0")" && pwd)
sources=("$scripts/emulated-traps.c" "$scripts/emulated-threads.c")
lib32=$dir/lib/i386-linux-gnu/libkavorin-emulation.so
lib64=$dir/lib/x86_64-linux-gnu/libkavorin-emulation.so
fresh() {
  [ -f "$lib32" ] && [ -f "$lib64" ] || return 1
  local source
  for source in "${sources[@]}"; do [ "$lib32" -nt "$source" ] || return 1; done
}
fresh && exit 0
mkdir -p "$dir"
(
  flock 9
  fresh && exit 0
  mkdir -p "$(dirname "$lib32")" "$(dirname "$lib64")"
  said=$( { gcc -m32 -O2 -shared -fPIC -nostdlib -ffreestanding -o "$lib32.part" "${sources[@]}" \
            && printf '' | gcc -O2 -shared -fPIC -nostdlib -x c -o "$lib64.part" - \
            && mv -f "$lib64.part" "$lib64" && mv -f "$lib32.part" "$lib32"; } 2>&1) \
    || { echo "emulation-library: ${sources[*]} could not be built: $(printf '%s' "$said" | head -n 3)" >&2; exit 1; }
) 9>"$dir.lock"
