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
#include <limits>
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
    // Holds all traffic until release(), or until both sides have closed their connections (then the relay ends).
    void holdUntilReleased() { holdAsked_ = kUntilReleased; }
    void release() { releaseAsked_ = true; }
    // Hiccups that have ended (all held traffic let go).
    int holdsEnded() const { return holdsEnded_; }
    // Sends made (pieces of the stream), and bytes passed on each way.
    uint64_t pieces() const { return pieces_; }
    uint64_t bytesToHost() const { return bytes_[0]; }
    uint64_t bytesToGuest() const { return bytes_[1]; }
    // True once both connections have been made (and until the relay ends).
    bool connected() const { return connected_; }
    // When the relay had passed on to `side` (0 the host, 1 the joining side) the whole message that carried the
    // other side's input word for `frame` (the relay's clock; infinity while it has not).
    double wordPassedAtMs(int side, uint32_t frame) const {
        std::lock_guard<std::mutex> lock(passedMutex_);
        const std::vector<Passed>& passed = passed_[side];
        const auto p = std::upper_bound(passed.begin(), passed.end(), frame,
                                        [](uint32_t f, const Passed& q) { return f < q.wordsEnd; });
        return p != passed.end() ? p->atMs : std::numeric_limits<double>::infinity();
    }
    // When `side` closed its connection, and when the relay last passed anything on to it (the relay's clock; 0:
    // not yet).
    double closedAtMs(int side) const { return closedAtMs_[side]; }
    double lastPassedToMs(int side) const { return lastPassedToMs_[side]; }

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

    // Sleeps until the clock above reads `untilMs`, in one sleep of the system's (again only if it woke early). A
    // spin for the last part would hold a core that the other game and the relay need on a busy machine, and each
    // sleep is a round trip to Wine's server: sleeping a millisecond at a time took ten of them a frame.
    static void SleepUntilMs(double untilMs) {
        using DelayFunction = LONG(WINAPI*)(BOOLEAN alertable, LARGE_INTEGER* interval);
        static const auto delay = reinterpret_cast<DelayFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDelayExecution")));
        for (double left = untilMs - NowMs(); left > 0; left = untilMs - NowMs()) {
            if (delay == nullptr) {
                Sleep(1);
                continue;
            }
            LARGE_INTEGER interval;
            interval.QuadPart = -static_cast<LONGLONG>(left * 10000.0);  // relative, in 100 ns
            delay(FALSE, &interval);
        }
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
        std::vector<uint8_t> bytes;
        uint32_t wordsEnd = 0;  // the input words it carries end before this frame (0: none)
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
        bool readable = true;  // by the last wait (at first, and between random sleeps: look)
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
        while (!stop_ && !closed) {
            const double now = NowMs();
            const uint32_t asked = holdAsked_.exchange(0);
            if (asked > 0) {
                holdUntil = asked == kUntilReleased ? kForever : now + asked;
                holding = true;
            }
            if (releaseAsked_.exchange(false)) holdUntil = now;
            if (holding && now >= holdUntil) {
                holding = false;
                ++holdsEnded_;
            }
            if (toHost.readable) pull(toHost, now);
            if (toGuest.readable) pull(toGuest, now);
            // Held until released, and both sides have given up: nothing is left to pass on.
            if (holding && holdUntil == kForever && toHost.ended && toGuest.ended) break;
            if (triggered_ && !faultDone_) closed = setOff(toHost, host, guest);
            if (closed) break;
            if (!holding) {
                push(toHost, now);
                push(toGuest, now);
            }
            // One side gone: once what it sent has been passed on, the other is closed too.
            if ((toHost.ended && toHost.out.empty()) || (toGuest.ended && toGuest.out.empty())) break;
            const bool delays = options_.roundTripMs > 0 || options_.jitterMs > 0;
            if (options_.seed != 0 && !delays) {
                Sleep(std::uniform_int_distribution<int>(0, 6)(random_));
            } else {
                waitForWays(toHost, toGuest, holding ? holdUntil : 0);
            }
        }
        connected_ = false;
        if (!closed) {
            shutdown(host, kShutdownSend);
            shutdown(guest, kShutdownSend);
            DrainUntilClosed(host, guest);
            closesocket(host);
            closesocket(guest);
        }
    }

    // What either side still sends after the relay's end is taken and dropped until it closes in turn (2 s at most):
    // a socket closed with words still coming answers them with a reset, and a reset can throw away what the other
    // side has not read yet, the goodbye passed on to it among it.
    void DrainUntilClosed(SOCKET a, SOCKET b) {
        SOCKET sockets[2] = {a, b};
        bool open[2] = {true, true};
        const DWORD start = GetTickCount();
        char buffer[4096];
        while ((open[0] || open[1]) && GetTickCount() - start < 2000) {
            for (int i = 0; i < 2; ++i) {
                while (open[i]) {
                    const int got = recv(sockets[i], buffer, sizeof(buffer), 0);
                    if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) open[i] = false;
                    if (got <= 0) break;
                }
            }
            if (open[0] || open[1]) Sleep(1);
        }
    }

    // Asleep until either side sends or closes, or the next piece is due, or the hold ends (each socket call is a
    // round trip to Wine's server: a relay that polled each millisecond cost a network case a tenth of its
    // processor time); a stop, hold or fault asked meanwhile is seen within kWakeMs.
    void waitForWays(Way& toHost, Way& toGuest, double holdUntil) {
        const double now = NowMs();
        double until = now + kWakeMs;
        if (holdUntil > 0) {
            until = std::min(until, holdUntil);
        } else {
            for (const Way* way : {&toHost, &toGuest}) {
                if (!way->out.empty()) until = std::min(until, way->out.front().due);
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        for (const Way* way : {&toHost, &toGuest}) {
            if (!way->ended) FD_SET(way->from, &readable);
        }
        const double waitMs = std::max(until - now, 0.0);
        timeval wait = {0, (long)(waitMs * 1000)};
        const int ready = readable.fd_count > 0 ? select(0, &readable, nullptr, nullptr, &wait) : 0;
        if (readable.fd_count == 0 || ready < 0) Sleep(1);
        for (Way* way : {&toHost, &toGuest}) way->readable = ready > 0 && !way->ended && FD_ISSET(way->from, &readable);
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
                // `from` is the side this way starts at: the joining side for the way to the host.
                closedAtMs_[1 - way.index] = now;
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
                chunk.wordsEnd = wordsEnd(chunk.bytes);
                ++way.messages;
                chunk.due = dueFor(way, now);
                way.out.push_back(std::move(chunk));
            }
        }
    }

    // The joining side's message on its way to the host: its greeting changed for a case, its input frames noted.
    void look(std::vector<uint8_t>& message) {
        // The stream link's frames inside the layer's message: each a kind (1: a session message), a 16-bit length.
        size_t at = 4;
        while (at + 3 <= message.size()) {
            const uint8_t kind = message[at];
            const size_t size = (size_t)(message[at + 1] | message[at + 2] << 8);
            if (at + 3 + size > message.size()) return;
            uint8_t* payload = message.data() + at + 3;
            at += 3 + size;
            if (kind != 1) continue;
            // The greeting: the first session message (a ping frame of the link's own may come before it).
            if (!helloSeen_ && size >= 12 && payload[0] == (uint8_t)netplay::MessageType::kHello) {
                helloSeen_ = true;
                if (options_.fault == Fault::kWrongMagic) payload[2] ^= 0x20;  // "kVNP"
                if (options_.fault == Fault::kWrongVersion) ++payload[8];     // the game version's low byte
                if (options_.fault == Fault::kWrongMagic || options_.fault == Fault::kWrongVersion) faultDone_ = true;
            }
            netplay::Message m;
            if (netplay::decodePacket(payload, size, m) != netplay::DecodeError::kNone) continue;
            if (m.type == netplay::MessageType::kInputs && m.frame + m.count > nextGuestFrame_) {
                nextGuestFrame_ = m.frame + m.count;
                sessionId_ = m.sessionId;
            }
        }
    }

    // Where the input words in a message end (0: it carries none): the session messages among the stream link's
    // frames inside the layer's message.
    static uint32_t wordsEnd(const std::vector<uint8_t>& message) {
        uint32_t end = 0;
        size_t at = 4;
        while (at + 3 <= message.size()) {
            const uint8_t kind = message[at];
            const size_t size = (size_t)(message[at + 1] | message[at + 2] << 8);
            if (at + 3 + size > message.size()) break;
            const uint8_t* payload = message.data() + at + 3;
            at += 3 + size;
            netplay::Message m;
            if (kind != 1 || netplay::decodePacket(payload, size, m) != netplay::DecodeError::kNone) continue;
            if (m.type == netplay::MessageType::kInputs) end = std::max(end, m.frame + m.count);
        }
        return end;
    }

    // Puts bytes into the stream to the host at once, ahead of nothing that waits, and drops what comes after.
    static void inject(Way& toHost, const std::vector<uint8_t>& bytes) {
        toHost.out.push_back(Chunk{0, bytes, 0});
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
            netplay::encodeMessage(netplay::Message::inputs(nextGuestFrame_, words, netplay::kMaxInputsPerMessage, 0,
                                                            sessionId_, 0x7FFFFFFF, 0),
                                   bytes);
            // The stream link's frame (a message, its 16-bit length) inside the layer's (its 32-bit length).
            const uint32_t message = (uint32_t)bytes.size();
            const uint32_t length = message + 3;
            std::vector<uint8_t> framed = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                                           (uint8_t)(length >> 24), 1, (uint8_t)message, (uint8_t)(message >> 8)};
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
        // Passed on when the send has returned: a relay thread held up before or in it (a busy machine) has not
        // passed anything on yet.
        const double passedAt = NowMs();
        ++pieces_;
        bytes_[way.index] += (uint64_t)sent;
        lastPassedToMs_[way.index] = passedAt;
        size_t left = (size_t)sent;
        while (left > 0) {
            std::vector<uint8_t>& bytes = way.out.front().bytes;
            const size_t taken = std::min(left, bytes.size());
            bytes.erase(bytes.begin(), bytes.begin() + taken);
            left -= taken;
            if (bytes.empty()) {
                const uint32_t end = way.out.front().wordsEnd;
                std::vector<Passed>& passed = passed_[way.index];
                if (end > 0 && (passed.empty() || end > passed.back().wordsEnd) && passed.size() < kMostPassed) {
                    std::lock_guard<std::mutex> lock(passedMutex_);
                    passed.push_back(Passed{end, passedAt});
                }
                way.out.pop_front();
            }
        }
    }

    int hostPort_;
    Options options_;
    std::mt19937 random_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    uint32_t nextGuestFrame_ = 0;
    bool helloSeen_ = false;
    uint32_t sessionId_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> triggered_{false};
    std::atomic<bool> faultDone_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> holdAsked_{0};
    std::atomic<bool> releaseAsked_{false};
    static constexpr uint32_t kUntilReleased = UINT32_MAX;
    static constexpr double kForever = std::numeric_limits<double>::infinity();
    static constexpr double kWakeMs = 10;
    std::atomic<int> holdsEnded_{0};
    std::atomic<uint64_t> pieces_{0};
    // Input words passed on to each side: the frame they reach and when (guarded by passedMutex_; the relay thread
    // alone adds, in order).
    struct Passed {
        uint32_t wordsEnd;
        double atMs;
    };
    static constexpr size_t kMostPassed = 1 << 20;
    mutable std::mutex passedMutex_;
    std::vector<Passed> passed_[2];
    std::atomic<double> closedAtMs_[2] = {{0}, {0}};
    std::atomic<double> lastPassedToMs_[2] = {{0}, {0}};
    std::atomic<uint64_t> bytes_[2] = {{0}, {0}};
    std::thread thread_;
};
