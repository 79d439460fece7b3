// The program entry of Kavorin: the options (game/shell/command_line.h), then runGame (set-up, the frame loop at
// no more than one frame per 12 ms, the end), which the tests drive too. What cannot be done is said on the
// standard error stream, and the game goes on without it.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "game/netplay/netplay_game.h"
#include "game/netplay/watch_game.h"
#include "game/replay/playback.h"
#include "game/replay/recorder.h"
#include "game/shell/command_line.h"
#include "game/shell/frame.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Whoever runs the game from a script reads its lines ("network: ...") as they are said: a C runtime may hold a
    // stream that is not a console in a buffer until the end.
    setvbuf(stderr, nullptr, _IONBF, 0);
    const CommandLine line = parseCommandLine(std::vector<std::string>(__argv + 1, __argv + __argc));
    for (const std::string& problem : line.problems) fprintf(stderr, "Kavorin: %s\n", problem.c_str());
    if (!line.recordPath.empty()) {
        const std::string problem = startRecording(line.recordPath);
        if (!problem.empty()) fprintf(stderr, "record: %s; nothing will be recorded\n", problem.c_str());
    }
    fflush(stderr);
    std::function<void(SceneController&)> afterSetUp;
    if (!line.replayPath.empty()) {
        afterSetUp = [&line](SceneController& scenes) {
            scenes.replaceCurrent(std::make_shared<ScenePlayback>(scenes.loader(), line.replayPath, line.matchNumber));
        };
    } else if (line.host || line.join) {
        SetAllowSecondInstance(1);  // both sides of a network versus may run on one machine
        afterSetUp = [&line](SceneController& scenes) {
            NetplayCommand command;
            command.host = line.host;
            command.join = line.join;
            command.port = line.port;
            command.address = line.joinHost;
            command.delay = line.delay;
            command.lockstep = line.lockstep;
            command.tcp = line.tcp;
            command.meetServer = line.meetServer;
            command.meetPort = line.meetPort;
            command.roomCode = line.roomCode;
            command.watchers = line.watchers;
            command.watchServer = line.watchersServer;
            command.watchServerPort = line.watchersServerPort;
            startNetplay(scenes, command);
        };
    } else if (!line.watchTarget.empty()) {
        SetAllowSecondInstance(1);  // watchers may run beside the players' games on one machine
        afterSetUp = [&line](SceneController& scenes) {
            WatchCommand command;
            std::string problem;
            if (parseWatchTarget(line.watchTarget, &command, &problem)) startWatching(scenes, command);
        };
    }
    const int result = runGame(afterSetUp);
    stopRecording();
    return result;
}
