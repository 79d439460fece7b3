// The match's own random numbers. Everything a rule draws (the first pieces, the queue, garbage holes, a skill's
// columns) comes from here; looks (idle poses, stars and beams, the result picture, the menus) draw from the
// runtime's generator. A match seeds this generator from its settings before its first scene is built, so the
// match is a function of its seed, its settings and the input words, whatever the menus drew before it.
#pragma once

#include <stdint.h>

class MatchStateVisitor;

class MatchRandom {
public:
    MatchRandom() { seed(5489u); }
    // Restarts the sequence of `seed`.
    void seed(uint32_t seed);
    // Uniform in 0..max (max >= 0): the high 32 bits of a 32-bit output times max + 1, as the runtime's own.
    int next(int max);

    uint32_t seedValue() const { return seed_; }
    // Outputs taken since the seeding: with the seed, the whole state of the generator.
    uint32_t draws() const { return draws_; }
    // The match state's walk (game/match/match_state.h): the seed and draws are rule values, the engine's words
    // are held by snapshots.
    void walkState(MatchStateVisitor& v);

private:
    static constexpr int kWords = 624;
    void twist();

    // The standard's 32-bit Mersenne Twister (std::mt19937, whose outputs the standard fixes), kept here as plain
    // words so that a snapshot holds the same bytes on every build (the library's engine holds a size_t).
    uint32_t words_[kWords];
    int index_ = kWords;  // the next word to temper; kWords: a twist is due
    uint32_t seed_ = 5489u;
    uint32_t draws_ = 0;
};

// The one generator of the match being played (matches are played one at a time).
extern MatchRandom matchRandom;

// A rule's draw: matchRandom.next(max).
inline int matchRandomInt(int max) { return matchRandom.next(max); }
