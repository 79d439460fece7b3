// kavorin-meet: the meeting server's program. Serves one UDP port until it is told to stop (Ctrl+C or a TERM
// signal), then says what it served. Every event is one line on stdout; a start that fails is one on stderr.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "meet/meet_server.h"

namespace {

std::atomic<bool> stopping{false};

void onSignal(int) { stopping.store(true); }

void usage() {
    fprintf(stderr,
            "usage: kavorin-meet [PORT] [--rooms N] [--watchers N] [--loopback]\n"
            "  PORT        the UDP port (default %d)\n"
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
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!strcmp(arg, "--loopback")) {
            options.loopbackOnly = true;
        } else if (!strcmp(arg, "--rooms") && i + 1 < argc) {
            if (!number(argv[++i], 1, 100000, &options.maxRooms)) return usage(), 2;
        } else if (!strcmp(arg, "--watchers") && i + 1 < argc) {
            if (!number(argv[++i], 0, 1000, &options.maxWatchers)) return usage(), 2;
        } else if (arg[0] != '-' && number(arg, 1, 65535, &options.port)) {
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
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    server.run(stopping);
    meet::ServerCounts c = server.counts();
    printf("stopped: %llu rooms made, %llu relayed, %llu garbage, %llu spoofed, %llu too fast, %llu dropped\n",
           (unsigned long long)c.roomsMade, (unsigned long long)c.relayed, (unsigned long long)c.garbage,
           (unsigned long long)c.spoofed, (unsigned long long)c.tooFast, (unsigned long long)c.dropped);
    return 0;
}
