// The stand-in pictures, painted from their rows. Where the game draws a picture decides its look: the match's
// blocks, previews, frames and figures, the menus' words and the extra scene's windows have painters of their
// own; every other picture is a flat colour per cell with its name and a small entry tag for debugging. Each
// painter keeps the row's sample point (picture_table.cpp) on the cell's own flat colour, which the tests read.
#include "tools/resgen/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/match/block.h"
#include "tools/resgen/tiny_font.h"

namespace fs = std::filesystem;

void Canvas::set(int x, int y, uint32_t rgb, uint8_t alpha) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
    p[3] = alpha;
}

void Canvas::fill(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha) {
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy) {
        for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) set(xx, yy, rgb, alpha);
    }
}

void Canvas::outline(int x, int y, int w, int h, uint32_t rgb, int thickness) {
    fill(x, y, w, thickness, rgb);
    fill(x, y + h - thickness, w, thickness, rgb);
    fill(x, y, thickness, h, rgb);
    fill(x + w - thickness, y, thickness, h, rgb);
}

namespace {

constexpr uint32_t kInk = kPictureInk;
constexpr uint32_t kLightInk = kPictureLightInk;
constexpr uint32_t kOutline = 0x303030;   // outlines and rims
constexpr int kPauseRowPlate = 170;       // the pause rows' plates, from x 2
constexpr uint32_t kPauseBand = 0xD8D8D0; // the pause background's band behind the rows

const char* const kCharacterFolders[] = {"Kessa", "Pelun", "Fiora", "Vellis", "Obren", "Quen", "Wix"};
const char* const kCharacterNames[] = {"KESSA", "PELUN", "FIORA", "VELLIS", "OBREN", "QUEN", "WIX"};
const char* const kSkillNames[7][3] = {
    {"ORRANT", "SAISEN", "DORVEL"}, {"VINTREL", "CORVANE", "GRAKEL"}, {"POBB", "SALK", "QUILLOW"},
    {"DOLL", "TRICK", "SQUARE"},    {"TELVIX", "OSSIVE", "DOUBLES"},  {"WIND", "COPY", "MANBO"},
    {"BAKA", "ICE", "DEAD"},
};
// The title menu's items in the order the title cuts them.
const char* const kTitleItems[] = {"VERSUS", "VS COMPUTER", "STORY", "EXTRA", "OPTIONS", "EXIT"};
// The extra scene's main menu (entry n leads to the scene's state n) and its sub-menu.
const char* const kExtraItems[] = {"TEXT A", "TEXT B", "LONG TEXTS", "MUSIC ROOM",
                                   "GALLERY", "CHIME GAME", "TEXT G", "LEAVE"};
const char* const kExtraSubItems[] = {"LONG TEXT 1", "LONG TEXT 2", "LONG TEXT 3", "BACK"};
// The music room's eleven tracks, sound entries 0-10.
const char* const kTracks[] = {"TITLE", "KESSA", "PELUN", "FIORA", "VELLIS", "OBREN",
                               "QUEN",  "WIX",   "TALK",  "BOOK",  "ENDING"};

uint32_t Mix(uint32_t a, uint32_t b, int t) {  // t of 256 toward b
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        out |= static_cast<uint32_t>(ca + (cb - ca) * t / 256) << shift;
    }
    return out;
}
uint32_t Lighter(uint32_t c) { return Mix(c, 0xFFFFFF, 110); }
uint32_t Darker(uint32_t c) { return Mix(c, 0x000000, 110); }

uint32_t InkOn(uint32_t c) { return PictureInkOn(c); }

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// "skillWait" -> "SKILL WAIT", "skillName_a_kessa1" -> "SKILL NAME A KESSA1".
std::string Humanise(const std::string& stem) {
    std::string out;
    for (size_t i = 0; i < stem.size(); ++i) {
        const char c = stem[i];
        if (c == '_') {
            out += ' ';
            continue;
        }
        if (c >= 'A' && c <= 'Z' && i > 0 && stem[i - 1] >= 'a' && stem[i - 1] <= 'z') out += ' ';
        out += c;
    }
    return Upper(out);
}

int TextWidth(const std::string& s, int scale) { return s.empty() ? 0 : (static_cast<int>(s.size()) * 6 - 1) * scale; }

// The largest scale up to `most` at which the text fits `width`; 1 at least.
int FitScale(const std::string& s, int width, int most) {
    for (int scale = most; scale > 1; --scale) {
        if (TextWidth(s, scale) <= width) return scale;
    }
    return 1;
}

struct Clip {
    int x0, y0, x1, y1;  // inclusive left/top, exclusive right/bottom
};

void Text(Canvas& c, const std::string& s, int x, int y, int scale, uint32_t rgb, Clip clip = {0, 0, 1 << 20, 1 << 20}) {
    DrawTinyText(s.c_str(), x, y, scale, [&](int px, int py) {
        if (px >= clip.x0 && py >= clip.y0 && px < clip.x1 && py < clip.y1) c.set(px, py, rgb);
    });
}

void TextCentred(Canvas& c, const std::string& s, int cx, int y, int scale, uint32_t rgb) {
    Text(c, s, cx - TextWidth(s, scale) / 2, y, scale, rgb);
}

// The same text mirrored left-right about its own middle: what a picture drawn mirrored shows as `Text`.
void TextMirrored(Canvas& c, const std::string& s, int x, int y, int scale, uint32_t rgb,
                  Clip clip = {0, 0, 1 << 20, 1 << 20}) {
    const int right = x + TextWidth(s, scale) - 1;
    DrawTinyText(s.c_str(), x, y, scale, [&](int px, int py) {
        const int mx = x + right - px;
        if (mx >= clip.x0 && py >= clip.y0 && mx < clip.x1 && py < clip.y1) c.set(mx, py, rgb);
    });
}

// Words on a picture that the game draws mirrored as well as plain, one way round only: the same words mirrored
// for a picture's turned copy, so that they read right once the game mirrors it.
void Words(Canvas& c, const std::string& s, int x, int y, int scale, uint32_t rgb, bool turned,
           Clip clip = {0, 0, 1 << 20, 1 << 20}) {
    if (turned) {
        TextMirrored(c, s, x, y, scale, rgb, clip);
    } else {
        Text(c, s, x, y, scale, rgb, clip);
    }
}

// Words that read the same either way round: the chime's bell turns about while it rings.
int TextBothWays(Canvas& c, const std::string& s, int cx, int y, int scale, uint32_t rgb,
                 Clip clip = {0, 0, 1 << 20, 1 << 20}) {
    const int x = cx - TextWidth(s, scale) / 2;
    Text(c, s, x, y, scale, rgb, clip);
    TextMirrored(c, s, x, y + 8 * scale, scale, rgb, clip);
    return 16 * scale;
}

// The entry tag, a debugging aid: small, in a muted ink and right-aligned to end at (right, bottom), so it reads as
// a caption's footnote and never as a word to press.
void TagText(Canvas& c, const std::string& tag, int right, int bottom, uint32_t ink, uint32_t ground,
             Clip clip = {0, 0, 1 << 20, 1 << 20}, bool turned = false) {
    Words(c, tag, right - TextWidth(tag, 1), bottom - 7, 1, Mix(ink, ground, 100), turned, clip);
}

// The lines telling a screen's keys (picture_table.cpp places them), into every cell of the picture: light words
// on a dark strip, the same on every screen that has one, or plain words in the cell's ink.
void PaintKeyHints(Canvas& c, const PictureRow& row) {
    for (int i = 0; i < kKeyHintLineCount; ++i) {
        const KeyHintLine& hint = kKeyHintLines[i];
        if (!KeyHintOnEntry(hint, row.entry)) continue;
        for (int r = 0; r < row.rows; ++r) {
            for (int col = 0; col < row.columns; ++col) {
                const int x0 = col * row.cellWidth, y0 = r * row.cellHeight;
                const int left = x0 + KeyHintWordsLeft(hint), top = y0 + KeyHintWordsTop(hint);
                if (hint.strip) {
                    const int w = TinyTextWidth(hint.words, hint.scale) + 8 * hint.scale, h = 7 * hint.scale + 6;
                    c.fill(x0 + hint.centreX - w / 2, y0 + hint.top, w, h, 0x303840);
                }
                const uint32_t ink = KeyHintInk(hint, PictureCellColour(row, PictureCellIndex(row, col, r)));
                Text(c, hint.words, left, top, hint.scale, ink);
            }
        }
    }
}

// A filled disc; centre and radius in half pixels, so discs can centre between pixels.
void Disc(Canvas& c, int cx2, int cy2, int r2, uint32_t rgb) {
    for (int y = (cy2 - r2) / 2 - 1; y <= (cy2 + r2) / 2 + 1; ++y) {
        for (int x = (cx2 - r2) / 2 - 1; x <= (cx2 + r2) / 2 + 1; ++x) {
            const int dx = 2 * x + 1 - cx2, dy = 2 * y + 1 - cy2;
            if (dx * dx + dy * dy <= r2 * r2) c.set(x, y, rgb);
        }
    }
}

// A block: its colour in the middle, a light edge top and left and a dark edge bottom and right.
void Bevel(Canvas& c, int x, int y, int w, int h, uint32_t colour, int edge) {
    c.fill(x, y, w, h, colour);
    c.fill(x, y, w, edge, Lighter(colour));
    c.fill(x, y, edge, h, Lighter(colour));
    c.fill(x, y + h - edge, w, edge, Darker(colour));
    c.fill(x + w - edge, y + edge, edge, h - edge, Darker(colour));
}

// The skill chip's mark on a block: a white ring with a dark dot, so a chip reads as a chip at any size.
void ChipMark(Canvas& c, int x, int y, int size) {
    const int cx2 = 2 * x + size, cy2 = 2 * y + size;
    Disc(c, cx2, cy2, size * 7 / 10, kOutline);
    Disc(c, cx2, cy2, size * 5 / 10, 0xFFFFFF);
    Disc(c, cx2, cy2, size * 2 / 10, 0xE0A000);
}

std::string Tag(const PictureRow& row, int index) {
    std::string tag = "#" + std::to_string(row.entry);
    if (row.otherEntry >= 0) tag += "/" + std::to_string(row.otherEntry);
    if (row.indexKind == 'y') tag += " y=" + std::to_string(index * row.cellHeight);
    else if (row.indexKind != 0) tag += std::string(" ") + row.indexKind + std::to_string(index);
    return tag;
}

std::string Stem(const PictureRow& row) { return fs::path(row.path).stem().string(); }
std::string Folder(const PictureRow& row) { return fs::path(row.path).parent_path().filename().string(); }

int CharacterOfFolder(const std::string& folder) {
    for (int i = 0; i < 7; ++i) {
        if (folder == kCharacterFolders[i]) return i;
    }
    return -1;
}

// What a picture is, in words, for the pictures without a painter of their own.
std::string Caption(const PictureRow& row, int index) {
    const int e = row.entry;
    if (e == 0) return "LOADING";
    if (e == 2) return "NOW LOADING";
    if (e == 37) return "PAUSE";
    if (e >= 95 && e <= 109) return Humanise(Stem(row));
    if (e >= 198 && e <= 204) return kCharacterNames[e - 198] + std::string(index == 0 ? " WINS" : " BEATS ") +
                                     (index == 0 ? "" : kCharacterNames[(index - 1) % 7]);
    if (e >= 291 && e <= 318) return kCharacterNames[(e - 291) / 4] + std::string(" PAUSE LV") +
                                     std::to_string((e - 291) % 4);
    if (e == 319) return "PAUSE GRAVE";
    if (e >= 320 && e <= 326) return std::string("MUSIC: ") + kCharacterNames[e - 320] + " THEME";
    if (e >= 31 && e <= 36) return kCharacterNames[e - 31] + std::string(" TALK BACKGROUND");
    if (e == 391) return "TEXT WINDOW";
    if (e == 411) return "CHARACTER SELECT";
    if (e == 377) return "EXTRA ROOM";
    if (e == 421) return "OPTIONS";
    const int character = CharacterOfFolder(Folder(row));
    const std::string name = Humanise(Stem(row));
    return character >= 0 ? kCharacterNames[character] + (" " + name) : name;
}

// The cell's rectangle inside its transparent (or, on JPEG sheets, black) surround.
struct Box {
    int x, y, w, h;
};

Box CellBox(const PictureRow& row, int c, int r) {
    const bool sheet = PictureIsJpeg(row) && (row.indexKind == 'p' || row.indexKind == 'r');
    // The full-screen frames with holes cover the whole screen; other sprites keep a transparent surround.
    const bool transparent =
        (row.flags & kPictureTransparent) != 0 && !(row.flags & (kPictureFieldHoles | kPictureChoiceHoles));
    int inset = 0;
    if (transparent) inset = std::min(6, std::max(1, std::min(row.cellWidth, row.cellHeight) / 8));
    if (sheet) inset = 4;
    return {c * row.cellWidth + inset, r * row.cellHeight + inset, row.cellWidth - 2 * inset,
            row.cellHeight - 2 * inset};
}

// Flat colour, outline, the picture's name and its entry tag, all in the top left so the sample point at three
// quarters stays clear. A turned copy (`turned`) has the same words mirrored in place.
void PaintPlainCell(Canvas& canvas, const PictureRow& row, int c, int r, int index, bool turned) {
    const uint32_t colour = PictureCellColour(row, index);
    const Box b = CellBox(row, c, r);
    if (PictureIsJpeg(row) && (row.indexKind == 'p' || row.indexKind == 'r')) {
        canvas.fill(c * row.cellWidth, r * row.cellHeight, row.cellWidth, row.cellHeight, 0x000000);
    }
    canvas.fill(b.x, b.y, b.w, b.h, colour);
    if (b.w >= 24 && b.h >= 24) canvas.outline(b.x, b.y, b.w, b.h, kOutline);
    if (b.h < 20 || b.w < 30) return;
    const uint32_t ink = InkOn(colour);
    const Clip clip{b.x, b.y, b.x + b.w - 2, b.y + b.h - 2};
    const std::string caption = Caption(row, index);
    const std::string tag = Tag(row, index);
    if (b.h >= 34) {
        const int scale = FitScale(caption, b.w - 8, 2);
        Words(canvas, caption, b.x + 4, b.y + 4, scale, ink, turned, clip);
        if (row.entry == 377) {
            // The extra room's background: the text window stands over its bottom right corner.
            TagText(canvas, tag, b.x + b.w - 4, b.y + 11, ink, colour, clip);
        } else if (row.entry == 391) {
            // The extra room's text window: its rows cover all of it but the bottom right corner, so the tag
            // goes under the caption, where a row hides both.
            TagText(canvas, tag, b.x + 4 + TextWidth(tag, 1), b.y + 6 + 7 * scale + 7, ink, colour, clip);
        } else {
            TagText(canvas, tag, b.x + b.w - 4, b.y + b.h - 4, ink, colour, clip, turned);
        }
    } else {
        Words(canvas, caption, b.x + 3, b.y + 3, 1, ink, turned, clip);
        if (TextWidth(caption, 1) + TextWidth(tag, 1) + 12 <= b.w) {
            TagText(canvas, tag, b.x + b.w - 3, b.y + 10, ink, colour, clip, turned);
        }
    }
}

// ---- The match ----

// Stage picture: a dark rim around each hole so the fields stand out, and the words in the top band between where
// the skill-name banners settle (the top corners, at most 170 pixels wide): 1P and 2P above their fields, the
// stage's name in the middle. The pause keys are told under the next-piece column, between the level plates.
void PaintStage(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    const int character = (row.entry - 3) / 4;
    const uint32_t ink = InkOn(colour);
    // Above the next-piece column's rim (from y 17).
    TextCentred(canvas, std::string(kCharacterNames[character]) + " STAGE", 320, 2, 2, ink);
    TextCentred(canvas, "1P", 200, 2, 2, ink);
    TextCentred(canvas, "2P", 440, 2, 2, ink);
    TagText(canvas, Tag(row, 0), 636, 476, ink, colour);
    const Box holes[] = {{110, 32, 180, 420}, {350, 32, 180, 420}, {290, 20, 60, 180}};
    for (const Box& h : holes) canvas.outline(h.x - 3, h.y - 3, h.w + 6, h.h + 6, kOutline, 3);
    // The fields (180 x 420 at x 110 and 350, y 32) and the next-piece column (60 x 180 at (290, 20)) show
    // through the stage.
    for (const Box& h : holes) canvas.fill(h.x, h.y, h.w, h.h, 0, 0);
}

// Field and next-piece backdrops: dark, with a dot at every cell corner so columns can be counted.
void PaintBackdrop(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    const uint32_t dot = Mix(colour, 0xFFFFFF, 60);
    if (row.width == 180) {
        // The field's rows start 24 pixels down (the window above the field is the top of the backdrop).
        for (int y = 24; y <= row.height; y += 18) {
            for (int x = 0; x <= row.width; x += 18) canvas.fill(x - 1, y - 1, 2, 2, dot);
        }
    }
    // The next-piece column's word stands at its top; its tag goes to the bottom.
    Text(canvas, Tag(row, 0), 3, row.width == 180 ? 3 : row.height - 10, 1, Mix(colour, 0xFFFFFF, 90));
}

// A frame that is open inside: a rim of `thickness` along the given sides.
void PaintOpenFrame(Canvas& canvas, const PictureRow& row, int w, int h, bool bottom, int thickness) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, w, thickness, colour);
    canvas.fill(0, 0, thickness, h, colour);
    canvas.fill(w - thickness, 0, thickness, h, colour);
    if (bottom) canvas.fill(0, h - thickness, w, thickness, colour);
}

void PaintChip(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    Bevel(canvas, 0, 0, row.width, row.height, colour, 2);
    canvas.outline(0, 0, row.width, row.height, Mix(colour, 0x000000, 170));
    if (row.entry == 131) {  // stopped time: two pause bars in the upper left, clear of the sample point
        canvas.fill(4, 4, 2, 6, kOutline);
        canvas.fill(8, 4, 2, 6, kOutline);
    }
    if (row.entry == 134 || row.entry == 135) {  // garbage on its way: a dark slash
        for (int i = 3; i < 9; ++i) canvas.set(i, 11 - i, kOutline), canvas.set(i + 1, 11 - i, kOutline);
    }
}

void PaintPreview(Canvas& canvas, const PictureRow& row) {
    const int kind = row.entry - 110;
    int gx = 0, gy = 0;
    PreviewGridOrigin(kind, &gx, &gy);
    const uint32_t colour = PictureCellColour(row, 0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int cell = pieceCell(kind, 0, r, c);
            if (cell == kCellEmpty) continue;
            const int x = gx + c * kPreviewBlock, y = gy + r * kPreviewBlock;
            Bevel(canvas, x, y, kPreviewBlock, kPreviewBlock, colour, 1);
            if (cell == kCellChip) ChipMark(canvas, x, y, kPreviewBlock);
        }
    }
}

void PaintRoundMark(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int w = row.width;
    Disc(canvas, w, w, w - 1, kOutline);
    Disc(canvas, w, w, w - 4, colour);
    Disc(canvas, w * 2 / 3, w * 2 / 3, w / 5, Mix(colour, 0xFFFFFF, 180));  // the shine, upper left
}

void PaintLamp(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    // Only the left 64 pixels: side 0's lamps stand at x 40, left of the field at 110.
    canvas.fill(1, 1, 62, 18, colour);
    canvas.outline(1, 1, 62, 18, kOutline, 2);
    Text(canvas, "SKILL", 6, 6, 1, kInk);
}

// A word on a plate: the ready letters, start, winner and loser signs, skill names and banners.
void PaintSign(Canvas& canvas, const PictureRow& row, int c, int r, int index, const std::string& word, int most) {
    const uint32_t colour = PictureCellColour(row, index);
    const Box b = CellBox(row, c, r);
    canvas.fill(b.x, b.y, b.w, b.h, colour);
    canvas.outline(b.x, b.y, b.w, b.h, kOutline, b.h >= 40 ? 2 : 1);
    const int scale = FitScale(word, b.w - 12, most);
    // A little above the middle, so the sample point at three quarters stays on the plate.
    const int y = b.y + std::max(2, (b.h - 7 * scale) / 2 - b.h / 10);
    TextCentred(canvas, word, b.x + b.w / 2, y, scale, InkOn(colour));
}

// A figure of the match, the pause, the conversations and the skills: 160 x 256 cells, a head and a body with the
// name and the pose written on it. The figure keeps to columns 34-138: the match draws side 1's figure from x 500
// and side 0's mirrored to end at x 140, so the first 30 columns lie over a field and stay transparent. Side 0's
// figures and the left conversation slots are drawn mirrored: with a mirror row, row 1 repeats the figure with its
// words turned, so a cell drawn mirrored from there reads right.
void PaintFigure(Canvas& canvas, const PictureRow& row, int c, int r, int index, const std::string& name,
                 const std::string& pose) {
    const uint32_t colour = PictureCellColour(row, index);
    const int x0 = c * row.cellWidth;
    const int y0 = r * row.cellHeight;
    const int cx = x0 + 86;
    // Conversation portraits stand lower: the talk window covers the top 104 rows of a portrait beside it. The
    // pause draws side 0's figure 40 pixels above the screen's top, so the others keep their head below row 40.
    const int drop = PictureIsTalkPortrait(row) ? 68 : 10;
    const int headY = y0 + 58 + drop - (index % 2) * 4;  // the two frames of a pose: the head bobs
    const int bodyTop = y0 + 86 + drop;
    auto body = [&](int grow, uint32_t rgb) {
        for (int y = bodyTop - grow; y < y0 + 250 + grow; ++y) {
            const int half = std::min(42, 30 + (y - bodyTop) / 2) + grow;
            canvas.fill(cx - half, y, 2 * half, 1, rgb);
        }
    };
    body(2, kOutline);
    body(0, colour);
    Disc(canvas, 2 * cx, 2 * headY, 2 * 26, kOutline);
    Disc(canvas, 2 * cx, 2 * headY, 2 * 24, Mix(colour, 0xFFFFFF, 70));
    Disc(canvas, 2 * (cx - 8), 2 * (headY - 2), 5, kOutline);
    Disc(canvas, 2 * (cx + 8), 2 * (headY - 2), 5, kOutline);
    const uint32_t ink = InkOn(colour);
    const int nameScale = FitScale(name, 76, 2);
    const bool turned = (row.flags & kPictureMirrorRow) && r == 1;
    auto words = [&](const std::string& s, int y, int scale) {
        Words(canvas, s, cx - TextWidth(s, scale) / 2, y, scale, ink, turned);
        return 8 * scale;
    };
    int y = bodyTop + 14;
    y += words(name, y, nameScale) + 4;
    if (!pose.empty()) y += words(pose, y, 1) + 2;
    words(Tag(row, index), y + 2, 1);
}

bool IsFigureRow(const PictureRow& row) {
    const std::string path = row.path;
    // The skills' own figures (res/Effect/) stand where the caster's figure stands.
    return PictureIsTalkPortrait(row) ||
           (row.cellWidth == 160 && row.cellHeight == 256 &&
            (path.rfind("res/Character/", 0) == 0 || path.rfind("res/Effect/", 0) == 0));
}

void FigureWords(const PictureRow& row, std::string* name, std::string* pose) {
    const std::string stem = Stem(row);
    const int character = CharacterOfFolder(Folder(row));
    if (row.entry == 289) {
        *name = "GRAVE";
        *pose = "";
        return;
    }
    if (character >= 0) {
        *name = kCharacterNames[character];
        *pose = stem == "houki" ? "BROOM" : Humanise(stem);
        return;
    }
    // Conversation portraits and skill figures: "kessaNormal", "fioCrisis", "drevo", "knifeVellis".
    size_t split = 0;
    while (split < stem.size() && !(stem[split] >= 'A' && stem[split] <= 'Z')) ++split;
    *name = Upper(stem.substr(0, split));
    *pose = Humanise(stem.substr(split));
    if (*name == "FIO") *name = "FIORA";
    if (*name == "KNIFE") {  // "knifeVellis": Vellis with her knives
        *name = "VELLIS";
        *pose = "KNIFE";
    }
    if (*name == "WIND") *pose = "";
}

// The level plate under each field (180 x 25 at y 455, down to the screen's bottom); the skill's name plate
// covers its left 160 pixels once the side has a level.
void PaintLevelPlate(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    canvas.outline(0, 0, row.width, row.height, kOutline);
    Text(canvas, "NO SKILL", 5, 9, 1, InkOn(colour));
    TagText(canvas, Tag(row, 0), row.width - 4, 16, InkOn(colour), colour);
}

// The pause's two rows, drawn at (0, 221) and (320, 221): a plate 170 pixels wide, clear of side 1's figure (from
// x 494). The unchosen row is drawn subtracted from the pause background's calm band, so it shows dark with light
// words, the chosen one as painted.
void PaintPauseRow(Canvas& canvas, const PictureRow& row, const std::string& word) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(2, 2, kPauseRowPlate, row.height - 4, colour);
    canvas.outline(2, 2, kPauseRowPlate, row.height - 4, kOutline, 2);
    TextCentred(canvas, word, 2 + kPauseRowPlate / 2, 13, 2, InkOn(colour));
}

// The pause background: calm, with a light band behind the two rows so the unchosen one (drawn subtracted) comes
// out the same whatever fighters are playing; its name and keys where no figure or portrait is drawn.
void PaintPauseBackground(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    canvas.fill(0, 216, row.width, 50, kPauseBand);
    const uint32_t ink = InkOn(colour);
    Text(canvas, "PAUSE", 440, 60, 5, ink);
    TagText(canvas, Tag(row, 0), 636, 476, ink, colour);
}

// The cut-in banner settles in the caster's top corner; at 170 x 40 it leaves the stage's words between the
// corners clear: the fighter and level small, the skill's name large.
void PaintCutInBanner(Canvas& canvas, const PictureRow& row, int character, int level) {
    const uint32_t colour = PictureCellColour(row, 0);
    const Box b = CellBox(row, 0, 0);
    canvas.fill(b.x, b.y, b.w, b.h, colour);
    canvas.outline(b.x, b.y, b.w, b.h, kOutline);
    const uint32_t ink = InkOn(colour);
    TextCentred(canvas, std::string(kCharacterNames[character]) + " LV" + std::to_string(level), row.width / 2,
                b.y + 3, 1, ink);
    TextCentred(canvas, kSkillNames[character][level - 1], row.width / 2, b.y + 13, 2, ink);
}

// ---- Conversations ----

constexpr int kFlashShownWidth = 216;

// A conversation's background: its name inside the talk frame's rim, above where the window can stand.
void PaintTalkBackground(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    const uint32_t ink = InkOn(colour);
    Text(canvas, Caption(row, 0), 20, 20, 2, ink);
    TagText(canvas, Tag(row, 0), 620, 466, ink, colour);
}

// The conversation's frame lies over the character's background: a rim round the screen, open inside, with its
// name in the bottom rim where no portrait or window reaches.
void PaintTalkFrame(Canvas& canvas, const PictureRow& row) {
    constexpr int kRim = 12;
    PaintOpenFrame(canvas, row, row.width, row.height, true, kRim);
    canvas.outline(kRim - 2, kRim - 2, row.width - 2 * (kRim - 2), row.height - 2 * (kRim - 2), kOutline, 2);
    const std::string tag = Tag(row, 0) + " TALK FRAME";
    Text(canvas, tag, row.width - kRim - TextWidth(tag, 1), row.height - 9, 1, InkOn(PictureCellColour(row, 0)));
}

// The talk window: a balloon whose middle the page text covers (12 pixels in from the sides, 5 from the top,
// 15 from the bottom), so it carries no words; its tail points down to the left speaker, and to the right one
// when the window is drawn mirrored.
void PaintTalkWindow(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int bottom = row.height - 10;
    canvas.fill(0, 0, row.width, bottom, kOutline);
    canvas.fill(2, 2, row.width - 4, bottom - 4, Darker(colour));
    canvas.fill(6, 6, row.width - 12, bottom - 12, colour);
    for (int y = bottom - 2; y < row.height; ++y) {
        const int half = (row.height - y) * 10 / 12;
        canvas.fill(56 - half - 1, y, 2 * half + 2, 1, kOutline);
        if (half > 1) canvas.fill(56 - half + 1, y, 2 * half - 2, 1, colour);
    }
}

// The prologue's thrown item: a small round parcel.
void PaintThrownItem(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int w = row.width;
    Disc(canvas, w, w, w - 1, kOutline);
    Disc(canvas, w, w, w - 4, colour);
    canvas.fill(w / 2 - 1, 3, 2, w - 6, kOutline);  // the string round it
    canvas.fill(3, w / 2 - 1, w - 6, 2, kOutline);
}

// A twelve-pointed burst filling the box, outlined.
void Burst(Canvas& canvas, int x0, int y0, int w, int h, uint32_t colour) {
    const double radius = std::min(w, h) / 2.0 - 4;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
            const double reach = radius * (0.8 + 0.2 * std::cos(12 * std::atan2(dy, dx)));
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d <= reach) canvas.set(x0 + x, y0 + y, d >= reach - 3 ? kOutline : colour);
        }
    }
}

// The versus flash: the talk scene draws both 256 x 256 halves over each other, mirrored from x -20 and plain from
// x 410, so only a half's first columns stand inside the talk frame's rim (x 12-627) both times: the burst keeps to
// columns 0-215. Its word reads the same either way round. The portraits are drawn over the flash with their heads from its row 100 on: the word
// stays above.
void PaintFlash(Canvas& canvas, const PictureRow& row) {
    for (int c = 0; c < row.columns; ++c) {
        const uint32_t colour = PictureCellColour(row, c);
        const int x0 = c * row.cellWidth;
        Burst(canvas, x0, 0, kFlashShownWidth, row.cellHeight, colour);
        TextCentred(canvas, "WOW", x0 + kFlashShownWidth / 2, 66, 4, InkOn(colour));
    }
}

// The prologue's light, drawn whole at (150, 170) between the figures for a moment.
void PaintLight(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    Burst(canvas, 0, 0, row.width, row.height, colour);
    TextCentred(canvas, "LIGHT", row.width / 2, row.height / 2 - 14, 4, InkOn(colour));
    TextCentred(canvas, Tag(row, 0), row.width / 2, row.height / 2 + 18, 1, InkOn(colour));
}

// ---- The skills' pictures without a figure ----

// Vellis's knife, pointing left: drawn turned about the way it flies, so it carries no words.
void PaintKnife(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    for (int x = 6; x < 86; ++x) {  // the blade, its point at the left
        const int half = std::min(9, 1 + (x - 6) / 3);
        canvas.fill(x, 64 - half - 1, 1, 2 * half + 2, kOutline);
        canvas.fill(x, 64 - half, 1, 2 * half, colour);
    }
    canvas.fill(84, 48, 6, 32, kOutline);  // the guard
    canvas.fill(90, 57, 32, 14, kOutline);  // the grip
    canvas.fill(91, 58, 30, 12, Mix(colour, 0x000000, 150));
}

// Salk's arrow, pointing left (it flies left as drawn, right mirrored), without words for the same reason.
void PaintArrow(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(22, 59, 96, 10, kOutline);  // the shaft
    canvas.fill(23, 60, 94, 8, colour);
    for (int x = 4; x < 30; ++x) {  // the head
        const int half = (x - 4) * 12 / 26;
        canvas.fill(x, 64 - half - 1, 1, 2 * half + 2, kOutline);
        if (half > 0) canvas.fill(x, 64 - half, 1, 2 * half, colour);
    }
    for (int i = 0; i < 14; ++i) {  // the feathers
        canvas.fill(104 + i / 2, 46 + i, 3, 1, kOutline);
        canvas.fill(104 + i / 2, 81 - i, 3, 1, kOutline);
    }
}

// Kessa's pillar of light, stretched to any width and the screen's height: a lighter core, and no words, which
// would not read stretched.
void PaintPillar(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    for (int x = 36; x < row.width - 36; ++x) {
        const int fromEdge = std::min(x - 36, row.width - 37 - x);
        canvas.fill(x, 0, 1, row.height, Mix(colour, 0xFFFFFF, std::min(200, 20 + fromEdge * 12)));
    }
}

// Pelun's beam, stretched across the screen to a height that grows: a band of light with soft rims and open above
// and below, so the fields and figures it crosses still show; no words, which would not read stretched.
void PaintBeam(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    for (int y = 36; y < 92; ++y) {
        const int fromCore = y < 48 ? 48 - y : y >= 80 ? y - 79 : 0;
        canvas.fill(0, y, row.width, 1, fromCore == 0 ? colour : Mix(colour, 0xFFFFFF, 60 + fromCore * 12),
                    static_cast<uint8_t>(255 - fromCore * 16));
    }
}

// The beam's ring, three frames that turn: a thick ring round the beam's mouth, open inside.
void PaintRing(Canvas& canvas, const PictureRow& row) {
    for (int r = 0; r < row.rows; ++r) {
        const uint32_t colour = PictureCellColour(row, PictureCellIndex(row, 0, r));  // each frame its own colour
        const int y0 = r * row.cellHeight;
        const double cx = row.cellWidth / 2.0, cy = row.cellHeight / 2.0;
        for (int y = 0; y < row.cellHeight; ++y) {
            for (int x = 0; x < row.cellWidth; ++x) {
                const double dx = (x + 0.5 - cx) / 178.0, dy = (y + 0.5 - cy) / 136.0;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d > 1.0 || d < 0.8) continue;
                // A lighter dash that moves round with the frames.
                const double turn = std::atan2(dy, dx) * 6 / 3.14159265 + r * 0.66;
                const bool dash = turn - std::floor(turn) < 0.3 && std::abs(dy) > 0.2;
                const bool rim = d > 0.97 || d < 0.83;
                canvas.set(x, y0 + y, rim ? kOutline : dash ? Lighter(colour) : colour);
            }
        }
    }
}

// The beam's ball, where the beam leaves the caster.
void PaintBall(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    Disc(canvas, row.width, row.height, 2 * 60, kOutline);
    Disc(canvas, row.width, row.height, 2 * 57, colour);
    Disc(canvas, row.width - 36, row.height - 36, 2 * 14, Mix(colour, 0xFFFFFF, 160));
}

// A star of Pelun's skills: small enough for the field's 18-pixel cells it falls through; turned as it falls, so
// no words.
void PaintStar(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const double c = row.width / 2.0;
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            const double dx = x + 0.5 - c, dy = y + 0.5 - c;
            const double reach = c * (0.55 + 0.45 * std::cos(5 * std::atan2(dy, dx) + 1.5708));
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d <= reach) canvas.set(x, y, d >= reach - 1.5 ? kOutline : colour);
        }
    }
}

// The night that Pelun's stars fall from, laid over the whole screen: open, with small lights in the margins
// beside the fields, so the play stays in sight.
void PaintNight(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int lights[][2] = {{20, 60},  {60, 300}, {80, 160}, {30, 420}, {95, 250}, {560, 80},
                             {600, 220}, {620, 340}, {550, 410}, {585, 150}, {305, 230}, {330, 300}};
    for (const auto& l : lights) {
        canvas.fill(l[0] - 4, l[1] - 4, 8, 8, kOutline);
        canvas.fill(l[0] - 3, l[1] - 3, 6, 6, colour);
    }
}

// Quen's gust, drawn where the figure stands and blown across: streaks, and its word on a plate; the second row
// is the turned copy.
void PaintGust(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const uint32_t ink = InkOn(colour);
    for (int r = 0; r < row.rows; ++r) {
        const int y0 = r * row.cellHeight;
        const bool turned = r == 1;
        const int streaks[][3] = {{40, 10, 120}, {110, 20, 150}, {150, 6, 152}, {214, 24, 140}};
        for (const auto& k : streaks) {
            const int h = k[0] == 150 ? 56 : 10;  // the middle streak is thick, round the sample point
            canvas.fill(k[1], y0 + k[0], k[2] - k[1], h, kOutline);
            canvas.fill(k[1] + 1, y0 + k[0] + 1, k[2] - k[1] - 2, h - 2, colour);
        }
        canvas.fill(30, y0 + 60, 100, 36, kOutline);
        canvas.fill(32, y0 + 62, 96, 32, colour);
        Words(canvas, "WIND", 80 - TextWidth("WIND", 2) / 2, y0 + 66, 2, ink, turned);
        const std::string tag = Tag(row, 0);
        Words(canvas, tag, 80 - TextWidth(tag, 1) / 2, y0 + 84, 1, ink, turned);
    }
}

// Quen's gale over the rival's field, three frames blown along: streaks on an open ground, so the field under it
// stays in sight, and its name on a plate at the top.
void PaintGale(Canvas& canvas, const PictureRow& row) {
    for (int c = 0; c < row.columns; ++c) {
        const uint32_t colour = PictureCellColour(row, PictureCellIndex(row, c, 0));  // each frame its own colour
        const int x0 = c * row.cellWidth;
        for (int k = 0; k < 9; ++k) {
            const int y = 60 + k * 36 + (k % 2) * 8;
            const int from = (k * 53 + c * 40) % 120, length = 90 + (k * 37) % 60;
            canvas.fill(x0 + from, y, length, 6, kOutline);
            canvas.fill(x0 + from + 1, y + 1, length - 2, 4, colour);
        }
        // The sample point's patch, on the right of the top plate.
        canvas.fill(x0 + 8, 8, row.cellWidth - 16, 40, kOutline);
        canvas.fill(x0 + 10, 10, row.cellWidth - 20, 36, colour);
        Text(canvas, "GALE", x0 + 16, 14, 2, InkOn(colour));
        Text(canvas, Tag(row, c), x0 + 16, 34, 1, InkOn(colour));
    }
}

// ---- The extra scene's chimes ----

// The chime game's bell; the scene turns it about while it rings, so its words stand both ways.
void PaintChime(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int cx = row.width / 2;
    for (int grow = 2; grow >= 0; grow -= 2) {
        const uint32_t rgb = grow ? kOutline : colour;
        Disc(canvas, 2 * cx, 2 * 18, 2 * (14 + grow), rgb);
        for (int y = 18 - grow; y < 66 + grow; ++y) {
            const int half = 14 + (y - 8) * 12 / 58 + grow;
            canvas.fill(cx - half, y, 2 * half, 1, rgb);
        }
        canvas.fill(2 - grow, 64 - grow, row.width - 4 + 2 * grow, 6 + 2 * grow, rgb);
    }
    Disc(canvas, 2 * cx, 2 * 74, 10, kOutline);  // the clapper
    const uint32_t ink = InkOn(colour);
    TextBothWays(canvas, "CHIME", cx, 24, 1, ink);
    TextBothWays(canvas, Tag(row, 0), cx, 42, 1, ink);
}

// ---- Menus ----

void PaintTitle(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    const uint32_t ink = InkOn(colour);
    TextCentred(canvas, "KAVORIN", 320, 40, 8, ink);
    TextCentred(canvas, "TWO-PLAYER FALLING-BLOCK VERSUS", 320, 110, 2, ink);
    // A small pile of the seven pieces, lower left (the menu slides in on the right).
    const int block = 24, left = 100, floor = 456;
    const int pile[][3] = {{0, 0, 0}, {1, 4, 0}, {2, 1, 1}, {5, 3, 1}, {4, 0, 2}, {3, 3, 2}, {6, 1, 3}};
    for (const auto& p : pile) {
        const uint32_t kindColour = PictureCellColour(*FindPictureRowForEntry(124 + p[0]), 0);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                if (pieceCell(p[0], 0, r, c) == kCellEmpty) continue;
                Bevel(canvas, left + (p[1] + c) * block, floor - (p[2] * 2 + 3 - r) * block, block, block,
                      kindColour, 3);
            }
        }
    }
    TagText(canvas, Tag(row, 0), 636, 476, ink, colour);
}

void PaintMenuItems(Canvas& canvas, const PictureRow& row) {
    for (int r = 0; r < row.rows; ++r) {
        const uint32_t colour = PictureCellColour(row, r);
        const int y = r * row.cellHeight;
        canvas.fill(4, y + 4, row.width - 8, row.cellHeight - 8, colour);
        canvas.outline(4, y + 4, row.width - 8, row.cellHeight - 8, kOutline, 2);
        const uint32_t ink = InkOn(colour);
        Text(canvas, kTitleItems[r], 16, y + 12, 3, ink);
        TagText(canvas, Tag(row, r), row.width - 10, y + row.cellHeight - 8, ink, colour);
    }
}

// The turning cursor of the title and the options: a four-pointed star about the middle.
void PaintStarCursor(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int n = row.width;
    for (int grow = 2; grow >= 0; grow -= 2) {
        const uint32_t rgb = grow ? kOutline : colour;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int dx = std::abs(2 * x + 1 - n), dy = std::abs(2 * y + 1 - n);
                // Two thin diamonds crossed, and a round middle.
                const bool arm = dx * 6 + dy <= (n - 4 + 2 * grow) || dy * 6 + dx <= (n - 4 + 2 * grow);
                if (arm || dx * dx + dy * dy <= (22 + 2 * grow) * (22 + 2 * grow)) canvas.set(x, y, rgb);
            }
        }
    }
}

// Who chooses the portrait's fighter, by sheet and row: the versus screen's left sheet is 1P's; its right sheet is
// 2P's in row 0 and the computer's in row 1 (the scene cuts row 1 against the computer); the story's is the
// player's, 1P.
const char* PortraitSide(const PictureRow& row, int r) {
    if (row.entry == 415) return r == 0 ? "2P" : "COM";
    return "1P";
}

void PaintPortrait(Canvas& canvas, const PictureRow& row, int c, int r) {
    const uint32_t colour = PictureCellColour(row, c);
    const Box b = CellBox(row, c, r);
    canvas.fill(b.x, b.y, b.w, b.h, colour);
    canvas.outline(b.x, b.y, b.w, b.h, kOutline);
    const int cx = c * row.cellWidth + row.cellWidth / 2;
    const int y0 = r * row.cellHeight;
    const uint32_t shade = Mix(colour, 0x000000, 80);
    // Head and shoulders in a deeper shade, above the flat band at the bottom.
    Disc(canvas, 2 * cx, 2 * (y0 + 120), 2 * 36, shade);
    for (int y = y0 + 166; y < y0 + 282; ++y) {
        const int half = std::min(78, 40 + (y - y0 - 166));
        canvas.fill(cx - half, y, 2 * half, 1, shade);
    }
    const uint32_t ink = InkOn(colour);
    // Whose fighter it is, on a badge at the top, and the fighter's name under it.
    const std::string side = PortraitSide(row, r);
    const int badge = TextWidth(side, 2) + 16;
    canvas.fill(cx - badge / 2, y0 + 12, badge, 22, kOutline);
    TextCentred(canvas, side, cx, y0 + 16, 2, kLightInk);
    TextCentred(canvas, kCharacterNames[c], cx, y0 + 44, 3, ink);
    Text(canvas, Tag(row, c), b.x + 6, y0 + 312, 1, Mix(ink, colour, 100));
}

void PaintPortraits(Canvas& canvas, const PictureRow& row) {
    for (int r = 0; r < row.rows; ++r) {
        for (int c = 0; c < row.columns; ++c) PaintPortrait(canvas, row, c, r);
    }
}

void PaintNameRows(Canvas& canvas, const PictureRow& row) {
    for (int r = 0; r < row.rows; ++r) {
        const uint32_t colour = PictureCellColour(row, r);
        const Box b = CellBox(row, 0, r);
        canvas.fill(b.x, b.y, b.w, b.h, colour);
        canvas.outline(b.x, b.y, b.w, b.h, kOutline);
        const uint32_t ink = InkOn(colour);
        Text(canvas, kCharacterNames[r], b.x + 8, b.y + 10, 3, ink);
        TagText(canvas, Tag(row, r), b.x + b.w - 4, b.y + 10, ink, colour);
    }
}

// The "choose here" mark at the top of a portrait that is still being chosen: a badge and a pointer.
void PaintSelectMark(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(2, 2, 60, 18, colour);
    canvas.outline(2, 2, 60, 18, kOutline);
    Text(canvas, "SELECT", 6, 4, 1, InkOn(colour));
    for (int i = 0; i < 10; ++i) canvas.fill(22 + i, 20 + i, 20 - 2 * i, 1, colour);
}

// The second player's keys, under the 2P side of the versus choice screen.
void PaintSecondPlayerKeys(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    canvas.outline(0, 0, row.width, row.height, kOutline);
    Text(canvas, "2P KEYS: W A S D MOVE", 8, 4, 2, InkOn(colour));
    Text(canvas, "J OK  K BACK  L PAUSE", 8, 24, 2, InkOn(colour));
}

void PaintOptionBackground(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    const uint32_t ink = InkOn(colour);
    // Each row's name beside the cursor, level with the row's choices.
    const char* const names[] = {"CPU LEVEL", "DISPLAY", "SPECIAL PIECES", "SKILL CUT-IN", "VOLUME", "BACK"};
    for (int r = 0; r < 6; ++r) {
        const int y = 110 + 50 * r + (r == 4 ? 5 : 0) + (r == 5 ? 11 : 0);
        Text(canvas, names[r], r == 5 ? 110 : 80, y - 7, 2, ink);
    }
    TagText(canvas, Tag(row, 0), 636, 476, ink, colour);
}

void PaintOptionLabel(Canvas& canvas, const PictureRow& row) {
    const char* word = "";
    switch (row.entry) {
        case 423: word = "1"; break;
        case 424: word = "2"; break;
        case 425: word = "3"; break;
        case 426: word = "FULL"; break;
        case 427: word = "WINDOW"; break;
        case 428: word = "RANDOM"; break;
        case 429: word = "EVERY 5TH"; break;
        case 430: word = "ON"; break;
        case 431: word = "OFF"; break;
        default: break;
    }
    // The screen draws FULL 2 pixels and EVERY 5TH 5 pixels above the other choice of their row: those pictures
    // are that much taller, their box at the bottom, so the boxes of a row stand level.
    const int top = row.height - 32;
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(1, top + 1, row.width - 2, 30, colour);
    canvas.outline(1, top + 1, row.width - 2, 30, kOutline);
    Text(canvas, word, 5, top + 5, FitScale(word, row.width - 10, 2), InkOn(colour));
}

// The choice screen's panels fill the frame's holes. Only the story shows the left one's top, above its list:
// its heading stands low enough that the versus portraits (6 pixels in from the panel's edges) cover it. The
// right one lies under a portrait in every mode and says nothing.
void PaintChoicePanel(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    canvas.outline(0, 0, row.width, row.height, kOutline);
    const uint32_t ink = InkOn(colour);
    if (row.entry == 412) Text(canvas, "STORY FIGHTERS", 12, 16, 2, ink);
    TagText(canvas, Tag(row, 0), row.width - 4, row.height - 4, ink, colour);
}

// The choice screen's two banners are drawn centred at one height and sway past each other, never more than 40
// pixels apart: the first keeps to the top half and the second to the bottom half, so they read one above the other.
void PaintChoiceBanner(Canvas& canvas, const PictureRow& row, const char* word, bool top) {
    const uint32_t colour = PictureCellColour(row, 0);
    const int h = row.height / 2 - 4, y = top ? 2 : row.height / 2 + 2;
    canvas.fill(8, y, row.width - 16, h, colour);
    canvas.outline(8, y, row.width - 16, h, kOutline);
    TextCentred(canvas, word, row.width / 2 - 6, y + (h - 14) / 2, 2, InkOn(colour));
}

// ---- The extra scene ----

// The menu windows, drawn whole at (170, 116): the scene's highlight box runs over x 24-276 of the window and
// over y 33 + 26n to 55 + 26n for entry n.
void PaintExtraWindow(Canvas& canvas, const PictureRow& row, const char* heading, const char* const* items,
                      int count) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(0, 0, row.width, row.height, colour);
    canvas.outline(0, 0, row.width, row.height, kOutline, 3);
    const uint32_t ink = InkOn(colour);
    Text(canvas, heading, 10, 10, 2, ink);
    for (int n = 0; n < count; ++n) {
        const int y = 33 + 26 * n;
        canvas.outline(24, y, 252, 23, Mix(colour, 0x000000, 60));
        Text(canvas, items[n], 34, y + 5, 2, ink);
    }
    const std::string tag = Tag(row, 0);
    Text(canvas, tag, row.width - 8 - TextWidth(tag, 1), row.height - 12, 1, ink);
}

// The music room's list, drawn over the whole screen: the eleven tracks beside the room's cursor.
void PaintMusicList(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    canvas.fill(172, 4, 300, 346, colour);
    canvas.outline(172, 4, 300, 346, kOutline, 2);
    const uint32_t ink = InkOn(colour);
    Text(canvas, "MUSIC ROOM", 182, 12, 2, ink);
    for (int i = 0; i < 11; ++i) Text(canvas, std::to_string(i + 1) + " " + kTracks[i], 182, 32 + 28 * i + 12, 2, ink);
    const std::string tag = Tag(row, 0);
    Text(canvas, tag, 466 - TextWidth(tag, 1), 340, 1, ink);
}

// The music room's cursor: a pointer at its top left.
void PaintPointer(Canvas& canvas, const PictureRow& row) {
    const uint32_t colour = PictureCellColour(row, 0);
    for (int x = 2; x < 22; ++x) {
        const int half = 12 - (x - 2) * 12 / 20;
        canvas.fill(x, 14 - half, 1, 2 * half, colour);
    }
}

}  // namespace

static Canvas PaintBody(const PictureRow& row) {
    Canvas canvas(row.width, row.height);
    const int e = row.entry;
    if (row.flags & kPictureFieldHoles) {
        PaintStage(canvas, row);
        return canvas;
    }
    if (PictureIsFieldBackdrop(row)) {
        PaintBackdrop(canvas, row);
        return canvas;
    }
    switch (e) {
        case 38: PaintOpenFrame(canvas, row, row.width, row.height, true, 3); return canvas;
        case 39:
            PaintOpenFrame(canvas, row, row.width, row.height, true, 3);
            TextCentred(canvas, "NEXT", row.width / 2, 6, 1, kLightInk);
            return canvas;
        case 40: PaintOpenFrame(canvas, row, 88, 24, false, 3); return canvas;  // the window above the field
        case 41: PaintRoundMark(canvas, row); return canvas;
        case 42: PaintLamp(canvas, row); return canvas;
        case 47: PaintRoundMark(canvas, row); return canvas;
        case 408: PaintTitle(canvas, row); return canvas;
        case 409: PaintMenuItems(canvas, row); return canvas;
        case 410: PaintStarCursor(canvas, row); return canvas;
        case 414:
        case 415:
        case 416: PaintPortraits(canvas, row); return canvas;
        case 417: PaintNameRows(canvas, row); return canvas;
        case 418: PaintSelectMark(canvas, row); return canvas;
        case 447: PaintSecondPlayerKeys(canvas, row); return canvas;
        case 419: PaintChoiceBanner(canvas, row, "CHOOSE", true); return canvas;
        case 420: PaintChoiceBanner(canvas, row, "A FIGHTER", false); return canvas;
        case 421: PaintOptionBackground(canvas, row); return canvas;
        case 412:
        case 413: PaintChoicePanel(canvas, row); return canvas;
        case 37: PaintPauseBackground(canvas, row); return canvas;
        case 375: PaintExtraWindow(canvas, row, "EXTRA", kExtraItems, 8); return canvas;
        case 376: PaintExtraWindow(canvas, row, "LONG TEXTS", kExtraSubItems, 4); return canvas;
        case 405: PaintMusicList(canvas, row); return canvas;
        case 136: PaintTalkFrame(canvas, row); return canvas;
        case 137: PaintTalkWindow(canvas, row); return canvas;
        case 196: PaintThrownItem(canvas, row); return canvas;
        case 48: PaintFlash(canvas, row); return canvas;
        case 51: PaintLevelPlate(canvas, row); return canvas;
        case 407: PaintChime(canvas, row); return canvas;
        case 197: PaintLight(canvas, row); return canvas;
        case 422: {  // the options screen's sliding heading
            const uint32_t colour = PictureCellColour(row, 0);
            canvas.fill(0, 2, row.width, row.height - 4, colour);
            Text(canvas, "OPTIONS", 12, 9, 3, InkOn(colour));
            TagText(canvas, Tag(row, 0), 630, 30, InkOn(colour), colour);
            return canvas;
        }
        case 432: canvas.fill(0, 0, row.width, row.height, PictureCellColour(row, 0)); return canvas;  // volume bar
        case 406: PaintPointer(canvas, row); return canvas;
        case 353: PaintArrow(canvas, row); return canvas;
        case 355: PaintKnife(canvas, row); return canvas;
        case 364: PaintGust(canvas, row); return canvas;
        case 329: PaintPillar(canvas, row); return canvas;
        case 368: PaintGale(canvas, row); return canvas;
        case 357: Burst(canvas, 0, 0, row.width, row.height, PictureCellColour(row, 0)); return canvas;
        case 342: PaintBall(canvas, row); return canvas;
        case 335: PaintNight(canvas, row); return canvas;
        case 336:
        case 337:
        case 338:
        case 339:
        case 340: PaintStar(canvas, row); return canvas;
        case 343:
        case 344: PaintBeam(canvas, row); return canvas;
        case 345: PaintRing(canvas, row); return canvas;
        default: break;
    }
    if (e >= 110 && e <= 123) {
        PaintPreview(canvas, row);
        return canvas;
    }
    if (e >= 124 && e <= 135) {
        PaintChip(canvas, row);
        return canvas;
    }
    if (e >= 31 && e <= 36) {
        PaintTalkBackground(canvas, row);
        return canvas;
    }
    if (e >= 423 && e <= 431) {
        PaintOptionLabel(canvas, row);
        return canvas;
    }
    if (IsFigureRow(row)) {
        std::string name, pose;
        FigureWords(row, &name, &pose);
        for (int r = 0; r < row.rows; ++r) {
            for (int c = 0; c < row.columns; ++c) {
                PaintFigure(canvas, row, c, r, PictureCellIndex(row, c, r), name, pose);
            }
        }
        return canvas;
    }
    for (int r = 0; r < row.rows; ++r) {
        for (int c = 0; c < row.columns; ++c) {
            const int index = PictureCellIndex(row, c, r);
            const bool turned = (row.flags & kPictureMirrorColumn) && c == 1;
            if (e == 43) {
                PaintSign(canvas, row, c, r, index, std::string(1, "READY"[index]), 6);
            } else if (e == 49 || e == 50) {
                PaintPauseRow(canvas, row, e == 49 ? "BACK TO TITLE" : "BACK TO GAME");
            } else if (e >= 44 && e <= 46) {
                PaintSign(canvas, row, c, r, index, e == 44 ? "START" : e == 45 ? "WINNER" : "LOSER", 4);
            } else if (e >= 53 && e <= 73) {
                const int character = (e - 53) / 3, level = (e - 53) % 3 + 1;
                const Box b = CellBox(row, c, r);
                canvas.fill(b.x, b.y, b.w, b.h, PictureCellColour(row, index));
                Text(canvas, "LV" + std::to_string(level) + " " + kSkillNames[character][level - 1], b.x + 4,
                     b.y + 2, 2, InkOn(PictureCellColour(row, index)));
            } else if (e >= 74 && e <= 94) {
                PaintCutInBanner(canvas, row, (e - 74) / 3, (e - 74) % 3 + 1);
            } else {
                PaintPlainCell(canvas, row, c, r, index, turned);
            }
        }
    }
    if (row.flags & kPictureChoiceHoles) {
        // Whose choice each portrait is stands on the portraits, which differ by mode; the frame only tells the keys.
        // The panels (210 x 342 at x 70 and 360, y 90) show through the frame, as they do through the real one,
        // and on them the portraits (210 x 328) or the story's name list (174 x 300 at (80, 132)).
        canvas.fill(70, 90, 210, 342, 0, 0);
        canvas.fill(360, 90, 210, 342, 0, 0);
    }
    return canvas;
}

Canvas Paint(const PictureRow& row) {
    Canvas canvas = PaintBody(row);
    PaintKeyHints(canvas, row);
    return canvas;
}
