// The program's options. With none the game runs as it always has: the title, nothing written.
//
//     -record FILE     every match of the run is recorded into FILE (game/replay/recorder.h)
//     -replay FILE     match 1 of the record FILE is played back, then the title
//     -match N         with -replay: match N instead (1 first)
//     -host [PORT]     hosts a versus over the network on PORT (7460) of every address (game/netplay/)
//     -join HOST[:PORT]  joins the versus HOST hosts
//     -host @SERVER[:PORT]  hosts through the meeting server SERVER (UDP port 7461): it gives the room's code
//     -join CODE@SERVER[:PORT]  joins the room CODE on the meeting server SERVER
//     -delay N         with -host or -join: the local delay L of a match's play (0-8, default 1); with -lockstep
//                      the delay D of every frame instead of the host's measure
//     -lockstep        with -host or -join: every frame waits for both sides' words (no rollback)
//     -tcp             with -host or -join: a TCP stream instead of UDP datagrams (for networks that block UDP);
//                      both sides must say it
//     -watchers [SERVER[:PORT]]  with -host: watchers may watch, served by this game on the port after its own, or
//                      through a room on the meeting SERVER (the room's code shown on the waiting page either way)
//     -watch CODE@SERVER[:PORT]  watches the match in room CODE of the meeting server (7461), or of the server a
//                      host runs for its watchers
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    std::string recordPath;
    std::string replayPath;
    int matchNumber = 1;
    bool host = false;
    bool join = false;
    int port = 7460;
    std::string joinHost;
    // A room on a meeting server (-host @SERVER, -join CODE@SERVER): the server's name ("": no room), its port, the
    // code to join as typed.
    std::string meetServer;
    int meetPort = 7461;  // meet::kDefaultPort
    std::string roomCode;
    int delay = -1;  // -1: not given
    bool lockstep = false;
    bool tcp = false;
    bool watchers = false;
    std::string watchersServer;  // "": this game serves its watchers
    int watchersServerPort = 0;
    std::string watchTarget;     // -watch's CODE@SERVER[:PORT] ("": not watching)
    // One line for each argument that was not understood (and is left alone).
    std::vector<std::string> problems;
};

// `args` without the program's own name.
CommandLine parseCommandLine(const std::vector<std::string>& args);
