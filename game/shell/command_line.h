// The program's options. With none the game runs as it always has: the title, nothing written.
//
//     -record FILE     every match of the run is recorded into FILE (game/replay/recorder.h)
//     -replay FILE     match 1 of the record FILE is played back, then the title
//     -match N         with -replay: match N instead (1 first)
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    std::string recordPath;
    std::string replayPath;
    int matchNumber = 1;
    // One line for each argument that was not understood (and is left alone).
    std::vector<std::string> problems;
};

// `args` without the program's own name.
CommandLine parseCommandLine(const std::vector<std::string>& args);
