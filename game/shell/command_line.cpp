// The program's options.
#include "game/shell/command_line.h"

#include <stdlib.h>

#include "game/netplay/netplay_session.h"
#include "game/netplay/watch_game.h"
#include "meet/meet_protocol.h"

namespace {

// A whole decimal number within [low, high], or -1.
long wholeNumber(const std::string& text, long low, long high) {
    // Texts longer than 9 characters are refused, so strtol cannot overflow. Signs are refused
    // explicitly because strtol would take them. "65536" in [1, 65535] gives -1, and so does
    // "+80".
    if (text.empty() || text.size() > 9) return -1;
    char* end = nullptr;
    const long value = strtol(text.c_str(), &end, 10);
    return *end == '\0' && text[0] != '-' && text[0] != '+' && value >= low && value <= high ? value : -1;
}

// "SERVER[:PORT]" of a meeting server into line.meetServer and line.meetPort; false when it is not one.
bool parseMeetServer(const std::string& text, CommandLine& line) {
    std::string server;
    int port = 0;
    if (!netplay::parseHostAndPort(text, &server, &port)) return false;
    line.meetServer = server;
    // The parsed port counts only when the text has a colon; "room.example" gets
    // meet::kDefaultPort.
    line.meetPort = text.find(':') == std::string::npos ? meet::kDefaultPort : port;
    return true;
}

// -watchers [SERVER[:PORT]] and -watch TARGET; false when the option is left alone (its problem said).
bool parseWatchOption(const std::string& a, const std::vector<std::string>& args, size_t& i, CommandLine& line) {
    // A value is the next word only when it does not start with '-': in "-watchers -host", the
    // server stays empty and this game serves its watchers.
    const bool hasValue = i + 1 < args.size() && args[i + 1][0] != '-';
    if (a == "-watchers") {
        line.watchers = true;
        if (!hasValue) return true;
        const std::string& server = args[++i];
        int port = meet::kDefaultPort;
        // A bad server turns watching off entirely, and clears whatever part of the server name
        // was already filled in.
        if (!netplay::parseHostAndPort(server, &line.watchersServer, &port)) {
            line.problems.push_back("-watchers " + server + ": not SERVER or SERVER:PORT (port 1-65535)");
            line.watchers = false;
            line.watchersServer.clear();
            return false;
        }
        line.watchersServerPort = server.find(':') == std::string::npos ? meet::kDefaultPort : port;
        return true;
    }
    if (!hasValue) {
        line.problems.push_back("-watch needs CODE@SERVER[:PORT]");
        return false;
    }
    const std::string& target = args[++i];
    WatchCommand command;
    std::string problem;
    // The target is checked now, but only its text is kept; the parsed command is dropped.
    if (!parseWatchTarget(target, &command, &problem)) {
        line.problems.push_back(problem);
        return false;
    }
    line.watchTarget = target;
    return true;
}

// Watching is a run of its own; -watchers belongs to -host.
void checkWatchOptions(CommandLine& line) {
    // Watching wins over everything else: hosting, joining and replay are all dropped.
    if (!line.watchTarget.empty() && (line.host || line.join || !line.replayPath.empty())) {
        line.problems.push_back("-watch with -host, -join or -replay: watching only");
        line.host = line.join = false;
        line.replayPath.clear();
    }
    // This runs after the network checks in parseCommandLine, so "-host @bad -watchers" loses both
    // options.
    if (line.watchers && !line.host) {
        line.problems.push_back("-watchers is for -host (left alone)");
        line.watchers = false;
    }
    // A room's host feeds its watchers through the room's own meeting server unless told another.
    if (line.watchers && line.watchersServer.empty() && !line.meetServer.empty()) {
        line.watchersServer = line.meetServer;
        line.watchersServerPort = line.meetPort;
    }
}

}  // namespace

// A word that is not understood adds one line to `problems` and is skipped. A repeated option
// overwrites the earlier one, so two -record options keep the last. Clashes between options are
// settled after the loop, in the order written, and each clash adds one line.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool matchGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Any next word counts as a value here, even one starting with '-': "-record -host"
        // records into a file named "-host".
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
            // The number must be from 1 to 1000000. strtol's overflow value lies above that range
            // and is refused.
            if (n.empty() || *end != '\0' || value < 1 || value > 1000000) {
                line.problems.push_back("-match " + n + ": not a match number (1 is the first)");
                continue;
            }
            line.matchNumber = static_cast<int>(value);
            matchGiven = true;
        } else if (a == "-host") {
            line.host = true;
            // The port is optional: a following word that is a number is it; "@SERVER[:PORT]" names a meeting server.
            if (hasValue && args[i + 1][0] == '@') {
                if (!parseMeetServer(args[++i].substr(1), line)) {
                    line.problems.push_back("-host " + args[i] + ": not @SERVER or @SERVER:PORT (port 1-65535)");
                    line.host = false;
                }
            } else if (hasValue && args[i + 1][0] != '-') {
                const long port = wholeNumber(args[++i], 1, 65535);
                if (port < 0) {
                    line.problems.push_back("-host " + args[i] + ": not a port (1-65535); hosting on 7460");
                } else {
                    line.port = static_cast<int>(port);
                }
            }
        } else if (a == "-join") {
            if (!hasValue) {
                line.problems.push_back("-join needs HOST[:PORT]");
                continue;
            }
            const std::string& target = args[++i];
            // An '@' anywhere means the room form, and one at the start means an empty code.
            // Without one, HOST[:PORT] goes straight into joinHost and port.
            const size_t at = target.find('@');
            if (at != std::string::npos) {
                // The code's letters are checked where the room is asked for, so a wrong one shows on the page.
                if (at == 0 || !parseMeetServer(target.substr(at + 1), line)) {
                    line.problems.push_back("-join " + target + ": not CODE@SERVER or CODE@SERVER:PORT (port 1-65535)");
                    // Cleared so that a rejected -join leaves no meeting server behind, even one
                    // set by an earlier -host @SERVER.
                    line.meetServer.clear();
                    continue;
                }
                line.roomCode = target.substr(0, at);
            } else if (!netplay::parseHostAndPort(target, &line.joinHost, &line.port)) {
                line.problems.push_back("-join " + target + ": not HOST or HOST:PORT (port 1-65535)");
                continue;
            }
            line.join = true;
        } else if (a == "-delay") {
            // The range is 0 to netplay::kMaxDelay. When -delay is the last word, nothing is
            // consumed and the line has no value in it.
            const long delay = hasValue ? wholeNumber(args[++i], 0, netplay::kMaxDelay) : -1;
            if (delay < 0) {
                line.problems.push_back(std::string("-delay ") + (hasValue ? args[i] + ": " : "") +
                                        "needs a number of frames from 0 to 8");
                continue;
            }
            line.delay = static_cast<int>(delay);
        } else if (a == "-lockstep") {
            line.lockstep = true;
        } else if (a == "-tcp") {
            line.tcp = true;
        } else if (a == "-watchers" || a == "-watch") {
            if (!parseWatchOption(a, args, i, line)) continue;
        } else {
            line.problems.push_back("unknown option " + a + " (left alone)");
        }
    }
    // Hosting beats joining, and a replay beats both.
    if (line.host && line.join) {
        line.problems.push_back("-host and -join together: hosting only");
        line.join = false;
    }
    if ((line.host || line.join) && !line.replayPath.empty()) {
        line.problems.push_back("-replay with -host or -join: the network game is left alone");
        line.host = line.join = false;
    }
    if (line.delay >= 0 && !line.host && !line.join) line.problems.push_back("-delay is for -host and -join (left alone)");
    if (line.lockstep && !line.host && !line.join) {
        line.problems.push_back("-lockstep is for -host and -join (left alone)");
        line.lockstep = false;
    }
    // With a meeting server, -tcp cancels the whole network game. Because tcp is cleared here, the
    // check below adds no second line.
    if (line.tcp && !line.meetServer.empty() && (line.host || line.join)) {
        // A meeting server speaks UDP alone: its rooms, its path and its relay.
        line.problems.push_back("-tcp with a meeting server (@SERVER): refused; network versus is not started");
        line.host = line.join = false;
        line.tcp = false;
    }
    if (line.tcp && !line.host && !line.join) {
        line.problems.push_back("-tcp is for -host and -join (left alone)");
        line.tcp = false;
    }
    // Runs after the network clashes are settled, so -watchers sees whether hosting survived.
    checkWatchOptions(line);
    // Comes after checkWatchOptions, because -watch can clear replayPath; "-watch X -replay f
    // -match 2" gives both lines.
    if (matchGiven && line.replayPath.empty()) line.problems.push_back("-match is for -replay (left alone)");
    return line;
}
