#!/usr/bin/env bash
# What scripts/players-text.sh makes of a small guide: headings underlined, a table as aligned columns under its
# header, code and link marks gone (the link's words kept), comments left out, command lines kept as written; and that
# a guide it cannot make plain (emphasis, a character outside ASCII, a line too wide) fails, naming the line, with
# no text written.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
make=$repo/scripts/players-text.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$work/guide.md" <<'MD'
<!-- A note for the page's writers,
     over two lines. -->
# Game

Start `Game.exe`; see [Keys](#keys).

## Keys

| Action | 1P | Pad |
|---|---|---|
| Rotate | `Z` | button 1 |
| Pause | C | |

    Game.exe -replay FILE

- A list item with [a link](other.md) in it.
MD
cat > "$work/expected.txt" <<'TXT'
Game
====

Start Game.exe; see Keys.

Keys
----

Action  1P  Pad
------  --  --------
Rotate  Z   button 1
Pause   C

    Game.exe -replay FILE

- A list item with a link in it.
TXT
if out=$("$make" "$work/guide.md" 2>&1); then
  [ "$out" = "$(cat "$work/expected.txt")" ] ||
    fail "the guide came out as:"$'\n'"$out"$'\n'"expected:"$'\n'"$(cat "$work/expected.txt")"
else
  fail "a guide it can make plain failed: $out"
fi

# check NAME LINE_IN_GUIDE TEXT_SAID: a guide with that line fails, saying TEXT_SAID, and writes nothing.
check_refused() {
  local name=$1 line=$2 said=$3
  printf '# Game\n\n%s\n' "$line" > "$work/bad.md"
  local out err rc
  out=$("$make" "$work/bad.md" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  [ $rc -ne 0 ] || fail "$name: exit code 0"
  [ -z "$out" ] || fail "$name: text written: $out"
  grep -qF -- "$said" <<<"$err" || fail "$name: no \"$said\" in: $err"
}
check_refused "emphasis" "Press **Z** now." "bad.md:3: emphasis"
check_refused "a tag" "Press <kbd>Z</kbd>." "bad.md:3: a tag"
check_refused "not ASCII" "Press Z $(printf '\xe2\x80\x94') now." "outside printable ASCII"
check_refused "too wide" "$(printf 'word %.0s' $(seq 1 30))" "wider than 118 columns"

[ $failures -eq 0 ] && echo "players-text: all cases passed"
exit $((failures > 0))
