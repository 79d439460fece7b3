// The meeting server's rooms, its checks on every datagram and its service of watchers. Everything runs on the one
// thread that calls serviceOnce(); counts() is the only entry other threads use.
#include "meet/meet_server.h"

#include <enet/enet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
// A gap between two passes this long is the server's own stall (its thread held: the machine busy or paused).
constexpr uint32_t kOwnStallMs = 1000;

enum class Role : uint8_t { kNone, kPlayer, kWatcher, kGone };

struct Room;

struct Conn {
    ENetPeer* peer = nullptr;
    Address address;
    uint64_t key = 0;
    Role role = Role::kNone;
    Room* room = nullptr;
    int side = 0;          // players: 0 host, 1 joiner
    Address local;         // players: as they see themselves
    int garbage = 0;
    Path reported = Path::kUnknown;
    // Watchers: the next frame to send, and how many frames the watcher said it holds.
    uint32_t sent = 0;
    uint32_t acked = 0;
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
    uint32_t token = 0;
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
};

uint64_t addressKey(const ENetAddress& address) { return ((uint64_t)address.host << 16) | address.port; }

Address toAddress(const ENetAddress& address) {
    Address out;
    memcpy(out.ip, &address.host, 4);  // ENet keeps the host in network order: its bytes are as written
    out.port = address.port;
    return out;
}

// ENet drops unreliable packets by its own measure of congestion (a round trip above its recent mean); the session
// over the relay does its own resending of words, and a relayed packet dropped for a jitter costs a frame.
void noThrottle(ENetPeer* peer) {
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

struct RateBucket {
    uint32_t tokens = 0;
    uint32_t lastMs = 0;
    uint32_t overruns = 0;     // this second
    uint32_t overrunsMs = 0;   // when this second began
};

}  // namespace

struct Server::Impl {
    ServerOptions options;
    ENetHost* host = nullptr;
    std::mt19937 random{std::random_device{}()};
    std::unordered_map<std::string, std::unique_ptr<Room>> rooms;
    std::unordered_map<ENetPeer*, std::unique_ptr<Conn>> conns;
    std::unordered_map<uint64_t, Conn*> byAddress;
    std::unordered_map<uint64_t, RateBucket> rates;
    // The addresses whose bucket is at kTooFastLimit overruns or more this second (almost always none), so that the
    // sweep need not look up every client's bucket.
    std::unordered_set<uint64_t> overLimit;
    std::vector<Room*> dirty;  // rooms whose watchers may have frames to get
    std::vector<Room*> serving;  // the dirty rooms a pass serves (a member, so that its storage is reused)
    ServerCounts tally;
    mutable std::mutex countsMutex;
    ServerCounts published;
    uint32_t lastSweepMs = 0;
    // ENet judges its timeouts before it reads what came, and the sweep judges by what was read: after a stall of the
    // server's own, clients whose answers wait unread in the socket would be dropped as silent. The stall is added
    // to the rule until the rule has passed once more since the last stall: by then a client not heard from is
    // silent for the rule's length of the server's attentive time.
    uint32_t lastPassEndMs = 0;
    uint32_t stallGraceMs = 0;
    uint32_t lastStallMs = 0;

    explicit Impl(const ServerOptions& o) : options(o) {}

    void log(const std::string& line) {
        if (options.log) {
            options.log(line);
        } else {
            printf("%s\n", line.c_str());
            fflush(stdout);
        }
    }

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

    // True when the datagram may go on to ENet.
    bool admit(uint32_t nowMs) {
        ++tally.datagrams;
        const ENetAddress& from = host->receivedAddress;
        uint64_t key = addressKey(from);
        size_t size = host->receivedDataLength;
        if (!withinRate(key, size, nowMs)) return false;
        const uint8_t* data = host->receivedData;
        // The smallest ENet datagram: the peer id, then one command's header.
        if (size < 2 + 4) return garbageFrom(key);
        uint16_t peerField = (uint16_t)((data[0] << 8) | data[1]);
        if (peerField & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return garbageFrom(key);  // we never compress
        size_t headerSize = (peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
        if (size < headerSize + 4) return garbageFrom(key);
        uint16_t peerId = peerField & ENET_PROTOCOL_MAXIMUM_PEER_ID;
        if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
            // No peer yet: only a connect may come so.
            uint8_t command = data[headerSize] & ENET_PROTOCOL_COMMAND_MASK;
            if (command != ENET_PROTOCOL_COMMAND_CONNECT) return garbageFrom(key);
            return true;
        }
        uint8_t session = (uint8_t)((peerField & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                    ENET_PROTOCOL_HEADER_SESSION_SHIFT);
        if (peerId >= host->peerCount) return spoofed();
        ENetPeer* peer = &host->peers[peerId];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
            peer->address.host != from.host || peer->address.port != from.port ||
            (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && session != peer->incomingSessionID)) {
            return spoofed();
        }
        return true;
    }

    bool withinRate(uint64_t key, size_t size, uint32_t nowMs) {
        auto it = rates.find(key);
        if (it == rates.end()) {
            if (rates.size() >= options.maxAddresses) {
                ++tally.tooFast;
                return false;
            }
            RateBucket bucket;
            bucket.tokens = options.bytesPerSecond;
            bucket.lastMs = nowMs;
            bucket.overrunsMs = nowMs;
            it = rates.emplace(key, bucket).first;
        }
        RateBucket& b = it->second;
        uint32_t elapsed = nowMs - b.lastMs;
        if (elapsed > 0) {
            uint64_t refill = (uint64_t)options.bytesPerSecond * elapsed / 1000;
            b.tokens = (uint32_t)std::min<uint64_t>(options.bytesPerSecond, b.tokens + refill);
            b.lastMs = nowMs;
        }
        if (nowMs - b.overrunsMs >= 1000) {
            if (b.overruns >= kTooFastLimit) overLimit.erase(key);
            b.overruns = 0;
            b.overrunsMs = nowMs;
        }
        if (b.tokens < size) {
            if (++b.overruns == kTooFastLimit) overLimit.insert(key);
            ++tally.tooFast;
            return false;
        }
        b.tokens -= (uint32_t)size;
        return true;
    }

    bool garbageFrom(uint64_t key) {
        ++tally.garbage;
        auto it = byAddress.find(key);
        if (it != byAddress.end()) noteGarbage(it->second, "datagrams that are not ENet's");
        return false;
    }

    bool spoofed() {
        ++tally.spoofed;
        return false;
    }

    void noteGarbage(Conn* conn, const char* what) {
        if (conn->role == Role::kGone) return;
        if (++conn->garbage >= options.garbageLimit) {
            drop(conn, Refusal::kGarbage, std::string("kept sending ") + what);
        }
    }

    // --- sending --------------------------------------------------------------------------------------------------

    // The server's own messages: all reliable, in order (relay frames go on by relay()).
    void send(Conn* conn, const Message& message) {
        std::vector<uint8_t> bytes;
        if (!encode(message, bytes)) return;
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!packet) return;
        if (enet_peer_send(conn->peer, kChannelControl, packet) < 0) enet_packet_destroy(packet);
    }

    void refuse(Conn* conn, Refusal reason, const std::string& about) {
        ++tally.refusals;
        Message m;
        m.type = Type::kRefused;
        m.refusal = reason;
        send(conn, m);
        log("turned away " + conn->address.text() + about + ": " + describeRefusal(reason));
    }

    // Turns a connected client away: tells it why, leaves its room, and disconnects once what is queued went.
    void drop(Conn* conn, Refusal reason, const std::string& why) {
        if (conn->role == Role::kGone) return;
        ++tally.dropped;
        Message m;
        m.type = Type::kRefused;
        m.refusal = reason;
        send(conn, m);
        log("peer " + conn->address.text() + " dropped: " + why);
        leave(conn, LeftReason::kDropped);
        enet_peer_disconnect_later(conn->peer, kDisconnectDropped);
    }

    // --- rooms ----------------------------------------------------------------------------------------------------

    std::string newCode() {
        if (!options.roomCode.empty() && !rooms.count(options.roomCode)) return options.roomCode;
        std::uniform_int_distribution<int> letter(0, (int)strlen(kCodeLetters) - 1);
        for (;;) {
            std::string code;
            for (int i = 0; i < kCodeLength; ++i) code += kCodeLetters[letter(random)];
            if (!rooms.count(code)) return code;
        }
    }

    Room* findRoom(const char code[kCodeLength]) {
        auto it = rooms.find(std::string(code, kCodeLength));
        return it == rooms.end() ? nullptr : it->second.get();
    }

    void makeRoom(Conn* conn, const Message& m) {
        if ((int)rooms.size() >= options.maxRooms) {
            refuse(conn, Refusal::kServerFull, " asking for a room");
            return;
        }
        std::unique_ptr<Room> room(new Room);
        room->code = newCode();
        room->token = random();
        room->players[0] = conn;
        ++tally.players;
        conn->role = Role::kPlayer;
        conn->room = room.get();
        conn->side = 0;
        conn->local = m.local;
        Message made;
        made.type = Type::kMade;
        memcpy(made.code, room->code.data(), kCodeLength);
        send(conn, made);
        log("room " + room->code + " made by " + conn->address.text());
        rooms.emplace(room->code, std::move(room));
        ++tally.roomsMade;
    }

    void joinRoom(Conn* conn, const Message& m, uint32_t nowMs) {
        std::string code(m.code, kCodeLength);
        Room* room = findRoom(m.code);
        if (!room || room->closing) {
            refuse(conn, Refusal::kNoSuchRoom, " joining " + code);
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

    void watchRoom(Conn* conn, const Message& m) {
        std::string code(m.code, kCodeLength);
        Room* room = findRoom(m.code);
        if (!room || room->closing) {
            refuse(conn, Refusal::kNoSuchRoom, " watching " + code);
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
        if (!other) return false;  // the other player went: its packets have nowhere to go
        ++tally.relayed;
        // Sent as the server's own messages are: reliable in order on the control channel, anything else
        // unsequenced (whatever way an unreliable one came).
        bool reliable = (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        packet->flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
        return enet_peer_send(other->peer, reliable ? kChannelControl : kChannelUnreliable, packet) == 0;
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

    // Sends each watcher of the room what it has not got, within its window; the match's end once it has all.
    void serveWatchers(Room* room) {
        uint32_t have = (uint32_t)(room->history.size() / 2);
        bool over = room->ended || room->closing;
        for (Conn* w : room->watchers) {
            if (room->hasSettings && !w->settingsSent) {
                w->settingsSent = true;
                send(w, room->settings);
            }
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
        byAddress.erase(conn->key);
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
            byAddress.erase(w->key);
            enet_peer_disconnect_later(w->peer, kDisconnectLeft);
        }
        log("room " + room->code + " closed (" + std::to_string(room->history.size() / 2) + " frames kept, " +
            (room->watchers.empty() ? std::string("no watchers") :
                                      std::to_string(room->watchers.size()) + " watchers served") + ")");
        tally.historyFrames -= room->history.size() / 2;
        dirty.erase(std::remove(dirty.begin(), dirty.end(), room), dirty.end());
        rooms.erase(room->code);
    }

    // --- events ---------------------------------------------------------------------------------------------------

    void connected(ENetPeer* peer) {
        std::unique_ptr<Conn> conn(new Conn);
        conn->peer = peer;
        conn->address = toAddress(peer->address);
        conn->key = addressKey(peer->address);
        peer->data = conn.get();
        applyTimeout(peer);
        noThrottle(peer);
        Conn* raw = conn.get();
        conns[peer] = std::move(conn);
        if ((int)conns.size() > options.maxConnections) {
            ++tally.refusals;
            Message m;
            m.type = Type::kRefused;
            m.refusal = Refusal::kServerFull;
            send(raw, m);
            raw->role = Role::kGone;
            log("turned away " + raw->address.text() + ": " + describeRefusal(Refusal::kServerFull) +
                " (connections)");
            enet_peer_disconnect_later(peer, kDisconnectDropped);
            return;
        }
        byAddress[raw->key] = raw;
    }

    void disconnected(ENetPeer* peer, uint32_t data) {
        auto it = conns.find(peer);
        if (it == conns.end()) return;
        Conn* conn = it->second.get();
        if (conn->role != Role::kGone) {
            leave(conn, data == kDisconnectLeft ? LeftReason::kLeft : LeftReason::kSilent);
        }
        byAddress.erase(conn->key);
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
        case Type::kJoin:
        case Type::kWatch:
            if (conn->role != Role::kNone) break;
            if (m.version != kProtocolVersion) {
                refuse(conn, Refusal::kVersion, " (version " + std::to_string(m.version) + ")");
                return false;
            }
            if (m.type == Type::kHost) makeRoom(conn, m);
            if (m.type == Type::kJoin) joinRoom(conn, m, nowMs);
            if (m.type == Type::kWatch) watchRoom(conn, m);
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

    // Every kSweepMs: silent clients, paths never reported, clients over their rate, stale rate entries.
    void sweep(uint32_t nowMs) {
        std::vector<Conn*> silent;
        std::vector<Conn*> tooFast;
        for (auto& entry : conns) {
            Conn* conn = entry.second.get();
            if (conn->role == Role::kGone) continue;
            if (nowMs - conn->peer->lastReceiveTime > silenceLimitMs() &&
                (int32_t)(nowMs - conn->peer->lastReceiveTime) > 0) {
                silent.push_back(conn);
                continue;
            }
            if (!overLimit.empty() && overLimit.count(conn->key)) tooFast.push_back(conn);
        }
        for (Conn* conn : silent) {
            if (conn->role == Role::kGone) continue;
            ++tally.dropped;
            leave(conn, LeftReason::kSilent);
            enet_peer_disconnect_now(conn->peer, kDisconnectDropped);
            disconnected(conn->peer, kDisconnectDropped);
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
        for (auto it = rates.begin(); it != rates.end();) {
            if (nowMs - it->second.lastMs > 2000 && !byAddress.count(it->first)) {
                if (it->second.overruns >= kTooFastLimit) overLimit.erase(it->first);
                it = rates.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(ENetEvent& event, uint32_t nowMs) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            connected(event.peer);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            disconnected(event.peer, event.data);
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
        tally.rooms = (uint32_t)rooms.size();
        tally.connections = (uint32_t)conns.size();
        tally.addresses = (uint32_t)rates.size();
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
    return servicing->admit(servicingNow) ? 0 : 1;
}

// A pass but for its last step, sending what it caused (serviceOnce and run differ there).
void servicePass(Server::Impl& s, uint32_t waitMs) {
    if (!s.host) return;
    servicing = &s;
    servicingNow = enet_time_get();
    s.forgiveOwnStall(servicingNow);
    // After any connect or disconnect ENet re-announces its bandwidth limits to every connected peer, once a second:
    // a reliable command (and its acknowledgement) for each of thousands of clients. Ours are none on either side
    // (0 both ways, the same as the handshake told each client), so the announcement would change nothing.
    s.host->recalculateBandwidthLimits = 0;
    ENetEvent event;
    int got = enet_host_service(s.host, &event, waitMs);
    servicingNow = enet_time_get();
    // Everything that came in this pass, then everything it caused goes out at once.
    while (got > 0) {
        s.handle(event, servicingNow);
        got = enet_host_check_events(s.host, &event);
    }
    if (servicingNow - s.lastSweepMs >= kSweepMs) {
        s.lastSweepMs = servicingNow;
        s.sweep(servicingNow);
    }
    s.serving.clear();
    s.serving.swap(s.dirty);
    for (Room* room : s.serving) {
        room->dirty = false;
        s.serveWatchers(room);
        s.maybeClose(room);
    }
    // Published before anything goes out, so that what a client is told the counts already show.
    s.publish();
    servicing = nullptr;
    s.lastPassEndMs = enet_time_get();
}

}  // namespace

Server::Server(const ServerOptions& options) : impl_(new Impl(options)) {}

Server::~Server() {
    if (impl_->host) {
        for (auto& entry : impl_->conns) enet_peer_disconnect_now(entry.first, kDisconnectDropped);
        enet_host_destroy(impl_->host);
    }
}

bool Server::open(std::string* error) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { enet_initialize(); });
    ENetAddress address;
    address.host = impl_->options.loopbackOnly ? ENET_HOST_TO_NET_32(0x7F000001) : ENET_HOST_ANY;
    address.port = (uint16_t)impl_->options.port;
    // The connection limit plus spare slots for telling the surplus why (ENet's peer ids are 12 bits).
    size_t peers = std::min<size_t>((size_t)impl_->options.maxConnections + 64, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    impl_->host = enet_host_create(&address, peers, kChannels, 0, 0);
    if (!impl_->host) {
        if (error) *error = "cannot bind UDP port " + std::to_string(impl_->options.port);
        return false;
    }
    // No message of ours is larger than kMaxMessage; a client gets no more buffer than a few of them.
    impl_->host->maximumPacketSize = kMaxMessage;
    impl_->host->maximumWaitingData = 64 * 1024;
    impl_->host->duplicatePeers = (size_t)std::max(1, impl_->options.maxPerIp);
    impl_->host->intercept = interceptDatagram;
    // Room for a burst of every client's datagrams while the thread is busy (ENet's own default is 256 KB).
    enet_socket_set_option(impl_->host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
    enet_socket_set_option(impl_->host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
    ENetAddress bound;
    enet_socket_get_address(impl_->host->socket, &bound);
    port_ = bound.port;
    impl_->lastSweepMs = enet_time_get();
    impl_->lastPassEndMs = impl_->lastSweepMs;
    impl_->log("meeting server on UDP port " + std::to_string(port_) + " (" +
               std::to_string(impl_->options.maxRooms) + " rooms at most)");
    return true;
}

void Server::serviceOnce(uint32_t waitMs) {
    servicePass(*impl_, waitMs);
    if (impl_->host) enet_host_flush(impl_->host);
}

void Server::run(const std::atomic<bool>& stop) {
    // A pass's answers go out as the next pass begins: enet_host_service sends what is queued before it reads or
    // waits. A flush of their own would be one more visit of every peer slot (ENet's sends walk them all: tens of
    // microseconds a pass with thousands of clients) for nothing.
    while (!stop.load()) servicePass(*impl_, 50);
    if (impl_->host) enet_host_flush(impl_->host);
}

ServerCounts Server::counts() const {
    std::lock_guard<std::mutex> lock(impl_->countsMutex);
    return impl_->published;
}

}  // namespace meet
