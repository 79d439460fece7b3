// The conversation scripts with code of their own: the page-change scripts, Pelun's after-match swap, the four
// scripts with figures, the endings, and the factory from class name to script.
#include "story/talk_scripts.h"

#include <cmath>
#include <cstring>

#include "game/shell/loader.h"
#include "graphics/graphics.h"
#include "story/story_release.h"

using story::TalkCell;
using story::TalkMotion;

namespace {

constexpr int kThrownItemImage = 196;
constexpr int kLightImage = 197;
constexpr double kRadiansPerDegree = 0.0174532925;

// A negative sheet number gives -1, no text sheet.
int sheetImage(const std::shared_ptr<Loader>& loader, const story::TalkMember& member) {
    const int sheet = story::TalkTextSheet(member);
    return sheet >= 0 ? loader->image(sheet) : -1;
}

}  // namespace

// ---- Page-change scripts ----

ChangeTalk::ChangeTalk(std::shared_ptr<Loader> loaderIn, const char* name)
    : Talk(std::move(loaderIn)), member_(story::FindTalkMember(name)) {
    // Start page, window mode and the four slot x positions come from the script's member row.
    page = member_->firstPage;
    windowMode = member_->startWindowMode;
    for (int i = 0; i < 4; ++i) portraitX[i] = member_->slotX[i];
}

void ChangeTalk::load() {
    // Rows with leftPage -1 set the opening portraits and window before the first page.
    applyChanges(-1);
    textSheet = sheetImage(loader, *member_);
}

// Scans the whole change table each call for rows of this script left from leftPage; a slot
// outside 0 to 3 changes only the window mode, and a negative mode leaves the mode as it is.
void ChangeTalk::applyChanges(int leftPage) {
    for (const story::TalkPageChange& change : story::TalkChangeTable()) {
        if (change.leftPage != leftPage || std::strcmp(change.name, member_->name) != 0) continue;
        if (change.slot >= 0 && change.slot < 4) {
            const TalkCell cell = story::ParseTalkCell(change.cell);
            replacePortrait(change.slot, cell.sheet, cell.cell);
        }
        if (change.mode >= 0) windowMode = change.mode;
    }
}

bool ChangeTalk::update() {
    // While a motion runs the window stays hidden and presses are ignored.
    if (motionState != 0) {
        windowMode = kHiddenWindow;
        stepMotion();
    } else if (decidePressed()) {
        // left is the page being left: a press on page 0 gives left 0 and page 1.
        const int left = page++;
        onPress(left);
        // When onPress started a motion, the left page's changes wait; stepMotion in TalkKessaA
        // and the Fiora scripts applies them when the motion ends.
        if (motionState != 0) {
            windowMode = kHiddenWindow;
        } else {
            applyChanges(left);
        }
        playPageSound();
    }
    // The end page is only taken once any motion has finished.
    if (page >= member_->endPage && motionState == 0) {
        windowMode = kHiddenWindow;
        return true;
    }
    return false;
}

TalkKessaA::TalkKessaA(std::shared_ptr<Loader> loader) : ChangeTalk(std::move(loader), "TalkKessaA") {}

void TalkKessaA::onPress(int leftPage) {
    // Leaving page 0 slides slot 1 in.
    if (leftPage == 0) motionState = 1;
}

void TalkKessaA::stepMotion() {
    // Slot 1 slides in by 8 from 650; the step from 418 lands on 410.
    portraitX[1] -= 8;
    if (portraitX[1] <= 410) {
        motionState = 0;
        applyChanges(0);
    }
}

// ---- Pelun's after-match talk with Kessa ----

TalkPelunAfterC::TalkPelunAfterC(std::shared_ptr<Loader> loaderIn) : Talk(std::move(loaderIn)) {
    // Pages 9 to 12; update ends the talk on reaching 13.
    page = 9;
    windowMode = kHiddenWindow;
}

TalkPelunAfterC::~TalkPelunAfterC() {
    // The slots only borrow cells from the two arrays, so they are emptied before the base
    // destructor would release them a second time.
    for (int& image : portraitImage) image = 0;
    for (int i = 0; i < 4; ++i) {
        releaseStoryGraph(pelunCells_[i]);
        releaseStoryGraph(kessaCells_[i]);
    }
}

void TalkPelunAfterC::load() {
    const story::TalkPageRows* rows = story::FindTalkPageRows("TalkPelunAfterC");
    story::TalkPages pages;
    std::string error;
    // Missing rows or a failed parse return early, leaving the cells and textSheet unset.
    if (rows == nullptr || !story::ParseTalkPages(*rows, &pages, &error)) return;
    for (int i = 0; i < 4; ++i) {
        pelunCells_[i] = cutPortrait(pages.slot0[i].cell, pages.slot0[i].sheet);
        kessaCells_[i] = cutPortrait(pages.slot1[i].cell, pages.slot1[i].sheet);
        modes_[i] = pages.modes[i];
    }
    textSheet = sheetImage(loader, *story::FindTalkMember("TalkPelunAfterC"));
}

// Only images and, on some pages, flips are set; a flip stays until a later page clears it, so
// slot 2 stays flipped from page 11 on.
void TalkPelunAfterC::fillSlots() {
    switch (page) {
        case 9:
            portraitImage[0] = pelunCells_[0];
            portraitImage[1] = kessaCells_[0];
            break;
        case 10:
            portraitImage[0] = pelunCells_[1];
            portraitImage[3] = kessaCells_[1];
            portraitFlip[3] = true;
            break;
        case 11:
            portraitImage[2] = pelunCells_[2];
            portraitFlip[2] = true;
            portraitImage[3] = kessaCells_[2];
            break;
        default:
            portraitImage[2] = pelunCells_[3];
            portraitImage[3] = kessaCells_[3];
            portraitFlip[3] = false;
            break;
    }
}

bool TalkPelunAfterC::update() {
    // Emptied every frame, then refilled by fillSlots after any page turn, so a slot never keeps a
    // cell from an earlier page.
    for (int& image : portraitImage) image = 0;
    // The mode follows the page before any press this frame: page 9 uses modes_[0], pages 12 and
    // later use modes_[3].
    windowMode = modes_[page - 9 < 4 ? page - 9 : 3];
    if (decidePressed()) {
        ++page;
        playPageSound();
    }
    fillSlots();
    if (page >= 13) {
        windowMode = kHiddenWindow;
        return true;
    }
    return false;
}

// ---- Kessa's prologue ----

TalkKessaP::TalkKessaP(std::shared_ptr<Loader> loader) : TableTalk(std::move(loader), "TalkKessaP") {}

TalkKessaP::~TalkKessaP() {
    // The slots may still show an entrance or visitor cell; TableTalk empties them after this.
    releaseStoryGraph(walking_);
    releaseStoryGraph(standing_);
    releaseVisitor();
}

void TalkKessaP::load() {
    TableTalk::load();
    // Both figure cells come from the opening rows (leftPage -1) at the figure slot and the one
    // after it.
    const TalkCell walk = story::FindTalkChangeCell("TalkKessaP", -1, story::kFigureSlot);
    const TalkCell stand = story::FindTalkChangeCell("TalkKessaP", -1, story::kFigureSlot + 1);
    walking_ = cutPortrait(walk.cell, walk.sheet);
    standing_ = cutPortrait(stand.cell, stand.sheet);
}

void TalkKessaP::releaseVisitor() {
    // Slot 2 is emptied first when it shows a visitor cell, so it is not left holding a released
    // handle.
    if (portraitImage[2] == visitorStanding_ || portraitImage[2] == visitorThrowing_) portraitImage[2] = 0;
    releaseStoryGraph(visitorStanding_);
    releaseStoryGraph(visitorThrowing_);
}

// Slot 0 walks left 5 a frame, standing 15 frames at x 410 and 30 at x 70; these stops and the end
// at 70 need x to land on them exactly, as from 410 it does after 68 steps.
void TalkKessaP::stepEntrance() {
    portraitFlip[0] = true;
    windowMode = kHiddenWindow;
    int& x = portraitX[0];
    if ((x == 410 && counter < 15) || (x == 70 && counter < 30)) {
        ++counter;
        portraitImage[0] = standing_;
    } else {
        counter = 0;
        x -= 5;
        portraitImage[0] = walking_;
    }
    if (x == 70 && counter == 30) {
        figureState = 0;
        counter = 0;
        portraitFlip[0] = false;
    }
}

void TalkKessaP::stepVisitor() {
    for (Item& item : items) {
        // An item stops moving once its y reaches 350 but stays drawn.
        if (item.active && item.y < 350) {
            item.x += item.vx;
            item.y += item.vy;
        }
    }
    int& x = portraitX[2];
    portraitImage[2] = visitorStanding_;
    windowMode = kHiddenWindow;
    // From -168 the visitor needs 24 steps of 5 to reach -48 and wait there.
    if (x != -48) x += 5;
    if (x == -48 && counter == 0) {
        // Waiting: the page-1 window shows, and one press sets the visitor running (no page turn, no sound).
        windowMode = pages_.modes.size() > 1 ? pages_.modes[1] : 2;
        if (decidePressed()) {
            counter = 1;
            // -43 moves it off -48 so the wait ends, and 19 steps later it lands on 52.
            x = -43;
        }
    }
    // Throw points are 100 apart: k = (x + 100) / 100 gives 0 at -48, 1 at 52, up to 5 at 452, one
    // item slot each, thrown once.
    if (x == -48 || x == 52 || x == 152 || x == 252 || x == 352 || x == 452) {
        const int k = (x + 100) / 100;
        if (!items[k].active) {
            const bool even = k % 2 == 0;
            // Items leave 48 right of and 184 below the visitor's top left; even k fly up and
            // right, odd k down and left, 6 a frame on each axis.
            items[k] = Item{x + 48, portraitY[2] + 184, even ? 6 : -6, even ? -6 : 6, true};
        }
        portraitImage[2] = visitorThrowing_;
        ++throwPose;
    }
    // The throwing pose holds until the counter passes 6, about six frames.
    if (throwPose > 0) {
        ++throwPose;
        portraitImage[2] = visitorThrowing_;
        if (throwPose > 6) throwPose = 0;
    }
    // Once off the right edge the visitor is released and page 1 is left for page 2.
    if (x > 640) {
        ++page;
        releaseVisitor();
        counter = 0;
        figureState = 0;
    }
}

bool TalkKessaP::update() {
    applyPage();
    switch (figureState) {
        case 0:
            if (decidePressed()) {
                ++page;
                // A page turn may start a figure: page 1 brings the visitor, 3 a slide, 9 a pause
                // with the light, 10 her exit.
                if (page == 1) {
                    figureState = 2;
                    windowMode = kHiddenWindow;
                    portraitX[2] = -168;
                    const TalkCell stand = story::FindTalkChangeCell("TalkKessaP", 0, story::kFigureSlot + 2);
                    const TalkCell thrower = story::FindTalkChangeCell("TalkKessaP", 0, story::kFigureSlot + 3);
                    // Any earlier visitor pair is released before a new one is cut.
                    releaseVisitor();
                    visitorStanding_ = cutPortrait(stand.cell, stand.sheet);
                    visitorThrowing_ = cutPortrait(thrower.cell, thrower.sheet);
                    portraitImage[2] = visitorStanding_;
                }
                if (page == 3) {
                    figureState = 3;
                    motionState = TalkMotion::RightIn;
                    windowMode = kHiddenWindow;
                }
                if (page == 9) {
                    figureState = 4;
                    windowMode = kHiddenWindow;
                }
                if (page == 10) figureState = 5;
                playPageSound();
            }
            break;
        case 1:
            stepEntrance();
            break;
        case 2:
            stepVisitor();
            break;
        case 3:
            stepMotion();
            if (motionState == TalkMotion::None) figureState = 0;
            break;
        case 4:
            windowMode = kHiddenWindow;
            // counter counts 0 to 40, so the light shows for 41 frames.
            if (counter >= 40) {
                counter = 0;
                figureState = 0;
            } else {
                ++counter;
            }
            break;
        case 5:
            // Page 10 stays readable while she leaves; presses wait until she is gone.
            portraitX[0] -= 5;
            portraitFlip[0] = true;
            // She is gone once her x is below -200.
            if (portraitX[0] < -200) {
                portraitFlip[0] = false;
                figureState = 0;
            }
            break;
        default:
            break;
    }
    if (page >= 11) {
        windowMode = kHiddenWindow;
        return true;
    }
    return false;
}

void TalkKessaP::draw() {
    Talk::draw();
    const int item = loader->image(kThrownItemImage);
    for (const Item& it : items) {
        if (it.active) DrawGraphAt(it.x, it.y, item, 1);
    }
    // The light is drawn only during the page-9 pause.
    if (figureState == 4) DrawGraphAt(150, 170, loader->image(kLightImage), 1);
}

// ---- Pelun's prologue ----

TalkPelunP::TalkPelunP(std::shared_ptr<Loader> loader)
    : TableTalk(std::move(loader), "TalkPelunP"), itemX(430.0), itemY(300.0) {}

bool TalkPelunP::update() {
    applyPage();
    switch (figureState) {
        case 0:
            if (decidePressed()) {
                ++page;
                if (page == 1) {
                    figureState = 3;
                    windowMode = kHiddenWindow;
                }
                playPageSound();
            }
            break;
        case 1:
            stepMotion();
            if (motionState == TalkMotion::None) figureState = 0;
            break;
        case 3: {
            windowMode = kHiddenWindow;
            // Adding 357 turns the angle back 3 degrees a frame. From 0, where the item sits at
            // its constructed 430, 300, it arcs over the top and stops at 180, x 210, after 60
            // frames.
            angle = (angle + 357) % 360;
            const double radians = angle * kRadiansPerDegree;
            itemX = std::cos(radians) * 110 + 320;
            itemY = std::sin(radians) * 110 + 300;
            if (angle == 180) figureState = 2;
            break;
        }
        case 2:
            portraitFlip[1] = true;
            windowMode = kHiddenWindow;
            // Slot 1 walks right 5 a frame and stops only on exactly 640; from the default 410
            // that takes 46 frames.
            if (portraitX[1] == 640) {
                figureState = 0;
                portraitFlip[1] = false;
            } else {
                portraitX[1] += 5;
            }
            break;
        default:
            break;
    }
    if (page >= 4) {
        windowMode = kHiddenWindow;
        return true;
    }
    return false;
}

void TalkPelunP::draw() {
    Talk::draw();
    // The item appears once page 0 is left, its position truncated to whole pixels.
    if (page > 0) {
        DrawGraphRotated(static_cast<int>(itemX), static_cast<int>(itemY), 1.0, 0.0, loader->image(kThrownItemImage), 1,
                         0);
    }
}

// ---- Fiora's stage-1 talks ----

TalkFioraA::TalkFioraA(std::shared_ptr<Loader> loader) : ChangeTalk(std::move(loader), "TalkFioraA") {}

TalkFioraA::~TalkFioraA() { releaseStoryGraph(extraCell); }

void TalkFioraA::load() {
    ChangeTalk::load();
    const TalkCell cell = story::FindTalkChangeCell("TalkFioraA", -1, story::kFigureSlot);
    extraCell = cutPortrait(cell.cell, cell.sheet);
}

void TalkFioraA::onPress(int leftPage) {
    // Leaving page 0 slides slot 1 in; leaving page 4 sends the extra figure off to the left.
    if (leftPage == 0) motionState = 1;
    if (leftPage == 4) motionState = 2;
    const TalkCell cell = story::FindTalkChangeCell("TalkFioraA", leftPage, story::kFigureSlot);
    // A negative sheet means no row for that page; no cell is cut on a press that starts a motion.
    if (motionState == 0 && cell.sheet >= 0) {
        releaseStoryGraph(extraCell);
        extraCell = cutPortrait(cell.cell, cell.sheet);
    }
}

void TalkFioraA::stepMotion() {
    if (motionState == 1) {
        portraitX[1] -= 8;
        if (portraitX[1] <= 410) {
            motionState = 0;
            applyChanges(0);
        }
    } else {
        extraX -= 6;
        // -160 is one cell width left of the screen, so the figure is fully off.
        if (extraX <= -160) {
            motionState = 0;
            applyChanges(4);
        }
    }
}

void TalkFioraA::draw() {
    // The extra figure faces the talk until it turns to run off.
    drawPortraitCell(extraX, 120, extraCell, motionState != 2);
    // Drawn before the base draw so the slots and window cover the extra figure.
    Talk::draw();
}

TalkFioraAfterA::TalkFioraAfterA(std::shared_ptr<Loader> loader) : ChangeTalk(std::move(loader), "TalkFioraAfterA") {}

TalkFioraAfterA::~TalkFioraAfterA() { releaseStoryGraph(extraCell); }

void TalkFioraAfterA::load() {
    ChangeTalk::load();
    const TalkCell cell = story::FindTalkChangeCell("TalkFioraAfterA", -1, story::kFigureSlot);
    extraCell = cutPortrait(cell.cell, cell.sheet);
}

void TalkFioraAfterA::onPress(int leftPage) {
    // Unlike TalkFioraA, the extra cell is swapped even on the press that starts the walk.
    if (leftPage == 6) motionState = 1;
    const TalkCell cell = story::FindTalkChangeCell("TalkFioraAfterA", leftPage, story::kFigureSlot);
    if (cell.sheet >= 0) {
        releaseStoryGraph(extraCell);
        extraCell = cutPortrait(cell.cell, cell.sheet);
    }
}

void TalkFioraAfterA::stepMotion() {
    // The defeated rival turns and walks out to the right.
    portraitFlip[1] = true;
    portraitX[1] += 6;
    // The flip stays set after the walk.
    if (portraitX[1] >= 640) {
        motionState = 0;
        applyChanges(6);
    }
}

void TalkFioraAfterA::draw() {
    // The extra figure is always drawn mirrored.
    drawPortraitCell(extraX, 120, extraCell, true);
    Talk::draw();
}

// ---- Endings ----

EndingTalk::EndingTalk(std::shared_ptr<Loader> loader, int character, int pages)
    : Talk(std::move(loader)), character_(character) {
    // The ending's pages run 0 to pages - 1; reaching pages starts the darkening.
    epiloguePageCount = pages;
}

void EndingTalk::load() {
    // Each character has a background and sheet pair: character 0 uses 435 and 436, character 1
    // uses 437 and 438.
    epilogueBackground = loader->image(435 + 2 * character_);
    epilogueSheet = loader->image(436 + 2 * character_);
}

// ---- Factory ----

namespace {

// Gives every script the same signature, so one table of function pointers can build them all.
template <class Script>
std::shared_ptr<Talk> make(std::shared_ptr<Loader> loader) {
    return std::make_shared<Script>(std::move(loader));
}

struct ScriptMaker {
    const char* name;
    std::shared_ptr<Talk> (*make)(std::shared_ptr<Loader>);
};

// Stringizes the class name, so the lookup key is exactly the class name.
#define KAVORIN_SCRIPT(Name) {#Name, &make<Name>}
const ScriptMaker kMakers[] = {
    KAVORIN_SCRIPT(TalkKessaP), KAVORIN_SCRIPT(TalkKessaA), KAVORIN_SCRIPT(TalkKessaB),
    KAVORIN_SCRIPT(TalkKessaC), KAVORIN_SCRIPT(TalkKessaD), KAVORIN_SCRIPT(TalkKessaAfterA),
    KAVORIN_SCRIPT(TalkKessaAfterB), KAVORIN_SCRIPT(TalkKessaAfterC), KAVORIN_SCRIPT(TalkKessaAfterD),
    KAVORIN_SCRIPT(TalkPelunP), KAVORIN_SCRIPT(TalkPelunA), KAVORIN_SCRIPT(TalkPelunB),
    KAVORIN_SCRIPT(TalkPelunC), KAVORIN_SCRIPT(TalkPelunD), KAVORIN_SCRIPT(TalkPelunAfterA),
    KAVORIN_SCRIPT(TalkPelunAfterB), KAVORIN_SCRIPT(TalkPelunAfterC), KAVORIN_SCRIPT(TalkPelunAfterD),
    KAVORIN_SCRIPT(TalkFioraP), KAVORIN_SCRIPT(TalkFioraA), KAVORIN_SCRIPT(TalkFioraB),
    KAVORIN_SCRIPT(TalkFioraC), KAVORIN_SCRIPT(TalkFioraD), KAVORIN_SCRIPT(TalkFioraAfterA),
    KAVORIN_SCRIPT(TalkFioraAfterB), KAVORIN_SCRIPT(TalkFioraAfterC), KAVORIN_SCRIPT(TalkFioraAfterD),
    KAVORIN_SCRIPT(TalkVellisP), KAVORIN_SCRIPT(TalkVellisA), KAVORIN_SCRIPT(TalkVellisB),
    KAVORIN_SCRIPT(TalkVellisC), KAVORIN_SCRIPT(TalkVellisD), KAVORIN_SCRIPT(TalkVellisAfterA),
    KAVORIN_SCRIPT(TalkVellisAfterB), KAVORIN_SCRIPT(TalkVellisAfterC), KAVORIN_SCRIPT(TalkVellisAfterD),
    KAVORIN_SCRIPT(TalkObrenP), KAVORIN_SCRIPT(TalkObrenA), KAVORIN_SCRIPT(TalkObrenB),
    KAVORIN_SCRIPT(TalkObrenC), KAVORIN_SCRIPT(TalkObrenD), KAVORIN_SCRIPT(TalkObrenAfterA),
    KAVORIN_SCRIPT(TalkObrenAfterB), KAVORIN_SCRIPT(TalkObrenAfterC), KAVORIN_SCRIPT(TalkObrenAfterD),
    KAVORIN_SCRIPT(TalkQuenP), KAVORIN_SCRIPT(TalkQuenA), KAVORIN_SCRIPT(TalkQuenB),
    KAVORIN_SCRIPT(TalkQuenC), KAVORIN_SCRIPT(TalkQuenD), KAVORIN_SCRIPT(TalkQuenAfterA),
    KAVORIN_SCRIPT(TalkQuenAfterB), KAVORIN_SCRIPT(TalkQuenAfterC), KAVORIN_SCRIPT(TalkQuenAfterD),
};
#undef KAVORIN_SCRIPT

}  // namespace

// Linear strcmp search; an unknown name returns nullptr, and the loader is moved only on a match.
std::shared_ptr<Talk> makeTalkScript(const char* name, std::shared_ptr<Loader> loader) {
    for (const ScriptMaker& maker : kMakers) {
        if (std::strcmp(maker.name, name) == 0) return maker.make(std::move(loader));
    }
    return nullptr;
}
