// A frame gate decides, frame by frame, whether the game's frame runs: a network session holds a frame until both
// machines' input words for it are there (or, in a match, may put the match back to an earlier frame first and have
// its update run the frames from there again). With no gate (always, unless a session runs) every frame runs and
// Escape ends the game.
#pragma once

#include <memory>

class FrameGate {
public:
    virtual ~FrameGate() = default;
    // After the frame's pacing, before the screen is cleared and the input polled: true when the frame runs, false
    // when it is held (the scene does not update; the last picture is presented again).
    virtual bool frameRuns() = 0;
    // Escape is down: true when the gate takes it (the game goes on), false to end the game as always.
    virtual bool takeEscape() = 0;
    // False once the gate has nothing more to do: the frame loop lets it go.
    virtual bool active() const = 0;
    // The game ends, the network layer next: what the gate still has under way (a link's close seeing its last
    // words out) is finished now, within its own bound, while the layers under it stand.
    virtual void gameEnds() {}
};

// Installs `gate` (null: none) for the frames from now on.
void setFrameGate(std::shared_ptr<FrameGate> gate);
const std::shared_ptr<FrameGate>& currentFrameGate();
// The game's end, before the runtime's: the gate (if any) finishes what it has under way and is let go.
void endFrameGate();
