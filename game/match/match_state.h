// The match state: one walk over every value a running match holds, read by the checksum (a record's checksums and
// a network match's agreement check) and by the snapshots a rollback puts the match back to. One walk, so that a
// value a snapshot puts back is a value the checksum reads unless the walk says, there and then, that it is a look.
//
// Rule values (the checksum reads them): the round's step and counters, the garbage on its way, both sides (field,
// piece, rules state, counters, effect flags, figure, the computer's target), each side's skill and the state of its
// skill background, the shared next-piece queue and its forced-kind mode, and the match generator (seed and draws
// taken). Held by a snapshot alone, as looks that may differ between two runs of the same match or as what lies
// between two frames: the figure frames (some follow the clock), the background start times, anything held in
// floating point (positions on arcs, scales), the generators' inner states, the banner and the music title, the
// input words as the last frame left them. Graph and sound handles are in neither: a restore keeps the live ones.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class SceneGameMain;

// What the walk calls for each value of the state, in one order. Rule values are read by the checksum and held by
// a snapshot; held values by a snapshot alone; a fixed value is one the round or the snapshot's shape settles (a
// side's character, whether a skill is installed): the checksum reads it and a restore refuses a snapshot where it
// differs. Bounds (lo..hi) are what a restore takes: any other value refuses the snapshot.
class MatchStateVisitor {
public:
    enum class Kind { kRule, kHeld };
    // What the walk is for: reading the state (the checksum, a save), a restore's first pass (nothing may change)
    // or its second (the values go in).
    enum class Pass { kRead, kCheck, kStore };

    virtual ~MatchStateVisitor() = default;
    virtual Pass pass() const { return Pass::kRead; }

    virtual void visitInt(const char* name, Kind kind, int& v, int lo, int hi) = 0;
    virtual void visitBool(const char* name, Kind kind, bool& v) = 0;
    virtual void visitUint(const char* name, Kind kind, uint32_t& v) = 0;
    virtual void visitInts(const char* name, Kind kind, int* values, size_t count) = 0;
    virtual void visitDouble(const char* name, double& v) = 0;                     // held
    virtual void visitBytes(const char* name, uint8_t* data, size_t size) = 0;     // held, the same on every build
    // Held bytes that go in through a setter the walk calls (the runtime generator's state): read into `scratch`
    // in every pass, and a restore's check pass refuses the snapshot unless takes(scratch, size).
    virtual void visitSetBytes(const char* name, uint8_t* scratch, size_t size,
                               bool (*takes)(const uint8_t*, size_t)) = 0;
    virtual void visitFixed(const char* name, int value) = 0;
    // The values from here to leave() belong to `part` (number `index`, or none when -1): a side, a skill.
    virtual void enter(const char* /*part*/, int /*index*/) {}
    virtual void leave() {}

    void rule(const char* name, int& v) { visitInt(name, Kind::kRule, v, INT_MIN, INT_MAX); }
    void rule(const char* name, int& v, int lo, int hi) { visitInt(name, Kind::kRule, v, lo, hi); }
    void rule(const char* name, bool& v) { visitBool(name, Kind::kRule, v); }
    void rule(const char* name, uint32_t& v) { visitUint(name, Kind::kRule, v); }
    template <size_t N>
    void rule(const char* name, int (&v)[N]) {
        visitInts(name, Kind::kRule, v, N);
    }
    template <size_t R, size_t C>
    void rule(const char* name, int (&v)[R][C]) {
        visitInts(name, Kind::kRule, &v[0][0], R * C);
    }
    void held(const char* name, int& v) { visitInt(name, Kind::kHeld, v, INT_MIN, INT_MAX); }
    void held(const char* name, int& v, int lo, int hi) { visitInt(name, Kind::kHeld, v, lo, hi); }
    void held(const char* name, bool& v) { visitBool(name, Kind::kHeld, v); }
    void held(const char* name, double& v) { visitDouble(name, v); }
    template <size_t N>
    void held(const char* name, int (&v)[N]) {
        visitInts(name, Kind::kHeld, v, N);
    }
    void fixed(const char* name, int value) { visitFixed(name, value); }
};

// The checksum's reader: every rule and fixed value as four bytes, little-endian, whatever the build.
class MatchStateWriter : public MatchStateVisitor {
public:
    void put(int value);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // CRC-32 (the reflected polynomial 0xEDB88320) of the bytes written.
    uint32_t checksum() const;

    void visitInt(const char*, Kind kind, int& v, int, int) override {
        if (kind == Kind::kRule) put(v);
    }
    void visitBool(const char*, Kind kind, bool& v) override {
        if (kind == Kind::kRule) put(v ? 1 : 0);
    }
    void visitUint(const char*, Kind kind, uint32_t& v) override {
        if (kind == Kind::kRule) put(static_cast<int>(v));
    }
    void visitInts(const char*, Kind kind, int* values, size_t count) override {
        if (kind == Kind::kRule)
            for (size_t i = 0; i < count; ++i) put(values[i]);
    }
    void visitDouble(const char*, double&) override {}
    void visitBytes(const char*, uint8_t*, size_t) override {}
    void visitSetBytes(const char*, uint8_t*, size_t, bool (*)(const uint8_t*, size_t)) override {}
    void visitFixed(const char*, int value) override { put(value); }

private:
    std::vector<uint8_t> bytes_;
};

// CRC-32 (the reflected polynomial 0xEDB88320) of `size` bytes.
uint32_t crc32Of(const uint8_t* data, size_t size);

// Walks the state of the match `round` belongs to, as it is now (the live skills and banner), with `visitor`
// reading it.
void walkMatchState(const SceneGameMain& round, MatchStateVisitor& visitor);

// Appends the checksum's bytes of the match `round` belongs to, as it is now, to `out`.
void writeMatchState(const SceneGameMain& round, MatchStateWriter& out);

// The CRC-32 of writeMatchState.
uint32_t matchChecksum(const SceneGameMain& round);

// Match snapshots: the whole state of a running match, between two frames, as bytes (the same on every build), and
// its restore, so that a match put back to frame f and given the same words plays on exactly as it did from f (a
// rollback's re-run, a sync test).
struct MatchSnapshot {
    std::vector<uint8_t> bytes;
};

// The state now, between two frames (after a frame's update, before the next frame's input poll): the installed
// skills' classes and whether a banner shows, then the walk. Reuses out's capacity.
void saveMatchSnapshot(const SceneGameMain& round, MatchSnapshot& out);

// Puts a snapshot saved from this same round's scene (an earlier frame of it) back. The whole snapshot is read and
// checked, and the skill objects it needs are made, before anything of the match changes: false, changing nothing,
// when the snapshot is not one of this round (another scene object / round), is damaged or cut short anywhere, or
// the round has already chosen the scene that follows it.
bool restoreMatchSnapshot(SceneGameMain& round, const MatchSnapshot& snapshot);

// One value of a snapshot as its restore reads it: where it lies, and its name in the walk ("side 1 / skill /
// state"). An array is one entry of `count` elements.
struct MatchStateEntry {
    std::string name;
    bool rule = false;   // read by the checksum (fixed values too)
    size_t offset = 0;   // in the snapshot's bytes
    size_t size = 0;     // of one element
    size_t count = 1;
    int lo = INT_MIN;    // the values a restore takes (ints)
    int hi = INT_MAX;
};

// The values of `snapshot` (one of `round`'s), in the walk's order, as its restore reads them, changing nothing;
// false (and what was read so far) when the restore would refuse it.
bool describeMatchSnapshot(const SceneGameMain& round, const MatchSnapshot& snapshot,
                           std::vector<MatchStateEntry>& entries);

// The entry that holds byte `offset` (null when none does), and the element of it.
const MatchStateEntry* matchStateEntryAt(const std::vector<MatchStateEntry>& entries, size_t offset,
                                         size_t* element = nullptr);

// Test hook: which rule value the snapshot leaves out (kNone: none), so that a test can show its sync check
// catches a snapshot that misses one: a side's lock counter, the installed skill's values, the count of forced takes.
// The checksum still reads it.
enum class SnapshotLeaveOut { kNone, kPlayerLockSub, kSkillState, kForcedPieceCount };
void setSnapshotLeavesOutForTesting(SnapshotLeaveOut value);

// Test hook: seals a snapshot whose bytes a test changed (its header's size and check made anew), so that a restore
// reads its values instead of refusing it at the check.
void resealMatchSnapshotForTesting(MatchSnapshot& snapshot);
