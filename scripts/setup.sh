#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing: the cross compilers, Wine, Xvfb, the fixture tools, and the
# third-party libraries cross-built from Debian's own source packages. Idempotent: every step checks a stamp first.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${KAVORIN_CACHE:-$repo/.cache}
mkdir -p "$cache"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# python3-fonttools is a library: the font tests make their own decoy face with it (no font package is installed
# for a test). nftables: the home-router tests masquerade their namespaces' LANs with it.
packages=(
  cmake make ninja-build pkg-config python3 dpkg-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
  googletest wine64 xvfb xauth x11-utils fonts-ipafont-gothic fonts-dejavu-core locales python3-fonttools
  g++ zlib1g-dev libpng-dev libjpeg-dev libenet-dev nftables
  sox libsox-fmt-all lame vorbis-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

# 32-bit Wine, the 32-bit GL and X libraries its Direct3D needs, and the 32-bit GStreamer plug-ins behind its media
# filters (without them no movie opens in the i686 build), for running the i686 build (what ships). They are
# installed on every machine, also where the kernel cannot run 32-bit programs; the test script checks before use.
packages_i386=(
  wine32 libgl1 libgl1-mesa-dri libglx-mesa0 libxrandr2 libxi6 libxcursor1 libxrender1 libxinerama1
  libxcomposite1 libxfixes3 libxxf86vm1
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

# Other helpers may hold the package lock: wait for it rather than fail.
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

missing=()
for p in "${packages[@]}" "${packages_i386[@]/%/:i386}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# A deb-src entry mirroring the machine's own deb entries, so `apt-get source` works without naming any host here.
add_deb_src() {
  local list=/etc/apt/sources.list.d/kavorin-deb-src.sources
  [ -f "$list" ] && return 0
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources 2>/dev/null \
     || grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null; then
    return 0
  fi
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Keep only stanzas of the machine's Debian archive entries; re-type them as deb-src.
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ && /Components:/ && /debian/ {
           gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >> "$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$tmp.list" || true
    if [ -s "$tmp.list" ]; then "${sudo_cmd[@]}" cp "$tmp.list" /etc/apt/sources.list.d/kavorin-deb-src.list; fi
    rm -f "$tmp.list"
  fi
  if [ -s "$tmp" ]; then "${sudo_cmd[@]}" cp "$tmp" "$list"; fi
  rm -f "$tmp"
  apt_updated=0
}

# The i386 architecture, for the 32-bit packages; a new architecture needs fresh package lists. dpkg may be busy with
# another helper's install, so adding it is retried for a while.
add_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  echo "setup: adding the i386 architecture"
  local i
  for i in $(seq 1 60); do
    if "${sudo_cmd[@]}" dpkg --add-architecture i386 2>/dev/null; then apt_updated=0; return 0; fi
    sleep 10
  done
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  apt_updated=0
}

apt_updated=1
add_deb_src
add_i386
if [ ${#missing[@]} -gt 0 ] || [ $apt_updated -eq 0 ]; then
  echo "setup: apt-get update"
  "${apt_get[@]}" update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Where the kernel refuses 32-bit programs they can still run through CPU emulation: Debian's static i386 emulator,
# registered with binfmt_misc for i386 ELF programs. The registration is the machine's: it is made only when no
# handler of that name exists (one there, even switched off, is left as it is) and only by root. Whatever of this
# cannot be done is said in one line, and the test command then skips the i686 tests saying why.
binfmt=/proc/sys/fs/binfmt_misc
setup_emulation() {
  local why rc=0
  why=$("$repo/scripts/runs-32bit.sh") || rc=$?
  [ $rc -eq 1 ] || return 0
  if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "setup: no CPU emulation for 32-bit programs: that needs root ($why)"
    return 0
  fi
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
    echo "setup: installing qemu-user-static, to run 32-bit programs through CPU emulation"
    "${apt_get[@]}" install -y -qq --no-install-recommends qemu-user-static >/dev/null \
      || { echo "setup: no CPU emulation for 32-bit programs: qemu-user-static did not install"; return 0; }
  fi
  if [ ! -e "$binfmt/register" ]; then
    "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null \
      || { echo "setup: no CPU emulation for 32-bit programs: binfmt_misc cannot be mounted here"; return 0; }
  fi
  if [ ! -e "$binfmt/qemu-i386" ]; then
    # i386 ELF executables and shared objects (the mask leaves out the OS ABI and the type's low bit); F: the
    # emulator is opened now, so it runs in any mount namespace and chroot.
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo "setup: registering /usr/bin/qemu-i386-static for 32-bit programs with binfmt_misc"
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" \
      | "${sudo_cmd[@]}" tee "$binfmt/register" >/dev/null 2>&1 \
      || { echo "setup: no CPU emulation for 32-bit programs: binfmt_misc refused the registration"; return 0; }
  fi
  rc=0
  why=$("$repo/scripts/runs-32bit.sh") || rc=$?
  if [ $rc -eq 3 ]; then
    echo "setup: $why"
  else
    echo "setup: no CPU emulation for 32-bit programs: $why"
  fi
}
setup_emulation

# Third-party libraries, cross-built per arch into $cache/prefix-<arch>.
"$repo/scripts/build-thirdparty.sh"
