// The match state's bytes and their checksum.
#include "game/match/match_state.h"

#include "game/match/cpu.h"
#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/skills/skill.h"
#include "game/skills/skill_back.h"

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
