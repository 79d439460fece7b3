// What bounds the cost of one address to the meeting server: budgets of events and of bytes, and the table that keeps
// them per IP address without letting anyone fill it. Times are the caller's milliseconds (wrapping every 49 days;
// every comparison is by difference), so the tests drive them with a clock of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include <algorithm>
#include <unordered_map>

namespace meet {

// A budget of `burst` events that refills one every `intervalMs`, kept as the time it is full again: after a burst,
// events come no faster than the refill, however they are spaced.
class EventBudget {
   public:
    explicit EventBudget(uint32_t nowMs = 0) : fullAtMs_(nowMs) {}

    // Spends one event; false (nothing spent) when none is left.
    bool spend(uint32_t nowMs, uint32_t burst, uint32_t intervalMs) {
        if (waitMs(nowMs, burst, intervalMs) > 0) return false;
        fullAtMs_ = (full(nowMs) ? nowMs : fullAtMs_) + intervalMs;
        return true;
    }
    // How long until one event fits again (0: now).
    uint32_t waitMs(uint32_t nowMs, uint32_t burst, uint32_t intervalMs) const {
        if (burst == 0) return intervalMs;
        int64_t wait = (int64_t)(int32_t)(fullAtMs_ - nowMs) - (int64_t)(burst - 1) * intervalMs;
        return wait > 0 ? (uint32_t)wait : 0;
    }
    // Every event of the burst is there again.
    bool full(uint32_t nowMs) const { return (int32_t)(fullAtMs_ - nowMs) <= 0; }

   private:
    uint32_t fullAtMs_;
};

// Bytes a second, averaged over a second: a bucket of one second's bytes that refills as time passes.
class ByteBudget {
   public:
    ByteBudget(uint32_t bytesPerSecond, uint32_t nowMs) : tokens_(bytesPerSecond), lastMs_(nowMs) {}

    // Takes `size` bytes; false (nothing taken) when the bucket holds fewer.
    bool take(size_t size, uint32_t nowMs, uint32_t bytesPerSecond) {
        uint32_t elapsed = nowMs - lastMs_;
        if (elapsed > 0 && (int32_t)elapsed > 0) {
            uint64_t refill = (uint64_t)bytesPerSecond * elapsed / 1000;
            tokens_ = (uint32_t)std::min<uint64_t>(bytesPerSecond, tokens_ + refill);
            lastMs_ = nowMs;
        }
        if (tokens_ < size) return false;
        tokens_ -= (uint32_t)size;
        return true;
    }

   private:
    uint32_t tokens_;
    uint32_t lastMs_;
};

// Entries keyed by IPv4 address (never by port: a sender that changes ports is still one entry), at most `capacity`
// of them. A full table makes room by forgetting the least recently seen entry that is not pinned; an entry is
// pinned while an established connection of its address needs it, so that no flood of new addresses can take it.
template <typename Value>
class AddressTable {
    struct Node {
        Value value;
        uint32_t ip = 0;
        uint32_t lastSeenMs = 0;
        int pins = 0;
        Node* newer = nullptr;  // the list of unpinned entries, most recently seen first
        Node* older = nullptr;
    };

   public:
    explicit AddressTable(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;

    // The entry of `ip`, seen now: made with `fresh` when new (forgetting another when full). Null only when every
    // entry is pinned.
    Value* touch(uint32_t ip, uint32_t nowMs, const Value& fresh, bool* made = nullptr) {
        if (made) *made = false;
        auto it = nodes_.find(ip);
        if (it != nodes_.end()) {
            Node& node = it->second;
            node.lastSeenMs = nowMs;
            if (node.pins == 0) {
                unlink(&node);
                linkNewest(&node);
            }
            return &node.value;
        }
        if (nodes_.size() >= capacity_) {
            if (!oldest_) return nullptr;
            Node* victim = oldest_;
            unlink(victim);
            nodes_.erase(victim->ip);
            ++evicted_;
        }
        Node& node = nodes_[ip];
        node.value = fresh;
        node.ip = ip;
        node.lastSeenMs = nowMs;
        linkNewest(&node);
        if (made) *made = true;
        return &node.value;
    }
    // The entry of `ip` if there is one (not counted as seen).
    Value* find(uint32_t ip) {
        auto it = nodes_.find(ip);
        return it == nodes_.end() ? nullptr : &it->second.value;
    }
    // Pins the entry of `ip` (made with `fresh` when there is none); false when it could not be made.
    bool pin(uint32_t ip, uint32_t nowMs, const Value& fresh) {
        if (!touch(ip, nowMs, fresh)) return false;
        Node& node = nodes_.find(ip)->second;
        if (node.pins++ == 0) unlink(&node);
        return true;
    }
    // Gives a pin back: the entry is seen now, and may be forgotten again once it holds no pin.
    void unpin(uint32_t ip, uint32_t nowMs) {
        auto it = nodes_.find(ip);
        if (it == nodes_.end() || it->second.pins == 0) return;
        Node& node = it->second;
        node.lastSeenMs = nowMs;
        if (--node.pins == 0) linkNewest(&node);
    }
    // Forgets unpinned entries not seen for `idleMs` that `done` says may go, looking from the least recently seen
    // on and stopping at the first one seen within the time (the rest were seen later).
    template <typename Done>
    void expire(uint32_t nowMs, uint32_t idleMs, Done done) {
        Node* node = oldest_;
        while (node && nowMs - node->lastSeenMs > idleMs) {
            Node* next = node->newer;
            if (done(node->value)) {
                unlink(node);
                nodes_.erase(node->ip);
            }
            node = next;
        }
    }
    size_t size() const { return nodes_.size(); }
    size_t capacity() const { return capacity_; }
    uint64_t evicted() const { return evicted_; }

   private:
    void linkNewest(Node* node) {
        node->older = newest_;
        node->newer = nullptr;
        if (newest_) newest_->newer = node;
        newest_ = node;
        if (!oldest_) oldest_ = node;
    }
    void unlink(Node* node) {
        if (node->newer) node->newer->older = node->older;
        else newest_ = node->older;
        if (node->older) node->older->newer = node->newer;
        else oldest_ = node->newer;
        node->newer = node->older = nullptr;
    }

    size_t capacity_;
    std::unordered_map<uint32_t, Node> nodes_;  // nodes keep their place in memory as the map grows
    Node* newest_ = nullptr;
    Node* oldest_ = nullptr;
    uint64_t evicted_ = 0;
};

// Connect cookies: a client proves it receives at its address before the server keeps anything for it. A cookie is
// a keyed hash (SipHash-2-4) of the address and the time's period, so the server keeps nothing per client to check
// it, and nobody without the secret can make one for an address whose datagrams it does not see. A cookie holds for
// the period it was made in and the next.
class CookieJar {
   public:
    static constexpr uint32_t kPeriodMs = 15000;

    // `secret`: 16 bytes from the system's random source.
    explicit CookieJar(const uint8_t secret[16]) {
        memcpy(&k0_, secret, 8);
        memcpy(&k1_, secret + 8, 8);
    }
    uint32_t make(uint32_t ip, uint16_t port, uint32_t nowMs) const { return hash(ip, port, nowMs / kPeriodMs); }
    bool check(uint32_t ip, uint16_t port, uint32_t cookie, uint32_t nowMs) const {
        uint32_t period = nowMs / kPeriodMs;
        return cookie == hash(ip, port, period) || cookie == hash(ip, port, period - 1);
    }

   private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    // SipHash-2-4 of one 8-byte message (the IP, the port and the period's low 16 bits), as a 32-bit cookie.
    uint32_t hash(uint32_t ip, uint16_t port, uint32_t period) const {
        uint64_t m = (uint64_t)ip | ((uint64_t)port << 32) | ((uint64_t)(period & 0xFFFF) << 48);
        uint64_t v0 = k0_ ^ 0x736f6d6570736575ull;
        uint64_t v1 = k1_ ^ 0x646f72616e646f6dull;
        uint64_t v2 = k0_ ^ 0x6c7967656e657261ull;
        uint64_t v3 = k1_ ^ 0x7465646279746573ull;
        v3 ^= m;
        round(v0, v1, v2, v3);
        round(v0, v1, v2, v3);
        v0 ^= m;
        uint64_t last = (uint64_t)8 << 56;  // the message's length, no bytes left over
        v3 ^= last;
        round(v0, v1, v2, v3);
        round(v0, v1, v2, v3);
        v0 ^= last;
        v2 ^= 0xff;
        for (int i = 0; i < 4; ++i) round(v0, v1, v2, v3);
        uint64_t h = v0 ^ v1 ^ v2 ^ v3;
        return (uint32_t)(h ^ (h >> 32));
    }

    uint64_t k0_ = 0;
    uint64_t k1_ = 0;
};

}  // namespace meet
