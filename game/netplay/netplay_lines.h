// The screen lines of a network session in play: WAITING while the other side's words are long in coming, the
// connection in a match's left margin (round trip, the frames the last put-back ran again, the loss seen), and the
// character choice's bottom line (which side this is, the delay, a room's path). Put again only when what they say
// changes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class SceneController;

namespace netplay {
class Session;
}

// The connection's rows in a match's left margin, where a replay's mark stands: the margin holds 13 characters, so
// "NET 96ms RB 3 LOSS 2%" stands as three rows; a room's match adds its path as a fourth, DIRECT or VIA SERVER
// (`path`: the link's pathWords(), "" for none).
std::vector<std::string> netplayConnectionRows(uint32_t roundTripMs, uint32_t lastRunAgain, int lossPercent,
                                               const std::string& path = "");
constexpr uint32_t kConnectionRowsMs = 500;  // their figures change twice a second at most

class NetplayPlayLines {
public:
    // Once a frame of play, after the session's tick.
    void show(SceneController& scenes, netplay::Session& session, uint32_t now);
    // Both sides chose: the choice's line goes now, not to come back while the choice fades out (the match's
    // loading screen has its own caption there).
    void matchChosen();

private:
    bool shownWaiting_ = false;
    std::vector<std::string> shownConnection_;
    uint32_t connectionShownMs_ = 0;
    bool shownChoosing_ = false;
    bool matchChosen_ = false;  // both chose: the choice only fades out before the match
};
