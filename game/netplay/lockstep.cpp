// The lockstep's bookkeeping: two queues of words from the frame now on, and the checksums of both sides by
// check point until both are there.
#include "game/netplay/lockstep.h"

namespace netplay {

const char* describeLockstepError(LockstepError error) {
    switch (error) {
    case LockstepError::kNone:
        return "no error";
    case LockstepError::kNotInOrder:
        return "input words out of order";
    case LockstepError::kFarAhead:
        return "a frame far ahead";
    case LockstepError::kBadCheckFrame:
        return "a checksum for a wrong frame";
    case LockstepError::kMissingCheck:
        return "a checksum that never came";
    }
    return "?";
}

// Both queues start with D zero words, so the first D frames confirm with empty words on both
// sides, and localEnd() starts at D, so the first local word asked for is for frame D.
Lockstep::Lockstep(int localSide, int delay, uint32_t reach) : localSide_(localSide), delay_(delay), reach_(reach) {
    local_.assign((size_t)delay, 0);
    remote_.assign((size_t)delay, 0);
}

// The word belongs to the frame just past those held: with delay 3 at frame 0, the first call
// returns 3.
uint32_t Lockstep::putLocal(uint8_t word) {
    const uint32_t frame = localEnd();
    local_.push_back(word);
    return frame;
}

// Only the part past remoteEnd() is appended. With end 10 and a range of 5 from frame 8, last is
// 13, and words[2..4] become frames 10 to 12.
LockstepError Lockstep::putRemote(uint32_t firstFrame, const uint8_t* words, int count) {
    const uint32_t end = remoteEnd();
    if (firstFrame > end) return LockstepError::kNotInOrder;
    const uint64_t last = (uint64_t)firstFrame + (uint64_t)(count < 0 ? 0 : count);
    if (count < 0 || last > farthestRemote()) return LockstepError::kFarAhead;
    // This also returns for count 0, so words[count - 1] below is never read before the range.
    if (last <= end) return LockstepError::kNone;  // all known already
    remote_.insert(remote_.end(), words + (end - firstFrame), words + count);
    lastRemote_ = words[count - 1];
    return LockstepError::kNone;
}

// Only the oldest unanswered local check is tested. With delay 3, reach 0 and no grace, a point at
// 60 with no remote checksum fails on the take that reaches frame 64.
LockstepError Lockstep::take(int words[2]) {
    const int local = local_.front();
    const int remote = remote_.front();
    local_.pop_front();
    remote_.pop_front();
    words[localSide_] = local;
    words[1 - localSide_] = remote;
    ++frame_;
    // The peer sends a point's checksum before its words for the frames D after the point: frames up to here
    // came with it.
    if (!localChecks_.empty() && frame_ > localChecks_.begin()->first + (uint32_t)delay_ + reach_ + checkGrace_) {
        return LockstepError::kMissingCheck;
    }
    return LockstepError::kNone;
}

void Lockstep::putLocalCheck(uint32_t frame, uint32_t checksum) {
    lastLocalCheck_ = frame;
    localChecks_[frame] = checksum;
    compare(frame);
}

LockstepError Lockstep::putRemoteCheck(uint32_t frame, uint32_t checksum) {
    // This rejects frame 0, frames that are not 60-frame points, and repeated or older points, so
    // each point is stored once.
    if (frame == 0 || frame % kCheckInterval != 0 || frame <= lastRemoteCheck_) return LockstepError::kBadCheckFrame;
    if (frame > farthestRemote()) return LockstepError::kFarAhead;
    lastRemoteCheck_ = frame;
    remoteChecks_[frame] = checksum;
    compare(frame);
    return LockstepError::kNone;
}

// This acts only once both checksums of a point are there. It keeps the first mismatch and erases
// both entries, so the maps hold only unanswered points.
void Lockstep::compare(uint32_t frame) {
    const auto local = localChecks_.find(frame);
    const auto remote = remoteChecks_.find(frame);
    if (local == localChecks_.end() || remote == remoteChecks_.end()) return;
    if (local->second != remote->second && outOfStep_ == 0) outOfStep_ = frame;
    ++compared_;
    localChecks_.erase(local);
    remoteChecks_.erase(remote);
}

}  // namespace netplay
