#!/usr/bin/env bash
# What scripts/check-links.sh makes of a small tree of Markdown pages: a link to a missing file, to a missing heading
# and to a missing file beside an anchor are each named with their file and line; good links (a folder, a heading
# with punctuation, a repeated heading's numbered anchor, a same-page anchor) and what only looks like a link inside
# code pass; a tree without broken links passes.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
checker=$repo/scripts/check-links.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$2" <<<"$1" || fail "$3: no \"$2\" in:"$'\n'"$1"; }
hasnt() { ! grep -qF -- "$2" <<<"$1" || fail "$3: \"$2\" should not be in:"$'\n'"$1"; }

mkdir -p "$work/docs" "$work/game"
cat > "$work/README.md" <<'MD'
# Top

See [the guide](docs/guide.md), [its keys](docs/guide.md#keys-and-pads-1p--2p), [the second one](docs/guide.md#setup-1)
and [the game's folder](game/).
A [missing page](docs/gone.md) and a [missing heading](docs/guide.md#no-such-heading).
Code is no link: `[x](docs/nowhere.md)`.

```
[also code](docs/nowhere-either.md)
```

[ref]: docs/guide.md#setup
MD
cat > "$work/docs/guide.md" <<'MD'
# Guide

## Setup

## Keys and pads (1P / 2P)

## Setup

Back to [the top](../README.md#top) and [here](#setup), and a [reference][bad].

[bad]: ../nothing.md#top
MD

out=$("$checker" "$work")
rc=$?
[ $rc -eq 1 ] || fail "broken links: exit code $rc, expected 1"
has "$out" "README.md:5: docs/gone.md: no such file" "a missing page"
has "$out" "README.md:5: docs/guide.md#no-such-heading: no heading \"no-such-heading\" in docs/guide.md" "a missing heading"
has "$out" "docs/guide.md:11: ../nothing.md#top: no such file" "a reference link to a missing page"
hasnt "$out" "nowhere" "a link inside code"
hasnt "$out" "keys-and-pads" "a heading with punctuation"
hasnt "$out" "setup" "a repeated heading"
hasnt "$out" "game/" "a folder"
[ "$(grep -c '^check-links: .*:[0-9]*: ' <<<"$out")" -eq 3 ] || fail "not exactly the three broken links named:"$'\n'"$out"

# Mended, the same tree passes.
sed -i 's#docs/gone.md#docs/guide.md#; s#no-such-heading#setup#' "$work/README.md"
sed -i 's#../nothing.md#../README.md#' "$work/docs/guide.md"
out=$("$checker" "$work") || fail "a tree without broken links failed:"$'\n'"$out"

[ $failures -eq 0 ] && echo "check-links: all cases passed"
exit $((failures > 0))
