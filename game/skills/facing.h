// Pictures drawn facing either way. Side 0's figures and the skills' pictures on side 0 are drawn mirrored, so that
// they face the rival; drawn art turns with them. The stand-in pictures carry words, which a mirrored draw would
// turn backwards: each stand-in that is drawn both ways holds a turned copy of its frames (the same frames with the
// words mirrored in place), and a mirrored draw takes its frame from there. A picture without the copy, as drawn
// art is, gives the same frame either way.
#pragma once

// Where a picture keeps its turned copy: below a single row of frames (figures and what stands in their place,
// 256 pixels high), or right of a single column of frames (the slashes and the ring, stacked).
enum class TurnedCopy { kBelow, kRight };

// Figures, and the skills' pictures that stand where a figure stands, are this high.
constexpr int kFigureFrameHeight = 256;

// The source of the frame at (x, y), w x h, of `picture` for a draw that is mirrored or not: the frame itself, or
// its turned copy when the draw is mirrored and the picture holds one (it is then at least twice the frames' height
// for kBelow, twice their width for kRight). Outputs untouched when the picture is not valid.
void FacingFrameSource(int picture, int w, int h, bool mirrored, TurnedCopy where, int* x, int* y);

// DeriveSubGraph of that frame: the caller releases it; -1 when it cannot be made.
int DeriveFacingFrame(int picture, int x, int y, int w, int h, bool mirrored, TurnedCopy where);

// Draws a frame of `picture` at (destX, destY) (DrawGraphPart, transparent), mirrored or not, from the frame or its
// turned copy as above.
void DrawFacingFrame(int destX, int destY, int picture, int x, int y, int w, int h, bool mirrored, TurnedCopy where);

// Draws a whole picture that stands where a figure stands, with its top left at (x, y), mirrored or not: a picture
// that holds a turned copy below its 256 rows is drawn from its first 256 rows or, mirrored, from the copy; any
// other picture is drawn whole, as DrawGraphAt and DrawGraphMirrored do.
void DrawFigureHigh(int x, int y, int picture, bool mirrored);

// DrawGraphRotated of such a picture about (centreX, centreY), scale 1 and unturned: its frame or turned copy (cut
// for the draw), else the whole picture.
void DrawFigureHighCentred(int centreX, int centreY, int picture, bool mirrored);
