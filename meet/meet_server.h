// The meeting server: UDP under ENet, rooms in memory only, served by one or more workers: each a thread with a port
// (and an ENet host) of its own, a room living on one of them. Players meet by a room code, learn
// each other's addresses, try a direct path and otherwise relay through here; watchers get a match's words from its
// first frame, then live. Every resource a client can make the server hold has a limit that turns it away with a
// reason, and every datagram is checked (its size, its ENet header against the peer it names, the byte rate of its
// connection or, when no connection vouches for it, of its source address) before ENet or the protocol reads it.
// Codes are guessed no faster than each address's budget of wrong codes allows. On Linux (ENet built from its source)
// datagrams are read and written in batches, and a relay frame that passes those checks goes on beside ENet
// (meet_batch.h). A client asks on the first port; a room's host is sent on to the worker with the fewest rooms, and
// anyone naming a room to the worker that holds it ("moved", the port to follow). What bounds one address (its
// budgets of bytes and wrong codes, its connections) is shared by the workers, never kept per worker.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Workers, each on a thread and a port of its own: `port` + k for worker k (any free ones with `port` 0). run()
    // runs them; serviceOnce() services each in turn on the calling thread.
    int threads = 1;
    bool loopbackOnly = false;    // listen on 127.0.0.1 alone (tests, the benchmark)
    int maxRooms = 1000;
    int maxWatchers = 16;         // a room's
    // Connections of every kind at once. ENet numbers a host's peers in 12 bits; the slots above this limit stay
    // free so that one more client can still be told why it is turned away.
    int maxConnections = 4000;
    uint32_t maxHistoryFrames = kDefaultHistoryFrames;
    uint32_t silenceMs = 10000;   // a player or watcher heard from for this long is gone
    uint32_t punchMs = 3000;      // how long the players try the direct path
    // What one connection may send, averaged over a second; past it datagrams are dropped, and a connection that
    // keeps on is turned away.
    uint32_t bytesPerSecond = 64 * 1024;
    // What one IP address may send outside its connections (connects, and datagrams no connection vouches for).
    uint32_t sourceBytesPerSecond = 64 * 1024;
    // IP addresses tracked at once, in each of the tables of sources and of wrong codes; when full, the least
    // recently seen address without a connection is forgotten.
    size_t maxAddresses = 65536;
    // Connections (and connects under way) from one IP address at once, on all workers together, so that one
    // machine sending connects from many ports cannot take every slot.
    int maxPerIp = 64;
    // Guessing: an IP address may name `wrongCodeBurst` codes that no room has, then one more each
    // `wrongCodeRefillMs`; with none left, its asks to join or watch are refused whatever the code. A connection
    // is turned away at its `wrongCodesPerConnection`th. (docs/network.md has the sum behind the figures.)
    uint32_t wrongCodeBurst = 5;
    uint32_t wrongCodeRefillMs = 10 * 60 * 1000;
    int wrongCodesPerConnection = 3;
    // A room whose second player has not come, and whose match has not started (no settings for watchers), within
    // this long ends, its host told why.
    uint32_t roomWaitMs = 15 * 60 * 1000;
    // A connection that has not asked for a room, a join or a watch within this long is dropped, and so is a
    // connect still under way.
    uint32_t greetMs = 5000;
    // The log tells of wrong codes and dropped datagrams in sums, once each this long.
    uint32_t sumsMs = 60 * 1000;
    uint32_t watchWindowFrames = 4096;  // frames sent to a watcher beyond those it acknowledged
    // Relayed bytes queued towards one player that it has not taken (4 s of a sender at its full rate). Past it,
    // unreliable frames are dropped; a reliable one ends the relay to that player, who is turned away.
    size_t maxRelayBacklog = 256 * 1024;
    // A room's marks (check points, matches' starts and ends): a check every 60 frames and room for the matches'
    // boundaries over the longest match kept.
    uint32_t maxMarks = kDefaultHistoryFrames / 20;
    // A room made while no room has this code gets it (a host that serves its own watchers: one room its watchers
    // know the code of). "": every code drawn at random.
    std::string roomCode;
    // Linux, batched: once datagrams come densely, each read takes what came in a window this long instead of waking
    // at the first datagram (meet_batch.h's ReadPacing): a datagram waits up to this much longer, and a busy worker
    // makes a wake-up, a read and a write a window rather than each one or two datagrams. 0: every read waits for
    // the first datagram.
    uint32_t gatherUs = 200;
    // Test hook: no socket filter on Linux, so that empty and oversized datagrams are looked for before ENet reads
    // each one, as on Windows.
    bool socketFilterOffForTesting = false;
    int garbageLimit = 16;        // malformed messages or datagrams from one client before it is turned away
    // One line per event; stdout when empty. Called on a worker's thread, one line at a time.
    std::function<void(const std::string&)> log;
};

// What the server holds and what it turned away, for its own lines, the tests and the benchmark.
struct ServerCounts {
    uint32_t rooms = 0;
    uint32_t connections = 0;
    uint32_t halfOpen = 0;         // connects under way: ENet holds a slot for each, not yet a connection
    uint32_t players = 0;
    uint32_t watchers = 0;
    uint64_t historyFrames = 0;    // kept in all rooms
    uint32_t addresses = 0;        // source entries (IP addresses)
    uint32_t guessAddresses = 0;   // IP addresses with wrong codes kept
    uint64_t roomsMade = 0;
    uint64_t datagrams = 0;        // every datagram that came
    uint64_t garbage = 0;          // datagrams or messages dropped as malformed
    // Empty datagrams and ones larger than ENet reads, dropped before ENet. On Linux the socket's filter drops them
    // and the count includes the datagrams the socket had no room for.
    uint64_t unreadable = 0;
    uint64_t spoofed = 0;          // datagrams naming a peer that is not the sender's
    uint64_t cookies = 0;          // connect cookies handed out
    uint64_t noCookie = 0;         // connects dropped without their address's cookie
    uint64_t tooFast = 0;          // datagrams dropped over a connection's or an address's rate
    uint64_t relayed = 0;          // relay frames passed on
    uint64_t fastRelayed = 0;      // of them, passed on by the fast path, without ENet (Linux, batched)
    uint64_t relayDropped = 0;     // relay frames dropped at a receiver's full backlog
    uint64_t refusals = 0;
    uint64_t dropped = 0;          // clients turned away after they connected (garbage, too fast, silent)
    uint64_t wrongCodes = 0;       // codes named that no room has
    uint64_t guessRefusals = 0;    // asks refused while the address had no wrong codes left
    uint64_t roomsExpired = 0;     // rooms ended for waiting too long for their second player
    uint64_t moved = 0;            // clients sent on to the worker that serves (or will serve) their room
    uint64_t overPerIp = 0;        // connects dropped while their address held its share (connects under way too)
    // The socket's system calls: reads and writes, and the datagrams written (read: `datagrams`). Batched (Linux),
    // a call carries many.
    uint64_t readCalls = 0;
    uint64_t writeCalls = 0;
    uint64_t datagramsOut = 0;
    uint64_t enetServices = 0;     // services of ENet's host (each walks every peer slot)
};

class Server {
   public:
    explicit Server(const ServerOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the ports; false with `error` when one cannot be bound.
    bool open(std::string* error);
    // The port clients ask on (the first worker's).
    int port() const { return workerPort(0); }
    int workers() const { return (int)workers_.size(); }
    int workerPort(int worker) const;
    // One pass of each worker: waits up to `waitMs` in all for datagrams, handles all that came, sends what is due.
    void serviceOnce(uint32_t waitMs);
    // Passes until `stop` turns true (checked at least every 50 ms): the first worker on the calling thread, each
    // other on a thread of its own.
    void run(const std::atomic<bool>& stop);
    // A copy, safe from any thread, as it stood after each worker's last pass: the sums of all workers.
    ServerCounts counts() const;
    // One worker's (its rooms, connections, datagrams...; the address tables are shared and counted in counts()).
    ServerCounts workerCounts(int worker) const;

    struct Impl;    // a worker; public only so that ENet's datagram hook can reach it
    struct Shared;  // what the workers share

   private:
    std::shared_ptr<Shared> shared_;
    std::vector<std::unique_ptr<Impl>> workers_;
};

}  // namespace meet
