// What a network match adds to a match: its scene after is the character choice (a rematch), and its record is kept
// in memory so that, should the two machines go out of step, each writes its own to be compared.
#pragma once

#include <memory>
#include <string>

class Match;
class MatchRecorder;
class SceneController;
class SceneGameMain;

class NetplayMatch {
public:
    // A network match starts (told before its first scene): the rematch and the record kept.
    void start(Match& match);
    // Whether a network match has started in this session (its rounds are then the ones the session plays).
    bool started() const { return recorder_ != nullptr; }
    // The two went out of step in the round now current: the match so far, ended here, goes to the record file of
    // this side (`host`: 1P) in `folder` ("": the current folder).
    void writeOutOfStepRecord(SceneController& scenes, bool host, const std::string& folder);

private:
    std::shared_ptr<MatchRecorder> recorder_;
};
