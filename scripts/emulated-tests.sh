#!/usr/bin/env bash
# What scripts/test.sh runs of the i686 build where it runs only through CPU emulation, read from the one list,
# scripts/emulated-tests.txt (tests/CMakeLists.txt makes its entries from the same list).
#   emulated-tests.sh regex             the ctest -R expression of the chosen entries
#   emulated-tests.sh left-out BUILD    the build's entries left out, and what the chosen ones run of a program
#   emulated-tests.sh time-scale        how many times each time limit is stretched under emulation
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
list=$repo/scripts/emulated-tests.txt
# Emulated, a test program's own work (the game's steps, decoding, the rules) ran 10 to 30 times slower than natively
# here; Wine's start and its system calls are slower still. The time limits are a safety net, far above what an
# entry takes: stretched so, a chosen entry still fits a limit under emulation on a busy 2-core machine.
scale=8

entries() { grep -E '^[a-z]' "$list" | awk '{ print ($2 == "-") ? $1 : "emulated_" $1 }'; }

case ${1:-} in
  regex)
    # wine_prepare readies the prefix template; ctest would add it anyway as the entries' fixture.
    echo "^(wine_prepare|$(entries | paste -sd '|'))\$" ;;
  left-out)
    build=$2
    chosen=" $(entries | tr '\n' ' ') "
    left=()
    while IFS= read -r name; do
      [[ $chosen == *" $name "* ]] || [ "$name" = wine_prepare ] || left+=("$name")
    done < <(ctest --test-dir "$build" -N -LE emulated | sed -n 's/^ *Test *#[0-9]*: //p')
    echo "entries not run: ${left[*]:-none}"
    grep -E '^[a-z]' "$list" | awk '$2 != "-" { print "of test_" $2 ", emulated_" $1 " runs only " $3 }' ;;
  time-scale)
    echo "$scale" ;;
  *)
    echo "usage: $0 regex | left-out BUILD | time-scale" >&2
    exit 2 ;;
esac
