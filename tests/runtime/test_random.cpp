// The random generator against reference MT19937 outputs for the 1998 seeding (the expected
// words come from an independent implementation of the reference generator that also
// reproduces the published init_genrand(5489) sequence), across block regenerations, and the
// 0..max mapping of RandomIntImpl.
#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>

#include <vector>

#include "runtime/random.h"

namespace {

struct Reference {
    int index;
    uint32_t value;
};

std::vector<uint32_t> Draw(uint32_t seed, int count) {
    RandomSeedState(seed);
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(RandomNext32());
    return out;
}

// Exit code 10 plus the number of the first five outputs that differ from seed 4357's.
[[noreturn]] void ExitWithMismatchCountOfUnseededStart() {
    const uint32_t expected[5] = {2867219139u, 1585203162u, 3113124129u, 2953900839u, 2463794868u};
    int mismatches = 0;
    for (uint32_t e : expected) mismatches += RandomNext32() != e ? 1 : 0;
    ExitProcess((UINT)(10 + mismatches));
}

}  // namespace

// Other tests in this process seed the generator, so the unseeded start is looked at in a
// child process, where this statement is the first use of the generator.
TEST(RandomGenerator, AnUnseededGeneratorStartsWithSeed4357) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithMismatchCountOfUnseededStart(), ::testing::ExitedWithCode(10), "");
}

TEST(RandomGenerator, MatchesReferenceSequencesAcrossBlocks) {
    struct SeedCase {
        uint32_t seed;
        std::vector<Reference> refs;
    };
    const SeedCase cases[] = {
        {4357,
         {{0, 2867219139u},
          {1, 1585203162u},
          {2, 3113124129u},
          {3, 2953900839u},
          {4, 2463794868u},
          {9, 4112233867u},
          {622, 3161948893u},
          {623, 589403970u},  // last word of the first block
          {624, 1044672925u},  // first word after a regeneration
          {625, 1965277612u},
          {1247, 330565676u},
          {1248, 4125320456u},
          {1249, 249078999u}}},
        {1, {{0, 3556162021u}, {1, 4012392791u}, {2, 221657543u}}},
        {0x80000000u, {{0, 2991138910u}, {1, 1957340754u}, {2, 719236210u}}},
        {0xFFFFFFFFu, {{0, 1255396560u}, {1, 1275255859u}, {2, 2016717621u}}},
    };
    for (const SeedCase& c : cases) {
        std::vector<uint32_t> out = Draw(c.seed, 1250);
        for (const Reference& r : c.refs) EXPECT_EQ(out[(size_t)r.index], r.value) << "seed " << c.seed << " #" << r.index;
    }
}

TEST(RandomGenerator, SeedingAgainRestartsTheSequence) {
    std::vector<uint32_t> a = Draw(777, 700);
    std::vector<uint32_t> b = Draw(777, 700);
    EXPECT_EQ(a, b);
    EXPECT_NE(Draw(778, 700), a);
    // The public seeding form takes an int and seeds with its bits.
    RandomSetSeedImpl(-1);
    EXPECT_EQ(RandomNext32(), 1255396560u);
}

TEST(RandomGenerator, IntInRangeIsTheHighWordOfTheProduct) {
    const int maxes[] = {0, 1, 4, 6, 99, 1000, INT_MAX - 1, INT_MAX, -1};
    for (int max : maxes) {
        std::vector<uint32_t> raw = Draw(4242, 2000);
        RandomSeedState(4242);
        int64_t range = (int64_t)max + 1;
        for (size_t i = 0; i < raw.size(); ++i) {
            int value = RandomIntImpl(max);
            ASSERT_EQ(value, (int)(((uint64_t)raw[i] * (uint64_t)range) >> 32)) << "max " << max << " #" << i;
            if (max >= 0) {
                ASSERT_GE(value, 0) << "max " << max;
                ASSERT_LE(value, max);
            }
        }
    }
    // RandomIntImpl(1) splits the outputs at 2^31.
    std::vector<uint32_t> raw = Draw(99, 300);
    RandomSeedState(99);
    for (uint32_t r : raw) ASSERT_EQ(RandomIntImpl(1), r >= 0x80000000u ? 1 : 0);
}

// A state taken with RandomGetStateImpl and put back gives the same outputs again, across a block regeneration;
// bytes of another size or with a position outside the block are refused and change nothing.
TEST(RandomGenerator, AStatePutBackGivesTheSameOutputsAgainAndBadStatesAreRefused) {
    RandomSeedState(777);
    for (int i = 0; i < 600; ++i) RandomNext32();  // 24 outputs before the block ends
    const int size = RandomGetStateImpl(nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<unsigned char> state(size);
    ASSERT_EQ(size, RandomGetStateImpl(state.data(), size));
    std::vector<uint32_t> first;
    for (int i = 0; i < 100; ++i) first.push_back(RandomNext32());

    ASSERT_EQ(0, RandomSetStateImpl(state.data(), size));
    std::vector<uint32_t> again;
    for (int i = 0; i < 100; ++i) again.push_back(RandomNext32());
    EXPECT_EQ(first, again);

    // Refused: nothing changes, the sequence goes on where it was.
    ASSERT_EQ(0, RandomSetStateImpl(state.data(), size));
    std::vector<unsigned char> badPosition = state;
    for (int k = 1; k <= 12; ++k) badPosition[size - k] = 0xFF;  // the position and flags after the words
    EXPECT_EQ(-1, RandomSetStateImpl(badPosition.data(), size));
    EXPECT_EQ(-1, RandomSetStateImpl(state.data(), size - 1));
    EXPECT_EQ(-1, RandomSetStateImpl(nullptr, size));
    EXPECT_EQ(first[0], RandomNext32());
    // A buffer too small is left alone; the size needed is still given.
    std::vector<unsigned char> small(8, 0xAB);
    EXPECT_EQ(size, RandomGetStateImpl(small.data(), 8));
    EXPECT_EQ(std::vector<unsigned char>(8, 0xAB), small);
}
