#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb screen (1024x768, 24-bit, or KAVORIN_XVFB_SCREEN) that lives only
# as long as the command.
# Every test program gets a server of its own: programs on one display would share its screen saver, keyboard focus
# and input. The server picks a free display number itself and reports it through -displayfd once it holds that
# number's lock and listens, so two servers started at once can never both believe they own the same display.
set -uo pipefail
xvfb_pid=
work=$(mktemp -d "${TMPDIR:-/tmp}/kavorin-xvfb.XXXXXX")
report=$work/display errors=$work/errors
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The number arrives as one line once the server is ready; a busy machine may take a while to get there. It comes
# through a pipe this script reads, each read waiting up to half a second: a look at a file every 50 ms started a
# reader and a sleep each time, dozens of processes at every start on a busy machine.
mkfifo "$report"
# Opened both ways, the pipe never ends: only the line, or the wait's bound, ends a read.
exec {from_xvfb}<>"$report"
Xvfb -displayfd 3 -screen 0 "${KAVORIN_XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset \
  3>"$report" {from_xvfb}<&- >/dev/null 2>"$errors" &
xvfb_pid=$!

n=
for ((i = 0; i < 120; i++)); do
  part=
  if IFS= read -r -t 0.5 -u "$from_xvfb" part; then n+=$part; break; fi
  # A read whose time ran out between two bytes of the line keeps what it had: the rest comes with the next.
  n+=$part
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: Xvfb ended before it reported a display:" >&2
    sed 's/^/with-xvfb: /' "$errors" >&2
    exit 1
  fi
done
exec {from_xvfb}<&-
if ! [[ $n =~ ^[0-9]+$ ]]; then
  echo "with-xvfb: Xvfb reported no display within 60 s${n:+ (it wrote '$n')}" >&2
  exit 1
fi

DISPLAY=":$n" "$@"
rc=$?
# A program that could not open the display, or lost it, ends on Wine's terms; the server's own words (a client
# refused, a reset) then belong in the log beside it. A server that is well says nothing.
# The numbers it tried before the free one (each "server already running") are left out.
said=$(grep -v -e 'SocketCreateListener() failed' -e 'server already running' "$errors" | tail -n 40)
if [ "$rc" != 0 ] && [ -n "$said" ]; then
  echo "with-xvfb: the command ended with status $rc; what Xvfb said on :$n:" >&2
  printf '%s\n' "$said" | sed 's/^/with-xvfb:   /' >&2
fi
exit $rc
