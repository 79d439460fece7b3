// The driver of a network session in the frame loop: the frame gate that polls the session and lets a frame run
// only when the session's plan says so, and the input source that gives each frame the plan's words. It keeps the
// match's snapshots for put-backs and puts the match back when a plan runs frames again.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/netplay/netplay_lines.h"
#include "game/netplay/netplay_match.h"
#include "game/netplay/netplay_session.h"
#include "game/netplay/netplay_snapshots.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"

class SceneController;
class SceneGameMain;
class WatchFeed;

class NetplayDriver : public FrameGate, public InputSource, public std::enable_shared_from_this<NetplayDriver> {
public:
    NetplayDriver(SceneController& scenes, std::unique_ptr<netplay::Session> session, std::string joinTarget,
                  std::string recordFolder);
    ~NetplayDriver() override;

    // The driver of the session now running (null when none).
    static NetplayDriver* running();
    // The line the last session ended with ("" while one runs or none has).
    static const std::string& lastEndLine();
    static void clearLastEndLine();

    netplay::Session* session() { return session_.get(); }

    // Starts driving: the waiting page's lines, the game kept at full pace behind other windows.
    void begin();

    bool frameRuns() override;
    bool takeEscape() override;
    bool active() const override;
    void gameEnds() override;
    // pollInput asks for each frame the plan runs, in order (a match's further frames from within its update).
    void read(int words[2]) override;

    // A frame of the network match has ended in `round`: a 60-frame point's checksum is put (again, when the frame
    // ran again).
    void matchFrameEnded(const SceneGameMain& round);
    // Asked before each further frame of a match's update: a frame that may leave the round runs only on known words.
    bool matchFurtherFrame(const SceneGameMain& round);
    int matchPace() const { return pace_; }
    // A network match starts (told before its first scene).
    void matchStarting(Match& match);
    // The network match ended (its winner, -1: none).
    void matchEnded(int winner);
    // The host's feed for watchers (none: not watched); `playOptions` are the session's bits.
    void setWatchFeed(std::shared_ptr<WatchFeed> feed, uint8_t playOptions);

private:
    void beginPlay();
    void enterFrame(uint32_t frame);
    SceneGameMain* currentRound() const;
    bool playFrame(uint32_t now);
    void tellRoom();
    void finish();
    void showWaitingLines();

    SceneController& scenes_;
    std::unique_ptr<netplay::Session> session_;
    const std::string joinTarget_;
    const std::string recordFolder_;
    bool playing_ = false;
    bool finished_ = false;
    bool escapeHeld_ = false;
    bool lingering_ = false;  // finished, the gate kept only for the link's close
    bool clockWasStepped_ = false;
    int runWhileInactiveBefore_ = 0;
    NetplaySnapshots snapshots_{netplay::kRollbackFrames + 2};
    uint32_t runNext_ = 0;  // the frame read() gives the words of next
    uint32_t runEnd_ = 0;   // the end of the last plan
    int pace_ = 1;
    uint32_t checkPut_ = 0;
    std::shared_ptr<WatchFeed> watchFeed_;
    uint8_t playOptions_ = 0;
    std::string watchCodeShown_;
    NetplayPlayLines lines_;
    std::vector<std::string> waitingShown_;  // the waiting page's lines as last put
    bool roomCodeTold_ = false;
    std::string roomPathTold_;  // the path last told ("" before)
    NetplayMatch match_;
    std::shared_ptr<InputSource> previousSource_;
    MatchStartListener previousListener_;
};
