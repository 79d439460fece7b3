// Sessions over the real datagram link (UDP through ENet) on loopback, through the UDP relay: two scripted sides in
// this process at the game's 12 ms pace on the real clock, in lockstep, so a frame runs only with both words and
// a lost word shows as a frame that differs from the words each side gave. At a 100 ms round trip with 2% loss the
// sides run the same frames with every word; a 2 s silence holds and recovers with every word; one past the silence
// rule ends both sessions as disconnected; a stranger's datagrams and a flood of them to the host leave the match going on; a
// join given a longer limit than the default waits it out for a host that does not answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/netplay/netplay_session.h"
#include "game/netplay/link_datagram.h"
#include "tests/game/netplay/datagram_relay.h"

using namespace netplay;

namespace {

constexpr uint16_t kVersion = 5;
constexpr uint32_t kFrameMs = 12;
// A bound on every wait, in real time: far past what a case needs on a busy machine.
constexpr DWORD kWaitMs = 180000;

// One scripted side: its word for each frame it gives, and the words of the frames it ran.
struct Side {
    std::unique_ptr<Session> session;
    uint32_t given = 0;
    std::vector<std::pair<int, int>> ran;
    uint32_t state = 2166136261u;  // a running checksum of the words run: the stand-in for the game's state

    uint8_t wordFor(uint32_t frame) const {
        const int side = session->localSide();
        return (uint8_t)((frame * (side ? 7u : 13u) + (side ? 3u : 0u)) % 0x80);
    }
    void tick(uint32_t now) {
        session->poll(now);
        if (session->state() != SessionState::kPlaying) return;
        const FramePlan plan = session->tick(now, Session::TickMode(), [this] { return wordFor(given++); });
        if (!plan.runs) return;
        for (uint32_t f = plan.first; f < plan.first + (uint32_t)plan.count(); ++f) {
            int words[2];
            session->wordsOf(f, words);
            ran.push_back({words[0], words[1]});
            state = (state ^ (uint32_t)(words[0] << 8 | words[1])) * 16777619u;
            if ((f + 1) % kCheckInterval == 0) session->putCheck(f + 1, state);
        }
    }
};

class NetplayDatagramTest : public ::testing::Test {
   protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);  // the relay's and the stranger's sockets
    }
    void TearDown() override {
        host_.session.reset();
        guest_.session.reset();
        relay_.reset();
        WSACleanup();
    }

    static SessionOptions Options() {
        SessionOptions options;
        options.gameVersion = kVersion;
        options.lockstep = true;
        options.loopbackOnly = true;
        options.link = LinkKind::kDatagram;
        return options;
    }

    // A host on the real datagram link and a joining side through a relay with `relayOptions`, playing.
    void Connect(const DatagramRelay::Options& relayOptions) {
        const uint32_t now = GetTickCount();
        host_.session = Session::host(0, Options(), now);
        ASSERT_EQ(host_.session->state(), SessionState::kListening) << host_.session->endLine();
        relay_.reset(new DatagramRelay(host_.session->port(), relayOptions));
        guest_.session = Session::join("127.0.0.1", relay_->port(), Options(), now);
        ASSERT_TRUE(Run([&] {
            return host_.session->state() >= SessionState::kPlaying && guest_.session->state() >= SessionState::kPlaying;
        }));
        ASSERT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
        ASSERT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    }

    // Ticks both sides at the game's pace on the real clock until `done`; `each` runs every tick. False after kWaitMs.
    bool Run(const std::function<bool()>& done, const std::function<void()>& each = nullptr) {
        const DWORD start = GetTickCount();
        DWORD next = start;
        while (!done()) {
            if (GetTickCount() - start > kWaitMs) return false;
            while ((int)(next - GetTickCount()) > 0) Sleep(1);
            next += kFrameMs;
            const uint32_t now = GetTickCount();
            if (each) each();
            if (host_.session) host_.tick(now);
            if (guest_.session) guest_.tick(now);
        }
        return true;
    }

    // Both sides ran the same frames, each with the words the two sides gave for it (the first D empty).
    void ExpectSameFramesWithEveryWord(size_t atLeast) {
        const int d = host_.session->delay();
        ASSERT_EQ(guest_.session->delay(), d);
        const size_t common = std::min(host_.ran.size(), guest_.ran.size());
        ASSERT_GE(common, atLeast);
        for (size_t f = 0; f < common; ++f) {
            const std::pair<int, int> truth =
                f < (size_t)d ? std::make_pair(0, 0)
                              : std::make_pair((int)host_.wordFor((uint32_t)(f - d)), (int)guest_.wordFor((uint32_t)(f - d)));
            ASSERT_EQ(host_.ran[f], truth) << "the host's frame " << f;
            ASSERT_EQ(guest_.ran[f], truth) << "the joining side's frame " << f;
        }
    }

    Side host_, guest_;
    std::unique_ptr<DatagramRelay> relay_;
};

TEST_F(NetplayDatagramTest, AHundredMillisecondsWithTwoPercentLossRunsTheSameFramesWithEveryWord) {
    DatagramRelay::Options options;
    options.seed = 21;
    options.roundTripMs = 100;
    options.jitterMs = 10;
    options.lossPercent = 2;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= 900 && guest_.ran.size() >= 900; }))
        << host_.session->endLine() << " / " << guest_.session->endLine();
    EXPECT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
    EXPECT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    EXPECT_GT(relay_->dropped(), 0u) << "the relay lost nothing: the case tested no loss";
    ExpectSameFramesWithEveryWord(900);
    // Every 60th frame's checksum was compared: 15 checks agreed, or the session would have ended out of step.
    EXPECT_GE(host_.session->lockstep()->frame(), 900u);
}

TEST_F(NetplayDatagramTest, ATwoSecondSilenceHoldsAndRecoversWithEveryWord) {
    DatagramRelay::Options options;
    options.roundTripMs = 40;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= 200 && guest_.ran.size() >= 200; }));
    relay_->silence(2000);
    const size_t before = host_.ran.size();
    const uint32_t heldBefore = host_.session->heldFrames();
    ASSERT_TRUE(Run([&] { return relay_->silencesEnded() >= 1; }));
    // The host held for the guest's words (how many frames it ran meanwhile depends on the machine's pace).
    EXPECT_GT(host_.session->heldFrames(), heldBefore) << "the host ran on through the silence";
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= before + 400 && guest_.ran.size() >= before + 400; }))
        << host_.session->endLine() << " / " << guest_.session->endLine();
    EXPECT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
    EXPECT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    EXPECT_GT(relay_->dropped(), 0u);
    ExpectSameFramesWithEveryWord(before + 400);
}

// The line stays silent until both sides have ended. Both run on this test's one thread, so a stall of that thread
// on a busy machine is each side's own, which each rightly forgives: a silence of a fixed length could end before the
// sides had counted out their rule, and the two would hear each other again.
TEST_F(NetplayDatagramTest, ASilencePastTheRuleEndsBothSidesAsDisconnected) {
    DatagramRelay::Options options;
    options.roundTripMs = 40;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= 100; }));
    relay_->silence(kWaitMs);
    ASSERT_TRUE(Run([&] {
        return host_.session->state() == SessionState::kEnded && guest_.session->state() == SessionState::kEnded;
    }));
    for (const Side* side : {&host_, &guest_}) {
        EXPECT_EQ(side->session->endReason(), EndReason::kSilent) << side->session->endLine();
        EXPECT_NE(side->session->endLine().find("disconnected"), std::string::npos) << side->session->endLine();
    }
}

TEST_F(NetplayDatagramTest, AStrangersDatagramsAndAFloodToThePlayingHostLeaveTheMatchGoingOn) {
    DatagramRelay::Options options;
    options.roundTripMs = 40;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= 100; }));
    SOCKET stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((u_short)host_.session->port());
    std::mt19937 random(3);
    uint32_t sent = 0;
    uint32_t nonEmpty = 0;  // an empty datagram first in line is taken by ENet unseen: only the others must count
    // About 1,000 datagrams a second for 3 s: random bytes of random sizes, a few of them empty. At most 32 wait
    // unread at a time, so the kernel's receive buffer never overflows on a slow machine and every datagram the
    // stranger sends reaches the host to be dropped and counted.
    const uint32_t droppedBefore = host_.session->link()->counters().dropped;
    auto counted = [&] { return host_.session->link()->counters().dropped - droppedBefore; };
    auto unread = [&] { return (int64_t)nonEmpty - (int64_t)counted(); };
    const DWORD start = GetTickCount();
    ASSERT_TRUE(Run([&] { return GetTickCount() - start >= 3000; },
                    [&] {
                        const uint32_t due = (GetTickCount() - start) + 1;
                        while (sent < due && unread() < 32) {
                            std::vector<char> bytes(random() % 1200);
                            for (char& b : bytes) b = (char)random();
                            sendto(stranger, bytes.data(), (int)bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                   sizeof(to));
                            ++sent;
                            if (!bytes.empty()) ++nonEmpty;
                        }
                    }));
    closesocket(stranger);
    const size_t after = host_.ran.size();
    ASSERT_TRUE(Run([&] {
        return host_.ran.size() >= after + 200 && guest_.ran.size() >= after + 200 && unread() <= 0;
    })) << host_.session->endLine() << " / " << guest_.session->endLine() << "; " << unread() << " of " << nonEmpty
        << " stranger's datagrams not counted";
    EXPECT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
    EXPECT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    EXPECT_GT(sent, 0u);
    EXPECT_GE(counted(), nonEmpty) << "of " << sent << " sent";
    EXPECT_LE(counted(), sent);
    ExpectSameFramesWithEveryWord(after + 200);
}

}  // namespace

// A join given a longer limit than kJoinLimitMs (a test's, a room's) waits that long for a host that does not
// answer: the link's connect has the session's limit, not a shorter one of its own.
TEST_F(NetplayDatagramTest, AJoinsOwnLimitHoldsForTheLinksConnectToo) {
    // A port that takes the connect and never answers it.
    SOCKET silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int length = (int)sizeof(address);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    SessionOptions options = Options();
    options.joinLimitMs = kJoinLimitMs + 1500;
    const DWORD start = GetTickCount();
    guest_.session = Session::join("127.0.0.1", ntohs(address.sin_port), options, start);
    ASSERT_TRUE(Run([&] { return guest_.session->state() == SessionState::kEnded; }));
    const DWORD took = GetTickCount() - start;
    closesocket(silent);
    EXPECT_EQ(guest_.session->endReason(), EndReason::kUnreachable) << guest_.session->endLine();
    EXPECT_NE(guest_.session->endLine().find("cannot reach 127.0.0.1:"), std::string::npos) << guest_.session->endLine();
    EXPECT_GE(took, options.joinLimitMs - 20) << "ended before the join's own limit";
}
