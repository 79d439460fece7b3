#!/usr/bin/env bash
# A Wine loader for the check of scripts/wine-run.sh (tests/early_end/check_report.sh): its first KAVORIN_CLASH_STARTS
# starts, counted in the file KAVORIN_CLASH_COUNT, end as Wine ends a process that found its shared user data page
# taken (the message, status 1, the program never run); later starts run the program under Wine. With
# KAVORIN_CLASH_SAY_ONLY=1 every start says the message and runs the program all the same.
set -u
starts=$(cat "$KAVORIN_CLASH_COUNT" 2>/dev/null || echo 0)
echo $((starts + 1)) > "$KAVORIN_CLASH_COUNT"
if [ "${KAVORIN_CLASH_SAY_ONLY:-}" = 1 ] || [ "$starts" -lt "${KAVORIN_CLASH_STARTS:-0}" ]; then
  echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
  [ "${KAVORIN_CLASH_SAY_ONLY:-}" = 1 ] || exit 1
fi
exec /usr/lib/wine/wine64 "$@"
