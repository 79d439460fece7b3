// Sessions over loopback inside the running runtime: a host and a joining side greet each other, agree on the
// seed and the delay, and run the same frames with the same words, also through a relay that delays, joins and
// splits their bytes; a checksum changed on one side is caught as out of step on both. A peer that leaves, closes,
// resets, greets wrongly or sends garbage ends the session with its one line, and nothing is left behind. The
// sessions' clock is the test's own: it follows the real one, and a silence case steps it on.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/netplay/netplay_session.h"
#include "network/network.h"
#include "runtime/api_lock.h"
#include "tests/network/loopback_places.h"
#include "tests/network/network_test_support.h"

using namespace netplay;

namespace {

constexpr uint16_t kVersion = 5;

constexpr uint8_t kButtonBit = 0x10;

SessionOptions Options(int delay = -1, uint8_t playOptions = kOptionRandomSpecialPieces, bool lockstep = true) {
    SessionOptions options;
    options.gameVersion = kVersion;
    options.playOptions = playOptions;
    options.delay = delay;
    options.lockstep = lockstep;
    options.loopbackOnly = true;
    return options;
}

std::vector<uint8_t> Encode(const std::vector<Message>& messages) {
    std::vector<uint8_t> out;
    for (const Message& m : messages) encodeMessage(m, out);
    return out;
}

// One side of a scripted session: its word for each frame it gives, the words of the frames it ran (as last run)
// and a running checksum of them (the stand-in for the game's state), kept per frame so that a put-back can take
// the state back.
struct Player {
    std::unique_ptr<Session> session;
    Session::TickMode mode;  // default: lockstep frames; a match's play: predicted ones
    uint32_t given = 0;
    std::vector<std::pair<int, int>> ran;
    std::vector<uint32_t> states{2166136261u};  // states[f]: the state before frame f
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
};

class NetplaySessionTest : public LibraryTest {
   protected:
    void SetUp() override {
        LibraryTest::SetUp();
        SetLibraryNoGraphics(1);
        SetLibraryNoSound(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);  // for the plain sockets of the tests' own peers
        ApiLockScope lock;
        blocks_ = GetTrackedAllocCount();
    }
    void TearDown() override {
        // Failed connects and lost connections are freed by the pump's auto-close.
        for (int i = 0; i < 5; ++i) ProcessMessage();
        EXPECT_EQ(NetLiveHandles(), 0) << "network handles left behind";
        {
            ApiLockScope lock;
            EXPECT_EQ(GetTrackedAllocCount(), blocks_) << "tracked blocks left behind";
        }
        WSACleanup();
        LibraryTest::TearDown();
    }

    // Pumps and ticks both players until `done`, the sessions' clock following the real one (a relay's delays are
    // real) plus what a case steps it by. False after 20 s of real time.
    bool Run(Player& a, Player& b, const std::function<bool()>& done) {
        const DWORD start = GetTickCount();
        DWORD last = start;
        while (!done()) {
            const DWORD real = GetTickCount();
            if (real - start > 20000) return false;
            ProcessMessage();
            now_ += real - last;
            last = real;
            a.tick(now_);
            if (b.session) b.tick(now_);
        }
        return true;
    }
    // A host and a joining side, greeted and playing.
    void Connect(Player& host, Player& guest, const SessionOptions& hostOptions, const SessionOptions& guestOptions) {
        host.session = Session::host(0, hostOptions, now_);
        ASSERT_EQ(host.session->state(), SessionState::kListening) << host.session->endLine();
        guest.session = Session::join("127.0.0.1", host.session->port(), guestOptions, now_);
        ASSERT_TRUE(Run(host, guest, [&] {
            return host.session->state() >= SessionState::kPlaying && guest.session->state() >= SessionState::kPlaying;
        }));
    }
    static bool Ended(const Player& p) { return p.session->state() == SessionState::kEnded; }

    uint32_t now_ = 100000;
    int blocks_ = 0;
    Watchdog dog_{"netplay session test", 120};
};

}  // namespace

// Lockstep: -delay sets D, else the host measures it. Rollback: -delay sets L (1 when nobody asks), D is measured.
TEST_F(NetplaySessionTest, GreetingAgreesOnSeedAndDelays) {
    const struct {
        const char* name;
        bool lockstep;
        int hostDelay;
        int guestDelay;
        int delay;       // -1: measured
        int localDelay;  // L (0 in lockstep)
    } cases[] = {
        {"lockstep, measured", true, -1, -1, -1, 0},
        {"lockstep, the host's", true, 3, -1, 3, 0},
        {"lockstep, the joining side's wish", true, -1, 5, 5, 0},
        {"lockstep, the host's over the wish", true, 0, 5, 0, 0},
        {"rollback, L by default", false, -1, -1, -1, 1},
        {"rollback, the host's L", false, 4, -1, -1, 4},
        {"rollback, the joining side's wish for L", false, -1, 0, -1, 0},
        {"rollback, the host's L over the wish", false, 2, 7, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player host, guest;
        Connect(host, guest, Options(c.hostDelay, kOptionRandomSpecialPieces, c.lockstep),
                Options(c.guestDelay, kOptionRandomSpecialPieces, c.lockstep));
        ASSERT_EQ(host.session->state(), SessionState::kPlaying) << host.session->endLine();
        ASSERT_EQ(guest.session->state(), SessionState::kPlaying) << guest.session->endLine();
        EXPECT_EQ(host.session->localSide(), 0);
        EXPECT_EQ(guest.session->localSide(), 1);
        EXPECT_EQ(host.session->seed(), guest.session->seed());
        EXPECT_NE(host.session->seed(), 0u);
        EXPECT_EQ(host.session->delay(), guest.session->delay());
        if (c.delay >= 0) {
            EXPECT_EQ(host.session->delay(), c.delay);
        } else {
            EXPECT_EQ(host.session->delay(), delayForRoundTrip(host.session->roundTripMs()));
        }
        EXPECT_EQ(host.session->localDelay(), c.localDelay);
        EXPECT_EQ(guest.session->localDelay(), c.localDelay);
        EXPECT_EQ(guest.session->lockstepMode(), c.lockstep);
    }
}

// A host and a joining side that ask for different modes: both refuse, each naming what differs.
TEST_F(NetplaySessionTest, SidesAskingForDifferentModesAreRefusedOnBoth) {
    for (bool hostLockstep : {true, false}) {
        SCOPED_TRACE(hostLockstep ? "the host in lockstep" : "the joining side in lockstep");
        Player host, guest;
        host.session = Session::host(0, Options(-1, kOptionRandomSpecialPieces, hostLockstep), now_);
        guest.session =
            Session::join("127.0.0.1", host.session->port(), Options(-1, kOptionRandomSpecialPieces, !hostLockstep), now_);
        ASSERT_TRUE(Run(host, guest, [&] { return Ended(host) && Ended(guest); }));
        const char* ours = hostLockstep ? "lockstep" : "rollback";
        const char* theirs = hostLockstep ? "rollback" : "lockstep";
        EXPECT_EQ(host.session->endReason(), EndReason::kMismatch);
        EXPECT_EQ(guest.session->endReason(), EndReason::kMismatch);
        EXPECT_EQ(host.session->endLine(), std::string("cannot play: play mode differs (ours ") + ours + ", theirs " +
                                               theirs + "; -lockstep chooses lockstep)");
        EXPECT_EQ(guest.session->endLine(), std::string("cannot play: play mode differs (ours ") + theirs +
                                                ", theirs " + ours + "; -lockstep chooses lockstep)");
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player host, guest;
        Connect(host, guest, Options(c.delay), Options());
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
            const int d = c.delay;
            // The word a side gave n-th is the one of frame n + D.
            const std::pair<int, int> expected =
                f < (size_t)d ? std::pair<int, int>{0, 0}
                              : std::pair<int, int>{host.wordFor((uint32_t)(f - d)), guest.wordFor((uint32_t)(f - d))};
            ASSERT_EQ(host.ran[f], expected) << "frame " << f;
        }
    }
}

// A relay between the two: bytes forwarded in random pieces after random short delays, seeded.
class Relay {
   public:
    Relay(int hostPort, uint32_t seed) : random_(seed) {
        listener_.emplace();
        port_ = listener_->port();
        thread_ = std::thread([this, hostPort] { run(hostPort); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return port_; }
    uint64_t pieces() const { return pieces_; }

   private:
    void run(int hostPort) {
        PeerSocket guest = listener_->accept();
        PeerSocket host = PeerSocket::Connect(hostPort, true);
        guest.setNoDelay(true);
        if (!guest.valid() || !host.valid()) return;
        u_long nonBlocking = 1;
        ioctlsocket(guest.get(), FIONBIO, &nonBlocking);
        ioctlsocket(host.get(), FIONBIO, &nonBlocking);
        std::vector<char> toHost, toGuest;
        while (!stop_) {
            if (!pull(guest, toHost) || !pull(host, toGuest)) break;
            push(host, toHost);
            push(guest, toGuest);
            Sleep(std::uniform_int_distribution<int>(0, 6)(random_));
        }
    }
    static bool pull(const PeerSocket& from, std::vector<char>& queue) {
        char buffer[4096];
        const int got = recv(from.get(), buffer, sizeof(buffer), 0);
        if (got == 0) return false;
        if (got > 0) queue.insert(queue.end(), buffer, buffer + got);
        return got > 0 || WSAGetLastError() == WSAEWOULDBLOCK;
    }
    // Forwards a random part of what waits (sometimes nothing: bytes then go out joined with later ones).
    void push(const PeerSocket& to, std::vector<char>& queue) {
        if (queue.empty() || std::uniform_int_distribution<int>(0, 3)(random_) == 0) return;
        const size_t count = std::uniform_int_distribution<size_t>(1, queue.size())(random_);
        const int sent = send(to.get(), queue.data(), (int)count, 0);
        if (sent > 0) {
            queue.erase(queue.begin(), queue.begin() + sent);
            ++pieces_;
        }
    }

    std::optional<PeerListener> listener_;
    int port_ = 0;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> pieces_{0};
    std::thread thread_;
};

TEST_F(NetplaySessionTest, ThroughARelayThatDelaysJoinsAndSplitsTheSameFramesRun) {
    Player direct[2];
    Connect(direct[0], direct[1], Options(2), Options());
    ASSERT_TRUE(Run(direct[0], direct[1], [&] { return direct[0].ran.size() >= 300 && direct[1].ran.size() >= 300; }));
    direct[0].session.reset();  // a process listens for one session at a time
    direct[1].session.reset();

    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("relay seed " + std::to_string(seed));
        Player host, guest;
        host.session = Session::host(0, Options(2), now_);
        Relay relay(host.session->port(), seed);
        guest.session = Session::join("127.0.0.1", relay.port(), Options(), now_);
        ASSERT_TRUE(Run(host, guest, [&] {
            return (host.ran.size() >= 300 && guest.ran.size() >= 300) || Ended(host) || Ended(guest);
        }));
        ASSERT_FALSE(Ended(host)) << host.session->endLine();
        ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
        EXPECT_GT(relay.pieces(), 50u);
        for (size_t f = 0; f < 300; ++f) {
            ASSERT_EQ(host.ran[f], direct[0].ran[f]) << "frame " << f;
            ASSERT_EQ(guest.ran[f], direct[0].ran[f]) << "frame " << f;
        }
        EXPECT_GE(host.session->lockstep()->checksCompared(), 4u);
        host.session.reset();
        guest.session.reset();
    }
}

TEST_F(NetplaySessionTest, LeavingTellsTheOtherSide) {
    for (int leaver : {0, 1}) {
        SCOPED_TRACE(leaver == 0 ? "the host leaves" : "the joining side leaves");
        Player players[2];
        Connect(players[0], players[1], Options(), Options());
        ASSERT_TRUE(Run(players[0], players[1], [&] { return players[0].ran.size() >= 100; }));
        players[leaver].session->leave();
        EXPECT_EQ(players[leaver].session->endReason(), EndReason::kWeLeft);
        Player& other = players[1 - leaver];
        ASSERT_TRUE(Run(other, players[leaver], [&] { return Ended(other); }));
        EXPECT_EQ(other.session->endReason(), EndReason::kOpponentLeft);
        EXPECT_EQ(other.session->endLine(), "opponent left");
    }
}

// A joining side against a hand-made host on a plain socket that greets it and then misbehaves.
TEST_F(NetplaySessionTest, AHostileHostEndsTheSessionWithItsLine) {
    const Message hello = Message::hello(kVersion, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep);
    const Message start = Message::start(77, 2);
    const uint8_t words[10] = {};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;  // sent in one length-prefixed message after the accept
        int how;                     // 0 keep open, 1 close, 2 reset, 3 a length header past the limit
        EndReason reason;
        const char* line;
    } cases[] = {
        {"wrong magic", {1, 10, 'H', 'T', 'T', 'P'}, 0, EndReason::kGarbage,
         "the other side sent a greeting that is not from this game"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, 0, EndReason::kGarbage, "the other side sent a message of unknown type"},
        {"wrong game version", Encode({Message::hello(kVersion + 1, kOptionRandomSpecialPieces, 2)}), 0,
         EndReason::kMismatch, "cannot play: game version differs (ours 5, theirs 6)"},
        {"other options", Encode({Message::hello(kVersion, 0, 2)}), 0, EndReason::kMismatch,
         "cannot play: play options differ (SPECIAL PIECES RANDOM / EVERY 5TH, SKILL CUT-IN ON / ON: ours / theirs)"},
        {"a refuse after a hello that matched ours", Encode({hello, Message::refuse(Mismatch::kGameVersion)}), 0,
         EndReason::kMismatch, "the other side refused to play: its game differs"},
        {"start before hello", Encode({start}), 0, EndReason::kGarbage,
         "the other side sent a message out of turn (type 5)"},
        {"a delay past 8", Encode({hello, Message::start(1, 9)}), 0, EndReason::kGarbage,
         "the other side chose a delay of 9 frames (at most 8)"},
        {"a frame far ahead", Encode({hello, start, Message::inputs(2, words, 10)}), 0, EndReason::kGarbage,
         "the other side sent a frame far ahead (frame 2 at our frame 0)"},
        {"frames out of order", Encode({hello, start, Message::inputs(100, words, 1)}), 0, EndReason::kGarbage,
         "the other side sent input words out of order (frame 100 at our frame 0)"},
        {"a check for a wrong frame", Encode({hello, start, Message::check(61, 0)}), 0, EndReason::kGarbage,
         "the other side sent a checksum for a wrong frame"},
        {"leave", Encode({hello, start, Message::leave()}), 0, EndReason::kOpponentLeft, "opponent left"},
        {"close mid-match", Encode({hello, start}), 1, EndReason::kConnectionLost, "connection lost"},
        {"reset mid-match", Encode({hello, start}), 2, EndReason::kConnectionLost, "connection lost"},
        {"a length past the limit", Encode({hello, start}), 3, EndReason::kConnectionLost, "connection lost"},
        {"silence", {}, 0, EndReason::kSilent, "the other side does not answer"},
        {"silence mid-match", Encode({hello, start}), 0, EndReason::kSilent,
         "disconnected: nothing from the other side for 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerListener fake;
        Player guest;
        guest.session = Session::join("127.0.0.1", fake.port(), Options(), now_);
        PeerSocket peer = fake.accept();
        ASSERT_TRUE(peer.valid());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(peer.sendAll(Frame(Bytes(c.bytes.begin(), c.bytes.end()))));
        }
        Player none;
        if (c.how != 0) {
            // Mid-match: the joining side plays (held, with no words coming) before the host goes.
            ASSERT_TRUE(Run(guest, none, [&] { return guest.session->state() != SessionState::kGreeting &&
                                                      guest.session->state() != SessionState::kConnecting; }));
            ASSERT_EQ(guest.session->state(), SessionState::kPlaying) << guest.session->endLine();
        }
        if (c.how == 2) {
            linger abort = {1, 0};
            setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
        }
        if (c.how == 1 || c.how == 2) peer.close();
        if (c.how == 3) {
            ASSERT_TRUE(peer.sendAll(Bytes{0xFF, 0xFF, 0xFF, 0x7F}));
        }
        const bool silent = c.reason == EndReason::kSilent;
        // Silences are stepped: the clock jumps once everything sent has been taken.
        int quietTicks = 0;
        ASSERT_TRUE(Run(guest, none, [&] {
            if (silent && ++quietTicks == 50) now_ += kSilenceLimitMs;
            return Ended(guest);
        }));
        EXPECT_EQ(guest.session->endReason(), c.reason);
        EXPECT_EQ(guest.session->endLine(), c.line);
        guest.session.reset();
    }
}

// The host takes one opponent: a third game's connection is closed at once and the match goes on.
TEST_F(NetplaySessionTest, TheHostTakesOneOpponent) {
    Player host, guest;
    Connect(host, guest, Options(2), Options());
    ASSERT_TRUE(Run(host, guest, [&] { return host.ran.size() >= 60; }));
    PeerSocket third = PeerSocket::Connect(host.session->port());
    ASSERT_TRUE(third.valid());
    ASSERT_TRUE(Run(host, guest, [&] { return host.ran.size() >= 200 && guest.ran.size() >= 200; }));
    char byte;
    EXPECT_EQ(recv(third.get(), &byte, 1, 0), 0) << "the third connection was not closed (or got a byte)";
    EXPECT_FALSE(Ended(host)) << host.session->endLine();
    EXPECT_FALSE(Ended(guest)) << guest.session->endLine();
    for (size_t f = 0; f < 200; ++f) ASSERT_EQ(host.ran[f], guest.ran[f]);
}

TEST_F(NetplaySessionTest, AJoinToAClosedPortEndsAsUnreachable) {
    const int port = ClosedPort();
    Player guest, none;
    guest.session = Session::join("127.0.0.1", port, Options(), now_);
    ASSERT_TRUE(Run(guest, none, [&] { return Ended(guest); }));
    EXPECT_EQ(guest.session->endReason(), EndReason::kUnreachable);
    EXPECT_EQ(guest.session->endLine(), "cannot reach 127.0.0.1:" + std::to_string(port) +
                                            " (no game is hosting there, or it is not answering)");
}

// Rollback through the relay, both sides in a match's play on every frame: they run ahead on guesses and put back,
// and yet every frame both have settled ran the same true words on both (each side's word D frames after it was
// given), and the checks compared agree.
TEST_F(NetplaySessionTest, RollbackThroughARelaySettlesOnTheSameFrames) {
    Player host, guest;
    host.session = Session::host(0, Options(-1, kOptionRandomSpecialPieces, false), now_);
    Relay relay(host.session->port(), 3);
    guest.session = Session::join("127.0.0.1", relay.port(), Options(-1, kOptionRandomSpecialPieces, false), now_);
    for (Player* p : {&host, &guest}) p->mode.inMatch = p->mode.speculate = true;
    auto settled = [](const Player& p) { return p.session->engine() ? p.session->engine()->settled() : 0u; };
    ASSERT_TRUE(Run(host, guest, [&] {
        return (settled(host) >= 400 && settled(guest) >= 400) || Ended(host) || Ended(guest);
    }));
    ASSERT_FALSE(Ended(host)) << host.session->endLine();
    ASSERT_FALSE(Ended(guest)) << guest.session->endLine();
    const int d = host.session->delay();
    ASSERT_EQ(guest.session->delay(), d);
    for (size_t f = 0; f < 400; ++f) {
        const std::pair<int, int> truth =
            f < (size_t)d ? std::pair<int, int>{0, 0}
                          : std::pair<int, int>{host.wordFor((uint32_t)(f - d)), guest.wordFor((uint32_t)(f - d))};
        ASSERT_EQ(host.ran[f], truth) << "frame " << f;
        ASSERT_EQ(guest.ran[f], truth) << "frame " << f;
    }
    EXPECT_GE(host.session->lockstep()->checksCompared(), 5u);
    EXPECT_GE(guest.session->lockstep()->checksCompared(), 5u);
    EXPECT_GT(host.session->engine()->counters().rollbacks + guest.session->engine()->counters().rollbacks, 0u)
        << "nothing was put back: the case shows nothing";
}

// A key pressed and let go while this side's frame is held (the other side silent) reaches the next word this side
// gives, and both sides run a frame with it; in both modes.
TEST_F(NetplaySessionTest, AKeyPressedAndLetGoWhileHeldIsNotLost) {
    for (bool lockstep : {true, false}) {
        SCOPED_TRACE(lockstep ? "lockstep" : "rollback");
        Player host, guest;
        Connect(host, guest, Options(1, kOptionRandomSpecialPieces, lockstep),
                Options(-1, kOptionRandomSpecialPieces, lockstep));
        for (Player* p : {&host, &guest}) {
            p->useKeys = true;
            p->mode.inMatch = p->mode.speculate = true;
        }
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
            for (const auto& words : p->ran) frames += (words.first & kButtonBit) != 0 ? 1 : 0;
            EXPECT_EQ(frames, 1) << "side " << p->session->localSide() << ": frames that ran with the key";
        }
    }
}
