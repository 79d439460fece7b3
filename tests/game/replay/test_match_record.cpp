// The match record's format on its own: frames coded and read back, chunks written and read, and damaged
// records refused each with its line, never read past their bytes and never kept larger than the file.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/replay/match_record.h"
#include "game/shell/command_line.h"

namespace {

// Frames like a match's: long runs, presses and releases on both sides, a clock that mostly steps 12 ms, steps of
// 16 and 17 ms like a 60 Hz display's, a stall, a step back (a wrapped clock), words with high bits.
std::vector<RecordFrame> SampleFrames(int count) {
    std::vector<RecordFrame> frames;
    uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        // A linear congruential step from the fixed seed 12345, so every call with the same count
        // returns the same frames; the press below reads the upper bits through x >> 16.
        x = x * 1103515245u + 12345u;
        RecordFrame f;
        // Side 0 holds 0x01 through whole 37-frame blocks in every third block (frames 0-36,
        // 111-147, ...); between them it presses 0x12 on about one frame in five, else nothing.
        f.words[0] = (i / 37) % 3 == 0 ? 0x01 : ((x >> 16) % 5 == 0 ? 0x12 : 0x00);
        // Side 1 alternates 90-frame blocks: 0 for frames 0-89, 0x44 for frames 90-179, and so on.
        f.words[1] = (i / 90) % 2 == 0 ? 0 : 0x44;
        // In each 500 frames the first 300 step 12 ms and the other 200 switch between 16 on
        // multiples of three and 17 otherwise, e.g. frame 300 gets 16 and frame 301 gets 17.
        f.clockStep = i % 500 < 300 ? 12 : (i % 3 == 0 ? 16 : 17);
        if (i == 777) f.clockStep = 2500;
        if (i == 778) f.clockStep = -40;
        // The largest int and -1 put the top bits of both words through the round trip.
        if (i == 901) f.words[0] = 0x7FFFFFFF;
        if (i == 902) f.words[1] = -1;
        frames.push_back(f);
    }
    return frames;
}

// Each header field gets its own value, among them a negative clock start, winner 1 and flags both
// set and clear, so a field that is dropped or swapped fails the equality checks.
MatchRecord SampleRecord(int frameCount) {
    MatchRecord r;
    r.settings.character[0] = 2;
    r.settings.character[1] = 6;
    r.settings.versus = true;
    r.settings.computer = true;
    r.settings.stage = 0;
    r.settings.options.cpuLevel = 1;
    r.settings.options.randomSpecialPieces = false;
    r.settings.options.skillCutInOff = true;
    r.settings.seed = 0xCAFEF00Du;
    r.wordsAtStart[0] = 0x10;
    r.wordsAtStart[1] = 0;
    r.clockStart = -5;
    r.frames = static_cast<uint32_t>(frameCount);
    r.winner = 1;
    // The encoder starts from wordsAtStart, so whoever decodes this frame data must pass the same
    // start words.
    FrameEncoder encoder(r.wordsAtStart);
    for (const RecordFrame& f : SampleFrames(frameCount)) encoder.add(f);
    r.frameData = encoder.finish();
    // The checksums are distinct made-up numbers (0x01020304, 0x02040608, ...); only their count
    // must agree with recordChecksumCount for the frame count.
    for (uint32_t i = 0; i < recordChecksumCount(r.frames); ++i) r.checksums.push_back(0x01020304u * (i + 1));
    return r;
}

std::vector<uint8_t> Bytes(const MatchRecord& r) {
    std::vector<uint8_t> out;
    appendMatchChunk(r, out);
    return out;
}

// Writes v little-endian at offset at, which must already lie inside b, e.g. 260 becomes 04 01 00
// 00.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// After a change in a chunk's body its own checksum is made right again, so that the reader meets the change
// itself and not only the checksum.
void Reseal(std::vector<uint8_t>& b) {
    // The chunk checksum is the last four bytes, a CRC-32 over all bytes before them, so b needs
    // at least four bytes.
    PutU32(b, b.size() - 4, crc32Of(b.data(), b.size() - 4));
}

// Whatever the reader keeps of a record stays within the file's size.
void ExpectBounded(const std::vector<uint8_t>& bytes, const MatchRecord& r) {
    // Each kept checksum is counted as the four bytes it takes in the file; the check also runs
    // when the record is refused, since r may then hold part of what was read.
    EXPECT_LE(r.frameData.size() + 4 * r.checksums.size(), bytes.size());
}

TEST(MatchRecordTest, FramesComeBackAsTheyWentInAndRunsCostLittle) {
    // 3000 frames span six 500-frame clock cycles as well as the stall, the step back and the
    // high-bit words at frames 777 to 902.
    const std::vector<RecordFrame> frames = SampleFrames(3000);
    const int start[2] = {0x10, 0};
    FrameEncoder encoder(start);
    for (const RecordFrame& f : frames) encoder.add(f);
    const std::vector<uint8_t> data = encoder.finish();
    FrameDecoder decoder(data.data(), data.size(), start);
    RecordFrame f;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(decoder.next(f)) << "frame " << i;
        EXPECT_EQ(frames[i].words[0], f.words[0]) << "frame " << i;
        EXPECT_EQ(frames[i].words[1], f.words[1]) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(frames[i].clockStep, f.clockStep) << "frame " << i;
        }
    }
    // After the last frame next returns false, yet the decoder is neither damaged nor short of its
    // end: the data stops exactly where a frame ends.
    EXPECT_FALSE(decoder.next(f));
    EXPECT_FALSE(decoder.damaged());
    EXPECT_TRUE(decoder.atEnd());
    // 3000 frames, about 1800 of them at 12 ms with few changes: well under a byte a frame.
    EXPECT_LT(data.size(), frames.size());

    // An idle minute at 12 ms a frame: a run token per 128 frames.
    FrameEncoder idle(start);
    RecordFrame same;
    same.words[0] = 0x10;
    for (int i = 0; i < 5000; ++i) idle.add(same);
    // 5000 frames need 5000 / 128 rounded up, which is 40 run tokens, so 40 bytes means one byte
    // per token.
    EXPECT_EQ(40u, idle.finish().size());
}

// Match numbers start at 1, in the order the chunks were appended: 2 is b, and 3 is past the end.
TEST(MatchRecordTest, SeveralMatchesInOneFileAreReadBackEachWhole) {
    std::vector<uint8_t> file;
    const MatchRecord a = SampleRecord(1000);
    MatchRecord b = SampleRecord(60);
    b.winner = -1;
    b.settings.computer = false;
    b.settings.versus = false;
    b.settings.stage = 4;
    appendMatchChunk(a, file);
    appendMatchChunk(b, file);
    int count = -1;
    // An empty string means success; the count comes back through the out parameter.
    EXPECT_EQ("", countMatchRecords(file, count));
    EXPECT_EQ(2, count);
    // r is read into again for match 1, so every field compared there must be overwritten, or
    // values left over from match 2 would pass.
    MatchRecord r;
    ASSERT_EQ("", readMatchRecord(file, 2, r));
    EXPECT_TRUE(r.settings == b.settings);
    EXPECT_EQ(-1, r.winner);
    EXPECT_EQ(60u, r.frames);
    EXPECT_EQ(b.frameData, r.frameData);
    EXPECT_EQ(b.checksums, r.checksums);
    ASSERT_EQ("", readMatchRecord(file, 1, r));
    EXPECT_TRUE(r.settings == a.settings);
    EXPECT_EQ(a.wordsAtStart[0], r.wordsAtStart[0]);
    EXPECT_EQ(a.clockStart, r.clockStart);
    EXPECT_EQ(1, r.winner);
    EXPECT_EQ(a.checksums, r.checksums);
    EXPECT_EQ("there is no match 3 (the record holds 2)", readMatchRecord(file, 3, r));
}

// Cut at every field of the header and in the body: each cut names where.
TEST(MatchRecordTest, ARecordCutShortIsRefusedNamingTheFieldItStopsIn) {
    // The cut points trace the header layout: 4-byte magic, format version at 4 and game version
    // at 6 (two bytes each), one byte each for the characters, flags, stage and options at 8 to
    // 15, seed at 16, the two start words at 20 and 24, clock start at 28, frame count at 32,
    // winner at 36, frame data length at 37, checksum count at 41, and frame data from 45.
    const std::vector<uint8_t> whole = Bytes(SampleRecord(200));
    struct Cut {
        size_t at;
        const char* line;
    } cuts[] = {
        {2, "match 1: cut short in the magic"},
        {5, "match 1: cut short in the format version"},
        {7, "match 1: cut short in the game version"},
        {8, "match 1: cut short in the first character"},
        {9, "match 1: cut short in the second character"},
        {10, "match 1: cut short in the versus flag"},
        {11, "match 1: cut short in the computer flag"},
        {12, "match 1: cut short in the stage"},
        {13, "match 1: cut short in the computer level"},
        {14, "match 1: cut short in the special-piece rule"},
        {15, "match 1: cut short in the cut-in option"},
        {18, "match 1: cut short in the seed"},
        {21, "match 1: cut short in the words at the start"},
        {27, "match 1: cut short in the words at the start"},
        {30, "match 1: cut short in the clock start"},
        {35, "match 1: cut short in the frame count"},
        {36, "match 1: cut short in the winner"},
        {39, "match 1: cut short in the frame data length"},
        {44, "match 1: cut short in the checksum count"},
        {46, nullptr},  // in the frame data: its length says more than there is
        {whole.size() - 2, "match 1: cut short in the chunk checksum"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.at);
        // Each cut keeps the first c.at bytes, e.g. 2 keeps half the magic and whole.size() - 2
        // keeps half of the trailing chunk checksum.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(c.at));
        MatchRecord r;
        const std::string problem = readMatchRecord(cut, 1, r);
        // At offset 46 the line also carries the byte count the length field gave, which depends
        // on the encoded size, so only its start is compared.
        if (c.line != nullptr)
            EXPECT_EQ(c.line, problem);
        else
            EXPECT_EQ(0u, problem.find("match 1: cut short in the frame data")) << problem;
    }
    // Cut in the checksums: the frame data is whole, the checksums are not.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 9);
    MatchRecord r;
    // Nine bytes off the end take the four-byte chunk checksum and the last five bytes of the
    // checksum list.
    EXPECT_EQ("match 1: cut short in the checksums", readMatchRecord(cut, 1, r));
}

TEST(MatchRecordTest, DamagedForeignNewerAndEmptyRecordsAreEachRefusedWithTheirLine) {
    const std::vector<uint8_t> whole = Bytes(SampleRecord(200));
    // Frame data begins right after the checksum count, which ends at byte 44.
    const size_t frameData = 45;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string line;
    } cases[] = {
        {"a flipped byte in the frame data", [&](std::vector<uint8_t>& b) { b[frameData + 3] ^= 0x20; },
         "match 1: damaged (its checksum does not agree)"},
        {"a flipped bit in a checksum", [](std::vector<uint8_t>& b) { b[b.size() - 7] ^= 1; },
         "match 1: damaged (its checksum does not agree)"},
        {"an empty file", [](std::vector<uint8_t>& b) { b.clear(); }, "empty file"},
        {"another kind of file", [](std::vector<uint8_t>& b) { b[0] = 'P'; }, "match 1: not a match record"},
        {"a newer format", [](std::vector<uint8_t>& b) { b[4] = 2; },
         "match 1: record format 2 is newer than this game reads (1)"},
        {"format 0", [](std::vector<uint8_t>& b) { b[4] = 0; }, "match 1: record format 0 is not one this game reads"},
        {"another game version", [](std::vector<uint8_t>& b) { b[6] = 99; },
         "match 1: played by game version 99; this game is version " + std::to_string(kMatchRulesVersion)},
        {"a character past the table", [](std::vector<uint8_t>& b) { b[9] = 7; },
         "match 1: the second character 7 is out of range"},
        {"a huge frame count", [](std::vector<uint8_t>& b) { PutU32(b, 32, 0xFFFFFFF0u); },
         "match 1: frame count 4294967280 is past the limit of 7257600"},
        {"a frame count the data does not hold",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 32, 260);  // 260 frames keep 5 checksums: give it a count that fits, then reseal
             // Only the low byte of the checksum count is written; the count is small, so its
             // upper three bytes are already zero.
             b[41] = 5;
             std::vector<uint8_t> extra(4, 0);
             // The four zero bytes go in before the trailing chunk checksum as a fifth checksum,
             // and resealing lets the reader get past the chunk checksum to the frame-count check.
             b.insert(b.end() - 4, extra.begin(), extra.end());
             Reseal(b);
         },
         "match 1: frame data holds 200 frames; the header says 260"},
        {"a frame data length past the end", [](std::vector<uint8_t>& b) { PutU32(b, 37, 1u << 30); },
         "match 1: cut short in the frame data (1073741824 bytes said)"},
        {"a checksum count that does not fit", [](std::vector<uint8_t>& b) { PutU32(b, 41, 1000000); },
         "match 1: checksum count 1000000 does not fit 200 frames"},
        {"a winner out of range", [](std::vector<uint8_t>& b) { b[36] = 7; }, "match 1: winner 7 is out of range"},
        {"a reserved bit in a token",
         [&](std::vector<uint8_t>& b) {
             // 0xC0 replaces the first token with one whose top two bits are set; after resealing,
             // the refusal comes from the frame decoder, which counts bytes from 1.
             b[frameData] = 0xC0;
             Reseal(b);
         },
         "match 1: frame data damaged at byte 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case damages its own copy of the whole record.
        std::vector<uint8_t> b = whole;
        c.damage(b);
        MatchRecord r;
        EXPECT_EQ(c.line, readMatchRecord(b, 1, r));
        ExpectBounded(b, r);
    }
    // A good first match does not make a damaged second one playable, and the line says which.
    std::vector<uint8_t> two = whole;
    std::vector<uint8_t> second = whole;
    // frameData + 10 falls in the second chunk's frame data; that chunk is not resealed, so its
    // checksum no longer agrees.
    second[frameData + 10] ^= 0xFF;
    two.insert(two.end(), second.begin(), second.end());
    MatchRecord r;
    // Match 1 is judged on its own bytes, so damage in the chunk after it does not make it
    // refused.
    EXPECT_EQ("", readMatchRecord(two, 1, r));
    EXPECT_EQ("match 2: damaged (its checksum does not agree)", readMatchRecord(two, 2, r));
}

// Mutated records, sealed again half of the time so that the mutations reach the header checks and the frame
// decoder: the reader answers every one without reading past the bytes, keeps no more than the file, and what it
// accepts decodes to exactly its frame count.
TEST(MatchRecordTest, MutatedRecordsNeverCrashHangOrOutgrowTheFile) {
    std::vector<uint8_t> base;
    // Two chunks, so a mutation lands in one of them and the other may still read back as it was.
    appendMatchChunk(SampleRecord(900), base);
    appendMatchChunk(SampleRecord(61), base);
    uint32_t x = 0x2468ACE1u;
    // xorshift32 with shifts 13, 17 and 5 from a fixed seed, so every run makes the same
    // mutations; next(n) returns a value below n, and 0 when n is 0.
    auto next = [&x](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return n == 0 ? 0u : x % n;
    };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = base;
        // One to four edits per round.
        const int edits = 1 + static_cast<int>(next(4));
        for (int e = 0; e < edits; ++e) {
            // An edit flips one bit, overwrites one byte, truncates to a length from 1 up to the
            // current size, or inserts a byte somewhere before the last one.
            switch (next(4)) {
                case 0: b[next(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1u << next(8)); break;
                case 1: b[next(static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(next(256)); break;
                case 2: b.resize(next(static_cast<uint32_t>(b.size())) + 1); break;
                default: b.insert(b.begin() + next(static_cast<uint32_t>(b.size())), static_cast<uint8_t>(next(256)));
            }
        }
        // Reseal rewrites only the file's last four bytes, the checksum of whichever chunk ends
        // the file, so a mutation in the first chunk still meets that chunk's own checksum; the
        // size guard keeps the offset size - 4 in range.
        if (round % 2 == 0 && b.size() >= 8) Reseal(b);
        // Both match numbers are read even when one is refused, and each is checked against the
        // file's size.
        for (int number = 1; number <= 2; ++number) {
            MatchRecord r;
            const std::string problem = readMatchRecord(b, number, r);
            ExpectBounded(b, r);
            if (!problem.empty()) {
                ++refused;
                continue;
            }
            ++accepted;
            // An accepted record must decode with its own start words to exactly r.frames frames,
            // end on its last byte, and hold the checksum count its frame count requires.
            FrameDecoder d(r.frameData.data(), r.frameData.size(), r.wordsAtStart);
            RecordFrame f;
            uint32_t n = 0;
            while (d.next(f)) ++n;
            EXPECT_EQ(r.frames, n);
            EXPECT_TRUE(d.atEnd());
            EXPECT_EQ(recordChecksumCount(r.frames), r.checksums.size());
        }
    }
    // At least one refusal shows that the mutations reach the checks; accepted reads get no bound,
    // since a mutation may leave a match whole.
    EXPECT_GT(refused, 0);
    printf("mutated records: %d refused, %d read (a mutation the format cannot see, or the other match)\n", refused,
           accepted);
}

// Each case parses its arguments from scratch: an option that is not understood or lacks its value
// becomes a problem line, in order; the record and replay paths stay empty and the match number
// stays 1 unless set.
TEST(CommandLineTest, TheReplayOptionsAndWhatIsNotUnderstood) {
    struct Case {
        std::vector<std::string> args;
        std::string record, replay;
        int match;
        std::vector<std::string> problems;
    } cases[] = {
        {{}, "", "", 1, {}},
        {{"-record", "a b.rec"}, "a b.rec", "", 1, {}},
        {{"-replay", "x.rec", "-match", "3"}, "", "x.rec", 3, {}},
        {{"-record", "r.rec", "-replay", "x.rec"}, "r.rec", "x.rec", 1, {}},
        {{"-replay"}, "", "", 1, {"-replay needs a file name"}},
        {{"-replay", "x", "-match", "0"}, "", "x", 1, {"-match 0: not a match number (1 is the first)"}},
        {{"-replay", "x", "-match", "2x"}, "", "x", 1, {"-match 2x: not a match number (1 is the first)"}},
        {{"-match", "2"}, "", "", 2, {"-match is for -replay (left alone)"}},
        {{"-fast", "-record"}, "", "", 1, {"unknown option -fast (left alone)", "-record needs a file name"}},
    };
    for (const Case& c : cases) {
        // A "-match" without "-replay" still sets the match number but adds the "left alone" line.
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(c.record, line.recordPath);
        EXPECT_EQ(c.replay, line.replayPath);
        EXPECT_EQ(c.match, line.matchNumber);
        EXPECT_EQ(c.problems, line.problems);
    }
}

// The cases show the defaults: port 7460, delay -1 when not given, lockstep and tcp off.
TEST(CommandLineTest, TheNetworkOptions) {
    struct Case {
        std::vector<std::string> args;
        bool host, join;
        int port;
        std::string joinHost;
        int delay;
        std::vector<std::string> problems;
        // These two come last with defaults, so a case that leaves them out expects them off.
        bool lockstep = false;
        bool tcp = false;
    } cases[] = {
        {{"-host"}, true, false, 7460, "", -1, {}},
        {{"-host", "-lockstep", "-delay", "4"}, true, false, 7460, "", 4, {}, true},
        {{"-lockstep", "-join", "box"}, false, true, 7460, "box", -1, {}, true},
        {{"-lockstep"}, false, false, 7460, "", -1, {"-lockstep is for -host and -join (left alone)"}},
        {{"-host", "-tcp"}, true, false, 7460, "", -1, {}, false, true},
        {{"-tcp", "-lockstep", "-join", "box:7001"}, false, true, 7001, "box", -1, {}, true, true},
        {{"-tcp"}, false, false, 7460, "", -1, {"-tcp is for -host and -join (left alone)"}},
        {{"-host", "7000", "-delay", "3"}, true, false, 7000, "", 3, {}},
        {{"-host", "-record", "m.rec"}, true, false, 7460, "", -1, {}},
        {{"-host", "0"}, true, false, 7460, "", -1, {"-host 0: not a port (1-65535); hosting on 7460"}},
        {{"-join", "192.168.0.9"}, false, true, 7460, "192.168.0.9", -1, {}},
        {{"-join", "box:7001", "-delay", "0"}, false, true, 7001, "box", 0, {}},
        {{"-join"}, false, false, 7460, "", -1, {"-join needs HOST[:PORT]"}},
        {{"-join", "box:99999"}, false, false, 7460, "box", -1, {"-join box:99999: not HOST or HOST:PORT (port 1-65535)"}},
        {{"-host", "-delay", "9"}, true, false, 7460, "", -1, {"-delay 9: needs a number of frames from 0 to 8"}},
        {{"-delay", "2"}, false, false, 7460, "", 2, {"-delay is for -host and -join (left alone)"}},
        {{"-host", "-join", "a"}, true, false, 7460, "a", -1, {"-host and -join together: hosting only"}},
        {{"-join", "a", "-replay", "x.rec"}, false, false, 7460, "a", -1,
         {"-replay with -host or -join: the network game is left alone"}},
    };
    for (const Case& c : cases) {
        // In these cases a port or delay that fails its range keeps its default and adds a
        // problem, and a host or join refused for any reason leaves that flag off.
        const CommandLine line = parseCommandLine(c.args);
        // The argument count goes with the first check only, to tell the cases apart when one
        // fails.
        EXPECT_EQ(c.host, line.host) << c.args.size();
        EXPECT_EQ(c.join, line.join);
        EXPECT_EQ(c.port, line.port);
        EXPECT_EQ(c.joinHost, line.joinHost);
        EXPECT_EQ(c.delay, line.delay);
        EXPECT_EQ(c.lockstep, line.lockstep);
        EXPECT_EQ(c.tcp, line.tcp);
        EXPECT_EQ(c.problems, line.problems);
    }
}

// Rooms on a meeting server: `-host @SERVER[:PORT]` and `-join CODE@SERVER[:PORT]` beside the direct forms, which
// they leave as they were; -tcp with a server is refused.
TEST(CommandLineTest, TheRoomOptions) {
    // port and joinHost default to the direct forms' values, 7460 and empty; the meeting server's
    // port is 7461 when not given.
    struct Case {
        std::vector<std::string> args;
        bool host, join;
        std::string server;
        int serverPort;
        std::string code;
        std::vector<std::string> problems;
        int port = 7460;
        std::string joinHost = "";
    } cases[] = {
        {{"-host", "@meet.example"}, true, false, "meet.example", 7461, "", {}},
        {{"-host", "@10.0.0.5:9000", "-delay", "2"}, true, false, "10.0.0.5", 9000, "", {}},
        {{"-join", "acdefh@meet.example"}, false, true, "meet.example", 7461, "acdefh", {}},
        {{"-join", "ACDEFH@meet.example:7500", "-lockstep"}, false, true, "meet.example", 7500, "ACDEFH", {}},
        // The direct forms stay as they are.
        {{"-host", "7000"}, true, false, "", 7461, "", {}, 7000},
        {{"-join", "box:7001"}, false, true, "", 7461, "", {}, 7001, "box"},
        // A code's letters are judged by the room's request (its line shows on the page), its shape here.
        {{"-join", "@meet.example"}, false, false, "", 7461, "",
         {"-join @meet.example: not CODE@SERVER or CODE@SERVER:PORT (port 1-65535)"}},
        {{"-join", "ACDEFH@"}, false, false, "", 7461, "", {"-join ACDEFH@: not CODE@SERVER or CODE@SERVER:PORT (port 1-65535)"}},
        {{"-join", "ACDEFH@box:0"}, false, false, "", 7461, "",
         {"-join ACDEFH@box:0: not CODE@SERVER or CODE@SERVER:PORT (port 1-65535)"}},
        {{"-host", "@"}, false, false, "", 7461, "", {"-host @: not @SERVER or @SERVER:PORT (port 1-65535)"}},
        {{"-host", "@box", "-tcp"}, false, false, "box", 7461, "",
         {"-tcp with a meeting server (@SERVER): refused; network versus is not started"}},
        {{"-tcp", "-join", "ACDEFH@box"}, false, false, "box", 7461, "ACDEFH",
         {"-tcp with a meeting server (@SERVER): refused; network versus is not started"}},
    };
    for (const Case& c : cases) {
        std::string args;
        // The arguments, joined with spaces, name the case in every failure message.
        for (const std::string& a : c.args) args += a + " ";
        SCOPED_TRACE(args);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(c.host, line.host);
        EXPECT_EQ(c.join, line.join);
        EXPECT_EQ(c.server, line.meetServer);
        EXPECT_EQ(c.serverPort, line.meetPort);
        EXPECT_EQ(c.code, line.roomCode);
        EXPECT_EQ(c.port, line.port);
        EXPECT_EQ(c.joinHost, line.joinHost);
        // tcp is off in every case: with a meeting server -tcp is refused, and no other case here
        // passes it.
        EXPECT_FALSE(line.tcp);
        EXPECT_EQ(c.problems, line.problems);
    }
}

}  // namespace
