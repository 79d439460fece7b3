// The on-screen log: outside a started library it refuses to start and touches nothing; in a started one its lines
// are laid out into screen rows that fit the screen's width (broken at blanks, long words between characters, a
// path's folders dropped when the path cannot fit, backslashes shown as such) and drawn so on the back screen, its
// Latin letters by the face the set-up installs whatever other faces the system has.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "font/font.h"
#include "font/font_internal.h"
#include "graphics/d3d/device3d.h"
#include "graphics/ddraw/display.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "runtime/text.h"
#include "runtime/window.h"
#include "tests/runtime/test_window_support.h"

namespace {

#define SJIS_KAN "\x8a\xbf"             // a two-byte kanji
#define SJIS_TRAIL_5C "\x95\x5c"        // a kanji whose second byte is the backslash byte
#define SJIS_WIDE_BACKSLASH "\x81\x5f"  // the full-width backslash

TEST(ScreenLog, RefusesToStartWithoutDisplayOrWindow) {
    if (GetDisplayState().displayObject != nullptr || GetMainHwnd() != nullptr) {
        GTEST_SKIP() << "a display is up in this process";
    }
    EXPECT_EQ(ScreenLogInit(), -1);
    EXPECT_EQ(IsScreenLogActive(), 0);
    EXPECT_EQ(ScreenLogDraw(), 0);
    EXPECT_EQ(ScreenLogEnd(), 0);
    EXPECT_EQ(IsScreenLogActive(), 0);
}

std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < GetScreenLogRowCount(); ++i) rows.push_back(GetScreenLogRow(i));
    return rows;
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += row;
    return all;
}

// The row's drawn width in the log's font, its closing blanks left out (they are kept but draw nothing).
int DrawnWidth(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.empty()) return 0;
    return DrawFontString(0, 0, 0, 0, 1.0, 1.0, row.c_str(), -1, nullptr, nullptr, 0, GetScreenLogFontForTest(), 0,
                          -1, 0, nullptr);
}

// The single bytes of a text (those not inside a double-byte character) equal to `byte`.
int SingleBytes(const std::string& text, unsigned char byte) {
    int found = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsShiftJisLeadByte(c) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        found += c == byte;
    }
    return found;
}

// Each row starts on a character: walking the line's characters from the start meets every row's first byte.
bool RowsStartOnCharacters(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
        size_t i = 0;
        while (i < row.size()) i += IsShiftJisLeadByte(static_cast<unsigned char>(row[i])) ? 2 : 1;
        if (i != row.size()) return false;
    }
    return true;
}

std::string RepeatPiece(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class ScreenLogLayoutTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        SetLogFileEnabled(0);
        ASSERT_EQ(0, StartUpLibrary());
        ASSERT_NE(-1, GetScreenLogFontForTest());
        limit_ = GetScreenLogRowWidthLimit();
        ASSERT_GT(limit_, 500);
    }
    void TearDown() override {
        ScreenLogClearLines();
        LibraryTest::TearDown();
    }
    void ExpectRowsFit(const std::vector<std::string>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_LE(DrawnWidth(rows[i]), limit_) << "row " << i << ": " << rows[i];
    }
    int limit_ = 0;
};

// Lines wider than the screen become several rows, each within the width, which put side by side are the line.
TEST_F(ScreenLogLayoutTest, LongLinesWrapIntoRowsThatJoinedAreTheLine) {
    struct Case {
        const char* what;
        std::string line;
        int atLeastRows;
    } cases[] = {
        {"words", "replay: out of step by frame 120: the match state after frame 120 is 0A1B2C3D, the record's "
                  "9F8E7D6C, and this sentence goes on so that it runs well past the right edge of the screen",
         2},
        {"one word longer than the width", RepeatPiece("0123456789", 20), 2},
        {"double-byte characters", RepeatPiece(SJIS_KAN, 70), 2},
        {"double-byte characters whose trail byte is the backslash byte", "x" + RepeatPiece(SJIS_TRAIL_5C, 70), 2},
        {"a line longer than a buffer line", RepeatPiece("abcdefgh ", 70), 4},
        {"a short line stays one row", "connecting to 192.168.1.20:7460", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenLogClearLines();
        ASSERT_EQ(0, ScreenLogPutLine(c.line.c_str()));
        const std::vector<std::string> rows = Rows();
        EXPECT_GE(static_cast<int>(rows.size()), c.atLeastRows);
        if (c.atLeastRows == 1) {
            EXPECT_EQ(1u, rows.size());
        }
        EXPECT_EQ(c.line, Joined(rows));
        ExpectRowsFit(rows);
        EXPECT_TRUE(RowsStartOnCharacters(rows));
        // A row that ends short of the width before a blank ended there because the next word did not fit.
        for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_GT(DrawnWidth(rows[i]), limit_ / 2) << rows[i];
    }
    // The buffer keeps the long line whole over several of its lines.
    ScreenLogClearLines();
    const std::string longest = RepeatPiece("abcdefgh ", 70);
    ASSERT_EQ(0, ScreenLogPutLine(longest.c_str()));
    EXPECT_EQ(3, IsScreenLogActive());
}

// A path names its file: backslashes show as the full-width backslash (the font draws the byte as a yen sign), the
// folders go when the path cannot fit a row, and the file's name stays whole.
TEST_F(ScreenLogLayoutTest, PathsShowBackslashesAndDropTheirFoldersWhenTheyCannotFit) {
    const std::string shortPath = "Z:\\tmp\\play\\m_trunc.rep";
    const std::string problem = ": match 1: cut short in the frame data (4096 bytes said)";
    ASSERT_EQ(0, ScreenLogPutLine(("replay: " + shortPath + problem).c_str()));
    std::vector<std::string> rows = Rows();
    std::string shown = Joined(rows);
    EXPECT_EQ(0, SingleBytes(shown, '\\')) << shown;
    EXPECT_NE(std::string::npos,
              shown.find("Z:" SJIS_WIDE_BACKSLASH "tmp" SJIS_WIDE_BACKSLASH "play" SJIS_WIDE_BACKSLASH "m_trunc.rep"))
        << shown;
    EXPECT_NE(std::string::npos, shown.find(problem)) << shown;
    ExpectRowsFit(rows);

    std::string longPath = "Z:";
    for (int i = 0; i < 12; ++i) longPath += "\\a_folder_of_records_" + std::to_string(i);
    longPath += "\\m_trunc.rep";
    ScreenLogClearLines();
    ASSERT_EQ(0, ScreenLogPutLine(("replay: " + longPath + problem).c_str()));
    rows = Rows();
    shown = Joined(rows);
    EXPECT_EQ("replay: m_trunc.rep" + problem, shown);
    EXPECT_EQ(std::string::npos, shown.find("a_folder")) << shown;
    ExpectRowsFit(rows);

    // A kanji whose second byte is the backslash byte is a character, not a path's separator.
    ScreenLogClearLines();
    const std::string kanji = "x" + RepeatPiece(SJIS_TRAIL_5C, 3);
    ASSERT_EQ(0, ScreenLogPutLine(kanji.c_str()));
    EXPECT_EQ(kanji, Joined(Rows()));
}

// Empty lines hold a row each (a page puts a line at the screen's bottom so), and rows stop at the screen's height.
TEST_F(ScreenLogLayoutTest, EmptyLinesTakeARowAndRowsStopAtTheScreensHeight) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, ScreenLogPutLine(""));
    ASSERT_EQ(0, ScreenLogPutLine("bottom"));
    EXPECT_EQ((std::vector<std::string>{"", "", "", "bottom"}), Rows());

    ScreenLogClearLines();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(0, ScreenLogPutLine(("line " + std::to_string(i)).c_str()));
    const int fit = GetDisplayState().screenHeight / kScreenLogFontSize;
    ASSERT_EQ(fit, GetScreenLogRowCount());
    EXPECT_EQ("line " + std::to_string(fit - 1), std::string(GetScreenLogRow(fit - 1)));

    // The buffer's own limit: what does not fit is refused, what fits is kept.
    ScreenLogClearLines();
    for (int i = 0; i < kScreenLogLines - 1; ++i) ASSERT_EQ(0, ScreenLogPutLine("x"));
    EXPECT_EQ(-1, ScreenLogPutLine(RepeatPiece("y", 300).c_str()));
    EXPECT_EQ(kScreenLogLines, IsScreenLogActive());
    EXPECT_EQ(RepeatPiece("y", kScreenLogLineBytes - 1), std::string(GetScreenLogLineForTest(kScreenLogLines - 1)));
    EXPECT_EQ(-1, ScreenLogPutLine("z"));
}

// Drawn on the back screen: the long line's text reaches its second row and leaves the last columns untouched.
TEST_F(ScreenLogLayoutTest, DrawnRowsLeaveTheScreensLastColumnsClear) {
    ASSERT_EQ(0, ScreenLogPutLine(RepeatPiece("WWWWWWWWW ", 30).c_str()));
    ASSERT_GE(GetScreenLogRowCount(), 3);
    SetScreenBackgroundColor(0, 0, 128);
    ASSERT_EQ(0, SetTargetScreen(-2));
    ASSERT_EQ(0, ClearTargetScreen());
    ASSERT_EQ(0, ScreenLogDraw());
    IDirectDrawSurface7* back = GetDisplayState().backSurface;
    ASSERT_NE(nullptr, back);
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof(desc);
    ASSERT_TRUE(SUCCEEDED(back->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr)));
    const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    auto pixel = [&](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * desc.lPitch +
                            static_cast<size_t>(x) * bytes, bytes);
        return v;
    };
    const uint32_t background = pixel(639, 479);
    int lastColumns = 0, secondRow = 0;
    for (int y = 0; y < 3 * kScreenLogFontSize; ++y) {
        for (int x = 638; x < 640; ++x) lastColumns += pixel(x, y) != background;
    }
    for (int y = kScreenLogFontSize; y < 2 * kScreenLogFontSize; ++y) {
        for (int x = 0; x < 400; ++x) secondRow += pixel(x, y) != background;
    }
    back->Unlock(nullptr);
    SetScreenBackgroundColor(0, 0, 0);
    EXPECT_EQ(0, lastColumns);
    EXPECT_GT(secondRow, 200);
}

// The back screen's pixels in a rectangle, row by row (the draws still queued for the device first).
std::vector<uint32_t> BackPixels(int left, int top, int width, int height) {
    FlushVertexBatch3D();
    std::vector<uint32_t> pixels;
    IDirectDrawSurface7* back = GetDisplayState().backSurface;
    if (back == nullptr) return pixels;
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof(desc);
    if (FAILED(back->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) return pixels;
    const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * desc.lPitch +
                                static_cast<size_t>(x) * bytes, bytes);
            pixels.push_back(v);
        }
    }
    back->Unlock(nullptr);
    return pixels;
}

// Pixels of a rectangle that differ from the rectangle's last one (a corner the text leaves clear).
int Ink(const std::vector<uint32_t>& pixels) {
    int ink = 0;
    for (uint32_t p : pixels) ink += p != pixels.back();
    return ink;
}

int CALLBACK NoteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The screen log's Latin letters as the set-up's Gothic face (IPAGothic) draws them at the log's size, each letter
// its own shape. The test command also runs this case in a prefix that has a decoy installed in its own Fonts folder
// (KAVORIN_DECOY_FACE names it): a face covering the Japanese code page with no Latin letter, which a system that
// lacks the log's face may take in its place, and whose missing-glyph box every letter would then be.
TEST_F(ScreenLogLayoutTest, LatinLettersDrawAsTheInstalledGothicFaceDrawsThem) {
    if (const char* decoy = std::getenv("KAVORIN_DECOY_FACE")) {
        // The premise: the decoy is there, and has no Latin letters.
        HDC dc = CreateCompatibleDC(nullptr);
        ASSERT_NE(nullptr, dc);
        LOGFONTA wanted = {};
        wanted.lfCharSet = DEFAULT_CHARSET;
        std::strncpy(wanted.lfFaceName, decoy, LF_FACESIZE - 1);
        bool found = false;
        EnumFontFamiliesExA(dc, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
        HFONT font = CreateFontA(kScreenLogFontSize, 0, 0, 0, 400, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                                 NONANTIALIASED_QUALITY, FIXED_PITCH, decoy);
        HGDIOBJ previous = SelectObject(dc, font);
        WORD glyph = 0;
        GetGlyphIndicesA(dc, "A", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
        SelectObject(dc, previous);
        DeleteObject(font);
        DeleteDC(dc);
        ASSERT_TRUE(found) << decoy << " is not installed in this prefix";
        ASSERT_EQ(0xFFFF, glyph) << decoy << " has a letter A: it is no decoy";
    }
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_EQ(0, ScreenLogPutLine(letters.c_str()));
    const int width = 640, height = kScreenLogFontSize;
    ASSERT_EQ(0, SetTargetScreen(-2));
    ASSERT_EQ(0, ClearTargetScreen());
    ASSERT_EQ(0, ScreenLogDraw());
    const std::vector<uint32_t> drawn = BackPixels(0, 0, width, height);
    ASSERT_EQ(static_cast<size_t>(width * height), drawn.size());

    // The same row drawn the way the log draws it, by a font that names the face.
    const int white = RgbToScreenPixel(255, 255, 255), black = RgbToScreenPixel(0, 0, 0);
    const int gothic = CreateFontToHandle("IPAGothic", kScreenLogFontSize, 4, 1, -1, -1, 0, -1, -1);
    ASSERT_NE(-1, gothic);
    ASSERT_EQ(0, ClearTargetScreen());
    DrawStringWithFont(0, 0, letters.c_str(), white, gothic, black, 0);
    const std::vector<uint32_t> expected = BackPixels(0, 0, width, height);
    DeleteFontHandle(gothic);
    EXPECT_GT(Ink(drawn), 26 * 10);
    // The face is fixed-pitch: each letter has a cell of the same width.
    const int advance = DrawnWidth(letters) / static_cast<int>(letters.size());
    ASSERT_EQ(advance * static_cast<int>(letters.size()), DrawnWidth(letters)) << "not a fixed-pitch face";
    int differ = 0, firstX = -1;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] != expected[i] && differ++ == 0) firstX = static_cast<int>(i % width);
    }
    EXPECT_EQ(0, differ) << "the log's letters are not IPAGothic's; first difference at x " << firstX << " (letter "
                         << (firstX >= 0 ? letters[std::min<size_t>(firstX / advance, 25)] : '?')
                         << ")";

    // Each letter's cell of the log's row: 26 shapes, none of them blank (a box drawn for every letter would be one
    // shape).
    std::set<std::vector<uint32_t>> shapes;
    for (size_t i = 0; i < letters.size(); ++i) {
        std::vector<uint32_t> shape;
        for (int y = 0; y < height; ++y) {
            const auto row = drawn.begin() + y * width + static_cast<int>(i) * advance;
            shape.insert(shape.end(), row, row + advance);
        }
        int ink = 0;
        for (uint32_t p : shape) ink += p != drawn.back();
        EXPECT_GT(ink, 5) << letters[i] << " drew nothing";
        shapes.insert(shape);
    }
    EXPECT_EQ(letters.size(), shapes.size()) << "letters drew alike";
}

}  // namespace
