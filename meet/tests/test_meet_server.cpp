// The meeting server with real clients on loopback: rooms made, joined and refused, players leaving and going
// silent, the relay carrying the session's packets byte for byte, the direct path tried and the fallback, watchers
// catching up from frame 0, and the limits that turn clients away with a reason.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "meet/tests/meet_test_support.h"

namespace {

using meet::Client;
using meet::ClientState;
using meet::Path;
using meet::Refusal;
using meet_test::Clients;
using meet_test::makePair;
using meet_test::pumpFor;
using meet_test::pumpUntil;
using meet_test::ServerThread;

bool settled(const Client& c) {
    return c.state() != ClientState::kConnecting;
}

TEST(MeetServer, RoomsAreMadeJoinedAndWrongOrFullCodesRefused) {
    meet::ServerOptions options;
    options.sumsMs = 300;
    ServerThread server(options);
    auto host = Client::host(server.client());
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return settled(*host); }));
    ASSERT_EQ(host->state(), ClientState::kWaiting) << host->endLine();
    std::string code = host->code();
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) EXPECT_NE(strchr(meet::kCodeLetters, c), nullptr) << code;
    EXPECT_TRUE(server.saw({"room " + code + " made"}));

    // A code no room has (a valid one: the first letters of the alphabet, unless that is ours).
    std::string wrong = code == "AAAAAA" ? "CCCCCC" : "AAAAAA";
    auto stranger = Client::join(wrong, server.client());
    ASSERT_TRUE(pumpUntil({stranger.get()}, [&] { return stranger->state() == ClientState::kClosed; }));
    EXPECT_EQ(stranger->refusal(), Refusal::kNoSuchRoom) << stranger->endLine();
    EXPECT_NE(stranger->endLine().find("no room has that code"), std::string::npos) << stranger->endLine();
    // Wrong codes are told in the sums.
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return server.saw({"1 wrong room code from 1 address"}); }))
        << server.allLines();

    // A malformed code never reaches the server.
    auto typo = Client::join("ACD0FH", server.client());
    EXPECT_EQ(typo->state(), ClientState::kClosed);
    EXPECT_NE(typo->endLine().find("not a room code"), std::string::npos) << typo->endLine();

    // The joiner may type the code in lower case.
    std::string lower = code;
    for (char& c : lower) c = (char)(c - 'A' + 'a');
    auto joiner = Client::join(lower, server.client());
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
        return host->state() == ClientState::kPlaying && joiner->state() == ClientState::kPlaying;
    })) << host->endLine() << " / " << joiner->endLine();
    EXPECT_EQ(host->side(), 0);
    EXPECT_EQ(joiner->side(), 1);
    EXPECT_TRUE(server.saw({"room " + code + " joined by"}));

    auto third = Client::join(code, server.client());
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get(), third.get()},
                          [&] { return third->state() == ClientState::kClosed; }));
    EXPECT_EQ(third->refusal(), Refusal::kRoomFull) << third->endLine();
    EXPECT_EQ(server.counts().rooms, 1u);
}

TEST(MeetServer, EitherPlayerLeavingTellsTheOtherAndTheRoomEndsWhenBothLeft) {
    for (int first = 0; first < 2; ++first) {
        SCOPED_TRACE(first == 0 ? "host leaves first" : "joiner leaves first");
        ServerThread server;
        meet_test::Pair pair = makePair(server);
        std::shared_ptr<Client> leaving = first == 0 ? pair.host : pair.joiner;
        std::shared_ptr<Client> staying = first == 0 ? pair.joiner : pair.host;
        meet_test::RelayEnd link(staying);
        ASSERT_EQ(link.state(), meet_test::EndState::kConnected);
        leaving->leave();
        ASSERT_TRUE(pumpUntil({staying.get()}, [&] { return staying->peerGone(); }));
        EXPECT_EQ(staying->peerLeft(), meet::LeftReason::kLeft);
        EXPECT_EQ(link.state(), meet_test::EndState::kClosed);
        EXPECT_EQ(link.endLine(), "the other player left");
        EXPECT_FALSE(link.sendReliable((const uint8_t*)"x", 1));
        EXPECT_TRUE(server.saw({first == 0 ? "host" : "joiner", "left"}));
        // One player still there keeps the room.
        pumpFor({staying.get()}, 200);
        EXPECT_EQ(server.counts().rooms, 1u);
        staying->leave();
        ASSERT_TRUE(pumpUntil({}, [&] { return server.counts().rooms == 0; })) << server.allLines();
        EXPECT_TRUE(server.saw({"room " + pair.host->code() + " closed"}));
        EXPECT_EQ(server.counts().connections, 0u);
    }
}

// A goodbye reaches an end slow to take it: the leaving side serves its socket, while the other end may still answer,
// until the last words and the goodbye are taken. The other end (the server on the relay, the other player on the
// direct path) is held before the goodbye for longer than the goodbye's 3 s quiet window, so a goodbye that counted
// its silence from before would give up at once, and a moment after it: well within the window, which leaves a busy
// machine seconds to bring it back.
TEST(MeetServer, TheLastWordsAndTheGoodbyeReachAnEndSlowToTakeThem) {
    constexpr uint32_t kHeldBeforeMs = 3500, kHeldAfterMs = 200;
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct: the other player stalled" : "relayed: the server held");
        ServerThread server;
        meet_test::Pair pair = makePair(server, !direct);
        ASSERT_EQ(pair.host->path(), direct ? Path::kDirect : Path::kRelay);
        meet_test::Links links = meet_test::connectLinks(server, pair, direct);
        ASSERT_FALSE(HasFailure());
        std::unique_ptr<meet_test::PathEnd>& mine = links.mine;
        std::unique_ptr<meet_test::PathEnd>& theirs = links.theirs;

        if (!direct) server.hold();
        pumpFor(direct ? Clients{pair.host.get()} : Clients{pair.host.get(), pair.joiner.get()}, kHeldBeforeMs);
        ASSERT_TRUE(mine->sendReliable((const uint8_t*)"last", 4));
        std::atomic<bool> closed{false};
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kHeldAfterMs));
            if (!direct) {
                server.resume();
                return;
            }
            while (!closed.load()) {
                theirs->service(meet_test::nowMs());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        mine->close();
        closed.store(true);
        other.join();

        std::vector<std::vector<uint8_t>> got;
        ASSERT_TRUE(pumpUntil({}, [&] {
            theirs->service(meet_test::nowMs());
            std::vector<uint8_t> message;
            while (theirs->receive(message)) got.push_back(message);
            return theirs->state() == meet_test::EndState::kClosed;
        })) << server.allLines();
        EXPECT_EQ(got, std::vector<std::vector<uint8_t>>({{'l', 'a', 's', 't'}}));
        EXPECT_EQ(theirs->endLine(), direct ? "the other side closed the connection" : "the other player left");
    }
}

TEST(MeetServer, ARoomEndsOnceItsLastPlayerWentSilent) {
    meet::ServerOptions options;
    // The rule shorter than its own, to keep the test short, and long enough that the players this thread keeps
    // answering are not taken for silent when a busy machine (and the sanitizers) holds it for a while.
    options.silenceMs = 4000;
    ServerThread server(options);

    // A lone host that stops answering.
    auto lone = Client::host(server.client());
    ASSERT_TRUE(pumpUntil({lone.get()}, [&] { return settled(*lone); }));
    std::string loneCode = lone->code();
    ASSERT_TRUE(pumpUntil({}, [&] { return server.saw({"room " + loneCode + " closed"}); })) << server.allLines();
    EXPECT_TRUE(server.saw({"host", "went silent"}));

    // Two players: one goes silent, the other is told and keeps the room until it goes silent too.
    meet_test::Pair pair = makePair(server);
    std::string code = pair.host->code();
    ASSERT_TRUE(pumpUntil({pair.host.get()}, [&] { return pair.host->peerGone(); })) << server.allLines();
    EXPECT_EQ(pair.host->peerLeft(), meet::LeftReason::kSilent);
    EXPECT_FALSE(server.saw({"room " + code + " closed"}));
    ASSERT_TRUE(pumpUntil({}, [&] { return server.saw({"room " + code + " closed"}); })) << server.allLines();
    // The counts follow at the end of the server's pass that wrote the line.
    EXPECT_TRUE(pumpUntil({}, [&] { return server.counts().rooms == 0 && server.counts().connections == 0; }));
}

// The server's own stall, longer than its silence rule, drops nobody: what the players sent meanwhile waits in its
// socket. A player that goes silent afterwards is still dropped by the rule.
TEST(MeetServer, ItsOwnStallDropsNoPlayerButAPlayerSilentAfterItIsDropped) {
    meet::ServerOptions options;
    options.silenceMs = 4000;  // as in the case before
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    const std::string code = pair.host->code();
    const Clients both = {pair.host.get(), pair.joiner.get()};
    pumpFor(both, 1000);
    server.hold();
    pumpFor(both, 6000);  // past the rule, within the players' own (10 s) for the server
    server.resume();
    pumpFor(both, 3000);
    EXPECT_EQ(server.counts().dropped, 0u) << server.allLines();
    EXPECT_FALSE(server.saw({"went silent"})) << server.allLines();
    EXPECT_EQ(pair.host->state(), ClientState::kPlaying) << pair.host->endLine();
    EXPECT_EQ(pair.joiner->state(), ClientState::kPlaying) << pair.joiner->endLine();
    EXPECT_FALSE(pair.host->peerGone());

    // The joiner stops answering; the host goes on.
    ASSERT_TRUE(pumpUntil({pair.host.get()}, [&] {
        return pair.host->peerGone() || pair.host->state() != ClientState::kPlaying;
    })) << server.allLines();
    EXPECT_EQ(pair.host->peerLeft(), meet::LeftReason::kSilent);
    EXPECT_TRUE(server.saw({"room " + code, "joiner", "went silent"})) << server.allLines();
    EXPECT_EQ(pair.host->state(), ClientState::kPlaying) << pair.host->endLine();
}

// A message's bytes say which side sent it and its number, so a swapped, shifted or damaged one shows.
std::vector<uint8_t> patterned(int side, int index, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(side * 101 + index * 31 + i * 7 + (i >> 8));
    if (size >= 1) bytes[0] = (uint8_t)side;
    if (size >= 3) {
        bytes[1] = (uint8_t)index;
        bytes[2] = (uint8_t)(index >> 8);
    }
    return bytes;
}

// The first message where two lists differ ("" when they are the same), so a failure names it and not both lists.
std::string firstDifference(const std::vector<std::vector<uint8_t>>& got,
                            const std::vector<std::vector<uint8_t>>& sent) {
    for (size_t i = 0; i < std::max(got.size(), sent.size()); ++i) {
        if (i >= got.size()) return "message " + std::to_string(i) + " never came";
        if (i >= sent.size()) return "message " + std::to_string(i) + " was never sent";
        if (got[i] != sent[i]) return "message " + std::to_string(i) + " differs";
    }
    return "";
}

// A game's relayed traffic: one unreliable frame a datagram each way. On Linux such frames go on without ENet (the
// fast path), as the very datagram ENet would make, which the other player's ENet takes.
TEST(MeetServer, OneFrameADatagramIsRelayedByteForByteAndOnLinuxWithoutENet) {
    ServerThread server;
    meet_test::Pair pair = makePair(server, true);
    std::shared_ptr<Client> sides[2] = {pair.host, pair.joiner};
    const int kFrames = 60;
    std::set<int> seen[2];
    uint32_t start = meet_test::nowMs();
    for (int i = 0; (seen[0].size() < kFrames || seen[1].size() < kFrames) &&
                    meet_test::nowMs() - start < meet_test::kBoundSeconds * 1000u;
         i = (i + 1) % kFrames) {
        for (int side = 0; side < 2; ++side) {
            if (!seen[1 - side].count(i)) {
                std::vector<uint8_t> bytes = patterned(side, i, 24);
                ASSERT_TRUE(sides[side]->sendRelay(bytes.data(), bytes.size(), false));
            }
            // Serviced after each, so that each frame leaves in a datagram of its own.
            sides[side]->service(meet_test::nowMs());
        }
        for (int side = 0; side < 2; ++side) {
            std::vector<uint8_t> message;
            while (sides[side]->receiveRelay(message)) {
                ASSERT_EQ(message.size(), 24u);
                int from = message[0];
                int index = message[1] | (message[2] << 8);
                ASSERT_EQ(from, 1 - side);
                ASSERT_LT(index, kFrames);
                EXPECT_TRUE(message == patterned(from, index, 24)) << index;
                seen[side].insert(index);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen[0].size(), (size_t)kFrames);
    EXPECT_EQ(seen[1].size(), (size_t)kFrames);
#if MEET_BATCHED_IO
    // A datagram that also carries an acknowledgement or a ping goes through ENet: most do not.
    meet::ServerCounts counts = server.counts();
    EXPECT_GE(counts.fastRelayed * 2, counts.relayed) << counts.fastRelayed << " of " << counts.relayed;
#endif
}

TEST(MeetServer, TheRelayCarriesPacketsBothWaysByteForByte) {
    // Bursts far above a game's rate: the rate limit has its own test.
    meet::ServerOptions options;
    options.bytesPerSecond = 64u << 20;
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    meet_test::RelayEnd links[2] = {meet_test::RelayEnd(pair.host), meet_test::RelayEnd(pair.joiner)};
    for (auto& link : links) ASSERT_EQ(link.state(), meet_test::EndState::kConnected);
    const size_t sizes[] = {1, 2, 3, 17, 255, 256, 1000, 1023, 1024};
    // Reliable: every message arrives once, in order, byte for byte.
    std::vector<std::vector<uint8_t>> sent[2];
    for (int side = 0; side < 2; ++side) {
        int index = 0;
        for (int round = 0; round < 20; ++round) {
            for (size_t size : sizes) {
                sent[side].push_back(patterned(side, index++, size));
                ASSERT_TRUE(links[side].sendReliable(sent[side].back().data(), size));
            }
        }
        EXPECT_FALSE(links[side].sendReliable(sent[side].back().data(), 0));
        std::vector<uint8_t> tooLong(meet::kMaxRelayPayload + 1, 1);
        EXPECT_FALSE(links[side].sendReliable(tooLong.data(), tooLong.size()));
    }
    std::vector<std::vector<uint8_t>> got[2];
    uint32_t start = meet_test::nowMs();
    while ((got[0].size() < sent[1].size() || got[1].size() < sent[0].size()) &&
           meet_test::nowMs() - start < meet_test::kBoundSeconds * 1000u) {
        for (int side = 0; side < 2; ++side) {
            links[side].service(meet_test::nowMs());
            std::vector<uint8_t> message;
            while (links[side].receive(message)) got[side].push_back(message);
        }
    }
    EXPECT_EQ(firstDifference(got[0], sent[1]), "");
    EXPECT_EQ(firstDifference(got[1], sent[0]), "");

    // Unreliable: whatever arrives is byte for byte one that was sent; sending again until each has come once.
    const int kMessages = 40;
    auto unreliableSize = [&](int i) { return std::max<size_t>(3, sizes[i % 9]); };
    std::set<int> seen[2];
    start = meet_test::nowMs();
    while ((seen[0].size() < kMessages || seen[1].size() < kMessages) &&
           meet_test::nowMs() - start < meet_test::kBoundSeconds * 1000u) {
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kMessages; ++i) {
                if (seen[1 - side].count(i)) continue;
                std::vector<uint8_t> bytes = patterned(side, i, unreliableSize(i));
                links[side].sendUnreliable(bytes.data(), bytes.size());
            }
        }
        for (int pass = 0; pass < 20; ++pass) {
            for (int side = 0; side < 2; ++side) {
                links[side].service(meet_test::nowMs());
                std::vector<uint8_t> message;
                while (links[side].receive(message)) {
                    ASSERT_GE(message.size(), 3u);
                    int from = message[0];
                    int index = message[1] | (message[2] << 8);
                    ASSERT_EQ(from, 1 - side);
                    ASSERT_LT(index, kMessages);
                    EXPECT_TRUE(message == patterned(from, index, unreliableSize(index))) << index;
                    seen[side].insert(index);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(seen[0].size(), (size_t)kMessages);
    EXPECT_EQ(seen[1].size(), (size_t)kMessages);
    EXPECT_GE(server.counts().relayed, 2 * sent[0].size());
}

TEST(MeetServer, TheDirectPathIsFoundOnLoopbackAndBlockedProbesFallBackToTheRelay) {
    struct Case {
        const char* what;
        bool hostDrops;
        bool joinerDrops;
        Path expected;
    };
    const Case cases[] = {
        {"probes pass both ways", false, false, Path::kDirect},
        {"no probe passes", true, true, Path::kRelay},
        {"only the joiner's probes pass", false, true, Path::kRelay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerThread server;
        meet::ClientOptions hostOptions = server.client();
        hostOptions.dropPeerProbesForTesting = c.hostDrops;
        meet::ClientOptions joinerOptions = server.client();
        joinerOptions.dropPeerProbesForTesting = c.joinerDrops;
        auto host = Client::host(hostOptions);
        ASSERT_TRUE(pumpUntil({host.get()}, [&] { return settled(*host); }));
        auto joiner = Client::join(host->code(), joinerOptions);
        ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
            return host->path() != Path::kUnknown && joiner->path() != Path::kUnknown;
        })) << server.allLines();
        EXPECT_EQ(host->path(), c.expected);
        EXPECT_EQ(joiner->path(), c.expected);
        EXPECT_TRUE(server.saw({"room " + host->code() + ": path " + meet::describePath(c.expected)}));
        // Each learned the other's addresses; on loopback both are the other's own socket.
        EXPECT_EQ(host->peerSeen().port, joiner->localAddress().port);
        EXPECT_EQ(joiner->peerLocal(), host->localAddress());
        if (c.expected == Path::kDirect) {
            EXPECT_EQ(host->directAddress().port, joiner->localAddress().port);
            EXPECT_EQ(joiner->directAddress().port, host->localAddress().port);
        } else {
            EXPECT_GT(host->counters().probesSent, 0u);
            // The relay works whichever way the path went.
            meet_test::RelayEnd link(host);
            ASSERT_TRUE(link.sendReliable((const uint8_t*)"ok", 2));
            std::vector<uint8_t> got;
            ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] { return joiner->receiveRelay(got); }));
            EXPECT_EQ(got, std::vector<uint8_t>({'o', 'k'}));
        }
    }
}

// The host sends frames [from, to) of the pattern in pieces of `piece`.
void sendFrames(Client& host, uint32_t from, uint32_t to, uint32_t piece) {
    for (uint32_t f = from; f < to; f += piece) {
        uint32_t count = std::min(piece, to - f);
        std::vector<uint8_t> words = meet_test::wordsOfFrames(f, count);
        ASSERT_TRUE(host.sendWords(f, words.data(), count));
    }
}

// A watcher that keeps up gets words at most every so often: words that come before its turn wait, and reach it once
// the turn comes even when nothing more comes after them (no more words, no acknowledgement left to wake the room).
TEST(MeetServer, WordsThatWaitForAWatchersTurnReachItWithNothingComingAfterThem) {
    ServerThread server;
    meet_test::Pair pair = makePair(server);
    Clients all = {pair.host.get(), pair.joiner.get()};
    auto watcher = Client::watch(pair.host->code(), server.client());
    all.push_back(watcher.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->state() == ClientState::kWatching; })) << watcher->endLine();
    sendFrames(*pair.host, 0, 16, 16);
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->frames() >= 16; }));
    // At once after the first: on any but a stalled machine these come within the watcher's turn and wait.
    sendFrames(*pair.host, 16, 40, 24);
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->frames() >= 40; })) << watcher->frames() << " frames";
    EXPECT_TRUE(watcher->words() == meet_test::wordsOfFrames(0, 40));
    EXPECT_FALSE(watcher->wordsEnded());
}

TEST(MeetServer, WatchersComingBeforeDuringAndAfterGetTheWholeMatch) {
    meet::ServerOptions options;
    options.watchWindowFrames = 300;  // small, so that catching up runs through the window many times
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    const uint32_t kFrames = 5000;
    Clients all = {pair.host.get(), pair.joiner.get()};

    auto before = Client::watch(pair.host->code(), server.client());
    all.push_back(before.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return before->state() == ClientState::kWatching; })) << before->endLine();
    sendFrames(*pair.host, 0, kFrames / 2, 7);
    // Words given twice (a resend overlapping the last ones) are kept once.
    std::vector<uint8_t> overlap = meet_test::wordsOfFrames(kFrames / 2 - 10, 20);
    ASSERT_TRUE(pair.host->sendWords(kFrames / 2 - 10, overlap.data(), 20));
    // A gap is refused by the client library.
    std::vector<uint8_t> gap = meet_test::wordsOfFrames(kFrames, 1);
    EXPECT_FALSE(pair.host->sendWords(kFrames, gap.data(), 1));
    ASSERT_TRUE(pumpUntil(all, [&] { return before->frames() >= kFrames / 4; }));

    auto during = Client::watch(pair.host->code(), server.client());
    all.push_back(during.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return during->state() == ClientState::kWatching; })) << during->endLine();
    sendFrames(*pair.host, kFrames / 2 + 10, kFrames, 64);
    pair.host->endWords();
    ASSERT_TRUE(pumpUntil(all, [&] { return before->wordsEnded() && during->wordsEnded(); })) << server.allLines();

    auto after = Client::watch(pair.host->code(), server.client());
    all.push_back(after.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return after->wordsEnded(); })) << after->endLine();

    std::vector<uint8_t> expected = meet_test::wordsOfFrames(0, kFrames);
    EXPECT_TRUE(before->words() == expected);
    EXPECT_TRUE(during->words() == expected);
    EXPECT_TRUE(after->words() == expected);
    EXPECT_EQ(server.counts().historyFrames, kFrames);
    EXPECT_TRUE(server.saw({"watcher", "came (3 watching)"}));

    // Both players leave: the watchers are let go once they hold everything, and the room closes.
    pair.host->leave();
    pair.joiner->leave();
    ASSERT_TRUE(pumpUntil(all, [&] { return server.counts().rooms == 0; })) << server.allLines();
    ASSERT_TRUE(pumpUntil(all, [&] { return after->state() == ClientState::kClosed; }));
    EXPECT_EQ(after->endLine(), "the match is over");
    EXPECT_EQ(server.counts().historyFrames, 0u);
}

// A host's feed for watchers makes a room that takes watchers and never a player, whose code a joiner may have been
// given by mistake (or found). It waits for its match to start as a players' room waits for its second player.
TEST(MeetServer, ARoomForWatchersTakesWatchersAndTurnsAPlayerAway) {
    meet::ServerOptions options;
    options.roomWaitMs = 2000;
    ServerThread server(options);
    meet::ClientOptions feedOptions = server.client();
    feedOptions.roomForWatchers = true;
    auto feed = Client::host(feedOptions);
    ASSERT_TRUE(pumpUntil({feed.get()}, [&] { return feed->state() == ClientState::kWaiting; })) << feed->endLine();
    EXPECT_TRUE(server.saw({"room " + feed->code() + " for watchers made"}));

    auto player = Client::join(feed->code(), server.client());
    ASSERT_TRUE(pumpUntil({feed.get(), player.get()}, [&] { return player->state() == ClientState::kClosed; }));
    EXPECT_EQ(player->refusal(), Refusal::kWatchersOnly);
    EXPECT_EQ(player->endLine(), "the meeting server turned us away: that room is for watchers only");
    EXPECT_EQ(feed->state(), ClientState::kWaiting) << "the feed never learns of a player";
    EXPECT_FALSE(feed->peerGone());

    auto watcher = Client::watch(feed->code(), server.client());
    ASSERT_TRUE(pumpUntil({feed.get(), watcher.get()}, [&] { return watcher->state() == ClientState::kWatching; }));
    ASSERT_TRUE(feed->sendSettings(1234, 1, 0, 0));
    sendFrames(*feed, 0, 600, 50);
    feed->endWords();
    ASSERT_TRUE(pumpUntil({feed.get(), watcher.get()}, [&] { return watcher->wordsEnded(); })) << server.allLines();
    EXPECT_TRUE(watcher->words() == meet_test::wordsOfFrames(0, 600));
    // A feed made as a players' room (as a host's game that does not say it is a feed): once its match started it
    // does not wait for a second player either.
    auto plainFeed = Client::host(server.client());
    ASSERT_TRUE(pumpUntil({plainFeed.get()}, [&] { return plainFeed->state() == ClientState::kWaiting; }));
    ASSERT_TRUE(plainFeed->sendSettings(99, 1, 0, 0));
    // Their matches started: the rooms stay past the time a room may wait.
    pumpFor({feed.get(), watcher.get(), plainFeed.get()}, 2500);
    EXPECT_EQ(feed->state(), ClientState::kWaiting) << feed->endLine();
    EXPECT_EQ(plainFeed->state(), ClientState::kWaiting) << plainFeed->endLine();

    // A feed whose match never starts ends as a room without its second player does.
    auto idle = Client::host(feedOptions);
    ASSERT_TRUE(pumpUntil({feed.get(), idle.get()}, [&] { return idle->state() == ClientState::kClosed; }));
    EXPECT_EQ(idle->refusal(), Refusal::kRoomExpired);
    EXPECT_TRUE(server.saw({"room " + idle->code() + " ended: no match started within 2000 ms"}));
}

// What a watcher's game needs besides the words: the host's settings come before any word, and each mark comes with
// the words of the frames it follows, whenever the watcher came; a room keeps only so many marks.
TEST(MeetServer, WatchersGetTheSettingsFirstAndEveryMarkWithItsFrames) {
    meet::ServerOptions options;
    options.watchWindowFrames = 128;  // small: the marks must wait for their frames' words
    options.maxMarks = 12;
    ServerThread server(options);
    // A host alone in its room: a match played elsewhere, its words and marks given for watchers.
    auto host = Client::host(server.client());
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return settled(*host); }));
    ASSERT_EQ(host->state(), ClientState::kWaiting) << host->endLine();
    Clients all = {host.get()};
    auto before = Client::watch(host->code(), server.client());
    all.push_back(before.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return before->state() == ClientState::kWatching; })) << before->endLine();

    const uint32_t kFrames = 1200;
    ASSERT_TRUE(host->sendSettings(0xC0FFEE01, 2, 0x03, meet::kSettingsLockstep));
    EXPECT_FALSE(host->sendSettings(1, 2, 0, 0));  // once only
    EXPECT_FALSE(host->sendSettings(1, 2, 0, 0x80));
    // Marks: a match from frame 40 to 700 and one from 760 on, and a check every 60 frames; the room keeps 12.
    std::vector<Client::Mark> given;
    auto mark = [&](uint32_t frame, meet::MarkKind kind, uint32_t value) {
        ASSERT_TRUE(host->sendMark(frame, kind, value));
        given.push_back({frame, kind, value});
    };
    for (uint32_t f = 0; f < kFrames; f += 60) {
        sendFrames(*host, f, f + 60, 60);
        if (f + 60 == 60) mark(40, meet::MarkKind::kMatchStart, 0);
        if (f + 60 == 720) mark(700, meet::MarkKind::kMatchEnd, 2);
        mark(f + 60, meet::MarkKind::kCheck, 0x1000u + f);
    }
    // Whenever a watcher holds a mark, it holds the words of its frames, and the settings came before any word.
    bool marksAheadOfWords = false, wordsBeforeSettings = false;
    auto look = [&](const Client& w) {
        if (!w.marks().empty() && w.marks().back().frame > w.frames() && !w.wordsEnded()) marksAheadOfWords = true;
        if (w.frames() > 0 && w.settings() == nullptr) wordsBeforeSettings = true;
    };
    auto during = Client::watch(host->code(), server.client());
    all.push_back(during.get());
    host->endWords();
    ASSERT_TRUE(pumpUntil(all, [&] {
        look(*before);
        look(*during);
        return before->wordsEnded() && during->wordsEnded();
    })) << server.allLines();
    EXPECT_FALSE(marksAheadOfWords);
    EXPECT_FALSE(wordsBeforeSettings);
    given.erase(given.begin() + 12, given.end());
    for (const Client* w : {before.get(), during.get()}) {
        ASSERT_NE(w->settings(), nullptr);
        EXPECT_EQ(w->settings()->seed, 0xC0FFEE01u);
        EXPECT_EQ(w->settings()->rulesVersion, 2);
        EXPECT_EQ(w->settings()->playOptions, 0x03);
        EXPECT_EQ(w->settings()->flags, meet::kSettingsLockstep);
        EXPECT_TRUE(w->words() == meet_test::wordsOfFrames(0, kFrames));
        ASSERT_EQ(w->marks().size(), given.size());
        for (size_t i = 0; i < given.size(); ++i) {
            EXPECT_EQ(w->marks()[i].frame, given[i].frame) << i;
            EXPECT_EQ(w->marks()[i].kind, given[i].kind) << i;
            EXPECT_EQ(w->marks()[i].value, given[i].value) << i;
        }
    }
    EXPECT_TRUE(server.saw({"marks past 12 dropped"})) << server.allLines();
}

TEST(MeetServer, AStalledWatcherCatchesUpAndHoldsNobodyBack) {
    // The stalled watcher is silent until it catches up, however long a busy machine takes to get there: the silence
    // rule is set past every wait here, so that it is the catching up that is tested.
    meet::ServerOptions options;
    options.silenceMs = 2 * (meet_test::kBoundSeconds + 60) * 1000;
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    auto steady = Client::watch(pair.host->code(), server.client());
    auto stalled = Client::watch(pair.host->code(), server.client());
    Clients players = {pair.host.get(), pair.joiner.get()};
    Clients everyone = {pair.host.get(), pair.joiner.get(), steady.get(), stalled.get()};
    ASSERT_TRUE(pumpUntil(everyone, [&] {
        return steady->state() == ClientState::kWatching && stalled->state() == ClientState::kWatching;
    }));
    // Play at a frame every 12 ms while one watcher stops answering for 5 s (and until something was relayed): the
    // relay and the other watcher go on as before.
    uint32_t frame = 0;
    uint32_t stallStart = meet_test::nowMs();
    uint32_t lastFrameMs = stallStart;
    meet_test::RelayEnd hostLink(pair.host);
    meet_test::RelayEnd joinerLink(pair.joiner);
    uint32_t relayedDuringStall = 0;
    while (meet_test::nowMs() - stallStart < 5000 ||
           (relayedDuringStall == 0 && meet_test::nowMs() - stallStart < meet_test::kBoundSeconds * 1000u)) {
        uint32_t now = meet_test::nowMs();
        while (now - lastFrameMs >= 12) {
            lastFrameMs += 12;
            std::vector<uint8_t> words = meet_test::wordsOfFrames(frame, 1);
            ASSERT_TRUE(pair.host->sendWords(frame, words.data(), 1));
            hostLink.sendUnreliable(words.data(), 2);
            ++frame;
        }
        for (Client* c : players) c->service(now);
        steady->service(now);
        std::vector<uint8_t> message;
        while (joinerLink.receive(message)) ++relayedDuringStall;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(relayedDuringStall, 0u);
    // Everything sent during the stall reaches the steady watcher while the stalled one still sleeps.
    pair.host->endWords();
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get(), steady.get()}, [&] { return steady->wordsEnded(); }))
        << server.allLines();
    EXPECT_LT(stalled->frames(), frame);
    ASSERT_TRUE(pumpUntil(everyone, [&] { return stalled->wordsEnded(); })) << server.allLines();
    std::vector<uint8_t> expected = meet_test::wordsOfFrames(0, frame);
    EXPECT_TRUE(steady->words() == expected);
    EXPECT_TRUE(stalled->words() == expected);
    EXPECT_FALSE(pair.joiner->peerGone());
}

TEST(MeetServer, SixteenWatchersAreServedAndTheSeventeenthTurnedAway) {
    ServerThread server;
    meet_test::Pair pair = makePair(server);
    std::vector<std::shared_ptr<Client>> watchers;
    Clients all = {pair.host.get(), pair.joiner.get()};
    for (int i = 0; i < 16; ++i) {
        watchers.push_back(Client::watch(pair.host->code(), server.client()));
        all.push_back(watchers.back().get());
    }
    ASSERT_TRUE(pumpUntil(all, [&] {
        for (auto& w : watchers) {
            if (w->state() != ClientState::kWatching) return false;
        }
        return true;
    })) << server.allLines();
    auto seventeenth = Client::watch(pair.host->code(), server.client());
    all.push_back(seventeenth.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return seventeenth->state() == ClientState::kClosed; }));
    EXPECT_EQ(seventeenth->refusal(), Refusal::kTooManyWatchers);
    EXPECT_NE(seventeenth->endLine().find("all the watchers it may"), std::string::npos) << seventeenth->endLine();
    EXPECT_TRUE(server.saw({"turned away", "watching " + pair.host->code(), "all the watchers it may"}));

    sendFrames(*pair.host, 0, 600, 50);
    pair.host->endWords();
    ASSERT_TRUE(pumpUntil(all, [&] {
        for (auto& w : watchers) {
            if (!w->wordsEnded()) return false;
        }
        return true;
    })) << server.allLines();
    std::vector<uint8_t> expected = meet_test::wordsOfFrames(0, 600);
    for (auto& w : watchers) EXPECT_TRUE(w->words() == expected);
    EXPECT_EQ(server.counts().watchers, 16u);
}

TEST(MeetServer, TheRoomLimitTurnsHostsAwayUntilARoomCloses) {
    meet::ServerOptions options;
    options.maxRooms = 3;
    ServerThread server(options);
    std::vector<std::shared_ptr<Client>> hosts;
    Clients all;
    for (int i = 0; i < 3; ++i) {
        hosts.push_back(Client::host(server.client()));
        all.push_back(hosts.back().get());
    }
    ASSERT_TRUE(pumpUntil(all, [&] {
        for (auto& h : hosts) {
            if (h->state() != ClientState::kWaiting) return false;
        }
        return true;
    }));
    auto fourth = Client::host(server.client());
    all.push_back(fourth.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return fourth->state() == ClientState::kClosed; }));
    EXPECT_EQ(fourth->refusal(), Refusal::kServerFull);
    EXPECT_TRUE(server.saw({"turned away", "asking for a room", "holds all the rooms it may"}));

    hosts[0]->leave();
    ASSERT_TRUE(pumpUntil(all, [&] { return server.counts().rooms == 2; }));
    auto fifth = Client::host(server.client());
    all.push_back(fifth.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return settled(*fifth); }));
    EXPECT_EQ(fifth->state(), ClientState::kWaiting) << fifth->endLine();
}

TEST(MeetServer, TheConnectionLimitTurnsTheSurplusAwayWithItsReason) {
    meet::ServerOptions options;
    options.maxConnections = 3;
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    auto watcher = Client::watch(pair.host->code(), server.client());
    Clients all = {pair.host.get(), pair.joiner.get(), watcher.get()};
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->state() == ClientState::kWatching; }));
    auto surplus = Client::watch(pair.host->code(), server.client());
    all.push_back(surplus.get());
    ASSERT_TRUE(pumpUntil(all, [&] { return surplus->state() == ClientState::kClosed; }));
    EXPECT_EQ(surplus->refusal(), Refusal::kServerFull) << surplus->endLine();
    EXPECT_TRUE(server.saw({"turned away", "(connections)"}));
    ASSERT_TRUE(pumpUntil(all, [&] { return server.counts().connections == 3; }));
    // Those already in are served as before.
    sendFrames(*pair.host, 0, 100, 10);
    pair.host->endWords();
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->wordsEnded(); }));
    EXPECT_TRUE(watcher->words() == meet_test::wordsOfFrames(0, 100));
}

TEST(MeetServer, TheHistoryLimitRefusesWordsPastItAndTheMatchGoesOn) {
    meet::ServerOptions options;
    options.maxHistoryFrames = 500;  // thirty minutes' worth is the default; the rule is the same
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    auto watcher = Client::watch(pair.host->code(), server.client());
    Clients all = {pair.host.get(), pair.joiner.get(), watcher.get()};
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->state() == ClientState::kWatching; }));
    sendFrames(*pair.host, 0, 800, 30);
    pair.host->endWords();
    ASSERT_TRUE(pumpUntil(all, [&] { return watcher->wordsEnded() && pair.host->historyRefused(); }))
        << server.allLines();
    EXPECT_TRUE(watcher->words() == meet_test::wordsOfFrames(0, 500));
    EXPECT_EQ(server.counts().historyFrames, 500u);
    EXPECT_TRUE(server.saw({"turned away", "past frame 500", "longest the server keeps"}));
    // Still playing: the relay goes on.
    ASSERT_TRUE(pair.host->sendRelay((const uint8_t*)"go", 2, true));
    std::vector<uint8_t> got;
    ASSERT_TRUE(pumpUntil(all, [&] { return pair.joiner->receiveRelay(got); }));
    EXPECT_EQ(got.size(), 2u);
}

TEST(MeetServer, AClientOverItsByteRateIsTurnedAwayAndTheOtherPlayerTold) {
    meet::ServerOptions options;
    options.bytesPerSecond = 16 * 1024;
    ServerThread server(options);
    meet_test::Pair pair = makePair(server);
    std::vector<uint8_t> big(1000, 0x2A);
    ASSERT_TRUE(pumpUntil({pair.host.get(), pair.joiner.get()}, [&] {
        for (int i = 0; i < 20; ++i) pair.joiner->sendRelay(big.data(), big.size(), false);
        return pair.joiner->state() == ClientState::kClosed && pair.host->peerGone();
    })) << server.allLines();
    EXPECT_EQ(pair.joiner->refusal(), Refusal::kTooFast) << pair.joiner->endLine();
    EXPECT_EQ(pair.host->peerLeft(), meet::LeftReason::kDropped);
    EXPECT_TRUE(server.saw({"dropped", "more bytes a second"}));
    EXPECT_GT(server.counts().tooFast, 0u);
    // The host, within its rate, still has its room.
    EXPECT_EQ(pair.host->state(), ClientState::kPlaying);
    EXPECT_EQ(server.counts().rooms, 1u);
}

// A player whose opponent stalls cannot make the server queue without end: past the cap towards the stalled player,
// unreliable frames are dropped, and a reliable one ends the relay to it with a line, the sender told the other
// player is gone.
TEST(MeetServer, ARelayTowardsAStalledPlayerIsCappedAndAReliableFramePastTheCapEndsIt) {
    meet::ServerOptions options;
    options.maxRelayBacklog = 16 * 1024;
    ServerThread server(options);
    meet_test::Pair pair = makePair(server, true);
    ASSERT_EQ(pair.host->path(), Path::kRelay);
    // The joiner stalls from here on (it is never serviced): nothing it was sent is acknowledged.
    std::vector<uint8_t> frame(1000, 0x5A);
    // 16 frames of 1,001 bytes (with the type byte) wait unacknowledged: no room for one more.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(pair.host->sendRelay(frame.data(), frame.size(), true));
    ASSERT_TRUE(pumpUntil({pair.host.get()}, [&] { return server.counts().relayed >= 16; }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pair.host->sendRelay(frame.data(), frame.size(), false));
    ASSERT_TRUE(pumpUntil({pair.host.get()}, [&] { return server.counts().relayDropped >= 10; }))
        << server.allLines();
    EXPECT_EQ(server.counts().relayed, 16u) << "nothing past the cap was queued";
    EXPECT_FALSE(pair.host->peerGone()) << "unreliable frames past the cap end nothing";
    ASSERT_TRUE(pair.host->sendRelay(frame.data(), frame.size(), true));
    ASSERT_TRUE(pumpUntil({pair.host.get()}, [&] { return pair.host->peerGone(); })) << server.allLines();
    EXPECT_EQ(pair.host->peerLeft(), meet::LeftReason::kDropped);
    EXPECT_TRUE(server.saw({"dropped: the relay to it backed up past 16 KB (room " + pair.host->code() + ")"}))
        << server.allLines();
    EXPECT_EQ(pair.host->state(), ClientState::kPlaying) << "the sender stays, told the other went";
}

}  // namespace
