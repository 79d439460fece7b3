// The room's link: a meeting-server client until the path is chosen, then the direct link on its socket or the relay.
#include "game/netplay/meet_link.h"

#include "meet/meet_client.h"

namespace netplay {

RoomLink::RoomLink(bool host, const RoomOptions& options) : host_(host) {
    meet::ClientOptions client;
    client.server = options.server;
    client.port = options.port > 0 ? options.port : meet::kDefaultPort;
    client.silenceMs = options.serverSilenceMsForTesting != 0 ? options.serverSilenceMsForTesting : kMeetServerSilenceMs;
    client.dropPeerProbesForTesting = options.dropPeerProbesForTesting;
    client.directConnectWordForTesting = options.directConnectWordForTesting;
    client_ = host ? meet::Client::host(client) : meet::Client::join(options.code, client);
}

RoomLink::~RoomLink() { close(); }

RoomStage RoomLink::stage() const {
    if (path_) {
        if (path_->state() == LinkState::kClosed) return RoomStage::kClosed;
        return client_->path() == meet::Path::kDirect && !fellBack_ ? RoomStage::kDirect : RoomStage::kRelayed;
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
    if (path_) {
        path_->service(nowMs);
        if (fellBack_ || client_->path() != meet::Path::kDirect) return;
        if (path_->state() == LinkState::kConnected) {
            directConnected_ = true;
            return;
        }
        // A direct connect that failed (the path blocked after the probes passed, or the other side not taking it),
        // or the other player already talking through the server (its own connect failed): the room goes through
        // the server, which relays on either path. A direct path that dies once connected ends as any link does:
        // the session's words and checks would have to be sorted out across two paths, mid-match.
        const bool connectFailed = path_->state() == LinkState::kClosed && !directConnected_;
        if ((connectFailed || client_->relayWaiting()) && client_->state() == meet::ClientState::kPlaying &&
            !client_->peerGone()) {
            client_->closeDirect();
            fellBack_ = true;
            path_.reset(new meet::RelayLink(client_));
            path_->service(nowMs);
        }
        return;
    }
    client_->service(nowMs);
    if (client_->state() != meet::ClientState::kPlaying) return;
    // The path is chosen (or the other player went while it was tried: the relay's link says so).
    if (client_->path() == meet::Path::kDirect && !client_->peerGone()) {
        path_.reset(new meet::DirectLink(client_));
    } else {
        path_.reset(new meet::RelayLink(client_));
    }
    path_->service(nowMs);
}

LinkState RoomLink::state() const {
    if (path_) return path_->state();
    if (client_->state() == meet::ClientState::kClosed) return LinkState::kClosed;
    return host_ ? LinkState::kListening : LinkState::kConnecting;
}

const std::string& RoomLink::endLine() const {
    endLine_ = path_ ? path_->endLine() : client_->endLine();
    return endLine_;
}

int RoomLink::port() const { return (int)client_->localAddress().port; }

std::string RoomLink::peerName() const {
    if (path_) return path_->peerName();
    const std::string code = client_->code();
    return (code.empty() ? std::string("a room") : "room " + code) + " at " + client_->serverName();
}

bool RoomLink::sendReliable(const uint8_t* bytes, size_t size) {
    return path_ && path_->sendReliable(bytes, size);
}

bool RoomLink::sendUnreliable(const uint8_t* bytes, size_t size) {
    return path_ && path_->sendUnreliable(bytes, size);
}

void RoomLink::flush() {
    if (path_) path_->flush();
}

bool RoomLink::receive(std::vector<uint8_t>& message) { return path_ && path_->receive(message); }

void RoomLink::setSilenceLimit(uint32_t ms) { client_->setDirectSilenceLimit(ms); }

uint32_t RoomLink::roundTripMs() const { return path_ ? path_->roundTripMs() : 0; }

const LinkCounters& RoomLink::counters() const { return path_ ? path_->counters() : noCounters_; }

void RoomLink::close() {
    if (path_) {
        path_->close();
    } else {
        client_->leave();
    }
}

RoomLink* roomLinkOf(Transport* link) { return dynamic_cast<RoomLink*>(link); }

const char* roomPathWords(Transport* link) {
    RoomLink* room = roomLinkOf(link);
    if (room == nullptr) return "";
    switch (room->stage()) {
    case RoomStage::kDirect:
        return "direct";
    case RoomStage::kRelayed:
        return "through the server";
    default:
        return "";
    }
}

}  // namespace netplay
