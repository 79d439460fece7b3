// Recording: every match of a run goes into one record file (-record FILE), appended whole or not at all.
//
//     std::string problem = startRecording("matches.rec");   // "" or why nothing will be recorded
//     ...                                                    // every match that starts is recorded
//     stopRecording();                                       // writes what is still pending
//
// The file is written under a temporary name ("FILE.tmp") and then moved over FILE, so a crash or a full disk
// leaves the file as it was before the match. A match that cannot be written stays in memory and goes out with
// the next match's write (or at stopRecording); each failure is one line on the standard error stream.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/replay/match_record.h"

class RecordFileWriter {
public:
    explicit RecordFileWriter(std::string path) : path_(std::move(path)) {}

    // Reads the file when it is there: a match record is appended to; anything else is never touched. "" or the
    // problem.
    std::string open();
    // Appends one match and writes the file. "" or the problem (the match stays pending).
    std::string append(const MatchRecord& record);
    // Writes what is pending; "" when nothing is or the write worked.
    std::string flush();
    // Matches appended but not yet in the file.
    int pending() const { return pending_; }
    int matches() const { return matches_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<uint8_t> contents_;
    int matches_ = 0;
    int pending_ = 0;
};

// Watches one match and hands its record to the writer when it ends.
class MatchRecorder : public MatchObserver {
public:
    MatchRecorder(const Match& match, std::shared_ptr<RecordFileWriter> writer);

    void frameStarting(int frame) override;
    void frameEnded(int frame, const SceneGameMain& round) override;
    void matchEnded(int winner, int frames, const SceneGameMain& round) override;

    // The record so far (complete once the match has ended).
    const MatchRecord& record() const { return record_; }

private:
    std::shared_ptr<RecordFileWriter> writer_;
    MatchRecord record_;
    // Kept whole until the end: a network match put back to an earlier frame runs it again, and what was recorded
    // from that frame on goes.
    std::vector<RecordFrame> frames_;
    std::vector<int> frameStarts_;
};

// Records every match that starts from now on into `path`. "" or why nothing will be recorded (then nothing is).
std::string startRecording(const std::string& path);
// Ends recording: writes anything pending (a line on failure) and lets go of the file.
void stopRecording();
// The writer of the recording running now (null when none); for tests.
std::shared_ptr<RecordFileWriter> currentRecordWriter();
