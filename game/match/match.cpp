// The match: its frozen settings, its seeding, its frame count and its observers.
#include "game/match/match.h"

#include "game/match/match_random.h"
#include "game/match/match_state.h"
#include "game/match/scene_after_match.h"
#include "game/match/scene_game_main.h"
#include "game/shell/options.h"
#include "runtime/runtime.h"

// Match::start sets this global from the settings, and it stays unchanged until the next match
// starts.
MatchOptions matchOptions;
bool matchEffectsOff = false;

namespace {

MatchStartListener startListener;

// The looks generator's seed for a match: another value than the rules' seed, so the two sequences differ.
constexpr uint32_t kLooksSeedMix = 0x9E3779B9u;

}  // namespace

const char* characterName(int character) {
    static const char* const kNames[] = {"KESSA", "PELUN", "FIORA", "VELLIS", "OBREN", "QUEN", "WIX"};
    // The bound comes from the table's size, so a new name extends the valid range with no other
    // change.
    if (character < 0 || character >= (int)(sizeof(kNames) / sizeof(kNames[0]))) return "?";
    return kNames[character];
}

MatchOptions MatchOptions::fromOptionValues() {
    MatchOptions o;
    // The options are copied by value, so later changes on the options screen do not reach a match
    // that is already built.
    o.cpuLevel = ::cpuLevel;
    o.randomSpecialPieces = ::randomSpecialPieces;
    o.skillCutInOff = ::skillCutInOff;
    return o;
}

MatchSettings MatchSettings::fromOptionValues(int character0, int character1, bool versus, bool computer,
                                              int stage) {
    MatchSettings s;
    s.character[0] = character0;
    s.character[1] = character1;
    s.versus = versus;
    s.computer = computer;
    s.stage = stage;
    s.options = MatchOptions::fromOptionValues();
    // Two draws of 16 bits: a whole 32-bit seed.
    s.seed = static_cast<uint32_t>(RandomInt(0xFFFF)) << 16 | static_cast<uint32_t>(RandomInt(0xFFFF));
    return s;
}

bool operator==(const MatchOptions& a, const MatchOptions& b) {
    return a.cpuLevel == b.cpuLevel && a.randomSpecialPieces == b.randomSpecialPieces &&
           a.skillCutInOff == b.skillCutInOff;
}

bool operator==(const MatchSettings& a, const MatchSettings& b) {
    // Settings compare equal only when every field matches, the seed and every option included.
    return a.character[0] == b.character[0] && a.character[1] == b.character[1] && a.versus == b.versus &&
           a.computer == b.computer && a.stage == b.stage && a.options == b.options && a.seed == b.seed;
}

Match::Match(const MatchSettings& settings) : settings_(settings) {}

std::shared_ptr<Match> Match::start(const MatchSettings& settings) {
    std::shared_ptr<Match> match(new Match(settings));
    // The globals are set before the listener runs, so a listener that records the match sees the
    // frozen options and the seeded generators.
    matchOptions = settings.options;
    matchRandom.seed(settings.seed);
    // The looks generator gets its own seed, so draws for drawing and sound do not advance
    // matchRandom and cannot change the rules.
    RandomSetSeed(static_cast<int>(settings.seed ^ kLooksSeedMix));
    if (startListener) startListener(*match);
    return match;
}

void Match::addObserver(std::shared_ptr<MatchObserver> observer) {
    // Null observers are dropped, so the frame loops can call them with no check.
    if (observer) observers_.push_back(std::move(observer));
}

std::shared_ptr<Scene> Match::sceneAfter(const std::shared_ptr<Loader>& loader, bool storyWin) const {
    const int c0 = settings_.character[0];
    const int c1 = settings_.character[1];
    // A handler set with setSceneAfter replaces the default scene.
    if (sceneAfter_) return sceneAfter_(loader, storyWin, c0, c1, settings_.stage);
    return makeSceneAfterMatch(loader, storyWin, c0, c1, settings_.stage);
}

std::shared_ptr<SceneGameMain> Match::firstRound(std::shared_ptr<Loader> loader) {
    // shared_from_this needs the match to be owned by a shared_ptr, which start() guarantees.
    return std::make_shared<SceneGameMain>(shared_from_this(), std::move(loader));
}

void Match::beginFrame() {
    // An observer sees frame numbers from 0, the same number here and in that frame's frameEnded.
    for (const std::shared_ptr<MatchObserver>& o : observers_) o->frameStarting(frames_);
}

void Match::endFrame(const SceneGameMain& round) {
    for (const std::shared_ptr<MatchObserver>& o : observers_) o->frameEnded(frames_, round);
    ++frames_;
    // matchEnded is told once, after the count already includes the last frame: ending during
    // frame 0 reports 1 frame.
    if (!ended_ || endTold_) return;
    endTold_ = true;
    for (const std::shared_ptr<MatchObserver>& o : observers_) o->matchEnded(winner_, frames_, round);
}

void Match::end(int winner) {
    // A later end() call is ignored, so the first winner stands.
    if (ended_) return;
    ended_ = true;
    winner_ = winner;
}

void Match::walkState(MatchStateVisitor& v) { v.rule("frames", frames_); }

MatchStartListener setMatchStartListener(MatchStartListener listener) {
    // The previous listener is returned so a caller can put it back.
    MatchStartListener old = std::move(startListener);
    startListener = std::move(listener);
    return old;
}
