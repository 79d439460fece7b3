// The meeting protocol's coding: every type survives its round trip, the byte layout is the fixed little-endian one
// (the same on every build), and anything but exactly one well-formed message is refused with its reason.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "meet/meet_protocol.h"

namespace {

using meet::DecodeError;
using meet::Message;
using meet::Type;

// Builds an Address whose four ip bytes are stored in the order given, so the layout test can
// expect them on the wire in that same order.
meet::Address address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    meet::Address out;
    out.ip[0] = a;
    out.ip[1] = b;
    out.ip[2] = c;
    out.ip[3] = d;
    out.port = port;
    return out;
}

// One message of every type, its fields set to values that differ from the defaults.
std::vector<Message> everyType() {
    std::vector<Message> all;
    // add appends a default Message, sets its type and returns a reference to it; each reference
    // is used before the next add, since a later emplace_back may reallocate the vector and leave
    // an earlier reference dangling.
    auto add = [&](Type type) -> Message& {
        all.emplace_back();
        all.back().type = type;
        return all.back();
    };
    add(Type::kHost).local = address(192, 168, 1, 20, 50001);
    add(Type::kHostWatchers).local = address(192, 168, 1, 21, 50002);
    {
        Message& m = add(Type::kJoin);
        // Codes are six bytes with no terminator, hence a memcpy of exactly 6.
        memcpy(m.code, "ACDEFH", 6);
        m.local = address(10, 0, 0, 7, 7461);
    }
    memcpy(add(Type::kWatch).code, "YXWTRP", 6);
    // 1 is accepted here, while a path report of 2 is refused among the malformed cases below.
    add(Type::kPathReport).reached = 1;
    // The payload mixes 0x00, 0xFF and 0x80 so the relay is shown to carry any byte value
    // untouched.
    add(Type::kRelay).bytes = {0x00, 0xFF, 0x80, 0x01};
    {
        Message& m = add(Type::kWords);
        // Four distinct bytes, so a wrong byte order changes the encoding and is caught by the
        // byte comparison.
        m.frame = 0x01020304;
        // Four bytes are two frames of two bytes each; none sets 0x80, which the decoder and
        // encoder refuse in a word below.
        m.bytes = {0x7F, 0x00, 0x01, 0x40};
    }
    // 150000 needs more than 16 bits, so it only survives if the frame field is wider than two
    // bytes.
    add(Type::kWordsAck).frame = 150000;
    add(Type::kEnded).frame = 12345;
    {
        Message& m = add(Type::kSettings);
        m.seed = 0x89ABCDEF;
        m.rulesVersion = 0x0102;
        m.playOptions = 0x03;
        m.flags = meet::kSettingsLockstep;
    }
    {
        Message& m = add(Type::kMark);
        m.frame = 360;
        m.mark = meet::MarkKind::kMatchEnd;
        m.value = 0x01020304;
    }
    memcpy(add(Type::kMade).code, "KMNPRT", 6);
    // A real reason is needed: refusal 0 and values past the last reason are refused.
    add(Type::kRefused).refusal = meet::Refusal::kTooManyWatchers;
    {
        Message& m = add(Type::kPeer);
        m.side = 1;
        m.token = 0xDEADBEEF;
        m.punchMs = 3000;
        m.seen = address(203, 0, 113, 9, 40000);
        m.local = address(192, 168, 0, 2, 40001);
    }
    // A chosen path; a path byte of 0 (not chosen) is refused below.
    add(Type::kPath).path = meet::Path::kRelay;
    add(Type::kWatching).frame = 77;
    add(Type::kLeft).left = meet::LeftReason::kSilent;
    add(Type::kMoved).port = 7463;
    return all;
}

// Decoding and then re-encoding must reproduce the bytes exactly; that equality also covers the
// fields not compared one by one below (side, token, punchMs, reached, refusal, path, left).
TEST(MeetProtocol, EveryTypeRoundTripsAndEveryShorterOrLongerCopyIsRefused) {
    for (const Message& m : everyType()) {
        SCOPED_TRACE((int)m.type);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encode(m, bytes));
        Message back;
        ASSERT_EQ(decode(bytes.data(), bytes.size(), back), DecodeError::kNone);
        std::vector<uint8_t> again;
        ASSERT_TRUE(encode(back, again));
        EXPECT_EQ(again, bytes);
        EXPECT_EQ(back.frame, m.frame);
        EXPECT_EQ(back.bytes, m.bytes);
        EXPECT_EQ(back.local, m.local);
        EXPECT_EQ(back.seen, m.seen);
        EXPECT_EQ(memcmp(back.code, m.code, 6), 0);
        EXPECT_EQ(back.seed, m.seed);
        EXPECT_EQ(back.rulesVersion, m.rulesVersion);
        EXPECT_EQ(back.playOptions, m.playOptions);
        EXPECT_EQ(back.flags, m.flags);
        EXPECT_EQ(back.mark, m.mark);
        EXPECT_EQ(back.value, m.value);
        EXPECT_EQ(back.port, m.port);
        // Every cut short copy, and one byte more, is not a message (a relay frame is any length up to its bound).
        for (size_t size = 0; size < bytes.size(); ++size) {
            // Cuts of 0 and 1 byte are still tested for a relay frame: nothing at all, and a type
            // byte with no payload, are both refused.
            if (m.type == Type::kRelay && size >= 2) continue;
            EXPECT_NE(decode(bytes.data(), size, back), DecodeError::kNone) << size;
        }
        // For a relay frame the extra byte only lengthens the payload, so this check is skipped
        // for it.
        if (m.type != Type::kRelay) {
            std::vector<uint8_t> longer = bytes;
            longer.push_back(0);
            // The error must be kBadLength and not just any failure, since the trailing byte is
            // the only fault.
            EXPECT_EQ(decode(longer.data(), longer.size(), back), DecodeError::kBadLength);
        }
    }
}

TEST(MeetProtocol, FieldsAreLittleEndianAndAddressesInWrittenOrder) {
    Message m;
    m.type = Type::kPeer;
    m.side = 1;
    m.token = 0x11223344;
    m.punchMs = 0x0BB8;
    m.seen = address(203, 0, 113, 9, 0x9C40);
    m.local = address(192, 168, 0, 2, 0x1D25);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encode(m, bytes));
    // Traced: type 22, side 1, token 0x11223344 low byte first, punchMs 0x0BB8 as B8 0B, then each
    // address as its four ip bytes in written order and its port low byte first: 1+1+4+2+6+6 = 20
    // bytes.
    const std::vector<uint8_t> expected = {22, 1, 0x44, 0x33, 0x22, 0x11, 0xB8, 0x0B, 203, 0, 113, 9, 0x40, 0x9C,
                                           192, 168, 0, 2, 0x25, 0x1D};
    EXPECT_EQ(bytes, expected);

    Message words;
    words.type = Type::kWords;
    words.frame = 0x00030201;
    words.bytes = {1, 2};
    bytes.clear();
    ASSERT_TRUE(encode(words, bytes));
    // Traced: type 6, frame 0x00030201 as 01 02 03 00, a two-byte frame count of 1 (the bytes {1,
    // 2} are one two-byte frame), then the word bytes.
    const std::vector<uint8_t> expectedWords = {6, 0x01, 0x02, 0x03, 0x00, 1, 0, 1, 2};
    EXPECT_EQ(bytes, expectedWords);

    Message settings;
    settings.type = Type::kSettings;
    settings.seed = 0x44332211;
    settings.rulesVersion = 0x0602;
    settings.playOptions = 2;
    settings.flags = 1;
    bytes.clear();
    ASSERT_TRUE(encode(settings, bytes));
    // Traced: type 9, seed 0x44332211 as 11 22 33 44, rulesVersion 0x0602 as 02 06, then
    // playOptions and flags one byte each.
    const std::vector<uint8_t> expectedSettings = {9, 0x11, 0x22, 0x33, 0x44, 0x02, 0x06, 2, 1};
    EXPECT_EQ(bytes, expectedSettings);

    Message mark;
    mark.type = Type::kMark;
    mark.frame = 0x0201;
    mark.mark = meet::MarkKind::kCheck;
    mark.value = 0xA1B2C3D4;
    bytes.clear();
    ASSERT_TRUE(encode(mark, bytes));
    // Traced: type 10, frame 0x0201 over four bytes, kCheck as the single byte 1, then value
    // 0xA1B2C3D4 low byte first.
    const std::vector<uint8_t> expectedMark = {10, 0x01, 0x02, 0, 0, 1, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(bytes, expectedMark);
}

// Each case is one defective input that must be refused with exactly the listed error, so a
// decoder refusing for another reason also fails the test.
TEST(MeetProtocol, MalformedFieldsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        DecodeError error;
    };
    // A header with frame 0 and count 0x0101 = 257, followed by all 2 * 257 word bytes: the length
    // agrees with the count, so only the frame bound can refuse it.
    std::vector<uint8_t> words257 = {6, 0, 0, 0, 0, 0x01, 0x01};
    words257.resize(words257.size() + 2 * 257, 0);
    // One type byte plus kMaxRelayPayload + 1 payload bytes; 5 is the relay type byte, as the
    // empty relay case also uses.
    std::vector<uint8_t> relayTooLong(1 + meet::kMaxRelayPayload + 1, 0x55);
    relayTooLong[0] = 5;
    // Codes with an O, lower-case letters or a digit give kBadCode; enum bytes of 0 or past the
    // last value give kBadValue; counts and sizes that do not fit give kBadLength.
    const Case cases[] = {
        {"empty", {}, DecodeError::kEmpty},
        {"unknown type", {0x63, 1, 2}, DecodeError::kUnknownType},
        {"type zero", {0}, DecodeError::kUnknownType},
        {"host with another magic", {1, 'K', 'V', 'N', 'P', 1, 0, 127, 0, 0, 1, 0, 0}, DecodeError::kBadMagic},
        {"join with a look-alike letter", {2, 'K', 'V', 'M', 'T', 1, 0, 'A', 'C', 'D', 'E', 'F', 'O', 127, 0, 0, 1,
                                           0, 0}, DecodeError::kBadCode},
        {"watch with a lower-case code", {3, 'K', 'V', 'M', 'T', 1, 0, 'a', 'c', 'd', 'e', 'f', 'h'},
         DecodeError::kBadCode},
        {"made with a digit", {20, 'A', 'C', 'D', 'E', 'F', '0'}, DecodeError::kBadCode},
        {"words with no frames", {6, 0, 0, 0, 0, 0, 0}, DecodeError::kBadLength},
        {"words with more frames than bytes", {6, 0, 0, 0, 0, 2, 0, 1, 1}, DecodeError::kBadLength},
        {"words past the bound", words257, DecodeError::kBadLength},
        {"a word with a bit no button has", {6, 0, 0, 0, 0, 1, 0, 0x80, 0}, DecodeError::kBadValue},
        {"an empty relay frame", {5}, DecodeError::kBadLength},
        {"a relay frame past the bound", relayTooLong, DecodeError::kBadLength},
        {"a path report of 2", {4, 2}, DecodeError::kBadValue},
        {"a refusal of nothing", {21, 0}, DecodeError::kBadValue},
        {"a refusal past the last reason", {21, 15}, DecodeError::kBadValue},
        {"a path not chosen", {23, 0}, DecodeError::kBadValue},
        {"a peer for a third side", {22, 2, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6},
         DecodeError::kBadValue},
        {"a left of no reason", {25, 0}, DecodeError::kBadValue},
        {"settings with a mode no game has", {9, 1, 2, 3, 4, 2, 0, 0, 2}, DecodeError::kBadValue},
        {"a mark of no kind", {10, 60, 0, 0, 0, 0, 1, 2, 3, 4}, DecodeError::kBadValue},
        {"a mark past the last kind", {10, 60, 0, 0, 0, 4, 1, 2, 3, 4}, DecodeError::kBadValue},
    };
    for (const Case& c : cases) {
        Message m;
        EXPECT_EQ(decode(c.bytes.data(), c.bytes.size(), m), c.error) << c.what;
    }
}

TEST(MeetProtocol, ARelayFrameCheckedWhereItLiesGetsTheDecodersAnswer) {
    // The server passes relay frames on unread, checked by checkRelay alone: it must refuse what decode refuses.
    const size_t payloads[] = {0, 1, 2, 255, meet::kMaxRelayPayload - 1, meet::kMaxRelayPayload,
                               meet::kMaxRelayPayload + 1, 4096};
    // The sizes straddle both ends of the valid range: 0, kMaxRelayPayload + 1 and 4096 are
    // refused; 1 through kMaxRelayPayload are accepted.
    for (size_t payload : payloads) {
        std::vector<uint8_t> frame(1 + payload, 0xA5);
        frame[0] = (uint8_t)Type::kRelay;
        Message m;
        DecodeError decoded = decode(frame.data(), frame.size(), m);
        EXPECT_EQ(decoded == DecodeError::kNone, payload >= 1 && payload <= meet::kMaxRelayPayload) << payload;
        // checkRelay must return decode's very error, not only agree on pass or fail.
        EXPECT_EQ(meet::checkRelay(frame.data(), frame.size()), decoded) << payload;
    }
    // A null pointer with length 0 counts as empty.
    EXPECT_EQ(meet::checkRelay(nullptr, 0), DecodeError::kEmpty);
    // Another type's message is no relay frame, however well formed.
    for (const Message& m : everyType()) {
        if (m.type == Type::kRelay) continue;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encode(m, bytes));
        EXPECT_EQ(meet::checkRelay(bytes.data(), bytes.size()), DecodeError::kUnknownType) << (int)m.type;
    }
}

TEST(MeetProtocol, WhatCannotBeCodedIsRefusedByTheEncoder) {
    // Nine default messages, each given one field that cannot be coded; the indices are filled out
    // of order, and the loop covers all nine.
    std::vector<Message> bad(9);
    bad[8].type = Type::kMoved;                                       // no port to follow
    bad[6].type = Type::kMark;
    bad[6].mark = (meet::MarkKind)0;                                  // no kind
    bad[7].type = Type::kSettings;
    bad[7].flags = 0x02;                                              // a mode no game has
    bad[0].type = Type::kRelay;                                       // empty
    bad[1].type = Type::kRelay;
    bad[1].bytes.assign(meet::kMaxRelayPayload + 1, 1);               // too long
    bad[2].type = Type::kWords;
    bad[2].bytes = {1, 2, 3};                                         // half a frame
    bad[3].type = Type::kWords;
    bad[3].bytes = {1, 0x80};                                         // a word past the bits
    bad[4].type = Type::kJoin;
    memcpy(bad[4].code, "ACDEF1", 6);                                 // a digit
    bad[5].type = Type::kRefused;                                     // no reason
    for (size_t i = 0; i < bad.size(); ++i) {
        // out already holds one byte, so the check shows that a refused message appends nothing
        // and leaves existing content as it was.
        std::vector<uint8_t> out = {9};
        EXPECT_FALSE(encode(bad[i], out)) << i;
        EXPECT_EQ(out.size(), 1u) << i;  // nothing appended
    }
}

TEST(MeetProtocol, CodesHaveNoLookAlikesAndTypedCodesAreNormalized) {
    for (const char* c = "O0QI1LS5Z2B8G6UV"; *c; ++c) {
        EXPECT_EQ(strchr(meet::kCodeLetters, *c), nullptr) << *c;
    }
    char code[6];
    // normalizeCode upper-cases into a six-byte buffer without terminator, hence the string built
    // with an explicit length of 6.
    ASSERT_TRUE(meet::normalizeCode("acDefh", code));
    EXPECT_EQ(std::string(code, 6), "ACDEFH");
    // Refused in turn: empty, five letters, seven letters, a digit, the look-alike O, a space, and
    // a byte outside ASCII.
    const char* refused[] = {"", "ACDEF", "ACDEFHJ", "ACDEF0", "ACDEFO", "ACDE H", "ACDEF\xC3"};
    for (const char* text : refused) EXPECT_FALSE(meet::normalizeCode(text, code)) << text;
}

TEST(MeetProtocol, ProbesRoundTripAndStrangersAreNotProbes) {
    meet::Probe probe;
    probe.token = 0xA1B2C3D4;
    probe.side = 1;
    probe.heard = 1;
    uint8_t bytes[meet::kProbeSize];
    meet::encodeProbe(probe, bytes);
    // Ten bytes: four fixed leading bytes, the token low byte first, then side and heard one byte
    // each.
    const uint8_t expected[meet::kProbeSize] = {'K', 'V', 'P', 'H', 0xD4, 0xC3, 0xB2, 0xA1, 1, 1};
    EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
    meet::Probe back;
    ASSERT_TRUE(meet::decodeProbe(bytes, sizeof bytes, back));
    EXPECT_EQ(back.token, probe.token);
    EXPECT_EQ(back.side, 1);
    EXPECT_EQ(back.heard, 1);
    // A probe one byte short is refused.
    EXPECT_FALSE(meet::decodeProbe(bytes, sizeof bytes - 1, back));
    uint8_t wrong[meet::kProbeSize];
    memcpy(wrong, bytes, sizeof wrong);
    // A different first byte means the datagram is not a probe.
    wrong[0] = 'X';
    EXPECT_FALSE(meet::decodeProbe(wrong, sizeof wrong, back));
    memcpy(wrong, bytes, sizeof wrong);
    // Byte 8 is the side; 2 is refused, as it is for a peer message's side.
    wrong[8] = 2;
    EXPECT_FALSE(meet::decodeProbe(wrong, sizeof wrong, back));
}

}  // namespace
