// The stream link on the network layer's handles. The layer keeps no message boundaries, so each frame carries its
// own: a kind byte, a 16-bit little-endian length, then that many bytes. A frame of a kind we do not know, or longer
// than a message can be, ends the link at once with a line naming it (never a wait on a length it was told).
#include "game/netplay/transport_stream.h"

#include <stdio.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "network/network.h"

namespace netplay {

namespace {

enum FrameKind : uint8_t {
    kFrameMessage = 1,
    kFramePing = 2,  // stamp (4): the sender's clock
    kFramePong = 3,  // the ping's stamp, sent back
};
constexpr size_t kFrameHeader = 3;
constexpr size_t kStampBytes = 4;
// Each send through the layer carries its own 4-byte length.
constexpr uint64_t kLayerHeaderBytes = 4;
constexpr int kReceiveChunk = 4096;
// Most bytes taken per service(): a flooding peer cannot hold a frame for long.
constexpr int kMaxReceivePerService = 64 * 1024;
constexpr size_t kRoundTripsKept = 5;  // the round trip is their median

class StreamLink final : public Transport {
   public:
    StreamLink(bool isHost, uint32_t nowMs) : lastPingMs_(nowMs) {
        state_ = isHost ? LinkState::kListening : LinkState::kConnecting;
    }
    ~StreamLink() override { close(); }

    bool listen(int port, bool loopbackOnly) {
        listener_ = NetListen(port, loopbackOnly ? 1 : 0, &port_);
        if (listener_ < 0) {
            char line[96];
            snprintf(line, sizeof(line), "cannot listen on TCP port %d (is another program using it?)", port);
            closeWith(line);
            return false;
        }
        return true;
    }

    bool join(const std::string& host, int port, uint32_t timeoutMs) {
        port_ = port;
        peerName_ = host + ":" + std::to_string(port);
        connection_ = NetConnect(host.c_str(), port, (int)timeoutMs);
        if (connection_ < 0) {
            closeWith("cannot connect to " + peerName_ + " (unknown host?)");
            return false;
        }
        // A few bytes a frame: each must leave at once, not wait for the acknowledgement of the last.
        NetSetNoDelay(connection_, 1);
        return true;
    }

    LinkKind kind() const override { return LinkKind::kStream; }
    LinkState state() const override { return state_; }
    const std::string& endLine() const override { return endLine_; }
    int port() const override { return port_; }
    std::string peerName() const override { return peerName_; }
    uint32_t roundTripMs() const override {
        if (roundTrips_.empty()) return 0;
        std::vector<uint32_t> sorted(roundTrips_.begin(), roundTrips_.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    const LinkCounters& counters() const override { return counters_; }

    void service(uint32_t nowMs) override {
        if (state_ == LinkState::kClosed) return;
        if (listener_ >= 0) {
            // One peer: whoever comes after it is let go at once.
            for (int extra = NetTakeAccepted(listener_); extra >= 0; extra = NetTakeAccepted(listener_)) {
                if (connection_ < 0 && state_ == LinkState::kListening) {
                    connection_ = extra;
                    NetSetNoDelay(connection_, 1);
                    state_ = LinkState::kConnected;
                    lastPingMs_ = nowMs - kStreamPingEveryMs;
                } else {
                    NetClose(extra);
                    ++counters_.dropped;
                }
            }
        }
        if (state_ == LinkState::kConnecting) {
            const int connectState = NetConnectState(connection_);
            if (connectState == 0) return;
            if (connectState < 0) {
                connection_ = -1;  // the layer frees a failed connect itself
                closeWith("cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
                return;
            }
            state_ = LinkState::kConnected;
            lastPingMs_ = nowMs - kStreamPingEveryMs;
        }
        if (state_ != LinkState::kConnected) return;
        take(nowMs);
        if (state_ != LinkState::kConnected) return;
        if (NetConnectState(connection_) != 1) {
            // The state query reads up to the close, so the other side's last words may have come with it.
            take(nowMs);
            if (state_ != LinkState::kConnected) return;
            connection_ = -1;  // auto-closed by the layer once its loss is reported
            closeWith("the other side closed the connection");
            return;
        }
        if (nowMs - lastPingMs_ >= kStreamPingEveryMs) {
            lastPingMs_ = nowMs;
            uint8_t stamp[kStampBytes] = {(uint8_t)nowMs, (uint8_t)(nowMs >> 8), (uint8_t)(nowMs >> 16),
                                          (uint8_t)(nowMs >> 24)};
            queue(kFramePing, stamp, sizeof(stamp));
        }
        flush();
    }

    bool sendReliable(const uint8_t* bytes, size_t size) override {
        if (state_ != LinkState::kConnected || size > kMaxLinkMessage) return false;
        queue(kFrameMessage, bytes, size);
        ++counters_.messagesSent;
        return true;
    }
    bool sendUnreliable(const uint8_t* bytes, size_t size) override { return sendReliable(bytes, size); }

    void flush() override {
        if (outgoing_.empty() || connection_ < 0) return;
        // One send for all the frames queued since the last: each send costs the layer's header and a segment.
        if (NetSend(connection_, outgoing_.data(), (int)outgoing_.size()) == 0) {
            counters_.bytesSent += outgoing_.size() + kLayerHeaderBytes;
        } else {
            closeWith("connection lost (the system refused to send)");
        }
        outgoing_.clear();
    }

    bool receive(std::vector<uint8_t>& message) override {
        if (incoming_.empty()) return false;
        message.swap(incoming_.front());
        incoming_.pop_front();
        return true;
    }

    void close() override {
        if (connection_ >= 0) {
            flush();
            // A link still up ends its stream and reads on until the other side ends too: the words the other side
            // sends meanwhile would otherwise reset the connection, and with it our last words still on their way.
            if (state_ == LinkState::kConnected) {
                NetCloseAfterPeer(connection_, kStreamCloseWaitMs);
            } else {
                NetClose(connection_);  // sends what is held, within the layer's bound
            }
            connection_ = -1;
        }
        if (listener_ >= 0) {
            NetClose(listener_);
            listener_ = -1;
        }
        if (state_ != LinkState::kClosed) closeWith("closed");
    }

   private:
    void queue(uint8_t kind, const uint8_t* bytes, size_t size) {
        outgoing_.push_back(kind);
        outgoing_.push_back((uint8_t)size);
        outgoing_.push_back((uint8_t)(size >> 8));
        outgoing_.insert(outgoing_.end(), bytes, bytes + size);
    }

    // Takes what the layer holds and cuts it into frames.
    void take(uint32_t nowMs) {
        uint8_t chunk[kReceiveChunk];
        int taken = 0;
        while (taken < kMaxReceivePerService) {
            const int held = NetReceivable(connection_);
            if (held <= 0) break;
            const int want = std::min(held, kReceiveChunk);
            if (NetReceive(connection_, chunk, want) != 0) break;
            counters_.bytesReceived += (uint64_t)want;
            buffer_.insert(buffer_.end(), chunk, chunk + want);
            taken += want;
            if (!cut(nowMs)) return;
        }
    }

    // Whole frames out of the buffer; false once the stream broke the framing (the link is closed).
    bool cut(uint32_t nowMs) {
        size_t at = 0;
        while (buffer_.size() - at >= kFrameHeader) {
            const uint8_t kind = buffer_[at];
            const size_t length = (size_t)buffer_[at + 1] | (size_t)buffer_[at + 2] << 8;
            char line[128];
            if (kind != kFrameMessage && kind != kFramePing && kind != kFramePong) {
                snprintf(line, sizeof(line), "the other side sent a frame of an unknown kind (%u)", (unsigned)kind);
                return broken(line);
            }
            if (length > kMaxLinkMessage || (kind != kFrameMessage && length != kStampBytes)) {
                snprintf(line, sizeof(line), "the other side sent a frame of %u bytes (kind %u; at most %u)",
                         (unsigned)length, (unsigned)kind,
                         (unsigned)(kind == kFrameMessage ? kMaxLinkMessage : kStampBytes));
                return broken(line);
            }
            if (buffer_.size() - at - kFrameHeader < length) break;
            const uint8_t* body = buffer_.data() + at + kFrameHeader;
            if (kind == kFrameMessage) {
                incoming_.emplace_back(body, body + length);
                ++counters_.messagesReceived;
            } else if (kind == kFramePing) {
                queue(kFramePong, body, length);
            } else {
                const uint32_t stamp = (uint32_t)body[0] | (uint32_t)body[1] << 8 | (uint32_t)body[2] << 16 |
                                       (uint32_t)body[3] << 24;
                roundTrips_.push_back(std::max<uint32_t>(nowMs - stamp, 1));
                if (roundTrips_.size() > kRoundTripsKept) roundTrips_.pop_front();
            }
            at += kFrameHeader + length;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + (ptrdiff_t)at);
        return true;
    }

    bool broken(const char* line) {
        ++counters_.dropped;
        buffer_.clear();
        if (connection_ >= 0) {
            NetClose(connection_);
            connection_ = -1;
        }
        closeWith(line);
        return false;
    }

    void closeWith(const std::string& line) {
        state_ = LinkState::kClosed;
        if (endLine_.empty()) endLine_ = line;
    }

    LinkState state_;
    std::string endLine_;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string peerName_;
    uint32_t lastPingMs_;
    std::deque<uint32_t> roundTrips_;
    std::vector<uint8_t> outgoing_;
    std::vector<uint8_t> buffer_;
    std::deque<std::vector<uint8_t>> incoming_;
    LinkCounters counters_;
};

}  // namespace

std::unique_ptr<Transport> openStreamHost(int port, bool loopbackOnly, uint32_t nowMs) {
    std::unique_ptr<StreamLink> link(new StreamLink(true, nowMs));
    link->listen(port, loopbackOnly);
    return link;
}

std::unique_ptr<Transport> openStreamJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs) {
    std::unique_ptr<StreamLink> link(new StreamLink(false, nowMs));
    link->join(host, port, timeoutMs);
    return link;
}

}  // namespace netplay
