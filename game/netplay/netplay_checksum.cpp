// The state checksum of a network session's check points: the match's own (game/match/match_state.h) in a match,
// and what the pages around it show, so that two machines out of step are found on the page where it happened.
#include "game/netplay/netplay_checksum.h"

#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/shell/scene.h"
#include "story/scene_character_choice.h"

uint32_t netplayMix(uint32_t hash, uint32_t value) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash) {
    Scene* scene = scenes.currentScene().get();
    if (auto* round = dynamic_cast<SceneGameMain*>(scene)) return matchChecksum(*round);
    if (auto* choice = dynamic_cast<SceneCharacterChoice*>(scene)) {
        uint32_t hash = netplayMix(2166136261u, (uint32_t)choice->state());
        for (int side = 0; side < 2; ++side) {
            hash = netplayMix(hash, (uint32_t)choice->side(side).cursor);
            hash = netplayMix(hash, choice->side(side).decided ? 1u : 0u);
        }
        return hash;
    }
    return wordsHash;
}
