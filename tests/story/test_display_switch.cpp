// The options screen's display switch. The real switch runs only on a 640 x 480 screen (its own Xvfb, started by
// the test script for these cases alone); on the larger screen of the other test programs the display lists no
// 640 x 480 mode, and the real choice of FULL keeps the window there. Runtime answers that no display here gives
// (a mode listed but refused) come through the options screen's seam for its display calls.
#include <gtest/gtest.h>

#include <windows.h>

#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "runtime/window.h"
#include "story/scene_option.h"
#include "story/story_sound.h"
#include "story_test_support.h"
#include "tests/game_support/key_hints.h"
#include "tests/game_support/runtime_font_graphs.h"

namespace {

class DisplaySwitchTest : public StoryGameTest {
protected:
    // A switch deletes every graph, the fonts' glyph caches among them: a game left so would hand the next suite
    // counts that grow as the fonts draw again. These cases end their game instead of parking it.
    static void TearDownTestSuite() {
        delete game_;
        game_ = nullptr;
    }
    void TearDown() override {
        SceneOption::setDisplayCallsForTest(nullptr);
        resetOptionValues();
    }

    SceneOption* displayRow() {
        game().startScene(std::make_shared<SceneOption>(game().loaderPointer()));
        game().step(kButtonDown);
        game().step();
        SceneOption* scene = current<SceneOption>();
        EXPECT_NE(nullptr, scene);
        if (scene != nullptr) {
            EXPECT_EQ(SceneOption::kDisplay, scene->row());
        }
        return scene;
    }
    void press(int bits) {
        game().step(bits);
        game().step();
    }
    bool titleMusicPlaying() { return soundIsPlaying(game().loader().sound(0)); }
    // The game's own live graphs (the base font's glyph graphs, made when the refusal line is first drawn, left out).
    static int gameGraphCount() {
        int live = 0;
        GetGraphTableState(&live, nullptr, nullptr);
        return live - RuntimeFontGraphCount();
    }
    // The refusal line: a black band across the lower screen with white text in it.
    void expectRefusalLineShown(bool shown) {
        const std::vector<uint8_t> screen = game().screenRgb();
        ASSERT_EQ(static_cast<size_t>(kScreenWidth * kScreenHeight * 3), screen.size());
        auto at = [&](int x, int y) {
            const uint8_t* p = screen.data() + (static_cast<size_t>(y) * kScreenWidth + x) * 3;
            return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        };
        const int* band = SceneOption::kRefusalBand;
        int white = 0;
        for (int y = band[1]; y < band[3]; ++y) {
            for (int x = band[0]; x < band[2]; ++x) white += at(x, y) == 0xFFFFFFu ? 1 : 0;
        }
        if (shown) {
            EXPECT_EQ(0u, at(band[0] + 4, band[1] + 2)) << "the band behind the line";
            EXPECT_GT(white, 200) << "the line's text";
        } else {
            EXPECT_NE(0u, at(band[0] + 4, band[1] + 2)) << "no band without a refusal";
            EXPECT_LT(white, 200) << "no line without a refusal";
        }
        // The key hint is read whole below it, the line or not.
        EXPECT_EQ("", UnreadableKeyHints(screen, 421, 0, 0));
        if (shown) game().keepScreenshot("options-full-screen-not-available");
    }
};

int g_fullScreenRequests = 0;
int g_windowRequests = 0;
// The runtime calls as a display would answer them: one that lists no full-screen mode, and one that lists it
// but whose change fails (-1) for full screen; window requests change nothing.
int ListNoFullScreenModeForTest() { return 0; }
int ListFullScreenModeForTest() { return 1; }
int RefuseFullScreenForTest(int windowed) {
    if (windowed) {
        ++g_windowRequests;
        return 0;
    }
    ++g_fullScreenRequests;
    return -1;
}

TEST_F(DisplaySwitchTest, RealSwitchToFullScreenAndBack) {
    if (GetSystemMetrics(SM_CXSCREEN) != 640 || GetSystemMetrics(SM_CYSCREEN) != 480) {
        GTEST_SKIP() << "needs a 640x480 X screen (run by the test script on its own Xvfb)";
    }
    ASSERT_NE(nullptr, displayRow());
    int graphsBefore = 0;
    GetGraphTableState(&graphsBefore, nullptr, nullptr);
    const int fontGraphsBefore = RuntimeFontGraphCount();
    const int titleBefore = game().loader().image(408);

    ASSERT_EQ(1, IsFullScreenModeAvailable());
    press(kButtonLeft);
    EXPECT_TRUE(fullScreenMode);
    EXPECT_EQ(0, IsWindowMode());
    EXPECT_FALSE(current<SceneOption>()->fullScreenRefused());
    expectRefusalLineShown(false);
    EXPECT_NE(titleBefore, game().loader().image(408)) << "the common group is loaded anew";
    EXPECT_TRUE(titleMusicPlaying());
    // The mode change deleted every font with every graph; the base font is made again at once, the log's only
    // for its next line.
    EXPECT_EQ(1, LiveRuntimeFontCount());
    ExpectGraphsBackAfterSwitch(game().loader(), graphsBefore, fontGraphsBefore, "in full screen");
    EXPECT_EQ(2, LiveRuntimeFontCount());

    // Left again while in full screen: no switch, no reload.
    const int titleFull = game().loader().image(408);
    press(kButtonLeft);
    EXPECT_TRUE(fullScreenMode);
    EXPECT_EQ(titleFull, game().loader().image(408));

    press(kButtonRight);
    EXPECT_FALSE(fullScreenMode);
    EXPECT_EQ(1, IsWindowMode());
    EXPECT_NE(titleFull, game().loader().image(408));
    EXPECT_TRUE(titleMusicPlaying());
    ExpectGraphsBackAfterSwitch(game().loader(), graphsBefore, fontGraphsBefore, "back in the window");
    EXPECT_EQ(0, storyRefusedReleases());
}

// FULL on the real display of a screen that cannot take 640 x 480: the game stays in its window and goes on.
TEST_F(DisplaySwitchTest, RealDisplayWithoutTheModeKeepsTheWindowAndSaysSo) {
    if (GetSystemMetrics(SM_CXSCREEN) == 640 && GetSystemMetrics(SM_CYSCREEN) == 480) {
        GTEST_SKIP() << "this screen takes 640 x 480";
    }
    SceneOption* scene = displayRow();
    ASSERT_NE(nullptr, scene);
    // Were the mode listed, FULL would switch for real (and this screen would end the program).
    ASSERT_EQ(0, IsFullScreenModeAvailable());
    cpuLevel = 0;  // a value of this run that must outlive the choice
    const int titleBefore = game().loader().image(408);
    const int graphsBefore = gameGraphCount();
    expectRefusalLineShown(false);

    press(kButtonLeft);
    EXPECT_FALSE(fullScreenMode);
    EXPECT_EQ(1, IsWindowMode());
    EXPECT_TRUE(scene->fullScreenRefused());
    expectRefusalLineShown(true);
    EXPECT_EQ(titleBefore, game().loader().image(408)) << "nothing to reload: the mode never changed";
    EXPECT_EQ(graphsBefore, gameGraphCount());
    EXPECT_TRUE(titleMusicPlaying());
    EXPECT_EQ(0, cpuLevel);

    // The screen goes on: rows move, and a new visit to the options starts without the line.
    press(kButtonDown);
    EXPECT_EQ(SceneOption::kSpecialPieces, scene->row());
    expectRefusalLineShown(true);
    game().startScene(std::make_shared<SceneOption>(game().loaderPointer()));
    game().step();
    ASSERT_NE(nullptr, current<SceneOption>());
    EXPECT_FALSE(current<SceneOption>()->fullScreenRefused());
    expectRefusalLineShown(false);
}

// The same through the seam, on any display: no listed mode means no mode change is even asked for.
TEST_F(DisplaySwitchTest, NoListedModeAsksForNoChange) {
    ASSERT_NE(nullptr, displayRow());
    const SceneOption::DisplayCalls calls = {&ListNoFullScreenModeForTest, &RefuseFullScreenForTest};
    SceneOption::setDisplayCallsForTest(&calls);
    g_fullScreenRequests = g_windowRequests = 0;
    press(kButtonLeft);
    press(kButtonLeft);
    EXPECT_EQ(0, g_fullScreenRequests);
    EXPECT_EQ(0, g_windowRequests);
    EXPECT_FALSE(fullScreenMode);
    EXPECT_TRUE(current<SceneOption>()->fullScreenRefused());
    expectRefusalLineShown(true);
}

TEST_F(DisplaySwitchTest, FailedSwitchGoesBackToTheWindowReloadsAndSaysSo) {
    ASSERT_NE(nullptr, displayRow());
    const SceneOption::DisplayCalls calls = {&ListFullScreenModeForTest, &RefuseFullScreenForTest};
    SceneOption::setDisplayCallsForTest(&calls);
    g_fullScreenRequests = g_windowRequests = 0;
    const int graphsBefore = gameGraphCount();
    const int titleBefore = game().loader().image(408);
    press(kButtonLeft);
    EXPECT_EQ(1, g_fullScreenRequests);
    EXPECT_EQ(1, g_windowRequests) << "back to the window";
    EXPECT_FALSE(fullScreenMode);
    EXPECT_TRUE(current<SceneOption>()->fullScreenRefused());
    expectRefusalLineShown(true);
    EXPECT_NE(titleBefore, game().loader().image(408));
    EXPECT_TRUE(titleMusicPlaying());
    EXPECT_EQ(graphsBefore, gameGraphCount());
    // Still in window mode, so left tries again.
    press(kButtonLeft);
    EXPECT_EQ(2, g_fullScreenRequests);
}

}  // namespace
