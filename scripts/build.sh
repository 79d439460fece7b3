#!/usr/bin/env bash
# Configures and builds one or both Windows targets: scripts/build.sh [i686|x86_64|all] [TARGET...] (default all,
# and every target of the build: the game, tools, tests and benchmarks). Naming targets (say Kavorin, the game)
# builds only those and what they need.
# Output goes to $BUILD_ROOT/<arch> (default build/<arch>). Both targets build side by side, each with its share of
# KAVORIN_JOBS (default: the number of cores), two at the least; each line of a target's output then starts with its
# name.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
jobs=${KAVORIN_JOBS:-$(nproc)}
case "${1:-all}" in
  all) arches=(x86_64 i686) ;;
  i686|x86_64) arches=("$1") ;;
  *) echo "usage: $0 [i686|x86_64|all] [TARGET...]" >&2; exit 2 ;;
esac
[ $# -eq 0 ] || shift
targets=()
named=
if [ $# -gt 0 ]; then targets=(--target "$@"); named=" ($*)"; fi
# The cores the test run will have: the long test programs run as fewer entries on fewer (tests/CMakeLists.txt).
cores=${KAVORIN_TEST_JOBS:-$(nproc)}
# Both trees configured side by side (one after the other, a fresh machine waited 14 s for the compilers' probes).
configure() {
  local arch=$1 dir=$root/$1
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake" \
      -DCMAKE_BUILD_TYPE="${KAVORIN_BUILD_TYPE:-RelWithDebInfo}" -DKAVORIN_TEST_CORES="$cores" >/dev/null
  elif ! grep -qx "KAVORIN_TEST_CORES:STRING=$cores" "$dir/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$repo" -B "$dir" -DKAVORIN_TEST_CORES="$cores" >/dev/null
  fi
}
pids=()
for arch in "${arches[@]}"; do configure "$arch" & pids+=($!); done
for i in "${!arches[@]}"; do
  wait "${pids[$i]}" || { echo "build: ${arches[$i]} could not be configured"; exit 1; }
done
# Builds one tree. Now and then the compiler cannot map a precompiled header back at the address it was made for
# ("PCH allocation failure": that compiler run's address space came out laid differently); the tree is then built
# again, once, which makes only what is missing. Any other failure stands.
build_tree() {
  local log
  log=$(mktemp)
  if cmake --build "$@" 2>&1 | tee "$log"; then rm -f "$log"; return 0; fi
  if grep -q "PCH allocation failure" "$log"; then
    rm -f "$log"
    echo "build: a precompiled header could not be mapped in one compiler run; building again once"
    cmake --build "$@"
    return
  fi
  rm -f "$log"
  return 1
}

if [ ${#arches[@]} -eq 1 ]; then
  echo "build: ${arches[0]}$named"
  build_tree "$root/${arches[0]}" -j "$jobs" "${targets[@]}"
  exit 0
fi

# Each target gets its share of the jobs, but never only one: the two seldom end together, and on 2 cores the x86_64
# build went on alone with one compile for four minutes, a core idle. (Half as many again on 6 cores, ten compiles,
# did not make the builds faster.)
share=$(( (jobs + ${#arches[@]} - 1) / ${#arches[@]} ))
[ "$share" -gt 1 ] || share=2
pids=()
for arch in "${arches[@]}"; do
  echo "build: $arch$named"
  ( build_tree "$root/$arch" -j "$share" "${targets[@]}" 2>&1 | sed -u "s/^/$arch| /" ) &
  pids+=($!)
done
status=0
for i in "${!arches[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "build: ${arches[$i]} FAILED"
    status=1
  fi
done
exit $status
