// The one millisecond clock the game reads (blink phases, a skill background's start, the random seed). It is the
// runtime's clock, except while it is stepped: then it only moves when told, so that a stepped game sees exactly
// the steps it is given whatever the machine does. Tests step it 12 ms a frame; a match being played back steps
// it as its record says. The frame pacing never reads it (it waits on the runtime's clock).
#pragma once

int gameMillisecondCount();

// From now on gameMillisecondCount returns startMs plus whatever stepGameClock adds.
void useSteppedGameClock(int startMs);
void stepGameClock(int milliseconds);
bool gameClockIsStepped();
// Back to the runtime's clock.
void useRuntimeGameClock();

// The tests' names for the stepped clock.
inline void useSteppedGameClockForTest(int startMs) { useSteppedGameClock(startMs); }
inline void advanceGameClockForTest(int milliseconds) { stepGameClock(milliseconds); }
