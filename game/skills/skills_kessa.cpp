// Kessa's skills, each a state machine stepped once a frame by the rules engine and drawn by the match scene
// after the fields. Orrant and Saisen run while both sides are held; Dorvel keeps running while play goes on.
#include "game/skills/skills_kessa.h"

#include <math.h>

#include "game/match/block.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/skills/facing.h"
#include "runtime/runtime.h"

namespace {

// Converts the degree count in `angle` to radians for `cos` and `sin`.
constexpr double kRadiansPerDegree = 0.0174532925;

// Image entries.
constexpr int kImageCharge = 42;
// Orrant and Dorvel look these up through `skillImage` on every draw. Saisen cuts its figure sheet
// into frames once, in the constructor.
constexpr int kImageOrrantFigure = 328;
constexpr int kImageOrrantPillar = 329;
constexpr int kImageSaisenFigure = 330;
constexpr int kImageSaisenPlease = 331;
constexpr int kImageSaisenGet = 332;
constexpr int kImageSaisenMiss = 333;
constexpr int kImageBarrier = 334;

// Sound entries.
constexpr int kSoundOrrant = 26;
constexpr int kSoundCoin = 27;
constexpr int kSoundBarrier = 28;

// How many updates a marked band stays visible before its cells are emptied. State 4 counts the
// caster's `clearFrames` up to it.
constexpr int kMarkFrames = 18;
// Caps both the number of coins taken from the rival and the level the caster can reach from them.
constexpr int kMaxSkillLevel = 3;

}  // namespace

// SkillOrrant.

SkillOrrant::SkillOrrant(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader), x(owner ? owner->side * 520 + 60 : 60) {
    // The caster shows its skill face only while aiming. From state 1 on, `update` hides it every
    // frame.
    if (owner) setSkillFace(*owner, kFaceSkill);
}

// Steps the machine by at most one state per update. Each case either waits on a counter or does a
// single field change and moves on.
void SkillOrrant::update() {
    Player* o = owner();
    if (o == nullptr) return;
    // The skill's own figure stands in for the caster's from the travel to the pillar's fade (the state the last
    // frame ended in, as drawn).
    if (state >= 1 && state <= 5) setSkillFace(*o, kFaceHidden);
    // The band pulses between 50 and 150 while the caster aims, a step after each frame it was shown in.
    if (state == 0 && aimFrames++ > 0) {
        bandAlpha += bandStep;
        // The direction flips only after a bound is passed, so the value can overshoot. Starting
        // at 50 with step 3, it runs 53, 56 … 149, 152, then back down to 50.
        if (bandAlpha <= 50 || bandAlpha >= 150) bandStep = -bandStep;
    }
    switch (state) {
        case 0:
            // The band covers `column` to `column+2`, so the clamp keeps all three columns inside
            // the field.
            if (inputPressed(o->side, kButtonLeft) && column > 0) --column;
            if (inputPressed(o->side, kButtonRight) && column < kFieldColumns - 3) ++column;
            if (inputPressed(o->side, kButtonFirst)) state = 1;
            break;
        case 1: {
            // The figure swings in along a shrinking arc onto the band's centre, a degree a frame.
            angle += 1 - 2 * o->side;
            // This is the band's centre: the left edge `side*240+column*18+110` plus half the
            // 54-pixel width. For side 0 and column 4, that is 110+72+27 = 209.
            double e = o->side * 240 + column * 18 + 137;
            double f = (x - e) / 2;
            // `f` is recomputed from the current x, so the distance to the centre shrinks by a
            // factor of (1+cos)/2 each frame. `f` and `sin` have opposite signs on both sides, so
            // y always lifts above 324.
            x = e + f * (1 + cos(angle * kRadiansPerDegree));
            y = 324 + f * sin(angle * kRadiansPerDegree);
            if (angle == 100 || angle == -100) state = 2;
            break;
        }
        case 2:
            // The pillar grows 4 pixels a frame and stops at 96 after 24 frames. By then its alpha
            // has climbed from 105 to 177, and it then jumps to 200.
            if (pillarWidth < 94) {
                pillarAlpha += 3;
                pillarWidth += 4;
            } else {
                state = 3;
                pillarAlpha = 200;
            }
            break;
        case 3:
            // State 3 lasts a single update, so the sound plays once.
            playSkillSound(loader, kSoundOrrant);
            // Only blocks and chips in the band's three columns are marked, across every row. All
            // other cell kinds keep their value.
            for (int r = 0; r < kFieldRows; ++r)
                for (int c = column; c < column + 3; ++c)
                    if (o->cells[r][c] == kCellBlock || o->cells[r][c] == kCellChip) o->cells[r][c] = kCellMarked;
            // Resets the counter so state 4 counts the marked frames from zero.
            o->clearFrames = 0;
            state = 4;
            break;
        case 4:
            if (o->clearFrames < kMarkFrames) ++o->clearFrames;
            // The counter reaches 18 on the 18th frame of state 4, and the band empties in that
            // same update.
            if (o->clearFrames >= kMarkFrames) {
                o->clearFrames = 0;
                // Removed chips raise no level, and nothing falls into the band.
                for (int r = 0; r < kFieldRows; ++r)
                    for (int c = column; c < column + 3; ++c)
                        if (o->cells[r][c] == kCellMarked) o->cells[r][c] = kCellEmpty;
                // Drops whatever garbage was waiting for the caster, along with the band.
                o->pendingGarbage = 0;
                state = 5;
            }
            break;
        case 5:
            // Fades from 200 in steps of 2, which takes 100 frames before state 6.
            if (pillarAlpha > 0)
                pillarAlpha -= 2;
            else
                state = 6;
            break;
        case 6:
            // State 6 is never left here, so every later update sets these two fields again.
            o->state = kStateSkillOverBoth;
            o->faceFrame = 0;
            break;
        default: break;
    }
}

void SkillOrrant::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    if (state == 0) {
        // Uses the same left edge that `update` uses for its centre, so the figure lands in the
        // middle of this rectangle.
        int bx = o->side * 240 + column * 18 + 110;
        SetBlendMode(2, bandAlpha);
        DrawRectangle(bx, 20, bx + 54, 452, RgbToScreenPixel(50, 0, 200), 1);
        SetBlendMode(0, 255);
        return;
    }
    // After the fade (state 6), nothing is drawn at all.
    if (state > 5) return;
    int fx = static_cast<int>(x);
    DrawFigureHighCentred(fx, static_cast<int>(y), skillImage(loader, kImageOrrantFigure), o->side == 0);
    if (state >= 2) {
        // Centres the pillar on the figure's current x, spanning `pillarWidth` pixels and the full
        // height.
        int w = pillarWidth / 2;
        SetBlendMode(1, pillarAlpha);
        DrawGraphStretched(fx - w, 0, fx + w, 474, skillImage(loader, kImageOrrantPillar), 1);
        SetBlendMode(0, 255);
    }
}

// SkillSaisen.

SkillSaisen::SkillSaisen(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader), startX(owner ? owner->side * 520 + 60 : 60) {
    // Cuts three 160×256 frames side by side from the sheet, plus the mirrored set taken from its
    // turned copy.
    int sheet = skillImage(loader, kImageSaisenFigure);
    for (int k = 0; k < 3; ++k) {
        figureFrames[k] = DeriveFacingFrame(sheet, 160 * k, 0, 160, 256, false, TurnedCopy::kBelow);
        turnedFrames[k] = DeriveFacingFrame(sheet, 160 * k, 0, 160, 256, true, TurnedCopy::kBelow);
    }
    // The caster's face stays hidden for the whole skill. Only state 5 restores it.
    if (owner) setSkillFace(*owner, kFaceHidden);
}

SkillSaisen::~SkillSaisen() {
    for (int k = 0; k < 3; ++k) {
        if (figureFrames[k] != -1) ReleaseGraph(figureFrames[k], 0);
        if (turnedFrames[k] != -1) ReleaseGraph(turnedFrames[k], 0);
    }
}

void SkillSaisen::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    // Every state reads or changes the rival, so nothing steps without one.
    if (!r) return;
    switch (state) {
        case 0:
            // Waits 81 updates. `count` is zeroed because state 3 reuses it for the same wait.
            if (count < 80) {
                ++count;
            } else {
                count = 0;
                state = 1;
            }
            break;
        case 1:
            // Walks 5 pixels a frame, so reaching 500 takes 100 frames.
            if (walk >= 500) {
                state = 2;
                // Chooses the "missed" frame when the rival has no level and the "got coins" frame
                // otherwise. Until now the walking frame 1 is shown.
                figureFrame = r->skillLevel <= 0 ? 2 : 0;
            } else {
                walk += 5;
            }
            break;
        case 2: {
            // Zeroing the rival's level means the coins are set up only on the first frame of
            // state 2. With no level, `coins` stays 0 and the loop below finishes at once.
            if (r->skillLevel > 0) {
                // One coin per level; there are only three coins, as there are only three levels.
                coins = coinsLeft = r->skillLevel < kMaxSkillLevel ? r->skillLevel : kMaxSkillLevel;
                r->skillLevel = 0;
            }
            bool done = true;
            // Coins start at 180, 120 and 60 and fall 4 pixels a frame, so they land at 400 after
            // 55, 70 and 85 frames. The state ends only when all of them have landed.
            for (int i = 0; i < coins; ++i) {
                if (coinY[i] < 400) {
                    coinY[i] += 4;
                    done = false;
                } else if (coinsLeft > 0) {
                    // An arrived coin pays one level a frame.
                    if (o->skillLevel < kMaxSkillLevel) ++o->skillLevel;
                    --coinsLeft;
                    playSkillSound(loader, kSoundCoin);
                }
            }
            if (done) state = 3;
            break;
        }
        case 3:
            if (count < 80)
                ++count;
            else
                state = 4;
            break;
        case 4:
            // Set on every frame of the walk back. `faceFrame` restarts at 0 each time.
            setSkillFace(*r, kFaceLose);
            r->faceFrame = 0;
            // The walk back mirrors the walk over: 100 frames of 5 pixels.
            if (walk <= 0)
                state = 5;
            else
                walk -= 5;
            break;
        case 5:
            // Like Orrant's end, state 5 is never left, so these calls repeat on every later
            // update.
            o->state = kStateSkillOverBoth;
            setSkillFace(*o, kFaceNormal);
            setSkillFace(*r, kFaceNormal);
            break;
        default: break;
    }
}

void SkillSaisen::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    // Walking back the figure faces the other way.
    bool mirrored = state == 4 ? o->side == 1 : o->side == 0;
    // The walk moves side 0 from x 60 to 560 and side 1 from 580 to 80.
    DrawGraphRotated(startX + (1 - 2 * o->side) * walk, 348, 1.0, 0,
                     (mirrored ? turnedFrames : figureFrames)[figureFrame], 1, mirrored);
    if (state == 0) {
        // The request sign sits over the caster's field, at the band's origin x.
        DrawGraphAt(o->side * 240 + 110, 56, skillImage(loader, kImageSaisenPlease), 1);
    } else if (state == 2) {
        for (int i = 0; i < coins; ++i) {
            // Fades out over the last rows of its fall (the blend call clamps to 0-255).
            SetBlendMode(1, 2400 - coinY[i] * 6);
            // Coins fall over the rival's side of the screen.
            DrawGraphAt(r->side * 520 + 40, coinY[i], skillImage(loader, kImageCharge), 1);
            SetBlendMode(0, 255);
        }
    } else if (state == 3) {
        // `350 - side*240` places the sign over the rival's field.
        DrawGraphAt(350 - o->side * 240, 56, skillImage(loader, coins > 0 ? kImageSaisenGet : kImageSaisenMiss), 1);
    }
}

// SkillDorvel.

SkillDorvel::SkillDorvel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {}

void SkillDorvel::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    switch (state) {
        case 0:
            // Darkens 2 a frame from 255 and stops at 149.
            if (brightness_ >= 150)
                brightness_ -= 2;
            else
                state = 1;
            break;
        case 1:
            // 55 plus 50 steps of 4 lands exactly on 255.
            if (alpha < 255) {
                alpha += 4;
            } else {
                state = 2;
                playSkillSound(loader, kSoundBarrier);
            }
            break;
        case 2:
            // Brightens 1 a frame from 149, which takes 106 frames before the switch.
            if (brightness_ != 255) {
                ++brightness_;
            } else {
                // The switch: both sides take new pieces and play on under the barrier.
                o->skillRunsWhileFalling = true;
                o->state = kStateNextPiece;
                r->state = kStateNextPiece;
                // Recording the rival's current count means only pieces taken after the switch
                // count towards the five.
                piecesSeen = r->piecesTaken;
                r->noAttack = true;
                state = 3;
            }
            break;
        case 3:
            // Each change of the rival's count is one piece. The first four raise `count` to 4,
            // and the fifth moves to state 4.
            if (r->piecesTaken != piecesSeen) {
                if (count >= 4)
                    state = 4;
                else
                    ++count;
                piecesSeen = r->piecesTaken;
            }
            break;
        case 4:
            // Fades from 255 in steps of 5, which takes 51 frames.
            if (alpha <= 0)
                state = 5;
            else
                alpha -= 5;
            break;
        case 5:
            // The rival's attacks come back before the run ends. State 5 repeats both steps on
            // every later update.
            r->noAttack = false;
            endFallingRun(*o);
            break;
        default: break;
    }
}

void SkillDorvel::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    SetBlendMode(2, alpha);
    // The barrier is drawn at full colour. Resetting the scale to `brightness_` afterwards darkens
    // whatever is drawn after this skill.
    SetDrawColorScale(255, 255, 255);
    // The barrier is centred on the rival's field.
    DrawGraphRotated(r->side * 240 + 200, 263, 1.0, 0, skillImage(loader, kImageBarrier), 1, 0);
    SetBlendMode(0, 255);
    SetDrawColorScale(brightness_, brightness_, brightness_);
}

// What the rules depend on (see game/match/match_state.h).

// Everything held by value, for snapshots (see game/match/match_state.h).

void SkillOrrant::walkState(MatchStateVisitor& v) {
    // Only `x` and `y` go through `held`. Every other field goes through `rule`.
    v.rule("state", state);
    // The range matches the aim clamp in state 0.
    v.rule("column", column, 0, kFieldColumns - 3);
    v.rule("band alpha", bandAlpha);
    v.rule("pillar alpha", pillarAlpha);
    v.rule("band step", bandStep);
    v.rule("aim frames", aimFrames);
    v.rule("pillar width", pillarWidth);
    v.held("x", x);
    v.held("y", y);
    v.rule("angle", angle);
}

void SkillSaisen::walkState(MatchStateVisitor& v) {
    v.rule("state", state);
    v.rule("count", count);
    // The range matches the cap of `kMaxSkillLevel` coins.
    v.rule("coins", coins, 0, 3);
    v.rule("coins left", coinsLeft);
    v.rule("walk", walk);
    v.rule("coin y", coinY);
    v.rule("figure frame", figureFrame, 0, 2);
    v.rule("start x", startX);
}

void SkillDorvel::walkState(MatchStateVisitor& v) {
    v.rule("state", state);
    v.rule("pieces seen", piecesSeen);
    v.rule("count", count);
    v.rule("alpha", alpha);
    v.rule("brightness", brightness_);
}

// The constructor's face changes on the owner take effect when this is called.
std::shared_ptr<Skill> makeSkillOrrant(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillOrrant>(owner, loader);
}

std::shared_ptr<Skill> makeSkillSaisen(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillSaisen>(owner, loader);
}

std::shared_ptr<Skill> makeSkillDorvel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillDorvel>(owner, loader);
}
