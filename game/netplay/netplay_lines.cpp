// The play-time screen lines of a network session.
#include "game/netplay/netplay_lines.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_pages.h"
#include "game/netplay/netplay_session.h"
#include "game/shell/scene.h"
#include "game/replay/playback.h"
#include "graphics/draw.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_character_choice.h"

namespace {

// The screen log's lines, top first, and one on its last line: the character choice's caption lies under the
// first lines, while below its key bar the screen is bare.
void showLinesAndBottomLine(const std::vector<std::string>& lines, const std::string& bottom) {
    // Pads the list with empty lines up to one short of the lines the screen holds, so `bottom`
    // lands on the last line. With a font size of 16, a height of 480 gives fit 30: 29 lines, then
    // bottom as the 30th. A list already that long gets no padding, and bottom simply follows it.
    int width = 0, height = 0;
    GetScreenSizeAndDepth(&width, &height, nullptr);
    // When the reported height is below one line of the log's font, a fixed height is used for the
    // count instead.
    const int fit = height >= kScreenLogFontSize ? height / kScreenLogFontSize : 480 / kScreenLogFontSize;
    std::vector<std::string> all = lines;
    while ((int)all.size() < fit - 1) all.push_back("");
    all.push_back(bottom);
    showNetplayLines(all);
}

}  // namespace

// Each figure is clamped so its row fits 16 bytes: the round trip at most 9999, frames run again
// at most 99, loss between 0 and 100. For example, 12000 ms shows as "NET 9999ms". A path of
// "direct" adds DIRECT, any other non-empty path adds VIA SERVER, and an empty path adds nothing.
std::vector<std::string> netplayConnectionRows(uint32_t roundTripMs, uint32_t lastRunAgain, int lossPercent,
                                               const std::string& path) {
    char rows[3][16];
    snprintf(rows[0], sizeof(rows[0]), "NET %lums", (unsigned long)(roundTripMs > 9999 ? 9999 : roundTripMs));
    snprintf(rows[1], sizeof(rows[1]), "RB %lu", (unsigned long)(lastRunAgain > 99 ? 99 : lastRunAgain));
    snprintf(rows[2], sizeof(rows[2]), "LOSS %d%%", lossPercent < 0 ? 0 : lossPercent > 100 ? 100 : lossPercent);
    std::vector<std::string> all = {rows[0], rows[1], rows[2]};
    if (path == "direct") all.push_back("DIRECT");
    else if (!path.empty()) all.push_back("VIA SERVER");
    return all;
}

void NetplayPlayLines::show(SceneController& scenes, netplay::Session& session, uint32_t now) {
    const bool waiting = session.waitingLong(now);
    Scene* scene = scenes.currentScene().get();
    const bool atChoice = dynamic_cast<SceneCharacterChoice*>(scene) != nullptr;
    // Leaving the choice clears the chosen mark, so the next return to the choice (a rematch)
    // shows its bottom line again.
    if (!atChoice) matchChosen_ = false;
    const bool choosing = atChoice && !matchChosen_;
    // The connection while a match plays; a held frame shows WAITING in its stead.
    std::vector<std::string> connection;
    // Rows are built only during a match and only when no frame is held. Within kConnectionRowsMs
    // of the last build, the shown rows are reused, so the figures change at most every 500 ms and
    // the comparison below usually ends the call early.
    if (!waiting && dynamic_cast<SceneGameMain*>(scene) != nullptr) {
        if (!shownConnection_.empty() && now - connectionShownMs_ < kConnectionRowsMs) {
            connection = shownConnection_;
        } else {
            connection = netplayConnectionRows(session.roundTripMs(), session.lastRunAgain(), session.lossPercent(),
                                               (session.link() != nullptr ? session.link()->pathWords() : ""));
            connectionShownMs_ = now;
        }
    }
    // Nothing shown has changed, so the screen log is left alone; it is cleared and refilled only
    // on a change.
    if (waiting == shownWaiting_ && choosing == shownChoosing_ && connection == shownConnection_) return;
    shownWaiting_ = waiting;
    shownChoosing_ = choosing;
    shownConnection_ = connection;
    std::vector<std::string> lines;
    if (waiting) lines.push_back("WAITING");
    if (!connection.empty()) {
        while ((int)lines.size() < Playback::kMarkRow) lines.push_back("");
        lines.insert(lines.end(), connection.begin(), connection.end());
    }
    if (choosing) {
        char line[120];
        // A room's match says its path too.
        const std::string path = (session.link() != nullptr ? session.link()->pathWords() : "");
        // For example, the host with delay 2 on a direct room path gets "NETWORK VERSUS (YOU ARE
        // 1P)  DELAY 2 FRAMES  DIRECT".
        snprintf(line, sizeof(line), "NETWORK VERSUS (YOU ARE %s)  DELAY %d FRAMES%s", session.isHost() ? "1P" : "2P",
                 session.delay(), path.empty() ? "" : path == "direct" ? "  DIRECT" : "  VIA SERVER");
        showLinesAndBottomLine(lines, line);
    } else {
        showNetplayLines(lines);
    }
}

// Clears the log now and forgets what was shown. The next show() then compares against an empty
// state and puts any WAITING or connection rows again, while choosing stays false until the scene
// leaves the choice.
void NetplayPlayLines::matchChosen() {
    ClearScreenLog();
    matchChosen_ = true;
    shownChoosing_ = false;
    shownWaiting_ = false;
    shownConnection_.clear();
}
