// What the meeting server's tests share: a server on its own thread on a free loopback port, whose lines are kept
// for the tests to read, a clock, and a pump that services clients until a condition holds or a generous bound
// passes (a busy machine only makes it slower, never wrong).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meet/meet_client.h"
#include "meet/meet_server.h"

namespace meet_test {

inline uint32_t nowMs() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kBoundSeconds = 120;

class ServerThread {
   public:
    explicit ServerThread(meet::ServerOptions options = meet::ServerOptions()) {
        options.port = 0;
        options.loopbackOnly = true;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
        server_.reset(new meet::Server(options));
        std::string error;
        opened_ = server_->open(&error);
        EXPECT_TRUE(opened_) << error;
        start();
    }
    ~ServerThread() { hold(); }

    // The server's thread stopped (datagrams wait in its socket) and started again, as a busy machine holds it.
    void hold() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    void resume() {
        if (!thread_.joinable()) start();
    }

    int port() const { return server_->port(); }
    int workerPort(int worker) const { return server_->workerPort(worker); }
    meet::ServerCounts counts() const { return server_->counts(); }
    meet::ServerCounts workerCounts(int worker) const { return server_->workerCounts(worker); }
    meet::ClientOptions client(const std::string& bind = "") const {
        meet::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = port();
        options.bindAddress = bind;
        return options;
    }
    // True when some line holds every one of the pieces.
    bool saw(const std::vector<std::string>& pieces) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            bool all = true;
            for (const std::string& piece : pieces) all = all && line.find(piece) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    std::string allLines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

   private:
    void start() {
        if (!opened_) return;
        stop_.store(false);
        thread_ = std::thread([this] { server_->run(stop_); });
    }

    std::unique_ptr<meet::Server> server_;
    bool opened_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

using Clients = std::vector<meet::Client*>;

// Services the clients until `done` holds (true) or kBoundSeconds pass (false).
inline bool pumpUntil(const Clients& clients, const std::function<bool()>& done, int seconds = kBoundSeconds) {
    uint32_t start = nowMs();
    for (;;) {
        uint32_t now = nowMs();
        for (meet::Client* client : clients) client->service(now);
        if (done()) return true;
        if (now - start > (uint32_t)seconds * 1000u) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Services the clients for a while (to let something that should not happen have its chance).
inline void pumpFor(const Clients& clients, uint32_t ms) {
    uint32_t start = nowMs();
    while (nowMs() - start < ms) {
        for (meet::Client* client : clients) client->service(nowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A host and a joiner in one room with the path chosen.
struct Pair {
    std::shared_ptr<meet::Client> host;
    std::shared_ptr<meet::Client> joiner;
};

inline Pair makePair(const ServerThread& server, bool blockProbes = false) {
    Pair pair;
    meet::ClientOptions options = server.client();
    options.dropPeerProbesForTesting = blockProbes;
    pair.host = meet::Client::host(options);
    EXPECT_TRUE(pumpUntil({pair.host.get()}, [&] { return pair.host->state() != meet::ClientState::kConnecting; }));
    EXPECT_EQ(pair.host->state(), meet::ClientState::kWaiting) << pair.host->endLine();
    pair.joiner = meet::Client::join(pair.host->code(), options);
    EXPECT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
        return pair.host->state() != meet::ClientState::kWaiting &&
               pair.host->state() != meet::ClientState::kPunching &&
               pair.joiner->state() != meet::ClientState::kConnecting &&
               pair.joiner->state() != meet::ClientState::kPunching;
    }));
    EXPECT_EQ(pair.host->state(), meet::ClientState::kPlaying) << pair.host->endLine();
    EXPECT_EQ(pair.joiner->state(), meet::ClientState::kPlaying) << pair.joiner->endLine();
    return pair;
}

// One player's end of the chosen path, driven through the client's own calls as the game's room link drives it: the
// relay (every message through the server) or the direct connection (opened here).
enum class EndState { kWaiting, kConnected, kClosed };

class PathEnd {
   public:
    PathEnd(std::shared_ptr<meet::Client> client, bool direct) : client_(std::move(client)), direct_(direct) {
        if (direct_) client_->openDirect();
    }
    void service(uint32_t now) { client_->service(now); }
    EndState state() const {
        if (direct_) {
            switch (client_->directState()) {
            case meet::Client::DirectState::kConnected:
                return EndState::kConnected;
            case meet::Client::DirectState::kClosed:
                return EndState::kClosed;
            default:
                return EndState::kWaiting;
            }
        }
        if (client_->state() == meet::ClientState::kClosed || client_->peerGone()) return EndState::kClosed;
        return client_->state() == meet::ClientState::kPlaying ? EndState::kConnected : EndState::kWaiting;
    }
    std::string endLine() const {
        if (direct_) return client_->directEndLine();
        if (client_->peerGone()) return std::string("the other player ") + meet::describeLeft(client_->peerLeft());
        return client_->endLine();
    }
    bool sendReliable(const uint8_t* bytes, size_t size) { return send(bytes, size, true); }
    bool sendUnreliable(const uint8_t* bytes, size_t size) { return send(bytes, size, false); }
    bool receive(std::vector<uint8_t>& message) {
        return direct_ ? client_->receiveDirect(message) : client_->receiveRelay(message);
    }
    void close() { client_->leave(); }

   private:
    bool send(const uint8_t* bytes, size_t size, bool reliable) {
        if (state() != EndState::kConnected) return false;
        return direct_ ? client_->sendDirect(bytes, size, reliable) : client_->sendRelay(bytes, size, reliable);
    }

    std::shared_ptr<meet::Client> client_;
    bool direct_;
};

// The relay's end alone.
struct RelayEnd : PathEnd {
    explicit RelayEnd(std::shared_ptr<meet::Client> client) : PathEnd(std::move(client), false) {}
};

// The pair's two ends of the path (the direct one's or the relay's), both connected.
struct Links {
    std::unique_ptr<PathEnd> mine;    // the host's
    std::unique_ptr<PathEnd> theirs;  // the joiner's
};

inline Links connectLinks(const ServerThread& server, const Pair& pair, bool direct) {
    Links links;
    links.mine.reset(new PathEnd(pair.host, direct));
    links.theirs.reset(new PathEnd(pair.joiner, direct));
    EXPECT_TRUE(pumpUntil({}, [&] {
        links.mine->service(nowMs());
        links.theirs->service(nowMs());
        return links.mine->state() == EndState::kConnected && links.theirs->state() == EndState::kConnected;
    })) << server.allLines();
    return links;
}

// The words of frame f, both sides, as a self-describing pattern: a wrong or shifted frame shows in the values.
inline void wordsOfFrame(uint32_t f, uint8_t out[2]) {
    out[0] = (uint8_t)((f * 7u + f / 128u) & 0x7F);
    out[1] = (uint8_t)((f * 13u + 5u + f / 64u) & 0x7F);
}

inline std::vector<uint8_t> wordsOfFrames(uint32_t first, uint32_t count) {
    std::vector<uint8_t> words(2 * count);
    for (uint32_t i = 0; i < count; ++i) wordsOfFrame(first + i, &words[2 * i]);
    return words;
}

}  // namespace meet_test
