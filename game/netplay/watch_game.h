// Watching a network versus: `-watch CODE@SERVER[:PORT]`, a room for watchers on a meeting server or on the server a
// host runs itself (`-host -watchers`, on the port after its game's). The watcher's game runs the players' whole session from its
// first frame with their confirmed words (the character choice, each match, the rematches), unseen at full speed
// while it is far behind ("CATCHING UP nn%"), then about a second behind the words so that it never stutters
// (WATCHING, the players' characters). It computes the session's check points as the players do and says "OUT OF
// STEP" where its checksum differs from theirs. Nothing it does reaches the players: it only receives.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/netplay/netplay_lines.h"
#include "game/netplay/netplay_match.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"

class Match;
class SceneController;
class SceneGameMain;
class WatchFeed;

namespace meet {
class Client;
}

// How far behind the words a watcher plays once caught up (1 s of frames), and how far behind it must fall before
// it runs unseen to catch up again.
constexpr uint32_t kWatchBehindFrames = 84;
constexpr uint32_t kWatchCatchUpFrames = 250;
// Frames a match's update runs at most while catching up (the last one shown).
constexpr int kWatchCatchUpPace = 32;
// How long a watcher waits for the server's answer (and then for a word from it) before it gives up.
constexpr uint32_t kWatchConnectMs = 30000;

struct WatchCommand {
    std::string code;    // the room's
    std::string server;  // the meeting server, or the host that serves its own watchers
    int port = 0;        // the server's port
};

// "CODE@SERVER[:PORT]" into a command; false (with `problem`) for anything else. A room's code is always needed: a
// host's own server gives its room a code as secret as a meeting server's.
bool parseWatchTarget(const std::string& text, WatchCommand* command, std::string* problem);

// Starts watching on `scenes` (its current scene is replaced by the page that says what it waits for).
void startWatching(SceneController& scenes, const WatchCommand& command);

// What tests read of the watcher running now.
struct WatchStatus {
    bool running = false;
    bool playing = false;          // the session's settings came and its frames run
    uint32_t framesRun = 0;
    uint32_t framesReceived = 0;
    bool catchingUp = false;
    uint32_t checksCompared = 0;   // the players' checksums compared with this game's
    uint32_t outOfStepFrame = 0;   // the first check point that differed (0: none)
    int matchesEnded = 0;
};
WatchStatus currentWatchStatus();
// The line the last watch ended with ("" while one runs or none has).
const std::string& lastWatchEndLine();

// The host's waiting page: where watchers find this match (the feed's code, or its trouble).
void showWatchFeedLine(const WatchFeed& feed);

class WatchDriver : public FrameGate, public InputSource, public std::enable_shared_from_this<WatchDriver> {
public:
    WatchDriver(SceneController& scenes, std::shared_ptr<meet::Client> client, std::string target);
    ~WatchDriver() override;

    static WatchDriver* running();

    void begin();
    bool frameRuns() override;
    bool takeEscape() override;
    bool active() const override;
    void read(int words[2]) override;

    void matchFrameEnded(const SceneGameMain& round);
    bool matchFurtherFrame() const { return runNext_ < runEnd_; }
    int matchPace() const { return pace_; }
    void matchStarting(Match& match);
    void matchEnded(int winner);

    WatchStatus status() const;

private:
    void beginPlay();
    void enterFrame(uint32_t frame);
    SceneGameMain* currentRound() const;
    void takeMarks();
    void compare();
    void showLines(uint32_t target);
    void showWaitingLines();
    void finish(const std::string& line, bool left);

    SceneController& scenes_;
    std::shared_ptr<meet::Client> client_;
    const std::string target_;
    bool playing_ = false;
    bool finished_ = false;
    bool escapeHeld_ = false;
    bool clockWasStepped_ = false;
    int runWhileInactiveBefore_ = 0;
    bool optionsBefore_[2] = {false, false};
    int clientStateShown_ = -1;
    uint32_t seed_ = 0;
    uint32_t runNext_ = 0;  // the frame read() gives the words of next
    uint32_t runEnd_ = 0;
    int pace_ = 1;
    bool catchingUp_ = false;
    uint32_t checkPut_ = 0;
    uint32_t wordsHash_ = 2166136261u;  // of the frames run, as the players' settled words hash
    // Check points: this game's and the players', compared once both are there.
    std::map<uint32_t, uint32_t> ours_;
    std::map<uint32_t, uint32_t> theirs_;
    // The matches' starts and ends (frame, kind << 24 | value), this game's and the players', compared in order.
    std::vector<std::pair<uint32_t, uint32_t>> ourBounds_;
    std::vector<std::pair<uint32_t, uint32_t>> theirBounds_;
    size_t boundsCompared_ = 0;
    size_t marksTaken_ = 0;
    uint32_t checksCompared_ = 0;
    uint32_t outOfStep_ = 0;
    uint32_t outOfStepSaid_ = 0;
    std::string outOfStepWhat_;
    int matchesEnded_ = 0;
    int characters_[2] = {-1, -1};
    std::vector<std::string> shownLines_;
    NetplayMatch match_;
    std::shared_ptr<InputSource> previousSource_;
    std::function<void(Match&)> previousListener_;
};
