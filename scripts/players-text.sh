#!/usr/bin/env bash
# Writes the players' README.txt (what the zips carry beside the game) from docs/playing.md, so the two can never say
# different things: headings underlined, tables as aligned columns, code and link marks dropped (a link keeps its
# words), HTML comments left out. The page keeps to that much Markdown: anything else left in a line (a mark of
# emphasis, a tag, a character outside ASCII, a line wider than 118 columns) fails with the line named, so the
# players never get a half-converted text.
# Usage: scripts/players-text.sh [PAGE]   (default docs/playing.md; the text goes to standard output, LF line ends)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
page=${1:-$repo/docs/playing.md}

python3 - "$page" <<'PY'
import re, sys

page = sys.argv[1]
width = 118
with open(page, encoding="utf-8") as f:
    source = f.read().split("\n")
if source and source[-1] == "":
    source.pop()

problems = []
out = []


def inline(text, number):
    text = re.sub(r"!?\[((?:[^\]\\]|\\.)*)\]\([^)]*\)", r"\1", text)  # a link keeps its words
    text = re.sub(r"(`+)(.+?)\1", r"\2", text)
    for mark, what in (("`", "a code mark"), ("](", "a link"), ("**", "emphasis"), ("__", "emphasis"),
                       ("<", "a tag")):
        if mark in text:
            problems.append("%s:%d: %s the players' text cannot show: %s" % (page, number, what, text.strip()))
            break
    return text


def table(rows, first):
    cells = []
    for k, row in enumerate(rows):
        parts = [c.strip() for c in row.strip().strip("|").split("|")]
        if k == 1 and all(re.fullmatch(r":?-+:?", p) for p in parts):
            continue  # the line under the header
        cells.append([inline(p, first + k) for p in parts])
    columns = max(len(r) for r in cells)
    for r in cells:
        r.extend([""] * (columns - len(r)))
    widths = [max(len(r[c]) for r in cells) for c in range(columns)]
    lines = []
    for k, r in enumerate(cells):
        lines.append("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
        if k == 0:
            lines.append("  ".join("-" * w for w in widths))
    return lines


i = 0
in_fence = False
in_comment = False
while i < len(source):
    line = source[i]
    number = i + 1
    if in_comment:
        in_comment = "-->" not in line
        i += 1
        continue
    if line.lstrip().startswith("<!--"):
        in_comment = "-->" not in line
        i += 1
        continue
    if re.match(r"^\s*```", line):
        in_fence = not in_fence
        i += 1
        continue
    if in_fence:
        out.append(("    " + line).rstrip())
        i += 1
        continue
    m = re.match(r"^(#{1,3})\s+(.*?)\s*$", line)
    if m:
        title = inline(m.group(2), number)
        out.append(title)
        out.append({1: "=", 2: "-", 3: "~"}[len(m.group(1))] * len(title))
        i += 1
        continue
    if line.lstrip().startswith("|"):
        start = i
        while i < len(source) and source[i].lstrip().startswith("|"):
            i += 1
        out.extend(table(source[start:i], start + 1))
        continue
    if line.startswith("    "):
        out.append(line.rstrip())  # an indented block: a command line, kept as written
    else:
        out.append(inline(line, number).rstrip())
    i += 1

# No blank line at the top (a comment may open the page), none doubled.
text = []
for line in out:
    if line == "" and (not text or text[-1] == ""):
        continue
    text.append(line)
while text and text[-1] == "":
    text.pop()

for n, line in enumerate(text, 1):
    if any(ord(c) > 126 or (ord(c) < 32) for c in line):
        problems.append("%s: output line %d has a character outside printable ASCII: %s" % (page, n, line))
    if len(line) > width:
        problems.append("%s: output line %d is wider than %d columns: %s" % (page, n, width, line))
if problems:
    for p in problems:
        print("players-text: " + p, file=sys.stderr)
    sys.exit(1)
sys.stdout.write("\n".join(text) + "\n")
PY
