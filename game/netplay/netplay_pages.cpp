// The waiting and notice pages of a network session and the lines they show.
#include "game/netplay/netplay_pages.h"

#include <stdio.h>

#include "game/netplay/netplay_session.h"
#include "game/shell/input_poll.h"
#include "network/network.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_title.h"

using netplay::SessionState;

void SceneNetplayPage::update() {
    draw();
    if (!notice_) return;
    ++frames_;
    if (frames_ >= kNetplayNoticeFrames || (frames_ > 30 && inputPressed(0, kButtonFirst | kButtonSecond))) {
        ClearScreenLog();
        setNextScene(std::make_shared<SceneTitle>(loader_));
    }
}

void showNetplayLines(const std::vector<std::string>& lines) {
    ClearScreenLog();
    for (const std::string& line : lines) PutScreenLogLine(line.c_str());
}

void showNetplayWaitingLines(netplay::Session& session, const std::string& joinTarget) {
    char line[200];
    switch (session.state()) {
    case SessionState::kListening: {
        char addresses[160];
        if (NetLocalAddresses(addresses, sizeof(addresses)) != 0 || addresses[0] == '\0') {
            snprintf(addresses, sizeof(addresses), "(unknown)");
        }
        snprintf(line, sizeof(line), "HOSTING A NETWORK VERSUS ON PORT %d", session.port());
        std::vector<std::string> lines = {line};
        lines.push_back(std::string("THIS MACHINE: ") + addresses);
        lines.push_back("WAITING FOR AN OPPONENT");
        lines.push_back("ESC: back");
        showNetplayLines(lines);
        break;
    }
    case SessionState::kConnecting:
        showNetplayLines({"connecting to " + joinTarget, "ESC: back"});
        break;
    case SessionState::kGreeting:
        showNetplayLines({"connected: greeting the other side", "ESC: back"});
        break;
    default:
        break;
    }
}
