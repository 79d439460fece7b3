// The options screen (see scene_option.h).
#include "story/scene_option.h"

#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "graphics/graphics.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"
#include "story/story_sound.h"

namespace {

// kLevelLabel + level picks a level label in draw, so those three entries must stay consecutive.
constexpr int kBackground = 421;
constexpr int kStrip = 422;
constexpr int kLevelLabel = 423;  // 423, 424, 425
constexpr int kFullScreenLabel = 426;
constexpr int kWindowLabel = 427;
constexpr int kRandomLabel = 428;
constexpr int kEveryFifthLabel = 429;
constexpr int kCutInOnLabel = 430;
constexpr int kCutInOffLabel = 431;
constexpr int kVolumeBar = 432;
constexpr int kCursorImage = 410;
constexpr int kTitleMusic = 0;
// Their volume is set with the title music's at the end of each update, so a volume change is
// heard at once.
constexpr int kMenuSounds[] = {12, 13, 14};
constexpr double kRadiansPerDegree = 0.0174532925;

constexpr char kRefusalText[] = "FULL SCREEN IS NOT AVAILABLE ON THIS DISPLAY";

const SceneOption::DisplayCalls kRuntimeDisplayCalls = {&IsFullScreenModeAvailable, &ChangeWindowMode};
const SceneOption::DisplayCalls* g_displayCalls = &kRuntimeDisplayCalls;

// One choice: opaque when chosen, else at alpha 100.
void drawChoice(int x, int y, int graph, bool chosen) {
    // draw resets the blend to 0, 255 after the last choice so the volume bar and cursor are drawn
    // opaque.
    SetBlendMode(chosen ? 0 : 1, chosen ? 255 : 100);
    DrawGraphAt(x, y, graph, 1);
}

}  // namespace

// Null puts the runtime table back; only the pointer is kept, so a test's table must outlive its
// use.
void SceneOption::setDisplayCallsForTest(const DisplayCalls* calls) {
    g_displayCalls = calls != nullptr ? calls : &kRuntimeDisplayCalls;
}

SceneOption::SceneOption(std::shared_ptr<Loader> loader) : Scene(std::move(loader)) {}

SceneOption::~SceneOption() = default;

void SceneOption::loadResources(bool) {}

// update calls this only to reach the mode that is not current, so fullScreen always differs from
// fullScreenMode here.
void SceneOption::switchDisplay(bool fullScreen) {
    // A display that lists no mode for full screen (a screen of another size that cannot change) would have the
    // runtime end the program, and the story progress with it: the game stays in its window and says why.
    if (fullScreen && g_displayCalls->fullScreenAvailable() != 1) {
        // Returns before any mode change, so the mode, the graphs and the music stay as they were.
        fullScreenRefused_ = true;
        return;
    }
    // The mode follows what the runtime did: 0 took it, -2 fell back to 640 x 480 x 16 but is still full screen,
    // -1 failed and is undone.
    const int result = g_displayCalls->changeMode(fullScreen ? 0 : 1);
    if (result == 0 || result == -2) {
        fullScreenMode = fullScreen;
        fullScreenRefused_ = false;
    } else {
        // fullScreenMode still holds the old mode, so this asks the runtime to return to it.
        g_displayCalls->changeMode(fullScreenMode ? 0 : 1);
        if (fullScreen) fullScreenRefused_ = true;
    }
    // This and the reload run after a failed change too, since the runtime was asked to change
    // mode either way.
    SetCursorVisible(0);
    SetTargetScreen(-2);
    // Graphs do not survive a mode change (and a failed one may have dropped them too).
    loader_->loadCommon(true);
    loader_->loadCommon(false);
    keepMusicPlaying(loader_->sound(kTitleMusic));
}

void SceneOption::update() {
    // In tenths of a pixel: from 2470 at 5 a frame the strip meets 3000 after 106 frames, turns,
    // and meets 1470 after 306 more; the equality test needs both bounds to lie a multiple of 5
    // from the start.
    stripPosition_ += stripSpeed_;
    cursorAngle_ = (cursorAngle_ + 1) % 360;
    if (stripPosition_ == 1470 || stripPosition_ == 3000) stripSpeed_ = -stripSpeed_;

    // Adding kRowCount - 1 keeps the sum non-negative: Up on row 0 gives 5 % 6 = 5, the back row.
    if (inputPressed(0, kButtonUp)) row_ = (row_ + kRowCount - 1) % kRowCount;
    if (inputPressed(0, kButtonDown)) row_ = (row_ + 1) % kRowCount;

    // Left picks each row's left-hand label: the lower level, full screen, random pieces, cut-in
    // on.
    if (inputPressed(0, kButtonLeft)) {
        switch (row_) {
            case kLevel: if (cpuLevel > 0) --cpuLevel; break;
            case kDisplay: if (!fullScreenMode) switchDisplay(true); break;
            case kSpecialPieces: randomSpecialPieces = true; break;
            case kCutIn: skillCutInOff = false; break;
            default: break;
        }
    }
    // inputHeld rather than inputPressed, so the volume moves a step on each frame that call
    // reports true, kept within 0 to 100.
    if (inputHeld(0, kButtonLeft) && row_ == kVolume && optionVolume > 0) --optionVolume;
    if (inputPressed(0, kButtonRight)) {
        switch (row_) {
            case kLevel: if (cpuLevel < 2) ++cpuLevel; break;
            case kDisplay: if (fullScreenMode) switchDisplay(false); break;
            case kSpecialPieces: randomSpecialPieces = false; break;
            case kCutIn: skillCutInOff = true; break;
            default: break;
        }
    }
    if (inputHeld(0, kButtonRight) && row_ == kVolume && optionVolume < 100) ++optionVolume;
    if (inputPressed(0, kButtonFirst) && row_ == kBack) setNextScene(std::make_shared<SceneTitle>(loader_));

    draw();

    // For example optionVolume 50 gives masterVolume 0.5.
    masterVolume = optionVolume / 100.0;
    const int level = masterVolumeLevel();
    SetSoundHandleVolume(level, loader_->sound(kTitleMusic));
    for (int sound : kMenuSounds) SetSoundHandleVolume(level, loader_->sound(sound));
}

void SceneOption::draw() {
    DrawGraphAt(0, 0, loader_->image(kBackground), 0);
    DrawGraphAt(stripPosition_ / 10, 24, loader_->image(kStrip), 1);

    for (int level = 0; level < 3; ++level) {
        drawChoice(356 + 72 * level, 95, loader_->image(kLevelLabel + level), cpuLevel == level);
    }
    drawChoice(356, 148, loader_->image(kFullScreenLabel), fullScreenMode);
    drawChoice(500, 150, loader_->image(kWindowLabel), !fullScreenMode);
    drawChoice(356, 198, loader_->image(kRandomLabel), randomSpecialPieces);
    drawChoice(484, 193, loader_->image(kEveryFifthLabel), !randomSpecialPieces);
    drawChoice(356, 250, loader_->image(kCutInOnLabel), !skillCutInOff);
    drawChoice(429, 250, loader_->image(kCutInOffLabel), skillCutInOff);
    SetBlendMode(0, 255);

    // Two pixels per volume step: volume 50 spans x 356 to 456.
    DrawGraphStretched(356, 301, 356 + 2 * optionVolume, 310, loader_->image(kVolumeBar), 1);

    if (fullScreenRefused_) {
        DrawRectangle(kRefusalBand[0], kRefusalBand[1], kRefusalBand[2], kRefusalBand[3], RgbToScreenPixel(0, 0, 0), 1);
        DrawString(56, kRefusalTop, kRefusalText, RgbToScreenPixel(255, 255, 255));
    }

    const int x = row_ == kBack ? 80 : 50;
    // Rows are 50 apart from y 110, the last two nudged down: row 4 gives 315 and row 5 gives 371.
    const int y = 110 + 50 * row_ + (row_ == kVolume ? 5 : 0) + (row_ == kBack ? 11 : 0);
    DrawGraphRotated(x, y, 0.7, cursorAngle_ * kRadiansPerDegree, loader_->image(kCursorImage), 1, 0);
}
