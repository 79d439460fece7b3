// The screen lines of a network session in play: WAITING while the other side's words are long in coming, and the
// character choice's bottom line (which side this is, the delay). Put again only when what they say changes.
#pragma once

#include <stdint.h>

class SceneController;

namespace netplay {
class Session;
}

class NetplayPlayLines {
public:
    // Once a frame of play, after the session's tick.
    void show(SceneController& scenes, netplay::Session& session, uint32_t now);
    // Both sides chose: the choice's line goes now, not to come back while the choice fades out (the match's
    // loading screen has its own caption there).
    void matchChosen();

private:
    bool shownWaiting_ = false;
    bool shownChoosing_ = false;
    bool matchChosen_ = false;  // both chose: the choice only fades out before the match
};
