// Network versus through a relay on loopback that delays each way by half a round trip (0 to 250 ms, with and
// without 15 ms of jitter), between this process (the host) and a child process of this program (the joining side),
// both running the game's own frame body at its 12 ms pace, in rollback mode and in lockstep: frames from a side's
// key to its own piece moving, frames held a minute in play, frames a second, rollbacks a minute and frames run
// again, and bytes a second each way; ratios of each mode against its own round trip of 0, and of lockstep against
// rollback, all measured in the same run. Then the links side by side at 100 ms with loss: datagrams (UDP, the
// default) through the UDP relay at 0, 1, 2 and 5% and in bursts of 3, and the stream (-tcp) through the TCP relay
// (which cannot lose: loopback TCP mends every loss before the game sees it); bytes counted with their UDP/IP
// headers for datagrams and the network layer's for the stream.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_game_trees.h"
#include "bench/bench_timing.h"
#include "game/match/match.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/shell/frame.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "story/scene_character_choice.h"
#include "tests/game/netplay/datagram_relay.h"
#include "tests/game/netplay/relay.h"

namespace {

int g_word = 0;
int PadCount() { return 0; }
int PadState(int) { return g_word; }
const InputDevices kScripted = {&PadCount, &PadState};

// One setting of a run: the link, the relay's round trip and jitter, and (datagrams) its loss.
struct Setting {
    int roundTripMs;
    int jitterMs;
    bool tcp = false;
    double lossPercent = 0;
    int burstLength = 1;
};

// What one side saw of its match play (the match on screen and not yet decided).
struct Figures {
    double playSeconds = 0;
    uint32_t framesRun = 0;
    uint32_t heldInPlay = 0;      // passes held for the other side's words while the match was being played
    uint32_t heldAtRoundEnd = 0;  // the same once the round was decided
    uint32_t syncWaits = 0;       // passes this side waited for the other to catch up
    uint32_t rollbacks = 0;
    uint64_t framesRunAgain = 0;
    uint32_t mostRunAgain = 0;    // in the session
    // Frames from a side's key to its own piece moving, both counted (from the frame whose pass read the key to the
    // first that shows the move) -> moves.
    std::map<int, int> moveFrames;
    int unexplainedMoves = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    int delay = -1;

    double framesPerSecond() const { return playSeconds > 0 ? framesRun / playSeconds : 0; }
    double heldPerMinute() const { return playSeconds > 0 ? heldInPlay * 60.0 / playSeconds : 0; }
    double perMinute(double count) const { return playSeconds > 0 ? count * 60.0 / playSeconds : 0; }
    double againMean() const { return rollbacks > 0 ? (double)framesRunAgain / rollbacks : 0; }
    double movesMean() const {
        double sum = 0;
        int count = 0;
        for (const auto& m : moveFrames) {
            sum += (double)m.first * m.second;
            count += m.second;
        }
        return count > 0 ? sum / count : 0;
    }
    int movesMost() const { return moveFrames.empty() ? 0 : moveFrames.rbegin()->first; }
    int moves() const {
        int count = 0;
        for (const auto& m : moveFrames) count += m.second;
        return count;
    }

    std::string text() const {
        char line[400];
        snprintf(line, sizeof(line), "%.3f %lu %lu %lu %d %llu %llu %d %lu %lu %llu %lu", playSeconds,
                 (unsigned long)framesRun, (unsigned long)heldInPlay, (unsigned long)heldAtRoundEnd, unexplainedMoves,
                 (unsigned long long)bytesSent, (unsigned long long)bytesReceived, delay, (unsigned long)syncWaits,
                 (unsigned long)rollbacks, (unsigned long long)framesRunAgain, (unsigned long)mostRunAgain);
        std::string out = line;
        for (const auto& m : moveFrames) out += " " + std::to_string(m.first) + ":" + std::to_string(m.second);
        return out;
    }
    static Figures parse(const char* text) {
        Figures f;
        unsigned long run = 0, held = 0, end = 0, sync = 0, rollbacks = 0, most = 0;
        unsigned long long sent = 0, received = 0, again = 0;
        int used = 0;
        if (sscanf(text, "%lf %lu %lu %lu %d %llu %llu %d %lu %lu %llu %lu%n", &f.playSeconds, &run, &held, &end,
                   &f.unexplainedMoves, &sent, &received, &f.delay, &sync, &rollbacks, &again, &most, &used) < 12)
            return f;
        f.syncWaits = (uint32_t)sync;
        f.rollbacks = (uint32_t)rollbacks;
        f.framesRunAgain = again;
        f.mostRunAgain = (uint32_t)most;
        f.framesRun = (uint32_t)run;
        f.heldInPlay = (uint32_t)held;
        f.heldAtRoundEnd = (uint32_t)end;
        f.bytesSent = sent;
        f.bytesReceived = received;
        const char* p = text + used;
        int frames = 0, count = 0, more = 0;
        while (sscanf(p, " %d:%d%n", &frames, &count, &more) == 2) {
            f.moveFrames[frames] = count;
            p += more;
        }
        return f;
    }
};

// The two ways a network match can run: each its own session, the joining side told which on its line.
struct Mode {
    const char* name;
    bool lockstep;
};
const Mode kModes[] = {{"rollback", false}, {"lockstep", true}};

// The game's pace: a frame starts 12 ms after the last one at the soonest (a late one is not made up for). Sleeps
// while more than 3 ms are left, then waits out the rest: the game's own busy wait would keep two cores busy for
// two games on one machine, and the others' work late.
void Pace(GameSession& session) {
    const auto left = [&session] {
        return (int)kFrameMilliseconds - (int)((unsigned)GetMillisecondCount() - (unsigned)session.paceStart);
    };
    while (left() > 3) Sleep(1);
    while (left() > 0) Sleep(0);
}

uint32_t SessionFrame() {
    netplay::Session* net = currentNetplaySession();
    return net != nullptr && net->engine() != nullptr ? net->engine()->present() : 0;
}

// The keys both sides press, by the session's frame: in a match left and right 8 frames apart (so that a move
// answers one press, whatever the delay up to 8), a turn between, and the piece dropped; in the character choice
// the decision.
int PatternWord(SceneController& scenes, uint32_t frame) {
    if (dynamic_cast<SceneCharacterChoice*>(scenes.currentScene().get()) != nullptr) {
        return frame % 16 == 0 ? kButtonFirst : 0;
    }
    switch (frame % 16) {
    case 0: return kButtonLeft;
    case 4: return kButtonFirst;
    case 8: return kButtonRight;
    case 12: case 13: case 14: return kButtonDown;
    default: return 0;
    }
}

// Plays the session (started already) at the game's pace until it ends (the joining side) or until `seconds` of
// match play (the host, which then leaves); this side's figures of its match play.
Figures PlaySession(GameSession& session, int side, double seconds) {
    FrameOptions options;
    options.present = false;
    options.waitForFrameTime = false;  // Pace instead
    Figures figures;
    double last = 0;
    uint64_t sentBefore = 0, receivedBefore = 0;
    NetplayCounters before;  // the session's counters less this play's so far, as play (re)starts
    // This side's own piece by frame: its column after the frame ran (-100: none falling), the pieces taken by
    // then, and the frame's word.
    std::vector<int> column, pieces, words;
    uint32_t firstFrame = 0;
    bool left = false;
    while (currentFrameGate() != nullptr) {
        Pace(session);
        const uint32_t frame = SessionFrame();
        g_word = PatternWord(*session.controller, frame);
        const double start = BenchSeconds();
        frameAdvance(session, options);
        if (frameUpdate(session, options) != 0) break;
        netplay::Session* net = currentNetplaySession();
        if (net == nullptr || net->state() == netplay::SessionState::kEnded) break;
        auto* round = dynamic_cast<SceneGameMain*>(session.controller->currentScene().get());
        if (round == nullptr || round->match()->ended()) {
            last = 0;
            continue;
        }
        bool decided = false;
        for (int s = 0; s < 2; ++s) {
            const int state = round->player(s)->state;
            decided = decided || state == kStateWinner || state == kStateToppedOut;
        }
        if (session.held && net->engine() != nullptr && net->engine()->holdReason() == netplay::HoldReason::kWords)
            ++(decided ? figures.heldAtRoundEnd : figures.heldInPlay);
        const NetplayCounters counters = currentNetplayCounters();
        if (last > 0) {
            figures.playSeconds += start - last;
        } else {
            // Play (re)starts: the counts from here.
            sentBefore = net->bytesSent() - figures.bytesSent;
            receivedBefore = net->bytesReceived() - figures.bytesReceived;
            before.syncWaits = counters.syncWaits - figures.syncWaits;
            before.rollbacks = counters.rollbacks - figures.rollbacks;
            before.framesRunAgain = counters.framesRunAgain - figures.framesRunAgain;
        }
        figures.syncWaits = counters.syncWaits - before.syncWaits;
        figures.rollbacks = counters.rollbacks - before.rollbacks;
        figures.framesRunAgain = counters.framesRunAgain - before.framesRunAgain;
        figures.mostRunAgain = counters.mostRunAgain;
        // Play time runs from a frame's start to the next one's, but from the end of the frame that (re)starts play:
        // that frame's pass loads the match scene, seconds that are not play (counted, they were most of a short
        // run's play, and a sixth of a full run's).
        last = last > 0 ? start : BenchSeconds();
        figures.bytesSent = net->bytesSent() - sentBefore;
        figures.bytesReceived = net->bytesReceived() - receivedBefore;
        figures.delay = net->delay();
        const uint32_t now = SessionFrame();
        if (now == frame + 1) {
            ++figures.framesRun;
            if (column.empty()) firstFrame = frame;
            if (frame - firstFrame == column.size()) {
                const Player& own = *round->player(side);
                const bool falling = own.piece && own.state == kStateFalling;
                column.push_back(falling ? own.piece->column : -100);
                pieces.push_back(own.piecesTaken);
                words.push_back(PatternWord(*session.controller, frame));
            }
        }
        if (!left && seconds > 0 && figures.playSeconds >= seconds) {
            left = true;
            currentFrameGate()->takeEscape();
        }
    }
    // A move of one piece answers the last press of its way at or before it (presses of a way are 16 frames apart).
    for (size_t f = 1; f < column.size(); ++f) {
        if (column[f] == -100 || column[f - 1] == -100 || pieces[f] != pieces[f - 1] || column[f] == column[f - 1])
            continue;
        const int way = column[f] < column[f - 1] ? kButtonLeft : kButtonRight;
        int pressed = -1;
        for (int g = (int)f; g >= 0 && g + 16 > (int)f; --g) {
            if (words[g] & way) {
                pressed = g;
                break;
            }
        }
        if (pressed < 0) ++figures.unexplainedMoves;
        else ++figures.moveFrames[(int)f - pressed + 1];
    }
    return figures;
}

// The joining side: joins each port the host writes on a line, plays until the session ends, writes its figures.
int RunJoiningSide() {
    GameSession session;
    beginGame(session);
    char line[200];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        int port = 0, lockstep = 0, tcp = 0;
        if (sscanf(line, "%d %d %d", &port, &lockstep, &tcp) != 3 || port <= 0) break;
        NetplayCommand command;
        command.join = true;
        command.address = "127.0.0.1";
        command.port = port;
        command.lockstep = lockstep != 0;
        command.tcp = tcp != 0;
        startNetplay(*session.controller, command);
        const Figures figures = PlaySession(session, 1, 0);
        printf("FIGURES %s\n", figures.text().c_str());
        fflush(stdout);
    }
    endGame(session);
    return 0;
}

// The host's end of the child: its standard input and output as pipes.
class JoiningSide {
public:
    bool start() {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild_, &childOut, &inherit, 0))
            return false;
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string line = std::string("\"") + path + "\" --join";
        STARTUPINFOA info{};
        info.cb = sizeof(info);
        info.dwFlags = STARTF_USESTDHANDLES;
        info.hStdInput = childIn;
        info.hStdOutput = childOut;
        info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const BOOL started =
            CreateProcessA(path, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &process_);
        CloseHandle(childIn);
        CloseHandle(childOut);
        return started != FALSE;
    }
    // Joins the next session at `port`, in lockstep or not, over the stream link or datagrams.
    void join(int port, bool lockstep, bool tcp) {
        const std::string line = std::to_string(port) + " " + (lockstep ? "1" : "0") + " " + (tcp ? "1" : "0") + "\n";
        DWORD written = 0;
        WriteFile(toChild_, line.data(), (DWORD)line.size(), &written, nullptr);
    }
    // The child's next figures line; false when it ended first.
    bool figures(Figures& out) {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.rfind("FIGURES ", 0) == 0) {
                    out = Figures::parse(line.c_str() + 8);
                    return true;
                }
                continue;
            }
            char chunk[512];
            DWORD got = 0;
            if (!ReadFile(fromChild_, chunk, sizeof(chunk), &got, nullptr) || got == 0) return false;
            buffer_.append(chunk, got);
        }
    }
    ~JoiningSide() {
        if (toChild_ != nullptr) {
            join(0, false, false);  // no more: the child ends
            CloseHandle(toChild_);
        }
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 9);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (fromChild_ != nullptr) CloseHandle(fromChild_);
    }

private:
    HANDLE toChild_ = nullptr;
    HANDLE fromChild_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::string buffer_;
};

struct Row {
    const Mode* mode = nullptr;
    Setting setting{};
    Figures host, guest;
};

void PrintRow(const Row& row, const Row* baseline) {
    const Figures* sides[2] = {&row.host, &row.guest};
    for (int s = 0; s < 2; ++s) {
        const Figures& f = *sides[s];
        printf("  %-8s %s %3d ms +-%2d loss %3.1f%%x%d  %s D%d  key->move %.2f (most %d; %d moves, %d other)  "
               "held/min %6.1f (round end %lu)  frames/s %5.1f  bytes/s out %4.0f in %4.0f  "
               "rollbacks/min %6.1f, again %.1f (most %lu)  sync waits/min %5.1f",
               row.mode->name, row.setting.tcp ? "TCP" : "UDP", row.setting.roundTripMs, row.setting.jitterMs,
               row.setting.lossPercent, row.setting.burstLength, s == 0 ? "1P" : "2P", f.delay,
               f.movesMean(), f.movesMost(), f.moves(), f.unexplainedMoves, f.heldPerMinute(),
               (unsigned long)f.heldAtRoundEnd, f.framesPerSecond(),
               f.playSeconds > 0 ? f.bytesSent / f.playSeconds : 0.0,
               f.playSeconds > 0 ? f.bytesReceived / f.playSeconds : 0.0, f.perMinute(f.rollbacks), f.againMean(),
               (unsigned long)f.mostRunAgain, f.perMinute(f.syncWaits));
        if (baseline != nullptr) {
            const Figures& b = s == 0 ? baseline->host : baseline->guest;
            printf("  frames/s ratio to 0 ms %.2f",
                   b.framesPerSecond() > 0 ? f.framesPerSecond() / b.framesPerSecond() : 0.0);
        }
        printf("\n");
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    bool joining = false;
    for (int i = 1; i < argc; ++i) joining = joining || strcmp(argv[i], "--join") == 0;
    if (!StartRuntimeBesideAnother("netplay_relay")) return 1;  // the two sides' games run on this machine
    setInputDevicesForTest(&kScripted);
    // Both games at the full pace whichever window is in front, as a session keeps a game.
    SetRunWhileInactive(2);
    if (joining) return RunJoiningSide();

    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);  // the relay's plain sockets
    JoiningSide child;
    if (!child.start()) {
        fprintf(stderr, "netplay_relay: cannot start the joining side\n");
        return 1;
    }
    GameSession session;
    beginGame(session);
    const double seconds = Repeats(30, 2);
    // Short: the longest round trip with jitter only, so that CI sees every part run (both modes, the relay's delay,
    // loss and the stream link below) within its limit; each session is two games' worth of processor time for
    // its start, and without a 0 ms row there are no ratios to it.
    std::vector<Setting> settings;
    const std::vector<int> roundTrips = ShortRun() ? std::vector<int>{250} : std::vector<int>{0, 30, 100, 150, 250};
    const std::vector<int> jitters = ShortRun() ? std::vector<int>{15} : std::vector<int>{0, 15};
    for (int roundTrip : roundTrips) {
        for (int jitter : jitters) settings.push_back({roundTrip, jitter});
    }
    printf("network versus through a relay on loopback, %.0f s of match play per setting, both games at the game's "
           "pace, the delay the game's own choice; per side:\n", seconds);
    printf("  key->move: frames from a side's key to its own piece moving (mean; the most); held/min: frames held in "
           "play a minute (goal 0 up to 200 ms); frames/s (goal >= 80 at 250 ms); bytes/s (goal <= 2048 each way)\n");
    std::vector<Row> rows;
    // One session through the relay of its link; false when the game could not run it.
    auto play = [&](const Mode& mode, const Setting& setting, Row& row) {
        row.mode = &mode;
        row.setting = setting;
        NetplayCommand command;
        command.host = true;
        command.port = 0;
        command.loopbackOnly = true;
        command.lockstep = mode.lockstep;
        command.tcp = setting.tcp;
        startNetplay(*session.controller, command);
        netplay::Session* net = currentNetplaySession();
        if (net == nullptr || net->state() != netplay::SessionState::kListening) {
            fprintf(stderr, "netplay_relay: cannot listen\n");
            return false;
        }
        std::unique_ptr<Relay> streamRelay;
        std::unique_ptr<DatagramRelay> datagramRelay;
        if (setting.tcp) {
            Relay::Options options;
            options.roundTripMs = setting.roundTripMs;
            options.jitterMs = setting.jitterMs;
            options.seed = 1u + (uint32_t)setting.roundTripMs;
            streamRelay.reset(new Relay(net->port(), options));
            child.join(streamRelay->port(), mode.lockstep, true);
        } else {
            DatagramRelay::Options options;
            options.roundTripMs = setting.roundTripMs;
            options.jitterMs = setting.jitterMs;
            options.seed = 1u + (uint32_t)setting.roundTripMs;
            options.lossPercent = setting.lossPercent;
            options.burstLength = setting.burstLength;
            datagramRelay.reset(new DatagramRelay(net->port(), options));
            child.join(datagramRelay->port(), mode.lockstep, false);
        }
        row.host = PlaySession(session, 0, seconds);
        if (!child.figures(row.guest)) {
            fprintf(stderr, "netplay_relay: the joining side ended\n");
            return false;
        }
        return true;
    };
    for (const Mode& mode : kModes) {
        for (const Setting& setting : settings) {
            Row row;
            if (!play(mode, setting, row)) return 1;
            rows.push_back(row);
            const Row* baseline = nullptr;
            for (const Row& r : rows) {
                if (r.mode == &mode && r.setting.roundTripMs == 0 && r.setting.jitterMs == setting.jitterMs)
                    baseline = &r;
            }
            PrintRow(rows.back(), baseline);
        }
    }
    // Rollback against lockstep, setting by setting, both measured in this run.
    printf("rollback against lockstep (host, joining side):\n");
    for (const Row& r : rows) {
        if (!r.mode->lockstep) continue;
        for (const Row& b : rows) {
            if (b.mode->lockstep || b.setting.roundTripMs != r.setting.roundTripMs ||
                b.setting.jitterMs != r.setting.jitterMs)
                continue;
            const auto ratio = [](double a, double z) { return z > 0 ? a / z : 0.0; };
            printf("  %3d ms +-%2d  key->move ratio %.2f, %.2f  frames/s ratio %.2f, %.2f\n", r.setting.roundTripMs,
                   r.setting.jitterMs, ratio(b.host.movesMean(), r.host.movesMean()),
                   ratio(b.guest.movesMean(), r.guest.movesMean()),
                   ratio(b.host.framesPerSecond(), r.host.framesPerSecond()),
                   ratio(b.guest.framesPerSecond(), r.guest.framesPerSecond()));
        }
    }
    // The links at 100 ms with loss, in rollback mode: each row's ratios against UDP without loss, same run.
    printf("the links at 100 ms +-15 with loss, rollback (bytes/s with UDP/IP headers for UDP, the layer's for TCP; "
           "ratios to UDP at 0%%):\n");
    std::vector<Setting> lossy = {{100, 15, false, 0, 1}, {100, 15, false, 1, 1}, {100, 15, false, 2, 1},
                                  {100, 15, false, 5, 1}, {100, 15, false, 2, 3}, {100, 15, true, 0, 1}};
    if (ShortRun()) lossy = {{100, 15, false, 0, 1}, {100, 15, false, 5, 1}, {100, 15, true, 0, 1}};
    std::vector<Row> lossRows;
    for (const Setting& setting : lossy) {
        Row row;
        if (!play(kModes[0], setting, row)) return 1;
        lossRows.push_back(row);
        PrintRow(lossRows.back(), nullptr);
        const Row& b = lossRows.front();
        const auto ratio = [](double a, double z) { return z > 0 ? a / z : 0.0; };
        printf("    ratios to UDP 0%%: key->move %.2f, %.2f  frames/s %.2f, %.2f  bytes/s out %.2f, %.2f\n",
               ratio(row.host.movesMean(), b.host.movesMean()), ratio(row.guest.movesMean(), b.guest.movesMean()),
               ratio(row.host.framesPerSecond(), b.host.framesPerSecond()),
               ratio(row.guest.framesPerSecond(), b.guest.framesPerSecond()),
               ratio(row.host.bytesSent / std::max(row.host.playSeconds, 1e-9),
                     b.host.bytesSent / std::max(b.host.playSeconds, 1e-9)),
               ratio(row.guest.bytesSent / std::max(row.guest.playSeconds, 1e-9),
                     b.guest.bytesSent / std::max(b.guest.playSeconds, 1e-9)));
        fflush(stdout);
    }
    endGame(session);
    WSACleanup();
    return 0;
}
