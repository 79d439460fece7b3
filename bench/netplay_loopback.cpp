// A network match over loopback between this process (the host) and a child process of this program (the joining
// side), both running the game's own frame body at its 12 ms pace with input delay 2: bytes per second each way
// (goal at most 2 KB/s), frames held waiting for the other side per minute (goal 0 on loopback), and the cost of a
// match frame in lockstep against a match frame of a local versus (goal at most 1.1x).
//
// The comparison is made in the same conditions: after the network phase both processes play a local versus side by
// side for as long, so that in both phases two games draw their frames at once on this machine, with the same
// window active. Each side reports its own figures: the wall time of a match frame's body (advance and update,
// without the pacing wait, without presenting; frames that waited for the other's word, or were held, left out)
// and the CPU time of its game thread in that body. Both sides press their buttons from a fixed pattern.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/bench_game_trees.h"
#include "bench/bench_timing.h"
#include "game/match/match.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/shell/frame.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "network/network.h"
#include "runtime/api_lock.h"
#include "runtime/runtime.h"
#include "story/scene_character_choice.h"
#include "story/story_links.h"

namespace {

int g_word = 0;
std::string g_lastReport;  // this side's traffic and waits over its whole play
int g_characters[2] = {0, 0};  // the network match's: the local versus plays the same two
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

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto seconds = [](const FILETIME& t) {
        return (double)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

struct FrameCost {
    double seconds = 0;
    double cpuSeconds = 0;
    int frames = 0;
    int heldFrames = 0;  // frames the gate held (the picture shown again), any scene
    double perFrameUs() const { return frames > 0 ? seconds * 1e6 / frames : 0; }
    double cpuPerFrameUs() const { return frames > 0 ? cpuSeconds * 1e6 / frames : 0; }
};

// One frame body (advance, then update), timed; counted when the frame ran a match frame.
bool TimedFrame(GameSession& session, FrameCost& cost) {
    FrameOptions options;
    options.present = false;
    options.waitForFrameTime = false;
    Scene* before = session.controller->currentScene().get();
    const bool inMatch = dynamic_cast<SceneGameMain*>(before) != nullptr;
    netplay::Session* net = currentNetplaySession();
    const uint32_t waitsBefore = net != nullptr ? net->heldTicks() : 0;
    const double cpuStart = ThreadCpuSeconds();
    const double start = BenchSeconds();
    frameAdvance(session, options);
    const bool held = session.held;
    const int result = frameUpdate(session, options);
    const double spent = BenchSeconds() - start;
    const double cpuSpent = ThreadCpuSeconds() - cpuStart;
    if (held) ++cost.heldFrames;
    // A frame that waited for the other's word spent that time waiting, not working.
    net = currentNetplaySession();
    const bool waited = net != nullptr && net->heldTicks() != waitsBefore;
    // A frame that switched scenes loaded the next one's pictures: not a match frame's cost.
    if (inMatch && !held && !waited && session.controller->currentScene().get() == before) {
        cost.seconds += spent;
        cost.cpuSeconds += cpuSpent;
        ++cost.frames;
    }
    return result == 0;
}

// Plays a local versus of two players with the pattern on both sides for `seconds`, timing its match frames.
FrameCost PlayLocal(GameSession& session, double seconds) {
    // A local game does not start the network layer, whose pump would otherwise go on weighing on every pass.
    {
        ApiLockScope lock;
        NetworkShutDown();
    }
    session.controller->offerSuccessorForTest(
        makeMatchScene(g_characters[0], g_characters[1], true, false, 0, session.controller->loader()));
    FrameCost local;
    int paceStart = GetMillisecondCount();
    const double start = BenchSeconds();
    for (int frame = 0; BenchSeconds() - start < seconds; ++frame) {
        Pace(paceStart);
        g_word = PatternWord(*session.controller, frame);
        TimedFrame(session, local);
    }
    return local;
}

// Plays the network session until it ends (the joining side) or for `seconds` of play (the host, which then
// leaves); prints this side's traffic and waits.
FrameCost PlayNetwork(GameSession& session, const char* side, double seconds) {
    FrameCost lockstep;
    int paceStart = GetMillisecondCount();
    double playStart = 0;
    uint64_t sentAtStart = 0, receivedAtStart = 0, heldMsAtStart = 0;
    uint32_t waitsAtStart = 0;
    int heldAtStart = 0;
    for (int frame = 0; currentFrameGate() != nullptr; ++frame) {
        Pace(paceStart);
        g_word = PatternWord(*session.controller, frame);
        if (!TimedFrame(session, lockstep)) break;
        if (auto* round = dynamic_cast<SceneGameMain*>(session.controller->currentScene().get())) {
            g_characters[0] = round->match()->settings().character[0];
            g_characters[1] = round->match()->settings().character[1];
        }
        netplay::Session* net = currentNetplaySession();
        if (net == nullptr || net->state() == netplay::SessionState::kEnded) break;
        if (playStart == 0 && net->state() == netplay::SessionState::kPlaying) {
            playStart = BenchSeconds();
            sentAtStart = net->bytesSent();
            receivedAtStart = net->bytesReceived();
            waitsAtStart = net->heldFrames();
            heldMsAtStart = net->heldMs();
            heldAtStart = lockstep.heldFrames;
        }
        // Printed every time, so that the last print is the whole play; the host leaves after `seconds`.
        if (playStart > 0) {
            const double elapsed = BenchSeconds() - playStart;
            const bool leaving = seconds > 0 && elapsed >= seconds;
            if (leaving || frame % 50 == 0) {
                const uint32_t waits = net->heldFrames() - waitsAtStart;
                char text[600];
                snprintf(text, sizeof(text),
                         "%s, delay %d, %.0f s of play:\n"
                         "  bytes per second: sent %.0f, received %.0f (goal at most 2048 each way)\n"
                         "  frames held waiting for the other's word: %.1f per minute "
                         "(goal 0 on loopback)\n"
                         "  waits for the other's word (one or more frames held): %.1f per minute, %.1f ms each "
                         "on average\n",
                         side, net->delay(), elapsed, (double)(net->bytesSent() - sentAtStart) / elapsed,
                         (double)(net->bytesReceived() - receivedAtStart) / elapsed,
                         (double)(lockstep.heldFrames - heldAtStart) * 60.0 / elapsed, waits * 60.0 / elapsed,
                         waits > 0 ? (double)(net->heldMs() - heldMsAtStart) / waits : 0.0);
                g_lastReport = text;
            }
            if (leaving) currentFrameGate()->takeEscape();  // leaves: the joining side hears and ends
        }
    }
    return lockstep;
}

void PrintComparison(const FrameCost& lockstep, const FrameCost& local) {
    printf("%s", g_lastReport.c_str());
    printf("  match frame, wall time: lockstep %.1f us (%d frames), local %.1f us (%d frames), ratio %.2f "
           "(goal <= 1.10)\n",
           lockstep.perFrameUs(), lockstep.frames, local.perFrameUs(), local.frames,
           local.perFrameUs() > 0 ? lockstep.perFrameUs() / local.perFrameUs() : 0.0);
    printf("  match frame, CPU time of the game thread: lockstep %.1f us, local %.1f us, ratio %.2f\n",
           lockstep.cpuPerFrameUs(), local.cpuPerFrameUs(),
           local.cpuPerFrameUs() > 0 ? lockstep.cpuPerFrameUs() / local.cpuPerFrameUs() : 0.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    int joinPort = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--join") == 0) joinPort = atoi(argv[i + 1]);
    }
    if (!StartRuntimeBesideAnother("netplay_loopback")) return 1;  // the two sides' games run on this machine
    setInputDevicesForTest(&kScripted);
    // Both phases beside the other game, with the same window in front: the game behind it runs at the pace a
    // network session gives it, from start to end (left as it is, a game behind another window waits in its pump
    // from the moment its session ends until the other game has ended, and then times its local frames alone and
    // active, while the other timed its own alone).
    SetRunWhileInactive(2);
    GameSession session;
    beginGame(session);
    const double seconds = Repeats(60, 8);

    if (joinPort > 0) {
        NetplayCommand command;
        command.join = true;
        command.address = "127.0.0.1";
        command.port = joinPort;
        command.delay = 2;
        startNetplay(*session.controller, command);
        const FrameCost lockstep = PlayNetwork(session, "joining side (2P)", 0);
        // As long as the host's own local versus, which starts now too.
        const FrameCost local = PlayLocal(session, seconds);
        PrintComparison(lockstep, local);
        endGame(session);
        return 0;
    }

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
    if (ShortRun()) line += " --short";
    STARTUPINFOA info{};
    info.cb = sizeof(info);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(path, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &child)) {
        fprintf(stderr, "netplay_loopback: cannot start the joining side\n");
        return 1;
    }
    const FrameCost lockstep = PlayNetwork(session, "network match over loopback, host (1P)", seconds);
    // The joining side plays its local versus beside this one.
    const FrameCost local = PlayLocal(session, seconds);
    WaitForSingleObject(child.hProcess, 120000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    PrintComparison(lockstep, local);
    printf("  (both phases with two games drawing side by side; this machine's load counts: compare the two sides)\n");
    endGame(session);
    return 0;
}
