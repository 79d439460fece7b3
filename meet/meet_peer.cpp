// The one ENet peer link, and the host's bounds, header check and byte count every ENet socket of ours uses.
#include "meet/meet_peer.h"

#include <enet/enet.h>

#include <mutex>

namespace meet {

namespace {

// The reliable channel carries ordered, reliable messages and the other carries unsequenced ones;
// connect() asks ENet for kChannels channels, and handle() marks a message reliable when it
// arrived on channel 0.
constexpr enet_uint8 kReliableChannel = 0;
constexpr enet_uint8 kUnreliableChannel = 1;
constexpr size_t kChannels = 2;

// ENet's wire header is in network byte order, so reads here are big-endian: bytes 0x01 0x02 give
// 0x0102.
uint16_t readBig16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

uint32_t readBig32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The peer id is what is left of the header's first word once the flag bits and session bits are
// masked off. It indexes the receiving host's peers, or equals ENET_PROTOCOL_MAXIMUM_PEER_ID for a
// datagram to no peer yet.
unsigned peerIdOf(const uint8_t* data) {
    return readBig16(data) & ~(unsigned)(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
}

// Walks the datagram command by command: each one must be a known kind, fit whole, and have its
// send data inside the datagram. Any leftover or short bytes refuse the whole datagram.
bool wellFormed(const uint8_t* data, size_t size, size_t peerSlots) {
    if (size < 2) return false;
    const uint16_t word = readBig16(data);
    if (word & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;
    // The header is the 2-byte peer word, plus a 2-byte sent time when that flag is set.
    const size_t headerSize = (word & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    const unsigned peerId = peerIdOf(data);
    // A connect has no slot yet, so it is addressed to the maximum peer id; any other id must be a
    // slot the host actually has.
    const bool toNoPeer = peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID;
    if (!toNoPeer && peerId >= peerSlots) return false;
    size_t at = headerSize;
    if (at >= size) return false;  // a header with no command
    while (at < size) {
        // Every command starts with ENet's common command header, so at least that much must
        // remain before its command byte and size are trusted.
        if (size - at < sizeof(ENetProtocolCommandHeader)) return false;
        const uint8_t number = data[at] & ENET_PROTOCOL_COMMAND_MASK;
        if (number == ENET_PROTOCOL_COMMAND_NONE || number >= ENET_PROTOCOL_COMMAND_COUNT) return false;
        // A datagram to no peer may carry nothing but connects.
        if (toNoPeer && number != ENET_PROTOCOL_COMMAND_CONNECT) return false;
        // enet_protocol_command_size gives 0 for a kind it has no size for, which is refused like
        // a short command.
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
        // The bound is checked as dataLength > size - at, so it cannot overflow. For example, with
        // size 20, at 16 after the command and a dataLength of 5, it refuses because only 4 bytes
        // remain.
        at += commandSize;
        if (dataLength > size - at) return false;
        at += dataLength;
    }
    return true;
}

// Guards enetUsers: the first successful acquireEnet() starts ENet and the release that brings the
// count back to 0 ends it.
std::mutex enetMutex;
int enetUsers = 0;

}  // namespace

// maximumPacketSize bounds the size of a packet ENet will reassemble from fragments, and
// maximumWaitingData bounds the bytes ENet holds for peers that are not yet taken. The intercept
// hook typically calls datagramRefused().
void limitHost(ENetHost* host, size_t largestPacket, DatagramHook intercept) {
    host->intercept = intercept;
    host->maximumPacketSize = largestPacket;
    host->maximumWaitingData = kPeerWaitingBytes;
}

// Refuses a datagram when it is malformed, when it is a connect and connects are not taken, or
// when it names a slot that is empty or dying (zombie) or whose peer sits at another IP or port
// than the sender.
bool datagramRefused(const ENetHost* host, bool takesConnects) {
    const uint8_t* data = host->receivedData;
    const size_t size = host->receivedDataLength;
    if (!wellFormed(data, size, host->peerCount)) return true;
    const unsigned peerId = peerIdOf(data);
    if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) return !takesConnects;
    const ENetPeer& slot = host->peers[peerId];
    return slot.state == ENET_PEER_STATE_DISCONNECTED || slot.state == ENET_PEER_STATE_ZOMBIE ||
           slot.address.host != host->receivedAddress.host || slot.address.port != host->receivedAddress.port;
}

// Reads only the header and the first command, which must be a whole connect. The word is the
// connect's 32-bit data field, the value connect() passed as settings_.connectWord.
bool readConnectWord(const uint8_t* data, size_t size, uint32_t* word) {
    if (size < 2 || peerIdOf(data) != ENET_PROTOCOL_MAXIMUM_PEER_ID) return false;
    const size_t at = (readBig16(data) & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (size < at + sizeof(ENetProtocolConnect)) return false;
    if ((data[at] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return false;
    *word = readBig32(data + at + offsetof(ENetProtocolConnect, data));
    return true;
}

// ENet's totals count only its own bytes, so 28 bytes are added per datagram. For example, 10
// datagrams of 100 bytes add 1000 + 280 = 1280. Resetting ENet's counters makes the next call
// count only what came after. A null host leaves both totals as they were.
void takeHostTotals(ENetHost* host, uint64_t* sent, uint64_t* received) {
    if (host == nullptr) return;
    *sent += host->totalSentData + kUdpIpHeaderBytes * host->totalSentPackets;
    *received += host->totalReceivedData + kUdpIpHeaderBytes * host->totalReceivedPackets;
    host->totalSentData = 0;
    host->totalSentPackets = 0;
    host->totalReceivedData = 0;
    host->totalReceivedPackets = 0;
}

// Passing the full scale as acceleration and 0 as deceleration lets the throttle climb to full at
// once and never lower it.
void unthrottle(ENetPeer* peer) {
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

// A failed enet_initialize leaves the count at 0, so the next call tries again. Each successful
// call needs one releaseEnet().
bool acquireEnet() {
    std::lock_guard<std::mutex> lock(enetMutex);
    if (enetUsers == 0 && enet_initialize() != 0) return false;
    ++enetUsers;
    return true;
}

void releaseEnet() {
    std::lock_guard<std::mutex> lock(enetMutex);
    if (--enetUsers == 0) enet_deinitialize();
}

// --- The peer link -------------------------------------------------------------------------------------------------

PeerLink::PeerLink(const Settings& settings) : settings_(settings) {}

PeerLink::~PeerLink() {
    // A peer still held belongs to a host its owner destroys (or hands to a goodbye): nothing to send from here.
}

// The state becomes kConnecting even when no peer is made. The connect word travels as the
// connect's data, where the listening side reads it with readConnectWord().
bool PeerLink::connect(ENetHost* host, const ENetAddress& to, const std::string& peerName,
                       const std::string& unreachableLine) {
    peerName_ = peerName;
    unreachableLine_ = unreachableLine;
    state_ = State::kConnecting;
    peer_ = host != nullptr ? enet_host_connect(host, &to, kChannels, settings_.connectWord) : nullptr;
    return peer_ != nullptr;
}

// Only a link that called listen() and holds no peer yet takes a connect, so a second connect with
// the right word is not taken once one has been accepted.
bool PeerLink::connectAllowed(uint32_t word) const {
    return state_ == State::kConnecting && peer_ == nullptr && word == settings_.connectWord;
}

void PeerLink::accept(ENetPeer* peer, const std::string& peerName) {
    peer_ = peer;
    peerName_ = peerName;
}

// enet_peer_disconnect_now sends a single disconnect carrying `word` and frees the slot without
// waiting for an answer.
void PeerLink::turnAway(ENetPeer* peer, uint32_t word) { enet_peer_disconnect_now(peer, word); }

void PeerLink::handle(const ENetEvent& event) {
    // Events of other peers are not this link's. A received packet is still destroyed so it does
    // not leak, and other events are ignored.
    if (!owns(event.peer)) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        return;
    }
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        // A connect event that arrives after the link was closed is ignored.
        if (state_ != State::kConnecting) return;
        state_ = State::kConnected;
        // quietMs() counts silence from this clock at the earliest.
        connectedClock_ = peer_->host->serviceTime;
        // Whoever uses the link judges silence itself, ENet's own end comes later.
        applyTimeout();
        unthrottle(peer_);
        return;
    case ENET_EVENT_TYPE_RECEIVE:
        // Messages that come before the connect or after leave() are dropped uncounted, but their
        // packet is still destroyed below.
        if (state_ == State::kConnected && !leaving_) {
            // The queue bound is tested first, so a message that comes while the queue is full
            // counts as excess even when it is oversized.
            if (incoming_.size() >= settings_.maxQueued) {
                ++counters_.excess;
            } else if (event.packet->dataLength <= settings_.largestMessage) {
                incoming_.emplace_back(
                    std::vector<uint8_t>(event.packet->data, event.packet->data + event.packet->dataLength),
                    event.channelID == kReliableChannel);
                ++counters_.messagesReceived;
            } else {
                ++counters_.dropped;
            }
        }
        enet_packet_destroy(event.packet);
        return;
    case ENET_EVENT_TYPE_DISCONNECT:
        // ENet has already freed the slot, so the peer is forgotten before closeWith(), which
        // would otherwise reset it.
        peer_ = nullptr;
        // The awaited end of our own leave(): the state and line were already set there.
        if (leaving_) {
            leaving_ = false;
            return;
        }
        // A host that took the connect and then turned it away says why in its word.
        if (settings_.hearsRefusals && event.data == kPeerByeBusy) {
            closeWith("the host at " + peerName_ + " is already playing with another");
        } else if (settings_.hearsRefusals && event.data == kPeerByeNotOurs) {
            closeWith("the host at " + peerName_ + " refused the connection");
        } else if (state_ == State::kConnecting) {
            closeWith(unreachableLine_);
        } else if (event.data == kPeerBye) {
            closeWith("the other side closed the connection");
        } else {
            // The timeout is rounded to whole seconds, so 13000 ms or 12600 ms both read as 13 s.
            // The grace is not included.
            closeWith("connection lost: nothing from the other side for " + std::to_string((timeoutMs_ + 500) / 1000) +
                      " s");
        }
        return;
    default:
        return;
    }
}

bool PeerLink::send(const uint8_t* bytes, size_t size, bool reliable) {
    if (state_ != State::kConnected || peer_ == nullptr || size == 0 || size > settings_.largestMessage) return false;
    // A reliable message goes flagged reliable on channel 0; any other goes unsequenced on channel
    // 1. A failed enet_peer_send leaves the packet ours, so it is destroyed here.
    ENetPacket* packet = enet_packet_create(bytes, size, reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    if (packet == nullptr) return false;
    if (enet_peer_send(peer_, reliable ? kReliableChannel : kUnreliableChannel, packet) != 0) {
        enet_packet_destroy(packet);
        return false;
    }
    ++counters_.messagesSent;
    return true;
}

bool PeerLink::receive(std::vector<uint8_t>& message, bool* reliable) {
    if (incoming_.empty()) return false;
    // The swap hands over the queued buffer without copying; the caller's old buffer is discarded
    // with the popped entry, which keeps the queue first-in, first-out.
    message.swap(incoming_.front().first);
    if (reliable != nullptr) *reliable = incoming_.front().second;
    incoming_.pop_front();
    return true;
}

uint32_t PeerLink::roundTripMs() const {
    // A variance of 0 is taken to mean no acknowledgement has been measured yet, so ENet's
    // starting guess is not reported.
    if (peer_ == nullptr || state_ != State::kConnected || peer_->roundTripTimeVariance == 0) return 0;
    return peer_->roundTripTime;
}

uint32_t PeerLink::quietMs(const ENetHost* host) const {
    if (peer_ == nullptr || state_ != State::kConnected || host == nullptr) return 0;
    // ENet notes a peer heard only by the answers to our reliable commands: the connect's own answer is not one
    // (the joining side's clock would start at 0), so the quiet counts from the connect at the soonest.
    uint32_t heard = peer_->lastReceiveTime;
    // Signed differences keep the comparison right across the 32-bit millisecond clock's wrap. For
    // example, with connectedClock_ 5000, lastReceiveTime 0 and serviceTime 7500, the result is
    // 2500.
    if ((int32_t)(connectedClock_ - heard) > 0) heard = connectedClock_;
    const int32_t quiet = (int32_t)(host->serviceTime - heard);
    return quiet > 0 ? (uint32_t)quiet : 0;
}

// earliestTimeout is non-zero while ENet is timing a reliable command that has not been
// acknowledged.
bool PeerLink::overdue() const { return peer_ != nullptr && peer_->earliestTimeout != 0; }

void PeerLink::setTimeoutMs(uint32_t ms) {
    timeoutMs_ = ms;
    applyTimeout();
}

void PeerLink::setStallGrace(uint32_t ms) {
    graceMs_ = ms;
    applyTimeout();
}

void PeerLink::applyTimeout() {
    // Before the connect is made, the timeout is only set when a timeoutLimit is given; otherwise
    // ENet's defaults govern the connect. Minimum and maximum get the same limit: a 13000 ms
    // timeout plus 2000 ms of grace gives 15000.
    if (peer_ == nullptr || leaving_ || (state_ != State::kConnected && settings_.timeoutLimit == 0)) return;
    const uint32_t limit = timeoutMs_ + graceMs_;
    enet_peer_timeout(peer_, settings_.timeoutLimit, limit, limit);
}

ENetPeer* PeerLink::leave() {
    // A repeated leave() returns the same peer whose goodbye is already under way.
    if (leaving_) return peer_;
    if (peer_ != nullptr && state_ == State::kConnected) {
        // The leave goes once the peer has acknowledged what is still on its way (a disconnect sent at once would
        // make it drop what it has not handed on yet).
        enet_peer_disconnect_later(peer_, kPeerBye);
        leaving_ = true;
        state_ = State::kClosed;
        if (endLine_.empty()) endLine_ = "closed";
        return peer_;
    }
    // With nothing connected there is nobody to tell, so the peer, if any, is reset at once and
    // the caller gets null.
    closeWith("closed");
    return nullptr;
}

void PeerLink::dropWith(const std::string& line, uint32_t word) {
    // While leaving, the goodbye is already on its way and the peer is left to it.
    if (peer_ != nullptr && !leaving_) {
        enet_peer_disconnect_now(peer_, word);
        peer_ = nullptr;
    }
    incoming_.clear();
    closeWith(line);
}

void PeerLink::closeWith(const std::string& line) {
    state_ = State::kClosed;
    if (endLine_.empty()) endLine_ = line;
    // enet_peer_reset frees the slot without telling the other side. A leaving peer is kept for
    // its goodbye.
    if (peer_ != nullptr && !leaving_) {
        enet_peer_reset(peer_);
        peer_ = nullptr;
    }
}

}  // namespace meet
