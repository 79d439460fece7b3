#!/usr/bin/env bash
# Prints each ctest entry's seconds from a run's log (build/test-<arch>.log), longest first, as tests/costs.txt lists
# them: the time ctest reported, less the time the entry waited for a slot of the shared pool (scripts/slot.sh), and,
# where the log says the processor time the entry used (scripts/slot.sh, where it could measure it), the part of one
# core that was, in percent.
# Usage: scripts/test-costs.sh LOG
set -euo pipefail
log=${1:?usage: $0 LOG}
awk '
  # "12: slot: waited 40 s for a free slot": entry 12 stood in line that long before its program started.
  /^[0-9]+: slot: waited [0-9]+ s / { id = substr($1, 1, length($1) - 1); waited[id] = $4; next }
  # "12: slot: the entry used 41.20 s of processor time in 120 s"
  /^[0-9]+: slot: the entry used [0-9.]+ s of processor time in [0-9]+ s/ {
    id = substr($1, 1, length($1) - 1); used[id] = $6; ran[id] = $12; next
  }
  # "3/72 Test #12: test_sound ......   Passed   20.68 sec"
  /Test +#[0-9]+: [^ ]+ / && / sec$/ {
    if (!match($0, /#[0-9]+:/)) next
    id = substr($0, RSTART + 1, RLENGTH - 2)
    rest = substr($0, RSTART + RLENGTH)
    split(rest, words, " ")
    name[id] = words[1]
    seconds[id] = $(NF - 1)
  }
  END {
    for (id in name) {
      s = seconds[id] - waited[id]
      if (s < 1) s = 1
      if (id in used && ran[id] > 0) printf "%s %d %d%%\n", name[id], s + 0.5, 100 * used[id] / ran[id] + 0.5
      else printf "%s %d\n", name[id], s + 0.5
    }
  }' "$log" | sort -k2,2nr -k1,1
