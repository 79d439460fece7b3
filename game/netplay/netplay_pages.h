// The pages of a network session outside play: the waiting page while it listens, connects and greets, and the
// notice page that shows how it ended before the title. Both are bare scenes; their lines are the screen log's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game/shell/scene.h"

namespace netplay {
class Session;
}

// How long an end's line stays before the title: with a join's give-up time, the title is back within 10 s.
constexpr int kNetplayNoticeFrames = 250;  // 3 s at the frame pace

// A page of the session: nothing but the lines the driver puts on the screen log. A notice page goes to the title
// after kNetplayNoticeFrames, or at once on the first button.
class SceneNetplayPage : public Scene {
public:
    SceneNetplayPage(std::shared_ptr<Loader> loader, bool notice) : Scene(std::move(loader)), notice_(notice) {}
    void update() override;
    void loadResources(bool) override {}
    void draw() override {}

private:
    bool notice_;
    int frames_ = 0;
};

// The screen log holds `lines` alone, top first.
void showNetplayLines(const std::vector<std::string>& lines);

// The waiting page's lines for the session's state (listening, connecting to `joinTarget`, greeting); nothing for
// the other states. Through a meeting server: its name, the room's code once made, the path once chosen.
std::vector<std::string> netplayWaitingLines(netplay::Session& session, const std::string& joinTarget);
void showNetplayWaitingLines(netplay::Session& session, const std::string& joinTarget);
// A room's code as the waiting page shows it, to be read aloud: its letters spaced, in two groups of three.
std::string spacedRoomCode(const std::string& code);
