#!/usr/bin/env bash
# Runs every benchmark of the given builds once in its short mode (bench_*.exe --short): a check that each still
# runs to the end and prints its ratios, not a measurement. A benchmark fails when it exits non-zero (a crash
# included), prints no measured ratio (see below), or does not finish within its time limit. The full runs stay outside CI.
# Usage: scripts/bench-short.sh ARCH...   (BUILD_ROOT as for scripts/test.sh; KAVORIN_BENCH_LIMIT seconds each)
# Several runs of this script may share one build's benchmarks (scripts/test.sh starts one per free core at the end
# of the tests): with KAVORIN_BENCH_QUEUE (a folder) each takes the next benchmark no run has taken yet, and with
# KAVORIN_BENCH_RUNNER (a name) it has a Wine prefix and log of its own.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
limit=${KAVORIN_BENCH_LIMIT:-180}

# A measured ratio: a number with decimals after the word "ratio" on its line ("ratio 1.23", "ratio warm / cold:
# 12.5") or a number with decimals marked "x" ("1.23x", a table's ratio cell). A header that only names a ratio
# column, or a ratio printed as nan or inf, is none.
# Wine's Direct3D with its command stream on the calling thread and the software OpenGL's rasteriser on the drawing
# thread, as the test entries run (tests/CMakeLists.txt): their helper threads spun, and took half of a short run's
# processor time (the replay benchmark 41 s of it, the network loopback's two games 85 s; 22 s and 38 s without).
# A check that each benchmark runs needs none of that; a measurement is free to set them otherwise.
export WINE_D3D_CONFIG=${WINE_D3D_CONFIG:-csmt=0} LP_NUM_THREADS=${LP_NUM_THREADS:-0}

measured_ratio='([Rr][Aa][Tt][Ii][Oo][^0-9]*[0-9]+\.[0-9]+)|((^|[^0-9.])[0-9]+\.[0-9]+ ?x([^A-Za-z0-9]|$))'

# run_arch ARCH: every benchmark of one build, one after another on one display; prints one line per benchmark.
run_arch() {
  local arch=$1 dir=$root/$1 failed=0 found=0 runner=${KAVORIN_BENCH_RUNNER:+-$KAVORIN_BENCH_RUNNER}
  local log=$root/bench-short-$arch$runner.log queue=${KAVORIN_BENCH_QUEUE:-}
  : > "$log"
  [ -z "$queue" ] || mkdir -p "$queue"
  # In the order of their names: the long ones (a paced network match, a recorded match played back) then come
  # late, when the fewest entries still run. Taken first on 2 cores, with every entry still running beside them,
  # their short runs went past their limit. With KAVORIN_BENCH_LONG_FIRST (the test command's runs on 4 cores or
  # more, which start them beside the last entries and add runners once those end) the longest go first instead:
  # taken last, the network match's short run went on alone for a minute after every other benchmark had ended.
  local exes=("$dir"/bench_*.exe)
  if [ -n "${KAVORIN_BENCH_LONG_FIRST:-}" ]; then
    local long=() rest=() name
    for name in netplay_relay netplay_loopback replay game_loading_parts match_snapshot match_draw; do
      [ ! -e "$dir/bench_$name.exe" ] || long+=("$dir/bench_$name.exe")
    done
    for exe in "${exes[@]}"; do
      [[ " ${long[*]} " == *" $exe "* ]] || rest+=("$exe")
    done
    exes=("${long[@]}" "${rest[@]}")
  fi
  for exe in "${exes[@]}"; do
    [ -e "$exe" ] || continue
    found=$((found + 1))
    local name start out rc
    name=$(basename "$exe" .exe)
    # Taken by another run of this script (making the folder is the claim: only one run can).
    [ -z "$queue" ] || mkdir "$queue/$arch-$name" 2>/dev/null || continue
    start=$SECONDS
    # timeout signals the benchmark's whole process group, so a program stuck in a crash dialog ends too.
    out=$(KAVORIN_FIXTURES=$dir/fixtures KAVORIN_WINEPREFIX=$dir/wineprefix-bench$runner \
          timeout -k 10 "$limit" "$repo/scripts/wine-run.sh" "$exe" --short 2>&1)
    rc=$?
    { echo "== $name (exit $rc, $((SECONDS - start)) s)"; printf '%s\n' "$out"; } >> "$log"
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
      echo "bench-short: $arch $name FAILED: no end within $limit s"
      failed=1
    elif [ $rc -ne 0 ]; then
      echo "bench-short: $arch $name FAILED: exit code $rc"
      failed=1
    elif ! printf '%s\n' "$out" | grep -Eq "$measured_ratio"; then
      echo "bench-short: $arch $name FAILED: printed no measured ratio"
      failed=1
    else
      echo "bench-short: $arch $name ran in $((SECONDS - start)) s"
    fi
  done
  if [ $found -eq 0 ]; then
    echo "bench-short: $arch has no benchmarks in $dir"
    failed=1
  fi
  [ $failed -eq 0 ] || echo "bench-short: $arch output in $log"
  return $failed
}

status=0
for arch in "$@"; do
  export -f run_arch
  export repo root limit measured_ratio KAVORIN_BENCH_QUEUE KAVORIN_BENCH_RUNNER KAVORIN_BENCH_LONG_FIRST
  "$repo/scripts/with-xvfb.sh" bash -c 'run_arch "$0"' "$arch" || status=1
done
exit $status
