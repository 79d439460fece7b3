// The stream link on the network layer's handles. The layer keeps no message boundaries, so each frame carries its
// own: a kind byte, a 16-bit little-endian length, then that many bytes. A frame of a kind we do not know, or longer
// than a message can be, ends the link at once with a line naming it (never a wait on a length it was told).
#include "game/netplay/link_stream.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "meet/meet_stall.h"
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
// The other side's pings answered at most so many a second (it sends one a second); the rest are its excess.
constexpr int kPongsPerSecond = 4;
// Connections a listening link holds while they have not greeted; one more lets the oldest go.
constexpr size_t kMaxUngreeted = 8;

class StreamLink final : public Link {
   public:
    StreamLink(bool isHost, uint32_t nowMs) : lastPingMs_(nowMs) {
        state_ = isHost ? LinkState::kListening : LinkState::kConnecting;
    }
    ~StreamLink() override {
        close();
        // Let go before its close was seen through (the game ending, or a link dropped at once): what is left of the
        // wait is served here, on the same clock. The layer's own close would not wait for the peer once our end has
        // gone, and a socket closed while the peer still sends answers it with a reset, which can throw away our last
        // words still unread on the far side.
        if (closing_) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point start = Clock::now();
            const uint32_t from = closeClock_ ? lastServiceMs_ : 0;
            for (;;) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                serveClose(from + (uint32_t)waited.count());
                if (!closing_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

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

    bool closing() const override { return closing_; }

    void service(uint32_t nowMs) override {
        if (closing_) serveClose(nowMs);
        if (state_ == LinkState::kClosed) return;
        const uint32_t stall = stall_.note(nowMs);
        if (listener_ >= 0) {
            // While this game did not serve the link (a scene loading) the connections waiting could not be read:
            // that time does not count against their greeting.
            for (Ungreeted& u : ungreeted_) u.sinceMs += stall;
            for (int taken = NetTakeAccepted(listener_); taken >= 0; taken = NetTakeAccepted(listener_)) {
                if (state_ != LinkState::kListening) {
                    NetClose(taken);  // one peer: whoever comes after it is let go at once
                    ++counters_.dropped;
                    continue;
                }
                if (ungreeted_.size() >= kMaxUngreeted) drop(0);
                NetSetNoDelay(taken, 1);
                ungreeted_.push_back(Ungreeted{taken, nowMs, {}});
            }
            if (state_ == LinkState::kListening) takeGreeted(nowMs);
        }
        lastServiceMs_ = nowMs;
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
        if (takeUpToPeerEnd(nowMs)) return;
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
        const bool sent = NetSend(connection_, outgoing_.data(), (int)outgoing_.size()) == 0;
        if (sent) counters_.bytesSent += outgoing_.size() + kLayerHeaderBytes;
        outgoing_.clear();
        if (!sent && state_ == LinkState::kConnected) refused();
    }

    bool receive(std::vector<uint8_t>& message) override {
        if (incoming_.empty()) return false;
        message.swap(incoming_.front());
        incoming_.pop_front();
        return true;
    }

    void close() override {
        if (connection_ >= 0 && !closing_) {
            flush();
            // A link still up ends its stream and reads on until the other side ends too: the words the other side
            // sends meanwhile would otherwise reset the connection, and with it our last words still on their way.
            // Later services see it through, so the frame that closed does not wait for the peer.
            if (state_ == LinkState::kConnected && connection_ >= 0) {
                closing_ = true;
                closeClock_ = false;
                shutDown_ = false;
                endStream();
            } else if (connection_ >= 0) {
                NetClose(connection_);  // sends what is held, within the layer's bound
                connection_ = -1;
            }
        }
        while (!ungreeted_.empty()) drop(0);
        if (listener_ >= 0) {
            NetClose(listener_);
            listener_ = -1;
        }
        if (state_ != LinkState::kClosed) closeWith("closed");
    }

   private:
    // Ends our stream once what is held has gone; false when the connection is gone or refuses (nothing to wait for).
    bool endStream() {
        if (shutDown_) return true;
        const int ended = NetShutDownSend(connection_);
        if (ended < 0) return false;
        shutDown_ = ended == 1;
        return true;
    }

    // One step of a close: the stream ended, the peer's bytes read and dropped until it ends too or the wait passes.
    void serveClose(uint32_t nowMs) {
        if (!closeClock_) {
            closeClock_ = true;
            closeStartMs_ = nowMs;
        }
        lastServiceMs_ = nowMs;
        bool done = !endStream();
        uint8_t sink[kReceiveChunk];
        int taken = 0;
        for (int held = NetReceivable(connection_); !done && held > 0 && taken < kMaxReceivePerService;
             held = NetReceivable(connection_)) {
            const int want = std::min(held, kReceiveChunk);
            if (NetReceive(connection_, sink, want) != 0) break;
            counters_.bytesReceived += (uint64_t)want;
            taken += want;
        }
        if (!done && NetConnectState(connection_) != 1) {
            connection_ = -1;  // the peer ended too: the layer frees the handle once its loss is reported
        } else if (done || nowMs - closeStartMs_ >= (uint32_t)kStreamCloseWaitMs) {
            NetClose(connection_);
            connection_ = -1;
        }
        if (connection_ < 0) closing_ = false;
    }

    // A send the layer refused. Most often the other side has ended its stream since the last service: the layer
    // sends nothing on a connection whose end it has seen. What the other side sent before its end (its leave) is
    // taken first, as a service would have, so that the session reads it before the close.
    void refused() {
        if (takeUpToPeerEnd(lastServiceMs_)) return;
        closeWith("connection lost (the system refused to send)");
    }

    // Takes what came; if the other side has ended its stream, takes again (the state query reads up to the
    // close, so its last words may have come with it) and closes with its line. True when the link is no longer
    // connected.
    bool takeUpToPeerEnd(uint32_t nowMs) {
        take(nowMs);
        if (state_ != LinkState::kConnected) return true;
        if (NetConnectState(connection_) == 1) return false;
        take(nowMs);
        if (state_ != LinkState::kConnected) return true;
        connection_ = -1;  // auto-closed by the layer once its loss is reported
        closeWith("the other side closed the connection");
        return true;
    }

    // A connection the listening link took that has not yet sent a whole frame: what came of it so far.
    struct Ungreeted {
        int connection;
        uint32_t sinceMs;
        std::vector<uint8_t> bytes;
    };

    // The peer is the first connection whose first frame came whole and well formed (a joining game sends its own
    // at once). One that closes first, sends what is not ours, or nothing within kStreamGreetingLimitMs is let go:
    // a port scan's connect, or a stranger, does not end a host that waits for its opponent.
    void takeGreeted(uint32_t nowMs) {
        for (size_t i = 0; i < ungreeted_.size();) {
            Ungreeted& u = ungreeted_[i];
            const int greeting = readGreeting(u);
            if (greeting < 0) {
                drop(i);
                continue;
            }
            // The state query reads up to a close: a connection that greeted and closed at once is no peer either.
            if (NetConnectState(u.connection) != 1) {
                u.connection = -1;  // freed by the layer once its loss is reported
                drop(i);
                continue;
            }
            if (greeting > 0) {
                connection_ = u.connection;
                buffer_.swap(u.bytes);
                ungreeted_.erase(ungreeted_.begin() + (ptrdiff_t)i);
                while (!ungreeted_.empty()) drop(0);
                state_ = LinkState::kConnected;
                lastPingMs_ = nowMs - kStreamPingEveryMs;
                cut(nowMs);
                return;
            }
            if (nowMs - u.sinceMs >= kStreamGreetingLimitMs) {
                drop(i);
                continue;
            }
            ++i;
        }
    }

    // Reads at most the first frame of `u`: 1 once it is whole, 0 while it is not, -1 when it is not ours.
    int readGreeting(Ungreeted& u) {
        for (;;) {
            size_t want = kFrameHeader;
            if (u.bytes.size() >= kFrameHeader) {
                const uint8_t kind = u.bytes[0];
                const size_t length = (size_t)u.bytes[1] | (size_t)u.bytes[2] << 8;
                if ((kind != kFrameMessage && kind != kFramePing && kind != kFramePong) || length > kMaxLinkMessage ||
                    (kind != kFrameMessage && length != kStampBytes)) {
                    return -1;
                }
                want = kFrameHeader + length;
            }
            if (u.bytes.size() >= want) return 1;
            const int held = NetReceivable(u.connection);
            if (held <= 0) return 0;
            const int take = std::min(held, (int)(want - u.bytes.size()));
            const size_t at = u.bytes.size();
            u.bytes.resize(at + (size_t)take);
            if (NetReceive(u.connection, u.bytes.data() + at, take) != 0) {
                u.bytes.resize(at);
                return 0;
            }
            counters_.bytesReceived += (uint64_t)take;
        }
    }

    // Lets ungreeted connection `i` go, counted.
    void drop(size_t i) {
        if (ungreeted_[i].connection >= 0) NetClose(ungreeted_[i].connection);
        ungreeted_.erase(ungreeted_.begin() + (ptrdiff_t)i);
        ++counters_.dropped;
    }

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
                if (incoming_.size() >= kMaxQueuedMessages) {
                    ++counters_.excess;
                } else {
                    incoming_.emplace_back(body, body + length);
                    ++counters_.messagesReceived;
                }
            } else if (kind == kFramePing) {
                // A flood of pings is not echoed: past a few a second they are the peer's excess.
                if (nowMs - pongWindowMs_ >= 1000) {
                    pongWindowMs_ = nowMs;
                    pongsInWindow_ = 0;
                }
                if (pongsInWindow_ < kPongsPerSecond) {
                    ++pongsInWindow_;
                    queue(kFramePong, body, length);
                } else {
                    ++counters_.excess;
                }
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
    uint32_t pongWindowMs_ = 0;
    int pongsInWindow_ = 0;
    meet::OwnStall stall_;  // the gaps between services that were this game's own stalls
    bool closing_ = false;     // closed, its stream ended or ending, the peer's end awaited
    bool shutDown_ = false;
    bool closeClock_ = false;  // closeStartMs_ is set (by the first service after the close)
    uint32_t closeStartMs_ = 0;
    uint32_t lastServiceMs_ = 0;
    std::vector<Ungreeted> ungreeted_;
    std::deque<uint32_t> roundTrips_;
    std::vector<uint8_t> outgoing_;
    std::vector<uint8_t> buffer_;
    std::deque<std::vector<uint8_t>> incoming_;
    LinkCounters counters_;
};

}  // namespace

std::unique_ptr<Link> openStreamHost(int port, bool loopbackOnly, uint32_t nowMs) {
    std::unique_ptr<StreamLink> link(new StreamLink(true, nowMs));
    link->listen(port, loopbackOnly);
    return link;
}

std::unique_ptr<Link> openStreamJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs) {
    std::unique_ptr<StreamLink> link(new StreamLink(false, nowMs));
    link->join(host, port, timeoutMs);
    return link;
}

}  // namespace netplay
