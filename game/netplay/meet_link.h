// A session's link through a meeting server (-host @SERVER, -join CODE@SERVER): the room is made or joined, the
// players learn each other's addresses, the direct path is tried, and once it is chosen the session runs over a
// datagram connection from the client's own socket (direct) or over the server's relay. Should the direct connect
// fail, or the direct path go silent or end before the session keeps its path (a match's first frame), the room goes
// through the server after all: each side tells the other how many reliable messages it took on the direct path and
// sends the rest again through the server, so the session sees every one once and in order. Until the path is
// chosen the link waits (listening for the host, connecting for the joining side); a room that cannot be had
// closes it with the reason.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "game/netplay/link.h"

namespace meet {
class Client;
}

namespace netplay {

class RoomDirectPath;
class RoomRelayPath;

struct RoomOptions {
    std::string server;  // the meeting server's name or address
    int port = 0;        // its UDP port (0: the default, 7461)
    std::string code;    // the joining side's room code, as typed ("" for the host)
    // Test hooks: the other player's probes are thrown away (the path goes through the server), and how long a
    // silent server is waited for (0: the game's own bound).
    bool dropPeerProbesForTesting = false;
    uint32_t serverSilenceMsForTesting = 0;
    // Test hook: the joining side's direct connect carries this word instead of the room's token (0: the token).
    uint32_t directConnectWordForTesting = 0;
    // Test hook: once this many messages came on the direct path, nothing more from the other player comes through
    // it (0: never), as a path that goes dead would.
    uint32_t silenceDirectAfterForTesting = 0;
};

// How long a server that does not answer, or has gone silent, is waited for: a relayed match hears of it before the
// session's own 10 s silence rule, so its line names the server.
constexpr uint32_t kMeetServerSilenceMs = 6000;
// The joining side's limit on reaching the server, the room, the path and the greeting together.
constexpr uint32_t kRoomJoinLimitMs = 15000;
// A direct path from which nothing came (not even ENet's answers) for this share of the session's silence rule before
// the session kept its path is given up for the server's relay: 5 s at the game's 10 s, leaving the other half for
// the relay to take over. A peer stalled that long (a scene loading) is taken for a dead path too, which costs only
// the direct path; stepped test games, which stall far longer, set a longer rule.
constexpr uint32_t kDirectSilentFallbackDivisor = 2;
// The message that opens a side's relay after a fallback: a type no session message has, then the count of reliable
// messages the side took on the direct path (4, little-endian).
constexpr uint8_t kRoomResumeType = 0xF0;

class RoomLink : public Link {
   public:
    RoomLink(bool host, const RoomOptions& options);
    ~RoomLink() override;

    RoomStage stage() const;
    // The room's code (the host's once the server made it; the joining side's as normalized), "" before.
    std::string code() const;
    std::string serverName() const;
    // The client no longer hears the server (it went silent or away, or turned us away): a relayed match ends with
    // it, a direct one goes on.
    bool serverGone() const;

    LinkKind kind() const override { return LinkKind::kDatagram; }
    void service(uint32_t nowMs) override;
    LinkState state() const override;
    const std::string& endLine() const override;
    int port() const override;
    std::string peerName() const override;
    bool sendReliable(const uint8_t* bytes, size_t size) override;
    bool sendUnreliable(const uint8_t* bytes, size_t size) override;
    void flush() override;
    bool receive(std::vector<uint8_t>& message) override;
    void setSilenceLimit(uint32_t ms) override;
    void keepPath() override;
    bool room(LinkRoom* room) const override;
    const char* pathWords() const override;
    bool endLineStands() const override { return true; }
    uint32_t roundTripMs() const override;
    const LinkCounters& counters() const override;
    void close() override;

   private:
    Link* path() const;
    void fallBack(uint32_t nowMs);
    void serveResume();
    bool sendOn(const uint8_t* bytes, size_t size, bool reliable);

    bool host_;
    std::shared_ptr<meet::Client> client_;
    // Once chosen: the direct link or the relay (both after a fallback: the direct one let go).
    std::unique_ptr<RoomDirectPath> direct_;
    std::unique_ptr<RoomRelayPath> relay_;
    bool directConnected_ = false;     // the direct link was connected once
    bool fellBack_ = false;            // the direct path failed: the relay took its place
    bool pathKept_ = false;            // the session keeps its path from now on (no fallback)
    uint32_t silentFallbackMs_ = 10000 / kDirectSilentFallbackDivisor;
    // Until the path is kept: the reliable messages sent on the direct path (sent again after a fallback from the
    // other side's count) and how many reliable ones came on it. Past kMaxQueuedMessages the path is kept.
    std::vector<std::vector<uint8_t>> sentReliable_;
    uint32_t tookReliable_ = 0;
    // After a fallback: what came on the direct path and was not taken yet (delivered first), and the reliable
    // messages the session sent before the other side's count came (they go after what is sent again).
    std::deque<std::vector<uint8_t>> leftOver_;
    std::vector<std::vector<uint8_t>> held_;
    bool resumeHeard_ = false;
    std::string brokenLine_;           // the other side's relay did not open with its count
    LinkCounters noCounters_;
    mutable std::string endLine_;
};


}  // namespace netplay
