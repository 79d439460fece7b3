// The playback: the record's input source, the checks as the match plays, and the -replay scene.
#include "game/replay/playback.h"

#include <stdio.h>

#include "game/match/match_state.h"
#include "game/match/scene_game_main.h"
#include "game/shell/game_clock.h"
#include "game/shell/input_poll.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"

namespace {

void sayLine(const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

// Eight upper-case hex digits, zero-padded: 0x1A becomes 0000001A.
std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", value);
    return text;
}

}  // namespace

RecordInputSource::RecordInputSource(const MatchRecord& record)
    : data_(record.frameData), decoder_(data_.data(), data_.size(), record.wordsAtStart) {
    // The first frame is decoded at once so read() has words before any advance; empty data gives
    // a default frame, words 0 and step 12.
    if (!decoder_.next(current_)) current_ = RecordFrame();
}

void RecordInputSource::read(int words[2]) {
    words[0] = current_.words[0];
    words[1] = current_.words[1];
}

void RecordInputSource::advance() {
    // The frame count stops at UINT32_MAX rather than wrapping; past the data's end read() gives
    // zero words.
    if (frame_ < UINT32_MAX) ++frame_;
    if (!decoder_.next(current_)) current_ = RecordFrame();
}

Playback::Playback(MatchRecord record, Report report)
    : record_(std::move(record)), report_(std::move(report)), keyDown_([](int key) { return IsKeyDown(key) != 0; }) {}

// The hold key toggles only on its press edge, so keeping it down pauses once; paused gives 0
// frames, fast-forward kFastForward, otherwise 1.
int Playback::pace() {
    const bool hold = keyDown_(kKeyHold);
    if (hold && !holdKeyWasDown_) holding_ = !holding_;
    holdKeyWasDown_ = hold;
    if (holding_) return 0;
    return keyDown_(kKeyFastForward) ? kFastForward : 1;
}

std::shared_ptr<Scene> Playback::start(const std::shared_ptr<Loader>& loader, Match::SceneAfter sceneAfter) {
    source_ = std::make_shared<RecordInputSource>(record_);
    // The previous input source and clock mode and reading are kept so restore() can put each
    // back.
    previousSource_ = setInputSource(source_);
    wasStepped_ = gameClockIsStepped();
    previousClock_ = gameMillisecondCount();
    running_ = true;
    std::shared_ptr<Match> match = Match::start(record_.settings);
    match->addObserver(shared_from_this());
    // The pace callback holds only a weak reference, so the match does not keep the playback
    // alive; once it is gone the match runs at pace 1.
    std::weak_ptr<Playback> self = shared_from_this();
    match->setPace([self] {
        std::shared_ptr<Playback> playback = self.lock();
        return playback ? playback->pace() : 1;
    });
    if (sceneAfter) match->setSceneAfter(std::move(sceneAfter));
    return match->firstRound(loader);
}

// Runs before each frame; frame 0 resets the previous inputs and the clock to the recorded start.
void Playback::frameStarting(int frame) {
    if (frame == 0) {
        // Whatever was polled before the match, the first frame sees the recorded words as the previous ones.
        inputPrevious[0] = record_.wordsAtStart[0];
        inputPrevious[1] = record_.wordsAtStart[1];
    }
    // Set, not stepped: whatever else moves the clock between frames (a test's stepping) does not count.
    clock_ = frame == 0 ? record_.clockStart
                        : static_cast<int>(static_cast<unsigned>(clock_) + static_cast<unsigned>(source_->clockStep()));
    useSteppedGameClock(clock_);
}

void Playback::frameEnded(int frame, const SceneGameMain& round) {
    // The source moves on after the frame, so the next frame reads the next recorded words.
    source_->advance();
    if (onScreen_) showScreenLines(round.state() == SceneGameMain::kPause);
    if ((frame + 1) % kChecksumEvery != 0) return;
    const uint32_t mine = matchChecksum(round);
    // Frame index 59 ends the 60th frame and gives checksum index 0; 119 gives index 1.
    const size_t index = static_cast<size_t>((frame + 1) / kChecksumEvery - 1);
    checksums_.push_back(mine);
    // The record's last checksum is the one after its last frame: only those before it are 60-frame ones.
    if (index + 1 < record_.checksums.size()) {
        if (record_.checksums[index] != mine)
            differ(frame + 1, "the match state after frame " + std::to_string(frame + 1) + " is " + hex(mine) +
                                  ", the record's " + hex(record_.checksums[index]));
    } else {
        // With a 125-frame record holding 3 checksums, the check after frame 180 has index 2, not
        // below 2, so this line is reported.
        differ(frame + 1, "the match goes on past the record's " + std::to_string(record_.frames) + " frames");
    }
}

// Frame count and winner are compared first, and the final checksum only when they agree; the
// input source and clock are restored either way.
void Playback::matchEnded(int winner, int frames, const SceneGameMain& round) {
    const uint32_t mine = matchChecksum(round);
    checksums_.push_back(mine);
    ended_ = true;
    winner_ = winner;
    framesPlayed_ = frames;
    if (onScreen_ && screenShown_) ClearScreenLog();
    screenShown_ = false;
    if (static_cast<uint32_t>(frames) != record_.frames || winner != record_.winner)
        differ(frames, "the match ended after " + std::to_string(frames) + " frames with winner " +
                           std::to_string(winner) + "; the record: " + std::to_string(record_.frames) +
                           " frames, winner " + std::to_string(record_.winner));
    else if (!record_.checksums.empty() && record_.checksums.back() != mine)
        differ(frames, "the final match state is " + hex(mine) + ", the record's " + hex(record_.checksums.back()));
    restore();
}

void Playback::differ(int frame, const std::string& what) {
    // Only the first difference is reported; later ones return at once.
    if (firstDifference_ >= 0) return;
    firstDifference_ = frame;
    const std::string line = "replay: out of step by frame " + std::to_string(frame) + ": " + what;
    screenProblem_ = line;
    if (report_)
        report_(line);
    else
        sayLine(line);
}

void Playback::showScreenLines(bool matchPaused) {
    // Runs every frame, so the screen log is redrawn only when the pause state or the problem line
    // changed.
    if (screenShown_ && matchPaused == screenPaused_ && screenProblem_ == shownProblem_) return;
    screenShown_ = true;
    screenPaused_ = matchPaused;
    shownProblem_ = screenProblem_;
    ClearScreenLog();
    for (int row = 0; row < kMarkRow; ++row) PutScreenLogLine("");
    // While paused the mark lines are blank but keep their rows.
    for (const char* line : kMarkLines) PutScreenLogLine(matchPaused ? "" : line);
    if (!screenProblem_.empty()) PutScreenLogLine(screenProblem_.c_str());
}

void Playback::restore() {
    // running_ guards this, so a second call does nothing.
    if (!running_) return;
    running_ = false;
    setInputSource(previousSource_);
    previousSource_.reset();
    if (wasStepped_)
        useSteppedGameClock(previousClock_);
    else
        useRuntimeGameClock();
}

ScenePlayback::ScenePlayback(std::shared_ptr<Loader> loader, std::string path, int matchNumber)
    : Scene(std::move(loader)), path_(std::move(path)), matchNumber_(matchNumber) {}

void ScenePlayback::update() {
    // The file is read on the first update only; later updates only time the message page.
    if (!started_) {
        started_ = true;
        std::vector<uint8_t> bytes;
        MatchRecord record;
        std::string problem = readWholeFile(path_, bytes);
        // Each step runs only when the one before had no problem, so an unopenable file is
        // reported without parsing.
        if (problem.empty()) problem = readMatchRecord(bytes, matchNumber_, record);
        if (problem.empty()) {
            // The out-of-step line goes to the screen too, below the replay's mark, to the match's end.
            playback_ = std::make_shared<Playback>(std::move(record), &sayLine);
            playback_->showOnScreen();
            setNextScene(playback_->start(loader_, [](const std::shared_ptr<Loader>& l, bool, int, int, int) {
                ClearScreenLog();
                return std::make_shared<SceneTitle>(l);
            }));
            return;
        }
        problem_ = "replay: " + path_ + ": " + problem;
        sayLine(problem_);
        // The page shows this line alone.
        ClearScreenLog();
        PutScreenLogLine(problem_.c_str());
    }
    ++messageFrames_;
    // The page leaves after kMessageFrames, or on a press of either button once more than
    // kKeyFrames frames have gone by.
    if (messageFrames_ >= kMessageFrames ||
        (messageFrames_ > kKeyFrames && inputPressed(0, kButtonFirst | kButtonSecond))) {
        ClearScreenLog();
        setNextScene(std::make_shared<SceneTitle>(loader_));
    }
}
