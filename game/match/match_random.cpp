// The match generator: the standard Mersenne Twister engine with the runtime's 0..max mapping.
#include "game/match/match_random.h"

#include "game/match/match_state.h"

MatchRandom matchRandom;

void MatchRandom::seed(uint32_t value) {
    words_[0] = value;
    for (int i = 1; i < kWords; ++i) words_[i] = 1812433253u * (words_[i - 1] ^ (words_[i - 1] >> 30)) + i;
    // Setting the index to kWords makes the first next() twist before it reads any word.
    index_ = kWords;
    seed_ = value;
    draws_ = 0;
}

void MatchRandom::twist() {
    constexpr int kShift = 397;
    for (int i = 0; i < kWords; ++i) {
        // The top bit of word i joins the low 31 bits of the next word, and the index wraps at
        // kWords.
        const uint32_t y = (words_[i] & 0x80000000u) | (words_[(i + 1) % kWords] & 0x7FFFFFFFu);
        words_[i] = words_[(i + kShift) % kWords] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    index_ = 0;
}

int MatchRandom::next(int max) {
    if (index_ >= kWords) twist();
    uint32_t r = words_[index_++];
    r ^= r >> 11;
    r ^= (r << 7) & 0x9D2C5680u;
    r ^= (r << 15) & 0xEFC60000u;
    r ^= r >> 18;
    ++draws_;
    // max + 1 in 64 bits, as RandomInt: max = INT_MAX does not wrap; max = -1 gives 0.
    const int64_t product = static_cast<int64_t>(r) * (static_cast<int64_t>(max) + 1);
    return static_cast<int>(product >> 32);
}

void MatchRandom::walkState(MatchStateVisitor& v) {
    v.rule("seed", seed_);
    v.rule("draws", draws_);
    // The engine words are walked as raw bytes, and the index is held within 0 to kWords.
    v.visitBytes("engine words", reinterpret_cast<uint8_t*>(words_), sizeof(words_));
    v.held("engine index", index_, 0, kWords);
}
