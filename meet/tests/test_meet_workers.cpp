// The server on several workers, each a thread with a port of its own: rooms spread over them, every client follows
// its room there (a client of the last protocol version is served where it asks), and what bounds one address holds
// across all of them.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "meet/tests/meet_raw_clients.h"
#include "meet/tests/meet_test_support.h"

namespace {

using meet::Client;
using meet::ClientState;
using meet::Refusal;
using meet_test::pumpRaw;
using meet_test::pumpUntil;
using meet_test::RawEnetClient;
using meet_test::ServerThread;

// A greeting as a client of protocol version 3 sends it: it knows nothing of following a room elsewhere.
void greetAsVersion3(RawEnetClient& raw, meet::Type type, const std::string& code = "ACDEFH") {
    meet::Message m;
    m.type = type;
    m.version = 3;
    memcpy(m.code, code.data(), meet::kCodeLength);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(meet::encode(m, bytes));
    raw.send(bytes);
}

TEST(MeetWorkers, RoomsSpreadOverTheWorkersAndEveryClientFollowsItsRoomThere) {
    meet::ServerOptions options;
    options.threads = 3;
    options.punchMs = 300;
    ServerThread server(options);
    ASSERT_NE(server.workerPort(1), server.port());
    ASSERT_NE(server.workerPort(2), server.port());

    // Three rooms one after another, each asked for on the first port: one a worker.
    std::vector<meet_test::Pair> pairs;
    std::vector<std::shared_ptr<Client>> watchers;
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(meet_test::makePair(server, true));
        watchers.push_back(Client::watch(pairs.back().host->code(), server.client()));
        ASSERT_TRUE(pumpUntil({pairs.back().host.get(), pairs.back().joiner.get(), watchers.back().get()},
                              [&] { return watchers.back()->state() == ClientState::kWatching; }))
            << watchers.back()->endLine() << "\n" << server.allLines();
    }
    for (int k = 0; k < 3; ++k) {
        meet::ServerCounts c = server.workerCounts(k);
        EXPECT_EQ(c.rooms, 1u) << k;
        EXPECT_EQ(c.players, 2u) << k;
        EXPECT_EQ(c.watchers, 1u) << k;
    }
    // The second and third hosts were sent on, and so was each joiner and watcher of their rooms; nobody twice.
    EXPECT_EQ(server.counts().moved, 6u);

    // Each room relays both ways and feeds its watcher, whatever worker it is on; every client, relayed or not,
    // stays in its room.
    std::vector<meet::Client*> all;
    for (auto& pair : pairs) {
        all.push_back(pair.host.get());
        all.push_back(pair.joiner.get());
    }
    for (auto& w : watchers) all.push_back(w.get());
    const int kFrames = 20;
    for (size_t i = 0; i < pairs.size(); ++i) {
        for (int f = 0; f < kFrames; ++f) {
            uint8_t out[3] = {(uint8_t)i, (uint8_t)f, 1};
            ASSERT_TRUE(pairs[i].host->sendRelay(out, sizeof out, true));
            out[2] = 2;
            ASSERT_TRUE(pairs[i].joiner->sendRelay(out, sizeof out, true));
        }
        std::vector<uint8_t> words = meet_test::wordsOfFrames(0, 50);
        ASSERT_TRUE(pairs[i].host->sendWords(0, words.data(), 50));
    }
    std::vector<std::vector<std::vector<uint8_t>>> got(pairs.size() * 2);
    ASSERT_TRUE(pumpUntil(all, [&] {
        bool done = true;
        for (size_t i = 0; i < pairs.size(); ++i) {
            std::vector<uint8_t> bytes;
            while (pairs[i].joiner->receiveRelay(bytes)) got[2 * i].push_back(bytes);
            while (pairs[i].host->receiveRelay(bytes)) got[2 * i + 1].push_back(bytes);
            done = done && got[2 * i].size() >= (size_t)kFrames && got[2 * i + 1].size() >= (size_t)kFrames &&
                   watchers[i]->frames() >= 50;
        }
        return done;
    })) << server.allLines();
    for (size_t i = 0; i < pairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            const auto& frames = got[2 * i + side];
            ASSERT_EQ(frames.size(), (size_t)kFrames) << i << " " << side;
            for (int f = 0; f < kFrames; ++f) {
                std::vector<uint8_t> want = {(uint8_t)i, (uint8_t)f, (uint8_t)(side == 0 ? 1 : 2)};
                EXPECT_EQ(frames[(size_t)f], want) << i << " " << side << " " << f;
            }
        }
        EXPECT_EQ(watchers[i]->words(), meet_test::wordsOfFrames(0, 50)) << i;
    }
    for (meet::Client* c : all) EXPECT_NE(c->state(), ClientState::kClosed) << c->endLine();
    for (int k = 0; k < 3; ++k) EXPECT_GE(server.workerCounts(k).relayed, 2u * kFrames) << k;
    EXPECT_TRUE(server.saw({"3 workers on ports", std::to_string(server.workerPort(2))})) << server.allLines();
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(server.saw({"room " + pairs[(size_t)k].host->code() + " made by", "on worker " + std::to_string(k)}))
            << server.allLines();
    }
}

TEST(MeetWorkers, AClientOfTheLastProtocolVersionIsServedWhereItAsksAndToldWhenItCannotFollow) {
    meet::ServerOptions options;
    options.threads = 2;
    ServerThread server(options);
    // The first room goes to the first worker; a host of version 3 then gets its room there too, where a host of
    // this version is sent on to the second.
    auto first = Client::host(server.client("127.0.0.2"));
    ASSERT_TRUE(pumpUntil({first.get()}, [&] { return first->state() == ClientState::kWaiting; }));
    RawEnetClient old(server.port(), "127.0.0.1", "127.0.0.3");
    ASSERT_TRUE(pumpRaw(old, [&] { return old.connected; }));
    greetAsVersion3(old, meet::Type::kHost);
    ASSERT_TRUE(pumpRaw(old, [&] { return !old.code.empty() || old.refusal != Refusal::kNone; }));
    EXPECT_EQ(old.refusal, Refusal::kNone);
    EXPECT_FALSE(old.saw(meet::Type::kMoved));
    EXPECT_EQ(server.workerCounts(0).rooms, 2u);
    auto moved = Client::host(server.client("127.0.0.4"));
    ASSERT_TRUE(pumpUntil({moved.get()}, [&] { return moved->state() == ClientState::kWaiting; }));
    EXPECT_EQ(server.workerCounts(1).rooms, 1u);

    // A joiner of version 3: it joins the room on the port it asked on, and is told why it cannot join one served on
    // another port.
    RawEnetClient oldJoiner(server.port(), "127.0.0.1", "127.0.0.5");
    ASSERT_TRUE(pumpRaw(oldJoiner, [&] { return oldJoiner.connected; }));
    greetAsVersion3(oldJoiner, meet::Type::kJoin, old.code);
    ASSERT_TRUE(pumpRaw(oldJoiner, [&] {
        old.service();
        return oldJoiner.saw(meet::Type::kPeer);
    }));
    RawEnetClient stranded(server.port(), "127.0.0.1", "127.0.0.6");
    ASSERT_TRUE(pumpRaw(stranded, [&] { return stranded.connected; }));
    greetAsVersion3(stranded, meet::Type::kJoin, moved->code());
    ASSERT_TRUE(pumpRaw(stranded, [&] { return stranded.refusal != Refusal::kNone; }));
    EXPECT_EQ(stranded.refusal, Refusal::kVersion);
    EXPECT_FALSE(stranded.saw(meet::Type::kMoved));
    EXPECT_TRUE(server.saw({"joining " + moved->code(), "served on another port"})) << server.allLines();
    // The moved host's room is untouched by that: a joiner of this version follows it and plays.
    auto joiner = Client::join(moved->code(), server.client("127.0.0.7"));
    ASSERT_TRUE(pumpUntil({moved.get(), joiner.get()}, [&] { return joiner->state() == ClientState::kPlaying; }))
        << joiner->endLine();
    EXPECT_EQ(server.counts().wrongCodes, 0u);
}

TEST(MeetWorkers, AnAddresssWrongCodesAndConnectionsCountOnEveryWorkerAlike) {
    meet::ServerOptions options;
    options.threads = 3;
    options.maxPerIp = 3;
    options.greetMs = 10 * 60 * 1000;  // the connections below only hold their places
    ServerThread server(options);
    auto host = Client::host(server.client("127.0.0.2"));
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() == ClientState::kWaiting; }));
    const std::string code = host->code();
    const std::string wrong = code == "AAAAAA" ? "CCCCCC" : "AAAAAA";

    // Five wrong codes spread over the three workers' ports (never three on one connection): the address's budget,
    // shared, is spent, and even the right code is refused on any port. Kept per worker, each would have had
    // budget left.
    const int spread[5] = {1, 2, 0, 1, 2};
    for (int i = 0; i < 5; ++i) {
        RawEnetClient guesser(server.workerPort(spread[i]), "127.0.0.1", "127.0.0.5");
        ASSERT_TRUE(pumpRaw(guesser, [&] { return guesser.connected; })) << i;
        guesser.greet(meet::Type::kJoin, wrong);
        ASSERT_TRUE(pumpRaw(guesser, [&] { return guesser.refusal != Refusal::kNone; })) << i;
        EXPECT_EQ(guesser.refusal, Refusal::kNoSuchRoom) << i;
        guesser.leave();
    }
    for (int k = 0; k < 3; ++k) {
        RawEnetClient right(server.workerPort(k), "127.0.0.1", "127.0.0.5");
        ASSERT_TRUE(pumpRaw(right, [&] { return right.connected; })) << k;
        right.greet(meet::Type::kJoin, code);
        ASSERT_TRUE(pumpRaw(right, [&] { return right.refusal != Refusal::kNone || right.saw(meet::Type::kMoved); }))
            << k;
        EXPECT_EQ(right.refusal, Refusal::kTooManyWrongCodes) << k;
        EXPECT_FALSE(right.saw(meet::Type::kMoved)) << k;
        right.leave();
    }
    EXPECT_EQ(server.counts().wrongCodes, 5u);
    // The room's own joiner, from another address, still joins it.
    auto joiner = Client::join(code, server.client("127.0.0.3"));
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] { return joiner->state() == ClientState::kPlaying; }))
        << joiner->endLine();

    // Three connections from one address on three workers fill its share; a fourth, to a worker that holds only one
    // of them, gets no place until one of the three leaves.
    std::vector<std::unique_ptr<RawEnetClient>> held;
    for (int k = 0; k < 3; ++k) {
        held.emplace_back(new RawEnetClient(server.workerPort(k), "127.0.0.1", "127.0.0.8"));
        RawEnetClient& raw = *held.back();
        ASSERT_TRUE(pumpRaw(raw, [&] { return raw.connected; })) << k;
    }
    ASSERT_TRUE(pumpUntil({}, [&] { return server.counts().connections == 2u + 3u; }));
    RawEnetClient fourth(server.workerPort(1), "127.0.0.1", "127.0.0.8");
    ASSERT_TRUE(pumpRaw(fourth, [&] {
        for (auto& raw : held) raw->service();
        return fourth.connected || server.counts().overPerIp >= 1;
    })) << server.allLines();
    EXPECT_FALSE(fourth.connected);
    EXPECT_GE(server.counts().overPerIp, 1u);
    held[0]->leave();
    ASSERT_TRUE(pumpRaw(fourth, [&] {
        for (auto& raw : held) raw->service();
        return fourth.connected;
    })) << server.allLines();
    EXPECT_EQ(fourth.refusal, Refusal::kNone);
}

// A connect that never completes: its address's cookie asked for and carried as a client does, and then nothing
// more (the server's answers are read off the socket, never acknowledged).
class HalfOpenConnect {
   public:
    HalfOpenConnect(int port, const char* from) {
        ENetAddress bind;
        enet_address_set_host_ip(&bind, from);
        bind.port = 0;
        host_ = enet_host_create(&bind, 1, meet::kChannels, 0, 0);
        enet_address_set_host_ip(&server_, "127.0.0.1");
        server_.port = (uint16_t)port;
    }
    ~HalfOpenConnect() {
        if (host_) enet_host_destroy(host_);
    }
    HalfOpenConnect(const HalfOpenConnect&) = delete;
    HalfOpenConnect& operator=(const HalfOpenConnect&) = delete;
    bool ready() const { return host_ != nullptr; }

    // Asks for the cookie (again each 250 ms) until it comes, then sends the connect once; true once sent.
    bool connect() {
        uint32_t start = meet_test::nowMs();
        uint32_t asked = start - 1000;
        while (meet_test::nowMs() - start < meet_test::kBoundSeconds * 1000u) {
            if (meet_test::nowMs() - asked >= 250) {
                uint8_t ask[meet::kCookieAskSize];
                meet::encodeCookieAsk(ask);
                ENetBuffer out{ask, sizeof ask};
                enet_socket_send(host_->socket, &server_, &out, 1);
                asked = meet_test::nowMs();
            }
            uint32_t cookie = 0;
            int size = 0;
            if (!readOne(&size, 10)) continue;
            if (meet::decodeCookie(bytes_, (size_t)size, &cookie)) {
                if (!enet_host_connect(host_, &server_, meet::kChannels, cookie)) return false;
                enet_host_flush(host_);
                return true;
            }
        }
        return false;
    }
    // True once the server answered the connect (anything but a cookie): it keeps a slot for it.
    bool answered() {
        int size = 0;
        while (!answered_ && readOne(&size, 0)) {
            uint32_t cookie = 0;
            if (!meet::decodeCookie(bytes_, (size_t)size, &cookie)) answered_ = true;
        }
        return answered_;
    }

   private:
    bool readOne(int* size, int waitMs) {
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        if (enet_socket_wait(host_->socket, &condition, (enet_uint32)waitMs) != 0 ||
            !(condition & ENET_SOCKET_WAIT_RECEIVE)) {
            return false;
        }
        ENetBuffer in{bytes_, sizeof bytes_};
        ENetAddress from;
        *size = enet_socket_receive(host_->socket, &from, &in, 1);
        return *size > 0;
    }

    ENetHost* host_ = nullptr;
    ENetAddress server_;
    uint8_t bytes_[2048];
    bool answered_ = false;
};

// Connects under way hold slots (and are answered again and again) as connections do: one address's count on every
// worker together, not each worker's own. Kept per worker, three workers would hold three times the share. Those
// never completed go within the time to greet, and give their places back.
TEST(MeetWorkers, ConnectsUnderWayFromOneAddressCountOnEveryWorkerAndGiveTheirPlacesBack) {
    meet::ServerOptions options;
    options.threads = 3;
    options.maxPerIp = 4;
    options.greetMs = 1500;
    ServerThread server(options);

    std::vector<std::unique_ptr<HalfOpenConnect>> connects;
    for (int i = 0; i < 12; ++i) {
        connects.emplace_back(new HalfOpenConnect(server.workerPort(i % 3), "127.0.0.9"));
        ASSERT_TRUE(connects.back()->ready());
        ASSERT_TRUE(connects.back()->connect()) << i;
    }
    // Every connect was either answered or dropped for its address's share.
    int answered = 0;
    ASSERT_TRUE(pumpUntil({}, [&] {
        answered = 0;
        for (auto& c : connects) answered += c->answered() ? 1 : 0;
        return answered + (int)server.counts().overPerIp >= 12;
    })) << answered << " answered, " << server.counts().overPerIp << " over the share\n" << server.allLines();
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(server.counts().overPerIp, 8u);
    EXPECT_EQ(server.counts().connections, 0u);

    // Never completed, they end, and the address gets its whole share back: four rooms' hosts (on the workers that
    // make rooms where they are asked).
    ASSERT_TRUE(pumpUntil({}, [&] { return server.counts().halfOpen == 0; })) << server.counts().halfOpen;
    std::vector<std::unique_ptr<RawEnetClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(new RawEnetClient(server.workerPort(1 + i % 2), "127.0.0.1", "127.0.0.9"));
        RawEnetClient& raw = *held.back();
        ASSERT_TRUE(pumpRaw(raw, [&] { return raw.connected; })) << i << "\n" << server.allLines();
        raw.greet(meet::Type::kHost);
    }
    ASSERT_TRUE(pumpUntil({}, [&] {
        for (auto& raw : held) raw->service();
        return server.counts().rooms == 4u;
    })) << server.allLines();
    EXPECT_EQ(server.counts().connections, 4u);
    for (auto& raw : held) EXPECT_EQ(raw->refusal, Refusal::kNone);
}

}  // namespace
