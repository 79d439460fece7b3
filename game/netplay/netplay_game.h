// Versus over the network in the game: `-host [PORT]` or `-join HOST[:PORT]` (and `-delay N`, `-lockstep`, `-tcp`)
// start the run on a waiting page; once the two games have greeted each other both go to the versus character choice, the
// host as 1P and the joining side as 2P. From then on the pages run every frame in lockstep (a frame's scene
// updates only when both sides' input words for it are there) and a match's play runs ahead on the other side's
// predicted words, put back to the first wrong one and run again (see rollback.h); each side's own keyboard or pad
// gives its word, the game clock steps 12 ms a frame and the looks' random numbers restart from the session's
// seed each frame (each frame run again too), so both machines run the same session. A match leads back to the
// character choice for a rematch. Escape leaves to the title and tells the other side; every end of the session
// shows its one line for a few seconds, then the title.
#pragma once

#include <memory>
#include <string>

#include "game/netplay/netplay_session.h"
#include "game/shell/frame.h"
#include "game/shell/input_poll.h"

class SceneController;
class SceneGameMain;

struct NetplayCommand {
    bool host = false;
    bool join = false;
    int port = netplay::kDefaultPort;
    std::string address;  // join
    int delay = -1;       // -1: not given (rollback: L 1; lockstep: D measured by the host)
    bool lockstep = false;  // -lockstep: every frame waits for both words
    bool tcp = false;       // -tcp: a stream link instead of datagrams (both sides must agree)
    bool loopbackOnly = false;  // the host listens on 127.0.0.1 alone (tests)
    // A room on a meeting server instead (-host @SERVER, -join CODE@SERVER): the server ("": none), its port, the
    // code to join; and the room link's test hooks (see netplay::RoomOptions).
    std::string meetServer;
    int meetPort = 0;
    std::string roomCode;
    bool dropPeerProbesForTesting = false;
    uint32_t serverSilenceMsForTesting = 0;
    uint32_t seed = 0;          // host: the match seed (0: taken from the clock; tests fix it)
    uint32_t silenceLimitMsForTesting = 0;  // see netplay::SessionOptions
    // Test hook: the joining side's limit on the connect and the greeting (0: the game's own, kJoinLimitMs or
    // kRoomJoinLimitMs). Two stepped test games on a busy machine can take longer than that to greet.
    uint32_t joinLimitMsForTesting = 0;
    std::string recordFolder;   // where a record of going out of step is written ("": the current folder, beside
                                // the log; tests keep it out of the shared resource tree)
    // host: -watchers [SERVER[:PORT]]: the match is fed to watchers (watch_feed.h), served by this game on the port
    // after its own or through a room on the meeting server named.
    bool watchers = false;
    std::string watchServer;
    int watchServerPort = 0;
};

// Starts hosting or joining on `scenes` (its current scene is replaced by the waiting page) and installs the
// frame gate that drives the session. The session's options are the option values set now.
void startNetplay(SceneController& scenes, const NetplayCommand& command);

struct NetplayCounters {
    uint32_t framesRun = 0;        // session frames run (a frame run again after a put-back counts once)
    uint32_t heldFrames = 0;       // frames held waiting for the other side (any mode)
    uint32_t rollbacks = 0;        // times a match was put back to an earlier frame
    uint64_t framesRunAgain = 0;   // frames run again after put-backs, all together
    uint32_t mostRunAgain = 0;     // the most frames run again in one put-back
    uint32_t syncWaits = 0;        // frames this side waited so the other could catch up (time sync)
    uint32_t confirmedFrame = 0;   // frames whose both words are known
};
NetplayCounters currentNetplayCounters();   // of the session running now (zeros when none)

// The session the running gate drives (null when none): for tests and benchmarks.
netplay::Session* currentNetplaySession();
// The line the last session ended with ("" while one runs or none has).
const std::string& lastNetplayEndLine();

