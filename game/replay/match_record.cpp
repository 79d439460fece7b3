// The record's frame coding and its chunks.
#include "game/replay/match_record.h"

#include <stdio.h>

#include "game/match/match_state.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'R', 'C'};
// A run byte holds its frame count minus one below kFrameToken, so one byte covers 1 to 128 frames
// and flushRun splits longer runs.
constexpr int kMaxRun = 128;
// Every slot of a fresh StepHistory starts at this step, the same as RecordFrame's default, so
// encoder and decoder begin from the same expectation.
constexpr int kUsualStep = 12;
constexpr uint8_t kFrameToken = 0x80;
constexpr uint8_t kWord0 = 0x01;
constexpr uint8_t kWord1 = 0x02;
// Bit 6 must be clear in a changed-frame token; next() marks the data damaged when it is set.
constexpr uint8_t kReserved = 0x40;
// The step difference sits in bits 2-5 as difference plus 8, so -7..7 codes as 1..15; code 0 means
// the difference follows as a zigzag varint.
constexpr int kStepShift = 2;
constexpr int kStepBias = 8;
// The winner byte of a quit match; a record's winner of -1 is written as this and read back as -1.
constexpr uint8_t kWinnerQuit = 255;

// Unsigned LEB128: seven bits per byte, lowest first, high bit set on all but the last, so 300
// becomes 0xAC 0x02 and a full 32-bit value takes five bytes.
void putVarint(std::vector<uint8_t>& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Maps signed to unsigned so small magnitudes stay small: 0 to 0, -1 to 1, 1 to 2, -2 to 3; the
// mask is all ones only for negatives.
uint32_t zigzag(int value) {
    return (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value < 0 ? -1 : 0);
}

// The inverse: the low bit picks an all-ones mask, so 3 gives 1 ^ 0xFFFFFFFF, which is -2.
int unzigzag(uint32_t value) { return static_cast<int>((value >> 1) ^ (0u - (value & 1u))); }

// Little-endian writers matching ChunkReader's readers; put8 and put16 keep only the low 8 or 16
// bits of the int.
void put8(std::vector<uint8_t>& out, int value) { out.push_back(static_cast<uint8_t>(value)); }
void put16(std::vector<uint8_t>& out, int value) {
    put8(out, value & 0xFF);
    put8(out, (value >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A bounded reader over a file's bytes that names the field it was cut short in.
class ChunkReader {
public:
    ChunkReader(const std::vector<uint8_t>& bytes, size_t start) : bytes_(bytes), pos_(start) {}

    // Each read checks the bytes are there first; when short it leaves the position as it was,
    // records the field, and returns false so callers can return cut().
    bool u8(const char* field, int& value) {
        if (!need(1, field)) return false;
        value = bytes_[pos_++];
        return true;
    }
    bool u16(const char* field, int& value) {
        if (!need(2, field)) return false;
        // Low byte first: bytes 0x34 0x12 give 0x1234.
        value = bytes_[pos_] | bytes_[pos_ + 1] << 8;
        pos_ += 2;
        return true;
    }
    bool u32(const char* field, uint32_t& value) {
        if (!need(4, field)) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool skip(size_t count, const char* field) {
        if (!need(count, field)) return false;
        pos_ += count;
        return true;
    }
    size_t position() const { return pos_; }
    size_t left() const { return bytes_.size() - pos_; }
    const std::string& cut() const { return cut_; }

private:
    // Only the latest shortage's field name is kept.
    bool need(size_t count, const char* field) {
        if (left() >= count) return true;
        cut_ = std::string("cut short in the ") + field;
        return false;
    }

    const std::vector<uint8_t>& bytes_;
    size_t pos_;
    std::string cut_;
};

std::string number(uint32_t value) { return std::to_string(value); }

// Reads the chunk at `start`; on success `next` is where the following chunk begins.
std::string readChunk(const std::vector<uint8_t>& bytes, size_t start, MatchRecord& r, size_t& next) {
    ChunkReader in(bytes, start);
    // Fewer than four bytes cannot hold the magic; a read that starts with nothing left is
    // reported as "empty" rather than cut short.
    if (in.left() < 4) return in.left() == 0 ? "empty" : "cut short in the magic";
    for (int i = 0; i < 4; ++i)
        if (bytes[start + i] != kMagic[i]) return "not a match record";
    // The magic was already compared byte by byte, so this only moves past it.
    in.skip(4, "magic");
    int format = 0, game = 0;
    if (!in.u16("format version", format)) return in.cut();
    // A newer format and an older one get different lines, but both are refused.
    if (format > kRecordFormatVersion)
        return "record format " + number(format) + " is newer than this game reads (" +
               number(kRecordFormatVersion) + ")";
    if (format != kRecordFormatVersion) return "record format " + number(format) + " is not one this game reads";
    if (!in.u16("game version", game)) return in.cut();
    // Frames recorded under other match rules would not play back to the same match, so the
    // version must be equal.
    if (game != kMatchRulesVersion)
        return "played by game version " + number(game) + "; this game is version " + number(kMatchRulesVersion);

    // Each settings byte is bounded by the limit at the same index, e.g. the stage at most 4;
    // bytes are unsigned, so no lower bound is needed.
    static const char* const kByteFields[8] = {"first character", "second character", "versus flag",
                                               "computer flag",   "stage",            "computer level",
                                               "special-piece rule", "cut-in option"};
    static const int kLimits[8] = {6, 6, 1, 1, 4, 2, 1, 1};
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (!in.u8(kByteFields[i], v[i])) return in.cut();
        if (v[i] > kLimits[i]) return std::string("the ") + kByteFields[i] + " " + number(v[i]) + " is out of range";
    }
    uint32_t seed, word0, word1, clock, frames, dataLength, checksumCount;
    int winner;
    // The fields are read in file order and the first one cut short ends the chain, its name
    // coming back through cut().
    if (!in.u32("seed", seed) || !in.u32("words at the start", word0) || !in.u32("words at the start", word1) ||
        !in.u32("clock start", clock) || !in.u32("frame count", frames) || !in.u8("winner", winner) ||
        !in.u32("frame data length", dataLength) || !in.u32("checksum count", checksumCount))
        return in.cut();
    // Bounding the frame count here also bounds the checksum count and the decoding loop below.
    if (frames > kRecordMaxFrames)
        return "frame count " + number(frames) + " is past the limit of " + number(kRecordMaxFrames);
    // Only 0, 1 and the quit byte pass.
    if (winner > 1 && winner != kWinnerQuit) return "winner " + number(winner) + " is out of range";
    // A length past the remaining bytes is reported with the claimed size, e.g. "(5000 bytes
    // said)".
    if (dataLength > in.left()) {
        in.skip(in.left(), "frame data");
        return "cut short in the frame data (" + number(dataLength) + " bytes said)";
    }
    // The count must be exactly frames / 60 + 1: 125 frames need 3, after frames 60 and 120 and
    // after the last.
    if (checksumCount != recordChecksumCount(frames))
        return "checksum count " + number(checksumCount) + " does not fit " + number(frames) + " frames";
    const size_t dataStart = in.position();
    // This skip cannot fail: dataLength was shown above to fit.
    in.skip(dataLength, "frame data");
    // The count is bounded by the frame count, and the bytes must be there before anything is kept.
    if (in.left() / 4 < checksumCount) return "cut short in the checksums";
    const size_t checksumStart = in.position();
    in.skip(static_cast<size_t>(checksumCount) * 4, "checksums");
    uint32_t stored;
    if (!in.u32("chunk checksum", stored)) return in.cut();
    // The CRC spans from the magic through the last checksum, the same span appendMatchChunk
    // hashed.
    if (crc32Of(bytes.data() + start, in.position() - 4 - start) != stored)
        return "damaged (its checksum does not agree)";

    // The record is filled before decoding because the decoder needs its start words; on a later
    // failure readMatchRecord drops this record.
    r = MatchRecord();
    r.settings.character[0] = v[0];
    r.settings.character[1] = v[1];
    r.settings.versus = v[2] != 0;
    r.settings.computer = v[3] != 0;
    r.settings.stage = v[4];
    r.settings.options.cpuLevel = v[5];
    r.settings.options.randomSpecialPieces = v[6] != 0;
    r.settings.options.skillCutInOff = v[7] != 0;
    r.settings.seed = seed;
    r.wordsAtStart[0] = static_cast<int>(word0);
    r.wordsAtStart[1] = static_cast<int>(word1);
    r.clockStart = static_cast<int>(clock);
    r.frames = frames;
    // The quit byte comes back as -1.
    r.winner = winner == kWinnerQuit ? -1 : winner;

    // The frames must come out exactly: every token whole, as many frames as said, no bytes over.
    FrameDecoder decoder(bytes.data() + dataStart, dataLength, r.wordsAtStart);
    RecordFrame f;
    // Decoding goes on to one past the stated count so surplus frames show as "more than": a
    // header of 10 frames over data holding 11 stops at 11.
    uint32_t decoded = 0;
    while (decoded <= frames && decoder.next(f)) ++decoded;
    // A bad token or varint is told apart from a wrong count, and the decoder's position names the
    // byte within the frame data.
    if (decoder.damaged()) return "frame data damaged at byte " + number(static_cast<uint32_t>(decoder.position()));
    if (decoded != frames)
        return "frame data holds " + std::string(decoded > frames ? "more than " : "") + number(decoded) +
               " frames; the header says " + number(frames);

    // The frame data is kept still coded; RecordInputSource decodes it again frame by frame during
    // playback.
    r.frameData.assign(bytes.begin() + static_cast<long>(dataStart),
                       bytes.begin() + static_cast<long>(dataStart + dataLength));
    r.checksums.resize(checksumCount);
    // Each checksum is read little-endian from the span skipped above, whose bytes were shown to
    // be present.
    for (uint32_t i = 0; i < checksumCount; ++i) {
        const uint8_t* p = bytes.data() + checksumStart + 4 * static_cast<size_t>(i);
        r.checksums[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    // `next` is set only on success, so the caller's value is untouched when a problem is
    // returned.
    next = in.position();
    return "";
}

}  // namespace

// The first three frames are each expected to step 12 ms, the same for encoder and decoder.
StepHistory::StepHistory() {
    for (int& step : steps_) step = kUsualStep;
}

// A ring of three: index_ points at the oldest step, which expected() returns and note()
// overwrites, so after 17, 17, 16 the next expected step is 17 again.
void StepHistory::note(int step) {
    steps_[index_] = step;
    index_ = (index_ + 1) % kStepPeriod;
}

FrameEncoder::FrameEncoder(const int wordsAtStart[2]) {
    words_[0] = wordsAtStart[0];
    words_[1] = wordsAtStart[1];
}

// Writes the pending run as bytes of count minus one, at most 128 frames each: a run of 300
// becomes 127, 127, 43.
void FrameEncoder::flushRun() {
    while (run_ > 0) {
        const int n = run_ < kMaxRun ? run_ : kMaxRun;
        out_.push_back(static_cast<uint8_t>(n - 1));
        run_ -= n;
    }
}

void FrameEncoder::add(const RecordFrame& f) {
    // The expectation is taken before this frame's step is noted, in the same order as next(), so
    // both histories stay in step.
    const int expected = steps_.expected();
    steps_.note(f.clockStep);
    // Only a frame with both words unchanged and the expected step lengthens the run.
    if (f.words[0] == words_[0] && f.words[1] == words_[1] && f.clockStep == expected) {
        ++run_;
        return;
    }
    // The pending run goes out before this token so the decoder meets the frames in order.
    flushRun();
    uint8_t token = kFrameToken;
    if (f.words[0] != words_[0]) token |= kWord0;
    if (f.words[1] != words_[1]) token |= kWord1;
    // The change in 32-bit arithmetic, as the decoder adds it back (a clock that wraps steps back).
    const int change = static_cast<int>(static_cast<uint32_t>(f.clockStep) - static_cast<uint32_t>(expected));
    // A difference of -7..7 fits in the token: expected 17, step 16 gives -1, code 7, token 0x80 |
    // 7 << 2 = 0x9C; anything else leaves code 0 and a zigzag varint.
    const bool small = change >= -7 && change <= 7;
    if (small) token |= static_cast<uint8_t>((change + kStepBias) << kStepShift);
    out_.push_back(token);
    // Words go out as unsigned varints of their 32-bit pattern, side 0 before side 1, then the
    // long step, the order next() reads them in.
    if (token & kWord0) putVarint(out_, static_cast<uint32_t>(f.words[0]));
    if (token & kWord1) putVarint(out_, static_cast<uint32_t>(f.words[1]));
    if (!small) putVarint(out_, zigzag(change));
    words_[0] = f.words[0];
    words_[1] = f.words[1];
}

// Returns a copy of the bytes; the encoder's words, history and buffer stay as they are.
std::vector<uint8_t> FrameEncoder::finish() {
    flushRun();
    return out_;
}

FrameDecoder::FrameDecoder(const uint8_t* data, size_t size, const int wordsAtStart[2]) : data_(data), size_(size) {
    words_[0] = wordsAtStart[0];
    words_[1] = wordsAtStart[1];
}

// At most five bytes; the fifth may carry only its low 4 bits so the value fits 32 bits; running
// out of data fails.
bool FrameDecoder::readVarint(uint32_t& value) {
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (pos_ >= size_) return false;
        const uint8_t b = data_[pos_++];
        if (shift == 28 && (b & 0xF0) != 0) return false;  // past 32 bits
        value |= static_cast<uint32_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// Each frame starts as the expected one (previous words, expected step) and a token changes only
// what it flags.
bool FrameDecoder::next(RecordFrame& f) {
    if (damaged_) return false;
    const int expected = steps_.expected();
    RecordFrame now;
    now.words[0] = words_[0];
    now.words[1] = words_[1];
    now.clockStep = expected;
    // A pending run hands out one expected frame per call without reading any byte.
    if (run_ > 0) {
        --run_;
    } else {
        // Data ending with no run pending is the normal end, not damage.
        if (pos_ >= size_) return false;
        const uint8_t token = data_[pos_++];
        if ((token & kFrameToken) != 0) {
            // Damage sticks: every later call returns false at once.
            if (token & kReserved) return damaged_ = true, false;
            uint32_t value;
            if (token & kWord0) {
                if (!readVarint(value)) return damaged_ = true, false;
                now.words[0] = static_cast<int>(value);
            }
            if (token & kWord1) {
                if (!readVarint(value)) return damaged_ = true, false;
                now.words[1] = static_cast<int>(value);
            }
            const int stepCode = (token >> kStepShift) & 0x0F;
            int change = stepCode - kStepBias;
            // The encoder never puts a difference of -8 in the token, so code 0 always means a
            // zigzag varint follows.
            if (stepCode == 0) {
                if (!readVarint(value)) return damaged_ = true, false;
                change = unzigzag(value);
            }
            // Added in unsigned 32-bit arithmetic, the inverse of the encoder's subtraction, so a
            // clock that wraps decodes to the same step.
            now.clockStep = static_cast<int>(static_cast<uint32_t>(expected) + static_cast<uint32_t>(change));
        } else {
            // Run byte 4 yields this frame now and four more from run_, five in all, as the
            // encoder's count minus one.
            run_ = token;  // this frame, then `token` more
        }
    }
    // Every frame, from a run or a token, is noted so the expectation tracks the encoder's.
    steps_.note(now.clockStep);
    words_[0] = now.words[0];
    words_[1] = now.words[1];
    f = now;
    return true;
}

// Writes the fields in the order readChunk reads them; `start` marks where this chunk begins so
// earlier chunks in `out` stay outside its CRC.
void appendMatchChunk(const MatchRecord& r, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.insert(out.end(), kMagic, kMagic + 4);
    put16(out, kRecordFormatVersion);
    put16(out, kMatchRulesVersion);
    const MatchSettings& s = r.settings;
    put8(out, s.character[0]);
    put8(out, s.character[1]);
    put8(out, s.versus ? 1 : 0);
    put8(out, s.computer ? 1 : 0);
    put8(out, s.stage);
    put8(out, s.options.cpuLevel);
    put8(out, s.options.randomSpecialPieces ? 1 : 0);
    put8(out, s.options.skillCutInOff ? 1 : 0);
    put32(out, s.seed);
    put32(out, static_cast<uint32_t>(r.wordsAtStart[0]));
    put32(out, static_cast<uint32_t>(r.wordsAtStart[1]));
    put32(out, static_cast<uint32_t>(r.clockStart));
    put32(out, r.frames);
    // A winner of -1 (quit) is written as 255.
    put8(out, r.winner < 0 ? kWinnerQuit : r.winner);
    put32(out, static_cast<uint32_t>(r.frameData.size()));
    put32(out, static_cast<uint32_t>(r.checksums.size()));
    out.insert(out.end(), r.frameData.begin(), r.frameData.end());
    for (uint32_t c : r.checksums) put32(out, c);
    put32(out, crc32Of(out.data() + start, out.size() - start));
}

// Walks the chunks from the start, each read whole before the next, so a damaged earlier match
// keeps later ones from being read.
std::string readMatchRecord(const std::vector<uint8_t>& bytes, int number, MatchRecord& record, int* matchCount) {
    if (matchCount) *matchCount = 0;
    if (bytes.empty()) return "empty file";
    size_t at = 0;
    for (int n = 1;; ++n) {
        // Out of chunks before `number`: asking for match 3 of a two-match file gives "the record
        // holds 2"; a number below 1 never matches and walks to the end.
        if (at == bytes.size()) {
            return "there is no match " + std::to_string(number) + " (the record holds " + std::to_string(n - 1) +
                   ")";
        }
        MatchRecord r;
        size_t next = at;
        const std::string problem = readChunk(bytes, at, r, next);
        if (!problem.empty()) return "match " + std::to_string(n) + ": " + problem;
        // Counts only matches read whole.
        if (matchCount) *matchCount = n;
        if (n == number) {
            record = std::move(r);
            return "";
        }
        at = next;
    }
}

// No bytes at all count as zero matches with no problem, unlike readMatchRecord's "empty file".
std::string countMatchRecords(const std::vector<uint8_t>& bytes, int& count) {
    count = 0;
    if (bytes.empty()) return "";
    size_t at = 0;
    while (at < bytes.size()) {
        MatchRecord r;
        size_t next = at;
        const std::string problem = readChunk(bytes, at, r, next);
        if (!problem.empty()) return "match " + std::to_string(count + 1) + ": " + problem;
        ++count;
        at = next;
    }
    return "";
}

std::string readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, size_t limit) {
    bytes.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot be opened";
    std::string problem;
    uint8_t buffer[16384];
    for (;;) {
        const size_t got = fread(buffer, 1, sizeof(buffer), f);
        if (got > 0) {
            // Checked before inserting, so `bytes` never grows past `limit`.
            if (bytes.size() + got > limit) {
                problem = "is larger than " + std::to_string(limit) + " bytes";
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        // A short read ends the loop, at the end of the file or on an error, which ferror tells
        // apart.
        if (got < sizeof(buffer)) {
            if (ferror(f)) problem = "could not be read";
            break;
        }
    }
    fclose(f);
    // On any problem the caller gets no partial bytes.
    if (!problem.empty()) bytes.clear();
    return problem;
}
