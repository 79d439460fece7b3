// An in-process pair of links (link.h) for session tests: what one side sends the other receives after half a
// round trip, or not at all, or twice, or out of order, as the conditions say, drawn from a seed and timed by the
// clock the sides pass to service(): no sockets, no sleeps, the same run every time. Unreliable packets are lost
// (at random, and in bursts of N in a row), duplicated and reordered within the jitter; a reliable one comes once
// and in order, a lost one later by a resend (as a real link's would).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/netplay/link.h"

namespace netplay {
namespace testing {

struct FakeLinkConditions {
    uint32_t roundTripMs = 0;     // each way waits half of it
    uint32_t jitterMs = 0;        // each packet waits 0..jitterMs more (unreliable ones overtake each other so)
    int lossPercent = 0;          // unreliable packets lost at random
    int burstLength = 0;          // > 0: bursts of this many packets in a row lost ...
    int burstEveryPackets = 0;    // ... one starting on average once in this many
    int duplicatePercent = 0;     // unreliable packets that come twice (the copy up to the jitter + 10 ms later)
    uint32_t resendMs = 0;        // a lost reliable packet comes this much later (0: a round trip + 50 ms)
    uint32_t seed = 1;
};

struct FakeLinkTally {
    uint32_t sent = 0;
    uint32_t lost = 0;
    uint32_t duplicated = 0;
    uint32_t overtaken = 0;  // packets that came after one sent later
    uint32_t resent = 0;     // reliable packets lost and resent
};

class FakeWire {
   public:
    struct Packet {
        uint32_t at = 0;
        uint64_t order = 0;
        bool reliable = false;
        bool close = false;  // the sender closed: the receiver's link closes when this comes
        std::vector<uint8_t> bytes;
    };

    explicit FakeWire(const FakeLinkConditions& conditions) : conditions(conditions), random_(conditions.seed) {}

    FakeLinkConditions conditions;
    FakeLinkTally tally;
    std::deque<Packet> toward[2];  // by the receiving side, in the order they come

    void send(int from, uint32_t nowMs, const uint8_t* bytes, size_t size, bool reliable, bool close = false) {
        const int to = 1 - from;
        ++tally.sent;
        Packet packet;
        packet.reliable = reliable || close;
        packet.close = close;
        packet.bytes.assign(bytes, bytes + size);
        packet.at = nowMs + conditions.roundTripMs / 2 + jitter();
        if (packet.reliable) {
            const uint32_t resend = conditions.resendMs != 0 ? conditions.resendMs : conditions.roundTripMs + 50;
            while (lost()) {
                packet.at += resend;
                ++tally.resent;
            }
            // In order: never before a reliable one sent earlier.
            packet.at = std::max(packet.at, lastReliableAt_[to]);
            lastReliableAt_[to] = packet.at;
            put(to, std::move(packet));
            return;
        }
        if (lost()) {
            ++tally.lost;
            return;
        }
        if (conditions.duplicatePercent > 0 && percent() < conditions.duplicatePercent) {
            Packet copy = packet;
            copy.at += jitter() + 10;
            ++tally.duplicated;
            put(to, std::move(copy));
        }
        put(to, std::move(packet));
    }

   private:
    uint32_t jitter() {
        return conditions.jitterMs == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, conditions.jitterMs)(random_);
    }
    int percent() { return std::uniform_int_distribution<int>(0, 99)(random_); }
    bool lost() {
        if (burstLeft_ > 0) {
            --burstLeft_;
            return true;
        }
        if (conditions.burstLength > 0 && conditions.burstEveryPackets > 0 &&
            std::uniform_int_distribution<int>(1, conditions.burstEveryPackets)(random_) == 1) {
            burstLeft_ = conditions.burstLength - 1;
            return true;
        }
        return conditions.lossPercent > 0 && percent() < conditions.lossPercent;
    }
    void put(int to, Packet packet) {
        packet.order = nextOrder_++;
        std::deque<Packet>& queue = toward[to];
        auto place = queue.end();
        while (place != queue.begin() && std::prev(place)->at > packet.at) --place;
        if (place != queue.end()) ++tally.overtaken;
        queue.insert(place, std::move(packet));
    }

    std::mt19937 random_;
    int burstLeft_ = 0;
    uint32_t lastReliableAt_[2] = {0, 0};
    uint64_t nextOrder_ = 0;
};

class FakeLink : public Link {
   public:
    FakeLink(std::shared_ptr<FakeWire> wire, int side, LinkKind kind) : wire_(std::move(wire)), side_(side), kind_(kind) {}
    ~FakeLink() override { close(); }

    LinkKind kind() const override { return kind_; }
    void service(uint32_t nowMs) override {
        nowMs_ = nowMs;
        std::deque<FakeWire::Packet>& queue = wire_->toward[side_];
        while (state_ == LinkState::kConnected && !queue.empty() && (int32_t)(queue.front().at - nowMs) <= 0) {
            FakeWire::Packet packet = std::move(queue.front());
            queue.pop_front();
            if (packet.close) {
                state_ = LinkState::kClosed;
                endLine_ = "the other side closed the link";
                break;
            }
            counters_.bytesReceived += packet.bytes.size() + kHeaderBytes;
            ++counters_.messagesReceived;
            inbox_.push_back(std::move(packet.bytes));
            heard_ = true;
        }
    }
    LinkState state() const override { return state_; }
    const std::string& endLine() const override { return endLine_; }
    int port() const override { return 7460; }
    std::string peerName() const override { return side_ == 0 ? "fake-guest:7460" : "fake-host:7460"; }

    bool sendReliable(const uint8_t* bytes, size_t size) override { return send(bytes, size, true); }
    bool sendUnreliable(const uint8_t* bytes, size_t size) override { return send(bytes, size, false); }
    bool receive(std::vector<uint8_t>& message) override {
        if (inbox_.empty()) return false;
        message = std::move(inbox_.front());
        inbox_.pop_front();
        return true;
    }
    uint32_t roundTripMs() const override { return heard_ ? wire_->conditions.roundTripMs + 1 : 0; }
    const LinkCounters& counters() const override { return counters_; }
    void close() override {
        if (state_ == LinkState::kClosed) return;
        wire_->send(side_, nowMs_, nullptr, 0, true, true);
        state_ = LinkState::kClosed;
        endLine_ = "closed";
    }

    // Test hooks. A packet from the other end as if it came now (a hostile peer's, say), whatever the wire does.
    void injectFromPeer(const std::vector<uint8_t>& bytes) { inbox_.push_back(bytes); }
    // The link ends under this side as a broken connection would (the other side hears nothing).
    void breakLink(const std::string& line) {
        state_ = LinkState::kClosed;
        endLine_ = line;
    }
    // Sends fail (false, nothing sent) from now on, of one kind or both.
    bool failReliable = false;
    bool failUnreliable = false;

   private:
    static constexpr size_t kHeaderBytes = 28;  // as UDP over IPv4 would count

    bool send(const uint8_t* bytes, size_t size, bool reliable) {
        if (state_ != LinkState::kConnected || size > kMaxLinkMessage) return false;
        if (reliable ? failReliable : failUnreliable) return false;
        wire_->send(side_, nowMs_, bytes, size, reliable);
        counters_.bytesSent += size + kHeaderBytes;
        ++counters_.messagesSent;
        return true;
    }

    std::shared_ptr<FakeWire> wire_;
    int side_;
    LinkKind kind_;
    LinkState state_ = LinkState::kConnected;
    std::string endLine_;
    uint32_t nowMs_ = 0;
    bool heard_ = false;
    std::deque<std::vector<uint8_t>> inbox_;
    LinkCounters counters_;
};

// Two connected ends (side 0 the host's) over one wire; the wire stays reachable for its conditions and tally.
// Each end says the kind given (a pair of two kinds shows a mismatch).
struct FakeLinkPair {
    std::shared_ptr<FakeWire> wire;
    std::unique_ptr<FakeLink> ends[2];
};

inline FakeLinkPair MakeFakeLinks(const FakeLinkConditions& conditions, LinkKind hostKind = LinkKind::kDatagram,
                                  LinkKind guestKind = LinkKind::kDatagram) {
    FakeLinkPair pair;
    pair.wire = std::make_shared<FakeWire>(conditions);
    pair.ends[0].reset(new FakeLink(pair.wire, 0, hostKind));
    pair.ends[1].reset(new FakeLink(pair.wire, 1, guestKind));
    return pair;
}

}  // namespace testing
}  // namespace netplay
