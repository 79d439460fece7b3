#!/usr/bin/env bash
# Tells whether this machine can run the i686 build under Wine, and how.
#   exit 0: the kernel runs 32-bit programs itself and the 32-bit Wine loader runs.
#   exit 1: the i686 build cannot run here: the kernel refuses 32-bit programs (some kernels are built or booted
#           without 32-bit support) and no CPU emulation takes them, or the emulation that takes them cannot start
#           the 32-bit Wine loader. Prints one line saying why.
#   exit 2: the kernel runs 32-bit programs but the 32-bit Wine loader does not start (missing or broken set-up).
#           Prints one line with the reason. A broken set-up must never pass for a machine without 32-bit support.
#   exit 3: 32-bit programs run through CPU emulation (a binfmt_misc handler takes them, see scripts/setup.sh) and
#           the 32-bit Wine loader starts under it. Prints one line naming the emulator. Everything 32-bit then runs
#           many times slower than natively; scripts/emulation.sh has what the test command does about it.
set -uo pipefail
wine32=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
# Wine's 32-bit loader maps its shared user data at a fixed address just under 2 GB; the emulator keeps a guest
# address space for it only when told to (without this every 32-bit Windows program ends with status 1). The size is
# scripts/wine-run.sh's (see there).
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x88000000}

# Starts FILE ARGS... through bash's exec (timeout's own exec would hand a binary the kernel refuses to /bin/sh as
# a script); leaves its output in $out and its exit code in $rc.
start() {
  out=$(timeout 60 bash -c 'exec "$0" "$@"' "$@" 2>&1)
  rc=$?
}

# A 96-byte static i386 program that only calls exit(42): whether 32-bit programs start at all, asked apart from Wine.
probe=$(mktemp "${TMPDIR:-/tmp}/kavorin-i386.XXXXXX")
trap 'rm -f "$probe"' EXIT
bytes='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'   # ELF, 32-bit, little-endian, version 1
bytes+='\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08'            # executable, i386, entry 0x08048054
bytes+='\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'            # program headers at 52, no sections
bytes+='\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'            # header sizes, one program header
bytes+='\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' # load the file at 0x08048000
bytes+='\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' # 96 bytes, read and execute
bytes+='\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'            # mov eax, 1; mov ebx, 42; int 0x80
printf "$bytes" > "$probe"
chmod +x "$probe"

# The interpreter of the enabled binfmt_misc handler that takes the probe (binfmt_misc is asked before the kernel's
# own ELF loader, so such a handler runs every 32-bit program); empty when none does.
emulator() {
  [ "$(cat "$binfmt/status" 2>/dev/null)" = enabled ] || return 0
  local head entry
  head=$(od -An -tx1 -N128 -v "$probe" | tr -d ' \n')
  for entry in "$binfmt"/*; do
    case $(basename "$entry") in register|status) continue ;; esac
    [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] || continue
    local magic mask offset interpreter i
    magic=$(sed -n 's/^magic //p' "$entry")
    [ -n "$magic" ] || continue  # a handler by file name extension
    mask=$(sed -n 's/^mask //p' "$entry")
    offset=$(sed -n 's/^offset //p' "$entry")
    interpreter=$(sed -n 's/^interpreter //p' "$entry")
    [ -n "$mask" ] || mask=$(printf '%*s' ${#magic} '' | tr ' ' f)
    local matched=1
    for ((i = 0; i < ${#magic}; i += 2)); do
      local at=$(( (${offset:-0} * 2) + i ))
      if (( (0x${head:at:2} & 0x${mask:i:2}) != (0x${magic:i:2} & 0x${mask:i:2}) )); then matched=0; break; fi
    done
    if [ $matched -eq 1 ]; then echo "$interpreter"; return 0; fi
  done
}
via=$(emulator)

if [ -e "$wine32" ]; then
  start "$wine32" --version
  if [ $rc -eq 0 ]; then
    if [ -n "$via" ]; then
      echo "32-bit programs run through CPU emulation ($via, registered with binfmt_misc)"
      exit 3
    fi
    exit 0
  fi
  wine_failure="the 32-bit Wine loader does not start (exit code $rc: $(printf '%s\n' "$out" | head -n 1))"
  [ -n "$out" ] || wine_failure="the 32-bit Wine loader does not start (exit code $rc: no output)"
else
  wine_failure="32-bit Wine is not installed ($wine32 is missing; scripts/setup.sh installs it)"
fi

start "$probe"
if [ -n "$via" ]; then
  # The machine chose emulation; whatever fails under it is the emulation's, never a reason to fail the run.
  if [ $rc -eq 42 ]; then
    echo "32-bit programs run through CPU emulation ($via) but $wine_failure"
  else
    echo "32-bit programs are handed to CPU emulation ($via) but it does not start them (a 32-bit program: exit" \
         "code $rc: $(printf '%s\n' "$out" | head -n 1))"
  fi
  exit 1
fi
case "$rc:$out" in
  42:*) echo "$wine_failure"; exit 2 ;;
  *"Exec format error"*)
    why="this machine's kernel does not run 32-bit programs (a 32-bit program: Exec format error)"
    if [ ! -x /usr/bin/qemu-i386-static ]; then
      why+=" and no CPU emulation is installed (qemu-user-static; scripts/setup.sh installs it)"
    elif [ "$(cat "$binfmt/status" 2>/dev/null)" != enabled ]; then
      why+=" and binfmt_misc, which would hand them to CPU emulation, is not mounted (or is switched off) here"
    elif [ -e "$binfmt/qemu-i386" ]; then
      why+=" and the machine's CPU emulation handler for them ($binfmt/qemu-i386) is switched off"
    else
      why+=" and no CPU emulation is registered for them (scripts/setup.sh registers it, as root)"
    fi
    echo "$why"
    exit 1 ;;
  *) echo "$wine_failure; the kernel's answer to a 32-bit program was unexpected too (exit code $rc:" \
          "$(printf '%s\n' "$out" | head -n 1))"
     exit 2 ;;
esac
