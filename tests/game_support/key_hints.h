// Reading the key hints of a generated picture back off a screen: the lines that tell a screen's keys
// (tools/resgen/picture_table.cpp places them) must show whole, every pixel of their words in the words' ink,
// inside the 640 x 480 screen, where nothing else is drawn over them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/game_support/game_stepper.h"
#include "tools/resgen/picture_table.h"
#include "tools/resgen/tiny_font.h"

// "" when every key hint of picture `entry` reads whole on the screen (640x480 RGB), the picture's cell (column,
// row) drawn with its top left at (x, y); else each hint that does not, with how many of its word pixels are hidden
// or off the screen.
inline std::string UnreadableKeyHints(const std::vector<uint8_t>& screen, int entry, int x, int y, int column = 0,
                                      int row = 0) {
    const PictureRow* picture = FindPictureRowForEntry(entry);
    if (picture == nullptr) return "no picture for entry " + std::to_string(entry);
    if (screen.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight * 3) return "no screen";
    std::string problems;
    int hints = 0;
    for (int i = 0; i < kKeyHintLineCount; ++i) {
        const KeyHintLine& hint = kKeyHintLines[i];
        if (!KeyHintOnEntry(hint, entry)) continue;
        ++hints;
        const uint32_t ink = KeyHintInk(hint, PictureCellColour(*picture, PictureCellIndex(*picture, column, row)));
        int hidden = 0, offScreen = 0;
        DrawTinyText(hint.words, x + KeyHintWordsLeft(hint), y + KeyHintWordsTop(hint), hint.scale, [&](int px, int py) {
            if (px < 0 || py < 0 || px >= kScreenWidth || py >= kScreenHeight) {
                ++offScreen;
                return;
            }
            const uint8_t* p = screen.data() + (static_cast<size_t>(py) * kScreenWidth + px) * 3;
            const int channels[3] = {static_cast<int>((ink >> 16) & 0xFF), static_cast<int>((ink >> 8) & 0xFF),
                                     static_cast<int>(ink & 0xFF)};
            for (int c = 0; c < 3; ++c) {
                if (std::abs(p[c] - channels[c]) > 24) {
                    ++hidden;
                    return;
                }
            }
        });
        if (hidden + offScreen > 0) {
            problems += "\"" + std::string(hint.words) + "\": " + std::to_string(hidden) + " pixels hidden, " +
                        std::to_string(offScreen) + " off the screen; ";
        }
    }
    if (hints == 0) return "entry " + std::to_string(entry) + " has no key hint";
    return problems;
}
