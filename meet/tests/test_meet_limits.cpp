// What bounds one address's cost to the meeting server: the budgets on a clock of the test's own, the per-address
// table that cannot be filled to anyone's loss, and, against the real server, guessing codes, rooms that wait and
// connections that never greet.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meet/meet_limits.h"
#include "meet/tests/meet_raw_clients.h"
#include "meet/tests/meet_test_support.h"

namespace {

using meet::AddressTable;
using meet::ByteBudget;
using meet::Client;
using meet::ClientState;
using meet::EventBudget;
using meet::Refusal;
using meet_test::pumpRaw;
using meet_test::pumpUntil;
using meet_test::RawEnetClient;
using meet_test::ServerThread;

constexpr uint32_t kMinute = 60 * 1000;

// What the log's lines of sums say of wrong codes, added up: a slow machine may spread the guesses over more than one
// period, each its own line. `mostAddresses`: the most addresses one line counts.
struct GuessSums {
    int codes = 0;
    int outOfGuesses = 0;
    int refused = 0;
    int mostAddresses = 0;
};

// The number at `at` in `line` followed by `then` (moves `at` past both); -1 when the line does not go so.
int numberThen(const std::string& line, size_t* at, const std::string& then) {
    size_t end = *at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == *at || line.compare(end, then.size(), then) != 0) return -1;
    int n = std::stoi(line.substr(*at, end - *at));
    *at = end + then.size();
    return n;
}

GuessSums guessSums(const std::string& lines) {
    GuessSums sums;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(": ");
        if (line.rfind("in the last ", 0) != 0 || at == std::string::npos) continue;
        at += 2;
        int codes = numberThen(line, &at, " wrong room code");
        if (codes < 0) continue;
        at = line.find(" from ", at);
        if (at == std::string::npos) continue;
        at += 6;
        int addresses = numberThen(line, &at, " address");
        at = line.find(", ", at);
        if (addresses < 0 || at == std::string::npos) continue;
        at += 2;
        int out = numberThen(line, &at, " of them out of guesses; ");
        int refused = out < 0 ? -1 : numberThen(line, &at, " ask");
        if (refused < 0) continue;
        sums.codes += codes;
        sums.mostAddresses = std::max(sums.mostAddresses, addresses);
        sums.outOfGuesses += out;
        sums.refused += refused;
    }
    return sums;
}

TEST(MeetLimits, AnEventBudgetGivesItsBurstThenOneEachIntervalWhateverTheClockSays) {
    // Starting anywhere on the clock, just before it wraps included.
    for (uint32_t start : {0u, 123456u, 0xFFFFFFFFu - 3 * kMinute}) {
        SCOPED_TRACE(start);
        EventBudget budget(start);
        uint32_t now = start;
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(budget.spend(now, 5, 10 * kMinute)) << i;
        EXPECT_FALSE(budget.spend(now, 5, 10 * kMinute));
        EXPECT_EQ(budget.waitMs(now, 5, 10 * kMinute), 10 * kMinute);
        now += 10 * kMinute - 1;
        EXPECT_FALSE(budget.spend(now, 5, 10 * kMinute)) << "a millisecond early";
        EXPECT_EQ(budget.waitMs(now, 5, 10 * kMinute), 1u);
        now += 1;
        EXPECT_TRUE(budget.spend(now, 5, 10 * kMinute));
        EXPECT_FALSE(budget.spend(now, 5, 10 * kMinute)) << "one refilled, one spent";
        EXPECT_FALSE(budget.full(now));
        // Spaced out at the refill, a sender never gets more than one an interval.
        int got = 0;
        for (int minute = 1; minute <= 100; ++minute) {
            got += budget.spend(now + (uint32_t)minute * kMinute, 5, 10 * kMinute);
        }
        EXPECT_EQ(got, 10) << "a try every minute for 100 minutes";
        // Idle long enough, the whole burst is back.
        now += 200 * kMinute;
        EXPECT_TRUE(budget.full(now));
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(budget.spend(now, 5, 10 * kMinute)) << i;
        EXPECT_FALSE(budget.spend(now, 5, 10 * kMinute));
    }
    EventBudget none(0);
    EXPECT_FALSE(none.spend(0, 0, 1000)) << "a burst of nothing allows nothing";
}

TEST(MeetLimits, AByteBudgetHoldsASecondsBytesAndRefillsAsTimePasses) {
    ByteBudget budget(1000, 0xFFFFFF00u);
    uint32_t now = 0xFFFFFF00u;
    EXPECT_TRUE(budget.take(600, now, 1000));
    EXPECT_FALSE(budget.take(600, now, 1000)) << "400 left";
    EXPECT_TRUE(budget.take(400, now, 1000));
    now += 300;  // across the clock's wrap
    EXPECT_FALSE(budget.take(301, now, 1000));
    EXPECT_TRUE(budget.take(300, now, 1000));
    now += 60000;
    EXPECT_FALSE(budget.take(1001, now, 1000)) << "never more than a second's bytes";
    EXPECT_TRUE(budget.take(1000, now, 1000));
}

struct Entry {
    int value = 0;
};

TEST(MeetLimits, AFullAddressTableForgetsTheLeastRecentlySeenEntryThatHoldsNoConnection) {
    AddressTable<Entry> table(3);
    Entry fresh;
    bool made = false;
    table.touch(1, 10, fresh)->value = 1;
    ASSERT_TRUE(table.pin(2, 20, fresh));  // an established connection's address
    table.touch(3, 30, fresh)->value = 3;
    table.touch(1, 40, fresh, &made);  // seen again: now the most recent
    EXPECT_FALSE(made);
    table.touch(4, 50, fresh, &made);
    EXPECT_TRUE(made);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(3), nullptr) << "the least recently seen, unpinned, goes";
    ASSERT_NE(table.find(1), nullptr);
    EXPECT_EQ(table.find(1)->value, 1);
    EXPECT_NE(table.find(2), nullptr);
    EXPECT_EQ(table.evicted(), 1u);
    // A flood of new addresses never takes the pinned one.
    for (uint32_t ip = 100; ip < 10000; ++ip) ASSERT_NE(table.touch(ip, 60 + ip, fresh), nullptr);
    EXPECT_NE(table.find(2), nullptr);
    EXPECT_EQ(table.size(), 3u);
    // Pinned all through, the table makes no more entries.
    AddressTable<Entry> pinned(2);
    ASSERT_TRUE(pinned.pin(1, 0, fresh));
    ASSERT_TRUE(pinned.pin(2, 0, fresh));
    EXPECT_EQ(pinned.touch(3, 1, fresh), nullptr);
    EXPECT_FALSE(pinned.pin(3, 1, fresh));
    // A pin given back (twice pinned, twice given) makes it one to forget again.
    ASSERT_TRUE(pinned.pin(1, 2, fresh));
    pinned.unpin(1, 3);
    EXPECT_EQ(pinned.touch(3, 4, fresh), nullptr) << "still pinned once";
    pinned.unpin(1, 5);
    EXPECT_NE(pinned.touch(3, 6, fresh), nullptr);
    EXPECT_EQ(pinned.find(1), nullptr);
    EXPECT_NE(pinned.find(2), nullptr);
}

TEST(MeetLimits, ExpiryForgetsIdleEntriesThatMayGoAndKeepsPinnedAndRecentOnes) {
    AddressTable<Entry> table(10);
    Entry fresh;
    table.touch(1, 0, fresh)->value = 0;
    table.touch(2, 100, fresh)->value = 1;  // idle, but `done` keeps it
    table.pin(3, 100, fresh);
    table.touch(4, 900, fresh);
    table.expire(1000, 500, [](const Entry& e) { return e.value == 0; });
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_NE(table.find(2), nullptr);
    EXPECT_NE(table.find(3), nullptr);
    EXPECT_NE(table.find(4), nullptr);
    EXPECT_EQ(table.size(), 3u);
}

TEST(MeetLimits, ACookieHoldsForItsAddressInItsPeriodAndTheNextOnly) {
    const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
    meet::CookieJar jar(secret);
    const uint32_t period = meet::CookieJar::kPeriodMs;
    const uint32_t ip = 0x0100007F;
    const uint32_t made = 5 * period + 10;
    const uint32_t cookie = jar.make(ip, 40000, made);
    EXPECT_TRUE(jar.check(ip, 40000, cookie, made));
    EXPECT_TRUE(jar.check(ip, 40000, cookie, 6 * period + period - 1)) << "the next period";
    EXPECT_FALSE(jar.check(ip, 40000, cookie, 7 * period)) << "two periods on";
    EXPECT_FALSE(jar.check(ip, 40001, cookie, made)) << "another port";
    EXPECT_FALSE(jar.check(ip + 1, 40000, cookie, made)) << "another address";
    EXPECT_NE(meet::CookieJar(other).make(ip, 40000, made), cookie) << "another secret";
    // Cookies of neighbouring addresses share nothing that would let one be made from another.
    std::set<uint32_t> seen;
    for (uint16_t port = 1; port <= 1000; ++port) seen.insert(jar.make(ip, port, made));
    EXPECT_GE(seen.size(), 999u);
}

// A connect that does not carry the cookie of its address (replayed from elsewhere, made up, or from a forged
// source) costs the server no slot and gets no answer; what anyone unchecked is sent is never larger than what it
// sent: the cookie's answer, and nothing for the rest.
TEST(MeetLimits, AConnectWithoutItsAddresssCookieGetsNothingAndNoAnswerIsLargerThanItsAsk) {
    ServerThread server;
    // A real ENet connect, caught on its way: to a plain socket standing in for the server.
    meet_test::RawSocket catcher("127.0.0.1");
    ENetHost* enet = enet_host_create(nullptr, 1, meet::kChannels, 0, 0);
    ASSERT_NE(enet, nullptr);
    ENetAddress to;
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = (uint16_t)catcher.port();
    ASSERT_NE(enet_host_connect(enet, &to, meet::kChannels, 0x12345678), nullptr);
    enet_host_flush(enet);
    std::vector<uint8_t> connect;
    int port = 0;
    ASSERT_TRUE(catcher.receive(connect, &port, 5000));
    enet_host_destroy(enet);

    meet_test::RawSocket attacker("127.0.0.7");
    size_t sentBytes = 0;
    for (int i = 0; i < 50; ++i) {
        attacker.sendTo(server.port(), connect);
        sentBytes += connect.size();
    }
    uint8_t ask[meet::kCookieAskSize];
    meet::encodeCookieAsk(ask);
    std::vector<uint8_t> askBytes(ask, ask + sizeof ask);
    for (int i = 0; i < 20; ++i) {
        attacker.sendTo(server.port(), askBytes);
        sentBytes += askBytes.size();
    }
    ASSERT_TRUE(pumpUntil({}, [&] { return server.counts().noCookie >= 50 && server.counts().cookies >= 20; }))
        << server.counts().noCookie << " " << server.counts().cookies;
    size_t answeredBytes = 0;
    int answers = 0;
    std::vector<uint8_t> answer;
    while (attacker.receive(answer, &port, 500)) {
        answeredBytes += answer.size();
        uint32_t cookie = 0;
        EXPECT_TRUE(meet::decodeCookie(answer.data(), answer.size(), &cookie)) << answer.size() << " bytes";
        ++answers;
    }
    EXPECT_EQ(answers, 20) << "one cookie an ask, nothing for a connect";
    EXPECT_LE(answeredBytes, sentBytes);
    EXPECT_EQ(server.counts().connections, 0u);
    // The client library asks first and gets in.
    auto host = Client::host(server.client("127.0.0.7"));
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() != ClientState::kConnecting; }));
    EXPECT_EQ(host->state(), ClientState::kWaiting) << host->endLine();
}

// Against the real server: a guesser from one address, however it spreads its guesses over connections.
TEST(MeetLimits, WrongCodesTurnAConnectionAwayAndThenTheAddressWhateverTheCode) {
    meet::ServerOptions options;
    options.sumsMs = 300;
    ServerThread server(options);
    // A room the guesser is after, its host on an address of its own.
    auto host = Client::host(server.client("127.0.0.2"));
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() == ClientState::kWaiting; }));
    const std::string code = host->code();
    const std::string wrong = code == "AAAAAA" ? "CCCCCC" : "AAAAAA";

    // Three wrong codes on one connection: two refusals, then turned away.
    RawEnetClient first(server.port(), "127.0.0.1", "127.0.0.5");
    ASSERT_TRUE(pumpRaw(first, [&] { return first.connected; }));
    for (int i = 0; i < 3; ++i) {
        first.refusal = Refusal::kNone;
        first.greet(i == 1 ? meet::Type::kWatch : meet::Type::kJoin, wrong);
        ASSERT_TRUE(pumpRaw(first, [&] { return first.refusal != Refusal::kNone; })) << i;
        EXPECT_EQ(first.refusal, i < 2 ? Refusal::kNoSuchRoom : Refusal::kTooManyWrongCodes) << i;
    }
    ASSERT_TRUE(pumpRaw(first, [&] { return first.disconnected; }));

    // A new connection from the same address spends the rest of the address's budget (5), after which even the
    // right code is refused, so that no guess tells a hit apart.
    RawEnetClient second(server.port(), "127.0.0.1", "127.0.0.5");
    ASSERT_TRUE(pumpRaw(second, [&] { return second.connected; }));
    for (int i = 0; i < 2; ++i) {
        second.refusal = Refusal::kNone;
        second.greet(meet::Type::kJoin, wrong);
        ASSERT_TRUE(pumpRaw(second, [&] { return second.refusal != Refusal::kNone; })) << i;
        EXPECT_EQ(second.refusal, Refusal::kNoSuchRoom) << i;
    }
    RawEnetClient third(server.port(), "127.0.0.1", "127.0.0.5");
    ASSERT_TRUE(pumpRaw(third, [&] { return third.connected; }));
    third.greet(meet::Type::kJoin, code);
    ASSERT_TRUE(pumpRaw(third, [&] { return third.disconnected; }));
    EXPECT_EQ(third.refusal, Refusal::kTooManyWrongCodes);
    EXPECT_FALSE(third.saw(meet::Type::kPeer));
    // A client of the library says why.
    auto late = Client::watch(code, server.client("127.0.0.5"));
    ASSERT_TRUE(pumpUntil({late.get()}, [&] { return late->state() == ClientState::kClosed; }));
    EXPECT_EQ(late->endLine(),
              "the meeting server turned us away: too many wrong room codes from this address; try again later");

    // The room was never touched, and its friend from another address joins it.
    auto joiner = Client::join(code, server.client("127.0.0.3"));
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] { return joiner->state() == ClientState::kPlaying; }))
        << joiner->endLine();
    // No line a guess: lines of sums, one a period (on a quick machine all in one: "5 wrong room codes from 1
    // address, 1 of them out of guesses; 2 asks refused for guessing").
    ASSERT_TRUE(pumpUntil({host.get(), joiner.get()}, [&] {
        GuessSums sums = guessSums(server.allLines());
        return sums.codes >= 5 && sums.refused >= 2;
    })) << server.allLines();
    GuessSums sums = guessSums(server.allLines());
    EXPECT_EQ(sums.codes, 5) << server.allLines();
    EXPECT_EQ(sums.refused, 2) << server.allLines();
    EXPECT_EQ(sums.outOfGuesses, 1) << server.allLines();
    EXPECT_EQ(sums.mostAddresses, 1) << server.allLines();
    EXPECT_FALSE(server.saw({"turned away", wrong})) << server.allLines();
    meet::ServerCounts c = server.counts();
    EXPECT_EQ(c.wrongCodes, 5u);
    EXPECT_EQ(c.guessRefusals, 2u);
}

TEST(MeetLimits, ARoomWaitingTooLongAndAConnectionThatNeverGreetsAreEnded) {
    meet::ServerOptions options;
    options.roomWaitMs = 1500;
    options.greetMs = 1000;
    options.sumsMs = 300;
    ServerThread server(options);
    auto host = Client::host(server.client());
    RawEnetClient mute(server.port());
    ASSERT_TRUE(pumpUntil({host.get()}, [&] {
        mute.service();
        return host->state() == ClientState::kClosed && mute.disconnected;
    })) << server.allLines();
    EXPECT_EQ(host->refusal(), Refusal::kRoomExpired);
    EXPECT_EQ(host->endLine(), "the meeting server turned us away: the room waited too long for a second player");
    EXPECT_TRUE(server.saw({"room " + host->code() + " ended: no second player within 1500 ms"})) << server.allLines();
    EXPECT_EQ(mute.refusal, Refusal::kNoGreeting);
    ASSERT_TRUE(pumpUntil({}, [&] { return server.saw({"1 connection that never greeted dropped"}); }))
        << server.allLines();
    EXPECT_EQ(server.counts().rooms, 0u);
    EXPECT_EQ(server.counts().roomsExpired, 1u);
}

}  // namespace
