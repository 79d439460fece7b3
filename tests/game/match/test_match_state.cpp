// The match state's one walk: every value a snapshot puts back is read by the checksum unless the walk holds it as a
// look (and the looks are the ones named here), a restore that fails anywhere in a snapshot leaves the match as it
// was to the byte, and the match generator gives the standard engine's numbers.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/skills/skill.h"
#include "game/skills/skill_name.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"

namespace {

class NoWords : public InputSource {
public:
    void read(int words[2]) override { words[0] = words[1] = 0; }
};

// The name of an entry with the parts' numbers taken out ("side 1 / beam 3 / x" gives "side / beam / x").
std::string WithoutNumbers(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ' ' && i + 1 < name.size() && isdigit(static_cast<unsigned char>(name[i + 1]))) {
            ++i;
            while (i + 1 < name.size() && isdigit(static_cast<unsigned char>(name[i + 1]))) ++i;
            continue;
        }
        out += name[i];
    }
    return out;
}

// The values the checksum leaves out on purpose: looks that may differ between two runs of a match, and what lies
// between two frames. A value the walk holds that is not here is a rule value the checksum would not see.
const std::set<std::string> kHeldValues = {
    // the snapshot's shape
    "side / skill class", "side / skill level", "banner shown",
    // the round's looks and the input words between frames
    "pulse", "pulse step", "music level", "music title / phase", "music title / y", "music title / counter",
    "music title / alpha", "inputCurrent", "inputPrevious", "cpuInputIgnored",
    // the generators' inner states (the match generator's seed and draws are rule values)
    "engine words", "engine index", "looks generator size", "looks generator",
    // a side's figure frame and its skill background's clock and counters
    "side / faceFrame", "side / skill background / start time", "side / skill background / a",
    "side / skill background / b", "side / skill background / c", "side / skill background / count",
    "side / skill background / angle", "side / skill background / scroll",
    // the banner, a look
    "banner / side", "banner / phase", "banner / x", "banner / y", "banner / vx", "banner / vy", "banner / width",
    "banner / height", "banner / scale", "banner / alpha", "banner / scaleStep", "banner / alphaStep",
    "banner / image", "banner / lineX",
};

// Of each skill class, the values held as looks (positions in floating point, frames of figures that follow the
// clock); the rest of a skill's values are rule values.
struct SkillLooks {
    const char* className;
    std::set<std::string> held;
};
const SkillLooks kSkillLooks[] = {
    {"SkillPobb", {"x", "y"}},
    {"SkillOrrant", {"x", "y"}},
    {"SkillCorvane", {"ring frame", "figure frame"}},
    {"SkillGrakel", {"beam / x", "beam / y", "beam / colour", "star / x", "star / y"}},
    {"SkillCopy", {"scale"}},
    {"SkillDoll",
     {"knife / angle", "knife / centre x", "knife / centre y", "knife / spare", "knife / x", "knife / y",
      "knife / vx", "knife / vy", "knife / target x", "knife / target y"}},
};

// Notes the names and kinds of what a walk visits, with the parts it is in.
class Listing : public MatchStateVisitor {
public:
    struct Item {
        std::string name;
        bool rule;
    };
    void visitInt(const char* n, Kind k, int&, int, int) override { add(n, k == Kind::kRule); }
    void visitBool(const char* n, Kind k, bool&) override { add(n, k == Kind::kRule); }
    void visitUint(const char* n, Kind k, uint32_t&) override { add(n, k == Kind::kRule); }
    void visitInts(const char* n, Kind k, int*, size_t) override { add(n, k == Kind::kRule); }
    void visitDouble(const char* n, double&) override { add(n, false); }
    void visitBytes(const char* n, uint8_t*, size_t) override { add(n, false); }
    void visitSetBytes(const char* n, uint8_t*, size_t, bool (*)(const uint8_t*, size_t)) override {
        add(n, false);
    }
    void visitFixed(const char* n, int) override { add(n, true); }
    void enter(const char* part, int) override { parts.push_back(part); }
    void leave() override { parts.pop_back(); }

    std::vector<Item> items;
    std::vector<std::string> parts;

private:
    void add(const char* name, bool rule) {
        std::string full;
        for (const std::string& p : parts) full += p + " / ";
        items.push_back({full + name, rule});
    }
};

class MatchStateTest : public SteppedGameTest {
protected:
    void SetUp() override {
        SteppedGameTest::SetUp();
        resetOptionValues();
        resetInput();
        previousSource = setInputSource(std::make_shared<NoWords>());
        SkillName::clearCurrent();  // a banner an earlier case's match left
    }
    void TearDown() override {
        setSnapshotLeavesOutForTesting(SnapshotLeaveOut::kNone);
        if (CurrentRound() != nullptr) game->startScene(std::make_shared<SceneTitle>(game->loaderPointer()));
        setInputSource(previousSource);
        resetInput();
        resetOptionValues();
    }

    SceneGameMain* CurrentRound() {
        return dynamic_cast<SceneGameMain*>(game->controller().currentScene().get());
    }

    // The computer against itself, rules only.
    SceneGameMain* StartMatch(int character0, int character1, uint32_t seed) {
        cpuLevel = 2;
        RandomSetSeed(static_cast<int>(seed));
        std::shared_ptr<SceneGameMain> first = SceneGameMain::makeComputerOnBothSidesForTesting(
            character0, character1, 0, 0, 0, game->loaderPointer());
        first->setDrawingEnabledForTesting(false);
        game->startScene(first);
        return CurrentRound();
    }

    void Step() {
        pollInput();
        game->controller().update();
    }

    // Steps until `done` holds in the current round (false when the match ends or `frames` pass first).
    bool StepUntil(const std::function<bool(const SceneGameMain&)>& done, int frames) {
        for (int i = 0; i < frames; ++i) {
            SceneGameMain* round = CurrentRound();
            if (round == nullptr) return false;
            if (done(*round)) return true;
            Step();
        }
        return false;
    }

    std::shared_ptr<InputSource> previousSource;
};

bool SkillRuns(const SceneGameMain& r) {
    return r.state() == SceneGameMain::kPlay && (r.player(0)->skill || r.player(1)->skill) &&
           SkillName::current() != nullptr;
}

// Every value a snapshot puts back, changed in a snapshot that is then restored, changes the checksum, unless the
// walk holds it as one of the looks named above: a rule value walked as held (or read by the snapshot alone) fails.
TEST_F(MatchStateTest, EveryValueASnapshotPutsBackIsReadByTheChecksumUnlessItIsANamedLook) {
    SceneGameMain* round = StartMatch(2, 1, 7);
    ASSERT_NE(nullptr, round);
    ASSERT_TRUE(StepUntil(SkillRuns, 30000)) << "no skill cast with its banner in play";
    round = CurrentRound();
    MatchSnapshot base;
    saveMatchSnapshot(*round, base);
    const uint32_t baseSum = matchChecksum(*round);
    std::vector<MatchStateEntry> entries;
    ASSERT_TRUE(describeMatchSnapshot(*round, base, entries));

    int rulesChanged = 0;
    for (const MatchStateEntry& e : entries) {
        if (!e.rule) {
            EXPECT_TRUE(kHeldValues.count(WithoutNumbers(e.name)) > 0 || e.name.find(" / skill / ") != std::string::npos)
                << e.name << " is put back by a snapshot but the checksum does not read it";
            continue;
        }
        if (e.lo == e.hi) continue;  // a fixed value: a restore refuses another (below)
        for (size_t k = 0; k < e.count; ++k) {
            MatchSnapshot changed = base;
            uint8_t* at = changed.bytes.data() + e.offset + k * e.size;
            if (e.size == 1) {
                *at ^= 1;  // a bool
            } else {
                int32_t v;
                memcpy(&v, at, 4);
                v = v < e.hi ? v + 1 : e.lo;
                memcpy(at, &v, 4);
            }
            resealMatchSnapshotForTesting(changed);
            ASSERT_TRUE(restoreMatchSnapshot(*round, changed)) << e.name << "[" << k << "]";
            EXPECT_NE(baseSum, matchChecksum(*round)) << e.name << "[" << k << "] changed, the checksum did not";
            ++rulesChanged;
            ASSERT_TRUE(restoreMatchSnapshot(*round, base));
        }
    }
    EXPECT_EQ(baseSum, matchChecksum(*round));
    EXPECT_GT(rulesChanged, 2 * 220) << "both fields' cells at least";
}

// Each skill class's values: those it holds as looks are the ones named for its class, the rest are rule values.
TEST_F(MatchStateTest, EachSkillClassHoldsOnlyItsNamedLooksOutOfTheChecksum) {
    SceneGameMain* round = StartMatch(0, 1, 3);
    ASSERT_NE(nullptr, round);
    int classes = 0;
    for (int character = 0; character < 7; ++character) {
        for (int level = 1; level <= 3; ++level) {
            std::shared_ptr<Skill> skill =
                makeSkillOfClass(character, level, round->player(0), game->loaderPointer());
            ASSERT_TRUE(skill) << character << " " << level;
            Listing listing;
            skill->walkState(listing);
            const std::string className = typeid(*skill).name();
            std::set<std::string> held;
            for (const SkillLooks& s : kSkillLooks) {
                const std::string name = s.className;
                if (className.size() >= name.size() &&
                    className.compare(className.size() - name.size(), name.size(), name) == 0)
                    held = s.held;
            }
            int rules = 0;
            for (const Listing::Item& item : listing.items) {
                const std::string name = WithoutNumbers(item.name);
                EXPECT_EQ(held.count(name) == 0, item.rule) << className << ": " << item.name;
                rules += item.rule ? 1 : 0;
            }
            EXPECT_GT(rules, 0) << className;
            ++classes;
        }
    }
    EXPECT_EQ(21, classes);
}

// A snapshot damaged at one point and sealed again (so that the restore reads its values): the restore fails, and
// the match, its skill objects and banner and both generators are as they were, to the byte.
TEST_F(MatchStateTest, ARestoreThatFailsAnywhereLeavesTheMatchAsItWas) {
    ASSERT_NE(nullptr, StartMatch(2, 0, 11));
    // The state early in a round's play, before any cast, and during the round's first cast; then the match is put
    // back to the early state, so that a restore of the later one must make a skill and a banner before it reads
    // their values.
    MatchSnapshot early, during;
    const SceneGameMain* earlyRound = nullptr;
    ASSERT_TRUE(StepUntil(
        [&](const SceneGameMain& r) {
            if (&r != earlyRound && r.state() == SceneGameMain::kPlay && !r.player(0)->skill && !r.player(1)->skill &&
                !SkillName::current()) {
                earlyRound = &r;
                saveMatchSnapshot(r, early);
            }
            return &r == earlyRound && SkillRuns(r);
        },
        30000))
        << "no skill cast with its banner in play";
    SceneGameMain* round = CurrentRound();
    saveMatchSnapshot(*round, during);
    const int caster = round->player(0)->skill ? 0 : 1;
    ASSERT_TRUE(restoreMatchSnapshot(*round, early));
    ASSERT_FALSE(round->player(caster)->skill);
    ASSERT_FALSE(SkillName::current());
    std::vector<MatchStateEntry> entries;
    ASSERT_TRUE(describeMatchSnapshot(*round, during, entries));
    auto find = [&](const std::string& name, size_t from = 0) -> const MatchStateEntry* {
        for (size_t i = from; i < entries.size(); ++i)
            if (entries[i].name == name) return &entries[i];
        return nullptr;
    };
    auto findWith = [&](const std::string& part) -> const MatchStateEntry* {
        for (const MatchStateEntry& e : entries)
            if (e.name.find(part) != std::string::npos) return &e;
        return nullptr;
    };
    const std::string side = "side " + std::to_string(caster);
    const MatchStateEntry* firstWalked = find("frames");
    const MatchStateEntry* cells1 = find("side 1 / cells");
    const MatchStateEntry* skillValue = findWith(side + " / skill / ");
    const MatchStateEntry* computer1 = find("side 1 / computer");
    const MatchStateEntry* banner = findWith("banner / ");
    const MatchStateEntry* roundState = find("round state");
    const MatchStateEntry* kind = find("next piece 2 / kind");
    const MatchStateEntry* flag = find("side 1 / danger");
    const MatchStateEntry* character = find("side 0 / character");
    const MatchStateEntry* skillClass = find(side + " / skill class");
    const MatchStateEntry* generator = find("looks generator");
    for (const MatchStateEntry* e :
         {firstWalked, cells1, skillValue, computer1, banner, roundState, kind, flag, character, skillClass, generator})
        ASSERT_NE(nullptr, e);
    const MatchStateEntry& last = entries.back();

    auto cutAt = [](size_t offset) { return [offset](MatchSnapshot& s) { s.bytes.resize(offset); }; };
    auto setInt = [](size_t offset, int32_t value) {
        return [offset, value](MatchSnapshot& s) { memcpy(s.bytes.data() + offset, &value, 4); };
    };
    struct Damage {
        const char* what;
        std::function<void(MatchSnapshot&)> make;
    };
    const Damage damages[] = {
        {"cut before the walk (after the shape)", cutAt(firstWalked->offset)},
        {"cut in side 1's field", cutAt(cells1->offset + 37)},
        {"cut in the skill's values", cutAt(skillValue->offset + 2)},
        {"cut before side 1's last value", cutAt(computer1->offset)},
        {"cut in the banner", cutAt(banner->offset + 1)},
        {"cut one byte short", cutAt(last.offset + last.size * last.count - 1)},
        {"four bytes more", [](MatchSnapshot& s) { s.bytes.insert(s.bytes.end(), 4, 0); }},
        {"the round's state out of its range", setInt(roundState->offset, 7)},
        {"a next piece's kind out of its range", setInt(kind->offset, 99)},
        {"a flag neither 0 nor 1", [flag](MatchSnapshot& s) { s.bytes[flag->offset] = 2; }},
        {"another character on side 0", setInt(character->offset, 5)},
        {"a skill class outside the table", setInt(skillClass->offset, 9)},
        {"a generator state the runtime refuses",
         [generator](MatchSnapshot& s) { memset(s.bytes.data() + generator->offset, 0xFF, generator->count); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        MatchSnapshot before, after, bad = during;
        saveMatchSnapshot(*round, before);
        const uint32_t sumBefore = matchChecksum(*round);
        const std::shared_ptr<Skill> skills[2] = {round->player(0)->skill, round->player(1)->skill};
        const std::shared_ptr<SkillName> shownBanner = SkillName::current();
        d.make(bad);
        resealMatchSnapshotForTesting(bad);
        EXPECT_FALSE(restoreMatchSnapshot(*round, bad));
        saveMatchSnapshot(*round, after);
        EXPECT_TRUE(before.bytes == after.bytes) << "the match changed";
        EXPECT_EQ(sumBefore, matchChecksum(*round));
        EXPECT_EQ(skills[0], round->player(0)->skill);
        EXPECT_EQ(skills[1], round->player(1)->skill);
        EXPECT_EQ(shownBanner, SkillName::current());
    }
    // Undamaged, the same snapshot goes back, its skill made again.
    ASSERT_TRUE(restoreMatchSnapshot(*round, during));
    MatchSnapshot again;
    saveMatchSnapshot(*round, again);
    EXPECT_TRUE(during.bytes == again.bytes);
    EXPECT_TRUE(round->player(caster)->skill != nullptr);
}

// The match generator is the standard's engine: its draws are the engine's outputs (here their top 31 bits, as
// next(INT_MAX) gives them), for several seeds and past several of its 624-word blocks.
TEST(MatchRandomTest, DrawsTheStandardEnginesOutputs) {
    for (uint32_t seed : {5489u, 0u, 1u, 20260101u, 0xFFFFFFFFu}) {
        MatchRandom random;
        random.seed(seed);
        std::mt19937 engine(seed);
        for (int i = 0; i < 3000; ++i) {
            const uint32_t expected = static_cast<uint32_t>(engine()) >> 1;
            ASSERT_EQ(expected, static_cast<uint32_t>(random.next(INT_MAX))) << "seed " << seed << " draw " << i;
        }
        EXPECT_EQ(3000u, random.draws());
    }
}

}  // namespace
