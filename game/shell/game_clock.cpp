// The game-side clock: the runtime's millisecond count, or a stepped count.
#include "game/shell/game_clock.h"

#include "runtime/runtime.h"

namespace {
bool stepped = false;
int steppedNow = 0;
}  // namespace

int gameMillisecondCount() { return stepped ? steppedNow : GetMillisecondCount(); }

void useSteppedGameClock(int startMs) {
    stepped = true;
    steppedNow = startMs;
}

void stepGameClock(int milliseconds) {
    // The count wraps like the runtime's; unsigned arithmetic keeps the wrap defined.
    steppedNow = static_cast<int>(static_cast<unsigned int>(steppedNow) + static_cast<unsigned int>(milliseconds));
}

bool gameClockIsStepped() { return stepped; }

void useRuntimeGameClock() { stepped = false; }
