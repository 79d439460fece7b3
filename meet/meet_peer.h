// One ENet peer as a link: the game's datagram link, a room's direct path and the meeting client's talk with its
// server each hold one. What any of them owes ENet is done here once: the check of a datagram's ENet header before
// ENet reads it, the connect word, the goodbye's word and hand-off, the timeouts and the throttle, the largest packet
// and what a peer may make ENet hold, and the count of bytes with the UDP/IP headers. The host (the socket) stays its
// owner's: a room's direct path shares the meeting client's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

// ENet's types, named only: a header of ours that games and tests include must not bring in the system's socket
// headers (their order against windows.h matters).
typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;
typedef struct _ENetAddress ENetAddress;

namespace meet {

// Every UDP datagram costs an IPv4 header (20) and a UDP header (8) besides ENet's own.
constexpr uint64_t kUdpIpHeaderBytes = 28;
// Bytes of a peer's packets ENet may hold that its owner has not taken: an honest peer's backlog is a few hundred
// small messages; past it ENet drops what comes and a reliable one is sent again.
constexpr size_t kPeerWaitingBytes = 256 * 1024;
// What a goodbye says: the peer left on purpose (the game's leave, the room's, a client leaving its server).
constexpr uint32_t kPeerBye = 1;
// What a host that turns a connect away says, so the other side's line can tell why.
constexpr uint32_t kPeerByeBusy = 2;
constexpr uint32_t kPeerByeNotOurs = 3;
// ENet's own end of a peer gone silent lies this far above the silence rule of whoever judges it (the session's
// 10 s: 13 s), so that rule and its line decide.
constexpr uint32_t kPeerTimeoutAboveSilenceMs = 3000;
constexpr uint32_t kPeerTimeoutMs = 10000 + kPeerTimeoutAboveSilenceMs;

// Gives `host` the bounds a peer may not pass (no packet past `largestPacket`: ENet would otherwise put together up
// to 32 MB from fragments before its owner saw the size; little held untaken) and the hook that sees every datagram
// before ENet reads it (ENet's intercept callback: 1 keeps the datagram from ENet).
typedef int (*DatagramHook)(ENetHost* host, ENetEvent* event);
void limitHost(ENetHost* host, size_t largestPacket, DatagramHook intercept);

// True when the datagram ENet is about to read (`host`'s received one) must not reach it: malformed (not ENet's
// protocol the way we speak it: a header, whole commands of known kinds whose data lies inside the datagram; no
// compression, no checksum), to a slot that is free or holds someone at another address, or a connect when the
// host `takesConnects` not. ENet would pass over most of these silently; refused here, they are counted.
bool datagramRefused(const ENetHost* host, bool takesConnects);

// True when the datagram is ENet's connect (to no peer yet, its first command a connect), with the word it carries.
bool readConnectWord(const uint8_t* data, size_t size, uint32_t* word);

// Adds `host`'s bytes since the last call, with the UDP/IP headers, to the 64-bit totals, and starts ENet's anew.
void takeHostTotals(ENetHost* host, uint64_t* sent, uint64_t* received);

// Unreliable packets to `peer` are never thinned out by ENet's throttle: it would thin out a session's words on
// jitter, and a lost one costs more than its bytes.
void unthrottle(ENetPeer* peer);

// ENet's start-up and end, counted: several links, clients and goodbyes may live in one process.
bool acquireEnet();
void releaseEnet();

struct PeerLinkCounters {
    uint32_t messagesSent = 0;
    uint32_t messagesReceived = 0;
    uint32_t dropped = 0;  // packets past the largest message
    uint32_t excess = 0;   // messages past the queue's bound
};

class PeerLink {
   public:
    enum class State { kIdle, kConnecting, kConnected, kClosed };

    struct Settings {
        // The connect carries it (the game's word, a room's token, the server's cookie); a listening side takes a
        // connect only with it.
        uint32_t connectWord = 0;
        // The largest message, and how many that came may wait untaken (past it they are the peer's excess).
        size_t largestMessage = 1024;
        size_t maxQueued = 2048;
        // ENet's timeout limit (its retries before the time counts at all; 0: the time alone).
        uint32_t timeoutLimit = 0;
        // The host that turned a connect away said why (kPeerByeBusy, kPeerByeNotOurs): lines naming it so.
        bool hearsRefusals = false;
    };

    explicit PeerLink(const Settings& settings);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    // The joining side: connects from `host` to `to`. `peerName` names the other side in lines; `unreachableLine`
    // is the line of a connect that is never answered. False (closed with its line) when ENet had no slot.
    bool connect(ENetHost* host, const ENetAddress& to, const std::string& peerName,
                 const std::string& unreachableLine);
    // The listening side: waits for a connect (accept()).
    void listen() { state_ = State::kConnecting; }
    // Takes the connect that came as this link's peer (the caller checked it: connectAllowed()).
    void accept(ENetPeer* peer, const std::string& peerName);
    // Whether a connect with `word` would be taken now: listening, no peer yet, the word ours.
    bool connectAllowed(uint32_t word) const;
    // Tells a connect that is not taken why at once (kPeerByeBusy, kPeerByeNotOurs, or 0 to say nothing) and frees
    // its slot.
    static void turnAway(ENetPeer* peer, uint32_t word);

    // Whether an ENet event is this link's: its peer's.
    bool owns(const ENetPeer* peer) const { return peer != nullptr && peer == peer_; }
    // Takes one of its peer's events: the connect made, a message, the end (with the line that says why). A
    // message's packet is destroyed here.
    void handle(const ENetEvent& event);

    // Queues a whole message (1 to largestMessage bytes) on the reliable, ordered channel or the unsequenced one.
    bool send(const uint8_t* bytes, size_t size, bool reliable);
    // The next message that came, and whether reliably; false when none waits.
    bool receive(std::vector<uint8_t>& message, bool* reliable = nullptr);

    State state() const { return state_; }
    const std::string& endLine() const { return endLine_; }
    const std::string& peerName() const { return peerName_; }
    ENetPeer* peer() const { return peer_; }
    const PeerLinkCounters& counters() const { return counters_; }
    // ENet's measure, 0 until the first acknowledgement was measured (it starts from a guess).
    uint32_t roundTripMs() const;
    // How long the connected peer has not been heard from, in ENet's time as of `host`'s last service.
    uint32_t quietMs(const ENetHost* host) const;

    // ENet's own end of a silent peer: this long (the silence rule above it: silenceLimitMs + 3 s for a rule).
    void setTimeoutMs(uint32_t ms);
    uint32_t timeoutMs() const { return timeoutMs_; }
    // This program's own stall, added to the timeout until the peer is heard again (overdue() false).
    void setStallGrace(uint32_t ms);
    // A message to the peer waits for its acknowledgement past its due time (the grace is still needed).
    bool overdue() const;

    // Leaves on purpose: a connected peer is told (after what is still on its way) and the link closes with "closed";
    // returns the peer, whose goodbye its host's owner serves (serveGoodbyeApart), or null when there is nothing to
    // see through (the peer is let go at once). Nothing that comes later is taken; what came before still is.
    ENetPeer* leave();
    // Drops what came and was not taken.
    void clearReceived() { incoming_.clear(); }
    // The host was let go with the peer in it (its goodbye sees it through): forget the peer.
    void forgetPeer() { peer_ = nullptr; }
    // Ends the link with `line` (the first line stands), the peer let go at once.
    void closeWith(const std::string& line);
    // As closeWith, the peer told at once (one goodbye datagram with `word`, not waited for) and what came and was
    // not taken dropped: a server that turned us away, or named another port, frees our slot at once.
    void dropWith(const std::string& line, uint32_t word);

   private:
    void applyTimeout();

    Settings settings_;
    State state_ = State::kIdle;
    std::string endLine_;
    std::string peerName_;
    std::string unreachableLine_;
    ENetPeer* peer_ = nullptr;
    bool leaving_ = false;  // told to go, its goodbye still on the way
    uint32_t timeoutMs_ = kPeerTimeoutMs;
    uint32_t graceMs_ = 0;
    uint32_t connectedClock_ = 0;  // ENet's time when the connect was made
    std::deque<std::pair<std::vector<uint8_t>, bool>> incoming_;
    PeerLinkCounters counters_;
};

}  // namespace meet
