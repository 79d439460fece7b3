// The match state's bytes and their checksum, and the match snapshots: the whole rule state saved and put back
// through each class's transfer.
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

void writePlayer(const Player& p, MatchStateWriter& out) {
    for (const auto& row : p.cells) out.put(row);
    const Block& b = *p.piece;
    out.put(b.kind);
    out.put(b.angle);
    out.put(b.column);
    out.put(b.row);
    out.put(b.alpha);
    out.put(p.character);
    out.put(p.side);
    out.put(p.state);
    out.put(p.face);
    out.put(p.position.x);
    out.put(p.position.y);
    out.put(p.fallSub);
    out.put(p.lockSub);
    out.put(p.fallSpeed);
    out.put(p.clearFrames);
    out.put(p.garbageFrames);
    out.put(p.pendingGarbage);
    out.put(p.skillWaitFrames);
    out.put(p.skillLevel);
    out.put(p.waitFrames);
    out.put(p.piecesTaken);
    out.put(p.roundsWon);
    out.put(p.garbageHole);
    out.put(p.idleFrames);
    out.put(p.idlePeriod);
    out.put(p.subPoseFrames);
    out.put(p.repeatCounter);
    out.put(p.noAttack);
    out.put(p.rotationLocked);
    out.put(p.cascadeGravity);
    out.put(p.skillRunsWhileFalling);
    out.put(p.danger);
    out.put(p.doubleAttack);
    out.put(p.stopTime);
    out.put(p.skillBlocked);
    out.put(p.skillBack ? p.skillBack->phase : -1);
    out.put(p.skillBack ? p.skillBack->alpha : -1);
    out.put(p.skill != nullptr);
    if (p.skill) p.skill->saveState(out);
    out.put(p.isCpu());
    if (p.isCpu()) {
        const Cpu& c = static_cast<const Cpu&>(p);
        out.put(c.targetColumn);
        out.put(c.targetRow);
        out.put(c.targetAngle);
        out.put(c.thinkFrames);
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

void writeMatchState(const SceneGameMain& round, MatchStateWriter& out) {
    const Match& match = *round.match();
    out.put(match.frames());
    out.put(static_cast<int>(matchRandom.seedValue()));
    out.put(static_cast<int>(matchRandom.draws()));
    out.put(round.state());
    out.put(round.count());
    out.put(round.fade());
    out.put(round.resultCount());
    out.put(round.pauseChoice());
    for (int side = 0; side < 2; ++side) out.put(round.garbageFor(side));
    for (const NextPieceEntry& e : nextPieceQueue.entry) {
        out.put(e.x);
        out.put(e.y);
        out.put(e.direction);
        out.put(e.kind);
    }
    out.put(forcedNextKind);
    out.put(forcedPieceCount);
    out.put(specialPieceCounter);
    for (int side = 0; side < 2; ++side) writePlayer(*round.player(side), out);
}

uint32_t matchChecksum(const SceneGameMain& round) {
    MatchStateWriter out;
    writeMatchState(round, out);
    return out.checksum();
}

// Snapshots.

namespace {

SnapshotLeaveOut leftOut = SnapshotLeaveOut::kNone;

constexpr uint32_t kSnapshotMagic = 0x4E534B4Bu;  // "KKSN"

// What comes before the transferred values: enough to refuse a snapshot before anything changes.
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

// What a snapshot holds whole objects of: the installed skills' classes and whether a banner shows. Transferred first
// so that a restore can make the objects before their values go in.
void transferShape(MatchStateTransfer& t, SkillRecord (&skills)[2], bool& banner) {
    for (SkillRecord& r : skills) {
        t.bounded(r.character, -2, 6);
        t.bounded(r.level, 0, 3);
    }
    t.value(banner);
}

// The runtime generator: a look, but the sub-pose it picks is a rule value (the face) that the checksum reads, so
// a frame run again must draw what it drew the first time.
void transferLooksGenerator(MatchStateTransfer& t) {
    constexpr int kMaxState = 8192;
    uint8_t state[kMaxState];
    int size = 0;
    if (!t.restoring()) {
        size = RandomGetState(state, kMaxState);
        if (size > kMaxState) size = 0;  // never: the generator's state is a few kilobytes
    }
    t.bounded(size, 0, kMaxState);
    if (!t.ok()) return;
    t.raw(state, static_cast<size_t>(size));
    if (t.restoring() && t.ok() && RandomSetState(state, size) != 0) t.fail();
}

// Every value, in one order for save and restore. The skill objects must already be those of the snapshot.
void transferValues(SceneGameMain& round, MatchStateTransfer& t) {
    round.match()->transfer(t);
    round.transferState(t);
    matchRandom.transfer(t);
    transferLooksGenerator(t);
    for (NextPieceEntry& e : nextPieceQueue.entry) {
        t.value(e.x);
        t.value(e.y);
        t.value(e.direction);
        t.bounded(e.kind, 0, kNoPieceKind);
    }
    t.bounded(forcedNextKind, 0, kNoPieceKind);
    if (!t.leavesOut(SnapshotLeaveOut::kForcedPieceCount)) t.value(forcedPieceCount);
    t.value(specialPieceCounter);
    t.value(inputCurrent);
    t.value(inputPrevious);
    t.value(cpuInputIgnored);
    for (int side = 0; side < 2; ++side) round.player(side)->transfer(t);
    if (const std::shared_ptr<SkillName>& banner = SkillName::current()) banner->transfer(t);
}

}  // namespace

void setSnapshotLeavesOutForTesting(SnapshotLeaveOut value) { leftOut = value; }

bool MatchStateTransfer::leavesOut(SnapshotLeaveOut value) const { return value != SnapshotLeaveOut::kNone && value == leftOut; }

size_t MatchStateTransfer::position() const { return restoring() ? read_ : out_->size(); }

void MatchStateTransfer::raw(void* data, size_t size) {
    if (!ok_) return;
    if (out_) {
        const size_t at = out_->size();
        out_->resize(at + size);
        memcpy(out_->data() + at, data, size);
        return;
    }
    if (static_cast<size_t>(end_ - (in_ + read_)) < size) {
        ok_ = false;
        return;
    }
    memcpy(data, in_ + read_, size);
    read_ += size;
}

void MatchStateTransfer::value(bool& v) {
    uint8_t byte = v ? 1 : 0;
    raw(&byte, 1);
    if (!restoring() || !ok_) return;
    if (byte > 1) {
        ok_ = false;
        return;
    }
    v = byte != 0;
}

void MatchStateTransfer::bounded(int& v, int lo, int hi) {
    if (!restoring()) {
        value(v);
        return;
    }
    int incoming = 0;
    raw(&incoming, sizeof(incoming));
    if (!ok_) return;
    if (incoming < lo || incoming > hi) {
        ok_ = false;
        return;
    }
    v = incoming;
}

void saveMatchSnapshot(const SceneGameMain& constRound, MatchSnapshot& out) {
    // Saving only reads: the transfer functions are shared with the restore, hence not const.
    SceneGameMain& round = const_cast<SceneGameMain&>(constRound);
    MatchStateTransfer t(out.bytes);
    SnapshotHeader header = {kSnapshotMagic, round.roundId(), 0, 0};
    t.raw(&header, sizeof(header));
    SkillRecord skills[2] = {recordOf(*round.player(0)), recordOf(*round.player(1))};
    bool banner = SkillName::current() != nullptr;
    transferShape(t, skills, banner);
    transferValues(round, t);
    header.payloadSize = static_cast<uint32_t>(out.bytes.size() - sizeof(header));
    header.hash = payloadHash(out.bytes.data() + sizeof(header), header.payloadSize);
    memcpy(out.bytes.data(), &header, sizeof(header));
}

bool restoreMatchSnapshot(SceneGameMain& round, const MatchSnapshot& snapshot) {
    const std::vector<uint8_t>& bytes = snapshot.bytes;
    SnapshotHeader header;
    if (bytes.size() < sizeof(header)) return false;
    memcpy(&header, bytes.data(), sizeof(header));
    if (header.magic != kSnapshotMagic || header.roundId != round.roundId() ||
        header.payloadSize != bytes.size() - sizeof(header))
        return false;
    const uint8_t* payload = bytes.data() + sizeof(header);
    if (payloadHash(payload, header.payloadSize) != header.hash) return false;
    // A round that has chosen its next scene (the match quit or ended, or the next round made) is left behind.
    if (round.getNextScene()) return false;

    MatchStateTransfer t(payload, header.payloadSize);
    SkillRecord skills[2];
    bool banner = false;
    transferShape(t, skills, banner);
    if (!t.ok()) return false;
    // The objects first: a skill of another class than the live one is made again (a skill made outside the table
    // can only be the live one).
    std::shared_ptr<Skill> remade[2];
    for (int side = 0; side < 2; ++side) {
        const Player& p = *round.player(side);
        const SkillRecord& r = skills[side];
        if (r.character == -1) continue;
        if (r.character == -2) {
            if (!p.skill || p.skill->classCharacter() >= 0) return false;
            continue;
        }
        if (!skillClassExists(r.character, r.level)) return false;
        const bool same = p.skill && p.skill->classCharacter() == r.character && p.skill->classLevel() == r.level &&
                          p.skill->classFactory() == skillClassTable[r.character][r.level - 1];
        if (same) continue;
        // A skill's making may play a sound or draw from the generators: unheard, and its values are overwritten.
        const bool effectsWereOff = matchEffectsOff;
        matchEffectsOff = true;
        remade[side] = makeSkillOfClass(r.character, r.level, round.player(side), round.loader());
        matchEffectsOff = effectsWereOff;
        if (!remade[side]) return false;
    }
    for (int side = 0; side < 2; ++side) {
        Player& p = *round.player(side);
        if (skills[side].character == -1)
            p.skill.reset();
        else if (remade[side])
            p.skill = remade[side];
    }
    if (!banner)
        SkillName::clearCurrent();
    else if (!SkillName::current())
        SkillName::setCurrent(std::make_shared<SkillName>(round.loader(), 0, 0, 0));

    transferValues(round, t);
    // The payload passed its check and came from this round's own save, so it reads whole; should it not, what is
    // left is at least the restored part of a consistent state of this round.
    return t.ok() && t.position() == header.payloadSize;
}
