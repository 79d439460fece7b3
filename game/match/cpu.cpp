// Computer player: placement search, placement score by strength, and the steering.
#include "game/match/cpu.h"

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/player_processer.h"
#include "game/shell/input_poll.h"
#include "game/skills/skill.h"
#include "game/skills/skill_use_pattern.h"

namespace {
// Once thinkFrames passes this count after a spawn, think() adds the down button on every frame,
// from the 101st call on.
constexpr int kSoftDropAfterFrames = 100;
}

// The two-argument constructor puts the computer on side 1.
Cpu::Cpu(int character, int roundWins) : Cpu(character, roundWins, 1) {}

Cpu::Cpu(int character, int roundWins, int side) : Player(character, side, roundWins) {
    // planPlacement dereferences piece, so the Player base must already hold a piece when this
    // runs.
    plan();
    // The pattern may be null; think() checks it before asking shouldUse.
    pattern = makeSkillUsePattern(character);
}

Cpu::~Cpu() = default;

std::shared_ptr<Cpu> Cpu::makeOnSideForTesting(int character, int roundWins, int side) {
    // Plain new is used because the three-argument constructor is private to Cpu, so make_shared
    // cannot reach it.
    return std::shared_ptr<Cpu>(new Cpu(character, roundWins, side));
}

void Cpu::plan() {
    Placement p = planPlacement();
    targetColumn = p.column;
    targetRow = p.row;
    targetAngle = p.angle;
}

void Cpu::spawn(int kind) {
    Player::spawn(kind);
    // The base spawn installs the new piece before plan() reads it, and the reset restarts the
    // soft-drop count for this piece.
    plan();
    thinkFrames = 0;
}

void Cpu::walkState(MatchStateVisitor& v, Skill* installed) {
    // The targets and the frame count are walked with the player, so a restored state resumes the
    // same steering and the same soft-drop timing.
    Player::walkState(v, installed);
    v.rule("target column", targetColumn);
    v.rule("target row", targetRow);
    v.rule("target angle", targetAngle);
    v.rule("think frames", thinkFrames);
}

bool Cpu::collides(int column, int kind, int row, int angle) const {
    // The argument order differs from PlayerProcesser::collides, which takes kind and angle before
    // column and row.
    return PlayerProcesser::collides(*this, kind, angle, column, row);
}

Placement Cpu::planPlacement() const {
    int kind = piece->kind;
    // The starting candidate is column 0, row -3, angle 0. Because best.row only ever grows, a
    // column blocked already at row -3 (row -4) can never replace it.
    Placement best = {0, -3, 0};
    int bestScore = scorePlacement(kind, best.column, best.row, best.angle);
    // A rotation-locked piece is tried only at angle 0.
    int angles = rotationLocked ? 1 : 4;
    for (int a = 0; a < angles; ++a) {
        int angle = a * 90;
        int leftmost = 0;
        // Both scans test row 0: leftmost is the first free column from -2 upward, rightmost the
        // first from 8 downward, with 0 and 1 kept when none fits.
        for (int c = -2; c <= 7; ++c)
            if (!collides(c, kind, 0, angle)) {
                leftmost = c;
                break;
            }
        int rightmost = 1;
        for (int c = 8; c > 1; --c)
            if (!collides(c, kind, 0, angle)) {
                rightmost = c;
                break;
            }
        for (int column = leftmost; column <= rightmost; ++column) {
            int row;
            if (collides(column, kind, -3, angle)) {
                row = -4;
            } else {
                // The drop stops on the last free row: if rows -3 to 15 are free and 16 collides,
                // row ends at 15.
                row = -3;
                while (!collides(column, kind, row + 1, angle)) ++row;
            }
            if (row < best.row) continue;
            // Deeper wins; at equal depth the later candidate wins ties of score.
            int score = scorePlacement(kind, column, row, angle);
            if (row > best.row || score >= bestScore) {
                best = {column, row, angle};
                bestScore = score;
            }
        }
    }
    return best;
}

int Cpu::scorePlacement(int kind, int column, int row, int angle) const {
    // Each of the piece box's four rows, e = row + i, adds to one sum; the strength option chooses
    // which rules apply.
    int score = 0;
    for (int i = 0; i < 4; ++i) {
        int e = row + i;
        if (matchOptions.cpuLevel == 0) {
            if (e > 23) continue;
            bool complete;
            // At level 0 a row above the field never counts as complete, one below it always does,
            // and a field row is complete when every in-field column from column to column + 8 is
            // filled by the piece or the field. Each such row adds 50, and each of the box's cells
            // that is filled or below the field adds 1.
            if (e < 0) {
                complete = false;
            } else if (e >= kFieldRows) {
                complete = true;
            } else {
                complete = true;
                for (int j = 0; j <= 8 && complete; ++j) {
                    int k = column + j;
                    if (k < 0 || k >= kFieldColumns) continue;
                    if (pieceCell(kind, angle, i, j) == kCellEmpty && cells[e][k] == kCellEmpty) complete = false;
                }
            }
            if (complete) score += 50;
            if (e < 0) continue;
            for (int j = 0; j < 4; ++j) {
                int k = column + j;
                if (k < 0 || k >= kFieldColumns) continue;
                if (pieceCell(kind, angle, i, j) != kCellEmpty || e >= kFieldRows || cells[e][k] != kCellEmpty)
                    ++score;
            }
            continue;
        }

        bool openRow = true;
        // The row earns 20 only when, for j from 0 to 8, the piece leaves the cell empty, the
        // column is inside the field, e is at most 21 and the field cell is free.
        for (int j = 0; j <= 8 && openRow; ++j) {
            int k = column + j;
            if (pieceCell(kind, angle, i, j) != kCellEmpty || k < 0 || k >= kFieldColumns || e > 21 ||
                occupied(e, k))
                openRow = false;
        }
        if (openRow) score += 20;

        for (int j = 0; j < 4; ++j) {
            if (pieceCell(kind, angle, i, j) == kCellEmpty) continue;
            int k = column + j;
            // Each piece cell adds 1 for each occupied neighbour to the left, right and above, and
            // 1 below, or 2 when that cell is below the field.
            if (k >= 0 && occupied(e, k - 1)) ++score;
            if (k <= 9 && occupied(e, k + 1)) ++score;
            if (occupied(e - 1, k)) ++score;
            if (occupied(e + 1, k)) {
                score += e >= kFieldRows ? 2 : 1;
            } else if (matchOptions.cpuLevel == 2 && score > 0) {
                score = score > 5 ? score - 5 : 0;  // a hole under the piece
            }
        }
    }
    return score;
}

void Cpu::think() {
    ++thinkFrames;
    // A press with no skill class behind it would hold both sides through a wait for nothing, again and again.
    if (pattern && skillClassExists(character, skillLevel) && pattern->shouldUse(*this))
        inputCurrent[side] |= kButtonUp;
    // A turn or step into filled cells waits: the piece would be drawn over them, and a lock there would
    // overwrite them. The target stays, so the step is tried again next frame.
    if (piece->angle != targetAngle) {
        // Turning goes one quarter clockwise a frame and wraps, 270 to 0, so going from 0 to 270
        // takes three frames.
        int turned = (piece->angle + 90) % 360;
        if (PlayerProcesser::fitsWhileFalling(*this, turned, piece->column)) piece->angle = turned;
    }
    if (piece->column != targetColumn) {
        // The piece moves one column a frame toward the target, and only when the new column fits.
        int column = piece->column + (piece->column < targetColumn ? 1 : -1);
        if (PlayerProcesser::fitsWhileFalling(*this, piece->angle, column)) piece->column = column;
    }
    if (thinkFrames > kSoftDropAfterFrames) inputCurrent[side] |= kButtonDown;
}

bool Cpu::update() {
    bool won = Player::update();
    // At level 2, once the piece reaches its target row, the target may shift one column toward
    // the neighbour that scores higher than the current column.
    if (matchOptions.cpuLevel == 2 && piece->row == targetRow) {
        int column = piece->column;
        int angle = piece->angle;
        int row = piece->row;
        int kind = piece->kind;
        int s0 = scorePlacement(kind, column, row, angle);
        // A neighbour off the field scores 0. With s0 = 10, sL = 12 and sR = 8, sR < sL and s0 <
        // sL, so the target becomes column - 1 if that column does not collide; on sR == sL the
        // right side is tried.
        int sL = column - 1 < 0 ? 0 : scorePlacement(kind, column - 1, row, angle);
        int sR = column + 1 > 9 ? 0 : scorePlacement(kind, column + 1, row, angle);
        if (sR < sL) {
            if (s0 < sL && !collides(column - 1, kind, row, angle)) targetColumn = column - 1;
        } else {
            if (s0 < sR && !collides(column + 1, kind, row, angle)) targetColumn = column + 1;
        }
    }
    return won;
}
