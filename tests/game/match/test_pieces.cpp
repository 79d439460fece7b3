// Piece shapes at every turn, and the shared next-piece queue: the special-piece rules, forced mode, the
// take order of both sides and the claim of the head.
#include <gtest/gtest.h>

#include "game/match/block.h"
#include "game/match/match.h"
#include "game/match/match_fixture.h"
#include "game/match/match_random.h"
#include "game/match/next_piece_queue.h"
#include "game/shell/input_poll.h"
#include "game/shell/options.h"
#include "runtime/runtime.h"

namespace {

// The shapes with their chip ('2'), worked out by hand at 0, 90, 180 and 270 degrees. The plain kinds 0-6
// are the same grids with the chip as a block.
const char* const kTurnedShapes[7][4][4] = {
    {{"0000", "0000", "1211", "0000"}, {"0100", "0200", "0100", "0100"},
     {"0000", "1121", "0000", "0000"}, {"0010", "0010", "0020", "0010"}},
    {{"0000", "0210", "0110", "0000"}, {"0000", "0120", "0110", "0000"},
     {"0000", "0110", "0120", "0000"}, {"0000", "0110", "0210", "0000"}},
    {{"0000", "0210", "1100", "0000"}, {"0100", "0120", "0010", "0000"},
     {"0000", "0011", "0120", "0000"}, {"0000", "0100", "0210", "0010"}},
    {{"0000", "1100", "0210", "0000"}, {"0010", "0210", "0100", "0000"},
     {"0000", "0120", "0011", "0000"}, {"0000", "0010", "0120", "0100"}},
    {{"0000", "0010", "1120", "0000"}, {"0100", "0100", "0210", "0000"},
     {"0000", "0211", "0100", "0000"}, {"0000", "0120", "0010", "0010"}},
    {{"0000", "0100", "0211", "0000"}, {"0000", "0210", "0100", "0100"},
     {"0000", "1120", "0010", "0000"}, {"0010", "0010", "0120", "0000"}},
    {{"0000", "0100", "1210", "0000"}, {"0100", "0210", "0100", "0000"},
     {"0000", "0121", "0010", "0000"}, {"0000", "0010", "0120", "0010"}},
};

// Kinds 0-6 are the plain shapes and 7-13 the same shapes with a chip (kind = shape + 7 *
// special). For example, shape 0 at turn 0 has row 2 "1211", so kind 7 reads 2 at cell (2,1) and
// kind 0 reads 1 there. Each cell is also checked at the angle plus 360.
TEST(PieceShapes, EveryKindAtEveryTurnMatchesTheHandWrittenTable) {
    for (int shape = 0; shape < 7; ++shape) {
        for (int turn = 0; turn < 4; ++turn) {
            for (int special = 0; special < 2; ++special) {
                int kind = shape + 7 * special;
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        int want = kTurnedShapes[shape][turn][r][c] - '0';
                        // A plain kind has no chip, so the table's 2 is expected as an ordinary
                        // block.
                        if (!special && want == 2) want = 1;
                        EXPECT_EQ(want, pieceCell(kind, turn * 90, r, c))
                            << "kind " << kind << " angle " << turn * 90 << " cell " << r << "," << c;
                        // A full turn more is the same turn.
                        EXPECT_EQ(want, pieceCell(kind, turn * 90 + 360, r, c));
                    }
                }
            }
        }
    }
}

// Kinds below 0 or above 13 have no shape. setPieceShape must leave the grid untouched, and
// pieceCell must read 0 for them.
TEST(PieceShapes, KindsOutsideTheTableLeaveTheGridAndReadEmpty) {
    for (int kind : {-1, 14, 15, 100}) {
        int grid[4][4];
        // Each cell is filled with 7 first, so any write by setPieceShape would show as a changed
        // cell.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) grid[r][c] = 7;
        setPieceShape(kind, grid);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(7, grid[r][c]) << "kind " << kind;
        EXPECT_EQ(0, pieceCell(kind, 0, 2, 1));
    }
    // Row 4 and column -1 lie outside the 4x4 grid, so a valid kind also reads 0 there.
    EXPECT_EQ(0, pieceCell(0, 0, 4, 0));
    EXPECT_EQ(0, pieceCell(0, 0, 2, -1));
}

// The fixed seed makes the queue's draws repeat from run to run. Both SetUp and TearDown reset the
// options and the forced-mode globals, so no case inherits forced mode or changed rules from
// another.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        matchRandom.seed(4242);
        resetOptionValues();
        matchOptions = MatchOptions();
        clearInputs();
        forcedNextKind = kNoPieceKind;
        forcedPieceCount = 0;
        resetNextQueue();
    }
    void TearDown() override {
        resetOptionValues();
        matchOptions = MatchOptions();
        forcedNextKind = kNoPieceKind;
        forcedPieceCount = 0;
    }

    // Runs both sides through the rules engine, each taking a piece whenever it has one in hand, and records
    // the kinds spawned in take order and the kinds entering the queue.
    void playTakes(int takes, std::vector<int>& spawned, std::vector<int>& queued) {
        // The queued list starts with the four entries present before any take. After that, each
        // spawn appends the queue's new tail.
        PlayerPair pair = makePair();
        RecordingProcesser rules;
        Player* sides[2] = {pair.side0.get(), pair.side1.get()};
        // Setting kStateNextPiece makes each side claim a piece on its next processed frame.
        for (Player* p : sides) p->state = kStateNextPiece;
        for (const NextPieceEntry& e : nextPieceQueue.entry) queued.push_back(e.kind);
        for (int frame = 0; frame < 100000 && static_cast<int>(spawned.size()) < takes; ++frame) {
            for (Player* p : sides) {
                rules.process(*p);
                if (p->state == kStateFalling) {
                    spawned.push_back(p->piece->kind);
                    // After a take the queue has moved up, so entry 3 holds the kind that just
                    // entered.
                    queued.push_back(nextPieceQueue.entry[3].kind);
                    // Putting the side back to kStateNextPiece makes it take again at once,
                    // instead of playing the piece out. The 100000-frame cap ends the loop if the
                    // takes never reach the count.
                    p->state = kStateNextPiece;
                }
            }
        }
    }
};

// Both sides draw from one shared queue. Their interleaved spawns must therefore follow the
// queue's entry order exactly.
TEST_F(QueueTest, BothSidesSpawnExactlyTheQueueSequenceInTakeOrder) {
    std::vector<int> spawned, queued;
    playTakes(40, spawned, queued);
    ASSERT_EQ(40u, spawned.size());
    for (size_t i = 0; i < spawned.size(); ++i) EXPECT_EQ(queued[i], spawned[i]) << "take " << i;
}

// With the random rule off, a single counter spans both sides. For example, i = 8 gives (8 - 4 +
// 1) % 5 == 0, so the fifth piece drawn after the fill is special.
TEST_F(QueueTest, WithTheRandomRuleOffEveryFifthQueuedPieceIsSpecialAcrossBothSides) {
    matchOptions.randomSpecialPieces = false;
    resetNextQueue();
    std::vector<int> spawned, queued;
    playTakes(30, spawned, queued);
    // queued[0..3] came with the fill; the count starts after it.
    for (size_t i = 4; i < queued.size(); ++i) {
        bool special = queued[i] >= kFirstSpecialKind;
        EXPECT_EQ((i - 4 + 1) % 5 == 0, special) << "queued piece " << i - 3 << " kind " << queued[i];
    }
}

// The case runs with the random rule both on and off. Forced kind 2 makes each of the first ten
// takes put kind 2 at the tail, with forcedPieceCount equal to the take number. The eleventh take
// ends forced mode, yet four forced pieces remain queued.
TEST_F(QueueTest, ForcedModeEndsOnTheEleventhTakeWithFourForcedPiecesStillQueued) {
    for (bool randomRule : {true, false}) {
        matchOptions.randomSpecialPieces = randomRule;
        resetNextQueue();
        forcedNextKind = 2;
        forcedPieceCount = 0;
        std::vector<int> heads;
        for (int take = 1; take <= 10; ++take) {
            heads.push_back(takeNextPiece().kind);
            advanceNextQueue();
            EXPECT_EQ(2, nextPieceQueue.entry[3].kind) << "take " << take;
            EXPECT_EQ(take, forcedPieceCount);
        }
        // This take is deliberately not followed by an advance, so the queue still holds only
        // forced pieces when it is checked.
        takeNextPiece();  // the eleventh
        EXPECT_EQ(kNoPieceKind, forcedNextKind);
        EXPECT_EQ(0, forcedPieceCount);
        for (const NextPieceEntry& e : nextPieceQueue.entry) EXPECT_EQ(2, e.kind) << "random rule " << randomRule;
        // After the fill the queue draws freely again.
        advanceNextQueue();
        // Only entries 0-2 are checked: they are the forced pieces moved up, while the new tail is
        // drawn freely.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(2, nextPieceQueue.entry[i].kind);
    }
}

// In frame 1, side 0 is processed first and claims the head. Entry 0 slides toward side 0 while
// the other entries rise. Side 1 claims in frame 31 and then waits out a full 30-frame slide of
// its own.
TEST_F(QueueTest, WhenBothSidesClaimInOneFrameSide0WinsAndSide1WaitsOutTheSlide) {
    PlayerPair pair = makePair();
    RecordingProcesser rules;
    pair.side0->state = pair.side1->state = kStateNextPiece;
    int side0Took = -1, side1Took = -1;
    for (int frame = 1; frame <= 70; ++frame) {
        rules.process(*pair.side0);
        rules.process(*pair.side1);
        if (frame == 1) {
            EXPECT_EQ(kSlideToSide0, nextPieceQueue.entry[0].direction);
            for (int i = 1; i < 4; ++i) EXPECT_EQ(kSlideRise, nextPieceQueue.entry[i].direction);
        }
        if (frame == 30) {
            EXPECT_EQ(-120, nextPieceQueue.entry[0].x);  // 30 frames of 4 pixels toward side 0
            EXPECT_EQ(-60, nextPieceQueue.entry[1].y);
        }
        // These record the first frame in which each side has a falling piece.
        if (side0Took < 0 && pair.side0->state == kStateFalling) side0Took = frame;
        if (side1Took < 0 && pair.side1->state == kStateFalling) side1Took = frame;
    }
    EXPECT_EQ(31, side0Took);
    EXPECT_EQ(61, side1Took);  // claimed in frame 31 after side 0 took, then 30 more
    EXPECT_EQ(1, pair.side0->piecesTaken);
    EXPECT_EQ(1, pair.side1->piecesTaken);
}

}  // namespace
