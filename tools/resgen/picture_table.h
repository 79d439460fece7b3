// The generated pictures, one row per file behind the image entries: size, the grid of cells the game cuts or
// places the picture by, transparency and what the labels say. The generator paints from these rows and the game's
// tests check the loaded graphs against them, so the row's colour function is the one both use.
#pragma once

#include <cstdint>

enum PictureFlags : unsigned {
    kPictureTransparent = 1,  // PNG with a transparent surround (sprites, frames, overlays)
    kPictureFieldHoles = 2,   // the stage picture: transparent holes over both fields and the next column
    kPictureChoiceHoles = 4,  // the character-choice frame: transparent holes over the portraits and the name list
    // Pictures that the game draws mirrored as well as plain (figures, and the skills' pictures that stand where a
    // figure stands): a second row repeats each cell with its words turned, and a draw that mirrors a cell cuts it
    // from that row, so the words read right either way.
    kPictureMirrorRow = 8,
    // The same for frames stacked in one column (the skills' slashes and the ring): the turned copies stand in a
    // second column.
    kPictureMirrorColumn = 16,
};

struct PictureRow {
    const char* path;  // as in the resource path table
    int entry;         // the first image entry using the file
    int otherEntry;    // a second entry sharing the file, or -1
    int width, height;
    int cellWidth, cellHeight;
    int columns, rows;  // cells side by side, rows stacked
    char indexKind;     // label suffix: 'c' cell, 'r' row, 'p' page, 'y' staff-sheet y; 0 for a single picture
    unsigned flags;
};

extern const PictureRow kPictureRows[];
extern const int kPictureRowCount;

inline bool PictureIsJpeg(const PictureRow& row) {
    const char* p = row.path;
    while (*p) ++p;
    return p - row.path > 4 && p[-4] == '.' && p[-3] == 'j' && p[-2] == 'p' && p[-1] == 'g';
}

// Which cell colour a cell takes: cells side by side differ, rows stacked differ, and a mirror row (column) repeats
// the first row's (column's) cells.
inline int PictureCellIndex(const PictureRow& row, int column, int rowIndex) {
    if (row.flags & kPictureMirrorColumn) return rowIndex;
    if (row.columns > 1) return column;
    return (row.flags & kPictureMirrorRow) ? 0 : rowIndex;
}

// The row a file's picture is painted from, or null.
const PictureRow* FindPictureRow(const char* path);
// The row behind an image entry (0-447), or null.
const PictureRow* FindPictureRowForEntry(int entry);

// The flat colour of a cell (0x00RRGGBB), never near black. Most pictures walk the hue wheel, different for every
// cell of a row and between neighbouring rows; the backdrops of the fields and the next-piece column are dark;
// the block chips have one fixed colour per piece kind and per side.
uint32_t PictureCellColour(const PictureRow& row, int cell);
// A point inside a cell (relative to the cell) that shows the cell's own colour: away from the words, the
// outlines, the bevels, the transparent surround and the stage's holes.
void PictureSamplePoint(const PictureRow& row, int* x, int* y);

// The stage's field and next-piece backdrops (entries 4-30 that are not stage pictures).
bool PictureIsFieldBackdrop(const PictureRow& row);

// The conversation portraits: 160 x 256 cells of the sheets under res/Talk/chara/.
bool PictureIsTalkPortrait(const PictureRow& row);

// Next-piece previews draw each block of the shape this many pixels square.
constexpr int kPreviewBlock = 10;
// Where a kind's 4 x 4 grid (unturned) starts in its 60 x 60 preview, so the shape sits in the middle.
void PreviewGridOrigin(int kind, int* x, int* y);

// ---- Key hints ----

// Words on light colours (dark, but never the black colour key) and on dark colours.
constexpr uint32_t kPictureInk = 0x202020;
constexpr uint32_t kPictureLightInk = 0xF0F0F0;
// The ink that reads on a colour.
inline uint32_t PictureInkOn(uint32_t c) {
    const int luminance = static_cast<int>(((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)) / 10;
    return luminance < 110 ? kPictureLightInk : kPictureInk;
}

// A line telling what a screen's keys do, painted into the picture the screen shows it on (into every cell of the
// picture, in the cell's own coordinates): the words centred at centreX with their top at `top`, at the tiny
// font's scale, on a dark strip (light words) or plain in the ink that reads on the cell's colour. Each line
// stands where the screen leaves it in sight; the tests read its words back off the screen.
struct KeyHintLine {
    int firstEntry, lastEntry, entryStep;  // the pictures it is painted into
    const char* words;
    int centreX, top, scale;
    bool strip;
};
extern const KeyHintLine kKeyHintLines[];
extern const int kKeyHintLineCount;

inline bool KeyHintOnEntry(const KeyHintLine& hint, int entry) {
    return entry >= hint.firstEntry && entry <= hint.lastEntry && (entry - hint.firstEntry) % hint.entryStep == 0;
}
// Width of a text in the tiny font (6 pixels a character, the last one's gap left out).
inline int TinyTextWidth(const char* s, int scale) {
    int n = 0;
    while (s[n] != 0) ++n;
    return n == 0 ? 0 : (n * 6 - 1) * scale;
}
// The words' left and top in the cell.
inline int KeyHintWordsLeft(const KeyHintLine& hint) { return hint.centreX - TinyTextWidth(hint.words, hint.scale) / 2; }
inline int KeyHintWordsTop(const KeyHintLine& hint) { return hint.top + (hint.strip ? 3 : 0); }
// The words' ink on a cell of this colour.
inline uint32_t KeyHintInk(const KeyHintLine& hint, uint32_t cellColour) {
    return hint.strip ? kPictureLightInk : PictureInkOn(cellColour);
}
