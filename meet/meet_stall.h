// This program's own stalls: a loop that services a peer every few milliseconds and then did not for a second or
// more stood still itself (a scene loading, the machine busy). The peer was not silent to it meanwhile, and what it
// sent waits unread: whoever judges the peer's silence (or a connect's limit) shifts its clock by the gap. The
// session, the game's datagram link and the meeting client each keep one per clock they judge by.
#pragma once

#include <stdint.h>

namespace meet {

class OwnStall {
   public:
    // A gap between two services this long is the program's own stall.
    static constexpr uint32_t kLimitMs = 1000;

    // Notes a service at `nowMs`: the gap since the one before when it was a stall of our own, else 0 (the first
    // service too).
    uint32_t note(uint32_t nowMs) {
        const uint32_t gap = served_ ? nowMs - lastMs_ : 0;
        served_ = true;
        lastMs_ = nowMs;
        return gap > kLimitMs ? gap : 0;
    }
    // Whether a service has been noted yet, and when the last was.
    bool served() const { return served_; }
    uint32_t lastMs() const { return lastMs_; }

   private:
    bool served_ = false;
    uint32_t lastMs_ = 0;
};

}  // namespace meet
