// The ring of match snapshots a network match is put back to: the state before each of its last frames, so that
// a rollback can run again from the first frame whose predicted words were wrong.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/match/match_state.h"

class Scene;
class SceneGameMain;

class NetplaySnapshots {
public:
    // Holds the state before each of the last `frames` frames.
    explicit NetplaySnapshots(int frames) : slots_(frames) {}

    // Keeps `round`'s state as it stands before `frame` (the round between two frames); `scene` is the round's
    // scene object, for telling a later round apart.
    void keep(uint32_t frame, const std::shared_ptr<Scene>& scene, const SceneGameMain& round);
    // Whether the state before `frame` of this round is held.
    bool has(uint32_t frame, const SceneGameMain* round) const;
    // Puts `round` back to the state before `frame`: false, changing nothing, when it is not held or is refused.
    bool restore(uint32_t frame, SceneGameMain& round) const;

private:
    struct Slot {
        uint32_t frame = UINT32_MAX;  // the state before this frame
        std::weak_ptr<Scene> scene;   // of this round
        MatchSnapshot state;
    };
    std::vector<Slot> slots_;
};
