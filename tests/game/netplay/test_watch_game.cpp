// Watchers of a network versus at the level of the game, under Wine: this process hosts (-watchers through a meeting
// server it runs on a thread, or serving its watchers itself), a child process of this program joins, and further
// children watch, each a stepped game of its own. Cases:
// - one session, a table of watchers that join before the match, in its middle (the host holds the match paused
//   until that one watches), at its last round's end, one that stalls 5 s in play and one whose own state is changed
//   once: each ends with the players' winner, match length and every match checksum, having compared the players'
//   checks with its own, CATCHING UP drawn where it came late or stalled, WATCHING drawn in play; the changed one
//   draws OUT OF STEP;
// - a host that serves its own watchers, watched through -watch CODE@HOST:PORT as its page shows them;
// - a room with 16 watchers: the 17th game gets its line and the title.
// Nothing asserts how long anything took: waits are for conditions, bounded in minutes.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/match/block.h"
#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/netplay/netplay_session.h"
#include "game/netplay/watch_feed.h"
#include "game/netplay/watch_game.h"
#include "game/replay/playback.h"
#include "game/shell/command_line.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "meet/meet_client.h"
#include "meet/meet_server.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"
#include "tests/start_process.h"

namespace {

constexpr uint32_t kSeed = 4711;
constexpr char kChildVariable[] = "KAVORIN_WATCH_CHILD";
// A part that stops moving (no frame run, no scene changed) for this long has gone wrong: it fails, never hangs.
constexpr DWORD kStallLimitMs = 180000;
// Where the host pauses its match for the middle watcher, and where the changed watcher changes its own (and the
// stalling one stands still).
constexpr int kPauseAtMatchFrame = 300;
constexpr int kChangeAtMatchFrame = 200;

// ---- The players' words ----

uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 2246822519u;
    return h ^ (h >> 13);
}

// A side's word for what its machine shows at session frame `frame`: a few moves and the decision in the character
// choice; in a match a press every third frame drawn from the frame. The joining side only drops and turns its
// pieces (it never answers a pause's choice, which left and right and the first button make), so it tops out first.
int PlayerWord(SceneController& scenes, int side, uint32_t frame) {
    Scene* scene = scenes.currentScene().get();
    if (auto* choice = dynamic_cast<SceneCharacterChoice*>(scene)) {
        if (choice->state() != SceneCharacterChoice::kActive || choice->side(side).decided || frame % 8 != 0) return 0;
        return choice->side(side).cursor != (side == 0 ? 2 : 5) ? kButtonRight : kButtonFirst;
    }
    auto* round = dynamic_cast<SceneGameMain*>(scene);
    if (round == nullptr || round->state() != SceneGameMain::kPlay || frame % 3 != 0) return 0;
    const uint32_t pick = Mix(frame / 3, (uint32_t)side) % 10;
    if (side == 1) return pick < 5 ? kButtonDown : pick < 7 ? kButtonSecond : pick == 7 ? kButtonUp : 0;
    const int moves[10] = {kButtonDown, kButtonDown, kButtonLeft, kButtonRight, kButtonLeft, kButtonRight,
                           kButtonFirst, kButtonSecond, kButtonUp, 0};
    return moves[pick];
}

uint32_t SessionFrame() {
    netplay::Session* session = currentNetplaySession();
    return session != nullptr && session->engine() != nullptr ? session->engine()->present() : 0;
}

// ---- What a game saw of the match ----

struct Seen {
    int matches = 0;
    int winner = -2;
    int frames = 0;
    std::vector<uint32_t> checksums;  // after match frames 60, 120, ... as they last ran
    int characters[2] = {-1, -1};     // of the last match that started

    std::string text() const {
        std::ostringstream out;
        out << matches << " " << winner << " " << frames;
        for (uint32_t c : checksums) out << " " << c;
        return out.str();
    }
    static Seen parse(const std::string& text) {
        Seen seen;
        std::istringstream in(text);
        in >> seen.matches >> seen.winner >> seen.frames;
        uint32_t c = 0;
        while (in >> c) seen.checksums.push_back(c);
        return seen;
    }
};

class SeenObserver : public MatchObserver {
public:
    explicit SeenObserver(Seen& seen) : seen_(seen) {}
    void frameEnded(int frame, const SceneGameMain& round) override {
        // A frame run again after a put-back replaces what followed it.
        checks_.resize((size_t)frame / 60);
        if ((frame + 1) % 60 == 0) checks_.push_back(matchChecksum(round));
    }
    void matchEnded(int winner, int frames, const SceneGameMain&) override {
        ++seen_.matches;
        seen_.winner = winner;
        seen_.frames = frames;
        seen_.checksums = checks_;
    }

private:
    Seen& seen_;
    std::vector<uint32_t> checks_;
};

// Every match that starts is watched into `seen` while the object lives.
class SeenListener {
public:
    explicit SeenListener(Seen& seen) {
        auto observer = std::make_shared<SeenObserver>(seen);
        previous_ = setMatchStartListener(nullptr);
        setMatchStartListener([observer, previous = previous_, &seen](Match& match) {
            if (previous) previous(match);
            seen.characters[0] = match.settings().character[0];
            seen.characters[1] = match.settings().character[1];
            match.addObserver(observer);
        });
    }
    ~SeenListener() { setMatchStartListener(previous_); }

private:
    MatchStartListener previous_;
};

bool ScreenHas(const std::string& start, std::string* found = nullptr) {
    for (int i = 0; const char* line = GetScreenLogLineForTest(i); ++i) {
        if (std::string(line).rfind(start, 0) == 0) {
            if (found != nullptr) *found = line;
            return true;
        }
    }
    return false;
}

bool AtTitleAlone(GameStepper& game) {
    return dynamic_cast<SceneTitle*>(game.controller().currentScene().get()) != nullptr &&
           currentFrameGate() == nullptr;
}

// A named event between the host and a watcher: "watching" (the watcher's game runs the session).
HANDLE WatchEvent(const std::string& what, int index, bool make) {
    const std::string name = "kavorin-watch-" + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(index);
    return make ? CreateEventA(nullptr, TRUE, FALSE, name.c_str()) : nullptr;
}

HANDLE OpenWatchEvent(const std::string& what, DWORD hostProcess, int index) {
    const std::string name = "kavorin-watch-" + what + "-" + std::to_string(hostProcess) + "-" + std::to_string(index);
    return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

bool IsSet(HANDLE event) { return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// ---- A watcher (a child process) ----

enum class Joins { kBeforeTheMatch, kInItsMiddle, kAtItsLastRoundEnd };

struct WatcherCase {
    const char* name;
    Joins joins;
    bool stalls = false;   // stands still 5 s in play (the whole game: its network too)
    bool changes = false;  // its own match state changed once: out of step
};

const WatcherCase kWatchers[] = {
    {"before the match", Joins::kBeforeTheMatch},
    {"in its middle", Joins::kInItsMiddle},
    {"at its last round end", Joins::kAtItsLastRoundEnd},
    {"stalling 5 s in play", Joins::kBeforeTheMatch, true},
    {"its own state changed", Joins::kBeforeTheMatch, false, true},
};

struct WatcherReport {
    Seen seen;
    std::string endLine;
    bool atTitle = false;
    bool sawCatchingUp = false;
    bool sawWatching = false;       // WATCHING in a match's margin
    bool sawCharacters = false;     // the players' characters under it
    uint32_t lagAfterStall = 0;       // frames received and not run, at the first step after the stall
    bool catchingUpAfterStall = false;
    bool caughtUpAfterStall = false;  // after the stall, a second behind the words again (or at their end)
    bool sawOutOfStep = false;
    uint32_t outOfStepFrame = 0;
    uint32_t checksCompared = 0;
    uint32_t changedAtSession = 0;

    std::string text() const {
        std::ostringstream out;
        out << atTitle << " " << sawCatchingUp << " " << sawWatching << " " << sawCharacters << " "
            << lagAfterStall << " " << catchingUpAfterStall << " " << caughtUpAfterStall << " " << sawOutOfStep << " " << outOfStepFrame << " "
            << checksCompared << " " << changedAtSession << " | " << endLine << " | " << seen.text();
        return out.str();
    }
    static WatcherReport parse(const std::string& text) {
        WatcherReport r;
        const size_t a = text.find(" | "), b = text.find(" | ", a + 3);
        if (a == std::string::npos || b == std::string::npos) return r;
        std::istringstream in(text.substr(0, a));
        in >> r.atTitle >> r.sawCatchingUp >> r.sawWatching >> r.sawCharacters >> r.lagAfterStall >> r.catchingUpAfterStall >>
            r.caughtUpAfterStall >> r.sawOutOfStep >> r.outOfStepFrame >> r.checksCompared >> r.changedAtSession;
        r.endLine = text.substr(a + 3, b - a - 3);
        r.seen = Seen::parse(text.substr(b + 3));
        return r;
    }
};

// Watches `target` in `game` until the watch has ended and the title is back; `index` names its events with the
// host's process id.
WatcherReport WatchInGame(GameStepper& game, const std::string& target, const WatcherCase& c, DWORD hostProcess,
                          int index) {
    WatcherReport report;
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
    game.idle(3);
    Seen seen;
    SeenListener listener(seen);
    WatchCommand command;
    std::string problem;
    if (!parseWatchTarget(target, &command, &problem)) {
        ADD_FAILURE() << problem;
        return report;
    }
    startWatching(game.controller(), command);
    HANDLE watching = OpenWatchEvent("watching", hostProcess, index);
    bool changed = false, hasStalled = false, lagTaken = false;
    DWORD lastMove = GetTickCount();
    uint32_t lastFrame = 0;
    const Scene* lastScene = nullptr;
    while (GetTickCount() - lastMove < kStallLimitMs) {
        const WatchStatus status = currentWatchStatus();
        if (status.playing && watching != nullptr) SetEvent(watching);
        if (auto* round = dynamic_cast<SceneGameMain*>(game.controller().currentScene().get())) {
            round->setDrawingEnabledForTesting(false);  // a match plays the same drawn or not
            const int matchFrame = round->match()->frames();
            if (c.changes && !changed && matchFrame >= kChangeAtMatchFrame) {
                changed = true;
                report.changedAtSession = status.framesRun;
                round->player(0)->cells[kFieldRows - 1][0] ^= kCellBlock;
            }
            // In play and watching live: the game stands still, the players play on.
            if (c.stalls && !hasStalled && matchFrame >= kChangeAtMatchFrame && !status.catchingUp &&
                round->state() == SceneGameMain::kPlay) {
                hasStalled = true;
                Sleep(5000);
                lastMove = GetTickCount();
            }
        }
        if (game.step(0, 0) == -1) {
            ADD_FAILURE() << "the game ended";
            break;
        }
        const WatchStatus after = currentWatchStatus();
        if (hasStalled && !lagTaken) {
            lagTaken = true;
            report.lagAfterStall = after.framesReceived - after.framesRun;
        }
        if (after.framesRun != lastFrame || game.controller().currentScene().get() != lastScene) {
            lastFrame = after.framesRun;
            lastScene = game.controller().currentScene().get();
            lastMove = GetTickCount();
        }
        if (after.running) {
            report.checksCompared = after.checksCompared;
            report.outOfStepFrame = after.outOfStepFrame;
        }
        std::string line;
        if (ScreenHas("CATCHING UP ", &line)) {
            report.sawCatchingUp = true;
            if (hasStalled) report.catchingUpAfterStall = true;
        }
        if (hasStalled && after.running && !after.catchingUp &&
            after.framesReceived - after.framesRun <= kWatchBehindFrames + 1)
            report.caughtUpAfterStall = true;
        if (ScreenHas("OUT OF STEP AT FRAME ")) report.sawOutOfStep = true;
        const char* mark = GetScreenLogLineForTest(Playback::kMarkRow);
        if (mark != nullptr && std::string(mark) == "WATCHING") {
            report.sawWatching = true;
            const char* first = GetScreenLogLineForTest(Playback::kMarkRow + 1);
            const char* second = GetScreenLogLineForTest(Playback::kMarkRow + 2);
            // The names of the characters this match is played with, as the players chose them.
            if (first != nullptr && second != nullptr && seen.characters[0] >= 0 &&
                std::string(first) == std::string("1P ") + characterName(seen.characters[0]) &&
                std::string(second) == std::string("2P ") + characterName(seen.characters[1]))
                report.sawCharacters = true;
        }
        if (game.session().held) Sleep(1);
        if (report.endLine.empty()) report.endLine = lastWatchEndLine();
        // Played to the words' end: caught up too.
        if (hasStalled && report.endLine == "the players' session is over") report.caughtUpAfterStall = true;
        report.atTitle = AtTitleAlone(game);
        if (report.atTitle) break;
    }
    if (watching != nullptr) CloseHandle(watching);
    report.seen = seen;
    return report;
}

// ---- The joining side (a child process) ----

// Plays side 1 from the title until its session has ended and the title is back; what it saw of the match.
Seen JoinInGame(GameStepper& game, int port) {
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
    game.idle(3);
    Seen seen;
    SeenListener listener(seen);
    NetplayCommand command;
    command.join = true;
    command.port = port;
    command.address = "127.0.0.1";
    command.delay = 1;
    command.silenceLimitMsForTesting = 120000;
    startNetplay(game.controller(), command);
    DWORD lastMove = GetTickCount();
    uint32_t lastFrame = 0, askedFrame = UINT32_MAX;
    while (GetTickCount() - lastMove < kStallLimitMs) {
        if (auto* round = dynamic_cast<SceneGameMain*>(game.controller().currentScene().get()))
            round->setDrawingEnabledForTesting(false);
        const uint32_t frame = SessionFrame();
        // The player presses at the first pass of a frame alone (a held frame's keys go with the next word).
        const int word = frame != askedFrame ? PlayerWord(game.controller(), 1, frame) : 0;
        askedFrame = frame;
        if (game.step(word, 0) == -1) break;
        if (SessionFrame() != lastFrame) {
            lastFrame = SessionFrame();
            lastMove = GetTickCount();
        }
        if (game.session().held) Sleep(1);
        if (AtTitleAlone(game)) break;
    }
    return seen;
}

// The child's part: "join PORT" or "watch HOSTPID INDEX CASE TARGET".
class ChildPart {
public:
    ChildPart(const std::string& part) : run_("WatchGameChild.PlaysItsPart", kChildVariable, part, nullptr, true) {}
    bool started() const { return run_.started(); }
    DWORD finish() {
        DWORD code = 99;
        run_.finish(kStallLimitMs * 3, &code);
        return code;
    }
    std::string line(const std::string& start) const { return run_.line(start); }
    std::string output() const { return run_.output(); }

private:
    test_process::ChildRun run_;
};

// ---- The meeting server on a thread ----

class ServerThread {
public:
    explicit ServerThread(meet::ServerOptions options = meet::ServerOptions()) {
        options.port = 0;
        options.loopbackOnly = true;
        // A stepped game on a busy machine may stand still for seconds while it loads a scene.
        options.silenceMs = 120000;
        options.log = [](const std::string& line) {
            fprintf(stderr, "meet: %s\n", line.c_str());
            fflush(stderr);
        };
        server_ = std::make_unique<meet::Server>(options);
        std::string error;
        opened_ = server_->open(&error);
        EXPECT_TRUE(opened_) << error;
        if (opened_) thread_ = std::thread([this] { server_->run(stop_); });
    }
    ~ServerThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return server_->port(); }
    meet::ServerCounts counts() const { return server_->counts(); }

private:
    std::unique_ptr<meet::Server> server_;
    bool opened_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

uint32_t NowMs() { return (uint32_t)GetTickCount(); }

// ---- The host (this process) ----

class WatchGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A match plays and is watched the same heard or not; the sound system's mixing is a sixth of what a game
        // uses under Wine, and a case runs several.
        SetLibraryNoSound(1);
        // The children's windows take the focus and, closed, do not give it back (no window manager on the test
        // display): a host that waited for it once its session had ended (the session's pace ends with it) stood
        // still at its own leaving until the entry's limit. It keeps its pace throughout, as the children do.
        runWhileInactiveBefore_ = SetRunWhileInactive(2);
        game_ = std::make_unique<GameStepper>(ResourceTree::kFolders);
        ASSERT_TRUE(game_->started());
        resetOptionValues();
    }
    void TearDown() override {
        game_.reset();
        SetRunWhileInactive(runWhileInactiveBefore_);
        SetLibraryNoSound(0);  // the other suites of this program have sound
    }

    // Hosts one session with `-watchers` (through the meeting server on `serverPort`, or served by this game when
    // 0), the child joining and the watchers of `cases` watching; leaves once the match is over and every watcher
    // watches. What the host saw; each watcher's report in `reports`, the joining side's match in `joined`.
    Seen HostWatched(int serverPort, const std::vector<WatcherCase>& cases, std::vector<WatcherReport>& reports,
                     Seen& joined) {
        game_->startScene(std::make_shared<SceneTitle>(game_->loaderPointer()));
        game_->idle(3);
        Seen seen;
        SeenListener listener(seen);
        NetplayCommand command;
        command.host = true;
        command.port = 0;
        command.loopbackOnly = true;
        command.seed = kSeed;
        command.delay = 1;
        command.silenceLimitMsForTesting = 120000;
        command.watchers = true;
        if (serverPort != 0) {
            command.watchServer = "127.0.0.1";
            command.watchServerPort = serverPort;
        }
        startNetplay(game_->controller(), command);
        netplay::Session* session = currentNetplaySession();
        if (session == nullptr || session->state() != netplay::SessionState::kListening) {
            ADD_FAILURE() << "the host does not listen";
            return seen;
        }
        const int port = session->port();
        std::vector<HANDLE> watching;
        for (size_t i = 0; i < cases.size(); ++i) watching.push_back(WatchEvent("watching", (int)i, true));
        // The joining side starts once the page says where watchers find the match (the room is made before play).
        std::unique_ptr<ChildPart> joiner;
        std::vector<std::unique_ptr<ChildPart>> watchers(cases.size());
        auto startWatcher = [&](size_t i, const std::string& target) {
            if (watchers[i]) return;
            int which = 0;
            while (which + 1 < (int)(sizeof(kWatchers) / sizeof(kWatchers[0])) &&
                   std::string(kWatchers[which].name) != cases[i].name)
                ++which;
            watchers[i].reset(new ChildPart("watch " + std::to_string(GetCurrentProcessId()) + " " +
                                            std::to_string(i) + " " + std::to_string(which) + " " + target));
        };
        std::string target;
        bool paused = false, resumed = false, left = false, matchOver = false;
        DWORD lastMove = GetTickCount();
        uint32_t lastFrame = 0, askedFrame = UINT32_MAX, pauseFrom = 0;
        DWORD holdingSince = 0;
        while (GetTickCount() - lastMove < kStallLimitMs) {
            // Where watchers find the match: the waiting page's line.
            std::string line;
            if (target.empty() && ScreenHas("WATCHERS: ROOM ", &line)) {
                target = line.substr(strlen("WATCHERS: ROOM ")) + "@127.0.0.1:" + std::to_string(serverPort);
            } else if (target.empty() && ScreenHas("WATCHERS WELCOME: -watch ", &line)) {
                // CODE@THIS MACHINE:PORT
                const std::string where = line.substr(strlen("WATCHERS WELCOME: -watch "));
                const size_t at = where.find('@'), colon = where.rfind(':');
                if (at != std::string::npos && colon != std::string::npos) {
                    target = where.substr(0, at) + "@127.0.0.1" + where.substr(colon);
                }
            }
            if (!target.empty() && !joiner) joiner.reset(new ChildPart("join " + std::to_string(port)));
            auto* round = dynamic_cast<SceneGameMain*>(game_->controller().currentScene().get());
            const int matchFrame = round != nullptr ? round->match()->frames() : -1;
            if (round != nullptr) round->setDrawingEnabledForTesting(false);
            if (round != nullptr && round->state() == SceneGameMain::kResult) matchOver = true;
            // The watchers start once the two play (many games starting at once on a busy machine could keep the
            // joining side from greeting in its time).
            // One start a step: a process start holds this loop (and the session's link) for a while.
            const bool playing = SessionFrame() > 0;
            bool startedOne = false;
            for (size_t i = 0; i < cases.size() && playing && !startedOne; ++i) {
                const bool due = cases[i].joins == Joins::kBeforeTheMatch ||
                                 (cases[i].joins == Joins::kInItsMiddle && paused) ||
                                 (cases[i].joins == Joins::kAtItsLastRoundEnd && matchOver);
                if (due && !watchers[i]) {
                    startWatcher(i, target);
                    startedOne = true;
                }
            }
            bool allWatching = true;
            for (size_t i = 0; i < cases.size(); ++i) allWatching = allWatching && IsSet(watching[i]);
            // The host holds the character choice until the watchers that come before the match watch.
            bool earlyWatching = true;
            for (size_t i = 0; i < cases.size(); ++i)
                if (cases[i].joins == Joins::kBeforeTheMatch) earlyWatching = earlyWatching && IsSet(watching[i]);
            bool middleWatching = true;
            for (size_t i = 0; i < cases.size(); ++i)
                if (cases[i].joins == Joins::kInItsMiddle) middleWatching = middleWatching && IsSet(watching[i]);
            const uint32_t frame = SessionFrame();
            int word = 0;
            if (frame != askedFrame) {
                word = PlayerWord(game_->controller(), 0, frame);
                if (round == nullptr && !earlyWatching) word = 0;
                // The middle: the host pauses its match until the middle watcher watches, then plays on.
                if (round != nullptr && matchFrame >= kPauseAtMatchFrame && !resumed) {
                    word = 0;
                    if (!paused && round->state() == SceneGameMain::kPlay) {
                        if (pauseFrom == 0) pauseFrom = frame;
                        if (frame >= pauseFrom + 6) word = kButtonThird;
                    }
                    if (round->state() == SceneGameMain::kPause) paused = true;
                    if (paused && middleWatching && round->state() == SceneGameMain::kPause) word = kButtonFirst;
                    if (paused && round->state() == SceneGameMain::kPlay) resumed = true;
                }
            }
            askedFrame = frame;
            // A hold for watchers is bounded too: a watcher that never comes fails the case, never hangs it.
            const bool holding = (round == nullptr && seen.matches == 0 && !earlyWatching) ||
                                 (paused && !resumed && !middleWatching) || (seen.matches > 0 && !allWatching);
            if (!holding) {
                holdingSince = 0;
            } else if (holdingSince == 0) {
                holdingSince = GetTickCount();
            } else if (GetTickCount() - holdingSince > kStallLimitMs && !left && currentFrameGate()) {
                std::string missing;
                for (size_t i = 0; i < cases.size(); ++i)
                    if (!IsSet(watching[i]))
                        missing += std::string(" [") + cases[i].name + (watchers[i] ? "]" : ", not started]");
                ADD_FAILURE() << "a watcher never came to watch:" << missing;
                left = true;
                currentFrameGate()->takeEscape();
            }
            // Back at the choice after the match: the host leaves once every watcher watches.
            if (seen.matches > 0 && !left && allWatching &&
                dynamic_cast<SceneCharacterChoice*>(game_->controller().currentScene().get()) != nullptr &&
                currentFrameGate()) {
                left = true;
                currentFrameGate()->takeEscape();
            }
            if (seen.matches > 0) word = 0;  // no second match
            if (game_->step(word, 0) == -1) {
                ADD_FAILURE() << "the game ended";
                break;
            }
            if (SessionFrame() != lastFrame) {
                lastFrame = SessionFrame();
                lastMove = GetTickCount();
            }
            if (game_->session().held) Sleep(1);
            if (left && AtTitleAlone(*game_)) break;
        }
        EXPECT_TRUE(left) << "the host never left: the watchers did not all watch";
        EXPECT_TRUE(paused && resumed) << "the match was not paused for the middle watcher";
        if (!joiner) {
            ADD_FAILURE() << "the page never said where watchers find the match";
            return seen;
        }
        EXPECT_EQ(joiner->finish(), 0u) << joiner->output();
        joined = Seen::parse(joiner->line("WATCH-JOINED "));
        reports.assign(cases.size(), WatcherReport());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            if (!watchers[i]) {
                ADD_FAILURE() << "never started";
                continue;
            }
            EXPECT_EQ(watchers[i]->finish(), 0u) << watchers[i]->output();
            reports[i] = WatcherReport::parse(watchers[i]->line("WATCH-REPORT "));
        }
        for (HANDLE h : watching) CloseHandle(h);
        return seen;
    }

    std::unique_ptr<GameStepper> game_;
    int runWhileInactiveBefore_ = 0;
};

// What every watcher of a session shows: it ran the players' match to the same end with the same checksums, it
// compared the players' checks with its own as it went, and it drew WATCHING with the characters.
void ExpectWatchedTheMatch(const WatcherReport& r, const Seen& players) {
    EXPECT_EQ(r.seen.matches, 1);
    EXPECT_EQ(r.seen.winner, players.winner);
    EXPECT_EQ(r.seen.frames, players.frames);
    EXPECT_EQ(r.seen.checksums, players.checksums);
    // Every check point of the match at least, and the pages' around it.
    EXPECT_GE(r.checksCompared, (uint32_t)players.checksums.size());
    EXPECT_EQ(r.outOfStepFrame, 0u);
    EXPECT_FALSE(r.sawOutOfStep);
    EXPECT_TRUE(r.sawWatching);
    EXPECT_TRUE(r.sawCharacters);
    EXPECT_EQ(r.endLine, "the players' session is over");
    EXPECT_TRUE(r.atTitle);
}

}  // namespace

// A child of the cases below: joins, or watches.
TEST(WatchGameChild, PlaysItsPart) {
    char value[MAX_PATH + 64] = {};
    if (GetEnvironmentVariableA(kChildVariable, value, sizeof(value)) == 0) GTEST_SKIP() << "run by WatchGameTest";
    std::istringstream in(value);
    std::string part;
    in >> part;
    SetAllowSecondInstance(1);
    // Other parts' windows come and take the focus at any time, from this one's start-up on: it keeps its pace. Set
    // before the game starts: the start-up's own message pump otherwise waits for the focus once it lost it, which
    // comes back only when the window in front closes (a watcher stood so at its start until the case's bound).
    SetRunWhileInactive(2);
    SetLibraryNoSound(1);  // as the host (WatchGameTest)
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    resetOptionValues();
    if (part == "join") {
        int port = 0;
        in >> port;
        const Seen seen = JoinInGame(game, port);
        printf("WATCH-JOINED %s\n", seen.text().c_str());
    } else {
        DWORD host = 0;
        int index = 0, which = 0;
        std::string target;
        in >> host >> index >> which >> target;
        ASSERT_TRUE(which >= 0 && which < (int)(sizeof(kWatchers) / sizeof(kWatchers[0])) && !target.empty()) << value;
        const WatcherReport report = WatchInGame(game, target, kWatchers[which], host, index);
        printf("WATCH-REPORT %s\n", report.text().c_str());
    }
    fflush(stdout);
}

// One session through a meeting server, watched by the table's watchers: each ends with the players' match.
TEST_F(WatchGameTest, WatchersThroughAServerEndWithThePlayersMatchWhenEverTheyCame) {
    ServerThread server;
    std::vector<WatcherCase> cases(std::begin(kWatchers), std::end(kWatchers));
    std::vector<WatcherReport> reports;
    Seen joined;
    const Seen host = HostWatched(server.port(), cases, reports, joined);
    ASSERT_EQ(host.matches, 1);
    EXPECT_TRUE(host.winner == 0 || host.winner == 1) << host.winner;
    EXPECT_GE(host.checksums.size(), 5u);
    // The players' session went on as if unwatched: both saw the same match.
    EXPECT_EQ(joined.text(), host.text());
    ASSERT_EQ(reports.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const WatcherReport& r = reports[i];
        if (cases[i].changes) {
            // Its own match went another way from the change on: the next check point says so, on the screen.
            EXPECT_TRUE(r.sawOutOfStep);
            EXPECT_GT(r.outOfStepFrame, r.changedAtSession);
            EXPECT_LE(r.outOfStepFrame, r.changedAtSession + netplay::kCheckInterval);
            EXPECT_NE(r.endLine.find("out of step with the players from frame " + std::to_string(r.outOfStepFrame)),
                      std::string::npos)
                << r.endLine;
            EXPECT_TRUE(r.atTitle);
            continue;
        }
        ExpectWatchedTheMatch(r, host);
        if (cases[i].joins != Joins::kBeforeTheMatch) {
            EXPECT_TRUE(r.sawCatchingUp);
        }
        if (cases[i].stalls) {
            // Far behind after the stall, it ran unseen to catch up; either way it got back to a second behind.
            if (r.lagAfterStall > kWatchBehindFrames + kWatchCatchUpFrames) {
                EXPECT_TRUE(r.catchingUpAfterStall);
            }
            EXPECT_TRUE(r.caughtUpAfterStall) << "lag after the stall " << r.lagAfterStall;
        }
    }
}

// A host that serves its own watchers (-watchers alone), watched with -watch CODE@HOST:PORT (the code and port its
// page shows) from before the match.
TEST_F(WatchGameTest, AHostServingItsOwnWatchersIsWatchedToTheSameEnd) {
    std::vector<WatcherCase> cases = {kWatchers[0], kWatchers[1]};
    std::vector<WatcherReport> reports;
    Seen joined;
    const Seen host = HostWatched(0, cases, reports, joined);
    ASSERT_EQ(host.matches, 1);
    EXPECT_EQ(joined.text(), host.text());
    ASSERT_EQ(reports.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ExpectWatchedTheMatch(reports[i], host);
    }
}

// Sixteen watchers in a room are served; the seventeenth, a game, gets the server's line and the title.
TEST_F(WatchGameTest, TheSeventeenthWatcherGetsItsLineAndTheTitle) {
    ServerThread server;
    meet::ClientOptions options;
    options.server = "127.0.0.1";
    options.port = server.port();
    auto host = meet::Client::host(options);
    auto pump = [&](const std::vector<meet::Client*>& clients, const std::function<bool()>& done) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 120000) {
            for (meet::Client* c : clients) c->service(NowMs());
            if (done()) return true;
            Sleep(1);
        }
        return false;
    };
    ASSERT_TRUE(pump({host.get()}, [&] { return host->state() != meet::ClientState::kConnecting; }));
    ASSERT_EQ(host->state(), meet::ClientState::kWaiting) << host->endLine();
    std::vector<std::shared_ptr<meet::Client>> watchers;
    std::vector<meet::Client*> all = {host.get()};
    for (int i = 0; i < 16; ++i) {
        watchers.push_back(meet::Client::watch(host->code(), options));
        all.push_back(watchers.back().get());
    }
    ASSERT_TRUE(host->sendSettings(kSeed, (uint16_t)kMatchRulesVersion, 0, 0));
    std::vector<uint8_t> words(2 * 120, 0);
    ASSERT_TRUE(host->sendWords(0, words.data(), 120));
    ASSERT_TRUE(pump(all, [&] {
        for (auto& w : watchers)
            if (w->frames() < 120 || w->settings() == nullptr) return false;
        return true;
    })) << "not every one of the 16 was served";

    game_->startScene(std::make_shared<SceneTitle>(game_->loaderPointer()));
    game_->idle(3);
    WatchCommand command;
    std::string problem;
    ASSERT_TRUE(parseWatchTarget(host->code() + "@127.0.0.1:" + std::to_string(server.port()), &command, &problem))
        << problem;
    startWatching(game_->controller(), command);
    bool sawLine = false;
    const DWORD start = GetTickCount();
    while (!AtTitleAlone(*game_) && GetTickCount() - start < kStallLimitMs) {
        for (meet::Client* c : all) c->service(NowMs());  // the room and its watchers stay
        game_->step(0, 0);
        if (ScreenHas("the meeting server turned us away: the room has all the watchers it may")) sawLine = true;
        Sleep(1);
    }
    EXPECT_TRUE(sawLine);
    EXPECT_TRUE(AtTitleAlone(*game_));
    EXPECT_EQ(lastWatchEndLine(), "the meeting server turned us away: the room has all the watchers it may");
    EXPECT_EQ(server.counts().watchers, 16u);
    for (auto& w : watchers) EXPECT_EQ(w->state(), meet::ClientState::kWatching) << w->endLine();
}

// The command line's watch targets.
TEST(WatchTarget, CodesAtServersAndHostsAreTold) {
    struct Case {
        const char* text;
        bool ok;
        const char* code;
        const char* server;
        int port;
    };
    const Case cases[] = {
        {"acdefh@meet.example", true, "ACDEFH", "meet.example", meet::kDefaultPort},
        {"ACDEFH@198.18.0.1:9000", true, "ACDEFH", "198.18.0.1", 9000},
        {"198.18.0.2", false, "", "", 0},       // a host's own server has a code too
        {"198.18.0.2:7500", false, "", "", 0},
        {"ACDEF0@meet.example", false, "", "", 0},   // not the code alphabet
        {"ACDEFH@", false, "", "", 0},
        {"ACDEFH@host:70000", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WatchCommand command;
        std::string problem;
        EXPECT_EQ(parseWatchTarget(c.text, &command, &problem), c.ok) << problem;
        if (!c.ok) {
            EXPECT_FALSE(problem.empty());
            continue;
        }
        EXPECT_EQ(command.code, c.code);
        EXPECT_EQ(command.server, c.server);
        EXPECT_EQ(command.port, c.port);
    }
}

// -watchers belongs to -host and takes an optional server; -watch takes a target and stands alone.
TEST(WatchTarget, TheCommandLinesWatchOptions) {
    struct Case {
        std::vector<std::string> args;
        bool host, watchers;
        std::string server;
        int serverPort;
        std::string watch;
        std::vector<std::string> problems;
        bool tcp = false;
    } cases[] = {
        {{"-host", "-watchers"}, true, true, "", 0, "", {}},
        {{"-host", "-watchers", "-tcp"}, true, true, "", 0, "", {}, true},
        {{"-host", "7000", "-watchers", "meet.example"}, true, true, "meet.example", meet::kDefaultPort, "", {}},
        {{"-watchers", "198.18.0.1:9000", "-host"}, true, true, "198.18.0.1", 9000, "", {}},
        {{"-host", "-watchers", "box:0"}, true, false, "", 0, "", {"-watchers box:0: not SERVER or SERVER:PORT (port 1-65535)"}},
        {{"-watchers"}, false, false, "", 0, "", {"-watchers is for -host (left alone)"}},
        {{"-watch", "acdefh@meet.example"}, false, false, "", 0, "acdefh@meet.example", {}},
        {{"-watch", "198.18.0.2:7460"}, false, false, "", 0, "",
         {"-watch 198.18.0.2:7460: not CODE@SERVER[:PORT] (the code is on the host's page)"}},
        {{"-watch"}, false, false, "", 0, "", {"-watch needs CODE@SERVER[:PORT]"}},
        {{"-watch", "AC@box"}, false, false, "", 0, "",
         {"-watch AC@box: \"AC\" is not a room code (6 letters of ACDEFHJKMNPRTWXY)"}},
        {{"-watch", "ACDEFH@box", "-host"}, false, false, "", 0, "ACDEFH@box",
         {"-watch with -host, -join or -replay: watching only"}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.host, c.host);
        EXPECT_EQ(line.watchers, c.watchers);
        EXPECT_EQ(line.watchersServer, c.server);
        if (!c.server.empty()) {
            EXPECT_EQ(line.watchersServerPort, c.serverPort);
        }
        EXPECT_EQ(line.watchTarget, c.watch);
        EXPECT_EQ(line.tcp, c.tcp);
        EXPECT_EQ(line.problems, c.problems);
    }
}
