// Clients that speak below the client library, for the tests that play the attacker: a plain UDP socket for
// datagrams ENet would never send, and a bare ENet connection that sends whatever messages it is given.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "meet/meet_protocol.h"
#include "meet/tests/meet_test_support.h"

namespace meet_test {

// A plain UDP socket on a loopback address, for datagrams ENet would never send.
class RawSocket {
   public:
    explicit RawSocket(const char* ip = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in bind{};
        bind.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &bind.sin_addr);
        ::bind(fd_, (sockaddr*)&bind, sizeof bind);
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

    int port() const {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        getsockname(fd_, (sockaddr*)&at, &size);
        return ntohs(at.sin_port);
    }
    void sendTo(int port, const std::vector<uint8_t>& bytes, const char* ip = "127.0.0.1") const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, ip, &to.sin_addr);
        sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr*)&to, sizeof to);
    }
    // One datagram within `ms` (false when none came), with its sender's port.
    bool receive(std::vector<uint8_t>& bytes, int* fromPort, int ms) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        bytes.resize(2048);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t got = recvfrom(fd_, bytes.data(), bytes.size(), 0, (sockaddr*)&from, &size);
        if (got < 0) return false;
        bytes.resize((size_t)got);
        *fromPort = ntohs(from.sin_port);
        return true;
    }

   private:
    int fd_ = -1;
};

// A bare ENet connection to the server that sends whatever bytes it is given as messages, in any way ENet can, and
// keeps what comes back.
class RawEnetClient {
   public:
    // `from`: the loopback address to send from (any when null).
    explicit RawEnetClient(int port, const char* ip = "127.0.0.1", const char* from = nullptr) {
        ENetAddress bind;
        bind.host = ENET_HOST_ANY;
        bind.port = 0;
        if (from) enet_address_set_host_ip(&bind, from);
        host_ = enet_host_create(&bind, 1, meet::kChannels, 0, 0);
        enet_address_set_host_ip(&server_, ip);
        server_.port = (uint16_t)port;
        askCookie();
    }
    // Asks for the server's connect cookie for this client's address, as the client library does; the connect goes
    // once it came (service()).
    void askCookie() {
        uint8_t ask[meet::kCookieAskSize];
        meet::encodeCookieAsk(ask);
        ENetBuffer out;
        out.data = ask;
        out.dataLength = sizeof ask;
        enet_socket_send(host_->socket, &server_, &out, 1);
        askedMs_ = nowMs();
    }
    // Before the connect: the cookie, read off the socket (ENet would take it for garbage), asked again meanwhile.
    void awaitCookie() {
        for (;;) {
            uint8_t bytes[64];
            ENetBuffer in;
            in.data = bytes;
            in.dataLength = sizeof bytes;
            ENetAddress from;
            int got = enet_socket_receive(host_->socket, &from, &in, 1);
            if (got <= 0) break;
            uint32_t cookie = 0;
            if (meet::decodeCookie(bytes, (size_t)got, &cookie)) {
                peer_ = enet_host_connect(host_, &server_, meet::kChannels, cookie);
                return;
            }
        }
        if (nowMs() - askedMs_ >= 250) askCookie();
    }
    ~RawEnetClient() { enet_host_destroy(host_); }
    // Services for a moment; notes a connect, a refusal, a disconnect.
    void service() {
        if (!peer_) {
            awaitCookie();
            if (!peer_) return;
        }
        ENetEvent event;
        while (enet_host_service(host_, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                meet::Message m;
                if (meet::decode(event.packet->data, event.packet->dataLength, m) == meet::DecodeError::kNone) {
                    if (m.type == meet::Type::kRefused) refusal = m.refusal;
                    if (m.type == meet::Type::kMade) code.assign(m.code, meet::kCodeLength);
                }
                Received r;
                r.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
                r.channel = event.channelID;
                r.flags = event.packet->flags;
                received.push_back(r);
                enet_packet_destroy(event.packet);
            }
        }
        enet_host_flush(host_);
    }
    void leave() {
        if (!peer_) return;
        enet_peer_disconnect_now(peer_, 0);
        enet_host_flush(host_);
    }
    void send(const std::vector<uint8_t>& bytes, uint8_t channel = 0, uint32_t flags = ENET_PACKET_FLAG_RELIABLE) {
        if (!peer_) return;
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
        if (enet_peer_send(peer_, channel, packet) < 0) enet_packet_destroy(packet);
    }
    // A greeting: a host's, or a join or a watch of `code`.
    void greet(meet::Type type, const std::string& code = "ACDEFH") {
        meet::Message m;
        m.type = type;
        memcpy(m.code, code.data(), meet::kCodeLength);
        std::vector<uint8_t> bytes;
        if (meet::encode(m, bytes)) send(bytes);
    }
    struct Received {
        std::vector<uint8_t> bytes;
        uint8_t channel = 0;
        uint32_t flags = 0;
    };
    bool connected = false;
    bool disconnected = false;
    meet::Refusal refusal = meet::Refusal::kNone;
    std::string code;  // of the room a host greeting made
    std::vector<Received> received;
    bool saw(meet::Type type) const {
        for (const Received& r : received) {
            if (!r.bytes.empty() && r.bytes[0] == (uint8_t)type) return true;
        }
        return false;
    }

   private:
    ENetHost* host_;
    ENetPeer* peer_ = nullptr;
    ENetAddress server_;
    uint32_t askedMs_ = 0;
};

inline bool pumpRaw(RawEnetClient& raw, const std::function<bool()>& done) {
    return pumpUntil({}, [&] {
        raw.service();
        return done();
    });
}

}  // namespace meet_test
