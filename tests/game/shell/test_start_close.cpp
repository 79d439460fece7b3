// A player may close the window at any moment, also while the game is still starting: the whole program (runGame,
// in a child process of its own per case) gets the close at each step of the runtime's start-up and of the first
// load of the common group, and must end the ordinary way, with 0, leaving nothing behind. The close comes two
// ways: posted, as a click on the window's close box does (the next pump on the main thread dispatches it), and
// delivered at once, as when a pump inside that very step dispatches it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "game/shell/frame.h"
#include "game/shell/loader.h"
#include "runtime/startup.h"
#include "runtime/window.h"
#include "tests/game/game_test_util.h"

namespace {

enum class Delivery { kPosted, kAtOnce };

struct CloseCase {
    const char* name;
    Delivery delivery;
    bool duringStartUp;    // true: at `step`; false: after the common group's entry below has loaded
    StartUpStep step;
    bool sound;            // the entry is a sound entry
    int entry;
    bool inactive = false;  // another window takes the activation first (the pumps then wait for it to come back)
};

// The common group loads image entries 408 to 432, then sound entries 0, 12, 13 and 14.
constexpr CloseCase kCases[] = {
    {"PostedWhenTheWindowShows", Delivery::kPosted, true, StartUpStep::kWindowShown, false, 0},
    {"AtOnceWhenTheWindowShows", Delivery::kAtOnce, true, StartUpStep::kWindowShown, false, 0},
    {"PostedWhenTheWindowIsMade", Delivery::kPosted, true, StartUpStep::kWindowMade, false, 0},
    {"AtOnceWhenTheWindowIsMade", Delivery::kAtOnce, true, StartUpStep::kWindowMade, false, 0},
    {"PostedWhenInputStarted", Delivery::kPosted, true, StartUpStep::kInputStarted, false, 0},
    {"AtOnceWhenInputStarted", Delivery::kAtOnce, true, StartUpStep::kInputStarted, false, 0},
    {"PostedWhenSoundStarted", Delivery::kPosted, true, StartUpStep::kSoundStarted, false, 0},
    {"AtOnceWhenSoundStarted", Delivery::kAtOnce, true, StartUpStep::kSoundStarted, false, 0},
    {"PostedWhenGraphicsStarted", Delivery::kPosted, true, StartUpStep::kGraphicsStarted, false, 0},
    {"AtOnceWhenGraphicsStarted", Delivery::kAtOnce, true, StartUpStep::kGraphicsStarted, false, 0},
    {"PostedWhenRunning", Delivery::kPosted, true, StartUpStep::kRunning, false, 0},
    {"AtOnceWhenRunning", Delivery::kAtOnce, true, StartUpStep::kRunning, false, 0},
    {"PostedWhenScreensSelected", Delivery::kPosted, true, StartUpStep::kScreensSelected, false, 0},
    {"AtOnceWhenScreensSelected", Delivery::kAtOnce, true, StartUpStep::kScreensSelected, false, 0},
    {"PostedWhenDrawingPathsMade", Delivery::kPosted, true, StartUpStep::kDrawingPathsMade, false, 0},
    {"AtOnceWhenDrawingPathsMade", Delivery::kAtOnce, true, StartUpStep::kDrawingPathsMade, false, 0},
    {"PostedWhileInactiveWhenGraphicsStarted", Delivery::kPosted, true, StartUpStep::kGraphicsStarted, false, 0, true},
    {"PostedAfterTheFirstPicture", Delivery::kPosted, false, StartUpStep::kWindowShown, false, 408},
    {"AtOnceAfterTheFirstPicture", Delivery::kAtOnce, false, StartUpStep::kWindowShown, false, 408},
    {"AtOnceMidwayThroughThePictures", Delivery::kAtOnce, false, StartUpStep::kWindowShown, false, 420},
    {"AtOnceAfterTheLastPicture", Delivery::kAtOnce, false, StartUpStep::kWindowShown, false, 432},
    {"PostedAfterTheFirstSound", Delivery::kPosted, false, StartUpStep::kWindowShown, true, 0},
    {"AtOnceAfterTheFirstSound", Delivery::kAtOnce, false, StartUpStep::kWindowShown, true, 0},
    {"AtOnceAfterTheLastSound", Delivery::kAtOnce, false, StartUpStep::kWindowShown, true, 14},
};

// The child's case and what its hooks saw (one case per process).
const CloseCase* g_case = nullptr;
int g_closes = 0;
HWND g_window = nullptr;
bool g_wasInactive = false;

void CloseTheWindow() {
    ++g_closes;
    g_window = GetMainHwnd();
    if (g_case->inactive) {
        // A window of the player's other program (here of this thread) takes the activation.
        HWND other = CreateWindowExA(0, "STATIC", "elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(other);
        SetActiveWindow(other);
        g_wasInactive = !IsAppActive();
    }
    if (g_case->delivery == Delivery::kPosted) {
        PostMessageA(g_window, WM_CLOSE, 0, 0);
    } else {
        SendMessageA(g_window, WM_CLOSE, 0, 0);
    }
}

void CloseAtStep(StartUpStep step) {
    if (g_case->duringStartUp && step == g_case->step) CloseTheWindow();
}

void CloseAfterEntry(bool sound, int entry) {
    // Only in the first load: the close ends the game before any other group loads.
    if (!g_case->duringStartUp && g_closes == 0 && sound == g_case->sound && entry == g_case->entry) CloseTheWindow();
}

bool FileExists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

class StartCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(StartCloseTest, EndsTheGameWithZero) {
    const CloseCase closeCase = GetParam();
    ExpectChildPasses(240, [&closeCase] {
        g_case = &closeCase;
        const std::string tree = ResourceTreePath(ResourceTree::kFolders);
        if (tree.empty() || !SetCurrentDirectoryA(tree.c_str())) return std::string("no resource tree");
        const bool logBefore = FileExists("Log.txt");
        SetStartUpStepHookForTest(&CloseAtStep);
        Loader::setEntryLoadedHookForTest(&CloseAfterEntry);
        // A close that were lost would leave the title running until the child's watchdog ends it.
        const int exitCode = runGame();
        SetStartUpStepHookForTest(nullptr);
        Loader::setEntryLoadedHookForTest(nullptr);

        if (exitCode != 0) return "runGame returned " + std::to_string(exitCode);
        if (g_closes != 1) return "the window was closed " + std::to_string(g_closes) + " times";
        if (closeCase.inactive && !g_wasInactive) return std::string("the game's window stayed active");
        if (IsLibraryRunning() || IsLibraryInitialising()) return std::string("the runtime is still up");
        if (g_window == nullptr || IsWindow(g_window)) return std::string("the window is still there");
        if (!logBefore && FileExists("Log.txt")) return std::string("a log file was written");
        return std::string();
    });
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StartCloseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
