// The predicting frame engine with a stand-in game (a hash of the words run, kept per frame so that a put-back takes
// it back), without a network: predictions, put-backs on a differing word and none on an equal one, the hold past
// R frames, checksums compared only once their frames have settled, the time sync, the delay switches between the
// pages' D and a match's L, and words or checks from a peer that cannot be in step.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/netplay/rollback.h"

using namespace netplay;

namespace {

uint32_t Step(uint32_t state, int w0, int w1) { return (state ^ (uint32_t)(w0 << 8 | w1)) * 16777619u + 1u; }

// The stand-in game: states[f] is the state before frame f; a plan's put-back drops what came after.
struct FakeGame {
    std::vector<uint32_t> states{2166136261u};
    std::vector<std::pair<int, int>> ran;                 // the words of each frame as last run
    std::map<uint32_t, std::set<uint32_t>> checksPut;     // the checksums put per check point
    uint32_t tamperAt = 0;                                // a check point whose checksum is changed (0: none)

    void apply(Rollback& engine, const FramePlan& plan) {
        if (!plan.runs) return;
        ASSERT_LE(plan.first, ran.size()) << "a put-back to a frame that never ran";
        ASSERT_EQ(plan.first + (uint32_t)plan.again, ran.size()) << "the new frame is not the next one";
        ran.resize(plan.first);
        states.resize(plan.first + 1);
        for (uint32_t f = plan.first; f < plan.first + (uint32_t)plan.count(); ++f) {
            int words[2];
            engine.wordsOf(f, words);
            ran.push_back({words[0], words[1]});
            states.push_back(Step(states.back(), words[0], words[1]));
            if ((f + 1) % kCheckInterval == 0) {
                const uint32_t sum = states.back() + (f + 1 == tamperAt ? 1u : 0u);
                checksPut[f + 1].insert(sum);
                engine.putCheck(f + 1, sum);
            }
        }
    }
};

// One side: its engine and game, its words by frame, and what it sent, each message arriving at a tick.
struct Side {
    struct Packet {
        int at = 0;
        bool check = false;
        uint32_t frame = 0;
        std::vector<uint8_t> words;
        int advance = 0;
        uint32_t checksum = 0;
    };

    Side(int side, int pageDelay, int matchDelay, bool lockstepOnly)
        : engine(side, pageDelay, matchDelay, lockstepOnly), D(pageDelay), L(matchDelay) {}

    Rollback engine;
    FakeGame game;
    int D, L;
    std::function<uint8_t(uint32_t)> wordFor = [](uint32_t frame) { return (uint8_t)(frame * 13u % 0x80); };
    std::map<uint32_t, uint8_t> given;     // this side's word per frame
    std::vector<HoldReason> holds;         // per tick: kNone when frames ran
    std::vector<int> wordsGiven;           // per tick
    std::vector<uint32_t> presentBefore;   // per tick, before its plan
    std::vector<uint32_t> localEndAfter;   // per tick, after its words
    std::deque<Packet> out;
    int lastArrival = 0;

    void tick(int now, bool inMatch, int latency = 0) {
        const int at = std::max(now + latency, lastArrival);  // a stream: in order
        lastArrival = at;
        uint32_t frame = 0, sum = 0;
        while (engine.takeCheckToSend(&frame, &sum)) out.push_back({at, true, frame, {}, 0, sum});
        Packet words;
        words.at = at;
        while (engine.wantsLocal(inMatch ? L : D)) {
            const uint8_t w = wordFor(engine.localEnd());
            const uint32_t f = engine.putLocal(w);
            if (words.words.empty()) words.frame = f;
            ASSERT_EQ(f, words.frame + words.words.size()) << "the stream has a gap";
            given[f] = w;
            words.words.push_back(w);
        }
        wordsGiven.push_back((int)words.words.size());
        presentBefore.push_back(engine.present());
        localEndAfter.push_back(engine.localEnd());
        if (!words.words.empty()) {
            words.advance = engine.advance();
            out.push_back(words);
        }
        const FramePlan plan = engine.plan(inMatch);
        holds.push_back(plan.runs ? HoldReason::kNone : engine.holdReason());
        game.apply(engine, plan);
    }

    // Takes what `from` sent that has arrived by `now`.
    void receive(Side& from, int now) {
        while (!from.out.empty() && from.out.front().at <= now) {
            const Packet p = from.out.front();
            from.out.pop_front();
            if (p.check) {
                ASSERT_EQ(engine.putRemoteCheck(p.frame, p.checksum), LockstepError::kNone) << "check " << p.frame;
            } else {
                ASSERT_EQ(engine.putRemote(p.frame, p.words.data(), (int)p.words.size()), LockstepError::kNone)
                    << "frame " << p.frame;
                ASSERT_EQ(engine.takeError(), LockstepError::kNone) << "at tick " << now;
                engine.putRemoteAdvance(p.advance);
            }
        }
    }
};

// Every settled frame ran with both sides' true words, alike on both sides, and the states agree.
void ExpectSettledAlike(const Side& a, const Side& b) {
    const Side& host = a.engine.localSide() == 0 ? a : b;
    const Side& guest = a.engine.localSide() == 0 ? b : a;
    for (const Side* s : {&a, &b}) {
        const uint32_t settled = s->engine.settled();
        ASSERT_LE(settled, s->game.ran.size());
        for (uint32_t f = 0; f < settled; ++f) {
            const auto h = host.given.find(f);
            const auto g = guest.given.find(f);
            const std::pair<int, int> truth = {h == host.given.end() ? 0 : h->second,
                                               g == guest.given.end() ? 0 : g->second};
            ASSERT_EQ(s->game.ran[f], truth) << "side " << s->engine.localSide() << " frame " << f;
        }
    }
    const uint32_t common = std::min(a.engine.settled(), b.engine.settled());
    for (uint32_t f = 0; f <= common; ++f) ASSERT_EQ(a.game.states[f], b.game.states[f]) << "state before " << f;
}

// Between two time-sync waits a frame ran.
void ExpectNoSyncWaitsInARow(const Side& s) {
    bool waited = false;
    for (size_t t = 0; t < s.holds.size(); ++t) {
        if (s.holds[t] == HoldReason::kSync) {
            ASSERT_FALSE(waited) << "two time-sync waits with no frame between, tick " << t;
            waited = true;
        } else if (s.holds[t] == HoldReason::kNone) {
            waited = false;
        }
    }
}

}  // namespace

// One side predicting alone, the other side's words handed in by the test after six frames ran: the prediction is
// the other side's last word; a word equal to it puts nothing back, one that differs puts the game back to its frame
// and runs the frames from there again with the words now known, and predictions after it follow the new last word.
TEST(NetplayRollback, PredictsTheLastWordAndPutsBackOnlyOnADifference) {
    const struct {
        const char* name;
        std::vector<uint8_t> remote;  // the peer's words for frames 1, 2, ...
        uint32_t first;               // the next plan's first frame
        int again;
    } cases[] = {
        {"equal words", {0, 0, 0}, 6, 0},
        {"the third differs", {0, 0, 9}, 3, 3},
        {"the first differs", {4}, 1, 5},
        {"known past the present, equal up to it", {0, 0, 0, 0, 0, 0, 0}, 6, 0},
        {"the word past the present differs", {0, 0, 0, 0, 0, 0, 3}, 6, 0},
        {"a later frame differs after equal ones", {0, 0, 0, 0, 0x41}, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side side(0, 1, 1, false);
        for (int t = 0; t < 6; ++t) side.tick(t, true);
        ASSERT_EQ(side.engine.present(), 6u);
        ASSERT_EQ(side.engine.confirmed(), 1u);
        for (uint32_t f = 1; f < 6; ++f) EXPECT_EQ(side.game.ran[f].second, 0) << "predicted frame " << f;
        ASSERT_EQ(side.engine.putRemote(1, c.remote.data(), (int)c.remote.size()), LockstepError::kNone);
        const uint32_t gameBefore = side.game.states[c.first];
        side.tick(6, true);
        ASSERT_EQ(side.holds.back(), HoldReason::kNone);
        EXPECT_EQ(side.game.ran.size(), 7u);
        EXPECT_EQ(side.engine.counters().rollbacks, c.again > 0 ? 1u : 0u);
        EXPECT_EQ(side.engine.counters().framesRunAgain, (uint64_t)c.again);
        EXPECT_EQ(side.engine.counters().framesRun, 7u) << "a frame run again counts once";
        EXPECT_EQ(side.game.states[c.first], gameBefore) << "the state before the put-back frame stays";
        // Replayed from scratch with the words now known and the new last word predicted after them.
        uint32_t state = 2166136261u;
        for (uint32_t f = 0; f < 7; ++f) {
            const int remote = f == 0 ? 0 : f - 1 < c.remote.size() ? c.remote[f - 1] : c.remote.back();
            ASSERT_EQ(side.game.ran[f], (std::pair<int, int>{f == 0 ? 0 : side.given.at(f), remote})) << "frame " << f;
            state = Step(state, side.game.ran[f].first, remote);
        }
        EXPECT_EQ(side.game.states.back(), state);
    }
}

// Without the other side's words a side runs R frames past the confirmed ones on predictions, then holds; pages
// and lockstep sessions hold at once. Each word that comes lets one more frame run.
TEST(NetplayRollback, HoldsPastRFramesAndPagesAndLockstepAtOnce) {
    const struct {
        const char* name;
        bool inMatch;
        bool lockstepOnly;
        uint32_t runs;  // frames run before the hold
    } cases[] = {
        {"a match's play", true, false, 2 + kRollbackFrames},
        {"a page", false, false, 2},
        {"a match in lockstep mode", true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side side(1, 2, 2, c.lockstepOnly);
        for (int t = 0; t < 40; ++t) side.tick(t, c.inMatch);
        EXPECT_EQ(side.engine.present(), c.runs);
        EXPECT_EQ(side.holds.back(), HoldReason::kWords);
        const uint8_t word = 0;
        ASSERT_EQ(side.engine.putRemote(2, &word, 1), LockstepError::kNone);
        side.tick(40, c.inMatch);
        side.tick(41, c.inMatch);
        EXPECT_EQ(side.engine.present(), c.runs + 1);
        EXPECT_EQ(side.engine.confirmed(), 3u);
    }
}

// Two sides over a link whose messages take 0-8 ticks (in order), both in a match's play: they put back often, and
// yet every settled frame ran with the true words on both, the states agree, and the checks compared all agree,
// though check points run on wrong predictions gave other checksums first. The control: one side's settled
// checksum changed ends both out of step at that point.
TEST(NetplayRollback, TwoSidesOverAJitteryLinkSettleOnTheSameFramesAndChecks) {
    for (uint32_t tamper : {0u, 600u}) {
        SCOPED_TRACE(tamper ? "one side's check at 600 changed" : "in step");
        Side a(0, 3, 1, false), b(1, 3, 1, false);
        a.wordFor = [](uint32_t f) { return (uint8_t)((f / 7) % 3 == 0 ? 0x10 : (f / 5) % 0x80); };
        b.wordFor = [](uint32_t f) { return (uint8_t)((f / 4) % 2 ? 0x02 : 0x24); };
        b.game.tamperAt = tamper;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> latency(0, 8);
        for (int t = 0; t < 1500; ++t) {
            a.receive(b, t);
            b.receive(a, t);
            a.tick(t, true, latency(random));
            b.tick(t, true, latency(random));
        }
        ExpectSettledAlike(a, b);
        ExpectNoSyncWaitsInARow(a);
        ExpectNoSyncWaitsInARow(b);
        for (const Side* s : {&a, &b}) {
            EXPECT_GT(s->engine.settled(), 1200u);
            EXPECT_GT(s->engine.counters().rollbacks, 20u);
            EXPECT_LE(s->engine.counters().mostRunAgain, (uint32_t)kRollbackFrames);
        }
        int pointsRunWrongFirst = 0;
        for (const auto& [frame, sums] : a.game.checksPut) pointsRunWrongFirst += sums.size() > 1 ? 1 : 0;
        EXPECT_GT(pointsRunWrongFirst, 0) << "no check point ran on a wrong prediction: the case shows nothing";
        if (tamper == 0) {
            EXPECT_EQ(a.engine.outOfStepFrame(), 0u);
            EXPECT_EQ(b.engine.outOfStepFrame(), 0u);
            EXPECT_GE(a.engine.lockstep().checksCompared(), 19u);
            EXPECT_GE(b.engine.lockstep().checksCompared(), 19u);
        } else {
            EXPECT_EQ(a.engine.outOfStepFrame(), tamper);
            EXPECT_EQ(b.engine.outOfStepFrame(), tamper);
        }
    }
}

// A side that starts ahead (it ran alone first) waits a frame now and then, never two in a row, until the two run
// within a frame or two of each other; the side behind hardly ever waits.
TEST(NetplayRollback, TimeSyncBringsTheSideAheadBack) {
    Side a(0, 2, 1, false), b(1, 2, 1, false);
    for (int t = 0; t < 8; ++t) a.tick(t, true, 2);
    uint32_t widest = 0;
    for (int t = 8; t < 800; ++t) {
        a.receive(b, t);
        b.receive(a, t);
        a.tick(t, true, 2);
        b.tick(t, true, 2);
        if (t >= 700) {
            const uint32_t gap = a.engine.present() > b.engine.present() ? a.engine.present() - b.engine.present()
                                                                          : b.engine.present() - a.engine.present();
            widest = std::max(widest, gap);
        }
    }
    EXPECT_GE(a.engine.counters().syncWaits, 4u);
    // The figures are a few ticks old when they come: the side behind may wait once the other has come back.
    EXPECT_LT(b.engine.counters().syncWaits * 3, a.engine.counters().syncWaits)
        << a.engine.counters().syncWaits << " / " << b.engine.counters().syncWaits;
    EXPECT_LE(widest, 2u);
    ExpectNoSyncWaitsInARow(a);
    ExpectSettledAlike(a, b);
}

// Frames of 12 ms over a steady link of 100 ms round trip, each message 35-65 ms on its way: once the time sync has
// brought a side that started ahead back, no frame waits for the other side's words (R covers the trip), on either
// side, though both put back often.
TEST(NetplayRollback, AtA100MsRoundTripNoFrameWaitsForWords) {
    for (int startAhead : {0, 4}) {
        SCOPED_TRACE("one side started " + std::to_string(startAhead) + " frames ahead");
        Side a(0, 2, 1, false), b(1, 2, 1, false);
        std::mt19937 random(100 + (uint32_t)startAhead);
        std::uniform_int_distribution<int> tripMs(35, 65);
        const auto ticksOnTheWay = [&] { return (tripMs(random) + 11) / 12; };
        for (int t = 0; t < startAhead; ++t) a.tick(t, true, ticksOnTheWay());
        const int settledFrom = 600, end = 4000;
        for (int t = startAhead; t < end; ++t) {
            a.receive(b, t);
            b.receive(a, t);
            a.tick(t, true, ticksOnTheWay());
            b.tick(t, true, ticksOnTheWay());
        }
        for (const Side* s : {&a, &b}) {
            SCOPED_TRACE("side " + std::to_string(s->engine.localSide()));
            int held = 0;
            for (size_t t = s->holds.size() - (size_t)(end - settledFrom); t < s->holds.size(); ++t)
                held += s->holds[t] == HoldReason::kWords ? 1 : 0;
            EXPECT_EQ(held, 0);
            EXPECT_GT(s->engine.counters().rollbacks, 500u);
            EXPECT_GT(s->engine.present(), (uint32_t)(end - 100));
        }
        if (startAhead > 0) {
            EXPECT_GE(a.engine.counters().syncWaits, (uint32_t)startAhead / 2);
        }
        ExpectNoSyncWaitsInARow(a);
        ExpectNoSyncWaitsInARow(b);
        ExpectSettledAlike(a, b);
    }
}

// Going from the pages' D to a match's L a side gives no word until the present reaches its last word's frame
// minus L; back from L to D it fills the gap at once. The two sides switch at different ticks and still run the
// same frames.
TEST(NetplayRollback, DelaySwitchesKeepEachStreamWhole) {
    const int D = 5, L = 1;
    Side a(0, D, L, false), b(1, D, L, false);
    auto inMatch = [](int t, int from, int to) { return t >= from && t < to; };
    for (int t = 0; t < 400; ++t) {
        a.receive(b, t);
        b.receive(a, t);
        a.tick(t, inMatch(t, 100, 250));
        b.tick(t, inMatch(t, 103, 244));
    }
    // Pages: a word a tick, D ahead. Into the match: no word while D - L frames run (time-sync waits aside), then
    // words L ahead. Back on a page: the gap filled in one tick, D ahead again.
    for (int t = 0; t < 100; ++t) ASSERT_EQ(a.wordsGiven[t], 1) << "tick " << t;
    EXPECT_EQ(a.localEndAfter[99], a.presentBefore[99] + D + 1);
    int t = 100;
    while (a.wordsGiven[t] == 0) ++t;
    EXPECT_EQ(a.presentBefore[t] - a.presentBefore[100], (uint32_t)(D - L));
    EXPECT_EQ(a.localEndAfter[t], a.presentBefore[t] + L + 1);
    EXPECT_GE(a.wordsGiven[250], D - L);
    EXPECT_EQ(a.localEndAfter[250], a.presentBefore[250] + D + 1);
    ExpectSettledAlike(a, b);
    EXPECT_GT(a.engine.settled(), 380u);
    EXPECT_EQ(a.engine.outOfStepFrame(), 0u);
    EXPECT_GE(a.engine.lockstep().checksCompared(), 5u);
}

// A plan the game ran only part of (it stopped before a frame that must wait for the other side's word): the frames
// not run are planned again, on the words known by then.
TEST(NetplayRollback, FramesCutBackRunLater) {
    Side side(0, 1, 1, false);
    for (int t = 0; t < 6; ++t) side.tick(t, true);
    const uint8_t words[2] = {7, 7};
    ASSERT_EQ(side.engine.putRemote(1, words, 2), LockstepError::kNone);
    const FramePlan plan = side.engine.plan(true);
    ASSERT_TRUE(plan.runs);
    ASSERT_EQ(plan.first, 1u);
    ASSERT_EQ(plan.count(), 6);
    side.engine.cutBack(3);  // frames 1 and 2 ran
    EXPECT_EQ(side.engine.present(), 3u);
    EXPECT_EQ(side.engine.counters().framesRun, 6u) << "frames 3-5 ran before the put-back";
    const FramePlan next = side.engine.plan(true);
    EXPECT_EQ(next.first, 3u);
    EXPECT_EQ(next.again, 0);
    int w[2];
    side.engine.wordsOf(3, w);
    EXPECT_EQ(w[1], 7) << "predicted from the last word";
}

// Words as lossy packets bring them: a range past a gap is left, one again is taken for what it adds; a peer that
// cannot be in step: words further ahead than its R and L let it run, and words past a check point whose checksum
// never came.
TEST(NetplayRollback, WordsPastAGapLeftFarAheadOrWithoutTheirCheckRefused) {
    std::vector<uint8_t> zeros(64, 0);
    // D = 2, L = 1: frames 0 and 1 are known; a peer in step reaches at most 2 + 2D + 2 + 2R + 2L = 34.
    const struct {
        const char* name;
        uint32_t first;
        int count;
        LockstepError error;
    } cases[] = {
        {"a gap (left for a later packet)", 3, 1, LockstepError::kNotInOrder},
        {"a frame again", 1, 1, LockstepError::kNone},
        {"frames again and new ones", 0, 5, LockstepError::kNone},
        {"as far as a peer in step reaches", 2, 32, LockstepError::kNone},
        {"one further", 2, 33, LockstepError::kFarAhead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rollback engine(0, 2, 1, false);
        EXPECT_EQ(engine.putRemote(c.first, zeros.data(), c.count), c.error);
    }
    Rollback lockstep(0, 2, 1, true);
    EXPECT_EQ(lockstep.putRemote(2, zeros.data(), 7), LockstepError::kFarAhead) << "lockstep: 2 + 2D + 2 at most";

    // Our check for 60 is in; the peer's words may run D + 2R + 2L past it without its check, not one more.
    Side side(1, 2, 1, false);
    uint32_t next = 2;
    auto feed = [&](uint32_t upTo) {
        while (next < upTo) {
            ASSERT_EQ(side.engine.putRemote(next, zeros.data(), 1), LockstepError::kNone);
            ++next;
            side.tick((int)next, false);
        }
    };
    feed(64);
    ASSERT_FALSE(side.out.empty());
    bool checkSent = false;
    for (const Side::Packet& p : side.out) checkSent |= p.check && p.frame == 60;
    ASSERT_TRUE(checkSent);
    feed(60 + 2 + 2 * kRollbackFrames + 2);
    EXPECT_EQ(side.engine.takeError(), LockstepError::kNone);
    EXPECT_EQ(side.engine.confirmed(), 88u);
    feed(89);
    EXPECT_EQ(side.engine.takeError(), LockstepError::kMissingCheck);
}
