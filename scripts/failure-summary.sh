#!/usr/bin/env bash
# failure-summary.sh LOG: what failed in one build's test run (the verbose ctest output scripts/test.sh keeps), short
# enough to stand at the end of a run's output, where a log that shows only its last lines still says why.
# For each failed entry: its name and ctest's reason, then for each failed test case the failure messages GoogleTest
# printed (each cut to its first lines); where an entry failed with no failed case (it crashed, hung, ended early or
# could not start) its last lines instead, which hold the report scripts/wine-run.sh and the watchdog leave. Long
# lines are cut. Prints nothing when the log names no failed entry.
set -euo pipefail
log=$1
[ -f "$log" ] || { echo "failure-summary: no log $log"; exit 1; }

awk '
  function cut(s) { return length(s) > 400 ? substr(s, 1, 400) " ..." : s }
  # The entries ctest lists as failed, after the run.
  /^The following tests FAILED:/ { listing = 1; next }
  listing && match($0, /^[ \t]+[0-9]+ - /) {
    line = $0
    sub(/^[ \t]+/, "", line)
    n = line; sub(/ .*/, "", n)
    rest = substr(line, length(n) + 4)
    failed[++nfailed] = n
    what[n] = rest
    next
  }
  listing && !/^[ \t]/ { listing = 0 }
  # Every line of an entry starts with its number and a colon.
  match($0, /^[0-9]+:( |$)/) {
    n = $0; sub(/:.*/, "", n)
    lines[n, ++count[n]] = substr($0, RLENGTH + 1)
  }
  END {
    for (f = 1; f <= nfailed; ++f) {
      n = failed[f]
      print "FAILED " what[n]
      shown = 0
      incase = 0; nmsg = 0; cases = 0
      for (i = 1; i <= count[n]; ++i) {
        s = lines[n, i]
        if (s ~ /^\[ RUN      \] /) { incase = 1; start = i; continue }
        # A failed case: its failure messages, each to its first 12 lines or the empty line GoogleTest ends one with
        # a trace by, 40 lines at most for the case.
        if (s ~ /^\[  FAILED  \] .* \([0-9]+ ms\)$/ && incase) {
          ++cases
          print "  " cut(s)
          taken = 0; inmsg = 0
          for (j = start + 1; j < i && taken < 40; ++j) {
            t = lines[n, j]
            if (t ~ /:[0-9]+: Failure$/ || t ~ /^(unknown file|C:.*|Z:.*): error: /) { inmsg = 1; msglines = 0 }
            else if (inmsg && t == "") inmsg = 0
            if (inmsg && msglines < 12) { print "    " cut(t); ++msglines; ++taken }
          }
          if (taken == 0) {
            # No message GoogleTest knows: the last lines of the case.
            from = i - 15 > start ? i - 15 : start + 1
            for (j = from; j < i; ++j) print "    " cut(lines[n, j])
          }
          incase = 0
          continue
        }
        if (s ~ /^\[       OK \] /) incase = 0
      }
      if (cases == 0) {
        # Nothing GoogleTest called failed: the entry ended some other way. Its last lines say how.
        from = count[n] - 40 > 0 ? count[n] - 40 + 1 : 1
        for (j = from; j <= count[n]; ++j) print "    " cut(lines[n, j])
      }
    }
  }
' "$log"
