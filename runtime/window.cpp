// The runtime's main window: made during start-up (with the timer calibration, the double-start check and the
// message thread), taken down during shutdown, and its window procedure, which forwards activation, display
// changes, typed characters and socket/music notifications to the modules that own them.
#include "runtime/window.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <mmsystem.h>

#include "graphics/ddraw/display.h"
#include "graphics/draw.h"
#include "graphics/movie.h"
#include "graphics/ddraw/present.h"
#include "graphics/restore.h"
#include "graphics/ddraw/surface2d.h"
#include "graphics/d3d/surface3d.h"
#include "input/char_input.h"
#include "input/input_device.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/message_pump.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "runtime/text.h"
#include "sound/stream_sound.h"

namespace {

// Every caption and class-name buffer is this size; CopyBounded keeps at most 255 bytes plus the
// terminator.
constexpr int kTextSize = 256;
constexpr int kDefaultIconId = 32512;  // IDI_APPLICATION
constexpr const char* kDefaultClassName = "D123987X";
constexpr const char* kDefaultCaption = "QvLib";

// One window style pair and one full-screen style pair per preset. WindowStyle, WindowExStyle and
// the windowed branches read the first pair, and the full-screen branches of CreateMainWindow and
// ApplyWindowStyle read the second.
struct StylePreset {
    DWORD style;
    DWORD exStyle;
    DWORD fullScreenStyle;
    DWORD fullScreenExStyle;
};

// Seven rows, indexed by g_settings.stylePreset. That index starts at 0 and SetWindowStylePreset
// accepts only 0 to 6.
constexpr StylePreset kStylePresets[7] = {
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80080000, 0x300, 0x80000000, 0x8},
    {0x80080000, 0x000, 0x80000000, 0x8}, {0x80CA0000, 0x080, 0x80000000, 0x8},
    {0x80080000, 0x080, 0x80000000, 0x8}, {0x80C80000, 0x100, 0x00000000, 0x0},
    {0x80CA0000, 0x000, 0x00000000, 0x0},
};

// Settings: kept when the window state is reset at creation.
struct WindowSettings {
    // Zero-initialised, so the window starts in full-screen mode until SetWindowModeFlag sets it.
    int windowMode;  // 1 window, 0 full screen
    char caption[kTextSize];
    // Tells an explicit caption, even an empty one, from none. GetWindowCaption and
    // CreateMainWindow use the default caption while it is 0.
    int captionSet;
    // Empty means CreateMainWindow takes the class name from the caption when one is set, else the
    // default name.
    char className[kTextSize];
    // 0 skips the lookup in the program's resources, and LoadWindowIcon goes straight to the
    // system icon.
    int iconId;
    int stylePreset;
    // Read only in window mode, and values of 0 or below count as 1.0 (EffectiveScale).
    // HandleSizing rewrites it while the user drags the frame.
    double windowScale;
    // The raw flag last given to SetCursorVisibleImpl. Only a value of exactly 1 shows the cursor.
    int cursorVisibleSetting;
    // Read when the double-start check finds a window of the same class: 0 ends the creation with
    // -1.
    int allowDoubleStart;
    int runWhenInactive;
    // A hidden window is never shown, never gets shownOnce, and carries WS_EX_TRANSPARENT.
    int windowHidden;
    // Adds the maximise box to the window style and lets Alt+Enter and maximising set
    // g_altEnterPending.
    int allowAltEnter;
    int allowResize;
    // When non-zero, WindowPosition returns userX and userY as given, without centring or frame
    // offset.
    int userPositionSet;
    int userX;
    int userY;
};

// Everything else: zeroed when the window is made.
struct WindowRuntime {
    // Null before creation, after DestroyMainWindow, and throughout when the library runs without
    // a window.
    HWND hwnd;
    HINSTANCE instance;
    // The creating thread. IsInWindowProcedure counts only calls made on this thread.
    DWORD mainThreadId;
    // The name actually registered. The double-start check looks it up, and shutdown unregisters
    // it under the same name.
    char activeClassName[kTextSize];
    int classRegistered;
    // Once set, WindowStyle adds WS_VISIBLE, so a restyle through SetWindowLongPtrA keeps a shown
    // window visible.
    int shownOnce;
    // 1 only between BeginPaint and EndPaint in HandlePaint, as IsPainting reports.
    int painting;
    // The cursor state this module last applied. It starts at 0, so the WM_SETCURSOR handler hides
    // the cursor until SetCursorVisibleImpl(1).
    int cursorShown;
    // 2 when the OEM code page is 949, else 1. It stays 0 before creation, which GetCharSetKind
    // reports as 1.
    int charSetKind;
    // The client area in screen coordinates. In full screen it is the whole screen from (0,0).
    RECT clientOnScreen;
    int desktopWidth;
    // The desktop as measured at creation, changed only by an accepted display change.
    // WindowPosition centres on it, and HandleDisplayChange compares new values against it.
    int desktopHeight;
    int desktopBits;
    // The finest period the multimedia timer offers. timerPeriodSet records that timeBeginPeriod
    // succeeded, so timeEndPeriod is called only to pair with it.
    UINT timerPeriod;
    int timerPeriodSet;
    // 1 only when the query of the user's screen-saver setting succeeded; only then does
    // DestroyMainWindow write the setting back.
    int screenSaverSaved;
    BOOL screenSaverWasActive;
    // Makes ApplyClientSize apply the windowed style at most once per created window.
    int styleApplied;
    // Set when a full-screen deactivation finds a restore callback registered, and cleared by the
    // next activation while the library runs in full screen.
    int mustRestore;
    // 1 while ApplyClientSize resizes. The WM_SIZE its own SetWindowPos sends then does not call
    // ApplyClientSize again.
    int sizing;
};

// ResetWindowState wipes g_win but leaves g_settings, so settings made before creation hold.
WindowSettings g_settings = {};
WindowRuntime g_win = {};

// How deep the main thread is in the window procedure (it nests: a close sends activation and destruction
// messages from inside its own handling). Written and read on the main thread only.
int g_procedureDepth = 0;

// Flags that both threads read without the API lock.
std::atomic<int> g_quitRequested{0};
// The last activation state reported by WM_ACTIVATE, WM_ACTIVATEAPP or SetAppActive.
std::atomic<int> g_active{0};
// Set by PostCloseOnce, so at most one WM_CLOSE is posted per window. The WM_CLOSE handler reads
// it to let the library's own close through during start-up.
std::atomic<int> g_closePosted{0};
// A close received during start-up and not yet carried out. ReleaseHeldWindowClose posts it, and
// DestroyMainWindow drops it.
std::atomic<int> g_closeHeld{0};
std::atomic<int> g_closing{0};  // a close is being carried out: the window is being destroyed
// Set in WM_DESTROY. DestroyMainWindow then has no close to post.
std::atomic<int> g_windowDestroyed{0};
// An Alt+Enter or maximise waiting to be taken by TakeAltEnterPending.
std::atomic<int> g_altEnterPending{0};
// Set by ChangeWindowModeImpl for the length of its restyle and display change. Activation, move
// and display-change handling hold back while it is set.
std::atomic<int> g_switchingMode{0};
// Set by every WM_DISPLAYCHANGE; ChangeWindowModeImpl clears it and waits for it.
std::atomic<int> g_displayChanged{0};

// snprintf truncates and always terminates; a null source stores an empty string. A 300-byte
// source keeps its first 255 bytes.
void CopyBounded(char* destination, const char* source) {
    std::snprintf(destination, kTextSize, "%s", source ? source : "");
}

// Full screen is always 1.0. In window mode a scale of 1.5 turns a 640 x 480 screen into a 960 x
// 720 client area.
double EffectiveScale() {
    if (!g_settings.windowMode) return 1.0;
    return g_settings.windowScale > 0.0 ? g_settings.windowScale : 1.0;
}

// The preset's windowed style, plus the maximise box for Alt+Enter, WS_VISIBLE after the first
// show, and a sizing frame when resizing is allowed.
DWORD WindowStyle() {
    DWORD style = kStylePresets[g_settings.stylePreset].style;
    if (g_settings.allowAltEnter) style |= WS_MAXIMIZEBOX;
    if (g_win.shownOnce) style |= WS_VISIBLE;
    if (g_settings.allowResize) style |= WS_THICKFRAME;
    return style;
}

DWORD WindowExStyle() {
    DWORD exStyle = kStylePresets[g_settings.stylePreset].exStyle;
    if (g_settings.windowHidden) exStyle |= WS_EX_TRANSPARENT;
    return exStyle;
}

// Keeps 640 x 480 when GetScreenSize does not write. The casts truncate: a scale of 1.33 on 640 x
// 480 gives 851 x 638.
void ClientSize(int* width, int* height) {
    int screenWidth = 640, screenHeight = 480;
    GetScreenSize(&screenWidth, &screenHeight);
    const double scale = EffectiveScale();
    *width = static_cast<int>(screenWidth * scale);
    *height = static_cast<int>(screenHeight * scale);
}

// Tries the program's own icon resource first and falls back to the system's default application
// icon.
HICON LoadWindowIcon(int iconId) {
    HICON icon = nullptr;
    if (iconId != 0) icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId));
    if (icon == nullptr) icon = LoadIconA(nullptr, MAKEINTRESOURCEA(kDefaultIconId));
    return icon;
}

// ShowCursor keeps a display count, and the cursor shows while it is 0 or more. This calls until
// the count reaches 0, with at most 64 tries, so a count driven far down cannot hang here.
void ShowCursorUntilShown() {
    for (int i = 0; i < 64 && ShowCursor(TRUE) < 0; ++i) {
    }
}

// The mirror of ShowCursorUntilShown: calls until the count drops below 0, with at most 64 tries.
void HideCursorUntilHidden() {
    for (int i = 0; i < 64 && ShowCursor(FALSE) >= 0; ++i) {
    }
}

// Posts a WM_SETCURSOR for the client area, so the window procedure applies the new cursor state
// on the window's own thread.
void PostCursorUpdate() {
    if (g_win.hwnd) PostMessageA(g_win.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(g_win.hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

// exchange makes the post happen once per window life, even when both threads ask
// (ResetWindowState rearms it). Without a window the flag stays clear.
void PostCloseOnce() {
    if (g_win.hwnd && !g_closePosted.exchange(1)) PostMessageA(g_win.hwnd, WM_CLOSE, 0, 0);
}

// The client rectangle starts at (0,0), so its right and bottom are its size. With an origin of
// (100,50) and a 640 x 480 client, this records {100,50,740,530}.
void RecordClientRectOnScreen() {
    RECT client;
    GetClientRect(g_win.hwnd, &client);
    POINT origin = {0, 0};
    ClientToScreen(g_win.hwnd, &origin);
    g_win.clientOnScreen = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

// Window position for a window of the given outer size: centred on the desktop saved at creation (offset by
// the frame's left and top, as the adjusted rectangle gives them) unless a user position is set.
POINT WindowPosition(const RECT& adjusted) {
    // Example: a 1920 x 1080 desktop and an adjusted rectangle of {-8,-31,648,488} give a 656 x
    // 519 window at ((1920-656)/2-8, (1080-519)/2-31) = (624,249).
    if (g_settings.userPositionSet) return POINT{g_settings.userX, g_settings.userY};
    const int width = adjusted.right - adjusted.left;
    const int height = adjusted.bottom - adjusted.top;
    return POINT{(g_win.desktopWidth - width) / 2 + adjusted.left, (g_win.desktopHeight - height) / 2 + adjusted.top};
}

// Counts how often the multimedia timer and the performance counter change value within the same stretch
// of time, and keeps the performance counter only when it is the finer of the two.
void CalibrateTimers(const LARGE_INTEGER& frequency) {
    WriteLog("タイマーの精度を検査します\n");
    int timerChanges = 0, counterChanges = 0;
    const DWORD start = timeGetTime();
    DWORD lastTime = start;
    LARGE_INTEGER lastCount;
    QueryPerformanceCounter(&lastCount);
    // Stops after 60 changes of either clock, after one second, or when the pump reports an error.
    while (timerChanges < 60 && counterChanges < 60 && timeGetTime() - start < 1000) {
        if (ProcessMessageImpl() < 0) break;
        const DWORD now = timeGetTime();
        if (now != lastTime) {
            ++timerChanges;
            lastTime = now;
        }
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        if (count.QuadPart != lastCount.QuadPart) {
            ++counterChanges;
            lastCount = count;
        }
    }
    WriteLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges, counterChanges);
    WriteLogFormat(" ");
    // A tie keeps the performance counter: 60 changes against 60 uses the counter.
    if (timerChanges > counterChanges) {
        // A frequency of 0 replaces the counter's frequency, which LibraryStartUpSequence had set
        // before.
        SetPerformanceCounterFrequency(0);
        WriteLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ", static_cast<int>(g_win.timerPeriod));
    } else {
        WriteLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                       static_cast<double>(frequency.QuadPart) / 1000.0);
    }
    WriteLogFormat(" ");
}

// Clears g_win and every cross-thread flag. Settings and g_procedureDepth are kept.
void ResetWindowState() {
    g_win = WindowRuntime{};
    g_quitRequested = 0;
    g_active = 0;
    g_closePosted = 0;
    g_closeHeld = 0;
    g_closing = 0;
    g_windowDestroyed = 0;
    g_altEnterPending = 0;
    g_switchingMode = 0;
    g_displayChanged = 0;
}

// ---- window procedure handlers ----

void HandleActivation(HWND window, WPARAM wparam) {
    // The low word of WM_ACTIVATE's wparam is 0 only for deactivation. A WM_ACTIVATEAPP
    // deactivation arrives here as 0.
    const int activeNow = LOWORD(wparam) != 0;
    g_active = activeNow;
    if (g_switchingMode) return;  // only the flag while a display change is under way
    if (activeNow) {
        RequestImeReopen();
        RestoreAllLostSurfaces2D();
        RestoreAllLostSurfaces3D();
        if (!g_settings.windowMode && IsLibraryRunning()) {
            // In WM_ACTIVATE the high word is non-zero when the window is minimised: a minimised
            // activation skips the screen restore but still clears mustRestore.
            if (HIWORD(wparam) == 0) RestoreScreenSystem();
            g_win.mustRestore = 0;
        } else {
            PlayAllMovies();
        }
        ReacquireInputDevices();
    } else {
        // Full screen with the display mode changed: without an active display object the window
        // releases it and minimises; with one it needs a restore callback, or the program is
        // closed and joypad effects are skipped.
        if (!g_settings.windowMode && IsDisplayModeChanged() && !IsDirectDrawActive()) {
            ReleaseDisplayObject();
            ShowWindow(window, SW_MINIMIZE);
        } else if (!g_settings.windowMode && IsDisplayModeChanged() && GetDisplayObject() != nullptr) {
            if (HasGraphRestoreCallback()) {
                g_win.mustRestore = 1;
            } else {
                WriteLog("復元関数が登録されていないため終了します\n");
                PostCloseOnce();
                return;
            }
        } else {
            PauseAllMovies();
            ReacquireInputDevices();
        }
        // In window mode, drawing to the back screen (-2), the last frame is copied to the window
        // as focus leaves.
        if (IsLibraryRunning() && g_settings.windowMode && GetTargetScreen() == -2) CopyBackScreenToWindow();
    }
    ApplyJoypadEffects();
}

void HandleDisplayChange(WPARAM wparam, LPARAM lparam) {
    // Only in window mode outside a mode switch, and only when size or depth differs from the
    // saved desktop. A repeat notice with the same values changes nothing.
    if (g_settings.windowMode && !g_switchingMode) {
        const int newBits = static_cast<int>(wparam);
        const int newWidth = LOWORD(lparam);
        const int newHeight = HIWORD(lparam);
        if (newWidth != g_win.desktopWidth || newHeight != g_win.desktopHeight || newBits != g_win.desktopBits) {
            int screenWidth = 640, screenHeight = 480;
            GetScreenSize(&screenWidth, &screenHeight);
            const int screenBits = GetScreenColorBits();
            // Closes when there is no restore callback, the desktop turns 24-bit, it turns 8-bit
            // under a screen that is not, or it is smaller than the screen. For example, an 800 x
            // 600 desktop under a 1024 x 768 screen closes.
            if (!HasGraphRestoreCallback() || newBits == 24 || (newBits == 8 && screenBits != 8) ||
                newWidth < screenWidth || newHeight < screenHeight) {
                WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
                WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
                PostCloseOnce();
            } else {
                // The new values are saved before the restore, so the next notice is measured
                // against them.
                g_win.desktopWidth = newWidth;
                g_win.desktopHeight = newHeight;
                g_win.desktopBits = newBits;
                ReleaseAllMovieSurfaces();
                ReadScreenColorFormat();
                RestoreScreenSystem();
                PlayAllMovies();
            }
        }
    }
    // Set for every notice, in either mode, so ChangeWindowModeImpl's wait ends.
    g_displayChanged = 1;
}

// Keeps the client area's aspect ratio at the screen's while the user drags a resizable window's frame.
void HandleSizing(HWND window, WPARAM edge, RECT* rect) {
    // The frame's thickness, taken from the window's current styles, is removed first, so the
    // ratio applies to the client area alone.
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE)));
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    int screenWidth = 640, screenHeight = 480;
    GetScreenSize(&screenWidth, &screenHeight);
    int clientWidth = rect->right - rect->left - frameWidth;
    int clientHeight = rect->bottom - rect->top - frameHeight;
    // Dragging the top or bottom edge makes the width follow the height; any other edge or corner
    // makes the height follow the width. For a 640 x 480 screen, dragging the right edge to a
    // client width of 800 gives a height of 800*480/640 = 600.
    if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM) {
        clientWidth = clientHeight * screenWidth / screenHeight;
    } else {
        clientHeight = clientWidth * screenHeight / screenWidth;
    }
    // A frame collapsed to nothing still leaves a 1 x 1 client area.
    if (clientWidth < 1) clientWidth = 1;
    if (clientHeight < 1) clientHeight = 1;
    // Left-side drags keep the right edge and move the left; top-side drags keep the bottom and
    // move the top. Other drags move the right and bottom edges.
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) {
        rect->left = rect->right - clientWidth - frameWidth;
    } else {
        rect->right = rect->left + clientWidth + frameWidth;
    }
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT) {
        rect->top = rect->bottom - clientHeight - frameHeight;
    } else {
        rect->bottom = rect->top + clientHeight + frameHeight;
    }
    // Later ClientSize calls and mouse mapping follow the dragged size: a client width of 800 on a
    // 640-wide screen stores 1.25.
    g_settings.windowScale = static_cast<double>(clientWidth) / screenWidth;
}

void HandlePaint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    g_win.painting = 1;
    if (IsLibraryRunning()) {
        // Only a back-screen target is copied. The vsync wait is switched off so the paint does
        // not wait for a refresh, then put back as it was.
        if (GetTargetScreen() == -2) {
            const int vsync = GetFlipVSyncWait();
            SetFlipVSyncWait(0);
            CopyBackScreenToWindow();
            SetFlipVSyncWait(vsync);
        }
    } else {
        // Before the library runs, the dirty area is filled black, since the class brush never
        // erases it.
        FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    g_win.painting = 0;
    EndPaint(window, &paint);
}

}  // namespace

// ---- life cycle ----

int CreateMainWindow() {
    // Reset comes first, so no value from an earlier window survives into this one.
    ResetWindowState();
    // The class name comes from the class-name setting, then from a set caption, then from the
    // default.
    if (g_settings.className[0] != '\0') {
        CopyBounded(g_win.activeClassName, g_settings.className);
    } else if (g_settings.captionSet) {
        CopyBounded(g_win.activeClassName, g_settings.caption);
    } else {
        CopyBounded(g_win.activeClassName, kDefaultClassName);
    }
    g_win.instance = GetModuleHandleA(nullptr);
    g_win.mainThreadId = GetCurrentThreadId();

    MEMORYSTATUSEX memory;
    memory.dwLength = sizeof(memory);
    GlobalMemoryStatusEx(&memory);
    // Total and free physical memory are only logged, in megabytes (bytes / 1048576).
    WriteLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", static_cast<double>(memory.ullTotalPhys) / 1048576.0,
                   static_cast<double>(memory.ullAvailPhys) / 1048576.0);

    g_win.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
    g_win.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    g_win.desktopBits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);

    LARGE_INTEGER frequency;
    // A failed query leaves the frequency at 0, which skips the timer calibration below.
    if (!QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
    SetPerformanceCounterFrequency(static_cast<uint64_t>(frequency.QuadPart));
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
        g_win.timerPeriod = caps.wPeriodMin;
        // timerPeriodSet records success, so DestroyMainWindow pairs timeEndPeriod only with a
        // period that was set.
        g_win.timerPeriodSet = timeBeginPeriod(g_win.timerPeriod) == TIMERR_NOERROR;
    }
    if (frequency.QuadPart != 0) CalibrateTimers(frequency);

    // Seeded with the milliseconds since system start.
    RandomSetSeedImpl(static_cast<int>(timeGetTime()));
    // The user's screen-saver setting is put back as it was at shutdown.
    g_win.screenSaverSaved = SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &g_win.screenSaverWasActive, 0) != 0;
    // The screen saver stays off from here until DestroyMainWindow.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);

    // Without a window, the class, window and double-start check are all skipped, but the message
    // thread still starts and 0 is returned.
    if (!GetLibraryNoWindow()) {
        WriteLog("ソフトの二重起動検査... ");
        // Another running copy whose window uses the same class name, including one taken from the
        // same caption, counts as a double start.
        if (FindWindowA(g_win.activeClassName, nullptr) != nullptr) {
            if (!g_settings.allowDoubleStart) {
                WriteLog("二重起動されています、ソフトを終了します\n");
                // Each failure also raises the quit flag and returns -1, and
                // LibraryStartUpSequence then runs the shutdown sequence.
                g_quitRequested = 1;
                return -1;
            }
            WriteLog("二重起動されていますが続行します\n");
        } else {
            WriteLog("二重起動はされていませんでした\n");
        }

        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = MainWindowProc;
        windowClass.hInstance = g_win.instance;
        windowClass.hIcon = LoadWindowIcon(g_settings.iconId);
        windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
        // NULL_BRUSH leaves the background unerased; HandlePaint does the filling in window mode.
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        windowClass.lpszClassName = g_win.activeClassName;
        WriteLog("ウインドウクラスを登録します... ");
        if (RegisterClassExA(&windowClass) == 0) {
            WriteLog("ウインドウクラスの登録に失敗しました\n");
            g_quitRequested = 1;
            return -1;
        }
        // Lets shutdown unregister the class even when window creation fails after this point.
        g_win.classRegistered = 1;
        WriteLog("登録に成功しました\n");

        const char* caption = g_settings.captionSet ? g_settings.caption : kDefaultCaption;
        int screenWidth = 640, screenHeight = 480;
        GetScreenSize(&screenWidth, &screenHeight);
        // The window's outer size is derived from the scaled client size and the styles, then
        // placed by WindowPosition.
        if (g_settings.windowMode) {
            WriteLog("ウインドウモード起動用のウインドウを作成します\n");
            int clientWidth, clientHeight;
            ClientSize(&clientWidth, &clientHeight);
            const DWORD style = WindowStyle();
            const DWORD exStyle = WindowExStyle();
            RECT adjusted = {0, 0, clientWidth, clientHeight};
            AdjustWindowRectEx(&adjusted, style, FALSE, exStyle);
            const POINT position = WindowPosition(adjusted);
            g_win.hwnd = CreateWindowExA(exStyle, g_win.activeClassName, caption, style, position.x, position.y,
                                         adjusted.right - adjusted.left, adjusted.bottom - adjusted.top, nullptr,
                                         nullptr, g_win.instance, nullptr);
        } else {
            WriteLog("フルスクリーンモード用のウインドウを作成します\n");
            const StylePreset& preset = kStylePresets[g_settings.stylePreset];
            // In full screen the window covers the screen from (0,0) with the preset's full-screen
            // styles, without frame adjustment.
            g_win.hwnd = CreateWindowExA(preset.fullScreenExStyle, g_win.activeClassName, caption,
                                         preset.fullScreenStyle, 0, 0, screenWidth, screenHeight, nullptr, nullptr,
                                         g_win.instance, nullptr);
        }
        if (g_win.hwnd == nullptr) {
            WriteLog("ウインドウの作成に失敗しました\n");
            g_quitRequested = 1;
            return -1;
        }
        if (g_settings.windowHidden) {
            ShowWindow(g_win.hwnd, SW_HIDE);
        } else {
            ShowWindow(g_win.hwnd, SW_SHOW);
            UpdateWindow(g_win.hwnd);
            g_win.shownOnce = 1;
        }
        // Reported inside the creation, before the pump below. A close asked for here finds the
        // library initialising and is held.
        ReportStartUpStep(StartUpStep::kWindowShown);

        if (!g_settings.windowMode) {
            WriteLog("カーソルを不可視にしました\n");
            SetCursor(nullptr);
        }
        WriteLog("ＩＭＥを無効にしました\n");
        EnableImeForWindow(g_win.hwnd, FALSE);
        if (g_settings.windowMode) RecordClientRectOnScreen();

        g_win.charSetKind = GetOEMCP() == 949 ? 2 : 1;
        // In window mode the cursor shows; in full screen it stays hidden. The setting is recorded
        // as 1 or 0 accordingly.
        SetCursorVisibleImpl(g_settings.windowMode);

        if (!g_settings.windowHidden) {
            SetWindowPos(g_win.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            SetForegroundWindow(g_win.hwnd);
        }
        const DWORD start = timeGetTime();
        // Handles the new window's first messages for up to 200 ms before the client size is
        // corrected. A pump error ends the wait early.
        while (timeGetTime() - start < 200) {
            if (ProcessMessageImpl() < 0) break;
            Sleep(1);
        }
        if (!g_settings.windowHidden) ApplyClientSize();
    }

    // A failed message thread is only logged: creation still returns 0.
    if (StartMessageThread() < 0) {
        WriteLog("ProcessMessage をひたすら呼びつづけるスレッドの立ち上げに失敗しました\n");
    }
    return 0;
}

int DestroyMainWindow() {
    // The fatal-error path calls this on the message thread, which cannot pump the main thread's
    // window.
    const bool onMessageThread = IsMessageThread() != 0;
    if (g_win.screenSaverSaved) {
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, g_win.screenSaverWasActive, nullptr, SPIF_SENDCHANGE);
        g_win.screenSaverSaved = 0;
    }
    if (!GetLibraryNoWindow() && g_win.hwnd != nullptr) {
        EnableImeForWindow(g_win.hwnd, TRUE);
        ShowCursorUntilShown();
        if (!onMessageThread) {
            if (!g_windowDestroyed) {
                // If a close was posted earlier, nothing new is posted, but the loop below still
                // pumps until the pump stops returning 0.
                PostCloseOnce();
                // The posted close destroys the window inside the pump. A window that holds on to its close
                // (nothing here does) is destroyed directly after a while rather than hanging the shutdown.
                const DWORD start = timeGetTime();
                while (ProcessMessageImpl() == 0) {
                    // After 2 seconds, a window that still exists is destroyed directly on each
                    // pass.
                    if (timeGetTime() - start > 2000 && IsWindow(g_win.hwnd)) DestroyWindow(g_win.hwnd);
                    Sleep(0);
                }
            }
            // Done only after the pump, once the window of this class is gone.
            if (g_win.classRegistered) {
                UnregisterClassA(g_win.activeClassName, g_win.instance);
                g_win.classRegistered = 0;
            }
        }
        // On the message thread (the fatal-error path) the window belongs to the main thread and goes with
        // the process.
    } else if (g_win.classRegistered && !onMessageThread) {
        UnregisterClassA(g_win.activeClassName, g_win.instance);
        g_win.classRegistered = 0;
    }
    ReleaseAllKeyInputs();
    // The window is gone (or never came): the message thread and every later pump see the quit flag, and a close
    // held back by a start-up that failed after all has nothing left to close.
    g_quitRequested = 1;
    g_closeHeld = 0;
    // The message thread is waited for only after the quit flag is raised, since that flag is what
    // lets it see the end.
    WaitMessageThreadEnd();
    if (g_win.timerPeriodSet) {
        timeEndPeriod(g_win.timerPeriod);
        g_win.timerPeriodSet = 0;
    }
    // Cleared last, so any later PostCloseOnce or ReleaseHeldWindowClose posts nothing.
    g_win.hwnd = nullptr;
    return 0;
}

void ReleaseHeldWindowClose() {
    // exchange clears the flag before posting, so a held close is posted once. Start-up has ended
    // by now, so the WM_CLOSE handler destroys the window.
    if (g_closeHeld.exchange(0) && g_win.hwnd != nullptr) PostMessageA(g_win.hwnd, WM_CLOSE, 0, 0);
}

namespace {

LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // Left to DefWindowProcA.
    case WM_CREATE:
        break;
    case WM_DESTROY:
        WriteLog("ウインドウが破棄されようとしています\n");
        // The quit message and the quit flag are both raised, since pumps and other threads watch
        // one or the other.
        g_windowDestroyed = 1;
        WriteLog("ソフトを終了する準備が整いました\n");
        PostQuitMessage(0);
        g_quitRequested = 1;
        return 0;
    case WM_MOVE:
        // WM_MOVE's lparam holds the client area's top-left in screen coordinates. Full screen and
        // mode switches ignore it.
        if (g_settings.windowMode && !g_switchingMode) TrackWindowMove(lparam);
        break;
    case WM_SIZE:
        // Minimising is ignored, and ApplyClientSize's own resize is not fed back into it.
        // Maximising in window mode with Alt+Enter allowed becomes a pending switch.
        if (wparam != SIZE_MINIMIZED) {
            if (!g_win.sizing) ApplyClientSize();
            if (wparam == SIZE_MAXIMIZED && g_settings.windowMode && g_settings.allowAltEnter) g_altEnterPending = 1;
        }
        break;
    case WM_PAINT:
        if (g_settings.windowMode) {
            HandlePaint(window);
            return 0;
        }
        // In full screen the paint falls through to DefWindowProcA, which validates the area.
        break;
    case WM_CLOSE:
        // The window shows before input and graphics are up, and they are made for it: a player's close during
        // start-up waits for its end (the library's own close, from a failed start, goes through).
        if (IsLibraryInitialising() && !IsLibraryEnding() && !g_closePosted) {
            WriteLog("起動処理中なのでウインドウを閉じる処理は起動の後に行います\n");
            g_closeHeld = 1;
            return 0;
        }
        WriteLog("ウインドウを閉じようとしています\n");
        // Raised before DestroyWindow, so IsWindowClosing reports 1 while the destruction's own
        // messages are handled.
        g_closing = 1;
        DestroyWindow(window);
        return 0;
    case WM_ACTIVATEAPP:
        // Only the application's deactivation is taken here; activation arrives through
        // WM_ACTIVATE.
        if (!wparam) HandleActivation(window, 0);
        break;
    case WM_ACTIVATE:
        HandleActivation(window, wparam);
        break;
    case WM_SETCURSOR:
        // Over the client area a hidden cursor stays hidden, and TRUE keeps DefWindowProcA from
        // setting the class cursor. Over the frame the default cursor shows.
        if (!g_win.cursorShown && LOWORD(lparam) == HTCLIENT) {
            SetCursor(nullptr);
            HideCursorUntilHidden();
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        // Mouse messages hide the cursor again in case the system showed it.
        if (!g_win.cursorShown) {
            SetCursor(nullptr);
            HideCursorUntilHidden();
        }
        break;
    case WM_DISPLAYCHANGE:
        HandleDisplayChange(wparam, lparam);
        break;
    case WM_KEYDOWN: {
        NoteKeyMessage(message, wparam, lparam);
        // Keys that map to a control code also go into the character buffer; any other key is only
        // noted.
        const int code = ControlCodeForKey(static_cast<int>(wparam));
        if (code != 0) PushInputChar(code);
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_KILLFOCUS:
        NoteKeyMessage(message, wparam, lparam);
        break;
    case WM_CHAR:
        // Only the low byte is pushed, and returning 0 keeps the character from DefWindowProcA.
        PushInputChar(static_cast<int>(wparam & 0xFF));
        return 0;
    case WM_SYSCHAR:
        // Alt+Enter (character 13) becomes a pending mode switch when allowed, and is kept from
        // DefWindowProcA.
        if (wparam == 13 && g_settings.allowAltEnter) {
            g_altEnterPending = 1;
            return 0;
        }
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
        // Every IME message goes to ImeCandidateList, and its result is returned without
        // DefWindowProcA.
        return ImeCandidateList(window, message, wparam, lparam);
    case WM_SYSCOMMAND:
        // The system's low four bits are masked off. Answering the screen-saver command here keeps
        // DefWindowProcA from starting the saver.
        if ((wparam & 0xFFF0) == SC_SCREENSAVE) return 1;
        // The close command notes input window flag 1 as off, then goes on to DefWindowProcA.
        if ((wparam & 0xFFF0) == SC_CLOSE) SetInputWindowFlags(1, 0);
        break;
    // A wparam of exactly 1 turns the input window flag on; any other value turns it off.
    case 0x46F:
        SetInputWindowFlags(1, wparam == 1);
        break;
    case 0x470:
        SetInputWindowFlags(2, wparam == 1);
        break;
    case WM_MOUSEWHEEL:
        // Each notice counts one step by the delta's sign, whatever its size: a delta of 240
        // counts 1.
        AddMouseWheelCount(GET_WHEEL_DELTA_WPARAM(wparam) > 0 ? 1 : -1);
        break;
    case WM_SIZING:
        if (g_settings.windowMode) {
            // TRUE tells the system the dragged rectangle was changed.
            HandleSizing(window, wparam, reinterpret_cast<RECT*>(lparam));
            return TRUE;
        }
        break;
    case WM_MOVING:
        if (!g_settings.windowMode) {
            // In full screen the rectangle is reset to the current one, so the window cannot be
            // dragged.
            GetWindowRect(window, reinterpret_cast<RECT*>(lparam));
            return TRUE;
        }
        break;
    case MM_MCINOTIFY:
        OnMciNotify(wparam, lparam);
        break;
    case kSocketMessage:
        // The socket handler's result is returned as is.
        return OnSocketMessage(window, message, wparam, lparam);
    default:
        break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // A draw reached from here (an activation's or a paint's copy of the back screen) must not wait for the
    // application to become active: that wait pumps inside the handling of a message, and the close that destroys
    // an active window sends its deactivation from within DestroyWindow, where no activation ever comes.
    ++g_procedureDepth;
    const LRESULT result = HandleWindowMessage(window, message, wparam, lparam);
    // Restored after each message, nested ones included, so the depth returns to 0 between
    // messages.
    --g_procedureDepth;
    return result;
}

// ---- inner functions of public entries ----

int ChangeWindowModeImpl(int windowed) {
    WriteLog("ChangeWindowMode実行 \n");
    windowed = windowed ? 1 : 0;
    // Any non-zero value means window mode; asking for the current mode does nothing.
    if (windowed == g_settings.windowMode) return 0;
    // A window switched back to window mode keeps WS_VISIBLE in its restyled style.
    g_win.shownOnce = 1;
    SetWindowModeFlag(windowed);
    // Before creation only the flag changes, and CreateMainWindow reads it.
    if (g_win.hwnd == nullptr) return 0;

    // Activation, move and display-change handling hold back while the window is restyled and the
    // display changes.
    g_switchingMode = 1;
    g_displayChanged = 0;
    ApplyWindowStyle();
    const int result = ChangeDisplayMode(-1, -1, -1, 1, -1);
    // The notification of the display change normally arrives at once; a display that sends none does not
    // hold the program for more than a few seconds.
    const DWORD start = timeGetTime();
    while (!g_displayChanged && timeGetTime() - start < 3000) {
        if (ProcessMessageImpl() < 0) break;
        Sleep(1);
    }
    // Cleared whether or not the display-change notice arrived.
    g_switchingMode = 0;
    return result;
}

int SetWindowCaptionImpl(const char* text) {
    CopyBounded(g_settings.caption, text);
    // Null text clears captionSet. GetWindowCaption then reports the default caption, while a live
    // window is given the empty text.
    g_settings.captionSet = text != nullptr;
    if (g_win.hwnd) SetWindowTextA(g_win.hwnd, g_settings.caption);
    return 0;
}

int SetWindowIconImpl(int iconId) {
    g_settings.iconId = iconId;
    if (g_win.hwnd) {
        // Replaces the class's icon, so every window of the class shows it.
        SetClassLongPtrA(g_win.hwnd, GCLP_HICON, reinterpret_cast<LONG_PTR>(LoadWindowIcon(iconId)));
    }
    return 0;
}

int SetCursorVisibleImpl(int flag) {
    g_settings.cursorVisibleSetting = flag;
    // Only exactly 1 shows the cursor: a flag of 2 hides it but is recorded as 2.
    const int show = flag == 1 ? 1 : 0;
    // Acts only when the applied state changes, so repeated calls do not drift the system's show
    // count.
    if (show != g_win.cursorShown) {
        if (show) {
            ShowCursorUntilShown();
        } else {
            HideCursorUntilHidden();
        }
        g_win.cursorShown = show;
        PostCursorUpdate();
    }
    return 0;
}

// ---- window services ----

int SetWindowModeFlag(int windowed) {
    // Any non-zero value is stored as 1.
    g_settings.windowMode = windowed ? 1 : 0;
    WriteLog(g_settings.windowMode ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    return 0;
}

int ApplyWindowStyle() {
    if (g_win.hwnd == nullptr) return -1;
    int screenWidth = 640, screenHeight = 480;
    GetScreenSize(&screenWidth, &screenHeight);
    // Window mode: the styles are set, then the window is sized and placed as at creation, with
    // SWP_FRAMECHANGED so the new frame takes effect.
    if (g_settings.windowMode) {
        WriteLog("ウインドウスタイルをウインドウモード用に変更します... ");
        const DWORD style = WindowStyle();
        const DWORD exStyle = WindowExStyle();
        SetWindowLongPtrA(g_win.hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
        SetWindowLongPtrA(g_win.hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
        int clientWidth, clientHeight;
        ClientSize(&clientWidth, &clientHeight);
        RECT adjusted = {0, 0, clientWidth, clientHeight};
        AdjustWindowRectEx(&adjusted, style, FALSE, exStyle);
        const POINT position = WindowPosition(adjusted);
        SetWindowPos(g_win.hwnd, HWND_NOTOPMOST, position.x, position.y, adjusted.right - adjusted.left,
                     adjusted.bottom - adjusted.top, SWP_FRAMECHANGED);
        RecordClientRectOnScreen();
        // A client area that would start left of or above the screen is shifted back. A client
        // left edge of -8 moves the window 8 pixels right.
        if (g_win.clientOnScreen.left < 0 || g_win.clientOnScreen.top < 0) {
            RECT outer;
            GetWindowRect(g_win.hwnd, &outer);
            const int dx = g_win.clientOnScreen.left < 0 ? -g_win.clientOnScreen.left : 0;
            const int dy = g_win.clientOnScreen.top < 0 ? -g_win.clientOnScreen.top : 0;
            SetWindowPos(g_win.hwnd, nullptr, outer.left + dx, outer.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            RecordClientRectOnScreen();
        }
        ShowCursorUntilShown();
    } else {
        WriteLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        const StylePreset& preset = kStylePresets[g_settings.stylePreset];
        SetWindowLongPtrA(g_win.hwnd, GWL_STYLE, static_cast<LONG_PTR>(preset.fullScreenStyle));
        SetWindowLongPtrA(g_win.hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(preset.fullScreenExStyle));
        // Full screen: the client area is the screen from (0,0), and the window becomes topmost at
        // screen size.
        g_win.clientOnScreen = RECT{0, 0, screenWidth, screenHeight};
        ShowWindow(g_win.hwnd, SW_SHOW);
        UpdateWindow(g_win.hwnd);
        SetWindowPos(g_win.hwnd, HWND_TOPMOST, 0, 0, screenWidth, screenHeight, SWP_NOREDRAW);
        HideCursorUntilHidden();
    }
    WriteLog("完了\n");
    SetActiveWindow(g_win.hwnd);
    PostCursorUpdate();
    return 0;
}

int SetWindowStylePreset(int preset) {
    // Out-of-range values are refused and the setting is unchanged. A valid preset takes effect at
    // the next creation or restyle.
    if (preset < 0 || preset > 6) return -1;
    g_settings.stylePreset = preset;
    return 0;
}

// Read at the next ClientSize call; values of 0 or below count as 1.0.
void SetWindowScale(double scale) { g_settings.windowScale = scale; }
void SetWindowResizable(int flag) { g_settings.allowResize = flag; }

int ForceForegroundWindow(HWND window, int topmost) {
    HWND foreground = GetForegroundWindow();
    const DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
    const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    // Attaches only when another thread's window is in front, joining the input queues for the
    // length of the call.
    const bool attach = foregroundThread != 0 && foregroundThread != ownThread;
    if (attach) AttachThreadInput(ownThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    // The foreground lock timeout is set to 0 around SetForegroundWindow, and the old value is
    // written back afterwards.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<UINT_PTR>(timeout)), 0);
    if (attach) AttachThreadInput(ownThread, foregroundThread, FALSE);
    // Made topmost only when topmost is exactly 1.
    if (topmost == 1) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    return 0;
}

int ApplyClientSize() {
    if (g_win.hwnd == nullptr) return -1;
    g_win.sizing = 1;
    // The first call for a window applies the windowed style before sizing.
    if (g_settings.windowMode && !g_win.styleApplied) {
        g_win.styleApplied = 1;
        ApplyWindowStyle();
    }
    int clientWidth, clientHeight;
    ClientSize(&clientWidth, &clientHeight);
    RECT adjusted = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongPtrA(g_win.hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(g_win.hwnd, GWL_EXSTYLE)));
    SetWindowPos(g_win.hwnd, nullptr, 0, 0, adjusted.right - adjusted.left, adjusted.bottom - adjusted.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Where the system's frame differs from what AdjustWindowRectEx predicts, correct by the difference.
    RECT client, outer;
    GetClientRect(g_win.hwnd, &client);
    // Example: asking for 640 x 480 and getting a 640 x 460 client grows the outer height by 20.
    if (client.right != clientWidth || client.bottom != clientHeight) {
        GetWindowRect(g_win.hwnd, &outer);
        SetWindowPos(g_win.hwnd, nullptr, 0, 0, outer.right - outer.left + clientWidth - client.right,
                     outer.bottom - outer.top + clientHeight - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Full screen keeps the client rectangle ApplyWindowStyle recorded.
    if (g_settings.windowMode) RecordClientRectOnScreen();
    g_win.sizing = 0;
    return 0;
}

int TrackWindowMove(LPARAM lparam) {
    if (g_win.hwnd == nullptr) return -1;
    RECT client;
    GetClientRect(g_win.hwnd, &client);
    // The casts keep coordinates left of or above the primary screen negative: a low word of
    // 0xFFF6 becomes -10.
    const int x = static_cast<short>(LOWORD(lparam));
    const int y = static_cast<short>(HIWORD(lparam));
    g_win.clientOnScreen = RECT{x, y, x + client.right, y + client.bottom};
    return 0;
}

// ---- state ----

int IsQuitRequested() { return g_quitRequested.load(); }
void SetQuitRequested(int flag) { g_quitRequested = flag ? 1 : 0; }
// A reference, so other threads can poll the flag without a call.
const std::atomic<int>& QuitFlagForThreads() { return g_quitRequested; }

int GetMainClientRectOnScreen(RECT* out) {
    if (out) *out = g_win.clientOnScreen;
    return 0;
}

HWND GetMainHwnd() { return g_win.hwnd; }
DWORD GetMainThreadId() { return g_win.mainThreadId; }
int IsWindowMode() { return g_settings.windowMode; }

int GetSavedDisplayValues(int* width, int* height, int* bits) {
    if (width) *width = g_win.desktopWidth;
    if (height) *height = g_win.desktopHeight;
    if (bits) *bits = g_win.desktopBits;
    return 0;
}

int IsAppActive() { return g_active.load(); }
int GetCursorVisibleSetting() { return g_settings.cursorVisibleSetting; }
int IsCloseRequested() { return g_closePosted.load(); }
int IsWindowCloseHeld() { return g_closeHeld.load(); }
int IsWindowDestroyed() { return g_windowDestroyed.load(); }
int IsWindowClosing() {
    // 1 from the moment a close is posted or held, through the destruction.
    return g_closePosted.load() || g_closeHeld.load() || g_closing.load() || g_windowDestroyed.load() ? 1 : 0;
}
// Only main-thread calls count, since only the main thread writes the depth; any other thread gets
// 0.
int IsInWindowProcedure() { return g_procedureDepth > 0 && GetCurrentThreadId() == g_win.mainThreadId ? 1 : 0; }
int HasWindowRegion() { return 0; }  // no window region is ever set in this program
double GetWindowScale() { return EffectiveScale(); }
// 1 before the window's creation has set the kind.
int GetCharSetKind() { return g_win.charSetKind != 0 ? g_win.charSetKind : 1; }

int GetMousePosition(int* x, int* y) {
    POINT point = {0, 0};
    GetCursorPos(&point);
    // Window mode maps the cursor to client coordinates, then divides by the scale. A client x of
    // 960 at scale 1.5 gives 640. A failed GetCursorPos leaves (0,0).
    if (g_settings.windowMode && g_win.hwnd) ScreenToClient(g_win.hwnd, &point);
    const double scale = EffectiveScale();
    if (x) *x = static_cast<int>(point.x / scale);
    if (y) *y = static_cast<int>(point.y / scale);
    return 0;
}

// With no caption set, the default caption is reported.
const char* GetWindowCaption() { return g_settings.captionSet ? g_settings.caption : kDefaultCaption; }
const char* GetWindowClassName() { return g_win.activeClassName; }
int IsWindowSwitchingMode() { return g_switchingMode.load(); }
int IsDisplayChangeSeen() { return g_displayChanged.load(); }

void SetAllowDoubleStart(int flag) { g_settings.allowDoubleStart = flag; }
void SetRunWhenInactive(int flag) { g_settings.runWhenInactive = flag; }
void SetWindowHiddenFlag(int flag) { g_settings.windowHidden = flag; }
void SetAllowAltEnter(int flag) { g_settings.allowAltEnter = flag; }
void SetWindowClassName(const char* name) { CopyBounded(g_settings.className, name); }
void SetWindowUserPosition(int enabled, int x, int y) {
    g_settings.userPositionSet = enabled;
    g_settings.userX = x;
    g_settings.userY = y;
}
int GetRunWhenInactive() { return g_settings.runWhenInactive; }
int GetAllowAltEnter() { return g_settings.allowAltEnter; }

// Reads and clears the request in one step, so each Alt+Enter or maximise is taken once.
int TakeAltEnterPending() { return g_altEnterPending.exchange(0); }
void SetAppActive(int flag) { g_active = flag ? 1 : 0; }
int IsPainting() { return g_win.painting; }
