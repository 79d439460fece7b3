#!/usr/bin/env bash
# What scripts/failure-summary.sh makes of a build's test log: a failed case's messages (and no passing case's
# output), the last lines of an entry that failed without a failed case, long lines cut, nothing for a run that passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
summary=$repo/scripts/failure-summary.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$2" <<<"$1" || fail "$3: no \"$2\" in:"$'\n'"$1"; }
hasnt() { ! grep -qF -- "$2" <<<"$1" || fail "$3: \"$2\" should not be in:"$'\n'"$1"; }

long=$(printf 'x%.0s' $(seq 1 900))
{
  echo "UpdateCTestConfiguration  from :/b/DartConfiguration.tcl"
  echo "22: Test command: /r/scripts/with-xvfb.sh /r/scripts/wine-run.sh /b/tests/test_game.exe"
  echo "22: [ RUN      ] Suite.Passes"
  echo "22: chatter of a passing case"
  echo "22: [       OK ] Suite.Passes (10 ms)"
  echo "5: [ RUN      ] Other.Fine"
  echo "22: [ RUN      ] Hiccups/Relay.Holds/Hold300ms"
  echo "22: chatter before the failure"
  echo "22: /r/tests/game/test_relay.cpp:1127: Failure"
  echo "22: Expected: (mine.heldInPlay) > (0), actual: 0 vs 0"
  echo "22: Google Test trace:"
  echo "22: /r/tests/game/test_relay.cpp:1102: host: $long"
  echo "22: "
  echo "22: chatter after the failure"
  echo "5: [       OK ] Other.Fine (3 ms)"
  echo "22: [  FAILED  ] Hiccups/Relay.Holds/Hold300ms, where GetParam() = 16-byte object <2C-01> (5021 ms)"
  echo "22: [ RUN      ] Suite.AlsoPasses"
  echo "22: /r/tests/game/test_relay.cpp:99: Failure"
  echo "22: a failure message that must not be taken for the passing case's"
  echo "22: [       OK ] Suite.AlsoPasses (1 ms)"
  echo "22: [  FAILED  ] 1 test, listed below:"
  echo "22: [  FAILED  ] Hiccups/Relay.Holds/Hold300ms, where GetParam() = 16-byte object <2C-01>"
  echo "31: [ RUN      ] Story.Hangs"
  for i in $(seq 1 60); do echo "31: story line $i"; done
  echo "31: watchdog: no progress for 1620 s; where every thread stood:"
  echo "31: wine-run: test_story.exe ended with exit status 3"
  echo "22/59 Test #22: test_game_netplay_relay_shard1 ...***Failed  900.00 sec"
  echo ""
  echo "97% tests passed, 2 tests failed out of 59"
  echo ""
  echo "The following tests FAILED:"
  printf '\t 22 - test_game_netplay_relay_shard1 (Failed)\n'
  printf '\t 31 - test_story_shard4 (Timeout)\n'
  echo "Errors while running CTest"
} > "$work/failed.log"

out=$("$summary" "$work/failed.log")
has "$out" "FAILED test_game_netplay_relay_shard1 (Failed)" "the failed entry"
has "$out" "[  FAILED  ] Hiccups/Relay.Holds/Hold300ms, where GetParam() = 16-byte object <2C-01> (5021 ms)" "the failed case"
has "$out" "test_relay.cpp:1127: Failure" "the failure's place"
has "$out" "Expected: (mine.heldInPlay) > (0), actual: 0 vs 0" "the failure's message"
has "$out" "Google Test trace:" "the failure's trace"
hasnt "$out" "chatter" "what the cases printed beside their failures"
hasnt "$out" "must not be taken" "a passing case"
hasnt "$out" "$long" "a line of 900 characters"
has "$out" "host: xxxx" "the start of a long line"
has "$out" "FAILED test_story_shard4 (Timeout)" "the entry that timed out"
has "$out" "wine-run: test_story.exe ended with exit status 3" "the last line of an entry with no failed case"
has "$out" "story line 60" "the last lines of an entry with no failed case"
hasnt "$out" "story line 10" "the early lines of an entry with no failed case"
hasnt "$out" "Other.Fine" "an entry that passed"
[ "$(wc -l <<<"$out")" -lt 80 ] || fail "the summary is not short: $(wc -l <<<"$out") lines"

# A case that failed without a message GoogleTest knows (it ended in a way of its own): its last lines.
{
  echo "7: [ RUN      ] Sound.Plays"
  echo "7: the last thing the case said"
  echo "7: [  FAILED  ] Sound.Plays (12 ms)"
  echo "The following tests FAILED:"
  printf '\t  7 - test_sound (Failed)\n'
} > "$work/quiet.log"
out=$("$summary" "$work/quiet.log")
has "$out" "the last thing the case said" "a failed case with no message"

# A run that passed: nothing.
{
  echo "22: [ RUN      ] Suite.Passes"
  echo "22: [       OK ] Suite.Passes (10 ms)"
  echo "100% tests passed, 0 tests failed out of 59"
} > "$work/passed.log"
out=$("$summary" "$work/passed.log")
[ -z "$out" ] || fail "a run that passed has a summary: $out"

"$summary" "$work/missing.log" >/dev/null 2>&1 && fail "a missing log is not an error"

[ $failures -eq 0 ] && echo "failure-summary: all cases passed"
exit $((failures > 0))
