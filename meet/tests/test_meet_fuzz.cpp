// The meeting server under hostile datagrams: random bytes, ENet-shaped headers naming peers that are not the
// sender's, connects from many ports, mutated copies of a real client's datagrams, and connected clients sending
// malformed or misplaced messages. The server stays up, serves the room that was playing and a new one, and its own
// counts stay within its limits. MEET_FUZZ_PACKETS sets the datagrams sent (a longer run); the default is bounded.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "meet/tests/meet_raw_clients.h"
#include "meet/tests/meet_test_support.h"

namespace {

using meet::Client;
using meet::ClientState;
using meet_test::Clients;
using meet_test::pumpRaw;
using meet_test::pumpUntil;
using meet_test::RawEnetClient;
using meet_test::RawSocket;
using meet_test::ServerThread;

// Sits between one client and the server and keeps a copy of every datagram the client sent (real ENet traffic to
// mutate) and of every one the server sent it. The client talks to the tap's port; the tap talks to the server from
// its own.
class Tap {
   public:
    Tap(int serverPort) : serverPort_(serverPort), front_("127.0.0.2"), back_("127.0.0.2") {}
    int port() const { return front_.port(); }
    int backPort() const { return back_.port(); }
    void pass() {
        std::vector<uint8_t> bytes;
        int from = 0;
        while (front_.receive(bytes, &from, 0)) {
            clientPort_ = from;
            captured.push_back(bytes);
            back_.sendTo(serverPort_, bytes);
        }
        while (back_.receive(bytes, &from, 0)) {
            fromServer.push_back(bytes);
            if (clientPort_) front_.sendTo(clientPort_, bytes, "127.0.0.2");
        }
    }
    std::vector<std::vector<uint8_t>> captured;
    std::vector<std::vector<uint8_t>> fromServer;
    const RawSocket& back() const { return back_; }

   private:
    int serverPort_;
    RawSocket front_;
    RawSocket back_;
    int clientPort_ = 0;
};

// Services the clients and the tap until `done` holds.
bool pumpWithTap(Tap& tap, const Clients& clients, const std::function<bool()>& done) {
    return pumpUntil(clients, [&] {
        tap.pass();
        return done();
    });
}

std::vector<uint8_t> randomBytes(std::mt19937& random, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = (uint8_t)random();
    return bytes;
}

// A real datagram changed the ways a broken or hostile sender would: bits flipped, cut short, lengthened, bytes
// overwritten.
std::vector<uint8_t> mutate(std::mt19937& random, std::vector<uint8_t> bytes) {
    int changes = 1 + (int)(random() % 4);
    for (int i = 0; i < changes; ++i) {
        switch (random() % 4) {
        case 0:
            if (!bytes.empty()) bytes[random() % bytes.size()] ^= (uint8_t)(1u << (random() % 8));
            break;
        case 1:
            if (!bytes.empty()) bytes.resize(random() % bytes.size());
            break;
        case 2: {
            std::vector<uint8_t> more = randomBytes(random, 1 + random() % 64);
            bytes.insert(bytes.end(), more.begin(), more.end());
            break;
        }
        default:
            if (!bytes.empty()) bytes[random() % bytes.size()] = (uint8_t)random();
            break;
        }
    }
    return bytes;
}

int fuzzPackets() {
    const char* text = getenv("MEET_FUZZ_PACKETS");
    if (text && atoi(text) > 0) return atoi(text);
    return 30000;
}

TEST(MeetFuzz, HostileDatagramsFromManyPortsLeaveTheServerServingWithinItsLimits) {
    meet::ServerOptions options;
    options.maxAddresses = 4096;
    ServerThread server(options);
    std::mt19937 random(20261213);

    // A room that plays through it all, its clients on an address of their own.
    meet::ClientOptions playing = server.client("127.0.0.3");
    auto host = Client::host(playing);
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() == ClientState::kWaiting; }));
    auto joiner = Client::join(host->code(), playing);
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
        return host->state() == ClientState::kPlaying && joiner->state() == ClientState::kPlaying;
    }));

    // Real traffic to mutate: a watcher through the tap, acknowledging words.
    Tap tap(server.port());
    meet::ClientOptions tapped = server.client("127.0.0.2");
    tapped.server = "127.0.0.2";
    tapped.port = tap.port();
    auto watcher = Client::watch(host->code(), tapped);
    Clients all = {host.get(), joiner.get(), watcher.get()};
    ASSERT_TRUE(pumpWithTap(tap, all, [&] { return watcher->state() == ClientState::kWatching; }));
    std::vector<uint8_t> words = meet_test::wordsOfFrames(0, 400);
    ASSERT_TRUE(host->sendWords(0, words.data(), 400));
    ASSERT_TRUE(pumpWithTap(tap, all, [&] { return watcher->frames() == 400; }));
    ASSERT_GT(tap.captured.size(), 3u);

    std::vector<RawSocket> sockets;
    for (int i = 0; i < 64; ++i) sockets.emplace_back("127.0.0.1");
    const int total = fuzzPackets();
    uint32_t relaysSent = 0;
    for (int sent = 0; sent < total; ++sent) {
        const RawSocket& from = sockets[random() % sockets.size()];
        std::vector<uint8_t> bytes;
        switch (random() % 5) {
        case 0:
            bytes = randomBytes(random, random() % 1500);
            break;
        case 1: {
            // An ENet header naming a peer slot (most of them in use or near), then random commands.
            bytes = randomBytes(random, 4 + random() % 200);
            uint16_t peer = (uint16_t)(random() % 80);
            uint16_t field = (uint16_t)(peer | (random() & 0xB000));
            bytes[0] = (uint8_t)(field >> 8);
            bytes[1] = (uint8_t)field;
            break;
        }
        case 2: {
            // A connect from nowhere: no peer id yet, the connect command, random fields.
            bytes = randomBytes(random, 4 + random() % 60);
            bytes[0] = 0x0F;
            bytes[1] = 0xFF;
            bytes[2] = 0x82;
            break;
        }
        case 3:
            bytes = mutate(random, tap.captured[random() % tap.captured.size()]);
            break;
        default:
            // The real datagrams again, replayed untouched from ports that are not the watcher's, or mutated from
            // the watcher's own address (which may get the watcher turned away: it is not asserted on).
            bytes = tap.captured[random() % tap.captured.size()];
            if (random() % 2) {
                tap.back().sendTo(server.port(), mutate(random, bytes));
                continue;
            }
            break;
        }
        from.sendTo(server.port(), bytes);
        if (sent % 200 == 199) {
            // The playing room keeps playing meanwhile.
            uint32_t now = meet_test::nowMs();
            std::vector<uint8_t> hello = {(uint8_t)(sent >> 8), (uint8_t)sent};
            if (host->sendRelay(hello.data(), hello.size(), true)) ++relaysSent;
            for (Client* c : all) c->service(now);
            tap.pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The players' room is untouched: every relay frame sent meanwhile arrives.
    uint32_t relaysGot = 0;
    std::vector<uint8_t> message;
    ASSERT_TRUE(pumpWithTap(tap, all, [&] {
        while (joiner->receiveRelay(message)) ++relaysGot;
        return relaysGot == relaysSent;
    })) << relaysGot << " of " << relaysSent;
    EXPECT_EQ(host->state(), ClientState::kPlaying);
    EXPECT_FALSE(joiner->peerGone());

    // A new room is made and joined from yet another address.
    meet::ClientOptions fresh = server.client("127.0.0.4");
    auto host2 = Client::host(fresh);
    ASSERT_TRUE(pumpUntil({host2.get()}, [&] { return host2->state() == ClientState::kWaiting; }))
        << host2->endLine();
    auto joiner2 = Client::join(host2->code(), fresh);
    ASSERT_TRUE(pumpUntil({host2.get(), joiner2.get()}, [&] { return joiner2->state() == ClientState::kPlaying; }))
        << joiner2->endLine();

    meet::ServerCounts c = server.counts();
    EXPECT_GT(c.garbage, 0u);
    EXPECT_GT(c.spoofed, 0u);
    EXPECT_GE(c.datagrams, 1000u);
    EXPECT_LE(c.addresses, options.maxAddresses);
    // One entry an IP address, however many ports it sends from (64 of them on 127.0.0.1): 127.0.0.1 to .4.
    EXPECT_LE(c.addresses, 4u);
    EXPECT_LE(c.connections, (uint32_t)options.maxConnections + 64);
    EXPECT_LE(c.rooms, 2u);
    EXPECT_LE(c.historyFrames, 400u);
    printf("fuzz: %d datagrams sent; the server counted %llu, %llu garbage, %llu spoofed, %llu too fast, %u "
           "connections, %u addresses\n",
           total, (unsigned long long)c.datagrams, (unsigned long long)c.garbage, (unsigned long long)c.spoofed,
           (unsigned long long)c.tooFast, c.connections, c.addresses);
}

// An empty datagram would end ENet's read of what came, and one larger than ENet's buffer would be passed over
// unseen: both are dropped and counted before ENet reads, wherever they lie among a room's traffic, and answered
// with nothing: by the socket's filter (Linux), or taken off the socket as the server looks at each next datagram.
TEST(MeetFuzz, EmptyAndOversizedDatagramsAreDroppedAndCountedBeforeENet) {
    for (bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "the socket's filter" : "looked for before ENet reads");
        meet::ServerOptions options;
        options.socketFilterOffForTesting = !filter;
        ServerThread server(options);
        meet_test::Pair pair = meet_test::makePair(server, true);
        ASSERT_EQ(pair.host->path(), meet::Path::kRelay);
        RawSocket junk("127.0.0.6");
        // Queued in the server's socket while its thread is held, so that they lie among the host's frames.
        server.hold();
        std::vector<uint8_t> frame = {1, 2, 3};
        const std::vector<uint8_t> big(5000, 0xEE);
        for (int i = 0; i < 100; ++i) {
            junk.sendTo(server.port(), {});
            if (i % 10 == 0) {
                junk.sendTo(server.port(), big);
                frame[0] = (uint8_t)i;
                ASSERT_TRUE(pair.host->sendRelay(frame.data(), frame.size(), i % 20 == 0));
                pair.host->flush();
            }
        }
        server.resume();
        int got = 0;
        std::vector<uint8_t> message;
        ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
            while (pair.joiner->receiveRelay(message)) ++got;
            return got == 10 && server.counts().unreadable == 110;
        })) << got << " relayed, " << server.counts().unreadable << " empty or oversized counted";
        int port = 0;
        EXPECT_FALSE(junk.receive(message, &port, 200)) << "an answer to junk";
        EXPECT_EQ(pair.host->state(), ClientState::kPlaying);
        EXPECT_FALSE(pair.joiner->peerGone());
    }
}

TEST(MeetFuzz, MalformedAndMisplacedMessagesGetAClientTurnedAwayWithALine) {
    ServerThread server;
    std::mt19937 random(7);
    // Well-formed messages, each mutated, and well-formed ones a client that is in no room may not send.
    std::vector<std::vector<uint8_t>> valid;
    for (meet::Type type : {meet::Type::kWords, meet::Type::kRelay, meet::Type::kWordsAck, meet::Type::kPathReport,
                            meet::Type::kEnded, meet::Type::kMade, meet::Type::kPeer, meet::Type::kSettings,
                            meet::Type::kMark}) {
        meet::Message m;
        m.type = type;
        m.bytes = {1, 2, 3, 4};
        memcpy(m.code, "ACDEFH", 6);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(meet::encode(m, bytes)) << (int)type;
        valid.push_back(bytes);
    }
    RawEnetClient raw(server.port());
    ASSERT_TRUE(pumpRaw(raw, [&] { return raw.connected; }));
    int sent = 0;
    ASSERT_TRUE(pumpRaw(raw, [&] {
        if (sent < 200) {
            const std::vector<uint8_t>& base = valid[sent % valid.size()];
            raw.send(sent % 2 ? mutate(random, base) : base);
            ++sent;
        }
        return raw.disconnected;
    })) << server.allLines();
    EXPECT_EQ(raw.refusal, meet::Refusal::kGarbage);
    EXPECT_TRUE(server.saw({"dropped: kept sending"})) << server.allLines();
    EXPECT_GE(server.counts().dropped, 1u);
    // A greeting of another protocol version is turned away with that reason.
    RawEnetClient second(server.port());
    ASSERT_TRUE(pumpRaw(second, [&] { return second.connected; }));
    meet::Message host;
    host.type = meet::Type::kHost;
    host.version = 99;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(meet::encode(host, bytes));
    second.send(bytes);
    ASSERT_TRUE(pumpRaw(second, [&] { return second.refusal != meet::Refusal::kNone; }));
    EXPECT_EQ(second.refusal, meet::Refusal::kVersion);
    EXPECT_TRUE(server.saw({"turned away", "(version 99)"}));
}

TEST(MeetFuzz, RelayFramesGoOnAsTheyCameInTheServersOwnWayAndMalformedOnesGoNowhere) {
    // The server passes a relay frame on as the packet that came. Whatever channel and kind a player sent it on, the
    // other player gets it byte for byte as the server sends relay frames: reliable in order on the control channel,
    // anything else unsequenced on the other. An empty one is counted as garbage and reaches no one.
    ServerThread server;
    RawEnetClient host(server.port());
    RawEnetClient joiner(server.port());
    auto pumpBoth = [&](const std::function<bool()>& done) {
        return pumpUntil({}, [&] {
            host.service();
            joiner.service();
            return done();
        });
    };
    ASSERT_TRUE(pumpBoth([&] { return host.connected && joiner.connected; }));
    meet::Message greeting;
    greeting.type = meet::Type::kHost;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(meet::encode(greeting, bytes));
    host.send(bytes);
    ASSERT_TRUE(pumpBoth([&] { return !host.code.empty(); })) << server.allLines();
    greeting.type = meet::Type::kJoin;
    memcpy(greeting.code, host.code.data(), meet::kCodeLength);
    bytes.clear();
    ASSERT_TRUE(meet::encode(greeting, bytes));
    joiner.send(bytes);
    ASSERT_TRUE(pumpBoth([&] { return joiner.saw(meet::Type::kPeer); })) << server.allLines();

    struct Way {
        const char* what;
        uint8_t channel;
        uint32_t flags;
        bool reliable;  // as the server sends it on
    };
    const Way ways[] = {
        {"reliable on the control channel", meet::kChannelControl, ENET_PACKET_FLAG_RELIABLE, true},
        {"reliable on the unreliable channel", meet::kChannelUnreliable, ENET_PACKET_FLAG_RELIABLE, true},
        {"unsequenced", meet::kChannelUnreliable, ENET_PACKET_FLAG_UNSEQUENCED, false},
        {"unreliable but sequenced", meet::kChannelUnreliable, 0, false},
        {"unreliable on the control channel", meet::kChannelControl, 0, false},
    };
    const size_t kWays = sizeof ways / sizeof ways[0];
    auto frameOf = [](size_t way) {
        std::vector<uint8_t> frame = {(uint8_t)meet::Type::kRelay, 'w', (uint8_t)way};
        for (size_t i = 0; i < 40 + way; ++i) frame.push_back((uint8_t)(way * 31 + i));
        return frame;
    };
    uint64_t garbageBefore = server.counts().garbage;
    host.send({(uint8_t)meet::Type::kRelay});  // an empty frame
    ASSERT_TRUE(pumpBoth([&] { return server.counts().garbage > garbageBefore; }));
    // Reliable ones once; unreliable ones, which may be lost on the way, again (within the byte rate) until each came.
    for (size_t way = 0; way < kWays; ++way) {
        if (ways[way].reliable) host.send(frameOf(way), ways[way].channel, ways[way].flags);
    }
    std::set<size_t> got;
    uint32_t lastSent = 0;
    ASSERT_TRUE(pumpBoth([&] {
        if (meet_test::nowMs() - lastSent >= 50) {
            lastSent = meet_test::nowMs();
            for (size_t way = 0; way < kWays; ++way) {
                if (!ways[way].reliable && !got.count(way)) host.send(frameOf(way), ways[way].channel, ways[way].flags);
            }
        }
        for (const RawEnetClient::Received& r : joiner.received) {
            if (r.bytes.empty() || r.bytes[0] != (uint8_t)meet::Type::kRelay) continue;
            size_t way = r.bytes.size() >= 3 ? r.bytes[2] : kWays;
            if (way >= kWays) {
                ADD_FAILURE() << "a frame no way sent: " << r.bytes.size() << " bytes";
                continue;
            }
            const Way& w = ways[way];
            EXPECT_EQ(r.bytes, frameOf(way)) << w.what;
            EXPECT_EQ(r.channel, w.reliable ? meet::kChannelControl : meet::kChannelUnreliable) << w.what;
            EXPECT_EQ(r.flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED),
                      (uint32_t)(w.reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED))
                << w.what;
            EXPECT_FALSE(w.reliable && got.count(way)) << w.what << " came twice";
            got.insert(way);
        }
        joiner.received.clear();
        return got.size() == kWays;
    })) << got.size() << " ways of " << kWays;
    EXPECT_EQ(server.counts().garbage, garbageBefore + 1);
    EXPECT_FALSE(host.disconnected);
}

// The ENet commands in a datagram the server sent (it never compresses nor adds checksums): each command's number.
std::vector<uint8_t> enetCommands(const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> commands;
    if (datagram.size() < 2) return commands;
    uint16_t peerField = (uint16_t)((datagram[0] << 8) | datagram[1]);
    size_t at = (peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    while (at + 4 <= datagram.size()) {
        uint8_t command = datagram[at] & ENET_PROTOCOL_COMMAND_MASK;
        size_t size = enet_protocol_command_size(command);
        if (size == 0 || at + size > datagram.size()) break;
        commands.push_back(command);
        // The commands that carry data give its length after their fixed fields.
        size_t dataLength = 0;
        if (command == ENET_PROTOCOL_COMMAND_SEND_RELIABLE) {
            dataLength = (size_t)((datagram[at + 4] << 8) | datagram[at + 5]);
        } else if (command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE || command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                   command == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED ||
                   command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) {
            dataLength = (size_t)((datagram[at + 6] << 8) | datagram[at + 7]);
        }
        at += size + dataLength;
    }
    return commands;
}

TEST(MeetFuzz, ClientsComingAndGoingSendNothingToTheOthers) {
    // ENet would tell every connected client its bandwidth limits again within a second of any connect or disconnect:
    // with thousands of clients, thousands of reliable commands a second for nothing. A client through a tap sees
    // what the server sends it while others come and go for three of ENet's one-second rounds.
    ServerThread server;
    Tap tap(server.port());
    RawEnetClient watched(tap.port(), "127.0.0.2");
    ASSERT_TRUE(pumpUntil({}, [&] {
        tap.pass();
        watched.service();
        return watched.connected;
    }));
    uint32_t start = meet_test::nowMs();
    int comings = 0;
    std::unique_ptr<RawEnetClient> other;
    ASSERT_TRUE(pumpUntil({}, [&] {
        tap.pass();
        watched.service();
        if (!other) {
            other.reset(new RawEnetClient(server.port()));
        } else {
            other->service();
            if (other->connected) {
                other->leave();
                other.reset();
                ++comings;
            }
        }
        return comings >= 5 && meet_test::nowMs() - start >= 3500;
    }));
    size_t commands = 0;
    size_t limits = 0;
    for (const std::vector<uint8_t>& datagram : tap.fromServer) {
        for (uint8_t command : enetCommands(datagram)) {
            ++commands;
            limits += command == ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT;
        }
    }
    EXPECT_GT(commands, 0u);  // the watched client's connect and the server's pings and acknowledgements at least
    EXPECT_EQ(limits, 0u) << "of " << commands << " commands in " << tap.fromServer.size() << " datagrams";
}

TEST(MeetFuzz, DatagramsNamingAnotherClientsPeerAreCountedAndChangeNothing) {
    ServerThread server;
    meet_test::Pair pair = meet_test::makePair(server);
    uint64_t before = server.counts().spoofed;
    // Every peer slot the two players may have, with each session number, from a port that is neither's: a ping
    // that would keep the peer alive or a disconnect that would end it, were it believed.
    RawSocket stranger("127.0.0.1");
    const uint8_t commands[] = {0x85 /* ping, acknowledged */, 0x84 /* disconnect */};
    for (int slot = 0; slot < 8; ++slot) {
        for (int session = 0; session < 4; ++session) {
            for (uint8_t command : commands) {
                uint16_t field = (uint16_t)(slot | (session << 12));
                std::vector<uint8_t> bytes = {(uint8_t)(field >> 8), (uint8_t)field, command, 0, 0, 1, 0, 0, 0, 0};
                stranger.sendTo(server.port(), bytes);
            }
        }
    }
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()},
                          [&] { return server.counts().spoofed >= before + 64; }));
    meet_test::pumpFor({pair.host.get(), pair.joiner.get()}, 300);
    EXPECT_FALSE(pair.host->peerGone());
    EXPECT_FALSE(pair.joiner->peerGone());
    ASSERT_TRUE(pair.host->sendRelay((const uint8_t*)"still", 5, true));
    std::vector<uint8_t> got;
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] { return pair.joiner->receiveRelay(got); }));
    EXPECT_EQ(got.size(), 5u);
}

// Anyone who learns a player's address can send datagrams that seem to come from it (on loopback, the address is
// the tap's, which the joiner talks through). What does not pass the player's own connection's checks is counted
// against that address and ends nothing: the player stays and the relay goes on.
TEST(MeetFuzz, GarbageFromAPlayersOwnAddressEndsNothing) {
    ServerThread server;
    meet::ClientOptions options = server.client("127.0.0.3");
    options.dropPeerProbesForTesting = true;
    auto host = Client::host(options);
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() == ClientState::kWaiting; }));
    Tap tap(server.port());
    meet::ClientOptions tapped = server.client("127.0.0.2");
    tapped.server = "127.0.0.2";
    tapped.port = tap.port();
    tapped.dropPeerProbesForTesting = true;
    auto joiner = Client::join(host->code(), tapped);
    Clients both = {host.get(), joiner.get()};
    ASSERT_TRUE(pumpWithTap(tap, both, [&] {
        return host->state() == ClientState::kPlaying && joiner->state() == ClientState::kPlaying;
    })) << joiner->endLine();
    const meet::ServerCounts before = server.counts();
    std::mt19937 random(40);
    int sent = 0;
    for (int i = 0; i < 40; ++i) {
        tap.back().sendTo(server.port(), {(uint8_t)random(), (uint8_t)random(), (uint8_t)random()});
        // An ENet header naming every slot near the players' with a session not theirs, and random bytes.
        std::vector<uint8_t> named = randomBytes(random, 8 + random() % 40);
        uint16_t field = (uint16_t)((i % 8) | ((uint16_t)(random() % 4) << 12));
        named[0] = (uint8_t)(field >> 8);
        named[1] = (uint8_t)field;
        tap.back().sendTo(server.port(), named);
        sent += 2;
        uint8_t frame[2] = {(uint8_t)i, 0x42};
        ASSERT_TRUE(host->sendRelay(frame, sizeof frame, true));
        for (Client* c : both) c->service(meet_test::nowMs());
        tap.pass();
    }
    int got = 0;
    std::vector<uint8_t> message;
    ASSERT_TRUE(pumpWithTap(tap, both, [&] {
        while (joiner->receiveRelay(message)) {
            EXPECT_EQ(message, std::vector<uint8_t>({(uint8_t)got, 0x42}));
            ++got;
        }
        return got == 40;
    })) << got << "\n" << server.allLines();
    meet::ServerCounts after = server.counts();
    EXPECT_GE(after.garbage - before.garbage, 40u) << "the three-byte datagrams";
    EXPECT_EQ(after.dropped, before.dropped) << server.allLines();
    EXPECT_FALSE(host->peerGone());
    EXPECT_EQ(joiner->state(), ClientState::kPlaying) << joiner->endLine();
}

// The per-address table filled by junk from hundreds of addresses, each on ports of its own, while a room plays: the
// players keep their entries and their relay, and a new player still gets a room.
TEST(MeetFuzz, AFullAddressTableStillGivesANewPlayerARoom) {
    meet::ServerOptions serverOptions;
    serverOptions.maxAddresses = 64;
    ServerThread server(serverOptions);
    meet_test::Pair pair = meet_test::makePair(server);
    int junkSent = 0;
    auto junk = [&](int count) {
        for (int i = 0; i < count; ++i, ++junkSent) {
            char ip[32];
            snprintf(ip, sizeof ip, "127.0.%d.%d", 1 + (junkSent / 250) % 4, 1 + junkSent % 250);
            RawSocket from(ip);
            from.sendTo(server.port(), {(uint8_t)junkSent});
        }
    };
    junk(1000);
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
        return server.counts().garbage >= 900;
    })) << server.counts().garbage;
    EXPECT_LE(server.counts().addresses, 64u);
    // A new player, the junk going on meanwhile.
    const uint32_t start = meet_test::nowMs();
    auto fresh = Client::host(server.client("127.0.0.9"));
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get(), fresh.get()}, [&] {
        junk(20);
        return fresh->state() != ClientState::kConnecting;
    })) << fresh->endLine();
    EXPECT_EQ(fresh->state(), ClientState::kWaiting) << fresh->endLine();
    // The time is told, not bounded: a busy machine may be slow, and that is no fault of the server.
    printf("fuzz: a new player got a room %u ms after asking, the address table full of junk\n",
           meet_test::nowMs() - start);
    ASSERT_TRUE(pair.host->sendRelay((const uint8_t*)"still", 5, true));
    std::vector<uint8_t> got;
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get(), fresh.get()}, [&] {
        return pair.joiner->receiveRelay(got);
    }));
    EXPECT_EQ(got.size(), 5u);
    EXPECT_FALSE(pair.host->peerGone());
    EXPECT_LE(server.counts().addresses, 64u);
}

TEST(MeetFuzz, AServerThatNeverAnswersEndsTheClientWithALine) {
    // A port that takes datagrams and says nothing, as a server behind a wall would.
    RawSocket silent("127.0.0.1");
    meet::ClientOptions options;
    options.server = "127.0.0.1";
    options.port = silent.port();
    options.silenceMs = 1000;  // the client's rule at a tenth of its length
    auto client = Client::host(options);
    ASSERT_TRUE(pumpUntil({client.get()}, [&] { return client->state() == ClientState::kClosed; }));
    EXPECT_NE(client->endLine().find("does not answer"), std::string::npos) << client->endLine();
    EXPECT_EQ(client->refusal(), meet::Refusal::kNone);
}

}  // namespace
