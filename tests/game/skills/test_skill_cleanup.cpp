// Rounds and matches that end in the middle of a skill: a top-out during each falling-run skill, a pause quit
// during Copy and Manbo, and Escape while a skill runs. Afterwards no side or skill is alive, no graph is left,
// no piece kind is still forced, no banner is current, and the next round starts clear.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/game_test_util.h"
#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_after_match.h"
#include "game/match/scene_game_main.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "game/skills/skill.h"
#include "game/skills/skill_name.h"
#include "runtime/window.h"

namespace {

// A scene that does nothing on update, load or draw, installed as the after-match destination so
// that leaving a match shows up as a current scene that is not a SceneGameMain.
class CleanupIdleScene : public Scene {
public:
    explicit CleanupIdleScene(std::shared_ptr<Loader> loader) : Scene(std::move(loader)) {}
    void update() override {}
    void loadResources(bool) override {}
    void draw() override {}
};

// Matches the after-match factory's signature but ignores the bool and the three ints, so every
// ended match goes to a fresh idle scene.
std::shared_ptr<Scene> ToIdle(const std::shared_ptr<Loader>& loader, bool, int, int, int) {
    return std::make_shared<CleanupIdleScene>(loader);
}

// Null whenever the current scene is not a SceneGameMain, for example after a quit has reached the
// idle scene.
SceneGameMain* CurrentMatch(GameStepper& game) {
    return dynamic_cast<SceneGameMain*>(game.controller().currentScene().get());
}

// Only the chosen side gets the button word; the other side keeps its default-constructed value.
StepInput Words(int side, int buttons) {
    StepInput in;
    (side == 0 ? in.side0 : in.side1) = buttons;
    return in;
}

// A versus match of two human sides in play, the caster's skill cast with the short wait and `updates`
// updates run; with `fromSwitch`, counted from the falling-run switch on.
SceneGameMain* CastAndRun(GameStepper& game, int character, int level, int side, int updates,
                          bool fromSwitch = false) {
    // An offset of 3 modulo 7 never maps a character to itself, so both sides always differ; for
    // example 5 gives 1 and 6 gives 2.
    const int rivalCharacter = (character + 3) % 7;
    auto scene = std::make_shared<SceneGameMain>(side == 0 ? character : rivalCharacter,
                                                 side == 0 ? rivalCharacter : character, 0, 0, true, false, 0,
                                                 game.loaderPointer());
    // Drawing stays off for the 372 lead-in updates and is turned back on only just before the
    // cast.
    scene->setDrawingEnabledForTesting(false);
    game.startScene(scene);
    SceneGameMain* s = CurrentMatch(game);
    if (s == nullptr) return nullptr;
    for (int f = 0; f < 200 + 172; ++f) {
        // The input arrays are zeroed by hand before each controller update, so no key state
        // carries into the lead-in.
        inputCurrent[0] = inputCurrent[1] = inputPrevious[0] = inputPrevious[1] = 0;
        game.controller().update();
    }
    s->setDrawingEnabledForTesting(true);
    matchOptions.skillCutInOff = true;
    Player& caster = *s->player(side);
    caster.skillLevel = level;
    const StepInput press = Words(side, kButtonUp);
    // Up on the caster's side is the cast; 21 plain steps follow before the skill must exist, else
    // the helper gives up with null.
    game.step(press.side0, press.side1);
    for (int f = 0; f < 21; ++f) game.step();
    if (!caster.skill) return nullptr;
    // Only with fromSwitch: waits up to 1000 frames for the falling-run flag, stopping early if
    // the match scene is replaced.
    for (int f = 0; fromSwitch && !caster.skillRunsWhileFalling && f < 1000 && CurrentMatch(game) == s; ++f)
        game.step();
    for (int f = 0; f < updates && CurrentMatch(game) == s; ++f) game.step();
    // Null also when the match ended during the counted updates, so callers can ASSERT on the
    // result.
    return CurrentMatch(game) == s ? s : nullptr;
}

class SkillCleanupTest : public SteppedGameTest {
protected:
    // Options, match options and input are reset both here and in TearDown, so no test inherits
    // another's state.
    void SetUp() override {
        SteppedGameTest::SetUp();
        resetOptionValues();
        matchOptions = MatchOptions();
        resetInput();
        replaceSceneAfterMatchForTesting(ToIdle);
    }
    void TearDown() override {
        // Passing nullptr restores the default after-match scene for later tests.
        replaceSceneAfterMatchForTesting(nullptr);
        resetOptionValues();
        matchOptions = MatchOptions();
        resetInput();
    }
};


TEST_F(SkillCleanupTest, ATopOutDuringAFallingRunSkillEndsTheRoundCleanly) {
    struct Case {
        const char* name;
        int character, level, side, updates;
    };
    // Pobb runs past its curtain, so a piece kind is forced when the round ends.
    const Case cases[] = {
        {"Dorvel", 0, 3, 1, 5}, {"Pobb", 2, 1, 0, 340}, {"Salk", 2, 2, 1, 20}, {"Quillow", 2, 3, 0, 5},
        {"Square", 3, 3, 1, 5}, {"Doubles", 4, 3, 0, 5},  {"Ice", 6, 2, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGameMain* s = CastAndRun(*game, c.character, c.level, c.side, c.updates, true);
        ASSERT_NE(nullptr, s);
        Player& caster = *s->player(c.side);
        ASSERT_TRUE(caster.skillRunsWhileFalling) << "not running while falling";
        // Character 2 at level 1 is the Pobb case, run 340 updates so a kind is already forced.
        if (c.character == 2 && c.level == 1) {
            EXPECT_NE(kNoPieceKind, forcedNextKind) << "no kind forced yet";
        }
        // Taken before the round ends, so any graph the skill leaves behind shows up as a
        // difference afterwards.
        const int graphs = LiveGraphCount();
        // Weak pointers do not keep the sides or the skill alive, so expired() proves the ended
        // round released them.
        std::weak_ptr<Player> sides[2] = {s->player(0), s->player(1)};
        std::weak_ptr<Skill> skill = caster.skill;

        // Forcing the caster's state to topped out ends the round; the loop allows up to 600
        // frames for the next round's scene to appear.
        caster.state = kStateToppedOut;
        int frames = 0;
        while (CurrentMatch(*game) == s && frames++ < 600) game->step();
        SceneGameMain* next = CurrentMatch(*game);
        ASSERT_NE(nullptr, next) << "no next round";
        // A new round must be a different scene object; the same pointer would mean the round
        // never ended.
        ASSERT_NE(s, next);
        EXPECT_TRUE(sides[0].expired() && sides[1].expired()) << "a side of the ended round is alive";
        EXPECT_TRUE(skill.expired()) << "the skill outlived its round";
        EXPECT_FALSE(SkillName::current());
        EXPECT_EQ(kNoPieceKind, forcedNextKind);
        EXPECT_EQ(graphs, LiveGraphCount());
        for (int side = 0; side < 2; ++side) {
            const Player& p = *next->player(side);
            EXPECT_FALSE(p.skill);
            EXPECT_FALSE(p.skillRunsWhileFalling || p.noAttack || p.rotationLocked || p.cascadeGravity ||
                         p.doubleAttack || p.stopTime || p.skillBlocked)
                << "side " << side << " starts with a skill's flag set";
            EXPECT_EQ(kFaceNormal, p.face);
        }
    }
}

TEST_F(SkillCleanupTest, APauseQuitDuringCopyOrManboLeavesNothingBehind) {
    struct Case {
        const char* name;
        int level, side, updates;
    };
    const Case cases[] = {{"Copy in flight", 2, 0, 50}, {"Manbo mid-gusts", 3, 1, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the idle scene puts the graph and sound baselines before the match loads
        // anything.
        game->startScene(std::make_shared<CleanupIdleScene>(game->loaderPointer()));
        const int graphs = LiveGraphCount();
        const int sounds = LiveSoundCount();
        // Character 5 at levels 2 and 3 gives the Copy and Manbo cases.
        SceneGameMain* s = CastAndRun(*game, 5, c.level, c.side, c.updates);
        ASSERT_NE(nullptr, s);
        ASSERT_EQ(kStateSkillRunning, s->player(c.side)->state);
        std::weak_ptr<Player> sides[2] = {s->player(0), s->player(1)};
        std::weak_ptr<Skill> skill = s->player(c.side)->skill;

        // Side 1's third button pauses; then side 0 presses right, side 1 presses first, and one
        // plain step must leave the match for the idle scene.
        game->step(0, kButtonThird);
        ASSERT_EQ(SceneGameMain::kPause, s->state());
        game->step(kButtonRight, 0);
        game->step(0, kButtonFirst);
        game->step();
        EXPECT_EQ(nullptr, CurrentMatch(*game)) << "the quit did not leave the match";
        EXPECT_TRUE(sides[0].expired() && sides[1].expired());
        EXPECT_TRUE(skill.expired());
        EXPECT_FALSE(SkillName::current());
        EXPECT_EQ(kNoPieceKind, forcedNextKind);
        EXPECT_EQ(graphs, LiveGraphCount());
        EXPECT_EQ(sounds, LiveSoundCount());
    }
}

// Injects a real Escape key event with both the virtual key and its scan code; down false sends
// the key-up.
void SendEscape(bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_ESCAPE;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC));
    if (!down) input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

// The lambda runs in a child process watched for 600 seconds; an empty string means pass, any
// other string is the failure.
TEST(SkillEscapeTest, EscapeWhileASkillRunsEndsTheProgramInOrder) {
    // The child plays a match into a running skill: the watchdog allows for a machine several times slower than
    // an idle one.
    ExpectChildPasses(600, [] {
        std::weak_ptr<Player> sides[2];
        std::weak_ptr<Skill> skill;
        {
            // The stepper lives in an inner block, so the game is torn down before the weak
            // pointers are checked below.
            GameStepper game(ResourceTree::kFolders);
            if (!game.started()) return std::string("the game did not start");
            SceneGameMain* s = CastAndRun(game, 1, 3, 1, 40);  // Grakel, marking the rival's cells
            if (s == nullptr) return std::string("the skill did not start");
            if (s->player(1)->state != kStateSkillRunning) return std::string("the skill is not running");
            sides[0] = s->player(0);
            sides[1] = s->player(1);
            skill = s->player(1)->skill;
            int result = 0;
            // Up to 2000 frames; a step result of -1 is the game ending, which the Escape must
            // bring about.
            for (int f = 0; f < 2000 && result == 0; ++f) {
                // Keys reach the window once it is in front.
                if (GetForegroundWindow() == GetMainHwnd())
                    SendEscape(true);
                else
                    SetForegroundWindow(GetMainHwnd());
                result = game.step();
            }
            // The key is always released, even when Escape failed to end the game.
            SendEscape(false);
            if (result != -1) return std::string("Escape did not end the game");
        }
        if (!sides[0].expired() || !sides[1].expired()) return std::string("a side outlived the program's end");
        if (!skill.expired()) return std::string("the skill outlived the program's end");
        return std::string();
    });
}

}  // namespace
