// Playing a match record back: the match is started from the record's settings, its input words come from the
// record (an InputSource), the game clock steps as the record says, and every checksum the record keeps is
// compared with the match's own as it plays. A playback that stops agreeing says so once and goes on showing.
//
//     MatchRecord record;                                      // from readMatchRecord
//     auto playback = std::make_shared<Playback>(record, report);
//     setNextScene(playback->start(loader, sceneAfter));        // from a scene's update; the match's first frame
//                                                               // is the next frame
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "game/match/match.h"
#include "game/replay/match_record.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"

// The record's frames as input. Every poll gives the words of the match frame about to be played, however many
// polls come before it (the frame a scene switch takes polls too); the playback moves it on to the next frame
// when a frame has been played. Past the record's end both words are 0 and the step is 12 ms.
class RecordInputSource : public InputSource {
public:
    explicit RecordInputSource(const MatchRecord& record);
    void read(int words[2]) override;
    // On to the next match frame.
    void advance();
    // The frame about to be played (0 first), and its clock step.
    uint32_t frame() const { return frame_; }
    int clockStep() const { return current_.clockStep; }

private:
    std::vector<uint8_t> data_;
    FrameDecoder decoder_;
    RecordFrame current_;
    uint32_t frame_ = 0;
};

class Playback : public MatchObserver, public std::enable_shared_from_this<Playback> {
public:
    using Report = std::function<void(const std::string& line)>;
    using KeyReader = std::function<bool(int key)>;

    // While F is held the playback plays this many frames an update (fast-forward); P holds it and lets it go.
    static constexpr int kFastForward = 4;
    static constexpr int kKeyFastForward = 0x21;  // F
    static constexpr int kKeyHold = 0x19;         // P

    // `report` gets the one line of a playback that stops agreeing (none: the standard error stream).
    Playback(MatchRecord record, Report report = nullptr);

    // Makes the record the input source and starts the match; the returned first round is to be offered as the
    // next scene (its first frame sees the record's words at the start as the previous ones). The match leaves to
    // `sceneAfter` (null: where a match leaves to). The input source and the clock are put back when it ends.
    std::shared_ptr<Scene> start(const std::shared_ptr<Loader>& loader, Match::SceneAfter sceneAfter = nullptr);

    void frameStarting(int frame) override;
    void frameEnded(int frame, const SceneGameMain& round) override;
    void matchEnded(int winner, int frames, const SceneGameMain& round) override;

    // Test seam: where the playback reads its two keys (the runtime's IsKeyDown by default).
    void setKeyReaderForTesting(KeyReader reader) { keyDown_ = std::move(reader); }

    // The screen says what is playing: from the match's first frame the screen log shows kMarkLines (that this
    // is a replay, and the F and P keys) on its rows from kMarkRow, in the left margin between the skill lamps
    // and the figure, and the out-of-step line below them; the pause's page, which fills that margin, shows
    // the out-of-step line alone. The lines go when the match ends.
    static constexpr int kMarkRow = 13;
    static constexpr const char* kMarkLines[] = {"REPLAY", "F: FAST", "P: PAUSE"};
    void showOnScreen() { onScreen_ = true; }
    // Frames to play in the coming update, from the keys.
    int pace();

    const MatchRecord& record() const { return record_; }
    // The frame after which the checksums first differed (-1 while they agree), and whether it has ended.
    int firstDifference() const { return firstDifference_; }
    bool ended() const { return ended_; }
    int winner() const { return winner_; }
    int framesPlayed() const { return framesPlayed_; }
    // Every checksum the playback computed where the record keeps one, in the record's order.
    const std::vector<uint32_t>& checksums() const { return checksums_; }

private:
    void differ(int frame, const std::string& what);
    void restore();
    void showScreenLines(bool matchPaused);

    MatchRecord record_;
    Report report_;
    KeyReader keyDown_;
    bool holding_ = false;
    bool holdKeyWasDown_ = false;
    std::shared_ptr<RecordInputSource> source_;
    std::shared_ptr<InputSource> previousSource_;
    bool wasStepped_ = false;
    int previousClock_ = 0;
    int clock_ = 0;
    bool running_ = false;
    bool ended_ = false;
    int winner_ = -1;
    int framesPlayed_ = 0;
    int firstDifference_ = -1;
    std::vector<uint32_t> checksums_;
    bool onScreen_ = false;
    bool screenShown_ = false;
    bool screenPaused_ = false;
    std::string screenProblem_;
    std::string shownProblem_;
};

// Kavorin.exe -replay FILE [-match N]: reads match N (1 first) of the record and plays it back, then the title.
// A record that cannot be played is one line on the standard error stream, shown on the screen for a few
// seconds (or until the first button after kKeyFrames) before the title; the line names the file as it was given
// (the screen log shows only the file's name when the path cannot fit a screen row).
class ScenePlayback : public Scene {
public:
    static constexpr int kMessageFrames = 300;
    static constexpr int kKeyFrames = 30;

    ScenePlayback(std::shared_ptr<Loader> loader, std::string path, int matchNumber);
    void update() override;
    void loadResources(bool) override {}
    void draw() override {}

    // The line said when the record could not be played ("" while none); the playback once started.
    const std::string& problem() const { return problem_; }
    const std::shared_ptr<Playback>& playback() const { return playback_; }

private:
    std::string path_;
    int matchNumber_;
    bool started_ = false;
    int messageFrames_ = 0;
    std::string problem_;
    std::shared_ptr<Playback> playback_;
};
