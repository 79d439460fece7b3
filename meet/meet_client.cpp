// The client side of the meeting server over one ENet host: the server's connection, and on the same socket the raw
// probes of the direct path (ENet's datagram hook takes them out before ENet reads the socket's datagrams), so the
// address the server saw is the one the probes leave from.
#include "meet/meet_client.h"

#include <enet/enet.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "meet/meet_datagrams.h"
#include "meet/meet_goodbye.h"
#include "meet/meet_lookup.h"
#include "meet/meet_stall.h"

namespace meet {

namespace {

constexpr uint32_t kDisconnectLeft = kPeerBye;
constexpr uint32_t kProbeEveryMs = 50;
// The connect cookie is asked for again this often until it comes.
constexpr uint32_t kCookieAskEveryMs = 250;
// The host's words go in batches: once this many frames wait, or the oldest waited this long.
constexpr uint32_t kWordsBatchFrames = 16;
constexpr uint32_t kWordsBatchMs = 100;

// ENet gives its datagram hook no context of its own; a client sets this around each service of its host.
thread_local Client* servicing = nullptr;

int ENET_CALLBACK interceptDatagram(ENetHost* host, ENetEvent* event) {
    (void)host;
    (void)event;
    return servicing ? servicing->interceptDatagram() : 0;
}

Address toAddress(const ENetAddress& address) {
    Address out;
    memcpy(out.ip, &address.host, 4);
    out.port = address.port;
    return out;
}

ENetAddress toEnet(const Address& address) {
    ENetAddress out;
    memcpy(&out.host, address.ip, 4);
    out.port = address.port;
    return out;
}

bool isSet(const Address& address) {
    return address.port != 0 && (address.ip[0] | address.ip[1] | address.ip[2] | address.ip[3]) != 0;
}

}  // namespace

Client::Client(Role role, const ClientOptions& options) : role_(role), options_(options) {}

std::shared_ptr<Client> Client::host(const ClientOptions& options) {
    std::shared_ptr<Client> client(new Client(Role::kHost, options));
    client->start(nullptr);
    return client;
}

std::shared_ptr<Client> Client::join(const std::string& code, const ClientOptions& options) {
    std::shared_ptr<Client> client(new Client(Role::kJoin, options));
    char normal[kCodeLength];
    if (!normalizeCode(code, normal)) {
        client->close("\"" + code + "\" is not a room code (" + std::to_string(kCodeLength) + " letters of " +
                      kCodeLetters + ")");
        return client;
    }
    client->start(normal);
    return client;
}

std::shared_ptr<Client> Client::watch(const std::string& code, const ClientOptions& options) {
    std::shared_ptr<Client> client(new Client(Role::kWatch, options));
    char normal[kCodeLength];
    if (!normalizeCode(code, normal)) {
        client->close("\"" + code + "\" is not a room code (" + std::to_string(kCodeLength) + " letters of " +
                      kCodeLetters + ")");
        return client;
    }
    client->start(normal);
    return client;
}

Client::~Client() {
    leave();
    if (host_) enet_host_destroy(host_);
    if (enetHeld_) releaseEnet();
}

void Client::start(const char* code) {
    // Counted with every other ENet user of the process: the last one to go shuts it down. Should it fail, the
    // socket cannot open either, and the start ends there with that line.
    enetHeld_ = acquireEnet();
    if (code) memcpy(code_, code, kCodeLength);
    // A name is looked up on a thread of its own, seen through by the services: the caller's frame never waits.
    lookup_.reset(new NameLookup(options_.server));
    lookedUp();
}

// The rest of the start once the server's address is known; false while the look-up runs or when it failed.
bool Client::lookedUp() {
    const NameLookup::State found = lookup_->state();
    if (found == NameLookup::State::kPending) return false;
    if (found == NameLookup::State::kFailed) {
        lookup_.reset();
        close("the meeting server's name " + options_.server + " does not resolve");
        return false;
    }
    ENetAddress server;
    server.host = lookup_->host();
    server.port = (uint16_t)options_.port;
    lookup_.reset();
    serverAddress_ = toAddress(server);
    ENetAddress bind;
    bind.host = ENET_HOST_ANY;
    bind.port = 0;
    if (!options_.bindAddress.empty() && enet_address_set_host_ip(&bind, options_.bindAddress.c_str()) != 0) {
        close("cannot use the local address " + options_.bindAddress);
        return false;
    }
    // Two peers: the server, and room for a direct link on the same socket later.
    host_ = enet_host_create(&bind, 2, kChannels, 0, 0);
    if (!host_) {
        close("cannot open a UDP socket");
        return false;
    }
    // No packet past a message (a relay frame), little waiting to be taken, every datagram looked at first.
    limitHost(host_, kMaxMessage, meet::interceptDatagram);
    // Our own address as we see it: the interface a datagram to the server leaves by, and our socket's port.
    ENetAddress own;
    enet_socket_get_address(host_->socket, &own);
    ENetSocket probe = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (probe != ENET_SOCKET_NULL) {
        ENetAddress via;
        if (enet_socket_connect(probe, &server) == 0 && enet_socket_get_address(probe, &via) == 0) {
            if (own.host == ENET_HOST_ANY) own.host = via.host;
        }
        enet_socket_destroy(probe);
    }
    local_ = toAddress(own);
    // The server keeps nothing for a connect that does not carry its cookie for our address: asked for first.
    cookiePending_ = true;
    askCookie();
    return true;
}

void Client::askCookie() {
    uint8_t ask[kCookieAskSize];
    encodeCookieAsk(ask);
    ENetBuffer buffer;
    buffer.data = ask;
    buffer.dataLength = sizeof ask;
    ENetAddress to = toEnet(serverAddress_);
    enet_socket_send(host_->socket, &to, &buffer, 1);
}

// The cookie came: the connect that carries it.
void Client::connectWithCookie(uint32_t cookie) {
    cookiePending_ = false;
    PeerLink::Settings settings;
    settings.connectWord = cookie;
    settings.largestMessage = kMaxMessage;
    // Each message is taken as it comes (handleServer): the bound is never near.
    settings.maxQueued = 64;
    // The silence rule is ENet's own here, from the connect on: its retries do not count first.
    settings.timeoutLimit = 32;
    serverLink_.reset(new PeerLink(settings));
    const bool started = serverLink_->connect(host_, toEnet(serverAddress_), serverName(),
                                              "the meeting server " + serverName() + " does not answer");
    serverSlot_ = serverLink_->peer();
    if (!started) {
        close("cannot start the connection to the meeting server");
        return;
    }
    serverLink_->setTimeoutMs(options_.silenceMs);
    applyPeerTimeouts();
}

// Until the cookie comes, asked again now and then; a server that never answers ends the client as one that never
// answers a connect.
void Client::serviceCookie(uint32_t nowMs) {
    if (!cookieClock_) {
        cookieClock_ = true;
        cookieFirstMs_ = nowMs;
        cookieLastMs_ = nowMs;
    }
    if (nowMs - cookieFirstMs_ > options_.silenceMs + stallGraceMs_) {
        cookiePending_ = false;
        close("the meeting server " + serverName() + " does not answer");
        return;
    }
    if (nowMs - cookieLastMs_ >= kCookieAskEveryMs) {
        cookieLastMs_ = nowMs;
        askCookie();
    }
}

void Client::setDirectSilenceLimit(uint32_t ms) {
    directTimeoutMs_ = ms + kPeerTimeoutAboveSilenceMs;
    if (directLink_) directLink_->setTimeoutMs(directTimeoutMs_);
}

void Client::applyPeerTimeouts() {
    if (serverLink_) serverLink_->setStallGrace(stallGraceMs_);
    if (directLink_) directLink_->setStallGrace(stallGraceMs_);
}

// ENet judges its timeouts before it reads what came: after a stall of this game's own (a scene loading, the machine
// busy) longer than a limit it would end a peer whose answers wait unread in the socket. The stall is added to the
// limits until no message to a peer is overdue any more, as the session forgives its own stalls.
void Client::forgiveOwnStall(uint32_t nowMs) {
    // The direct connect's limit is on the other player's answer.
    directOpenedMs_ += stall_.note(nowMs);
    // ENet's limits are judged on its own clock, so the stall is measured on it too: the caller's time may have been
    // taken before a long step of its thread, which would hide the stall from it.
    const uint32_t clockStall = clockStall_.note(enet_time_get());
    if (clockStall != 0) {
        stallGraceMs_ += clockStall;
        applyPeerTimeouts();
    } else if (stallGraceMs_ != 0 && (!serverLink_ || !serverLink_->overdue()) &&
               (!directLink_ || !directLink_->overdue())) {
        stallGraceMs_ = 0;
        applyPeerTimeouts();
    }
}

void Client::close(const std::string& line) {
    if (state_ == ClientState::kClosed) return;
    state_ = ClientState::kClosed;
    endLine_ = line;
}

std::string Client::serverName() const { return options_.server + ":" + std::to_string(options_.port); }

void Client::sendMessage(const Message& message, bool reliable) {
    if (!serverLink_) return;
    std::vector<uint8_t> bytes;
    if (!encode(message, bytes)) return;
    serverLink_->send(bytes.data(), bytes.size(), reliable);
}

void Client::service(uint32_t nowMs) {
    nowMs_ = nowMs;
    if (lookup_ && state_ != ClientState::kClosed) {
        // The look-up has the limit of a server that does not answer, from the first service.
        if (!lookupClock_) {
            lookupClock_ = true;
            lookupStartMs_ = nowMs;
        }
        if (!lookedUp()) {
            if (lookup_ && nowMs - lookupStartMs_ > options_.silenceMs) {
                lookup_.reset();
                close("the meeting server's name " + options_.server + " was not found in time");
            }
            return;
        }
    }
    if (!host_) return;
    forgiveOwnStall(nowMs);
    Client* outer = servicing;
    servicing = this;
    ENetEvent event;
    for (;;) {
        dropUnreadable();
        if (!host_ || enet_host_service(host_, &event, 0) <= 0) break;
        handle(event);
    }
    if (cookiePending_ && state_ == ClientState::kConnecting) {
        if (cookieCame_) {
            connectWithCookie(cookie_);
        } else {
            serviceCookie(nowMs);
        }
    }
    if (state_ == ClientState::kPunching) punch(nowMs);
    if (directState() == DirectState::kConnecting && side_ == 1 && nowMs - directOpenedMs_ >= kDirectConnectMs) {
        directLink_->closeWith("cannot reach the other player at " + direct_.text() + " directly");
    }
    if (role_ == Role::kHost && state_ != ClientState::kClosed) flushWords(nowMs, false);
    if (role_ == Role::kWatch && state_ == ClientState::kWatching && frames() != acked_) {
        acked_ = frames();
        Message ack;
        ack.type = Type::kWordsAck;
        ack.frame = acked_;
        sendMessage(ack);
    }
    if (host_) enet_host_flush(host_);
    servicing = outer;
}

void Client::handle(const ENetEvent& event) {
    if (event.peer != serverSlot_) {
        handleDirect(event);
        return;
    }
    handleServer(event);
}

void Client::handleServer(const ENetEvent& event) {
    if (!serverLink_) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        return;
    }
    const bool wasThere = serverLink_->peer() != nullptr;
    serverLink_->handle(event);
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
        if (serverLink_->state() != PeerLink::State::kConnected) return;
        Message hello;
        hello.type = role_ == Role::kHost ? (options_.roomForWatchers ? Type::kHostWatchers : Type::kHost) :
                     role_ == Role::kJoin ? Type::kJoin : Type::kWatch;
        memcpy(hello.code, code_, kCodeLength);
        hello.local = local_;
        sendMessage(hello);
        break;
    }
    case ENET_EVENT_TYPE_DISCONNECT:
        // Our own goodbye's end, or a peer already let go: nothing more to say.
        if (!wasThere || serverLink_->state() != PeerLink::State::kClosed) return;
        if (state_ == ClientState::kConnecting && refusal_ == Refusal::kNone && endLine_.empty()) {
            close("the meeting server " + serverName() + " does not answer");
        } else if (refusal_ != Refusal::kNone) {
            close("the meeting server turned us away: " + std::string(describeRefusal(refusal_)));
        } else if (role_ == Role::kWatch && wordsEnded_) {
            close("the match is over");
        } else {
            close("the meeting server " + serverName() + " is gone");
        }
        break;
    case ENET_EVENT_TYPE_RECEIVE: {
        // Taken as it comes: a message may end the link (a refusal, a move) and drop the rest.
        std::vector<uint8_t> bytes;
        bool reliable = false;
        while (serverLink_ && serverLink_->receive(bytes, &reliable)) {
            Message m;
            if (decode(bytes.data(), bytes.size(), m) == DecodeError::kNone) received(m, reliable);
        }
        break;
    }
    default:
        break;
    }
}

void Client::received(const Message& m, bool reliable) {
    switch (m.type) {
    case Type::kMade:
        if (role_ != Role::kHost || state_ != ClientState::kConnecting) return;
        memcpy(code_, m.code, kCodeLength);
        state_ = ClientState::kWaiting;
        return;
    case Type::kRefused:
        if (m.refusal == Refusal::kHistoryFull) {
            historyRefused_ = true;  // the match goes on, unwatched past here
            return;
        }
        refusal_ = m.refusal;
        close("the meeting server turned us away: " + std::string(describeRefusal(m.refusal)));
        if (serverLink_) serverLink_->dropWith(endLine_, kDisconnectLeft);
        return;
    case Type::kMoved:
        // The room is served on another port of the same server (one of its workers): the greeting again there,
        // after a cookie for it, from the same socket.
        if (state_ != ClientState::kConnecting || moved_ || !serverPeer()) return;
        moved_ = true;
        serverLink_->dropWith("moved to port " + std::to_string(m.port), kDisconnectLeft);
        serverAddress_.port = m.port;
        cookieCame_ = false;
        cookieClock_ = false;
        cookiePending_ = true;
        askCookie();
        return;
    case Type::kPeer:
        if (role_ == Role::kWatch || (state_ != ClientState::kConnecting && state_ != ClientState::kWaiting)) return;
        side_ = m.side;
        token_ = m.token;
        punchMs_ = m.punchMs;
        peerSeen_ = m.seen;
        peerLocal_ = m.local;
        state_ = ClientState::kPunching;
        punchStarted_ = false;
        return;
    case Type::kPath:
        if (state_ != ClientState::kPunching) return;
        path_ = m.path;
        state_ = ClientState::kPlaying;
        return;
    case Type::kLeft:
        peerGone_ = true;
        peerLeft_ = m.left;
        if (state_ == ClientState::kPunching) state_ = ClientState::kPlaying;
        return;
    case Type::kRelay:
        if (role_ == Role::kWatch) return;
        ++counters_.relayReceived;
        counters_.bytesReceived += m.bytes.size();
        relayIn_.emplace_back(m.bytes, reliable);
        return;
    case Type::kWatching:
        if (role_ == Role::kWatch && state_ == ClientState::kConnecting) state_ = ClientState::kWatching;
        return;
    case Type::kWords: {
        if (role_ != Role::kWatch) return;
        uint32_t have = frames();
        uint32_t count = (uint32_t)(m.bytes.size() / 2);
        if (m.frame > have || m.frame + count <= have) return;
        words_.insert(words_.end(), m.bytes.begin() + 2 * (have - m.frame), m.bytes.end());
        return;
    }
    case Type::kEnded:
        if (role_ == Role::kWatch) wordsEnded_ = m.frame <= frames();
        return;
    case Type::kSettings:
        if (role_ != Role::kWatch || hasSettings_) return;
        hasSettings_ = true;
        settings_ = m;
        return;
    case Type::kMark: {
        if (role_ != Role::kWatch) return;
        Mark mark;
        mark.frame = m.frame;
        mark.kind = m.mark;
        mark.value = m.value;
        marks_.push_back(mark);
        return;
    }
    default:
        return;
    }
}

void Client::dropUnreadable() {
    if (host_) counters_.dropped += dropUnreadableDatagrams(host_->socket);
}

int Client::interceptDatagram() {
    // ENet reads the next datagram after this one within the same pass.
    struct NextLookedAt {
        Client* client;
        ~NextLookedAt() { client->dropUnreadable(); }
    } next{this};
    if (directSilencedForTesting_ && toAddress(host_->receivedAddress) != serverAddress_) return 1;
    uint32_t cookie = 0;
    if (decodeCookie(host_->receivedData, host_->receivedDataLength, &cookie)) {
        // Never ENet's either; taken only from the server, and the connect made once ENet's read is over.
        if (cookiePending_ && toAddress(host_->receivedAddress) == serverAddress_) {
            cookieCame_ = true;
            cookie_ = cookie;
        }
        return 1;
    }
    Probe probe;
    if (!decodeProbe(host_->receivedData, host_->receivedDataLength, probe)) {
        // A connect is only ever the other player's direct one: anything else never reaches ENet, which would keep
        // a slot for it and answer it.
        uint32_t word = 0;
        if (readConnectWord(host_->receivedData, host_->receivedDataLength, &word)) {
            return directConnectExpected(toAddress(host_->receivedAddress), word) && !datagramRefused(host_, true) ? 0
                                                                                                                    : 1;
        }
        // The rest must be ENet's, to a slot of ours from its peer's address: else it is dropped and counted.
        if (datagramRefused(host_, false)) {
            ++counters_.dropped;
            return 1;
        }
        return 0;
    }
    // A probe is never ENet's: taken out here whether or not it is the other player's.
    if (options_.dropPeerProbesForTesting) return 1;
    if (state_ != ClientState::kPunching || probe.token != token_ || probe.side != 1 - side_) return 1;
    ++counters_.probesReceived;
    if (!heardThem_) {
        heardThem_ = true;
        direct_ = toAddress(host_->receivedAddress);
    }
    if (probe.heard) heardBothWays_ = true;
    return 1;
}

void Client::punch(uint32_t nowMs) {
    if (!punchStarted_) {
        punchStarted_ = true;
        punchStartMs_ = nowMs;
        lastProbeMs_ = nowMs - kProbeEveryMs;
    }
    if (nowMs - lastProbeMs_ >= kProbeEveryMs) {
        lastProbeMs_ = nowMs;
        Probe probe;
        probe.token = token_;
        probe.side = (uint8_t)side_;
        probe.heard = heardThem_ ? 1 : 0;
        uint8_t bytes[kProbeSize];
        encodeProbe(probe, bytes);
        ENetBuffer buffer;
        buffer.data = bytes;
        buffer.dataLength = sizeof bytes;
        // Also where their probes came from: a router that took our first probe as unasked traffic maps their
        // probes from another port than the server saw, and only an answer to that port gets back through it.
        const Address* targets[3] = {&peerSeen_, &peerLocal_, &direct_};
        for (int i = 0; i < 3; ++i) {
            bool repeated = false;
            for (int j = 0; j < i; ++j) repeated = repeated || *targets[j] == *targets[i];
            if (!isSet(*targets[i]) || repeated) continue;
            ENetAddress to = toEnet(*targets[i]);
            if (enet_socket_send(host_->socket, &to, &buffer, 1) > 0) ++counters_.probesSent;
        }
    }
    if (reported_) return;
    Message report;
    report.type = Type::kPathReport;
    if (heardBothWays_) {
        report.reached = 1;
    } else if (nowMs - punchStartMs_ >= punchMs_) {
        report.reached = 0;
    } else {
        return;
    }
    reported_ = true;
    sendMessage(report);
}

bool Client::sendRelay(const uint8_t* bytes, size_t size, bool reliable) {
    if (state_ != ClientState::kPlaying || peerGone_ || !serverLink_ || size == 0 || size > kMaxRelayPayload) {
        return false;
    }
    std::vector<uint8_t> frame;
    frame.reserve(size + 1);
    frame.push_back((uint8_t)Type::kRelay);
    frame.insert(frame.end(), bytes, bytes + size);
    if (!serverLink_->send(frame.data(), frame.size(), reliable)) return false;
    ++counters_.relaySent;
    counters_.bytesSent += size;
    return true;
}

bool Client::receiveRelay(std::vector<uint8_t>& bytes, bool* reliable) {
    if (relayIn_.empty()) return false;
    bytes.swap(relayIn_.front().first);
    if (reliable) *reliable = relayIn_.front().second;
    relayIn_.pop_front();
    return true;
}

bool Client::sendWords(uint32_t firstFrame, const uint8_t* words, size_t frames) {
    if (role_ != Role::kHost || endPending_) return false;
    if (firstFrame > nextFrame_) return false;
    size_t skip = nextFrame_ - firstFrame;
    if (skip >= frames) return true;
    for (size_t i = 2 * skip; i < 2 * frames; ++i) {
        if (words[i] & ~kWordBits) return false;
    }
    if (pendingWords_.empty()) {
        pendingFirst_ = nextFrame_;
        pendingSinceMs_ = nowMs_;
    }
    pendingWords_.insert(pendingWords_.end(), words + 2 * skip, words + 2 * frames);
    nextFrame_ += (uint32_t)(frames - skip);
    return true;
}

bool Client::sendSettings(uint32_t seed, uint16_t rulesVersion, uint8_t playOptions, uint8_t flags) {
    if (role_ != Role::kHost || settingsGiven_ || (flags & ~kSettingsLockstep)) return false;
    settingsGiven_ = true;
    settingsPending_ = true;
    settings_.type = Type::kSettings;
    settings_.seed = seed;
    settings_.rulesVersion = rulesVersion;
    settings_.playOptions = playOptions;
    settings_.flags = flags;
    return true;
}

bool Client::sendMark(uint32_t frame, MarkKind kind, uint32_t value) {
    if (role_ != Role::kHost || endPending_) return false;
    if (kind != MarkKind::kCheck && kind != MarkKind::kMatchStart && kind != MarkKind::kMatchEnd) return false;
    Message m;
    m.type = Type::kMark;
    m.frame = frame;
    m.mark = kind;
    m.value = value;
    pendingMarks_.push_back(m);
    return true;
}

bool Client::allSent() const {
    const ENetPeer* server = serverPeer();
    if (!server || settingsPending_ || !pendingWords_.empty() || !pendingMarks_.empty()) return false;
    if (endPending_ && !endSent_) return false;
#if ENET_VERSION >= ENET_VERSION_CREATE(1, 3, 18)
    if (!enet_list_empty(&server->outgoingSendReliableCommands)) return false;
#endif
    return enet_list_empty(&server->outgoingCommands) && enet_list_empty(&server->sentReliableCommands);
}

void Client::endWords() {
    if (role_ != Role::kHost) return;
    endPending_ = true;
    flushWords(nowMs_, true);
}

void Client::flushWords(uint32_t nowMs, bool all) {
    // Nothing goes before the server has made the room: it would not know the words yet.
    if (!serverPeer() || state_ == ClientState::kConnecting) return;
    if (settingsPending_) {
        settingsPending_ = false;
        sendMessage(settings_);
    }
    size_t waiting = pendingWords_.size() / 2;
    if (waiting > 0 && (all || endPending_ || waiting >= kWordsBatchFrames || nowMs - pendingSinceMs_ >= kWordsBatchMs)) {
        size_t at = 0;
        while (at < waiting) {
            size_t count = std::min<size_t>(waiting - at, kMaxWordsPerMessage);
            Message m;
            m.type = Type::kWords;
            m.frame = pendingFirst_ + (uint32_t)at;
            m.bytes.assign(pendingWords_.begin() + 2 * at, pendingWords_.begin() + 2 * (at + count));
            sendMessage(m);
            at += count;
        }
        pendingWords_.clear();
    }
    // Marks go with the words (a check follows the words of its frames); the ones of frames still waiting wait.
    size_t marksOut = 0;
    while (marksOut < pendingMarks_.size() && (endPending_ || pendingMarks_[marksOut].frame <= pendingFirst_ ||
                                               pendingWords_.empty())) {
        sendMessage(pendingMarks_[marksOut++]);
    }
    pendingMarks_.erase(pendingMarks_.begin(), pendingMarks_.begin() + (long)marksOut);
    if (endPending_ && pendingWords_.empty() && !endSent_) {
        endSent_ = true;
        Message m;
        m.type = Type::kEnded;
        m.frame = nextFrame_;
        sendMessage(m);
    }
}

void Client::leave() {
    // A direct connection still up, or dropped before (dropDirect) with its goodbye not seen through yet.
    ENetPeer* directLeaving = host_ && directLink_ ? directLink_->leave() : nullptr;
    if (host_ && serverPeer() && role_ == Role::kHost) flushWords(nowMs_, true);
    ENetPeer* serverLeaving = nullptr;
    if (host_ && serverPeer()) {
        if (serverLink_->state() == PeerLink::State::kConnected) {
            serverLeaving = serverLink_->leave();
        } else {
            // A connect still in flight is told at once (it has nothing on its way to see through).
            serverLink_->dropWith("we left", kDisconnectLeft);
        }
    }
    if (host_ && (serverLeaving || directLeaving)) {
        // The goodbyes go once the server and the other player have acknowledged what is on its way (a relayed
        // goodbye among it), and what the line loses is sent again meanwhile: on a thread of the goodbye's own,
        // which takes the socket, so that the game's frame never waits for it.
        std::vector<ENetPeer*> peers;
        if (serverLeaving) peers.push_back(serverLeaving);
        if (directLeaving) peers.push_back(directLeaving);
        ENetHost* host = host_;
        host_ = nullptr;
        if (serverLink_) serverLink_->forgetPeer();
        if (directLink_) directLink_->forgetPeer();
        // The socket is the goodbye's now, and ENet stays started until that is done with it.
        const bool held = enetHeld_;
        enetHeld_ = false;
        serveGoodbyeApart(host, peers, [held] {
            if (held) releaseEnet();
        });
    }
    close(endLine_.empty() ? "we left" : endLine_);
}

// --- The direct connection ---------------------------------------------------------------------------------------

void Client::openDirect() {
    if (directLink_) return;
    PeerLink::Settings settings;
    // The host takes only the room's token; a test's joining side may carry another word, as a stranger's would.
    settings.connectWord = side_ == 1 && options_.directConnectWordForTesting != 0 ? options_.directConnectWordForTesting
                                                                                    : token_;
    settings.largestMessage = kMaxRelayPayload;
    settings.maxQueued = kMaxDirectQueued;
    directLink_.reset(new PeerLink(settings));
    directLink_->setTimeoutMs(directTimeoutMs_);
    directLink_->setStallGrace(stallGraceMs_);
    if (path_ != Path::kDirect || !isSet(direct_) || !host_) {
        directLink_->closeWith("no direct path to the other player");
        return;
    }
    if (side_ == 1) {
        directOpenedMs_ = nowMs_;
        if (!directLink_->connect(host_, toEnet(direct_), direct_.text(),
                                  "cannot reach the other player at " + direct_.text() + " directly")) {
            directLink_->closeWith("cannot start the direct connection to " + direct_.text());
        }
    } else {
        directLink_->listen();
    }
}

Client::DirectState Client::directState() const {
    if (!directLink_) return DirectState::kNone;
    switch (directLink_->state()) {
    case PeerLink::State::kConnecting:
        return DirectState::kConnecting;
    case PeerLink::State::kConnected:
        return DirectState::kConnected;
    case PeerLink::State::kClosed:
        return DirectState::kClosed;
    default:
        return DirectState::kNone;
    }
}

bool Client::directConnectExpected(const Address& from, uint32_t word) const {
    return side_ == 0 && role_ != Role::kWatch && directLink_ && heardThem_ && directLink_->connectAllowed(word) &&
           (from == direct_ || from == peerSeen_ || from == peerLocal_);
}

void Client::handleDirect(const ENetEvent& event) {
    if (!directLink_) {
        // Nothing of ours yet: a connect is told no at once.
        if (event.type == ENET_EVENT_TYPE_CONNECT) PeerLink::turnAway(event.peer, 0);
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        return;
    }
    if (event.type == ENET_EVENT_TYPE_CONNECT && !directLink_->owns(event.peer)) {
        // The host takes one connect: with the room's token (which the server gave the two players alone), once the
        // other player's probes were heard, from an address of theirs (the one their probes came from, or one the
        // server gave: where a router offers two ways, the connect may take the other). Anything else is told no
        // at once and its slot freed.
        if (!directConnectExpected(toAddress(event.peer->address), event.data)) {
            PeerLink::turnAway(event.peer, 0);
            return;
        }
        directLink_->accept(event.peer, direct_.text());
    }
    directLink_->handle(event);
    if (event.type == ENET_EVENT_TYPE_RECEIVE && options_.silenceDirectAfterForTesting != 0 &&
        directLink_->counters().messagesReceived >= options_.silenceDirectAfterForTesting) {
        directSilencedForTesting_ = true;
    }
}

bool Client::sendDirect(const uint8_t* bytes, size_t size, bool reliable) {
    return directLink_ && directLink_->send(bytes, size, reliable);
}

bool Client::receiveDirect(std::vector<uint8_t>& bytes, bool* reliable) {
    return directLink_ && directLink_->receive(bytes, reliable);
}

uint32_t Client::directQuietMs() const { return directLink_ ? directLink_->quietMs(host_) : 0; }

void Client::dropDirect() {
    // A connected one's disconnect event comes to handleDirect in a later service (or ENet's timeout ends it).
    if (!directLink_) directLink_.reset(new PeerLink(PeerLink::Settings()));
    directLink_->leave();
    directLink_->clearReceived();
}

uint32_t Client::directRoundTripMs() const { return directLink_ ? directLink_->roundTripMs() : 0; }

void Client::flush() {
    if (host_) enet_host_flush(host_);
}

void Client::takeSocketTotals(uint64_t* sent, uint64_t* received) { takeHostTotals(host_, sent, received); }

uint32_t Client::roundTripToServerMs() const {
    const ENetPeer* server = serverPeer();
    return server ? server->roundTripTime : 0;
}

}  // namespace meet
