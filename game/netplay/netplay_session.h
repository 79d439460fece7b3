// One session of play over the network between two games: the host listens and takes one opponent, the joining
// side connects; both greet each other and refuse a mismatch (the mode too), the host measures the round trip,
// chooses the seed and the delays, and from then on both run the same frames (rollback.h: in lockstep, or a
// match's play ahead on predicted words), comparing checksums every 60 frames, until one side leaves, the
// connection ends or the two go out of step. Every end has one line saying why.
//
// The session only moves when asked: poll() once per tick, then, while playing, tick(): it gives the local words
// when they are wanted and says which frames to run. It owns its link (link.h) and talks to the network only
// through it: the words go unreliable, every packet carrying all this side's words the other side has not
// acknowledged; the rest goes reliable.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <deque>
#include <vector>

#include "game/netplay/lockstep.h"
#include "game/netplay/rollback.h"
#include "game/netplay/netplay_protocol.h"
#include "game/netplay/link.h"
#include "meet/meet_stall.h"

namespace netplay {

constexpr int kDefaultPort = 7460;
// The joining side gives up when the connect and the greeting have not both ended within this time, so that with
// its line shown the title is back within 10 s.
constexpr uint32_t kJoinLimitMs = 7000;
constexpr uint32_t kSilenceLimitMs = 10000;    // nothing from the other side for this long ends the session
constexpr uint32_t kWaitingMarkMs = 500;       // a frame held this long shows "WAITING"
constexpr int kRoundTripPings = 5;  // the delay follows their median
constexpr uint32_t kPingSpacingMs = 200;     // pings sent at most this often; one unanswered this long goes again
constexpr uint32_t kPingRetryMs = 1000;
constexpr int kPongsPerSecond = 8;           // pings answered at most so many a second (a flood is not echoed);
                                             // in play, late pings and pongs past this rate are garbage
constexpr int kMaxMessagesPerPoll = 256;     // a flooding peer cannot hold a frame for long
// Packets that are not the match's (malformed, of another session, out of turn where loss explains nothing)
// are dropped and counted; past this many, less kForgivenPerSecond a second, the peer is ended as sending garbage.
constexpr int kGarbageLimit = 200;
constexpr int kForgivenPerSecond = 20;
constexpr uint32_t kCheckGraceFrames = 5000 / kFrameMs;  // a check may come this late behind its words (and more)
constexpr int kLossWindow = 128;                    // packets over which the loss is measured
struct SessionOptions {
    uint16_t gameVersion = 0;
    uint8_t playOptions = 0;  // kOption... bits
    // Lockstep: D (-1: measured by the host). Rollback: L (-1: kDefaultLocalDelay), D is measured. The joining side's
    // own -delay is a wish it sends; the host's wins.
    int delay = -1;
    bool lockstep = false;    // every frame waits for both words (-lockstep); else a match's play predicts
    uint32_t seed = 0;        // the host's choice (0: taken from the clock at the start)
    bool loopbackOnly = false;  // the host listens on 127.0.0.1 alone (tests)
    LinkKind link = LinkKind::kDatagram;  // -tcp: a stream
    uint32_t joinLimitMs = 0;  // the joining side's limit on the connect and the greeting (0: kJoinLimitMs)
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
    // Starts listening (port 0: any free one; port() tells) on the link options.link names. A session that could
    // not listen has ended.
    static std::unique_ptr<Session> host(int port, const SessionOptions& options, uint32_t nowMs);
    // Starts connecting to host:port.
    static std::unique_ptr<Session> join(const std::string& host, int port, const SessionOptions& options,
                                         uint32_t nowMs);
    // The same over a link made by the caller (a test's own): listening or connecting, or connected already.
    static std::unique_ptr<Session> host(std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs);
    static std::unique_ptr<Session> join(std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes what came, moves the greeting, notices ends and silences. Once ended, sees the link's close through.
    void poll(uint32_t nowMs);
    // Ended, and its link's last words still on their way: polls go on seeing them out (none of them waits).
    bool linkClosing() const;
    // The game ends: a session still running is left (the player ended the game: leave()), and the link is let go
    // now, a close still under way finished first within its bound (the stream link's wait for the peer's end), so
    // that it never outlives the network layer under it. The datagram link's goodbye runs on its own thread, which
    // the process waits for as it ends.
    void letLinkGo();

    SessionState state() const { return state_; }
    EndReason endReason() const { return endReason_; }
    // The one line that says why the session ended ("" while it runs).
    const std::string& endLine() const { return endLine_; }
    bool isHost() const { return isHost_; }
    int localSide() const { return isHost_ ? 0 : 1; }
    int port() const { return port_; }
    // D: the delay of the pages (and of every frame in lockstep mode).
    int delay() const { return delay_; }
    // L: the local delay of a match's play in rollback mode.
    int localDelay() const { return localDelay_; }
    bool lockstepMode() const { return options_.lockstep; }
    uint32_t seed() const { return seed_; }
    // The round trip in milliseconds: the link's own measure, on both sides (until it has one: the host's pings).
    uint32_t roundTripMs() const;
    // The round trip the host's pings measured for the delay (0 on the joining side).
    uint32_t pingRoundTripMs() const { return roundTripMs_; }
    // Frames the last put-back ran again (0 before any).
    uint32_t lastRunAgain() const { return engine_ ? engine_->counters().lastRunAgain : 0; }
    // The share of the other side's packets lost over the last kLossWindow of them, in percent (late ones that
    // came after all count as come).
    int lossPercent() const;

    // Playing: the frame engine, and its lockstep of the confirmed words (confirmed frame, checks).
    Rollback* engine() { return engine_.get(); }
    Lockstep* lockstep() { return engine_ ? &engine_->lockstep() : nullptr; }

    struct TickMode {
        bool inMatch = false;    // a match's play: the local delay is L (rollback mode)
        bool speculate = false;  // the next frame may run on a predicted word (the caller can put it back)
    };
    // One tick of play (after poll): sends the checksums whose frames settled, gives this side's words as they are
    // wanted (`localWord` is asked only then, once per word) and sends them, and says which frames to run:
    // none (held), or plan.count() from plan.first (after putting the state back to before it when plan.again),
    // each with wordsOf.
    FramePlan tick(uint32_t nowMs, const TickMode& mode, const std::function<uint8_t()>& localWord);
    // The same with this tick's reading of the local keys: keys seen on ticks that gave no word (a held frame, or
    // the delay shrinking) go with the next word given, so a key pressed and let go meanwhile is not lost.
    FramePlan tickWithKeys(uint32_t nowMs, const TickMode& mode, uint8_t keys);
    // The same for one frame in lockstep: true with its words (by side) when it runs.
    bool tick(uint32_t nowMs, const std::function<uint8_t()>& localWord, int words[2]);
    void wordsOf(uint32_t frame, int words[2]) const { engine_->wordsOf(frame, words); }
    // Only the frames before `end` of the last plan ran.
    void cutBack(uint32_t end) { engine_->cutBack(end); }
    // After frame f ran, when f + 1 ends a 60-frame stretch: this side's checksum of the state after f + 1 frames.
    // Once those frames have settled it is compared, and sent by a tick in one message with that tick's words.
    void putCheck(uint32_t frame, uint32_t checksum);
    // True while the frame has been held for kWaitingMarkMs or more.
    bool waitingLong(uint32_t nowMs) const;

    // Leaves on purpose: tells the other side, closes. Ends the session with kWeLeft.
    void leave();
    // This game cannot go on with the session (it could not put its match back): ends it as out of step with `line`.
    void fail(const std::string& line);

    // Counters: bytes handed to the network each way (as the link counts them, with its headers) and ticks that
    // found the frame's words missing.
    uint64_t bytesSent() const;
    uint64_t bytesReceived() const;
    // Packets dropped: malformed ones, ones of another session, and input ranges that started past a gap (left
    // for a later packet, which covers them).
    uint32_t malformedPackets() const { return malformed_; }
    uint32_t foreignPackets() const { return foreign_; }
    // Messages past what a game sends: past what the link holds for this side (LinkCounters::excess), and pings
    // or pongs in play past their rate.
    uint32_t excessPackets() const { return excess_; }
    uint32_t gapPackets() const { return gaps_; }
    uint32_t sessionId() const { return sessionId_; }
    Link* link() { return link_.get(); }
    uint32_t heldTicks() const { return heldTicks_; }
    // Frames whose words were not all there at the first ask (however briefly they then waited), and the
    // milliseconds those waits lasted.
    uint32_t heldFrames() const { return heldFrames_; }
    uint64_t heldMs() const { return heldMs_; }

   private:
    Session(bool isHost, std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs);
    static std::unique_ptr<Session> make(bool isHost, std::unique_ptr<Link> link, const SessionOptions& options,
                                         uint32_t nowMs);
    // False when a reliable message could not be sent: the session has ended.
    bool sendReliable(const Message& message);
    void sendInputs();
    // Reads what the link holds, kMaxMessagesPerPoll at most; true when it has read all of it.
    bool receive(uint32_t nowMs);
    void handle(const Message& message, uint32_t nowMs);
    void handleHello(const Message& message, uint32_t nowMs);
    void handlePong(const Message& message, uint32_t nowMs);
    void handleInputs(const Message& message);
    void sendPing(uint32_t nowMs);
    void beginPlay(uint32_t seed, int delay, int localDelay, uint32_t sessionId);
    void sendSettledChecks();
    // `count` packets that are not the match's: dropped and counted, and the peer ended once they are too many.
    void dropBad(uint32_t nowMs, const char* what, uint32_t count = 1);
    // The link's count of the peer's excess, as garbage.
    void takeLinkExcess(uint32_t nowMs);
    // A ping or pong in play (one sent before the start may come late): dropped; past the rate, garbage.
    void lateRoundTripMessage(uint32_t nowMs);
    void noteSequence(uint32_t sequence);
    void end(EndReason reason, const std::string& line);
    // The other side left or the connection ended.
    void peerGoes(EndReason reason, const std::string& line);
    void closeConnection();
    uint32_t joinLimitMs() const { return options_.joinLimitMs != 0 ? options_.joinLimitMs : kJoinLimitMs; }
    uint32_t silenceLimitMs() const {
        return options_.silenceLimitMsForTesting != 0 ? options_.silenceLimitMsForTesting : kSilenceLimitMs;
    }

    bool isHost_;
    SessionOptions options_;
    SessionState state_;
    EndReason endReason_ = EndReason::kNone;
    std::string endLine_;
    std::unique_ptr<Link> link_;
    int port_ = 0;
    std::string peerName_;
    Message ours_;
    bool theirHelloSeen_ = false;
    uint8_t theirAskedDelay_ = kNoDelayAsked;
    std::vector<uint32_t> roundTrips_;
    bool pingOut_ = false;
    uint32_t pingSentMs_ = 0;
    bool pingSent_ = false;
    uint32_t pongWindowMs_ = 0;
    int pongsInWindow_ = 0;
    uint32_t roundTripMs_ = 0;
    int delay_ = 0;
    int localDelay_ = 0;
    uint32_t seed_ = 0;
    uint32_t sessionId_ = 0;
    uint32_t startedMs_;
    uint32_t lastHeardMs_;
    uint32_t lastPollMs_ = 0;
    bool receiving_ = false;  // within receive(): a failed send does not read again
    bool pathKept_ = false;  // the link was told the match began (keepPath)
    meet::OwnStall pollStall_;  // the gaps between polls that were this game's own stalls
    uint32_t heldSinceMs_ = 0;
    bool holding_ = false;
    std::unique_ptr<Rollback> engine_;
    uint8_t keysMeanwhile_ = 0;
    EndReason peerGone_ = EndReason::kNone;
    std::string peerGoneLine_;
    // This side's words from unackedFirst_ on, until the other side says it has them.
    std::deque<uint8_t> unacked_;
    uint32_t unackedFirst_ = 0;
    uint32_t nextSequence_ = 1;
    // The other side's packets: the newest sequence number seen and which of the kLossWindow before it came.
    bool sequenceSeen_ = false;
    uint32_t firstSequence_ = 0;
    uint32_t newestSequence_ = 0;
    uint64_t seenBits_[kLossWindow / 64] = {};
    uint32_t malformed_ = 0;
    uint32_t foreign_ = 0;
    uint32_t excess_ = 0;
    uint32_t linkExcessSeen_ = 0;
    uint32_t lateWindowMs_ = 0;
    int lateInWindow_ = 0;
    uint32_t gaps_ = 0;
    int garbageLevel_ = 0;
    uint32_t garbageForgivenMs_ = 0;
    uint32_t heldTicks_ = 0;
    uint32_t heldFrames_ = 0;
    uint64_t heldMs_ = 0;
};

// The lockstep delay for a round trip: the one-way trip in 12 ms frames, plus the frame a word waits to be sent
// (about round trip / 24 ms + 1), at most 8.
int delayForRoundTrip(uint32_t roundTripMs);
// The middle of the round trips measured (the upper middle of an even count); 0 for none.
uint32_t medianRoundTrip(std::vector<uint32_t> trips);

// "HOST[:PORT]" into its parts (the default port when none is given). False for an empty host or a port outside
// 1..65535.
bool parseHostAndPort(const std::string& text, std::string* host, int* port);

}  // namespace netplay
