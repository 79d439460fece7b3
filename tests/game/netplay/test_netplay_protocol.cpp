// The session messages' coding and the lockstep's bookkeeping, without a network: every message survives the
// stream cut at every byte and reads back whole from its own packet, bytes that are not ours break at their first
// wrong byte, and the lockstep runs a frame only with both words, takes ranges that overlap what it has, leaves
// ones past a gap, refuses words too far ahead, and names the first check point where the two sides' checksums
// differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/netplay/lockstep.h"
#include "game/netplay/netplay_protocol.h"
#include "game/netplay/netplay_session.h"

using namespace netplay;

namespace {

std::vector<Message> SampleMessages() {
    const uint8_t words[3] = {0x01, 0x7F, 0x00};
    return {Message::hello(7, kOptionRandomSpecialPieces, 3, kModeRollback),
            Message::hello(7, 0, kNoDelayAsked, kModeLockstep),
            Message::refuse(Mismatch::kMode),
            Message::ping(0xDEADBEEF),
            Message::pong(12),
            Message::start(0x12345678, 8, 3, 0x9ABCDEF0u),
            Message::inputs(0xFFFFFFF0u, words, 3, -5, 0x01020304u, 0xFFFFFFFEu, 0x0A0B0C0Du),
            Message::inputs(7, words, 1, 127),
            Message::inputs(9, words, 0, 0, 5, 6, 7),
            Message::check(120, 0xCAFEF00D, 0x11223344u),
            Message::leave(),
            Message::leave(0xFEDCBA98u)};
}

bool SameMessage(const Message& a, const Message& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case MessageType::kHello:
        return a.protocolVersion == b.protocolVersion && a.gameVersion == b.gameVersion && a.options == b.options &&
               a.askedDelay == b.askedDelay && a.mode == b.mode && a.rollbackFrames == b.rollbackFrames &&
               a.helloLocalDelay == b.helloLocalDelay && a.frameMs == b.frameMs && a.linkKind == b.linkKind;
    case MessageType::kRefuse:
        return a.mismatch == b.mismatch;
    case MessageType::kPing:
    case MessageType::kPong:
        return a.stamp == b.stamp;
    case MessageType::kStart:
        return a.seed == b.seed && a.delay == b.delay && a.localDelay == b.localDelay && a.sessionId == b.sessionId;
    case MessageType::kInputs:
        return a.sessionId == b.sessionId && a.sequence == b.sequence && a.ack == b.ack && a.frame == b.frame &&
               a.count == b.count && a.advance == b.advance && std::vector<uint8_t>(a.words, a.words + a.count) ==
                                                               std::vector<uint8_t>(b.words, b.words + b.count);
    case MessageType::kCheck:
        return a.sessionId == b.sessionId && a.frame == b.frame && a.checksum == b.checksum;
    case MessageType::kLeave:
        return a.sessionId == b.sessionId;
    }
    return false;
}

}  // namespace

// Every message's packet cut anywhere short of its end is refused as cut short, never read as another message, and
// two messages in one packet are refused too.
TEST(NetplayProtocol, EveryMessageCutAnywhereShortIsRefused) {
    const std::vector<Message> sent = SampleMessages();
    for (const Message& m : sent) {
        SCOPED_TRACE("type " + std::to_string((int)m.type));
        std::vector<uint8_t> packet;
        ASSERT_TRUE(encodeMessage(m, packet));
        for (size_t cut = 0; cut < packet.size(); ++cut) {
            Message got;
            EXPECT_EQ(decodePacket(packet.data(), cut, got), DecodeError::kBadLength) << "cut at " << cut;
        }
        std::vector<uint8_t> two = packet;
        ASSERT_TRUE(encodeMessage(m, two));
        Message got;
        EXPECT_EQ(decodePacket(two.data(), two.size(), got), DecodeError::kBadLength) << "two messages";
    }
}

// Each message as a packet of its own reads back whole; a packet cut short, or with a byte more, is refused.
TEST(NetplayProtocol, EveryMessageReadsBackFromItsOwnPacket) {
    for (const Message& sent : SampleMessages()) {
        SCOPED_TRACE("type " + std::to_string((int)sent.type));
        std::vector<uint8_t> packet;
        ASSERT_TRUE(encodeMessage(sent, packet));
        Message got;
        ASSERT_EQ(decodePacket(packet.data(), packet.size(), got), DecodeError::kNone);
        EXPECT_TRUE(SameMessage(got, sent));
        EXPECT_EQ(decodePacket(packet.data(), packet.size() - 1, got), DecodeError::kBadLength);
        packet.push_back(0);
        EXPECT_EQ(decodePacket(packet.data(), packet.size(), got), DecodeError::kBadLength);
    }
    Message got;
    EXPECT_EQ(decodePacket(nullptr, 0, got), DecodeError::kBadLength) << "an empty packet";
}

// A packet of no words (all acknowledged) carries the ack and the figure; more than the limit is not encodable.
TEST(NetplayProtocol, InputsOutsideTheirBoundsAreNotEncoded) {
    uint8_t words[kMaxInputsPerMessage + 1] = {};
    std::vector<uint8_t> out;
    Message tooMany = Message::inputs(0, words, kMaxInputsPerMessage + 1);
    EXPECT_FALSE(encodeMessage(tooMany, out));
    Message negative = Message::inputs(0, words, -1);
    EXPECT_FALSE(encodeMessage(negative, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(encodeMessage(Message::inputs(0, words, 0), out));
    EXPECT_EQ(out.size(), 2u + 18u);
    out.clear();
    EXPECT_TRUE(encodeMessage(Message::inputs(0, words, kMaxInputsPerMessage), out));
    EXPECT_EQ(out.size(), 2u + 18u + kMaxInputsPerMessage);
    // The time-sync figure is clamped to what its byte holds.
    EXPECT_EQ(Message::inputs(0, words, 1, 1000).advance, 127);
    EXPECT_EQ(Message::inputs(0, words, 1, -1000).advance, -128);
}

// Packets that are not ours: each is refused with the error of its first wrong byte, though it ends right after it.
TEST(NetplayProtocol, ForeignPacketsAreRefusedAtTheirFirstWrongByte) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        DecodeError error;
    } cases[] = {
        {"an HTTP request", {'G', 'E', 'T', ' ', '/'}, DecodeError::kUnknownType},
        {"type 0", {0, 0}, DecodeError::kUnknownType},
        {"type 9", {9, 0}, DecodeError::kUnknownType},
        {"hello with a wrong magic", {1, 10, 'K', 'V', 'X'}, DecodeError::kBadMagic},
        {"hello too long", {1, 16}, DecodeError::kBadLength},
        {"hello between the versions' lengths", {1, 12}, DecodeError::kBadLength},
        {"hello too short", {1, 9}, DecodeError::kBadLength},
        {"hello of an unknown mode", {1, 11, 'K', 'V', 'N', 'P', 2, 0, 1, 0, 0, 0xFF, 7}, DecodeError::kBadMode},
        {"check too short", {7, 11}, DecodeError::kBadLength},
        {"inputs shorter than their fixed part", {6, 17}, DecodeError::kBadLength},
        {"inputs past the limit", {6, 18 + kMaxInputsPerMessage + 1}, DecodeError::kBadLength},
        {"inputs whose count disagrees", {6, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0},
         DecodeError::kBadLength},
        {"an input word with bit 7", {6, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x80},
         DecodeError::kBadWord},
        {"leave with a byte short", {8, 3, 0, 0, 0}, DecodeError::kBadLength},
        {"start of the previous version", {5, 6}, DecodeError::kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        EXPECT_EQ(decodePacket(c.bytes.data(), c.bytes.size(), m), c.error);
        // What follows the wrong byte changes nothing.
        std::vector<uint8_t> longer = c.bytes;
        encodeMessage(Message::leave(), longer);
        EXPECT_EQ(decodePacket(longer.data(), longer.size(), m), c.error);
    }
}

// A hello of the first protocol version (no mode byte) still reads, so that the line names the versions.
TEST(NetplayProtocol, AFirstVersionHelloIsNamedByItsVersion) {
    const uint8_t bytes[] = {1, 10, 'K', 'V', 'N', 'P', 1, 0, 3, 0, 1, 0xFF};
    Message theirs;
    const DecodeError error = decodePacket(bytes, sizeof(bytes), theirs);
    ASSERT_EQ(error, DecodeError::kNone) << describeDecodeError(error);
    const Message ours = Message::hello(3, kOptionRandomSpecialPieces, kNoDelayAsked);
    ASSERT_EQ(compareHellos(ours, theirs), Mismatch::kProtocolVersion);
    char text[200];
    describeMismatch(Mismatch::kProtocolVersion, ours, theirs, text, sizeof(text));
    EXPECT_STREQ(text, "network protocol version differs (ours 3, theirs 1)");
}

TEST(NetplayProtocol, HelloComparisonNamesWhatDiffers) {
    const Message ours = Message::hello(3, kOptionRandomSpecialPieces, kNoDelayAsked);
    Message otherProtocol = ours;
    otherProtocol.protocolVersion = 4;
    otherProtocol.gameVersion = 9;  // the protocol is named first: it explains the rest
    Message otherLink = ours;
    otherLink.linkKind = 1;
    otherLink.rollbackFrames = 3;  // the link is named before R
    Message otherReach = ours;
    otherReach.rollbackFrames = 13;
    Message otherFrame = ours;
    otherFrame.frameMs = 10;
    Message otherDelay = ours;
    otherDelay.helloLocalDelay = 4;
    const struct {
        const char* name;
        Message theirs;
        Mismatch mismatch;
        const char* line;
    } cases[] = {
        {"same", Message::hello(3, kOptionRandomSpecialPieces, 4), Mismatch::kNone, "nothing differs"},
        {"protocol", otherProtocol, Mismatch::kProtocolVersion, "network protocol version differs (ours 3, theirs 4)"},
        {"game version", Message::hello(2, kOptionRandomSpecialPieces, kNoDelayAsked), Mismatch::kGameVersion,
         "game version differs (ours 3, theirs 2)"},
        {"options", Message::hello(3, kOptionSkillCutInOff, kNoDelayAsked), Mismatch::kOptions,
         "play options differ (SPECIAL PIECES RANDOM / EVERY 5TH, SKILL CUT-IN ON / OFF: ours / theirs)"},
        {"mode", Message::hello(3, kOptionRandomSpecialPieces, kNoDelayAsked, kModeLockstep), Mismatch::kMode,
         "play mode differs (ours rollback, theirs lockstep; -lockstep chooses lockstep)"},
        {"link", otherLink, Mismatch::kLinkKind,
         "network link differs (ours datagrams, theirs stream; -tcp chooses the stream)"},
        {"frames run ahead", otherReach, Mismatch::kRollbackFrames, "frames run ahead differ (ours 12, theirs 13)"},
        {"frame length", otherFrame, Mismatch::kFrameLength, "frame length differs (ours 12 ms, theirs 10 ms)"},
        {"only L (the host's choice wins)", otherDelay, Mismatch::kNone, "nothing differs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareHellos(ours, c.theirs), c.mismatch);
        char text[200];
        describeMismatch(c.mismatch, ours, c.theirs, text, sizeof(text));
        EXPECT_STREQ(text, c.line);
    }
}

// The lockstep delay: the median round trip's one way in 12 ms frames, plus one, at most 8. A single slow trip
// among the pings does not raise it.
TEST(NetplaySession, DelayFollowsTheMedianRoundTripInFramesOf12Ms) {
    const struct {
        std::vector<uint32_t> trips;
        uint32_t median;
        int delay;
    } cases[] = {
        {{0, 0, 0, 0, 0}, 0, 1},
        {{23, 20, 1, 5, 9}, 9, 1},
        {{24, 24, 24, 24, 24}, 24, 2},
        {{30, 900, 40, 35, 31}, 35, 2},
        {{100, 100, 100, 2, 3}, 100, 5},
        {{167, 168, 170, 180, 190}, 170, 8},
        {{5000, 4000, 3000, 10, 10}, 3000, 8},
        {{10, 50, 30, 20}, 30, 2},  // an even count: the upper middle
        {{}, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(medianRoundTrip(c.trips), c.median);
        EXPECT_EQ(delayForRoundTrip(medianRoundTrip(c.trips)), c.delay) << c.median << " ms";
    }
    EXPECT_EQ(delayForRoundTrip(167), 7);
    EXPECT_EQ(delayForRoundTrip(168), 8);
}

TEST(NetplaySession, HostAndPortAreParsed) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20", kDefaultPort},
        {"example.lan:7000", true, "example.lan", 7000},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"127.0.0.1:0", false, "127.0.0.1", 0},
        {"127.0.0.1:65536", false, "127.0.0.1", 0},
        {"127.0.0.1:", false, "127.0.0.1", 0},
        {"127.0.0.1:12a", false, "127.0.0.1", 0},
        {":7460", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = 0;
        EXPECT_EQ(parseHostAndPort(c.text, &host, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

// Two lockstep cores wired by hand, delivering each side's words only when the test says: a frame runs only when
// both words are there, both run the same words, and each side's word lands D frames after it was given.
TEST(NetplayLockstep, FramesRunOnlyWithBothWordsAndAlike) {
    for (int delay : {0, 1, 2, 8}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        Lockstep host(0, delay);
        Lockstep guest(1, delay);
        std::vector<std::pair<uint32_t, uint8_t>> toGuest;
        std::vector<std::pair<uint32_t, uint8_t>> toHost;
        std::vector<std::vector<int>> hostRan;
        std::vector<std::vector<int>> guestRan;
        // The guest's messages are delivered every third tick only: the host is held in between.
        for (int tick = 0; tick < 300; ++tick) {
            if (host.wantsLocal()) {
                const uint8_t w = (uint8_t)(tick % 5);
                toGuest.push_back({host.putLocal(w), w});
            }
            if (guest.wantsLocal()) {
                const uint8_t w = (uint8_t)(0x10 | tick % 3);
                toHost.push_back({guest.putLocal(w), w});
            }
            for (auto& [frame, word] : toGuest) ASSERT_EQ(guest.putRemote(frame, &word, 1), LockstepError::kNone);
            toGuest.clear();
            if (tick % 3 == 0) {
                for (auto& [frame, word] : toHost) ASSERT_EQ(host.putRemote(frame, &word, 1), LockstepError::kNone);
                toHost.clear();
            }
            int words[2];
            if (host.ready()) {
                ASSERT_EQ(host.take(words), LockstepError::kNone);
                hostRan.push_back({words[0], words[1]});
            }
            if (guest.ready()) {
                ASSERT_EQ(guest.take(words), LockstepError::kNone);
                guestRan.push_back({words[0], words[1]});
            }
        }
        ASSERT_GT(hostRan.size(), 90u);
        const size_t common = std::min(hostRan.size(), guestRan.size());
        for (size_t f = 0; f < common; ++f) ASSERT_EQ(hostRan[f], guestRan[f]) << "frame " << f;
        for (int f = 0; f < delay; ++f) EXPECT_EQ(hostRan[f], (std::vector<int>{0, 0})) << "frame " << f;
        EXPECT_LE(guestRan.size(), hostRan.size() + delay + 1) << "the guest ran ahead of the host's words";
    }
}

// Ranges as lossy packets bring them: ones that overlap what is held give only their new words (the words held
// stay as they came), ones past a gap are left whole, and none reaches past where a peer in step can be.
TEST(NetplayLockstep, OverlappingRangesAreTakenGapsLeftAndFarAheadRefused) {
    const uint8_t w[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t other[16] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
    Lockstep core(0, 2);  // holds the peer's frames 0 and 1 already (empty)
    EXPECT_EQ(core.putRemote(3, w, 1), LockstepError::kNotInOrder) << "a gap";
    EXPECT_EQ(core.remoteEnd(), 2u) << "words past a gap were taken";
    EXPECT_EQ(core.putRemote(1, other, 1), LockstepError::kNone) << "a frame again";
    EXPECT_EQ(core.remoteEnd(), 2u);
    // A peer in step reaches at most frame + 2D + 1: frames 2..5 are fine, a sixth is not.
    EXPECT_EQ(core.putRemote(2, w, 5), LockstepError::kFarAhead);
    EXPECT_EQ(core.remoteEnd(), 2u) << "a range refused took nothing";
    EXPECT_EQ(core.putRemote(2, w, 2), LockstepError::kNone);
    EXPECT_EQ(core.putRemote(0, other, 5), LockstepError::kNone) << "frames 0..4 over 0..3 held: frame 4 is new";
    EXPECT_EQ(core.remoteEnd(), 5u);
    EXPECT_EQ(core.lastRemoteWord(), 0x74);
    EXPECT_EQ(core.putRemote(3, w, 2), LockstepError::kNone) << "all known: nothing new";
    EXPECT_EQ(core.lastRemoteWord(), 0x74);
    EXPECT_EQ(core.putRemote(6, w, 1), LockstepError::kNotInOrder);
    EXPECT_EQ(core.putRemote(5, w, 2), LockstepError::kFarAhead);
    EXPECT_EQ(core.putRemote(0xFFFFFFFFu, w, 16), LockstepError::kNotInOrder);
    EXPECT_EQ(core.putRemote(0, w, 16), LockstepError::kFarAhead) << "an overlap does not hide a range too far";
    // The frames run with the words first taken, never the later copies.
    int words[2];
    const uint8_t expected[5] = {0, 0, 1, 2, 0x74};
    for (uint8_t want : expected) {
        core.putLocal(0);
        ASSERT_TRUE(core.ready());
        ASSERT_EQ(core.take(words), LockstepError::kNone);
        EXPECT_EQ(words[1], want);
    }
}

TEST(NetplayLockstep, ChecksumsNameTheFirstFrameOutOfStep) {
    Lockstep core(1, 1);
    int words[2];
    const uint8_t zero = 0;
    uint32_t remoteFrame = 1;
    auto runFrames = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            core.putLocal(0);
            ASSERT_EQ(core.putRemote(remoteFrame++, &zero, 1), LockstepError::kNone);
            ASSERT_TRUE(core.ready());
            ASSERT_EQ(core.take(words), LockstepError::kNone);
        }
    };
    runFrames(60);
    ASSERT_TRUE(core.checkDue());
    core.putLocalCheck(60, 111);
    EXPECT_FALSE(core.checkDue());
    EXPECT_EQ(core.putRemoteCheck(60, 111), LockstepError::kNone);
    EXPECT_EQ(core.checksCompared(), 1u);
    EXPECT_EQ(core.outOfStepFrame(), 0u);
    EXPECT_EQ(core.putRemoteCheck(60, 111), LockstepError::kBadCheckFrame) << "a point again";
    EXPECT_EQ(core.putRemoteCheck(90, 1), LockstepError::kBadCheckFrame) << "not a 60-frame point";
    EXPECT_EQ(core.putRemoteCheck(600, 1), LockstepError::kFarAhead);
    runFrames(60);
    // The peer's check may come first.
    EXPECT_EQ(core.putRemoteCheck(120, 5), LockstepError::kNone);
    core.putLocalCheck(120, 6);
    EXPECT_EQ(core.outOfStepFrame(), 120u);
    runFrames(60);
    core.putLocalCheck(180, 7);
    EXPECT_EQ(core.putRemoteCheck(180, 8), LockstepError::kNone);
    EXPECT_EQ(core.outOfStepFrame(), 120u) << "the first point stays";
    // A peer that skips a point's checksum: its words past the point give it away.
    runFrames(60);
    core.putLocalCheck(240, 9);
    core.putLocal(0);
    ASSERT_EQ(core.putRemote(remoteFrame++, &zero, 1), LockstepError::kNone);
    EXPECT_EQ(core.take(words), LockstepError::kNone) << "frame 240 was sent before the point";
    core.putLocal(0);
    ASSERT_EQ(core.putRemote(remoteFrame++, &zero, 1), LockstepError::kNone);
    EXPECT_EQ(core.take(words), LockstepError::kMissingCheck);
}

// On a lossy link a check travels apart from the words and a lost one comes again later: within the grace its words
// may run ahead of it, past it they may not.
TEST(NetplayLockstep, AChecksGraceLetsItComeLateButNotNever) {
    for (uint32_t grace : {0u, 30u}) {
        SCOPED_TRACE("grace " + std::to_string(grace));
        Lockstep core(1, 1);
        core.setCheckGrace(grace);
        int words[2];
        const uint8_t zero = 0;
        uint32_t remoteFrame = 1;
        LockstepError last = LockstepError::kNone;
        uint32_t failedAt = 0;
        for (uint32_t f = 0; f < 200 && failedAt == 0; ++f) {
            core.putLocal(0);
            ASSERT_EQ(core.putRemote(remoteFrame++, &zero, 1), LockstepError::kNone);
            last = core.take(words);
            if (core.frame() == 60) core.putLocalCheck(60, 1);
            if (last != LockstepError::kNone) failedAt = core.frame();
        }
        EXPECT_EQ(last, LockstepError::kMissingCheck);
        // Frame 60 + D + 1 is the first past the point with no grace; the grace adds to it.
        EXPECT_EQ(failedAt, 62u + grace);
    }
}
