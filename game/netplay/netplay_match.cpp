// A network match's rematch and its out-of-step record.
#include "game/netplay/netplay_match.h"

#include <windows.h>

#include <stdio.h>

#include "game/match/match.h"
#include "game/match/scene_game_main.h"
#include "game/replay/recorder.h"
#include "game/shell/scene.h"
#include "story/scene_character_choice.h"

void NetplayMatch::start(Match& match) {
    match.setSceneAfter([](const std::shared_ptr<Loader>& loader, bool, int, int, int) -> std::shared_ptr<Scene> {
        return std::make_shared<SceneCharacterChoice>(true, false, loader);
    });
    // No writer: the record stays in memory unless the two go out of step.
    recorder_ = std::make_shared<MatchRecorder>(match, nullptr);
    match.addObserver(recorder_);
}

void NetplayMatch::writeOutOfStepRecord(SceneController& scenes, bool host, const std::string& folder) {
    auto* round = dynamic_cast<SceneGameMain*>(scenes.currentScene().get());
    if (recorder_ == nullptr || round == nullptr) return;
    // The match so far, ended here: both machines write theirs, to be compared.
    recorder_->matchEnded(-1, round->match()->frames(), *round);
    const std::string name = host ? "netplay-out-of-step-1P.rec" : "netplay-out-of-step-2P.rec";
    const std::string path = folder.empty() ? name : folder + "\\" + name;
    DeleteFileA(path.c_str());
    RecordFileWriter writer(path);
    std::string problem = writer.open();
    if (problem.empty()) problem = writer.append(recorder_->record());
    if (!problem.empty()) fprintf(stderr, "network: the match record was not written: %s\n", problem.c_str());
}
