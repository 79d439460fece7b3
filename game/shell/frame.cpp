// Program set-up, the two halves of a frame and the end, in the order the game depends on.
#include "game/shell/frame.h"

#include "game/shell/frame_gate.h"
#include "game/shell/game_clock.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"

namespace {
int frameStartNow = 0;
std::shared_ptr<FrameGate> gate;
}  // namespace

int currentFrameStart() { return frameStartNow; }
void setCurrentFrameStart(int ms) { frameStartNow = ms; }

void setFrameGate(std::shared_ptr<FrameGate> replacement) { gate = std::move(replacement); }
const std::shared_ptr<FrameGate>& currentFrameGate() { return gate; }

void endFrameGate() {
    if (!gate) return;
    gate->gameEnds();
    gate.reset();
}

void beginGame(GameSession& session) {
    // Already so in a fresh process; a test that runs the game twice starts the second from the same point.
    gameEndFlag = 0;
    resetInput();
    SetCursorVisible(0);
    ArchiveSetExtension("Qzm");
    SetTargetScreen(-2);
    session.controller = std::make_shared<SceneController>();
    RandomSetSeed(gameMillisecondCount());
    session.frameStart = frameStartNow = gameMillisecondCount();
    session.paceStart = GetMillisecondCount();
    ClearTargetScreen();
    pollInput();
}

int frameUpdate(GameSession& session, const FrameOptions& options) {
    // A held frame presents the last picture again.
    if (!session.held && session.controller->update() == -1) return -1;
    if (options.present) PresentBackScreen2D();
    if (ProcessMessage() == -1) return -1;
    if (IsKeyDown(kKeyEscape) && !(gate && gate->takeEscape())) return -1;
    if (gate && !gate->active()) gate.reset();
    return 0;
}

void frameAdvance(GameSession& session, const FrameOptions& options) {
    if (options.waitForFrameTime) {
        // A busy wait: a late frame is not made up for, the pace simply drops. Unsigned differences stay right
        // across the clock's wrap.
        while (static_cast<unsigned int>(GetMillisecondCount()) - static_cast<unsigned int>(session.paceStart) <
               static_cast<unsigned int>(kFrameMilliseconds)) {
        }
    }
    session.paceStart = GetMillisecondCount();
    session.held = gate && !gate->frameRuns();
    if (session.held) return;
    session.frameStart = frameStartNow = gameMillisecondCount();
    if (options.clear) ClearTargetScreen();
    pollInput();
}

void endGame(GameSession& session) {
    // A network session's close still under way (Escape on the title right after a leave) is seen through before
    // the library takes the network layer down under it: cut there, a resend or the last words could be lost.
    endFrameGate();
    ReleaseAllGraphs(0);
    ReleaseAllSounds(0);
    ShutDownLibrary();
    session.controller.reset();
}

int runGame(const std::function<void(SceneController&)>& afterSetUp) {
    ChangeWindowMode(1);
    SetWindowIcon(101);
    SetWindowCaption("Kavorin");
    SetLogFileEnabled(0);
    if (StartUpLibrary() == -1) return -1;

    GameSession session;
    beginGame(session);
    if (afterSetUp) afterSetUp(*session.controller);
    const FrameOptions options;
    while (frameUpdate(session, options) == 0) frameAdvance(session, options);
    endGame(session);
    return 0;
}
