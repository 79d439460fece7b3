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

// A waiting page does nothing by itself; the driver puts its lines. A notice page counts frames
// and goes to the title after kNetplayNoticeFrames, or on the first or second button of input 0.
// Buttons count only after the first 30 frames.
void SceneNetplayPage::update() {
    draw();
    if (!notice_) return;
    ++frames_;
    if (frames_ >= kNetplayNoticeFrames || (frames_ > 30 && inputPressed(0, kButtonFirst | kButtonSecond))) {
        // Clears the notice's lines so they do not stay on the screen over the title.
        ClearScreenLog();
        setNextScene(std::make_shared<SceneTitle>(loader_));
    }
}

// Clears first, so the log holds `lines` alone; an empty list leaves it blank.
void showNetplayLines(const std::vector<std::string>& lines) {
    ClearScreenLog();
    for (const std::string& line : lines) PutScreenLogLine(line.c_str());
}

namespace {

// A room's code as the page shows it, to be read aloud: its letters spaced, in two groups of three.
std::string spacedRoomCode(const std::string& code) {
    // Puts one space between letters and three before every third; for example, "ABCDEF" becomes
    // "A B C   D E F".
    std::string spaced;
    for (size_t i = 0; i < code.size(); ++i) {
        if (i > 0) spaced += i % 3 == 0 ? "   " : " ";
        spaced += code[i];
    }
    return spaced;
}

// The room's page: what the meeting server has done so far, the code to tell the other player, the path.
std::vector<std::string> roomLines(netplay::Session& session, const netplay::LinkRoom& room) {
    const std::string& server = room.server;
    std::vector<std::string> lines;
    // Every stage past kTrying shows the path the link chose, and every stage ends with the ESC
    // line.
    switch (room.stage) {
    case netplay::RoomStage::kReaching:
        if (session.isHost()) {
            lines.push_back("ASKING THE MEETING SERVER " + server + " FOR A ROOM");
        } else {
            lines.push_back("JOINING ROOM " + room.code + " ON THE MEETING SERVER " + server);
        }
        break;
    case netplay::RoomStage::kWaiting:
        lines.push_back("HOSTING A NETWORK VERSUS ON THE MEETING SERVER " + server);
        lines.push_back("");
        lines.push_back("ROOM CODE:   " + spacedRoomCode(room.code));
        lines.push_back("");
        lines.push_back("THE OPPONENT JOINS WITH -join " + room.code + "@" + server);
        lines.push_back("WAITING FOR AN OPPONENT");
        break;
    case netplay::RoomStage::kTrying:
        lines.push_back("ROOM " + room.code + ": BOTH PLAYERS ARE THERE");
        lines.push_back("TRYING THE DIRECT PATH");
        break;
    default:
        // Reached only through netplayWaitingLines, which has already found the link non-null.
        lines.push_back("ROOM " + room.code + ": PATH " + session.link()->pathWords());
        lines.push_back("connected: greeting the other side");
        break;
    }
    lines.push_back("ESC: back");
    return lines;
}

}  // namespace

// Only the three states before play have lines. Any other state gives an empty list, which
// showNetplayWaitingLines takes as leaving the screen as it is. A room link's stage takes the
// place of the plain state's lines.
std::vector<std::string> netplayWaitingLines(netplay::Session& session, const std::string& joinTarget) {
    const SessionState state = session.state();
    if (state != SessionState::kListening && state != SessionState::kConnecting && state != SessionState::kGreeting)
        return {};
    netplay::LinkRoom room;
    if (session.link() != nullptr && session.link()->room(&room)) return roomLines(session, room);
    char line[200];
    switch (state) {
    case SessionState::kListening: {
        char addresses[160];
        // A failed lookup or an empty address list shows as "(unknown)".
        if (NetLocalAddresses(addresses, sizeof(addresses)) != 0 || addresses[0] == '\0') {
            snprintf(addresses, sizeof(addresses), "(unknown)");
        }
        snprintf(line, sizeof(line), "HOSTING A NETWORK VERSUS ON PORT %d", session.port());
        std::vector<std::string> lines = {line};
        lines.push_back(std::string("THIS MACHINE: ") + addresses);
        lines.push_back("WAITING FOR AN OPPONENT");
        lines.push_back("ESC: back");
        return lines;
    }
    case SessionState::kConnecting:
        return {"connecting to " + joinTarget, "ESC: back"};
    default:
        return {"connected: greeting the other side", "ESC: back"};
    }
}

void showNetplayWaitingLines(netplay::Session& session, const std::string& joinTarget) {
    const std::vector<std::string> lines = netplayWaitingLines(session, joinTarget);
    if (!lines.empty()) showNetplayLines(lines);
}
