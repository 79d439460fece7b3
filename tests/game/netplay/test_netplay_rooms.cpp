// Sessions through rooms of a meeting server run in this process on loopback (the real server over real UDP), two
// scripted sides at the game's 12 ms pace on the real clock, in lockstep: a room made and joined by its code (typed in
// lower case) plays on the direct path, or through the server when the probes are thrown away, every frame with both
// sides' words; the server stopped mid-match leaves a direct match going on past the point where the clients gave
// the server up, and ends a relayed one on both sides with the server's line. A room that cannot be had (a wrong,
// malformed or full code, a host gone before the join, a server that does not answer) ends the session with its
// reason in plain words.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/netplay/meet_link.h"
#include "game/netplay/netplay_pages.h"
#include "game/netplay/netplay_session.h"
#include "meet/meet_server.h"
#include "meet/tests/meet_test_support.h"
#include "tests/game/netplay/datagram_relay.h"

using namespace netplay;

namespace {

constexpr uint16_t kVersion = 5;
constexpr uint32_t kFrameMs = 12;
// A bound on every wait, in real time: far past what a case needs on a busy machine.
constexpr DWORD kWaitMs = 180000;
// How long the rooms' clients wait for a silent server here: shorter than the game's own, so that a direct match is
// seen to outlive it soon, and long enough that the in-process server, starved of the processor for a while on a busy
// machine, is not taken for gone (the clients forgive only their own stalls).
constexpr uint32_t kServerSilenceMs = 4000;

// One scripted side: its word for each frame it gives, and the words of the frames it ran.
struct Side {
    std::unique_ptr<Session> session;
    uint32_t given = 0;
    std::vector<std::pair<int, int>> ran;
    bool inMatch = false;  // its ticks are a match's (the session keeps its link's path from the first)
    uint32_t state = 2166136261u;  // a running checksum of the words run: the stand-in for the game's state

    uint8_t wordFor(uint32_t frame) const {
        const int side = session->localSide();
        return (uint8_t)((frame * (side ? 5u : 11u) + (side ? 1u : 2u)) % 0x80);
    }
    void tick(uint32_t now) {
        if (!session) return;
        session->poll(now);
        if (session->state() != SessionState::kPlaying) return;
        Session::TickMode mode;
        mode.inMatch = inMatch;
        const FramePlan plan = session->tick(now, mode, [this] { return wordFor(given++); });
        if (!plan.runs) return;
        for (uint32_t f = plan.first; f < plan.first + (uint32_t)plan.count(); ++f) {
            int words[2];
            session->wordsOf(f, words);
            ran.push_back({words[0], words[1]});
            state = (state ^ (uint32_t)(words[0] << 8 | words[1])) * 16777619u;
            if ((f + 1) % kCheckInterval == 0) session->putCheck(f + 1, state);
        }
    }
    // Where its link's room stands, as the pages read it.
    LinkRoom room() const {
        LinkRoom seen;
        if (session) {
            EXPECT_TRUE(session->link()->room(&seen)) << "a room's session over another link";
        }
        return seen;
    }
};

class NetplayRoomTest : public ::testing::Test {
   protected:
    void SetUp() override { server_ = std::make_unique<meet_test::ServerThread>(); }
    void TearDown() override {
        host_.session.reset();
        guest_.session.reset();
        server_.reset();
    }

    static SessionOptions Options(uint32_t silenceMs = 0) {
        SessionOptions options;
        options.gameVersion = kVersion;
        options.lockstep = true;
        options.joinLimitMs = kRoomJoinLimitMs;
        options.silenceLimitMsForTesting = silenceMs;
        // The scripted sides never stall: the game's own silence rule holds.
        return options;
    }
    RoomOptions Room(const std::string& code = "", int port = 0) const {
        RoomOptions room;
        room.server = "127.0.0.1";
        room.port = port != 0 ? port : server_->port();
        room.code = code;
        room.serverSilenceMsForTesting = kServerSilenceMs;
        return room;
    }
    std::unique_ptr<Session> Host(const RoomOptions& room, uint32_t silenceMs = 0) {
        return Session::host(std::make_unique<RoomLink>(true, room), Options(silenceMs), GetTickCount());
    }
    std::unique_ptr<Session> Join(const RoomOptions& room, uint32_t silenceMs = 0) {
        return Session::join(std::make_unique<RoomLink>(false, room), Options(silenceMs), GetTickCount());
    }

    // Ticks both sides (and `others`) at the game's pace on the real clock until `done`; false after kWaitMs.
    bool Run(const std::function<bool()>& done, std::vector<Side*> others = {}) {
        const DWORD start = GetTickCount();
        DWORD next = start;
        others.push_back(&host_);
        others.push_back(&guest_);
        while (!done()) {
            if (GetTickCount() - start > kWaitMs) return false;
            while ((int)(next - GetTickCount()) > 0) Sleep(1);
            next += kFrameMs;
            const uint32_t now = GetTickCount();
            for (Side* side : others) side->tick(now);
        }
        return true;
    }

    // The host's room, made: its code.
    std::string MakeRoom(bool dropProbes = false, uint32_t silenceDirectAfter = 0, uint32_t silenceMs = 0) {
        RoomOptions room = Room();
        room.dropPeerProbesForTesting = dropProbes;
        room.silenceDirectAfterForTesting = silenceDirectAfter;
        host_.session = Host(room, silenceMs);
        EXPECT_EQ(host_.session->state(), SessionState::kListening) << host_.session->endLine();
        EXPECT_TRUE(Run([&] { return host_.room().stage != RoomStage::kReaching; }));
        EXPECT_EQ(host_.room().stage, RoomStage::kWaiting) << host_.session->endLine();
        return host_.room().code;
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

    std::unique_ptr<meet_test::ServerThread> server_;
    Side host_, guest_;
};

std::string Lower(std::string text) {
    for (char& c : text) c = (char)tolower((unsigned char)c);
    return text;
}

// A room made and joined by its code plays on the path the probes allow, every frame with both words; the server
// stopped mid-match then changes nothing on the direct path (both clients have given the server up, and the match
// runs on), and ends a relayed match on both sides with a line that names the server.
TEST_F(NetplayRoomTest, ARoomPlaysOnEitherPathAndTheServerStoppingEndsOnlyTheRelayedMatch) {
    const struct {
        const char* name;
        bool dropProbes;
        RoomStage stage;
        const char* pathWords;
    } cases[] = {
        {"direct", false, RoomStage::kDirect, "direct"},
        {"through the server", true, RoomStage::kRelayed, "through the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!server_) server_ = std::make_unique<meet_test::ServerThread>();
        host_ = Side();
        guest_ = Side();
        const std::string code = MakeRoom(c.dropProbes);
        ASSERT_EQ(code.size(), 6u);
        // The page shows the code to read aloud and the server to tell.
        const std::vector<std::string> page = netplayWaitingLines(*host_.session, "");
        std::string text;
        for (const std::string& line : page) text += line + "\n";
        const std::string spaced = std::string("ROOM CODE:   ") + code[0] + " " + code[1] + " " + code[2] + "   " +
                                   code[3] + " " + code[4] + " " + code[5] + "\n";
        EXPECT_NE(text.find(spaced), std::string::npos) << text;
        EXPECT_NE(text.find("-join " + code + "@127.0.0.1:"), std::string::npos) << text;
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << text;

        RoomOptions room = Room(Lower(code));
        room.dropPeerProbesForTesting = c.dropProbes;
        guest_.session = Join(room);
        ASSERT_TRUE(Run([&] {
            return host_.session->state() >= SessionState::kPlaying && guest_.session->state() >= SessionState::kPlaying;
        }));
        ASSERT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
        ASSERT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
        for (Side* side : {&host_, &guest_}) {
            EXPECT_EQ(side->room().stage, c.stage);
            EXPECT_STREQ(side->session->link()->pathWords(), c.pathWords);
        }
        ASSERT_TRUE(Run([&] { return host_.ran.size() >= 300 && guest_.ran.size() >= 300; }))
            << host_.session->endLine() << " / " << guest_.session->endLine();
        ExpectSameFramesWithEveryWord(300);
        if (c.stage == RoomStage::kRelayed) {
            EXPECT_GT(server_->counts().relayed, 300u) << "the match did not go through the server";
        }

        // The server stops.
        const meet::ServerCounts before = server_->counts();
        const std::string serverName = "127.0.0.1:" + std::to_string(server_->port());
        server_.reset();
        const size_t ranAtStop = host_.ran.size();
        if (c.stage == RoomStage::kDirect) {
            EXPECT_EQ(before.relayed, 0u) << "a direct match went through the server";
            // On past the point where both clients gave the silent server up.
            ASSERT_TRUE(Run([&] {
                return host_.room().serverGone && guest_.room().serverGone &&
                       host_.ran.size() >= ranAtStop + 300 && guest_.ran.size() >= ranAtStop + 300;
            })) << host_.session->endLine() << " / " << guest_.session->endLine();
            EXPECT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
            EXPECT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
            ExpectSameFramesWithEveryWord(ranAtStop + 300);
            // The match ends as any does: one side leaves, the other hears it.
            host_.session->leave();
            ASSERT_TRUE(Run([&] { return guest_.session->state() == SessionState::kEnded; }));
            EXPECT_EQ(guest_.session->endReason(), EndReason::kOpponentLeft) << guest_.session->endLine();
        } else {
            ASSERT_TRUE(Run([&] {
                return host_.session->state() == SessionState::kEnded && guest_.session->state() == SessionState::kEnded;
            }));
            for (Side* side : {&host_, &guest_}) {
                EXPECT_EQ(side->session->endReason(), EndReason::kConnectionLost) << side->session->endLine();
                EXPECT_EQ(side->session->endLine(), "connection lost: the meeting server " + serverName + " is gone");
            }
        }
        host_.session.reset();
        guest_.session.reset();
    }
}

// The probes pass both ways, but the joining side's direct connect is turned away: it carries another word than the
// room's token, as a stranger's would. Both sides then go through the server, as their pages say, and the match
// plays with every word.
TEST_F(NetplayRoomTest, ADirectConnectTurnedAwayFallsBackToTheRelayAndTheMatchPlays) {
    const std::string code = MakeRoom();
    RoomOptions room = Room(code);
    room.directConnectWordForTesting = 0x5A5A5A5A;
    guest_.session = Join(room);
    ASSERT_TRUE(Run([&] {
        return host_.session->state() >= SessionState::kPlaying && guest_.session->state() >= SessionState::kPlaying;
    }));
    ASSERT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
    ASSERT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    EXPECT_TRUE(server_->saw({"room " + code + ": path direct"})) << server_->allLines();
    for (Side* side : {&host_, &guest_}) {
        EXPECT_EQ(side->room().stage, RoomStage::kRelayed);
        EXPECT_STREQ(side->session->link()->pathWords(), "through the server");
    }
    ASSERT_TRUE(Run([&] { return host_.ran.size() >= 300 && guest_.ran.size() >= 300; }))
        << host_.session->endLine() << " / " << guest_.session->endLine();
    ExpectSameFramesWithEveryWord(300);
    EXPECT_GT(server_->counts().relayed, 300u) << "the match did not go through the server";
}

// The direct path is chosen and connected, then goes dead on the way to each side after a few of the greeting's
// messages came (a different number each way, so each side has taken part of what the other sent): before the match
// both sides go through the server, each sending again just what the other did not take, and the session greets and
// plays with every word, both sides' pages saying so. Once a match has begun the path is kept: the same dead path then
// ends the session with its silence line instead.
TEST_F(NetplayRoomTest, ADirectPathGoneSilentBeforeTheMatchFallsBackToTheRelayAndInAMatchEnds) {
    const struct {
        const char* name;
        uint32_t hostTakes, guestTakes;  // messages each side takes on the direct path before it goes dead
        bool inMatch;
    } cases[] = {
        {"dead after the first hello", 1, 1, false},
        {"dead partway through the greeting", 3, 2, false},
        {"dead in a match", 40, 40, true},
    };
    // The link falls back after half the session's silence rule, so that only a kept path can end it on that rule.
    constexpr uint32_t kSilenceMs = 8000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = Side();
        guest_ = Side();
        host_.inMatch = guest_.inMatch = c.inMatch;
        const std::string code = MakeRoom(false, c.hostTakes, kSilenceMs);
        RoomOptions room = Room(code);
        room.silenceDirectAfterForTesting = c.guestTakes;
        guest_.session = Join(room, kSilenceMs);
        ASSERT_TRUE(Run([&] {
            return (host_.room().stage == RoomStage::kDirect && guest_.room().stage == RoomStage::kDirect) ||
                   host_.session->state() == SessionState::kEnded || guest_.session->state() == SessionState::kEnded;
        }));
        ASSERT_EQ(host_.room().stage, RoomStage::kDirect) << host_.session->endLine();
        ASSERT_EQ(guest_.room().stage, RoomStage::kDirect) << guest_.session->endLine();
        const uint32_t relayedBefore = server_->counts().relayed;
        if (c.inMatch) {
            bool relayed = false;
            ASSERT_TRUE(Run([&] {
                for (Side* side : {&host_, &guest_}) relayed = relayed || side->room().stage == RoomStage::kRelayed;
                return host_.session->state() == SessionState::kEnded && guest_.session->state() == SessionState::kEnded;
            }));
            EXPECT_FALSE(relayed) << "the kept path was changed";
            EXPECT_EQ(server_->counts().relayed, relayedBefore) << "a match went through the server";
            for (Side* side : {&host_, &guest_}) {
                EXPECT_EQ(side->session->endReason(), EndReason::kSilent) << side->session->endLine();
            }
            EXPECT_GE(host_.ran.size(), 1u);
        } else {
            ASSERT_TRUE(Run([&] {
                return (host_.ran.size() >= 300 && guest_.ran.size() >= 300) ||
                       host_.session->state() == SessionState::kEnded || guest_.session->state() == SessionState::kEnded;
            }));
            ASSERT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
            ASSERT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
            for (Side* side : {&host_, &guest_}) {
                EXPECT_EQ(side->room().stage, RoomStage::kRelayed);
                // What the pages and the match's margin show.
                EXPECT_STREQ(side->session->link()->pathWords(), "through the server");
            }
            ExpectSameFramesWithEveryWord(300);
            EXPECT_GT(server_->counts().relayed, relayedBefore + 300u) << "the match did not go through the server";
        }
        host_.session.reset();
        guest_.session.reset();
    }
}

// A goodbye through the server gets there though the leaving side's line drops everything just as it leaves: the
// leaving client serves its socket until the server has taken the leave, so what the line lost is sent again.
TEST_F(NetplayRoomTest, ALeaveThroughTheServerArrivesThoughTheLineDropsItsFirstSending) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);  // for the line's plain sockets
    {
        DatagramRelay line(server_->port(), DatagramRelay::Options());
        RoomOptions room = Room("", line.port());
        room.dropPeerProbesForTesting = true;
        host_.session = Host(room);
        ASSERT_TRUE(Run([&] { return host_.room().stage != RoomStage::kReaching; }));
        ASSERT_EQ(host_.room().stage, RoomStage::kWaiting) << host_.session->endLine();
        RoomOptions joining = Room(host_.room().code);
        joining.dropPeerProbesForTesting = true;
        guest_.session = Join(joining);
        ASSERT_TRUE(Run([&] { return host_.ran.size() >= 120 && guest_.ran.size() >= 120; }))
            << host_.session->endLine() << " / " << guest_.session->endLine();
        ASSERT_EQ(host_.room().stage, RoomStage::kRelayed);

        // The line goes silent; once it has dropped one of the host's packets, the host leaves into the silence.
        const uint64_t droppedBefore = line.dropped(0);
        line.silence(400);
        ASSERT_TRUE(Run([&] { return line.dropped(0) > droppedBefore; }));
        ASSERT_EQ(line.silencesEnded(), 0) << "the silence ended before the host left";
        host_.session->leave();
        ASSERT_TRUE(Run([&] { return guest_.session->state() == SessionState::kEnded; }));
        EXPECT_EQ(guest_.session->endReason(), EndReason::kOpponentLeft) << guest_.session->endLine();
        EXPECT_EQ(host_.session->endReason(), EndReason::kWeLeft) << host_.session->endLine();
        host_.session.reset();
        guest_.session.reset();
    }
    WSACleanup();
}

// A room that cannot be had ends the session before play with one line that says why in plain words, on the side
// that asked (the host of a room made before is not disturbed by a stranger's wrong code).
TEST_F(NetplayRoomTest, ARoomThatCannotBeHadEndsTheSessionWithItsReason) {
    const std::string code = MakeRoom();
    ASSERT_EQ(code.size(), 6u);
    // A full room: a second player, then a third.
    guest_.session = Join(Room(code));
    ASSERT_TRUE(Run([&] {
        return host_.session->state() >= SessionState::kPlaying && guest_.session->state() >= SessionState::kPlaying;
    }));
    ASSERT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    // A room the host made and left before anyone joined.
    Side gone;
    gone.session = Host(Room());
    ASSERT_TRUE(Run([&] { return gone.room().stage != RoomStage::kReaching; }, {&gone}));
    const std::string goneCode = gone.room().code;
    gone.session->leave();
    ASSERT_TRUE(Run([&] { return server_->saw({"room " + goneCode + " closed"}); }));
    // No server on this port: a free one, taken and given back.
    int freePort = 0;
    {
        meet::ServerOptions options;
        options.port = 0;
        options.loopbackOnly = true;
        options.log = [](const std::string&) {};
        meet::Server probe(options);
        std::string error;
        ASSERT_TRUE(probe.open(&error)) << error;
        freePort = probe.port();
    }
    const std::string wrong = code == "AAAAAA" ? "CCCCCC" : "AAAAAA";
    const struct {
        const char* name;
        RoomOptions room;
        std::string line;
    } cases[] = {
        {"a wrong code", Room(wrong), "the meeting server turned us away: no room has that code"},
        {"a malformed code", Room("ACD0FH"), "\"ACD0FH\" is not a room code (6 letters of ACDEFHJKMNPRTWXY)"},
        {"a full room", Room(Lower(code)), "the meeting server turned us away: the room already has both players"},
        {"a host gone before the join", Room(goneCode), "the meeting server turned us away: no room has that code"},
        {"no server", Room("ACDEFH", freePort), "the meeting server 127.0.0.1:" + std::to_string(freePort) +
                                                   " does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side late;
        late.session = Join(c.room);
        ASSERT_TRUE(Run([&] { return late.session->state() == SessionState::kEnded; }, {&late}));
        EXPECT_EQ(late.session->endReason(), EndReason::kUnreachable);
        EXPECT_EQ(late.session->endLine(), c.line);
    }
    // The match in the room went on meanwhile.
    EXPECT_EQ(host_.session->state(), SessionState::kPlaying) << host_.session->endLine();
    EXPECT_EQ(guest_.session->state(), SessionState::kPlaying) << guest_.session->endLine();
    ExpectSameFramesWithEveryWord(10);
}

// The host's side of a room that cannot be had: no server to ask, or the server gone while the room waits.
TEST_F(NetplayRoomTest, AHostWhoseServerIsNotThereOrGoesEndsWithTheServersLine) {
    const std::string code = MakeRoom();
    ASSERT_EQ(code.size(), 6u);
    const int port = server_->port();
    const std::string serverName = "127.0.0.1:" + std::to_string(port);
    server_.reset();
    ASSERT_TRUE(Run([&] { return host_.session->state() == SessionState::kEnded; }));
    EXPECT_EQ(host_.session->endReason(), EndReason::kNetworkError);
    EXPECT_EQ(host_.session->endLine(), "the meeting server " + serverName + " is gone");
    // Asked again, with nobody there.
    host_.session = Host(Room("", port));
    ASSERT_TRUE(Run([&] { return host_.session->state() == SessionState::kEnded; }));
    EXPECT_EQ(host_.session->endReason(), EndReason::kNetworkError);
    EXPECT_EQ(host_.session->endLine(), "the meeting server " + serverName + " does not answer");
}

}  // namespace
