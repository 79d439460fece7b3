// The watcher's game: the frame gate and input source that run the players' session from the words a meeting-server
// client receives, its pace (catching up, then a second behind), its checks against the players' and its lines.
#include "game/netplay/watch_game.h"

#include <stdio.h>

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_checksum.h"
#include "game/netplay/netplay_pages.h"
#include "game/netplay/netplay_protocol.h"
#include "game/netplay/netplay_session.h"
#include "game/netplay/watch_feed.h"
#include "game/replay/playback.h"
#include "game/shell/frame.h"
#include "game/shell/game_clock.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "graphics/draw.h"
#include "meet/meet_client.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"

namespace {

WatchDriver* g_watcher = nullptr;
std::string g_lastEndLine;

// Tells the watcher of each frame end and the end of its match.
class WatchMatchObserver : public MatchObserver {
public:
    explicit WatchMatchObserver(std::weak_ptr<WatchDriver> driver) : driver_(std::move(driver)) {}
    void frameEnded(int, const SceneGameMain& round) override {
        if (auto driver = driver_.lock()) driver->matchFrameEnded(round);
    }
    void matchEnded(int winner, int, const SceneGameMain&) override {
        if (auto driver = driver_.lock()) driver->matchEnded(winner);
    }

private:
    std::weak_ptr<WatchDriver> driver_;
};

uint32_t mixWords(uint32_t hash, int side0, int side1) {
    return netplayMix(netplayMix(hash, (uint32_t)side0), (uint32_t)side1);
}

constexpr uint32_t kBoundStart = (uint32_t)meet::MarkKind::kMatchStart << 24;
constexpr uint32_t kBoundEnd = (uint32_t)meet::MarkKind::kMatchEnd << 24;

}  // namespace

bool parseWatchTarget(const std::string& text, WatchCommand* command, std::string* problem) {
    WatchCommand parsed;
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        *problem = "-watch " + text + ": not CODE@SERVER[:PORT] (the code is on the host's page)";
        return false;
    }
    char code[meet::kCodeLength];
    if (!meet::normalizeCode(text.substr(0, at), code)) {
        *problem = "-watch " + text + ": \"" + text.substr(0, at) + "\" is not a room code (" +
                   std::to_string(meet::kCodeLength) + " letters of " + meet::kCodeLetters + ")";
        return false;
    }
    parsed.code.assign(code, meet::kCodeLength);
    const std::string where = text.substr(at + 1);
    if (!netplay::parseHostAndPort(where, &parsed.server, &parsed.port)) {
        *problem = "-watch " + text + ": not CODE@SERVER[:PORT] (port 1-65535)";
        return false;
    }
    // parseHostAndPort gives the game's port where none was given: a server's is its own.
    if (where.find(':') == std::string::npos) parsed.port = meet::kDefaultPort;
    *command = parsed;
    return true;
}

void startWatching(SceneController& scenes, const WatchCommand& command) {
    meet::ClientOptions options;
    options.server = command.server;
    options.port = command.port;
    // Nothing waits for a watcher: its connect may take its time on a busy machine or network.
    options.silenceMs = kWatchConnectMs;
    const std::string target = command.code + " on " + command.server + ":" + std::to_string(command.port);
    std::shared_ptr<meet::Client> client = meet::Client::watch(command.code, options);
    auto driver = std::make_shared<WatchDriver>(scenes, std::move(client), target);
    scenes.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes.loader(), false));
    g_lastEndLine.clear();
    driver->begin();
    setFrameGate(driver);
}

WatchStatus currentWatchStatus() {
    WatchDriver* driver = WatchDriver::running();
    return driver != nullptr ? driver->status() : WatchStatus();
}

const std::string& lastWatchEndLine() { return g_lastEndLine; }

void showWatchFeedLine(const WatchFeed& feed) {
    std::string line;
    if (!feed.problem().empty()) {
        line = "WATCHERS: " + feed.problem();
    } else if (feed.hostedPortNow() != 0 && !feed.code().empty()) {
        line = "WATCHERS WELCOME: -watch " + feed.code() + "@THIS MACHINE:" + std::to_string(feed.hostedPortNow());
    } else if (!feed.code().empty()) {
        line = "WATCHERS: ROOM " + feed.code();
    } else {
        line = "WATCHERS: making a room on the meeting server";
    }
    PutScreenLogLine(line.c_str());
}

WatchDriver::WatchDriver(SceneController& scenes, std::shared_ptr<meet::Client> client, std::string target)
    : scenes_(scenes), client_(std::move(client)), target_(std::move(target)) {}

WatchDriver::~WatchDriver() {
    if (g_watcher == this) g_watcher = nullptr;
}

WatchDriver* WatchDriver::running() { return g_watcher; }

void WatchDriver::begin() {
    g_watcher = this;
    // The words keep coming while the window is behind another: the game keeps its pace.
    runWhileInactiveBefore_ = SetRunWhileInactive(2);
    showWaitingLines();
}

void WatchDriver::showWaitingLines() {
    const meet::ClientState state = client_->state();
    if ((int)state == clientStateShown_) return;
    clientStateShown_ = (int)state;
    if (state == meet::ClientState::kConnecting) {
        showNetplayLines({"connecting to " + target_ + " to watch", "ESC: back"});
    } else if (state == meet::ClientState::kWatching) {
        showNetplayLines({"WATCHING " + target_, "WAITING FOR THE PLAYERS TO START", "ESC: back"});
    }
}

WatchStatus WatchDriver::status() const {
    WatchStatus s;
    s.running = !finished_;
    s.playing = playing_;
    s.framesRun = runNext_;
    s.framesReceived = client_->frames();
    s.catchingUp = catchingUp_;
    s.checksCompared = checksCompared_;
    s.outOfStepFrame = outOfStep_;
    s.matchesEnded = matchesEnded_;
    return s;
}

bool WatchDriver::frameRuns() {
    const uint32_t now = (uint32_t)GetMillisecondCount();
    client_->service(now);
    if (finished_) return true;
    const bool closed = client_->state() == meet::ClientState::kClosed;
    if (!playing_) {
        if (closed) {
            finish(client_->endLine(), false);
            return true;
        }
        showWaitingLines();
        const meet::Message* settings = client_->settings();
        if (settings == nullptr) return true;
        if (settings->rulesVersion != (uint16_t)kMatchRulesVersion) {
            char line[120];
            snprintf(line, sizeof(line), "the players play rules version %u (this game plays %d)",
                     (unsigned)settings->rulesVersion, kMatchRulesVersion);
            client_->leave();
            finish(line, false);
            return true;
        }
        beginPlay();
    }
    takeMarks();
    compare();
    // The frames of the last update that did not run (the update stopped at a scene change) run later.
    if (runNext_ < runEnd_) runEnd_ = runNext_;
    const uint32_t present = runNext_;
    // A page's checksum at a 60-frame point, as the players compute theirs (a match's frames put theirs as they end).
    if (present > 0 && present % netplay::kCheckInterval == 0 && checkPut_ != present) {
        checkPut_ = present;
        ours_[present] = netplayStateChecksum(scenes_, wordsHash_);
    }
    const uint32_t received = client_->frames();
    const bool over = client_->wordsEnded() || closed;
    if (present >= received) {
        if (over) {
            finish(client_->wordsEnded() ? "the players' session is over" : client_->endLine(), false);
            return true;
        }
        showLines(present);
        return false;  // the next words are not here yet
    }
    // Live, the game stays a second behind the words; once they have ended, it plays to the last.
    const uint32_t target = over ? received : received > kWatchBehindFrames ? received - kWatchBehindFrames : 0;
    const uint32_t behind = target > present ? target - present : 0;
    if (behind > kWatchCatchUpFrames) catchingUp_ = true;
    if (behind == 0) catchingUp_ = false;
    SceneGameMain* round = currentRound();
    const bool inMatch = round != nullptr && round->state() != SceneGameMain::kResult &&
                         round->state() != SceneGameMain::kLeave;
    int count = 0;
    if (catchingUp_) {
        count = inMatch ? (int)std::min<uint32_t>(behind, (uint32_t)kWatchCatchUpPace) : 1;
    } else if (behind > 0) {
        // A little behind (a late batch of words): a match's update takes a second frame now and then.
        count = inMatch && behind > kWatchBehindFrames / 2 ? 2 : 1;
    }
    showLines(target);
    if (count == 0) return false;  // a second behind already: the next words come
    runEnd_ = present + (uint32_t)count;
    if (runEnd_ > received) runEnd_ = received;
    pace_ = (int)(runEnd_ - present);
    enterFrame(present);  // before the frame start is read
    return true;
}

bool WatchDriver::takeEscape() {
    if (!finished_) {
        client_->leave();
        finish("", true);
        scenes_.replaceCurrent(std::make_shared<SceneTitle>(scenes_.loader()));
    }
    escapeHeld_ = true;
    return true;
}

bool WatchDriver::active() const {
    if (!finished_) return true;
    return escapeHeld_ && IsKeyDown(kKeyEscape);
}

void WatchDriver::read(int words[2]) {
    words[0] = words[1] = 0;
    if (!playing_ || runNext_ >= runEnd_) return;
    const std::vector<uint8_t>& all = client_->words();
    words[0] = all[2 * runNext_];
    words[1] = all[2 * runNext_ + 1];
    wordsHash_ = mixWords(wordsHash_, words[0], words[1]);
    enterFrame(runNext_);
    ++runNext_;
}

void WatchDriver::matchFrameEnded(const SceneGameMain& round) {
    const uint32_t next = runNext_;
    if (next > 0 && next % netplay::kCheckInterval == 0) {
        ours_[next] = matchChecksum(round);
        checkPut_ = next;
    }
}

void WatchDriver::matchStarting(Match& match) {
    match_.start(match);
    characters_[0] = match.settings().character[0];
    characters_[1] = match.settings().character[1];
    std::weak_ptr<WatchDriver> self = shared_from_this();
    match.addObserver(std::make_shared<WatchMatchObserver>(self));
    match.setPace([self] {
        auto driver = self.lock();
        return driver ? driver->matchPace() : 1;
    });
    match.setFurtherFrame([self](const SceneGameMain&) {
        auto driver = self.lock();
        return driver ? driver->matchFurtherFrame() : true;
    });
    ourBounds_.emplace_back(runNext_, kBoundStart);
}

void WatchDriver::matchEnded(int winner) {
    ++matchesEnded_;
    ourBounds_.emplace_back(runNext_, kBoundEnd | (uint32_t)(winner + 1));
}

// The first frame: the players' seed and options, their character choice, the words from frame 0.
void WatchDriver::beginPlay() {
    const meet::Message& settings = *client_->settings();
    playing_ = true;
    seed_ = settings.seed;
    // The rules read the options a match starts with: the players' for as long as this game watches them.
    optionsBefore_[0] = randomSpecialPieces;
    optionsBefore_[1] = skillCutInOff;
    randomSpecialPieces = (settings.playOptions & netplay::kOptionRandomSpecialPieces) != 0;
    skillCutInOff = (settings.playOptions & netplay::kOptionSkillCutInOff) != 0;
    resetInput();
    previousSource_ = setInputSource(shared_from_this());
    clockWasStepped_ = gameClockIsStepped();
    useSteppedGameClock(0);
    RandomSetSeed((int)seed_);
    std::weak_ptr<WatchDriver> self = shared_from_this();
    previousListener_ = setMatchStartListener(nullptr);
    setMatchStartListener([self, previous = previousListener_](Match& match) {
        if (previous) previous(match);
        if (auto driver = self.lock()) driver->matchStarting(match);
    });
    ClearScreenLog();
    shownLines_.clear();
    scenes_.replaceCurrent(std::make_shared<SceneCharacterChoice>(true, false, scenes_.loader()));
}

// As the players' games enter frame f: its clock and frame start, and outside a match the looks' generator.
void WatchDriver::enterFrame(uint32_t frame) {
    const int start = (int)((uint32_t)kFrameMilliseconds * frame);
    useSteppedGameClock(start);
    setCurrentFrameStart(start);
    if (currentRound() == nullptr) RandomSetSeed((int)netplayMix(seed_, frame));
}

SceneGameMain* WatchDriver::currentRound() const {
    return match_.started() ? dynamic_cast<SceneGameMain*>(scenes_.currentScene().get()) : nullptr;
}

void WatchDriver::takeMarks() {
    const std::vector<meet::Client::Mark>& marks = client_->marks();
    for (; marksTaken_ < marks.size(); ++marksTaken_) {
        const meet::Client::Mark& mark = marks[marksTaken_];
        if (mark.kind == meet::MarkKind::kCheck) {
            theirs_[mark.frame] = mark.value;
        } else {
            theirBounds_.emplace_back(mark.frame, ((uint32_t)mark.kind << 24) | (mark.value & 0xFFFFFF));
        }
    }
}

void WatchDriver::compare() {
    for (auto it = ours_.begin(); it != ours_.end();) {
        auto their = theirs_.find(it->first);
        if (their == theirs_.end()) {
            ++it;
            continue;
        }
        ++checksCompared_;
        if (their->second != it->second && outOfStep_ == 0) {
            outOfStep_ = it->first;
            outOfStepWhat_ = "checksum";
        }
        theirs_.erase(their);
        it = ours_.erase(it);
    }
    for (; boundsCompared_ < ourBounds_.size() && boundsCompared_ < theirBounds_.size(); ++boundsCompared_) {
        if (ourBounds_[boundsCompared_] != theirBounds_[boundsCompared_] && outOfStep_ == 0) {
            outOfStep_ = ourBounds_[boundsCompared_].first > 0 ? ourBounds_[boundsCompared_].first : 1;
            outOfStepWhat_ = (ourBounds_[boundsCompared_].second & kBoundEnd) == kBoundEnd ? "a match's end"
                                                                                          : "a match's start";
        }
    }
    if (outOfStep_ != 0 && outOfStepSaid_ != outOfStep_) {
        outOfStepSaid_ = outOfStep_;
        fprintf(stderr, "watching: out of step with the players at frame %lu (%s)\n", (unsigned long)outOfStep_,
                outOfStepWhat_.c_str());
        fflush(stderr);
    }
}

// The lines of play: CATCHING UP with how far, OUT OF STEP once a check differed, WATCHING and the players'
// characters in a match's left margin (where a replay's mark stands), and the choice's bottom line.
void WatchDriver::showLines(uint32_t target) {
    std::vector<std::string> lines;
    char line[80];
    if (catchingUp_) {
        const uint32_t percent = target > 0 ? (uint32_t)((uint64_t)runNext_ * 100 / target) : 100;
        snprintf(line, sizeof(line), "CATCHING UP %lu%%", (unsigned long)(percent > 99 ? 99 : percent));
        lines.push_back(line);
    } else {
        lines.push_back("");
    }
    if (outOfStep_ != 0) {
        snprintf(line, sizeof(line), "OUT OF STEP AT FRAME %lu", (unsigned long)outOfStep_);
        lines.push_back(line);
    }
    Scene* scene = scenes_.currentScene().get();
    if (dynamic_cast<SceneGameMain*>(scene) != nullptr) {
        while ((int)lines.size() < Playback::kMarkRow) lines.push_back("");
        lines.push_back("WATCHING");
        for (int side = 0; side < 2; ++side) {
            snprintf(line, sizeof(line), "%dP %s", side + 1, characterName(characters_[side]));
            lines.push_back(line);
        }
    } else if (dynamic_cast<SceneCharacterChoice*>(scene) != nullptr) {
        int width = 0, height = 0;
        GetScreenSizeAndDepth(&width, &height, nullptr);
        const int fit = height >= kScreenLogFontSize ? height / kScreenLogFontSize : 480 / kScreenLogFontSize;
        while ((int)lines.size() < fit - 1) lines.push_back("");
        lines.push_back("WATCHING A NETWORK VERSUS  ESC: LEAVE");
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines == shownLines_) return;
    shownLines_ = lines;
    showNetplayLines(lines);
}

// The watch has ended: the game back on its own devices, clock and options; its line (unless this side left).
void WatchDriver::finish(const std::string& line, bool left) {
    if (finished_) return;
    finished_ = true;
    if (playing_) {
        setInputSource(previousSource_);
        setMatchStartListener(previousListener_);
        if (!clockWasStepped_) useRuntimeGameClock();
        randomSpecialPieces = optionsBefore_[0];
        skillCutInOff = optionsBefore_[1];
    }
    SetRunWhileInactive(runWhileInactiveBefore_);
    std::string said = line;
    if (outOfStep_ != 0 && !left) {
        said += " (out of step with the players from frame " + std::to_string(outOfStep_) + ")";
    }
    g_lastEndLine = left ? "we left" : said;
    fprintf(stderr, "watching: %s\n", g_lastEndLine.c_str());
    fflush(stderr);
    if (left) {
        ClearScreenLog();
        return;
    }
    showNetplayLines({said});
    scenes_.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes_.loader(), true));
}
