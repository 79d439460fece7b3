// One session of play over the network between two games: the host listens and takes one opponent, the joining
// side connects; both greet each other and refuse a mismatch, the host measures the round trip, chooses the seed
// and the input delay, and from then on both run in lockstep, comparing checksums every 60 frames, until one
// side leaves, the connection ends or the two go out of step. Every end has one line saying why.
//
// The session only moves when asked: poll() once per tick (the frame loop's pass of ProcessMessage delivers the
// network's notifications), then, while playing, give the local word when it is wanted and take the frame's words
// when they are ready. It talks to the network only through the network layer's public entries.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/netplay/lockstep.h"
#include "game/netplay/netplay_protocol.h"

namespace netplay {

constexpr int kDefaultPort = 7460;
// The joining side gives up when the connect and the greeting have not both ended within this time, so that with
// its line shown the title is back within 10 s.
constexpr uint32_t kJoinLimitMs = 7000;
constexpr uint32_t kSilenceLimitMs = 10000;    // nothing from the other side for this long ends the session
constexpr uint32_t kWaitingMarkMs = 500;       // a frame held this long shows "WAITING"
constexpr uint32_t kOwnStallMs = 1000;         // a gap between two polls this long is this game's own stall
constexpr int kRoundTripPings = 4;

struct SessionOptions {
    uint16_t gameVersion = 0;
    uint8_t playOptions = 0;  // kOption... bits
    int delay = -1;           // -1: measured by the host (the joining side's own -delay is a wish it sends)
    uint32_t seed = 0;        // the host's choice (0: taken from the clock at the start)
    bool loopbackOnly = false;  // the host listens on 127.0.0.1 alone (tests)
    // Test hook: how long a silence of the other side ends the session (0: kSilenceLimitMs). Stepped test games
    // on a busy machine can take longer than that to load a scene.
    uint32_t silenceLimitMsForTesting = 0;
};

enum class SessionState {
    kListening,   // host: waiting for an opponent
    kConnecting,  // joining side: the connect is under way
    kGreeting,    // connected: hellos, the round trip, the start
    kPlaying,
    kEnded,
};

enum class EndReason {
    kNone,
    kWeLeft,
    kOpponentLeft,
    kConnectionLost,
    kUnreachable,  // the connect failed or nothing answered
    kMismatch,
    kGarbage,
    kSilent,
    kOutOfStep,
    kNetworkError,  // listening or connecting could not even start
};

class Session {
   public:
    // Starts listening (port 0: any free one; port() tells). A session that could not listen has ended.
    static std::unique_ptr<Session> host(int port, const SessionOptions& options, uint32_t nowMs);
    // Starts connecting to host:port.
    static std::unique_ptr<Session> join(const std::string& host, int port, const SessionOptions& options,
                                         uint32_t nowMs);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes what came, moves the greeting, notices ends and silences.
    void poll(uint32_t nowMs);

    SessionState state() const { return state_; }
    EndReason endReason() const { return endReason_; }
    // The one line that says why the session ended ("" while it runs).
    const std::string& endLine() const { return endLine_; }
    bool isHost() const { return isHost_; }
    int localSide() const { return isHost_ ? 0 : 1; }
    int port() const { return port_; }
    int delay() const { return delay_; }
    uint32_t seed() const { return seed_; }
    // The measured round trip (host; the joining side learns only the delay), milliseconds.
    uint32_t roundTripMs() const { return roundTripMs_; }

    // Playing: the lockstep (frame, readiness, checks).
    Lockstep* lockstep() { return lockstep_.get(); }
    // One tick of play (after poll): gives this side's word for the frame D ahead when the lockstep wants it
    // (`localWord` is asked only then) and sends it; when both words of the current frame are there, takes them
    // into `words` (by side) and returns true: the caller runs the frame. False: the frame is held.
    bool tick(uint32_t nowMs, const std::function<uint8_t()>& localWord, int words[2]);
    // After a frame that ends a 60-frame stretch: this side's checksum, compared, and sent by the next tick in one
    // message with that tick's word.
    void putCheck(uint32_t checksum);
    // True while the frame has been held for kWaitingMarkMs or more.
    bool waitingLong(uint32_t nowMs) const;

    // Leaves on purpose: tells the other side, closes. Ends the session with kWeLeft.
    void leave();

    // Counters: bytes handed to the network each way (with the layer's 4-byte headers) and ticks that found the
    // frame's words missing.
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t bytesReceived() const { return bytesReceived_; }
    uint32_t heldTicks() const { return heldTicks_; }
    // Frames whose words were not all there at the first ask (however briefly they then waited), and the
    // milliseconds those waits lasted.
    uint32_t heldFrames() const { return heldFrames_; }
    uint64_t heldMs() const { return heldMs_; }

   private:
    Session(bool isHost, const SessionOptions& options, uint32_t nowMs);
    void send(const Message& message);
    void flush();
    void receive(uint32_t nowMs);
    void handle(const Message& message, uint32_t nowMs);
    void handleHello(const Message& message, uint32_t nowMs);
    void beginPlay(uint32_t seed, int delay);
    void end(EndReason reason, const std::string& line);
    // The other side left or the connection ended.
    void peerGoes(EndReason reason, const std::string& line);
    void closeConnection();

    bool isHost_;
    SessionOptions options_;
    SessionState state_;
    EndReason endReason_ = EndReason::kNone;
    std::string endLine_;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string peerName_;
    Decoder decoder_;
    std::vector<uint8_t> outgoing_;
    Message ours_;
    bool theirHelloSeen_ = false;
    uint8_t theirAskedDelay_ = kNoDelayAsked;
    int pingsDone_ = 0;
    bool pingOut_ = false;
    uint32_t roundTripMs_ = 0;
    int delay_ = 0;
    uint32_t seed_ = 0;
    uint32_t startedMs_;
    uint32_t lastHeardMs_;
    uint32_t lastPollMs_ = 0;
    bool polled_ = false;
    uint32_t heldSinceMs_ = 0;
    bool holding_ = false;
    std::unique_ptr<Lockstep> lockstep_;
    EndReason peerGone_ = EndReason::kNone;
    std::string peerGoneLine_;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
    uint32_t heldTicks_ = 0;
    uint32_t heldFrames_ = 0;
    uint64_t heldMs_ = 0;
};

// The delay that covers a round trip: the fewest frames of 1/60 s that last as long, at least 1, at most 8.
int delayForRoundTrip(uint32_t roundTripMs);

// "HOST[:PORT]" into its parts (the default port when none is given). False for an empty host or a port outside
// 1..65535.
bool parseHostAndPort(const std::string& text, std::string* host, int* port);

}  // namespace netplay
