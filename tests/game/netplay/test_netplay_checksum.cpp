// The check points' checksum off a match: on the character choice every value that decides what the next word does
// (the fade, each side's cursor, choice and slide) and the session's words are in it, so two machines that differ
// in any of them are found out of step at the next check point.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "game/netplay/netplay_checksum.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "story/scene_character_choice.h"
#include "tests/game/game_test_util.h"

namespace {

class NetplayChecksumTest : public SteppedGameTest {};

TEST_F(NetplayChecksumTest, TheChoicesChecksumChangesWithEachOfItsRuleValuesAndTheWords) {
    game->startScene(std::make_shared<SceneCharacterChoice>(true, false, game->loaderPointer()));
    auto* choice = dynamic_cast<SceneCharacterChoice*>(game->controller().currentScene().get());
    ASSERT_NE(nullptr, choice);
    SceneController& scenes = game->controller();
    constexpr uint32_t kWords = 12345;
    // Each frame of the fade in, then of a slide after a move, then the choices: every frame's values differ from
    // the last's in one of them, and so must the checksums.
    std::set<uint32_t> seen;
    int frames = 0;
    auto stepAndCheck = [&](int side0, int side1) {
        game->step(side0, side1);
        ++frames;
        EXPECT_TRUE(seen.insert(netplayStateChecksum(scenes, kWords)).second)
            << "frame " << frames << ": state " << choice->state() << ", fade " << choice->fade() << ", side 0 "
            << choice->side(0).cursor << "/" << choice->side(0).decided << "/" << choice->side(0).direction << "/"
            << choice->side(0).offset;
    };
    while (choice->state() == SceneCharacterChoice::kFadeIn && frames < 200) stepAndCheck(0, 0);
    ASSERT_EQ(choice->state(), SceneCharacterChoice::kActive);
    stepAndCheck(kButtonRight, 0);
    while (choice->side(0).direction != 0 && frames < 400) stepAndCheck(0, 0);
    stepAndCheck(0, kButtonFirst);
    ASSERT_TRUE(choice->side(1).decided);
    // The words are in it too.
    EXPECT_NE(netplayStateChecksum(scenes, kWords), netplayStateChecksum(scenes, kWords + 1));
}

}  // namespace
