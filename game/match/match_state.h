// The match state as bytes: what the rules of a match read and write, and nothing else. A record's checksums and a
// network match's agreement check both read it, so two runs that agree on it agree on everything that can change
// how the match goes on.
//
// Written: the round's step and counters, the garbage on its way, both sides (field, piece, rules state, counters,
// effect flags, figure, the computer's target), each side's skill and the state of its skill background, the shared
// next-piece queue and its forced-kind mode, and the match generator (seed and draws taken). Left out, as looks that
// may differ between two runs of the same match: the figure frames (some follow the clock), the background start
// times, anything held in floating point (positions on arcs, scales) and what the runtime's generator draws (the
// stars' and beams' wander), graph handles, the skill-name banner and the glow of the chips.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class SceneGameMain;

class MatchStateWriter {
public:
    // Four bytes, little-endian, whatever the build.
    void put(int value);
    void put(bool value) { put(value ? 1 : 0); }
    template <size_t N>
    void put(const int (&values)[N]) {
        for (int v : values) put(v);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // CRC-32 (the reflected polynomial 0xEDB88320) of the bytes written.
    uint32_t checksum() const;

private:
    std::vector<uint8_t> bytes_;
};

// CRC-32 (the reflected polynomial 0xEDB88320) of `size` bytes.
uint32_t crc32Of(const uint8_t* data, size_t size);

// Appends the state of the match `round` belongs to, as it is now, to `out`.
void writeMatchState(const SceneGameMain& round, MatchStateWriter& out);

// The CRC-32 of writeMatchState.
uint32_t matchChecksum(const SceneGameMain& round);

// Match snapshots: the whole rule state of a running match, between two frames, as bytes, and its restore, so that
// a match put back to frame f and given the same words plays on exactly as it did from f (a rollback's re-run).
// Unlike the checksum above it holds every value the rules read, looks held by value too (so a re-run draws as the
// first run did), but never a graph or sound handle: a restore keeps the live ones.
struct MatchSnapshot {
    std::vector<uint8_t> bytes;
};

// The rule state now, between two frames (after a frame's update, before the next frame's input poll): the round's
// scene, the Match's frame count, both sides, the globals the rules read, and the input words as the last frame
// left them (inputCurrent / inputPrevious: the computer ORs its bits into inputCurrent during a frame, and the next
// poll shifts them into inputPrevious) and cpuInputIgnored. Reuses out's capacity.
void saveMatchSnapshot(const SceneGameMain& round, MatchSnapshot& out);

// Puts a snapshot saved from this same round's scene (an earlier frame of it) back. False, changing nothing, when
// the snapshot is not one of this round (another scene object / round, or damaged), or when the round has already
// chosen the scene that follows it.
bool restoreMatchSnapshot(SceneGameMain& round, const MatchSnapshot& snapshot);

// Test hook: which rule value the snapshot leaves out (kNone: none), so that a test can show its sync check
// catches a snapshot that misses one: a side's lock counter, the installed skill's values, the count of forced takes.
enum class SnapshotLeaveOut { kNone, kPlayerLockSub, kSkillState, kForcedPieceCount };
void setSnapshotLeavesOutForTesting(SnapshotLeaveOut value);

// The one reader/writer of a snapshot. Every class with rule state has one transfer function over it, run both to
// save (values are copied out) and to restore (copied back in), so that the two cannot drift apart.
class MatchStateTransfer {
public:
    // Saving appends to `out` (cleared first, its capacity kept).
    explicit MatchStateTransfer(std::vector<uint8_t>& out) : out_(&out) { out.clear(); }
    // Restoring reads `size` bytes from `in`.
    MatchStateTransfer(const uint8_t* in, size_t size) : in_(in), end_(in + size) {}

    bool restoring() const { return in_ != nullptr; }
    // Whether the test hook above leaves `value` out (the same at save and restore).
    bool leavesOut(SnapshotLeaveOut value) const;
    // False once a restore has run past its bytes or met a value that cannot be; it then reads no more.
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    // Bytes read (restoring) or written (saving) so far.
    size_t position() const;

    void value(int& v) { raw(&v, sizeof v); }
    void value(uint32_t& v) { raw(&v, sizeof v); }
    void value(double& v) { raw(&v, sizeof v); }
    void value(bool& v);
    template <size_t N>
    void value(int (&v)[N]) {
        raw(v, sizeof v);
    }
    template <size_t R, size_t C>
    void value(int (&v)[R][C]) {
        raw(v, sizeof v);
    }
    // A value that must lie in lo..hi (an index, a kind): a restore fails on any other.
    void bounded(int& v, int lo, int hi);
    // The object's bytes as they are in memory (trivially copyable objects of this build only).
    void raw(void* data, size_t size);

private:
    std::vector<uint8_t>* out_ = nullptr;
    const uint8_t* in_ = nullptr;
    const uint8_t* end_ = nullptr;
    size_t read_ = 0;
    bool ok_ = true;
};

