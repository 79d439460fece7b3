// The state checksum of a network session's check points: the match's own (game/match/match_state.h) in a match,
// and what the pages around it hold, so that two machines out of step are found on the page where it happened.
#include "game/netplay/netplay_checksum.h"

#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/shell/scene.h"
#include "story/scene_character_choice.h"

namespace {

// Which page runs: two machines on different pages differ whatever their words.
constexpr uint32_t kNoPage = 0;
constexpr uint32_t kOtherPage = 1;
constexpr uint32_t kChoicePage = 2;

}  // namespace

uint32_t netplayMix(uint32_t hash, uint32_t value) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash) {
    Scene* scene = scenes.currentScene().get();
    if (auto* round = dynamic_cast<SceneGameMain*>(scene)) return matchChecksum(*round);
    uint32_t hash = netplayMix(2166136261u, wordsHash);
    auto* choice = dynamic_cast<SceneCharacterChoice*>(scene);
    if (choice == nullptr) return netplayMix(hash, scene == nullptr ? kNoPage : kOtherPage);
    // The fade decides when the choice takes words and when it ends, a slide under way whether a side may move.
    hash = netplayMix(hash, kChoicePage);
    hash = netplayMix(hash, (uint32_t)choice->state());
    hash = netplayMix(hash, (uint32_t)choice->fade());
    for (int side = 0; side < 2; ++side) {
        const SceneCharacterChoice::Side& s = choice->side(side);
        hash = netplayMix(hash, (uint32_t)s.cursor);
        hash = netplayMix(hash, s.decided ? 1u : 0u);
        hash = netplayMix(hash, (uint32_t)s.direction);
        hash = netplayMix(hash, (uint32_t)s.offset);
    }
    return hash;
}
