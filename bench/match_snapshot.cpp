// Match snapshots against the rules in the same run: one save, one restore, a save + restore (microseconds and
// against one rules step), a restore that must make a skill again; and the worst frame of a rollback, a restore plus
// 12 frames for the rules alone plus one drawn frame, against one drawn frame of a local match.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_game_trees.h"
#include "bench/bench_timing.h"
#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/shell/frame.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "game/skills/skill.h"
#include "runtime/runtime.h"

namespace {

constexpr int kRollbackFrames = 12;

// The words of frames played again come from a record of them (as a network match keeps them), not the devices.
class NoWords : public InputSource {
public:
    void read(int words[2]) override { words[0] = words[1] = 0; }
};

// Frames for the rules alone, `frames` in one update (all but the last unseen and unheard; drawing off). Returns
// the frames played (fewer when the round ends).
int PlayRules(SceneGameMain& round, int frames, int& pace) {
    const int before = round.match()->frames();
    round.setDrawingEnabledForTesting(false);
    pace = frames;
    pollInput();
    round.update();
    pace = 1;
    return round.match()->frames() - before;
}

// A restore of the benchmark's own snapshots cannot fail while the round goes on: when it does, the figures
// would be of something else.
void MustRestore(SceneGameMain& round, const MatchSnapshot& snapshot) {
    if (restoreMatchSnapshot(round, snapshot)) return;
    fprintf(stderr, "match_snapshot: a restore was refused (the round ended?)\n");
    exit(1);
}

double Us(double seconds) { return seconds * 1e6; }

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    const char* build = BenchBuildFolder("match_snapshot");
    if (build == nullptr) return 1;
    const std::string tree = BenchResourceTree(build, "folders");
    if (!StartRuntimeOnTree(tree)) {
        fprintf(stderr, "match_snapshot: the runtime did not start on %s\n", tree.c_str());
        return 1;
    }
    GameSession session;
    beginGame(session);
    setInputSource(std::make_shared<NoWords>());

    // The computer against itself (Pelun and Vellis, whose skills draw the most), played into the middle of a
    // round with a skill cast.
    resetOptionValues();
    cpuLevel = 2;
    RandomSetSeed(4242);
    std::shared_ptr<SceneGameMain> round =
        SceneGameMain::makeComputerOnBothSidesForTesting(1, 3, 0, 0, 0, session.controller->loader());
    int pace = 1;
    round->match()->setPace([&pace] { return pace; });
    round->setDrawingEnabledForTesting(false);
    session.controller->offerSuccessorForTest(round);
    FrameOptions options;
    options.waitForFrameTime = false;
    frameUpdate(session, options);  // the switch: the battle's pictures load
    frameAdvance(session, options);

    // Into play, then on until a side casts a skill (the state before the cast kept) with the round going on for
    // a while after it.
    MatchSnapshot beforeCast, inPlay;
    PlayRules(*round, 400, pace);
    const int steps = Repeats(300, 20);
    bool found = false;
    const Skill* seen[2] = {nullptr, nullptr};
    for (int frame = 0; frame < 40000 && !found && !round->getNextScene(); ++frame) {
        saveMatchSnapshot(*round, beforeCast);
        PlayRules(*round, 1, pace);
        bool cast = false;
        for (int side = 0; side < 2; ++side) {
            const Skill* now = round->player(side)->skill.get();
            if (now != nullptr && now != seen[side]) cast = true;
            seen[side] = now;
        }
        if (!cast || round->state() != SceneGameMain::kPlay) continue;
        // On until both sides play again (the skill's wait holds them), the skill still installed.
        int waited = 0;
        while (waited < 1000 && round->state() == SceneGameMain::kPlay &&
               (round->player(0)->state > kStateNextPiece || round->player(1)->state > kStateNextPiece))
            waited += PlayRules(*round, 1, pace);
        PlayRules(*round, 30, pace);
        saveMatchSnapshot(*round, inPlay);
        // The round must go on past the frames measured below (a round's end leaves the scene 128 frames later).
        found = PlayRules(*round, steps, pace) == steps && round->state() == SceneGameMain::kPlay;
        if (round->getNextScene()) break;
        MustRestore(*round, inPlay);
        frame += 30 + waited;
    }
    if (!found) {
        fprintf(stderr, "match_snapshot: no cast with the round going on after it\n");
        return 1;
    }
    printf("state at frame %d, both sides playing after a cast, snapshot %zu bytes\n", round->match()->frames(),
           inPlay.bytes.size());

    // One frame for the rules alone: the mean of `steps` frames from the same state, all but the last unseen.
    std::vector<double> stepTimes;
    for (int r = 0; r < Repeats(15, 1); ++r) {
        MustRestore(*round, inPlay);
        const double start = BenchSeconds();
        const int played = PlayRules(*round, steps, pace);
        if (played != steps) {
            fprintf(stderr, "match_snapshot: the round ended within %d frames\n", steps);
            return 1;
        }
        stepTimes.push_back((BenchSeconds() - start) / steps);
    }
    const double step = Median(stepTimes);

    MatchSnapshot scratch;
    MustRestore(*round, inPlay);
    const double save = SecondsPerRun([&] { saveMatchSnapshot(*round, scratch); });
    const double restore = SecondsPerRun([&] { MustRestore(*round, inPlay); });
    const double both = SecondsPerRun([&] {
        saveMatchSnapshot(*round, scratch);
        MustRestore(*round, inPlay);
    });
    // Back and forth over the cast: one restore takes the skill away, the other makes it again.
    const double across = SecondsPerRun([&] {
        MustRestore(*round, beforeCast);
        MustRestore(*round, inPlay);
    }) / 2;
    printf("one rules frame        %8.2f us\n", Us(step));
    printf("save                   %8.2f us  ratio to a rules frame %.2f\n", Us(save), save / step);
    printf("restore                %8.2f us  ratio to a rules frame %.2f\n", Us(restore), restore / step);
    printf("save + restore         %8.2f us  ratio to a rules frame %.2f\n", Us(both), both / step);
    printf("restore across a cast  %8.2f us  ratio to a rules frame %.2f\n", Us(across), across / step);

    // The worst rollback frame against a local frame, each the whole frame body (drawn and presented), from the
    // same state: the local frame is the 13th frame after it, the rollback frame puts the state back and plays the
    // 13 frames in one update, the last one drawn.
    for (bool present : {true, false}) {
        options.present = present;
        std::vector<double> local, rollback;
        auto localFrame = [&] {
            MustRestore(*round, inPlay);
            PlayRules(*round, kRollbackFrames, pace);
            round->setDrawingEnabledForTesting(true);
            const double start = BenchSeconds();
            frameUpdate(session, options);
            frameAdvance(session, options);
            local.push_back(BenchSeconds() - start);
        };
        auto rollbackFrame = [&] {
            round->setDrawingEnabledForTesting(true);
            const double start = BenchSeconds();
            MustRestore(*round, inPlay);
            pace = kRollbackFrames + 1;
            frameUpdate(session, options);
            frameAdvance(session, options);
            pace = 1;
            rollback.push_back(BenchSeconds() - start);
        };
        // Taken in turns, each first every other time, so that neither gains from the other's warm caches.
        for (int r = 0; r < Repeats(100, 2); ++r) {
            if (r % 2 == 0) {
                localFrame();
                rollbackFrame();
            } else {
                rollbackFrame();
                localFrame();
            }
        }
        const double l = Median(local), b = Median(rollback);
        printf("%-18s local frame %8.1f us, rollback frame (restore + %d + 1) %8.1f us, ratio %.2f\n",
               present ? "with presenting:" : "without presenting:", Us(l), kRollbackFrames, Us(b), b / l);
    }
    round->match()->setPace(nullptr);
    round.reset();
    setInputSource(nullptr);
    endGame(session);
    return 0;
}
