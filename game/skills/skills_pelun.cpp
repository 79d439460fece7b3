// Pelun's skills: the star fall into the rival's field, the beam that fills the caster's bottom rows, and the
// light beams that blast three columns out of every rival row. Each is a small state machine stepped once a
// frame by the rules engine and drawn by the match scene.
#include "game/skills/skills_pelun.h"

#include <initializer_list>

#include "game/match/block.h"
#include "game/match/match_random.h"
#include "game/match/match_state.h"
#include "game/shell/game_clock.h"
#include "game/shell/loader.h"
#include "game/skills/facing.h"
#include "runtime/runtime.h"

namespace {

enum Image {
    kImageSky = 335,
    kImageStar = 336,  // five stars, 336-340
    kImageCorvaneFigure = 341,
    kImageCorvaneBall = 342,
    kImageCorvaneBeam = 343,
    kImageCorvaneBeamTurn = 344,
    kImageCorvaneRing = 345,
    kImageBroom = 346,
};

enum Sound {
    kSoundStarLands = 29,
    kSoundBeam = 30,
    kSoundFly = 31,
    kSoundBlast = 32,
};

constexpr int kCell = 18;
constexpr int kMarkFrames = 18;
constexpr int kFigureWidth = 160;
constexpr int kFigureHeight = 256;

void setColourScale(int value) { SetDrawColorScale(value, value, value); }

// The millisecond count goes negative after 24.8 days of uptime; a plain % would then give negative frames.
int clockPhase(int modulus) {
    int r = gameMillisecondCount() % modulus;
    return r < 0 ? r + modulus : r;
}

}  // namespace

// SkillVintrel

SkillVintrel::SkillVintrel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader), rival_(owner ? owner->getEnemy() : nullptr) {
    // Each star waits five rows above the field; the column comes from the match generator, so the
    // choice is part of the rules state, not looks.
    for (Star& star : stars) {
        star.cell.x = matchRandomInt(kFieldColumns - 1);
        star.cell.y = -5;
    }
}

// Returns without stepping while either player is gone; state 3 keeps writing the end state to the
// owner every frame it is called.
void SkillVintrel::update() {
    Player* o = owner();
    std::shared_ptr<Player> r = rival_.lock();
    if (o == nullptr || !r) return;
    switch (state) {
        case 0:
            // Brightness falls by 3 a frame while above 100 and the sky rises with it, so the
            // sky's alpha climbs by as much as the scene darkens.
            if (brightness_ <= 100) {
                state = 1;
            } else {
                brightness_ -= 3;
                skyAlpha += 3;
            }
            break;
        case 1: {
            // Every star, not only the last one started: a later star can land and fade while an earlier one
            // still falls towards a lower floor, and that one must not vanish without its block.
            bool allFaded = true;
            // A star not yet started still has alpha 255, so this loop also holds the state until
            // the tenth star has been released and faded.
            for (const Star& star : stars)
                if (star.alpha >= 1) allFaded = false;
            if (allFaded) {
                state = 2;
                break;
            }
            // Star m is released when count reaches 20*m: star 0 at once, star 9 at count 180;
            // later values of m release nothing.
            int m = count / 20;
            if (m < kStars) stars[m].falling = true;
            for (Star& star : stars) {
                star.angle += 5;
                if (star.landed) {
                    // Fading by 17 from 255 takes 15 frames to reach 0 and end the star.
                    star.alpha -= 17;
                } else if (star.falling) {
                    // Six pixels a frame over an 18-pixel row: subStep runs 6, 12, 0, so the star
                    // steps one row every third frame.
                    star.subStep = (star.subStep + 6) % kCell;
                    if (star.subStep == 0) {
                        int column = star.cell.x;
                        int row = star.cell.y;
                        // The test looks at the row below: when it is taken, the star becomes a
                        // block in its current row, and only if that row is inside the field, so a
                        // star that stops above the top leaves nothing.
                        if (r->occupied(row + 1, column)) {
                            if (row >= 0 && row < kFieldRows) r->cells[row][column] = kCellBlock;
                            star.landed = true;
                            playSkillSound(loader, kSoundStarLands);
                        }
                        star.cell.y = row + 1;
                    }
                }
            }
            // Count only advances during this state, so it alone sets the release times.
            ++count;
            break;
        }
        case 2:
            if (brightness_ < 255) {
                brightness_ += 3;
                skyAlpha -= 3;
            } else {
                state = 3;
            }
            break;
        default:
            // Colour is restored before the owner's state is set, so nothing is left darkened once
            // the skill ends.
            setColourScale(255);
            o->state = kStateSkillOverBoth;
            break;
    }
}

void SkillVintrel::draw() {
    std::shared_ptr<Player> r = rival_.lock();
    if (owner() == nullptr || !r) return;
    setColourScale(255);
    // Each star is drawn with its own alpha, so landed stars fade one by one; the angle goes from
    // degrees to radians, and k % 5 cycles the five star pictures.
    if (state == 1) {
        for (int k = 0; k < kStars; ++k) {
            const Star& star = stars[k];
            SetBlendMode(1, star.alpha);
            // Screen position: the rival's field starts 240 pixels further right per side, then 18
            // pixels per column and per row, with subStep adding the fall within the row.
            DrawGraphRotated(r->side * 240 + star.cell.x * kCell + 119, star.subStep + star.cell.y * kCell + 45, 1.0,
                             (star.angle % 360) * 0.017453277777777776, skillImage(loader, kImageStar + k % 5), 1, 0);
            SetBlendMode(0, 255);
        }
    }
    // The sky still covers the scene while it brightens in state 2, fading with skyAlpha.
    if (state <= 2) {
        SetBlendMode(1, skyAlpha);
        DrawGraphAt(0, 0, skillImage(loader, kImageSky), 1);
        SetBlendMode(0, 255);
    }
    // Leaves the colour scale at the skill's brightness for whatever is drawn after it.
    setColourScale(brightness_);
}

// SkillCorvane

SkillCorvane::SkillCorvane(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {
    // Side 0 draws the figure mirrored: its frames come from the turned copy when the sheet has one.
    int sheet = skillImage(loader, kImageCorvaneFigure);
    // The figure faces the field: mirrored on side 0, as drawn on side 1.
    const bool mirrored = owner && owner->side == 0;
    for (int k = 0; k < kFigureFrames; ++k)
        figureFrames_[k] =
            DeriveFacingFrame(sheet, kFigureWidth * k, 0, kFigureWidth, kFigureHeight, mirrored, TurnedCopy::kBelow);
    if (!owner) return;
    setSkillFace(*owner, kFaceHidden);
    if (std::shared_ptr<Player> r = owner->getEnemy()) r->faceFrame = 0;
}

SkillCorvane::~SkillCorvane() {
    // Only frames that were derived are released; -1 marks one that was not.
    for (int frame : figureFrames_)
        if (frame != -1) ReleaseGraph(frame, 0);
}

void SkillCorvane::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    switch (state) {
        case 0:
            // State 0 waits 31 frames, then shows figure frame 1.
            if (count < 30) {
                ++count;
            } else {
                ++figureFrame;
                count = 0;
                state = 1;
            }
            break;
        case 1:
            // The wind-up lasts 81 frames, dimming by 2 a frame down to 100, then the beam starts
            // with figure frame 2.
            if (count >= 80) {
                ++figureFrame;
                count = 0;
                state = 2;
                playSkillSound(loader, kSoundBeam);
            } else {
                ++count;
                if (brightness_ > 100) brightness_ -= 2;
            }
            break;
        case 2:
            // Maps the clock into 0-2, the ring's frame, within each 300 ms.
            ringFrame = clockPhase(300) / 100;
            if (count >= 100) {
                state = 3;
            } else {
                ++count;
                // Growing by 6 a frame, the beam reaches its full 288 after 48 of the 100 frames.
                if (beamHeight < 288) beamHeight += 6;
            }
            break;
        case 3:
            setSkillFace(*r, kFaceLose);
            ringFrame = clockPhase(300) / 100;
            // In the second half of each 200 ms the figure flips between frames 2 and 3 on every
            // frame.
            if (clockPhase(200) / 100 == 1 && (figureFrame == 2 || figureFrame == 3)) figureFrame ^= 1;
            // Count goes from 100 to 300 in steps of 2: 100 frames of firing before the fill.
            if (count >= 300)
                state = 4;
            else
                count += 2;
            break;
        case 4:
            setSkillFace(*r, kFaceLose);
            // Whatever was there goes, skill chips included: three full rows for the caster's next lock.
            for (int row = kFieldRows - 3; row < kFieldRows; ++row)
                for (int column = 0; column < kFieldColumns; ++column) o->cells[row][column] = kCellBlock;
            figureFrame = 1;
            state = 5;
            break;
        case 5:
            setSkillFace(*r, kFaceLose);
            // Count enters at 300 and falls by one a frame, so the fade runs until it reaches 150;
            // the beam shrinks by 3 a frame from 288 and is gone after 96 frames.
            if (count <= 150) {
                state = 6;
            } else {
                // The fade runs 150 frames but full brightness comes after 52: hold it there.
                brightness_ += 3;
                if (brightness_ > 255) brightness_ = 255;
                alpha -= 2;
                --count;
                if (beamHeight > 0) beamHeight -= 3;
            }
            break;
        default:
            setColourScale(255);
            o->faceFrame = 0;
            o->state = kStateSkillOverBoth;
            setSkillFace(*o, kFaceNormal);
            setSkillFace(*r, kFaceNormal);
            break;
    }
}

void SkillCorvane::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    // figureFrame stays 0-3 in every state, so it always indexes the array.
    int frame = figureFrames_[figureFrame];
    if (o->side == 1)
        DrawGraphAt(500, 220, frame, 1);
    else
        DrawGraphMirrored(-20, 220, frame, 1);
    // The first wait and the end show the figure alone and leave the colour scale as they find it.
    if (state < 1 || state > 5) return;
    // The beam, ring and ball are drawn only from state 2 to state 5.
    if (state >= 2) {
        setColourScale(255);
        // Keeps the beam centred on y 422 while it grows: at height 96, y1 = 96 + 278 = 374 and
        // the bottom is 470.
        int y1 = (288 - beamHeight) / 2 + 278;
        if (o->side == 0)
            DrawGraphStretched(40, y1, 680, y1 + beamHeight, skillImage(loader, kImageCorvaneBeam), 1);
        else
            DrawGraphStretched(-40, y1, 600, y1 + beamHeight, skillImage(loader, kImageCorvaneBeamTurn), 1);
        SetBlendMode(1, alpha);
        DrawFacingFrame(o->side == 0 ? 80 : 180, 280, skillImage(loader, kImageCorvaneRing), 0, ringFrame * 288, 380,
                        288, o->side == 1, TurnedCopy::kRight);
        DrawGraphAt(o->side == 0 ? 80 : 502, 395, skillImage(loader, kImageCorvaneBall), 1);
        SetBlendMode(0, 255);
    }
    setColourScale(brightness_);
}

// SkillGrakel

SkillGrakel::SkillGrakel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader)
    : Skill(owner, loader) {
    if (!owner) return;
    // Side 0 puts the figure at x -20 and side 1 at x 500.
    figure = Point(owner->side * 520 - 20, 220);
    std::shared_ptr<Player> r = owner->getEnemy();
    if (!r) return;
    setSkillFace(*owner, kFaceHidden);
    static const int kColours[kBeams][3] = {
        {200, 50, 50}, {50, 200, 50}, {50, 50, 200}, {50, 125, 125}, {125, 50, 125},
    };
    for (int i = 0; i < kBeams; ++i) {
        // Beams start 2 pixels apart at the rival's side of the screen.
        beams[i].x = 198 + 2 * i + 240 * r->side;
        beams[i].colour = RgbToScreenPixel(kColours[i][0], kColours[i][1], kColours[i][2]);
    }
    for (Point& star : starPositions) {
        // Starting positions come from the runtime's generator, not the match's, so they never
        // change the rules.
        star.y = (RandomInt(5) + 10) * 50;
        star.x = r->side * 240 + RandomInt(9) * kCell + 119;
    }
    playSkillSound(loader, kSoundFly);
    r->faceFrame = 0;
}

// The beams' wander and the stars are looks: they draw from the runtime's generator, the blast from the match's.
void SkillGrakel::jitterBeams(int rivalSide) {
    // Beams stay in the 144 pixels from side*240+110 to side*240+254, moving 3 or more pixels left
    // or right each frame.
    int left = rivalSide * 240 + 110;
    int right = rivalSide * 240 + 254;
    for (Beam& beam : beams) {
        int direction = RandomInt(1) == 1 ? 1 : -1;
        beam.x += direction * (RandomInt(3) + 3);
        if (beam.x < left) beam.x = left;
        if (beam.x > right) beam.x = right;
    }
}

void SkillGrakel::moveStars(int rivalSide) {
    for (Point& star : starPositions) {
        star.y -= 10;
        // A star that rises more than 40 pixels above the screen comes back in below it at a new
        // random column.
        if (star.y < -40) {
            star.y = RandomInt(5) * 50 + 500;
            star.x = rivalSide * 240 + RandomInt(9) * kCell + 119;
        }
    }
    for (int& angle : starAngles) angle = (angle + 10) % 360;
}

void SkillGrakel::update() {
    Player* o = owner();
    if (o == nullptr) return;
    std::shared_ptr<Player> r = o->getEnemy();
    if (!r) return;
    switch (state) {
        case 0:
            // Both flights match: brightness 255 falls by 2 to 99 in 78 frames, moving the figure
            // up 780 pixels; in state 6 it climbs by 1 to 255 in 156 frames, moving it down 5 a
            // frame, so it returns to its starting y.
            if (brightness_ <= 100) {
                state = 1;
            } else {
                brightness_ -= 2;
                figure.y -= 10;
            }
            break;
        case 1:
            // At 5 a frame from 0, the beams pass 451 at 455, after 91 frames.
            if (beams[0].height > 451) {
                state = 2;
                playSkillSound(loader, kSoundBeam);
            } else {
                for (Beam& beam : beams) beam.height += 5;
            }
            break;
        case 2:
            if (count >= 200) {
                state = 3;
                playSkillSound(loader, kSoundBlast);
            } else {
                // Widths grow from 4 to 36 in the first 32 of the 200 frames.
                if (beams[0].width < 36)
                    for (Beam& beam : beams) ++beam.width;
                ++count;
            }
            jitterBeams(r->side);
            moveStars(r->side);
            break;
        case 3:
            setSkillFace(*r, kFaceLose);
            for (int row = 0; row < kFieldRows; ++row) {
                // One draw from the match generator per row picks evenly spaced columns: j = 1
                // blasts columns 1, 4 and 7; empty cells stay empty.
                int j = matchRandomInt(3);
                for (int column : {j, j + 3, j + 6})
                    if (r->cells[row][column] != kCellEmpty) r->cells[row][column] = kCellMarked;
            }
            state = 4;
            moveStars(r->side);
            break;
        case 4:
            setSkillFace(*r, kFaceLose);
            // Counts the rival's clearFrames up to kMarkFrames, then empties the marked cells and
            // resets it to 0.
            if (r->clearFrames < kMarkFrames) ++r->clearFrames;
            if (r->clearFrames >= kMarkFrames) {
                r->clearFrames = 0;
                // Holes stay holes: nothing above a blasted cell falls.
                for (auto& row : r->cells)
                    for (int& cell : row)
                        if (cell == kCellMarked) cell = kCellEmpty;
                state = 5;
            }
            jitterBeams(r->side);
            moveStars(r->side);
            break;
        case 5:
            setSkillFace(*r, kFaceLose);
            // Width drops from 36 to 0 in 36 frames, and each beam's a falls by 2 a frame with it.
            if (beams[0].width <= 0) {
                state = 6;
            } else {
                for (Beam& beam : beams) {
                    --beam.width;
                    beam.a -= 2;
                }
            }
            moveStars(r->side);
            break;
        case 6:
            setSkillFace(*r, kFaceLose);
            if (brightness_ > 254) {
                state = 7;
            } else {
                ++brightness_;
                figure.y += 5;
            }
            break;
        default:
            setColourScale(255);
            o->state = kStateSkillOverBoth;
            setSkillFace(*o, kFaceNormal);
            setSkillFace(*r, kFaceNormal);
            break;
    }
}

void SkillGrakel::drawBeams() {
    setColourScale(255);
    // All beams share beams[0]'s a, since every beam changes it by the same amount.
    SetBlendMode(2, beams[0].a);
    for (const Beam& beam : beams) {
        int w = beam.width;
        // Three rectangles per beam from outer to inner: at width 36, w/5 is 7, giving x-14 to
        // x+80, x-7 to x+65, then x to x+36.
        for (int n = 2; n >= 0; --n)
            DrawRectangle(beam.x - n * (w / 5), beam.y, beam.x + (n + 1) * w - n * n * (w / 5), beam.y + beam.height,
                          beam.colour, 1);
    }
    SetBlendMode(0, 255);
    setColourScale(brightness_);
}

void SkillGrakel::draw() {
    Player* o = owner();
    if (o == nullptr) return;
    // The figure shows only while flying off and back; the beams and stars take the states
    // between.
    if (state == 0 || state >= 6) {
        setColourScale(255);
        DrawFigureHigh(figure.x, figure.y, skillImage(loader, kImageBroom), o->side == 0);
    } else {
        drawBeams();
        if (state >= 2) {
            setColourScale(255);
            SetBlendMode(1, beams[0].a * 3);
            for (int i = 0; i < kStars; ++i)
                DrawGraphRotated(starPositions[i].x, starPositions[i].y, 2.0, starAngles[i] * 0.0174532925,
                                 skillImage(loader, kImageStar + i), 1, 0);
            SetBlendMode(0, 255);
        }
    }
    setColourScale(brightness_);
}

// What the rules depend on (see game/match/match_state.h).

// The beams' x and the stars' places come from the runtime's generator: looks, left out.
// Everything held by value, for snapshots (see game/match/match_state.h).

void SkillVintrel::walkState(MatchStateVisitor& v) {
    // The column is checked against 0 to kFieldColumns - 1, since update uses it to index the
    // rival's cells.
    for (int i = 0; i < kStars; ++i) {
        Star& star = stars[i];
        v.enter("star", i);
        v.rule("column", star.cell.x, 0, kFieldColumns - 1);
        v.rule("row", star.cell.y);
        v.rule("sub step", star.subStep);
        v.rule("alpha", star.alpha);
        v.rule("angle", star.angle);
        v.rule("falling", star.falling);
        v.rule("landed", star.landed);
        v.leave();
    }
    v.rule("state", state);
    v.rule("count", count);
    v.rule("sky alpha", skyAlpha);
    v.rule("brightness", brightness_);
}

void SkillCorvane::walkState(MatchStateVisitor& v) {
    v.rule("state", state);
    v.rule("count", count);
    v.rule("alpha", alpha);
    v.rule("beam height", beamHeight);
    // ringFrame comes from the clock as 0-2.
    v.held("ring frame", ringFrame, 0, 2);
    v.held("figure frame", figureFrame, 0, kFigureFrames - 1);
    v.rule("brightness", brightness_);
}

void SkillGrakel::walkState(MatchStateVisitor& v) {
    v.rule("state", state);
    v.rule("count", count);
    v.rule("brightness", brightness_);
    v.rule("figure x", figure.x);
    v.rule("figure y", figure.y);
    for (int i = 0; i < kBeams; ++i) {
        Beam& beam = beams[i];
        v.enter("beam", i);
        v.rule("a", beam.a);
        // Beam x moves by the runtime's generator in jitterBeams, and y and colour never change
        // after the constructor.
        v.held("x", beam.x);
        v.held("y", beam.y);
        v.rule("width", beam.width);
        v.rule("height", beam.height);
        v.held("colour", beam.colour);
        v.leave();
    }
    v.rule("star angles", starAngles);
    for (int i = 0; i < kStars; ++i) {
        v.enter("star", i);
        // Star places, like beam x, come from the runtime's generator and only change what is
        // drawn.
        v.held("x", starPositions[i].x);
        v.held("y", starPositions[i].y);
        v.leave();
    }
}

// The three factories return the skill, shared, for the caller to install.
std::shared_ptr<Skill> makeSkillVintrel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillVintrel>(owner, loader);
}

std::shared_ptr<Skill> makeSkillCorvane(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillCorvane>(owner, loader);
}

std::shared_ptr<Skill> makeSkillGrakel(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    return std::make_shared<SkillGrakel>(owner, loader);
}
