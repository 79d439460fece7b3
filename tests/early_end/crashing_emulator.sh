#!/usr/bin/env bash
# A Wine loader for the check of scripts/wine-run.sh (tests/early_end/check_report.sh): runs the program under Wine,
# then ends as a process ends that the CPU emulator gave up on (where 32-bit programs run through qemu-user): the
# emulator's line on standard error, and death by SIGSEGV.
set -u
/usr/lib/wine/wine64 "$@"
echo "qemu: uncaught target signal 11 (Segmentation fault) - core dumped" >&2
ulimit -c 0
kill -SEGV $$
