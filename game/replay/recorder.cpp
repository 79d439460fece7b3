// The recorder: one MatchRecorder per match, one RecordFileWriter per run.
#include "game/replay/recorder.h"

#include <windows.h>

#include <stdio.h>

#include "game/match/match_state.h"
#include "game/shell/frame.h"
#include "game/shell/input_poll.h"

namespace {

// The writer of the recording running now: startRecording sets it and stopRecording flushes and
// clears it, so at most one is held here at a time.
std::shared_ptr<RecordFileWriter> activeWriter;

// Gets the system's message for a Windows error code and trims any trailing newlines, carriage
// returns, spaces and dots. When FormatMessageA gives nothing, the result is "system error N"
// instead.
std::string systemError(DWORD code) {
    char text[256] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof(text), nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = '\0';
    return n > 0 ? std::string(text) : "system error " + std::to_string(code);
}

// Writes `bytes` to `path` through "path.tmp": the old file stays whole until the new one is.
std::string writeReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot create " + temporary + ": " + systemError(GetLastError());
    std::string problem;
    size_t done = 0;
    // Writes in pieces of at most 1 MiB (1u << 20 bytes), so each count fits a DWORD; 2.5 MiB goes
    // as 1 MiB, 1 MiB, then 0.5 MiB. The loop stops at the first failed or short write because
    // `problem` is then set.
    while (done < bytes.size() && problem.empty()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written != chunk)
            problem = "cannot write " + temporary + ": " + systemError(GetLastError());
        done += written;
    }
    // The data is flushed to disk before the move, so the file that replaces `path` is complete.
    if (problem.empty() && !FlushFileBuffers(file))
        problem = "cannot write " + temporary + ": " + systemError(GetLastError());
    // Closed in every case, before either the move or the delete of the temporary file.
    CloseHandle(file);
    if (problem.empty() && !MoveFileExA(temporary.c_str(), path.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        problem = "cannot replace " + path + ": " + systemError(GetLastError());
    // The move is the last step, so on any failure `path` keeps its old contents and only the
    // temporary file is removed.
    if (!problem.empty()) DeleteFileA(temporary.c_str());
    return problem;
}

// Flushed at once so the line shows even if the program stops soon after.
void say(const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

}  // namespace

// Resets all state first, so the same writer can be opened again. When GetFileAttributesA fails,
// the file counts as new: contents_ stays empty and the first append creates it. An existing
// record's bytes are kept in contents_ and its matches counted. On a parse problem contents_ is
// cleared and the problem returned.
std::string RecordFileWriter::open() {
    contents_.clear();
    matches_ = 0;
    pending_ = 0;
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";  // a new file
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_ + " is a folder";
    const std::string unread = readWholeFile(path_, contents_);
    if (!unread.empty()) return path_ + " " + unread;
    const std::string problem = countMatchRecords(contents_, matches_);
    if (!problem.empty()) {
        contents_.clear();
        return path_ + " is there but is no match record we can add to (" + problem + ")";
    }
    return "";
}

// The match's chunk joins the whole file's bytes in memory, and the whole file is rewritten. If
// that write fails, pending_ stays raised and the bytes stay in contents_, so the next append or
// flush carries this match too.
std::string RecordFileWriter::append(const MatchRecord& record) {
    appendMatchChunk(record, contents_);
    ++matches_;
    ++pending_;
    return flush();
}

// pending_ is cleared only after the replace worked; with nothing pending no write happens.
std::string RecordFileWriter::flush() {
    if (pending_ == 0) return "";
    const std::string problem = writeReplacing(path_, contents_);
    if (problem.empty()) pending_ = 0;
    return problem;
}

MatchRecorder::MatchRecorder(const Match& match, std::shared_ptr<RecordFileWriter> writer)
    : writer_(std::move(writer)) {
    record_.settings = match.settings();
}

// Negative frames are ignored. A frame below the count already recorded means the match was put
// back, so everything from that frame on is dropped, together with checksums taken after it. From
// 10 frames back to frame 6: 6 frames stay, plus 6 / kChecksumEvery checksums, the ones taken
// after frames 0-5.
void MatchRecorder::frameStarting(int frame) {
    if (frame < 0) return;
    if ((size_t)frame < frames_.size()) {
        frames_.resize((size_t)frame);
        frameStarts_.resize((size_t)frame);
        record_.checksums.resize((size_t)(frame / kChecksumEvery));
    }
    if (frame == 0) {
        // The words the first frame sees as the previous ones (a press is a bit new against them).
        record_.wordsAtStart[0] = inputPrevious[0];
        record_.wordsAtStart[1] = inputPrevious[1];
    }
    RecordFrame f;
    f.words[0] = inputCurrent[0];
    f.words[1] = inputCurrent[1];
    const int start = currentFrameStart();
    // Frame 0 stores its start as clockStart instead of a step. A first frame seen above 0, with
    // no earlier start, gets the default step.
    if (frame == 0 || frameStarts_.empty()) {
        if (frame == 0) record_.clockStart = start;
        f.clockStep = kFrameMilliseconds;  // not used: the clock start stands for it
    } else {
        // Unsigned subtraction keeps the step right when the millisecond count wraps: from
        // 0xFFFFFFF0 to 4 gives 20.
        f.clockStep = static_cast<int>(static_cast<unsigned>(start) - static_cast<unsigned>(frameStarts_.back()));
    }
    frames_.push_back(f);
    frameStarts_.push_back(start);
}

void MatchRecorder::frameEnded(int frame, const SceneGameMain& round) {
    // A checksum follows frames kChecksumEvery-1, 2*kChecksumEvery-1 and so on; checksums[i] is
    // taken after frame (i+1)*kChecksumEvery-1.
    if ((frame + 1) % kChecksumEvery == 0) record_.checksums.push_back(matchChecksum(round));
}

void MatchRecorder::matchEnded(int winner, int frames, const SceneGameMain& round) {
    // The final checksum is added even when the last frame already got one. The frames are then
    // encoded starting from wordsAtStart.
    record_.checksums.push_back(matchChecksum(round));
    record_.frames = static_cast<uint32_t>(frames);
    record_.winner = winner;
    FrameEncoder encoder(record_.wordsAtStart);
    for (const RecordFrame& f : frames_) encoder.add(f);
    record_.frameData = encoder.finish();
    // Without a writer, the record is only kept for record().
    if (!writer_) return;
    const std::string problem = writer_->append(record_);
    if (!problem.empty()) say("record: " + problem + "; the match is kept and written with the next one");
}

std::string startRecording(const std::string& path) {
    // Any recording already running is flushed and ended first. So when open fails, nothing
    // records at all.
    stopRecording();
    auto writer = std::make_shared<RecordFileWriter>(path);
    const std::string problem = writer->open();
    if (!problem.empty()) return problem;
    activeWriter = writer;
    // The listener holds its own reference to the writer, and each match that starts gets a new
    // MatchRecorder sharing it.
    setMatchStartListener([writer](Match& match) {
        match.addObserver(std::make_shared<MatchRecorder>(match, writer));
    });
    return "";
}

void stopRecording() {
    if (!activeWriter) return;
    // The listener is cleared first, so no new match gets a recorder bound to this writer.
    setMatchStartListener(nullptr);
    const std::string problem = activeWriter->flush();
    if (!problem.empty())
        say("record: " + problem + "; " + std::to_string(activeWriter->pending()) + " matches are lost");
    activeWriter.reset();
}

std::shared_ptr<RecordFileWriter> currentRecordWriter() { return activeWriter; }
