// Obren's skills. Telvix and Ossive run while both sides are held and end with state 8; Doubles darkens,
// shows Obren's figure, then lets play go on with the caster's garbage doubled and ends with state 9.
#include "game/skills/skills_obren.h"

#include <algorithm>

#include "game/match/block.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/player_processer.h"
#include "game/shell/loader.h"
#include "game/skills/facing.h"
#include "runtime/runtime.h"

namespace {

// These are looked up through the loader. Telvix turns its sheet into five frames up front.
constexpr int kImageTelvix = 361;
constexpr int kImageOssiveCut = 362;
constexpr int kImageOssiveSlash = 363;
constexpr int kImageDoublesFigure = 259;
constexpr int kSoundSlash = 40;
constexpr int kSoundDoubles = 41;

// All three skills darken by 5 a step from 255, which takes 31 steps to reach this value.
constexpr int kDarkest = 100;
constexpr int kMarkFrames = 18;

// Applies one value to all three channels. The draws use it to restore the skill's darkness after
// drawing their own images at full colour.
void setBrightness(int brightness) { SetDrawColorScale(brightness, brightness, brightness); }

// These are the cell kinds the skills treat as content. Other values are neither searched for nor
// marked.
bool holdsBlockOrChip(int cell) { return cell == kCellBlock || cell == kCellChip; }

}  // namespace

// SkillTelvix

SkillTelvix::SkillTelvix(const std::shared_ptr<Player>& owner, std::shared_ptr<Loader> loader)
    : Skill(owner, std::move(loader)) {
    // Side 0 draws the slash mirrored: from the turned copy of its frames when the sheet has one.
    int sheet = skillImage(this->loader, kImageTelvix);
    const bool mirrored = owner && owner->side == 0;
    // Cuts five 320×160 frames stacked down the sheet.
    for (int k = 0; k < 5; ++k) frames_[k] = DeriveFacingFrame(sheet, 0, 160 * k, 320, 160, mirrored, TurnedCopy::kRight);
    if (!owner) return;
    setSkillFace(*owner, kFaceHidden);
    if (std::shared_ptr<Player> rival = owner->getEnemy()) rival->faceFrame = 0;
    // Finds the highest row holding content. The `topRow_ == 21` test stops the outer loop once a
    // row is found, because the `break` only leaves the column loop. With an empty field,
    // `topRow_` keeps its starting value.
    for (int r = 0; r < kFieldRows && topRow_ == 21; ++r)
        for (int c = 0; c < kFieldColumns; ++c)
            if (holdsBlockOrChip(owner->cells[r][c])) {
                topRow_ = r;
                break;
            }
    // Places the slash level with the top row, but no lower than 292. Row 3 gives 110, and row 14
    // would give 308, which becomes 292.
    slashY_ = std::min(topRow_ * 18 + 56, 292);
}

SkillTelvix::~SkillTelvix() {
    for (int frame : frames_)
        if (frame != -1) ReleaseGraph(frame, 0);
}

// The slash covers four rows from the top row, cut short at the field's bottom.
int SkillTelvix::lastRow() const { return std::min(topRow_ + 4, kFieldRows) - 1; }

void SkillTelvix::update() {
    Player* o = owner();
    if (o == nullptr) return;
    switch (state_) {
        case 0:
            if (brightness_ <= kDarkest)
                state_ = 1;
            else
                brightness_ -= 5;
            break;
        case 1:
            // Waits 19 updates, during which the draw steps through all five frames at four
            // updates each. After that it holds the last frame.
            if (frameCount_ > 18) {
                for (int r = topRow_; r <= lastRow(); ++r)
                    for (int c = 0; c < kFieldColumns; ++c)
                        if (holdsBlockOrChip(o->cells[r][c])) o->cells[r][c] = kCellMarked;
                o->clearFrames = 0;
                state_ = 2;
                playSkillSound(loader, kSoundSlash);
            } else {
                ++frameCount_;
            }
            break;
        case 2:
            // Unlike Orrant, the cells empty on the update after the counter reaches 18, so the
            // mark shows for 19 updates.
            if (o->clearFrames < kMarkFrames) {
                ++o->clearFrames;
            } else {
                o->clearFrames = 0;
                for (int r = topRow_; r <= lastRow(); ++r)
                    for (int c = 0; c < kFieldColumns; ++c)
                        if (o->cells[r][c] == kCellMarked) o->cells[r][c] = kCellEmpty;
                state_ = 3;
            }
            break;
        case 3:
            // Brightens from 100 in steps of 5 and stops at exactly 255.
            if (brightness_ > 254)
                state_ = 4;
            else
                brightness_ += 5;
            break;
        case 4: finishSkill(*this); break;
        default: break;
    }
}

void SkillTelvix::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    setBrightness(255);
    // The frame index is capped at 4, so frame counts beyond 19 keep the last frame.
    int frame = frames_[std::min(frameCount_ / 4, 4)];
    // Side 1 draws the slash plainly at x 340. Side 0 draws it mirrored at x -20.
    if (o->side == 1)
        DrawGraphAt(340, slashY_, frame, 1);
    else
        DrawGraphMirrored(-20, slashY_, frame, 1);
    setBrightness(brightness_);
}

// SkillOssive

SkillOssive::SkillOssive(const std::shared_ptr<Player>& owner, std::shared_ptr<Loader> loader)
    : Skill(owner, std::move(loader)) {
    // Every trail entry starts at the slash's start height, so the afterimages begin stacked on
    // the slash.
    std::fill(trail_, trail_ + kTrailLength, kSlashStart);
    if (owner) setSkillFace(*owner, kFaceHidden);
}

SkillOssive::~SkillOssive() = default;

void SkillOssive::cutField(Player& player) {
    // Runs before the shift, so the shift works on the field as `cascadeCells` leaves it.
    PlayerProcesser::cascadeCells(player);
    for (int r = 0; r < kFieldRows; ++r) {
        int* row = player.cells[r];
        // Moves content two columns outward from the centre. For example, column 4 goes to column
        // 2 and column 5 goes to column 7. The old contents of columns 0, 1, 8 and 9 are
        // overwritten.
        for (int c = 0; c < 3; ++c) row[c] = row[c + 2];
        // Must run from 9 down to 7, so that column 7 is read as a source before it is written.
        for (int c = 9; c >= 7; --c) row[c] = row[c - 2];
        for (int c = 3; c <= 6; ++c) row[c] = kCellEmpty;
    }
}

void SkillOssive::update() {
    Player* o = owner();
    if (o == nullptr) return;
    switch (state_) {
        case 0:
            if (brightness_ <= kDarkest)
                state_ = 1;
            else
                brightness_ -= 5;
            break;
        case 1:
            // Shifting first means `trail_[k]` holds the slash height from k updates earlier.
            for (int k = kTrailLength - 1; k >= 1; --k) trail_[k] = trail_[k - 1];
            if (y_ < kSlashRest) y_ += 18;
            // The slash has rested at the bottom for the whole length of its trail.
            if (trail_[kTrailLength - 1] == y_) {
                state_ = 2;
                cutField(*o);
                playSkillSound(loader, kSoundSlash);
            }
            trail_[0] = y_;
            // Cycles 0 to 8 during the fall. State 2 counts on from wherever it stopped, so its
            // length varies by up to nine updates.
            frameCount_ = (frameCount_ + 1) % 9;
            break;
        case 2:
            if (frameCount_ > 28) {
                state_ = 3;
            } else {
                alpha_ -= 5;
                ++frameCount_;
            }
            break;
        case 3:
            // Brightness snaps back to full here, without the fade Telvix uses.
            brightness_ = 255;
            setBrightness(255);
            setSkillFace(*o, kFaceNormal);
            o->state = kStateSkillOverBoth;
            break;
        default: break;
    }
}

void SkillOssive::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    setBrightness(255);
    if (state_ == 1) {
        // Each pair is a trail index and an alpha, so older positions are drawn fainter. Index 18
        // needs a trail of at least 19 entries.
        static const int kAfterimages[6][2] = {{18, 16}, {15, 40}, {12, 64}, {9, 88}, {6, 112}, {3, 136}};
        int x = o->side * 240 + 120;
        int slash = skillImage(loader, kImageOssiveSlash);
        for (const auto& a : kAfterimages) {
            SetBlendMode(1, a[1]);
            DrawGraphAt(x, trail_[a[0]], slash, 1);
        }
        SetBlendMode(0, 255);
        DrawGraphAt(x, y_, slash, 1);
    } else if (state_ == 2) {
        SetBlendMode(1, alpha_);
        const int image = skillImage(loader, kImageOssiveCut);
        // Shows one 102-pixel-wide slice of the cut image. The slice advances every 10 counts.
        DrawGraphPart(o->side * 240 + 150, 0, (frameCount_ / 10) * 102, 0, 102, 480, image, 1, 0);
        SetBlendMode(0, 255);
    }
    setBrightness(brightness_);
}

// SkillDoubles

SkillDoubles::SkillDoubles(const std::shared_ptr<Player>& owner, std::shared_ptr<Loader> loader)
    : Skill(owner, std::move(loader)) {
    int side = owner ? owner->side : 0;
    // Side 0 moves from -20 to -50 in steps of -3. Side 1 moves from 500 to 530 in steps of 3.
    x_ = side * 520 - 20;
    xStep_ = side * 6 - 3;
    xEnd_ = side * 580 - 50;
    if (owner) setSkillFace(*owner, kFaceOwnPose);
}

SkillDoubles::~SkillDoubles() = default;

void SkillDoubles::update() {
    Player* o = owner();
    if (o == nullptr) return;
    switch (state_) {
        case 0:
            if (brightness_ <= kDarkest) {
                state_ = 1;
                playSkillSound(loader, kSoundDoubles);
                // Doubling is switched on as soon as the darkening ends, before play resumes.
                o->doubleAttack = true;
            } else {
                brightness_ -= 5;
            }
            break;
        case 1:
            // Ten steps: the figure slides 30 pixels outward while it fades in.
            if (x_ == xEnd_) {
                state_ = 2;
            } else {
                alpha_ += 15;
                x_ += xStep_;
            }
            break;
        case 2:
            if (brightness_ <= 254) {
                brightness_ += 5;
            } else {
                std::shared_ptr<Player> rival = o->getEnemy();
                // Without a rival the skill stays in state 2 and tries again on the next update.
                if (!rival) return;
                state_ = 3;
                o->skillRunsWhileFalling = true;
                o->state = kStateNextPiece;
                rival->state = kStateNextPiece;
                // Unlike Dorvel, the count here is of the caster's own pieces.
                piecesSeen_ = o->piecesTaken;
            }
            break;
        case 3:
            // Ends once the caster has taken more than `kPieces` pieces since the switch.
            if (o->piecesTaken - piecesSeen_ > kPieces) state_ = 4;
            break;
        case 4:
            // Doubling ends before the falling run does. State 4 repeats both steps on every later
            // update.
            o->doubleAttack = false;
            endFallingRun(*o);
            break;
        default: break;
    }
}

void SkillDoubles::draw() {
    Player* o = owner();
    // Only the figure's slide and the brightening draw; the darkening before them counts down unseen.
    if (o == nullptr || state_ < 1 || state_ > 2) return;
    setBrightness(255);
    SetBlendMode(1, alpha_);
    DrawFigureHigh(x_, 220, skillImage(loader, kImageDoublesFigure), o->side == 0);
    SetBlendMode(0, 255);
    setBrightness(brightness_);
}

// What the rules depend on (see game/match/match_state.h).

// Everything held by value, for snapshots (see game/match/match_state.h).

void SkillTelvix::walkState(MatchStateVisitor& v) {
    // Every field goes through `rule`, including the draw-only `slashY_`.
    v.rule("top row", topRow_);
    v.rule("slash y", slashY_);
    v.rule("frame count", frameCount_);
    v.rule("brightness", brightness_);
    v.rule("state", state_);
}

void SkillOssive::walkState(MatchStateVisitor& v) {
    v.rule("trail", trail_);
    v.rule("y", y_);
    v.rule("frame count", frameCount_);
    v.rule("alpha", alpha_);
    v.rule("brightness", brightness_);
    v.rule("state", state_);
}

void SkillDoubles::walkState(MatchStateVisitor& v) {
    v.rule("pieces seen", piecesSeen_);
    v.rule("brightness", brightness_);
    v.rule("state", state_);
    v.rule("x", x_);
    v.rule("x step", xStep_);
    v.rule("x end", xEnd_);
    v.rule("alpha", alpha_);
}

// Factories for the class table.

std::shared_ptr<Skill> makeSkillTelvix(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    // Telvix's constructor scans the owner's field when this is called, so the slash aims at the
    // field as it is at that moment.
    return std::make_shared<SkillTelvix>(owner, loader);
}

std::shared_ptr<Skill> makeSkillOssive(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillOssive>(owner, loader);
}

std::shared_ptr<Skill> makeSkillDoubles(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillDoubles>(owner, loader);
}
