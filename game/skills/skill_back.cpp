// The skill backgrounds: the base fade step, the seven characters' animations, and the choice of the one
// background drawn.
#include "game/skills/skill_back.h"

#include "game/match/match_state.h"
#include "game/shell/loader.h"
#include "runtime/runtime.h"

namespace {

// pi / 180, for turning the backgrounds' whole-degree angles into radians.
constexpr double kRadiansPerDegree = 0.0174532925;

void rotated(const Loader& l, int x, int y, double scale, int degrees, int entry) {
    // Draws the Loader's entry centred on (x, y) at the given scale, with the angle in degrees
    // converted.
    DrawGraphRotated(x, y, scale, degrees * kRadiansPerDegree, l.image(entry), 1, 0);
}

// Two copies of a 480-line picture stacked, scrolled upwards and wrapped.
void scrolled(const Loader& l, int scroll, int entry) {
    // Callers keep scroll between 0 and -480, so the second copy fills the rows the first has
    // moved past. For example, at -100 the copies start at -100 and 380. At -480 the second copy
    // sits exactly where the first did at 0, so the reset is seamless.
    DrawGraphAt(0, scroll, l.image(entry), 1);
    DrawGraphAt(0, scroll + 480, l.image(entry), 1);
}

// The frame every background draws in: additive at its alpha, filtered.
template <class F>
void inBackgroundMode(const SkillBack& back, F drawImages) {
    // The blend and filter modes apply only to the drawing in between. They are reset to mode 0 at
    // 255 and filter 0, so later draws are unaffected.
    SetBlendMode(2, back.alpha);
    SetDrawFilterMode(1);
    drawImages();
    SetDrawFilterMode(0);
    SetBlendMode(0, 255);
}

}  // namespace

void SkillBack::update() {
    // Fade-in adds 5 per update: from 0 it reaches 150 in 30 updates, and the next update moves to
    // phase 2. Phases 0 and 2 change nothing here.
    if (phase == 1) {
        if (alpha < 150)
            alpha += 5;
        else
            phase = 2;
    } else if (phase == 3) {
        // Fade-out takes 5 per update. At 0 the background turns off and its start time is
        // cleared, so skillBackToDraw no longer sees it as on.
        if (alpha > 0) {
            alpha -= 5;
        } else {
            phase = 0;
            startTime = 0;
        }
    }
}

void SkillBackKessa::update() {
    SkillBack::update();
    // a turns forward 1 degree per update. b turns back 2, written as adding 358 so the modulo
    // never sees a negative value.
    a = (a + 1) % 360;
    b = (b + 358) % 360;
}

void SkillBackKessa::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        rotated(*loader, 320, 240, 1.0, b, 96);
        rotated(*loader, 320, 240, 2.0, a, 95);
    });
}

void SkillBackPelun::update() {
    SkillBack::update();
    // Scroll values run 0, -2, down to -480. The update that reaches -482 resets to 0 before any
    // draw.
    scroll -= 2;
    if (scroll < -480) scroll = 0;
    angle = (angle + 2) % 360;
}

void SkillBackPelun::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        scrolled(*loader, scroll, 97);
        // Side 0 draws the wheel at x 85, side 1 at 555.
        rotated(*loader, side * 470 + 85, 380, 1.0, angle, 98);
    });
}

void SkillBackFiora::update() {
    SkillBack::update();
    angle = (angle + 1) % 360;
}

void SkillBackFiora::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        rotated(*loader, 320, 240, 1.25, angle, 99);
        rotated(*loader, 320, 240, 1.25, 0, 100);
    });
}

void SkillBackVellis::update() {
    SkillBack::update();
    // count runs 0 to 60 and then resets, so a jumps 30 degrees once every 61 updates.
    if (count == 60) {
        count = 0;
        a = (a + 30) % 360;
    } else {
        ++count;
    }
    b = (b + 359) % 360;
    c = (c + 1) % 360;
}

void SkillBackVellis::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        rotated(*loader, 320, 240, 2.0, a, 101);
        rotated(*loader, 320, 240, 2.0, b, 102);
        rotated(*loader, 320, 240, 3.0, c, 103);
    });
}

void SkillBackObren::update() {
    SkillBack::update();
    // The eye opens a fixed time into each showing, so the count starts again once the background is off.
    if (phase == 0) {
        count = 0;
        return;
    }
    // count grows only while the background is on. It passes 87 on the 88th update of a showing,
    // which switches the drawn entry at 395.
    ++count;
    angle = (angle + 359) % 360;
}

void SkillBackObren::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        DrawGraphAt(0, 0, loader->image(104), 1);
        rotated(*loader, 320, 120, 3.0, angle, count > 87 ? 105 : 106);
    });
}

void SkillBackQuen::update() {
    SkillBack::update();
    scroll -= 2;
    if (scroll < -480) scroll = 0;
}

void SkillBackQuen::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] { scrolled(*loader, scroll, 107); });
}

void SkillBackWix::update() {
    SkillBack::update();
    // a is kept modulo 720 and halved when drawn, so it turns half a degree per update. For
    // example, a = 3 draws at 1 degree.
    a = (a + 1) % 720;
    b = (b + 359) % 720;
}

void SkillBackWix::draw(const std::shared_ptr<Loader>& loader) {
    if (phase == 0 || !loader) return;
    inBackgroundMode(*this, [&] {
        rotated(*loader, 320, 240, 1.5, b / 2, 109);
        // The second image uses blend mode 1 at the same alpha. inBackgroundMode resets the mode
        // after the lambda returns.
        SetBlendMode(1, alpha);
        rotated(*loader, 320, 240, 1.5, a / 2, 108);
    });
}

void SkillBack::walkState(MatchStateVisitor& v) {
    // Phase and alpha are rule values; the start time is only held.
    v.rule("phase", phase);
    v.rule("alpha", alpha);
    v.held("start time", startTime);
}

void SkillBackKessa::walkState(MatchStateVisitor& v) {
    // Each subclass walks the base fields first, then its own counters as held values.
    SkillBack::walkState(v);
    v.held("a", a);
    v.held("b", b);
}

void SkillBackPelun::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("scroll", scroll);
    v.held("angle", angle);
}

void SkillBackFiora::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("angle", angle);
}

void SkillBackVellis::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("count", count);
    v.held("a", a);
    v.held("b", b);
    v.held("c", c);
}

void SkillBackObren::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("count", count);
    v.held("angle", angle);
}

void SkillBackQuen::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("scroll", scroll);
}

void SkillBackWix::walkState(MatchStateVisitor& v) {
    SkillBack::walkState(v);
    v.held("a", a);
    v.held("b", b);
}

std::shared_ptr<SkillBack> makeSkillBack(int character, int side) {
    // Only character 1's background uses the side. Characters outside 0-6 get null.
    switch (character) {
    case 0: return std::make_shared<SkillBackKessa>();
    case 1: return std::make_shared<SkillBackPelun>(side);
    case 2: return std::make_shared<SkillBackFiora>();
    case 3: return std::make_shared<SkillBackVellis>();
    case 4: return std::make_shared<SkillBackObren>();
    case 5: return std::make_shared<SkillBackQuen>();
    case 6: return std::make_shared<SkillBackWix>();
    default: return nullptr;
    }
}

SkillBack* skillBackToDraw(SkillBack* side0, SkillBack* side1) {
    // An off background never wins, whatever its start time.
    bool on0 = side0 && side0->phase != 0;
    bool on1 = side1 && side1->phase != 0;
    // When exactly one side is on, that side wins.
    if (on0 != on1) return on1 ? side1 : side0;
    // When neither is on, side 0 is returned, which may be null.
    if (!on0) return side0;
    // The later start wins, side 0 on a tie. Compared by difference, so a millisecond count that has gone
    // negative (or wrapped) in between still orders the two.
    int later = static_cast<int>(static_cast<unsigned>(side1->startTime) - static_cast<unsigned>(side0->startTime));
    // For example, start times 1000 and 1500 give a difference of 500, so side 1 is drawn. Equal
    // times give 0, so side 0 is drawn.
    return later > 0 ? side1 : side0;
}
