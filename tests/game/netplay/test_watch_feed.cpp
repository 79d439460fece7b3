// The host's feed for watchers without a game: two predicting engines play frames to each other over a queue that
// delays their words (so the host's engine runs ahead and puts frames back), the host's feed serves its own
// watchers, and a watcher that came before the first frame and one that came after the last each get the settings,
// exactly the frames' true words (never a predicted one), every settled check point's checksum and the matches'
// boundaries.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "game/match/match.h"
#include "game/netplay/rollback.h"
#include "game/netplay/watch_feed.h"
#include "meet/meet_client.h"

using namespace netplay;

namespace {

uint32_t NowMs() { return (uint32_t)GetTickCount(); }

// Services the clients until `done` holds or two minutes pass.
bool Pump(const std::vector<meet::Client*>& clients, const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 120000) {
        for (meet::Client* c : clients) c->service(NowMs());
        if (done()) return true;
        Sleep(1);
    }
    return false;
}

// The feed makes its room on its own thread: its code, once made (empty when it never came within two minutes).
std::string CodeOf(const WatchFeed& feed) {
    const DWORD start = GetTickCount();
    while (feed.code().empty() && feed.problem().empty() && GetTickCount() - start < 120000) Sleep(1);
    return feed.code();
}

// A side's word at frame f: changes often, so a prediction is often wrong.
uint8_t WordOf(int side, uint32_t f) { return (uint8_t)(((f / 3) * (side ? 29u : 13u) + side * 7u) % 0x80); }

struct Engine {
    Engine(int side) : engine(side, 2, 1, false), side(side) {}
    Rollback engine;
    int side;
    std::vector<uint32_t> state{2166136261u};  // before each frame
    std::map<uint32_t, uint32_t> checks;        // the last checksum put per check point

    void run(const FramePlan& plan) {
        if (!plan.runs) return;
        state.resize(plan.first + 1);
        for (uint32_t f = plan.first; f < plan.first + (uint32_t)plan.count(); ++f) {
            int words[2];
            engine.wordsOf(f, words);
            state.push_back((state.back() ^ (uint32_t)(words[0] << 8 | words[1])) * 16777619u + 1u);
            if ((f + 1) % kCheckInterval == 0) {
                checks[f + 1] = state.back();
                engine.putCheck(f + 1, state.back());
            }
        }
    }
};

struct Packet {
    int at;
    bool check;
    uint32_t frame;
    std::vector<uint8_t> words;
    uint32_t checksum;
};

}  // namespace

TEST(WatchFeedTest, WatchersGetTheSettledWordsChecksAndBoundariesOfAHostThatRanAhead) {
    WatchFeedOptions options;
    options.hostedPort = 0;  // any free port
    options.loopbackOnly = true;
    auto feed = std::make_shared<WatchFeed>(options);
    ASSERT_EQ(feed->problem(), "");
    ASSERT_NE(feed->hostedPortNow(), 0);
    meet::ClientOptions clientOptions;
    clientOptions.server = "127.0.0.1";
    clientOptions.port = feed->hostedPortNow();
    ASSERT_EQ(CodeOf(*feed).size(), (size_t)meet::kCodeLength) << feed->problem();
    auto early = meet::Client::watch(feed->code(), clientOptions);
    ASSERT_TRUE(Pump({early.get()}, [&] { return early->state() != meet::ClientState::kConnecting; }));
    ASSERT_EQ(early->state(), meet::ClientState::kWatching) << early->endLine();

    Engine host(0), joiner(1);
    feed->begin(host.engine, 0xBEEF, 0x01, false);
    std::deque<Packet> toHost, toJoiner;
    const int kLatency = 5;  // ticks a packet takes
    const uint32_t kFrames = 1500;
    std::vector<std::pair<uint32_t, int>> bounds = {{200, -2}, {900, 1}, {1000, -2}};  // -2: a start
    size_t boundsGiven = 0;
    for (int tick = 0; host.engine.present() < kFrames || joiner.engine.present() < kFrames; ++tick) {
        ASSERT_LT(tick, 20000) << "the engines stopped";
        Engine* sides[2] = {&host, &joiner};
        for (Engine* e : sides) {
            std::deque<Packet>& in = e == &host ? toHost : toJoiner;
            while (!in.empty() && in.front().at <= tick) {
                const Packet p = in.front();
                in.pop_front();
                if (p.check) {
                    ASSERT_EQ(e->engine.putRemoteCheck(p.frame, p.checksum), LockstepError::kNone);
                } else {
                    ASSERT_EQ(e->engine.putRemote(p.frame, p.words.data(), (int)p.words.size()), LockstepError::kNone);
                }
            }
            std::deque<Packet>& out = e == &host ? toJoiner : toHost;
            uint32_t frame = 0, sum = 0;
            while (e->engine.takeCheckToSend(&frame, &sum)) out.push_back({tick + kLatency, true, frame, {}, sum});
            Packet words{tick + kLatency, false, 0, {}, 0};
            while (e->engine.wantsLocal(1) && e->engine.localEnd() < kFrames + 40) {
                const uint32_t f = e->engine.putLocal(WordOf(e->side, e->engine.localEnd()));
                if (words.words.empty()) words.frame = f;
                words.words.push_back(WordOf(e->side, f));
            }
            if (!words.words.empty()) out.push_back(words);
            if (e->engine.present() < kFrames) e->run(e->engine.plan(true));
        }
        feed->step(host.engine);
        // The matches' boundaries as a driver tells them: when the frame before them has run.
        while (boundsGiven < bounds.size() && host.engine.present() > bounds[boundsGiven].first) {
            if (bounds[boundsGiven].second == -2) {
                feed->matchStarted(bounds[boundsGiven].first);
            } else {
                feed->matchEnded(bounds[boundsGiven].first, bounds[boundsGiven].second);
            }
            ++boundsGiven;
        }
        early->service(NowMs());
    }
    EXPECT_GT(host.engine.counters().rollbacks, 10u) << "the host never ran ahead on a wrong guess";
    // One more watcher after the last frame ran, before the session ends (a room whose players have gone takes no
    // new watchers).
    auto late = meet::Client::watch(feed->code(), clientOptions);
    ASSERT_TRUE(Pump({early.get(), late.get()}, [&] { return late->state() != meet::ClientState::kConnecting; }));
    ASSERT_EQ(late->state(), meet::ClientState::kWatching) << late->endLine();
    feed->end(&host.engine);
    const uint32_t given = feed->framesGiven();
    ASSERT_TRUE(Pump({early.get(), late.get()}, [&] { return early->wordsEnded() && late->wordsEnded(); }))
        << early->endLine() << " / " << late->endLine();

    // Frames settle as both words come: nearly all of them had by the end.
    EXPECT_GE(given, kFrames - 20);
    for (const meet::Client* w : {early.get(), late.get()}) {
        ASSERT_NE(w->settings(), nullptr);
        EXPECT_EQ(w->settings()->seed, 0xBEEFu);
        EXPECT_EQ(w->settings()->rulesVersion, (uint16_t)kMatchRulesVersion);
        EXPECT_EQ(w->settings()->playOptions, 0x01);
        ASSERT_EQ(w->frames(), given);
        // The true words: the first D frames empty, then each side's word given D frames before.
        int wrong = 0;
        for (uint32_t f = 0; f < given; ++f) {
            const uint8_t expected[2] = {f < 2 ? (uint8_t)0 : WordOf(0, f), f < 2 ? (uint8_t)0 : WordOf(1, f)};
            if (w->words()[2 * f] != expected[0] || w->words()[2 * f + 1] != expected[1]) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        std::map<uint32_t, uint32_t> checks;
        std::vector<std::pair<uint32_t, uint32_t>> marks;
        for (const meet::Client::Mark& m : w->marks()) {
            if (m.kind == meet::MarkKind::kCheck) {
                checks[m.frame] = m.value;
            } else {
                marks.emplace_back(m.frame, (uint32_t)m.kind << 24 | m.value);
            }
        }
        // Every check point of the settled frames, with the checksum of the frames as they finally ran.
        std::map<uint32_t, uint32_t> expectedChecks;
        for (const auto& c : host.checks)
            if (c.first <= given) expectedChecks[c.first] = c.second;
        EXPECT_EQ(checks, expectedChecks);
        const std::vector<std::pair<uint32_t, uint32_t>> expectedMarks = {
            {200, (uint32_t)meet::MarkKind::kMatchStart << 24},
            {900, (uint32_t)meet::MarkKind::kMatchEnd << 24 | 2},
            {1000, (uint32_t)meet::MarkKind::kMatchStart << 24}};
        EXPECT_EQ(marks, expectedMarks);
    }
}

// The host's own server for its watchers holds one room, whose code is drawn as a meeting server draws any (no fixed
// code a stranger could name), and which takes watchers alone: a player given (or guessing) its code is turned away.
TEST(WatchFeedTest, AHostsOwnServerDrawsItsRoomsCodeAndTurnsAPlayerAway) {
    WatchFeedOptions options;
    options.hostedPort = 0;
    options.loopbackOnly = true;
    std::vector<std::string> codes;
    for (int i = 0; i < 2; ++i) {
        auto feed = std::make_shared<WatchFeed>(options);
        ASSERT_EQ(feed->problem(), "");
        ASSERT_EQ(CodeOf(*feed).size(), (size_t)meet::kCodeLength) << feed->problem();
        codes.push_back(feed->code());
        meet::ClientOptions clientOptions;
        clientOptions.server = "127.0.0.1";
        clientOptions.port = feed->hostedPortNow();
        auto player = meet::Client::join(feed->code(), clientOptions);
        auto watcher = meet::Client::watch(feed->code(), clientOptions);
        ASSERT_TRUE(Pump({player.get(), watcher.get()}, [&] {
            return player->state() == meet::ClientState::kClosed && watcher->state() != meet::ClientState::kConnecting;
        })) << player->endLine();
        EXPECT_EQ(player->refusal(), meet::Refusal::kWatchersOnly) << player->endLine();
        EXPECT_EQ(player->endLine(), "the meeting server turned us away: that room is for watchers only");
        EXPECT_EQ(watcher->state(), meet::ClientState::kWatching) << watcher->endLine();
        feed->end(nullptr);
    }
    // Two servers drawing the same code of 16^6 would be a fault of the drawing, not chance.
    EXPECT_NE(codes[0], codes[1]);
}
