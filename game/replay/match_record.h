// The match record: what decides a match and nothing else, so that playing its frames back gives the same match.
//
// A record file holds one or more matches, each a chunk of its own, appended whole. A chunk (little-endian):
//
//     "KVRC"                         magic
//     u16 format version             kRecordFormatVersion
//     u16 game version               kMatchRulesVersion of the game that played it
//     u8 x 8                         characters 0 and 1, versus, computer (side 1), stage, computer level,
//                                    special-piece rule (1 random), cut-in off
//     u32 seed
//     u32 x 2                        both sides' words when the match started (its first frame's previous words)
//     u32 clock start                the game clock at the first frame
//     u32 frame count
//     u8 winner                      0, 1, or 255 when the match was quit
//     u32 frame data length, u32 checksum count
//     frame data                     the frames, coded (below)
//     u32 x checksum count           the match-state checksum after frames 60, 120, ... and after the last
//     u32 chunk checksum             CRC-32 of everything above
//
// Frame data: tokens. Each frame is expected to keep the words of the frame before and the clock step of the frame
// three before (a 60 Hz display's steps go 17, 17, 16 ms round; before the first frame the words at the start and
// steps of 12 ms). A byte below 0x80 is a run of (byte + 1) frames as expected. A byte 0x80 | flags is one frame
// that is not: bit 0 side 0's word follows, bit 1 side 1's word follows (unsigned LEB128 each), bits 2-5 the clock
// step's difference from the expected one plus 8 (1-15; 0: the difference follows as a zigzag LEB128), bit 6
// clear. The first frame's step is not used (the clock start stands for it).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "game/match/match.h"

constexpr int kRecordFormatVersion = 1;
// More frames than a day of play at the game's top pace: a count past this is damage, not a match.
constexpr uint32_t kRecordMaxFrames = 24u * 3600u * 84u;
constexpr int kChecksumEvery = 60;

struct RecordFrame {
    int words[2] = {0, 0};
    int clockStep = 12;
};

struct MatchRecord {
    MatchSettings settings;
    int wordsAtStart[2] = {0, 0};
    int clockStart = 0;
    uint32_t frames = 0;
    int winner = -1;  // 0, 1, or -1: quit
    std::vector<uint8_t> frameData;
    std::vector<uint32_t> checksums;  // frames / 60 of them, then the one after the last frame
};

// How many checksums a record of `frames` frames keeps.
inline uint32_t recordChecksumCount(uint32_t frames) { return frames / kChecksumEvery + 1; }

// The clock steps of the last three frames: the next one is expected to repeat the oldest.
class StepHistory {
public:
    static constexpr int kStepPeriod = 3;
    StepHistory();
    int expected() const { return steps_[index_]; }
    void note(int step);

private:
    int steps_[kStepPeriod];
    int index_ = 0;
};

// Codes frames one by one into frame data.
class FrameEncoder {
public:
    explicit FrameEncoder(const int wordsAtStart[2]);
    void add(const RecordFrame& frame);
    // The data so far, with the pending run written out.
    std::vector<uint8_t> finish();

private:
    void flushRun();

    std::vector<uint8_t> out_;
    int words_[2];
    StepHistory steps_;
    int run_ = 0;
};

// Reads frame data back, frame by frame; never reads past its bytes.
class FrameDecoder {
public:
    FrameDecoder(const uint8_t* data, size_t size, const int wordsAtStart[2]);
    // The next frame; false at the end of the data or at damage (then damaged() is true).
    bool next(RecordFrame& frame);
    bool damaged() const { return damaged_; }
    size_t position() const { return pos_; }
    bool atEnd() const { return run_ == 0 && pos_ == size_; }

private:
    bool readVarint(uint32_t& value);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int words_[2];
    StepHistory steps_;
    int run_ = 0;
    bool damaged_ = false;
};

// Appends one match's chunk.
void appendMatchChunk(const MatchRecord& record, std::vector<uint8_t>& out);

// Reads match `number` (1 first) of a record file's bytes into `record`. Returns "" or what is wrong, in a few
// words ("match 2: cut short in the seed", "not a match record", ...). `matchCount`, when given, gets the number of
// whole matches read before the answer. Never reads past `bytes` and allocates no more than its size.
std::string readMatchRecord(const std::vector<uint8_t>& bytes, int number, MatchRecord& record,
                            int* matchCount = nullptr);

// The number of matches in a record file's bytes; "" or the first problem (as readMatchRecord).
std::string countMatchRecords(const std::vector<uint8_t>& bytes, int& count);

// A whole file's bytes; "" or why it could not be read. Files past `limit` bytes are refused.
std::string readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, size_t limit = 64u << 20);
