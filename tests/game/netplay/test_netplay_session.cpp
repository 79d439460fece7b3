// Sessions over the in-process fake link (fake_link.h), on a virtual clock: a host and a joining side greet each
// other, agree on the seed and the delays, and run the same frames with the same words and checks however the link
// loses, repeats and reorders packets; the time sync holds at long round trips without the sides waiting in turn;
// a checksum changed on one side is caught as out of step on both. Packets that are not the match's are dropped and
// counted, a peer that keeps sending them is ended, and every other end has its one line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/netplay/netplay_session.h"
#include "tests/game/netplay/fake_link.h"

using namespace netplay;
using netplay::testing::FakeLink;
using netplay::testing::FakeLinkConditions;
using netplay::testing::MakeFakeLinks;

namespace {

constexpr uint16_t kVersion = 5;
constexpr uint8_t kButtonBit = 0x10;

SessionOptions Options(int delay = -1, bool lockstep = true, uint8_t playOptions = kOptionRandomSpecialPieces) {
    SessionOptions options;
    options.gameVersion = kVersion;
    options.playOptions = playOptions;
    options.delay = delay;
    options.lockstep = lockstep;
    return options;
}

std::vector<uint8_t> Encode(const Message& message) {
    std::vector<uint8_t> out;
    encodeMessage(message, out);
    return out;
}

// One side of a scripted session: its word for each frame it gives, the words of the frames it ran (as last run)
// and a running checksum of them (the stand-in for the game's state), kept per frame so that a put-back can take
// the state back.
struct Player {
    std::unique_ptr<Session> session;
    FakeLink* link = nullptr;  // the session's own, for the test's hooks
    Session::TickMode mode;    // default: lockstep frames; a match's play: predicted ones
    uint32_t given = 0;
    std::vector<std::pair<int, int>> ran;
    std::vector<uint32_t> states{2166136261u};  // states[f]: the state before frame f
    std::vector<uint32_t> checksGiven;           // the checksum given at each check point, in order
    uint32_t tamperAt = 0;  // a check point whose checksum this side changes (0: none)
    bool useKeys = false;   // the word from keys read a tick each (nextKeys, read once) instead of wordFor
    uint8_t nextKeys = 0;

    uint8_t wordFor(uint32_t frame) const {
        const int side = session->localSide();
        return (uint8_t)((frame * (side ? 7u : 13u) + (side ? 3u : 0u)) % 0x80);
    }
    // One tick of play: runs the frames the session plans and gives the checks when one is due.
    void tick(uint32_t now) {
        session->poll(now);
        if (session->state() != SessionState::kPlaying) return;
        const uint8_t keys = nextKeys;
        nextKeys = 0;
        const FramePlan plan = useKeys ? session->tickWithKeys(now, mode, keys)
                                       : session->tick(now, mode, [this] { return wordFor(given++); });
        if (!plan.runs) return;
        ran.resize(plan.first);
        states.resize(plan.first + 1);
        for (uint32_t f = plan.first; f < plan.first + (uint32_t)plan.count(); ++f) {
            int words[2];
            session->wordsOf(f, words);
            ran.push_back({words[0], words[1]});
            const uint32_t state = (states.back() ^ (uint32_t)(words[0] << 8 | words[1])) * 16777619u;
            states.push_back(state);
            if ((f + 1) % kCheckInterval == 0) session->putCheck(f + 1, f + 1 == tamperAt ? state + 1 : state);
        }
    }
    uint32_t settled() const { return session->engine() ? session->engine()->settled() : 0u; }
    uint32_t syncWaits() const { return session->engine() ? session->engine()->counters().syncWaits : 0u; }
};

bool Ended(const Player& p) { return p.session->state() == SessionState::kEnded; }

// The true words of frame f: each side's n-th word lands D frames after it was given, the first D are empty.
std::pair<int, int> Truth(const Player& host, const Player& guest, size_t f, int d) {
    if (f < (size_t)d) return {0, 0};
    return {host.wordFor((uint32_t)(f - d)), guest.wordFor((uint32_t)(f - d))};
}

class NetplaySessionTest : public ::testing::Test {
   protected:
    // Ticks both players, each `stepMs` of the virtual clock (the guest `guestLagMs` after the host within it),
    // until `done`. False when the clock has gone `limitMs` on without it: a bound far past what any case needs.
    bool Run(Player& a, Player& b, const std::function<bool()>& done, uint32_t limitMs = 600000) {
        const uint32_t start = now_;
        while (!done()) {
            if (now_ - start > limitMs) return false;
            now_ += stepMs_;
            if (a.session) a.tick(now_);
            if (b.session) b.tick(now_ + guestLagMs_);
        }
        return true;
    }
    // A host and a joining side over a fake link in `conditions`, greeted and playing.
    void Connect(Player& host, Player& guest, const SessionOptions& hostOptions, const SessionOptions& guestOptions,
                 const FakeLinkConditions& conditions = FakeLinkConditions(), LinkKind kind = LinkKind::kDatagram) {
        auto links = MakeFakeLinks(conditions, kind);
        wire_ = links.wire;
        host.link = links.ends[0].get();
        guest.link = links.ends[1].get();
        host.session = Session::host(std::move(links.ends[0]), hostOptions, now_);
        guest.session = Session::join(std::move(links.ends[1]), guestOptions, now_);
        ASSERT_TRUE(Run(host, guest, [&] {
            return host.session->state() >= SessionState::kPlaying && guest.session->state() >= SessionState::kPlaying;
        }));
    }

    uint32_t now_ = 100000;
    uint32_t stepMs_ = 12;
    uint32_t guestLagMs_ = 0;
    std::shared_ptr<netplay::testing::FakeWire> wire_;
};

}  // namespace

// Lockstep: -delay sets D, else the host measures it. Rollback: -delay sets L (1 when nobody asks), D is measured.
// The measure: with a 10 ms tick and a 100 ms round trip every ping comes back in exactly 100 ms, so D is
// 100 / 24 + 1 = 5; at 40 ms, 40 / 24 + 1 = 2; at 300 ms, 13, kept to 8.
TEST_F(NetplaySessionTest, GreetingAgreesOnSeedAndDelays) {
    const struct {
        const char* name;
        bool lockstep;
        int hostDelay;
        int guestDelay;
        uint32_t roundTripMs;
        int delay;       // D
        int localDelay;  // L (0 in lockstep)
    } cases[] = {
        {"lockstep, measured at 100 ms", true, -1, -1, 100, 5, 0},
        {"lockstep, measured at 40 ms", true, -1, -1, 40, 2, 0},
        {"lockstep, measured at 300 ms", true, -1, -1, 300, 8, 0},
        {"lockstep, the host's", true, 3, -1, 100, 3, 0},
        {"lockstep, the joining side's wish", true, -1, 6, 100, 6, 0},
        {"lockstep, the host's over the wish", true, 0, 5, 100, 0, 0},
        {"rollback, L by default", false, -1, -1, 100, 5, 1},
        {"rollback, the host's L", false, 4, -1, 40, 2, 4},
        {"rollback, the joining side's wish for L", false, -1, 0, 100, 5, 0},
        {"rollback, the host's L over the wish", false, 2, 7, 100, 5, 2},
    };
    stepMs_ = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player host, guest;
        FakeLinkConditions conditions;
        conditions.roundTripMs = c.roundTripMs;
        Connect(host, guest, Options(c.hostDelay, c.lockstep), Options(c.guestDelay, c.lockstep), conditions);
        ASSERT_EQ(host.session->state(), SessionState::kPlaying) << host.session->endLine();
        ASSERT_EQ(guest.session->state(), SessionState::kPlaying) << guest.session->endLine();
        EXPECT_EQ(host.session->localSide(), 0);
        EXPECT_EQ(guest.session->localSide(), 1);
        EXPECT_EQ(host.session->pingRoundTripMs(), c.roundTripMs);
        EXPECT_EQ(host.session->delay(), c.delay);
        EXPECT_EQ(guest.session->delay(), c.delay);
        EXPECT_EQ(host.session->localDelay(), c.localDelay);
        EXPECT_EQ(guest.session->localDelay(), c.localDelay);
        EXPECT_EQ(guest.session->lockstepMode(), c.lockstep);
        EXPECT_EQ(host.session->seed(), guest.session->seed());
        EXPECT_EQ(host.session->sessionId(), guest.session->sessionId());
        EXPECT_NE(host.session->sessionId(), 0u);
    }
}

// The seed is the host's clock at the start, mixed. Worked out by hand: the sessions begin at 100000 with a 10 ms
// tick over a 100 ms round trip; the hellos cross by 100060, where the host sends its first ping; each comes back
// 100 ms later and the next leaves 200 ms after the one before (the spacing), so the fifth leaves at 100860 and
// its pong starts play at 100960: 100960 * 2654435761 mod 2^32, made odd, is 3055029345. A seed the host was given
// is used as it is.
TEST_F(NetplaySessionTest, TheSeedIsTheHostsClockAtTheStartOrItsOwnChoice) {
    stepMs_ = 10;
    FakeLinkConditions conditions;
    conditions.roundTripMs = 100;
    for (uint32_t chosen : {0u, 12345u}) {
        SCOPED_TRACE(chosen == 0 ? "from the clock" : "chosen");
        now_ = 100000;
        Player host, guest;
        SessionOptions hostOptions = Options();
        hostOptions.seed = chosen;
        Connect(host, guest, hostOptions, Options(), conditions);
        EXPECT_EQ(host.session->seed(), chosen == 0 ? 3055029345u : chosen);
        EXPECT_EQ(guest.session->seed(), host.session->seed());
    }
}

// Hellos that differ in what the two builds must share are refused on both sides, each naming what differs.
TEST_F(NetplaySessionTest, SidesThatDifferAreRefusedOnBothWithTheirLine) {
    const struct {
        const char* name;
        bool hostLockstep, guestLockstep;
        LinkKind hostLink, guestLink;
        const char* hostLine;
        const char* guestLine;
    } cases[] = {
        {"modes", true, false, LinkKind::kDatagram, LinkKind::kDatagram,
         "cannot play: play mode differs (ours lockstep, theirs rollback; -lockstep chooses lockstep)",
         "cannot play: play mode differs (ours rollback, theirs lockstep; -lockstep chooses lockstep)"},
        {"modes the other way", false, true, LinkKind::kDatagram, LinkKind::kDatagram,
         "cannot play: play mode differs (ours rollback, theirs lockstep; -lockstep chooses lockstep)",
         "cannot play: play mode differs (ours lockstep, theirs rollback; -lockstep chooses lockstep)"},
        {"links", false, false, LinkKind::kStream, LinkKind::kDatagram,
         "cannot play: network link differs (ours stream, theirs datagrams; -tcp chooses the stream)",
         "cannot play: network link differs (ours datagrams, theirs stream; -tcp chooses the stream)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto links = MakeFakeLinks(FakeLinkConditions(), c.hostLink, c.guestLink);
        Player host, guest;
        host.session = Session::host(std::move(links.ends[0]), Options(-1, c.hostLockstep), now_);
        guest.session = Session::join(std::move(links.ends[1]), Options(-1, c.guestLockstep), now_);
        ASSERT_TRUE(Run(host, guest, [&] { return Ended(host) && Ended(guest); }));
        EXPECT_EQ(host.session->endReason(), EndReason::kMismatch);
        EXPECT_EQ(guest.session->endReason(), EndReason::kMismatch);
        EXPECT_EQ(host.session->endLine(), c.hostLine);
        EXPECT_EQ(guest.session->endLine(), c.guestLine);
    }
}

// Both sides run the same frames with the same words; each side's word lands D frames later; checks agree; and
// the control: one side's checksum changed at a check point ends both sides out of step at that frame.
TEST_F(NetplaySessionTest, LockstepRunsTheSameFramesAndCatchesADifference) {
    const struct {
        const char* name;
        int delay;
        uint32_t hostTamper;
        uint32_t guestTamper;
    } cases[] = {
        {"in step, delay 2", 2, 0, 0},
        {"in step, delay 0", 0, 0, 0},
        {"host's state changed at frame 120", 2, 120, 0},
        {"joining side's state changed at frame 180", 1, 0, 180},
    };
    FakeLinkConditions conditions;
    conditions.roundTripMs = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player host, guest;
        Connect(host, guest, Options(c.delay), Options(), conditions);
        host.tamperAt = c.hostTamper;
        guest.tamperAt = c.guestTamper;
        const uint32_t tamper = c.hostTamper + c.guestTamper;
        ASSERT_TRUE(Run(host, guest, [&] {
            return (host.ran.size() >= 400 && guest.ran.size() >= 400) || Ended(host) || Ended(guest);
        }));
        if (tamper == 0) {
            ASSERT_FALSE(Ended(host)) << host.session->endLine();
            ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
            EXPECT_GE(host.session->lockstep()->checksCompared(), 5u);
            EXPECT_GE(guest.session->lockstep()->checksCompared(), 5u);
        } else {
            ASSERT_TRUE(Run(host, guest, [&] { return Ended(host) && Ended(guest); }));
            const std::string line = "out of step at frame " + std::to_string(tamper);
            EXPECT_EQ(host.session->endLine(), line);
            EXPECT_EQ(guest.session->endLine(), line);
            EXPECT_EQ(host.session->endReason(), EndReason::kOutOfStep);
            EXPECT_EQ(guest.session->endReason(), EndReason::kOutOfStep);
        }
        const size_t common = std::min(host.ran.size(), guest.ran.size());
        ASSERT_GE(common, tamper);
        for (size_t f = 0; f < common; ++f) {
            ASSERT_EQ(host.ran[f], guest.ran[f]) << "frame " << f;
            ASSERT_EQ(host.ran[f], Truth(host, guest, f, c.delay)) << "frame " << f;
        }
    }
}

// Whatever the link does to the words' packets, both sides settle the same frames with the true words and their
// checks all agree: in a match's play (predicting, putting back) and in lockstep. Each case shows its fault
// happened (the wire's tally) and, at loss, that the receiving side measured some.
TEST_F(NetplaySessionTest, LostRepeatedAndReorderedPacketsSettleTheSameFrames) {
    struct Case {
        const char* name;
        FakeLinkConditions conditions;
    };
    auto conditions = [](uint32_t seed, int loss, int burst, int burstEvery, int duplicate, uint32_t jitter,
                         uint32_t resendMs = 0) {
        FakeLinkConditions c;
        c.resendMs = resendMs;
        c.roundTripMs = 80;
        c.seed = seed;
        c.lossPercent = loss;
        c.burstLength = burst;
        c.burstEveryPackets = burstEvery;
        c.duplicatePercent = duplicate;
        c.jitterMs = jitter;
        return c;
    };
    const Case cases[] = {
        {"no loss", conditions(1, 0, 0, 0, 0, 0)},
        {"2% lost", conditions(2, 2, 0, 0, 0, 0)},
        {"5% lost", conditions(3, 5, 0, 0, 0, 0)},
        {"10% lost", conditions(4, 10, 0, 0, 0, 0)},
        {"bursts of 3", conditions(5, 0, 3, 40, 0, 0)},
        {"bursts of 10", conditions(6, 0, 10, 100, 0, 0)},
        {"duplicates", conditions(7, 0, 0, 0, 20, 0)},
        {"reordered within 30 ms", conditions(8, 0, 0, 0, 0, 30)},
        {"all at once", conditions(9, 5, 5, 200, 10, 30)},
        // A link whose resends have slowed (a stalling peer makes the round trip look long): a check comes 6 s
        // after the words of its frames, and the frames go on.
        {"checks resent 6 s late", conditions(10, 10, 0, 0, 0, 0, 6000)},
    };
    for (bool lockstep : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lockstep ? ", lockstep" : ", rollback"));
            Player host, guest;
            // Slow resends from the start of play on (a greeting that slow would run past the join's limit).
            FakeLinkConditions greeting = c.conditions;
            greeting.resendMs = 0;
            Connect(host, guest, Options(-1, lockstep), Options(-1, lockstep), greeting);
            wire_->conditions.resendMs = c.conditions.resendMs;
            const uint32_t resentInGreeting = wire_->tally.resent;
            for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
            constexpr uint32_t kFrames = 3000;
            ASSERT_TRUE(Run(host, guest, [&] {
                return (host.settled() >= kFrames && guest.settled() >= kFrames) || Ended(host) || Ended(guest);
            }));
            ASSERT_FALSE(Ended(host) || Ended(guest))
                << "host: " << host.session->endLine() << "; joining side: " << guest.session->endLine();
            const int d = host.session->delay();
            ASSERT_EQ(guest.session->delay(), d);
            for (size_t f = 0; f < kFrames; ++f) {
                ASSERT_EQ(host.ran[f], Truth(host, guest, f, d)) << "frame " << f;
                ASSERT_EQ(guest.ran[f], Truth(host, guest, f, d)) << "frame " << f;
            }
            EXPECT_GE(host.session->lockstep()->checksCompared(), kFrames / kCheckInterval - 2);
            EXPECT_GE(guest.session->lockstep()->checksCompared(), kFrames / kCheckInterval - 2);
            EXPECT_EQ(host.session->lockstep()->outOfStepFrame(), 0u);
            const auto& tally = wire_->tally;
            if (c.conditions.lossPercent > 0 || c.conditions.burstLength > 0) {
                EXPECT_GT(tally.lost, 0u);
            }
            if (c.conditions.resendMs > 0) {
                EXPECT_GT(tally.resent, resentInGreeting) << "no check came late";
            }
            if (c.conditions.duplicatePercent > 0) {
                EXPECT_GT(tally.duplicated, 0u);
            }
            if (c.conditions.jitterMs > 0) {
                EXPECT_GT(tally.overtaken, 0u);
            }
            EXPECT_EQ(host.session->malformedPackets() + guest.session->malformedPackets(), 0u);
        }
    }
}

// The NET line's figures: the round trip on both sides (the link's), the loss each side measures from the packet
// numbers, the frames the last put-back ran again, the bytes each way.
TEST_F(NetplaySessionTest, TheFiguresForTheNetLineAreThereOnBothSides) {
    FakeLinkConditions conditions;
    conditions.roundTripMs = 120;
    conditions.lossPercent = 10;
    conditions.seed = 11;
    Player host, guest;
    Connect(host, guest, Options(-1, false), Options(-1, false), conditions);
    for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 2000 && guest.settled() >= 2000; }));
    for (const Player* p : {&host, &guest}) {
        SCOPED_TRACE(p == &host ? "host" : "joining side");
        EXPECT_EQ(p->session->roundTripMs(), 121u) << "the fake link's own measure";
        // 10% lost at random over the last 128 packets: far outside 3..25 would be a wrong count.
        EXPECT_GE(p->session->lossPercent(), 3);
        EXPECT_LE(p->session->lossPercent(), 25);
        EXPECT_GT(p->session->bytesSent(), 2000u * 28u) << "a packet a tick at least, with its headers";
        EXPECT_GT(p->session->bytesReceived(), 0u);
        EXPECT_GT(p->session->engine()->counters().rollbacks, 0u);
        EXPECT_GT(p->session->lastRunAgain(), 0u);
        EXPECT_LE(p->session->lastRunAgain(), (uint32_t)kRollbackFrames + 1);
    }
    // Without loss the measure says none.
    Player a, b;
    FakeLinkConditions clean;
    clean.roundTripMs = 40;
    Connect(a, b, Options(), Options(), clean);
    ASSERT_TRUE(Run(a, b, [&] { return a.ran.size() >= 500 && b.ran.size() >= 500; }));
    EXPECT_EQ(a.session->lossPercent(), 0);
    EXPECT_EQ(b.session->lossPercent(), 0);
}

// At 2% loss and a 100 ms round trip, once the time sync has settled no frame of a match's play waits for words:
// every packet lost is covered by the next within the frames run ahead.
TEST_F(NetplaySessionTest, NoFrameIsHeldAtTwoPercentLossOnceSettled) {
    FakeLinkConditions conditions;
    conditions.roundTripMs = 100;
    conditions.jitterMs = 6;
    conditions.lossPercent = 2;
    conditions.seed = 21;
    guestLagMs_ = 5;
    Player host, guest;
    Connect(host, guest, Options(-1, false), Options(-1, false), conditions);
    for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 800 && guest.settled() >= 800; }));
    const uint32_t heldBefore[2] = {host.session->heldFrames(), guest.session->heldFrames()};
    const uint32_t lostBefore = wire_->tally.lost;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 6000 && guest.settled() >= 6000; }));
    EXPECT_GT(wire_->tally.lost, lostBefore + 50) << "the case lost too few packets to show anything";
    EXPECT_EQ(host.session->heldFrames(), heldBefore[0]);
    EXPECT_EQ(guest.session->heldFrames(), heldBefore[1]);
}

// The time sync at long round trips, with and without a stall of the joining side at the start (the host runs ahead
// and is brought back): once settled, fewer than 10 waits a minute on each side (80 s of play at 12 ms a frame
// less the 20 s to settle). The settle span after a wait follows the round trip, so readings of a lead already
// waited off are not counted again.
TEST_F(NetplaySessionTest, TheTimeSyncHoldsAtLongRoundTrips) {
    const struct {
        uint32_t roundTripMs;
        uint32_t guestLagMs;  // the joining side's ticks this much after the host's
        uint32_t stallMs;     // the joining side stalls this long as play starts
    } cases[] = {{250, 0, 0}, {250, 7, 300}, {250, 0, 300}, {400, 0, 0}, {400, 7, 300}, {400, 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.roundTripMs) + " ms, lag " + std::to_string(c.guestLagMs) + " ms, stall " +
                     std::to_string(c.stallMs) + " ms");
        FakeLinkConditions conditions;
        conditions.roundTripMs = c.roundTripMs;
        conditions.jitterMs = 8;
        conditions.seed = c.roundTripMs + c.guestLagMs + c.stallMs;
        guestLagMs_ = c.guestLagMs;
        Player host, guest;
        Connect(host, guest, Options(-1, false), Options(-1, false), conditions);
        for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
        const uint32_t startedAt = now_;
        Player none;
        ASSERT_TRUE(Run(host, none, [&] { return now_ - startedAt >= c.stallMs; }));
        // Settled: 20 s of play.
        ASSERT_TRUE(Run(host, guest, [&] { return now_ - startedAt >= 20000; }));
        const uint32_t waits[2] = {host.syncWaits(), guest.syncWaits()};
        const uint32_t held[2] = {host.session->heldFrames(), guest.session->heldFrames()};
        const uint32_t settled[2] = {host.settled(), guest.settled()};
        ASSERT_TRUE(Run(host, guest, [&] { return now_ - startedAt >= 80000; }));
        ASSERT_FALSE(Ended(host)) << host.session->endLine();
        ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
        EXPECT_LT(host.syncWaits() - waits[0], 10u);
        EXPECT_LT(guest.syncWaits() - waits[1], 10u);
        // At 250 ms a word comes within R + L frames: none is held once settled (each packet carries the words of
        // a whole round trip, or the newest would wait a trip for the ack). At 400 ms the one-way trip alone is
        // more than R + L frames: holds are the link's, not the sync's.
        if (c.roundTripMs == 250) {
            EXPECT_EQ(host.session->heldFrames(), held[0]);
            EXPECT_EQ(guest.session->heldFrames(), held[1]);
        }
        // The minute was played, not held away.
        EXPECT_GT(host.settled() - settled[0], 3000u);
        EXPECT_GT(guest.settled() - settled[1], 3000u);
        for (size_t f = 0; f < std::min(host.settled(), guest.settled()); ++f) {
            ASSERT_EQ(host.ran[f], guest.ran[f]) << "frame " << f;
        }
    }
    guestLagMs_ = 0;
}

// Packets that are not the match's reach the playing joining side from its peer: another session's, malformed
// ones, an acknowledgement of words never sent, a flood of a hundred at once. Each is dropped and counted, and the
// session goes on with the same frames on both sides.
TEST_F(NetplaySessionTest, HostilePacketsAreDroppedAndCounted) {
    const uint8_t words[4] = {1, 2, 3, 4};
    Player host, guest;
    FakeLinkConditions conditions;
    conditions.roundTripMs = 40;
    Connect(host, guest, Options(-1, false), Options(-1, false), conditions);
    for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 200 && guest.settled() >= 200; }));
    const uint32_t id = guest.session->sessionId();
    const uint32_t frame = guest.session->engine()->remoteEnd();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int foreign, malformed;
    } cases[] = {
        {"words of another session", Encode(Message::inputs(frame, words, 4, 0, id + 1, 1u << 30, 0)), 1, 0},
        {"a check of another session", Encode(Message::check(240, 1, id ^ 0x100)), 1, 0},
        {"a leave of another session", Encode(Message::leave(id + 7)), 1, 0},
        {"cut short", std::vector<uint8_t>{6, 18, 0, 0}, 0, 1},
        {"bytes after the message", [&] {
             std::vector<uint8_t> b = Encode(Message::check(240, 1, id));
             b.push_back(0);
             return b;
         }(), 0, 1},
        {"an unknown type", std::vector<uint8_t>{0x42, 0}, 0, 1},
        {"a word with bit 7", [&] {
             std::vector<uint8_t> b = Encode(Message::inputs(frame, words, 4, 0, id, 5, 0));
             b.back() = 0x80;
             return b;
         }(), 0, 1},
        {"an ack past what was sent", Encode(Message::inputs(frame, words, 0, 0, id, 6, 0x7FFFFFFF)), 0, 1},
        {"empty", std::vector<uint8_t>{}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t foreign = guest.session->foreignPackets(), malformed = guest.session->malformedPackets();
        // The foreign words carry a sequence far ahead: were they read, the loss measure would jump to all lost.
        guest.link->injectFromPeer(c.bytes);
        const uint32_t ranBefore = guest.settled();
        ASSERT_TRUE(Run(host, guest, [&] { return guest.settled() >= ranBefore + 120 || Ended(guest); }));
        ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
        EXPECT_EQ(guest.session->foreignPackets() - foreign, (uint32_t)c.foreign);
        EXPECT_EQ(guest.session->malformedPackets() - malformed, (uint32_t)c.malformed);
        EXPECT_EQ(guest.session->lossPercent(), 0);
    }
    // A flood: a hundred at once.
    for (int i = 0; i < 100; ++i) guest.link->injectFromPeer({(uint8_t)i, 0xFF, 0xFF});
    const uint32_t at = guest.settled();
    ASSERT_TRUE(Run(host, guest, [&] { return guest.settled() >= at + 600 || Ended(guest) || Ended(host); }));
    ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
    ASSERT_FALSE(Ended(host)) << host.session->endLine();
    EXPECT_GE(guest.session->malformedPackets(), 106u);
    const size_t common = std::min(host.settled(), guest.settled());
    for (size_t f = 0; f < common; ++f) ASSERT_EQ(host.ran[f], guest.ran[f]) << "frame " << f;
    EXPECT_EQ(guest.session->lockstep()->outOfStepFrame(), 0u);
}

// A peer that keeps sending garbage, ten packets a tick, is ended with a line that says so; the rate a side forgives
// is not reached by the flood above.
TEST_F(NetplaySessionTest, APeerThatKeepsSendingGarbageIsEnded) {
    Player host, guest;
    Connect(host, guest, Options(-1, false), Options(-1, false));
    ASSERT_TRUE(Run(host, guest, [&] { return guest.ran.size() >= 100; }));
    ASSERT_TRUE(Run(host, guest, [&] {
        for (int i = 0; i < 10; ++i) guest.link->injectFromPeer({0x42, 0x00});
        return Ended(guest);
    }));
    EXPECT_EQ(guest.session->endReason(), EndReason::kGarbage);
    EXPECT_EQ(guest.session->endLine().rfind("the other side keeps sending packets that are not ours (", 0), 0u)
        << guest.session->endLine();
    EXPECT_NE(guest.session->endLine().find("a message of unknown type"), std::string::npos) << guest.session->endLine();
    EXPECT_GT(guest.session->malformedPackets(), (uint32_t)kGarbageLimit);
}

// In play a ping or pong can only be a late one of the greeting's: a few are passed over; a peer that keeps sending
// them is ended as sending garbage, and none is answered.
TEST_F(NetplaySessionTest, PingsAndPongsInPlayPastTheirRateEndTheSessionAsGarbage) {
    for (const bool pings : {true, false}) {
        SCOPED_TRACE(pings ? "pings" : "pongs");
        const std::vector<uint8_t> bytes = Encode(pings ? Message::ping(77) : Message::pong(77));
        Player host, guest;
        Connect(host, guest, Options(-1, false), Options(-1, false));
        ASSERT_TRUE(Run(host, guest, [&] { return guest.ran.size() >= 100; }));
        for (int i = 0; i < kPongsPerSecond; ++i) guest.link->injectFromPeer(bytes);
        const size_t at = guest.ran.size();
        ASSERT_TRUE(Run(host, guest, [&] { return guest.ran.size() >= at + 120 || Ended(guest); }));
        ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
        EXPECT_EQ(guest.session->excessPackets(), 0u);
        ASSERT_TRUE(Run(host, guest, [&] {
            for (int i = 0; i < 10; ++i) guest.link->injectFromPeer(bytes);
            return Ended(guest);
        }));
        EXPECT_EQ(guest.session->endReason(), EndReason::kGarbage);
        EXPECT_EQ(guest.session->endLine().rfind("the other side keeps sending packets that are not ours (", 0), 0u)
            << guest.session->endLine();
        EXPECT_NE(guest.session->endLine().find("pings in play"), std::string::npos) << guest.session->endLine();
        EXPECT_GT(guest.session->excessPackets(), (uint32_t)kGarbageLimit);
        ASSERT_TRUE(Run(host, guest, [&] { return Ended(host); }));
        EXPECT_EQ(host.session->excessPackets(), 0u) << "the joining side answered a ping in play";
    }
}

// Sends that fail: unreliable ones (words) are covered by the next packet, so play goes on with every word; a
// reliable one (a check) ends the session with its line.
TEST_F(NetplaySessionTest, AFailedSendLosesNoWordsOrEndsTheSession) {
    Player host, guest;
    Connect(host, guest, Options(-1, false), Options(-1, false));
    for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 100 && guest.settled() >= 100; }));
    host.link->failUnreliable = true;
    const uint32_t given = host.given;
    ASSERT_TRUE(Run(host, guest, [&] { return host.given >= given + 8; }));
    host.link->failUnreliable = false;
    ASSERT_TRUE(Run(host, guest, [&] { return host.settled() >= 400 && guest.settled() >= 400; }));
    for (size_t f = 0; f < 400; ++f) ASSERT_EQ(guest.ran[f], Truth(host, guest, f, host.session->delay())) << "frame " << f;
    host.link->failReliable = true;
    ASSERT_TRUE(Run(host, guest, [&] { return Ended(host); }));
    EXPECT_EQ(host.session->endReason(), EndReason::kConnectionLost);
    EXPECT_EQ(host.session->endLine(), "connection lost (a message could not be sent)");
}

// Before play a side answers a few pings a second however many come, and the host's own are spaced.
TEST_F(NetplaySessionTest, PingsBeforePlayAreRateLimited) {
    auto links = MakeFakeLinks(FakeLinkConditions());
    FakeLink* peer = links.ends[0].get();
    Player guest, none;
    guest.link = links.ends[1].get();
    guest.session = Session::join(std::move(links.ends[1]), Options(), now_);
    peer->sendReliable(Encode(Message::hello(kVersion, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep)).data(),
                       Encode(Message::hello(kVersion, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep)).size());
    const uint32_t start = now_;
    ASSERT_TRUE(Run(guest, none, [&] {
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t> ping = Encode(Message::ping(now_ + i));
            peer->sendReliable(ping.data(), ping.size());
        }
        peer->service(now_);
        return now_ - start >= 3000;
    }));
    ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
    int pongs = 0;
    std::vector<uint8_t> packet;
    while (peer->receive(packet)) {
        Message m;
        if (decodePacket(packet.data(), packet.size(), m) == DecodeError::kNone && m.type == MessageType::kPong) ++pongs;
    }
    // 20 a tick for 3 s came; at most kPongsPerSecond a second went back.
    EXPECT_GT(pongs, 0);
    EXPECT_LE(pongs, 4 * kPongsPerSecond);
}

TEST_F(NetplaySessionTest, LeavingTellsTheOtherSide) {
    for (int leaver : {0, 1}) {
        SCOPED_TRACE(leaver == 0 ? "the host leaves" : "the joining side leaves");
        Player players[2];
        FakeLinkConditions conditions;
        conditions.roundTripMs = 40;
        Connect(players[0], players[1], Options(), Options(), conditions);
        ASSERT_TRUE(Run(players[0], players[1], [&] { return players[0].ran.size() >= 100; }));
        players[leaver].session->leave();
        EXPECT_EQ(players[leaver].session->endReason(), EndReason::kWeLeft);
        EXPECT_EQ(players[leaver].session->endLine(), "you left");
        Player& other = players[1 - leaver];
        ASSERT_TRUE(Run(other, players[leaver], [&] { return Ended(other); }));
        EXPECT_EQ(other.session->endReason(), EndReason::kOpponentLeft);
        EXPECT_EQ(other.session->endLine(), "opponent left");
    }
}

// A joining side against a hand-made host on the other end of the link that greets it and then misbehaves.
TEST_F(NetplaySessionTest, AHostileHostEndsTheSessionWithItsLine) {
    const Message hello = Message::hello(kVersion, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep);
    const Message start = Message::start(77, 2, 0, 99);
    const uint8_t words[10] = {};
    auto with = [](Message m, void (*change)(Message&)) {
        change(m);
        return m;
    };
    const struct {
        const char* name;
        std::vector<Message> messages;  // sent reliable, in order, after the link is up
        std::vector<uint8_t> raw;       // or these bytes
        int how;                        // 0 keep open, 1 close, 2 the link breaks
        EndReason reason;
        const char* line;
    } cases[] = {
        {"wrong magic", {}, {1, 15, 'H', 'T', 'T', 'P'}, 0, EndReason::kGarbage,
         "the other side sent a greeting that is not from this game"},
        {"text", {}, {'h', 'e', 'l', 'l', 'o', '\n'}, 0, EndReason::kGarbage,
         "the other side sent a message of unknown type"},
        {"wrong game version", {Message::hello(kVersion + 1, kOptionRandomSpecialPieces, 2, kModeLockstep)}, {}, 0,
         EndReason::kMismatch, "cannot play: game version differs (ours 5, theirs 6)"},
        {"other options", {Message::hello(kVersion, 0, 2, kModeLockstep)}, {}, 0, EndReason::kMismatch,
         "cannot play: play options differ (SPECIAL PIECES RANDOM / EVERY 5TH, SKILL CUT-IN ON / ON: ours / theirs)"},
        {"other frames run ahead", {with(hello, [](Message& m) { m.rollbackFrames = 8; })}, {}, 0,
         EndReason::kMismatch, "cannot play: frames run ahead differ (ours 12, theirs 8)"},
        {"another frame length", {with(hello, [](Message& m) { m.frameMs = 16; })}, {}, 0, EndReason::kMismatch,
         "cannot play: frame length differs (ours 12 ms, theirs 16 ms)"},
        {"a stream link", {with(hello, [](Message& m) { m.linkKind = 1; })}, {}, 0, EndReason::kMismatch,
         "cannot play: network link differs (ours datagrams, theirs stream; -tcp chooses the stream)"},
        {"a local delay past 8", {with(hello, [](Message& m) { m.helloLocalDelay = 20; })}, {}, 0,
         EndReason::kGarbage, "the other side would play with a local delay of 20 frames (at most 8)"},
        {"the previous protocol", {}, {1, 11, 'K', 'V', 'N', 'P', 2, 0, 5, 0, 1, 0xFF, 1}, 0, EndReason::kMismatch,
         "cannot play: network protocol version differs (ours 3, theirs 2)"},
        {"a refuse after a hello that matched ours", {hello, Message::refuse(Mismatch::kGameVersion)}, {}, 0,
         EndReason::kMismatch, "the other side refused to play: its game differs"},
        {"start before hello", {start}, {}, 0, EndReason::kGarbage, "the other side sent a message out of turn (type 5)"},
        {"a delay past 8", {hello, Message::start(1, 9, 0, 99)}, {}, 0, EndReason::kGarbage,
         "the other side chose a delay of 9 frames (at most 8)"},
        {"a start without its id", {hello, Message::start(1, 2, 0, 0)}, {}, 0, EndReason::kGarbage,
         "the other side started a session without its id"},
        {"a frame far ahead", {hello, start, Message::inputs(2, words, 10, 0, 99, 1, 0)}, {}, 0, EndReason::kGarbage,
         "the other side sent a frame far ahead (frame 2 at our frame 0)"},
        {"a check for a wrong frame", {hello, start, Message::check(61, 0, 99)}, {}, 0, EndReason::kGarbage,
         "the other side sent a checksum for a wrong frame"},
        {"leave", {hello, start, Message::leave(99)}, {}, 0, EndReason::kOpponentLeft, "opponent left"},
        {"close mid-match", {hello, start}, {}, 1, EndReason::kConnectionLost, "connection lost"},
        {"the link breaks mid-match", {hello, start}, {}, 2, EndReason::kConnectionLost, "connection lost"},
        {"silence", {}, {}, 0, EndReason::kSilent, "the other side does not answer"},
        {"silence mid-match", {hello, start}, {}, 0, EndReason::kSilent,
         "disconnected: nothing from the other side for 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto links = MakeFakeLinks(FakeLinkConditions());
        FakeLink* peer = links.ends[0].get();
        Player guest, none;
        guest.link = links.ends[1].get();
        guest.session = Session::join(std::move(links.ends[1]), Options(), now_);
        for (const Message& m : c.messages) {
            const std::vector<uint8_t> bytes = Encode(m);
            ASSERT_TRUE(peer->sendReliable(bytes.data(), bytes.size()));
        }
        if (!c.raw.empty()) peer->sendReliable(c.raw.data(), c.raw.size());
        if (c.how != 0) {
            // Mid-match: the joining side plays (held, with no words coming) before the host goes.
            ASSERT_TRUE(Run(guest, none, [&] { return guest.session->state() != SessionState::kGreeting &&
                                                      guest.session->state() != SessionState::kConnecting; }));
            ASSERT_EQ(guest.session->state(), SessionState::kPlaying) << guest.session->endLine();
            if (c.how == 1) peer->close();
            if (c.how == 2) guest.link->breakLink("reset by the system");
        }
        const uint32_t start = now_;
        ASSERT_TRUE(Run(guest, none, [&] { return Ended(guest); }));
        EXPECT_EQ(guest.session->endReason(), c.reason);
        EXPECT_EQ(guest.session->endLine(), c.line);
        if (c.reason == EndReason::kSilent) {
            // The silence was counted on the clock from the last thing heard, not from far earlier or later (the
            // test's own clock, stepped by Run: no machine's pace enters these bounds).
            EXPECT_GE(now_ - start, c.messages.empty() ? kJoinLimitMs : kSilenceLimitMs - 100);
            EXPECT_LE(now_ - start, kSilenceLimitMs + 100);
        }
    }
}

// A gap (words that start past what this side has: a packet before them was lost) waits for a later packet, and
// is counted; the words then come and run.
TEST_F(NetplaySessionTest, WordsPastAGapWaitForALaterPacket) {
    auto links = MakeFakeLinks(FakeLinkConditions());
    FakeLink* peer = links.ends[0].get();
    Player guest, none;
    guest.link = links.ends[1].get();
    guest.session = Session::join(std::move(links.ends[1]), Options(1), now_);
    for (const Message& m : {Message::hello(kVersion, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep),
                             Message::start(77, 1, 0, 99)}) {
        const std::vector<uint8_t> bytes = Encode(m);
        peer->sendReliable(bytes.data(), bytes.size());
    }
    ASSERT_TRUE(Run(guest, none, [&] { return guest.session->state() == SessionState::kPlaying; }));
    const uint8_t words[6] = {1, 2, 3, 4, 5, 6};
    // Frames 3 and 4 before 1..: the first packet is left, the second (overlapping it) taken. (The farthest a
    // peer in step can reach here is frame 4: 2D + 2 past the one frame run.)
    guest.link->injectFromPeer(Encode(Message::inputs(3, words + 2, 2, 0, 99, 1, 0)));
    ASSERT_TRUE(Run(guest, none, [&] { return guest.session->gapPackets() == 1 || Ended(guest); }));
    EXPECT_EQ(guest.session->engine()->remoteEnd(), 1u) << "words past a gap were taken";
    guest.link->injectFromPeer(Encode(Message::inputs(1, words, 4, 0, 99, 3, 0)));
    ASSERT_TRUE(Run(guest, none, [&] { return guest.session->engine()->remoteEnd() == 5u || Ended(guest); }));
    ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
    ASSERT_TRUE(Run(guest, none, [&] { return guest.ran.size() >= 5u || Ended(guest); }));
    for (int f = 1; f < 5; ++f) EXPECT_EQ(guest.ran[(size_t)f].first, words[f - 1]) << "frame " << f;
    // Packets 1 and 3 came, 2 did not: a third lost.
    EXPECT_EQ(guest.session->lossPercent(), 33);
}

// The joining side's limit on the connect and the greeting (7 s) is a limit on the host's answer: a stall of the
// joining game's own (its start-up before its first look, a scene loading on a busy machine) does not count against
// it, while a host that answers nothing for as long still ends the join.
TEST_F(NetplaySessionTest, TheJoinsLimitLeavesOutItsOwnStallsButNotTheHostsSilence) {
    const struct {
        const char* name;
        bool hostGoesAlone;  // else the joining side's game is held
        bool firstLook;      // both look once before
        bool joins;
    } cases[] = {
        {"the joining side held 9 s", false, true, true},
        {"the joining side's first look 9 s after its start", false, false, true},
        {"the host silent 9 s", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto links = MakeFakeLinks(FakeLinkConditions());
        Player host, guest;
        host.session = Session::host(std::move(links.ends[0]), Options(), now_);
        guest.session = Session::join(std::move(links.ends[1]), Options(), now_);
        Player& going = c.hostGoesAlone ? guest : host;
        if (c.firstLook) {
            host.tick(now_ + stepMs_);
            guest.tick(now_ + stepMs_);
        }
        for (uint32_t at = now_ + 2 * stepMs_; at < now_ + 9000; at += stepMs_) going.tick(at);
        now_ += 9000;
        ASSERT_TRUE(Run(host, guest, [&] {
            const bool bothPlay = host.session->state() >= SessionState::kPlaying &&
                                  guest.session->state() >= SessionState::kPlaying;
            return bothPlay || Ended(host) || Ended(guest);
        }));
        if (c.joins) {
            EXPECT_FALSE(Ended(host) || Ended(guest))
                << "host: " << host.session->endLine() << "; joining side: " << guest.session->endLine();
            EXPECT_EQ(guest.session->state(), SessionState::kPlaying);
        } else {
            EXPECT_TRUE(Ended(guest));
            EXPECT_EQ(guest.session->endLine(), "the other side does not answer");
        }
    }
}

TEST_F(NetplaySessionTest, AJoinThatNeverConnectsEndsAsUnreachable) {
    auto links = MakeFakeLinks(FakeLinkConditions());
    links.ends[1]->breakLink("refused");
    Player guest;
    guest.session = Session::join(std::move(links.ends[1]), Options(), now_);
    EXPECT_EQ(guest.session->endReason(), EndReason::kUnreachable);
    EXPECT_EQ(guest.session->endLine(), "cannot connect to fake-host:7460 (unknown host?)");
}

// A key pressed and let go while this side's frame is held (the other side silent) reaches the next word this side
// gives, and both sides run a frame with it; in both modes.
TEST_F(NetplaySessionTest, AKeyPressedAndLetGoWhileHeldIsNotLost) {
    for (bool lockstep : {true, false}) {
        SCOPED_TRACE(lockstep ? "lockstep" : "rollback");
        Player host, guest;
        FakeLinkConditions conditions;
        conditions.roundTripMs = 30;
        // Keys from the first frame: the host plays a while before the start reaches the joining side.
        for (Player* p : {&host, &guest}) {
            p->useKeys = true;
            p->mode.inMatch = p->mode.speculate = true;
        }
        Connect(host, guest, Options(1, lockstep), Options(-1, lockstep), conditions);
        ASSERT_TRUE(Run(host, guest, [&] { return host.ran.size() >= 50 && guest.ran.size() >= 50; }));
        // The joining side stops: the host runs what it may and holds.
        Player silent;
        const uint32_t heldBefore = host.session->heldTicks();
        bool pressed = false;
        ASSERT_TRUE(Run(host, silent, [&] {
            if (!pressed && host.session->heldTicks() >= heldBefore + 5) {
                host.nextKeys = kButtonBit;  // down for one tick, up the next
                pressed = true;
            }
            return pressed && host.session->heldTicks() >= heldBefore + 10;
        }));
        const size_t heldAt = host.ran.size();
        ASSERT_TRUE(Run(host, guest, [&] { return host.ran.size() >= heldAt + 60 && guest.ran.size() >= heldAt + 60; }));
        for (const Player* p : {&host, &guest}) {
            int frames = 0;
            std::string at;
            for (size_t f = 0; f < p->ran.size(); ++f) {
                if ((p->ran[f].first & kButtonBit) != 0) {
                    ++frames;
                    at += " " + std::to_string(f);
                }
            }
            EXPECT_EQ(frames, 1) << "side " << p->session->localSide() << ": frames that ran with the key:" << at
                                 << " (held at " << heldAt << ", settled " << p->settled() << ")";
        }
    }
}
