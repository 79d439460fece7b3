// Player: a side's field and counters, and the per-frame steps the rules engine and the match scene call on it.
#include "game/match/player.h"

#include <string.h>

#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/match_state.h"
#include "game/match/next_piece_queue.h"
#include "game/shell/game_clock.h"
#include "game/skills/skill.h"
#include "game/skills/skill_back.h"
#include "game/skills/skill_name.h"
#include "runtime/runtime.h"

namespace {

// In the four playing states update counts idleFrames up, and when it reaches exactly 1200 it
// switches to a sub pose. The switch resets idleFrames to 0, so the sub pose then lasts until
// idleFrames reaches kSubPoseFrames.
constexpr int kIdleBeforeSubPose = 1200;
constexpr int kSubPoseFrames = 150;
// waitNextPiece slides the queue once per frame until waitFrames reaches 30. By then the head has
// moved 30 × 4 = 120 pixels sideways and the other entries have risen 30 × 2 = 60 pixels.
constexpr int kSlideFrames = 30;

// Whole skill wait with the cut-in shown; the banner and background come at kBannerFrame.
constexpr int kSkillWaitFrames = 180;
constexpr int kBannerFrame = 126;
// With the cut-in off, the wait ends at frame 21 and both pieces fade by 15 a frame instead of 5.
constexpr int kShortSkillWaitFrames = 21;

// This is how many frames each of the two sub-pose images is held. faceFrame repeats every 2 ×
// idlePeriod frames, so 40 gives 40 frames of image 0 and then 40 of image 1.
int idlePeriodOf(int character) {
    if (character == 1) return 120;
    if (character == 4) return 30;
    return 40;
}

}  // namespace

// Each side built takes two draws from the match generator, first the kind and then the special
// test. The order in which the scene builds the sides therefore fixes which first piece each one
// gets.
Player::Player(int character, int side, int roundWins)
    : character(character), roundsWon(roundWins), idlePeriod(idlePeriodOf(character)), side(side) {
    memset(cells, 0, sizeof(cells));
    int kind = matchRandomInt(6);
    if (matchRandomInt(8) == 0) kind += kFirstSpecialKind;
    // The start spot (column 3, row −3, angle 0, alpha 255) is the same one spawn() restores for
    // every later piece.
    piece = std::make_shared<Block>(kind, 0, 3, -3, 255);
    // The skill background may be null, which is why update, walkState, fadeSkillDecor and
    // animateSkillWait all test it first.
    skillBack = makeSkillBack(character, side);
}

Player::~Player() = default;

bool Player::update() {
    // A background whose phase is 0 is not stepped at all; animateSkillWait sets phase 1 to start
    // it.
    if (skillBack && skillBack->phase != 0) skillBack->update();
    if (face == kFaceNormal) {
        if (state == kStateFalling || state == kStateClearing || state == kStateGarbage ||
            state == kStateNextPiece) {
            // idleFrames is counted only in states 0, 2, 3 and 4. The skill states leave it as it
            // is without resetting it, so idle time resumes after a skill.
            if (idleFrames == kIdleBeforeSubPose) {
                // Which of the two follows the side's own pieces: the face is match state (the checksum reads it),
                // so it may not come from the runtime's generator, which a record's playback does not draw alike.
                face = kFaceSub1 + (piecesTaken & 1);
                idleFrames = 0;
            } else {
                ++idleFrames;
            }
        }
    } else if (face == kFaceSub1 || face == kFaceSub2) {
        // idleFrames restarts from 0 at the switch, so the sub pose shows for 150 frames before
        // the normal face returns.
        if (idleFrames == kSubPoseFrames) {
            face = kFaceNormal;
            idleFrames = faceFrame = subPoseFrames = 0;
        } else {
            ++subPoseFrames;
            ++idleFrames;
            // For example, with idlePeriod 40 and subPoseFrames 50, 50 % 80 = 50 and 50 / 40 = 1,
            // giving the second image. At 85, 85 % 80 = 5 and 5 / 40 = 0, giving the first.
            faceFrame = subPoseFrames % (2 * idlePeriod) / idlePeriod;
        }
    }
    return state == kStateWinner;
}

// The order of the visits below is the walk's layout, so a new field has to be visited in the same
// place by every walker of this class. faceFrame is the only player value reported as held.
void Player::walkState(MatchStateVisitor& v, Skill* installed) {
    v.rule("cells", cells);
    v.rule("piece kind", piece->kind);
    v.rule("piece angle", piece->angle);
    v.rule("piece column", piece->column);
    v.rule("piece row", piece->row);
    v.rule("piece alpha", piece->alpha);
    v.fixed("character", character);
    v.fixed("side", side);
    v.rule("state", state);
    v.rule("face", face);
    v.rule("position x", position.x);
    v.rule("position y", position.y);
    v.rule("fallSub", fallSub);
    v.rule("lockSub", lockSub);
    v.rule("fallSpeed", fallSpeed);
    v.rule("clearFrames", clearFrames);
    v.rule("garbageFrames", garbageFrames);
    v.rule("pendingGarbage", pendingGarbage);
    v.held("faceFrame", faceFrame);
    v.rule("skillWaitFrames", skillWaitFrames);
    v.rule("skillLevel", skillLevel);
    v.rule("waitFrames", waitFrames);
    v.rule("piecesTaken", piecesTaken);
    v.rule("roundsWon", roundsWon);
    v.rule("garbageHole", garbageHole);
    v.rule("idleFrames", idleFrames);
    v.rule("idlePeriod", idlePeriod);
    v.rule("subPoseFrames", subPoseFrames);
    v.rule("repeatCounter", repeatCounter);
    v.rule("noAttack", noAttack);
    v.rule("rotationLocked", rotationLocked);
    v.rule("cascadeGravity", cascadeGravity);
    v.rule("skillRunsWhileFalling", skillRunsWhileFalling);
    v.rule("danger", danger);
    v.rule("doubleAttack", doubleAttack);
    v.rule("stopTime", stopTime);
    v.rule("skillBlocked", skillBlocked);
    if (skillBack) {
        v.enter("skill background", -1);
        skillBack->walkState(v);
        v.leave();
    } else {
        // A side with no background still reports a phase and an alpha (−1 each), so the walk
        // reports the same names whether or not a background exists.
        v.fixed("skill background phase", -1);
        v.fixed("skill background alpha", -1);
    }
    // The presence flag comes before the entered skill values, so a reader learns whether that
    // block follows.
    v.fixed("skill", installed != nullptr);
    if (installed) {
        v.enter("skill", -1);
        installed->walkState(v);
        v.leave();
    }
    v.fixed("computer", isCpu());
}

// This moves the reused Block back to the constructor's start spot. fallSub and lockSub are left
// alone because lock has already zeroed them.
void Player::spawn(int kind) {
    piece->kind = kind;
    piece->column = 3;
    piece->row = -3;
    piece->angle = 0;
    piece->alpha = 255;
}

void Player::setSkill(const std::shared_ptr<Skill>& newSkill) {
    skill = newSkill;
    skillLevel = 0;
}

// fallSub gains step each frame, and handleInput moves the piece down a row when fallSub reaches
// 180. With fallSpeed 9 that is 20 frames a row; soft drop (180) gives one row a frame; after 80
// pieces (18) it is 10 frames. While time is stopped, neither soft drop nor the speed-up applies.
void Player::fallStep(bool softDrop) {
    int step;
    if (stopTime)
        step = fallSpeed;
    else if (softDrop)
        step = fallSpeed * 20;
    else
        step = piecesTaken > 80 ? fallSpeed * 2 : fallSpeed;
    fallSub += step;
    // The cap keeps fallSub from passing 180, which handleInput's equality test needs to be met.
    if (fallSub > 180) fallSub = 180;
}

// All rows shift up by one and the top row is lost. The new bottom row is filled except for the
// garbageHole column. riseGarbage calls this once every nine frames, and state 4 follows when the
// last pending row is in.
void Player::raiseGarbageRow() {
    memmove(cells[0], cells[1], sizeof(cells[0]) * (kFieldRows - 1));
    for (int c = 0; c < kFieldColumns; ++c) cells[kFieldRows - 1][c] = c == garbageHole ? kCellEmpty : kCellBlock;
    --pendingGarbage;
    if (pendingGarbage <= 0) state = kStateNextPiece;
}

void Player::animateSkillWait() {
    std::shared_ptr<Player> rival = getEnemy();
    int fade = matchOptions.skillCutInOff ? 15 : 5;
    ++skillWaitFrames;
    // Both pieces fade together. The rival is reached through the weak link and is skipped if it
    // is gone.
    piece->alpha -= fade;
    if (rival) rival->piece->alpha -= fade;

    bool done;
    if (matchOptions.skillCutInOff) {
        done = skillWaitFrames >= kShortSkillWaitFrames;
    } else {
        done = skillWaitFrames >= kSkillWaitFrames;
        // On every 18th frame before the end, frames under 126 toggle faceFrame between the two
        // wait images. 126 = 7 × 18, so the banner frame always falls on a checked frame.
        if (!done && skillWaitFrames % 18 == 0) {
            if (skillWaitFrames < kBannerFrame) {
                if (face != kFaceGrave) face = kFaceSkillWait;
                faceFrame ^= 1;
            } else {
                if (face != kFaceGrave) face = kFaceSkill;
                // The state test makes the banner, the background start and the name display
                // happen only once per cast.
                if (skillWaitFrames == kBannerFrame && state == kStateSkillWait) {
                    state = kStateSkillWaitBanner;
                    if (skillBack) {
                        skillBack->phase = 1;
                        skillBack->startTime = gameMillisecondCount();
                    }
                    SkillName::show(*this);
                    faceFrame = 0;
                }
            }
        }
    }
    if (done) {
        skillWaitFrames = 0;
        faceFrame = 0;
        if (face != kFaceGrave) face = kFaceNormal;
        state = kStateSkillRunning;
    }
}

void Player::fadeSkillDecor() {
    if (skillBack) skillBack->phase = 3;
    // The one banner may be the rival's by now (its cast came later): that one fades when the rival's skill ends.
    const std::shared_ptr<SkillName>& banner = SkillName::current();
    if (banner && banner->side == side) banner->phase = 3;
}

// Over-self returns only this side to falling and leaves the rival alone. Over-both sends both
// sides to take a next piece and resets this side's idle count.
void Player::endSkill() {
    fadeSkillDecor();
    if (state == kStateSkillOverSelf) {
        state = kStateFalling;
    } else if (state == kStateSkillOverBoth) {
        state = kStateNextPiece;
        if (std::shared_ptr<Player> rival = getEnemy()) rival->state = kStateNextPiece;
        if (face != kFaceGrave) face = kFaceNormal;
        idleFrames = 0;
    }
}

bool Player::waitNextPiece() {
    // Only the side whose number nextPiece stored in the head's direction moves forward; the other
    // side gets false every frame until the entries are reset.
    if (nextPieceQueue.entry[0].direction != side) return false;
    if (waitFrames < kSlideFrames) {
        ++waitFrames;
        slideNextQueue();
        return false;
    }
    // piecesTaken drives both update's choice of sub pose and fallStep's speed-up after 80 pieces.
    ++piecesTaken;
    waitFrames = 0;
    state = kStateFalling;
    return true;
}

void Player::checkDanger() {
    // This applies only in states 0 to 4, and it leaves the hit, stop-time, cold, lose and grave
    // faces as they are. Crisis is set when any cell in the top four rows is filled.
    if (state < kStateFalling || state > kStateNextPiece) return;
    if ((face >= kFaceArrowHit && face <= kFaceLose) || face == kFaceGrave) return;
    bool high = false;
    for (int r = 0; r < 4 && !high; ++r)
        for (int c = 0; c < kFieldColumns; ++c)
            if (cells[r][c] != kCellEmpty) {
                high = true;
                break;
            }
    if (high) {
        face = kFaceCrisis;
        danger = true;
        // Only the blink reads the clock; a non-negative remainder keeps it right past the int wrap.
        int ms = gameMillisecondCount() % 600;
        // For example, −1 % 600 is −1, which becomes 599, so faceFrame is 599 / 300 = 1.
        if (ms < 0) ms += 600;
        faceFrame = ms / 300;
    } else {
        // A sub pose already showing is kept when there is no danger; only other faces go back to
        // normal.
        if (face != kFaceSub1 && face != kFaceSub2) face = kFaceNormal;
        faceFrame = 0;
        danger = false;
    }
}
