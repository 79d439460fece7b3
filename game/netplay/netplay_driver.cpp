// The network session's driver: the frame gate and the input source, and the put-backs of a match.
#include "game/netplay/netplay_driver.h"

#include <stdio.h>

#include <vector>

#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_checksum.h"
#include "game/netplay/netplay_pages.h"
#include "game/netplay/rollback.h"
#include "game/netplay/watch_feed.h"
#include "game/netplay/watch_game.h"
#include "game/shell/frame.h"
#include "game/shell/game_clock.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"

using netplay::FramePlan;
using netplay::Session;
using netplay::SessionState;

namespace {

NetplayDriver* g_driver = nullptr;
std::string g_lastEndLine;

// Tells the driver of each frame end of its network match.
class MatchWatch : public MatchObserver {
public:
    explicit MatchWatch(std::weak_ptr<NetplayDriver> driver) : driver_(std::move(driver)) {}
    void frameEnded(int, const SceneGameMain& round) override {
        if (auto driver = driver_.lock()) driver->matchFrameEnded(round);
    }
    void matchEnded(int winner, int, const SceneGameMain&) override {
        if (auto driver = driver_.lock()) driver->matchEnded(winner);
    }

private:
    std::weak_ptr<NetplayDriver> driver_;
};

}  // namespace

NetplayDriver::NetplayDriver(SceneController& scenes, std::unique_ptr<Session> session, std::string joinTarget,
                             std::string recordFolder)
    : scenes_(scenes),
      session_(std::move(session)),
      joinTarget_(std::move(joinTarget)),
      recordFolder_(std::move(recordFolder)) {}

NetplayDriver::~NetplayDriver() {
    if (g_driver == this) g_driver = nullptr;
}

NetplayDriver* NetplayDriver::running() { return g_driver; }

const std::string& NetplayDriver::lastEndLine() { return g_lastEndLine; }

void NetplayDriver::clearLastEndLine() { g_lastEndLine.clear(); }

void NetplayDriver::begin() {
    g_driver = this;
    // The other machine waits for each of this one's frames: the game keeps its full pace behind another window
    // too (a game in the background otherwise pauses at every pass).
    runWhileInactiveBefore_ = SetRunWhileInactive(2);
    showWaitingLines();
}

void NetplayDriver::setWatchFeed(std::shared_ptr<WatchFeed> feed, uint8_t playOptions) {
    watchFeed_ = std::move(feed);
    playOptions_ = playOptions;
}

// The waiting page's lines, and where watchers find this match once the feed knows.
void NetplayDriver::showWaitingLines() {
    waitingShown_ = netplayWaitingLines(*session_, joinTarget_);
    if (!waitingShown_.empty()) showNetplayLines(waitingShown_);
    if (watchFeed_ != nullptr) {
        watchCodeShown_ = watchFeed_->code();
        showWatchFeedLine(*watchFeed_);
    }
}

bool NetplayDriver::frameRuns() {
    const uint32_t now = (uint32_t)GetMillisecondCount();
    if (finished_) {
        // The game is back on its own: the gate stays only while the link sees its last words out.
        lingering_ = true;
        if (g_driver == this) g_driver = nullptr;
        if (!IsKeyDown(kKeyEscape)) escapeHeld_ = false;
        session_->poll(now);
        return true;
    }
    const SessionState before = session_->state();
    session_->poll(now);
    switch (session_->state()) {
    case SessionState::kListening:
    case SessionState::kConnecting:
    case SessionState::kGreeting: {
        // A room's page changes within a state too (the code made, the path chosen), and so does the watchers' line
        // (their room made): put again when it changed.
        netplay::LinkRoom room;
        const bool inRoom = session_->link() != nullptr && session_->link()->room(&room);
        if (session_->state() != before || inRoom ||
            (watchFeed_ != nullptr && watchFeed_->code() != watchCodeShown_)) {
            if (netplayWaitingLines(*session_, joinTarget_) != waitingShown_ ||
                (watchFeed_ != nullptr && watchFeed_->code() != watchCodeShown_)) {
                showWaitingLines();
                tellRoom();
            }
        }
        return true;
    }
    case SessionState::kPlaying:
        return playFrame(now);
    case SessionState::kEnded:
        finish();
        return true;
    }
    return true;
}

bool NetplayDriver::takeEscape() {
    if (lingering_ && !escapeHeld_) return false;  // a new Escape on the title ends the game as always
    if (session_->state() != SessionState::kEnded) {
        session_->leave();
        finish();
        scenes_.replaceCurrent(std::make_shared<SceneTitle>(scenes_.loader()));
    }
    // Held from the leave on, Escape is ours until it is let go: the title must not end the game for it.
    escapeHeld_ = true;
    return true;
}

bool NetplayDriver::active() const {
    if (session_->state() != SessionState::kEnded || !finished_) return true;
    if (session_->linkClosing()) return true;
    if (escapeHeld_ && IsKeyDown(kKeyEscape)) return true;
    return false;
}

void NetplayDriver::gameEnds() { session_->letLinkGo(); }

void NetplayDriver::read(int words[2]) {
    if (runNext_ >= runEnd_ || session_->engine() == nullptr) {
        words[0] = words[1] = 0;
        return;
    }
    // Here, before the poll shifts the words, a round stands between two frames: its state is kept for a put-back
    // to this frame.
    SceneGameMain* round = session_->lockstepMode() ? nullptr : currentRound();
    if (round != nullptr) snapshots_.keep(runNext_, scenes_.currentScene(), *round);
    session_->wordsOf(runNext_, words);
    enterFrame(runNext_);
    ++runNext_;
}

void NetplayDriver::matchFrameEnded(const SceneGameMain& round) {
    if (runNext_ == 0 || session_->engine() == nullptr) return;
    const uint32_t next = runNext_;
    if (next % netplay::kCheckInterval == 0) {
        session_->putCheck(next, matchChecksum(round));
        checkPut_ = next;
    }
}

bool NetplayDriver::matchFurtherFrame(const SceneGameMain& round) {
    if (runNext_ >= runEnd_) return false;
    return runNext_ < session_->engine()->confirmed() || !round.nextFrameMayLeave();
}

void NetplayDriver::matchStarting(Match& match) {
    match_.start(match);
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
    lines_.matchChosen();
    if (watchFeed_ != nullptr) watchFeed_->matchStarted(runNext_);
}

void NetplayDriver::matchEnded(int winner) {
    if (watchFeed_ != nullptr) watchFeed_->matchEnded(runNext_, winner);
}

// A room's code once made and its path once chosen, on the standard error stream too, each once: for whoever runs
// the game from a script.
void NetplayDriver::tellRoom() {
    netplay::LinkRoom room;
    if (session_->link() == nullptr || !session_->link()->room(&room)) return;
    if (!roomCodeTold_ && session_->isHost() && room.stage == netplay::RoomStage::kWaiting) {
        roomCodeTold_ = true;
        fprintf(stderr, "network: room %s made on the meeting server %s\n", room.code.c_str(), room.server.c_str());
    }
    const char* path = session_->link()->pathWords();
    // Told again should the room fall back from the direct path to the server before play.
    if (path[0] != '\0' && roomPathTold_ != path) {
        roomPathTold_ = path;
        fprintf(stderr, "network: room %s, path %s\n", room.code.c_str(), path);
    }
    fflush(stderr);
}

// The first frame of play: both machines start from the same words, clock and random numbers, on the character
// choice.
void NetplayDriver::beginPlay() {
    playing_ = true;
    resetInput();
    previousSource_ = setInputSource(shared_from_this());
    // A game whose clock is stepped already (a test's) keeps it so afterwards.
    clockWasStepped_ = gameClockIsStepped();
    useSteppedGameClock(0);
    RandomSetSeed((int)session_->seed());
    if (watchFeed_ != nullptr)
        watchFeed_->begin(*session_->engine(), session_->seed(), playOptions_, session_->lockstepMode());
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

// Frame f's clock and frame start, and outside a match the looks' generator: alike on both machines, and alike each
// time f runs. A match's frames draw from the generator only in their rules' steps, never in drawing, from the seed
// its start gave it: it is left to run on there as in a local match (and a put-back puts it back), so the face a
// side's sub-pose picks from it, which the match checksum reads, is the one a playback of the match's record picks.
// (Restarted every frame from the session's frame, it made records of network matches differ from their playback
// wherever a sub-pose was picked.)
void NetplayDriver::enterFrame(uint32_t frame) {
    const int start = (int)((uint32_t)kFrameMilliseconds * frame);
    useSteppedGameClock(start);
    setCurrentFrameStart(start);
    if (currentRound() == nullptr) RandomSetSeed((int)netplayMix(session_->seed(), frame));
}

// The round now playing of the network match, when it is the current scene.
SceneGameMain* NetplayDriver::currentRound() const {
    return match_.started() ? dynamic_cast<SceneGameMain*>(scenes_.currentScene().get()) : nullptr;
}

bool NetplayDriver::playFrame(uint32_t now) {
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
    if (watchFeed_ != nullptr) watchFeed_->step(engine);
    lines_.show(scenes_, *session_, now);
    if (!plan.runs) return session_->state() == SessionState::kEnded ? (finish(), true) : false;
    if (plan.again > 0 && (round == nullptr || !snapshots_.restore(plan.first, *round))) {
        char line[120];
        snprintf(line, sizeof(line), "cannot put the match back to frame %lu", (unsigned long)plan.first);
        session_->fail(line);
        finish();
        return true;
    }
    runNext_ = plan.first;
    runEnd_ = plan.first + (uint32_t)plan.count();
    pace_ = plan.count();
    enterFrame(plan.first);  // before the frame start is read
    return true;
}

// The session has ended: its line (unless this side left on purpose), the match record when the two went out of
// step, and the game back on its own devices and clock.
void NetplayDriver::finish() {
    if (finished_) return;
    finished_ = true;
    if (watchFeed_ != nullptr) watchFeed_->end(session_->engine());
    const netplay::EndReason reason = session_->endReason();
    if (reason == netplay::EndReason::kOutOfStep)
        match_.writeOutOfStepRecord(scenes_, session_->isHost(), recordFolder_);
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
    showNetplayLines({session_->endLine()});
    scenes_.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes_.loader(), true));
}
