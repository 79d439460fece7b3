// What a player reads while a skill runs: side 0 sees the skills' pictures mirrored, and the words on the stand-in
// pictures (the fighters' names, the skills' and the figures' words) must read right on both sides. Every skill of
// every character is cast from both sides; at sampled updates the skill alone is drawn on a cleared screen and the
// screen is searched, at the sizes the stand-ins write them, for each word the character's pictures carry: turned
// round it must never be there, and the words of the figures a skill shows must be found the right way round.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "game/match/player.h"
#include "game/shell/input_poll.h"
#include "game/skills/skill.h"
#include "graphics/graphics.h"
#include "tests/game/skills/skill_case.h"
#include "tools/resgen/tiny_font.h"

namespace {

constexpr int kSampleEvery = 8;
constexpr int kShotEvery = 60;  // the whole match drawn, kept where KAVORIN_SCREENSHOTS names a folder
constexpr int kLastSample = 780;  // the figures have come and gone by then; falling runs go on with play

// One word at one size, as the stand-ins draw it, or turned round.
struct WordMask {
    std::string word;
    bool turned = false;
    int width = 0, height = 0;
    std::vector<int> on, off;  // offsets y * kScreenWidth + x within the word's box
};

WordMask MakeMask(const std::string& word, int scale, bool turned) {
    WordMask m;
    m.word = word;
    m.turned = turned;
    m.width = (static_cast<int>(word.size()) * 6 - 1) * scale;
    m.height = 7 * scale;
    std::vector<bool> ink(static_cast<size_t>(m.width) * m.height, false);
    DrawTinyText(word.c_str(), 0, 0, scale, [&](int x, int y) {
        if (turned) x = m.width - 1 - x;
        ink[static_cast<size_t>(y) * m.width + x] = true;
    });
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            (ink[static_cast<size_t>(y) * m.width + x] ? m.on : m.off).push_back(y * kScreenWidth + x);
        }
    }
    return m;
}

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8) most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
    return most;
}

// Whether the screen shows the mask somewhere: its ink pixels all of one colour (not the cleared black), every
// other pixel of its box clearly another.
bool Shows(const std::vector<uint32_t>& screen, const WordMask& m) {
    for (int y = 0; y + m.height <= kScreenHeight; ++y) {
        for (int x = 0; x + m.width <= kScreenWidth; ++x) {
            const uint32_t* at = &screen[static_cast<size_t>(y) * kScreenWidth + x];
            const uint32_t ink = at[m.on[0]];
            // Flat colour (most of a picture) fails on the first pixel beside the ink.
            if (ink == 0 || Distance(at[m.off[0]], ink) <= 40) continue;
            bool match = true;
            for (size_t i = 1; i < m.on.size() && match; ++i) match = Distance(at[m.on[i]], ink) <= 16;
            for (size_t i = 0; i < m.off.size() && match; ++i) match = Distance(at[m.off[i]], ink) > 40;
            if (match) return true;
        }
    }
    return false;
}

std::vector<uint32_t> ScreenPixels(GameStepper& game) {
    const std::vector<uint8_t> rgb = game.screenRgb();
    std::vector<uint32_t> out(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return out;
}

const char* const kNames[7] = {"KESSA", "PELUN", "FIORA", "VELLIS", "OBREN", "QUEN", "WIX"};

// The words on the pictures each character's skills draw (Wix's draw the rival's figure).
const std::vector<std::string> kWords[7] = {
    {"KESSA", "SAISEN", "ORRANT"}, {"PELUN", "CORVANE", "BROOM"}, {"FIORA", "HELP", "POBB", "SALK"},
    {"VELLIS", "KNIFE"},           {"OBREN", "TELVIX", "BRANDEL"}, {"QUEN", "WIND"},
    {},
};

// The words a player must be able to read while the skill runs: those of the figures it shows.
std::vector<std::string> ExpectedWords(int character, int level, int rival) {
    switch (character * 3 + level - 1) {
        case 0: return {"KESSA", "ORRANT"};
        case 1: return {"KESSA", "SAISEN"};
        case 4: return {"PELUN", "CORVANE"};
        case 5: return {"PELUN", "BROOM"};
        case 6: return {"FIORA", "HELP", "POBB"};
        case 7: return {"SALK"};
        case 9:
        case 10: return {"VELLIS", "KNIFE"};
        case 11: return {"VELLIS"};
        case 12: return {"TELVIX"};
        case 14: return {"OBREN", "BRANDEL"};
        case 15: return {"QUEN", "WIND"};
        case 16:
        case 17: return {"QUEN"};
        case 20: return {kNames[rival]};
        default: return {};
    }
}

class ReadableSkillCaseTest : public SkillCaseTest {};

TEST_P(ReadableSkillCaseTest, NamesReadRightOnBothSides) {
    SkillCase c = GetParam();
    const int rival = (c.character + 1) % 7;
    std::vector<std::string> words = kWords[c.character];
    if (c.character == 6) words = {kNames[rival]};
    std::vector<WordMask> masks;
    for (const std::string& w : words) {
        for (int scale = 1; scale <= 2; ++scale) {
            masks.push_back(MakeMask(w, scale, false));
            masks.push_back(MakeMask(w, scale, true));
            ASSERT_NE(masks[masks.size() - 2].on, masks.back().on) << w << " reads the same turned round";
        }
    }
    std::set<std::string> seen;
    std::vector<std::string> backwards;
    int samples = 0;
    c.eachFrame = [&](SkillRun& run) {
        if (run.frame > kLastSample) {
            run.stopped = true;
            return;
        }
        if (run.frame % kShotEvery == 0 && run.frame <= 4 * kShotEvery) {
            run.game->keepScreenshot("skill-" + c.name + "-" + std::to_string(run.frame));
        }
        if (run.frame % kSampleEvery != 0 || run.skill() == nullptr) return;
        ClearTargetScreen();
        SetDrawColorScale(255, 255, 255);
        run.skill()->draw();
        SetDrawColorScale(255, 255, 255);
        SetBlendMode(0, 255);
        const std::vector<uint32_t> screen = ScreenPixels(*run.game);
        ASSERT_EQ(static_cast<size_t>(kScreenWidth * kScreenHeight), screen.size());
        ++samples;
        for (const WordMask& m : masks) {
            if (!Shows(screen, m)) continue;
            if (m.turned) {
                if (backwards.size() < 4) {
                    backwards.push_back(m.word + " at update " + std::to_string(run.frame));
                    run.game->keepScreenshot("backwards-" + c.name + "-" + std::to_string(run.frame));
                }
            } else {
                seen.insert(m.word);
            }
        }
    };
    PlaySkillCase(*game, c);
    EXPECT_GT(samples, 3);
    EXPECT_TRUE(backwards.empty()) << "turned round: " << ::testing::PrintToString(backwards);
    for (const std::string& w : ExpectedWords(c.character, c.level, rival)) {
        EXPECT_EQ(1u, seen.count(w)) << w << " was never shown readable";
    }
}

std::vector<SkillCase> EverySkillBothSides() {
    std::vector<SkillCase> cases;
    for (int character = 0; character < 7; ++character) {
        for (int level = 1; level <= 3; ++level) {
            for (int side = 0; side < 2; ++side) {
                SkillCase c;
                c.name = std::string(kNames[character]) + " " + std::to_string(level) + " side " + std::to_string(side);
                c.character = character;
                c.level = level;
                c.side = side;
                c.cutIn = false;
                // The test draws the skill alone at its samples; the match is drawn for the screenshots only.
                c.drawUpdate = [](SkillRun& run) { return run.frame % kShotEvery == 0; };
                c.rivalLevel = 1;    // a level to take, for the coins
                c.casterField = {"..#....#..", "#.###.####", "##.#######"};
                c.rivalField = {"....#.....", "##.####.##"};
                // Orrant waits for its aim to be confirmed.
                c.input = [](SkillRun& run) { return run.buttons(run.frame == 4 ? kButtonFirst : 0); };
                cases.push_back(c);
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySkill, ReadableSkillCaseTest, ::testing::ValuesIn(EverySkillBothSides()),
                         SkillCaseName);

}  // namespace
