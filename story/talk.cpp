// The conversation base: portrait slots, talk window and page text, and the ending sequence.
#include "story/talk.h"

#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "graphics/graphics.h"
#include "sound/sound.h"
#include "story/story_release.h"
#include "story/story_sound.h"

namespace {

constexpr int kTalkWindowImage = 137;
constexpr int kStaffSheetImage = 433;
constexpr int kStaffBackgroundImage = 434;
constexpr int kPageSound = 15;
constexpr int kEndingMusic = 10;

// Cut size of one portrait cell; a sheet's cell n starts at x 160 n.
constexpr int kPortraitWidth = 160;
constexpr int kPortraitHeight = 256;
// Each epilogue page is one 528 x 80 row of the epilogue sheet, page n at y 80 n.
constexpr int kEpilogueRowWidth = 528;
constexpr int kEpilogueRowHeight = 80;
// Staff positions are in tenths: the background at 2 a frame reaches -4800 (drawn at y -480) after
// 2400 frames, the text at 10 a frame reaches -19200 (y -1920) after 1920.
constexpr int kStaffBackgroundEnd = -4800;
constexpr int kStaffTextEnd = -19200;

}  // namespace

Talk::Talk(std::shared_ptr<Loader> loaderIn) : loader(std::move(loaderIn)) {}

Talk::~Talk() {
    // The sheets belong to the Loader; only the portrait cells in the slots are the base's.
    for (int& image : portraitImage) releaseStoryGraph(image);
}

void Talk::load() {}

void Talk::draw() {
    drawPortraits();
    drawWindow();
}

void Talk::drawPortraits() {
    for (int i = 0; i < 4; ++i) {
        // 0 marks an empty slot.
        if (portraitImage[i] == 0) continue;
        // Left slots face right by default (drawn mirrored); a set flip turns a slot the other way.
        bool mirrored = (i == 0 || i == 2) ? !portraitFlip[i] : portraitFlip[i];
        drawPortraitCell(portraitX[i], portraitY[i], portraitImage[i], mirrored);
    }
}

void Talk::drawPortraitCell(int x, int y, int cell, bool mirrored) {
    int width = 0, height = 0;
    // A cell whose size cannot be read is not drawn.
    if (GetGraphDimensions(cell, &width, &height) != 0) return;
    // A cell at least 512 tall holds the turned copy in its lower half, used only for mirrored
    // drawing.
    const int fromY = mirrored && height >= 2 * kPortraitHeight ? kPortraitHeight : 0;
    DrawGraphPart(x, y, 0, fromY, kPortraitWidth, kPortraitHeight, cell, 1, mirrored ? 1 : 0);
}

// The text sits 12 pixels inside the window in each mode: window x 128 gives 140, 0 gives 12, 256
// gives 268. Any other mode, kHiddenWindow included, gives -1.
int Talk::pageTextX() const {
    switch (windowMode) {
        case 0: case 1: return 140;
        case 2: return 12;
        case 3: return 268;
        default: return -1;
    }
}

void Talk::drawWindow() {
    const int window = loader->image(kTalkWindowImage);
    switch (windowMode) {
        case 0: DrawGraphAt(128, 64, window, 1); break;
        case 1: DrawGraphMirrored(128, 64, window, 1); break;
        case 2: DrawGraphAt(0, 64, window, 1); break;
        case 3: DrawGraphMirrored(256, 64, window, 1); break;
        // Other modes return before the text, so a hidden window shows no page.
        default: return;
    }
    // Drawn straight from the sheet: cutting a graph a frame would fill the graph table on a long read.
    DrawGraphPart(pageTextX(), kPageTextY, 0, page * kPageHeight, kPageWidth, kPageHeight, textSheet, 1, 0);
}

int Talk::cutPortrait(int cell, int sheetEntry) const {
    const int sheet = loader->image(sheetEntry);
    int width = 0, height = 0;
    // A sheet whose size cannot be read is cut one cell high.
    const bool mirrorRow = GetGraphDimensions(sheet, &width, &height) == 0 && height >= 2 * kPortraitHeight;
    return DeriveSubGraph(kPortraitWidth * cell, 0, kPortraitWidth, (mirrorRow ? 2 : 1) * kPortraitHeight, sheet);
}

bool Talk::decidePressed() const { return inputPressed(0, kButtonFirst); }

void Talk::playPageSound() const { playEffect(loader->sound(kPageSound)); }

void Talk::replacePortrait(int slot, int sheetEntry, int cell) {
    releaseStoryGraph(portraitImage[slot]);
    portraitImage[slot] = cutPortrait(cell, sheetEntry);
}

// States run 2, 1, 0, 3; only state 3 can return true, so the ending finishes after the staff
// roll.
bool Talk::stepEpilogue() {
    keepMusicPlaying(loader->sound(kEndingMusic));
    switch (endingState) {
        case 2:
            advanceEpiloguePage();
            break;
        case 1:
            // At 5 a frame the veil reaches 255 from 0 in 51 frames, then clears in 51 more.
            veilAlpha += 5;
            if (veilAlpha >= 255) endingState = 0;
            break;
        case 0:
            veilAlpha -= 5;
            if (veilAlpha <= 0) endingState = 3;
            break;
        case 3:
            return scrollStaffRoll();
        default:
            break;
    }
    return false;
}

void Talk::advanceEpiloguePage() {
    if (!decidePressed()) return;
    ++page;
    playPageSound();
    // Reaching the page count starts the darkening.
    if (page >= epiloguePageCount) endingState = 1;
}

bool Talk::scrollStaffRoll() {
    if (staffBackgroundY > kStaffBackgroundEnd) staffBackgroundY -= 2;
    if (staffTextY > kStaffTextEnd) staffTextY -= 10;
    // The roll waits for a press only once both layers have stopped.
    if (staffBackgroundY <= kStaffBackgroundEnd && staffTextY <= kStaffTextEnd) return decidePressed();
    return false;
}

void Talk::drawEpilogue() {
    // States 0 and 3 show the staff roll, so the lightening uncovers it.
    if (endingState == 1 || endingState == 2) {
        DrawGraphAt(0, 0, epilogueBackground, 0);
        // During the darkening the page is one past the last row; a row below the sheet draws nothing.
        DrawGraphPart(60, 396, 0, page * kEpilogueRowHeight, kEpilogueRowWidth, kEpilogueRowHeight, epilogueSheet, 1,
                      0);
    } else {
        DrawGraphAt(0, staffBackgroundY / 10, loader->image(kStaffBackgroundImage), 0);
        // Clips the staff text to y 110 to 360 while it scrolls.
        SetViewportRect(0, 110, 640, 360);
        DrawGraphAt(0, staffTextY / 10, loader->image(kStaffSheetImage), 1);
        SetViewportRect(0, 0, 640, 480);
    }
    // The veil covers the whole screen last, over either picture.
    SetBlendMode(1, veilAlpha);
    DrawRectangle(0, 0, 640, 480, 0, 1);
    SetBlendMode(0, 255);
}
