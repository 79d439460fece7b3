// The predicting frame engine: the words of the frames not yet settled, what was predicted for them, the put-back
// when a word differs, the time sync, and this side's checksums until their frames have settled.
#include "game/netplay/rollback.h"

namespace netplay {

namespace {

uint32_t mix(uint32_t hash, uint32_t value) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

// How far a peer that predicts may run past our confirmed frames beyond the lockstep's own reach: its R, and its
// local delay once on each side of the stream.
uint32_t reachFor(int matchDelay, bool lockstepOnly) {
    return lockstepOnly ? 0u : 2u * (uint32_t)kRollbackFrames + 2u * (uint32_t)matchDelay;
}

}  // namespace

Rollback::Rollback(int localSide, int pageDelay, int matchDelay, bool lockstepOnly)
    : lockstep_(localSide, pageDelay, reachFor(matchDelay, lockstepOnly)), lockstepOnly_(lockstepOnly) {
    takeConfirmed();  // the first D frames' empty words
}

void Rollback::setRoundTrip(uint32_t roundTripMs) {
    // Bounded: a figure from a hostile or broken link cannot stop the sync for long.
    const uint32_t ms = roundTripMs < 2000 ? roundTripMs : 2000;
    syncSettleSpan_ = (int)((ms + 11) / 12) + kSyncSettleMargin;
}

uint32_t Rollback::settled() const {
    uint32_t end = present_ < confirmed() ? present_ : confirmed();
    return againFrom_ < end ? againFrom_ : end;
}

void Rollback::ensure(uint32_t end) {
    while (base_ + (uint32_t)frames_.size() < end) frames_.push_back(Frame());
}

uint32_t Rollback::putLocal(uint8_t word) {
    const uint32_t frame = lockstep_.putLocal(word);
    ensure(frame + 1);
    at(frame).local = word;
    takeConfirmed();
    return frame;
}

LockstepError Rollback::putRemote(uint32_t firstFrame, const uint8_t* words, int count) {
    const LockstepError error = lockstep_.putRemote(firstFrame, words, count);
    if (error == LockstepError::kNone) takeConfirmed();
    return error;
}

void Rollback::takeConfirmed() {
    while (lockstep_.ready()) {
        const uint32_t frame = lockstep_.frame();
        int words[2];
        const LockstepError error = lockstep_.take(words);
        if (error != LockstepError::kNone && takeError_ == LockstepError::kNone) takeError_ = error;
        ensure(frame + 1);
        Frame& f = at(frame);
        const uint8_t remote = (uint8_t)words[1 - localSide()];
        // A frame run on a prediction that turns out other: it and every frame after it run again.
        if (frame < present_ && f.remote != remote && frame < againFrom_) againFrom_ = frame;
        f.remote = remote;
        f.remoteKnown = true;
    }
}

void Rollback::dropSettled() {
    const uint32_t limit = settled() < keepFrom_ ? settled() : keepFrom_;
    while (base_ < limit && !frames_.empty()) {
        const Frame& f = frames_.front();
        const int words[2] = {localSide() == 0 ? f.local : f.remote, localSide() == 0 ? f.remote : f.local};
        wordsHash_ = mix(mix(wordsHash_, (uint32_t)words[0]), (uint32_t)words[1]);
        if (keepSettled_ && base_ == settledTaken_ + (uint32_t)(settledWords_.size() / 2)) {
            settledWords_.push_back((uint8_t)words[0]);
            settledWords_.push_back((uint8_t)words[1]);
        }
        frames_.pop_front();
        ++base_;
    }
}

uint32_t Rollback::settledWordsHash() {
    dropSettled();
    uint32_t hash = wordsHash_;
    for (uint32_t frame = base_; frame < settled(); ++frame) {
        int words[2];
        wordsOf(frame, words);
        hash = mix(mix(hash, (uint32_t)words[0]), (uint32_t)words[1]);
    }
    return hash;
}

void Rollback::takeSettledWords(std::vector<uint8_t>& words, uint32_t* first) {
    *first = settledTaken_;
    words.swap(settledWords_);
    settledWords_.clear();
    uint32_t next = settledTaken_ + (uint32_t)(words.size() / 2);
    // The settled frames still held (dropped later, when they are skipped).
    for (; next < settled() && next >= base_; ++next) {
        int pair[2];
        wordsOf(next, pair);
        words.push_back((uint8_t)pair[0]);
        words.push_back((uint8_t)pair[1]);
    }
    settledTaken_ = next;
}

bool Rollback::takeSettledCheck(uint32_t* frame, uint32_t* checksum) {
    if (settledChecks_.empty()) return false;
    *frame = settledChecks_.front().first;
    *checksum = settledChecks_.front().second;
    settledChecks_.pop_front();
    return true;
}

FramePlan Rollback::plan(bool speculate) {
    dropSettled();
    hold_ = HoldReason::kNone;
    const bool predict = speculate && !lockstepOnly_;
    const uint32_t known = confirmed();
    const bool wordsThere = present_ < localEnd() &&
                            (present_ < known || (predict && present_ < known + (uint32_t)kRollbackFrames));
    if (!wordsThere) {
        hold_ = HoldReason::kWords;
        return FramePlan();
    }
    // Time sync: each side's figure counts the frames it runs past the other's last word; half their difference is
    // how far this side runs ahead. The figures come a trip late and jitter with the link, so one reading says
    // little: their mean over a window decides how many frames to wait. Readings are taken only while nothing is
    // owed and a while after the last wait (until the figures show it): readings of a lead already being waited
    // off would have it waited twice, and the two sides would end up waiting in turn. The waits are spread out,
    // never two in a row.
    if (predict && remoteAdvanceKnown_) {
        if (syncOwed_ == 0 && syncSettle_ > 0) {
            --syncSettle_;
        } else if (syncOwed_ == 0) {
            syncSum_ += advance() - remoteAdvance_;
            if (++syncSamples_ >= kSyncWindow) {
                const int ahead = syncSum_ / (2 * syncSamples_);
                syncOwed_ = ahead < 1 ? 0 : ahead < kMaxSyncWaits ? ahead : kMaxSyncWaits;
                syncSum_ = 0;
                syncSamples_ = 0;
            }
        }
        if (syncOwed_ > 0 && !waitedLast_) {
            if (--syncOwed_ == 0) syncSettle_ = syncSettleSpan_;
            waitedLast_ = true;
            hold_ = HoldReason::kSync;
            ++counters_.syncWaits;
            return FramePlan();
        }
    }
    waitedLast_ = false;
    FramePlan plan;
    plan.runs = true;
    plan.first = againFrom_ < present_ ? againFrom_ : present_;
    plan.again = (int)(present_ - plan.first);
    ensure(present_ + 1);
    const uint8_t predicted = lockstep_.lastRemoteWord();
    for (uint32_t frame = plan.first; frame <= present_; ++frame) {
        Frame& f = at(frame);
        if (!f.remoteKnown) f.remote = predicted;
    }
    ++present_;
    againFrom_ = UINT32_MAX;
    keepFrom_ = plan.first;
    framesRunBefore_ = counters_.framesRun;
    if (present_ > counters_.framesRun) counters_.framesRun = present_;
    if (plan.again > 0) {
        ++counters_.rollbacks;
        counters_.lastRunAgain = (uint32_t)plan.again;
        counters_.framesRunAgain += (uint64_t)plan.again;
        if ((uint32_t)plan.again > counters_.mostRunAgain) counters_.mostRunAgain = (uint32_t)plan.again;
        // The states after the frames run again are computed again.
        checks_.erase(checks_.upper_bound(plan.first), checks_.end());
    }
    return plan;
}

void Rollback::wordsOf(uint32_t frame, int words[2]) const {
    words[0] = words[1] = 0;
    if (frame < base_ || frame >= base_ + (uint32_t)frames_.size()) return;
    const Frame& f = at(frame);
    words[localSide()] = f.local;
    words[1 - localSide()] = f.remote;
}

void Rollback::cutBack(uint32_t end) {
    if (end >= present_ || end < keepFrom_) return;
    present_ = end;
    counters_.framesRun = framesRunBefore_ > end ? framesRunBefore_ : end;
    if (againFrom_ >= end) againFrom_ = UINT32_MAX;
    checks_.erase(checks_.upper_bound(end), checks_.end());
}

void Rollback::putCheck(uint32_t frame, uint32_t checksum) {
    // Frames of the plan running now: their confirmation may have settled them already, their checks still count.
    if (frame > present_ || frame <= keepFrom_) return;
    checks_[frame] = checksum;
}

bool Rollback::takeCheckToSend(uint32_t* frame, uint32_t* checksum) {
    if (checks_.empty() || checks_.begin()->first > settled()) return false;
    *frame = checks_.begin()->first;
    *checksum = checks_.begin()->second;
    checks_.erase(checks_.begin());
    lockstep_.putLocalCheck(*frame, *checksum);
    if (keepSettled_) settledChecks_.emplace_back(*frame, *checksum);
    return true;
}

}  // namespace netplay
