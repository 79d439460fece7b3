#!/usr/bin/env bash
# Cross-builds libpng, libjpeg-turbo, libogg, libvorbis and ENet from Debian's source packages into
# $cache/prefix-<arch> for both Windows targets, the libraries and the two targets side by side. Sources are fetched
# once; each library is rebuilt only when its stamp (which records the source version and this script's checksum) is
# missing or stale.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${KAVORIN_CACHE:-$repo/.cache}
src=$cache/src
mkdir -p "$src"
script_sum=$(sha1sum "$0" | cut -c1-12)
jobs=${KAVORIN_JOBS:-4}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Fetch a source package once; prints its unpacked directory. When the newest version cannot be downloaded (a
# mirror may lag behind its index), older versions that the index lists are tried in turn.
fetch() {
  local pkg=$1 dir
  dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n 1)
  if [ -z "$dir" ]; then
    if ! apt-cache showsrc "$pkg" >/dev/null 2>&1 || [ -z "$(apt-cache showsrc "$pkg" 2>/dev/null)" ]; then
      "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    fi
    local v
    for v in "" $(apt-cache showsrc "$pkg" | awk '/^Version:/{print $2}' | sort -r -V); do
      if (cd "$src" && apt-get source -qq "$pkg${v:+=$v}" >/dev/null 2>&1); then break; fi
    done
    dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n 1)
  fi
  [ -n "$dir" ] || { echo "build-thirdparty: could not fetch $pkg" >&2; exit 1; }
  echo "$dir"
}

# The machine's own Debian archive, as its apt entries name it (the URI of the entry for this release's codename),
# so no host is written here.
archive_uri() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  { awk -v c="$codename" 'BEGIN{RS=""} $0 ~ ("Suites:[^\n]*[ \t]" c "([ \t\n]|$)") {
        if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { s = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", s); print s } }' \
      /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk -v c="$codename" '$1 ~ /^deb(-src)?$/ && $0 !~ /\[/ && $3 == c { print $2 }' /etc/apt/sources.list 2>/dev/null
  } | head -n 1
}

# fetch_next <package> <dir prefix> <suite>: as fetch, from the next Debian release's source index, read into an apt
# state of the cache's own (the machine's lists stay as they are). Used where the archive no longer serves this
# release's source of a package: apt checks what it downloads against the signed index; when only the upstream
# tarball is served (not the .dsc or Debian's changes), that tarball is unpacked as it is.
fetch_next() {
  local pkg=$1 name=$2 suite=$3 dir uri state orig
  dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
  if [ -z "$dir" ]; then
    uri=$(archive_uri)
    [ -n "$uri" ] || { echo "build-thirdparty: no Debian archive among the machine's apt entries" >&2; exit 1; }
    state=$cache/apt-$suite
    mkdir -p "$state/lists/partial" "$state/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" >"$state/sources.list"
    local opts=(-o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state" -o Dir::Cache::archives="$state/archives")
    "${sudo_cmd[@]}" apt-get "${opts[@]}" update -qq >/dev/null 2>&1 || true
    (cd "$src" && apt-get "${opts[@]}" source -qq "$pkg" >/dev/null 2>&1) || true
    dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
    if [ -z "$dir" ]; then
      orig=$(find "$src" -maxdepth 1 -type f -name "${pkg}_*.orig.tar.*" | sort -V | tail -n 1)
      if [ -n "$orig" ]; then
        echo "build-thirdparty: $pkg: only $(basename "$orig") is served; building it without Debian's changes" >&2
        tar -C "$src" -xf "$orig"
      fi
      dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
    fi
  fi
  [ -n "$dir" ] || { echo "build-thirdparty: could not fetch $pkg" >&2; exit 1; }
  echo "$dir"
}

# build <name> <source dir> <arch> <cmake args...>
build() {
  local name=$1 dir=$2 arch=$3; shift 3
  local prefix=$cache/prefix-$arch
  local stamp=$prefix/.stamp-$name
  local want
  want="$(basename "$dir") $script_sum"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  echo "build-thirdparty: $name for $arch"
  local bdir=$cache/build-$arch/$name
  rm -rf "$bdir"
  mkdir -p "$bdir" "$prefix"
  cmake -S "$dir" -B "$bdir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DBUILD_SHARED_LIBS=OFF "$@" >"$bdir.log" 2>&1 \
    && cmake --build "$bdir" -j "$jobs" >>"$bdir.log" 2>&1 \
    && cmake --install "$bdir" >>"$bdir.log" 2>&1 \
    || { echo "build-thirdparty: $name for $arch failed; see $bdir.log" >&2; tail -n 30 "$bdir.log" >&2; exit 1; }
  echo "$want" > "$stamp"
}

# Each library's builds (both arches at once) start as soon as its source is here, beside the next fetch; vorbis
# builds on its arch's ogg. Each build's lines and log stay its own; any that fails fails the script.
pids=()
started() { pids+=("$!"); }
both() {  # both NAME DIR ARGS...: NAME for each arch, side by side
  local name=$1 dir=$2 arch; shift 2
  for arch in i686 x86_64; do
    build "$name" "$dir" "$arch" "$@" &
    started
  done
}

png=$(fetch libpng1.6 libpng1.6)
for arch in i686 x86_64; do
  triple=$arch-w64-mingw32
  zlib_args=("-DZLIB_INCLUDE_DIR=/usr/$triple/include" "-DZLIB_LIBRARY=/usr/$triple/lib/libz.a")
  build png "$png" "$arch" "${zlib_args[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON &
  started
done
jpeg=$(fetch libjpeg-turbo libjpeg-turbo)
both jpeg "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF \
  -DWITH_JAVA=OFF
ogg=$(fetch libogg libogg)
vorbis=$(fetch libvorbis libvorbis)
for arch in i686 x86_64; do
  { build ogg "$ogg" "$arch" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF &&
    build vorbis "$vorbis" "$arch" -DBUILD_TESTING=OFF; } &
  started
done
# ENet (the datagram link under network versus): bookworm's archive lists 1.3.17 but no longer serves its source;
# the next release's (1.3.18, the same protocol) is taken then.
enet=$( (fetch enet enet) 2>/dev/null || fetch_next enet enet trixie)
# Its CMake file installs the static library under lib/static; cmake/ThirdParty.cmake looks there.
both enet "$enet"

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
