// The match rules without drawing: play steps per millisecond for two computer sides, against two idle human
// sides in the same run, the share of the 12 ms frame one step takes, and what planning one piece costs.
// Prints figures only.
#include <windows.h>

#include <stdio.h>

#include <memory>

#include "game/match/cpu.h"
#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/player_processer.h"
#include "game/shell/input_poll.h"
#include "game/shell/options.h"
#include "runtime/runtime.h"

#include "bench/bench_timing.h"

namespace {

// Reads the counter frequency once, on the first call, through the static initializer. A counter
// of 25,000,000 at 10,000,000 ticks per second gives 2500 ms.
double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The garbage one side's step sends to the other is held here and added to the receiver's
// pendingGarbage at the start of the next step.
struct Round {
    std::shared_ptr<Player> side[2];
    int garbage[2] = {0, 0};
};

// Both sides are made enemies of each other. The forced next kind is cleared and the next-piece
// queue reset for each new round.
Round NewRound(bool computers) {
    Round r;
    if (computers) {
        r.side[0] = Cpu::makeOnSideForTesting(0, 0, 0);
        r.side[1] = std::make_shared<Cpu>(1, 0);
    } else {
        r.side[0] = std::make_shared<Player>(0, 0, 0);
        r.side[1] = std::make_shared<Player>(1, 1, 0);
    }
    r.side[0]->setEnemy(r.side[1]);
    r.side[1]->setEnemy(r.side[0]);
    forcedNextKind = kNoPieceKind;
    resetNextQueue();
    return r;
}

// The match scene's play step for both sides, starting a new round whenever one is won. Returns steps per ms.
double StepsPerMs(bool computers, int steps, int* rounds, int* pieces) {
    PlayerProcesser rules(nullptr);
    Round r = NewRound(computers);
    *rounds = 0;
    *pieces = 0;
    const double start = NowMs();
    for (int i = 0; i < steps; ++i) {
        // All input words are zeroed each step, so human sides press nothing and stay idle.
        inputCurrent[0] = inputCurrent[1] = inputPrevious[0] = inputPrevious[1] = 0;
        for (int s = 0; s < 2; ++s) {
            // Garbage stored in the previous step is delivered before checkDanger looks at the
            // field.
            r.side[s]->pendingGarbage += r.garbage[s];
            r.garbage[s] = 0;
            r.side[s]->checkDanger();
        }
        bool won = false;
        for (int s = 0; s < 2; ++s) {
            // What side s's step returns goes to the other side, 1 - s, and arrives one step
            // later.
            r.garbage[1 - s] = rules.process(*r.side[s]);
            // update is called before the || so that the second side still updates when the first
            // has won.
            won = r.side[s]->update() || won;
        }
        if (won) {
            *pieces += r.side[0]->piecesTaken + r.side[1]->piecesTaken;
            ++*rounds;
            r = NewRound(computers);
        }
    }
    const double elapsed = NowMs() - start;
    // For example, 400000 steps in 2000 ms give 200 steps per ms; zero elapsed time gives 0.
    return elapsed > 0.0 ? steps / elapsed : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    matchRandom.seed(2026);
    matchOptions.cpuLevel = 2;
    const int steps = Repeats(400000, 4000);
    int rounds = 0, pieces = 0, idleRounds = 0, idlePieces = 0;
    // The warm-up's counts are discarded because each call resets *rounds and *pieces.
    StepsPerMs(true, Repeats(20000, 200), &rounds, &pieces);  // warm-up
    const double idle = StepsPerMs(false, steps, &idleRounds, &idlePieces);
    const double computers = StepsPerMs(true, steps, &rounds, &pieces);
    printf("play steps per ms: %.1f (two computer sides, %d rounds), %.1f (two idle human sides)\n", computers,
           rounds, idle);
    printf("ratio computer / idle: %.2f; one computer step is %.4f%% of the 12 ms frame\n",
           idle > 0.0 ? computers / idle : 0.0, computers > 0.0 ? 100.0 / (computers * 12.0) : 0.0);

    // Planning one piece, on fields taken from a computer round at every 50th step.
    for (int level = 0; level <= 2; ++level) {
        matchOptions.cpuLevel = level;
        PlayerProcesser rules(nullptr);
        Round r = NewRound(true);
        // The static_cast holds because NewRound(true) makes side 1 with make_shared<Cpu>.
        Cpu& cpu = static_cast<Cpu&>(*r.side[1]);
        int plans = 0;
        double planMs = 0.0;
        for (int i = 0, n = Repeats(60000, 600); i < n; ++i) {
            inputCurrent[0] = inputCurrent[1] = inputPrevious[0] = inputPrevious[1] = 0;
            rules.process(*r.side[0]);
            rules.process(*r.side[1]);
            if (r.side[0]->update() || r.side[1]->update()) break;
            // Planning is timed on every 50th step, 20 plans at a time. The figure printed is
            // planMs × 1000 / plans, in microseconds.
            if (i % 50 != 0) continue;
            const double t = NowMs();
            for (int k = 0; k < 20; ++k) cpu.planPlacement();
            planMs += NowMs() - t;
            plans += 20;
        }
        printf("planning one piece at strength %d: %.2f us (%d plans)\n", level, plans ? planMs * 1000.0 / plans : 0.0,
               plans);
    }
    // Restores the option values, including the cpuLevel changed above.
    resetOptionValues();
    return 0;
}
