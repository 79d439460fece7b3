// The match state's one walk, its checksum, and the snapshots saved and restored through it: a restore reads and
// checks the whole snapshot first and changes the match only when all of it was read.
#include "game/match/match_state.h"

#include <string.h>

#include "game/match/cpu.h"
#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/skills/skill.h"
#include "game/skills/skill_back.h"
#include "game/skills/skill_name.h"
#include "game/shell/input_poll.h"
#include "runtime/runtime.h"

namespace {

struct CrcTable {
    uint32_t entry[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

// The skill objects and banner a walk goes through: the live ones, or those a restore made for its snapshot.
struct WalkObjects {
    Skill* skill[2] = {nullptr, nullptr};
    SkillName* banner = nullptr;
};

WalkObjects liveObjects(const SceneGameMain& round) {
    WalkObjects objects;
    for (int side = 0; side < 2; ++side) objects.skill[side] = round.player(side)->skill.get();
    objects.banner = SkillName::current().get();
    return objects;
}

// Whether the runtime generator takes `state`: tried on it, the live state put back (only the runtime can tell).
bool looksGeneratorTakes(const uint8_t* state, size_t size) {
    const int live = RandomGetState(nullptr, 0);
    if (live <= 0 || static_cast<size_t>(live) != size) return false;
    std::vector<uint8_t> kept(size);
    RandomGetState(kept.data(), live);
    if (RandomSetState(state, live) != 0) return false;
    RandomSetState(kept.data(), live);
    return true;
}

// The runtime generator: a look, but the sub-pose it picks is a rule value (the face) that the checksum reads, so a
// frame run again must draw what it drew the first time. Its size is the runtime's own.
void walkLooksGenerator(MatchStateVisitor& v) {
    constexpr int kMaxState = 8192;
    const int size = RandomGetState(nullptr, 0);
    int sizeRead = size;  // held alone: the checksum has never read it
    v.held("looks generator size", sizeRead, size, size);
    if (size <= 0 || size > kMaxState) return;  // never: the generator's state is a few kilobytes
    uint8_t state[kMaxState];
    if (v.pass() == MatchStateVisitor::Pass::kRead)
        RandomGetState(state, kMaxState);
    else
        memset(state, 0, static_cast<size_t>(size));
    v.visitSetBytes("looks generator", state, static_cast<size_t>(size), &looksGeneratorTakes);
    if (v.pass() == MatchStateVisitor::Pass::kStore) RandomSetState(state, size);
}

// The walk: rule values in the order the checksum has always read them (records made before still check), held
// ones beside them.
void walkWith(SceneGameMain& round, MatchStateVisitor& v, const WalkObjects& objects) {
    round.match()->walkState(v);
    matchRandom.walkState(v);
    round.walkState(v);
    walkLooksGenerator(v);
    for (int i = 0; i < static_cast<int>(sizeof(nextPieceQueue.entry) / sizeof(nextPieceQueue.entry[0])); ++i) {
        NextPieceEntry& e = nextPieceQueue.entry[i];
        v.enter("next piece", i);
        v.rule("x", e.x);
        v.rule("y", e.y);
        v.rule("direction", e.direction);
        v.rule("kind", e.kind, 0, kNoPieceKind);
        v.leave();
    }
    v.rule("forcedNextKind", forcedNextKind, 0, kNoPieceKind);
    v.rule("forcedPieceCount", forcedPieceCount);
    v.rule("specialPieceCounter", specialPieceCounter);
    v.held("inputCurrent", inputCurrent);
    v.held("inputPrevious", inputPrevious);
    v.held("cpuInputIgnored", cpuInputIgnored);
    for (int side = 0; side < 2; ++side) {
        v.enter("side", side);
        round.player(side)->walkState(v, objects.skill[side]);
        v.leave();
    }
    if (objects.banner != nullptr) {
        v.enter("banner", -1);
        objects.banner->walkState(v);
        v.leave();
    }
}

}  // namespace

void MatchStateWriter::put(int value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t crc32Of(const uint8_t* data, size_t size) {
    static const CrcTable table;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table.entry[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t MatchStateWriter::checksum() const { return crc32Of(bytes_.data(), bytes_.size()); }

void walkMatchState(const SceneGameMain& constRound, MatchStateVisitor& visitor) {
    // A reading walk changes nothing; the walk functions serve the restore too, hence not const.
    SceneGameMain& round = const_cast<SceneGameMain&>(constRound);
    walkWith(round, visitor, liveObjects(round));
}

void writeMatchState(const SceneGameMain& round, MatchStateWriter& out) { walkMatchState(round, out); }

uint32_t matchChecksum(const SceneGameMain& round) {
    MatchStateWriter out;
    writeMatchState(round, out);
    return out.checksum();
}

// Snapshots.

namespace {

SnapshotLeaveOut leftOut = SnapshotLeaveOut::kNone;

constexpr uint32_t kSnapshotMagic = 0x4E534B4Bu;  // "KKSN"

// What comes before the walked values: enough to refuse a snapshot before anything is read.
struct SnapshotHeader {
    uint32_t magic;
    uint32_t roundId;
    uint32_t payloadSize;
    uint32_t hash;
};

// A check of the payload, four words at a time so that it costs little beside the copy. Each step is a bijection
// of the running value for any one word, so a single damaged word always shows.
uint32_t payloadHash(const uint8_t* data, size_t size) {
    uint32_t lane[4] = {0x811C9DC5u, 0x01000193u, 0x9E3779B9u, 0x85EBCA6Bu};
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        uint32_t w[4];
        memcpy(w, data + i, sizeof(w));
        for (int k = 0; k < 4; ++k) lane[k] = (lane[k] ^ w[k]) * 0x01000193u;
    }
    for (; i < size; ++i) lane[0] = (lane[0] ^ data[i]) * 0x01000193u;
    uint32_t h = static_cast<uint32_t>(size);
    for (uint32_t v : lane) h = (h ^ v) * 0x01000193u + 0x9E3779B9u;
    return h;
}

// What the test hook leaves out of snapshots, followed through the walk's parts (the checksum is not told).
class LeaveOutTracker {
public:
    void enter(const char* part) {
        if (leftOut == SnapshotLeaveOut::kSkillState && strcmp(part, "skill") == 0) ++skipping_;
        parts_.push_back(part);
    }
    void leave() {
        if (parts_.empty()) return;
        if (leftOut == SnapshotLeaveOut::kSkillState && strcmp(parts_.back(), "skill") == 0) --skipping_;
        parts_.pop_back();
    }
    bool skips(const char* name) const {
        switch (leftOut) {
        case SnapshotLeaveOut::kNone: return false;
        case SnapshotLeaveOut::kPlayerLockSub:
            return strcmp(name, "lockSub") == 0 && parts_.size() == 1 && strcmp(parts_[0], "side") == 0;
        case SnapshotLeaveOut::kSkillState: return skipping_ > 0;
        case SnapshotLeaveOut::kForcedPieceCount: return strcmp(name, "forcedPieceCount") == 0;
        }
        return false;
    }

private:
    std::vector<const char*> parts_;
    int skipping_ = 0;
};

// Writes a snapshot's values: ints four bytes, bools one, doubles eight, each as it lies in memory (both builds
// are little-endian with IEEE doubles, so the bytes are the same on both).
class SnapshotWriter : public MatchStateVisitor {
public:
    // `leavingOut`: whether the test hook's value is left out (not for the restore's own copy of the state).
    explicit SnapshotWriter(std::vector<uint8_t>& out, bool leavingOut = true) : out_(out), leavingOut_(leavingOut) {}

    void visitInt(const char* name, Kind, int& v, int, int) override { put(name, &v, sizeof v); }
    void visitBool(const char* name, Kind, bool& v) override {
        uint8_t byte = v ? 1 : 0;
        put(name, &byte, 1);
    }
    void visitUint(const char* name, Kind, uint32_t& v) override { put(name, &v, sizeof v); }
    void visitInts(const char* name, Kind, int* values, size_t count) override {
        put(name, values, count * sizeof(int));
    }
    void visitDouble(const char* name, double& v) override { put(name, &v, sizeof v); }
    void visitBytes(const char* name, uint8_t* data, size_t size) override { put(name, data, size); }
    void visitSetBytes(const char* name, uint8_t* scratch, size_t size, bool (*)(const uint8_t*, size_t)) override {
        put(name, scratch, size);
    }
    void visitFixed(const char* name, int value) override { put(name, &value, sizeof value); }
    void enter(const char* part, int) override { leaveOut_.enter(part); }
    void leave() override { leaveOut_.leave(); }

private:
    void put(const char* name, const void* data, size_t size) {
        if (leftOut != SnapshotLeaveOut::kNone && leavingOut_ && leaveOut_.skips(name)) return;
        const size_t at = out_.size();
        out_.resize(at + size);
        memcpy(out_.data() + at, data, size);
    }

    std::vector<uint8_t>& out_;
    bool leavingOut_;
    LeaveOutTracker leaveOut_;
};

// Reads a snapshot's values back. The check pass reads and checks every value (bounds, bools, fixed values, the
// length) and stores none; the store pass, run only after a check pass passed on the same bytes and objects, puts
// them in. The check pass can also describe what it reads.
class SnapshotReader : public MatchStateVisitor {
public:
    SnapshotReader(const uint8_t* in, size_t size, Pass pass, std::vector<MatchStateEntry>* entries = nullptr,
                   bool leavingOut = true)
        : in_(in), size_(size), pass_(pass), leavingOut_(leavingOut), entries_(entries) {}

    Pass pass() const override { return pass_; }
    bool ok() const { return ok_; }
    size_t position() const { return read_; }

    void visitInt(const char* name, Kind kind, int& v, int lo, int hi) override {
        int incoming = 0;
        if (!take(name, kind == Kind::kRule, &incoming, sizeof incoming, 1, lo, hi)) return;
        if (incoming < lo || incoming > hi) return fail();
        if (pass_ == Pass::kStore) v = incoming;
    }
    void visitBool(const char* name, Kind kind, bool& v) override {
        uint8_t byte = 0;
        if (!take(name, kind == Kind::kRule, &byte, 1, 1, 0, 1)) return;
        if (byte > 1) return fail();
        if (pass_ == Pass::kStore) v = byte != 0;
    }
    void visitUint(const char* name, Kind kind, uint32_t& v) override {
        uint32_t incoming = 0;
        if (!take(name, kind == Kind::kRule, &incoming, sizeof incoming, 1, INT_MIN, INT_MAX)) return;
        if (pass_ == Pass::kStore) v = incoming;
    }
    void visitInts(const char* name, Kind kind, int* values, size_t count) override {
        takeInto(name, kind == Kind::kRule, values, sizeof(int), count);
    }
    void visitDouble(const char* name, double& v) override { takeInto(name, false, &v, sizeof v, 1); }
    void visitBytes(const char* name, uint8_t* data, size_t size) override { takeInto(name, false, data, 1, size); }
    void visitSetBytes(const char* name, uint8_t* scratch, size_t size,
                       bool (*takes)(const uint8_t*, size_t)) override {
        if (!ok_ || skipped(name)) return;
        if (size_ - read_ < size) return fail();
        describe(name, false, 1, size, INT_MIN, INT_MAX);
        memcpy(scratch, in_ + read_, size);
        read_ += size;
        if (pass_ == Pass::kCheck && !takes(scratch, size)) fail();
    }
    void visitFixed(const char* name, int value) override {
        int incoming = 0;
        if (!take(name, true, &incoming, sizeof incoming, 1, value, value)) return;
        if (incoming != value) fail();
    }
    void enter(const char* part, int index) override {
        leaveOut_.enter(part);
        if (entries_) path_.push_back(index >= 0 ? std::string(part) + " " + std::to_string(index) : part);
    }
    void leave() override {
        leaveOut_.leave();
        if (entries_ && !path_.empty()) path_.pop_back();
    }

private:
    void fail() { ok_ = false; }
    bool skipped(const char* name) const {
        return leftOut != SnapshotLeaveOut::kNone && leavingOut_ && leaveOut_.skips(name);
    }

    void describe(const char* name, bool rule, size_t size, size_t count, int lo, int hi) {
        if (!entries_) return;
        MatchStateEntry e;
        for (const std::string& part : path_) e.name += part + " / ";
        e.name += name;
        e.rule = rule;
        e.offset = read_;
        e.size = size;
        e.count = count;
        e.lo = lo;
        e.hi = hi;
        entries_->push_back(std::move(e));
    }

    // Reads one value of `size` bytes into `out` (a local: the caller checks it and stores it).
    bool take(const char* name, bool rule, void* out, size_t size, size_t count, int lo, int hi) {
        if (!ok_ || skipped(name)) return false;
        if (size_ - read_ < size) {
            fail();
            return false;
        }
        describe(name, rule, size, count, lo, hi);
        memcpy(out, in_ + read_, size);
        read_ += size;
        return true;
    }

    // Reads `count` values of `size` bytes straight into `dest` in the store pass; the check pass only steps over.
    void takeInto(const char* name, bool rule, void* dest, size_t size, size_t count) {
        if (!ok_ || skipped(name)) return;
        const size_t bytes = size * count;
        if (size_ - read_ < bytes) return fail();
        describe(name, rule, size, count, INT_MIN, INT_MAX);
        if (pass_ == Pass::kStore) memcpy(dest, in_ + read_, bytes);
        read_ += bytes;
    }

    const uint8_t* in_;
    size_t size_;
    size_t read_ = 0;
    Pass pass_;
    bool leavingOut_;
    bool ok_ = true;
    std::vector<MatchStateEntry>* entries_;
    std::vector<std::string> path_;
    LeaveOutTracker leaveOut_;
};

// The class cell of a side's installed skill: -1 for none, -2 for a skill made outside the class table (a test's).
struct SkillRecord {
    int character = -1;
    int level = 0;
};

SkillRecord recordOf(const Player& p) {
    SkillRecord r;
    if (!p.skill) return r;
    r.character = p.skill->classCharacter();
    r.level = p.skill->classLevel();
    if (r.character < 0) r.character = -2;
    return r;
}

// What a snapshot holds whole objects of: the installed skills' classes and whether a banner shows. Walked first so
// that a restore can make the objects before their values are read.
void walkShape(MatchStateVisitor& v, SkillRecord (&skills)[2], bool& banner) {
    for (int side = 0; side < 2; ++side) {
        v.enter("side", side);
        v.held("skill class", skills[side].character, -2, 6);
        v.held("skill level", skills[side].level, 0, 3);
        v.leave();
    }
    v.held("banner shown", banner);
}

bool readHeader(const SceneGameMain& round, const MatchSnapshot& snapshot) {
    const std::vector<uint8_t>& bytes = snapshot.bytes;
    SnapshotHeader header;
    if (bytes.size() < sizeof(header)) return false;
    memcpy(&header, bytes.data(), sizeof(header));
    if (header.magic != kSnapshotMagic || header.roundId != round.roundId() ||
        header.payloadSize != bytes.size() - sizeof(header))
        return false;
    return payloadHash(bytes.data() + sizeof(header), header.payloadSize) == header.hash;
}

// The objects a snapshot's values go into, made where the live ones are of other classes (not installed yet).
struct PreparedObjects {
    WalkObjects walk;
    bool ok = false;
    std::shared_ptr<Skill> remade[2];
    std::shared_ptr<SkillName> banner;  // a new banner, where none shows now
    SkillRecord skills[2];
    bool bannerShown = false;
};

bool isOfClass(const Player& p, const SkillRecord& r) {
    return p.skill && p.skill->classCharacter() == r.character && p.skill->classLevel() == r.level &&
           p.skill->classFactory() == skillClassTable[r.character][r.level - 1];
}

// Reads the shape and makes the objects it needs. Making a skill may write to the sides (a face, the rival's skill
// ended) and draw from the generators: those writes are put back at once from a copy of the state taken before,
// so that nothing of the match has changed when this returns.
PreparedObjects prepareObjects(SceneGameMain& round, const uint8_t* payload, size_t size,
                               SnapshotReader& check) {
    PreparedObjects prepared;
    // The check pass stores nothing, so the shape (into locals alone) is read once more, storing.
    SkillRecord unused[2];
    bool unusedBanner = false;
    walkShape(check, unused, unusedBanner);
    if (!check.ok()) return prepared;
    SnapshotReader shape(payload, size, MatchStateVisitor::Pass::kStore);
    walkShape(shape, prepared.skills, prepared.bannerShown);
    bool remake[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        const Player& p = *round.player(side);
        const SkillRecord& r = prepared.skills[side];
        if (r.character == -1) continue;
        if (r.character == -2) {
            // A skill made outside the table can only be the live one.
            if (!p.skill || p.skill->classCharacter() >= 0) return prepared;
            continue;
        }
        if (!skillClassExists(r.character, r.level)) return prepared;
        remake[side] = !isOfClass(p, r);
    }
    if (remake[0] || remake[1]) {
        const WalkObjects live = liveObjects(round);
        std::shared_ptr<Skill> liveSkills[2] = {round.player(0)->skill, round.player(1)->skill};
        std::shared_ptr<SkillName> liveBanner = SkillName::current();
        std::vector<uint8_t> before;
        SnapshotWriter keep(before, false);
        walkWith(round, keep, live);
        const bool effectsWereOff = matchEffectsOff;
        matchEffectsOff = true;  // unheard
        for (int side = 0; side < 2; ++side) {
            if (!remake[side]) continue;
            const SkillRecord& r = prepared.skills[side];
            prepared.remade[side] = makeSkillOfClass(r.character, r.level, round.player(side), round.loader());
        }
        matchEffectsOff = effectsWereOff;
        // What the making wrote goes back, objects and values.
        for (int side = 0; side < 2; ++side) round.player(side)->skill = liveSkills[side];
        if (liveBanner)
            SkillName::setCurrent(liveBanner);
        else
            SkillName::clearCurrent();
        SnapshotReader back(before.data(), before.size(), MatchStateVisitor::Pass::kStore, nullptr, false);
        walkWith(round, back, live);
        // Never once the cell exists: every factory makes its skill.
        for (int side = 0; side < 2; ++side)
            if (remake[side] && !prepared.remade[side]) return prepared;
    }
    for (int side = 0; side < 2; ++side) {
        if (prepared.skills[side].character != -1)
            prepared.walk.skill[side] =
                prepared.remade[side] ? prepared.remade[side].get() : round.player(side)->skill.get();
    }
    if (prepared.bannerShown) {
        if (!SkillName::current()) prepared.banner = std::make_shared<SkillName>(round.loader(), 0, 0, 0);
        prepared.walk.banner = prepared.banner ? prepared.banner.get() : SkillName::current().get();
    }
    prepared.ok = true;
    return prepared;
}

}  // namespace

void setSnapshotLeavesOutForTesting(SnapshotLeaveOut value) { leftOut = value; }

void saveMatchSnapshot(const SceneGameMain& constRound, MatchSnapshot& out) {
    SceneGameMain& round = const_cast<SceneGameMain&>(constRound);  // a reading walk: see walkMatchState
    out.bytes.clear();
    SnapshotHeader header = {kSnapshotMagic, round.roundId(), 0, 0};
    out.bytes.resize(sizeof(header));
    SnapshotWriter writer(out.bytes);
    SkillRecord skills[2] = {recordOf(*round.player(0)), recordOf(*round.player(1))};
    bool banner = SkillName::current() != nullptr;
    walkShape(writer, skills, banner);
    walkWith(round, writer, liveObjects(round));
    header.payloadSize = static_cast<uint32_t>(out.bytes.size() - sizeof(header));
    header.hash = payloadHash(out.bytes.data() + sizeof(header), header.payloadSize);
    memcpy(out.bytes.data(), &header, sizeof(header));
}

bool restoreMatchSnapshot(SceneGameMain& round, const MatchSnapshot& snapshot) {
    if (!readHeader(round, snapshot)) return false;
    // A round that has chosen its next scene (the match quit or ended, or the next round made) is left behind.
    if (round.getNextScene()) return false;
    const uint8_t* payload = snapshot.bytes.data() + sizeof(SnapshotHeader);
    const size_t size = snapshot.bytes.size() - sizeof(SnapshotHeader);

    // First every value is read and checked, into nothing, with the objects it needs made aside.
    SnapshotReader check(payload, size, MatchStateVisitor::Pass::kCheck);
    PreparedObjects prepared = prepareObjects(round, payload, size, check);
    if (!prepared.ok) return false;
    walkWith(round, check, prepared.walk);
    if (!check.ok() || check.position() != size) return false;

    // Then the objects go in and the same bytes are read again through the same walk, storing.
    for (int side = 0; side < 2; ++side) {
        Player& p = *round.player(side);
        if (prepared.skills[side].character == -1)
            p.skill.reset();
        else if (prepared.remade[side])
            p.skill = prepared.remade[side];
    }
    if (!prepared.bannerShown)
        SkillName::clearCurrent();
    else if (prepared.banner)
        SkillName::setCurrent(prepared.banner);
    SnapshotReader store(payload, size, MatchStateVisitor::Pass::kStore);
    SkillRecord skills[2];
    bool banner = false;
    walkShape(store, skills, banner);
    walkWith(round, store, prepared.walk);
    // The check pass read these bytes whole through these objects: the store pass cannot fall short.
    return store.ok() && store.position() == size;
}

bool describeMatchSnapshot(const SceneGameMain& constRound, const MatchSnapshot& snapshot,
                           std::vector<MatchStateEntry>& entries) {
    SceneGameMain& round = const_cast<SceneGameMain&>(constRound);  // the check pass changes nothing
    entries.clear();
    if (!readHeader(round, snapshot)) return false;
    const uint8_t* payload = snapshot.bytes.data() + sizeof(SnapshotHeader);
    const size_t size = snapshot.bytes.size() - sizeof(SnapshotHeader);
    SnapshotReader check(payload, size, MatchStateVisitor::Pass::kCheck, &entries);
    PreparedObjects prepared = prepareObjects(round, payload, size, check);
    if (!prepared.ok) return false;
    walkWith(round, check, prepared.walk);
    for (MatchStateEntry& e : entries) e.offset += sizeof(SnapshotHeader);
    return check.ok() && check.position() == size;
}

const MatchStateEntry* matchStateEntryAt(const std::vector<MatchStateEntry>& entries, size_t offset,
                                         size_t* element) {
    for (const MatchStateEntry& e : entries) {
        if (offset >= e.offset && offset < e.offset + e.size * e.count) {
            if (element) *element = (offset - e.offset) / e.size;
            return &e;
        }
    }
    return nullptr;
}

void resealMatchSnapshotForTesting(MatchSnapshot& snapshot) {
    if (snapshot.bytes.size() < sizeof(SnapshotHeader)) return;
    SnapshotHeader header;
    memcpy(&header, snapshot.bytes.data(), sizeof(header));
    header.payloadSize = static_cast<uint32_t>(snapshot.bytes.size() - sizeof(header));
    header.hash = payloadHash(snapshot.bytes.data() + sizeof(header), header.payloadSize);
    memcpy(snapshot.bytes.data(), &header, sizeof(header));
}
