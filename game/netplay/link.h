// The link under a network session: one peer, whole messages, two kinds of delivery. The session speaks only to
// this seam; behind it stand the datagram link (the default: a lost packet costs nothing, the next one carries
// what it held), the stream link (-tcp, for networks that block UDP), a room's link through a meeting server
// (meet_link.h: direct or relayed; it tells its room, path and lines through this seam too) and, in tests, an
// in-process link that drops, delays, duplicates and reorders.
//
//     each tick:  link->service(now);
//                 while (link->receive(message)) read it;
//                 link->sendUnreliable(words) / link->sendReliable(check);
//                 link->flush();
//                 if (link->state() == LinkState::kClosed) the session ends with link->endLine();
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace netplay {

enum class LinkState {
    kListening,   // waiting for the one peer (a second one is turned away by the link)
    kConnecting,  // the connect is under way
    kConnected,
    kClosed,      // ended, or never opened: endLine() says why
};

enum class LinkKind : uint8_t {
    kDatagram = 0,
    kStream = 1,
};

struct LinkCounters {
    uint64_t bytesSent = 0;       // as handed to the system, with the link's own headers
    uint64_t bytesReceived = 0;
    uint32_t messagesSent = 0;
    uint32_t messagesReceived = 0;
    uint32_t dropped = 0;         // what came and was refused before the session saw it (a stranger, a malformed
                                  // packet)
    uint32_t excess = 0;          // the peer's messages past what the link holds for the session, and its own
                                  // pings past their rate: dropped, and each counted as garbage by the session
};

// Where a link through a meeting server's room stands, for the pages and the lines (a plain link has no room).
enum class RoomStage {
    kReaching,  // the server's answer is awaited
    kWaiting,   // host: the room is made, the other player not there yet
    kTrying,    // both there: the direct path is tried
    kDirect,    // the path: direct
    kRelayed,   // the path: every packet through the server
    kClosed,
};
struct LinkRoom {
    RoomStage stage = RoomStage::kClosed;
    std::string code;          // the room's code ("" before the server made the host's)
    std::string server;        // the meeting server, "HOST:PORT"
    bool serverGone = false;   // the server is no longer heard (a relayed match ends with it, a direct one goes on)
};

// The largest message either kind carries whole.
constexpr size_t kMaxLinkMessage = 1024;
// Most messages a link holds that the session has not taken. The session takes 256 a poll and a game sends about
// one a frame, so even the backlog of the longest stall a peer waits through (its silence rule and the link's
// margin, some 1,100 messages) fits: only a peer sending far faster than a game fills it.
constexpr size_t kMaxQueuedMessages = 2048;

class Link {
   public:
    virtual ~Link() = default;

    virtual LinkKind kind() const = 0;
    // Moves the link: takes what came, sends what waits, notices a peer arriving and the link ending.
    virtual void service(uint32_t nowMs) = 0;
    virtual LinkState state() const = 0;
    // Why the link closed ("" while it has not).
    virtual const std::string& endLine() const = 0;
    // The local port (listening side) or the peer's ("HOST:PORT" for lines: peerName()).
    virtual int port() const = 0;
    virtual std::string peerName() const = 0;

    // Queues a whole message (at most kMaxLinkMessage bytes) to the connected peer. Reliable: arrives once and in
    // order with the other reliable messages, or the link ends. Unreliable: may be lost, come twice or out of order.
    // False when it cannot be queued (not connected, too large, the link refused it): nothing was sent.
    virtual bool sendReliable(const uint8_t* bytes, size_t size) = 0;
    virtual bool sendUnreliable(const uint8_t* bytes, size_t size) = 0;
    // Hands what the sends queued to the system now. A session that sends after it has taken what came calls it
    // at the end of its tick: else the messages wait for the next service(), a whole frame later.
    virtual void flush() {}
    // The next whole message that came (after service()), false when none is waiting.
    virtual bool receive(std::vector<uint8_t>& message) = 0;

    // A link through a meeting server's room tells where it stands (false, `room` untouched: not a room's link).
    virtual bool room(LinkRoom* room) const {
        (void)room;
        return false;
    }
    // "direct" or "through the server" once a room's path is chosen; "" before, or for a link without one.
    virtual const char* pathWords() const { return ""; }
    // The link's own line says why it closed better than the session's words (a room's: what the meeting server
    // answered, or that it is gone): the session's end uses it as it stands, before play or in it.
    virtual bool endLineStands() const { return false; }

    // How long the session lets the other side be silent before it ends: a link with an end of its own for a silent
    // peer puts that end after it, so the session's rule and line decide.
    virtual void setSilenceLimit(uint32_t ms) { (void)ms; }

    // The session's match has begun: a link that may still change its path (a room's direct path falling back to
    // the relay) keeps the one it has; a path that dies from now on ends the session with its line.
    virtual void keepPath() {}

    // The link's own measure of the round trip in milliseconds (0 before it has one).
    virtual uint32_t roundTripMs() const = 0;
    virtual const LinkCounters& counters() const = 0;

    // Sends what is queued and ends the link, without waiting for the peer. Safe to call twice. The datagram link
    // serves its goodbye on a thread of its own; the stream link sees its last words out in later service() calls
    // while closing() (a link let go before that finishes it within a short bound).
    virtual void close() = 0;
    // True while a closed link still sees its last words to the peer: keep calling service() until it is false.
    virtual bool closing() const { return false; }
};

}  // namespace netplay
