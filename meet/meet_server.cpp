// The meeting server's rooms, its checks on every datagram and its service of watchers. A worker's rooms and
// connections are its own thread's alone; what bounds one address across workers (the tables of sources and wrong
// codes, the connections per address), the room codes in use and the log are shared, under one lock that the relay
// path never takes. counts() is the only entry other threads use.
#include "meet/meet_server.h"

#include <enet/enet.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <pthread.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <time.h>
#endif

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "meet/meet_limits.h"
#include "meet/meet_random.h"
#if MEET_BATCHED_IO
#include "meet/meet_batch.h"
#endif

namespace meet {

namespace {

// What a client's own disconnect carries when it leaves on purpose, and the server's when it turns one away.
constexpr uint32_t kDisconnectLeft = 1;
constexpr uint32_t kDisconnectDropped = 2;
constexpr uint32_t kSweepMs = 50;
// Extra time past the punch after which a player that never reported its path gets the relay.
constexpr uint32_t kPathGraceMs = 1500;
// A connected client whose datagrams were over its rate this many times in a second is turned away.
constexpr uint32_t kTooFastLimit = 64;
// A watcher that keeps up gets words at most this often. Each words message costs the server a datagram out, the
// watcher's acknowledgement and its own acknowledgement of the words (kWordsAck) in, and the acknowledgement of that
// out: the host sends its words every 100 ms, so at its pace a room's two watchers were a tenth of the server's
// datagrams. A watcher plays a second behind the words it holds; a fifth of a second between messages shows nowhere.
constexpr uint32_t kWatcherWordsMs = 200;
// A gap between two passes this long is the server's own stall (its thread held: the machine busy or paused).
constexpr uint32_t kOwnStallMs = 1000;

enum class Role : uint8_t { kNone, kPlayer, kWatcher, kGone };

struct Room;

struct Conn {
    ENetPeer* peer = nullptr;
    Address address;
    uint32_t ip = 0;        // the address's IP as ENet keeps it (the key of the per-address tables)
    ByteBudget rate{0, 0};  // what this connection's own datagrams may cost
    uint32_t overruns = 0;     // datagrams over the rate this second
    uint32_t overrunsMs = 0;   // when this second began
    int wrongCodes = 0;
    uint32_t connectedMs = 0;
    // Players: relayed bytes queued towards this one that ENet has not let go (unreliable: sent; reliable:
    // acknowledged), and whether the relay to it ended for backing up.
    size_t relayBacklog = 0;
    bool relayEnded = false;
    Role role = Role::kNone;
    bool moved = false;  // sent on to another worker: no longer counted against the limits
    Room* room = nullptr;
    int side = 0;          // players: 0 host, 1 joiner
    Address local;         // players: as they see themselves
    int garbage = 0;
    Path reported = Path::kUnknown;
    // Watchers: the next frame to send, and how many frames the watcher said it holds.
    uint32_t sent = 0;
    uint32_t acked = 0;
    uint32_t wordsSentMs = 0;  // when words last went to it
    bool endedSent = false;
    bool settingsSent = false;
    size_t marksSent = 0;
};

struct Mark {
    uint32_t frame = 0;
    MarkKind kind = MarkKind::kCheck;
    uint32_t value = 0;
};

struct Room {
    std::string code;
    Conn* players[2] = {nullptr, nullptr};
    bool joined = false;       // a second player came (a room takes one, ever)
    bool watchersOnly = false;  // a host's feed for watchers: no player joins it
    uint32_t token = 0;
    uint32_t madeMs = 0;
    uint32_t punchStartMs = 0;
    Path path = Path::kUnknown;
    std::vector<uint8_t> history;  // two words a frame from frame 0
    bool ended = false;            // the host said the match is over
    bool historyRefused = false;
    bool hasSettings = false;      // the host's match settings, sent to each watcher before any words
    Message settings;
    std::vector<Mark> marks;       // as they came (mostly in the order of their frames)
    bool marksRefused = false;
    std::vector<Conn*> watchers;
    bool closing = false;          // both players went: only the watchers still catching up keep it
    bool dirty = false;            // listed for its watchers' service this pass
    bool wordsHeld = false;        // words wait for a watcher's next turn (the sweep serves the room again)
};

Address toAddress(const ENetAddress& address) {
    Address out;
    memcpy(out.ip, &address.host, 4);  // ENet keeps the host in network order: its bytes are as written
    out.port = address.port;
    return out;
}

// A relayed packet's bytes leave its receiver's backlog as ENet lets the packet go. The peer slot outlives its
// connection (ENet frees a slot's queue before it tells of the end), so the packet names the slot.
void ENET_CALLBACK relayReleased(ENetPacket* packet) {
    ENetPeer* peer = static_cast<ENetPeer*>(packet->userData);
    Conn* conn = peer ? static_cast<Conn*>(peer->data) : nullptr;
    if (conn) conn->relayBacklog -= std::min(conn->relayBacklog, packet->dataLength);
}

// ENet drops unreliable packets by its own measure of congestion (a round trip above its recent mean); the session
// over the relay does its own resending of words, and a relayed packet dropped for a jitter costs a frame.
void noThrottle(ENetPeer* peer) {
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

// What an IP address costs outside its connections: connects, and datagrams that no connection vouches for.
struct SourceEntry {
    ByteBudget rate{0, 0};
    uint32_t countedPeriod = 0;  // the sums' period it was last counted in as a source of unproven datagrams
};

// An IP address's wrong room codes. Made only for an established connection (whose address answered), so that
// no flood of forged addresses can make the table forget a guesser.
struct GuessEntry {
    EventBudget budget;
    uint32_t countedPeriod = 0;  // the sums' period it was last counted in as naming wrong codes
};

// What the log says once a period, in sums, instead of a line for each.
struct Sums {
    uint64_t wrongCodes = 0;
    uint32_t guessers = 0;       // addresses that named wrong codes
    uint32_t outOfGuesses = 0;   // addresses whose budget of wrong codes ran out
    uint64_t guessRefusals = 0;  // asks refused while an address had no budget left
    uint64_t unproven = 0;       // datagrams no connection vouches for, dropped
    uint32_t unprovenSources = 0;
    uint64_t overSourceRate = 0;  // datagrams over their address's rate outside its connections
    uint64_t forgotten = 0;       // address entries forgotten to make room
    uint64_t neverGreeted = 0;    // connections dropped for saying nothing
    bool any() const {
        return wrongCodes || guessRefusals || unproven || overSourceRate || forgotten || neverGreeted;
    }
};

}  // namespace

// What the workers share. The tables are per IP address across all workers, so that an address's budgets and its
// connections count the same however its clients are spread.
struct Server::Shared {
    ServerOptions options;
    int workers = 1;
    std::vector<int> ports;
    std::unique_ptr<CookieJar> cookies;  // the same secret on every port: read only once open
    std::atomic<int> connections{0};     // of every worker (the connection limit is the server's)
    // Each worker's connections, and the most it takes: ENet walks every peer slot of its host at each service, so a
    // worker has twice its share of the server's connections, not all of them.
    std::unique_ptr<std::atomic<int>[]> workerConnections;
    int workerSlots = 0;

    std::mutex mutex;  // everything below
    std::unordered_map<std::string, int> codes;  // every room's code, and the worker that serves it
    std::vector<int> roomsOn;                     // rooms per worker
    // Hosts sent on to each worker whose rooms are not made yet (when each was sent), so that hosts who ask at once
    // spread as their rooms will; one a room the worker makes, or forgotten after a while.
    std::vector<std::deque<uint32_t>> sentTo;
    std::unordered_map<uint32_t, int> perIp;      // established connections per IP address, of every worker
    AddressTable<SourceEntry> sources;
    AddressTable<GuessEntry> guesses;
    Sums sums;
    uint32_t sumsPeriod = 1;
    uint32_t lastGuessExpiryMs = 0;
    uint32_t sumsStartMs = 0;

    std::mutex logMutex;

    explicit Shared(const ServerOptions& o)
        : options(o), workers(std::max(1, o.threads)), roomsOn((size_t)workers, 0), sentTo((size_t)workers),
          sources(o.maxAddresses),
          guesses(o.maxAddresses) {
        workerConnections.reset(new std::atomic<int>[(size_t)workers]);
        for (int k = 0; k < workers; ++k) workerConnections[k].store(0);
        int share = workers == 1 ? o.maxConnections : 2 * ((o.maxConnections + workers - 1) / workers);
        workerSlots = std::min(share, o.maxConnections);
    }
    // A worker that can take one more connection.
    bool roomFor(int worker) const { return workerConnections[worker].load() < workerSlots; }

    void log(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (options.log) {
            options.log(line);
        } else {
            printf("%s\n", line.c_str());
            fflush(stdout);
        }
    }

    // A code no room of any worker has, drawn from the system's random source, now `worker`'s ("": the source
    // failed, or `full`: the server holds all the rooms it may).
    std::string claimCode(int worker, bool* full) {
        std::lock_guard<std::mutex> lock(mutex);
        *full = (int)codes.size() >= options.maxRooms;
        if (*full) return std::string();
        std::string code;
        if (!options.roomCode.empty() && !codes.count(options.roomCode)) {
            code = options.roomCode;
        } else {
            const unsigned letters = (unsigned)strlen(kCodeLetters);
            const unsigned fair = 256u - 256u % letters;  // bytes at or past this would favour the first letters
            do {
                code.clear();
                while ((int)code.size() < kCodeLength) {
                    uint8_t bytes[16];
                    if (!secureRandom(bytes, sizeof bytes)) return std::string();
                    for (uint8_t b : bytes) {
                        if (b < fair && (int)code.size() < kCodeLength) code += kCodeLetters[b % letters];
                    }
                }
            } while (codes.count(code));
        }
        codes.emplace(code, worker);
        ++roomsOn[(size_t)worker];
        if (!sentTo[(size_t)worker].empty()) sentTo[(size_t)worker].pop_front();
        return code;
    }
    void releaseCode(const std::string& code, int worker) {
        std::lock_guard<std::mutex> lock(mutex);
        if (codes.erase(code)) --roomsOn[(size_t)worker];
    }
    // The worker that serves the room of `code` (-1: none).
    int workerOf(const std::string& code) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = codes.find(code);
        return it == codes.end() ? -1 : it->second;
    }
    // Where a new room goes: the worker with the fewest rooms, counting the hosts already sent there (the first of
    // those that tie), of those with a place for one more connection (none: the first).
    int leastLoaded(uint32_t nowMs) {
        std::lock_guard<std::mutex> lock(mutex);
        int best = 0;
        size_t bestLoad = SIZE_MAX;
        for (int k = 0; k < workers; ++k) {
            if (!roomFor(k)) continue;
            std::deque<uint32_t>& sent = sentTo[(size_t)k];
            while (!sent.empty() && nowMs - sent.front() > kSentForgetMs) sent.pop_front();
            size_t load = (size_t)roomsOn[(size_t)k] + sent.size();
            if (load < bestLoad) {
                best = k;
                bestLoad = load;
            }
        }
        if (best != 0) {
            std::deque<uint32_t>& sent = sentTo[(size_t)best];
            if (sent.size() >= (size_t)workerSlots) sent.pop_front();  // hosts that never came: bounded
            sent.push_back(nowMs);
        }
        return best;
    }
    static constexpr uint32_t kSentForgetMs = 10000;
};

struct Server::Impl {
    ServerOptions options;
    Server::Shared* shared = nullptr;
    int index = 0;  // the worker's number (0: the port clients ask on)
    ENetHost* host = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Room>> rooms;
    std::unordered_map<ENetPeer*, std::unique_ptr<Conn>> conns;
    std::vector<Room*> dirty;  // rooms whose watchers may have frames to get
    std::vector<Room*> serving;  // the dirty rooms a pass serves (a member, so that its storage is reused)
    ServerCounts tally;
#ifdef _WIN32
    char peekBuffer[ENET_PROTOCOL_MAXIMUM_MTU + 1];
#endif
    mutable std::mutex countsMutex;
    ServerCounts published;
#if MEET_BATCHED_IO
    // The socket's datagrams in batches (after its filter, so that what ENet is given was looked at): active on
    // the server's thread during each pass.
    std::unique_ptr<DatagramBatch> batch;
    uint64_t batchUnreadable = 0;
    uint64_t lastENetUs = 0;
    bool enetOwed = false;  // the last pass gave ENet something to send
    ReadPacing pacing{0};
#endif
    uint32_t lastSweepMs = 0;
    // ENet judges its timeouts before it reads what came, and the sweep judges by what was read: after a stall of the
    // server's own, clients whose answers wait unread in the socket would be dropped as silent. The stall is added
    // to the rule until the rule has passed once more since the last stall: by then a client not heard from is
    // silent for the rule's length of the server's attentive time.
    uint32_t lastPassEndMs = 0;
    uint32_t stallGraceMs = 0;
    uint32_t lastStallMs = 0;

    Impl(const ServerOptions& o, Server::Shared* s, int worker) : options(o), shared(s), index(worker) {}

    void log(const std::string& line) { shared->log(line); }

    uint32_t silenceLimitMs() const { return options.silenceMs + stallGraceMs; }

    void applyTimeout(ENetPeer* peer) const { enet_peer_timeout(peer, 32, silenceLimitMs(), silenceLimitMs()); }

    void forgiveOwnStall(uint32_t nowMs) {
        if (nowMs - lastPassEndMs > kOwnStallMs) {
            stallGraceMs += nowMs - lastPassEndMs;
            lastStallMs = nowMs;
        } else if (stallGraceMs != 0 && nowMs - lastStallMs > options.silenceMs) {
            stallGraceMs = 0;
        } else {
            return;
        }
        for (auto& entry : conns) applyTimeout(entry.first);
    }

    // --- checks before anything is read -------------------------------------------------------------------------

    // True when the datagram may go on to ENet. A datagram is charged to a connection only once it has passed that
    // connection's own checks (its peer slot, session and address); anything else is dropped and counted against
    // its source address, and never ends a connection: its source may be forged.
    bool admit(uint32_t nowMs) {
        ++tally.datagrams;
        const ENetAddress& from = host->receivedAddress;
        size_t size = host->receivedDataLength;
        const uint8_t* data = host->receivedData;
        if (isCookieAsk(data, size)) {
            answerCookie(from, size, nowMs);
            return false;
        }
        // The smallest ENet datagram: the peer id, then one command's header.
        if (size < 2 + 4) return unproven(from, nowMs, &tally.garbage);
        uint16_t peerField = (uint16_t)((data[0] << 8) | data[1]);
        // We never compress.
        if (peerField & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return unproven(from, nowMs, &tally.garbage);
        size_t headerSize = (peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
        if (size < headerSize + 4) return unproven(from, nowMs, &tally.garbage);
        uint16_t peerId = peerField & ENET_PROTOCOL_MAXIMUM_PEER_ID;
        if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
            // No peer yet: only a connect may come so, paid from its address's budget.
            uint8_t command = data[headerSize] & ENET_PROTOCOL_COMMAND_MASK;
            if (command != ENET_PROTOCOL_COMMAND_CONNECT) return unproven(from, nowMs, &tally.garbage);
            // ENet keeps a slot for a connect and answers it again and again: only for one that carries the cookie
            // of its address, proof that the sender receives there.
            if (size < headerSize + sizeof(ENetProtocolConnect)) return unproven(from, nowMs, &tally.garbage);
            uint32_t cookie;
            memcpy(&cookie, data + headerSize + offsetof(ENetProtocolConnect, data), 4);
            if (!shared->cookies->check(from.host, from.port, ENET_NET_TO_HOST_32(cookie), nowMs)) {
                return unproven(from, nowMs, &tally.noCookie);
            }
            if (!withinSourceRate(from, size, nowMs)) return false;
            // ENet bounds the connections of one address on its own host only; every worker's count, connects under
            // way included.
            uint32_t connectID;
            memcpy(&connectID, data + headerSize + offsetof(ENetProtocolConnect, connectID), 4);
            if (!reserveConnect(from, connectID, nowMs)) return unproven(from, nowMs, &tally.overPerIp);
            return true;
        }
        uint8_t session = (uint8_t)((peerField & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                    ENET_PROTOCOL_HEADER_SESSION_SHIFT);
        if (peerId >= host->peerCount) return unproven(from, nowMs, &tally.spoofed);
        ENetPeer* peer = &host->peers[peerId];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
            peer->address.host != from.host || peer->address.port != from.port ||
            (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && session != peer->incomingSessionID)) {
            return unproven(from, nowMs, &tally.spoofed);
        }
        Conn* conn = static_cast<Conn*>(peer->data);
        // A connect under way is still its address's cost.
        if (!conn) return withinSourceRate(from, size, nowMs);
        return withinConnRate(conn, size, nowMs);
    }

    // The connection's own rate: past it the datagram is dropped, and a connection that keeps on is turned away
    // (by the sweep).
    bool withinConnRate(Conn* conn, size_t size, uint32_t nowMs) {
        if (conn->rate.take(size, nowMs, options.bytesPerSecond)) return true;
        if (nowMs - conn->overrunsMs >= 1000) {
            conn->overruns = 0;
            conn->overrunsMs = nowMs;
        }
        ++conn->overruns;
        ++tally.tooFast;
        return false;
    }

    // --- connects under way ------------------------------------------------------------------------------------

    // ENet keeps a slot for a connect (and answers it again and again) until it completes or times out: a connect
    // under way counts against its address's connections on every worker, as an established one does. It is counted
    // as it is admitted, before ENet reads it; once ENet has, the slot it took is looked up (none: ENet turned it
    // away, a repeat or no slot free, and the count goes back). Kept by peer slot.
    struct HalfOpen {
        bool held = false;
        uint32_t ip = 0;
        uint32_t connectID = 0;  // as ENet keeps it (as sent)
        uint32_t sinceMs = 0;
    };
    std::vector<HalfOpen> halfOpen;
    uint32_t halfOpenHeld = 0;
    struct PendingConnect {
        bool any = false;
        ENetAddress from;
        uint32_t connectID = 0;
        uint32_t nowMs = 0;
    } pending;

    // Counts a connect from `from` against its address; false (nothing counted) when the address holds its share.
    bool reserveConnect(const ENetAddress& from, uint32_t connectID, uint32_t nowMs) {
        settleConnect();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            auto it = shared->perIp.find(from.host);
            if (it != shared->perIp.end() && it->second >= options.maxPerIp) return false;
            ++shared->perIp[from.host];
        }
        pending.any = true;
        pending.from = from;
        pending.connectID = connectID;
        pending.nowMs = nowMs;
        return true;
    }

    void giveBack(uint32_t ip) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        auto it = shared->perIp.find(ip);
        if (it != shared->perIp.end() && --it->second <= 0) shared->perIp.erase(it);
    }

    void forgetHalfOpen(size_t slot, bool giveItBack) {
        HalfOpen& h = halfOpen[slot];
        if (!h.held) return;
        h.held = false;
        --halfOpenHeld;
        if (giveItBack) giveBack(h.ip);
    }

    // After ENet read what was admitted last: the connect's slot, or its count back. ENet makes at most one slot
    // a datagram, for the connect that leads it (the one admitted).
    void settleConnect() {
        if (!pending.any) return;
        pending.any = false;
        const uint32_t ip = pending.from.host;
        for (size_t slot = 0; slot < host->peerCount; ++slot) {
            ENetPeer* peer = &host->peers[slot];
            if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || peer->data ||
                peer->connectID != pending.connectID || peer->address.host != ip ||
                peer->address.port != pending.from.port) {
                continue;
            }
            HalfOpen& h = halfOpen[slot];
            if (h.held && h.ip == ip && h.connectID == pending.connectID) break;  // a repeat: counted already
            forgetHalfOpen(slot, true);  // a slot reused before the sweep saw it end
            h.held = true;
            h.ip = ip;
            h.connectID = pending.connectID;
            h.sinceMs = pending.nowMs;
            ++halfOpenHeld;
            return;
        }
        giveBack(ip);
    }

    static bool halfOpenState(const ENetPeer* peer) {
        return peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
               peer->state == ENET_PEER_STATE_CONNECTION_PENDING ||
               peer->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
    }

    // Connects that ENet ended on its own (timed out, or disconnected before they completed) give their count back;
    // one still under way after the time a connection has to greet is ended here (ENet would keep it for up to 30 s).
    void sweepHalfOpen(uint32_t nowMs) {
        if (halfOpenHeld == 0) return;
        uint64_t ended = 0;
        for (size_t slot = 0; slot < halfOpen.size(); ++slot) {
            HalfOpen& h = halfOpen[slot];
            if (!h.held) continue;
            ENetPeer* peer = &host->peers[slot];
            if (!halfOpenState(peer) || peer->connectID != h.connectID || peer->data) {
                forgetHalfOpen(slot, true);
            } else if (nowMs - h.sinceMs > options.greetMs) {
                enet_peer_reset(peer);
                forgetHalfOpen(slot, true);
                ++ended;
            }
        }
        if (ended) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sums.neverGreeted += ended;
        }
    }

    SourceEntry freshSource(uint32_t nowMs) const {
        SourceEntry entry;
        entry.rate = ByteBudget(options.sourceBytesPerSecond, nowMs);
        return entry;
    }

    // Under the shared lock.
    SourceEntry* source(const ENetAddress& from, uint32_t nowMs) {
        size_t before = shared->sources.evicted();
        SourceEntry* entry = shared->sources.touch(from.host, nowMs, freshSource(nowMs));
        shared->sums.forgotten += shared->sources.evicted() - before;
        return entry;
    }

    // The cookie for the address the ask came from, in a datagram no larger than the ask, paid from that address's
    // budget: nothing is kept.
    void answerCookie(const ENetAddress& from, size_t size, uint32_t nowMs) {
        if (!withinSourceRate(from, size, nowMs)) return;
        ++tally.cookies;
        uint8_t answer[kCookieSize];
        static_assert(kCookieSize <= kCookieAskSize, "an answer never larger than its ask");
        encodeCookie(shared->cookies->make(from.host, from.port, nowMs), answer);
        ENetBuffer buffer;
        buffer.data = answer;
        buffer.dataLength = sizeof answer;
        enet_socket_send(host->socket, &from, &buffer, 1);
    }

    bool withinSourceRate(const ENetAddress& from, size_t size, uint32_t nowMs) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        SourceEntry* entry = source(from, nowMs);
        if (entry && entry->rate.take(size, nowMs, options.sourceBytesPerSecond)) return true;
        ++tally.tooFast;
        ++shared->sums.overSourceRate;
        return false;
    }

    // Dropped, counted in `counter` and against its source; the sender may be anyone.
    bool unproven(const ENetAddress& from, uint32_t nowMs, uint64_t* counter) {
        ++*counter;
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->sums.unproven;
        SourceEntry* entry = source(from, nowMs);
        if (entry && entry->countedPeriod != shared->sumsPeriod) {
            entry->countedPeriod = shared->sumsPeriod;
            ++shared->sums.unprovenSources;
        }
        return false;
    }

    void noteGarbage(Conn* conn, const char* what) {
        if (conn->role == Role::kGone) return;
        if (++conn->garbage >= options.garbageLimit) {
            drop(conn, Refusal::kGarbage, std::string("kept sending ") + what);
        }
    }

    // ENet takes an empty datagram for the end of what came, ending its read (a flood of them would make each pass
    // one datagram long), and passes over one larger than its buffer, both unseen by the checks above. On Linux the
    // socket's own filter drops them in the kernel, where the socket counts its drops; elsewhere the next datagram
    // waiting is looked at before ENet reads it, and such a one is taken and counted here.
    bool filtered = false;

    void filterUnreadable() {
        if (options.socketFilterOffForTesting) return;
#ifndef _WIN32
        // The length a socket filter sees includes the UDP header (8 bytes).
        sock_filter code[] = {
            {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
            {BPF_JMP | BPF_JGT | BPF_K, 0, 2, 8},                               // empty: dropped
            {BPF_JMP | BPF_JGT | BPF_K, 1, 0, 8 + ENET_PROTOCOL_MAXIMUM_MTU},  // larger than ENet reads: dropped
            {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF},
            {BPF_RET | BPF_K, 0, 0, 0},
        };
        sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
        filtered = setsockopt(host->socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
#endif
    }

    // What the socket dropped (its filter, and what it had no room for), where it tells.
    void countKernelDrops() {
#if MEET_BATCHED_IO
        if (batch && batch->unreadable() != batchUnreadable) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sums.unproven += batch->unreadable() - batchUnreadable;
            tally.unreadable += batch->unreadable() - batchUnreadable;
            batchUnreadable = batch->unreadable();
        }
#endif
#ifndef _WIN32
        if (!filtered) return;
        uint32_t meminfo[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof meminfo;
        if (getsockopt(host->socket, SOL_SOCKET, SO_MEMINFO, meminfo, &size) == 0 && size > SK_MEMINFO_DROPS * 4) {
            uint32_t drops = meminfo[SK_MEMINFO_DROPS];
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sums.unproven += drops - kernelDrops;
            tally.unreadable += drops - kernelDrops;
            kernelDrops = drops;
        }
#endif
    }
    uint32_t kernelDrops = 0;

    void dropUnreadable() {
        if (filtered) return;
#ifdef _WIN32
        for (;;) {
            int got = recvfrom(host->socket, peekBuffer, (int)sizeof peekBuffer, MSG_PEEK, nullptr, nullptr);
            bool tooLarge = (got == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) ||
                            got > (int)ENET_PROTOCOL_MAXIMUM_MTU;
            if (got != 0 && !tooLarge) return;
            recvfrom(host->socket, peekBuffer, (int)sizeof peekBuffer, 0, nullptr, nullptr);
            ++tally.unreadable;
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->sums.unproven;
        }
#else
        for (;;) {
            // The datagram's whole length, copying nothing.
            ssize_t got = recv(host->socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (got != 0 && got <= (ssize_t)ENET_PROTOCOL_MAXIMUM_MTU) return;
            if (recv(host->socket, nullptr, 0, MSG_TRUNC | MSG_DONTWAIT) < 0) return;
            ++tally.unreadable;
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->sums.unproven;
        }
#endif
    }

#if MEET_BATCHED_IO
    // --- the relay's fast path --------------------------------------------------------------------------------------

    // Nearly every datagram a busy server reads is a relay frame: one unsequenced send from a player whose room has
    // its other player. Such a one, once it has passed the checks ENet and admit() would make (its peer slot,
    // session and address; one command that fills the datagram; a relay frame; the connection's rate), is written
    // on to the other player here as the datagram ENet would make of it, sharing the peer's count of unsequenced
    // sends: ENet never sees it, and is not serviced for it. Anything else (acknowledgements, reliable sends,
    // connects, whatever does not pass) goes to ENet through admit(), as before. True when the datagram was taken.
    static constexpr size_t kRelayHead = 2 + sizeof(ENetProtocolSendUnsequenced);
    static constexpr uint8_t kUnsequencedSend =
        ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;

    bool fastRelay(const DatagramBatch::Datagram& d, uint32_t nowMs) {
        if (d.size < kRelayHead + 2) return false;
        uint16_t peerField = (uint16_t)((d.data[0] << 8) | d.data[1]);
        if (peerField & (ENET_PROTOCOL_HEADER_FLAG_COMPRESSED | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)) return false;
        uint16_t peerId = peerField & ENET_PROTOCOL_MAXIMUM_PEER_ID;
        if (peerId >= host->peerCount) return false;
        ENetPeer* peer = &host->peers[peerId];
        uint8_t session = (uint8_t)((peerField & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                    ENET_PROTOCOL_HEADER_SESSION_SHIFT);
        if (peer->state != ENET_PEER_STATE_CONNECTED || peer->address.host != d.host ||
            peer->address.port != d.port || session != peer->incomingSessionID) {
            return false;
        }
        Conn* conn = static_cast<Conn*>(peer->data);
        if (!conn || conn->role != Role::kPlayer) return false;
        const uint8_t* command = d.data + 2;
        if (command[0] != kUnsequencedSend || command[1] >= peer->channelCount) return false;
        size_t length = (size_t)((command[6] << 8) | command[7]);
        if (length != d.size - kRelayHead || length > host->maximumPacketSize) return false;
        const uint8_t* payload = d.data + kRelayHead;
        if (checkRelay(payload, length) != DecodeError::kNone) return false;
        Conn* other = conn->room->players[1 - conn->side];
        if (!other || other->role == Role::kGone || other->peer->state != ENET_PEER_STATE_CONNECTED) return false;
        ++tally.datagrams;
        if (!withinConnRate(conn, d.size, nowMs)) return true;
        // Written at once, it holds no room in the backlog; a receiver whose backlog (of reliable frames) is full
        // gets none the more, as relay() has it.
        if (other->relayBacklog + length > options.maxRelayBacklog) {
            ++tally.relayDropped;
            return true;
        }
        ++tally.relayed;
        ++tally.fastRelayed;
        ENetPeer* to = other->peer;
        uint16_t field = to->outgoingPeerID;
        if (to->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID) {
            field = (uint16_t)(field | (to->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT));
        }
        uint16_t group = ++to->outgoingUnsequencedGroup;
        uint8_t head[kRelayHead] = {(uint8_t)(field >> 8), (uint8_t)field, kUnsequencedSend, kChannelUnreliable, 0, 0,
                                    (uint8_t)(group >> 8), (uint8_t)group, (uint8_t)(length >> 8), (uint8_t)length};
        const void* parts[2] = {head, payload};
        size_t lengths[2] = {sizeof head, length};
        batch->write(to->address.host, to->address.port, parts, lengths, 2);
        return true;
    }
#endif

    // --- sending --------------------------------------------------------------------------------------------------

    // The server's own messages: all reliable, in order (relay frames go on by relay()).
    void send(Conn* conn, const Message& message) {
        std::vector<uint8_t> bytes;
        if (!encode(message, bytes)) return;
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!packet) return;
        if (enet_peer_send(conn->peer, kChannelControl, packet) < 0) enet_packet_destroy(packet);
    }

    // Tells the client why; a line unless the refusal goes into the sums (`about` empty).
    void refuse(Conn* conn, Refusal reason, const std::string& about) {
        ++tally.refusals;
        Message m;
        m.type = Type::kRefused;
        m.refusal = reason;
        send(conn, m);
        if (!about.empty()) log("turned away " + conn->address.text() + about + ": " + describeRefusal(reason));
    }

    // Turns a connected client away: tells it why, leaves its room, and disconnects once what is queued went. A line
    // unless `why` is empty (the sums tell it).
    void drop(Conn* conn, Refusal reason, const std::string& why) {
        if (conn->role == Role::kGone) return;
        ++tally.dropped;
        Message m;
        m.type = Type::kRefused;
        m.refusal = reason;
        send(conn, m);
        if (!why.empty()) log("peer " + conn->address.text() + " dropped: " + why);
        leave(conn, LeftReason::kDropped);
        enet_peer_disconnect_later(conn->peer, kDisconnectDropped);
    }

    // --- rooms ----------------------------------------------------------------------------------------------------

    // ENet hears from a peer only through its acknowledgements, and a player's relay frames (the fast path) and
    // unreliable sends bring none: ENet pinged each player every 500 ms, a datagram each way, 6 of a room's ~400 a
    // second. A quarter of the silence rule between pings still keeps a live player heard from well within it.
    void pingLess(Conn* conn) {
        uint32_t everyMs = std::min<uint32_t>(2000, options.silenceMs / 4);
        enet_peer_ping_interval(conn->peer, std::max<uint32_t>(everyMs, ENET_PEER_PING_INTERVAL));
    }

    // Sends the client on to the worker that serves its room (or will make it): the port to greet again on. It
    // leaves this worker; what it said here was checked as anywhere.
    void move(Conn* conn, int worker) {
        ++tally.moved;
        Message m;
        m.type = Type::kMoved;
        m.port = (uint16_t)shared->ports[(size_t)worker];
        send(conn, m);
        conn->role = Role::kGone;
        // Its place goes with it at once: the client greets again elsewhere before this connection's end is heard.
        conn->moved = true;
        release(conn);
        enet_peer_disconnect_later(conn->peer, kDisconnectLeft);
    }

    // A connection's share of the server's connections and of its address's.
    void release(Conn* conn) {
        giveBack(conn->ip);
        --shared->connections;
        --shared->workerConnections[index];
    }

    // A code this worker does not serve: true when another does, the client sent on there (or, a client too old to
    // follow, refused with that reason).
    bool elsewhere(Conn* conn, const Message& m, const std::string& code, const char* asking) {
        int worker = shared->workers > 1 ? shared->workerOf(code) : -1;
        if (worker < 0 || worker == index) return false;
        if (!shared->roomFor(worker)) {
            refuse(conn, Refusal::kServerFull, std::string(" ") + asking + " " + code + " (its worker's connections)");
        } else if (m.version >= 4) {
            move(conn, worker);
        } else {
            refuse(conn, Refusal::kVersion, std::string(" ") + asking + " " + code + " (served on another port)");
        }
        return true;
    }

    Room* findRoom(const char code[kCodeLength]) {
        auto it = rooms.find(std::string(code, kCodeLength));
        return it == rooms.end() ? nullptr : it->second.get();
    }

    void makeRoom(Conn* conn, const Message& m, uint32_t nowMs, bool watchersOnly) {
        std::unique_ptr<Room> room(new Room);
        bool full = false;
        room->code = shared->claimCode(index, &full);
        if (full) {
            refuse(conn, Refusal::kServerFull, " asking for a room");
            return;
        }
        if (room->code.empty() || !secureRandom(&room->token, sizeof room->token)) {
            if (!room->code.empty()) shared->releaseCode(room->code, index);
            log("the system's random source failed: no room made");
            refuse(conn, Refusal::kServerFull, " asking for a room");
            return;
        }
        room->players[0] = conn;
        room->madeMs = nowMs;
        room->watchersOnly = watchersOnly;
        ++tally.players;
        conn->role = Role::kPlayer;
        pingLess(conn);
        conn->room = room.get();
        conn->side = 0;
        conn->local = m.local;
        Message made;
        made.type = Type::kMade;
        memcpy(made.code, room->code.data(), kCodeLength);
        send(conn, made);
        log("room " + room->code + (watchersOnly ? " for watchers" : "") + " made by " + conn->address.text() +
            (shared->workers > 1 ? " on worker " + std::to_string(index) : std::string()));
        rooms.emplace(room->code, std::move(room));
        ++tally.roomsMade;
    }

    // --- guessing ---------------------------------------------------------------------------------------------

    // Under the shared lock.
    GuessEntry* guessesOf(Conn* conn, uint32_t nowMs) {
        GuessEntry fresh;
        fresh.budget = EventBudget(nowMs);
        return shared->guesses.touch(conn->ip, nowMs, fresh);
    }

    // Before a code is looked up: an address without budget left is refused whatever the code (a right one must not
    // tell itself apart), and so is its connection. True when the ask may go on.
    bool mayName(Conn* conn, uint32_t nowMs) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            GuessEntry* entry = guessesOf(conn, nowMs);
            if (entry && entry->budget.waitMs(nowMs, options.wrongCodeBurst, options.wrongCodeRefillMs) == 0) {
                return true;
            }
            ++shared->sums.guessRefusals;
        }
        ++tally.guessRefusals;
        drop(conn, Refusal::kTooManyWrongCodes, "");
        return false;
    }

    // A code no room has: refused, spent from the address's budget; a connection that names a few is turned away.
    void wrongCode(Conn* conn, uint32_t nowMs) {
        ++tally.wrongCodes;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            Sums& sums = shared->sums;
            ++sums.wrongCodes;
            GuessEntry* entry = guessesOf(conn, nowMs);
            if (entry) {
                if (entry->countedPeriod != shared->sumsPeriod) {
                    entry->countedPeriod = shared->sumsPeriod;
                    ++sums.guessers;
                }
                entry->budget.spend(nowMs, options.wrongCodeBurst, options.wrongCodeRefillMs);
                if (entry->budget.waitMs(nowMs, options.wrongCodeBurst, options.wrongCodeRefillMs) > 0) {
                    ++sums.outOfGuesses;
                }
            }
        }
        if (++conn->wrongCodes >= options.wrongCodesPerConnection) {
            drop(conn, Refusal::kTooManyWrongCodes, "");
        } else {
            refuse(conn, Refusal::kNoSuchRoom, "");
        }
    }

    void joinRoom(Conn* conn, const Message& m, uint32_t nowMs) {
        if (!mayName(conn, nowMs)) return;
        std::string code(m.code, kCodeLength);
        Room* room = findRoom(m.code);
        if (!room && elsewhere(conn, m, code, "joining")) return;
        if (!room || room->closing) {
            wrongCode(conn, nowMs);
            return;
        }
        if (room->watchersOnly) {
            drop(conn, Refusal::kWatchersOnly, "joining " + code + " as a player");
            return;
        }
        if (room->joined || !room->players[0]) {
            refuse(conn, Refusal::kRoomFull, " joining " + code);
            return;
        }
        room->joined = true;
        room->players[1] = conn;
        ++tally.players;
        conn->role = Role::kPlayer;
        pingLess(conn);
        conn->room = room;
        conn->side = 1;
        conn->local = m.local;
        room->punchStartMs = nowMs;
        log("room " + room->code + " joined by " + conn->address.text());
        for (int side = 0; side < 2; ++side) {
            Conn* other = room->players[1 - side];
            Message peer;
            peer.type = Type::kPeer;
            peer.side = (uint8_t)side;
            peer.token = room->token;
            peer.punchMs = (uint16_t)std::min<uint32_t>(options.punchMs, 60000);
            peer.seen = other->address;
            peer.local = other->local;
            send(room->players[side], peer);
        }
    }

    void watchRoom(Conn* conn, const Message& m, uint32_t nowMs) {
        if (!mayName(conn, nowMs)) return;
        std::string code(m.code, kCodeLength);
        Room* room = findRoom(m.code);
        if (!room && elsewhere(conn, m, code, "watching")) return;
        if (!room || room->closing) {
            wrongCode(conn, nowMs);
            return;
        }
        if ((int)room->watchers.size() >= options.maxWatchers) {
            refuse(conn, Refusal::kTooManyWatchers, " watching " + code);
            return;
        }
        conn->role = Role::kWatcher;
        conn->room = room;
        room->watchers.push_back(conn);
        ++tally.watchers;
        Message watching;
        watching.type = Type::kWatching;
        watching.frame = (uint32_t)(room->history.size() / 2);
        send(conn, watching);
        log("room " + room->code + ": watcher " + conn->address.text() + " came (" +
            std::to_string(room->watchers.size()) + " watching)");
        markDirty(room);
    }

    void choosePath(Room* room, Path path) {
        if (room->path != Path::kUnknown) return;
        room->path = path;
        log("room " + room->code + ": path " + describePath(path));
        Message m;
        m.type = Type::kPath;
        m.path = path;
        for (Conn* player : room->players) {
            if (player) send(player, m);
        }
    }

    void reportPath(Conn* conn, const Message& m) {
        Room* room = conn->room;
        if (!room->players[1 - conn->side] || room->path != Path::kUnknown) return;
        conn->reported = m.reached ? Path::kDirect : Path::kRelay;
        Conn* other = room->players[1 - conn->side];
        if (conn->reported == Path::kRelay) {
            choosePath(room, Path::kRelay);
        } else if (other->reported == Path::kDirect) {
            choosePath(room, Path::kDirect);
        }
    }

    // The relay is nearly all of the server's traffic: a frame goes on as the very packet that came (checked by
    // checkRelay), with no decoding into a copy, coding again and copying into a new packet. True when ENet took
    // the packet (it frees it once sent).
    bool relay(Conn* conn, ENetPacket* packet) {
        Conn* other = conn->room->players[1 - conn->side];
        if (!other || other->role == Role::kGone) return false;  // the other player went: nowhere to go
        bool reliable = (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        // A receiver that does not keep up has a capped queue: past it, unreliable frames are dropped (the session
        // resends its words in every packet), and a reliable one, which must not be lost, ends the relay to it.
        if (other->relayBacklog + packet->dataLength > options.maxRelayBacklog) {
            ++tally.relayDropped;
            if (reliable) endRelay(other);
            return false;
        }
        ++tally.relayed;
        other->relayBacklog += packet->dataLength;
        packet->freeCallback = relayReleased;
        packet->userData = other->peer;
        // Sent as the server's own messages are: reliable in order on the control channel, anything else
        // unsequenced (whatever way an unreliable one came).
        packet->flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
        return enet_peer_send(other->peer, reliable ? kChannelControl : kChannelUnreliable, packet) == 0;
    }

    void endRelay(Conn* receiver) {
        if (receiver->relayEnded) return;
        receiver->relayEnded = true;
        drop(receiver, Refusal::kRelayBackedUp,
             "the relay to it backed up past " + std::to_string(options.maxRelayBacklog / 1024) +
                 " KB (room " + receiver->room->code + ")");
    }

    void takeWords(Conn* conn, const Message& m) {
        Room* room = conn->room;
        uint32_t have = (uint32_t)(room->history.size() / 2);
        uint32_t count = (uint32_t)(m.bytes.size() / 2);
        if (m.frame > have) {
            noteGarbage(conn, "words past a gap");
            return;
        }
        if (room->ended) return;
        uint32_t skip = have - m.frame;  // frames sent again (kept as first sent)
        if (skip >= count) return;
        uint32_t fresh = count - skip;
        if (have + fresh > options.maxHistoryFrames) {
            fresh = options.maxHistoryFrames - std::min(have, options.maxHistoryFrames);
            if (!room->historyRefused) {
                room->historyRefused = true;
                refuse(conn, Refusal::kHistoryFull, " sending the words of " + room->code + " past frame " +
                                                        std::to_string(options.maxHistoryFrames));
            }
        }
        if (fresh == 0) return;
        // Grown by doubling as usual, but never past the limit: a room's words never hold more than it allows.
        size_t need = room->history.size() + 2 * (size_t)fresh;
        if (need > room->history.capacity()) {
            room->history.reserve(std::min<size_t>(std::max<size_t>(need, 2 * room->history.capacity()),
                                                   2 * (size_t)options.maxHistoryFrames));
        }
        room->history.insert(room->history.end(), m.bytes.begin() + 2 * skip, m.bytes.begin() + 2 * (skip + fresh));
        tally.historyFrames += fresh;
        markDirty(room);
    }

    void markDirty(Room* room) {
        if (!room->dirty) {
            room->dirty = true;
            dirty.push_back(room);
        }
    }

    // Sends each watcher of the room what it has not got, within its window; the match's end once it has all. A
    // watcher that keeps up gets the words since its last ones once its turn comes (kWatcherWordsMs); one that is a
    // message or more behind, or the match's end, gets them at once.
    void serveWatchers(Room* room, uint32_t nowMs) {
        uint32_t have = (uint32_t)(room->history.size() / 2);
        bool over = room->ended || room->closing;
        room->wordsHeld = false;
        for (Conn* w : room->watchers) {
            if (room->hasSettings && !w->settingsSent) {
                w->settingsSent = true;
                send(w, room->settings);
            }
            if (!over && w->sent > 0 && w->sent < have && have - w->sent < (uint32_t)kMaxWordsPerMessage &&
                nowMs - w->wordsSentMs < kWatcherWordsMs) {
                room->wordsHeld = true;
                continue;
            }
            if (w->sent < have) w->wordsSentMs = nowMs;
            while (w->sent < have && w->sent - w->acked < options.watchWindowFrames) {
                uint32_t count = std::min<uint32_t>({have - w->sent, (uint32_t)kMaxWordsPerMessage,
                                                     options.watchWindowFrames - (w->sent - w->acked)});
                Message m;
                m.type = Type::kWords;
                m.frame = w->sent;
                m.bytes.assign(room->history.begin() + 2 * w->sent, room->history.begin() + 2 * (w->sent + count));
                send(w, m);
                w->sent += count;
                sendMarks(room, w, false);
            }
            sendMarks(room, w, over && w->sent == have);
            if (over && w->sent == have && !w->endedSent) {
                w->endedSent = true;
                Message m;
                m.type = Type::kEnded;
                m.frame = have;
                send(w, m);
            }
        }
    }

    // A watcher's marks go with the words they follow, in the order they came: up to the first whose frame it was
    // not sent yet (all, `rest`, once it was sent every word of a match that is over).
    void sendMarks(Room* room, Conn* w, bool rest) {
        while (w->marksSent < room->marks.size() && (rest || room->marks[w->marksSent].frame <= w->sent)) {
            const Mark& mark = room->marks[w->marksSent++];
            Message m;
            m.type = Type::kMark;
            m.frame = mark.frame;
            m.mark = mark.kind;
            m.value = mark.value;
            send(w, m);
        }
    }

    void takeSettings(Conn* conn, const Message& m) {
        Room* room = conn->room;
        if (room->hasSettings) {
            noteGarbage(conn, "settings twice");
            return;
        }
        room->hasSettings = true;
        room->settings = m;
        markDirty(room);
    }

    void takeMark(Conn* conn, const Message& m) {
        Room* room = conn->room;
        if (room->ended) return;
        if (room->marks.size() >= options.maxMarks) {
            if (!room->marksRefused) {
                room->marksRefused = true;
                log("room " + room->code + ": marks past " + std::to_string(options.maxMarks) + " dropped");
            }
            return;
        }
        Mark mark;
        mark.frame = m.frame;
        mark.kind = m.mark;
        mark.value = m.value;
        room->marks.push_back(mark);
        markDirty(room);
    }

    // The client leaves whatever it was in. Players' rooms tell the other player; a room without players closes
    // once its watchers have had everything.
    void leave(Conn* conn, LeftReason reason) {
        Role role = conn->role;
        Room* room = conn->room;
        conn->role = Role::kGone;
        conn->room = nullptr;
        if (!room) return;
        if (role == Role::kWatcher) {
            room->watchers.erase(std::remove(room->watchers.begin(), room->watchers.end(), conn),
                                 room->watchers.end());
            --tally.watchers;
            log("room " + room->code + ": watcher " + conn->address.text() + " " + describeLeft(reason) + " (" +
                std::to_string(room->watchers.size()) + " watching)");
            maybeClose(room);
            return;
        }
        room->players[conn->side] = nullptr;
        --tally.players;
        log("room " + room->code + ": " + (conn->side == 0 ? "host " : "joiner ") + conn->address.text() + " " +
            describeLeft(reason));
        Conn* other = room->players[1 - conn->side];
        if (other) {
            Message m;
            m.type = Type::kLeft;
            m.left = reason;
            send(other, m);
            if (room->path == Path::kUnknown) choosePath(room, Path::kRelay);
            return;
        }
        if (!room->closing) {
            room->closing = true;
            markDirty(room);
        }
        maybeClose(room);
    }

    void maybeClose(Room* room) {
        if (!room->closing) return;
        for (Conn* w : room->watchers) {
            if (!w->endedSent || w->acked < room->history.size() / 2) return;
        }
        tally.watchers -= (uint32_t)room->watchers.size();
        for (Conn* w : room->watchers) {
            w->role = Role::kGone;
            w->room = nullptr;
            enet_peer_disconnect_later(w->peer, kDisconnectLeft);
        }
        log("room " + room->code + " closed (" + std::to_string(room->history.size() / 2) + " frames kept, " +
            (room->watchers.empty() ? std::string("no watchers") :
                                      std::to_string(room->watchers.size()) + " watchers served") + ")");
        tally.historyFrames -= room->history.size() / 2;
        dirty.erase(std::remove(dirty.begin(), dirty.end(), room), dirty.end());
        shared->releaseCode(room->code, index);
        rooms.erase(room->code);
    }

    // --- events ---------------------------------------------------------------------------------------------------

    void connected(ENetPeer* peer, uint32_t nowMs) {
        std::unique_ptr<Conn> conn(new Conn);
        conn->peer = peer;
        conn->address = toAddress(peer->address);
        conn->ip = peer->address.host;
        conn->rate = ByteBudget(options.bytesPerSecond, nowMs);
        conn->overrunsMs = nowMs;
        conn->connectedMs = nowMs;
        peer->data = conn.get();
        // Counted against its address since its connect was admitted (it keeps that count).
        size_t slot = (size_t)(peer - host->peers);
        bool counted = halfOpen[slot].held;
        if (counted) forgetHalfOpen(slot, false);
        int fromIp = 0;
        {
            // Its address's entries stay while it is connected, however many other addresses come.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sources.pin(conn->ip, nowMs, freshSource(nowMs));
            GuessEntry fresh;
            fresh.budget = EventBudget(nowMs);
            shared->guesses.pin(conn->ip, nowMs, fresh);
            fromIp = counted ? shared->perIp[conn->ip] : ++shared->perIp[conn->ip];
        }
        applyTimeout(peer);
        noThrottle(peer);
        Conn* raw = conn.get();
        conns[peer] = std::move(conn);
        int all = ++shared->connections;
        ++shared->workerConnections[index];
        // Only a connect that was never counted can be past its address's share.
        bool perIpFull = fromIp > options.maxPerIp;
        bool workerFull = shared->workerConnections[index].load() > shared->workerSlots;
        if (all > options.maxConnections || perIpFull || workerFull) {
            ++tally.refusals;
            Message m;
            m.type = Type::kRefused;
            m.refusal = Refusal::kServerFull;
            send(raw, m);
            raw->role = Role::kGone;
            log("turned away " + raw->address.text() + ": " + describeRefusal(Refusal::kServerFull) +
                (perIpFull ? " (connections from one address)" : " (connections)"));
            enet_peer_disconnect_later(peer, kDisconnectDropped);
            return;
        }
    }

    void disconnected(ENetPeer* peer, uint32_t data, uint32_t nowMs) {
        auto it = conns.find(peer);
        if (it == conns.end()) {
            forgetHalfOpen((size_t)(peer - host->peers), true);  // a connect that ended before it completed
            return;
        }
        Conn* conn = it->second.get();
        if (conn->role != Role::kGone) {
            leave(conn, data == kDisconnectLeft ? LeftReason::kLeft : LeftReason::kSilent);
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sources.unpin(conn->ip, nowMs);
            shared->guesses.unpin(conn->ip, nowMs);
        }
        if (!conn->moved) release(conn);
        peer->data = nullptr;
        conns.erase(it);
    }

    // True when the packet was passed on (ENet's now); otherwise the caller frees it.
    bool received(ENetPeer* peer, ENetPacket* packet, uint32_t nowMs) {
        Conn* conn = static_cast<Conn*>(peer->data);  // set while the peer is one of conns
        if (!conn || conn->role == Role::kGone) return false;
        if (packet->dataLength > 0 && packet->data[0] == (uint8_t)Type::kRelay) {
            DecodeError error = checkRelay(packet->data, packet->dataLength);
            if (error != DecodeError::kNone) {
                ++tally.garbage;
                noteGarbage(conn, describeDecodeError(error));
                return false;
            }
            if (conn->role == Role::kPlayer) return relay(conn, packet);
            ++tally.garbage;
            noteGarbage(conn, "messages not allowed to it");
            return false;
        }
        Message m;
        DecodeError error = decode(packet->data, packet->dataLength, m);
        if (error != DecodeError::kNone) {
            ++tally.garbage;
            noteGarbage(conn, describeDecodeError(error));
            return false;
        }
        switch (m.type) {
        case Type::kHost:
        case Type::kHostWatchers:
        case Type::kJoin:
        case Type::kWatch:
            if (conn->role != Role::kNone) break;
            if (m.version < kOldestProtocolVersion || m.version > kProtocolVersion) {
                refuse(conn, Refusal::kVersion, " (version " + std::to_string(m.version) + ")");
                return false;
            }
            if (m.type == Type::kHost || m.type == Type::kHostWatchers) {
                // The port clients ask on spreads new rooms over the workers (a client that cannot follow gets
                // its room here).
                int worker = index == 0 && shared->workers > 1 && m.version >= 4 ? shared->leastLoaded(nowMs) : index;
                if (worker != index) {
                    move(conn, worker);
                    return false;
                }
                makeRoom(conn, m, nowMs, m.type == Type::kHostWatchers);
            }
            if (m.type == Type::kJoin) joinRoom(conn, m, nowMs);
            if (m.type == Type::kWatch) watchRoom(conn, m, nowMs);
            return false;
        case Type::kPathReport:
            if (conn->role != Role::kPlayer) break;
            reportPath(conn, m);
            return false;
        case Type::kWords:
            if (conn->role != Role::kPlayer || conn->side != 0) break;
            takeWords(conn, m);
            return false;
        case Type::kSettings:
            if (conn->role != Role::kPlayer || conn->side != 0) break;
            takeSettings(conn, m);
            return false;
        case Type::kMark:
            if (conn->role != Role::kPlayer || conn->side != 0) break;
            takeMark(conn, m);
            return false;
        case Type::kEnded:
            if (conn->role != Role::kPlayer || conn->side != 0) break;
            if (!conn->room->ended) {
                conn->room->ended = true;
                markDirty(conn->room);
            }
            return false;
        case Type::kWordsAck:
            if (conn->role != Role::kWatcher) break;
            // An acknowledgement can only move forward, and never past what was sent.
            if (m.frame > conn->acked && m.frame <= conn->sent) {
                conn->acked = m.frame;
                markDirty(conn->room);
            }
            return false;
        default:
            break;
        }
        ++tally.garbage;
        noteGarbage(conn, "messages not allowed to it");
        return false;
    }

    // Every kSweepMs: silent clients, clients that never greeted, paths never reported, clients over their rate,
    // rooms that waited too long, stale address entries, and the sums once a period.
    void sweep(uint32_t nowMs) {
        countKernelDrops();
        sweepHalfOpen(nowMs);
        std::vector<Conn*> silent;
        std::vector<Conn*> tooFast;
        std::vector<Conn*> mute;
        for (auto& entry : conns) {
            Conn* conn = entry.second.get();
            if (conn->role == Role::kGone) continue;
            if (nowMs - conn->peer->lastReceiveTime > silenceLimitMs() &&
                (int32_t)(nowMs - conn->peer->lastReceiveTime) > 0) {
                silent.push_back(conn);
                continue;
            }
            if (conn->overruns >= kTooFastLimit && nowMs - conn->overrunsMs < 1000) tooFast.push_back(conn);
            if (conn->role == Role::kNone && nowMs - conn->connectedMs > options.greetMs) mute.push_back(conn);
        }
        if (!mute.empty()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->sums.neverGreeted += mute.size();
        }
        for (Conn* conn : mute) drop(conn, Refusal::kNoGreeting, "");
        for (Conn* conn : silent) {
            if (conn->role == Role::kGone) continue;
            ++tally.dropped;
            leave(conn, LeftReason::kSilent);
            enet_peer_disconnect_now(conn->peer, kDisconnectDropped);
            disconnected(conn->peer, kDisconnectDropped, nowMs);
        }
        for (Conn* conn : tooFast) {
            if (conn->role != Role::kGone) drop(conn, Refusal::kTooFast, describeRefusal(Refusal::kTooFast));
        }
        std::vector<Room*> late;
        for (auto& entry : rooms) {
            Room* room = entry.second.get();
            if (room->path == Path::kUnknown && room->players[0] && room->players[1] &&
                nowMs - room->punchStartMs > options.punchMs + kPathGraceMs) {
                late.push_back(room);
            }
        }
        for (Room* room : late) choosePath(room, Path::kRelay);
        std::vector<Conn*> waited;
        for (auto& entry : rooms) {
            Room* room = entry.second.get();
            if (room->wordsHeld) markDirty(room);
            // A room waits for its second player or for its match to start (the host's settings for watchers): a
            // room for watchers never gets the one, a feed made as a players' room may get the other.
            bool waiting = !room->joined && !room->hasSettings;
            if (waiting && room->players[0] && nowMs - room->madeMs > options.roomWaitMs) {
                waited.push_back(room->players[0]);
            }
        }
        for (Conn* host : waited) {
            ++tally.roomsExpired;
            log("room " + host->room->code + " ended: " +
                (host->room->watchersOnly ? "no match started" : "no second player") + " within " +
                describeMs(options.roomWaitMs));
            drop(host, Refusal::kRoomExpired, "");
        }
        // The shared tables and the sums are the first worker's to keep.
        if (index == 0) sweepShared(nowMs);
    }

    void sweepShared(uint32_t nowMs) {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // A source's budget is a second's bytes: after two idle seconds it is full again, as a new entry would
            // be.
            shared->sources.expire(nowMs, 2000, [](const SourceEntry&) { return true; });
            // Idle guessers whose budget is not full again stay, and are looked at again: once a second is enough.
            if (nowMs - shared->lastGuessExpiryMs >= 1000) {
                shared->lastGuessExpiryMs = nowMs;
                shared->guesses.expire(nowMs, options.wrongCodeRefillMs,
                                       [&](const GuessEntry& e) { return e.budget.full(nowMs); });
            }
            if (nowMs - shared->sumsStartMs >= options.sumsMs) {
                line = sumsLine(shared->sums);
                shared->sums = Sums();
                ++shared->sumsPeriod;
                shared->sumsStartMs = nowMs;
            }
        }
        if (!line.empty()) log(line);
    }

    static std::string describeMs(uint32_t ms) {
        if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
        return std::to_string(ms) + " ms";
    }

    static std::string count(uint64_t n, const std::string& what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : what.back() == 's' ? "es" : "s");
    }

    // The period's line ("" when nothing happened).
    std::string sumsLine(const Sums& sums) const {
        if (!sums.any()) return std::string();
        std::string line = "in the last " + (options.sumsMs == 60000 ? "minute" : describeMs(options.sumsMs)) + ":";
        std::string sep = " ";
        auto add = [&](const std::string& part) {
            line += sep + part;
            sep = "; ";
        };
        if (sums.wrongCodes || sums.guessRefusals) {
            add(count(sums.wrongCodes, "wrong room code") + " from " + count(sums.guessers, "address") + ", " +
                std::to_string(sums.outOfGuesses) + " of them out of guesses; " +
                count(sums.guessRefusals, "ask") + " refused for guessing");
        }
        if (sums.neverGreeted) add(count(sums.neverGreeted, "connection") + " that never greeted dropped");
        if (sums.unproven) {
            add(count(sums.unproven, "datagram") + " no connection vouches for dropped, from " +
                count(sums.unprovenSources, "address"));
        }
        if (sums.overSourceRate) {
            add(count(sums.overSourceRate, "datagram") + " over their address's rate dropped");
        }
        if (sums.forgotten) add(count(sums.forgotten, "idle address") + " forgotten to make room");
        return line;
    }

    void handle(ENetEvent& event, uint32_t nowMs) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            connected(event.peer, nowMs);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            disconnected(event.peer, event.data, nowMs);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (!received(event.peer, event.packet, nowMs)) enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }

    // Kept as they change, so that a pass costs the same however many rooms there are.
    void publish() {
#if MEET_BATCHED_IO
        if (batch) {
            tally.readCalls = batch->readCalls();
            tally.writeCalls = batch->writeCalls();
            tally.datagramsOut = batch->datagramsWritten();
        }
#endif
        tally.halfOpen = halfOpenHeld;
        tally.rooms = (uint32_t)rooms.size();
        tally.connections = (uint32_t)conns.size();
        std::lock_guard<std::mutex> lock(countsMutex);
        published = tally;
    }
};

namespace {

// ENet gives its intercept no context of its own; the server sets this around each service of its host.
thread_local Server::Impl* servicing = nullptr;
thread_local uint32_t servicingNow = 0;

int ENET_CALLBACK interceptDatagram(ENetHost* host, ENetEvent* event) {
    (void)event;
    if (!servicing || servicing->host != host) return 0;
    servicing->settleConnect();
    bool admitted = servicing->admit(servicingNow);
    servicing->dropUnreadable();
    return admitted ? 0 : 1;
}

#if MEET_BATCHED_IO
uint64_t microseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

// Datagrams that need ENet (acknowledgements, reliable sends, connects) wait for it up to this long, so that one
// service of ENet, which walks every peer slot, reads many; relay frames never wait.
constexpr uint32_t kENetHoldUs = 250;
// ENet is serviced at least this often (its resends, pings and timeouts), whatever comes; an idle server's read
// wakes as often.
constexpr uint32_t kENetEveryUs = 5000;

int serviceENet(Server::Impl& s, ENetEvent* event) {
    servicingNow = enet_time_get();
    s.lastENetUs = microseconds();
    s.enetOwed = false;
    s.host->recalculateBandwidthLimits = 0;
    ++s.tally.enetServices;
    int got = enet_host_service(s.host, event, 0);
    s.settleConnect();
    return got;
}

void sleepUntil(uint64_t us) {
    timespec at;
    at.tv_sec = (time_t)(us / 1000000u);
    at.tv_nsec = (long)(us % 1000000u) * 1000;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

// The batched pass's wait: reads what comes in batches, relays what the fast path takes, and services ENet for the
// rest. Waiting, a read either waits for the first datagram (one call), or, while datagrams come densely, sleeps out
// its window and takes what gathered (ReadPacing); then ENet is serviced once for what the window brought it and
// what the last pass left it to send, and one write carries the window's relay frames and ENet's datagrams.
// Otherwise ENet is serviced once datagrams waited its hold for it (at once when the last pass left it something
// to send). Ends at an event, once the socket is drained after something came, or after `waitMs`.
int batchedService(Server::Impl& s, ENetEvent* event, uint32_t waitMs) {
    const uint64_t untilUs = microseconds() + 1000ull * waitMs;
    bool came = false;  // something was read: the pass ends once the socket is drained
    bool more = false;  // the last read was a full batch: more may wait
    for (;;) {
        uint64_t nowUs = microseconds();
        uint64_t since = nowUs - s.lastENetUs;
        bool queued = s.batch->queuedForENet() > 0;
        const bool mayWait = !came && nowUs < untilUs;
        // Gathering, what ENet is owed waits for the window's read.
        const bool gather = mayWait && s.pacing.gathering();
        // A whole batch always fits in the queue for ENet (which one service of ENet empties).
        if (!s.batch->roomForABatch() || since >= kENetEveryUs ||
            (!gather && (s.enetOwed || (queued && since >= kENetHoldUs)))) {
            // Before a wait, what is ready goes out first; after a read, ENet's datagrams join the relay frames'
            // write.
            if (!came) s.batch->flush();
            int got = serviceENet(s, event);
            if (got != 0) return got;
            nowUs = microseconds();
            queued = s.batch->queuedForENet() > 0;
            since = 0;
        }
        if (came && !more) {
            s.batch->flush();
            return 0;
        }
        int read;
        if (gather) {
            s.batch->flush();
            uint64_t wakeUs = std::min({s.pacing.windowEndUs(), untilUs, s.lastENetUs + kENetEveryUs});
            if (wakeUs > nowUs) sleepUntil(wakeUs);
            read = s.batch->read(0);
        } else if (mayWait) {
            uint32_t waitUs = queued ? kENetHoldUs - (uint32_t)std::min<uint64_t>(since, kENetHoldUs - 1)
                                     : kENetEveryUs - (uint32_t)std::min<uint64_t>(since, kENetEveryUs - 1);
            // Rounded, so that the socket's timeout is rarely set again.
            waitUs = waitUs > kENetHoldUs ? kENetEveryUs : kENetHoldUs;
            s.batch->flush();
            read = s.batch->read(waitUs);
        } else {
            read = s.batch->read(0);
        }
        s.pacing.afterRead(microseconds(), read, gather);
        servicingNow = enet_time_get();
        for (int i = 0; i < read; ++i) {
            DatagramBatch::Datagram d = s.batch->at(i);
            if (d.size != 0 && !s.fastRelay(d, servicingNow)) s.batch->passToENet(i);
        }
        more = read == DatagramBatch::kBatch;
        if (read > 0) {
            came = true;
            continue;
        }
        if (read < 0 || microseconds() >= untilUs) {
            s.batch->flush();
            return 0;
        }
    }
}
#endif

// A pass but for its last step, sending what it caused (serviceOnce and run differ there).
void servicePass(Server::Impl& s, uint32_t waitMs) {
    if (!s.host) return;
    servicing = &s;
#if MEET_BATCHED_IO
    DatagramBatch::activate(s.batch.get());
#endif
    servicingNow = enet_time_get();
    s.forgiveOwnStall(servicingNow);
    // After any connect or disconnect ENet re-announces its bandwidth limits to every connected peer, once a second:
    // a reliable command (and its acknowledgement) for each of thousands of clients. Ours are none on either side
    // (0 both ways, the same as the handshake told each client), so the announcement would change nothing.
    s.host->recalculateBandwidthLimits = 0;
    ENetEvent event;
    int got = 0;
#if MEET_BATCHED_IO
    if (s.batch) {
        got = batchedService(s, &event, waitMs);
    } else
#endif
    if (s.filtered) {
        got = enet_host_service(s.host, &event, waitMs);
    } else {
        // The wait is ours, not ENet's, so that what comes is looked at (dropUnreadable) before ENet reads it; as
        // ENet's own, it goes on until an event or the time.
        const uint32_t start = servicingNow;
        s.dropUnreadable();
        got = enet_host_service(s.host, &event, 0);
        while (got == 0) {
            uint32_t waited = enet_time_get() - start;
            if (waited >= waitMs) break;
            enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
            if (enet_socket_wait(s.host->socket, &condition, waitMs - waited) != 0 ||
                !(condition & ENET_SOCKET_WAIT_RECEIVE)) {
                break;
            }
            servicingNow = enet_time_get();
            s.host->recalculateBandwidthLimits = 0;
            s.dropUnreadable();
            got = enet_host_service(s.host, &event, 0);
        }
    }
    s.settleConnect();
    servicingNow = enet_time_get();
    // Everything that came in this pass, then everything it caused goes out at once.
    while (got > 0) {
        s.handle(event, servicingNow);
        got = enet_host_check_events(s.host, &event);
    }
    bool swept = servicingNow - s.lastSweepMs >= kSweepMs;
    if (swept) {
        s.lastSweepMs = servicingNow;
        s.sweep(servicingNow);
    }
#if MEET_BATCHED_IO
    s.enetOwed = got > 0 || swept || !s.dirty.empty();
#else
    (void)swept;
#endif
    s.serving.clear();
    s.serving.swap(s.dirty);
    for (Room* room : s.serving) {
        room->dirty = false;
        s.serveWatchers(room, servicingNow);
        s.maybeClose(room);
    }
    // Published before anything goes out, so that what a client is told the counts already show.
    s.publish();
    servicing = nullptr;
    s.lastPassEndMs = enet_time_get();
}

// What a pass wrote goes out (ENet's own flush included, where the caller asks for it).
void endPass(Server::Impl& s, bool flushENet) {
    if (s.host && flushENet) enet_host_flush(s.host);
#if MEET_BATCHED_IO
    if (s.batch) s.batch->flush();
    DatagramBatch::activate(nullptr);
#endif
}

}  // namespace

Server::Server(const ServerOptions& options) : shared_(std::make_shared<Shared>(options)) {
    for (int k = 0; k < shared_->workers; ++k) workers_.emplace_back(new Impl(options, shared_.get(), k));
}

Server::~Server() {
    for (auto& worker : workers_) {
        Impl& w = *worker;
        if (!w.host) continue;
#if MEET_BATCHED_IO
        w.batch.reset();  // nothing waits in it between passes; the socket goes with the host
#endif
        for (auto& entry : w.conns) enet_peer_disconnect_now(entry.first, kDisconnectDropped);
        enet_host_destroy(w.host);
    }
}

namespace {

// One worker's host on `port` (0: any free one); false with `error` when it cannot be bound.
bool openHost(Server::Impl& w, int port, std::string* error) {
    ENetAddress address;
    address.host = w.options.loopbackOnly ? ENET_HOST_TO_NET_32(0x7F000001) : ENET_HOST_ANY;
    address.port = (uint16_t)port;
    // The worker's connection limit plus spare slots for telling the surplus why (ENet's peer ids are 12 bits).
    size_t peers = std::min<size_t>((size_t)w.shared->workerSlots + 64, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    w.host = enet_host_create(&address, peers, kChannels, 0, 0);
    if (!w.host) {
        if (error) *error = "cannot bind UDP port " + std::to_string(port);
        return false;
    }
    // No message of ours is larger than kMaxMessage; a client gets no more buffer than a few of them.
    w.host->maximumPacketSize = kMaxMessage;
    w.host->maximumWaitingData = 64 * 1024;
    w.host->duplicatePeers = (size_t)std::max(1, w.options.maxPerIp);
    w.host->intercept = interceptDatagram;
    w.halfOpen.assign(w.host->peerCount, Server::Impl::HalfOpen());
    w.filterUnreadable();
#if MEET_BATCHED_IO
    if (w.filtered) w.batch.reset(new DatagramBatch(w.host->socket));
    w.pacing = ReadPacing(w.options.gatherUs);
#endif
    // Room for a burst of every client's datagrams while the thread is busy (ENet's own default is 256 KB).
    enet_socket_set_option(w.host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
    enet_socket_set_option(w.host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
    w.lastSweepMs = enet_time_get();
    w.lastPassEndMs = w.lastSweepMs;
    return true;
}

void runWorker(Server::Impl& w, const std::atomic<bool>& stop) {
    // A pass's answers go out as the next pass begins: enet_host_service sends what is queued before it reads or
    // waits. A flush of their own would be one more visit of every peer slot (ENet's sends walk them all: tens of
    // microseconds a pass with thousands of clients) for nothing.
    // Batched, a pass's own datagrams go out at its end all the same: one call for all of them.
    while (!stop.load()) {
        servicePass(w, 50);
        endPass(w, false);
    }
    endPass(w, true);
}

void addCounts(ServerCounts& to, const ServerCounts& c) {
    to.rooms += c.rooms;
    to.connections += c.connections;
    to.halfOpen += c.halfOpen;
    to.players += c.players;
    to.watchers += c.watchers;
    to.historyFrames += c.historyFrames;
    to.roomsMade += c.roomsMade;
    to.datagrams += c.datagrams;
    to.garbage += c.garbage;
    to.unreadable += c.unreadable;
    to.spoofed += c.spoofed;
    to.cookies += c.cookies;
    to.noCookie += c.noCookie;
    to.tooFast += c.tooFast;
    to.relayed += c.relayed;
    to.fastRelayed += c.fastRelayed;
    to.relayDropped += c.relayDropped;
    to.refusals += c.refusals;
    to.dropped += c.dropped;
    to.wrongCodes += c.wrongCodes;
    to.guessRefusals += c.guessRefusals;
    to.roomsExpired += c.roomsExpired;
    to.moved += c.moved;
    to.overPerIp += c.overPerIp;
    to.readCalls += c.readCalls;
    to.writeCalls += c.writeCalls;
    to.datagramsOut += c.datagramsOut;
    to.enetServices += c.enetServices;
}

}  // namespace

bool Server::open(std::string* error) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { enet_initialize(); });
    uint8_t secret[16];
    if (!secureRandom(secret, sizeof secret)) {
        if (error) *error = "the system's random source failed";
        return false;
    }
    shared_->cookies.reset(new CookieJar(secret));
    const ServerOptions& options = shared_->options;
    std::string ports;
    for (auto& worker : workers_) {
        int port = options.port == 0 ? 0 : options.port + worker->index;
        if (port > 65535) {
            if (error) *error = "no UDP port " + std::to_string(port) + " for worker " + std::to_string(worker->index);
            return false;
        }
        if (!openHost(*worker, port, error)) return false;
        ENetAddress bound;
        enet_socket_get_address(worker->host->socket, &bound);
        shared_->ports.push_back(bound.port);
        ports += (ports.empty() ? "" : ", ") + std::to_string(bound.port);
    }
    shared_->sumsStartMs = workers_[0]->lastSweepMs;
    std::string line = "meeting server on UDP port " + std::to_string(shared_->ports[0]) + " (" +
                       std::to_string(options.maxRooms) + " rooms at most";
    if (workers_.size() > 1) line += "; " + std::to_string(workers_.size()) + " workers on ports " + ports;
    shared_->log(line + ")");
    return true;
}

int Server::workerPort(int worker) const {
    return worker >= 0 && (size_t)worker < shared_->ports.size() ? shared_->ports[(size_t)worker] : 0;
}

void Server::serviceOnce(uint32_t waitMs) {
    // The wait is dealt out, so that no worker's clients wait on another's.
    uint32_t each = waitMs / (uint32_t)workers_.size();
    for (auto& worker : workers_) {
        servicePass(*worker, each);
        endPass(*worker, true);
    }
}

void Server::run(const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    for (size_t k = 1; k < workers_.size(); ++k) {
        Impl* w = workers_[k].get();
        threads.emplace_back([w, &stop] {
#if defined(__linux__)
            // Its own name, so that a look at the process's threads tells the workers apart.
            pthread_setname_np(pthread_self(), ("meet-worker-" + std::to_string(w->index)).c_str());
#endif
            runWorker(*w, stop);
        });
    }
    runWorker(*workers_[0], stop);
    for (auto& t : threads) t.join();
}

ServerCounts Server::workerCounts(int worker) const {
    if (worker < 0 || (size_t)worker >= workers_.size()) return ServerCounts();
    Impl& w = *workers_[(size_t)worker];
    std::lock_guard<std::mutex> lock(w.countsMutex);
    return w.published;
}

ServerCounts Server::counts() const {
    ServerCounts all;
    for (size_t k = 0; k < workers_.size(); ++k) addCounts(all, workerCounts((int)k));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    all.addresses = (uint32_t)shared_->sources.size();
    all.guessAddresses = (uint32_t)shared_->guesses.size();
    return all;
}

}  // namespace meet
