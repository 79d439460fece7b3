// Vellis's skills. Each is a small state machine stepped once a frame by the rules engine and drawn by the
// match scene after the fields; timings are counted in updates.
#include "game/skills/skills_vellis.h"

#include <math.h>
#include <string.h>

#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/shell/loader.h"
#include "game/skills/facing.h"
#include "runtime/runtime.h"

namespace {

// Converts the knives' degree angles to radians for cos, sin and the rotated draw, and turns
// atan2's radians back into degrees by division.
constexpr double kRadiansPerDegree = 0.0174532925;

constexpr int kImageKnife = 355;
constexpr int kImageKnifeVellis = 356;  // three 160 x 256 figure frames side by side
constexpr int kImageCrash = 357;
constexpr int kImageBlind = 358;
constexpr int kImageTrickFigure = 359;
constexpr int kImageSquareFigure = 360;
constexpr int kSoundDoll = 37;
constexpr int kSoundTrick = 38;
constexpr int kSoundSquare = 39;

// Frame k of the figure sheet is cut at x = 160 * k, so frames 0, 1 and 2 start at 0, 160 and 320.
constexpr int kFigureWidth = 160;
constexpr int kFigureHeight = 256;

// The skill's own figure beside the caster's field: mirrored on side 0 (from the picture's turned copy, when it
// has one).
void drawFigure(int side, int graph) { DrawFigureHigh(side == 1 ? 500 : -20, 220, graph, side == 0); }

// Setting the handle to -1 afterwards makes a repeated call do nothing.
void releaseDerived(int& graph) {
    if (graph != -1) ReleaseGraph(graph, 0);
    graph = -1;
}

}  // namespace

// SkillDoll.

SkillDoll::SkillDoll(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {
    // The frames are derived before the null-owner return, so the destructor has the same three
    // handles to release either way; with no owner they are unmirrored.
    const bool mirrored = owner && owner->side == 0;
    for (int k = 0; k < 3; ++k)
        figureFrames_[k] = DeriveFacingFrame(skillImage(this->loader, kImageKnifeVellis), kFigureWidth * k, 0,
                                             kFigureWidth, kFigureHeight, mirrored, TurnedCopy::kBelow);
    if (!owner) return;
    const bool right = owner->side == 1;
    const int centreX = right ? 560 : 80;
    const int centreY = 416;
    // Left-side marks step 36 pixels leftwards from 214 to 106, right-side ones 36 pixels
    // rightwards from 336 to 444, and both alternate between the two heights.
    static const int kCrashX[2][kCrashMarks] = {{214, 178, 142, 106}, {336, 372, 408, 444}};
    static const int kCrashY[kCrashMarks] = {356, 406, 356, 406};
    for (int m = 0; m < kCrashMarks; ++m) {
        crash_[m].x = kCrashX[right ? 1 : 0][m];
        crash_[m].y = kCrashY[m];
    }
    // The knives wait in a spiral around the figure's hand.
    for (int k = 0; k < kKnives; ++k) {
        Knife& knife = knives_[k];
        // Angles step 15 degrees per knife: on side 1 from 195 down to -60, on side 0 from 345
        // round through 0 to 240 (345 + 255 = 600, mod 360).
        knife.angle = right ? 195 - 15 * k : (345 + 15 * k) % 360;
        knife.centreX = centreX;
        knife.centreY = centreY;
        // The radius grows 6 pixels per knife, so knife 0 sits on the centre and knife 17 sits 102
        // pixels out.
        targetX_[k] = cos(knife.angle * kRadiansPerDegree) * 6 * k + centreX;
        targetY_[k] = sin(knife.angle * kRadiansPerDegree) * 6 * k + centreY;
    }
    setSkillFace(*owner, kFaceHidden);
}

SkillDoll::~SkillDoll() {
    for (int& frame : figureFrames_) releaseDerived(frame);
}

void SkillDoll::update() {
    Player* o = owner();
    if (o == nullptr) return;
    switch (state_) {
        case 0:  // darken while the figure steps back
            // From 255 in steps of 5 this takes 31 updates to reach 100, leaving figureOffset_ at
            // -31; the next update switches to the second frame.
            if (brightness_ > 100) {
                brightness_ -= 5;
                --figureOffset_;
            } else {
                figureFrame_ = 1;
                state_ = 1;
            }
            break;
        case 1:  // pose
            // The pose lasts 30 counting updates plus the one that switches, and counter_ is reset
            // for the next state.
            if (counter_ < 30) {
                ++counter_;
            } else {
                state_ = 2;
                figureFrame_ = 2;
                counter_ = 0;
            }
            break;
        case 2:  // knives 1-17 appear, one every two frames
            if (counter_ < 35) {
                ++counter_;
                // Only even counts place a knife: counter_ 2 places knife 1 and counter_ 34 places
                // knife 17, so knife 0 is not moved here.
                if (counter_ % 2 == 0) {
                    Knife& knife = knives_[counter_ / 2];
                    knife.x = targetX_[counter_ / 2];
                    knife.y = targetY_[counter_ / 2];
                }
            } else {
                state_ = 3;
                counter_ = 0;
            }
            break;
        // Order matters: throwStep advances counter_ before fieldStep reads it. When throwStep
        // ends the phase it resets counter_ to 0, and fieldStep in that same update sees 0 % 20 ==
        // 0 and drops one more row; with the drops at 20, 40, 60 and 80 that makes five.
        case 3:
            throwStep(*o);
            fieldStep(*o);
            moveKnives();
            break;
        case 4:  // brighten while the figure comes back
            // Undoes the darkening step for step: 31 updates bring brightness_ back to 255 and
            // figureOffset_ back to 0, while the thrown knives keep flying.
            if (brightness_ < 255) {
                brightness_ += 5;
                ++figureOffset_;
            } else {
                state_ = 5;
            }
            moveKnives();
            break;
        case 5: finishSkill(*this); break;
        default: break;
    }
}

void SkillDoll::throwStep(const Player& owner) {
    // counter_ runs 1 to 89 across the phase; the update that finds 89 ends it instead of
    // counting.
    if (counter_ >= 89) {
        state_ = 4;
        counter_ = 0;
        return;
    }
    ++counter_;
    if (counter_ % 5 != 0) return;
    // Knives 17 down to 1 fly at points along the bottom of the caster's field, 8 pixels a frame.
    const int k = 18 - counter_ / 5;
    Knife& knife = knives_[k];
    const double tx = owner.side == 1 ? 512 - 9 * k : 128 + 9 * k;
    knife.angle = atan2(416 - knife.y, tx - knife.x) / kRadiansPerDegree;
    // On side 1 the drawn angle turns 180 degrees and the speed becomes 8 - 16 = -8; the two
    // cancel in vx and vy, so each thrown knife still heads for its target at 8 pixels a frame.
    // This relies on side being 0 or 1.
    if (owner.side == 1) knife.angle += 180;
    const double speed = 8 - 16 * owner.side;
    knife.vx = cos(knife.angle * kRadiansPerDegree) * speed;
    knife.vy = sin(knife.angle * kRadiansPerDegree) * speed;
}

void SkillDoll::fieldStep(Player& owner) {
    // Mark 0 shows from count 20, mark 1 from 40, mark 2 from 60 and mark 3 from 80; the largest
    // count, 89, gives m = 4, still within the four marks.
    const int m = counter_ / 20;
    if (m > 0) crash_[m - 1].visible = true;
    if (counter_ % 20 == 0) {
        // The whole field drops one row: the top row comes in empty, the bottom row is lost.
        memmove(owner.cells[1], owner.cells[0], sizeof(owner.cells[0]) * (kFieldRows - 1));
        memset(owner.cells[0], 0, sizeof(owner.cells[0]));
        playSkillSound(loader, kSoundDoll);
    }
    for (CrashMark& mark : crash_) {
        if (!mark.visible) continue;
        // A visible mark loses 15 alpha an update, fading from 255 to 0 in 17 updates and then
        // staying at 0.
        mark.alpha -= 15;
        if (mark.alpha < 0) mark.alpha = 0;
    }
}

void SkillDoll::moveKnives() {
    for (Knife& knife : knives_) {
        knife.x += knife.vx;
        knife.y += knife.vy;
    }
}

void SkillDoll::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    const int side = o->side;
    // The skill's own pieces are drawn at full colour; the scale is left at brightness_ at the
    // end, so whatever is drawn after them is dimmed.
    SetDrawColorScale(255, 255, 255);
    const int figure = figureFrames_[figureFrame_];
    // figureOffset_ is negative while the figure steps back, so on side 1 it moves right and on
    // side 0 left, both toward the screen edge.
    if (side == 1)
        DrawGraphAt(500 - figureOffset_, 220, figure, 1);
    else
        DrawGraphMirrored(figureOffset_ - 20, 220, figure, 1);
    for (const Knife& knife : knives_)
        DrawGraphRotated(static_cast<int>(knife.x), static_cast<int>(knife.y), 1.0, knife.angle * kRadiansPerDegree,
                         skillImage(loader, kImageKnife), 1, side == 0);
    for (const CrashMark& mark : crash_) {
        if (!mark.visible) continue;
        // Each mark uses its own alpha, and blending is reset after it so the next draw is not
        // faded.
        SetBlendMode(1, mark.alpha);
        DrawGraphAt(mark.x, mark.y, skillImage(loader, kImageCrash), 1);
        SetBlendMode(0, 255);
    }
    SetDrawColorScale(brightness_, brightness_, brightness_);
}

// SkillTrick.

SkillTrick::SkillTrick(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {
    // Uses the sheet's third frame, at x = 320, and like SkillDoll derives it before checking the
    // owner.
    figure_ = DeriveFacingFrame(skillImage(this->loader, kImageKnifeVellis), 2 * kFigureWidth, 0, kFigureWidth,
                                kFigureHeight, owner && owner->side == 0, TurnedCopy::kBelow);
    if (owner) setSkillFace(*owner, kFaceHidden);
}

SkillTrick::~SkillTrick() { releaseDerived(figure_); }

void SkillTrick::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    switch (state_) {
        case 0:  // darken, then the five rows are added
            // Falling by 2 from 255, brightness_ first drops below 96 after 80 updates (at 95);
            // the garbage is added once because the state changes in that update.
            if (brightness_ < 96) {
                state_ = 1;
                r->pendingGarbage += 5;
            } else {
                brightness_ -= 2;
            }
            break;
        case 1:  // the blind comes down
            setSkillFace(*r, kFaceCrisis);
            // countdown_ falls by 2 from 128, so the blind takes 64 updates to come down before
            // the sound plays.
            if (countdown_ <= 0) {
                state_ = 2;
                playSkillSound(loader, kSoundTrick);
            } else {
                countdown_ -= 2;
            }
            break;
        case 2:  // brighten
            setSkillFace(*r, kFaceCrisis);
            // From 95 in steps of 3 it takes 54 updates to pass 254.
            if (brightness_ > 254)
                state_ = 3;
            else
                brightness_ += 3;
            break;
        case 3:
            // state_ stays 3, so these settings are written again on each further update.
            o->state = kStateSkillOverBoth;
            setSkillFace(*o, kFaceNormal);
            r->state = kStateGarbage;
            setSkillFace(*r, kFaceNormal);
            r->faceFrame = 0;
            break;
        default: break;
    }
}

void SkillTrick::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    SetDrawColorScale(255, 255, 255);
    // The derived frame shows only while the blind is moving.
    drawFigure(o->side, state_ == 1 ? figure_ : skillImage(loader, kImageTrickFigure));
    // The blind covers the rival's side, its left edge at 250 for side 0 and 292 for side 1; its
    // top starts 128 pixels above 452 and reaches 452 as countdown_ runs out.
    const int left = r->side * 42 + 250;
    DrawGraphStretched(left, 452 - countdown_, left + 80, 452, skillImage(loader, kImageBlind), 1);
    SetDrawColorScale(brightness_, brightness_, brightness_);
}

// SkillSquare.

SkillSquare::SkillSquare(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {
    if (!owner) return;
    setSkillFace(*owner, kFaceHidden);
    owner->faceFrame = 0;
}

void SkillSquare::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    setSkillFace(*o, kFaceHidden);
    switch (state_) {
        case 0:
            // timer_ falls from 255 by 5 to exactly 100 in 31 updates; state 1 waits one update,
            // and state 2 raises it back to 255 in 31 more before the switch.
            if (timer_ <= 100)
                state_ = 1;
            else
                timer_ -= 5;
            break;
        case 1: state_ = 2; break;
        case 2:
            if (timer_ <= 254) {
                timer_ += 5;
                break;
            }
            // The switch: both sides take new pieces and play goes on with the rival's time stopped.
            state_ = 3;
            o->skillRunsWhileFalling = true;
            r->stopTime = true;
            o->state = kStateNextPiece;
            setSkillFace(*r, kFaceStopTime);
            r->state = kStateNextPiece;
            // The rival's piece count at the switch is the base its four pieces are counted from.
            piecesSeen_ = r->piecesTaken;
            timer_ = 0;
            break;
        case 3:
            // While the rival is stopped the sound repeats every 61 updates.
            if (timer_ == 60) {
                playSkillSound(loader, kSoundSquare);
                timer_ = 0;
            } else {
                ++timer_;
            }
            // More than 3 pieces since the switch means the fourth piece ends the stop.
            if (r->piecesTaken - piecesSeen_ > 3) state_ = 4;
            break;
        case 4:
            o->skillRunsWhileFalling = false;
            r->stopTime = false;
            setSkillFace(*r, kFaceNormal);
            // The caster's figure comes back with the end, as after every skill that hides it.
            setSkillFace(*o, kFaceNormal);
            // Flags and faces are restored before endFallingRun, and state 5 makes later updates
            // do nothing in the switch.
            endFallingRun(*o);
            state_ = 5;
            break;
        default: break;
    }
}

void SkillSquare::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    drawFigure(o->side, skillImage(loader, kImageSquareFigure));
}

// What the rules depend on (see game/match/match_state.h).

// The knives fly in floating point: looks, left out.
// Everything held by value, for snapshots (see game/match/match_state.h); the knives' flight included.

void SkillDoll::walkState(MatchStateVisitor& v) {
    v.rule("brightness", brightness_);
    // The bounds match the three entries of figureFrames_ that draw indexes.
    v.rule("figure frame", figureFrame_, 0, 2);
    v.rule("figure offset", figureOffset_);
    v.rule("counter", counter_);
    for (int i = 0; i < kCrashMarks; ++i) {
        CrashMark& mark = crash_[i];
        // Each mark and knife is entered under its index, and each enter is matched by a leave.
        v.enter("crash mark", i);
        v.rule("x", mark.x);
        v.rule("y", mark.y);
        v.rule("alpha", mark.alpha);
        v.rule("visible", mark.visible);
        v.leave();
    }
    for (int i = 0; i < kKnives; ++i) {
        Knife& knife = knives_[i];
        v.enter("knife", i);
        v.held("angle", knife.angle);
        v.held("centre x", knife.centreX);
        v.held("centre y", knife.centreY);
        v.held("spare", knife.spare);
        v.held("x", knife.x);
        v.held("y", knife.y);
        v.held("vx", knife.vx);
        v.held("vy", knife.vy);
        v.held("target x", targetX_[i]);
        v.held("target y", targetY_[i]);
        v.leave();
    }
    v.rule("state", state_);
}

void SkillTrick::walkState(MatchStateVisitor& v) {
    v.rule("brightness", brightness_);
    v.rule("countdown", countdown_);
    v.rule("state", state_);
}

void SkillSquare::walkState(MatchStateVisitor& v) {
    v.rule("pieces seen", piecesSeen_);
    v.rule("timer", timer_);
    v.rule("state", state_);
}

// The constructors accept a null owner, so the factories pass it on without checking.
std::shared_ptr<Skill> makeSkillDoll(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillDoll>(owner, loader);
}

std::shared_ptr<Skill> makeSkillTrick(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillTrick>(owner, loader);
}

std::shared_ptr<Skill> makeSkillSquare(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillSquare>(owner, loader);
}
