// A match played as a network match in rollback mode plays it on one machine: stretches of frames first run on wrong
// words, then put back to their first frame and run again with the true ones at the match's pace, the state kept
// before every frame as the driver keeps it. Its record must be the one a straight run of the true words makes, byte
// for byte (the recorder drops what it recorded from a frame run again), and play back without a difference.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/replay/match_record.h"
#include "game/replay/playback.h"
#include "game/replay/recorder.h"
#include "game/shell/frame.h"
#include "game/shell/game_clock.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"

namespace {

constexpr int kFrames = 1500;
constexpr int kRing = 13;

std::shared_ptr<Scene> TitleAfter(const std::shared_ptr<Loader>& loader, bool, int, int, int) {
    return std::make_shared<SceneTitle>(loader);
}

SceneGameMain* CurrentRound(GameStepper& game) {
    return dynamic_cast<SceneGameMain*>(game.controller().currentScene().get());
}

// Both sides' true words: moves, turns and drops that make a match of it.
int TrueWord(int side, int frame) {
    const uint32_t h = (uint32_t)(frame / 3 + side * 7919) * 2654435761u;
    const int moves[] = {kButtonDown, kButtonLeft, kButtonRight, kButtonFirst, kButtonDown, kButtonSecond, 0};
    return moves[(h >> 13) % 7] | (frame % 5 == 0 ? kButtonDown : 0);
}

// The driver's part: each frame's words as pollInput asks, the state before each frame kept first, the clock and
// frame start of each frame set as the driver sets them. A frame of a stretch to be put back runs first on words
// that are all wrong.
class FrameSource : public InputSource {
public:
    FrameSource(GameStepper& game, bool wrongFirst) : game_(game), wrongFirst_(wrongFirst) {}
    void read(int words[2]) override {
        SceneGameMain* round = CurrentRound(game_);
        if (round == nullptr) {
            words[0] = words[1] = 0;
            return;
        }
        const int frame = round->match()->frames();
        Kept& kept = ring[frame % kRing];
        kept.frame = frame;
        saveMatchSnapshot(*round, kept.snapshot);
        const bool wrong = wrongFirst_ && frame >= wrongFrom && frame < wrongTo;
        for (int side = 0; side < 2; ++side) words[side] = wrong ? TrueWord(side, frame) ^ 0x3F : TrueWord(side, frame);
        useSteppedGameClock(1000 + kFrameMilliseconds * frame);
        setCurrentFrameStart(1000 + kFrameMilliseconds * frame);
    }

    struct Kept {
        int frame = -1;
        MatchSnapshot snapshot;
    };
    Kept ring[kRing];
    int wrongFrom = 0, wrongTo = 0;  // the stretch running on wrong words (none when empty)

private:
    GameStepper& game_;
    bool wrongFirst_;
};

struct Played {
    MatchRecord record;
    int putBacks = 0;
    int framesAgain = 0;
};

Played Play(GameStepper& game, const MatchSettings& settings, bool rollBack) {
    Played out;
    std::shared_ptr<Match> match = Match::start(settings);
    auto recorder = std::make_shared<MatchRecorder>(*match, nullptr);
    match->addObserver(recorder);
    match->setSceneAfter(&TitleAfter);
    int pace = 1;
    match->setPace([&pace] { return pace; });
    auto source = std::make_shared<FrameSource>(game, rollBack);
    std::shared_ptr<InputSource> previous = setInputSource(source);
    std::shared_ptr<SceneGameMain> first = match->firstRound(game.loaderPointer());
    first->setDrawingEnabledForTesting(false);
    game.startScene(first);
    first.reset();
    int step = 0;
    while (!match->ended() && match->frames() < kFrames) {
        SceneGameMain* round = CurrentRound(game);
        if (round == nullptr) break;
        const int frame = match->frames();
        pace = 1;
        // A stretch of 1 to 12 frames runs on wrong words, then is put back and run again with the true ones, in
        // the update of the next frame; as the driver does, a frame that may leave the round runs on true words
        // only, so a stretch is put back before it.
        const bool mayLeave = round->nextFrameMayLeave();
        int& from = source->wrongFrom;
        int& to = source->wrongTo;
        if (rollBack && to > from && (frame == to || (mayLeave && frame > from))) {
            const FrameSource::Kept& kept = source->ring[from % kRing];
            if (kept.frame != from || !restoreMatchSnapshot(*round, kept.snapshot) || match->frames() != from) {
                ADD_FAILURE() << "the match was not put back to frame " << from;
                break;
            }
            pace = frame - from + 1;
            ++out.putBacks;
            out.framesAgain += frame - from;
            from = to = 0;
        } else if (rollBack && to > from && mayLeave) {
            from = to = 0;  // not begun yet
        } else if (rollBack && to <= from && ++step % 3 == 0 && !mayLeave && frame + 14 < kFrames) {
            from = frame;
            to = frame + 1 + step % 12;
        }
        game.step(0, 0);
    }
    SceneGameMain* round = CurrentRound(game);
    if (round != nullptr && !match->ended()) recorder->matchEnded(-1, match->frames(), *round);
    setInputSource(previous);
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
    out.record = recorder->record();
    return out;
}

MatchSettings Settings() {
    MatchSettings s;
    s.character[0] = 2;
    s.character[1] = 5;
    s.versus = true;
    s.seed = 0x5EED1234u;
    return s;
}

}  // namespace

TEST(RollbackRecordTest, AMatchPutBackAndRunAgainRecordsWhatFinallyRan) {
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    resetOptionValues();
    const Played straight = Play(game, Settings(), false);
    const Played rolled = Play(game, Settings(), true);
    ASSERT_GT(rolled.putBacks, 20) << "the case put nothing back: it shows nothing";
    EXPECT_GT(rolled.framesAgain, rolled.putBacks);
    ASSERT_GE(straight.record.frames, 1000u);
    EXPECT_EQ(rolled.record.frames, straight.record.frames);
    EXPECT_EQ(rolled.record.checksums, straight.record.checksums);
    std::vector<uint8_t> bytes[2];
    appendMatchChunk(straight.record, bytes[0]);
    appendMatchChunk(rolled.record, bytes[1]);
    EXPECT_EQ(bytes[0], bytes[1]) << "the records differ";

    // The rolled run's record plays back to the same checksums. The playback feeds the poll until its match ends,
    // which this one may not: the source before it is put back here, so that no later case reads a dead record.
    struct SourceBack {
        std::shared_ptr<InputSource> source;
        ~SourceBack() { setInputSource(source); }
    } back{setInputSource(nullptr)};
    setInputSource(back.source);
    std::vector<std::string> lines;
    auto playback = std::make_shared<Playback>(rolled.record, [&lines](const std::string& l) { lines.push_back(l); });
    std::shared_ptr<Scene> first = playback->start(game.loaderPointer(), &TitleAfter);
    std::shared_ptr<Match> match = std::static_pointer_cast<SceneGameMain>(first)->match();
    game.startScene(first);
    first.reset();
    while (!match->ended() && match->frames() < (int)rolled.record.frames) {
        SceneGameMain* round = CurrentRound(game);
        if (round == nullptr) break;
        round->setDrawingEnabledForTesting(false);
        game.step(0, 0);
    }
    ASSERT_EQ(match->frames(), (int)rolled.record.frames);
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(playback->firstDifference(), -1);
    // Without its final one when the match went on past the recorded frames.
    std::vector<uint32_t> expected = rolled.record.checksums;
    if (!match->ended()) expected.pop_back();
    EXPECT_EQ(playback->checksums(), expected);
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
}
