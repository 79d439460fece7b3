// Two players at one keyboard, through the real keyboard path under Wine (no pads): keys go to the game's window
// with SendInput, the runtime reads them, and the game's own poll hands them to the sides. A versus match from the
// title to its result with both key sets pressed on the same frames, and the pause choice with number-pad keys
// released in the other NumLock state. And the versus choice screen showing the second player's keys when they
// are in use.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/shell/input_poll.h"
#include "game/shell/resource_paths.h"
#include "game/shell/scene.h"
#include "input/input.h"
#include "runtime/runtime.h"
#include "runtime/window.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"
#include "tests/game_support/game_stepper.h"
#include "tests/key_injection.h"

namespace {

struct KeyBit {
    WORD key;
    int side, bit;
};
const KeyBit kKeyBits[] = {
    {VK_DOWN, 0, kButtonDown}, {VK_LEFT, 0, kButtonLeft}, {VK_RIGHT, 0, kButtonRight}, {VK_UP, 0, kButtonUp},
    {'Z', 0, kButtonFirst},    {'X', 0, kButtonSecond},   {'C', 0, kButtonThird},
    {'S', 1, kButtonDown},     {'A', 1, kButtonLeft},     {'D', 1, kButtonRight},      {'W', 1, kButtonUp},
    {'J', 1, kButtonFirst},    {'K', 1, kButtonSecond},   {'L', 1, kButtonThird},
};
constexpr int kGameBits = 0x7F;

using key_injection::SendKey;
using key_injection::SendRawKey;
using key_injection::ToggleNumLock;

// The keyboard the two players share. hold() sends the presses and releases that leave exactly the given keys
// down and waits until the runtime reads them so (input arrives on the window's thread in its own time), so the
// next step's poll sees them: a frame's words are as deterministic as scripted ones.
class SharedKeyboard {
public:
    ~SharedKeyboard() { hold({}); }

    bool hold(std::set<WORD> keys) {
        for (WORD key : held_)
            if (!keys.count(key)) SendKey(key, false);
        for (WORD key : keys)
            if (!held_.count(key)) SendKey(key, true);
        held_ = keys;
        int words[2] = {0, 0};
        for (const KeyBit& k : kKeyBits)
            if (keys.count(k.key)) words[k.side] |= k.bit;
        return readsAs(words[0], words[1]);
    }

    // Waits until side 0's source reads `side0` in its directions and buttons and side 1's reads `side1`.
    static bool readsAs(int side0, int side1) {
        const DWORD start = GetTickCount();
        for (;;) {
            const bool same = (GetJoypadState(kJoypadWithKeyboard) & kGameBits) == side0 &&
                              GetJoypadState(kJoypadWithSecondKeys) == side1;
            if (same) return true;
            if (GetTickCount() - start > 20000) {
                ADD_FAILURE() << "the keyboard reads 0x" << std::hex << GetJoypadState(kJoypadWithKeyboard) << " / 0x"
                              << GetJoypadState(kJoypadWithSecondKeys) << ", not 0x" << side0 << " / 0x" << side1;
                return false;
            }
            Sleep(1);
        }
    }

private:
    std::set<WORD> held_;
};

class KeyboardPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = std::make_unique<GameStepper>();
        ASSERT_TRUE(game_->started());
        setInputDevicesForTest(nullptr);  // the runtime's own keyboard
        if (GetJoypadCount() != 0) GTEST_SKIP() << "a joypad is attached: the sides read pads, not key sets";
        const DWORD start = GetTickCount();
        while (GetForegroundWindow() != GetMainHwnd() && GetTickCount() - start < 20000) {
            SetForegroundWindow(GetMainHwnd());
            ProcessMessage();
            Sleep(5);
        }
        ASSERT_EQ(GetMainHwnd(), GetForegroundWindow()) << "keys go to the foreground window";
        keyboard_ = std::make_unique<SharedKeyboard>();
    }
    void TearDown() override {
        keyboard_.reset();
        game_.reset();
    }

    template <typename T>
    T* current() {
        return dynamic_cast<T*>(game_->controller().currentScene().get());
    }
    // Steps with `keys` held until `done` or the frame limit; false at the limit.
    template <typename Done>
    bool stepUntil(std::set<WORD> keys, Done done, int limit) {
        if (!keyboard_->hold(keys)) return false;
        for (int f = 0; f < limit; ++f) {
            if (done()) return true;
            game_->step();
        }
        return done();
    }
    void stepWith(std::set<WORD> keys) {
        ASSERT_TRUE(keyboard_->hold(keys));
        game_->step();
    }

    std::unique_ptr<GameStepper> game_;
    std::unique_ptr<SharedKeyboard> keyboard_;
};

// Cells of a side's field in the lower half (the piece that topped out stays where it came in), in columns below
// `from` / from `from` on.
// The lowest rows: where the first pieces of a round land, before a stack can stop one short of its wall.
constexpr int kLowerRows = 6;

int LowerCellsLeftOf(const Player& p, int from) {
    int n = 0;
    for (int r = kFieldRows - kLowerRows; r < kFieldRows; ++r)
        for (int c = 0; c < from; ++c) n += p.cells[r][c] != 0;
    return n;
}
int LowerCellsFrom(const Player& p, int from) {
    int n = 0;
    for (int r = kFieldRows - kLowerRows; r < kFieldRows; ++r)
        for (int c = from; c < kFieldColumns; ++c) n += p.cells[r][c] != 0;
    return n;
}

TEST_F(KeyboardPlayTest, AVersusMatchOnOneKeyboardIsPlayedToItsResult) {
    game_->startScene(std::make_shared<SceneTitle>(game_->loaderPointer()));
    ASSERT_TRUE(stepUntil({}, [&] { return current<SceneTitle>()->phase() == SceneTitle::kMenu; }, 400));
    ASSERT_EQ(0, current<SceneTitle>()->selected()) << "VERSUS is the first item";
    stepWith({'Z'});
    ASSERT_TRUE(stepUntil({}, [&] { return current<SceneCharacterChoice>() != nullptr; }, 200));
    SceneCharacterChoice* choice = current<SceneCharacterChoice>();
    ASSERT_TRUE(choice->versus());
    ASSERT_FALSE(choice->onePad());
    ASSERT_TRUE(stepUntil({}, [&] { return choice->state() == SceneCharacterChoice::kActive; }, 200));

    // Both players move on the same frame, and decide on the same frame.
    stepWith({VK_RIGHT, 'A'});
    EXPECT_EQ(1, choice->side(0).cursor);
    EXPECT_EQ(6, choice->side(1).cursor);
    ASSERT_TRUE(stepUntil({}, [&] { return choice->side(0).direction == 0 && choice->side(1).direction == 0; }, 100));
    stepWith({'Z', 'J'});
    EXPECT_TRUE(choice->side(0).decided);
    EXPECT_TRUE(choice->side(1).decided);
    ASSERT_TRUE(stepUntil({}, [&] { return current<SceneGameMain>() != nullptr; }, 200));

    // Each round: side 0 keeps its pieces to the left and turns them now and then; side 1 keeps its pieces to
    // the right, drops them fast and turns them on the same frames, so side 1 tops out first.
    int roundsPlayed = 0;
    while (SceneGameMain* s = current<SceneGameMain>()) {
        s->setDrawingEnabledForTesting(false);
        ASSERT_TRUE(stepUntil({}, [&] { return s->state() == SceneGameMain::kPlay; }, 400));
        EXPECT_FALSE(cpuInputIgnored) << "both sides are players";
        int frame = 0;
        while (s->state() == SceneGameMain::kPlay && frame < 20000) {
            const bool turn = frame % 40 == 0;
            std::set<WORD> keys = {VK_LEFT, 'D', 'S'};
            if (turn) keys.insert({'Z', 'J'});
            ASSERT_TRUE(keyboard_->hold(keys));
            game_->step();
            ++frame;
        }
        ASSERT_EQ(SceneGameMain::kRoundEnd, s->state()) << "round " << roundsPlayed << " after " << frame << " frames";
        ++roundsPlayed;
        EXPECT_EQ(kStateWinner, s->player(0)->state) << "round " << roundsPlayed;
        const Player& left = *s->player(0);
        const Player& right = *s->player(1);
        EXPECT_GT(LowerCellsLeftOf(left, 5), 0);
        EXPECT_EQ(0, LowerCellsFrom(left, 5)) << "side 0's pieces went left";
        EXPECT_GT(LowerCellsFrom(right, 5), 0);
        EXPECT_EQ(0, LowerCellsLeftOf(right, 5)) << "side 1's pieces went right";
        EXPECT_GT(right.piecesTaken, left.piecesTaken) << "side 1 dropped its pieces fast";
        if (!stepUntil({}, [&] { return current<SceneGameMain>() != s || s->state() == SceneGameMain::kResult; },
                       400))
            FAIL() << "round " << roundsPlayed << " did not end";
        if (current<SceneGameMain>() == s) {
            EXPECT_EQ(2, s->player(0)->roundsWon);
            EXPECT_EQ(0, s->player(1)->roundsWon);
            ASSERT_TRUE(stepUntil({}, [&] { return current<SceneGameMain>() == nullptr; }, 700));
        }
    }
    EXPECT_EQ(2, roundsPlayed);
    EXPECT_NE(nullptr, current<SceneTitle>()) << "a versus match leaves to the title";
}

// The reported stuck choice: after Right chose BACK TO TITLE, Left did not move back. A number-pad 4 pressed as
// Left (NumLock off) and let go as keypad 4 (NumLock on) used to leave Left down, so no later Left was new.
TEST_F(KeyboardPlayTest, ThePauseChoiceMovesBackAfterANumberPadKeyLetGoInTheOtherNumLockState) {
    auto match = std::make_shared<SceneGameMain>(2, 3, 0, 0, true, false, 0, game_->loaderPointer());
    match->setDrawingEnabledForTesting(false);
    game_->startScene(match);
    SceneGameMain* s = current<SceneGameMain>();
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(stepUntil({}, [&] { return s->state() == SceneGameMain::kPlay; }, 400));
    stepWith({'C'});
    ASSERT_EQ(SceneGameMain::kPause, s->state());
    stepWith({});
    stepWith({VK_RIGHT});
    EXPECT_EQ(1, s->pauseChoice());
    stepWith({});

    // Keypad 4 with NumLock off is Left; NumLock goes on while it is held; it repeats and comes up as keypad 4, as
    // Wine passes on an X server's keys.
    SendRawKey(VK_LEFT, 0x4B, false, true);
    ASSERT_TRUE(SharedKeyboard::readsAs(kButtonLeft, 0));
    game_->step();
    EXPECT_EQ(0, s->pauseChoice());
    ToggleNumLock();
    SendRawKey(VK_NUMPAD4, 0x4B, false, true);
    SendRawKey(VK_NUMPAD4, 0x4B, false, false);
    const bool letGo = SharedKeyboard::readsAs(0, 0);
    ToggleNumLock();
    ASSERT_TRUE(letGo) << "Left stayed down";
    game_->step();

    const struct {
        std::set<WORD> keys;
        int choice;
    } frames[] = {
        {{VK_RIGHT}, 1}, {{VK_LEFT}, 0},  // the reported case, on consecutive frames
        {{'D'}, 1},      {{'A'}, 0},      // side 1 the same way
        {{VK_RIGHT}, 1}, {{}, 1},
    };
    for (const auto& f : frames) {
        stepWith(f.keys);
        EXPECT_EQ(f.choice, s->pauseChoice());
    }
    stepWith({'J'});  // side 1 decides BACK TO TITLE
    EXPECT_NE(nullptr, current<SceneTitle>());
}

// Pads as the test says, none of them pressed.
int fakePadCount = 0;
int FakePadCount() { return fakePadCount; }
int NoButtons(int) { return 0; }
const InputDevices kFakePads = {&FakePadCount, &NoButtons};

TEST(SecondPlayerKeysTest, TheVersusChoiceShowsTheSecondPlayersKeysWhileItPlaysOnThem) {
    GameStepper game;
    ASSERT_TRUE(game.started());
    setInputDevicesForTest(&kFakePads);
    const PictureRow* row = FindPictureRowForEntry(kImageSecondPlayerKeys);
    ASSERT_NE(nullptr, row);
    int sx = 0, sy = 0;
    PictureSamplePoint(*row, &sx, &sy);
    const uint32_t keysColour = PictureCellColour(*row, 0);
    struct Case {
        const char* name;
        bool versus, onePad;
        int pads;
        bool shown;
    };
    const Case cases[] = {
        {"versus, no pad: 2P plays on W A S D and J K L", true, false, 0, true},
        {"versus, one pad: 2P plays on the 1P keys", true, false, 1, false},
        {"versus, two pads", true, false, 2, false},
        {"against the computer", true, true, 0, false},
        {"story", false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakePadCount = c.pads;
        game.startScene(std::make_shared<SceneCharacterChoice>(c.versus, c.onePad, game.loaderPointer()));
        auto* choice = dynamic_cast<SceneCharacterChoice*>(game.controller().currentScene().get());
        ASSERT_NE(nullptr, choice);
        for (int f = 0; f < 200 && choice->state() != SceneCharacterChoice::kActive; ++f) game.step();
        game.step();
        const uint32_t seen = game.pixel(325 + sx, 435 + sy);  // centred under the 2P side
        EXPECT_EQ(c.shown, NearColour(keysColour, seen, 24)) << std::hex << "0x" << seen << " against 0x" << keysColour;
    }
    setInputDevicesForTest(nullptr);
}

}  // namespace
