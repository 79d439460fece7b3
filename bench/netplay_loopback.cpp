// A network match over loopback between this process (the host) and a child process of this program (the joining
// side), both running the game's own frame body at its 12 ms pace with input delay 2: bytes per second each way
// (goal at most 2 KB/s), frames held waiting for the other side per minute (goal 0 on loopback), and the cost of a
// match frame in lockstep against a match frame of a local versus measured first in the same run (goal at most
// 1.1x). Both sides press their buttons from a fixed pattern; the frame body is timed without the pacing wait and
// without presenting.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/bench_game_trees.h"
#include "bench/bench_timing.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/shell/frame.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "story/scene_character_choice.h"
#include "story/story_links.h"

namespace {

int g_word = 0;
int PadCount() { return 0; }
int PadState(int) { return g_word; }  // both sides of a local versus press the pattern
const InputDevices kScripted = {&PadCount, &PadState};

// The pattern both sides press: steering and dropping in a match, the decision in the character choice.
int PatternWord(SceneController& scenes, int frame) {
    if (dynamic_cast<SceneCharacterChoice*>(scenes.currentScene().get()) != nullptr) {
        return frame % 16 == 0 ? kButtonFirst : 0;
    }
    static const int kSteps[] = {kButtonLeft, 0, kButtonFirst, 0, kButtonRight, 0, kButtonDown, kButtonDown};
    return kSteps[(frame / 3) % 8];
}

// Waits for the frame's 12 ms to pass, as the frame loop does, outside the timed part.
void Pace(int& paceStart) {
    while ((unsigned)(GetMillisecondCount() - paceStart) < (unsigned)kFrameMilliseconds) {
        if ((unsigned)(GetMillisecondCount() - paceStart) + 2 < (unsigned)kFrameMilliseconds) Sleep(1);
    }
    paceStart = GetMillisecondCount();
}

struct FrameCost {
    double seconds = 0;
    int frames = 0;
    double perFrameUs() const { return frames > 0 ? seconds * 1e6 / frames : 0; }
};

// One frame body (advance, then update), timed; counted when the frame ran a match frame.
bool TimedFrame(GameSession& session, FrameCost& cost) {
    FrameOptions options;
    options.present = false;
    options.waitForFrameTime = false;
    Scene* before = session.controller->currentScene().get();
    const bool inMatch = dynamic_cast<SceneGameMain*>(before) != nullptr;
    const double start = BenchSeconds();
    frameAdvance(session, options);
    const bool held = session.held;
    const int result = frameUpdate(session, options);
    const double spent = BenchSeconds() - start;
    // A frame that switched scenes loaded the next one's pictures: not a match frame's cost.
    if (inMatch && !held && session.controller->currentScene().get() == before) {
        cost.seconds += spent;
        ++cost.frames;
    }
    return result == 0;
}

int RunJoiningSide(GameSession& session, int port) {
    NetplayCommand command;
    command.join = true;
    command.address = "127.0.0.1";
    command.port = port;
    command.delay = 2;
    startNetplay(*session.controller, command);
    int paceStart = GetMillisecondCount();
    FrameCost cost;
    for (int frame = 0; currentFrameGate() != nullptr; ++frame) {
        Pace(paceStart);
        g_word = PatternWord(*session.controller, frame);
        if (!TimedFrame(session, cost)) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    int joinPort = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--join") == 0) joinPort = atoi(argv[i + 1]);
    }
    const char* build = BenchBuildFolder("netplay_loopback");
    if (build == nullptr) return 1;
    SetAllowSecondInstance(1);  // the two sides' games run on this machine
    if (!StartRuntimeOnTree(BenchResourceTree(build, "folders"))) {
        fprintf(stderr, "netplay_loopback: the runtime did not start on the resource tree\n");
        return 1;
    }
    setInputDevicesForTest(&kScripted);
    GameSession session;
    beginGame(session);
    if (joinPort > 0) {
        const int result = RunJoiningSide(session, joinPort);
        endGame(session);
        return result;
    }

    const int seconds = Repeats(60, 8);
    const int frames = seconds * 1000 / kFrameMilliseconds;
    // The same over the network, from the character choice on.
    NetplayCommand command;
    command.host = true;
    command.port = 0;
    command.delay = 2;
    command.loopbackOnly = true;
    startNetplay(*session.controller, command);
    netplay::Session* net = currentNetplaySession();
    if (net == nullptr || net->state() != netplay::SessionState::kListening) {
        fprintf(stderr, "netplay_loopback: cannot listen\n");
        return 1;
    }
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string line = std::string("\"") + path + "\" --join " + std::to_string(net->port());
    STARTUPINFOA info{};
    info.cb = sizeof(info);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(path, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &child)) {
        fprintf(stderr, "netplay_loopback: cannot start the joining side\n");
        return 1;
    }
    FrameCost lockstep;
    int paceStart = GetMillisecondCount();
    double playStart = 0;
    uint64_t sentAtStart = 0, receivedAtStart = 0;
    uint32_t heldAtStart = 0;
    for (int frame = 0; currentNetplaySession() != nullptr; ++frame) {
        Pace(paceStart);
        g_word = PatternWord(*session.controller, frame);
        TimedFrame(session, lockstep);
        net = currentNetplaySession();
        if (net == nullptr || net->state() == netplay::SessionState::kEnded) break;
        if (playStart == 0 && net->state() == netplay::SessionState::kPlaying) {
            playStart = BenchSeconds();
            sentAtStart = net->bytesSent();
            receivedAtStart = net->bytesReceived();
            heldAtStart = net->heldFrames();
        }
        if (playStart > 0 && BenchSeconds() - playStart >= seconds) {
            const double elapsed = BenchSeconds() - playStart;
            printf("network match over loopback, delay %d, %.0f s of play:\n", net->delay(), elapsed);
            printf("  bytes per second: sent %.0f, received %.0f (goal at most 2048 each way)\n",
                   (double)(net->bytesSent() - sentAtStart) / elapsed,
                   (double)(net->bytesReceived() - receivedAtStart) / elapsed);
            printf("  frames held waiting: %.1f per minute (goal 0 on loopback)\n",
                   (double)(net->heldFrames() - heldAtStart) * 60.0 / elapsed);
            currentFrameGate()->takeEscape();  // leaves: the joining side hears and ends
        }
    }
    WaitForSingleObject(child.hProcess, 60000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    // Then a local versus of two players, the same pattern on both sides.
    session.controller->offerSuccessorForTest(makeMatchScene(0, 1, true, false, 0, session.controller->loader()));
    FrameCost local;
    paceStart = GetMillisecondCount();
    for (int frame = 0; frame < frames && local.frames < frames / 2; ++frame) {
        Pace(paceStart);
        g_word = PatternWord(*session.controller, frame);
        TimedFrame(session, local);
    }

    printf("  match frame: lockstep %.1f us (%d frames), local %.1f us (%d frames), ratio %.2f (goal <= 1.10)\n",
           lockstep.perFrameUs(), lockstep.frames, local.perFrameUs(), local.frames,
           local.perFrameUs() > 0 ? lockstep.perFrameUs() / local.perFrameUs() : 0.0);
    endGame(session);
    return 0;
}
