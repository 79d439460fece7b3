// The meeting client's own socket under attack: anyone who learns a player's address can send to it. What ENet would
// take unseen (an empty datagram ends its read of what came; one larger than its buffer is passed over), and what is
// not our peers' ENet traffic, is dropped and counted before ENet reads, and the match goes on, relayed or direct.
// The direct connection's bound on what it holds untaken.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "meet/tests/meet_raw_clients.h"
#include "meet/tests/meet_test_support.h"

namespace {

using meet::Client;
using meet::ClientState;
using meet::Path;
using meet_test::pumpUntil;
using meet_test::RawSocket;
using meet_test::ServerThread;

// A host and a joiner in one room of `server` whose path is `path`; on the direct path, opened and connected.
void PairOnPath(const ServerThread& server, Path path, meet_test::Pair& pair) {
    pair = meet_test::makePair(server, path == Path::kRelay);
    ASSERT_EQ(pair.host->path(), path);
    ASSERT_EQ(pair.joiner->path(), path);
    if (path != Path::kDirect) return;
    pair.host->openDirect();
    pair.joiner->openDirect();
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
        return pair.host->directState() == Client::DirectState::kConnected &&
               pair.joiner->directState() == Client::DirectState::kConnected;
    })) << pair.host->directEndLine() << " / " << pair.joiner->directEndLine();
}

TEST(MeetClientAttack, EmptyAndOversizedDatagramsToAPlayerAreDroppedAndTheMatchGoesOn) {
    for (const Path path : {Path::kRelay, Path::kDirect}) {
        SCOPED_TRACE(meet::describePath(path));
        ServerThread server;
        meet_test::Pair pair;
        ASSERT_NO_FATAL_FAILURE(PairOnPath(server, path, pair));
        auto send = [&](const std::vector<uint8_t>& frame, bool reliable) {
            return path == Path::kRelay ? pair.host->sendRelay(frame.data(), frame.size(), reliable)
                                        : pair.host->sendDirect(frame.data(), frame.size(), reliable);
        };
        auto receive = [&](std::vector<uint8_t>& frame) {
            return path == Path::kRelay ? pair.joiner->receiveRelay(frame) : pair.joiner->receiveDirect(frame);
        };
        const uint32_t droppedBefore = pair.joiner->counters().dropped;
        RawSocket junk("127.0.0.7");
        const int joinerPort = pair.joiner->localAddress().port;
        // The joiner is not serviced while they are sent: the junk lies among the host's frames in its socket.
        std::vector<uint8_t> frame = {1, 2, 3};
        const std::vector<uint8_t> big(5000, 0xEE);
        for (int i = 0; i < 100; ++i) {
            junk.sendTo(joinerPort, {});
            if (i % 10 == 0) {
                junk.sendTo(joinerPort, big);
                frame[0] = (uint8_t)i;
                ASSERT_TRUE(send(frame, i % 20 == 0));
                pair.host->flush();
            }
        }
        std::vector<uint8_t> got;
        std::vector<uint8_t> firsts;
        ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
            while (receive(got)) firsts.push_back(got.empty() ? 0xFF : got[0]);
            return firsts.size() >= 10 && pair.joiner->counters().dropped - droppedBefore >= 110;
        })) << firsts.size() << " frames came, " << pair.joiner->counters().dropped - droppedBefore
            << " empty or oversized counted";
        // Unreliable frames may come in another order (never on loopback lost): each came once.
        std::sort(firsts.begin(), firsts.end());
        EXPECT_EQ(firsts, std::vector<uint8_t>({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
        EXPECT_EQ(pair.joiner->counters().dropped - droppedBefore, 110u);
        EXPECT_EQ(pair.host->counters().dropped, 0u);
        std::vector<uint8_t> answer;
        int port = 0;
        EXPECT_FALSE(junk.receive(answer, &port, 200)) << "an answer to junk";
        EXPECT_EQ(pair.joiner->state(), ClientState::kPlaying) << pair.joiner->endLine();
        EXPECT_FALSE(pair.host->peerGone());
        if (path == Path::kDirect) {
            EXPECT_EQ(pair.joiner->directState(), Client::DirectState::kConnected) << pair.joiner->directEndLine();
        }
    }
}

// Datagrams that reach ENet's socket but are not ENet's traffic of ours: malformed (a command cut short, a header
// with no command, a command other than a connect to no slot) or a stranger's to a slot of ours (well-formed, from
// another address than the slot's). Each is dropped and counted before ENet reads it, on the client's socket as on
// the game's datagram link, and the match goes on.
TEST(MeetClientAttack, DatagramsThatAreNotOurPeersENetTrafficAreDroppedAndCounted) {
    for (const Path path : {Path::kRelay, Path::kDirect}) {
        SCOPED_TRACE(meet::describePath(path));
        ServerThread server;
        meet_test::Pair pair;
        ASSERT_NO_FATAL_FAILURE(PairOnPath(server, path, pair));
        const std::vector<std::vector<uint8_t>> junk = {
            {0x00, 0x00, 0x06, 0x00, 0x00},                    // slot 0, a reliable send cut short
            {0x00, 0x00},                                      // a header with no command
            {0x0F, 0xFF, 0x85, 0xFF, 0x00, 0x01},              // a ping to no slot
            {0x00, 0x00, 0x85, 0xFF, 0x00, 0x01},              // a well-formed ping to slot 0, from a stranger
            {0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x10},  // a reliable send whose data is not there
        };
        const uint32_t droppedBefore = pair.joiner->counters().dropped;
        RawSocket stranger("127.0.0.7");
        for (const std::vector<uint8_t>& datagram : junk) stranger.sendTo(pair.joiner->localAddress().port, datagram);
        const std::vector<uint8_t> word = {'o', 'k'};
        ASSERT_TRUE(path == Path::kRelay ? pair.host->sendRelay(word.data(), word.size(), true)
                                         : pair.host->sendDirect(word.data(), word.size(), true));
        pair.host->flush();
        std::vector<uint8_t> got;
        ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
            if (got.empty()) (void)(path == Path::kRelay ? pair.joiner->receiveRelay(got) : pair.joiner->receiveDirect(got));
            return !got.empty() && pair.joiner->counters().dropped - droppedBefore >= junk.size();
        })) << pair.joiner->counters().dropped - droppedBefore << " of " << junk.size() << " counted";
        EXPECT_EQ(got, word);
        EXPECT_EQ(pair.joiner->counters().dropped - droppedBefore, junk.size());
        std::vector<uint8_t> answer;
        int port = 0;
        EXPECT_FALSE(stranger.receive(answer, &port, 200)) << "an answer to a stranger";
        EXPECT_EQ(pair.joiner->state(), ClientState::kPlaying) << pair.joiner->endLine();
        if (path == Path::kDirect) {
            EXPECT_EQ(pair.joiner->directState(), Client::DirectState::kConnected) << pair.joiner->directEndLine();
        }
    }
}

// The direct connection holds at most kMaxDirectQueued messages its caller has not taken, as the game's datagram
// link does: what the other player sends past them is its excess, counted (the session takes it for garbage), and
// the ones held are the first, in order.
TEST(MeetClientDirect, MessagesPastWhatTheDirectConnectionHoldsAreCountedAsExcess) {
    ServerThread server;
    meet_test::Pair pair;
    ASSERT_NO_FATAL_FAILURE(PairOnPath(server, Path::kDirect, pair));
    constexpr size_t kPast = 40;
    const size_t total = meet::kMaxDirectQueued + kPast;
    size_t sent = 0;
    auto came = [&] { return pair.joiner->directCounters().messagesReceived + pair.joiner->directCounters().excess; };
    // Sent a few hundred ahead of what came (ENet's window), none taken by the joining side.
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
        while (sent < total && sent - came() < 256) {
            const uint8_t message[2] = {(uint8_t)sent, (uint8_t)(sent >> 8)};
            if (!pair.host->sendDirect(message, sizeof message, true)) break;
            ++sent;
        }
        pair.host->flush();
        return came() >= total;
    })) << came() << " of " << total << " came";
    EXPECT_EQ(pair.joiner->directCounters().messagesReceived, meet::kMaxDirectQueued);
    EXPECT_EQ(pair.joiner->directCounters().excess, kPast);
    std::vector<uint8_t> got;
    size_t taken = 0;
    bool inOrder = true;
    while (pair.joiner->receiveDirect(got)) {
        inOrder = inOrder && got == std::vector<uint8_t>({(uint8_t)taken, (uint8_t)(taken >> 8)});
        ++taken;
    }
    EXPECT_EQ(taken, meet::kMaxDirectQueued);
    EXPECT_TRUE(inOrder) << "the messages held are not the first ones in order";
    EXPECT_EQ(pair.joiner->directState(), Client::DirectState::kConnected) << pair.joiner->directEndLine();
}

// The direct connect carries the room's token, which the server gave the two players alone: the host turns away a
// connect with another word though it comes from the joining player's own socket, and the relay still carries both.
TEST(MeetClientAttack, ADirectConnectWithoutTheRoomsTokenIsTurnedAway) {
    ServerThread server;
    meet::ClientOptions joinerOptions = server.client();
    joinerOptions.directConnectWordForTesting = 0x5A5A5A5A;
    auto host = Client::host(server.client());
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() != ClientState::kConnecting; }));
    ASSERT_EQ(host->state(), ClientState::kWaiting) << host->endLine();
    auto joiner = Client::join(host->code(), joinerOptions);
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
        return host->state() == ClientState::kPlaying && joiner->state() == ClientState::kPlaying;
    })) << host->endLine() << " / " << joiner->endLine();
    ASSERT_EQ(joiner->path(), Path::kDirect);
    host->openDirect();
    joiner->openDirect();
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
        return joiner->directState() == Client::DirectState::kClosed;
    }));
    EXPECT_EQ(joiner->directEndLine(),
              "cannot reach the other player at " + joiner->directAddress().text() + " directly");
    EXPECT_NE(host->directState(), Client::DirectState::kConnected);
    const std::vector<uint8_t> word = {'o', 'k'};
    ASSERT_TRUE(joiner->sendRelay(word.data(), word.size(), true));
    std::vector<uint8_t> got;
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] { return host->receiveRelay(got); }));
    EXPECT_EQ(got, word);
}

// Leaving hands the goodbyes to a thread of their own and returns: the frame that closed a room's link never waits.
// The other end (the server on the relay, the other player on the direct path) is held until the leave has returned,
// and still takes the last words and the goodbye (a leave that waited for it would have given it up).
TEST(MeetClientGoodbye, ALeaveReturnsAtOnceAndAnEndHeldUntilThenHearsIt) {
    for (const Path path : {Path::kRelay, Path::kDirect}) {
        SCOPED_TRACE(meet::describePath(path));
        ServerThread server;
        meet_test::Pair pair = meet_test::makePair(server, path == Path::kRelay);
        ASSERT_EQ(pair.host->path(), path);
        meet_test::Links links = meet_test::connectLinks(server, pair, path == Path::kDirect);
        ASSERT_FALSE(HasFailure());
        std::unique_ptr<meet_test::PathEnd>& mine = links.mine;
        std::unique_ptr<meet_test::PathEnd>& theirs = links.theirs;
        if (path == Path::kRelay) server.hold();
        ASSERT_TRUE(mine->sendReliable((const uint8_t*)"last", 4));
        mine->close();
        EXPECT_EQ(mine->state(), meet_test::EndState::kClosed);
        if (path == Path::kRelay) server.resume();
        std::vector<std::vector<uint8_t>> got;
        ASSERT_TRUE(pumpUntil({}, [&] {
            theirs->service(meet_test::nowMs());
            std::vector<uint8_t> message;
            while (theirs->receive(message)) got.push_back(message);
            return theirs->state() == meet_test::EndState::kClosed;
        })) << server.allLines();
        EXPECT_EQ(got, std::vector<std::vector<uint8_t>>({{'l', 'a', 's', 't'}}));
        EXPECT_EQ(theirs->endLine(),
                  path == Path::kDirect ? "the other side closed the connection" : "the other player left");
    }
}

}  // namespace
