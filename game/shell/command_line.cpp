// The program's options.
#include "game/shell/command_line.h"

#include <stdlib.h>

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool matchGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-record" || a == "-replay") {
            if (!hasValue) {
                line.problems.push_back(a + " needs a file name");
                continue;
            }
            (a == "-record" ? line.recordPath : line.replayPath) = args[++i];
        } else if (a == "-match") {
            if (!hasValue) {
                line.problems.push_back("-match needs a match number");
                continue;
            }
            const std::string& n = args[++i];
            char* end = nullptr;
            const long value = strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || value < 1 || value > 1000000) {
                line.problems.push_back("-match " + n + ": not a match number (1 is the first)");
                continue;
            }
            line.matchNumber = static_cast<int>(value);
            matchGiven = true;
        } else {
            line.problems.push_back("unknown option " + a + " (left alone)");
        }
    }
    if (matchGiven && line.replayPath.empty()) line.problems.push_back("-match is for -replay (left alone)");
    return line;
}
