// Match snapshots in the stepped game. The sync check: a match in which, every frame, the state is put back K
// frames (K = 1..12, changing) and those frames are played again with the same words, at the match's pace, must
// agree with the same match played straight on the checksum of every frame. Also: a snapshot that leaves out one
// value is caught, and a restore refuses a snapshot of another round or a damaged one.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/skills/skill.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"

namespace {

constexpr int kRing = 13;  // snapshots kept: the state before each of the last 13 frames

uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 2654435761u ^ b * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h;
}

// How a side's words are made in the straight run.
enum class Words {
    kRandom,     // seeded random words, Down held most of the time
    kCasting,    // random words, and the skill button pressed whenever the side has a level to cast
};

struct SyncCase {
    const char* what;
    int character[2];
    enum Kind { kTwoPlayers, kComputerSide1, kComputerBoth } kind;
    Words words;
    bool forceLevels;  // the test hook below gives falling sides skill levels
    int quitAt;        // from here side 0 quits the match through the pause at the first chance (-1: never)
    int cpuLevel;      // the computer's strength
    uint32_t seed;
    int cap;           // frames at most
};

// Test hook that decides which skills are cast: at the start of every frame a falling side without a level gets
// the level after that of the skill it cast last (1, 2, 3, 1, ...) every fourth piece, so that every skill of the
// character comes up. What it gives follows from the match state alone, so a frame played again gives the same.
class ForcedSkillLevelsForTesting : public MatchObserver {
public:
    void frameStarting(int) override {
        if (round == nullptr) return;
        for (int side = 0; side < 2; ++side) {
            Player& p = *round->player(side);
            if (p.state == kStateFalling && p.skillLevel == 0 && !p.skillBlocked && p.piecesTaken % 4 == 1)
                p.skillLevel = p.skill ? p.skill->classLevel() % 3 + 1 : 1;
        }
    }
    SceneGameMain* round = nullptr;
};

// Notes the checksum of every frame played (a frame played again is noted again) and the skill classes installed.
class FrameLog : public MatchObserver {
public:
    void frameEnded(int frame, const SceneGameMain& round) override {
        const uint32_t sum = matchChecksum(round);
        if (expected == nullptr) {
            if (static_cast<size_t>(frame) >= checksums.size()) checksums.resize(frame + 1);
            checksums[frame] = sum;
        } else {
            ++compared;
            if (firstDifference < 0 && (static_cast<size_t>(frame) >= expected->size() || (*expected)[frame] != sum)) {
                firstDifference = frame;
                detectedAt = newest;
            }
        }
        if (frame > newest) newest = frame;
        for (int side = 0; side < 2; ++side) {
            const Player& p = *round.player(side);
            if (p.skill) cast[side].insert(std::type_index(typeid(*p.skill)));
        }
        for (size_t i = 0; i < inPlay.size(); ++i) {
            if (inPlayFrom[i] < 0 && inPlay[i](round)) inPlayFrom[i] = frame;
        }
    }
    void matchEnded(int won, int, const SceneGameMain&) override { winner = won; }
    int winner = -2;  // -2: not ended
    const std::vector<uint32_t>* expected = nullptr;  // null: the straight run, which notes
    std::vector<uint32_t> checksums;
    int compared = 0;
    int firstDifference = -1;  // the frame of the first checksum found different
    int detectedAt = -1;       // the newest frame played by then
    int newest = -1;
    std::set<std::type_index> cast[2];
    // The first frame after which each of `inPlay` held (for the controls: when a value left out first mattered).
    std::vector<std::function<bool(const SceneGameMain&)>> inPlay;
    std::vector<int> inPlayFrom;
};

// The words of each frame, by the match's frame count, as a network match or a playback gives them.
class RecordedWords : public InputSource {
public:
    void read(int words[2]) override {
        const int frame = match ? match->frames() : -1;
        const bool have = frame >= 0 && static_cast<size_t>(frame) < byFrame.size();
        words[0] = have ? byFrame[frame][0] : 0;
        words[1] = have ? byFrame[frame][1] : 0;
    }
    std::shared_ptr<Match> match;  // null: no words (the poll of the step that starts the match's scene)
    std::vector<std::array<int, 2>> byFrame;
};

std::shared_ptr<Scene> TitleAfter(const std::shared_ptr<Loader>& loader, bool, int, int, int) {
    return std::make_shared<SceneTitle>(loader);
}

struct MatchRun {
    std::vector<uint32_t> checksums;
    int frames = 0;
    bool ended = false;
    int rounds = 0;
    int compared = 0;
    int firstDifference = -1;
    int detectedAt = -1;
    int rollbacks = 0;
    std::vector<int> inPlayFrom;  // for each of Play's `inPlay`
    int winner = -2;
    std::set<std::type_index> cast[2];
    int liveGraphsAfter = 0;
    int liveSoundsAfter = 0;
};

class SnapshotSyncTest : public SteppedGameTest {
protected:
    void SetUp() override {
        SteppedGameTest::SetUp();
        resetOptionValues();
        resetInput();
        previousSource = setInputSource(source);
    }
    void TearDown() override {
        setSnapshotLeavesOutForTesting(SnapshotLeaveOut::kNone);
        setInputSource(previousSource);
        resetInput();
        resetOptionValues();
    }

    SceneGameMain* CurrentRound() {
        return dynamic_cast<SceneGameMain*>(game->controller().currentScene().get());
    }

    std::shared_ptr<SceneGameMain> FirstRound(const SyncCase& c) {
        // The same start every time: the seed decides the match's seed too (drawn from the runtime's generator).
        cpuLevel = c.cpuLevel;
        RandomSetSeed(static_cast<int>(c.seed));
        std::shared_ptr<SceneGameMain> first;
        if (c.kind == SyncCase::kComputerBoth) {
            first = SceneGameMain::makeComputerOnBothSidesForTesting(c.character[0], c.character[1], 0, 0, 0,
                                                                     game->loaderPointer());
        } else {
            MatchSettings s = MatchSettings::fromOptionValues(c.character[0], c.character[1], true,
                                                              c.kind == SyncCase::kComputerSide1, 0);
            first = Match::start(s)->firstRound(game->loaderPointer());
        }
        first->match()->setSceneAfter(&TitleAfter);
        first->setDrawingEnabledForTesting(false);
        return first;
    }

    std::array<int, 2> WordsOf(const SyncCase& c, const SceneGameMain& round, int frame) {
        std::array<int, 2> w = {0, 0};
        if (c.quitAt >= 0 && frame >= c.quitAt) {
            // Pause, BACK TO TITLE, decide; each a press (every other frame) as soon as the screen takes it.
            if (frame % 2 == 0 && round.state() == SceneGameMain::kPlay) w[0] = kButtonThird;
            if (frame % 2 == 0 && round.state() == SceneGameMain::kPause)
                w[0] = round.pauseChoice() == 0 ? kButtonRight : kButtonFirst;
            if (round.state() == SceneGameMain::kPlay || round.state() == SceneGameMain::kPause) return w;
        }
        // A pause every 1500 frames, left after 20 frames (BACK TO GAME).
        if (frame % 1500 >= 1000 && frame % 1500 <= 1020) {
            if (frame % 1500 == 1000) w[0] = kButtonThird;
            if (frame % 1500 == 1020) w[0] = kButtonFirst;
            return w;
        }
        for (int side = 0; side < 2; ++side) {
            const uint32_t h = Mix(c.seed + static_cast<uint32_t>(side) * 7919u, static_cast<uint32_t>(frame / 4));
            int word = h % 8 < 5 ? kButtonDown : 0;
            word |= ScriptedMoveOrTurn((h >> 4) % 7);
            if ((h >> 8) % 16 == 0) word |= kButtonUp;
            const Player& p = *round.player(side);
            if (c.words == Words::kCasting && p.skillLevel > 0 && p.state == kStateFalling && frame % 2 == 0)
                word |= kButtonUp;
            w[side] = word;
        }
        return w;
    }

    // Plays the case's match. Straight (`expected` null): one frame an update, the words made and noted. Synced:
    // before every frame the state goes back K frames, and one update plays those K frames again and the new one,
    // with the words noted by the straight run; every frame's checksum is compared with the straight run's.
    MatchRun Play(const SyncCase& c, const MatchRun* expected,
                  std::vector<std::function<bool(const SceneGameMain&)>> inPlay = {}) {
        MatchRun run;
        resetInput();
        source->match.reset();
        std::shared_ptr<SceneGameMain> first = FirstRound(c);
        std::shared_ptr<Match> match = first->match();
        auto log = std::make_shared<FrameLog>();
        if (expected) log->expected = &expected->checksums;
        log->inPlayFrom.assign(inPlay.size(), -1);
        log->inPlay = std::move(inPlay);
        match->addObserver(log);
        auto forced = std::make_shared<ForcedSkillLevelsForTesting>();
        if (c.forceLevels) match->addObserver(forced);
        if (!expected) source->byFrame.clear();
        int pace = 1;
        match->setPace([&pace] { return pace; });
        game->startScene(first);
        first.reset();
        source->match = match;

        MatchSnapshot ring[kRing];
        SceneGameMain* current = nullptr;
        int roundFirstFrame = 0;
        while (!match->ended() && match->frames() < c.cap) {
            SceneGameMain* round = CurrentRound();
            if (round == nullptr) {
                ADD_FAILURE() << c.what << ": no round at frame " << match->frames();
                break;
            }
            forced->round = round;
            const int frame = match->frames();
            if (round != current) {
                current = round;
                ++run.rounds;
                roundFirstFrame = frame;
                saveMatchSnapshot(*round, ring[frame % kRing]);
            }
            pace = 1;
            if (expected) {
                int back = static_cast<int>(Mix(c.seed ^ 0xABCDu, static_cast<uint32_t>(frame)) % 12) + 1;
                if (back > frame - roundFirstFrame) back = frame - roundFirstFrame;
                if (back > 0) {
                    if (!restoreMatchSnapshot(*round, ring[(frame - back) % kRing])) {
                        ADD_FAILURE() << c.what << ": the snapshot of frame " << frame - back << " was refused";
                        break;
                    }
                    if (match->frames() != frame - back) {
                        ADD_FAILURE() << c.what << ": put back to frame " << match->frames() << ", not "
                                      << frame - back;
                        break;
                    }
                    pace = back + 1;
                    ++run.rollbacks;
                }
            } else {
                source->byFrame.push_back(WordsOf(c, *round, frame));
            }
            pollInput();
            game->controller().update();
            if (CurrentRound() == round && !match->ended())
                saveMatchSnapshot(*round, ring[match->frames() % kRing]);
        }
        run.frames = match->frames();
        run.ended = match->ended();
        run.checksums = log->checksums;
        run.compared = log->compared;
        run.firstDifference = log->firstDifference;
        run.detectedAt = log->detectedAt;
        run.inPlayFrom = log->inPlayFrom;
        run.winner = log->winner;
        for (int side = 0; side < 2; ++side) run.cast[side] = log->cast[side];
        // Leave the round (if the cap stopped the match) so that its graphs go, then count what is left.
        if (CurrentRound() != nullptr) game->startScene(std::make_shared<SceneTitle>(game->loaderPointer()));
        source->match.reset();
        match->setPace(nullptr);
        run.liveGraphsAfter = LiveGraphCount();
        run.liveSoundsAfter = LiveSoundCount();
        return run;
    }

    std::shared_ptr<RecordedWords> source = std::make_shared<RecordedWords>();
    std::shared_ptr<InputSource> previousSource;
};

std::string Names(const std::set<std::type_index>& classes) {
    std::string out;
    for (const std::type_index& t : classes) out += std::string(t.name()) + " ";
    return out;
}

// Every character on side 0 and on side 1, each casting its three skills (the hook gives the levels, the words
// press the button); the computer on one side or both; a pause quit; rounds that end inside the window.
const SyncCase kCases[] = {
    {"Kessa v Pelun", {0, 1}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 101, 9000},
    {"Pelun v Fiora", {1, 2}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 112, 9000},
    {"Fiora v Vellis", {2, 3}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 103, 9000},
    {"Vellis v Obren", {3, 4}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 104, 9000},
    {"Obren v Quen", {4, 5}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 105, 9000},
    {"Quen v Wix", {5, 6}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 106, 9000},
    {"Wix v Kessa", {6, 0}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 107, 9000},
    {"random words against the computer, quit", {3, 5}, SyncCase::kComputerSide1, Words::kRandom, false, 2200, 1,
     108, 9000},
    {"the computer against the computer", {4, 2}, SyncCase::kComputerBoth, Words::kRandom, false, -1, 0, 109, 9000},
};

class SnapshotSyncCaseTest : public SnapshotSyncTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SnapshotSyncCaseTest, PlayingFramesAgainFromSnapshotsAgreesWithTheStraightMatchAtEveryFrame) {
    const SyncCase& c = GetParam();
    const MatchRun straight = Play(c, nullptr);
    ASSERT_GT(straight.frames, 600) << c.what;
    const MatchRun synced = Play(c, &straight);
    EXPECT_EQ(-1, synced.firstDifference) << c.what << ": out of step from frame " << synced.firstDifference;
    EXPECT_EQ(straight.frames, synced.frames) << c.what;
    EXPECT_EQ(straight.ended, synced.ended) << c.what;
    EXPECT_EQ(straight.rounds, synced.rounds) << c.what;
    EXPECT_EQ(straight.winner, synced.winner) << c.what;
    // Most frames were played several times, each compared.
    EXPECT_GT(synced.compared, 4 * synced.frames) << c.what;
    EXPECT_GT(synced.rollbacks, synced.frames * 9 / 10) << c.what;
    // Skills made again by the restores leave no graph or sound behind.
    EXPECT_EQ(straight.liveGraphsAfter, synced.liveGraphsAfter) << c.what;
    EXPECT_EQ(straight.liveSoundsAfter, synced.liveSoundsAfter) << c.what;
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(straight.cast[side], synced.cast[side]) << c.what << " side " << side;
        if (c.words == Words::kCasting) {
            EXPECT_EQ(3u, straight.cast[side].size())
                << c.what << " side " << side << " cast " << Names(straight.cast[side]);
        }
        if (c.kind == SyncCase::kComputerBoth) {
            EXPECT_FALSE(straight.cast[side].empty()) << c.what << " side " << side;
        }
    }
    if (c.quitAt >= 0) {
        EXPECT_EQ(-1, straight.winner) << c.what << ": quit through the pause";
        EXPECT_GE(straight.frames, c.quitAt) << c.what;
    }
    if (c.kind != SyncCase::kComputerBoth) {
        EXPECT_GE(straight.rounds, 2) << c.what << ": a round ended";
    }
    printf("%s: %d frames, %d rounds, %d frames compared, cast %zu/%zu classes\n", c.what, straight.frames,
           straight.rounds, synced.compared, straight.cast[0].size(), straight.cast[1].size());
}

INSTANTIATE_TEST_SUITE_P(Matches, SnapshotSyncCaseTest, ::testing::ValuesIn(kCases));

// A snapshot that leaves one value out: the sync check fails, at a frame where the value is in play.
struct LeaveOutCase {
    SnapshotLeaveOut value;
    const char* what;
    std::function<bool(const SceneGameMain&)> inPlay;
};

TEST_F(SnapshotSyncTest, ASnapshotThatLeavesOutOneValueIsCaught) {
    const SyncCase c = {"Fiora v Vellis", {2, 3}, SyncCase::kTwoPlayers, Words::kCasting, true, -1, 2, 103, 9000};
    const LeaveOutCase leaveOuts[] = {
        {SnapshotLeaveOut::kPlayerLockSub, "a side's lock counter",
         [](const SceneGameMain& r) { return r.player(0)->lockSub > 0 || r.player(1)->lockSub > 0; }},
        {SnapshotLeaveOut::kSkillState, "the installed skill's values",
         [](const SceneGameMain& r) { return r.player(0)->skill || r.player(1)->skill; }},
        {SnapshotLeaveOut::kForcedPieceCount, "the count of forced takes",
         [](const SceneGameMain&) { return forcedPieceCount > 0; }},
    };
    // One straight run serves them all: nothing is left out of a run that puts nothing back, and the case's match
    // is the same every time (played once for each, it was most of the case's time: minutes under CPU emulation).
    std::vector<std::function<bool(const SceneGameMain&)>> inPlay;
    for (const LeaveOutCase& l : leaveOuts) inPlay.push_back(l.inPlay);
    setSnapshotLeavesOutForTesting(SnapshotLeaveOut::kNone);
    const MatchRun straight = Play(c, nullptr, inPlay);
    for (size_t i = 0; i < std::size(leaveOuts); ++i) {
        const LeaveOutCase& l = leaveOuts[i];
        ASSERT_GE(straight.inPlayFrom[i], 0) << l.what << " never comes into play";
        setSnapshotLeavesOutForTesting(l.value);
        const MatchRun synced = Play(c, &straight);
        setSnapshotLeavesOutForTesting(SnapshotLeaveOut::kNone);
        EXPECT_GE(synced.firstDifference, 0) << "leaving out " << l.what << " went unnoticed";
        // Found once the value is in play, not before (a restore may carry it back to an earlier frame).
        EXPECT_GE(synced.detectedAt, straight.inPlayFrom[i]) << l.what;
        printf("leaving out %s: in play from frame %d, found out of step at frame %d while playing frame %d\n",
               l.what, straight.inPlayFrom[i], synced.firstDifference, synced.detectedAt);
    }
}

// Restores that must be refused: another round's snapshot, a damaged one, and any once the round has chosen the
// next scene. Nothing changes then.
TEST_F(SnapshotSyncTest, ARestoreRefusesASnapshotOfAnotherRoundOrADamagedOneAndChangesNothing) {
    const SyncCase c = {"refusals", {1, 6}, SyncCase::kTwoPlayers, Words::kRandom, false, -1, 2, 55, 0};
    resetInput();
    // Another round's scene, of a match with the same settings: made first, since making a round sets the globals.
    std::shared_ptr<SceneGameMain> other = FirstRound(c);
    MatchSnapshot otherSnapshot;
    saveMatchSnapshot(*other, otherSnapshot);
    std::shared_ptr<SceneGameMain> round = FirstRound(c);
    game->startScene(round);
    source->match = round->match();
    source->byFrame.assign(2000, {kButtonDown, kButtonDown | kButtonLeft});
    auto stepFrames = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            pollInput();
            game->controller().update();
        }
    };
    stepFrames(400);  // into play
    ASSERT_EQ(SceneGameMain::kPlay, round->state());
    MatchSnapshot good;
    saveMatchSnapshot(*round, good);
    const uint32_t atSave = matchChecksum(*round);
    stepFrames(30);
    const uint32_t now = matchChecksum(*round);
    ASSERT_NE(atSave, now);

    struct Refused {
        const char* what;
        std::function<void(MatchSnapshot&)> make;
    } refused[] = {
        {"empty", [](MatchSnapshot& s) { s.bytes.clear(); }},
        {"cut short", [](MatchSnapshot& s) { s.bytes.resize(s.bytes.size() - 4); }},
        {"one byte longer", [](MatchSnapshot& s) { s.bytes.push_back(0); }},
        {"a byte of the values changed", [](MatchSnapshot& s) { s.bytes[s.bytes.size() / 2] ^= 0x10; }},
        {"the last byte changed", [](MatchSnapshot& s) { s.bytes.back() ^= 1; }},
        {"the header damaged", [](MatchSnapshot& s) { s.bytes[0] ^= 0xFF; }},
        {"another round's", [&](MatchSnapshot& s) { s = otherSnapshot; }},
    };
    for (const Refused& r : refused) {
        MatchSnapshot bad = good;
        r.make(bad);
        EXPECT_FALSE(restoreMatchSnapshot(*round, bad)) << r.what;
        EXPECT_EQ(now, matchChecksum(*round)) << r.what << ": the match changed";
    }
    EXPECT_FALSE(restoreMatchSnapshot(*other, good)) << "this round's snapshot in the other round";

    // The good one still goes back.
    ASSERT_TRUE(restoreMatchSnapshot(*round, good));
    EXPECT_EQ(atSave, matchChecksum(*round));

    // Once the round has chosen its next scene, nothing is put back.
    source->byFrame.assign(5000, {0, 0});
    const int frame = round->match()->frames();
    source->byFrame[frame] = {kButtonThird, 0};
    source->byFrame[frame + 2] = {kButtonRight, 0};
    source->byFrame[frame + 4] = {kButtonFirst, 0};
    MatchSnapshot beforeQuit;
    saveMatchSnapshot(*round, beforeQuit);
    for (int i = 0; i < 5; ++i) {
        pollInput();
        round->update();  // the scene alone: the switch to the next scene is not made yet
    }
    ASSERT_TRUE(round->getNextScene());
    ASSERT_TRUE(round->match()->ended());
    const uint32_t quit = matchChecksum(*round);
    EXPECT_FALSE(restoreMatchSnapshot(*round, beforeQuit));
    EXPECT_EQ(quit, matchChecksum(*round));
    source->match.reset();
    game->controller().update();  // leaves to the title
    // The other round, never played, still takes its own.
    EXPECT_TRUE(restoreMatchSnapshot(*other, otherSnapshot));
}

}  // namespace
