// The host's feed for watchers: the game thread hands what settled to a queue; the feed's thread gives it to the
// meeting-server client (and services the host's own server, when it has one), so the players' frames never wait
// for the network of the watchers.
#include "game/netplay/watch_feed.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>

#include "game/match/match.h"
#include "game/netplay/rollback.h"
#include "meet/meet_client.h"
#include "meet/meet_server.h"

namespace {

// After the end, how long the feed waits for what it gave to reach the server, and how long a host's own server
// goes on serving watchers that are still catching up (the server's own history limit).
constexpr uint32_t kEndFlushMs = 10000;
constexpr uint32_t kHostedServeMs = 30u * 60u * 1000u;
// A host's own server serves on after the session only as long as a watcher that came at its start and watches at
// the game's pace may still need (the session's play, 12 ms a frame), and a watcher's silence rule past it.
constexpr uint32_t kFrameMs = 12;
// A watcher the host's own server has not heard from for this long is gone: nothing waits for a watcher, and a game
// busy loading a scene on a slow machine may be silent for seconds.
constexpr uint32_t kHostedSilenceMs = 30000;
constexpr uint32_t kLastPacketsMs = 2000;
// How long a pass of the feed's thread waits for something to do while the session runs: what the game gives goes
// on within it (the client sends words in batches of 100 ms anyway). Once the feed has left, only a host's own
// server serves on, woken by what its watchers send, and otherwise at its own pace.
constexpr uint32_t kFeedPassMs = 10;
constexpr uint32_t kServePassMs = 50;

uint32_t nowMs() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Op {
    enum Kind { kSettings, kWords, kMark, kEnd } kind = kWords;
    uint32_t frame = 0;  // words: the first; mark: its frame; settings: the seed
    uint32_t value = 0;  // mark: its value
    uint8_t a = 0;       // settings: play options; mark: its kind
    uint8_t b = 0;       // settings: flags
    std::vector<uint8_t> words;
};

}  // namespace

struct WatchFeed::Shared {
    WatchFeedOptions options;
    std::unique_ptr<meet::Server> server;
    std::shared_ptr<meet::Client> client;  // made by the thread
    std::mutex mutex;
    std::condition_variable given;  // ops were queued
    std::deque<Op> ops;
    std::string code;
    std::string problem;

    void run();
};

// How long a host's own server serves on once the feed has left, after a session that played `frames` frames.
uint32_t hostedServeAfterMs(uint32_t frames) {
    const uint64_t ms = (uint64_t)frames * kFrameMs + kHostedSilenceMs;
    return ms < kHostedServeMs ? (uint32_t)ms : kHostedServeMs;
}

void WatchFeed::Shared::run() {
    if (!client) {
        // The host's own server, or the one named: the room is made here, so the game's frames never wait for it
        // (the page shows the code once it is made).
        meet::ClientOptions clientOptions;
        clientOptions.server = server ? "127.0.0.1" : options.server;
        clientOptions.port = server ? server->port() : options.serverPort;
        // A room that takes watchers alone: whoever is given (or finds) its code cannot take a player's seat in it.
        clientOptions.roomForWatchers = true;
        client = meet::Client::host(clientOptions);
    }
    bool endGiven = false, left = false;
    uint32_t endAt = 0, leftAt = 0, roomsGoneAt = 0, serveAfterMs = kHostedServeMs;
    for (;;) {
        const uint32_t waitMs = left ? kServePassMs : kFeedPassMs;
        std::deque<Op> taken;
        if (server) {
            server->serviceOnce(waitMs);
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(ops);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            given.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !ops.empty(); });
            taken.swap(ops);
        }
        const uint32_t now = nowMs();
        for (const Op& op : taken) {
            switch (op.kind) {
            case Op::kSettings:
                client->sendSettings(op.frame, (uint16_t)kMatchRulesVersion, op.a, op.b);
                break;
            case Op::kWords:
                client->sendWords(op.frame, op.words.data(), op.words.size() / 2);
                break;
            case Op::kMark:
                client->sendMark(op.frame, (meet::MarkKind)op.a, op.value);
                break;
            case Op::kEnd:
                client->endWords();
                endGiven = true;
                endAt = now;
                serveAfterMs = hostedServeAfterMs(op.frame);
                break;
            }
        }
        client->service(now);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (code.empty() && client->state() != meet::ClientState::kConnecting) code = client->code();
            if (problem.empty() && client->state() == meet::ClientState::kClosed && !left) {
                problem = client->endLine();
                fprintf(stderr, "watchers: %s\n", problem.c_str());
                fflush(stderr);
            }
        }
        if (endGiven && !left &&
            (client->allSent() || client->state() == meet::ClientState::kClosed || now - endAt > kEndFlushMs)) {
            client->leave();
            left = true;
            leftAt = now;
        }
        if (left && now - leftAt > 500) {
            // A host's own server stays until its watchers have everything (its room then closes), and a little
            // longer, so that its last packets and goodbyes are delivered.
            if (!server || now - leftAt > serveAfterMs) break;
            if (server->counts().rooms != 0) {
                roomsGoneAt = 0;
            } else if (roomsGoneAt == 0) {
                roomsGoneAt = now;
            } else if (now - roomsGoneAt > kLastPacketsMs) {
                break;
            }
        }
    }
    client.reset();
    server.reset();
}

WatchFeed::WatchFeed(const WatchFeedOptions& options) : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    if (options.server.empty()) {
        meet::ServerOptions serverOptions;
        serverOptions.port = options.hostedPort;
        serverOptions.loopbackOnly = options.loopbackOnly;
        serverOptions.maxRooms = 1;
        serverOptions.silenceMs = kHostedSilenceMs;
        serverOptions.log = [](const std::string& line) {
            fprintf(stderr, "watchers: %s\n", line.c_str());
            fflush(stderr);
        };
        std::unique_ptr<meet::Server> server(new meet::Server(serverOptions));
        std::string error;
        if (server->open(&error)) {
            hostedPort_ = server->port();
            shared_->server = std::move(server);
        } else {
            shared_->problem = "watchers cannot be served: " + error;
            fprintf(stderr, "watchers: %s\n", shared_->problem.c_str());
            fflush(stderr);
            return;
        }
    }
    running_ = true;
    std::shared_ptr<Shared> shared = shared_;
    std::thread([shared] { shared->run(); }).detach();
}

WatchFeed::~WatchFeed() {
    if (!ended_) end(nullptr);
}

void WatchFeed::begin(netplay::Rollback& engine, uint32_t seed, uint8_t playOptions, bool lockstep) {
    if (begun_ || !running_) return;
    begun_ = true;
    engine.keepSettled();
    Op op;
    op.kind = Op::kSettings;
    op.frame = seed;
    op.a = playOptions;
    op.b = lockstep ? meet::kSettingsLockstep : 0;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->ops.push_back(op);
    shared_->given.notify_one();
}

void WatchFeed::step(netplay::Rollback& engine) {
    if (!begun_ || ended_) return;
    Op words;
    words.kind = Op::kWords;
    engine.takeSettledWords(words.words, &words.frame);
    std::vector<Op> checks;
    uint32_t frame = 0, checksum = 0;
    while (engine.takeSettledCheck(&frame, &checksum)) {
        Op op;
        op.kind = Op::kMark;
        op.frame = frame;
        op.a = (uint8_t)meet::MarkKind::kCheck;
        op.value = checksum;
        checks.push_back(op);
    }
    if (words.words.empty() && checks.empty()) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!words.words.empty()) {
        wordsGiven_ = words.frame + (uint32_t)(words.words.size() / 2);
        shared_->ops.push_back(std::move(words));
    }
    // A check's frames have settled; a boundary before it is released first, so the marks go in frame order.
    for (const Op& op : checks) {
        releaseMarksLocked(op.frame);
        shared_->ops.push_back(op);
    }
    releaseMarksLocked(wordsGiven_);
    shared_->given.notify_one();
}

void WatchFeed::matchStarted(uint32_t frame) {
    if (begun_ && !ended_) boundaries_.emplace_back(frame, (uint32_t)meet::MarkKind::kMatchStart << 24);
}

void WatchFeed::matchEnded(uint32_t frame, int winner) {
    if (begun_ && !ended_)
        boundaries_.emplace_back(frame, (uint32_t)meet::MarkKind::kMatchEnd << 24 | (uint32_t)(winner + 1));
}

// With the mutex held: the boundaries up to frame `upTo`.
void WatchFeed::releaseMarksLocked(uint32_t upTo) {
    size_t n = 0;
    while (n < boundaries_.size() && boundaries_[n].first <= upTo) {
        Op op;
        op.kind = Op::kMark;
        op.frame = boundaries_[n].first;
        op.a = (uint8_t)(boundaries_[n].second >> 24);
        op.value = boundaries_[n].second & 0xFFFFFF;
        shared_->ops.push_back(op);
        ++n;
    }
    boundaries_.erase(boundaries_.begin(), boundaries_.begin() + (long)n);
}

void WatchFeed::end(netplay::Rollback* engine) {
    if (ended_ || !running_) return;
    if (engine != nullptr) step(*engine);
    ended_ = true;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    releaseMarksLocked(UINT32_MAX);
    Op op;
    op.kind = Op::kEnd;
    op.frame = wordsGiven_;
    shared_->ops.push_back(op);
    shared_->given.notify_one();
}

std::string WatchFeed::code() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->code;
}

std::string WatchFeed::problem() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->problem;
}
