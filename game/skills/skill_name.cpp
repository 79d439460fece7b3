// The current skill-name banner: its creation, its zoom, rise and fade, and its drawing.
#include "game/skills/skill_name.h"

#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/shell/loader.h"
#include "runtime/runtime.h"

namespace {
// Only one banner at a time. show and setCurrent replace it, and clearCurrent empties it.
std::shared_ptr<SkillName> currentBanner;
// Set by setLoader and handed to each banner that show makes. A banner made before that has no
// Loader and draws nothing.
std::shared_ptr<Loader> bannerLoader;
constexpr int kFirstBannerEntry = 73;
constexpr int kUnderlineEntry = 52;
}  // namespace

// vx is -6 for side 0 and +6 for side 1. image is 73 + 3 * character + level; for example,
// character 2 at level 1 gives 80. lineX is 0 or 464.
SkillName::SkillName(std::shared_ptr<Loader> loaderIn, int casterSide, int character, int skillLevel)
    : loader(std::move(loaderIn)),
      side(casterSide),
      vx(casterSide * 12 - 6),
      image(kFirstBannerEntry + 3 * character + skillLevel),
      lineX(side * 464) {
    int w = 0, h = 0;
    // A missing image leaves a 0 x 0 banner that still runs its course.
    if (!loader || GetGraphDimensions(loader->image(image), &w, &h) != 0) w = h = 0;
    setImageSize(w, h);
}

void SkillName::setImageSize(int w, int h) {
    width = w;
    height = h;
    // The zoom lasts d frames; a banner 630 pixels wide or more would give none, so d is at least 1.
    int d = (320 - width / 2) / 6;
    if (d < 1) d = 1;
    scaleStep = 2.0 / d;
    alphaStep = 155 / d;
}

void SkillName::setLoader(const std::shared_ptr<Loader>& loader) { bannerLoader = loader; }

void SkillName::show(const Player& player) {
    // The banner shows the player's level at the moment of the call.
    currentBanner = std::make_shared<SkillName>(bannerLoader, player.side, player.character, player.skillLevel);
}

void SkillName::setCurrent(const std::shared_ptr<SkillName>& banner) { currentBanner = banner; }

void SkillName::clearCurrent() { currentBanner.reset(); }

const std::shared_ptr<SkillName>& SkillName::current() { return currentBanner; }

void SkillName::step() {
    if (currentBanner) currentBanner->stepOnce();
}

void SkillName::draw() {
    if (currentBanner) currentBanner->drawOnce();
}

void SkillName::stepOnce() {
    switch (phase) {
    case 0:
        // Tested before the move, so the centre ends 1 to 6 pixels past the limit.
        if (x < width / 2 + 10 || x > 630 - width / 2) {
            phase = 1;
            scale = 1.0;
            vy = -6;
            alpha = 255;
        } else {
            alpha += alphaStep;
            scale -= scaleStep;
            x += vx;
        }
        break;
    case 1:
        // The banner rises 6 per frame until y < height / 2 + 10, then holds. Phase 2 has no case,
        // so it stays until something sets phase 3.
        if (y < height / 2 + 10)
            phase = 2;
        else
            y += vy;
        break;
    case 3:
        // Fades by 5 per frame. Phase 4 makes drawOnce draw nothing.
        if (alpha > 0)
            alpha -= 5;
        else
            phase = 4;
        break;
    default:
        break;
    }
}

void SkillName::drawOnce() const {
    if (phase == 4 || !loader) return;
    int r, g, b;
    // The caller's colour scale is saved and restored at the end, so the banner's full-white scale
    // does not carry over.
    GetDrawColorScale(&r, &g, &b);
    SetDrawColorScale(255, 255, 255);
    // Blend mode 2 while zooming and rising, mode 1 while holding and fading.
    SetBlendMode(phase <= 1 ? 2 : 1, alpha);
    DrawGraphRotated(x, y, scale, 0.0, loader->image(image), 1, 0);
    if (phase == 2 || phase == 3) {
        int line = loader->image(kUnderlineEntry);
        // Side 1's underline is drawn at x 464. Side 0's is drawn mirrored at x 0.
        if (lineX != 0)
            DrawGraphAt(lineX, height + 10, line, 1);
        else
            DrawGraphMirrored(0, height + 10, line, 1);
    }
    SetBlendMode(0, alpha);
    SetDrawColorScale(r, g, b);
}

void SkillName::walkState(MatchStateVisitor& v) {
    // Every field is walked as held and none as a rule, so the banner never enters the checksum.
    // The Loader is not walked.
    v.held("side", side);
    v.held("phase", phase);
    v.held("x", x);
    v.held("y", y);
    v.held("vx", vx);
    v.held("vy", vy);
    v.held("width", width);
    v.held("height", height);
    v.held("scale", scale);
    v.held("alpha", alpha);
    v.held("scaleStep", scaleStep);
    v.held("alphaStep", alphaStep);
    v.held("image", image);
    v.held("lineX", lineX);
}
