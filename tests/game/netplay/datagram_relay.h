// A UDP relay between two games of a network versus on loopback, the datagram link's counterpart of relay.h: the
// joining side sends to the relay's port, the relay sends on to the host from a socket of its own. Each direction
// waits half a round trip with seeded jitter; datagrams are dropped at random (a percentage, seeded, each loss a
// burst of N in a row), duplicated and reordered when asked, and all traffic can be held for a while (a hiccup) or
// dropped for a while (a silence). It tells what it passed and dropped. Plain sockets; the caller has started them.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

class DatagramRelay {
   public:
    struct Options {
        uint32_t seed = 1;        // every random choice of the relay draws from it
        int roundTripMs = 0;      // each direction waits half of it
        int jitterMs = 0;         // each datagram's wait drawn from +-jitterMs around that (order kept)
        double lossPercent = 0;   // the chance that a datagram starts a loss
        int burstLength = 1;      // datagrams lost in a row from there (the same direction)
        double duplicatePercent = 0;  // the chance that a datagram goes twice
        double reorderPercent = 0;    // the chance that a datagram is held back reorderMs, so later ones pass it
        int reorderMs = 20;
    };

    // Bound to a loopback port of its own (port()), passing on to 127.0.0.1:hostPort.
    DatagramRelay(int hostPort, const Options& options)
        : options_(options), random_(options.seed) {
        front_ = Bound(&port_);
        int backPort = 0;
        back_ = Bound(&backPort);
        host_ = Loopback(hostPort);
        thread_ = std::thread([this] { run(); });
    }
    ~DatagramRelay() {
        stop_ = true;
        thread_.join();
        closesocket(front_);
        closesocket(back_);
    }
    DatagramRelay(const DatagramRelay&) = delete;
    DatagramRelay& operator=(const DatagramRelay&) = delete;

    int port() const { return port_; }
    // Holds all traffic, both ways, for `ms` from now: what comes meanwhile waits and then goes in order.
    void hold(uint32_t ms) { holdAsked_ = ms; }
    // Drops all traffic, both ways, for `ms` from now.
    void silence(uint32_t ms) { silenceAsked_ = ms; }
    // Hiccups and silences the relay's thread has begun (a test that must not send before one has begun waits on
    // it), and those that have ended.
    int holdsBegun() const { return holdsBegun_; }
    int silencesBegun() const { return silencesBegun_; }
    int holdsEnded() const { return holdsEnded_; }
    int silencesEnded() const { return silencesEnded_; }

    // Datagrams passed on (a duplicate counts again), and dropped (at random, in bursts, in a silence, or from an
    // address other than the joining side's), each way: [0] towards the host, [1] towards the joining side.
    uint64_t passed(int way) const { return passed_[way]; }
    uint64_t dropped(int way) const { return dropped_[way]; }
    uint64_t passed() const { return passed_[0] + passed_[1]; }
    // Datagrams taken from the relay's sockets, each way (a test that must not outrun the relay waits on it).
    uint64_t seen(int way) const { return seen_[way]; }
    uint64_t dropped() const { return dropped_[0] + dropped_[1]; }
    uint64_t duplicated() const { return duplicated_; }
    uint64_t reordered() const { return reordered_; }
    // Bytes passed on each way, with 28 bytes of UDP/IP headers a datagram.
    uint64_t bytes(int way) const { return bytes_[way]; }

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
    static SOCKET Bound(int* port) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = Loopback(0);
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int length = (int)sizeof(address);
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        *port = ntohs(address.sin_port);
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        return s;
    }

    struct Datagram {
        double due;
        uint64_t order;  // ties go in the order they came
        int way;
        std::vector<uint8_t> bytes;
        bool operator>(const Datagram& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    bool chance(double percent) {
        return percent > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < percent;
    }

    // What came on one socket: passed to the queue, or dropped.
    void take(SOCKET from, int way, bool silent) {
        uint8_t buffer[65536];
        for (;;) {
            sockaddr_in source{};
            int length = (int)sizeof(source);
            const int got = recvfrom(from, reinterpret_cast<char*>(buffer), (int)sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
            if (got < 0) {
                // A datagram to a port that is gone makes Windows report a reset on the next receive: not an end.
                if (WSAGetLastError() == WSAECONNRESET) continue;
                return;
            }
            ++seen_[way];
            const double now = NowMs();  // its wait counts from here, however late the relay's thread ran
            if (way == 0) {
                if (!haveGuest_) {
                    guest_ = source;
                    haveGuest_ = true;
                } else if (source.sin_addr.s_addr != guest_.sin_addr.s_addr || source.sin_port != guest_.sin_port) {
                    ++dropped_[way];
                    continue;
                }
            } else if (source.sin_port != host_.sin_port) {
                ++dropped_[way];
                continue;
            }
            if (silent) {
                ++dropped_[way];
                continue;
            }
            if (burstLeft_[way] > 0) {
                --burstLeft_[way];
                ++dropped_[way];
                continue;
            }
            if (chance(options_.lossPercent)) {
                burstLeft_[way] = std::max(options_.burstLength, 1) - 1;
                ++dropped_[way];
                continue;
            }
            double wait = options_.roundTripMs / 2.0;
            if (options_.jitterMs > 0) {
                wait += std::uniform_int_distribution<int>(-options_.jitterMs, options_.jitterMs)(random_);
            }
            double due = std::max(now + std::max(wait, 0.0), lastDue_[way]);
            lastDue_[way] = due;
            if (chance(options_.reorderPercent)) {
                due += options_.reorderMs;  // not the way's last: those after it may go first
                ++reordered_;
            }
            const int copies = chance(options_.duplicatePercent) ? 2 : 1;
            if (copies == 2) ++duplicated_;
            for (int i = 0; i < copies; ++i) {
                queue_.push(Datagram{due, order_++, way, std::vector<uint8_t>(buffer, buffer + got)});
            }
        }
    }

    void run() {
        double holdUntil = 0, silenceUntil = 0;
        bool holding = false, silent = false;
        while (!stop_) {
            const double now = NowMs();
            if (const uint32_t asked = holdAsked_.exchange(0)) {
                holdUntil = now + asked;
                holding = true;
                ++holdsBegun_;
            }
            if (const uint32_t asked = silenceAsked_.exchange(0)) {
                silenceUntil = now + asked;
                silent = true;
                ++silencesBegun_;
            }
            if (holding && now >= holdUntil) {
                holding = false;
                // What came meanwhile goes now, in order; what still has time on the way waits for it.
                ++holdsEnded_;
            }
            if (silent && now >= silenceUntil) {
                silent = false;
                ++silencesEnded_;
            }
            if (readable_[0]) take(front_, 0, silent);
            if (readable_[1]) take(back_, 1, silent);
            while (!holding && !queue_.empty() && queue_.top().due <= now) {
                const Datagram& d = queue_.top();
                if (d.way == 0) {
                    sendto(back_, reinterpret_cast<const char*>(d.bytes.data()), (int)d.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&host_), sizeof(host_));
                } else if (haveGuest_) {
                    sendto(front_, reinterpret_cast<const char*>(d.bytes.data()), (int)d.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&guest_), sizeof(guest_));
                }
                ++passed_[d.way];
                bytes_[d.way] += d.bytes.size() + 28;
                queue_.pop();
            }
            // Asleep until a datagram comes or the next one is due (every socket call is a round trip to Wine's
            // server: a relay that polled each millisecond cost a network case a tenth of its processor time);
            // a hold, a silence or a stop asked meanwhile is seen within kWakeMs.
            double until = now + kWakeMs;
            if (!holding && !queue_.empty()) until = std::min(until, queue_.top().due);
            if (holding) until = std::min(until, holdUntil);
            if (silent) until = std::min(until, silenceUntil);
            const double waitMs = std::max(until - NowMs(), 0.0);
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(front_, &readable);
            FD_SET(back_, &readable);
            timeval wait = {0, (long)(waitMs * 1000)};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            readable_[0] = ready > 0 && FD_ISSET(front_, &readable);
            readable_[1] = ready > 0 && FD_ISSET(back_, &readable);
        }
    }

    static constexpr double kWakeMs = 10;

    Options options_;
    std::mt19937 random_;
    SOCKET front_ = INVALID_SOCKET;  // the joining side's
    SOCKET back_ = INVALID_SOCKET;   // towards the host
    int port_ = 0;
    sockaddr_in host_{};
    sockaddr_in guest_{};  // the relay thread's
    bool haveGuest_ = false;
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<Datagram>> queue_;
    uint64_t order_ = 0;
    double lastDue_[2] = {0, 0};
    int burstLeft_[2] = {0, 0};
    bool readable_[2] = {true, true};  // by the last wait (at first: look)
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> holdAsked_{0};
    std::atomic<uint32_t> silenceAsked_{0};
    std::atomic<int> holdsBegun_{0};
    std::atomic<int> silencesBegun_{0};
    std::atomic<int> holdsEnded_{0};
    std::atomic<int> silencesEnded_{0};
    std::atomic<uint64_t> seen_[2] = {{0}, {0}};
    std::atomic<uint64_t> passed_[2] = {{0}, {0}};
    std::atomic<uint64_t> dropped_[2] = {{0}, {0}};
    std::atomic<uint64_t> duplicated_{0};
    std::atomic<uint64_t> reordered_{0};
    std::atomic<uint64_t> bytes_[2] = {{0}, {0}};
    std::thread thread_;
};
