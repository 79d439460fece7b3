// A game's side of the meeting server, portable over ENet (no system calls of its own): make or join a room by its
// code, learn the other player's addresses, try the direct path for the time the server gives and say "direct" or
// "through the server", relay the session's packets, send the host's confirmed words for watchers, and, watching,
// receive a match's words from frame 0 and then live. It knows nothing of the game: the game's room link
// (game/netplay/meet_link.*) puts the two paths behind its session's seam.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meet/meet_lookup.h"
#include "meet/meet_peer.h"
#include "meet/meet_stall.h"
#include "meet/meet_protocol.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;

namespace meet {

struct ClientOptions {
    std::string server = "127.0.0.1";
    int port = kDefaultPort;
    std::string bindAddress;    // the local address to send from ("": any)
    uint32_t silenceMs = 10000;  // nothing from the server for this long ends the client
    // Host: the room is a feed for watchers, which the server lets no player join.
    bool roomForWatchers = false;
    // Test hook: the other player's probes are thrown away as they come, as a router that lets nothing in would;
    // the direct path then fails and the server relays.
    bool dropPeerProbesForTesting = false;
    // Test hook: the joining side's direct connect carries this word instead of the room's token (0: the token), as
    // a stranger's would; the other player turns it away.
    uint32_t directConnectWordForTesting = 0;
    // Test hook: once this many messages came on the direct connection (0: never), every later datagram from
    // anyone but the server is dropped, as a path that goes dead after it was chosen would be.
    uint32_t silenceDirectAfterForTesting = 0;
};

enum class ClientState {
    kConnecting,  // reaching the server, or waiting for its answer
    kWaiting,     // host: the room is made (code()), no second player yet
    kPunching,    // both players there: trying the direct path
    kPlaying,     // the path is chosen (path())
    kWatching,    // a watcher taking the words
    kClosed,      // ended: endLine() says why
};

enum class Role { kHost, kJoin, kWatch };

// How long the joining side's direct connect may take (its own stalls not counted) before the room goes through the
// server: the probes found the path both ways, so an answer takes a round trip; a connect still unanswered after
// several of ENet's retries is blocked on the way.
constexpr uint32_t kDirectConnectMs = 4000;
// Most messages the direct connection holds untaken (the game's link bound: netplay::kMaxQueuedMessages); past it
// they are the other player's excess.
constexpr size_t kMaxDirectQueued = 2048;

struct ClientCounters {
    uint32_t relaySent = 0;
    uint32_t relayReceived = 0;
    uint32_t probesSent = 0;
    uint32_t probesReceived = 0;
    uint64_t bytesSent = 0;      // relay payloads
    uint64_t bytesReceived = 0;
    // Datagrams taken from the socket before ENet read them: empty ones (which would end its read) and ones larger
    // than its buffer (which it would pass over unseen).
    uint32_t dropped = 0;
};

class Client {
   public:
    // Starts reaching the server. A client that could not even start (no socket, a server name that does not
    // resolve, a malformed code) is closed with its line.
    static std::shared_ptr<Client> host(const ClientOptions& options);
    static std::shared_ptr<Client> join(const std::string& code, const ClientOptions& options);
    static std::shared_ptr<Client> watch(const std::string& code, const ClientOptions& options);
    ~Client();  // leaves (as leave()) if still open
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Takes what came, sends probes while the path is tried, sends what waits. Never blocks.
    void service(uint32_t nowMs);
    // How long the session over the direct path lets the other player be silent: ENet's own end of that connection
    // comes after it, so the session's rule and line decide.
    void setDirectSilenceLimit(uint32_t ms);

    Role role() const { return role_; }
    ClientState state() const { return state_; }
    const std::string& endLine() const { return endLine_; }
    // Why the server turned us away (kNone when it did not).
    Refusal refusal() const { return refusal_; }
    std::string code() const { return std::string(code_, code_[0] ? kCodeLength : 0); }
    int side() const { return side_; }
    // The path, once chosen: direct, or every packet through the server.
    Path path() const { return path_; }
    // The other player's addresses: as the server sees it, and as it sees itself. directAddress(): the one its
    // probes came from (valid on the direct path).
    const Address& peerSeen() const { return peerSeen_; }
    const Address& peerLocal() const { return peerLocal_; }
    const Address& directAddress() const { return direct_; }
    // Our own local address as reported to the server.
    const Address& localAddress() const { return local_; }
    // The other player was there and went (how: peerLeft()).
    bool peerGone() const { return peerGone_; }
    LeftReason peerLeft() const { return peerLeft_; }
    // The host's words past the longest match the server keeps were refused (the match goes on).
    bool historyRefused() const { return historyRefused_; }

    // Players: one of the session's packets to the other player through the server. False when it cannot go (not
    // playing, the other player gone, empty or larger than kMaxRelayPayload).
    bool sendRelay(const uint8_t* bytes, size_t size, bool reliable);
    // The next packet that came through the server, false when none waits.
    bool receiveRelay(std::vector<uint8_t>& bytes, bool* reliable = nullptr);

    // Host: the confirmed words of frames from `firstFrame` on, two a frame (side 0, side 1), sent once to the
    // server in batches. Frames already given are skipped; a gap (a frame past the next one) is refused: false.
    bool sendWords(uint32_t firstFrame, const uint8_t* words, size_t frames);
    // Host: the match is over after the words given; sends what waits and says so.
    void endWords();
    // Host: what a watcher needs to run the same session (seed, rules version, play options, kSettings... flags):
    // sent once, before any words (a second call is refused: false).
    bool sendSettings(uint32_t seed, uint16_t rulesVersion, uint8_t playOptions, uint8_t flags);
    // Host: a mark on the session's frames, sent with the words of its frame (false: not a host, or after the end).
    bool sendMark(uint32_t frame, MarkKind kind, uint32_t value);

    // Host: everything given (settings, words, marks, the end) has gone to the server and the server has it.
    bool allSent() const;

    // Watcher: the host's settings, once they came (null before).
    const Message* settings() const { return hasSettings_ ? &settings_ : nullptr; }
    struct Mark {
        uint32_t frame = 0;
        MarkKind kind = MarkKind::kCheck;
        uint32_t value = 0;
    };
    // Watcher: every mark received, in the order the host gave them.
    const std::vector<Mark>& marks() const { return marks_; }

    // Watcher: every word received, two a frame from frame 0; true once the match is over and all came.
    const std::vector<uint8_t>& words() const { return words_; }
    uint32_t frames() const { return (uint32_t)(words_.size() / 2); }
    bool wordsEnded() const { return wordsEnded_; }

    // Leaves on purpose: tells the server (and so the other player), closes. Safe to call twice.
    void leave();

    uint32_t roundTripToServerMs() const;
    const ClientCounters& counters() const { return counters_; }
    std::string serverName() const;

    // For ENet's datagram hook.
    int interceptDatagram();
    // Takes what ENet would not see from the socket; before every read of ENet's.
    void dropUnreadable();

    // The direct path's own connection, on this client's socket (the game's room link drives it). The joining side connects
    // to the address the other's probes came from, its connect carrying the room's token; the host takes that one
    // connect alone, from that address and with that token. A connect not made within kDirectConnectMs is given up
    // (closed with its line): the room's link then goes through the server, which relays on either path.
    enum class DirectState { kNone, kConnecting, kConnected, kClosed };
    void openDirect();
    DirectState directState() const;
    const std::string& directEndLine() const { return directLink_ ? directLink_->endLine() : noLine_; }
    bool sendDirect(const uint8_t* bytes, size_t size, bool reliable);
    bool receiveDirect(std::vector<uint8_t>& bytes, bool* reliable = nullptr);
    // How long the direct connection has not been heard from (its answers, its pings), in ENet's time after the last
    // service; 0 unless connected.
    uint32_t directQuietMs() const;
    // Lets the direct connection go without waiting: a connected one's goodbye is served by later services (the
    // socket stays the server's), or by the goodbye's own thread once leave() hands it the socket; nothing more that
    // comes on it is taken.
    void dropDirect();
    // What the direct connection counted: its messages, what it dropped as too large and its excess (past
    // kMaxDirectQueued untaken).
    PeerLinkCounters directCounters() const { return directLink_ ? directLink_->counters() : PeerLinkCounters(); }
    // Something the other player sent through the server waits: a player whose direct connect failed went there.
    bool relayWaiting() const { return !relayIn_.empty(); }
    uint32_t directRoundTripMs() const;
    // Hands what waits to the socket now.
    void flush();
    // Bytes the socket sent and took since the last call, with UDP/IP headers (the server's traffic included).
    void takeSocketTotals(uint64_t* sent, uint64_t* received);

   private:
    Client(Role role, const ClientOptions& options);
    void start(const char* code);
    bool lookedUp();
    void askCookie();
    void connectWithCookie(uint32_t cookie);
    void serviceCookie(uint32_t nowMs);
    void close(const std::string& line);
    void handle(const ENetEvent& event);
    void received(const Message& message, bool reliable);
    void sendMessage(const Message& message, bool reliable = true);
    void punch(uint32_t nowMs);
    void flushWords(uint32_t nowMs, bool all);
    void forgiveOwnStall(uint32_t nowMs);
    void applyPeerTimeouts();
    void handleServer(const ENetEvent& event);
    void handleDirect(const ENetEvent& event);
    // The server's peer while it is there (connecting, connected or seeing its goodbye through), else null.
    ENetPeer* serverPeer() const { return serverLink_ ? serverLink_->peer() : nullptr; }
    bool directConnectExpected(const Address& from, uint32_t word) const;

    Role role_;
    ClientOptions options_;
    ClientState state_ = ClientState::kConnecting;
    std::string endLine_;
    Refusal refusal_ = Refusal::kNone;
    char code_[kCodeLength] = {};
    std::unique_ptr<NameLookup> lookup_;  // the server's name being looked up (none once found)
    bool lookupClock_ = false;
    uint32_t lookupStartMs_ = 0;
    ENetHost* host_ = nullptr;
    bool enetHeld_ = false;  // ENet's counted start, given back when the socket is gone (or its goodbye's thread ends)
    // The server's connection (one per connect: each carries its own cookie); none before the first connect.
    std::unique_ptr<PeerLink> serverLink_;
    Address serverAddress_;
    Address local_;
    int side_ = 0;
    Path path_ = Path::kUnknown;
    Address peerSeen_;
    Address peerLocal_;
    Address direct_;
    uint32_t token_ = 0;
    uint32_t punchMs_ = 0;
    bool punchStarted_ = false;
    uint32_t punchStartMs_ = 0;
    uint32_t lastProbeMs_ = 0;
    bool heardThem_ = false;      // their probes reach us
    bool heardBothWays_ = false;  // and ours reach them (their probe said so)
    bool reported_ = false;
    bool peerGone_ = false;
    LeftReason peerLeft_ = LeftReason::kLeft;
    bool historyRefused_ = false;
    std::deque<std::pair<std::vector<uint8_t>, bool>> relayIn_;
    // Host's words waiting to go, and the first frame not yet given.
    std::vector<uint8_t> pendingWords_;
    uint32_t pendingFirst_ = 0;
    uint32_t pendingSinceMs_ = 0;
    uint32_t nextFrame_ = 0;
    bool endPending_ = false;
    uint32_t nowMs_ = 0;
    // Host's settings and marks waiting to go (the settings ahead of every word).
    bool settingsGiven_ = false;
    bool settingsPending_ = false;
    Message settings_;
    std::vector<Message> pendingMarks_;
    // Watcher's settings and marks.
    bool hasSettings_ = false;
    std::vector<Mark> marks_;
    // Watcher's words and the count last acknowledged.
    std::vector<uint8_t> words_;
    uint32_t acked_ = 0;
    bool wordsEnded_ = false;
    bool endSent_ = false;  // host: the match's end went to the server
    ClientCounters counters_;
    // The connect cookie: asked for until it comes (the first service starts its clock).
    bool cookiePending_ = false;
    bool cookieClock_ = false;
    bool cookieCame_ = false;
    uint32_t cookie_ = 0;
    uint32_t cookieFirstMs_ = 0;
    uint32_t cookieLastMs_ = 0;
    // The server's answer named another of its ports for the room (followed once, from the same socket).
    bool moved_ = false;
    // The server's peer slot, kept after the server went: events of any other slot are the direct connection's.
    ENetPeer* serverSlot_ = nullptr;
    // The direct connection (made by openDirect), its connect carrying the room's token.
    std::unique_ptr<PeerLink> directLink_;
    std::string noLine_;
    uint32_t directTimeoutMs_ = kPeerTimeoutMs;  // ENet's own end of a silent direct peer
    uint32_t directOpenedMs_ = 0;  // when the joining side's connect went
    // This client's own stall (a gap between services), added to ENet's limits until the peers are heard again.
    uint32_t stallGraceMs_ = 0;
    OwnStall stall_;       // on the caller's clock (the direct connect's limit)
    OwnStall clockStall_;  // on ENet's, which its timeouts are judged by
    bool directSilencedForTesting_ = false;
};

}  // namespace meet
