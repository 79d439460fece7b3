// A relay between two games of a network versus on loopback, shared by the two-process cases and the network
// benchmark: the joining side connects to it and it connects to the host. It delays each direction by half a round
// trip with seeded jitter (bytes keep their order, as on a TCP stream), can hold all traffic for a while (a hiccup),
// joins and splits the bytes at random when seeded, and can play the other side gone wrong. Plain sockets.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "game/netplay/netplay_protocol.h"

class Relay {
    static constexpr int kShutdownSend = 1;  // SD_SEND

public:
    enum class Fault { kNone, kClose, kReset, kFarAhead, kLengthPastLimit, kWrongMagic, kWrongVersion };

    struct Options {
        // Non-zero: the bytes go in random pieces after random short waits (messages joined and split), and the
        // jitter draws from this seed too.
        uint32_t seed = 0;
        int roundTripMs = 0;  // each direction waits half of it
        int jitterMs = 0;     // each message's wait drawn from +-jitterMs around that (never before an earlier one)
        Fault fault = Fault::kNone;
    };

    // The caller has started the sockets layer.
    Relay(int hostPort, const Options& options)
        : hostPort_(hostPort), options_(options), random_(options.seed != 0 ? options.seed : 1) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        int length = (int)sizeof(address);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        closesocket(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    // Sets off the mid-match fault (once).
    void trigger() { triggered_ = true; }
    bool faultDone() const { return faultDone_; }
    // Holds all traffic, both ways, for `ms` from now: what comes meanwhile waits and then goes in order.
    void hold(uint32_t ms) { holdAsked_ = ms; }
    // Hiccups that have ended (all held traffic let go).
    int holdsEnded() const { return holdsEnded_; }
    // Sends made (pieces of the stream), and bytes passed on each way.
    uint64_t pieces() const { return pieces_; }
    uint64_t bytesToHost() const { return bytes_[0]; }
    uint64_t bytesToGuest() const { return bytes_[1]; }
    // True once both connections have been made (and until the relay ends).
    bool connected() const { return connected_; }
    // The most a message went later than its time on the way, in milliseconds, where it was late at some time between
    // `fromMs` and `toMs` (the relay's clock; a message still held after `toMs` counts): the relay's own slowness (a
    // busy machine that left its thread waiting), how long the message may have waited to be taken and after its time
    // to go. Not counted once a hold was asked.
    int mostLateMs(double fromMs, double toMs) const {
        std::lock_guard<std::mutex> lock(lateMutex_);
        if (latenessFull_) return 1 << 20;  // not known: counted as late as can be
        int most = 0;
        for (const Lateness& l : lateness_) {
            if (l.atMs >= fromMs && l.atMs - l.ms <= toMs) most = std::max(most, l.ms);
        }
        return most;
    }

    // The relay's clock, in milliseconds (the performance counter's).
    static double NowMs() {
        static const LARGE_INTEGER frequency = [] {
            LARGE_INTEGER f;
            QueryPerformanceFrequency(&f);
            return f;
        }();
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((u_short)port);
        return address;
    }

    // Bytes that may go once `due` has come.
    struct Chunk {
        double due = 0;
        double pulledLate = 0;  // the most it may have waited to be taken: the time since the pass before
        std::vector<uint8_t> bytes;
    };

    // One direction: what came and is not yet a whole message, and what waits to go.
    struct Way {
        int index = 0;  // 0 towards the host, 1 towards the joining side
        SOCKET from = INVALID_SOCKET;
        SOCKET to = INVALID_SOCKET;
        std::vector<uint8_t> partial;
        std::deque<Chunk> out;
        double lastDue = 0;
        bool ended = false;     // `from` closed or failed: nothing more comes
        bool dropping = false;  // what comes is no longer passed on
        int messages = 0;
    };

    void run() {
        SOCKET guest = INVALID_SOCKET;
        while (!stop_ && guest == INVALID_SOCKET) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            timeval wait = {0, 100000};
            if (select(0, &readable, nullptr, nullptr, &wait) == 1) guest = accept(listener_, nullptr, nullptr);
        }
        if (guest == INVALID_SOCKET) return;
        SOCKET host = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(hostPort_);
        if (connect(host, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            closesocket(host);
            closesocket(guest);
            return;
        }
        // Each piece goes at once: the relay's own waits are the only ones.
        const BOOL noDelay = TRUE;
        setsockopt(host, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
        setsockopt(guest, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
        u_long nonBlocking = 1;
        ioctlsocket(guest, FIONBIO, &nonBlocking);
        ioctlsocket(host, FIONBIO, &nonBlocking);
        connected_ = true;
        Way toHost, toGuest;
        toHost.index = 0;
        toGuest.index = 1;
        toHost.from = toGuest.to = guest;
        toHost.to = toGuest.from = host;
        bool closed = false;
        double holdUntil = 0;
        bool holding = false;
        lastPass_ = NowMs();
        while (!stop_ && !closed) {
            const double now = NowMs();
            const uint32_t asked = holdAsked_.exchange(0);
            if (asked > 0) {
                holdUntil = now + asked;
                holding = true;
                everHeld_ = true;
            }
            if (holding && now >= holdUntil) {
                holding = false;
                ++holdsEnded_;
            }
            pull(toHost, now);
            pull(toGuest, now);
            if (triggered_ && !faultDone_) closed = setOff(toHost, host, guest);
            if (closed) break;
            if (!holding) {
                push(toHost, now);
                push(toGuest, now);
            }
            // One side gone: once what it sent has been passed on, the other is closed too.
            if ((toHost.ended && toHost.out.empty()) || (toGuest.ended && toGuest.out.empty())) break;
            const bool delays = options_.roundTripMs > 0 || options_.jitterMs > 0;
            lastPass_ = now;
            Sleep(options_.seed != 0 && !delays ? std::uniform_int_distribution<int>(0, 6)(random_) : 1);
        }
        connected_ = false;
        if (!closed) {
            shutdown(host, kShutdownSend);
            shutdown(guest, kShutdownSend);
            closesocket(host);
            closesocket(guest);
        }
    }

    // This piece's time on the way: half the round trip, give or take the jitter, never before what came earlier.
    double dueFor(Way& way, double now) {
        double wait = options_.roundTripMs / 2.0;
        if (options_.jitterMs > 0)
            wait += std::uniform_int_distribution<int>(-options_.jitterMs, options_.jitterMs)(random_);
        const double due = std::max(now + std::max(wait, 0.0), way.lastDue);
        way.lastDue = due;
        return due;
    }

    // Takes what came; whole messages of the network layer wait for their time (the joining side's greeting
    // changed on its way, its input frames noted).
    void pull(Way& way, double now) {
        if (way.ended) return;
        char buffer[4096];
        for (;;) {
            const int got = recv(way.from, buffer, sizeof(buffer), 0);
            if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
                way.ended = true;
                return;
            }
            if (got < 0) return;
            if (way.dropping) continue;
            way.partial.insert(way.partial.end(), buffer, buffer + got);
            while (way.partial.size() >= 4) {
                const uint32_t length = (uint32_t)way.partial[0] | (uint32_t)way.partial[1] << 8 |
                                        (uint32_t)way.partial[2] << 16 | (uint32_t)way.partial[3] << 24;
                if (way.partial.size() - 4 < length) break;
                Chunk chunk;
                chunk.bytes.assign(way.partial.begin(), way.partial.begin() + 4 + length);
                way.partial.erase(way.partial.begin(), way.partial.begin() + 4 + length);
                if (way.index == 0) look(chunk.bytes);
                ++way.messages;
                chunk.due = dueFor(way, now);
                chunk.pulledLate = now - lastPass_;
                way.out.push_back(std::move(chunk));
            }
        }
    }

    // The joining side's message on its way to the host: its greeting changed for a case, its input frames noted.
    // Each message of the network layer holds the stream link's frames (transport_stream.cpp): a kind (1: a
    // session message), a 16-bit length, the bytes.
    void look(std::vector<uint8_t>& message) {
        size_t at = 4;
        while (message.size() - at >= 3) {
            const uint8_t kind = message[at];
            const size_t length = (size_t)message[at + 1] | (size_t)message[at + 2] << 8;
            if (message.size() - at - 3 < length) return;
            uint8_t* payload = message.data() + at + 3;
            at += 3 + length;
            if (kind != kStreamMessageFrame) continue;
            if (!helloSeen_ && length >= 12 && payload[0] == (uint8_t)netplay::MessageType::kHello) {
                helloSeen_ = true;
                if (options_.fault == Fault::kWrongMagic) payload[2] ^= 0x20;  // "kVNP"
                if (options_.fault == Fault::kWrongVersion) ++payload[8];     // the game version's low byte
                if (options_.fault == Fault::kWrongMagic || options_.fault == Fault::kWrongVersion) faultDone_ = true;
            }
            netplay::Message m;
            if (netplay::decodePacket(payload, length, m) == netplay::DecodeError::kNone &&
                m.type == netplay::MessageType::kInputs) {
                nextGuestFrame_ = std::max(nextGuestFrame_, m.frame + m.count);
            }
        }
    }

    // Puts bytes into the stream to the host at once, ahead of nothing that waits, and drops what comes after.
    static void inject(Way& toHost, const std::vector<uint8_t>& bytes) {
        toHost.out.push_back(Chunk{0, 0, bytes});
        toHost.dropping = true;
        toHost.partial.clear();
    }

    // The mid-match fault. True when both connections are gone.
    bool setOff(Way& toHost, SOCKET host, SOCKET guest) {
        faultDone_ = true;
        switch (options_.fault) {
        case Fault::kClose:
            shutdown(host, kShutdownSend);
            shutdown(guest, kShutdownSend);
            closesocket(host);
            closesocket(guest);
            return true;
        case Fault::kReset: {
            const linger abort = {1, 0};
            setsockopt(host, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
            setsockopt(guest, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
            closesocket(host);
            closesocket(guest);
            return true;
        }
        case Fault::kFarAhead: {
            // Words from the frame the host waits for next, more than a peer in step can have sent.
            const uint8_t words[netplay::kMaxInputsPerMessage] = {};
            std::vector<uint8_t> bytes;
            netplay::encodeMessage(netplay::Message::inputs(nextGuestFrame_, words, netplay::kMaxInputsPerMessage),
                                   bytes);
            // In a frame of the stream link, in a message of the network layer.
            bytes.insert(bytes.begin(), {kStreamMessageFrame, (uint8_t)bytes.size(), (uint8_t)(bytes.size() >> 8)});
            const uint32_t length = (uint32_t)bytes.size();
            std::vector<uint8_t> framed = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                                           (uint8_t)(length >> 24)};
            framed.insert(framed.end(), bytes.begin(), bytes.end());
            inject(toHost, framed);
            return false;
        }
        case Fault::kLengthPastLimit:
            inject(toHost, {0xFF, 0xFF, 0xFF, 0x7F});
            return false;
        default:
            return false;
        }
    }

    // Sends what is due: all of it, or (seeded) sometimes nothing and otherwise a random part of it, messages
    // joined and split.
    void push(Way& way, double now) {
        std::vector<uint8_t> ready;
        for (const Chunk& chunk : way.out) {
            if (chunk.due > now) break;
            ready.insert(ready.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
        if (ready.empty()) return;
        size_t count = ready.size();
        if (options_.seed != 0 && !way.ended) {
            if (std::uniform_int_distribution<int>(0, 3)(random_) == 0) return;
            count = std::uniform_int_distribution<size_t>(1, ready.size())(random_);
        }
        const int sent = send(way.to, reinterpret_cast<const char*>(ready.data()), (int)count, 0);
        if (sent <= 0) return;
        for (const Chunk& chunk : way.out) {
            if (chunk.due > now || everHeld_) break;
            const int late = (int)(now - chunk.due + chunk.pulledLate + 0.5);
            // A pass of a millisecond or two is the relay's pace, not lateness; the list stays short.
            if (late >= kLateMs) {
                std::lock_guard<std::mutex> lock(lateMutex_);
                if (lateness_.size() < kMostLatenesses) {
                    lateness_.push_back(Lateness{now, late});
                } else {
                    latenessFull_ = true;
                }
            }
        }
        ++pieces_;
        bytes_[way.index] += (uint64_t)sent;
        size_t left = (size_t)sent;
        while (left > 0) {
            std::vector<uint8_t>& bytes = way.out.front().bytes;
            const size_t taken = std::min(left, bytes.size());
            bytes.erase(bytes.begin(), bytes.begin() + taken);
            left -= taken;
            if (bytes.empty()) way.out.pop_front();
        }
    }

    int hostPort_;
    Options options_;
    std::mt19937 random_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    static constexpr uint8_t kStreamMessageFrame = 1;
    bool helloSeen_ = false;
    uint32_t nextGuestFrame_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> triggered_{false};
    std::atomic<bool> faultDone_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> holdAsked_{0};
    std::atomic<int> holdsEnded_{0};
    std::atomic<uint64_t> pieces_{0};
    struct Lateness {
        double atMs;  // when it went
        int ms;
    };
    static constexpr int kLateMs = 4;
    static constexpr size_t kMostLatenesses = 1 << 16;
    mutable std::mutex lateMutex_;
    std::vector<Lateness> lateness_;  // guarded by lateMutex_ (the relay thread alone adds)
    bool latenessFull_ = false;       // guarded by lateMutex_
    double lastPass_ = 0;    // the relay thread's
    bool everHeld_ = false;  // the relay thread's
    std::atomic<uint64_t> bytes_[2] = {{0}, {0}};
    std::thread thread_;
};
