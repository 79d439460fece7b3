// The options screen: computer strength, window or full screen, the special-piece rule, the skill cut-in and the
// volume. It is the only screen that changes the option values, and the one place the display mode is switched.
#pragma once

#include <memory>

#include "game/shell/scene.h"

class SceneOption : public Scene {
public:
    explicit SceneOption(std::shared_ptr<Loader> loader);
    ~SceneOption() override;

    void update() override;
    void loadResources(bool release) override;
    void draw() override;

    enum Row { kLevel, kDisplay, kSpecialPieces, kCutIn, kVolume, kBack, kRowCount };
    int row() const { return row_; }

    // True once a switch to full screen found no mode to take on this display (the screen then says so), until
    // a switch succeeds.
    bool fullScreenRefused() const { return fullScreenRefused_; }
    // Where it says so: a line of the base font on a black band (left, top, right, bottom), below the rows and
    // above the key hint (from y 440), over the background alone.
    static constexpr int kRefusalTop = 398;
    static constexpr int kRefusalBand[4] = {40, kRefusalTop - 6, 600, kRefusalTop + 24};

    // Test seam: the runtime calls behind the display switch (null restores the runtime's own).
    struct DisplayCalls {
        int (*fullScreenAvailable)();     // IsFullScreenModeAvailable
        int (*changeMode)(int windowed);  // ChangeWindowMode
    };
    static void setDisplayCallsForTest(const DisplayCalls* calls);

private:
    void switchDisplay(bool fullScreen);

    int row_ = kLevel;
    int cursorAngle_ = 0;
    int stripPosition_ = 2470;
    int stripSpeed_ = 5;
    bool fullScreenRefused_ = false;
};
