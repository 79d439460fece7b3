// The room's link: a meeting-server client until the path is chosen, then the direct path on its socket or the relay,
// each put behind the session's seam here (the meeting client knows nothing of the game).
#include "game/netplay/meet_link.h"

#include "meet/meet_client.h"

namespace netplay {

static_assert(meet::kMaxRelayPayload == kMaxLinkMessage, "a relay frame carries any whole session message");
static_assert(meet::kMaxDirectQueued == kMaxQueuedMessages, "the direct path holds what any link holds");

// The relayed path as the session's link: messages go through the server to the other player. Connected once both
// players are there and the path is chosen (the server relays on either path, so this also stands behind a direct
// path that fails later); closed when the other player goes or the server does.
class RoomRelayPath : public Link {
   public:
    explicit RoomRelayPath(std::shared_ptr<meet::Client> client);
    ~RoomRelayPath() override;

    LinkKind kind() const override { return LinkKind::kDatagram; }
    void service(uint32_t nowMs) override;
    LinkState state() const override;
    const std::string& endLine() const override;
    int port() const override;
    std::string peerName() const override;
    bool sendReliable(const uint8_t* bytes, size_t size) override;
    bool sendUnreliable(const uint8_t* bytes, size_t size) override;
    bool receive(std::vector<uint8_t>& message) override { return receive(message, nullptr); }
    bool receive(std::vector<uint8_t>& message, bool* reliable);
    // Our round trip to the server, doubled for the other player's leg, which this side cannot see.
    uint32_t roundTripMs() const override;
    const LinkCounters& counters() const override { return counters_; }
    void close() override;

   private:
    bool send(const uint8_t* bytes, size_t size, bool reliable);

    std::shared_ptr<meet::Client> client_;
    LinkCounters counters_;
    mutable std::string endLine_;
};

// The direct path as the session's link: an ENet connection to the other player on the client's own socket, so the
// router's mapping the probes opened is the one the match uses. It lives apart from the server: the server going
// silent or away ends the client's talk with it, never this link; the other player's leave, silence or disconnect
// ends it as they end the datagram link.
class RoomDirectPath : public Link {
   public:
    // `client`'s path must be direct.
    explicit RoomDirectPath(std::shared_ptr<meet::Client> client);
    ~RoomDirectPath() override;

    LinkKind kind() const override { return LinkKind::kDatagram; }
    void service(uint32_t nowMs) override;
    LinkState state() const override;
    const std::string& endLine() const override { return client_->directEndLine(); }
    int port() const override;
    std::string peerName() const override;
    bool sendReliable(const uint8_t* bytes, size_t size) override;
    bool sendUnreliable(const uint8_t* bytes, size_t size) override;
    void flush() override;
    bool receive(std::vector<uint8_t>& message) override { return receive(message, nullptr); }
    bool receive(std::vector<uint8_t>& message, bool* reliable);
    uint32_t roundTripMs() const override { return client_->directRoundTripMs(); }
    // The socket's bytes (the server's traffic on it included); the direct connection's own messages, what it
    // dropped and the other player's excess.
    const LinkCounters& counters() const override;
    void close() override;

   private:
    bool send(const uint8_t* bytes, size_t size, bool reliable);

    std::shared_ptr<meet::Client> client_;
    mutable LinkCounters counters_;
};


// --- The relay -----------------------------------------------------------------------------------------------------

RoomRelayPath::RoomRelayPath(std::shared_ptr<meet::Client> client) : client_(std::move(client)) {}

RoomRelayPath::~RoomRelayPath() = default;

void RoomRelayPath::service(uint32_t nowMs) { client_->service(nowMs); }

LinkState RoomRelayPath::state() const {
    if (client_->state() == meet::ClientState::kClosed || client_->peerGone()) return LinkState::kClosed;
    if (client_->state() == meet::ClientState::kPlaying) return LinkState::kConnected;
    return client_->role() == meet::Role::kHost ? LinkState::kListening : LinkState::kConnecting;
}

const std::string& RoomRelayPath::endLine() const {
    if (client_->peerGone()) {
        endLine_ = std::string("the other player ") + meet::describeLeft(client_->peerLeft());
    } else {
        endLine_ = client_->endLine();
    }
    return endLine_;
}

int RoomRelayPath::port() const { return (int)client_->localAddress().port; }

std::string RoomRelayPath::peerName() const {
    return client_->peerSeen().text() + " through " + client_->serverName();
}

bool RoomRelayPath::send(const uint8_t* bytes, size_t size, bool reliable) {
    if (state() != LinkState::kConnected) return false;
    if (!client_->sendRelay(bytes, size, reliable)) return false;
    ++counters_.messagesSent;
    counters_.bytesSent += size + 1;
    return true;
}

bool RoomRelayPath::sendReliable(const uint8_t* bytes, size_t size) { return send(bytes, size, true); }

bool RoomRelayPath::sendUnreliable(const uint8_t* bytes, size_t size) { return send(bytes, size, false); }

bool RoomRelayPath::receive(std::vector<uint8_t>& message, bool* reliable) {
    if (!client_->receiveRelay(message, reliable)) return false;
    ++counters_.messagesReceived;
    counters_.bytesReceived += message.size() + 1;
    return true;
}

uint32_t RoomRelayPath::roundTripMs() const { return 2 * client_->roundTripToServerMs(); }

void RoomRelayPath::close() { client_->leave(); }

// --- The direct path -----------------------------------------------------------------------------------------------

RoomDirectPath::RoomDirectPath(std::shared_ptr<meet::Client> client) : client_(std::move(client)) { client_->openDirect(); }

RoomDirectPath::~RoomDirectPath() = default;

void RoomDirectPath::service(uint32_t nowMs) {
    client_->service(nowMs);
    client_->takeSocketTotals(&counters_.bytesSent, &counters_.bytesReceived);
}

LinkState RoomDirectPath::state() const {
    switch (client_->directState()) {
    case meet::Client::DirectState::kConnected:
        return LinkState::kConnected;
    case meet::Client::DirectState::kClosed:
        return LinkState::kClosed;
    default:
        return client_->side() == 0 ? LinkState::kListening : LinkState::kConnecting;
    }
}

int RoomDirectPath::port() const { return (int)client_->localAddress().port; }

std::string RoomDirectPath::peerName() const { return client_->directAddress().text(); }

bool RoomDirectPath::send(const uint8_t* bytes, size_t size, bool reliable) {
    return client_->sendDirect(bytes, size, reliable);
}

const LinkCounters& RoomDirectPath::counters() const {
    const meet::PeerLinkCounters direct = client_->directCounters();
    counters_.messagesSent = direct.messagesSent;
    counters_.messagesReceived = direct.messagesReceived;
    counters_.dropped = direct.dropped;
    counters_.excess = direct.excess;
    return counters_;
}

bool RoomDirectPath::sendReliable(const uint8_t* bytes, size_t size) { return send(bytes, size, true); }

bool RoomDirectPath::sendUnreliable(const uint8_t* bytes, size_t size) { return send(bytes, size, false); }

void RoomDirectPath::flush() {
    client_->flush();
    client_->takeSocketTotals(&counters_.bytesSent, &counters_.bytesReceived);
}

bool RoomDirectPath::receive(std::vector<uint8_t>& message, bool* reliable) {
    return client_->receiveDirect(message, reliable);
}

void RoomDirectPath::close() {
    // The goodbyes to the other player and to the server go together, apart from the frame.
    client_->leave();
}

// --- The room ------------------------------------------------------------------------------------------------------

RoomLink::RoomLink(bool host, const RoomOptions& options) : host_(host) {
    meet::ClientOptions client;
    client.server = options.server;
    client.port = options.port > 0 ? options.port : meet::kDefaultPort;
    client.silenceMs = options.serverSilenceMsForTesting != 0 ? options.serverSilenceMsForTesting : kMeetServerSilenceMs;
    client.dropPeerProbesForTesting = options.dropPeerProbesForTesting;
    client.directConnectWordForTesting = options.directConnectWordForTesting;
    client.silenceDirectAfterForTesting = options.silenceDirectAfterForTesting;
    client_ = host ? meet::Client::host(client) : meet::Client::join(options.code, client);
}

RoomLink::~RoomLink() { close(); }

Link* RoomLink::path() const {
    if (relay_) return relay_.get();
    return direct_.get();
}

RoomStage RoomLink::stage() const {
    if (path() != nullptr) {
        if (state() == LinkState::kClosed) return RoomStage::kClosed;
        return relay_ ? RoomStage::kRelayed : RoomStage::kDirect;
    }
    switch (client_->state()) {
    case meet::ClientState::kConnecting:
        return RoomStage::kReaching;
    case meet::ClientState::kWaiting:
        return RoomStage::kWaiting;
    case meet::ClientState::kPunching:
        return RoomStage::kTrying;
    default:
        return RoomStage::kClosed;
    }
}

std::string RoomLink::code() const { return client_->code(); }

std::string RoomLink::serverName() const { return client_->serverName(); }

bool RoomLink::serverGone() const { return client_->state() == meet::ClientState::kClosed; }

void RoomLink::service(uint32_t nowMs) {
    if (relay_) {
        relay_->service(nowMs);
        if (fellBack_) serveResume();
        return;
    }
    if (direct_) {
        direct_->service(nowMs);
        if (direct_->state() == LinkState::kConnected) directConnected_ = true;
        if (pathKept_) return;
        // Before the match the room may still go through the server, which relays on either path: a direct connect
        // that failed (the path blocked after the probes passed, or the other side not taking it), a direct path
        // gone silent or ended, or the other player already talking through the server (its own path failed). A
        // direct path that dies in a match ends as any link does: its words and checks would have to be sorted out
        // across two paths, mid-match.
        const bool ended = direct_->state() == LinkState::kClosed;
        const bool silent = direct_->state() == LinkState::kConnected &&
                            client_->directQuietMs() >= silentFallbackMs_;
        if ((ended || silent || client_->relayWaiting()) && client_->state() == meet::ClientState::kPlaying &&
            !client_->peerGone()) {
            fallBack(nowMs);
        }
        return;
    }
    client_->service(nowMs);
    if (client_->state() != meet::ClientState::kPlaying) return;
    // The path is chosen (or the other player went while it was tried: the relay's link says so).
    if (client_->path() == meet::Path::kDirect && !client_->peerGone()) {
        direct_.reset(new RoomDirectPath(client_));
        direct_->service(nowMs);
    } else {
        relay_.reset(new RoomRelayPath(client_));
        relay_->service(nowMs);
    }
}

void RoomLink::fallBack(uint32_t nowMs) {
    // What came on the direct path and the session has not taken is still the session's, first.
    std::vector<uint8_t> message;
    bool reliable = false;
    while (direct_->receive(message, &reliable)) {
        if (reliable) ++tookReliable_;
        leftOver_.push_back(std::move(message));
    }
    client_->dropDirect();
    fellBack_ = true;
    relay_.reset(new RoomRelayPath(client_));
    relay_->service(nowMs);
    // The relay opens with our count: the other side sends again what of its reliable messages we did not take.
    const uint8_t resume[6] = {kRoomResumeType, 4, (uint8_t)tookReliable_, (uint8_t)(tookReliable_ >> 8),
                               (uint8_t)(tookReliable_ >> 16), (uint8_t)(tookReliable_ >> 24)};
    relay_->sendReliable(resume, sizeof resume);
    relay_->flush();
}

// The other side's relay opens with its count: ours from there on go again, then what the session sent meanwhile.
void RoomLink::serveResume() {
    if (resumeHeard_ || !brokenLine_.empty() || relay_->state() != LinkState::kConnected) return;
    std::vector<uint8_t> message;
    if (!relay_->receive(message)) return;
    if (message.size() != 6 || message[0] != kRoomResumeType || message[1] != 4) {
        brokenLine_ = "the other side sent what is not ours through the server";
        return;
    }
    const uint32_t took = (uint32_t)message[2] | (uint32_t)message[3] << 8 | (uint32_t)message[4] << 16 |
                          (uint32_t)message[5] << 24;
    if (took > sentReliable_.size()) {
        brokenLine_ = "the other side took more messages than were sent";
        return;
    }
    resumeHeard_ = true;
    for (size_t i = took; i < sentReliable_.size(); ++i) relay_->sendReliable(sentReliable_[i].data(), sentReliable_[i].size());
    for (const std::vector<uint8_t>& m : held_) relay_->sendReliable(m.data(), m.size());
    sentReliable_.clear();
    sentReliable_.shrink_to_fit();
    held_.clear();
    relay_->flush();
}

void RoomLink::keepPath() {
    pathKept_ = true;
    if (!fellBack_) {
        sentReliable_.clear();
        sentReliable_.shrink_to_fit();
    }
}

LinkState RoomLink::state() const {
    if (!brokenLine_.empty()) return LinkState::kClosed;
    if (Link* chosen = path()) return chosen->state();
    if (client_->state() == meet::ClientState::kClosed) return LinkState::kClosed;
    return host_ ? LinkState::kListening : LinkState::kConnecting;
}

const std::string& RoomLink::endLine() const {
    if (!brokenLine_.empty()) {
        endLine_ = brokenLine_;
    } else if (Link* chosen = path()) {
        endLine_ = chosen->endLine();
    } else {
        endLine_ = client_->endLine();
    }
    return endLine_;
}

int RoomLink::port() const { return (int)client_->localAddress().port; }

std::string RoomLink::peerName() const {
    if (Link* chosen = path()) return chosen->peerName();
    const std::string code = client_->code();
    return (code.empty() ? std::string("a room") : "room " + code) + " at " + client_->serverName();
}

bool RoomLink::sendOn(const uint8_t* bytes, size_t size, bool reliable) {
    if (state() != LinkState::kConnected) return false;
    if (fellBack_ && !resumeHeard_) {
        // Behind what the other side's count asks for again: reliable ones wait, words may be lost anyway.
        if (reliable) {
            if (size == 0 || size > kMaxLinkMessage || held_.size() >= kMaxQueuedMessages) return false;
            held_.emplace_back(bytes, bytes + size);
        }
        return true;
    }
    Link* chosen = path();
    if (!(reliable ? chosen->sendReliable(bytes, size) : chosen->sendUnreliable(bytes, size))) return false;
    if (reliable && direct_ && !relay_ && !pathKept_) {
        if (sentReliable_.size() < kMaxQueuedMessages) {
            sentReliable_.emplace_back(bytes, bytes + size);
        } else {
            keepPath();  // too much to send again: this path is the session's now
        }
    }
    return true;
}

bool RoomLink::sendReliable(const uint8_t* bytes, size_t size) { return sendOn(bytes, size, true); }

bool RoomLink::sendUnreliable(const uint8_t* bytes, size_t size) { return sendOn(bytes, size, false); }

void RoomLink::flush() {
    if (Link* chosen = path()) chosen->flush();
}

bool RoomLink::receive(std::vector<uint8_t>& message) {
    if (!leftOver_.empty()) {
        message.swap(leftOver_.front());
        leftOver_.pop_front();
        return true;
    }
    if (relay_) return (!fellBack_ || resumeHeard_) && relay_->receive(message);
    if (!direct_) return false;
    bool reliable = false;
    if (!direct_->receive(message, &reliable)) return false;
    if (reliable) ++tookReliable_;
    return true;
}

void RoomLink::setSilenceLimit(uint32_t ms) {
    client_->setDirectSilenceLimit(ms);
    silentFallbackMs_ = ms / kDirectSilentFallbackDivisor;
}

uint32_t RoomLink::roundTripMs() const { return path() ? path()->roundTripMs() : 0; }

const LinkCounters& RoomLink::counters() const { return path() ? path()->counters() : noCounters_; }

void RoomLink::close() {
    if (Link* chosen = path()) {
        chosen->close();
    } else {
        client_->leave();
    }
}

bool RoomLink::room(LinkRoom* room) const {
    room->stage = stage();
    room->code = code();
    room->server = serverName();
    room->serverGone = serverGone();
    return true;
}

const char* RoomLink::pathWords() const {
    switch (stage()) {
    case RoomStage::kDirect:
        return "direct";
    case RoomStage::kRelayed:
        return "through the server";
    default:
        return "";
    }
}

}  // namespace netplay
