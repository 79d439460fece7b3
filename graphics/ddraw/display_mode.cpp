// Screen modes: the display-mode change that every start, window/full-screen switch and software switch goes
// through (it tears the graphics layer down, sets the mode, makes the output surfaces again and measures the
// copy method and frame time), the window and full-screen set-up, and the way back to the desktop's mode.
#include <cstring>

#include "graphics/color/color_format.h"
#include "graphics/d3d/device3d.h"
#include "graphics/ddraw/display.h"
#include "graphics/ddraw/display_internal.h"
#include "graphics/draw.h"
#include "graphics/graph.h"
#include "graphics/color/memimg.h"
#include "graphics/ddraw/present.h"
#include "graphics/ddraw/surface2d.h"
#include "font/font.h"
#include "runtime/log.h"
#include "runtime/message_pump.h"
#include "runtime/screen_log.h"
#include "runtime/startup.h"
#include "runtime/text.h"
#include "runtime/window.h"

namespace {

constexpr int kLevelNormal = DDSCL_NORMAL;                          // 8
constexpr int kLevelFullScreen = DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN;  // 0x11

// Window mode gets the normal level and full screen the exclusive full-screen pair, with the
// multithreaded bit added on top of either; for example, full screen with multithreaded set gives
// 0x11 | DDSCL_MULTITHREADED.
int LevelFor(int windowMode, int multithreaded) {
    int level = windowMode ? kLevelNormal : kLevelFullScreen;
    if (multithreaded) level |= DDSCL_MULTITHREADED;
    return level;
}

// Sets the cooperative level; a refusal is fatal (full screen tolerates the "already set" answers).
void SetCooperativeLevelOrDie(IDirectDraw7* object, HWND window, int level) {
    HRESULT hr = object->SetCooperativeLevel(window, level);
    if (FAILED(hr)) {
        // Only a failed call reaches this check. In a window, any failure ends the program; in
        // full screen, three answers about an already bound window let the caller go on.
        bool fullScreen = (level & DDSCL_FULLSCREEN) != 0;
        if (!(fullScreen && (hr == DDERR_HWNDSUBCLASSED || hr == DDERR_HWNDALREADYSET ||
                             hr == DDERR_EXCLUSIVEMODEALREADYSET))) {
            FatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
        }
    }
}

int DesktopBits() {
    HDC dc = GetDC(nullptr);
    // The desktop depth is bits per pixel times planes. ApplyScreenMode refuses a 24-bit result.
    int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits;
}

// ChangeDisplaySettingsA with a 148-byte DEVMODE; refresh 0 leaves the rate to the system.
LONG ChangeSettings(int width, int height, int bits, int refresh, DWORD flags) {
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = 148;
    // Width, height and depth are always sent. The frequency field is added only for a positive
    // refresh, so 0 or a negative rate both leave the rate to the system.
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    if (refresh > 0) {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = refresh;
    }
    // flags is CDS_FULLSCREEN or 0 here, and callers compare the answer with
    // DISP_CHANGE_SUCCESSFUL.
    return ChangeDisplaySettingsA(&mode, flags);
}

// Carries the wanted size and depth into the enumeration callback and brings back whether a listed
// mode matched.
struct ModeQuery {
    int width, height, bits;
    bool found;
};

// Stops the enumeration at the first mode whose width, height and RGB bit count all match. The
// refresh rate is not compared, so a matching mode at any rate counts.
HRESULT WINAPI MatchDisplayMode(DDSURFACEDESC2* mode, void* context) {
    ModeQuery* query = static_cast<ModeQuery*>(context);
    if (static_cast<int>(mode->dwWidth) == query->width && static_cast<int>(mode->dwHeight) == query->height &&
        static_cast<int>(mode->ddpfPixelFormat.dwRGBBitCount) == query->bits) {
        query->found = true;
        return DDENUMRET_CANCEL;
    }
    return DDENUMRET_OK;
}

// Whether the display lists the mode, asked of what would set it: the DirectDraw object, or in software mode the
// system's display settings.
bool DisplayListsMode(const DisplayState& s, int width, int height, int bits) {
    if (s.softwareMode) {
        DEVMODEA mode;
        std::memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        // Walks the system's settings by index until EnumDisplaySettingsA reports no more entries.
        for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
            if (static_cast<int>(mode.dmPelsWidth) == width && static_cast<int>(mode.dmPelsHeight) == height &&
                static_cast<int>(mode.dmBitsPerPel) == bits) {
                return true;
            }
        }
        return false;
    }
    // Outside software mode, without a DirectDraw object there is nothing to ask, so the mode
    // counts as not listed.
    if (s.displayObject == nullptr) return false;
    ModeQuery query = {width, height, bits, false};
    // The HRESULT is not read; a failed enumeration leaves found false.
    s.displayObject->EnumDisplayModes(0, nullptr, &query, MatchDisplayMode);
    return query.found;
}

// Sets the full-screen mode of a re-set with its four fallbacks. Returns 0 or -2 (fell back to 640 x 480 x 16);
// nothing left to try is fatal.
int SetFullScreenModeWithFallbacks(DisplayState& s) {
    WriteLog("画面解像度を変更します... ");
    struct Attempt {
        int width, height, bits, refresh;
        DWORD flags;
    };
    const bool soft = s.softwareMode != 0;
    // Attempts in order: the wanted mode with its stored rate (as a CDS_FULLSCREEN change in
    // software mode), the wanted mode at the default rate, the previous mode (its rate kept only
    // in software mode), then 640 x 480 x 16.
    Attempt attempts[4] = {
        {s.screenWidth, s.screenHeight, s.screenBits, s.refreshRate > 0 ? s.refreshRate : 0,
         soft ? (DWORD)CDS_FULLSCREEN : 0u},
        {s.screenWidth, s.screenHeight, s.screenBits, 0, 0},
        {s.previousWidth, s.previousHeight, s.previousBits,
         soft && s.previousRefreshRate > 0 ? s.previousRefreshRate : 0, 0},
        {640, 480, 16, 0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        const Attempt& a = attempts[i];
        // Rows with an unset size or depth are skipped, for example a previous mode of 0 x 0 x 0
        // before any mode was ever set.
        if (a.width <= 0 || a.height <= 0 || a.bits <= 0) continue;
        bool ok;
        if (soft) {
            ok = ChangeSettings(a.width, a.height, a.bits, a.refresh, a.flags) == DISP_CHANGE_SUCCESSFUL;
        } else {
            ok = SUCCEEDED(s.displayObject->SetDisplayMode(a.width, a.height, a.bits, a.refresh, 0));
        }
        if (!ok) continue;
        int result = 0;
        // Only the two fallback rows rewrite the stored mode so that later queries report what was
        // really set. The first two rows already match it, and only the last row gives -2.
        if (i == 2) {
            s.screenWidth = s.previousWidth;
            s.screenHeight = s.previousHeight;
            s.screenBits = s.previousBits;
            s.refreshRate = s.previousRefreshRate;
        } else if (i == 3) {
            s.screenWidth = 640;
            s.screenHeight = 480;
            s.screenBits = 16;
            s.refreshRate = 0;
            result = -2;
        }
        // Every success marks the mode as differing from the desktop's, so the way back restores
        // it.
        s.displayModeChanged = 1;
        WriteLog("成功しました\n");
        return result;
    }
    FatalError("予期せぬ画面モード変更不能現象が起きました2\n");
}

// First set of a start: the mode with its fallbacks (previous mode, then 640 x 480 x 16 in a window).
int FirstScreenModeSet(DisplayState& s) {
    int result = 0;
    HWND window = GetMainHwnd();
    // Outside window mode the window style is applied before the first attempt; the fallbacks
    // apply it again after changing the mode values.
    if (!IsWindowMode()) ApplyWindowStyle();
    int desktopWidth = 0, desktopHeight = 0, desktopBits = 0;
    GetSavedDisplayValues(&desktopWidth, &desktopHeight, &desktopBits);
    // Unset values take the defaults 640 x 480 x 16 before anything is tried.
    if (s.screenWidth == 0) s.screenWidth = 640;
    if (s.screenHeight == 0) s.screenHeight = 480;
    if (s.screenBits == 0) s.screenBits = 16;

    // Depth and level are written back only on success, so a failed attempt leaves them as they
    // were. In window mode the depth written back is the desktop's.
    auto apply = [&]() {
        int bits = s.screenBits, level = s.cooperativeLevel;
        int r = ApplyScreenMode(s.displayObject, desktopWidth, desktopHeight, s.screenWidth, s.screenHeight,
                                s.screenBits, &bits, &level, IsWindowMode(), &s.displayModeChanged, window);
        if (r == 0) {
            s.screenBits = bits;
            s.cooperativeLevel = level;
        }
        return r;
    };
    if (apply() == 0) return 0;

    // The wanted mode is kept so the previous mode can be compared with it after the stored values
    // are overwritten.
    const int wantedWidth = s.screenWidth, wantedHeight = s.screenHeight, wantedBits = s.screenBits;
    s.screenWidth = s.previousWidth;
    s.screenHeight = s.previousHeight;
    s.screenBits = s.previousBits;
    s.refreshRate = s.previousRefreshRate;
    result = -1;
    ApplyWindowStyle();
    // The second attempt is skipped when the previous mode is the wanted one at the default rate,
    // since it would repeat the first, or when the previous mode is unset.
    bool previousIsWanted = s.screenWidth == wantedWidth && s.screenHeight == wantedHeight &&
                            s.screenBits == wantedBits && s.refreshRate == 0;
    bool previousUsable = s.screenWidth > 0 && s.screenHeight > 0 && s.screenBits > 0;
    if (!previousIsWanted && previousUsable && apply() == 0) return result;

    // The last resort is a 640 x 480 x 16 window. In window mode ApplyScreenMode needs the desktop
    // to be at least that size and not 24-bit; otherwise this attempt fails and the program ends.
    s.screenWidth = 640;
    s.screenHeight = 480;
    s.screenBits = 16;
    s.refreshRate = 0;
    result = -2;
    SetWindowModeFlag(1);
    ApplyWindowStyle();
    if (apply() != 0) FatalError("予期せぬ画面モード変更不能現象が起きました\n");
    return result;
}

}  // namespace

// Spaces mode changes apart. Within 2000 ms of the last change it waits until 2060 ms after it;
// otherwise it waits 60 ms, and lastChange 0 means never. For example, now 5000 and last 4500 give
// 4500 + 2060 - 5000 = 1560 ms. Unsigned arithmetic keeps the gap right across a counter wrap.
unsigned int ModeChangeSettleDelay(unsigned int now, unsigned int lastChange) {
    if (lastChange != 0 && now - lastChange < 2000) return lastChange + 2060 - now;
    return 60;
}

// Only exact masks give the three named codes. For example, 16 bits with F800/07E0/001F is R5G6B5,
// while 24 bits, or 32 bits with other masks, gives kScreenFormatOther.
int ScreenFormatCodeOf(int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
    if (bits == 16 && redMask == 0xF800 && greenMask == 0x07E0 && blueMask == 0x001F) return kScreenFormatR5G6B5;
    if (bits == 16 && redMask == 0x7C00 && greenMask == 0x03E0 && blueMask == 0x001F) return kScreenFormatX1R5G5B5;
    if (bits == 32 && redMask == 0xFF0000 && greenMask == 0xFF00 && blueMask == 0xFF) return kScreenFormatX8R8G8B8;
    return kScreenFormatOther;
}

int ChangeDisplayMode(int width, int height, int bits, int force, int refresh) {
    DisplayState& s = GetDisplayState();
    int savedTransparent = 0;
    // The transparent colour is saved only once the display has started, and it is put back after
    // the graphics layer restarts.
    if (s.started) savedTransparent = GetTransparentColor();
    if (width == -1) width = s.screenWidth;
    if (height == -1) height = s.screenHeight;
    if (bits == -1) bits = s.screenBits;
    if (refresh == -1) refresh = s.refreshRate;
    // Without force, an unchanged request returns at once and nothing is torn down.
    if (!force && width == s.screenWidth && height == s.screenHeight && bits == s.screenBits &&
        refresh == s.refreshRate) {
        return 0;
    }

    WriteLog("画面モード変更処理を開始します\n");
    LogIndentScope indent;

    // The base font's face, size and thickness are saved so the font is made again with the same
    // values after the rebuild.
    char fontFace[256] = {0};
    int fontSize = -1, fontThickness = -1;
    bool fontKept = false;
    int baseFont = GetBaseFontHandle();
    if (IsFontHandleValid(baseFont)) {
        GetFontInfoToHandle(baseFont, fontFace, &fontSize, &fontThickness);
        fontKept = true;
    }

    // The current mode becomes the previous one before the new values are stored. The fallbacks
    // read it back when the new mode is refused.
    s.previousWidth = s.screenWidth;
    s.previousHeight = s.screenHeight;
    s.previousBits = s.screenBits;
    s.previousRefreshRate = s.refreshRate;
    s.screenWidth = width;
    s.screenHeight = height;
    s.screenBits = bits;
    s.refreshRate = refresh;

    if ((!IsLibraryInitialising() && !IsLibraryRunning()) || (!s.softwareMode && s.displayObject == nullptr)) {
        return 0;  // takes effect at the next start
    }

    s.gdiState = -1;
    unsigned int now = GetMillisecondCounter();
    // After the settle delay the time is stamped. A counter reading of 0 is stored as 1, because 0
    // means no change yet.
    Sleep(ModeChangeSettleDelay(now, s.lastModeChangeTime));
    s.lastModeChangeTime = GetMillisecondCounter();
    if (s.lastModeChangeTime == 0) s.lastModeChangeTime = 1;

    // Graphs, the graphics layer, Direct3D, the palette and the output surfaces are all released
    // before the DirectDraw object is replaced or the mode is set.
    ReleaseAllGraphsImpl(0);
    GraphicsShutDown();
    TerminateDirect3D();
    ReleaseScreenPalette();
    DestroyOutputSurfaces();

    int result = 0;
    HWND window = GetMainHwnd();
    // A started display replaces its DirectDraw object and clipper and re-sets the mode. A first
    // start goes through FirstScreenModeSet instead.
    if (s.started) {
        DeleteAllSurface2D();
        if (!s.softwareMode) {
            WriteLog("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します\n");
            // The old object is dropped to the normal level before release. The new one gets the
            // level for the current window flag.
            s.displayObject->SetCooperativeLevel(window, kLevelNormal);
            ReleaseDDClipper();
            s.displayObject->Release();
            s.displayObject = nullptr;
            WriteLog("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました\n");
            if (CreateDisplayObject(&s.displayObject) != 0) {
                FatalError("DirectDrawオブジェクトの作成に失敗しました");
            }
            s.cooperativeLevel = LevelFor(IsWindowMode(), s.multithreaded);
            SetCooperativeLevelOrDie(s.displayObject, window, s.cooperativeLevel);
            CreateDDClipper();
        }
        // The flag is cleared here and set again only by a successful full-screen set. The
        // software path needs the old value to know whether to leave full screen.
        const int wasChanged = s.displayModeChanged;
        s.displayModeChanged = 0;
        if (!IsWindowMode()) {
            result = SetFullScreenModeWithFallbacks(s);
        } else if (s.softwareMode && wasChanged) {
            ChangeDisplaySettingsA(nullptr, 0);  // back from a full-screen mode to the desktop's
        }
    } else {
        result = FirstScreenModeSet(s);
    }

    // The colour format is read after the mode is set. In DirectDraw mode it comes from the live
    // display mode and may rewrite screenBits.
    ReadScreenColorFormat();
    if (IsWindowMode() || s.softwareMode) ApplyWindowStyle();
    // When the surfaces cannot be made, it returns -1 with the graphics layer, Direct3D and fonts
    // still down.
    if (CreateOutputSurfaces() != 0) {
        indent.leave();
        WriteLog("DirectDrawSurface の初期化に失敗しました\n");
        return -1;
    }

    // Direct3D starts only on the DirectDraw path, and only when neither the no-3D request nor
    // software-image drawing is set.
    if (!s.softwareMode && !s.no3DRequest && !s.memImgDrawing) InitDirect3D();
    GraphicsStartUp();
    if (fontKept) SetBaseFontSize(fontFace, fontSize, fontThickness);
    ScreenLogInit();
    ScreenPaletteTarget paletteTarget = {s.displayObject, s.primarySurface, s.backSurface, IsWindowMode()};
    if (!s.softwareMode) CreateScreenPalette(paletteTarget);

    // Copy methods are measured only with DirectDraw surfaces; the refresh and frame time are
    // measured on both paths.
    if (!s.softwareMode) {
        MeasureCopyMethods();
    }
    MeasureRefreshAndFrameTime();

    if (s.started) SetTransparentColor(savedTransparent);
    indent.leave();
    WriteLog("画面モード変更処理は正常に終了しました\n");
    ProcessMessageImpl();
    ResetFlipCounter();
    // The result is 0, -1 when the wanted mode was refused and the previous one was used, or -2
    // after falling back to 640 x 480 x 16.
    return result;
}

int ApplyScreenMode(IDirectDraw7* object, int desktopWidth, int desktopHeight, int width, int height, int bits,
                    int* bitsOut, int* levelOut, int windowMode, int* displayModeChanged, HWND window) {
    DisplayState& s = GetDisplayState();
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)width, (unsigned)height,
                   (unsigned)bits);
    LogIndentScope indent;
    if (s.multithreaded) WriteLog("協調レベルはマルチスレッド対応にします\n");
    const bool soft = s.softwareMode != 0;
    const int level = LevelFor(windowMode, s.multithreaded);

    if (windowMode) {
        WriteLog("ウインドウモードにします\n");
        // A window larger than the desktop is fatal.
        if (desktopWidth < width || desktopHeight < height) {
            FatalError("デスクトップ画面のサイズが足りません、ソフトを終了します");
        }
        // Leaving a changed full-screen mode for a window restores the desktop through whichever
        // path set it, the system settings or the DirectDraw object.
        if (displayModeChanged && *displayModeChanged) {
            WriteLog("フルスクリーンモードから抜けます\n");
            if (soft) {
                ChangeDisplaySettingsA(nullptr, 0);
            } else if (object) {
                object->RestoreDisplayMode();
            }
            *displayModeChanged = 0;
        }
        int desktopBits = DesktopBits();
        // A 24-bit desktop gives -1. Otherwise the depth reported back is the desktop's, not the
        // requested bits.
        if (desktopBits == 24) return -1;
        if (bitsOut) *bitsOut = desktopBits;
        // In software mode no cooperative level is set and levelOut is left as it was.
        if (!soft) {
            if (object == nullptr) return -1;
            SetCooperativeLevelOrDie(object, window, level);
            if (levelOut) *levelOut = level;
        }
    } else {
        if (bits == 24) return -1;
        WriteLog("画面解像度を変更します... ");
        bool ok;
        if (soft) {
            // Software mode first tries a CDS_FULLSCREEN change at the stored rate, then a change
            // with flags 0 at the default rate.
            ok = ChangeSettings(width, height, bits, s.refreshRate, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL ||
                 ChangeSettings(width, height, bits, 0, 0) == DISP_CHANGE_SUCCESSFUL;
        } else {
            if (object == nullptr) return -1;
            // The exclusive full-screen level is set before SetDisplayMode, because DirectDraw
            // needs it to change the mode.
            SetCooperativeLevelOrDie(object, window, level);
            if (levelOut) *levelOut = level;
            ok = SUCCEEDED(object->SetDisplayMode(width, height, bits, s.refreshRate > 0 ? s.refreshRate : 0, 0));
            if (!ok) {
                ok = SUCCEEDED(object->SetDisplayMode(width, height, bits, 0, 0));
                // When only the default rate works, the stored rate is cleared to 0 so it matches
                // what was set.
                if (ok) s.refreshRate = 0;
            }
        }
        if (!ok) {
            WriteLog("画面モードの変更に失敗しました\n");
            return -1;
        }
        if (bitsOut) *bitsOut = bits;
        if (displayModeChanged) *displayModeChanged = 1;
        WriteLog("成功しました\n");
    }
    indent.leave();
    WriteLog("画面モードの変更は正常に終了しました \n");
    return 0;
}

int IsFullScreenModeAvailableImpl() {
    const DisplayState& s = GetDisplayState();
    if (!s.started) return -1;
    // Unset values fall back to the same 640 x 480 x 16 defaults that a first start fills in.
    const int width = s.screenWidth > 0 ? s.screenWidth : 640;
    const int height = s.screenHeight > 0 ? s.screenHeight : 480;
    const int bits = s.screenBits > 0 ? s.screenBits : 16;
    return DisplayListsMode(s, width, height, bits) || DisplayListsMode(s, 640, 480, 16) ? 1 : 0;
}

int ReadScreenColorFormat() {
    DisplayState& s = GetDisplayState();
    if (s.softwareMode) {
        // Software images come only in 16 or 32 bits, so any other depth becomes 16.
        if (s.screenBits != 16 && s.screenBits != 32) s.screenBits = 16;
        const int type = s.screenBits == 16 ? kMemImgColor16 : kMemImgColor32;
        s.screenFormat = *GetMemImageColorFormat(type, 0, 0);
        FillDDPixelFormatImpl(&s.screenPixelFormat, s.screenFormat.bitDepth, s.screenFormat.redMask,
                              s.screenFormat.greenMask, s.screenFormat.blueMask, s.screenFormat.alphaMask);
        // In software mode the code follows the depth alone: 16 gives X1R5G5B5 and 32 gives
        // X8R8G8B8, without checking the masks.
        s.screenFormatCode = s.screenBits == 16 ? kScreenFormatX1R5G5B5 : kScreenFormatX8R8G8B8;
        PublishDrawingFormat();
        return 0;
    }
    if (s.displayObject == nullptr) return -1;
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // When GetDisplayMode fails, it returns -1 and the stored format stays as it was.
    if (FAILED(s.displayObject->GetDisplayMode(&desc))) return -1;
    s.screenPixelFormat = desc.ddpfPixelFormat;
    SetColorFormatFromDDPixelFormat(&s.screenPixelFormat, &s.screenFormat);
    WriteLog("カラー情報\n");
    {
        LogIndentScope indent;
        WriteLogFormat("A:%08x  B:%08x  G:%08x  B:%08x", (unsigned)desc.ddpfPixelFormat.dwRGBAlphaBitMask,
                       (unsigned)desc.ddpfPixelFormat.dwRBitMask, (unsigned)desc.ddpfPixelFormat.dwGBitMask,
                       (unsigned)desc.ddpfPixelFormat.dwBBitMask);
    }
    // screenBits is overwritten with the depth the display really runs at.
    s.screenBits = (int)desc.ddpfPixelFormat.dwRGBBitCount;
    s.screenFormatCode = ScreenFormatCodeOf(s.screenBits, desc.ddpfPixelFormat.dwRBitMask,
                                            desc.ddpfPixelFormat.dwGBitMask, desc.ddpfPixelFormat.dwBBitMask);
    PublishDrawingFormat();
    return 0;
}

int LeaveScreenMode() {
    DisplayState& s = GetDisplayState();
    if (s.softwareMode) {
        if (s.displayModeChanged) ChangeDisplaySettingsA(nullptr, 0);
    } else {
        if (s.displayObject == nullptr) return -1;
        // The mode is restored only while the level is exclusive; otherwise the changed flag is
        // just cleared.
        if (s.cooperativeLevel & DDSCL_EXCLUSIVE) {
            s.displayObject->SetCooperativeLevel(GetMainHwnd(), kLevelNormal);
            s.cooperativeLevel = kLevelNormal;
            s.displayObject->RestoreDisplayMode();
        }
    }
    s.displayModeChanged = 0;
    WriteLog("画面モードを元に戻す処理は正常に終了しました\n");
    return 0;
}

int RestoreDesktopMode() {
    DisplayState& s = GetDisplayState();
    // There is nothing to do in window mode, or when the mode already matches the desktop's.
    if (IsWindowMode() || !s.displayModeChanged) return 0;
    if (s.softwareMode) {
        ChangeDisplaySettingsA(nullptr, 0);
    } else if (s.displayObject != nullptr) {
        s.displayObject->SetCooperativeLevel(GetMainHwnd(), kLevelNormal);
        s.cooperativeLevel = kLevelNormal;
        s.displayObject->RestoreDisplayMode();
        s.displayModeChanged = 0;
    }
    return 0;
}

int ResetDisplayMode() {
    DisplayState& s = GetDisplayState();
    int desktopWidth = 0, desktopHeight = 0, desktopBits = 0;
    GetSavedDisplayValues(&desktopWidth, &desktopHeight, &desktopBits);
    // The stored mode is applied again for the current window flag against the saved desktop size.
    // Depth and level are written back only on success, and ApplyScreenMode's result is returned
    // as it is.
    int bits = s.screenBits, level = s.cooperativeLevel;
    int r = ApplyScreenMode(s.displayObject, desktopWidth, desktopHeight, s.screenWidth, s.screenHeight,
                            s.screenBits, &bits, &level, IsWindowMode(), &s.displayModeChanged, GetMainHwnd());
    if (r == 0) {
        s.screenBits = bits;
        s.cooperativeLevel = level;
    }
    return r;
}
