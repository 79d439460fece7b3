// The match scene in the stepped game: intro and ready sign, pause from either side, rounds and the result,
// the next round without loading, the win mark, where the match leaves to, and the computer's input kept
// apart from side 1's source in every round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game/match/cpu.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_after_match.h"
#include "game/match/scene_game_main.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/skills/skill_name.h"
#include "graphics/graphics.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"

namespace {

struct Exit {
    bool called = false;
    bool storyWin = false;
    int character0 = -1, character1 = -1, stage = -1;
};
Exit lastExit;

std::shared_ptr<Scene> RecordExit(const std::shared_ptr<Loader>& loader, bool storyWin, int c0, int c1, int stage) {
    lastExit = {true, storyWin, c0, c1, stage};
    return std::make_shared<SceneTitle>(loader);
}

class MatchSceneTest : public SteppedGameTest {
protected:
    void SetUp() override {
        SteppedGameTest::SetUp();
        resetOptionValues();
        resetInput();
        lastExit = Exit();
        replaceSceneAfterMatchForTesting(RecordExit);
    }
    void TearDown() override { replaceSceneAfterMatchForTesting(nullptr); }

    SceneGameMain* scene() { return dynamic_cast<SceneGameMain*>(game->controller().currentScene().get()); }
    bool onTitle() { return dynamic_cast<SceneTitle*>(game->controller().currentScene().get()) != nullptr; }

    // Drawing is off unless a test looks at the screen: the rules never depend on it, and it is most of a
    // frame's cost here.
    SceneGameMain* startMatch(int c0, int c1, bool versus, bool cpu, int stage = 0, bool drawing = false) {
        auto s = std::make_shared<SceneGameMain>(c0, c1, 0, 0, versus, cpu, stage, game->loaderPointer());
        s->setDrawingEnabledForTesting(drawing);
        game->startScene(s);
        return scene();
    }
    // Intro and ready sign with no button held, through the scene's own steps (the frame body around them has
    // nothing to do here and costs more than the scene).
    void toPlay() {
        for (int f = 0; f < 200 + 172; ++f) {
            inputCurrent[0] = inputCurrent[1] = inputPrevious[0] = inputPrevious[1] = 0;
            game->controller().update();
        }
    }

    // Makes `loser` top out now and steps until the round is over: the next round's scene is current, or the
    // match shows its result. Returns the frames stepped.
    int loseRound(int loser) {
        SceneGameMain* s = scene();
        s->player(loser)->state = kStateToppedOut;
        int frames = 0;
        while (scene() == s && s->state() != SceneGameMain::kResult && frames < 400) {
            game->step();
            ++frames;
        }
        return frames;
    }

};


TEST_F(MatchSceneTest, IntroLasts200FramesAndTheReadySign172) {
    SceneGameMain* s = startMatch(0, 1, true, false, 0, true);
    ASSERT_NE(nullptr, s);
    // Drawn now and then: each intro and ready-sign phase at least once, not every frame.
    for (int f = 0; f < 199; ++f) {
        s->setDrawingEnabledForTesting(f % 40 == 0);
        game->step();
    }
    EXPECT_EQ(SceneGameMain::kIntro, s->state());
    EXPECT_EQ(239, musicLevel);
    game->step();
    EXPECT_EQ(SceneGameMain::kReady, s->state());
    EXPECT_EQ(255, musicLevel);
    for (int f = 0; f < 171; ++f) {
        s->setDrawingEnabledForTesting(f % 20 == 0 || f == 170);
        game->step();
    }
    EXPECT_EQ(SceneGameMain::kReady, s->state());
    for (int strip : {0, 1, 2, 3, 4}) EXPECT_NE(-1, s->readyStrips()[strip]);
    game->step();
    EXPECT_EQ(SceneGameMain::kPlay, s->state());
}

TEST_F(MatchSceneTest, EitherSideCanPauseResumeAndQuitToTheTitle) {
    SceneGameMain* s = startMatch(2, 3, true, false);
    toPlay();
    game->step(0, kButtonThird);
    EXPECT_EQ(SceneGameMain::kPause, s->state());
    game->step();
    EXPECT_EQ(20, musicLevel);
    game->step(kButtonFirst, 0);
    EXPECT_EQ(SceneGameMain::kPlay, s->state());
    EXPECT_EQ(255, musicLevel);
    game->step(kButtonThird, 0);
    EXPECT_EQ(SceneGameMain::kPause, s->state());
    game->step(0, kButtonRight);
    EXPECT_EQ(1, s->pauseChoice());
    game->step(kButtonLeft, 0);
    EXPECT_EQ(0, s->pauseChoice());
    game->step(0, kButtonLeft);
    forcedNextKind = 3;  // whatever a skill left behind is cleared on the way out
    game->step(0, kButtonFirst);
    EXPECT_TRUE(onTitle());
    EXPECT_TRUE(lastExit.called);
    EXPECT_FALSE(lastExit.storyWin);
    EXPECT_EQ(kNoPieceKind, forcedNextKind);
    EXPECT_FALSE(cpuInputIgnored);
}

// The pause choice against presses on consecutive frames, in a story round (the computer on side 1): the first
// press of the third button once play has begun pauses, and every new left or right press moves the choice,
// whatever was held or let go the frame before.
TEST_F(MatchSceneTest, ThePauseChoiceFollowsPressesOnConsecutiveFrames) {
    SceneGameMain* s = startMatch(0, 1, false, true, 1);
    toPlay();
    ASSERT_EQ(SceneGameMain::kPlay, s->state());
    game->step(kButtonThird, 0);  // the first frame of play
    ASSERT_EQ(SceneGameMain::kPause, s->state());
    struct Frame {
        int side0, side1;
        int choice;
    };
    const Frame frames[] = {
        {0, 0, 0},
        {kButtonRight, 0, 1},
        {kButtonLeft, 0, 0},                 // right let go and left pressed on the next frame
        {kButtonRight, 0, 1},
        {kButtonRight | kButtonLeft, 0, 0},  // left pressed while right is still held
        {kButtonLeft, 0, 0},                 // held, not new
        {0, 0, 0},
        {kButtonLeft | kButtonRight, 0, 1},  // both new on one frame: one move
        {0, kButtonLeft, 1},                 // the computer's side has no say
        {kButtonLeft, 0, 0},
    };
    for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i) {
        game->step(frames[i].side0, frames[i].side1);
        EXPECT_EQ(frames[i].choice, s->pauseChoice()) << "frame " << i;
        EXPECT_EQ(SceneGameMain::kPause, s->state()) << "frame " << i;
    }
    game->step(kButtonFirst, 0);
    EXPECT_EQ(SceneGameMain::kPlay, s->state());
}

// The third button pressed before play begins (through the intro and the ready sign, some 4.5 seconds) is not a
// pause, and while it stays held it is no new press when play begins: the player lets go and presses again.
TEST_F(MatchSceneTest, AThirdButtonHeldFromTheReadySignIsNoPauseUntilPressedAgain) {
    SceneGameMain* s = startMatch(0, 1, false, true, 1);
    for (int f = 0; f < 200 + 172 - 10; ++f) {
        inputCurrent[0] = inputCurrent[1] = inputPrevious[0] = inputPrevious[1] = 0;
        game->controller().update();
    }
    ASSERT_EQ(SceneGameMain::kReady, s->state());
    for (int f = 0; f < 15; ++f) game->step(kButtonThird, 0);
    EXPECT_EQ(SceneGameMain::kPlay, s->state());
    game->step(0, 0);
    game->step(kButtonThird, 0);
    EXPECT_EQ(SceneGameMain::kPause, s->state());
}

TEST_F(MatchSceneTest, A2To0MatchEndsAfterTwoRoundsAndA1To1MatchPlaysAThird) {
    SceneGameMain* first = startMatch(0, 4, true, true);
    toPlay();
    const int mark = game->loader().markAngle();
    const int handles[] = {game->loader().image(38), game->loader().image(132), game->loader().image(47),
                           game->loader().sound(5)};
    loseRound(1);
    SceneGameMain* second = scene();
    ASSERT_NE(nullptr, second);
    ASSERT_NE(first, second);
    EXPECT_EQ(1, second->player(0)->roundsWon);
    EXPECT_EQ(0, second->player(1)->roundsWon);
    EXPECT_TRUE(second->player(1)->isCpu());
    // Nothing was loaded: the mark did not turn (no loading screen) and the handles are the same.
    EXPECT_EQ(mark, game->loader().markAngle());
    EXPECT_EQ(handles[0], game->loader().image(38));
    EXPECT_EQ(handles[1], game->loader().image(132));
    EXPECT_EQ(handles[2], game->loader().image(47));
    EXPECT_EQ(handles[3], game->loader().sound(5));
    EXPECT_FALSE(game->loader().keepFlag());

    toPlay();
    loseRound(1);
    ASSERT_EQ(second, scene());
    EXPECT_EQ(SceneGameMain::kResult, second->state());
    EXPECT_EQ(2, second->player(0)->roundsWon);
    int frames = 0;
    while (!onTitle() && frames < 600) {
        game->controller().update();
        ++frames;
    }
    EXPECT_EQ(501, frames);  // 500 result frames, then the leave frame switches
    EXPECT_TRUE(lastExit.called);
    EXPECT_FALSE(lastExit.storyWin);  // versus play always leaves to the title

    startMatch(5, 6, true, true);
    toPlay();
    loseRound(1);
    toPlay();
    loseRound(0);
    SceneGameMain* third = scene();
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(1, third->player(0)->roundsWon);
    EXPECT_EQ(1, third->player(1)->roundsWon);
    EXPECT_EQ(SceneGameMain::kIntro, third->state());
    toPlay();
    game->step(kButtonThird, 0);
    game->step(kButtonRight, 0);
    game->step(kButtonFirst, 0);
    EXPECT_TRUE(onTitle());
}

TEST_F(MatchSceneTest, AStoryWinGoesToTheConversationAndAStoryLossToTheTitle) {
    for (int loser : {1, 0}) {
        lastExit = Exit();
        startMatch(3, storyOpponent(2, 3), false, true, 2);
        for (int round = 0; round < 2; ++round) {
            toPlay();
            loseRound(loser);
        }
        for (int f = 0; f < 600 && !onTitle(); ++f) game->controller().update();
        ASSERT_TRUE(lastExit.called);
        EXPECT_EQ(loser == 1, lastExit.storyWin);
        EXPECT_EQ(3, lastExit.character0);
        EXPECT_EQ(2, lastExit.character1);
        EXPECT_EQ(2, lastExit.stage);
        EXPECT_FALSE(cpuInputIgnored);
    }
}

TEST_F(MatchSceneTest, TheWinMarkIsNotDrawnAtFade0AndShrinksOntoTheNewRoundMark) {
    SceneGameMain* s = startMatch(1, 2, true, true);
    toPlay();
    s->setDrawingEnabledForTesting(true);
    game->step();
    std::vector<uint8_t> before = game->screenRgb();
    s->player(1)->state = kStateToppedOut;
    std::vector<uint8_t> entering, last;
    for (int f = 0; f < 400 && scene() == s; ++f) {
        game->step();
        if (scene() != s) break;
        if (s->state() != SceneGameMain::kRoundEnd) continue;
        if (entering.empty()) {
            EXPECT_EQ(0, s->fade());
            entering = game->screenRgb();
        }
        // The last frame with the whole fade and the round not yet counted: the mark alone at its end place.
        if (s->fade() == 256 && s->player(0)->roundsWon == 0) last = game->screenRgb();
    }
    ASSERT_FALSE(entering.empty());
    ASSERT_FALSE(last.empty());

    int w = 0, h = 0;
    ASSERT_EQ(0, GetGraphDimensions(game->loader().image(47), &w, &h));
    ASSERT_GT(w, 0);
    auto region = [&](const std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1) {
        std::vector<uint8_t> out;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k) out.push_back(rgb[(y * kScreenWidth + x) * 3 + k]);
        return out;
    };
    // At fade 0 nothing is drawn between the fields around the mark's place.
    EXPECT_EQ(region(before, 292, 265, 348, 365), region(entering, 292, 265, 348, 365));

    // The next round draws side 0's first round mark at (290, 300); the shrunk win mark ended there (to a
    // pixel: it is drawn about its centre).
    SceneGameMain* second = scene();
    ASSERT_NE(nullptr, second);
    second->setDrawingEnabledForTesting(false);
    toPlay();
    second->setDrawingEnabledForTesting(true);
    game->step();
    std::vector<uint8_t> next = game->screenRgb();
    auto pixel = [](const std::vector<uint8_t>& rgb, int x, int y, int k) { return rgb[(y * kScreenWidth + x) * 3 + k]; };
    int changed = 0, best = 0;
    const int pixels = w * h;
    for (int y = 300; y < 300 + h; ++y)
        for (int x = 290; x < 290 + w; ++x) {
            bool differs = false;
            for (int k = 0; k < 3; ++k) differs = differs || pixel(next, x, y, k) != pixel(before, x, y, k);
            changed += differs;
        }
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int same = 0;
            for (int y = 300; y < 300 + h; ++y)
                for (int x = 290; x < 290 + w; ++x) {
                    bool eq = true;
                    for (int k = 0; k < 3; ++k)
                        eq = eq && std::abs(pixel(next, x, y, k) - pixel(last, x + dx, y + dy, k)) <= 8;
                    same += eq;
                }
            best = std::max(best, same);
        }
    EXPECT_GT(changed, pixels / 4) << "the round mark is drawn";
    EXPECT_GT(best, pixels * 9 / 10) << "the last win-mark frame matches it";
}

TEST_F(MatchSceneTest, RowsSentReachTheRivalOnTheNextFrame) {
    SceneGameMain* s = startMatch(0, 1, true, false);
    toPlay();
    Player& sender = *s->player(0);
    Player& rival = *s->player(1);
    // Three marked rows on their last clearing frame.
    for (int r = 19; r < kFieldRows; ++r)
        for (int c = 0; c < kFieldColumns; ++c) sender.cells[r][c] = kCellMarked;
    sender.state = kStateClearing;
    sender.clearFrames = 17;
    game->step();
    EXPECT_EQ(3, s->garbageFor(1));
    EXPECT_EQ(0, rival.pendingGarbage);
    game->step();
    EXPECT_EQ(0, s->garbageFor(1));
    EXPECT_EQ(3, rival.pendingGarbage);
}

TEST_F(MatchSceneTest, Side1PressesNeverReachTheComputerInAnyRound) {
    SceneGameMain* s = startMatch(0, 1, true, true);
    for (int round = 0; round < 3; ++round) {
        s = scene();
        ASSERT_NE(nullptr, s);
        int presses[] = {kButtonUp, kButtonThird, kButtonLeft | kButtonUp, kButtonFirst, kButtonUp | kButtonThird};
        // The computer's own policy would cast at level 3; without it, a cast can only come from the pad.
        auto* cpu = dynamic_cast<Cpu*>(s->player(1).get());
        ASSERT_NE(nullptr, cpu);
        cpu->pattern.reset();
        for (int f = 0; f < 372 + 300; ++f) {
            s->player(1)->skillLevel = 3;
            game->step(0, (f % 2) ? presses[(f / 2) % 5] : 0);
            EXPECT_TRUE(cpuInputIgnored);
            ASSERT_NE(SceneGameMain::kPause, s->state()) << "round " << round << " frame " << f;
            ASSERT_NE(kStateSkillWait, s->player(1)->state) << "round " << round << " frame " << f;
        }
        loseRound(round == 1 ? 0 : 1);
    }
}

// One pixel of a screen read back as 640x480 RGB, as 0x00RRGGBB.
uint32_t RgbAt(const std::vector<uint8_t>& screen, int x, int y) {
    const uint8_t* p = &screen[(static_cast<size_t>(y) * kScreenWidth + x) * 3];
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// The pause rows' plates as drawn: BACK TO GAME from (0, 221) and BACK TO TITLE from (320, 221), 176 x 40 each
// (their pictures' right part is transparent, over the background's band).
std::vector<uint32_t> PauseRowPixels(const std::vector<uint8_t>& screen) {
    std::vector<uint32_t> pixels;
    for (int left : {0, 320}) {
        for (int y = 221; y < 261; ++y) {
            for (int x = left; x < left + 176; ++x) pixels.push_back(RgbAt(screen, x, y));
        }
    }
    return pixels;
}

int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// The unchosen row is drawn subtracted from what lies behind it: it must come out the same over any fighters, any
// skill level and the grave, in both states, with its words standing out from its plate; and the portraits stand
// clear of the rows and inside the screen.
TEST_F(MatchSceneTest, PauseRowsReadTheSameOverAnyFightersAndThePortraitsFit) {
    struct Case {
        int c0, c1, level0, level1;
        bool grave0;
    };
    const Case cases[] = {{0, 1, 0, 3, false}, {5, 6, 2, 1, false}, {3, 2, 1, 0, true}, {4, 4, 3, 3, false}};
    std::vector<uint32_t> first[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fighters " << c.c0 << " and " << c.c1);
        SceneGameMain* s = startMatch(c.c0, c.c1, true, false);
        toPlay();
        s->setDrawingEnabledForTesting(true);
        game->step(c.c0 == 5 ? 0 : kButtonThird, c.c0 == 5 ? kButtonThird : 0);
        ASSERT_EQ(SceneGameMain::kPause, s->state());
        s->player(0)->skillLevel = c.level0;
        s->player(1)->skillLevel = c.level1;
        if (c.grave0) s->player(0)->face = kFaceGrave;
        for (int choice = 0; choice < 2; ++choice) {
            game->step(0, choice == 1 ? kButtonRight : 0);
            ASSERT_EQ(choice, s->pauseChoice());
            const std::vector<uint8_t> screen = game->screenRgb();
            ASSERT_FALSE(screen.empty());
            const std::vector<uint32_t> rows = PauseRowPixels(screen);
            if (first[choice].empty()) {
                first[choice] = rows;
            } else {
                EXPECT_TRUE(rows == first[choice]) << "choice " << choice << ": the rows change with the fighters";
            }
            // Words against their plate, chosen (as painted) and unchosen (subtracted), both rows.
            for (int left : {0, 320}) {
                const uint32_t plate = RgbAt(screen, left + 166, 221 + 33);
                int contrast = 0;
                for (int y = 221 + 13; y < 221 + 27; ++y) {
                    for (int x = left + 10; x < left + 164; ++x)
                        contrast = std::max(contrast, ChannelDistance(plate, RgbAt(screen, x, y)));
                }
                EXPECT_LE(120, contrast) << "row at " << left << ", choice " << choice;
            }
            if (c.c0 == 0 || c.grave0)
                game->keepScreenshot(std::string("pause-") + (c.grave0 ? "grave-" : "") + "choice" +
                                     std::to_string(choice));
        }
        // The portraits: side 0's ends above the rows, side 1's above the screen's bottom.
        for (int side = 0; side < 2; ++side) {
            const Player& p = *s->player(side);
            const int entry = p.face == kFaceGrave ? 319 : 291 + 4 * p.character + p.skillLevel;
            int w = 0, h = 0;
            ASSERT_EQ(0, GetGraphDimensions(game->loader().image(entry), &w, &h));
            if (side == 0) {
                EXPECT_LE(44 + h, 221) << "side 0's portrait runs into the rows";
            } else {
                EXPECT_LE(282 + h, kScreenHeight) << "side 1's portrait runs off the screen";
            }
            EXPECT_LE((side == 0 ? 208 : 48) + w, kScreenWidth);
        }
        game->step(kButtonFirst, 0);
        ASSERT_TRUE(onTitle());
    }
    EXPECT_FALSE(first[0] == first[1]) << "the chosen row looks like the other";
}

// Side 0's figure is drawn mirrored: from its sheet's second row, whose words are turned so that they read right
// once mirrored; side 1's plain, from the first. Drawing the expected cell over the figure where the scene drew it
// changes nothing, and drawing the other row there does (its words stand the other way).
TEST_F(MatchSceneTest, FiguresAreCutFromTheRowThatReadsRightTheWayTheyAreDrawn) {
    SceneGameMain* s = startMatch(2, 4, true, false);
    toPlay();
    s->setDrawingEnabledForTesting(true);
    game->step();
    const std::vector<uint8_t> drawn = game->screenRgb();
    ASSERT_FALSE(drawn.empty());
    game->keepScreenshot("match-figures");
    auto changed = [&](const std::vector<uint8_t>& after, int x0) {
        int n = 0;
        for (int y = 220; y < kScreenHeight; ++y) {
            for (int x = std::max(0, x0); x < std::min(kScreenWidth, x0 + 160); ++x)
                n += RgbAt(drawn, x, y) != RgbAt(after, x, y);
        }
        return n;
    };
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(::testing::Message() << "side " << side);
        const Player& p = *s->player(side);
        const int sheet = game->loader().image(205 + 12 * p.character + p.face);
        const int x = 520 * side + p.getPosition().x - 20, y = p.getPosition().y + 220;
        for (int row = 0; row < 2; ++row) {
            const int cell = DeriveSubGraph(160 * p.faceFrame, 256 * row, 160, 256, sheet);
            ASSERT_NE(-1, cell);
            if (side == 0) {
                DrawGraphMirrored(x, y, cell, 1);
            } else {
                DrawGraphAt(x, y, cell, 1);
            }
            ReleaseGraph(cell, 0);
            const int differing = changed(game->screenRgb(), x);
            if (row == 1 - side) {
                EXPECT_EQ(0, differing) << "the scene drew row " << row;
            } else {
                EXPECT_LT(50, differing) << "row " << row << " looks like the row drawn";
            }
        }
        game->step();
    }
}

// The cut-in banner settles in its caster's top corner and leaves the stage's 1P and 2P (above the fields, from
// x 189 and to x 451) and its name (between them) clear.
TEST_F(MatchSceneTest, CutInBannerSettlesClearOfTheStageLabels) {
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(::testing::Message() << "side " << side);
        SceneGameMain* s = startMatch(side == 0 ? 2 : 0, side == 0 ? 3 : 5, true, false);
        toPlay();
        s->player(side)->skillLevel = 2;
        game->step(side == 0 ? kButtonUp : 0, side == 1 ? kButtonUp : 0);
        int frames = 0;
        while (!(SkillName::current() && SkillName::current()->phase == 2) && frames < 600) {
            game->step();
            ++frames;
        }
        const std::shared_ptr<SkillName>& banner = SkillName::current();
        ASSERT_TRUE(banner && banner->phase == 2) << "no banner settled in " << frames << " frames";
        s->setDrawingEnabledForTesting(true);
        game->step();
        if (side == 0) {
            EXPECT_LT(banner->x + banner->width / 2, 189);
        } else {
            EXPECT_GT(banner->x - banner->width / 2, 451);
        }
        EXPECT_LE(banner->y + banner->height / 2, 56) << "the banner reaches into the field";
        game->keepScreenshot("match-cut-in-side" + std::to_string(side));
        game->step(kButtonThird, 0);
        game->step();
        game->step(0, kButtonRight);
        game->step(kButtonFirst, 0);
        ASSERT_TRUE(onTitle());
    }
}

}  // namespace
