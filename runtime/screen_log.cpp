// The on-screen log: an 80-line text buffer, its font and the layout of its lines into screen rows.
// Start-up makes it, the present functions draw it while it holds lines, shutdown ends it. A font lost
// to a display restart is noticed through the deleted flag the font module sets, and made again.
#include "runtime/screen_log.h"

#include "font/font.h"
#include "font/font_internal.h"
#include "graphics/color/color_format.h"
#include "graphics/ddraw/display.h"
#include "graphics/draw.h"
#include "runtime/text.h"
#include "runtime/window.h"

namespace {

// What the rows keep clear of the screen's right edge: the last columns stay free of text.
constexpr int kRightMargin = 2;
// A line as the layout reads it: every buffer line it runs over, joined.
constexpr int kJoinedBytes = kScreenLogLines * kScreenLogLineBytes;

struct ScreenLogState {
    int active;
    int fontSize;
    int fontHandle;
    int fontLost;  // set to 1 by the font module when it deletes our font
    int lineCount;
    char lines[kScreenLogLines][kScreenLogLineBytes];
    // 1 where a buffer line goes on with the text of the line before it.
    unsigned char continues[kScreenLogLines];
    // The layout, made again when the lines, the font or the screen's size change.
    int layoutValid;
    int layoutFont;
    int layoutWidth;
    int layoutHeight;
    int rowCount;
    char rows[kScreenLogLines][kScreenLogRowBytes];
};

ScreenLogState g_screenLog = {0, 0, -1, 0, 0, {}, {}, 0, -1, 0, 0, 0, {}};
char g_joined[kJoinedBytes];

void MakeScreenLogFont() {
    // A device restore makes every font again under its old handle and reports ours as deleted: take it back
    // instead of making a second one, which would leave the first in the table for good.
    if (g_screenLog.fontHandle != -1 && IsFontHandleValid(g_screenLog.fontHandle)) {
        SetFontDeletedFlagPtr(g_screenLog.fontHandle, &g_screenLog.fontLost);
        return;
    }
    g_screenLog.fontHandle = CreateFontToHandle(nullptr, g_screenLog.fontSize, 4, 1, -1, -1, 0, -1, -1);
    // Without a font the next draw tries again.
    g_screenLog.fontLost = 1;
    if (g_screenLog.fontHandle != -1) SetFontDeletedFlagPtr(g_screenLog.fontHandle, &g_screenLog.fontLost);
    g_screenLog.layoutValid = 0;
}

void ScreenSize(int* width, int* height) {
    *width = GetDisplayState().screenWidth;
    *height = GetDisplayState().screenHeight;
    if (*width <= 0) *width = 640;
    if (*height <= 0) *height = 480;
}

// ---- Layout ----

// One character of a line: its bytes in the line, the bytes shown for it and their width.
struct Char {
    int from, bytes;
    char shown[2];
    int shownBytes;
    int width;
};

class Layout {
public:
    Layout(FontData* font, int fontHandle, int limit, int maxRows)
        : font_(font), fontHandle_(fontHandle), limit_(limit), maxRows_(maxRows) {}

    void line(const char* text, int length) {
        text_ = text;
        length_ = length;
        if (g_screenLog.rowCount >= maxRows_) return;
        startRow();
        int at = 0;
        // Blanks before the first word stay: they are the line's own indent.
        while (at < length_ && text_[at] == ' ') at = appendChar(at, true);
        while (at < length_) {
            int end = at;
            while (end < length_ && text_[end] != ' ') end += charAt(end).bytes;
            int blanks = end;
            while (blanks < length_ && text_[blanks] == ' ') ++blanks;
            word(at, end);
            // The blanks after a word stay on its row whether or not the next word fits there (they draw nothing
            // at a row's end), so the rows joined give the line back.
            for (int i = end; i < blanks; ++i) appendChar(i, false);
            at = blanks;
        }
        endRow();
    }

private:
    Char charAt(int at) const {
        Char c = {};
        c.from = at;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text_ + at);
        const int kind = font_ != nullptr ? font_->charsetIndex : 1;
        c.bytes = (at + 1 < length_ && IsLeadByte(p, kind)) ? 2 : 1;
        c.shown[0] = static_cast<char>(p[0]);
        c.shown[1] = c.bytes == 2 ? static_cast<char>(p[1]) : 0;
        c.shownBytes = c.bytes;
        if (c.bytes == 1 && p[0] == '\\' && kind != 0) {
            // The font's code page draws this byte as its currency sign: the full-width backslash instead
            // (Shift-JIS 0x815F; code page 949 0xA3DC).
            c.shown[0] = static_cast<char>(kind == 2 ? 0xA3 : 0x81);
            c.shown[1] = static_cast<char>(kind == 2 ? 0xDC : 0x5F);
            c.shownBytes = 2;
        }
        c.width = measure(c.shown, c.shownBytes);
        return c;
    }

    int measure(const char* bytes, int count) const {
        if (font_ == nullptr) return 0;
        char piece[3] = {bytes[0], count == 2 ? bytes[1] : '\0', '\0'};
        const int width = DrawFontString(0, 0, 0, 0, 1.0, 1.0, piece, -1, nullptr, nullptr, 0, fontHandle_, 0, count,
                                         0, nullptr);
        return width > 0 ? width : 0;
    }

    int wordWidth(int from, int to) const {
        int width = 0;
        for (int at = from; at < to;) {
            const Char c = charAt(at);
            width += c.width;
            at += c.bytes;
        }
        return width;
    }

    // Where the file's name starts in a word that names a file by a path (after its last backslash or slash,
    // when something follows it), else -1.
    int fileNameStart(int from, int to) const {
        int start = -1;
        for (int at = from; at < to;) {
            const Char c = charAt(at);
            if (c.bytes == 1 && (text_[at] == '\\' || text_[at] == '/') && at + 1 < to) start = at + 1;
            at += c.bytes;
        }
        return start;
    }

    void word(int from, int to) {
        int width = wordWidth(from, to);
        if (width > limit_) {
            const int name = fileNameStart(from, to);
            if (name >= 0) {
                from = name;
                width = wordWidth(from, to);
            }
        }
        if (rowWidth_ > 0 && rowWidth_ + width > limit_) {
            endRow();
            startRow();
        }
        // A word wider than a whole row breaks between its characters.
        for (int at = from; at < to;) at = appendChar(at, true);
    }

    // Appends the character at `at` to the row (a row that it would overflow ends first when `wraps`); returns
    // where the next character starts.
    int appendChar(int at, bool wraps) {
        const Char c = charAt(at);
        const bool full = rowBytes_ + c.shownBytes >= kScreenLogRowBytes;
        if (full || (wraps && rowWidth_ > 0 && rowWidth_ + c.width > limit_)) {
            endRow();
            startRow();
        }
        if (!rowOpen_) return at + c.bytes;
        for (int i = 0; i < c.shownBytes && rowBytes_ + 1 < kScreenLogRowBytes; ++i) row()[rowBytes_++] = c.shown[i];
        row()[rowBytes_] = '\0';
        rowWidth_ += c.width;
        return at + c.bytes;
    }

    char* row() { return g_screenLog.rows[g_screenLog.rowCount]; }

    void startRow() {
        rowOpen_ = g_screenLog.rowCount < maxRows_;
        rowBytes_ = 0;
        rowWidth_ = 0;
        if (rowOpen_) row()[0] = '\0';
    }

    void endRow() {
        if (rowOpen_) ++g_screenLog.rowCount;
        rowOpen_ = false;
    }

    FontData* font_;
    int fontHandle_;
    int limit_;
    int maxRows_;
    const char* text_ = nullptr;
    int length_ = 0;
    bool rowOpen_ = false;
    int rowBytes_ = 0;
    int rowWidth_ = 0;
};

void LayOut() {
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    if (g_screenLog.layoutValid && g_screenLog.layoutFont == g_screenLog.fontHandle && g_screenLog.layoutWidth == width &&
        g_screenLog.layoutHeight == height) {
        return;
    }
    g_screenLog.layoutValid = 1;
    g_screenLog.layoutFont = g_screenLog.fontHandle;
    g_screenLog.layoutWidth = width;
    g_screenLog.layoutHeight = height;
    g_screenLog.rowCount = 0;
    int maxRows = height / (g_screenLog.fontSize > 0 ? g_screenLog.fontSize : kScreenLogFontSize);
    if (maxRows > kScreenLogLines) maxRows = kScreenLogLines;
    Layout layout(FontHandleToRecord(g_screenLog.fontHandle), g_screenLog.fontHandle, width - kRightMargin, maxRows);
    for (int i = 0; i < g_screenLog.lineCount;) {
        int length = 0;
        do {
            g_screenLog.lines[i][kScreenLogLineBytes - 1] = '\0';
            const int piece = lstrlenA(g_screenLog.lines[i]);
            MoveBytes(g_joined + length, g_screenLog.lines[i], (size_t)piece);
            length += piece;
            ++i;
        } while (i < g_screenLog.lineCount && g_screenLog.continues[i]);
        g_joined[length] = '\0';
        layout.line(g_joined, length);
    }
}

}  // namespace

int ScreenLogInit() {
    if (g_screenLog.active) return 0;
    if (GetDisplayState().displayObject == nullptr || GetMainHwnd() == nullptr) return -1;
    g_screenLog.active = 1;
    g_screenLog.fontSize = kScreenLogFontSize;
    MakeScreenLogFont();
    FillBytes(g_screenLog.lines, 0, sizeof(g_screenLog.lines));
    FillBytes(g_screenLog.continues, 0, sizeof(g_screenLog.continues));
    g_screenLog.lineCount = 0;
    g_screenLog.layoutValid = 0;
    return 0;
}

int ScreenLogDraw() {
    if (!g_screenLog.active) return 0;
    if (g_screenLog.fontLost || g_screenLog.fontHandle == -1) MakeScreenLogFont();
    LayOut();
    const int white = (int)RgbToScreenPixelImpl(255, 255, 255);
    const int black = (int)RgbToScreenPixelImpl(0, 0, 0);
    for (int i = 0; i < g_screenLog.rowCount; ++i) {
        DrawStringWithFont(0, i * g_screenLog.fontSize, g_screenLog.rows[i], white, g_screenLog.fontHandle, black, 0);
    }
    return 0;
}

int ScreenLogEnd() {
    if (g_screenLog.active && !g_screenLog.fontLost && g_screenLog.fontHandle != -1) {
        DeleteFontHandle(g_screenLog.fontHandle);
    }
    g_screenLog.fontHandle = -1;
    g_screenLog.active = 0;
    g_screenLog.layoutValid = 0;
    return 0;
}

int IsScreenLogActive() { return g_screenLog.lineCount; }

int ScreenLogPutLine(const char* text) {
    if (!g_screenLog.active || g_screenLog.lineCount >= kScreenLogLines || text == nullptr) return -1;
    g_screenLog.layoutValid = 0;
    const int kind = FontHandleToRecord(g_screenLog.fontHandle) != nullptr
                         ? FontHandleToRecord(g_screenLog.fontHandle)->charsetIndex
                         : 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool first = true;
    do {
        if (g_screenLog.lineCount >= kScreenLogLines) return -1;
        // As much as a buffer line holds, cut between characters.
        int take = 0;
        while (p[take] != 0) {
            const int bytes = (p[take + 1] != 0 && IsLeadByte(p + take, kind)) ? 2 : 1;
            if (take + bytes > kScreenLogLineBytes - 1) break;
            take += bytes;
        }
        char* line = g_screenLog.lines[g_screenLog.lineCount];
        MoveBytes(line, p, (size_t)take);
        line[take] = '\0';
        g_screenLog.continues[g_screenLog.lineCount] = first ? 0 : 1;
        ++g_screenLog.lineCount;
        first = false;
        p += take;
    } while (*p != 0);
    return 0;
}

int ScreenLogClearLines() {
    g_screenLog.lineCount = 0;
    g_screenLog.layoutValid = 0;
    return 0;
}

int GetScreenLogRowCount() {
    if (!g_screenLog.active) return 0;
    LayOut();
    return g_screenLog.rowCount;
}

const char* GetScreenLogRow(int index) {
    if (!g_screenLog.active) return nullptr;
    LayOut();
    if (index < 0 || index >= g_screenLog.rowCount) return nullptr;
    return g_screenLog.rows[index];
}

int GetScreenLogRowWidthLimit() {
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    return width - kRightMargin;
}

int GetScreenLogFontForTest() { return g_screenLog.fontHandle; }

const char* GetScreenLogLineForTest(int index) {
    if (index < 0 || index >= g_screenLog.lineCount || index >= kScreenLogLines) return nullptr;
    return g_screenLog.lines[index];
}
