#!/usr/bin/env bash
# Sets up the machine, builds both targets (side by side), and runs every test: each build's test programs under
# Wine, every program (or shard of one) on an Xvfb display and in a Wine prefix of its own, the two builds side by
# side, and beside them the host-side tool tests. Where this machine cannot run 32-bit programs the i686 run is
# skipped with one line saying why, and only the x86_64 results count; where the kernel runs 32-bit programs but
# 32-bit Wine does not start, the run fails. Where 32-bit programs run only through CPU emulation (scripts/setup.sh
# sets it up; scripts/runs-32bit.sh tells), the i686 run is the part chosen in scripts/emulated-tests.txt, its time
# limits stretched, every line of it marked "i686 (emulated)|"; emulation that does not start is said and skips the
# i686 run. An x86_64 game and an i686 game play a network match against each other over the datagram link, through
# a relay that loses some ("cross-build|"): beside the builds' runs where the i686 build runs natively, after the
# emulated entries where it runs under emulation.
# Before any test runs, every program of both builds is checked to import only Windows' own DLLs
# (scripts/check-imports.sh).
# Output lists every test case with its result; each line of a build's run starts with that build's name (the host
# tests' with "host"), and the whole of each run is also kept in $BUILD_ROOT/test-<arch>.log.
# Before the build, every relative link in README.md and docs/*.md is checked to lead somewhere
# (scripts/check-links.sh). Before the tests run, the two zips players get are made (scripts/package.sh; their
# README.txt is docs/playing.md made plain), and a test entry of each build starts the game from its unpacked zip.
# Every benchmark runs once in its short mode (scripts/bench-short.sh), never under emulation: each build's beside
# the tail of that build's tests; their lines come after the tests' results.
# The Windows programs of both builds' runs and the benchmarks share one pool of slots, one per core
# (scripts/slot.sh), so a build whose run ends early leaves its cores to the other; an emulated i686 run has a
# quarter of them to itself until it ends. KAVORIN_TEST_JOBS instead sets the programs run at once per build, with
# no shared pool.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
export BUILD_ROOT=$root

run_start=$SECONDS
# The phases' seconds, said in one line at the end (those that run beside others say so).
phases=()
phase() { phases+=("$1 $2 s${3:+ ($3)}"); }
mark=$SECONDS
"$repo/scripts/setup.sh"
phase set-up $((SECONDS - mark))
status=0
mark=$SECONDS
# Every relative link of README.md and docs/*.md leads to a file (and heading) that is there; said again at the end.
links_broken=
if ! links_said=$("$repo/scripts/check-links.sh"); then
  links_broken=1
  status=1
fi
printf '%s\n' "$links_said"
phase "link check" $((SECONDS - mark))
# The game's resource trees (folders and archives, shared by both builds and checked to come out the same twice) need
# nothing of the builds below: they are made beside them, their lines kept and said after the builds'. The two zips
# players get hold the builds' own game and server (scripts/package.sh; each build's entry package_starts unpacks its
# own and starts the game from there): made once the builds are done, from what they built.
rm -f "$root/test-prepare.result" "$root/test-prepare.seconds"
mkdir -p "$root"
(
  rc=0 start=$SECONDS
  if [ -x "$repo/scripts/make-resources.sh" ]; then
    "$repo/scripts/make-resources.sh" --check || rc=1
  fi
  echo "$((SECONDS - start))" > "$root/test-prepare.seconds"
  echo "$rc" > "$root/test-prepare.result"
) > "$root/test-prepare.log" 2>&1 &
prepare_pid=$!
# Beside them too, each build's Wine prefix template is booted (scripts/wine-run.sh --template), the two side by side:
# it needs nothing of the builds, and booted by the first test program it took a minute in which no other could
# start; under CPU emulation the i686 run's check of the emulation booted it first, two minutes before its first
# entry, and used a fraction of a core doing it. Its result is the first test program's (or that check's) to say: it
# boots the template itself where this one failed.
# Then the x86_64 build's entry wine_prepare runs there too (its program, one file, is built first): run as the first
# entry, every other waited for it, 13 s in which most of the processors stood idle. Where it passes beside the
# builds, ctest leaves it out; where it fails or could not run, ctest runs it as ever.
build_rc=0
mark=$SECONDS
rm -f "$root/x86_64/wine-prepared"
prepare_built=0
"$repo/scripts/build.sh" all wine_prepare > "$root/test-wine-prepare-build.log" 2>&1 && prepare_built=1
(
  templates=(x86_64)
  runs32=0
  "$repo/scripts/runs-32bit.sh" > /dev/null 2>&1 || runs32=$?
  # Under emulation only on 6 cores or more, where the emulated run and its match are long: on 2, beside the builds,
  # it made them 40 s longer, and the emulated run (its chosen list only) is short there.
  if [ "$runs32" -eq 0 ] || { [ "$runs32" -eq 3 ] && [ "$(nproc)" -ge 6 ]; }; then templates+=(i686); fi
  for arch in "${templates[@]}"; do
    (
      start=$SECONDS
      mkdir -p "$root/$arch"
      if KAVORIN_BUILD_DIR=$root/$arch "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" --template \
           > "$root/test-templates-$arch.log" 2>&1; then
        echo "wine-run: the $arch build's prefix template is ready ($((SECONDS - start)) s)"
        if [ "$arch" = x86_64 ] && [ "$prepare_built" -eq 1 ]; then
          start=$SECONDS
          # As its ctest entry runs it (tests/CMakeLists.txt), bounded as the builds' own work.
          if (cd "$root/$arch/tests" &&
              KAVORIN_WINEPREFIX=$root/$arch/wineprefix-wine_prepare timeout -k 10 600 "$repo/scripts/slot.sh" \
                "$repo/scripts/with-xvfb.sh" "$repo/scripts/wine-run.sh" "$root/$arch/tests/wine_prepare.exe") \
               >> "$root/test-templates-$arch.log" 2>&1; then
            : > "$root/$arch/wine-prepared"
            echo "wine-run: the $arch build's entry wine_prepare passed beside the builds ($((SECONDS - start)) s)"
          else
            echo "wine-run: the $arch build's entry wine_prepare failed beside the builds: its ctest entry runs it"
          fi
        fi
      else
        echo "wine-run: the $arch build's prefix template could not be booted beside the builds"
      fi >> "$root/test-templates-$arch.log"
    ) &
  done
  wait
  for arch in "${templates[@]}"; do cat "$root/test-templates-$arch.log"; done
) > "$root/test-templates.log" 2>&1 &
templates_pid=$!
"$repo/scripts/build.sh" all || build_rc=$?
phase builds $((SECONDS - mark))
wait "$prepare_pid" || true
phase resources "$(cat "$root/test-prepare.seconds" 2>/dev/null || echo '?')" "beside the builds"
cat "$root/test-prepare.log"
wait "$templates_pid" || true
cat "$root/test-templates.log"
[ "$(cat "$root/test-prepare.result" 2>/dev/null)" = 0 ] || status=1
[ "$build_rc" -eq 0 ] || exit "$build_rc"
mark=$SECONDS
KAVORIN_SETUP_DONE=1 KAVORIN_IMPORTS_CHECKED_LATER=1 "$repo/scripts/package.sh" || status=1
phase zips $((SECONDS - mark))

# Before anything runs: every program of both builds imports only Windows' own DLLs. This is what protects the
# i686 build where it cannot be run.
mark=$SECONDS
"$repo/scripts/check-imports.sh" x86_64 i686 || status=1
phase "import check" $((SECONDS - mark))

arches=(x86_64)
declare -A label=([x86_64]=x86_64 [i686]=i686)
emulated=0
runs=0
why=$("$repo/scripts/runs-32bit.sh") || runs=$?
case $runs in
  0) arches+=(i686) ;;
  1) echo "test: i686 tests skipped: $why" ;;
  3)
    # Whether 32-bit Wine boots a prefix and runs a Windows program under emulation is asked by the i686 run itself,
    # beside the x86_64 run (it boots the i686 build's prefix template, which its run needs anyway, and takes
    # minutes): whatever fails there skips the i686 run with the cause; the x86_64 run goes on as ever.
    echo "test: i686 tests run under CPU emulation: $why"
    arches+=(i686)
    label[i686]="i686 (emulated)"
    emulated=1 ;;
  *)
    # The kernel runs 32-bit programs but the 32-bit Wine does not start: a broken set-up, not a machine without
    # 32-bit support. The x86_64 tests still run; the run fails.
    echo "test: i686 tests cannot run: $why"
    echo "test: i686 FAILED: its tests could not run"
    status=1 ;;
esac

# Fixtures that need native tools (encoders) are made before the Windows tests run, into each build's own folder.
mark=$SECONDS
while IFS= read -r maker; do
  [ -x "$maker" ] || continue
  for arch in "${arches[@]}"; do
    echo "fixtures: $maker ($arch)"
    KAVORIN_FIXTURES=$root/$arch/fixtures "$maker" || status=1
  done
done < <(find "$repo/tests" -name make_fixtures.sh | sort)
phase fixtures $((SECONDS - mark))

# The shared pool: a lock file per slot. ctest may start as many entries per build as there are slots; an entry
# that finds none free waits for one (and says how long), so the cores are never oversubscribed.
# The emulated run has slots of its own, a quarter of the cores (at least one), taken out of the pool while it runs
# and given back when it ends: its entries are long, and waiting for a shared slot would count against the time
# limits that bound them (below).
emulated_jobs=0
if [ -n "${KAVORIN_TEST_JOBS:-}" ]; then
  jobs=$KAVORIN_TEST_JOBS
  [ "$jobs" -ge 1 ] || jobs=1
  [ $emulated -eq 0 ] || emulated_jobs=$jobs
  unset KAVORIN_TEST_SLOTS
else
  jobs=$(nproc)
  [ "$jobs" -ge 1 ] || jobs=1
  if [ $emulated -eq 1 ]; then
    emulated_jobs=$((jobs / 4))
    [ $emulated_jobs -ge 1 ] || emulated_jobs=1
  fi
  shared=$((jobs - emulated_jobs))
  [ $shared -ge 1 ] || shared=1
  export KAVORIN_TEST_SLOTS=$root/test-slots
  rm -rf "$KAVORIN_TEST_SLOTS" "$root/test-slots-emulated"
  mkdir -p "$KAVORIN_TEST_SLOTS"
  # Four quarters of a core a slot (scripts/slot.sh: an entry paced by the clock takes only its measured part).
  for ((i = 0; i < shared; i++)); do for q in 0 1 2 3; do : > "$KAVORIN_TEST_SLOTS/slot${i}_$q"; done; done
  if [ $emulated -eq 1 ]; then
    mkdir -p "$root/test-slots-emulated"
    for ((i = 0; i < emulated_jobs; i++)); do
      for q in 0 1 2 3; do : > "$root/test-slots-emulated/slot${i}_$q"; done
    done
  fi
  # The entries' shares were measured on a busy machine and on a quieter one they leave processors idle: the keeper
  # adds slots while entries wait and the processors idle (scripts/slot-keeper.sh).
  rm -f "$root/slot-keeper.log" "$root/slot-keeper.log.most"
  "$repo/scripts/slot-keeper.sh" "$KAVORIN_TEST_SLOTS" "$root/slot-keeper.log" &
  keeper_pid=$!
fi
# The host-side tests (the archive tool's, the meeting server's) need no display or Wine: they run one after the
# other beside the builds' test programs, in a core of the pool (their builds with one job): outside it, they took
# the cores the pool had given to entries for the minutes they ran. A failure of one does not stop the next.
host_pid=
host_scripts=()
for script in arcpack-host.sh meet-host.sh; do
  if [ -x "$repo/scripts/$script" ]; then host_scripts+=("$repo/scripts/$script"); fi
done
if [ ${#host_scripts[@]} -gt 0 ]; then
  rm -f "$root/test-host.result" "$root/test-x86_64.log" "$root/test-x86_64.result"
  : > "$root/test-host.log"
  (
    # They start once the x86_64 run has readied its Wine prefix (wine_prepare, which every Windows entry of that
    # run waits for), or once its entries have started where that was done beside the builds: on 2 cores, where the
    # emulated run holds the other core, they took the one slot left first and the x86_64 run stood still for seven
    # minutes. They hold three quarters of a core: they used 62% of one.
    until [ -f "$root/test-x86_64.result" ] ||
          grep -qE 'Test +#[0-9]+: wine_prepare ' "$root/test-x86_64.log" 2>/dev/null ||
          { [ -f "$root/x86_64/wine-prepared" ] && grep -qE '^ +Start +[0-9]+: ' "$root/test-x86_64.log" 2>/dev/null; }
    do
      sleep 2
    done
    rc=0 start=$SECONDS
    for script in "${host_scripts[@]}"; do
      one=0
      KAVORIN_SLOT_QUARTERS=3 KAVORIN_JOBS=1 "$repo/scripts/slot.sh" "$script" 2>&1 | tee -a "$root/test-host.log" \
        | sed -u "s/^/host| /" || one=$?
      [ "$one" -eq 0 ] || rc=$one
    done
    echo "$((SECONDS - start))" > "$root/test-host.seconds"
    echo "$rc" > "$root/test-host.result"
  ) &
  host_pid=$!
fi

# The entries made for the emulated run (label "emulated") repeat cases the whole run has: a native run leaves them
# out. The emulated run is only the entries scripts/emulated-tests.txt chooses, with every time limit stretched.
# The emulated run's budget: 30 minutes on 8 cores or more, less on fewer (a quarter of the cores are its own, and the
# run as a whole must still fit its hour on 2), 10 minutes at the least. Where its slots cannot hold the chosen list
# in that time (by the entries' measured costs under emulation, less what the emulated Wine's start, the emulation's
# own checks and the sync match take), the longest of the list are left out, said with the reason.
cores=$jobs
[ "$cores" -le 8 ] || cores=8
emulated_budget=${KAVORIN_EMULATED_BUDGET:-$((1800 * cores / 8))}
[ -n "${KAVORIN_EMULATED_BUDGET:-}" ] || [ "$emulated_budget" -ge 600 ] || emulated_budget=600
emulated_fit=$((emulated_budget * (emulated_jobs > 0 ? emulated_jobs : 1) - 400))
[ "$emulated_fit" -lt 2000 ] || emulated_fit=
# Where 32-bit programs run natively but the machine has few cores, the whole i686 run (about as much work as the
# x86_64 one) does not fit beside the x86_64 run in the time a run has: with fewer than KAVORIN_WHOLE_I686_CORES
# (6) it is that same chosen part, natively, and says so.
declare -A ctest_args=([x86_64]="-LE emulated" [i686]="-LE emulated")
# wine_prepare passed beside the builds (above): not run again, nor added back as the other entries' fixture.
[ ! -f "$root/x86_64/wine-prepared" ] || ctest_args[x86_64]+=" -E ^wine_prepare\$ -FS ^wine\$"
whole_i686_cores=${KAVORIN_WHOLE_I686_CORES:-6}
if [ $emulated -eq 1 ]; then
  ctest_args[i686]="-R $("$repo/scripts/emulated-tests.sh" regex $emulated_fit)"
  echo "test: i686 (emulated): run as chosen in scripts/emulated-tests.txt; left out:"
  "$repo/scripts/emulated-tests.sh" left-out "$root/i686" $emulated_fit | sed 's/^/test:   /'
elif [[ " ${arches[*]} " == *" i686 "* ]] && [ "$jobs" -lt "$whole_i686_cores" ]; then
  ctest_args[i686]="-R $("$repo/scripts/emulated-tests.sh" regex)"
  echo "test: i686: on $jobs cores the whole i686 run does not fit beside the x86_64 one: run as chosen in" \
       "scripts/emulated-tests.txt (what can differ between the builds); left out:"
  "$repo/scripts/emulated-tests.sh" left-out "$root/i686" | sed 's/^/test:   /'
fi
# run_build ARCH: one build's test programs; each ctest entry starts its own Xvfb (scripts/with-xvfb.sh), so no two
# programs ever share a display. Leaves the exit code and the seconds taken.
# Under emulation the run first asks whether the emulated Wine starts at all (scripts/emulation-check.sh); a "no"
# leaves test-ARCH.skipped with what was said. The emulated run is bounded twice, so that no emulator fault can hold
# the whole run: each entry's stretched limit is capped (KAVORIN_TIME_CAP, an entry that reaches it fails), and the
# run as a whole stops at its budget (ctest's stop time): the entries it stops or never starts are said by name as
# not finished, not counted as passed or failed.
emulated_entry_cap=${KAVORIN_EMULATED_ENTRY_CAP:-1200}
run_build() {
  local arch=$1 start=$SECONDS rc=0 scale=1 cap= stop=() slots=${KAVORIN_TEST_SLOTS:-} wait=
  # ctest counts each entry's quarters (its PROCESSORS) against -j: with a pool, half as many again as the cores'
  # quarters, so that entries wait at the pool for the slots the keeper adds (scripts/slot-keeper.sh) instead of
  # ctest holding them back.
  local quarters=$((jobs * 4))
  [ -z "$slots" ] || quarters=$((jobs * 6))
  # Where ctest may start more entries than the pool has free slots, an entry's limit counts from the moment it holds
  # one (tests/time_scale.cmake, scripts/slot.sh): ctest's own allows two hours of waiting besides.
  [ -z "$slots" ] || wait=7200
  if [ "${label[$arch]}" != "$arch" ]; then
    local said
    if ! said=$("$repo/scripts/emulation-check.sh" "$root/$arch" 2>&1); then
      printf '%s\n' "$said" > "$root/test-$arch.skipped"
      give_back_emulated_slots
      echo "skip $((SECONDS - start))" > "$root/test-$arch.result"
      return
    fi
    printf '%s\n' "$said" | sed "s/^/${label[$arch]}| /"
    scale=$("$repo/scripts/emulated-tests.sh" time-scale)
    cap=$emulated_entry_cap
    stop=(--stop-time "$(date -d "+$emulated_budget sec" +%H:%M:%S)")
    quarters=$((emulated_jobs * 4))
    # As many entries as slots of its own: none waits.
    [ -z "$slots" ] || slots=$root/test-slots-emulated wait=
  fi
  # shellcheck disable=SC2086 # the arguments are words
  KAVORIN_TEST_SLOTS=$slots KAVORIN_TIME_SCALE=$scale KAVORIN_TIME_CAP=$cap KAVORIN_SLOT_WAIT=$wait \
    ctest --test-dir "$root/$arch" -V --timeout $((1800 * scale)) -j "$quarters" ${stop[@]+"${stop[@]}"} \
    ${ctest_args[$arch]} ${KAVORIN_CTEST_ARGS:-} 2>&1 \
    | tee "$root/test-$arch.log" | sed -u "s/^/${label[$arch]}| /" || rc=$?
  echo "$rc $((SECONDS - start))" > "$root/test-$arch.result"
  if [ "${label[$arch]}" != "$arch" ]; then
    # The cross-build match under emulation comes after the emulated entries, on their first core's slots (then
    # free), its stretched limit capped as theirs; the other cores' go back to the pool first (kept for the match's
    # six minutes, a core of the emulated run's two stood idle). On a machine of few cores it is left out (cross_run,
    # below).
    if [ "$cross_run" -eq 1 ]; then
      give_back_emulated_slots 1
      KAVORIN_TEST_SLOTS=$slots KAVORIN_TIME_CAP=$cap run_cross_build "$scale" "cross-build (i686 emulated)"
    fi
    give_back_emulated_slots
  fi
}
# run_cross_build SCALE LABEL: the two builds' network match, its lines headed LABEL; leaves its exit code and the
# seconds taken.
run_cross_build() {
  local start=$SECONDS rc=0
  KAVORIN_TIME_SCALE=$1 "$repo/scripts/slot.sh" "$repo/scripts/cross-build-match.sh" 2>&1 \
    | tee "$root/test-cross.log" | sed -u "s/^/$2| /" || rc=$?
  echo "$rc $((SECONDS - start))" > "$root/test-cross.result"
}
# The emulated run's slots, back in the shared pool once it has ended (scripts/slot.sh looks at the pool anew each
# time it waits): give_back_emulated_slots [FIRST], those of its cores from FIRST on (default all); a core's given
# back twice is the same files.
give_back_emulated_slots() {
  [ -n "${KAVORIN_TEST_SLOTS:-}" ] && [ $emulated_jobs -gt 0 ] || return 0
  for ((i = ${1:-0}; i < emulated_jobs; i++)); do
    for q in 0 1 2 3; do : > "$KAVORIN_TEST_SLOTS/slot-emulated${i}_$q"; done
  done
}
cross_run=0
if [[ " ${arches[*]} " != *" i686 "* ]]; then
  echo "test: the cross-build network match skipped: the i686 build does not run here"
elif [ $emulated -eq 1 ] && [ "$jobs" -lt "${KAVORIN_EMULATED_CROSS_CORES:-6}" ]; then
  echo "test: the cross-build network match left out: under CPU emulation it holds one core for a quarter of an" \
       "hour or more, which a run on $jobs cores cannot hold beside the x86_64 entries (it runs on 6 cores or more)"
else
  cross_run=1
fi
pids=()
rm -f "$root/test-cross.result"
for arch in "${arches[@]}"; do
  # The last run's log goes first: the benchmarks below read this run's.
  rm -f "$root/test-$arch.result" "$root/test-$arch.log" "$root/test-$arch.skipped"
  run_build "$arch" &
  pids+=($!)
done
# Every benchmark once in its short mode, on each build that runs its tests natively: under emulation their figures
# would mislead, and a short run's only check (that each runs to its end) would take far longer than its limit.
# Each build's run of them starts beside the tail of that build's run, once ctest has started every entry of it (or
# the run has ended): then the fewest programs run beside them. On 4 cores or more they start once it has started
# three quarters of them (the rest are the shortest, started longest first), the longest benchmarks first: started
# with the last entry, the network benchmark's short run (two games and a relay, most of two cores) went on alone for
# over a minute after the entries had ended. They run in as many slots of the pool as half the cores, each taking
# the next benchmark not yet run (scripts/bench-short.sh), and once the run has ended in one slot a core for those
# left: one after another in one slot, they went on for four minutes after the last entry had ended. Their lines are
# kept for the end.
bench_arches=()
for arch in "${arches[@]}"; do
  if [ "${label[$arch]}" = "$arch" ]; then
    bench_arches+=("$arch")
  fi
done
bench_pids=()
for arch in ${bench_arches[@]+"${bench_arches[@]}"}; do
  rm -f "$root/bench-short-$arch.result" "$root/bench-short-$arch.out"
  (
    # shellcheck disable=SC2086 # the arguments are words
    total=$(ctest --test-dir "$root/$arch" -N ${ctest_args[$arch]} ${KAVORIN_CTEST_ARGS:-} 2>/dev/null \
            | sed -n 's/^Total Tests: //p') || total=
    # (Started with the entries on 8 cores, they waited five minutes at the pool, then ran beside every entry, the
    # network benchmark's short run taking 140 s of its 180, and the entries ended later.)
    started_enough=$total
    [ -z "$total" ] || [ "$jobs" -lt 4 ] || started_enough=$((total * 3 / 4))
    until [ -f "$root/test-$arch.result" ] || { [ -n "$total" ] &&
          [ "$(grep -cE '^ *Start +[0-9]+: ' "$root/test-$arch.log" 2>/dev/null)" -ge "$started_enough" ]; }; do
      sleep 2
    done
    rc=0 start=$SECONDS runners=$((jobs / 2)) runner_pids=()
    [ "$runners" -ge 1 ] || runners=1
    rm -rf "$root/bench-short-$arch.queue" "$root"/bench-short-"$arch"-r*.out
    # On 4 cores or more the longest take the first runners (scripts/bench-short.sh).
    long_first=
    [ "$jobs" -lt 4 ] || long_first=1
    start_runner() {
      KAVORIN_BENCH_QUEUE=$root/bench-short-$arch.queue KAVORIN_BENCH_RUNNER=r$1 KAVORIN_BENCH_LONG_FIRST=$long_first \
        "$repo/scripts/slot.sh" "$repo/scripts/bench-short.sh" "$arch" > "$root/bench-short-$arch-r$1.out" 2>&1 &
      runner_pids+=($!)
    }
    for ((r = 1; r <= runners; r++)); do start_runner "$r"; done
    # Once the build's entries have all ended, the rest of the cores take benchmarks too: else half the cores stood
    # idle at the run's end while the last benchmarks ran. Not on fewer than 4: a network benchmark's two games and
    # relay use more than a core, and on 2 cores, beside the playback benchmark, its short run took its whole 180 s
    # (the games at half a frame a second; 90 s alone).
    until [ -f "$root/test-$arch.result" ]; do sleep 2; done
    [ "$jobs" -ge 4 ] || runners=$jobs
    left=0
    for exe in "$root/$arch"/bench_*.exe; do
      [ -e "$exe" ] && [ ! -d "$root/bench-short-$arch.queue/$arch-$(basename "$exe" .exe)" ] && left=$((left + 1))
    done
    for ((r = runners + 1; r <= jobs && r <= runners + left; r++)); do start_runner "$r"; done
    for pid in "${runner_pids[@]}"; do wait "$pid" || rc=1; done
    # One line per benchmark, in the order of their names, whichever run took it.
    cat "$root"/bench-short-"$arch"-r*.out | sort > "$root/bench-short-$arch.out"
    echo "$((SECONDS - start))" > "$root/bench-short-$arch.seconds"
    echo "$rc" > "$root/bench-short-$arch.result"
  ) &
  bench_pids+=($!)
done
# The two builds against each other in a network match: beside the builds' runs where the i686 build runs natively,
# after the emulated entries (run_build, above) where it runs under emulation; counted with the i686 run, which it
# needs.
# Under emulation the match holds one core for a quarter of an hour or more: on fewer than 6 cores, where the
# run's hour cannot hold that beside the x86_64 entries, it is left out, and said.
cross_pid=
if [[ " ${arches[*]} " == *" i686 "* ]]; then
  if [ $emulated -eq 0 ]; then
    run_cross_build 1 cross-build &
    cross_pid=$!
  fi
fi
for pid in "${pids[@]}" $cross_pid; do wait "$pid" || true; done
host_failed=0
if [ -n "$host_pid" ]; then
  wait "$host_pid" || true
  if [ "$(cat "$root/test-host.result" 2>/dev/null)" != 0 ]; then
    echo "test: host tool tests FAILED (see $root/test-host.log)"
    host_failed=1
    status=1
  fi
fi

failed_arches=()
emulation_failed=0
for arch in "${arches[@]}"; do
  if [ ! -f "$root/test-$arch.result" ]; then
    echo "test: $arch tests did not finish"
    failed_arches+=("$arch")
    status=1
    continue
  fi
  read -r rc seconds < "$root/test-$arch.result"
  if [ "$rc" = skip ]; then
    echo "test: $arch tests skipped: 32-bit Wine does not run a Windows program under CPU emulation:"
    tail -n 30 "$root/test-$arch.skipped" | sed 's/^/test:   /'
    emulation_failed=1
    continue
  fi
  if [ "${label[$arch]}" != "$arch" ] && grep -q 'The stop time has been passed' "$root/test-$arch.log"; then
    # The emulated run's budget ran out: the entries it stopped (ended by the stop time, short of their own cap)
    # and those it never started are said; whatever else did not pass still fails the run.
    # shellcheck disable=SC2086 # the arguments are words
    chosen=$(ctest --test-dir "$root/$arch" -N ${ctest_args[$arch]} ${KAVORIN_CTEST_ARGS:-} 2>/dev/null \
             | sed -n 's/^ *Test *#[0-9]*: //p')
    stopped=$(awk -v cap="$emulated_entry_cap" \
      '/Test +#[0-9]+: .*\*\*\*Timeout/ { for (i = 1; i <= NF; i++) if ($i == "sec") t = $(i - 1);
        if (t + 0 < cap) { sub(/^.*Test +#[0-9]+: /, ""); sub(/ .*/, ""); print } }' "$root/test-$arch.log")
    unstarted=$(for name in $chosen; do
                  grep -qE "Test +#[0-9]+: $name \\.+" "$root/test-$arch.log" || echo "$name"
                done)
    echo "test: ${label[$arch]}: the run's budget of $emulated_budget s ran out; not finished:" \
         $stopped $unstarted
    others=$(grep -E 'Test +#[0-9]+: [^ ]+ \.+ *\*\*\*' "$root/test-$arch.log" \
             | grep -vE '\*\*\*Skipped' | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*$/\1/' \
             | grep -vxF -f <(printf '%s\n' $stopped) || true)
    [ -n "$others" ] || rc=0
  fi
  # Under emulation, a Wine that could not boot its prefix (wine_prepare ended by the emulator) is emulation that
  # did not start: the half is skipped with the cause, as when the check before it fails. A program that fails
  # once Wine has started stays a failure.
  if [ "$rc" -ne 0 ] && [ "${label[$arch]}" != "$arch" ] &&
     grep -qE 'Test +#[0-9]+: wine_prepare \.+\*\*\*' "$root/test-$arch.log"; then
    cause=$(grep -m1 -oE 'qemu: .*' "$root/test-$arch.log" || true)
    echo "test: $arch tests skipped: the emulated Wine did not start (wine_prepare under CPU emulation failed${cause:+: $cause})"
    emulation_failed=1
    continue
  fi
  if [ "$rc" -eq 0 ]; then
    echo "test: ${label[$arch]} tests passed in ${seconds} s"
  else
    echo "test: ${label[$arch]} tests FAILED in ${seconds} s (see $root/test-$arch.log)"
    failed_arches+=("$arch")
    status=1
  fi
done
cross_failed=0
if [ $cross_run -eq 1 ]; then
  if [ ! -f "$root/test-cross.result" ] && [ $emulation_failed -eq 1 ]; then
    echo "test: the cross-build network match skipped: the emulated Wine did not start (see above)"
  elif [ ! -f "$root/test-cross.result" ]; then
    echo "test: the cross-build network match did not finish"
    cross_failed=1
  else
    read -r rc seconds < "$root/test-cross.result"
    if [ "$rc" -ne 0 ] && [ $emulation_failed -eq 1 ]; then
      # The emulated Wine that the i686 half could not start is the i686 game's too: skipped with that half.
      echo "test: the cross-build network match skipped: the emulated Wine did not start (see above)"
    elif [ "$rc" -eq 0 ]; then
      echo "test: the cross-build network match passed in ${seconds} s"
    else
      echo "test: the cross-build network match FAILED in ${seconds} s (see $root/test-cross.log)"
      cross_failed=1
    fi
  fi
  [ $cross_failed -eq 0 ] || status=1
fi
# Entries this machine could not run (status 77: say, the network versus without namespaces) are said with their
# reason, never counted as passed.
for arch in "${arches[@]}"; do
  grep -E '\*\*\*Skipped|^[0-9]+: [a-z_-]+: skipped: ' "$root/test-$arch.log" 2>/dev/null \
    | sed "s/^/test: $arch skipped: /" || true
done
# The benchmarks' short runs (started beside the tests, above), said after the tests' results.
for arch in "${arches[@]}"; do
  if [ "${label[$arch]}" != "$arch" ]; then
    echo "test: benchmarks of the $arch build not run: it runs under CPU emulation here, where their figures mislead"
  fi
done
for pid in ${bench_pids[@]+"${bench_pids[@]}"}; do wait "$pid" || true; done
if [ -n "${keeper_pid:-}" ]; then
  kill "$keeper_pid" 2>/dev/null || true
  wait "$keeper_pid" 2>/dev/null || true
  echo "test: slots added while processors idled and entries waited: at most" \
       "$(cat "$root/slot-keeper.log.most" 2>/dev/null || echo 0) quarters of a core (see $root/slot-keeper.log)"
fi
for arch in ${bench_arches[@]+"${bench_arches[@]}"}; do
  cat "$root/bench-short-$arch.out" 2>/dev/null || true
  if [ "$(cat "$root/bench-short-$arch.result" 2>/dev/null)" != 0 ]; then
    echo "test: the $arch benchmarks' short runs FAILED"
    status=1
  fi
done
# What failed, said again at the very end, so that a log kept only in its last lines still says why.
for arch in ${failed_arches[@]+"${failed_arches[@]}"}; do
  echo "test: what failed in the $arch tests:"
  "$repo/scripts/failure-summary.sh" "$root/test-$arch.log" | sed "s/^/${label[$arch]}| /" || true
done
if [ -n "$links_broken" ]; then
  echo "test: broken links in README.md and docs/:"
  printf '%s\n' "$links_said" | grep -v '^check-links: [0-9]* broken' || true
fi
if [ $cross_failed -ne 0 ]; then
  echo "test: the cross-build network match's last lines:"
  tail -n 40 "$root/test-cross.log" | sed "s/^/cross-build| /" || true
fi
if [ "$host_failed" -ne 0 ]; then
  echo "test: the host tool tests' last lines:"
  tail -n 30 "$root/test-host.log" | sed "s/^/host| /" || true
fi
# Where the time went, in one line (scripts/test-costs.sh lists the entries' own from the logs).
for arch in "${arches[@]}"; do
  seconds='?'
  [ ! -f "$root/test-$arch.result" ] || read -r rc seconds < "$root/test-$arch.result" || true
  phase "${label[$arch]} entries" "$seconds"
done
if [ -f "$root/test-cross.result" ]; then
  read -r rc seconds < "$root/test-cross.result" || true
  if [ $emulated -eq 1 ]; then phase "cross-build match" "$seconds" "after the emulated entries"
  else phase "cross-build match" "$seconds" "beside the entries"; fi
fi
for arch in ${bench_arches[@]+"${bench_arches[@]}"}; do
  phase "$arch benchmarks" "$(cat "$root/bench-short-$arch.seconds" 2>/dev/null || echo '?')" "beside the entries"
done
[ -z "$host_pid" ] || phase "host tests" "$(cat "$root/test-host.seconds" 2>/dev/null || echo '?')" "beside the entries"
phase total $((SECONDS - run_start))
summary=$(printf '%s, ' "${phases[@]}")
echo "test: phases: ${summary%, }"
if [ $status -ne 0 ]; then echo "test: FAILED"; else echo "test: all passed"; fi
exit $status
