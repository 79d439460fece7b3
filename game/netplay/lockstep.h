// The ledger of confirmed words and the checksum comparer under every session. Each side gives its input word for
// frame f + D while it stands at frame f; a frame is confirmed once both sides' words for it are there, so both
// confirm the same frames with the same words (the first D frames with empty words on both sides). Every 60 frames
// both sides compare a checksum of their state; the first frame where they differ is where the two went out of step.
// The session does not drive it directly: the rollback engine (rollback.h) owns one, gives it both sides' words as
// they come, takes the confirmed frames from it (running them, or running ahead on predicted words and putting the
// match back when a confirmed word differs), and puts and compares the check points' checksums through it. A
// session in lockstep mode is the engine never predicting.
//
//     the engine, each tick:  if (ledger.wantsLocal()) ledger.putLocal(word);
//                             received words -> ledger.putRemote(first, words, count)
//                             while (ledger.ready()) { int words[2]; ledger.take(words); a frame confirmed }
//                             at a 60-frame point: ledger.putLocalCheck(frame, checksum); the peer's ->
//                             ledger.putRemoteCheck(...); outOfStepFrame() names the first difference
#pragma once

#include <stdint.h>

#include <deque>
#include <map>

namespace netplay {

enum class LockstepError {
    kNone = 0,
    kNotInOrder,     // remote words that start past the last ones held (a gap: a later packet fills it)
    kFarAhead,       // words or a check further ahead than a peer in step can be
    kBadCheckFrame,  // a check for a frame that is not one of the 60-frame points, or one already passed
    kMissingCheck,   // words came from past a check point whose checksum the peer did not send
};
const char* describeLockstepError(LockstepError error);

constexpr uint32_t kCheckInterval = 60;

class Lockstep {
   public:
    // `reach`: frames further a peer in step may run ahead of this side's confirmed frames than the lockstep's own
    // 2D + 1 (a peer that runs on predicted words: see rollback.h), and as much later its checksums may come.
    Lockstep(int localSide, int delay, uint32_t reach = 0);

    int localSide() const { return localSide_; }
    int delay() const { return delay_; }
    // The next frame to run (frames run so far).
    uint32_t frame() const { return frame_; }

    // True while this side's word for frame() + delay has not been given.
    bool wantsLocal() const { return localEnd() == frame_ + (uint32_t)delay_; }
    // Gives it; returns the frame it belongs to.
    uint32_t putLocal(uint8_t word);
    // The peer's words from firstFrame on. A range may overlap what is held (packets repeat the words not yet
    // acknowledged, and come twice or out of order): only its words past remoteEnd() are taken. One that starts
    // past remoteEnd() is left (kNotInOrder, nothing taken).
    LockstepError putRemote(uint32_t firstFrame, const uint8_t* words, int count);
    // Frames of remote words held beyond frame() (how far ahead the peer's words reach).
    uint32_t remoteEnd() const { return frame_ + (uint32_t)remote_.size(); }
    uint32_t localEnd() const { return frame_ + (uint32_t)local_.size(); }
    // The peer's last word given so far (0 before any).
    uint8_t lastRemoteWord() const { return lastRemote_; }

    bool ready() const { return !local_.empty() && !remote_.empty(); }
    // The words of frame() by side (0 host, 1 joining side); steps to the next frame. Only when ready().
    // kMissingCheck when the words taken came from past a check point the peer gave no checksum for.
    LockstepError take(int words[2]);

    // True when the frame just run (frame() - 1) ends a 60-frame stretch: both sides then give a checksum.
    bool checkDue() const { return frame_ > 0 && frame_ % kCheckInterval == 0 && lastLocalCheck_ != frame_; }
    // This side's checksum of the state after `frame` frames.
    void putLocalCheck(uint32_t frame, uint32_t checksum);
    LockstepError putRemoteCheck(uint32_t frame, uint32_t checksum);
    // The first check point where the two checksums differed, or 0 while they all agreed.
    uint32_t outOfStepFrame() const { return outOfStep_; }
    // Check points where both sides' checksums were compared (and agreed, up to outOfStepFrame).
    uint32_t checksCompared() const { return compared_; }
    // Frames more a check may come after its words (it travels apart from them on a lossy link, and a lost
    // one is sent again a while later).
    void setCheckGrace(uint32_t frames) { checkGrace_ = frames; }

   private:
    // Farthest a peer in step can be: it runs a frame once it has our word for it, and sends D frames ahead.
    uint32_t farthestRemote() const { return frame_ + 2 * (uint32_t)delay_ + 2 + reach_; }
    void compare(uint32_t frame);

    int localSide_;
    int delay_;
    uint32_t reach_;
    uint32_t checkGrace_ = 0;
    uint32_t frame_ = 0;
    uint8_t lastRemote_ = 0;
    std::deque<uint8_t> local_;
    std::deque<uint8_t> remote_;
    std::map<uint32_t, uint32_t> localChecks_;
    std::map<uint32_t, uint32_t> remoteChecks_;
    uint32_t lastLocalCheck_ = 0;
    uint32_t lastRemoteCheck_ = 0;
    uint32_t outOfStep_ = 0;
    uint32_t compared_ = 0;
};

}  // namespace netplay
