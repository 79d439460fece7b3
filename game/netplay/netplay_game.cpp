// The session's driver in the frame loop (the frame gate and the input source of a network session), its pages,
// and what a network match adds to a match: the rematch, the record written when the two go out of step.
#include "game/netplay/netplay_game.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/netplay/rollback.h"
#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/replay/recorder.h"
#include "game/shell/frame.h"
#include "game/shell/frame_gate.h"
#include "game/shell/game_clock.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "graphics/draw.h"
#include "network/network.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"

using netplay::FramePlan;
using netplay::Session;
using netplay::SessionState;

namespace {

// How long an end's line stays before the title: with a join's give-up time, the title is back within 10 s.
constexpr int kNoticeFrames = 250;  // 3 s at the frame pace

// A page of the session: nothing but the lines the driver puts on the screen log. A notice page goes to the title
// after kNoticeFrames, or at once on the first button.
class SceneNetplayPage : public Scene {
public:
    SceneNetplayPage(std::shared_ptr<Loader> loader, bool notice) : Scene(std::move(loader)), notice_(notice) {}
    void update() override {
        draw();
        if (!notice_) return;
        ++frames_;
        if (frames_ >= kNoticeFrames || (frames_ > 30 && inputPressed(0, kButtonFirst | kButtonSecond))) {
            ClearScreenLog();
            setNextScene(std::make_shared<SceneTitle>(loader_));
        }
    }
    void loadResources(bool) override {}
    void draw() override {}

private:
    bool notice_;
    int frames_ = 0;
};

void showLines(const std::vector<std::string>& lines) {
    ClearScreenLog();
    for (const std::string& line : lines) PutScreenLogLine(line.c_str());
}

// The screen log's lines, top first, and one on its last line: the character choice's caption lies under the
// first lines, while below its key bar the screen is bare.
void showLinesAndBottomLine(const std::vector<std::string>& lines, const std::string& bottom) {
    int width = 0, height = 0;
    GetScreenSizeAndDepth(&width, &height, nullptr);
    const int fit = height >= kScreenLogFontSize ? height / kScreenLogFontSize : 480 / kScreenLogFontSize;
    std::vector<std::string> all = lines;
    while ((int)all.size() < fit - 1) all.push_back("");
    all.push_back(bottom);
    showLines(all);
}

uint8_t playOptionBits(const MatchOptions& options) {
    uint8_t bits = 0;
    if (options.randomSpecialPieces) bits |= netplay::kOptionRandomSpecialPieces;
    if (options.skillCutInOff) bits |= netplay::kOptionSkillCutInOff;
    return bits;
}

uint32_t mix(uint32_t hash, uint32_t value) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

class NetplayDriver;
NetplayDriver* g_driver = nullptr;
std::string g_lastEndLine;

// Tells the driver of each frame end of its network match.
class MatchWatch : public MatchObserver {
public:
    explicit MatchWatch(std::weak_ptr<NetplayDriver> driver) : driver_(std::move(driver)) {}
    void frameEnded(int frame, const SceneGameMain& round) override;

private:
    std::weak_ptr<NetplayDriver> driver_;
};

// Watches a network match: its scene after is the character choice (a rematch), and its record is kept so that it
// can be written if the two machines go out of step.
class NetplayDriver : public FrameGate, public InputSource, public std::enable_shared_from_this<NetplayDriver> {
public:
    NetplayDriver(SceneController& scenes, std::unique_ptr<Session> session)
        : scenes_(scenes), session_(std::move(session)) {}

    ~NetplayDriver() override {
        if (g_driver == this) g_driver = nullptr;
    }

    Session* session() { return session_.get(); }

    void begin() {
        g_driver = this;
        // The other machine waits for each of this one's frames: the game keeps its full pace behind another window
        // too (a game in the background otherwise pauses at every pass).
        runWhileInactiveBefore_ = SetRunWhileInactive(2);
        showPageLines();
    }

    bool frameRuns() override {
        const uint32_t now = (uint32_t)GetMillisecondCount();
        const SessionState before = session_->state();
        session_->poll(now);
        switch (session_->state()) {
        case SessionState::kListening:
        case SessionState::kConnecting:
        case SessionState::kGreeting:
            if (session_->state() != before) showPageLines();
            return true;
        case SessionState::kPlaying:
            return playFrame(now);
        case SessionState::kEnded:
            finish();
            return true;
        }
        return true;
    }

    bool takeEscape() override {
        if (session_->state() != SessionState::kEnded) {
            session_->leave();
            finish();
            scenes_.replaceCurrent(std::make_shared<SceneTitle>(scenes_.loader()));
        }
        // Held from the leave on, Escape is ours until it is let go: the title must not end the game for it.
        escapeHeld_ = true;
        return true;
    }

    bool active() const override {
        if (session_->state() != SessionState::kEnded || !finished_) return true;
        if (escapeHeld_ && IsKeyDown(kKeyEscape)) return true;
        return false;
    }

    // pollInput asks for each frame the plan runs, in order (a match's further frames from within its update).
    void read(int words[2]) override {
        if (runNext_ >= runEnd_ || session_->engine() == nullptr) {
            words[0] = words[1] = 0;
            return;
        }
        // Here, before the poll shifts the words, a round stands between two frames: its state is kept for a
        // put-back to this frame.
        SceneGameMain* round = session_->lockstepMode() ? nullptr : currentRound();
        if (round != nullptr) {
            Snapshot& slot = snapshots_[runNext_ % snapshots_.size()];
            slot.frame = runNext_;
            slot.scene = scenes_.currentScene();
            saveMatchSnapshot(*round, slot.state);
        }
        session_->wordsOf(runNext_, words);
        enterFrame(runNext_);
        ++runNext_;
    }

    // A frame of the network match has ended in `round`: a 60-frame point's checksum is put (again, when the frame
    // ran again).
    void matchFrameEnded(const SceneGameMain& round) {
        if (runNext_ == 0 || session_->engine() == nullptr) return;
        const uint32_t next = runNext_;
        if (next % netplay::kCheckInterval == 0) {
            session_->putCheck(next, matchChecksum(round));
            checkPut_ = next;
        }
    }

    // Asked before each further frame of a match's update: a frame that may leave the round runs only on known words.
    bool matchFurtherFrame(const SceneGameMain& round) {
        if (runNext_ >= runEnd_) return false;
        return runNext_ < session_->engine()->confirmed() || !round.nextFrameMayLeave();
    }

    int matchPace() const { return pace_; }

    // A network match starts (told before its first scene): the rematch and the record kept for a disagreement.
    void matchStarting(Match& match) {
        match.setSceneAfter([](const std::shared_ptr<Loader>& loader, bool, int, int, int) -> std::shared_ptr<Scene> {
            return std::make_shared<SceneCharacterChoice>(true, false, loader);
        });
        // No writer: the record stays in memory unless the two go out of step.
        recorder_ = std::make_shared<MatchRecorder>(match, nullptr);
        match.addObserver(recorder_);
        std::weak_ptr<NetplayDriver> self = shared_from_this();
        match.addObserver(std::make_shared<MatchWatch>(self));
        match.setPace([self] {
            auto driver = self.lock();
            return driver ? driver->matchPace() : 1;
        });
        match.setFurtherFrame([self](const SceneGameMain& round) {
            auto driver = self.lock();
            return driver ? driver->matchFurtherFrame(round) : true;
        });
        // The choice's line goes now, not to come back while the choice fades out: the match's loading screen has
        // its own caption there.
        ClearScreenLog();
        matchChosen_ = true;
        shownChoosing_ = false;
        shownWaiting_ = false;
    }

private:
    void showPageLines() {
        char line[200];
        switch (session_->state()) {
        case SessionState::kListening: {
            char addresses[160];
            if (NetLocalAddresses(addresses, sizeof(addresses)) != 0 || addresses[0] == '\0') {
                snprintf(addresses, sizeof(addresses), "(unknown)");
            }
            snprintf(line, sizeof(line), "HOSTING A NETWORK VERSUS ON PORT %d", session_->port());
            std::vector<std::string> lines = {line};
            lines.push_back(std::string("THIS MACHINE: ") + addresses);
            lines.push_back("WAITING FOR AN OPPONENT");
            lines.push_back("ESC: back");
            showLines(lines);
            break;
        }
        case SessionState::kConnecting:
            showLines({"connecting to " + joinTarget_, "ESC: back"});
            break;
        case SessionState::kGreeting:
            showLines({"connected: greeting the other side", "ESC: back"});
            break;
        default:
            break;
        }
    }

    // The first frame of play: both machines start from the same words, clock and random numbers, on the
    // character choice.
    void beginPlay() {
        playing_ = true;
        resetInput();
        previousSource_ = setInputSource(shared_from_this());
        // A game whose clock is stepped already (a test's) keeps it so afterwards.
        clockWasStepped_ = gameClockIsStepped();
        useSteppedGameClock(0);
        RandomSetSeed((int)session_->seed());
        // What listened before (the -record recorder) goes on hearing of every match.
        std::weak_ptr<NetplayDriver> self = shared_from_this();
        previousListener_ = setMatchStartListener(nullptr);
        setMatchStartListener([self, previous = previousListener_](Match& match) {
            if (previous) previous(match);
            if (auto driver = self.lock()) driver->matchStarting(match);
        });
        // The greeting's lines go before the choice loads: the loading screen has its own caption there.
        ClearScreenLog();
        scenes_.replaceCurrent(std::make_shared<SceneCharacterChoice>(true, false, scenes_.loader()));
    }

    // Frame f's clock and frame start, and outside a match the looks' generator: alike on both machines, and alike
    // each time f runs. A match's frames draw from the generator only in their rules' steps, never in drawing, from
    // the seed its start gave it: it is left to run on there as in a local match (and a put-back puts it back), so
    // the face a side's sub-pose picks from it, which the match checksum reads, is the one a playback of the match's
    // record picks. (Restarted every frame from the session's frame, it made records of network matches differ from
    // their playback wherever a sub-pose was picked.)
    void enterFrame(uint32_t frame) {
        const int start = (int)((uint32_t)kFrameMilliseconds * frame);
        useSteppedGameClock(start);
        setCurrentFrameStart(start);
        if (currentRound() == nullptr) RandomSetSeed((int)mix(session_->seed(), frame));
    }

    // The round now playing of the network match, when it is the current scene.
    SceneGameMain* currentRound() const {
        return recorder_ != nullptr ? dynamic_cast<SceneGameMain*>(scenes_.currentScene().get()) : nullptr;
    }

    bool haveSnapshot(uint32_t frame, const SceneGameMain* round) const {
        const Snapshot& slot = snapshots_[frame % snapshots_.size()];
        return slot.frame == frame && slot.scene.lock().get() == round;
    }

    bool playFrame(uint32_t now) {
        if (!playing_) beginPlay();
        // Both chose to go back to the title (the character choice's cancel): the session is over for both.
        if (dynamic_cast<SceneTitle*>(scenes_.currentScene().get()) != nullptr) {
            session_->leave();
            finish();
            return true;
        }
        netplay::Rollback& engine = *session_->engine();
        // The frames of the last plan that did not run (the update stopped before a frame that must wait) run later.
        if (runNext_ < runEnd_) {
            session_->cutBack(runNext_);
            runEnd_ = runNext_;
        }
        // A page's checksum at a 60-frame point (a match's frames put theirs as they end).
        const uint32_t present = engine.present();
        if (present > 0 && present % netplay::kCheckInterval == 0 && checkPut_ != present) {
            checkPut_ = present;
            session_->putCheck(present, netplayStateChecksum(scenes_, engine.settledWordsHash()));
        }
        SceneGameMain* round = currentRound();
        Session::TickMode mode;
        // The result runs in lockstep like the pages around the match.
        mode.inMatch = round != nullptr && round->state() != SceneGameMain::kResult &&
                       round->state() != SceneGameMain::kLeave;
        // Every frame a round runs keeps its state before it (read()), so any frame of it may be put back to.
        mode.speculate = mode.inMatch && !round->nextFrameMayLeave();
        int device[2] = {0, 0};
        DeviceInputSource().read(device);  // this machine's own keyboard or first pad
        const FramePlan plan = session_->tickWithKeys(now, mode, (uint8_t)(device[0] & netplay::kInputWordBits));
        showPlayLines(now);
        if (!plan.runs) return session_->state() == SessionState::kEnded ? (finish(), true) : false;
        if (plan.again > 0) {
            const Snapshot& slot = snapshots_[plan.first % snapshots_.size()];
            if (round == nullptr || !haveSnapshot(plan.first, round) || !restoreMatchSnapshot(*round, slot.state)) {
                char line[120];
                snprintf(line, sizeof(line), "cannot put the match back to frame %lu", (unsigned long)plan.first);
                session_->fail(line);
                finish();
                return true;
            }
        }
        runNext_ = plan.first;
        runEnd_ = plan.first + (uint32_t)plan.count();
        pace_ = plan.count();
        enterFrame(plan.first);  // before the frame start is read
        return true;
    }

    void showPlayLines(uint32_t now) {
        const bool waiting = session_->waitingLong(now);
        const bool atChoice = dynamic_cast<SceneCharacterChoice*>(scenes_.currentScene().get()) != nullptr;
        if (!atChoice) matchChosen_ = false;
        const bool choosing = atChoice && !matchChosen_;
        if (waiting == shownWaiting_ && choosing == shownChoosing_) return;
        shownWaiting_ = waiting;
        shownChoosing_ = choosing;
        std::vector<std::string> lines;
        if (waiting) lines.push_back("WAITING");
        if (choosing) {
            char line[120];
            snprintf(line, sizeof(line), "NETWORK VERSUS (YOU ARE %s)  DELAY %d FRAMES", session_->isHost() ? "1P" : "2P",
                     session_->delay());
            showLinesAndBottomLine(lines, line);
        } else {
            showLines(lines);
        }
    }

    // The session has ended: its line (unless this side left on purpose), the match record when the two went out
    // of step, and the game back on its own devices and clock.
    void finish() {
        if (finished_) return;
        finished_ = true;
        const netplay::EndReason reason = session_->endReason();
        if (reason == netplay::EndReason::kOutOfStep) writeOutOfStepRecord();
        if (playing_) {
            setInputSource(previousSource_);
            setMatchStartListener(previousListener_);
            if (!clockWasStepped_) useRuntimeGameClock();
        }
        SetRunWhileInactive(runWhileInactiveBefore_);
        g_lastEndLine = session_->endLine();
        fprintf(stderr, "network: %s\n", session_->endLine().c_str());
        fflush(stderr);
        if (reason == netplay::EndReason::kWeLeft) {
            ClearScreenLog();
            return;
        }
        showLines({session_->endLine()});
        scenes_.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes_.loader(), true));
    }

    std::string outOfStepRecordPath() const {
        const std::string name = session_->isHost() ? "netplay-out-of-step-1P.rec" : "netplay-out-of-step-2P.rec";
        return recordFolder_.empty() ? name : recordFolder_ + "\\" + name;
    }

    void writeOutOfStepRecord() {
        auto* round = dynamic_cast<SceneGameMain*>(scenes_.currentScene().get());
        if (recorder_ == nullptr || round == nullptr) return;
        // The match so far, ended here: both machines write theirs, to be compared.
        recorder_->matchEnded(-1, round->match()->frames(), *round);
        const std::string path = outOfStepRecordPath();
        DeleteFileA(path.c_str());
        RecordFileWriter writer(path);
        std::string problem = writer.open();
        if (problem.empty()) problem = writer.append(recorder_->record());
        if (!problem.empty()) fprintf(stderr, "network: the match record was not written: %s\n", problem.c_str());
    }

public:
    std::string joinTarget_;
    std::string recordFolder_;

private:
    SceneController& scenes_;
    std::unique_ptr<Session> session_;
    bool playing_ = false;
    bool finished_ = false;
    bool escapeHeld_ = false;
    bool clockWasStepped_ = false;
    int runWhileInactiveBefore_ = 0;
    struct Snapshot {
        uint32_t frame = UINT32_MAX;  // the state before this frame
        std::weak_ptr<Scene> scene;   // of this round
        MatchSnapshot state;
    };
    std::vector<Snapshot> snapshots_ = std::vector<Snapshot>(netplay::kRollbackFrames + 2);
    uint32_t runNext_ = 0;  // the frame read() gives the words of next
    uint32_t runEnd_ = 0;   // the end of the last plan
    int pace_ = 1;
    uint32_t checkPut_ = 0;
    bool shownWaiting_ = false;
    bool shownChoosing_ = false;
    bool matchChosen_ = false;  // both chose: the choice only fades out before the match
    std::shared_ptr<InputSource> previousSource_;
    MatchStartListener previousListener_;
    std::shared_ptr<MatchRecorder> recorder_;
};

void MatchWatch::frameEnded(int, const SceneGameMain& round) {
    if (auto driver = driver_.lock()) driver->matchFrameEnded(round);
}

}  // namespace

void startNetplay(SceneController& scenes, const NetplayCommand& command) {
    netplay::SessionOptions options;
    options.gameVersion = (uint16_t)kMatchRulesVersion;
    options.playOptions = playOptionBits(MatchOptions::fromOptionValues());
    options.delay = command.delay;
    options.lockstep = command.lockstep;
    options.link = command.tcp ? netplay::LinkKind::kStream : netplay::LinkKind::kDatagram;
    options.loopbackOnly = command.loopbackOnly;
    options.seed = command.seed;
    options.silenceLimitMsForTesting = command.silenceLimitMsForTesting;
    const uint32_t now = (uint32_t)GetMillisecondCount();
    std::unique_ptr<Session> session = command.host ? Session::host(command.port, options, now)
                                                    : Session::join(command.address, command.port, options, now);
    auto driver = std::make_shared<NetplayDriver>(scenes, std::move(session));
    driver->joinTarget_ = command.address + ":" + std::to_string(command.port);
    driver->recordFolder_ = command.recordFolder;
    scenes.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes.loader(), false));
    g_lastEndLine.clear();
    driver->begin();
    setFrameGate(driver);
}

NetplayCounters currentNetplayCounters() {
    NetplayCounters counters;
    Session* session = currentNetplaySession();
    if (session == nullptr) return counters;
    counters.heldFrames = session->heldFrames();
    if (netplay::Rollback* engine = session->engine()) {
        const netplay::RollbackCounters& c = engine->counters();
        counters.framesRun = c.framesRun;
        counters.rollbacks = c.rollbacks;
        counters.framesRunAgain = c.framesRunAgain;
        counters.mostRunAgain = c.mostRunAgain;
        counters.syncWaits = c.syncWaits;
        counters.confirmedFrame = engine->confirmed();
    }
    return counters;
}

Session* currentNetplaySession() { return g_driver != nullptr ? g_driver->session() : nullptr; }

const std::string& lastNetplayEndLine() { return g_lastEndLine; }

uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash) {
    Scene* scene = scenes.currentScene().get();
    if (auto* round = dynamic_cast<SceneGameMain*>(scene)) return matchChecksum(*round);
    if (auto* choice = dynamic_cast<SceneCharacterChoice*>(scene)) {
        uint32_t hash = mix(2166136261u, (uint32_t)choice->state());
        for (int side = 0; side < 2; ++side) {
            hash = mix(hash, (uint32_t)choice->side(side).cursor);
            hash = mix(hash, choice->side(side).decided ? 1u : 0u);
        }
        return hash;
    }
    return wordsHash;
}
