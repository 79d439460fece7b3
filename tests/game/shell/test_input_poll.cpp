// The input poll: which source each side reads for a pad count (through a seam for the pads), the
// previous/current shift across a source change, the computer side's zeroing, and real keys without pads (each
// key set to its own side).
#include <windows.h>

#include <gtest/gtest.h>

#include "game/shell/input_poll.h"
#include "input/input.h"
#include "runtime/runtime.h"
#include "runtime/window.h"
#include "tests/game_support/game_stepper.h"
#include "tests/key_injection.h"

namespace {

struct FakePads {
    static int count;
    static int words[4];  // [0] the keyboard (with no pad), [1..3] pads 1-3
    static int secondKeys;  // the keyboard's second key set
    static int Count() { return count; }
    static int State(int source) {
        if (source == kJoypadWithKeyboard) return words[0];
        if (source == kJoypadWithSecondKeys) return secondKeys;
        return source >= 1 && source <= 3 && source <= count ? words[source] : 0;
    }
};
int FakePads::count = 0;
int FakePads::words[4] = {};
int FakePads::secondKeys = 0;
const InputDevices kFake = {&FakePads::Count, &FakePads::State};

class InputPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetInput();
        FakePads::count = 0;
        for (int& w : FakePads::words) w = 0;
        FakePads::secondKeys = 0;
        setInputDevicesForTest(&kFake);
    }
    void TearDown() override {
        setInputDevicesForTest(nullptr);
        resetInput();
    }
};

TEST_F(InputPollTest, SourceTableByPadCount) {
    struct Row {
        int pads, side0, side1;
    };
    const Row rows[] = {
        {0, kJoypadWithKeyboard, kJoypadWithSecondKeys},  // one keyboard, two key sets
        {1, 1, kJoypadWithKeyboard},
        {2, 1, 2},
        {3, 1, 2},  // not the keyboard on both sides, leaving every pad unread
        {8, 1, 2},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.side0, inputSourceFor(0, r.pads)) << r.pads << " pads";
        EXPECT_EQ(r.side1, inputSourceFor(1, r.pads)) << r.pads << " pads";
    }
}

TEST_F(InputPollTest, EachSideReadsItsOwnSource) {
    FakePads::words[0] = 0x10;  // keyboard
    FakePads::words[1] = 0x01;
    FakePads::words[2] = 0x02;
    FakePads::words[3] = 0x04;
    FakePads::secondKeys = 0x20;
    const struct {
        int pads, want0, want1;
    } rows[] = {{0, 0x10, 0x20}, {1, 0x01, 0x10}, {2, 0x01, 0x02}, {3, 0x01, 0x02}};
    for (const auto& r : rows) {
        FakePads::count = r.pads;
        pollInput();
        EXPECT_EQ(r.want0, inputCurrent[0]) << r.pads << " pads";
        EXPECT_EQ(r.want1, inputCurrent[1]) << r.pads << " pads";
    }
}

TEST_F(InputPollTest, SourceChangeBetweenFramesCountsAsNewPress) {
    // Side 1 holds the first button on the keyboard with one pad; pad 2 comes in holding nothing, then the
    // button is pressed there: the poll that moves to the new source compares against the old word.
    FakePads::count = 1;
    FakePads::words[0] = 0x10;
    pollInput();
    pollInput();
    EXPECT_FALSE(inputPressed(1, 0x10));  // held, not new
    FakePads::count = 2;
    FakePads::words[2] = 0;
    pollInput();
    EXPECT_EQ(0, inputCurrent[1]);
    EXPECT_EQ(0x10, inputPrevious[1]);
    FakePads::words[2] = 0x10;
    pollInput();
    EXPECT_TRUE(inputPressed(1, 0x10));

    // Side 0 moves from the keyboard (no pads) to pad 1 which already holds a button it did not hold before.
    resetInput();
    FakePads::count = 0;
    FakePads::words[0] = 0;
    pollInput();
    FakePads::count = 1;
    FakePads::words[1] = 0x20;
    pollInput();
    EXPECT_TRUE(inputPressed(0, 0x20));
    EXPECT_TRUE(inputHeld(0, 0x20));
}

TEST_F(InputPollTest, ComputerSideIsZeroedAfterEveryPoll) {
    FakePads::count = 2;
    FakePads::words[1] = 0x08;
    FakePads::words[2] = 0x7F;
    cpuInputIgnored = true;
    pollInput();
    pollInput();
    EXPECT_EQ(0, inputCurrent[1]);
    EXPECT_EQ(0, inputPrevious[1]);
    EXPECT_EQ(0x08, inputCurrent[0]);
    // The computer's own bits ORed in during a frame are gone after the next poll too.
    inputCurrent[1] |= kButtonUp;
    pollInput();
    EXPECT_EQ(0, inputCurrent[1]);
    cpuInputIgnored = false;
    pollInput();
    EXPECT_EQ(0x7F, inputCurrent[1]);
}

// Whether side 1 plays on the keyboard's second keys (the versus choice then shows them) follows the source that
// fed the poll: the devices say so without pads; words from another source (a record played back, the other
// machine of a network game) do not, even when that source reads this machine's devices for its own side.
TEST_F(InputPollTest, SecondKeysAreShownOnlyWhenTheDevicesFeedThePoll) {
    class ReadsTheDevices : public InputSource {
    public:
        void read(int words[2]) override {
            int local[2] = {0, 0};
            DeviceInputSource().read(local);
            words[0] = local[0];
            words[1] = 0x04;
        }
    };
    FakePads::count = 0;
    pollInput();
    EXPECT_TRUE(inputFromSecondKeys(1));
    EXPECT_FALSE(inputFromSecondKeys(0));
    std::shared_ptr<InputSource> before = setInputSource(std::make_shared<ReadsTheDevices>());
    pollInput();
    EXPECT_EQ(0x04, inputCurrent[1]);
    EXPECT_FALSE(inputFromSecondKeys(1));
    setInputSource(before);
    pollInput();
    EXPECT_TRUE(inputFromSecondKeys(1));
}

}  // namespace

namespace {

using key_injection::SendKey;

// With no pad connected (as under Wine here), each key set sent to the game's window reaches its own side only:
// the arrows, Z, X and C side 0, W A S D and J K L side 1.
TEST(InputPollKeyboardTest, EachKeySetReachesItsOwnSideWithoutPads) {
    GameStepper game;
    ASSERT_TRUE(game.started());
    setInputDevicesForTest(nullptr);  // the runtime's own pads and keyboard
    ASSERT_EQ(0, GetJoypadCount()) << "this check needs a machine without pads";
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != GetMainHwnd() && GetTickCount() - start < 20000) {
        SetForegroundWindow(GetMainHwnd());
        ProcessMessage();
        Sleep(5);
    }
    struct Case {
        WORD key;
        int side, bit;
    };
    const Case cases[] = {
        {'Z', 0, kButtonFirst}, {'C', 0, kButtonThird}, {'J', 1, kButtonFirst},
        {'L', 1, kButtonThird}, {'A', 1, kButtonLeft},  {'S', 1, kButtonDown},
    };
    constexpr int kGameBits = 0x7F;  // the directions and the three buttons; the upper bits mean nothing to the game
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << static_cast<char>(c.key));
        SendKey(c.key, true);
        bool seen = false;
        for (const DWORD pressed = GetTickCount(); !seen && GetTickCount() - pressed < 20000;) {
            ProcessMessage();
            pollInput();
            seen = (inputCurrent[c.side] & c.bit) != 0;
            if (!seen) Sleep(10);
        }
        const int other = inputCurrent[1 - c.side] & kGameBits;
        const int own = inputCurrent[c.side] & kGameBits;
        SendKey(c.key, false);
        for (const DWORD released = GetTickCount();
             (inputCurrent[0] | inputCurrent[1]) != 0 && GetTickCount() - released < 20000;) {
            ProcessMessage();
            pollInput();
            Sleep(5);
        }
        EXPECT_EQ(0, inputCurrent[0] | inputCurrent[1]) << "the key stayed down";
        EXPECT_TRUE(seen) << "the key never reached its side";
        EXPECT_EQ(c.bit, own);
        EXPECT_EQ(0, other);
    }
}

}  // namespace
