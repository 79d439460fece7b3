#!/usr/bin/env bash
# Sets up the machine, builds what the run needs, and starts the game under Wine: the i686 build (what ships) where
# this machine runs 32-bit programs, else the x86_64 build; it says which. Only the game of that build and the
# resource generator are built (scripts/test.sh builds everything). Without a DISPLAY the game runs on a private
# 640 x 480 Xvfb screen, the one size its full-screen mode can take. A game that ends with a non-zero status is
# said so in one line.
# The game reads its resources from folders (res/, add/); with --archives it runs from the packed archives
# (res.Qzm, add.Qzm) alone. --record FILE records every match of the run into FILE; --replay FILE [--match N]
# plays match N (default 1) of the record FILE back. FILE is a path of this machine, relative to the directory
# the command is run from; the game is given it as the Windows path Wine shows it at (Z:...). --host [PORT],
# --join HOST[:PORT], --delay N, --lockstep and --tcp are passed on as they are (a versus over the network), and so
# are --watchers [SERVER[:PORT]] and --watch CODE@SERVER[:PORT] (watching one).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
archives=
game_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --archives) archives=1 ;;
    --record | --replay | --match)
      if [ $# -lt 2 ]; then
        echo "run: $1 needs a value" >&2
        exit 2
      fi
      value=$2
      if [ "$1" != --match ]; then
        case $value in /*) ;; *) value=$PWD/$value ;; esac
        value="Z:$(printf '%s' "$value" | tr '/' '\\')"
      fi
      game_args+=("-${1#--}" "$value")
      shift
      ;;
    --host | --watchers)
      game_args+=("-${1#--}")
      if [ $# -ge 2 ] && [ "${2#-}" = "$2" ]; then
        game_args+=("$2")
        shift
      fi
      ;;
    --lockstep) game_args+=(-lockstep) ;;
    --tcp) game_args+=(-tcp) ;;
    --join | --delay | --watch)
      if [ $# -lt 2 ]; then
        echo "run: $1 needs a value" >&2
        exit 2
      fi
      game_args+=("-${1#--}" "$2")
      shift
      ;;
    *)
      echo "run: unknown option $1 (--archives, --record FILE, --replay FILE, --match N, --host [PORT]," \
           "--join HOST[:PORT], --delay N, --lockstep, --tcp, --watchers [SERVER], --watch TARGET)" >&2
      exit 2
      ;;
  esac
  shift
done
root=${BUILD_ROOT:-$repo/build}
export BUILD_ROOT=$root
"$repo/scripts/setup.sh"
runs=0
why=$("$repo/scripts/runs-32bit.sh") || runs=$?
if [ $runs -eq 0 ]; then
  arch=i686
  echo "run: starting the i686 build"
elif [ $runs -eq 3 ]; then
  # Emulated, the game would run many times too slowly to play.
  arch=x86_64
  echo "run: starting the x86_64 build; the i686 build would run here only through CPU emulation: $why"
else
  arch=x86_64
  echo "run: starting the x86_64 build; the i686 build cannot run here: $why"
fi
"$repo/scripts/build.sh" "$arch" Kavorin
game_dir=$root/$arch/game
resource_args=()
if [ -n "$archives" ]; then
  game_dir=$root/$arch/game-archives
  resource_args=(--archives)
fi
if [ -x "$repo/scripts/make-resources.sh" ]; then "$repo/scripts/make-resources.sh" "$game_dir" "${resource_args[@]}"; fi
mkdir -p "$game_dir"
cp "$root/$arch/Kavorin.exe" "$game_dir/"
cd "$game_dir"
display=()
# On the player's own display the game's window goes to its window manager; Xvfb has none.
export KAVORIN_WINDOW_MANAGER=1
if [ -z "${DISPLAY:-}" ]; then
  # The game asks for 640 x 480 when it goes full screen, and an Xvfb screen cannot change its size.
  export KAVORIN_XVFB_SCREEN=${KAVORIN_XVFB_SCREEN:-640x480x24}
  display=("$repo/scripts/with-xvfb.sh")
  KAVORIN_WINDOW_MANAGER=0
fi
status=0
# A player's pads need Wine's bus drivers, which scripts/wine-run.sh leaves out for the tests by default.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
KAVORIN_RUN_SAYS_STATUS=1 "${display[@]}" "$repo/scripts/wine-run.sh" "$game_dir/Kavorin.exe" "${game_args[@]}" || status=$?
case $status in
  0) ;;
  255) echo "run: Kavorin.exe ended with exit status 255: the runtime stopped it on an error it cannot go on from" \
         "(such as a device it could not make; the game's log file is off, so it says no more)" ;;
  *) echo "run: the game's run ended with exit status $status" ;;
esac
exit $status
