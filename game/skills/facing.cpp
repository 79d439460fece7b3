// Frames taken from a picture's turned copy when they are drawn mirrored.
#include "game/skills/facing.h"

#include "runtime/runtime.h"

// Only a mirrored draw moves the source origin, and only when the picture is at least two frames
// tall (kBelow) or wide (kRight). For example, a 256-high frame in a 512-high picture moves y from
// 0 to 256. If the size query fails, x and y stay as given.
void FacingFrameSource(int picture, int w, int h, bool mirrored, TurnedCopy where, int* x, int* y) {
    if (!mirrored) return;
    int width = 0, height = 0;
    if (GetGraphDimensions(picture, &width, &height) != 0) return;
    if (where == TurnedCopy::kBelow && height >= 2 * h) *y += h;
    if (where == TurnedCopy::kRight && width >= 2 * w) *x += w;
}

int DeriveFacingFrame(int picture, int x, int y, int w, int h, bool mirrored, TurnedCopy where) {
    // An invalid picture returns -1 without calling FacingFrameSource or DeriveSubGraph.
    if (picture == -1) return -1;
    FacingFrameSource(picture, w, h, mirrored, where, &x, &y);
    return DeriveSubGraph(x, y, w, h, picture);
}

void DrawFacingFrame(int destX, int destY, int picture, int x, int y, int w, int h, bool mirrored, TurnedCopy where) {
    // The same mirrored flag picks the source rectangle and also goes to DrawGraphPart's last
    // argument.
    FacingFrameSource(picture, w, h, mirrored, where, &x, &y);
    DrawGraphPart(destX, destY, x, y, w, h, picture, 1, mirrored ? 1 : 0);
}

void DrawFigureHigh(int x, int y, int picture, bool mirrored) {
    int width = 0, height = 0;
    // Only a picture at least 512 rows high takes the frame path. A failed size query or a shorter
    // picture draws whole.
    if (GetGraphDimensions(picture, &width, &height) == 0 && height >= 2 * kFigureFrameHeight) {
        DrawFacingFrame(x, y, picture, 0, 0, width, kFigureFrameHeight, mirrored, TurnedCopy::kBelow);
    } else if (mirrored) {
        DrawGraphMirrored(x, y, picture, 1);
    } else {
        DrawGraphAt(x, y, picture, 1);
    }
}

void DrawFigureHighCentred(int centreX, int centreY, int picture, bool mirrored) {
    int width = 0, height = 0;
    if (GetGraphDimensions(picture, &width, &height) != 0 || height < 2 * kFigureFrameHeight) {
        DrawGraphRotated(centreX, centreY, 1.0, 0.0, picture, 1, mirrored ? 1 : 0);
        return;
    }
    // The frame is cut into its own handle for DrawGraphRotated and released right after the draw.
    // If the cut fails, nothing is drawn.
    const int frame = DeriveFacingFrame(picture, 0, 0, width, kFigureFrameHeight, mirrored, TurnedCopy::kBelow);
    if (frame == -1) return;
    DrawGraphRotated(centreX, centreY, 1.0, 0.0, frame, 1, mirrored ? 1 : 0);
    ReleaseGraph(frame, 0);
}
