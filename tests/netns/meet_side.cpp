// One player of the home-router tests (tests/netns/home_routers.sh): a Linux program over meet::Client that hosts or
// joins a room, reports the path the server chose, then plays a stand-in match over that path: lockstep, one scripted
// word per side per frame, resent until acknowledged, over the client's direct connection (an ENet connection from
// the socket the probes used) or through the server. Both sides end by printing the same digest of every word, or with the line that ended them.
//
//     meet_side host SERVER PORT [options]
//     meet_side join CODE SERVER PORT [options]
//
//   --frames N          the match's length (default 300, one frame every 16 ms)
//   --hold-at F FILE    stays at frame F, still sending, until FILE exists (the test acts on the match meanwhile)
//   --silence-ms MS     the client's silence limit towards the server (default the client's own)
//   --bound-s S         ends with status 1 when the match has not ended after S seconds (default 600)
//   --drop-probes-for-testing   throws the other's probes away (the client's hook), so the server relays
//
// Lines on stdout, each starting "MEET-SIDE": code (host), path, held, server-gone, result (with the packets each
// path carried; "stray": those that came by the path not chosen); "ended: LINE" with status 3 when the match ended
// without a result; "FAILED: WHY" with status 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meet/meet_client.h"

namespace {

constexpr uint32_t kFrameMs = 16;
constexpr uint32_t kLead = 8;            // frames a side runs ahead of the other's words it holds
constexpr uint32_t kMaxWordsSent = 64;   // words in one packet
constexpr uint8_t kMagic[4] = {'K', 'V', 'H', 'S'};
constexpr size_t kHeader = 4 + 1 + 1 + 4 + 4 + 2;  // magic, side, done, ack, first, count

uint32_t nowMs() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void say(const std::string& line) {
    printf("MEET-SIDE %s\n", line.c_str());
    fflush(stdout);
}

// Side s's word for frame f: self-describing, so a shifted or wrong word names itself.
uint8_t wordOf(uint32_t f, int s) { return (uint8_t)((f * 7u + (uint32_t)s * 13u + f / 128u) & 0x7F); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

struct Packet {
    int side = 0;
    bool done = false;
    uint32_t ack = 0;    // the sender holds this many of the receiver's words
    uint32_t first = 0;  // the first frame of the words carried
    std::vector<uint8_t> words;
};

bool decodePacket(const uint8_t* p, size_t size, Packet& out) {
    if (size < kHeader || memcmp(p, kMagic, 4) != 0 || p[4] > 1) return false;
    size_t count = (size_t)(p[14] | (p[15] << 8));
    if (size != kHeader + count) return false;
    out.side = p[4];
    out.done = p[5] != 0;
    out.ack = get32(p + 6);
    out.first = get32(p + 10);
    out.words.assign(p + kHeader, p + size);
    return true;
}

struct Options {
    bool hosting = true;
    std::string code;
    meet::ClientOptions client;
    uint32_t frames = 300;
    uint32_t holdAt = UINT32_MAX;
    std::string holdFile;
    uint32_t boundS = 600;
};

int usage() {
    fprintf(stderr, "usage: meet_side host SERVER PORT [options] | meet_side join CODE SERVER PORT [options]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    if (argc < 4) return false;
    std::string mode = argv[i++];
    if (mode == "join") {
        if (argc < 5) return false;
        o.hosting = false;
        o.code = argv[i++];
    } else if (mode != "host") {
        return false;
    }
    o.client.server = argv[i++];
    o.client.port = atoi(argv[i++]);
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) {
            o.frames = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if (a == "--hold-at" && i + 2 < argc) {
            o.holdAt = (uint32_t)strtoul(argv[++i], nullptr, 10);
            o.holdFile = argv[++i];
        } else if (a == "--silence-ms" && i + 1 < argc) {
            o.client.silenceMs = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if (a == "--drop-probes-for-testing") {
            o.client.dropPeerProbesForTesting = true;
        } else if (a == "--bound-s" && i + 1 < argc) {
            o.boundS = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else {
            return false;
        }
    }
    return o.frames > 0 && o.client.port > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    std::shared_ptr<meet::Client> client =
        o.hosting ? meet::Client::host(o.client) : meet::Client::join(o.code, o.client);
    const uint32_t start = nowMs();
    auto late = [&] { return nowMs() - start > o.boundS * 1000u; };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

    // The room and the path.
    bool saidCode = false;
    uint32_t punchFrom = 0;
    while (client->state() != meet::ClientState::kPlaying) {
        client->service(nowMs());
        if (client->state() == meet::ClientState::kClosed) {
            say("ended: " + client->endLine());
            return 3;
        }
        if (client->state() == meet::ClientState::kWaiting && !saidCode) {
            saidCode = true;
            say("code " + client->code() + " local " + client->localAddress().text());
        }
        if (client->state() == meet::ClientState::kPunching && punchFrom == 0) punchFrom = nowMs() | 1;
        if (late()) {
            say("FAILED: no path within " + std::to_string(o.boundS) + " s");
            return 1;
        }
        pause();
    }
    if (client->peerGone()) {
        say(std::string("ended: the other player ") + meet::describeLeft(client->peerLeft()));
        return 3;
    }
    const bool direct = client->path() == meet::Path::kDirect;
    say(std::string("path ") + (direct ? "direct" : "through the server") + " after " +
        std::to_string(nowMs() - punchFrom) + " ms; the other seen " + client->peerSeen().text() + " local " +
        client->peerLocal().text() + (direct ? " heard from " + client->directAddress().text() : std::string()));

    // The direct path's own connection: the joiner connects to where the host's probes came from.
    if (direct) {
        client->openDirect();
        while (client->directState() != meet::Client::DirectState::kConnected) {
            client->service(nowMs());
            if (client->directState() == meet::Client::DirectState::kClosed) {
                say("ended: " + client->directEndLine());
                return 3;
            }
            if (late()) {
                say("FAILED: no direct connection within " + std::to_string(o.boundS) + " s");
                return 1;
            }
            pause();
        }
        say("direct connection up");
    }

    // The match.
    const int me = client->side(), them = 1 - me;
    std::vector<uint8_t> theirs;
    uint32_t frame = 0, theirAck = 0, lastTick = nowMs(), doneAt = 0;
    bool theyDone = false, held = false, serverGone = false;
    uint32_t directSent = 0, directGot = 0, relaySent = 0, relayGot = 0, stray = 0;
    std::vector<uint8_t> bytes;
    for (;;) {
        uint32_t now = nowMs();
        client->service(now);
        if (client->state() == meet::ClientState::kClosed && !serverGone) {
            serverGone = true;
            say("server-gone: " + client->endLine());
            if (!direct && doneAt == 0) {
                say("ended: " + client->endLine());
                return 3;
            }
        }
        // What came, by either path; only the chosen one's packets count.
        std::vector<std::vector<uint8_t>> came;
        while (client->receiveDirect(bytes)) {
            came.push_back(bytes);
            if (direct) ++directGot; else ++stray;
        }
        while (client->receiveRelay(bytes)) {
            came.push_back(bytes);
            if (direct) ++stray; else ++relayGot;
        }
        for (const std::vector<uint8_t>& raw : came) {
            Packet p;
            if (!decodePacket(raw.data(), raw.size(), p) || p.side != them) continue;
            theirAck = std::max(theirAck, std::min(p.ack, o.frames));
            theyDone = theyDone || p.done;
            if (p.first <= theirs.size() && p.first + p.words.size() > theirs.size()) {
                for (size_t i = theirs.size() - p.first; i < p.words.size() && theirs.size() < o.frames; ++i) {
                    theirs.push_back(p.words[i]);
                }
            }
        }
        // The path goes with the other player; one that went after its end has told us so by now.
        if (direct && client->directState() == meet::Client::DirectState::kClosed && doneAt == 0 && !theyDone) {
            say("ended: " + client->directEndLine());
            return 3;
        }
        if (!direct && client->peerGone() && doneAt == 0 && !theyDone) {
            say(std::string("ended: the other player ") + meet::describeLeft(client->peerLeft()));
            return 3;
        }
        // One frame a tick, once the other's word for it came.
        if (now - lastTick >= kFrameMs) {
            lastTick = now;
            if (frame == o.holdAt && !held) {
                held = true;
                say("held " + std::to_string(frame));
            }
            bool holding = frame == o.holdAt && access(o.holdFile.c_str(), F_OK) != 0;
            if (!holding && frame < o.frames && theirs.size() > frame) ++frame;
            // Our words from the first the other lacks, up to the lead.
            uint32_t upTo = std::min(o.frames, frame + kLead);
            uint32_t from = std::min(theirAck, upTo);
            uint32_t count = std::min(upTo - from, kMaxWordsSent);
            bool done = frame == o.frames && theirAck == o.frames;
            std::vector<uint8_t> out(kMagic, kMagic + 4);
            out.push_back((uint8_t)me);
            out.push_back(done ? 1 : 0);
            put32(out, (uint32_t)theirs.size());
            put32(out, from);
            out.push_back((uint8_t)count);
            out.push_back((uint8_t)(count >> 8));
            for (uint32_t f = from; f < from + count; ++f) out.push_back(wordOf(f, me));
            if (direct) {
                // The end goes reliably: a side that has all it needs waits only for the other's word that it has too.
                if (client->sendDirect(out.data(), out.size(), done)) ++directSent;
            } else if (client->sendRelay(out.data(), out.size(), true)) {
                ++relaySent;
            }
            if (done && doneAt == 0) doneAt = now | 1;
        }
        // Done: every word of both sides is where it belongs, whatever comes next. Sending goes on until the other
        // says it is done too, or has gone (it may have ended first, on our word).
        const bool otherGone = direct ? client->directState() == meet::Client::DirectState::kClosed
                                      : client->peerGone() || client->state() == meet::ClientState::kClosed;
        if (doneAt != 0 && (theyDone || otherGone || late())) break;
        if (late()) {
            say("FAILED: the match stood at frame " + std::to_string(frame) + " of " + std::to_string(o.frames) +
                " after " + std::to_string(o.boundS) + " s (" + std::to_string(theirs.size()) +
                " of the other's words, " +
                std::to_string(theirAck) + " of ours acknowledged)");
            return 1;
        }
        pause();
    }

    // Every word of the other side as scripted, and a digest of both sides' words, frame by frame.
    uint32_t digest = 2166136261u;
    for (uint32_t f = 0; f < o.frames; ++f) {
        if (theirs[f] != wordOf(f, them)) {
            say("FAILED: the other side's word of frame " + std::to_string(f) + " came as " +
                std::to_string(theirs[f]) +
                ", sent as " + std::to_string(wordOf(f, them)));
            return 1;
        }
        uint8_t pair[2] = {me == 0 ? wordOf(f, 0) : theirs[f], me == 1 ? wordOf(f, 1) : theirs[f]};
        for (uint8_t b : pair) digest = (digest ^ b) * 16777619u;
    }
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", digest);
    say("result frames " + std::to_string(o.frames) + " digest " + hex + " direct-sent " + std::to_string(directSent) +
        " direct-got " + std::to_string(directGot) + " relay-sent " + std::to_string(relaySent) + " relay-got " +
        std::to_string(relayGot) + " stray " + std::to_string(stray));
    if (direct) client->dropDirect();
    client->leave();
    client->service(nowMs());
    return 0;
}
