#!/usr/bin/env bash
# Checks that every relative link in README.md and docs/*.md leads somewhere: to a file or folder of the repository
# and, where a #anchor is given, to a heading of that Markdown file (anchors as the usual Markdown hosts make them:
# lower case, punctuation dropped, blanks as hyphens, a repeated heading's anchor numbered -1, -2...). Links inside
# code are not links. Prints one line per broken link, naming the file, its line and the link, and exits 1.
# Usage: scripts/check-links.sh [ROOT]   (ROOT: the repository, by default this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

python3 - "$root" <<'PY'
import glob, os, re, sys
from urllib.parse import unquote

root = sys.argv[1]
files = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
files = [f for f in files if os.path.isfile(f)]

fence = re.compile(r"^\s*(```|~~~)")
heading = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
inline_link = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
reference = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
code_span = re.compile(r"(`+)(.+?)\1")
scheme = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def lines_outside_code(path):
    """(line number, text) of the lines outside fenced blocks, with code spans blanked."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if fence.match(text):
                inside = not inside
                continue
            if not inside:
                yield number, code_span.sub(lambda m: " " * len(m.group(0)), text.rstrip("\n"))


def slug(text):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link in a heading anchors by its words
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


anchors_of = {}


def anchors(path):
    if path not in anchors_of:
        seen = {}
        found = set()
        for _, text in lines_outside_code(path):
            m = heading.match(text)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else "%s-%d" % (base, n))
        anchors_of[path] = found
    return anchors_of[path]


broken = 0
checked = 0
for path in files:
    shown = os.path.relpath(path, root)
    for number, text in lines_outside_code(path):
        targets = [m.group(1) for m in inline_link.finditer(text)]
        m = reference.match(text)
        if m:
            targets.append(m.group(1))
        for target in targets:
            if scheme.match(target):
                continue
            checked += 1
            where, _, anchor = target.partition("#")
            goal = os.path.normpath(os.path.join(os.path.dirname(path), unquote(where))) if where else path
            problem = None
            if not target:
                problem = "an empty link"
            elif not os.path.exists(goal):
                problem = "no such file"
            elif anchor:
                if not goal.endswith(".md") or os.path.isdir(goal):
                    problem = "an anchor into a file that is not Markdown"
                elif unquote(anchor).lower() not in anchors(goal):
                    problem = "no heading \"%s\" in %s" % (anchor, os.path.relpath(goal, root))
            if problem:
                print("check-links: %s:%d: %s: %s" % (shown, number, target, problem))
                broken += 1

if broken:
    print("check-links: %d broken link%s" % (broken, "" if broken == 1 else "s"))
    sys.exit(1)
print("check-links: %d links in %d files lead somewhere" % (checked, len(files)))
PY
