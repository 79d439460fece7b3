// The meeting server: one UDP port under ENet, one thread, rooms in memory only. Players meet by a room code, learn
// each other's addresses, try a direct path and otherwise relay through here; watchers get a match's words from its
// first frame, then live. Every resource a client can make the server hold has a limit that turns it away with a
// reason, and every datagram is checked (its size, its ENet header against the peer it names, the sender's byte
// rate) before ENet or the protocol reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "meet/meet_protocol.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;

namespace meet {

constexpr uint32_t kFrameMs = 12;
// Thirty minutes of play at one frame every 12 ms.
constexpr uint32_t kDefaultHistoryFrames = 30u * 60u * 1000u / kFrameMs;

struct ServerOptions {
    int port = kDefaultPort;      // 0: any free one (port() tells)
    bool loopbackOnly = false;    // listen on 127.0.0.1 alone (tests, the benchmark)
    int maxRooms = 1000;
    int maxWatchers = 16;         // a room's
    // Connections of every kind at once. ENet numbers a host's peers in 12 bits; the slots above this limit stay
    // free so that one more client can still be told why it is turned away.
    int maxConnections = 4000;
    uint32_t maxHistoryFrames = kDefaultHistoryFrames;
    uint32_t silenceMs = 10000;   // a player or watcher heard from for this long is gone
    uint32_t punchMs = 3000;      // how long the players try the direct path
    // What one address (IP and port) may send, averaged over a second; past it datagrams are dropped, and a
    // connected client that keeps on is turned away.
    uint32_t bytesPerSecond = 64 * 1024;
    size_t maxAddresses = 65536;
    // Connections (and connects under way) from one IP address at once, so that one machine sending connects from
    // many ports cannot take every slot.
    int maxPerIp = 64;  // addresses whose rate is tracked at once
    uint32_t watchWindowFrames = 4096;  // frames sent to a watcher beyond those it acknowledged
    // A room's marks (check points, matches' starts and ends): a check every 60 frames and room for the matches'
    // boundaries over the longest match kept.
    uint32_t maxMarks = kDefaultHistoryFrames / 20;
    // A room made while no room has this code gets it (a host that serves its own watchers: one room its watchers
    // know the code of). "": every code drawn at random.
    std::string roomCode;
    int garbageLimit = 16;        // malformed messages or datagrams from one client before it is turned away
    // One line per event; stdout when empty. Called on the server's thread.
    std::function<void(const std::string&)> log;
};

// What the server holds and what it turned away, for its own lines, the tests and the benchmark.
struct ServerCounts {
    uint32_t rooms = 0;
    uint32_t connections = 0;
    uint32_t players = 0;
    uint32_t watchers = 0;
    uint64_t historyFrames = 0;    // kept in all rooms
    uint32_t addresses = 0;        // rate entries
    uint64_t roomsMade = 0;
    uint64_t datagrams = 0;        // every datagram that came
    uint64_t garbage = 0;          // datagrams or messages dropped as malformed
    uint64_t spoofed = 0;          // datagrams naming a peer that is not the sender's
    uint64_t tooFast = 0;          // datagrams dropped over an address's rate (or with the rate table full)
    uint64_t relayed = 0;          // relay frames passed on
    uint64_t refusals = 0;
    uint64_t dropped = 0;          // clients turned away after they connected (garbage, too fast, silent)
};

class Server {
   public:
    explicit Server(const ServerOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the port; false with `error` when it cannot.
    bool open(std::string* error);
    int port() const { return port_; }
    // One pass: waits up to `waitMs` for datagrams, handles all that came, sends what is due.
    void serviceOnce(uint32_t waitMs);
    // Passes until `stop` turns true (checked at least every 50 ms).
    void run(const std::atomic<bool>& stop);
    // A copy, safe from any thread, as it stood after the last pass.
    ServerCounts counts() const;

    struct Impl;  // public only so that ENet's datagram hook can reach it

   private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace meet
