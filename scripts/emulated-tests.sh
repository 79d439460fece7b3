#!/usr/bin/env bash
# What scripts/test.sh runs of the i686 build where it runs only through CPU emulation, read from the one list,
# scripts/emulated-tests.txt (tests/CMakeLists.txt makes its entries from the same list).
#   emulated-tests.sh regex [SECONDS]           the ctest -R expression of the chosen entries
#   emulated-tests.sh left-out BUILD [SECONDS]  the build's entries left out, and what the chosen ones run of a program
#   emulated-tests.sh time-scale                how many times each time limit is stretched under emulation
# SECONDS (where a run has fewer slot-seconds than the whole list takes, on a machine of few cores) keeps the entries
# whose measured costs under emulation (tests/costs.txt) fit within it, the shortest first; the emulation's own checks
# (the entries the costs do not list) always run. The rest are said as left out, with the reason.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
list=$repo/scripts/emulated-tests.txt
# Emulated, a test program's own work (the game's steps, decoding, the rules) ran 10 to 30 times slower than natively
# here; Wine's start and its system calls are slower still. The time limits are a safety net, far above what an
# entry takes: stretched so, a chosen entry still fits a limit under emulation on a busy 2-core machine.
scale=8

all_entries() { grep -E '^[a-z]' "$list" | awk '{ print ($2 == "-") ? $1 : "emulated_" $1 }'; }
# The chosen entries that fit $1 slot-seconds (all of them without it).
entries() {
  if [ -z "${1:-}" ]; then all_entries; return; fi
  local costs=$repo/tests/costs.txt
  all_entries | while IFS= read -r name; do
    # The emulated entries' costs are the second list of the file.
    cost=$(awk -v n="$name" '/^# The entries only the emulated/ { e = 1 } e && $1 == n { print $2 }' "$costs")
    echo "${cost:-0} $name"
  done | sort -n -s -k1,1 | awk -v budget="$1" '{ if ($1 == 0 || sum + $1 <= budget) { sum += $1; print $2 } }'
}

case ${1:-} in
  regex)
    # wine_prepare readies the prefix template; ctest would add it anyway as the entries' fixture.
    echo "^(wine_prepare|$(entries "${2:-}" | paste -sd '|'))\$" ;;
  left-out)
    build=$2
    chosen=" $(entries "${3:-}" | tr '\n' ' ') "
    left=()
    while IFS= read -r name; do
      [[ $chosen == *" $name "* ]] || [ "$name" = wine_prepare ] || left+=("$name")
    done < <(ctest --test-dir "$build" -N -LE emulated | sed -n 's/^ *Test *#[0-9]*: //p')
    echo "entries not run: ${left[*]:-none}"
    if [ -n "${3:-}" ]; then
      short=()
      for name in $(all_entries); do [[ $chosen == *" $name "* ]] || short+=("$name"); done
      [ ${#short[@]} -eq 0 ] ||
        echo "chosen but left out, as their measured costs do not fit the $3 slot-seconds this run has for them:" \
             "${short[*]}"
    fi
    grep -E '^[a-z]' "$list" | awk '$2 != "-" { print "of test_" $2 ", emulated_" $1 " runs only " $3 }' ;;
  time-scale)
    echo "$scale" ;;
  *)
    echo "usage: $0 regex | left-out BUILD | time-scale" >&2
    exit 2 ;;
esac
