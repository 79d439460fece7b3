// Match records: the size of a record per minute of play, and the cost of a played-back frame against a frame of
// the same match played live, measured in the same run. One match of 1P (scripted buttons) against the computer
// is played live once with the recorder (the record), then live again without it and played back from the record,
// a few rounds of each in turns: the game's whole frame body with the match drawn (not presented), and the match
// scene's update alone with drawing off. The record's size is given for the game clock's own 12 ms frames and,
// recoded, for the uneven 16-17 ms steps of a 60 Hz display. Prints figures and ratios only.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "game/match/match.h"
#include "game/match/scene_game_main.h"
#include "game/replay/match_record.h"
#include "game/replay/playback.h"
#include "game/replay/recorder.h"
#include "game/shell/frame.h"
#include "game/shell/game_clock.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"

namespace {

// 1P's buttons: a new choice every 6 polls, Down held most of the time, moves, turns and casts now and then. In
// short mode 1P quits through the pause soon after play begins.
class ScriptedSource : public InputSource {
public:
    void read(int words[2]) override {
        words[1] = 0;
        const int poll = polls_;
        if (quitAt_ > 0 && poll >= quitAt_ - 30) {
            ++polls_;
            words[0] = 0;
            if (poll == quitAt_ - 20) words[0] = kButtonThird;
            if (poll == quitAt_ - 10) words[0] = kButtonRight;  // BACK TO TITLE
            if (poll == quitAt_) words[0] = kButtonFirst;
            return;
        }
        uint32_t h = 2654435761u ^ static_cast<uint32_t>(polls_++ / 6) * 2246822519u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        int w = h % 5 != 0 ? kButtonDown : 0;
        static const int kMoves[6] = {kButtonLeft, kButtonRight, kButtonFirst, kButtonSecond, 0, 0};
        w |= kMoves[(h >> 4) % 6];
        if ((h >> 8) % 12 == 0) w |= kButtonUp;
        words[0] = w;
    }
    void restart() { polls_ = 0; }
    void quitAt(int poll) { quitAt_ = poll; }

private:
    int polls_ = 0;
    int quitAt_ = 0;
};

std::shared_ptr<Scene> TitleAfter(const std::shared_ptr<Loader>& loader, bool, int, int, int) {
    return std::make_shared<SceneTitle>(loader);
}

MatchSettings BenchSettings() {
    MatchSettings s;
    s.character[0] = 1;
    s.character[1] = 4;
    s.computer = true;
    s.seed = 2026121;
    return s;
}

struct Run {
    double seconds = 0.0;
    int frames = 0;
    MatchRecord record;
    int differences = 0;
};

// Plays the match that `first` begins to its end through the frame body; seconds spent in the match's frames.
Run Play(GameSession& session, const std::shared_ptr<Match>& match, std::shared_ptr<SceneGameMain> first,
         bool drawing) {
    first->setDrawingEnabledForTesting(drawing);
    session.controller->replaceCurrent(first);
    first.reset();
    FrameOptions options;
    options.present = false;
    options.waitForFrameTime = false;
    Run run;
    frameAdvance(session, options);
    const double start = BenchSeconds();
    while (!match->ended() && match->frames() < 40000) {
        stepGameClock(kFrameMilliseconds);
        frameUpdate(session, options);
        frameAdvance(session, options);
    }
    run.seconds = BenchSeconds() - start;
    run.frames = match->frames();
    return run;
}

Run Live(GameSession& session, const std::shared_ptr<ScriptedSource>& source, bool record, bool drawing) {
    source->restart();
    setInputSource(source);
    std::shared_ptr<Match> match = Match::start(BenchSettings());
    std::shared_ptr<MatchRecorder> recorder;
    if (record) {
        recorder = std::make_shared<MatchRecorder>(*match, nullptr);
        match->addObserver(recorder);
    }
    match->setSceneAfter(&TitleAfter);
    Run run = Play(session, match, match->firstRound(session.controller->loader()), drawing);
    if (recorder) run.record = recorder->record();
    setInputSource(nullptr);
    return run;
}

Run Replay(GameSession& session, const MatchRecord& record, bool drawing) {
    Run run;
    int differences = 0;
    auto playback = std::make_shared<Playback>(record, [&differences](const std::string&) { ++differences; });
    std::shared_ptr<Scene> first = playback->start(session.controller->loader(), &TitleAfter);
    const std::shared_ptr<Match> match = std::static_pointer_cast<SceneGameMain>(first)->match();
    run = Play(session, match, std::static_pointer_cast<SceneGameMain>(first), drawing);
    run.differences = differences;
    return run;
}

// The record's frames coded again with the clock steps of a 60 Hz display (16, 17, 17 ms in turn).
size_t SizeAtSixtyHertz(const MatchRecord& record) {
    FrameDecoder decoder(record.frameData.data(), record.frameData.size(), record.wordsAtStart);
    FrameEncoder encoder(record.wordsAtStart);
    RecordFrame f;
    for (int i = 0; decoder.next(f); ++i) {
        f.clockStep = i % 3 == 0 ? 16 : 17;
        encoder.add(f);
    }
    return encoder.finish().size();
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    const char* build = getenv("KAVORIN_BUILD_DIR_WIN");
    if (build == nullptr) {
        fprintf(stderr, "replay: KAVORIN_BUILD_DIR_WIN is not set (run through scripts/wine-run.sh)\n");
        return 1;
    }
    const std::string tree = std::string(build) + "\\..\\resources\\folders";
    if (!SetCurrentDirectoryA(tree.c_str())) {
        fprintf(stderr, "replay: no resource tree at %s\n", tree.c_str());
        return 1;
    }
    ChangeWindowMode(1);
    SetLogFileEnabled(0);
    if (StartUpLibrary() == -1) return 1;
    GameSession session;
    beginGame(session);
    useSteppedGameClock(100000);
    auto source = std::make_shared<ScriptedSource>();
    if (ShortRun()) source->quitAt(420);

    const Run made = Live(session, source, true, false);
    const MatchRecord& record = made.record;
    std::vector<uint8_t> file;
    appendMatchChunk(record, file);
    const double minutes = made.frames * (kFrameMilliseconds / 60000.0);
    const double minutesAt60 = made.frames / 3600.0;
    const size_t at60 = SizeAtSixtyHertz(record) + (file.size() - record.frameData.size());
    printf("record: %d frames (%.2f min at 12 ms a frame, %.2f min at 60 Hz), %zu bytes in the file "
           "(%zu of frame data, %zu checksums), winner %d\n",
           made.frames, minutes, minutesAt60, file.size(), record.frameData.size(), record.checksums.size(),
           record.winner);
    printf("record size per minute of play: %.2f KB/min at 12 ms frames; %.2f KB/min with 60 Hz clock steps "
           "(goal <= 4)\n",
           file.size() / 1024.0 / minutes, at60 / 1024.0 / minutesAt60);

    const int rounds = Repeats(3, 1);
    for (bool drawing : {true, false}) {
        std::vector<double> live, replayed, recorded;
        int differences = 0;
        for (int round = 0; round < rounds; ++round) {
            const Run a = Live(session, source, false, drawing);
            const Run b = Replay(session, record, drawing);
            const Run c = Live(session, source, true, drawing);
            if (a.frames != made.frames || b.frames != made.frames || c.frames != made.frames) {
                fprintf(stderr, "replay: the match did not repeat (%d, %d, %d frames; recorded %d)\n", a.frames,
                        b.frames, c.frames, made.frames);
                return 1;
            }
            differences += b.differences;
            live.push_back(a.seconds * 1e6 / a.frames);
            replayed.push_back(b.seconds * 1e6 / b.frames);
            recorded.push_back(c.seconds * 1e6 / c.frames);
        }
        const double l = Median(live), r = Median(replayed), c = Median(recorded);
        printf("%s: live %.1f us/frame, played back %.1f us/frame (ratio %.3f, goal <= 1.1), recording %.1f "
               "us/frame (ratio %.3f); %d out-of-step lines\n",
               drawing ? "frame body, match drawn" : "frame body, match not drawn", l, r, r / l, c, c / l,
               differences);
    }
    useRuntimeGameClock();
    endGame(session);
    return 0;
}
