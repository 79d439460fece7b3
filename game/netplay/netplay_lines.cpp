// The play-time screen lines of a network session.
#include "game/netplay/netplay_lines.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "game/netplay/netplay_pages.h"
#include "game/netplay/netplay_session.h"
#include "game/shell/scene.h"
#include "graphics/draw.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"

namespace {

// The screen log's lines, top first, and one on its last line: the character choice's caption lies under the
// first lines, while below its key bar the screen is bare.
void showLinesAndBottomLine(const std::vector<std::string>& lines, const std::string& bottom) {
    int width = 0, height = 0;
    GetScreenSizeAndDepth(&width, &height, nullptr);
    const int fit = height >= kScreenLogFontSize ? height / kScreenLogFontSize : 480 / kScreenLogFontSize;
    std::vector<std::string> all = lines;
    while ((int)all.size() < fit - 1) all.push_back("");
    all.push_back(bottom);
    showNetplayLines(all);
}

}  // namespace

void NetplayPlayLines::show(SceneController& scenes, netplay::Session& session, uint32_t now) {
    const bool waiting = session.waitingLong(now);
    const bool atChoice = dynamic_cast<SceneCharacterChoice*>(scenes.currentScene().get()) != nullptr;
    if (!atChoice) matchChosen_ = false;
    const bool choosing = atChoice && !matchChosen_;
    if (waiting == shownWaiting_ && choosing == shownChoosing_) return;
    shownWaiting_ = waiting;
    shownChoosing_ = choosing;
    std::vector<std::string> lines;
    if (waiting) lines.push_back("WAITING");
    if (choosing) {
        char line[120];
        snprintf(line, sizeof(line), "NETWORK VERSUS (YOU ARE %s)  DELAY %d FRAMES", session.isHost() ? "1P" : "2P",
                 session.delay());
        showLinesAndBottomLine(lines, line);
    } else {
        showNetplayLines(lines);
    }
}

void NetplayPlayLines::matchChosen() {
    ClearScreenLog();
    matchChosen_ = true;
    shownChoosing_ = false;
    shownWaiting_ = false;
}
