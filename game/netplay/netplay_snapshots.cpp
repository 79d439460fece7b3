// The ring of a network match's snapshots.
#include "game/netplay/netplay_snapshots.h"

#include "game/match/scene_game_main.h"

void NetplaySnapshots::keep(uint32_t frame, const std::shared_ptr<Scene>& scene, const SceneGameMain& round) {
    // The ring slot is the frame modulo its size, so with 20 slots, keeping frame 45 overwrites
    // frame 25's state.
    Slot& slot = slots_[frame % slots_.size()];
    slot.frame = frame;
    slot.scene = scene;
    saveMatchSnapshot(round, slot.state);
}

bool NetplaySnapshots::has(uint32_t frame, const SceneGameMain* round) const {
    const Slot& slot = slots_[frame % slots_.size()];
    // Held only when the slot's frame matches and its scene still lives as this same round, so a
    // later round reusing frame numbers is told apart.
    return slot.frame == frame && slot.scene.lock().get() == round;
}

bool NetplaySnapshots::restore(uint32_t frame, SceneGameMain& round) const {
    if (!has(frame, &round)) return false;
    return restoreMatchSnapshot(round, slots_[frame % slots_.size()].state);
}
