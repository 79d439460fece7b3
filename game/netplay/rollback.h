// The frames of a session that may run ahead of the other side's words: each side runs its own word after a local
// delay and, where the other side's word for a frame has not come, predicts it as that side's last word, up to
// kRollbackFrames past the last frame whose both words are known. A word that comes and differs from what was
// predicted for its frame puts the game back to that frame and runs it and those after it again. Outside the stretches
// the caller marks as free to predict (a match's play) it runs in lockstep. Knows neither the network nor the match:
// it says what to run (plan), the caller saves, restores and runs.
//
//     each tick:  while (engine.wantsLocal(delay)) send(engine.putLocal(word), word);
//                 received words -> engine.putRemote(...)
//                 FramePlan plan = engine.plan(speculate);
//                 if (plan.runs) { if (plan.again) restore the state before plan.first;
//                                  run frames plan.first .. plan.first + plan.count() - 1 with wordsOf(frame); }
//                 after each frame f run: if ((f + 1) % 60 == 0) engine.putCheck(f + 1, checksum);
//                 while (engine.takeCheckToSend(&frame, &sum)) send the check;
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

#include "game/netplay/lockstep.h"

namespace netplay {

constexpr int kRollbackFrames = 12;     // R: frames run on predicted words at most, past the confirmed ones
constexpr int kDefaultLocalDelay = 1;   // L when neither side asks for another
constexpr int kSyncWindow = 32;         // time-sync readings averaged before a decision
constexpr int kMaxSyncWaits = 8;        // frames waited at most for one window's lead
constexpr int kSyncSettleMargin = 8;    // readings skipped after a wait beyond the round trip's frames

struct FramePlan {
    bool runs = false;
    uint32_t first = 0;  // the first frame to run; when again > 0, put the state back to before it first
    int again = 0;       // frames run again (first .. first + again - 1) before the new one
    int count() const { return runs ? again + 1 : 0; }
};

enum class HoldReason { kNone, kWords, kSync };

struct RollbackCounters {
    uint32_t framesRun = 0;      // frames run at least once (a frame run again is not counted again)
    uint32_t rollbacks = 0;
    uint64_t framesRunAgain = 0;
    uint32_t mostRunAgain = 0;
    uint32_t lastRunAgain = 0;   // frames the last put-back ran again
    uint32_t syncWaits = 0;
};

class Rollback {
   public:
    // `pageDelay` D starts the streams (its first D frames run with empty words); `lockstepOnly` never predicts.
    Rollback(int localSide, int pageDelay, int matchDelay, bool lockstepOnly);

    int localSide() const { return lockstep_.localSide(); }
    bool lockstepOnly() const { return lockstepOnly_; }
    // The next frame to run (frames run so far, counting only the latest run of each).
    uint32_t present() const { return present_; }
    // Frames whose both words are known.
    uint32_t confirmed() const { return lockstep_.frame(); }
    uint32_t localEnd() const { return lockstep_.localEnd(); }
    uint32_t remoteEnd() const { return lockstep_.remoteEnd(); }
    // Frames before this have run with both sides' known words and will not run again.
    uint32_t settled() const;

    // True while this side's word for present() + delay has not been given (more than once after the delay grew:
    // the gap is filled; never while it shrank, until the present catches up).
    bool wantsLocal(int delay) const { return localEnd() <= present_ + (uint32_t)delay; }
    // Gives it; returns the frame it belongs to.
    uint32_t putLocal(uint8_t word);
    // The peer's words from firstFrame on (one contiguous stream, whatever its delay).
    LockstepError putRemote(uint32_t firstFrame, const uint8_t* words, int count);
    // How far ahead of the other side this side runs as it sees it (frames past the peer's last word), and the
    // figure the peer sent of its own.
    int advance() const { return (int)(present_ - remoteEnd()); }
    void putRemoteAdvance(int advance) {
        remoteAdvance_ = advance;
        remoteAdvanceKnown_ = true;
    }
    // The round trip as measured now: a wait shows in the other side's figure a trip later, so the readings
    // skipped after one span it (and a margin).
    void setRoundTrip(uint32_t roundTripMs);
    int syncSettleSpan() const { return syncSettleSpan_; }

    // What to run now. `speculate`: the next frame may run on a predicted word (the caller can put it back). The
    // frames planned count as run from here on; cutBack when fewer ran.
    FramePlan plan(bool speculate);
    // Why the last plan ran nothing.
    HoldReason holdReason() const { return hold_; }
    // The words frame f runs with by side (known or predicted): frames from settled() to present().
    void wordsOf(uint32_t frame, int words[2]) const;
    // Only the frames before `end` of the last plan ran (the game stopped early): the others run later.
    void cutBack(uint32_t end);

    // This side's checksum of the state after `frame` frames as it ran now (again after a put-back: replaced).
    void putCheck(uint32_t frame, uint32_t checksum);
    // A checksum whose frames have settled, to compare and send (each once, in order).
    bool takeCheckToSend(uint32_t* frame, uint32_t* checksum);
    LockstepError putRemoteCheck(uint32_t frame, uint32_t checksum) {
        return lockstep_.putRemoteCheck(frame, checksum);
    }
    uint32_t outOfStepFrame() const { return lockstep_.outOfStepFrame(); }
    // An error the last putLocal / putRemote found while taking confirmed words (kMissingCheck), else kNone.
    LockstepError takeError() const { return takeError_; }

    // A hash of the words of the settled frames, in order: alike on both sides.
    uint32_t settledWordsHash();

    // For watchers: from now on the settled frames' words and checksums are kept until taken.
    void keepSettled() {
        keepSettled_ = true;
        settledTaken_ = base_;
    }
    // The words of the frames settled since the last call, two a frame (side 0, side 1), and the first one's frame
    // in `first`: each frame once, in order.
    void takeSettledWords(std::vector<uint8_t>& words, uint32_t* first);
    // This side's checksum of a check point whose frames settled (in order, each once), false when none waits.
    bool takeSettledCheck(uint32_t* frame, uint32_t* checksum);

    const RollbackCounters& counters() const { return counters_; }
    Lockstep& lockstep() { return lockstep_; }
    const Lockstep& lockstep() const { return lockstep_; }

   private:
    struct Frame {
        uint8_t local = 0;
        uint8_t remote = 0;        // known (frames before confirmed) or the one used
        bool remoteKnown = false;
    };
    Frame& at(uint32_t frame) { return frames_[frame - base_]; }
    const Frame& at(uint32_t frame) const { return frames_[frame - base_]; }
    void ensure(uint32_t end);
    void takeConfirmed();
    void dropSettled();

    Lockstep lockstep_;
    bool lockstepOnly_;
    uint32_t present_ = 0;
    uint32_t base_ = 0;          // frames_[0] is this frame
    std::deque<Frame> frames_;
    uint32_t keepFrom_ = 0;            // the last plan's first frame: its words are asked while it runs
    uint32_t againFrom_ = UINT32_MAX;  // the first frame run on a word now known to be other than predicted
    std::map<uint32_t, uint32_t> checks_;  // this side's checksums not yet sent, by frame
    uint32_t hashedTo_ = 0;
    uint32_t wordsHash_ = 2166136261u;
    bool keepSettled_ = false;
    uint32_t settledTaken_ = 0;               // frames whose words were taken
    std::vector<uint8_t> settledWords_;       // dropped frames' words from settledTaken_ on, not yet taken
    std::deque<std::pair<uint32_t, uint32_t>> settledChecks_;  // checks sent, not yet taken
    int remoteAdvance_ = 0;
    bool remoteAdvanceKnown_ = false;  // no sync before the peer's first figure
    uint32_t framesRunBefore_ = 0;     // the count before the last plan (a cut-back goes back to it)
    bool waitedLast_ = false;
    int syncSum_ = 0;      // the time-sync readings of the window so far
    int syncSamples_ = 0;
    int syncOwed_ = 0;     // frames still to wait for the last window's lead
    int syncSettle_ = 0;   // readings still to skip after the last wait
    int syncSettleSpan_ = kSyncWindow / 2;  // until a round trip is known
    HoldReason hold_ = HoldReason::kNone;
    LockstepError takeError_ = LockstepError::kNone;
    RollbackCounters counters_;
};

}  // namespace netplay
