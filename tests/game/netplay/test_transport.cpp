// The links under a network session on loopback, the datagram link (UDP through ENet) and the stream link (TCP
// through the runtime's network layer) side by side where their cases share a shape: connecting, order, arrival,
// the ends and their lines, a second peer, a closed port, the size limit and the round trip. Then what each kind
// alone must bear: hostile datagrams to a listening and to a connected link, garbage frames on a stream. And the
// UDP relay the game-level cases use, on its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/netplay/netplay_session.h"
#include "game/netplay/link.h"
#include "game/netplay/link_datagram.h"
#include "game/netplay/link_stream.h"
#include "network/network.h"
#include "runtime/api_lock.h"
#include "tests/game/netplay/datagram_relay.h"
#include "tests/game/netplay/relay.h"
#include "tests/network/loopback_places.h"
#include "tests/network/network_test_support.h"

using namespace netplay;

namespace {

using OwnedLink = std::unique_ptr<Link>;

// Every wait of these cases: generous, for a busy machine.
constexpr DWORD kWaitMs = 60000;
// A join's limit on the host's answer: a connect that must come only comes later on a busy machine, so the limit is
// as generous as every wait. Where nothing listens, nothing can answer, and the limit only sets how long the join
// waits before it ends.
constexpr uint32_t kJoinLimitForTestsMs = kWaitMs;
constexpr uint32_t kJoinLimitWhereNothingListensMs = 1000;

// How a case opens its links: one row per kind.
struct LinkKindRow {
    const char* name;
    OwnedLink (*host)(int port, bool loopbackOnly, uint32_t nowMs);
    OwnedLink (*join)(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs);
    // A loopback port of this kind that nothing listens on.
    int (*closedPort)();
    // The line of a joining side that a host already playing turned away, and the other line it may end with
    // ("": none).
    const char* turnedAwayLine;
    const char* turnedAwayLineRaced;
};

int ClosedUdpPort() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = (int)sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

const LinkKindRow kDatagramRow = {"Datagram", openDatagramHost, openDatagramJoin, ClosedUdpPort,
                                  "already playing with another", ""};
// The stream host takes the second connection and closes it at once: the joining side sees a close, or, when the
// close comes before its network layer has reported the connect done, a connect that failed.
const LinkKindRow kStreamRow = {"Stream", openStreamHost, openStreamJoin, ClosedPort,
                                "the other side closed the connection", "cannot reach"};

std::vector<uint8_t> Numbered(uint32_t index, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(index * 31 + i * 7 + (i >> 8));
    if (size >= 2) {
        bytes[0] = (uint8_t)index;
        bytes[1] = (uint8_t)(index >> 8);
    }
    return bytes;
}

uint32_t IndexOf(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 ? (uint32_t)(bytes[0] | bytes[1] << 8) : 0xFFFFFFFF;
}

class LinkFixture : public LibraryTest {
   protected:
    void SetUp() override {
        LibraryTest::SetUp();
        SetLibraryNoGraphics(1);
        SetLibraryNoSound(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);  // for the tests' own sockets
        ApiLockScope lock;
        blocks_ = GetTrackedAllocCount();
    }
    void TearDown() override {
        CloseAll();
        for (int i = 0; i < 5; ++i) ProcessMessage();
        EXPECT_EQ(NetLiveHandles(), 0) << "network handles left behind";
        {
            ApiLockScope lock;
            EXPECT_EQ(GetTrackedAllocCount(), blocks_) << "tracked blocks left behind";
        }
        WSACleanup();
        LibraryTest::TearDown();
    }

    static uint32_t Now() { return GetTickCount(); }

    // Keeps the link for the case's pumping (and closes it at the end).
    Link* Keep(OwnedLink link) {
        links_.push_back(std::move(link));
        return links_.back().get();
    }
    Link* Host(const LinkKindRow& row) {
        Link* host = Keep(row.host(0, true, Now()));
        EXPECT_EQ(host->state(), LinkState::kListening) << host->endLine();
        EXPECT_GT(host->port(), 0);
        return host;
    }
    Link* Join(const LinkKindRow& row, int port, uint32_t limitMs = kJoinLimitForTestsMs) {
        return Keep(row.join("127.0.0.1", port, limitMs, Now()));
    }

    // One pass: the runtime's messages (the stream link's notifications), then every link served.
    void Pass() {
        ProcessMessage();
        const uint32_t now = Now();
        for (OwnedLink& link : links_) {
            if (link) link->service(now);
        }
    }
    // Passes until `done`; false after kWaitMs.
    bool PumpUntil(const std::function<bool()>& done, DWORD boundMs = kWaitMs) {
        const DWORD start = GetTickCount();
        for (;;) {
            Pass();
            if (done()) return true;
            if (GetTickCount() - start > boundMs) return false;
            Sleep(1);
        }
    }
    void PumpFor(DWORD ms) {
        PumpUntil([] { return false; }, ms);
    }

    // A host and a joining side, connected.
    void Connect(const LinkKindRow& row, Link** host, Link** join) {
        *host = Host(row);
        *join = Join(row, (*host)->port());
        ASSERT_TRUE(PumpUntil([&] {
            return ((*host)->state() == LinkState::kConnected && (*join)->state() == LinkState::kConnected) ||
                   (*host)->state() == LinkState::kClosed || (*join)->state() == LinkState::kClosed;
        })) << "no connection";
        ASSERT_EQ((*host)->state(), LinkState::kConnected) << (*host)->endLine();
        ASSERT_EQ((*join)->state(), LinkState::kConnected) << (*join)->endLine();
    }

    // A datagram link's close waits for its peer's acknowledgement, as two games would: each such close runs on a
    // thread of its own, so the links close side by side. The stream links close on this thread (the network
    // layer's entries belong to the thread that pumps it).
    static void CloseSideBySide(std::vector<OwnedLink>& links) {
        std::vector<std::thread> closing;
        for (OwnedLink& link : links) {
            if (!link) continue;
            Link* l = link.get();
            if (l->kind() == LinkKind::kDatagram) {
                closing.emplace_back([l] { l->close(); });
            } else {
                l->close();
            }
        }
        for (std::thread& t : closing) t.join();
        links.clear();
    }
    void CloseAll() { CloseSideBySide(links_); }
    // Takes `link` out of the case's pumping.
    OwnedLink Take(Link* link) {
        for (OwnedLink& l : links_) {
            if (l.get() == link) {
                OwnedLink taken = std::move(l);
                return taken;
            }
        }
        return nullptr;
    }

    // Takes every message waiting on `link` into `into`.
    static void Drain(Link* link, std::vector<std::vector<uint8_t>>& into) {
        std::vector<uint8_t> message;
        while (link->receive(message)) into.push_back(message);
    }

    // The two connected links still carry a word each way.
    void ExpectCarriesOn(Link* host, Link* join) {
        const std::vector<uint8_t> a = {'a'}, b = {'b', 'b'};
        ASSERT_TRUE(host->sendReliable(a.data(), a.size()));
        ASSERT_TRUE(join->sendReliable(b.data(), b.size()));
        host->flush();
        join->flush();
        std::vector<std::vector<uint8_t>> atHost, atJoin;
        ASSERT_TRUE(PumpUntil([&] {
            Drain(host, atHost);
            Drain(join, atJoin);
            return !atHost.empty() && !atJoin.empty();
        }));
        EXPECT_EQ(atHost, std::vector<std::vector<uint8_t>>{b});
        EXPECT_EQ(atJoin, std::vector<std::vector<uint8_t>>{a});
    }

    std::vector<OwnedLink> links_;
    size_t blocks_ = 0;
};

class LinkTest : public LinkFixture, public ::testing::WithParamInterface<LinkKindRow> {};

TEST_P(LinkTest, ConnectsAndGreetsBothWays) {
    Link *host, *join;
    Connect(GetParam(), &host, &join);
    EXPECT_EQ(join->peerName(), "127.0.0.1:" + std::to_string(host->port()));
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'}, welcome = {'w', 'e', 'l', 'c', 'o', 'm', 'e'};
    ASSERT_TRUE(join->sendReliable(hello.data(), hello.size()));
    ASSERT_TRUE(host->sendReliable(welcome.data(), welcome.size()));
    join->flush();
    host->flush();
    std::vector<std::vector<uint8_t>> atHost, atJoin;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, atHost);
        Drain(join, atJoin);
        return !atHost.empty() && !atJoin.empty();
    }));
    PumpFor(100);
    Drain(host, atHost);
    Drain(join, atJoin);
    ASSERT_EQ(atHost, std::vector<std::vector<uint8_t>>{hello});
    ASSERT_EQ(atJoin, std::vector<std::vector<uint8_t>>{welcome});
    for (Link* link : {host, join}) {
        EXPECT_EQ(link->counters().messagesSent, 1u);
        EXPECT_EQ(link->counters().messagesReceived, 1u);
        // The link's own headers (and, for datagrams, 28 bytes of UDP/IP a packet) come on top of the message.
        EXPECT_GT(link->counters().bytesSent, 7u);
        EXPECT_GT(link->counters().bytesReceived, 5u);
        EXPECT_EQ(link->counters().dropped, 0u);
        EXPECT_EQ(link->endLine(), "");
    }
}

TEST_P(LinkTest, ReliableMessagesComeWholeOnceAndInOrderBothWays) {
    Link *host, *join;
    Connect(GetParam(), &host, &join);
    constexpr uint32_t kCount = 300;
    // Sizes from 2 to the limit, so large messages and small ones alternate.
    auto sizeOf = [](uint32_t i) { return (size_t)(2 + (i * 97) % (kMaxLinkMessage - 1)); };
    std::vector<std::vector<uint8_t>> atHost, atJoin;
    uint32_t sent = 0;
    ASSERT_TRUE(PumpUntil([&] {
        for (int i = 0; i < 20 && sent < kCount; ++i, ++sent) {
            EXPECT_TRUE(join->sendReliable(Numbered(sent, sizeOf(sent)).data(), sizeOf(sent)));
            EXPECT_TRUE(host->sendReliable(Numbered(sent + 1000, sizeOf(sent)).data(), sizeOf(sent)));
        }
        join->flush();
        host->flush();
        Drain(host, atHost);
        Drain(join, atJoin);
        return atHost.size() >= kCount && atJoin.size() >= kCount;
    })) << "at the host " << atHost.size() << ", at the joining side " << atJoin.size();
    PumpFor(200);
    Drain(host, atHost);
    Drain(join, atJoin);
    ASSERT_EQ(atHost.size(), kCount);
    ASSERT_EQ(atJoin.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(atHost[i], Numbered(i, sizeOf(i))) << "message " << i << " at the host";
        ASSERT_EQ(atJoin[i], Numbered(i + 1000, sizeOf(i))) << "message " << i << " at the joining side";
    }
}

TEST_P(LinkTest, UnreliableMessagesArriveWholeBesideReliableOnes) {
    Link *host, *join;
    Connect(GetParam(), &host, &join);
    constexpr uint32_t kCount = 100;
    std::set<uint32_t> seen;
    std::vector<std::vector<uint8_t>> atHost;
    uint32_t sent = 0;
    // On loopback nothing is lost; what the link could lose it may, so every word is sent again until it came.
    ASSERT_TRUE(PumpUntil([&] {
        for (int i = 0; i < 5 && sent < kCount; ++i, ++sent) {
            EXPECT_TRUE(join->sendUnreliable(Numbered(sent, 40).data(), 40));
        }
        const std::vector<uint8_t> check = {'c', 'k'};
        EXPECT_TRUE(join->sendReliable(check.data(), check.size()));
        join->flush();
        Drain(host, atHost);
        for (const std::vector<uint8_t>& m : atHost) {
            if (m.size() == 40) {
                EXPECT_EQ(m, Numbered(IndexOf(m), 40)) << "an unreliable message changed on its way";
                seen.insert(IndexOf(m));
            } else {
                EXPECT_EQ(m, check);
            }
        }
        atHost.clear();
        return sent == kCount && seen.size() == kCount;
    })) << seen.size() << " of " << kCount << " unreliable messages came";
    EXPECT_EQ(*seen.rbegin(), kCount - 1);
}

TEST_P(LinkTest, CloseIsSeenByThePeerWithItsLineAfterTheLastWords) {
    for (const bool hostCloses : {true, false}) {
        SCOPED_TRACE(hostCloses ? "the host closes" : "the joining side closes");
        Link *host, *join;
        Connect(GetParam(), &host, &join);
        Link* closer = hostCloses ? host : join;
        Link* other = hostCloses ? join : host;
        const std::vector<uint8_t> last = {'b', 'y', 'e'};
        ASSERT_TRUE(closer->sendReliable(last.data(), last.size()));
        // The closing side waits for the other's acknowledgement while the other is served, as two games would.
        OwnedLink closing = Take(closer);
        std::thread closeThread;
        if (closing->kind() == LinkKind::kDatagram) {
            closeThread = std::thread([&closing] { closing->close(); });
        } else {
            closing->close();
        }
        std::vector<std::vector<uint8_t>> words;
        const bool seen = PumpUntil([&] {
            if (closing->closing()) closing->service(Now());  // a stream link sees its close through in services
            Drain(other, words);
            return other->state() == LinkState::kClosed;
        });
        if (closeThread.joinable()) closeThread.join();
        ASSERT_TRUE(seen) << "the peer never saw the close";
        EXPECT_EQ(closing->state(), LinkState::kClosed);
        closing->close();  // twice is harmless
        EXPECT_FALSE(closing->sendReliable(last.data(), last.size())) << "a closed link sends nothing";
        Drain(other, words);
        EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{last}) << "the last words before the close";
        EXPECT_NE(other->endLine().find("the other side closed the connection"), std::string::npos)
            << other->endLine();
        CloseAll();
    }
}

TEST_P(LinkTest, ASecondPeerIsTurnedAwayAndTheFirstPlaysOn) {
    Link *host, *join;
    Connect(GetParam(), &host, &join);
    Link* second = Join(GetParam(), host->port());
    ASSERT_TRUE(PumpUntil([&] { return second->state() == LinkState::kClosed; })) << "the second peer stayed";
    const std::string& line = second->endLine();
    const char* raced = GetParam().turnedAwayLineRaced;
    EXPECT_TRUE(line.find(GetParam().turnedAwayLine) != std::string::npos ||
                (raced[0] != '\0' && line.find(raced) != std::string::npos))
        << line;
    EXPECT_GE(host->counters().dropped, 1u) << "the peer turned away counts as refused";
    const std::vector<uint8_t> word = {'s', 't', 'i', 'l', 'l'};
    ASSERT_TRUE(join->sendReliable(word.data(), word.size()));
    join->flush();
    std::vector<std::vector<uint8_t>> atHost;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, atHost);
        return !atHost.empty();
    }));
    EXPECT_EQ(atHost, std::vector<std::vector<uint8_t>>{word});
    EXPECT_EQ(host->state(), LinkState::kConnected);
    EXPECT_EQ(join->state(), LinkState::kConnected);
}

TEST_P(LinkTest, AJoinToAClosedPortEndsAsClosedWithItsLine) {
    const int port = GetParam().closedPort();
    Link* join = Join(GetParam(), port, kJoinLimitWhereNothingListensMs);
    ASSERT_TRUE(PumpUntil([&] { return join->state() == LinkState::kClosed; })) << "the join never ended";
    EXPECT_NE(join->endLine().find("cannot reach 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << join->endLine();
    const std::vector<uint8_t> word = {1};
    EXPECT_FALSE(join->sendReliable(word.data(), word.size()));
}

TEST_P(LinkTest, AMessageOverTheLimitIsRefusedAndOneAtTheLimitComesWhole) {
    Link* host = Host(GetParam());
    const std::vector<uint8_t> early = {1, 2};
    EXPECT_FALSE(host->sendReliable(early.data(), early.size())) << "nothing to send to while listening";
    EXPECT_FALSE(host->sendUnreliable(early.data(), early.size()));
    Link* join = Join(GetParam(), host->port());
    ASSERT_TRUE(PumpUntil([&] {
        return host->state() == LinkState::kConnected && join->state() == LinkState::kConnected;
    }));
    const std::vector<uint8_t> over = Numbered(1, kMaxLinkMessage + 1), atLimit = Numbered(2, kMaxLinkMessage);
    EXPECT_FALSE(join->sendReliable(over.data(), over.size()));
    EXPECT_FALSE(join->sendUnreliable(over.data(), over.size()));
    EXPECT_EQ(join->counters().messagesSent, 0u);
    ASSERT_TRUE(join->sendReliable(atLimit.data(), atLimit.size()));
    join->flush();
    std::vector<std::vector<uint8_t>> atHost;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, atHost);
        return !atHost.empty();
    }));
    EXPECT_EQ(atHost, std::vector<std::vector<uint8_t>>{atLimit});
}

TEST_P(LinkTest, BothSidesMeasureTheRoundTripThroughARelay) {
    // 100 ms each way and back through a relay of the link's kind; each side's measure is at least that.
    Link* host = Host(GetParam());
    std::unique_ptr<DatagramRelay> datagramRelay;
    std::unique_ptr<Relay> streamRelay;
    int port = 0;
    if (host->kind() == LinkKind::kDatagram) {
        DatagramRelay::Options options;
        options.roundTripMs = 100;
        datagramRelay.reset(new DatagramRelay(host->port(), options));
        port = datagramRelay->port();
    } else {
        Relay::Options options;
        options.roundTripMs = 100;
        streamRelay.reset(new Relay(host->port(), options));
        port = streamRelay->port();
    }
    Link* join = Join(GetParam(), port);
    EXPECT_EQ(host->roundTripMs(), 0u) << "no measure before a peer";
    // Words going both ways each tick, as in play.
    ASSERT_TRUE(PumpUntil([&] {
        for (Link* link : {host, join}) {
            if (link->state() == LinkState::kConnected) {
                const uint8_t word = 7;
                link->sendUnreliable(&word, 1);
                link->flush();
                std::vector<uint8_t> message;
                while (link->receive(message)) {
                }
            }
        }
        return host->roundTripMs() > 0 && join->roundTripMs() > 0;
    })) << "round trips: host " << host->roundTripMs() << ", joining side " << join->roundTripMs();
    EXPECT_GE(host->roundTripMs(), 95u);
    EXPECT_GE(join->roundTripMs(), 95u);
    CloseAll();  // before the relay goes
}

// A peer that sends far faster than a session takes: the link holds kMaxQueuedMessages for the session and counts
// the rest as the peer's excess (the session's to judge); it stays up, and what it holds came whole.
TEST_P(LinkTest, AFloodOfMessagesFillsTheLinkToItsCapAndTheRestIsExcess) {
    Link *host, *join;
    Connect(GetParam(), &host, &join);
    uint32_t sent = 0;
    ASSERT_TRUE(PumpUntil([&] {
        for (int i = 0; i < 500; ++i, ++sent) {
            const std::vector<uint8_t> message = Numbered(sent, 8);
            join->sendUnreliable(message.data(), message.size());
        }
        join->flush();
        return host->counters().excess > 0 || host->state() == LinkState::kClosed;
    })) << "never past the cap: " << sent << " sent, " << host->counters().messagesReceived << " taken";
    ASSERT_EQ(host->state(), LinkState::kConnected) << host->endLine();
    std::vector<std::vector<uint8_t>> held;
    Drain(host, held);
    EXPECT_EQ(held.size(), kMaxQueuedMessages);
    EXPECT_EQ(host->counters().messagesReceived, (uint32_t)kMaxQueuedMessages);
    for (const std::vector<uint8_t>& message : held) {
        ASSERT_EQ(message, Numbered(IndexOf(message), 8)) << "a message changed on its way";
    }
    EXPECT_EQ(host->counters().dropped, 0u) << "the peer's own messages are its excess, not a stranger's";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkTest, ::testing::Values(kDatagramRow, kStreamRow),
                         [](const ::testing::TestParamInfo<LinkKindRow>& info) { return info.param.name; });

// ---- The datagram link against hostile datagrams ----

// A plain UDP socket of the test's, a stranger to the links.
class Stranger {
   public:
    Stranger() { socket_ = socket(AF_INET, SOCK_DGRAM, 0); }
    ~Stranger() { closesocket(socket_); }
    void sendTo(int port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((u_short)port);
        sendto(socket_, reinterpret_cast<const char*>(bytes.data()), (int)bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }

   private:
    SOCKET socket_;
};

struct HostileDatagram {
    const char* what;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = (uint8_t)random();
    // Peer slot 0x0ABC, past any link's: read as ENet's, it names no peer.
    if (size >= 2) {
        bytes[0] = (uint8_t)((bytes[0] & 0xC0) | 0x0A);
        bytes[1] = 0xBC;
    }
    return bytes;
}

// Datagrams no link of ours sends: each must be refused and counted.
std::vector<HostileDatagram> HostileDatagrams() {
    return {
        {"empty", {}},
        {"one byte", {0x00}},
        {"a header with no command", {0x00, 0x00}},
        {"a truncated command", {0x00, 0x00, 0x06, 0x00}},
        {"an unknown command", {0x00, 0x00, 0x0E, 0x00, 0x00, 0x01}},
        // Peer 0, a reliable send of 500 bytes with 10 there.
        {"a send longer than the datagram", {0x00, 0x00, 0x86, 0x00, 0x00, 0x01, 0x01, 0xF4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"a compressed one", {0x40, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"random bytes", RandomBytes(40, 7)},
        {"random bytes past ENet's buffer", RandomBytes(6000, 8)},
        {"random bytes past a message", RandomBytes(3000, 9)},
    };
}

class DatagramLinkHostileTest : public LinkFixture {
   protected:
    // Each hostile datagram in turn to `port`: `target` counts it and stays as it was.
    void SendEachAndExpectCounted(Link* target, int port) {
        Stranger stranger;
        for (const HostileDatagram& d : HostileDatagrams()) {
            SCOPED_TRACE(d.what);
            const uint32_t before = target->counters().dropped;
            const LinkState state = target->state();
            stranger.sendTo(port, d.bytes);
            ASSERT_TRUE(PumpUntil([&] { return target->counters().dropped > before; })) << "not counted";
            PumpFor(20);
            EXPECT_EQ(target->counters().dropped, before + 1) << "counted once";
            EXPECT_EQ(target->state(), state);
            std::vector<uint8_t> message;
            EXPECT_FALSE(target->receive(message)) << "a stranger's bytes reached the session";
        }
    }
};

TEST_F(DatagramLinkHostileTest, AListeningHostCountsHostileDatagramsAndStillTakesItsPeer) {
    Link* host = Host(kDatagramRow);
    SendEachAndExpectCounted(host, host->port());
    EXPECT_EQ(host->state(), LinkState::kListening);
    Link* join = Join(kDatagramRow, host->port());
    ASSERT_TRUE(PumpUntil([&] {
        return host->state() == LinkState::kConnected && join->state() == LinkState::kConnected;
    })) << host->endLine() << " / " << join->endLine();
    ExpectCarriesOn(host, join);
}

TEST_F(DatagramLinkHostileTest, ConnectedLinksCountAStrangersDatagramsAndPlayOn) {
    Link *host, *join;
    Connect(kDatagramRow, &host, &join);
    // The joining side's port, as the host's line names it.
    const std::string joinName = host->peerName();
    const size_t colon = joinName.rfind(':');
    ASSERT_NE(colon, std::string::npos) << joinName;
    const int joinPort = std::stoi(joinName.substr(colon + 1));
    {
        SCOPED_TRACE("to the host");
        SendEachAndExpectCounted(host, host->port());
    }
    {
        SCOPED_TRACE("to the joining side");
        SendEachAndExpectCounted(join, joinPort);
    }
    ExpectCarriesOn(host, join);
}

TEST_F(DatagramLinkHostileTest, AFloodFromAStrangerIsCountedWhileTheWordsGoOnInOrder) {
    Link *host, *join;
    Connect(kDatagramRow, &host, &join);
    Stranger stranger;
    std::mt19937 random(11);
    uint32_t flooded = 0, sent = 0;
    std::vector<std::vector<uint8_t>> atHost;
    // 3,000 datagrams of random bytes and sizes, while the joining side sends a numbered word each pass. The flood
    // runs at most a window ahead of what the host has counted, which the socket's buffer always holds: the system
    // loses none of it, so every one must be counted, and a busy machine only makes the flood slower.
    constexpr uint32_t kFlood = 3000;
    constexpr int64_t kAhead = 32;
    ASSERT_TRUE(PumpUntil([&] {
        while (flooded < kFlood && (int64_t)flooded - (int64_t)host->counters().dropped < kAhead) {
            stranger.sendTo(host->port(), RandomBytes(1 + random() % 1400, random()));
            ++flooded;
        }
        const std::vector<uint8_t> word = Numbered(sent++, 8);
        EXPECT_TRUE(join->sendReliable(word.data(), word.size()));
        join->flush();
        Drain(host, atHost);
        return flooded == kFlood && host->counters().dropped >= flooded;
    })) << host->counters().dropped << " of " << flooded << " counted";
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, atHost);
        return atHost.size() >= sent;
    })) << atHost.size() << " of " << sent << " words came";
    ASSERT_EQ(atHost.size(), sent);
    for (uint32_t i = 0; i < sent; ++i) ASSERT_EQ(atHost[i], Numbered(i, 8)) << "word " << i;
    // What the stranger sent was refused and counted, once each; nothing else was.
    EXPECT_EQ(host->counters().dropped, flooded);
    EXPECT_EQ(host->state(), LinkState::kConnected);
    EXPECT_EQ(join->state(), LinkState::kConnected);
    EXPECT_EQ(join->counters().dropped, 0u);
}

// ---- The stream link against garbage frames ----

// ENet judges its timeouts before it reads what came. A side whose own loop stalled past its limit (a scene
// loading on a busy machine) must not end a peer whose answers wait unread in its socket; a peer that really went
// silent still ends the link, after the silence rule the session set plus a margin.
class DatagramLinkSilenceTest : public LinkFixture {};

TEST_F(DatagramLinkSilenceTest, AStallOfItsOwnPastItsLimitKeepsTheLinkAndAPeerGoneSilentEndsIt) {
    constexpr uint32_t kShortRuleMs = 1000;    // the stalling side's: ENet's end 4 s after the last answer
    constexpr uint32_t kLongRuleMs = 120000;   // the other's: it waits out the stall
    constexpr DWORD kStallMs = 7000;
    for (const bool hostStalls : {true, false}) {
        SCOPED_TRACE(hostStalls ? "the host stalls" : "the joining side stalls");
        Link *host, *join;
        Connect(kDatagramRow, &host, &join);
        Link* stalling = hostStalls ? host : join;
        Link* other = hostStalls ? join : host;
        stalling->setSilenceLimit(kShortRuleMs);
        other->setSilenceLimit(kLongRuleMs);
        // A reliable message on its way as the stall starts: its acknowledgement comes while nobody reads.
        const std::vector<uint8_t> before = {'b'}, during = {'d', 'd'};
        ASSERT_TRUE(stalling->sendReliable(before.data(), before.size()));
        stalling->flush();
        const DWORD start = GetTickCount();
        bool sentDuring = false;
        while (GetTickCount() - start < kStallMs) {
            other->service(Now());
            if (!sentDuring) sentDuring = other->sendReliable(during.data(), during.size());
            other->flush();
            Sleep(5);
        }
        ASSERT_TRUE(sentDuring);
        std::vector<std::vector<uint8_t>> atStalling, atOther;
        ASSERT_TRUE(PumpUntil([&] {
            Drain(stalling, atStalling);
            Drain(other, atOther);
            return stalling->state() == LinkState::kClosed || (!atStalling.empty() && !atOther.empty());
        }));
        EXPECT_EQ(stalling->state(), LinkState::kConnected) << "the stalled side ended: " << stalling->endLine();
        EXPECT_EQ(other->state(), LinkState::kConnected) << other->endLine();
        EXPECT_EQ(atStalling, std::vector<std::vector<uint8_t>>{during});
        EXPECT_EQ(atOther, std::vector<std::vector<uint8_t>>{before});
        // Past the stall, the short rule holds again: with the other side gone silent (it no longer serves its
        // link) the stalled side's link ends, well after the rule and its margin.
        OwnedLink silent = Take(other);
        const DWORD silentFrom = GetTickCount();
        ASSERT_TRUE(PumpUntil([&] { return stalling->state() == LinkState::kClosed; }))
            << "a silent peer never ended the link";
        EXPECT_GE(GetTickCount() - silentFrom, kShortRuleMs + kDatagramTimeoutAboveSilenceMs - 500);
        EXPECT_EQ(stalling->endLine(), "connection lost: nothing from the other side for 4 s");
        silent.reset();
        CloseAll();
    }
}

// A closing side serves its link until the peer acknowledges the last words and the leave, so a peer slow to take
// them still hears both: one whose own loop stalled just before the close (a slow or busy machine; the closing side
// heard nothing from it meanwhile), one whose loop stalls for seconds from the close on (a page loading on a slow
// machine: it acknowledges nothing meanwhile), or one behind a line that drops everything as the close begins, on a
// round trip long enough that ENet sends the lost leave again only after a second.
// The stall before the close is longer than the close's quiet window, so a close that counted the peer's silence from
// before it would give up at once; the peer comes back soon after the close begins, well within the window, which
// leaves a busy machine seconds to run it.
class DatagramLinkCloseTest : public LinkFixture {};

TEST_F(DatagramLinkCloseTest, ThePeerHearsTheLastWordsAndTheLeaveThoughItIsSlowToTakeThem) {
    const struct {
        const char* name;
        int roundTripMs;
        DWORD peerStallMs;   // the peer's loop does not run from this long before the close
        DWORD stallAfterMs;  // to this long after it
        uint32_t silenceMs;  // the relay drops everything, both ways, from the close on
    } cases[] = {
        {"the peer stalled past the close's quiet window before the close", 0, kDatagramCloseQuietMs + 500, 200, 0},
        {"the peer's loop stalled for 4 s from the close on", 0, 0, 4000, 0},
        {"the line silent for 1 s from the close, at a 400 ms round trip", 400, 0, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link* host = Host(kDatagramRow);
        DatagramRelay::Options options;
        options.roundTripMs = c.roundTripMs;
        DatagramRelay relay(host->port(), options);
        Link* join = Join(kDatagramRow, relay.port());
        // Connected, with words going both ways until both sides have measured the line.
        ASSERT_TRUE(PumpUntil([&] {
            for (Link* link : {host, join}) {
                if (link->state() != LinkState::kConnected) continue;
                const uint8_t word = 7;
                link->sendUnreliable(&word, 1);
                link->flush();
                std::vector<uint8_t> message;
                while (link->receive(message)) {
                }
            }
            return (host->roundTripMs() > 0 && join->roundTripMs() > 0) || host->state() == LinkState::kClosed ||
                   join->state() == LinkState::kClosed;
        })) << "no connection";
        ASSERT_EQ(host->state(), LinkState::kConnected) << host->endLine();
        ASSERT_EQ(join->state(), LinkState::kConnected) << join->endLine();
        OwnedLink closing = Take(host);
        if (c.peerStallMs > 0) {
            // Only the closing side runs: it hears nothing from its peer all this while.
            const DWORD start = GetTickCount();
            while (GetTickCount() - start < c.peerStallMs) {
                closing->service(Now());
                Sleep(5);
            }
        }
        if (c.silenceMs > 0) {
            // The silence has begun once the relay drops a word of the peer's.
            const uint64_t droppedBefore = relay.dropped(0);
            relay.silence(c.silenceMs);
            ASSERT_TRUE(PumpUntil([&] {
                const uint8_t word = 7;
                join->sendUnreliable(&word, 1);
                join->flush();
                closing->service(Now());
                return relay.dropped(0) > droppedBefore;
            }));
        }
        const std::vector<uint8_t> last = {'b', 'y', 'e'};
        ASSERT_TRUE(closing->sendReliable(last.data(), last.size()));
        std::thread closeThread([&closing] { closing->close(); });
        Sleep(c.stallAfterMs);
        std::vector<std::vector<uint8_t>> words;
        const bool seen = PumpUntil([&] {
            Drain(join, words);
            return join->state() == LinkState::kClosed;
        });
        closeThread.join();
        ASSERT_TRUE(seen) << "the peer never saw the close";
        Drain(join, words);
        // The play's words still on their way came before them.
        const std::vector<uint8_t> playWord = {7};
        words.erase(std::remove(words.begin(), words.end(), playWord), words.end());
        EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{last}) << "the last words before the close";
        EXPECT_EQ(join->endLine(), "the other side closed the connection");
        if (c.silenceMs > 0) {
            EXPECT_EQ(relay.silencesEnded(), 1) << "the line was not silent as the close began";
        }
        CloseAll();  // before the relay goes
    }
}

// A close hands its goodbye to a thread of its own and returns: the frame that closed never waits for the peer. Here
// the peer is served only once close() has returned, on this same thread, and still hears the last words and the
// leave (a close that waited for it would have waited for a peer that could not answer, given it up, and left it to
// time out).
TEST_F(DatagramLinkCloseTest, TheCloseReturnsAtOnceAndAPeerServedOnlyAfterItHearsTheGoodbye) {
    for (const bool hostCloses : {true, false}) {
        SCOPED_TRACE(hostCloses ? "the host closes" : "the joining side closes");
        Link *host, *join;
        Connect(kDatagramRow, &host, &join);
        Link* other = hostCloses ? join : host;
        OwnedLink closing = Take(hostCloses ? host : join);
        const std::vector<uint8_t> last = {'b', 'y', 'e'};
        ASSERT_TRUE(closing->sendReliable(last.data(), last.size()));
        closing->close();
        EXPECT_EQ(closing->state(), LinkState::kClosed);
        std::vector<std::vector<uint8_t>> words;
        ASSERT_TRUE(PumpUntil([&] {
            Drain(other, words);
            return other->state() == LinkState::kClosed;
        })) << "the peer never saw the close";
        Drain(other, words);
        EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{last}) << "the last words before the close";
        EXPECT_EQ(other->endLine(), "the other side closed the connection");
        CloseAll();
    }
}

struct GarbageFrame {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* line;
};

class StreamLinkGarbageTest : public LinkFixture, public ::testing::WithParamInterface<GarbageFrame> {};

TEST_P(StreamLinkGarbageTest, ClosesTheLinkWithALineNamingIt) {
    Link* host = Host(kStreamRow);
    PeerSocket peer = PeerSocket::Connect(host->port(), true);
    ASSERT_TRUE(peer.valid());
    // A good message first (it makes the connection the host's peer): the garbage after it is what ends the link.
    ASSERT_TRUE(peer.sendAll(Frame({1, 2, 0, 'o', 'k'})));
    ASSERT_TRUE(PumpUntil([&] { return host->state() == LinkState::kConnected; }));
    ASSERT_TRUE(peer.sendAll(Frame(GetParam().bytes)));
    std::vector<std::vector<uint8_t>> words;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, words);
        return host->state() == LinkState::kClosed;
    })) << "the link waited on the garbage";
    Drain(host, words);
    EXPECT_EQ(words, (std::vector<std::vector<uint8_t>>{{'o', 'k'}}));
    EXPECT_NE(host->endLine().find(GetParam().line), std::string::npos) << host->endLine();
    EXPECT_EQ(host->counters().dropped, 1u);
    // The peer sees its connection closed (a ping may have come before), not a wait for more.
    char buffer[256];
    int got;
    while ((got = recv(peer.get(), buffer, sizeof(buffer), 0)) > 0) {
    }
    EXPECT_TRUE(got == 0 || WSAGetLastError() != WSAETIMEDOUT) << "the connection stayed open";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StreamLinkGarbageTest,
    ::testing::Values(GarbageFrame{"UnknownKind", {0x7E, 0, 0}, "a frame of an unknown kind (126)"},
                      GarbageFrame{"KindZero", {0x00, 1, 0, 9}, "a frame of an unknown kind (0)"},
                      // Told 4,097 bytes are coming: refused at the header, not waited for.
                      GarbageFrame{"LongerThanAMessage", {0x01, 0x01, 0x10}, "a frame of 4097 bytes (kind 1; at most 1024)"},
                      GarbageFrame{"PingOfTheWrongLength", {0x02, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                   "a frame of 9 bytes (kind 2; at most 4)"}),
    [](const ::testing::TestParamInfo<GarbageFrame>& info) { return info.param.what; });

// ---- The stream link's host against strangers and floods ----

// A message frame of the stream link (kind 1, 16-bit length) around `body`.
std::vector<uint8_t> MessageFrame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame = {1, (uint8_t)body.size(), (uint8_t)(body.size() >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

using StreamLinkTest = LinkFixture;

// A close returns with its stream ended and the peer's end still awaited: the frame that closed never waits for the
// peer, whose end is seen in the closing link's later services (as a game's later frames serve it). The peer still
// gets the last words and the close, taking them late or at once, and the closing link then lets its handle go.
TEST_F(StreamLinkTest, TheCloseReturnsAtOnceAndLaterServicesSeeTheLastWordsOut) {
    for (const bool hostCloses : {true, false}) {
        SCOPED_TRACE(hostCloses ? "the host closes" : "the joining side closes");
        const int handlesBefore = NetLiveHandles();
        Link *host, *join;
        Connect(kStreamRow, &host, &join);
        Link* other = hostCloses ? join : host;
        OwnedLink closing = Take(hostCloses ? host : join);
        // Words of the peer on their way while this side closes: read away, not answered with a reset.
        const std::vector<uint8_t> theirs(300, 't');
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(other->sendReliable(theirs.data(), theirs.size()));
        other->flush();
        const std::vector<uint8_t> last = {'b', 'y', 'e'};
        ASSERT_TRUE(closing->sendReliable(last.data(), last.size()));
        closing->close();
        EXPECT_EQ(closing->state(), LinkState::kClosed);
        EXPECT_EQ(closing->endLine(), "closed");
        // The peer has not been served since: its end cannot have come, so a close that returned has not waited.
        EXPECT_TRUE(closing->closing()) << "the close waited for the peer's end or dropped the connection";
        std::vector<std::vector<uint8_t>> words;
        ASSERT_TRUE(PumpUntil([&] {
            if (closing->closing()) closing->service(Now());
            Drain(other, words);
            return other->state() == LinkState::kClosed && !closing->closing();
        })) << "the close was never seen through";
        Drain(other, words);
        EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{last}) << "the last words before the close";
        EXPECT_EQ(other->endLine(), "the other side closed the connection");
        closing.reset();
        CloseAll();
        ASSERT_TRUE(PumpUntil([&] { return NetLiveHandles() == handlesBefore; })) << "handles left behind";
    }
}

// A closing link waits for the peer's own end, not for its own: while the peer is up and still sending (a game sends
// its words every frame until it reads the leave), the closing link reads on and keeps its connection, however many
// services pass within its bound. Let go early, its connection would answer the peer's next words with a reset,
// which can throw away the last words still unread on the way (a relay's socket).
TEST_F(StreamLinkTest, AClosingLinkKeepsItsConnectionUntilThePeerEnds) {
    Link* host = Host(kStreamRow);
    // The peer: a plain socket that greets, then sends on without reading, as a game that has not read the leave yet.
    PeerSocket peer = PeerSocket::Connect(host->port(), true);
    ASSERT_TRUE(peer.valid());
    const Bytes theirs = Frame(MessageFrame(Bytes(40, 't')));
    ASSERT_TRUE(peer.sendAll(theirs));
    ASSERT_TRUE(PumpUntil([&] { return host->state() != LinkState::kListening; }));
    ASSERT_EQ(host->state(), LinkState::kConnected) << host->endLine();
    OwnedLink closing = Take(host);
    const std::vector<uint8_t> last = {'b', 'y', 'e'};
    ASSERT_TRUE(closing->sendReliable(last.data(), last.size()));
    closing->close();
    const uint32_t closedAt = Now();
    int passes = 0;
    uint32_t endedAt = 0;
    for (; passes < 60 && endedAt == 0; ++passes) {
        ASSERT_TRUE(peer.sendAll(theirs)) << "the closing link reset the connection after " << passes << " services";
        ProcessMessage();
        closing->service(Now());
        if (!closing->closing()) endedAt = Now();
        Sleep(5);
    }
    // Only its bound lets a close end before the peer's end (a machine that stalled the case for that long).
    if (endedAt != 0) {
        EXPECT_GE(endedAt - closedAt, (uint32_t)kStreamCloseWaitMs)
            << "the close let the connection go after " << passes << " services, " << endedAt - closedAt
            << " ms, while the peer was up";
    }
    // The peer reads the last words (after the link's pings) and then the end of the stream, not a reset.
    Bytes got;
    int ended;
    char buffer[4096];
    while ((ended = recv(peer.get(), buffer, sizeof(buffer), 0)) > 0) got.insert(got.end(), buffer, buffer + ended);
    EXPECT_EQ(ended, 0) << "no end of the stream after the last words (error " << WSAGetLastError() << ")";
    const Bytes expected = Frame(MessageFrame(Bytes(last.begin(), last.end())));
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(Bytes(got.end() - (ptrdiff_t)expected.size(), got.end()), expected);
    shutdown(peer.get(), 1 /* SD_SEND */);
    ASSERT_TRUE(PumpUntil([&] {
        closing->service(Now());
        return !closing->closing();
    })) << "the peer's end was never seen";
}

// The other side's last words and then its end of the stream, both come between two services: the game's next
// send finds the end first (the layer sends nothing on a stream whose end it has seen). The words are still taken
// and read before the close, whose line is the other side's end: a leave so read is a leave, not a lost connection.
TEST_F(StreamLinkTest, WordsBeforeThePeersEndAreReadWhenASendFindsTheEndFirst) {
    Link* host = Host(kStreamRow);
    PeerSocket peer = PeerSocket::Connect(host->port(), true);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(peer.sendAll(Frame(MessageFrame({'h', 'i'}))));
    std::vector<std::vector<uint8_t>> words;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, words);
        return !words.empty() || host->state() == LinkState::kClosed;
    }));
    ASSERT_EQ(host->state(), LinkState::kConnected) << host->endLine();
    words.clear();
    const std::vector<uint8_t> leave = {'b', 'y', 'e'};
    ASSERT_TRUE(peer.sendAll(Frame(MessageFrame(leave))));
    shutdown(peer.get(), 1 /* SD_SEND */);
    // Both on their way, and the end noticed by the layer (its notification pumped), before the link's next send.
    for (int i = 0; i < 10; ++i) {
        Sleep(20);
        ProcessMessage();
    }
    const std::vector<uint8_t> ours = {'w'};
    host->sendReliable(ours.data(), ours.size());
    host->flush();
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, words);
        return host->state() == LinkState::kClosed;
    }));
    Drain(host, words);
    EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{leave});
    EXPECT_EQ(host->endLine(), "the other side closed the connection");
}

// A stream link let go while its close is still under way finishes it where it goes (a game ending): the peer still
// gets the last words and the close.
TEST_F(StreamLinkTest, ALinkLetGoWhileClosingFinishesItsCloseThere) {
    Link *host, *join;
    Connect(kStreamRow, &host, &join);
    OwnedLink closing = Take(join);
    const std::vector<uint8_t> last = {'b', 'y', 'e'};
    ASSERT_TRUE(closing->sendReliable(last.data(), last.size()));
    closing->close();
    ASSERT_TRUE(closing->closing());
    closing.reset();
    std::vector<std::vector<uint8_t>> words;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(host, words);
        return host->state() == LinkState::kClosed;
    })) << "the peer never saw the close";
    Drain(host, words);
    EXPECT_EQ(words, std::vector<std::vector<uint8_t>>{last});
    EXPECT_EQ(host->endLine(), "the other side closed the connection");
}

// The host's peer is the first connection that greets: a connect-and-close (a port scan), a stranger speaking
// something else and one that says nothing for the greeting's limit are let go, each counted, and the host listens
// on; a silent one still waiting does not keep the real peer out.
TEST_F(StreamLinkTest, AHostTakesThePeerThatGreetsAndLetsStraysGo) {
    Link* host = Host(kStreamRow);
    {
        PeerSocket scan = PeerSocket::Connect(host->port());
        ASSERT_TRUE(scan.valid());
    }
    PeerSocket stranger = PeerSocket::Connect(host->port());
    ASSERT_TRUE(stranger.valid());
    ASSERT_TRUE(stranger.sendAll(Frame({'G', 'E', 'T', ' ', '/', '\r', '\n'})));
    ASSERT_TRUE(PumpUntil([&] { return host->counters().dropped >= 2 || host->state() != LinkState::kListening; }));
    EXPECT_EQ(host->state(), LinkState::kListening) << host->endLine();
    EXPECT_EQ(host->counters().dropped, 2u);

    const DWORD silentFrom = GetTickCount();
    PeerSocket silent = PeerSocket::Connect(host->port());
    ASSERT_TRUE(silent.valid());
    ASSERT_TRUE(PumpUntil([&] { return host->counters().dropped >= 3 || host->state() != LinkState::kListening; }));
    EXPECT_EQ(host->state(), LinkState::kListening) << host->endLine();
    EXPECT_GE(GetTickCount() - silentFrom, kStreamGreetingLimitMs - 20) << "let go before its greeting's limit";
    char byte;
    const int got = recv(silent.get(), &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && WSAGetLastError() != WSAETIMEDOUT)) << "the silent one is still held";

    PeerSocket waiting = PeerSocket::Connect(host->port());
    ASSERT_TRUE(waiting.valid());
    Link* join = Join(kStreamRow, host->port());
    ASSERT_TRUE(PumpUntil([&] {
        return (host->state() == LinkState::kConnected && join->state() == LinkState::kConnected) ||
               host->state() == LinkState::kClosed || join->state() == LinkState::kClosed;
    }));
    ASSERT_EQ(host->state(), LinkState::kConnected) << host->endLine();
    ASSERT_EQ(join->state(), LinkState::kConnected) << join->endLine();
    ExpectCarriesOn(host, join);
    EXPECT_EQ(host->counters().dropped, 4u) << "the one still waiting is let go once the peer is there";
}

// A port scan's connect-and-close to a host waiting on the stream link, then the real opponent: the two sessions
// greet and play the same frames with both sides' words.
TEST_F(StreamLinkTest, AStrayConnectBeforeTheOpponentLeavesTheSessionsToPlay) {
    SessionOptions options;
    options.gameVersion = 5;
    options.lockstep = true;
    options.loopbackOnly = true;
    options.link = LinkKind::kStream;
    std::unique_ptr<Session> sessions[2];
    sessions[0] = Session::host(0, options, Now());
    ASSERT_EQ(sessions[0]->state(), SessionState::kListening) << sessions[0]->endLine();
    {
        PeerSocket scan = PeerSocket::Connect(sessions[0]->port());
        ASSERT_TRUE(scan.valid());
    }
    ASSERT_TRUE(PumpUntil([&] {
        sessions[0]->poll(Now());
        return sessions[0]->link()->counters().dropped >= 1 || sessions[0]->state() != SessionState::kListening;
    }));
    ASSERT_EQ(sessions[0]->state(), SessionState::kListening) << sessions[0]->endLine();
    sessions[1] = Session::join("127.0.0.1", sessions[0]->port(), options, Now());
    std::vector<std::pair<int, int>> ran[2];
    uint32_t given[2] = {0, 0};
    constexpr size_t kFrames = 120;
    ASSERT_TRUE(PumpUntil([&] {
        for (int side = 0; side < 2; ++side) {
            Session& session = *sessions[side];
            session.poll(Now());
            int words[2];
            if (session.state() == SessionState::kPlaying &&
                session.tick(Now(), [&] { return (uint8_t)((given[side]++ * (side ? 7u : 13u) + 1) % 0x80); }, words)) {
                ran[side].push_back({words[0], words[1]});
            }
        }
        return (ran[0].size() >= kFrames && ran[1].size() >= kFrames) ||
               sessions[0]->state() == SessionState::kEnded || sessions[1]->state() == SessionState::kEnded;
    }));
    ASSERT_EQ(sessions[0]->state(), SessionState::kPlaying) << sessions[0]->endLine();
    ASSERT_EQ(sessions[1]->state(), SessionState::kPlaying) << sessions[1]->endLine();
    ran[0].resize(kFrames);
    ran[1].resize(kFrames);
    EXPECT_EQ(ran[0], ran[1]);
    // Past the first D frames both sides' words are there.
    const size_t d = (size_t)sessions[0]->delay();
    EXPECT_EQ(ran[0][d], std::make_pair(1, 1));
    EXPECT_EQ(ran[0][d + 1], std::make_pair(14, 8));
}

// A peer's pings past a few a second are not echoed: each is its excess.
TEST_F(StreamLinkTest, PingsPastTheirRateAreExcessAndNotEchoed) {
    Link* host = Host(kStreamRow);
    PeerSocket peer = PeerSocket::Connect(host->port(), true);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(peer.sendAll(Frame(MessageFrame({'h', 'i'}))));
    ASSERT_TRUE(PumpUntil([&] { return host->state() == LinkState::kConnected; }));
    constexpr uint32_t kPings = 200;
    std::vector<uint8_t> pings;
    for (uint32_t i = 0; i < kPings; ++i) {
        const std::vector<uint8_t> ping = {2, 4, 0, (uint8_t)i, (uint8_t)(i >> 8), 0x5A, 0xA5};
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    ASSERT_TRUE(peer.sendAll(Frame(pings)));
    // What the host sends the peer: the network layer's messages, each holding frames; its own pings go too.
    peer.setReceiveTimeout(5);
    std::vector<uint8_t> stream;
    uint32_t pongs = 0;
    auto readPongs = [&] {
        char buffer[4096];
        const int n = recv(peer.get(), buffer, sizeof(buffer), 0);
        if (n > 0) stream.insert(stream.end(), buffer, buffer + n);
        while (stream.size() >= 4) {
            const size_t length = (size_t)stream[0] | (size_t)stream[1] << 8 | (size_t)stream[2] << 16 |
                                  (size_t)stream[3] << 24;
            if (stream.size() < 4 + length) break;
            for (size_t at = 4; at + 3 <= 4 + length;) {
                const size_t frameLength = (size_t)stream[at + 1] | (size_t)stream[at + 2] << 8;
                if (stream[at] == 3 && frameLength == 4 && stream[at + 5] == 0x5A && stream[at + 6] == 0xA5) ++pongs;
                at += 3 + frameLength;
            }
            stream.erase(stream.begin(), stream.begin() + (ptrdiff_t)(4 + length));
        }
    };
    ASSERT_TRUE(PumpUntil([&] {
        readPongs();
        return host->counters().excess + pongs >= kPings || host->state() != LinkState::kConnected;
    })) << pongs << " answered, " << host->counters().excess << " excess";
    EXPECT_EQ(host->state(), LinkState::kConnected) << host->endLine();
    EXPECT_EQ(host->counters().excess + pongs, kPings);
    EXPECT_GE(pongs, 1u);
    EXPECT_GE(host->counters().excess, 1u);
}

// A session hosting on the stream link, greeted by a fake peer that then floods it with messages the session
// would pass over one by one (answers to pings never sent): the link's excess ends the session with the garbage
// line.
TEST_F(StreamLinkTest, AFloodFromThePeerEndsTheSessionWithTheGarbageLine) {
    SessionOptions options;
    options.gameVersion = 5;
    options.lockstep = true;
    options.loopbackOnly = true;
    options.link = LinkKind::kStream;
    std::unique_ptr<Session> session = Session::host(0, options, Now());
    ASSERT_EQ(session->state(), SessionState::kListening) << session->endLine();
    PeerSocket peer = PeerSocket::Connect(session->port(), true);
    ASSERT_TRUE(peer.valid());
    Message greeting = Message::hello(5, 0, kNoDelayAsked, kModeLockstep);
    greeting.linkKind = (uint8_t)LinkKind::kStream;
    std::vector<uint8_t> hello;
    encodeMessage(greeting, hello);
    ASSERT_TRUE(peer.sendAll(Frame(MessageFrame(hello))));
    std::vector<uint8_t> pong, flood;
    encodeMessage(Message::pong(0x1234567), pong);
    const std::vector<uint8_t> frame = MessageFrame(pong);
    for (int i = 0; i < 30000; ++i) flood.insert(flood.end(), frame.begin(), frame.end());
    // From a thread of its own: the send waits while the session's side does not read.
    std::thread flooding([&] { peer.sendAll(Frame(flood)); });
    const bool ended = PumpUntil([&] {
        session->poll(Now());
        return session->state() == SessionState::kEnded;
    });
    const EndReason reason = session->endReason();
    const std::string line = session->endLine();
    const uint32_t excess = session->excessPackets();
    session.reset();  // the connection closes: a send still waiting ends
    flooding.join();
    ASSERT_TRUE(ended) << "the session took the flood";
    EXPECT_EQ(reason, EndReason::kGarbage) << line;
    EXPECT_EQ(line.rfind("the other side keeps sending packets that are not ours (", 0), 0u) << line;
    EXPECT_NE(line.find("more messages than a game sends"), std::string::npos) << line;
    EXPECT_GT(excess, (uint32_t)kGarbageLimit);
}

// ---- The UDP relay of the game-level cases ----

class DatagramRelayTest : public ::testing::Test {
   protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(DatagramRelayTest, DropsInSeededBurstsDelaysAndDuplicatesAsAsked) {
    // A plain "host" socket behind the relay, a "guest" socket in front.
    SOCKET host = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in hostAddress{};
    hostAddress.sin_family = AF_INET;
    hostAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(host, reinterpret_cast<sockaddr*>(&hostAddress), sizeof(hostAddress));
    int length = (int)sizeof(hostAddress);
    getsockname(host, reinterpret_cast<sockaddr*>(&hostAddress), &length);
    u_long nonBlocking = 1;
    ioctlsocket(host, FIONBIO, &nonBlocking);
    DatagramRelay::Options options;
    options.seed = 5;
    options.roundTripMs = 60;
    options.lossPercent = 5;
    options.burstLength = 3;
    options.duplicatePercent = 5;
    DatagramRelay relay(ntohs(hostAddress.sin_port), options);
    Stranger guest;
    constexpr uint32_t kCount = 600;
    std::vector<double> sentAt(kCount);
    std::vector<int> copies(kCount, 0);
    uint32_t received = 0;
    double earliest = 1e9;  // the least time a datagram took
    // Takes what came at the host (read as it comes: a socket's buffer holds a few hundred at most).
    auto take = [&] {
        uint8_t buffer[16];
        while (recv(host, reinterpret_cast<char*>(buffer), sizeof(buffer), 0) == 2) {
            const uint32_t i = (uint32_t)(buffer[0] | buffer[1] << 8);
            if (i >= kCount) continue;
            ++copies[i];
            ++received;
            earliest = std::min(earliest, DatagramRelay::NowMs() - sentAt[i]);
        }
    };
    // One at a time, each once the relay has taken the last: what the relay is tested on is all it was sent.
    for (uint32_t i = 0; i < kCount; ++i) {
        sentAt[i] = DatagramRelay::NowMs();
        guest.sendTo(relay.port(), {(uint8_t)i, (uint8_t)(i >> 8)});
        const DWORD start = GetTickCount();
        while (relay.seen(0) < i + 1 && GetTickCount() - start < kWaitMs) Sleep(0);
        take();
    }
    const DWORD start = GetTickCount();
    while ((relay.passed(0) + relay.dropped(0) < kCount + relay.duplicated() || received < relay.passed(0)) &&
           GetTickCount() - start < kWaitMs) {
        Sleep(1);
        take();
    }
    closesocket(host);
    EXPECT_EQ(relay.passed(0) + relay.dropped(0), kCount + relay.duplicated()) << "each went, twice or not at all";
    EXPECT_EQ(received, relay.passed(0));
    EXPECT_GT(relay.dropped(0), 0u);
    EXPECT_GT(relay.duplicated(), 0u);
    EXPECT_GE(earliest, 29.0) << "half the round trip on the way";
    // Every loss is a run of at least 3 in a row (runs may meet), none shorter.
    uint32_t lost = 0;
    for (uint32_t i = 0; i < kCount;) {
        if (copies[i] != 0) {
            ++i;
            continue;
        }
        uint32_t run = 0;
        while (i < kCount && copies[i] == 0) ++run, ++i;
        lost += run;
        if (i < kCount) {
            EXPECT_GE(run, 3u) << "a loss ending before datagram " << i;
        }
    }
    EXPECT_EQ(lost, relay.dropped(0));
    uint32_t twice = 0;
    for (int c : copies) twice += c == 2 ? 1 : 0;
    EXPECT_EQ(twice, relay.duplicated());
}

TEST_F(DatagramRelayTest, ASilenceDropsAllAndAHiccupHoldsAllThenLetsItGoInOrder) {
    SOCKET host = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in hostAddress{};
    hostAddress.sin_family = AF_INET;
    hostAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(host, reinterpret_cast<sockaddr*>(&hostAddress), sizeof(hostAddress));
    int length = (int)sizeof(hostAddress);
    getsockname(host, reinterpret_cast<sockaddr*>(&hostAddress), &length);
    const DWORD timeout = 100;
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    DatagramRelay relay(ntohs(hostAddress.sin_port), DatagramRelay::Options{});
    Stranger guest;
    auto receiveAll = [&](double forMs) {
        std::vector<int> got;
        const double until = DatagramRelay::NowMs() + forMs;
        while (DatagramRelay::NowMs() < until) {
            uint8_t b[4];
            if (recv(host, reinterpret_cast<char*>(b), sizeof(b), 0) == 1) got.push_back(b[0]);
        }
        return got;
    };
    // Sent once the relay's thread has begun the silence (a busy machine's relay only begins it later).
    const DWORD start = GetTickCount();
    relay.silence(60000);
    while (relay.silencesBegun() < 1 && GetTickCount() - start < kWaitMs) Sleep(1);
    for (uint8_t i = 0; i < 10; ++i) guest.sendTo(relay.port(), {i});
    // Once the relay has taken all ten (a busy machine's relay only takes them later), and a while after.
    while (relay.seen(0) < 10 && GetTickCount() - start < kWaitMs) Sleep(1);
    EXPECT_EQ(receiveAll(500), std::vector<int>{});
    EXPECT_EQ(relay.dropped(0), 10u);
    relay.silence(1);  // a new silence, over at once
    while (relay.silencesEnded() < 1 && GetTickCount() - start < kWaitMs) Sleep(1);
    relay.hold(600);
    while (relay.holdsBegun() < 1 && GetTickCount() - start < kWaitMs) Sleep(1);
    for (uint8_t i = 0; i < 10; ++i) guest.sendTo(relay.port(), {(uint8_t)(20 + i)});
    // Nothing while held: the relay says when the hiccup ended, and all ten come then.
    std::vector<int> got;
    while (relay.holdsEnded() < 1 && GetTickCount() - start < kWaitMs) {
        const std::vector<int> more = receiveAll(20);
        got.insert(got.end(), more.begin(), more.end());
        if (relay.holdsEnded() < 1) {
            EXPECT_EQ(got, std::vector<int>{}) << "passed during the hiccup";
        }
    }
    // All ten once the hiccup ended, however slow the relay's thread, and nothing more a while after.
    while (got.size() < 10 && GetTickCount() - start < kWaitMs) {
        const std::vector<int> more = receiveAll(20);
        got.insert(got.end(), more.begin(), more.end());
    }
    const std::vector<int> after = receiveAll(500);
    got.insert(got.end(), after.begin(), after.end());
    EXPECT_EQ(got, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
    EXPECT_EQ(relay.passed(0), 10u);
    closesocket(host);
}

}  // namespace
