// The message pump and the message thread on a real window: a posted close ends the pump (also while the
// application is inactive, when the pump holds the main thread), the message thread runs only while the
// main thread is outside the runtime, and a fatal error on the message thread ends the process instead of
// waiting for itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#include "runtime/api_lock.h"
#include "runtime/log.h"
#include "runtime/message_pump.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "runtime/startup.h"
#include "runtime/window.h"
#include "tests/runtime/test_window_support.h"

using PumpTest = LibraryTest;

namespace {

// Pumps until ProcessMessage reports quitting; the number of calls it took, or -1 when it did not within the
// given seconds.
int PumpUntilQuit(DWORD seconds) {
    const DWORD start = GetTickCount();
    for (int call = 1;; ++call) {
        if (ProcessMessage() == -1) return call;
        if (GetTickCount() - start > seconds * 1000) return -1;
        Sleep(1);
    }
}

// Waits until the message thread has made at least `passes` passes since `from`; false after the given seconds.
bool WaitForMessageThreadPasses(unsigned long from, unsigned long passes, DWORD seconds) {
    const DWORD start = GetTickCount();
    while (GetMessageThreadPassCount() - from < passes) {
        if (GetTickCount() - start > seconds * 1000) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace

TEST_F(PumpTest, PostedCloseEndsThePump) {
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    ASSERT_EQ(ProcessMessage(), 0);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_NE(PumpUntilQuit(10), -1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(IsQuitRequested(), 1);
    EXPECT_EQ(ProcessMessage(), -1) << "quitting is final";
    EXPECT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(IsMessageThreadRunning(), 0);
    ExpectInOrder({"ウインドウを閉じようとしています", "ウインドウが破棄されようとしています", "Alloc memory dump"});
}

// While inactive the pump holds the main thread until something changes; a close arriving then ends it.
TEST_F(PumpTest, InactivePumpWaitsAndStillEndsOnClose) {
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
    ASSERT_EQ(IsAppActive(), 0);

    // Timed from before the closer starts: the close cannot arrive sooner than its sleep after this.
    const DWORD start = GetTickCount();
    std::thread closer([window] {
        Sleep(400);
        PostMessageA(window, WM_CLOSE, 0, 0);
    });
    const int result = ProcessMessage();
    const DWORD elapsed = GetTickCount() - start;
    closer.join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(elapsed, 300u) << "the pump returned while the application was inactive";
    EXPECT_FALSE(IsWindow(window));
}

// Reactivation releases both the waiting pump and a drawing call's inactive wait.
TEST_F(PumpTest, InactiveWaitsReturnOnReactivation) {
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    const struct {
        const char* name;
        int (*wait)();
        int expected;
    } waits[] = {
        {"ProcessMessage", ProcessMessage, 0},
        {"WaitWhileInactive", [] {
             ApiLockScope lock;
             return WaitWhileInactive();
         }, 0},
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.name);
        SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
        ASSERT_EQ(IsAppActive(), 0);
        const DWORD start = GetTickCount();
        std::thread activator([window] {
            Sleep(300);
            PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        });
        EXPECT_EQ(wait.wait(), wait.expected);
        const DWORD elapsed = GetTickCount() - start;
        activator.join();
        EXPECT_GE(elapsed, 200u) << "returned while still inactive";
        EXPECT_EQ(IsAppActive(), 1);
        EXPECT_TRUE(IsWindow(window));
    }
    // While active the wait returns without waiting for anything: nothing would come to end it.
    const DWORD start = GetTickCount();
    {
        ApiLockScope lock;
        EXPECT_EQ(WaitWhileInactive(), 0);
    }
    EXPECT_LT(GetTickCount() - start, 10000u) << "the wait held an active application";
}

namespace {

// Ends a wait for activation that nothing else would end: after `seconds` it asks the runtime to quit (every pass
// of the pump looks at the flag), and says so. The cases below fail on that instead of hanging their program.
class ActivationReleaser {
public:
    explicit ActivationReleaser(DWORD seconds) {
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, seconds] {
            if (WaitForSingleObject(done_, seconds * 1000) == WAIT_TIMEOUT) {
                released_ = true;
                SetQuitRequested(1);
            }
        });
    }
    ~ActivationReleaser() {
        SetEvent(done_);
        thread_.join();
        CloseHandle(done_);
    }
    bool released() const { return released_; }

private:
    HANDLE done_;
    std::thread thread_;
    std::atomic<bool> released_{false};
};

// Pumps until the window is the active one (the start-up brings it to the front); false after the seconds.
bool PumpUntilActive(HWND window, DWORD seconds) {
    const DWORD start = GetTickCount();
    SetForegroundWindow(window);
    while (!(IsAppActive() && GetActiveWindow() == window)) {
        if (GetTickCount() - start > seconds * 1000) return false;
        ProcessMessage();
        Sleep(10);
    }
    return true;
}

// White pixels (the screen log's text colour, as near as the screen's depth keeps it) in the screen log's first
// line as the window shows it.
int WhitePixelsInFirstLine(HWND window) {
    HDC dc = GetDC(window);
    int white = 0;
    for (int y = 0; y < kScreenLogFontSize; ++y) {
        for (int x = 0; x < 200; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            white += c != CLR_INVALID && GetRValue(c) >= 240 && GetGValue(c) >= 240 && GetBValue(c) >= 240;
        }
    }
    ReleaseDC(window, dc);
    return white;
}

}  // namespace

// The window procedure copies the back screen to the window when the application goes inactive, drawing the
// screen log's lines on the way. That draw must not wait for activation: closing the active window deactivates it
// from inside DestroyWindow, where no activation comes and the destruction (and the quit it brings) would never
// end; a plain deactivation would hold the message being handled until the next activation.
struct WayToLeave {
    const char* name;
    bool closes;
    void (*send)(HWND);
};

void PrintTo(const WayToLeave& way, std::ostream* out) { *out << way.name; }

class WindowProcedureDrawTest : public LibraryTest, public ::testing::WithParamInterface<WayToLeave> {};

TEST_P(WindowProcedureDrawTest, NeverWaitsForActivation) {
    const WayToLeave& way = GetParam();
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    ASSERT_TRUE(PumpUntilActive(window, 30)) << "the window never became active";
    // Drawing to the back screen, as the game does: the window procedure copies that one to the window.
    ASSERT_EQ(SetTargetScreen(-2), 0);
    ASSERT_EQ(PutScreenLogLine("a line on the screen log"), 0);
    ActivationReleaser releaser(45);
    way.send(window);
    if (way.closes) {
        EXPECT_NE(PumpUntilQuit(60), -1) << "the close did not end the pump";
        EXPECT_FALSE(IsWindow(window));
    } else {
        EXPECT_EQ(IsAppActive(), 0);
        EXPECT_GT(WhitePixelsInFirstLine(window), 0) << "the deactivation's copy did not show the line";
    }
    EXPECT_FALSE(releaser.released()) << "the window procedure waited for an activation";
    // A shutdown while inactive takes the window down without waiting either.
    EXPECT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(IsMessageThreadRunning(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowProcedureDrawTest,
                         ::testing::Values(WayToLeave{"WM_CLOSE", true, [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
                                           WayToLeave{"SC_CLOSE", true,
                                                      [](HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
                                           WayToLeave{"deactivation", false,
                                                      [](HWND w) { SendMessageA(w, WM_ACTIVATE, WA_INACTIVE, 0); }}),
                         [](const ::testing::TestParamInfo<WayToLeave>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// With no window (before start-up or after shutdown) nothing can reactivate the application, so a drawing
// call's inactive wait must not hold the caller.
TEST_F(PumpTest, InactiveWaitWithoutAWindowReturns) {
    ASSERT_EQ(GetMainHwnd(), nullptr);
    const int wasActive = IsAppActive();
    SetAppActive(0);
    Watchdog dog("inactive wait without a window", 10);
    {
        ApiLockScope lock;
        EXPECT_EQ(WaitWhileInactive(), 0);
    }
    SetAppActive(wasActive);
}

TEST_F(PumpTest, MessageThreadRunsOnlyWhileTheMainThreadIsOutside) {
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_TRUE(WaitForMessageThreadPasses(GetMessageThreadPassCount(), 5, 20))
        << "the message thread does not run while the main thread is outside";

    LockApi();
    const unsigned long held = GetMessageThreadPassCount();
    Sleep(300);
    EXPECT_EQ(GetMessageThreadPassCount(), held) << "the message thread ran while the main thread held the lock";
    UnlockApi();

    EXPECT_TRUE(WaitForMessageThreadPasses(held, 5, 20)) << "the message thread did not run again after the lock";
}

namespace {

// The pauses inactive passes made, by thread, counted instead of slept.
std::atomic<int> g_gameThreadPauses{0};
std::atomic<int> g_messageThreadPauses{0};
void CountPause(DWORD) { ++(IsMessageThread() ? g_messageThreadPauses : g_gameThreadPauses); }

}  // namespace

// A game that runs while its window is inactive pauses at every pass, so that the window in front keeps the
// machine, unless it asked for the full pace: then neither its own passes nor the message thread's (which hold
// the API lock every call of the game waits for) pause at all. A game that did not ask waits (see above).
TEST_F(PumpTest, InactivePassesPauseUnlessAskedForTheFullPace) {
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    const struct {
        const char* name;
        int flag;
        bool pauses;
    } cases[] = {
        {"running while inactive", 1, true},
        {"at the full pace", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = SetRunWhileInactive(c.flag);
        SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
        ASSERT_EQ(IsAppActive(), 0);
        g_gameThreadPauses = 0;
        g_messageThreadPauses = 0;
        SetInactivePauseForTest(CountPause);
        constexpr int kPasses = 20;
        for (int pass = 0; pass < kPasses; ++pass) ASSERT_EQ(ProcessMessage(), 0);
        EXPECT_TRUE(WaitForMessageThreadPasses(GetMessageThreadPassCount(), 3, 20));
        SetInactivePauseForTest(nullptr);
        EXPECT_EQ(IsAppActive(), 0);
        if (c.pauses) {
            // Once before the messages and once after, every pass.
            EXPECT_GE(g_gameThreadPauses.load(), 2 * kPasses);
            EXPECT_GE(g_messageThreadPauses.load(), 2 * 3);
        } else {
            EXPECT_EQ(g_gameThreadPauses.load(), 0);
            EXPECT_EQ(g_messageThreadPauses.load(), 0);
        }
        EXPECT_EQ(SetRunWhileInactive(before), c.flag);
        SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_EQ(IsAppActive(), 1);
    }
}

TEST_F(PumpTest, ChangingToTheCurrentModeChangesNothing) {
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND window = GetMainHwnd();
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    RECT before;
    GetWindowRect(window, &before);
    const size_t logBefore = Log().size();
    EXPECT_EQ(ChangeWindowMode(1), 0);
    // A real change sets the flag (a log line) and then waits for the display's notification: neither happened.
    const std::string written = Log().substr(logBefore);
    EXPECT_EQ(written.find("ウインドウモードフラグ"), std::string::npos) << written;
    EXPECT_EQ(GetWindowLongPtrA(window, GWL_STYLE), style);
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_EQ(IsWindowMode(), 1);
    EXPECT_FALSE(LogHas("ウインドウスタイルをフルスクリーンモード用に変更します"));
}

TEST_F(PumpTest, CursorFollowsTheSetting) {
    ASSERT_EQ(StartUpLibrary(), 0);
    // Window mode starts with the cursor shown; the game hides it.
    EXPECT_EQ(GetCursorVisibleSetting(), 1);
    EXPECT_EQ(SetCursorVisible(0), 0);
    EXPECT_EQ(GetCursorVisibleSetting(), 0);
    // Probe the display count by one step and put it back.
    const int hiddenCount = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    EXPECT_LT(hiddenCount, 0);
    EXPECT_EQ(SetCursorVisible(1), 0);
    const int shownCount = ShowCursor(FALSE) + 1;
    ShowCursor(TRUE);
    EXPECT_GE(shownCount, 0);
}

namespace {

void FatalFromMessageThread() { FatalError("fatal error raised on the message thread"); }

// Runs in a child process: the message thread raises a fatal error while the main thread keeps calling in.
void RunFatalErrorOnTheMessageThread() {
    Watchdog dog("fatal error on the message thread", 20);
    ScratchDirectory scratch;
    ChangeWindowMode(1);
    SetWindowCaption("KavorinFatal");
    if (StartUpLibrary() != 0) ExitProcess(5);
    SetMessageThreadPassHook(FatalFromMessageThread);
    for (;;) {
        ProcessMessage();
        Sleep(5);
    }
}

}  // namespace

TEST(PumpFatal, FatalErrorOnTheMessageThreadEndsTheProcess) {
    EXPECT_EXIT(RunFatalErrorOnTheMessageThread(), ::testing::ExitedWithCode(-1), "");
}
