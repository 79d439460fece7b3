// The on-screen log: up to 80 lines of text that the present functions draw over the picture
// while it holds any. The game adds lines to say why a match record cannot be played back, what a
// playback is, and what a network session is doing.
#pragma once

constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineBytes = 255;
constexpr int kScreenLogFontSize = 16;
// Bytes a screen row of the layout holds (a row of 640 pixels shows about 64 characters; a mapped
// backslash takes two bytes).
constexpr int kScreenLogRowBytes = 512;

// 0 (also when already active), or -1 without a display object or main window. Makes the
// font, registers its deleted flag and empties the buffer.
int ScreenLogInit();
// Draws the layout's rows, row i at (0, i * 16) in white with a black edge, as many as fit on the
// screen (at most 80); makes the font again first when it was lost. Returns 0.
int ScreenLogDraw();
// Deletes the font unless it was lost; marks the log inactive. Returns 0.
int ScreenLogEnd();
// The number of buffer lines held (0 at start); the present functions draw only when it is non-zero.
int IsScreenLogActive();

// Appends one line, whole: a text longer than a buffer line (254 bytes) goes on in the lines after
// it, cut only between characters, and is laid out as one line. 0, or -1 when the log is inactive,
// the text is null or the buffer cannot take all of it (what fits is kept).
int ScreenLogPutLine(const char* text);
// Empties the log. (The public ClearScreenLog.)
int ScreenLogClearLines();

// The layout: each line is wrapped at the screen's width into screen rows. A line breaks at its
// blanks; a word wider than the screen breaks between characters (a double-byte character is never
// split); a word wider than the screen that names a file by a path (it holds a backslash or a
// slash) shows the file's name alone, without the folders. The base font reads the backslash byte as
// a yen sign, so a backslash is shown as the font's full-width backslash. A row keeps the blanks it
// ends on: the rows of a line put side by side are the line as given, but for those two changes.
// An empty line is one empty row. Rows past the screen's height are not kept.
int GetScreenLogRowCount();
// Row `index` of the layout, or null past its last row.
const char* GetScreenLogRow(int index);
// Pixels from the left edge within which the rows are kept.
int GetScreenLogRowWidthLimit();

// The log's current font handle (-1 when none).
int GetScreenLogFontForTest();
// Buffer line `index` of the log, or null past its last line.
const char* GetScreenLogLineForTest(int index);
