#!/usr/bin/env bash
# Builds the meeting server (meet/) natively for this machine into $BUILD_ROOT/meet and starts it in the
# foreground on the given UDP port (default 7461, and the next ones for its other workers, one a core); further
# arguments go to the server (--rooms N, --watchers N, --threads N, --loopback). Needs the host's ENet (libenet-dev).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$repo/build}
out=$root/meet
jobs=${KAVORIN_JOBS:-$(nproc)}

if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$repo/meet" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$out" -j "$jobs" --target kavorin-meet >/dev/null
exec "$out/kavorin-meet" "$@"
