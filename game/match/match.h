// A match: what decides it besides the two sides' input words (its settings: characters, the computer side, the
// options that change play, the seed), frozen when it starts and shared by every round's scene, its frame count,
// and the observers that watch it frame by frame (a recorder, a playback check, a network check).
//
//     MatchSettings s = MatchSettings::fromOptionValues(character0, character1, versus, computer, stage);
//     std::shared_ptr<Match> match = Match::start(s);            // seeds and freezes; start listener told
//     match->addObserver(observer);
//     scenes.offer(match->firstRound(loader));                   // the first round's scene
//
// A match is a function of its settings and, per frame, both sides' words as the poll left them (before the
// computer adds its bits), the first frame's previous words included: no clock, drawing or sound reaches its
// rules.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

class Loader;
class MatchStateVisitor;
class Scene;
class SceneGameMain;

// The version of the rules: raised whenever a change makes a match with the same settings and input words play
// differently (a record or a peer of another version cannot be played with this game).
constexpr int kMatchRulesVersion = 2;  // 2: an idle side's sub-pose follows its piece count

// The options that change play. The rules read matchOptions, never the option values, so that the options screen
// cannot reach into a match and a recorded or remote match plays with the options it was started with.
struct MatchOptions {
    int cpuLevel = 2;
    bool randomSpecialPieces = true;
    bool skillCutInOff = false;

    // The option values set now (game/shell/options.h).
    static MatchOptions fromOptionValues();
};

// The options of the match being played (matches are played one at a time).
extern MatchOptions matchOptions;

// While set, a match's update plays no sound and captures no screen: a frame played for its rules alone, such as
// those a playback's fast-forward plays between the frames it shows. The match scene sets it for those frames.
extern bool matchEffectsOff;

struct MatchSettings {
    int character[2] = {0, 0};
    bool versus = true;     // false: a story match
    bool computer = false;  // side 1 is the computer
    int stage = 0;          // the story stage 1-4; 0 in versus
    MatchOptions options;
    uint32_t seed = 0;

    // A match from the menus: the current option values and a seed drawn from the runtime's generator.
    static MatchSettings fromOptionValues(int character0, int character1, bool versus, bool computer, int stage);
};

// A character's name as the screens print it (index 0 to 6 in table order); "?" for any other index.
const char* characterName(int character);

bool operator==(const MatchOptions& a, const MatchOptions& b);
bool operator==(const MatchSettings& a, const MatchSettings& b);

class MatchObserver {
public:
    virtual ~MatchObserver() = default;
    // Before frame `frame` (0 first) updates; inputCurrent and inputPrevious hold the words it reads.
    virtual void frameStarting(int frame) { (void)frame; }
    // After frame `frame` has updated (and drawn) in `round`.
    virtual void frameEnded(int frame, const SceneGameMain& round) {
        (void)frame;
        (void)round;
    }
    // The match is over: side `winner` won it (0 or 1), or -1 when it was quit from the pause; `frames` frames
    // were played, the last in `round`.
    virtual void matchEnded(int winner, int frames, const SceneGameMain& round) {
        (void)winner;
        (void)frames;
        (void)round;
    }
};

class Match : public std::enable_shared_from_this<Match> {
public:
    using SceneAfter = std::function<std::shared_ptr<Scene>(const std::shared_ptr<Loader>& loader, bool storyWin,
                                                            int character0, int character1, int stage)>;

    // Freezes the settings' options into matchOptions, seeds matchRandom with the seed and the runtime's
    // generator (looks) with a value made from it, and tells the start listener.
    static std::shared_ptr<Match> start(const MatchSettings& settings);

    const MatchSettings& settings() const { return settings_; }
    // Frames updated so far (all rounds).
    int frames() const { return frames_; }
    bool ended() const { return ended_; }

    void addObserver(std::shared_ptr<MatchObserver> observer);
    // How many frames the match plays in the next update of its scene: 1 (the default), more to fast-forward (all
    // but the last played without sound or drawing), 0 to hold (the scene only draws). Asked once an update.
    using Pace = std::function<int()>;
    void setPace(Pace pace) { pace_ = std::move(pace); }
    int pace() const { return pace_ ? pace_() : 1; }
    // Asked before each further frame of one update (not the first): false ends the update there, the frame last
    // run drawn. A network match stops so before a frame that must wait for the other side's word.
    using FurtherFrame = std::function<bool(const SceneGameMain& round)>;
    void setFurtherFrame(FurtherFrame furtherFrame) { furtherFrame_ = std::move(furtherFrame); }
    bool furtherFrameRuns(const SceneGameMain& round) const { return !furtherFrame_ || furtherFrame_(round); }

    // Where the match leaves to; by default the scene makeSceneAfterMatch gives.
    void setSceneAfter(SceneAfter sceneAfter) { sceneAfter_ = std::move(sceneAfter); }
    std::shared_ptr<Scene> sceneAfter(const std::shared_ptr<Loader>& loader, bool storyWin) const;

    // The first round's scene (side 1 the computer when the settings say so).
    std::shared_ptr<SceneGameMain> firstRound(std::shared_ptr<Loader> loader);

    // Called by the match scene around each update; end() during the last frame's update, whose endFrame then
    // tells the observers that the match is over.
    void beginFrame();
    void endFrame(const SceneGameMain& round);
    void end(int winner);
    // The match state's walk (game/match/match_state.h): the frame count. The end is not walked: a round that has
    // ended the match has chosen its next scene and takes no snapshot back.
    void walkState(MatchStateVisitor& v);

private:
    explicit Match(const MatchSettings& settings);

    MatchSettings settings_;
    int frames_ = 0;
    bool ended_ = false;
    bool endTold_ = false;
    int winner_ = -1;
    SceneAfter sceneAfter_;
    Pace pace_;
    FurtherFrame furtherFrame_;
    std::vector<std::shared_ptr<MatchObserver>> observers_;
};

// Told of every match that starts, before its first scene is built (the recorder attaches itself here). Empty
// for none; returns the previous listener.
using MatchStartListener = std::function<void(Match& match)>;
MatchStartListener setMatchStartListener(MatchStartListener listener);
