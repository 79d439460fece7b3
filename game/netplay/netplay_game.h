// Versus over the network in the game: `-host [PORT]` or `-join HOST[:PORT]` (and `-delay N`) start the run on a
// waiting page; once the two games have greeted each other both go to the versus character choice, the host as 1P
// and the joining side as 2P, and from then on every frame runs in lockstep: its scene updates only when both
// sides' input words for it are there (each side's own keyboard or pad gives its word), the game clock steps
// 12 ms a frame and the looks' random numbers restart from the session's seed each frame, so both machines run the
// same session. A match leads back to the character choice for a rematch. Escape leaves to the title and tells
// the other side; every end of the session shows its one line for a few seconds, then the title.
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
    int delay = -1;       // -1: measured by the host
    bool loopbackOnly = false;  // the host listens on 127.0.0.1 alone (tests)
    uint32_t seed = 0;          // host: the match seed (0: taken from the clock; tests fix it)
    uint32_t silenceLimitMsForTesting = 0;  // see netplay::SessionOptions
    std::string recordFolder;   // where a record of going out of step is written ("": the current folder, beside
                                // the log; tests keep it out of the shared resource tree)
};

// Starts hosting or joining on `scenes` (its current scene is replaced by the waiting page) and installs the
// frame gate that drives the session. The session's options are the option values set now.
void startNetplay(SceneController& scenes, const NetplayCommand& command);

// The session the running gate drives (null when none): for tests and benchmarks.
netplay::Session* currentNetplaySession();
// The line the last session ended with ("" while one runs or none has).
const std::string& lastNetplayEndLine();

// The state checksum a session compares at its check points: the match state while a match runs, else what the
// character choice shows (cursors and choices), else the session's words so far.
uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash);
