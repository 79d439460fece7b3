// The match generator: the standard Mersenne Twister engine with the runtime's 0..max mapping.
#include "game/match/match_random.h"

#include <type_traits>

#include "game/match/match_state.h"

MatchRandom matchRandom;

void MatchRandom::seed(uint32_t value) {
    engine_.seed(value);
    seed_ = value;
    draws_ = 0;
}

int MatchRandom::next(int max) {
    const uint32_t r = static_cast<uint32_t>(engine_());
    ++draws_;
    // max + 1 in 64 bits, as RandomInt: max = INT_MAX does not wrap; max = -1 gives 0.
    const int64_t product = static_cast<int64_t>(r) * (static_cast<int64_t>(max) + 1);
    return static_cast<int>(product >> 32);
}

void MatchRandom::transfer(MatchStateTransfer& t) {
    // The engine's state as it lies in memory: a snapshot is read back by the program that wrote it.
    static_assert(std::is_trivially_copyable<std::mt19937>::value, "the engine is copied as bytes");
    t.raw(&engine_, sizeof(engine_));
    t.value(seed_);
    t.value(draws_);
}
