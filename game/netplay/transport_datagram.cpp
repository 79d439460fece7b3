// The datagram link on ENet: one host object per link, its packets checked by the intercept hook before ENet reads
// them, ENet's own clock for its resends and its round trip, the caller's for the join's time limit.
#include "game/netplay/transport_datagram.h"

#include <enet/enet.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <vector>

#include "meet/meet_datagrams.h"
#include "meet/meet_goodbye.h"
#include "meet/meet_lookup.h"
#include "meet/meet_stall.h"

namespace netplay {

static_assert(kDatagramCloseQuietMs == meet::kGoodbyeQuietMs && kDatagramCloseMaxMs == meet::kGoodbyeMaxMs,
              "the link's close is the shared goodbye");

namespace {

constexpr enet_uint8 kReliableChannel = 0;
constexpr enet_uint8 kUnreliableChannel = 1;
constexpr size_t kChannels = 2;
// The host keeps a second slot so a second peer's connect is answered (turned away) rather than left unheard.
constexpr size_t kHostPeerSlots = 2;
// Every UDP datagram costs an IPv4 header (20) and a UDP header (8) besides ENet's own.
constexpr uint64_t kUdpIpHeaderBytes = 28;
// The connect carries this word: a connect from anything else is turned away.
constexpr enet_uint32 kConnectWord = 0x4B564C31;  // "KVL1"
// What a disconnect says, so the other side's line can tell why.
constexpr enet_uint32 kByeClosed = 1;
constexpr enet_uint32 kByeBusy = 2;
constexpr enet_uint32 kByeNotOurs = 3;
// Events taken per service(): a peer cannot hold the frame for long.
constexpr int kMaxEventsPerService = 512;
// Bytes of the peer's packets ENet may hold that the link has not taken.
constexpr size_t kMaxWaitingBytes = 256 * 1024;

// ENet's start-up and end, counted: several links may live in one process.
std::mutex initMutex;
int initCount = 0;

bool acquireEnet() {
    std::lock_guard<std::mutex> lock(initMutex);
    if (initCount == 0 && enet_initialize() != 0) return false;
    ++initCount;
    return true;
}

void releaseEnet() {
    std::lock_guard<std::mutex> lock(initMutex);
    if (--initCount == 0) enet_deinitialize();
}

std::string addressText(const ENetAddress& address) {
    char ip[64] = "?";
    enet_address_get_host_ip(&address, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(address.port);
}

uint16_t readBig16(const uint8_t* p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

// True when the datagram reads as ENet's protocol the way this link speaks it (no compression, no checksum): a
// header, then whole commands of known kinds whose data lies inside the datagram. ENet would drop the rest
// silently; checked here, it is counted.
bool wellFormed(const uint8_t* data, size_t size, size_t peerSlots) {
    if (size < 2) return false;
    const uint16_t word = readBig16(data);
    if (word & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;
    const size_t headerSize = (word & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    const unsigned peerId = word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    const bool toNoPeer = peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID;
    if (!toNoPeer && peerId >= peerSlots) return false;
    size_t at = headerSize;
    if (at >= size) return false;  // a header with no command
    while (at < size) {
        if (size - at < sizeof(ENetProtocolCommandHeader)) return false;
        const uint8_t number = data[at] & ENET_PROTOCOL_COMMAND_MASK;
        if (number == ENET_PROTOCOL_COMMAND_NONE || number >= ENET_PROTOCOL_COMMAND_COUNT) return false;
        if (toNoPeer && number != ENET_PROTOCOL_COMMAND_CONNECT) return false;
        const size_t commandSize = enet_protocol_command_size(number);
        if (commandSize == 0 || size - at < commandSize) return false;
        // The data of the send commands follows the command; its length sits at the same place in each.
        size_t dataLength = 0;
        switch (number) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            dataLength = readBig16(data + at + offsetof(ENetProtocolSendReliable, dataLength));
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            dataLength = readBig16(data + at + offsetof(ENetProtocolSendUnreliable, dataLength));
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            dataLength = readBig16(data + at + offsetof(ENetProtocolSendUnsequenced, dataLength));
            break;
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            dataLength = readBig16(data + at + offsetof(ENetProtocolSendFragment, dataLength));
            break;
        default:
            break;
        }
        at += commandSize;
        if (dataLength > size - at) return false;
        at += dataLength;
    }
    return true;
}

unsigned peerIdOf(const uint8_t* data) {
    return readBig16(data) & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
}

// A malformed datagram, or one ENet would pass over (to a slot that is free or holds someone at another address),
// is kept from ENet. A connect from anyone reaches a host that `takesConnects`, which turns a second peer away in
// words.
bool refusedDatagram(const ENetHost* host, bool takesConnects, const ENetAddress& from, const uint8_t* data,
                     size_t size) {
    if (!wellFormed(data, size, host->peerCount)) return true;
    const unsigned peerId = peerIdOf(data);
    if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) return !takesConnects;
    const ENetPeer& slot = host->peers[peerId];
    return slot.state == ENET_PEER_STATE_DISCONNECTED || slot.state == ENET_PEER_STATE_ZOMBIE ||
           slot.address.host != from.host || slot.address.port != from.port;
}

class DatagramLink;
// The link whose host is being serviced on this thread: ENet's intercept hook has no room for a pointer of ours.
thread_local DatagramLink* servicing = nullptr;

class DatagramLink final : public Transport {
   public:
    DatagramLink(bool isHost, uint32_t nowMs) : isHost_(isHost), startedMs_(nowMs) {
        state_ = isHost ? LinkState::kListening : LinkState::kConnecting;
        started_ = acquireEnet();
        if (!started_) closeWith("the network could not be started (UDP)");
    }
    ~DatagramLink() override {
        close();
        if (started_) releaseEnet();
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
        bound(host_);
        port_ = host_->address.port;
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
        peerAddress_.host = lookup_->host();
        peerAddress_.port = (enet_uint16)port_;
        lookup_.reset();
        host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
        if (host_ != nullptr) {
            bound(host_);
            peer_ = enet_host_connect(host_, &peerAddress_, kChannels, kConnectWord);
        }
        if (peer_ == nullptr) {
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
    uint32_t roundTripMs() const override {
        // ENet starts from a guess; its variance stays 0 until the first acknowledgement is measured.
        if (peer_ == nullptr || state_ != LinkState::kConnected || peer_->roundTripTimeVariance == 0) return 0;
        return peer_->roundTripTime;
    }
    const LinkCounters& counters() const override { return counters_; }

    void setSilenceLimit(uint32_t ms) override {
        peerTimeoutMs_ = ms + kDatagramTimeoutAboveSilenceMs;
        applyPeerTimeout();
    }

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

    bool sendReliable(const uint8_t* bytes, size_t size) override {
        return send(bytes, size, kReliableChannel, ENET_PACKET_FLAG_RELIABLE);
    }
    bool sendUnreliable(const uint8_t* bytes, size_t size) override {
        return send(bytes, size, kUnreliableChannel, ENET_PACKET_FLAG_UNSEQUENCED);
    }
    void flush() override {
        if (host_ == nullptr) return;
        enet_host_flush(host_);
        takeTotals();
    }
    bool receive(std::vector<uint8_t>& message) override {
        if (incoming_.empty()) return false;
        message.swap(incoming_.front());
        incoming_.pop_front();
        return true;
    }

    void close() override {
        if (host_ == nullptr) {
            if (state_ != LinkState::kClosed) closeWith("closed");
            return;
        }
        if (peer_ != nullptr && state_ == LinkState::kConnected) {
            // The goodbye is served on a thread of its own, which takes the host: the game's frame never waits
            // for a slow or silent peer. ENet stays started for it until it ends.
            takeTotals();
            ENetHost* host = host_;
            ENetPeer* peer = peer_;
            host_ = nullptr;
            peer_ = nullptr;
            // The leave goes once the peer has acknowledged what is still on its way (a disconnect sent at once
            // would make it drop what it has not handed on yet).
            enet_peer_disconnect_later(peer, kByeClosed);
            if (acquireEnet()) {
                meet::serveGoodbyeApart(host, {peer}, [] { releaseEnet(); });
            } else {
                enet_peer_reset(peer);
                enet_host_destroy(host);
            }
            if (state_ != LinkState::kClosed) closeWith("closed");
            return;
        }
        if (peer_ != nullptr) enet_peer_reset(peer_);
        peer_ = nullptr;
        takeTotals();
        enet_host_destroy(host_);
        host_ = nullptr;
        if (state_ != LinkState::kClosed) closeWith("closed");
    }

   private:
    // What a peer can make ENet hold for it: no packet past a message (ENet would otherwise put together up to 32 MB
    // from fragments before the link saw its size), and little waiting to be handed on (an honest peer's backlog
    // is a few hundred small messages; past it ENet drops what comes and a reliable one is sent again).
    static void bound(ENetHost* host) {
        host->intercept = &DatagramLink::intercept;
        host->maximumPacketSize = kMaxLinkMessage;
        host->maximumWaitingData = kMaxWaitingBytes;
    }

    void applyPeerTimeout() {
        if (peer_ == nullptr || state_ != LinkState::kConnected) return;
        const uint32_t limit = peerTimeoutMs_ + stallGraceMs_;
        enet_peer_timeout(peer_, 0, limit, limit);
    }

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
            applyPeerTimeout();
        } else if (stallGraceMs_ != 0 && peer_ != nullptr && peer_->earliestTimeout == 0) {
            stallGraceMs_ = 0;
            applyPeerTimeout();
        }
    }

    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event) {
        (void)event;
        DatagramLink* link = servicing;
        if (link == nullptr || link->host_ != host) return 0;
        const bool refused =
            refusedDatagram(host, link->isHost_, host->receivedAddress, host->receivedData, host->receivedDataLength);
        if (refused) ++link->counters_.dropped;
        link->dropUnreadable();
        return refused ? 1 : 0;
    }

    // Empty and oversized datagrams, which ENet would take unseen, counted.
    void dropUnreadable() { counters_.dropped += meet::dropUnreadableDatagrams(host_->socket); }

    void handle(ENetEvent& event) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            if (isHost_) {
                if (peer_ != nullptr || event.data != kConnectWord || state_ != LinkState::kListening) {
                    // A second peer, or something that is not our game: told at once, forgotten.
                    enet_peer_disconnect_now(event.peer, event.data != kConnectWord ? kByeNotOurs : kByeBusy);
                    ++counters_.dropped;
                    return;
                }
                peer_ = event.peer;
                peerAddress_ = peer_->address;
                peerName_ = addressText(peerAddress_);
            }
            if (event.peer != peer_) return;
            state_ = LinkState::kConnected;
            // The session judges silence itself at 10 s; ENet's own end comes later. Unreliable packets are never
            // thinned out by ENet's throttle: a lost word costs the session more than a few bytes.
            applyPeerTimeout();
            enet_peer_throttle_configure(peer_, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE,
                                         0);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (event.peer == peer_ && state_ == LinkState::kConnected) {
                if (incoming_.size() >= kMaxQueuedMessages) {
                    ++counters_.excess;
                } else if (event.packet->dataLength <= kMaxLinkMessage) {
                    incoming_.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    ++counters_.messagesReceived;
                } else {
                    ++counters_.dropped;
                }
            }
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (event.peer != peer_) return;  // a peer turned away
            peer_ = nullptr;
            // A host already playing takes the connect and then turns it away: its word says so.
            if (event.data == kByeBusy) {
                closeWith("the host at " + peerName_ + " is already playing with another");
            } else if (event.data == kByeNotOurs) {
                closeWith("the host at " + peerName_ + " refused the connection");
            } else if (state_ == LinkState::kConnecting) {
                closeWith("cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
            } else if (event.data == kByeClosed) {
                closeWith("the other side closed the connection");
            } else {
                closeWith("connection lost: nothing from the other side for " +
                          std::to_string((peerTimeoutMs_ + 500) / 1000) + " s");
            }
            break;
        default:
            break;
        }
    }

    bool send(const uint8_t* bytes, size_t size, enet_uint8 channel, enet_uint32 flags) {
        if (state_ != LinkState::kConnected || peer_ == nullptr || size > kMaxLinkMessage) return false;
        ENetPacket* packet = enet_packet_create(bytes, size, flags);
        if (packet == nullptr) return false;
        if (enet_peer_send(peer_, channel, packet) != 0) {
            enet_packet_destroy(packet);
            return false;
        }
        ++counters_.messagesSent;
        return true;
    }

    // ENet's totals since the last look, into the link's 64-bit counters with the UDP/IP headers.
    void takeTotals() {
        if (host_ == nullptr) return;
        counters_.bytesSent += host_->totalSentData + kUdpIpHeaderBytes * host_->totalSentPackets;
        counters_.bytesReceived += host_->totalReceivedData + kUdpIpHeaderBytes * host_->totalReceivedPackets;
        host_->totalSentData = 0;
        host_->totalSentPackets = 0;
        host_->totalReceivedData = 0;
        host_->totalReceivedPackets = 0;
    }

    void closeWith(const std::string& line) {
        state_ = LinkState::kClosed;
        if (endLine_.empty()) endLine_ = line;
        if (peer_ != nullptr) {
            enet_peer_reset(peer_);
            peer_ = nullptr;
        }
    }

    bool isHost_;
    bool started_ = false;
    LinkState state_;
    std::string endLine_;
    uint32_t startedMs_;
    uint32_t timeoutMs_ = 0;
    uint32_t peerTimeoutMs_ = kDatagramPeerTimeoutMs;
    uint32_t stallGraceMs_ = 0;
    meet::OwnStall stall_;       // on the caller's clock (the connect's limit)
    meet::OwnStall clockStall_;  // on ENet's, which its timeouts are judged by
    bool lookupClock_ = false;  // startedMs_ counts the look-up's time
    int port_ = 0;
    std::string peerName_;
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    ENetAddress peerAddress_{};
    std::unique_ptr<meet::NameLookup> lookup_;  // the joining side's look-up of the host's name, while it runs
    std::deque<std::vector<uint8_t>> incoming_;
    LinkCounters counters_;
};

}  // namespace

std::unique_ptr<Transport> openDatagramHost(int port, bool loopbackOnly, uint32_t nowMs) {
    std::unique_ptr<DatagramLink> link(new DatagramLink(true, nowMs));
    link->listen(port, loopbackOnly);
    return link;
}

std::unique_ptr<Transport> openDatagramJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs) {
    std::unique_ptr<DatagramLink> link(new DatagramLink(false, nowMs));
    link->join(host, port, timeoutMs);
    return link;
}

}  // namespace netplay
