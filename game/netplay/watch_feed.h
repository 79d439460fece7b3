// A playing host's feed for watchers: every settled frame's words once, the check points' checksums, the match
// settings and the matches' boundaries, handed to a meeting-server client on a thread of its own, so that however
// the server or the watchers fare the players' frames never wait for them. With `-watchers` alone the host runs a
// meeting server of its own for them (one room, its code drawn as a meeting server draws any, on the port after the
// game's); with `-watchers SERVER` the feed
// makes a room on that server and the page shows its code.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meet/meet_protocol.h"

namespace meet {
class Client;
class Server;
}  // namespace meet

namespace netplay {
class Rollback;
}

// A host serving its own watchers takes them on the game's port plus this.
constexpr int kHostedWatchPortOffset = 1;

struct WatchFeedOptions {
    // The meeting server to feed ("": the host serves its watchers itself on hostedPort).
    std::string server;
    int serverPort = meet::kDefaultPort;
    int hostedPort = 0;         // 0: any free one (tests; hostedPortNow() tells)
    bool loopbackOnly = false;  // the hosted server listens on 127.0.0.1 alone (tests)
};

class WatchFeed {
   public:
    // Opens the hosted server (when there is one: a bind, no wait) and starts the feed's thread, whose client makes
    // the room.
    explicit WatchFeed(const WatchFeedOptions& options);
    // Lets the thread go on alone until what was given has gone (or a bound passes), then it ends by itself.
    ~WatchFeed();
    WatchFeed(const WatchFeed&) = delete;
    WatchFeed& operator=(const WatchFeed&) = delete;

    // The session started play: what a watcher needs to run it. The engine keeps its settled frames from now on.
    void begin(netplay::Rollback& engine, uint32_t seed, uint8_t playOptions, bool lockstep);
    // After each tick of play: the frames and checks that settled since, with the matches' boundaries whose frames
    // they reach.
    void step(netplay::Rollback& engine);
    // A match starts before session frame `frame`, or ended after `frame` frames with `winner` (-1: none).
    void matchStarted(uint32_t frame);
    void matchEnded(uint32_t frame, int winner);
    // The session ended: the last settled frames go, and the end.
    void end(netplay::Rollback* engine);

    // The room's code once the server made it ("" before: the feed's thread makes it, either server), the line of a
    // feed that could not start or was turned away ("" while none), and the hosted server's port (0: none).
    std::string code() const;
    std::string problem() const;
    int hostedPortNow() const { return hostedPort_.load(); }
    // Frames given to the client so far (for tests).
    uint32_t framesGiven() const { return wordsGiven_; }

    struct Shared;  // what the thread and the game share

   private:
    void releaseMarksLocked(uint32_t upTo);

    std::shared_ptr<Shared> shared_;
    std::atomic<int> hostedPort_{0};
    uint32_t wordsGiven_ = 0;
    // Boundaries wait for the words of their frames, so that marks go mostly in frame order with the checks.
    std::vector<std::pair<uint32_t, uint32_t>> boundaries_;  // frame, kind << 24 | value
    bool running_ = false;  // the thread started (else nothing is queued)
    bool begun_ = false;
    bool ended_ = false;
};
