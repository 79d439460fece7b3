// The font table: 40 type-4 handles, each naming one FontData that joins a GDI font, its metrics and its glyph
// cache. Creation with its defaults and fall-backs, deletion, the base font that graphics start-up makes, and the
// re-creation of every font under its own handle after the display device was restored.
#include <string.h>

#include <string>
#include <vector>

#include "font/font.h"
#include "font/font_internal.h"
#include "graphics/ddraw/display.h"
#include "graphics/graph.h"
#include "graphics/ddraw/surface2d.h"
#include "runtime/handle.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

FontData* g_fontTable[kFontSlots] = {};
int g_fontCheckCounter = 0;
int g_baseFontHandle = 0;
BaseFontSettings g_baseSettings = {};

constexpr int kFontHandleBase = kHandleTypeFont << 27;
// The widest cell made: far past any real text size, yet small enough that the cache (at least 20 cells) and the
// edge patterns stay within what memory and time allow.
constexpr int64_t kMaxCellWidth = 2048;

bool DisplayObjectMissing() { return IsDirectDrawActive() == 1 && GetDisplayObject() == nullptr; }

int CharsetOfIndex(int index) {
    if (index == 0) return DEFAULT_CHARSET;
    if (index == 2) return HANGEUL_CHARSET;
    return SHIFTJIS_CHARSET;
}

HFONT MakeGdiFont(const char* face, int size, int thickness, int italic, int charset) {
    return CreateFontA(size, 0, 0, 0, thickness * 100, italic ? TRUE : FALSE, FALSE, FALSE, (DWORD)charset, 0, 0,
                       NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// True when the font has a glyph of its own for each of 'A' to 'Z' (or when that cannot be asked): without them GDI
// draws the face's missing-glyph box for every Latin letter.
bool HasLatinLetters(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return true;
    HGDIOBJ previous = SelectObject(dc, font);
    WORD glyphs[26] = {};
    const DWORD got = GetGlyphIndicesA(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, glyphs, GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, previous);
    DeleteDC(dc);
    if (got == GDI_ERROR) return true;
    for (WORD glyph : glyphs) {
        if (glyph == 0xFFFF) return false;
    }
    return true;
}

int CALLBACK NoteFamily(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM list) {
    // '@' faces are the vertical forms of others.
    if (font->lfFaceName[0] != '@') reinterpret_cast<std::vector<std::string>*>(list)->push_back(font->lfFaceName);
    return 1;
}

// A face that has the Latin letters, for a font whose face is missing and whose stand-in has none (a system with a
// CJK face but not the one asked for): the default face by its Latin name (the Japanese one is not its name under
// another code page), common faces with Latin letters, then every face the system has. Null when none has them.
HFONT LatinLetterFont(int size, int thickness, int italic, int charset) {
    std::vector<std::string> faces = {"MS Gothic", "ＭＳ ゴシック", "Courier New", "Arial"};
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc != nullptr) {
        LOGFONTA all = {};
        all.lfCharSet = DEFAULT_CHARSET;
        EnumFontFamiliesExA(dc, &all, NoteFamily, reinterpret_cast<LPARAM>(&faces), 0);
        DeleteDC(dc);
    }
    for (const std::string& face : faces) {
        for (const int set : {charset, (int)DEFAULT_CHARSET}) {
            HFONT font = MakeGdiFont(face.c_str(), size, thickness, italic, set);
            if (font == nullptr) continue;
            if (HasLatinLetters(font)) return font;
            DeleteObject(font);
        }
    }
    return nullptr;
}

// The failure exit of a creation: whatever was made is released and the slot is free again.
int FailCreation(FontData* font, int slot) {
    font->checkId = 0;
    DeleteFontHandle(slot | kFontHandleBase);
    return -1;
}

}  // namespace

FontData* FontHandleToRecord(int fontHandle) {
    if (fontHandle < 0 || HandleTypeOf(fontHandle) != kHandleTypeFont) return nullptr;
    const int slot = HandleSlotOf(fontHandle);
    if (slot >= kFontSlots) return nullptr;
    FontData* font = g_fontTable[slot];
    if (font == nullptr || font->checkId != HandleCheckIdOf(fontHandle)) return nullptr;
    return font;
}

int IsFontHandleValid(int fontHandle) { return FontHandleToRecord(fontHandle) != nullptr ? 1 : 0; }

int IsLeadByte(const unsigned char* byte, int charSetKind) {
    const unsigned char c = *byte;
    if (charSetKind == 2) return (c & 0x80) ? 1 : 0;
    return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 1 : 0;
}

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int checkId) {
    if (DisplayObjectMissing()) return -1;
    // Values outside these ranges would index past the table or spill into other bits of the handle.
    if (slot < -1 || slot >= kFontSlots) return -1;
    // Check ids run from 0 to kHandleCheckIdCount - 1, so -1 (take the next from the counter) is
    // the only value below that range allowed.
    if (checkId < -1 || checkId >= kHandleCheckIdCount) return -1;
    if (fontType < -1 || fontType > 3) return -1;
    if (edgeSize < -1) return -1;

    if (fontType == -1) fontType = 0;
    // An edge wider than 1 forces the edge bit on whatever type was asked. The edge bit is also
    // what later decides whether the edge widens the cell.
    if (edgeSize > 1) fontType |= kFontTypeEdgeBit;
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (edgeSize == -1) edgeSize = 1;
    // The default index follows the system's OEM code page: 949 gives index 2 (Hangeul), any other
    // gives 1. CharsetOfIndex maps 1 to Shift-JIS.
    if (charSet == -1) charSet = GetOEMCP() == 949 ? 2 : 1;

    // With no slot asked for, the first empty slot is taken. A slot that is asked for must be
    // empty, or the call fails without touching it.
    if (slot == -1) {
        for (slot = 0; slot < kFontSlots && g_fontTable[slot] != nullptr; ++slot) {
        }
        if (slot == kFontSlots) {
            WriteLogFormat("作成できるフォントハンドル数 %d の限界を超えました", kFontSlots);
            return -1;
        }
    } else if (g_fontTable[slot] != nullptr) {
        return -1;
    }

    // The record starts zeroed. The three graph fields are set to -1 next because DeleteFontHandle
    // releases any of them that is 0 or above. It must not free surface or graph 0 when a creation
    // fails early.
    FontData* font = static_cast<FontData*>(TrackedAllocZeroed(sizeof(FontData), "", 0));
    if (font == nullptr) {
        WriteLog("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    font->drawScreen = -1;
    font->cacheGraph = -1;
    font->edgeGraph = -1;
    // The record goes into the table before any GDI work, so that every failure exit can release
    // it through DeleteFontHandle.
    g_fontTable[slot] = font;

    // On an 8-bit screen the antialias bit is cleared, whatever type was asked.
    if (GetDisplayState().screenBits == 8) fontType &= ~kFontTypeAntialiasBit;
    font->thickness = thickness;
    font->fontType = fontType;
    font->size = size;
    font->edgeSize = edgeSize;
    font->italic = italic;
    font->charGap = 0;
    // The counter wraps at kHandleCheckIdCount. A slot that is freed and taken again then gets a
    // new id, and FontHandleToRecord refuses handles made for the old record.
    if (checkId == -1) {
        checkId = g_fontCheckCounter;
        g_fontCheckCounter = (g_fontCheckCounter + 1) % kHandleCheckIdCount;
    }
    font->checkId = checkId;
    const int handle = MakeHandle(kHandleTypeFont, checkId, slot);

    font->textureMode = CanUseTextureCache();
    if (faceName != nullptr) {
        // A name longer than the buffer is cut to kFontFaceBytes - 1 bytes. A null name leaves the
        // zeroed buffer empty.
        strncpy(font->faceName, faceName, kFontFaceBytes - 1);
        font->faceName[kFontFaceBytes - 1] = '\0';
    }

    const int charset = CharsetOfIndex(charSet);
    HFONT gdiFont = nullptr;
    // A named face is tried with the asked character set, then with DEFAULT_CHARSET, then with
    // SHIFTJIS_CHARSET. The first font GDI makes is kept.
    if (faceName != nullptr && faceName[0] != '\0') {
        gdiFont = MakeGdiFont(faceName, size, thickness, italic, charset);
        if (gdiFont == nullptr) gdiFont = MakeGdiFont(faceName, size, thickness, italic, DEFAULT_CHARSET);
        if (gdiFont == nullptr) gdiFont = MakeGdiFont(faceName, size, thickness, italic, SHIFTJIS_CHARSET);
        if (gdiFont == nullptr) {
            WriteLog("指定のフォントの作成に失敗しました\n");
            return FailCreation(font, slot);
        }
    } else {
        // Without a name, the fall-backs drop italic. The last try passes no face, so GDI chooses
        // one.
        gdiFont = MakeGdiFont("ＭＳ ゴシック", size, thickness, italic, charset);
        if (gdiFont == nullptr) gdiFont = MakeGdiFont("ＭＳ ゴシック", size, thickness, 0, DEFAULT_CHARSET);
        if (gdiFont == nullptr) gdiFont = MakeGdiFont(nullptr, size, thickness, 0, DEFAULT_CHARSET);
        if (gdiFont == nullptr) {
            WriteLog("フォントの作成に失敗しました\n");
            return FailCreation(font, slot);
        }
    }

    // If no face with Latin letters can be found, the letterless font is kept as it is.
    if (!HasLatinLetters(gdiFont)) {
        if (HFONT latin = LatinLetterFont(size, thickness, italic, charset)) {
            WriteLog("指定のフォントに英字がないため、英字のあるフォントで作成しました\n");
            DeleteObject(gdiFont);
            gdiFont = latin;
        }
    }

    // The DC exists only to read the metrics. The previous object is selected back before the DC
    // is deleted.
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        WriteLog("ＤＣの取得に失敗しました\n");
        DeleteObject(gdiFont);
        return FailCreation(font, slot);
    }
    HGDIOBJ previous = SelectObject(dc, gdiFont);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    DeleteDC(dc);
    // From here on the GDI font belongs to the record, so a later failure exit deletes it through
    // DeleteFontHandle.
    font->fontObject = gdiFont;

    const int64_t edge2 = (fontType & kFontTypeEdgeBit) ? 2 * (int64_t)edgeSize : 0;
    // The width is rounded up to a multiple of 8. For example, tmMaxCharWidth 17 with the edge bit
    // and edge size 2 gives 17 + 4 = 21, then (21 + 7) / 8 * 8 = 24.
    const int64_t cellWidth = ((int64_t)metrics.tmMaxCharWidth + edge2 + 7) / 8 * 8;
    int64_t cellHeight = (int64_t)metrics.tmHeight + edge2;
    // The height is made even. A tmHeight of 17 with no edge becomes 18; 16 with an edge of 2
    // becomes 20 and stays 20.
    if (cellHeight & 1) ++cellHeight;
    if (cellWidth <= 0 || cellWidth > kMaxCellWidth || cellHeight > kMaxCellWidth) {
        // No cache of this cell can be had; it takes the allocation failure of the memory cache.
        WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return FailCreation(font, slot);
    }
    font->cellWidth = (int)cellWidth;
    font->cellHeight = (int)cellHeight;

    if (SetUpGlyphCache(font, handle) != 0) return FailCreation(font, slot);

    ClearGlyphCache(handle);
    // The index is stored, not the GDI character set. Re-creation hands the stored index back to
    // this function, which maps it again.
    font->charsetIndex = charSet;
    font->deletedFlag = nullptr;
    return handle;
}

int DeleteFontHandle(int fontHandle) {
    FontData* font = FontHandleToRecord(fontHandle);
    if (font == nullptr) return -1;
    // Each resource is released and its field reset. This makes the function usable on a record
    // that a failed creation left half made.
    if (font->fontObject != nullptr) DeleteObject(font->fontObject);
    font->fontObject = nullptr;
    TrackedFree(font->cachePixels);
    font->cachePixels = nullptr;
    if (font->drawScreen >= 0) {
        DeleteSurface2D(font->drawScreen);
        font->drawScreen = -1;
    }
    if (font->cacheGraph >= 0) {
        ReleaseGraphImpl(font->cacheGraph, 0);
        // The edge graph is released only inside the cache-graph branch, so it is only looked at
        // when a cache graph exists.
        if (font->edgeGraph >= 0) ReleaseGraphImpl(font->edgeGraph, 0);
        font->cacheGraph = -1;
        font->edgeGraph = -1;
    }
    TrackedFree(font->workImage.pixels);
    font->workImage.pixels = nullptr;
    // The registered flag is set to 1 before the record is freed, so a holder of the flag learns
    // of the deletion without asking.
    if (font->deletedFlag != nullptr) *font->deletedFlag = 1;
    g_fontTable[HandleSlotOf(fontHandle)] = nullptr;
    TrackedFree(font);
    return 0;
}

int SetFontCharGapToHandle(int gap, int fontHandle) {
    FontData* font = FontHandleToRecord(fontHandle);
    if (font == nullptr) return -1;
    font->charGap = gap;
    return 0;
}

int SetFontDeletedFlagPtr(int fontHandle, int* flag) {
    FontData* font = FontHandleToRecord(fontHandle);
    if (font == nullptr) return -1;
    font->deletedFlag = flag;
    // Registering a flag resets it to 0, so a flag left at 1 by an earlier font does not read as
    // this font's deletion.
    if (flag != nullptr) *flag = 0;
    return 0;
}

int GetFontInfoToHandle(int fontHandle, char* faceName, int* size, int* thickness) {
    const FontData* font = FontHandleToRecord(fontHandle);
    if (font == nullptr) return -1;
    if (faceName != nullptr) CopyText(faceName, font->faceName);
    if (size != nullptr) *size = font->size;
    if (thickness != nullptr) *thickness = font->thickness;
    return 0;
}

int GetFontHandleHeight(int fontHandle) {
    const FontData* font = FontHandleToRecord(fontHandle);
    // The result is the size asked at creation, not the cell height measured from the GDI metrics.
    return font != nullptr ? font->size : -1;
}

int IsFontCachedAsTexture(int fontHandle) {
    const FontData* font = FontHandleToRecord(fontHandle);
    return font != nullptr ? font->textureMode : 0;
}

int GetBaseFontHandle() { return g_baseFontHandle; }

int GetLiveFontCount() {
    int count = 0;
    for (FontData* font : g_fontTable) count += font != nullptr ? 1 : 0;
    return count;
}

int GetFontCheckCounter() { return g_fontCheckCounter; }

void SetFontCheckCounterForTest(int next) { g_fontCheckCounter = next & (kHandleCheckIdCount - 1); }

BaseFontSettings& GetBaseFontSettings() { return g_baseSettings; }

void SetDefaultBaseFontSettings() {
    g_baseSettings = BaseFontSettings{};
    g_baseSettings.size = 16;
    g_baseSettings.thickness = 6;
    g_baseSettings.fontType = 0;
    g_baseSettings.charsetIndex = 1;
    g_baseSettings.edgeSize = 1;
    g_baseSettings.italic = 0;
    g_baseSettings.charGap = 0;
}

int ResetFonts() {
    if (DisplayObjectMissing()) return -1;
    WriteLog("フォントの初期化を行います\n");
    LogIndentIn();
    // The base font's settings are copied before every slot is emptied, because the loop frees the
    // record they live in. The character gap is not copied.
    const FontData* base = FontHandleToRecord(g_baseFontHandle);
    BaseFontSettings kept = {};
    const bool hadBase = base != nullptr;
    if (hadBase) {
        CopyText(kept.faceName, base->faceName);
        kept.size = base->size;
        kept.thickness = base->thickness;
        kept.fontType = base->fontType;
        kept.charsetIndex = base->charsetIndex;
        kept.edgeSize = base->edgeSize;
        kept.italic = base->italic;
    }
    for (int slot = 0; slot < kFontSlots; ++slot) {
        // Handles are rebuilt from each record's own check id, so FontHandleToRecord accepts them
        // during deletion.
        if (g_fontTable[slot] != nullptr) DeleteFontHandle(MakeHandle(kHandleTypeFont, g_fontTable[slot]->checkId, slot));
    }
    // The base font comes back at the first free slot with a new check id, so the old base handle
    // no longer finds a record. Without a base, the empty face name takes the default-face path.
    if (hadBase) {
        g_baseFontHandle = CreateFontToHandle(kept.faceName, kept.size, kept.thickness, kept.fontType,
                                              kept.charsetIndex, kept.edgeSize, kept.italic, -1, -1);
    } else {
        g_baseFontHandle = CreateFontToHandle("", 16, 6, -1, -1, -1, 0, -1, -1);
    }
    LogIndentOut();
    WriteLog("フォントの初期化は正常に終了しました\n");
    return 0;
}

int EndFonts() {
    // ResetFonts recreates a base font, which is then deleted, so the table ends empty.
    ResetFonts();
    DeleteFontHandle(g_baseFontHandle);
    return 0;
}

int RecreateAllFonts() {
    for (int slot = 0; slot < kFontSlots; ++slot) {
        const FontData* font = g_fontTable[slot];
        if (font == nullptr) continue;
        char face[kFontFaceBytes];
        CopyText(face, font->faceName);
        // All settings are copied out first because DeleteFontHandle frees the record they are
        // read from.
        const int size = font->size, thickness = font->thickness, type = font->fontType;
        const int charset = font->charsetIndex, edge = font->edgeSize, italic = font->italic;
        const int gap = font->charGap, checkId = font->checkId;
        const int handle = MakeHandle(kHandleTypeFont, checkId, slot);
        DeleteFontHandle(handle);
        // The same slot and check id are passed back, so handles the program holds stay valid. If
        // creation fails, the slot stays empty and the gap call below finds no record.
        CreateFontToHandle(face, size, thickness, type, charset, edge, italic, slot, checkId);
        // The gap is set after creation because CreateFontToHandle resets charGap to 0.
        SetFontCharGapToHandle(gap, handle);
    }
    return 0;
}

// The face name argument is not read; only size and thickness change, with -1 meaning 16 and 6.
int SetBaseFontSize(const char*, int size, int thickness) {
    if (IsDirectDrawActive() != 0 && GetDisplayObject() == nullptr) return -1;
    g_baseSettings.size = size == -1 ? 16 : size;
    g_baseSettings.thickness = thickness == -1 ? 6 : thickness;
    RefreshBaseFont();
    return 0;
}

int RefreshBaseFont() {
    const FontData* base = FontHandleToRecord(g_baseFontHandle);
    const BaseFontSettings& s = g_baseSettings;
    // The comparison leaves out charGap, so a change of the gap alone does not reach the existing
    // base font.
    if (base != nullptr && TextsDiffer(base->faceName, s.faceName) == 0 && base->fontType == s.fontType &&
        base->size == s.size && base->thickness == s.thickness && base->charsetIndex == s.charsetIndex &&
        base->edgeSize == s.edgeSize && base->italic == s.italic) {
        return 0;
    }
    DeleteFontHandle(g_baseFontHandle);
    // The stored edge size is passed only when the edge bit is set. Otherwise -1 lets creation
    // default it to 1.
    g_baseFontHandle = CreateFontToHandle(s.faceName, s.size, s.thickness, s.fontType, s.charsetIndex,
                                          (s.fontType & kFontTypeEdgeBit) ? s.edgeSize : -1, s.italic, -1, -1);
    SetFontCharGapToHandle(s.charGap, g_baseFontHandle);
    return 0;
}
