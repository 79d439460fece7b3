// The datagram link on ENet: one host object per link, its packets checked by the intercept hook before ENet reads
// them, ENet's own clock for its resends and its round trip, the caller's for the join's time limit.
#include "game/netplay/link_datagram.h"

#include <enet/enet.h>
#include <stdio.h>

#include <vector>

#include "meet/meet_datagrams.h"
#include "meet/meet_goodbye.h"
#include "meet/meet_lookup.h"
#include "meet/meet_peer.h"
#include "meet/meet_stall.h"

namespace netplay {

static_assert(kDatagramCloseQuietMs == meet::kGoodbyeQuietMs && kDatagramCloseMaxMs == meet::kGoodbyeMaxMs,
              "the link's close is the shared goodbye");

namespace {

// The host keeps a second slot so a second peer's connect is answered (turned away) rather than left unheard.
constexpr size_t kHostPeerSlots = 2;
constexpr size_t kChannels = 2;
// The connect carries this word: a connect from anything else is turned away.
constexpr uint32_t kConnectWord = 0x4B564C31;  // "KVL1"
// Events taken per service(): a peer cannot hold the frame for long.
constexpr int kMaxEventsPerService = 512;

static_assert(kDatagramPeerTimeoutMs == meet::kPeerTimeoutMs &&
                  kDatagramTimeoutAboveSilenceMs == meet::kPeerTimeoutAboveSilenceMs,
              "the link's timeouts are the peer link's");

meet::PeerLink::Settings peerSettings() {
    meet::PeerLink::Settings settings;
    settings.connectWord = kConnectWord;
    settings.largestMessage = kMaxLinkMessage;
    settings.maxQueued = kMaxQueuedMessages;
    settings.hearsRefusals = true;
    return settings;
}

std::string addressText(const ENetAddress& address) {
    char ip[64] = "?";
    enet_address_get_host_ip(&address, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(address.port);
}

class DatagramLink;
// The link whose host is being serviced on this thread: ENet's intercept hook has no room for a pointer of ours.
thread_local DatagramLink* servicing = nullptr;

class DatagramLink final : public Link {
   public:
    DatagramLink(bool isHost, uint32_t nowMs) : isHost_(isHost), startedMs_(nowMs), peer_(peerSettings()) {
        state_ = isHost ? LinkState::kListening : LinkState::kConnecting;
        started_ = meet::acquireEnet();
        if (!started_) closeWith("the network could not be started (UDP)");
    }
    ~DatagramLink() override {
        close();
        if (started_) meet::releaseEnet();
    }

    bool listen(int port, bool loopbackOnly) {
        if (state_ == LinkState::kClosed) return false;
        ENetAddress address;
        address.host = ENET_HOST_ANY;
        address.port = (enet_uint16)port;
        if (loopbackOnly) enet_address_set_host_ip(&address, "127.0.0.1");
        host_ = enet_host_create(&address, kHostPeerSlots, kChannels, 0, 0);
        if (host_ == nullptr) {
            char line[96];
            snprintf(line, sizeof(line), "cannot listen on UDP port %d (is another program using it?)", port);
            closeWith(line);
            return false;
        }
        meet::limitHost(host_, kMaxLinkMessage, &DatagramLink::intercept);
        port_ = host_->address.port;
        peer_.listen();
        return true;
    }

    bool join(const std::string& hostName, int port, uint32_t timeoutMs) {
        if (state_ == LinkState::kClosed) return false;
        timeoutMs_ = timeoutMs;
        port_ = port;
        peerName_ = hostName + ":" + std::to_string(port);
        // A name is looked up on a thread of its own (services see it through): the frame does not wait for it.
        lookup_.reset(new meet::NameLookup(hostName));
        return lookedUp();
    }

    // Connects once the look-up has found the peer's address; false when the link closed.
    bool lookedUp() {
        const meet::NameLookup::State found = lookup_->state();
        if (found == meet::NameLookup::State::kPending) return true;
        if (found == meet::NameLookup::State::kFailed) {
            lookup_.reset();
            closeWith("cannot connect to " + peerName_ + " (unknown host?)");
            return false;
        }
        ENetAddress peerAddress;
        peerAddress.host = lookup_->host();
        peerAddress.port = (enet_uint16)port_;
        lookup_.reset();
        host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
        if (host_ != nullptr) meet::limitHost(host_, kMaxLinkMessage, &DatagramLink::intercept);
        if (!peer_.connect(host_, peerAddress, peerName_,
                           "cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)")) {
            closeWith("cannot connect to " + peerName_ + " (the network refused a UDP socket)");
            return false;
        }
        return true;
    }

    LinkKind kind() const override { return LinkKind::kDatagram; }
    LinkState state() const override { return state_; }
    const std::string& endLine() const override { return endLine_; }
    int port() const override { return port_; }
    std::string peerName() const override { return peerName_; }
    uint32_t roundTripMs() const override { return state_ == LinkState::kConnected ? peer_.roundTripMs() : 0; }
    const LinkCounters& counters() const override {
        const meet::PeerLinkCounters& peer = peer_.counters();
        counters_.messagesSent = peer.messagesSent;
        counters_.messagesReceived = peer.messagesReceived;
        counters_.excess = peer.excess;
        counters_.dropped = dropped_ + peer.dropped;
        return counters_;
    }

    void setSilenceLimit(uint32_t ms) override { peer_.setTimeoutMs(ms + kDatagramTimeoutAboveSilenceMs); }

    void service(uint32_t nowMs) override {
        if (lookup_ && state_ == LinkState::kConnecting) {
            // The look-up has the connect's limit, from the first service (the connect's own starts when it goes).
            if (!lookupClock_) {
                lookupClock_ = true;
                startedMs_ = nowMs;
            }
            if (!lookedUp()) return;
            if (lookup_) {
                if (nowMs - startedMs_ >= timeoutMs_) {
                    lookup_.reset();
                    closeWith("cannot connect to " + peerName_ + " (its name was not found in time)");
                }
                return;
            }
        }
        if (host_ == nullptr) return;
        forgiveOwnStall(nowMs);
        ENetEvent event;
        servicing = this;
        for (int i = 0; i < kMaxEventsPerService && host_ != nullptr; ++i) {
            dropUnreadable();
            const int got = enet_host_service(host_, &event, 0);
            if (got < 0) {
                // A socket error other than the ones ENet passes over (a reset by an unreachable port is one of
                // those): what the next pass finds is taken then.
                break;
            }
            if (got == 0) break;
            handle(event);
        }
        servicing = nullptr;
        if (state_ == LinkState::kConnecting && nowMs - startedMs_ >= timeoutMs_) {
            closeWith("cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
        }
        takeTotals();
    }

    bool sendReliable(const uint8_t* bytes, size_t size) override { return send(bytes, size, true); }
    bool sendUnreliable(const uint8_t* bytes, size_t size) override { return send(bytes, size, false); }
    void flush() override {
        if (host_ == nullptr) return;
        enet_host_flush(host_);
        takeTotals();
    }
    bool receive(std::vector<uint8_t>& message) override { return peer_.receive(message); }

    void close() override {
        if (host_ == nullptr) {
            if (state_ != LinkState::kClosed) closeWith("closed");
            return;
        }
        takeTotals();
        ENetHost* host = host_;
        host_ = nullptr;
        // A connected peer is told, and its goodbye is served on a thread of its own, which takes the host: the
        // game's frame never waits for a slow or silent peer. ENet stays started for it until it ends.
        ENetPeer* leaving = state_ == LinkState::kConnected ? peer_.leave() : nullptr;
        if (leaving != nullptr && meet::acquireEnet()) {
            peer_.forgetPeer();
            meet::serveGoodbyeApart(host, {leaving}, [] { meet::releaseEnet(); });
        } else {
            if (leaving != nullptr) enet_peer_reset(leaving);
            peer_.forgetPeer();
            peer_.closeWith("closed");
            enet_host_destroy(host);
        }
        if (state_ != LinkState::kClosed) closeWith("closed");
    }

   private:
    // ENet judges its timeouts before it reads what came: after a stall of this game's own (a scene loading, the
    // machine busy) longer than its limit it would end a peer whose answers wait unread in the socket. The stall is
    // added to the limit until the peer is heard again, as the session forgives its own stalls. It is measured on
    // ENet's clock, the one its timeouts are judged by: the caller's time may have been taken before a long step of
    // the same thread (another link's work, a frame's), which would hide the stall from it.
    void forgiveOwnStall(uint32_t nowMs) {
        // The connect's limit too is on the other side's answer: it counts from the first service, which sends it.
        const bool first = !stall_.served();
        const uint32_t stall = stall_.note(nowMs);
        if (state_ == LinkState::kConnecting) startedMs_ = (first ? nowMs : startedMs_) + stall;
        const uint32_t clockStall = clockStall_.note(enet_time_get());
        if (clockStall != 0) {
            stallGraceMs_ += clockStall;
            peer_.setStallGrace(stallGraceMs_);
        } else if (stallGraceMs_ != 0 && peer_.peer() != nullptr && !peer_.overdue()) {
            stallGraceMs_ = 0;
            peer_.setStallGrace(0);
        }
    }

    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event) {
        (void)event;
        DatagramLink* link = servicing;
        if (link == nullptr || link->host_ != host) return 0;
        // A connect from anyone reaches a host, which turns a second peer away in words.
        const bool refused = meet::datagramRefused(host, link->isHost_);
        if (refused) ++link->dropped_;
        link->dropUnreadable();
        return refused ? 1 : 0;
    }

    // Empty and oversized datagrams, which ENet would take unseen, counted.
    void dropUnreadable() { dropped_ += meet::dropUnreadableDatagrams(host_->socket); }

    void handle(const ENetEvent& event) {
        if (event.type == ENET_EVENT_TYPE_CONNECT && isHost_ && !peer_.owns(event.peer)) {
            if (!peer_.connectAllowed(event.data) || state_ != LinkState::kListening) {
                // A second peer, or something that is not our game: told at once, forgotten.
                meet::PeerLink::turnAway(event.peer,
                                         event.data != kConnectWord ? meet::kPeerByeNotOurs : meet::kPeerByeBusy);
                ++dropped_;
                return;
            }
            peerName_ = addressText(event.peer->address);
            peer_.accept(event.peer, peerName_);
        }
        if (!peer_.owns(event.peer)) {
            // A peer turned away ends here; nothing else of it is taken.
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            return;
        }
        peer_.handle(event);
        if (peer_.state() == meet::PeerLink::State::kConnected) {
            state_ = LinkState::kConnected;
        } else if (peer_.state() == meet::PeerLink::State::kClosed) {
            closeWith(peer_.endLine());
        }
    }

    bool send(const uint8_t* bytes, size_t size, bool reliable) {
        return state_ == LinkState::kConnected && peer_.send(bytes, size, reliable);
    }

    // ENet's totals since the last look, into the link's 64-bit counters with the UDP/IP headers.
    void takeTotals() { meet::takeHostTotals(host_, &counters_.bytesSent, &counters_.bytesReceived); }

    void closeWith(const std::string& line) {
        state_ = LinkState::kClosed;
        if (endLine_.empty()) endLine_ = line;
        peer_.closeWith(line);
    }

    bool isHost_;
    bool started_ = false;
    LinkState state_;
    std::string endLine_;
    uint32_t startedMs_;
    uint32_t timeoutMs_ = 0;
    uint32_t stallGraceMs_ = 0;
    meet::OwnStall stall_;       // on the caller's clock (the connect's limit)
    meet::OwnStall clockStall_;  // on ENet's, which its timeouts are judged by
    bool lookupClock_ = false;  // startedMs_ counts the look-up's time
    int port_ = 0;
    std::string peerName_;
    ENetHost* host_ = nullptr;
    meet::PeerLink peer_;
    std::unique_ptr<meet::NameLookup> lookup_;  // the joining side's look-up of the host's name, while it runs
    uint32_t dropped_ = 0;  // datagrams and connects refused before ENet or the peer link took them
    mutable LinkCounters counters_;
};

}  // namespace

std::unique_ptr<Link> openDatagramHost(int port, bool loopbackOnly, uint32_t nowMs) {
    std::unique_ptr<DatagramLink> link(new DatagramLink(true, nowMs));
    link->listen(port, loopbackOnly);
    return link;
}

std::unique_ptr<Link> openDatagramJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs) {
    std::unique_ptr<DatagramLink> link(new DatagramLink(false, nowMs));
    link->join(host, port, timeoutMs);
    return link;
}

}  // namespace netplay
