// kavorin-meet: the meeting server's program, for Linux and as a Windows console program. Serves its UDP ports (one a
// worker, one worker a core by default) until it is told to stop (Ctrl+C, or a TERM signal; on Windows also closing its console), then says what it served.
// Every event is one line on stdout; a start that fails is one on stderr.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "meet/meet_server.h"

namespace {

std::atomic<bool> stopping{false};

#ifdef _WIN32
std::atomic<bool> stopped{false};

// Ctrl+C, Ctrl+Break, the console closed: each is a stop. Windows ends a process whose console closes once this
// returns, so that one waits a little for the last line.
BOOL WINAPI onConsoleEvent(DWORD event) {
    stopping.store(true);
    for (int i = 0; event == CTRL_CLOSE_EVENT && i < 40 && !stopped.load(); ++i) Sleep(100);
    return TRUE;
}
#else
void onSignal(int) { stopping.store(true); }
#endif

void usage() {
    fprintf(stderr,
            "usage: kavorin-meet [PORT] [--rooms N] [--watchers N] [--threads N] [--loopback]\n"
            "  PORT        the UDP port clients ask on (default %d; 0: any free one, said on the first line)\n"
            "  --threads N workers, each a thread on a port of its own: PORT, PORT+1, ... (default: one a core; on Windows 1)\n"
            "  --rooms N   rooms kept at once (default 1000)\n"
            "  --watchers N  watchers a room (default 16)\n"
            "  --loopback  listen on 127.0.0.1 only\n",
            meet::kDefaultPort);
}

bool number(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    *out = (int)value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    meet::ServerOptions options;
#ifdef _WIN32
    // One worker unless asked: each more is one more port for the machine's firewall to let through.
    options.threads = 1;
#else
    unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores > 0 ? (int)cores : 1;
#endif
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!strcmp(arg, "--loopback")) {
            options.loopbackOnly = true;
        } else if (!strcmp(arg, "--rooms") && i + 1 < argc) {
            if (!number(argv[++i], 1, 100000, &options.maxRooms)) return usage(), 2;
        } else if (!strcmp(arg, "--threads") && i + 1 < argc) {
            if (!number(argv[++i], 1, 64, &options.threads)) return usage(), 2;
        } else if (!strcmp(arg, "--watchers") && i + 1 < argc) {
            if (!number(argv[++i], 0, 1000, &options.maxWatchers)) return usage(), 2;
        } else if (arg[0] != '-' && number(arg, 0, 65535, &options.port)) {
        } else {
            usage();
            return 2;
        }
    }
    meet::Server server(options);
    std::string error;
    if (!server.open(&error)) {
        fprintf(stderr, "kavorin-meet: %s\n", error.c_str());
        return 1;
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
    server.run(stopping);
    meet::ServerCounts c = server.counts();
    printf("stopped: %llu rooms made, %llu relayed, %llu garbage, %llu spoofed, %llu too fast, %llu dropped, "
           "%llu wrong codes, %llu connects without their cookie, %llu empty or oversized datagrams\n",
           (unsigned long long)c.roomsMade, (unsigned long long)c.relayed, (unsigned long long)c.garbage,
           (unsigned long long)c.spoofed, (unsigned long long)c.tooFast, (unsigned long long)c.dropped,
           (unsigned long long)c.wrongCodes, (unsigned long long)c.noCookie,
           (unsigned long long)c.unreadable);
    fflush(stdout);
#ifdef _WIN32
    stopped.store(true);
#endif
    return 0;
}
