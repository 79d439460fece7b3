// Moving bytes: the receive and send pumps of length-prefixed connections (4-byte little-endian length, then
// the message) and the receive, peek and send operations of both modes. The peer's length is not trusted:
// it is read unsigned and checked in 64 bits, and the buffer grows only as the message's bytes arrive.
#include <windows.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "network/network_internal.h"
#include "runtime/text.h"

namespace {

// One busy flag per direction for all handles: a notification dispatched while a pump runs must not start
// a second pump on the same buffers.
int g_receiving = 0;
int g_sending = 0;

unsigned long g_recvCalls = 0;
unsigned long long g_receivedBytes = 0;

int64_t g_totalHeld = 0;
int32_t g_holdLimit = kNetWorkReceiveHoldLimit;
int64_t g_totalLimit = kNetWorkReceiveTotalLimit;

// A connection was left readable with bytes it may read (the pass's budget ran out, or a notification only
// marked it): the next pass walks the table.
bool g_readablePending = false;
// A connection was left with bytes in its socket because the shared part of the total was full: bytes given back
// anywhere make the next pass walk the table.
bool g_waitingForTotal = false;
// Slot where the next pass starts dealing out its budget: those that the last pass could not serve go first.
int g_serveCursor = 0;

// The shares (see kNetWorkSharedHalves), dealt again when connections come or go: each one's share, how many
// share, and the room their shares still hold unfilled (so that what the shares and the bytes past them come to is
// the total held plus this).
struct Shares {
    int32_t share;
    int count;
    int64_t unfilled;
    bool stale;
};
Shares g_shares = {0, 0, 0, true};

bool Shared(const NetWorkRecord* record) {
    return record->inUse != 0 && record->lengthPrefixMode != 0 && (record->streamFlags & kNetWorkClosing) == 0;
}

int64_t Unfilled(int64_t share, int64_t held) { return held < share ? share - held : 0; }

void DealShares() {
    if (!g_shares.stale) return;
    NetworkState* state = GetNetworkState();
    int count = 0;
    for (int slot = 0; slot < kNetWorkConnectionSlots; ++slot) {
        if (state->records[slot] != nullptr && Shared(state->records[slot])) ++count;
    }
    const int64_t half = g_totalLimit / kNetWorkSharedHalves;
    const int64_t share = count > 0 ? std::min<int64_t>(g_holdLimit, half / count) : g_holdLimit;
    int64_t unfilled = 0;
    for (int slot = 0; slot < kNetWorkConnectionSlots; ++slot) {
        const NetWorkRecord* record = state->records[slot];
        if (record != nullptr && Shared(record)) unfilled += Unfilled(share, record->receiveBuffer.heldCount);
    }
    g_shares = {(int32_t)share, count, unfilled, false};
    // A larger share may let a connection that a limit stopped read again.
    if (g_waitingForTotal) {
        g_waitingForTotal = false;
        g_readablePending = true;
    }
}

// Bytes a connection may still hold: up to its share only the total bounds it; past it, what the shares (filled or
// not) and the bytes held past them leave of `pastLimit` (three quarters of the total, or all of it for bytes a
// program asks to take), so that reads past a share never take room another's unfilled share needs.
int64_t RoomWithin(const NetWorkRecord* record, int64_t pastLimit) {
    DealShares();
    const int64_t held = record->receiveBuffer.heldCount;
    const int64_t room = std::min((int64_t)g_holdLimit - held, g_totalLimit - g_totalHeld);
    const int64_t own = Shared(record) ? Unfilled(g_shares.share, held) : 0;
    const int64_t past = pastLimit - (g_totalHeld + g_shares.unfilled);
    return std::min(room, own + std::max<int64_t>(past, 0));
}

// A connection's held count changed from `before`: the total and its share's unfilled room follow. Bytes given back
// make the next pass look again at the connections that a limit stopped.
void NoteHeld(const NetWorkRecord* record, int32_t before) {
    const int32_t after = record->receiveBuffer.heldCount;
    g_totalHeld += after - before;
    if (!g_shares.stale && Shared(record)) {
        g_shares.unfilled += Unfilled(g_shares.share, after) - Unfilled(g_shares.share, before);
    }
    if (after < before && g_waitingForTotal) {
        g_waitingForTotal = false;
        g_readablePending = true;
    }
}

// A notification that arrives while its direction's pump runs is refused by the busy flag; since the
// system posts FD_READ and FD_WRITE only once per state change, the refused handle is noted and pumped once
// the running pump is done with its own, or its bytes would wait for a notification that never comes.
struct DeferredPumps {
    int handles[kNetWorkSlotCount];  // 0: nothing noted for the slot
    int count;
};
DeferredPumps g_receiveDeferred;
DeferredPumps g_sendDeferred;

void Defer(DeferredPumps& deferred, int handle) {
    const int slot = HandleSlotOf(handle);
    if (deferred.handles[slot] == 0) ++deferred.count;
    deferred.handles[slot] = handle;
}

// The next noted handle, taken off the list, or 0.
int TakeDeferred(DeferredPumps& deferred) {
    for (int slot = 0; slot < kNetWorkSlotCount && deferred.count > 0; ++slot) {
        const int handle = deferred.handles[slot];
        if (handle == 0) continue;
        deferred.handles[slot] = 0;
        --deferred.count;
        return handle;
    }
    return 0;
}

class BusyFlag {
   public:
    explicit BusyFlag(int& flag) : flag_(flag) { flag_ = 1; }
    ~BusyFlag() { flag_ = 0; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

   private:
    int& flag_;
};

int FailReceiveGrowth(NetWorkRecord* record, uint32_t length) {
    WriteLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", (int)length);
    record->error = 1;
    record->receiveRemaining = 0;
    record->headerReceived = 0;
    return -1;
}

// Bytes as the socket gives them, headers and message bytes together: one recv serves many small messages,
// where a recv per header and per message cost two system round trips (and two FD_READ posts) each.
unsigned char g_receiveScratch[kNetWorkReceiveChunk];

// One recv of the receive pump into the scratch. A count below the size asked means the socket is empty for
// now (the system posts FD_READ again once bytes come, since recv re-arms it); would-block likewise; 0 or
// another error means no byte will ever come.
int PumpRecv(NetWorkRecord* record, int32_t want, unsigned char* into = g_receiveScratch) {
    ++g_recvCalls;
    const int got = recv(record->socket, reinterpret_cast<char*>(into), want, 0);
    if (got >= want) return got;
    record->streamFlags &= ~kNetWorkReadable;
    if (got > 0) return got;
    if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
        record->streamFlags |= kNetWorkReceiveEnded;
        // The peer's end, seen once its bytes are read: the system posts FD_CLOSE only then, and not at all
        // while bytes still wait, so this is the close event of a connection read to its end.
        if (record->connected == 1) {
            record->connected = 0;
            record->lossReported = 0;
        }
    }
    return got;
}

// Room in the receive ring for `count` bytes that have come. A ring within the read-ahead grows to it, and one within
// the hold limit to that, not past them.
int ReserveForArrived(RingBuffer* ring, int32_t count) {
    const int32_t settle = (int64_t)ring->heldCount + count <= kNetWorkReadAhead ? kNetWorkReadAhead : g_holdLimit;
    return RingBufferReserveSettling(ring, count, settle);
}

// Splits received bytes into headers and message bytes. A partial header stays in the record (in
// receiveRemaining, headerReceived counting its bytes); message bytes go to the ring, which grows only for
// bytes that came, so a length header commits nothing by itself. The peer's length is read unsigned and
// checked in 64 bits. 0, or -1 when a length or the bytes cannot be held (the record is then in error).
int TakeStreamBytes(NetWorkRecord* record, const unsigned char* bytes, int32_t count) {
    auto* header = reinterpret_cast<unsigned char*>(&record->receiveRemaining);
    while (count > 0) {
        if (record->receiveRemaining == 0 || record->headerReceived != 0) {
            int32_t take = 4 - record->headerReceived;
            if (take > count) take = count;
            MoveBytes(header + record->headerReceived, bytes, (size_t)take);
            record->headerReceived += take;
            bytes += take;
            count -= take;
            if (record->headerReceived < 4) return 0;
            record->headerReceived = 0;
            uint32_t length;
            memcpy(&length, header, 4);
            const int64_t total = (int64_t)record->receiveBuffer.heldCount + length + kRingBufferSlack;
            if (length > (uint32_t)INT32_MAX || total > INT32_MAX) return FailReceiveGrowth(record, length);
            record->receiveRemaining = (int32_t)length;
            continue;  // an empty message is complete at once
        }
        const int32_t take = record->receiveRemaining < count ? record->receiveRemaining : count;
        if ((record->streamFlags & kNetWorkClosing) != 0) {  // nobody will take them
            record->receiveRemaining -= take;
            bytes += take;
            count -= take;
            continue;
        }
        // Room for everything this recv brought at once (bytes that came, headers counted): one growth per
        // recv rather than one per message, each of which would copy the held bytes into fresh memory.
        RingBuffer& ring = record->receiveBuffer;
        if (ReserveForArrived(&ring, count) != 0) {
            return FailReceiveGrowth(record, (uint32_t)record->receiveRemaining);
        }
        const int32_t before = ring.heldCount;
        RingBufferAdd(&ring, bytes, take);
        NoteHeld(record, before);
        record->receiveRemaining -= take;
        g_receivedBytes += (unsigned long long)take;
        bytes += take;
        count -= take;
    }
    return 0;
}

// The limit's line, once until the program takes bytes again.
void LogReceiveLimit(NetWorkRecord* record, int handle) {
    if ((record->streamFlags & kNetWorkLimitLogged) != 0) return;
    record->streamFlags |= kNetWorkLimitLogged;
    const int32_t held = record->receiveBuffer.heldCount;
    if (held >= g_holdLimit) {
        WriteLogFormat("受信データが一接続の上限 %d byte に達したので、受け取られるまで受信を止めます(ハンドル %x)\n",
                       g_holdLimit, handle);
    } else if (held >= g_shares.share) {
        WriteLogFormat("受信データが一接続の取り分 %d byte(%d 接続で分けた分)に達し、残りはほかの接続の取り分なので、"
                       "受け取られるまで受信を止めます(ハンドル %x)\n",
                       g_shares.share, g_shares.count, handle);
    } else {
        WriteLogFormat("受信データが全接続の合計の上限 %d byte に達したので、受け取られるまで受信を止めます(ハンドル %x)\n",
                       (int)g_totalLimit, handle);
    }
}

// What the next recv may read under the read-ahead (see kNetWorkReadAhead) or, reading freely, the limits: 0
// while the read-ahead holds the ring (it refills only from half of its span).
// A caller that waits to hold this many bytes (kNetWorkNeedsAll: as many as come). Set for the length of one
// RecvSocketForWaitingCaller; outside one, the record's flag alone decides (the close reads all).
int32_t g_callerNeeds = kNetWorkNeedsAll;
// Bytes the waiting caller asks to take (0: it only asked for the length or the state): these may go past the
// connection's share into the last quarter of the total.
int32_t g_callerTakes = 0;

// The rest of the header or of the message in progress: 0 between messages.
int32_t MessageRest(const NetWorkRecord* record) {
    return record->headerReceived != 0 ? 4 - record->headerReceived : record->receiveRemaining;
}

int32_t Chunk(int64_t room, int32_t chunk = kNetWorkReceiveChunk) {
    if (room <= 0) return 0;
    return room < chunk ? (int32_t)room : chunk;
}

// `chunk`: the most one recv may take (the scratch's size, or more when it goes straight into the ring); `refilling`:
// a refill of the read-ahead has begun and goes on to the span's end (a read that stopped at a message's end may
// leave it above half).
int32_t NextReadWant(const NetWorkRecord* record, int32_t chunk = kNetWorkReceiveChunk, bool refilling = false) {
    const RingBuffer& ring = record->receiveBuffer;
    // A closing handle drops what comes: it reads the rest of the message in progress, whatever the limits.
    if ((record->streamFlags & kNetWorkClosing) != 0) return Chunk(MessageRest(record));
    if ((record->streamFlags & kNetWorkReadFreely) != 0) {
        int32_t want = Chunk(RoomWithin(record, NetWorkPastSharesLimit()), chunk);
        if (g_callerNeeds == kNetWorkNeedsAll) return want;
        if (g_callerTakes > ring.heldCount) {
            // Bytes the caller will take at once may go past its share into the last quarter too.
            const int64_t room = std::min((int64_t)g_callerTakes - ring.heldCount, RoomWithin(record, g_totalLimit));
            want = std::max(want, Chunk(room, chunk));
        }
        // What the caller waits for, at least the read-ahead's span; past it, the rest of the message in
        // progress, which is what a waiting caller most likely waits for.
        int64_t room = (int64_t)(g_callerNeeds > kNetWorkReadAhead ? g_callerNeeds : kNetWorkReadAhead) - ring.heldCount;
        if (room <= 0) room = MessageRest(record);
        return room < want ? (int32_t)room : want;
    }
    const bool refill = refilling || ring.heldCount <= kNetWorkReadAhead / 2;
    if (!refill) return 0;
    const int32_t want = NetWorkReceiveWant(record);
    const int32_t room = kNetWorkReadAhead - ring.heldCount;
    return room < want ? room : want;
}

// Bytes taken from any connection lift the total: the passes look again at one that it stopped.
void NoteStoppedAtTheTotal(const NetWorkRecord* record) {
    if (record->receiveBuffer.heldCount < g_holdLimit) g_waitingForTotal = true;
}

// How each connection's rings were used since the last trim (see TrimNetWorkRings), by slot.
struct RingUse {
    int32_t peak;         // the most the ring held
    int32_t idlePasses;   // passes in a row that found it unused and empty
    bool backlog;         // it held more than kNetWorkRingKept since it was last freed
};
RingUse g_receiveUse[kNetWorkSlotCount];
RingUse g_sendUse[kNetWorkSlotCount];
unsigned long g_ringTrims = 0;

void NotePeak(RingUse* uses, int handle, int32_t held) {
    RingUse& use = uses[HandleSlotOf(handle)];
    if (held > use.peak) use.peak = held;
    if (held > kNetWorkRingKept) use.backlog = true;
}

// In the middle of a long message, the bytes of it that wait in the socket when they are many (0 otherwise): those go
// straight into the ring, which grows once for all of them (they have come, so the memory holds real bytes), with
// no copy through the scratch and in recvs as large as the ring's free run.
constexpr int32_t kNetWorkDirectRead = 64 << 10;
int32_t ArrivedOfMessage(const NetWorkRecord* record) {
    if (record->headerReceived != 0 || record->receiveRemaining < kNetWorkDirectRead ||
        (record->streamFlags & kNetWorkClosing) != 0) {
        return 0;
    }
    u_long waiting = 0;
    if (ioctlsocket(record->socket, FIONREAD, &waiting) != 0 || waiting < (u_long)kNetWorkDirectRead) return 0;
    return waiting < (u_long)record->receiveRemaining ? (int32_t)waiting : record->receiveRemaining;
}

// One recv of up to `want` message bytes (no header among them) into the ring's free run at its write position. The
// count, as PumpRecv gives it, or -2 when the ring could not grow (the record is then in error).
int RecvIntoRing(NetWorkRecord* record, int32_t want) {
    RingBuffer& ring = record->receiveBuffer;
    if (ReserveForArrived(&ring, want) != 0) {
        FailReceiveGrowth(record, (uint32_t)record->receiveRemaining);
        return -2;
    }
    if (ring.heldCount == 0) ring.readPosition = ring.writePosition = 0;  // the whole block is one free run
    const int32_t run =
        ring.writePosition >= ring.readPosition ? ring.capacity - ring.writePosition : ring.readPosition - ring.writePosition;
    const int got = PumpRecv(record, std::min(want, run), ring.data + ring.writePosition);
    if (got <= 0) return got;
    const int32_t before = ring.heldCount;
    ring.writePosition += got;
    ring.heldCount += got;
    record->receiveRemaining -= got;
    g_receivedBytes += (unsigned long long)got;
    NoteHeld(record, before);
    return got;
}

// Reads while the socket has bytes, as far as NextReadWant allows, at most `maxBytes` in `maxCalls` recvs;
// *read gets the bytes read and *calls the recvs made. A connection left with bytes in the socket is marked:
// paused by the read-ahead (a caller that waits or takes reads on), at a limit (logged), or, when the budget
// ran out, left for the next pass. No recv is tried without an FD_READ (or FD_CLOSE) since the socket was
// last found empty.
int ReceiveInto(NetWorkRecord* record, int handle, int64_t maxBytes, int maxCalls, int64_t* read, int* calls) {
    if (record->lengthPrefixMode == 0) return 0;
    record->streamFlags &= ~kNetWorkReadPaused;
    for (bool refilling = false; (record->streamFlags & kNetWorkReadable) != 0; refilling = true) {
        const int32_t inSocket = ArrivedOfMessage(record);
        int32_t want = inSocket > 0 ? std::min(NextReadWant(record, INT32_MAX, refilling), inSocket)
                                    : NextReadWant(record, kNetWorkReceiveChunk, refilling);
        if (want <= 0) break;
        if (maxBytes <= 0 || *calls >= maxCalls) {
            NoteNetWorkReadable();
            return 0;
        }
        if (want > maxBytes) want = (int32_t)maxBytes;
        ++*calls;
        int got;
        if (inSocket > 0) {
            got = RecvIntoRing(record, want);
            if (got < -1) return -1;
        } else {
            got = PumpRecv(record, want);
            if (got > 0 && TakeStreamBytes(record, g_receiveScratch, got) != 0) return -1;
        }
        if (got <= 0) return 0;
        maxBytes -= got;
        *read += got;
        NotePeak(g_receiveUse, handle, record->receiveBuffer.heldCount);
    }
    if ((record->streamFlags & (kNetWorkReadable | kNetWorkClosing)) == kNetWorkReadable) {
        if (NetWorkReceiveWant(record) == 0) {
            LogReceiveLimit(record, handle);
            NoteStoppedAtTheTotal(record);
        } else {
            record->streamFlags |= kNetWorkReadPaused;
        }
    }
    return 0;
}

// The receive pump for one handle, as a caller or a notification outside a drain asks: within the limits,
// with no budget but theirs.
int ReceivePump(int handle) {
    NetWorkRecord* record = ValidateNetWorkHandle(handle, "有効なネットワークハンドルではありません in RecvSocket\n",
                                                  "このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    if (record == nullptr) return -1;
    int64_t read = 0;
    int calls = 0;
    return ReceiveInto(record, handle, INT64_MAX, INT_MAX, &read, &calls);
}

// A failed send: would-block waits for the FD_WRITE it arms; an error that says the connection is gone (reset,
// aborted, shut down) marks the record, so that a close does not spend its send flush on bytes that can no
// longer arrive.
void NoteSendFailure(NetWorkRecord* record) {
    switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
        record->streamFlags &= ~kNetWorkWritable;
        break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
    case WSAETIMEDOUT:
        record->streamFlags |= kNetWorkSendEnded;
        break;
    default:
        break;
    }
}

// A message's header goes out with its first bytes, copied together here: a system call per message where a
// send for the header and one for the bytes cost two. Larger messages send the rest straight from the ring.
constexpr int32_t kSendStageSize = 256 << 10;
char g_sendStage[kSendStageSize];

// One send of the message's unsent header bytes with as many of its bytes as the stage holds, or, once the
// header is out, of its bytes from the read position up to the end of the ring. Takes what went out off the
// header and the ring. The count sent, or 0 when the socket took nothing.
int SendMessageBytes(NetWorkRecord* record) {
    RingBuffer& ring = record->sendBuffer;
    RingBufferNormalise(&ring);
    const int32_t pending = record->headerBytesPending;
    const int32_t toEnd = ring.capacity - ring.readPosition;
    int32_t count = record->sendRemaining;
    const char* from = reinterpret_cast<const char*>(ring.data) + ring.readPosition;
    if (pending > 0) {
        if (count > kSendStageSize - pending) count = kSendStageSize - pending;
        MoveBytes(g_sendStage, reinterpret_cast<const char*>(&record->sendRemaining) + (4 - pending), (size_t)pending);
        const int32_t first = count < toEnd ? count : toEnd;
        MoveBytes(g_sendStage + pending, from, (size_t)first);
        MoveBytes(g_sendStage + pending + first, ring.data, (size_t)(count - first));
        count += pending;
        from = g_sendStage;
    } else if (count > toEnd) {
        count = toEnd;
    }
    const int got = send(record->socket, from, count, 0);
    if (got == SOCKET_ERROR) {
        NoteSendFailure(record);
        return 0;
    }
    int32_t left = got;
    const int32_t headerSent = left < pending ? left : pending;
    record->headerBytesPending -= headerSent;
    left -= headerSent;
    if (left > 0) {
        ring.readPosition = (int32_t)(((int64_t)ring.readPosition + left) % ring.capacity);
        ring.heldCount -= left;
        record->sendRemaining -= left;
    }
    return got;
}

// Sends until the socket refuses; the socket's own buffer bounds one call. No send is tried after a
// would-block until FD_WRITE says there is room again.
int SendPump(int handle) {
    NetWorkRecord* record = ValidateNetWorkHandle(handle, "有効なネットワークハンドルではありません in SendSocket\n",
                                                  "このネットワークハンドルにはエラーが発生しています in SendSocket\n");
    if (record == nullptr) return -1;
    if (record->sendBuffer.heldCount == 0 || record->lengthPrefixMode == 0) return 0;
    while ((record->streamFlags & kNetWorkWritable) != 0) {
        const bool starting = record->sendRemaining == 0 && record->headerBytesPending == 0;
        if (starting) {
            // Everything queued now is the next message; later additions form the one after it.
            record->sendRemaining = record->sendBuffer.heldCount;
            record->headerBytesPending = 4;
        }
        if (SendMessageBytes(record) <= 0) {
            if (starting) {  // not a byte of it went: the message has not started
                record->sendRemaining = 0;
                record->headerBytesPending = 0;
            }
            return 0;
        }
        // After a partial send, try again: only a send refused as would-block arms the next FD_WRITE, so
        // stopping on a short count would leave the rest waiting for a notification that never comes.
        if (record->sendBuffer.heldCount == 0) return 0;
    }
    return 0;
}

// Both pumps: the busy flag, one drain of the queued notifications (those for this direction are noted,
// not nested), the pump itself, then the noted handles one after the other. No recursion, however long
// the peers keep sending.
int RunPump(int handle, int& busy, DeferredPumps& deferred, int (*pump)(int)) {
    if (GetNetworkState()->started == 0 || FindNetWorkRecord(handle) == nullptr) return -1;
    if (busy) {
        Defer(deferred, handle);
        return -1;
    }
    BusyFlag flag(busy);
    PumpNetworkMessages(0);
    NetWorkPumpHold hold;
    const int result = pump(handle);
    for (int next = TakeDeferred(deferred); next != 0; next = TakeDeferred(deferred)) pump(next);
    return result;
}

}  // namespace

unsigned long GetNetWorkRecvCallCount() { return g_recvCalls; }
unsigned long GetNetWorkRingTrimCount() { return g_ringTrims; }
int32_t NetWorkHoldLimit() { return g_holdLimit; }
int64_t NetWorkTotalLimit() { return g_totalLimit; }
void SetNetWorkReceiveLimitsForTest(int32_t perConnection, int64_t total) {
    g_holdLimit = perConnection > 0 ? perConnection : kNetWorkReceiveHoldLimit;
    g_totalLimit = total > 0 ? total : kNetWorkReceiveTotalLimit;
    g_shares.stale = true;
}
int64_t GetNetWorkTotalHeld() { return g_totalHeld; }
int32_t NetWorkShare() {
    DealShares();
    return g_shares.share;
}
int NetWorkShareCount() {
    DealShares();
    return g_shares.count;
}
int64_t NetWorkCommitted() {
    DealShares();
    return g_totalHeld + g_shares.unfilled;
}
int64_t NetWorkPastSharesLimit() { return g_totalLimit - g_totalLimit / kNetWorkLastQuarterPart; }
void NoteNetWorkSharesChanged() { g_shares.stale = true; }
void ForgetNetWorkHeld(const NetWorkRecord* record) {
    g_totalHeld -= record->receiveBuffer.heldCount;
    g_shares.stale = true;
    if (record->receiveBuffer.heldCount > 0 && g_waitingForTotal) {
        g_waitingForTotal = false;
        g_readablePending = true;
    }
}

int32_t NetWorkReceiveWant(const NetWorkRecord* record) { return Chunk(RoomWithin(record, NetWorkPastSharesLimit())); }
void NoteNetWorkReadable() { g_readablePending = true; }

void ServeReadableConnections() {
    if (!g_readablePending || g_receiving || GetNetworkState()->started == 0) return;
    g_readablePending = false;
    BusyFlag flag(g_receiving);
    NetWorkPumpHold hold;
    NetworkState* state = GetNetworkState();
    // The connections that would read now, in slot order from the cursor on.
    static int order[kNetWorkSlotCount];
    int count = 0;
    for (int i = 0; i < kNetWorkSlotCount; ++i) {
        const int slot = (g_serveCursor + i) % kNetWorkSlotCount;
        NetWorkRecord* record = state->records[slot];
        if (record == nullptr || !record->inUse || record->error != 0 || !record->lengthPrefixMode ||
            (record->streamFlags & kNetWorkReadable) == 0) {
            continue;
        }
        if (NextReadWant(record) > 0) {
            order[count++] = slot;
        } else if (NetWorkReceiveWant(record) > 0) {
            record->streamFlags |= kNetWorkReadPaused;
        } else if ((record->streamFlags & kNetWorkClosing) == 0) {
            NoteStoppedAtTheTotal(record);
        }
    }
    // Each gets an equal share of what is left; what one does not use goes to those after it.
    int64_t bytesLeft = kNetWorkPassReadBytes;
    int callsLeft = kNetWorkPassRecvCalls;
    for (int i = 0; i < count; ++i) {
        if (bytesLeft <= 0 || callsLeft <= 0) {
            g_serveCursor = order[i];
            g_readablePending = true;
            return;
        }
        // Those that this pass can still serve: with more connections than recv calls, one call each.
        const int waiting = count - i;
        const int served = waiting < callsLeft ? waiting : callsLeft;
        const int64_t share = bytesLeft / served > 0 ? bytesLeft / served : 1;
        const int callShare = callsLeft / waiting > 0 ? callsLeft / waiting : 1;
        NetWorkRecord* record = state->records[order[i]];
        int64_t read = 0;
        int calls = 0;
        ReceiveInto(record, MakeNetWorkHandle(record->checkId, order[i]), share, callShare, &read, &calls);
        bytesLeft -= read;
        callsLeft -= calls;
    }
}
unsigned long long GetNetWorkReceivedByteCount() { return g_receivedBytes; }

int RecvSocket(int handle) { return RunPump(handle, g_receiving, g_receiveDeferred, ReceivePump); }

namespace {

int RecvSocketForCaller(int handle, int32_t needs, int32_t takes) {
    NetWorkRecord* record = FindNetWorkRecord(handle);
    if (record == nullptr || (record->streamFlags & kNetWorkReadFreely) != 0) return RecvSocket(handle);
    record->streamFlags |= kNetWorkReadFreely;
    g_callerNeeds = needs;
    g_callerTakes = takes;
    const int result = RecvSocket(handle);
    g_callerNeeds = kNetWorkNeedsAll;
    g_callerTakes = 0;
    record = FindNetWorkRecord(handle);
    if (record != nullptr) record->streamFlags &= ~kNetWorkReadFreely;
    return result;
}

}  // namespace

int RecvSocketForWaitingCaller(int handle, int32_t needs) { return RecvSocketForCaller(handle, needs, 0); }

int RecvSocketToTheClose(int handle) {
    NetWorkRecord* record = FindNetWorkRecord(handle);
    if (record == nullptr || record->inUse == 0 || record->error != 0 || record->lengthPrefixMode == 0 ||
        record->connected != 1) {
        return 0;
    }
    return RecvSocketForCaller(handle, kNetWorkNeedsAll, 0);
}

void TrimNetWorkRings() {
    NetworkState* state = GetNetworkState();
    for (HandleChainNode* node = state->chainHead.next; node != nullptr && node != &state->chainTail;
         node = node->next) {
        auto* record = static_cast<NetWorkRecord*>(node->data);
        const int slot = HandleSlotOf(node->handle);
        RingBuffer* rings[2] = {&record->receiveBuffer, &record->sendBuffer};
        RingUse* uses[2] = {&g_receiveUse[slot], &g_sendUse[slot]};
        for (int i = 0; i < 2; ++i) {
            RingBuffer& ring = *rings[i];
            RingUse& use = *uses[i];
            const int32_t need = std::max(use.peak, ring.heldCount);
            use.peak = ring.heldCount;
            use.idlePasses = need == 0 ? use.idlePasses + 1 : 0;
            if (ring.capacity == 0) {
                use = RingUse();  // also what a new record in the slot starts from
                continue;
            }
            // A ring that a backlog grew goes as soon as it is idle; one of a stream's size only once it has been idle
            // for a while, or the next message would grow it again.
            const bool idle = need == 0 && (use.backlog || use.idlePasses >= kNetWorkRingIdlePasses);
            const int64_t fit = need == 0 ? 0 : (int64_t)need + need / 2 + kRingBufferSlack;
            if (!idle && (ring.capacity <= kNetWorkRingKept || ring.capacity <= 2 * fit)) continue;
            if (RingBufferShrink(&ring, (int32_t)fit) == 0) ++g_ringTrims;
            if (ring.capacity == 0) use = RingUse();
        }
    }
}

int SendSocket(int handle) { return RunPump(handle, g_sending, g_sendDeferred, SendPump); }

namespace {

// NetWorkRecv and NetWorkRecvToPeek differ only in leaving the bytes where they are.
int Receive(int handle, void* buffer, int size, int peek, const char* notInUse, const char* inError) {
    if (GetNetworkState()->started == 0) return -1;
    PumpNetworkMessagesForCall();
    NetWorkPumpHold hold;  // one drain per call: the pumps below find the queue already seen
    NetWorkRecord* record = ValidateNetWorkHandle(handle, notInUse, inError);
    if (record == nullptr) return -1;
    // A caller that asks for more than is held waits for it: neither the read-ahead nor what other connections
    // hold untaken may keep it back.
    const bool waiting = record->lengthPrefixMode != 0 && size > record->receiveBuffer.heldCount;
    if ((waiting ? RecvSocketForCaller(handle, size, size) : RecvSocket(handle)) == -1) return -1;
    record = FindNetWorkRecord(handle);
    if (record == nullptr) return -1;
    if (record->lengthPrefixMode == 0) {
        return recv(record->socket, static_cast<char*>(buffer), size, peek ? MSG_PEEK : 0);
    }
    RingBuffer& ring = record->receiveBuffer;
    const int32_t before = ring.heldCount;
    if (RingBufferRead(&ring, buffer, size, peek) != 0) return -1;
    if (!peek) {
        NoteHeld(record, before);
        // Taking lifts a limit (its line may come again), ends a wait for the length, and gives back a block grown
        // for a backlog that is gone.
        record->streamFlags &= ~(kNetWorkLimitLogged | kNetWorkLengthAsks);
        const int64_t keep = (int64_t)ring.heldCount + kNetWorkReadAhead;
        if (ring.capacity > keep + keep / 2 + kRingBufferSlack) RingBufferShrink(&ring, (int32_t)keep);
        RecvSocket(handle);
    }
    return 0;
}

}  // namespace

int NetWorkRecv(int handle, void* buffer, int size) {
    if (size < 0) return -1;
    return Receive(handle, buffer, size, 0, "有効なネットワークハンドルではありません in NetWorkRecv\n",
                   "このネットワークハンドルにはエラーが発生しています in NetWorkRecv\n");
}

int NetWorkRecvToPeek(int handle, void* buffer, int size) {
    if (size < 0) {
        WriteLogFormat("受信サイズ %d byte は不正です in NetWorkRecvToPeek", size);
        return -1;
    }
    return Receive(handle, buffer, size, 1, "有効なネットワークハンドルではありません in NetWorkRecvToPeek\n",
                   "このネットワークハンドルにはエラーが発生しています in NetWorkRecvToPeek\n");
}

int NetWorkSend(int handle, const void* data, int length) {
    if (GetNetworkState()->started == 0) return -1;
    PumpNetworkMessagesForCall();
    NetWorkPumpHold hold;
    NetWorkRecord* record = ValidateNetWorkHandle(handle, "有効なネットワークハンドルではありません in NetWorkSend\n",
                                                  "このネットワークハンドルにはエラーが発生しています in NetWorkSend\n");
    if (record == nullptr) return -1;
    if (record->connected == 0) return -1;
    if (length < 0) {
        WriteLogFormat("送信データ %d byte は不正な長さです in NetWorkSend", length);
        return -1;
    }
    SendSocket(handle);
    record = FindNetWorkRecord(handle);
    if (record == nullptr) return -1;
    if (record->lengthPrefixMode == 0) return send(record->socket, static_cast<const char*>(data), length, 0);
    if (RingBufferAdd(&record->sendBuffer, data, length) != 0) {
        WriteLogFormat("送信データ %d byte の追加に失敗しました in NewWorkSend", length);
        return -1;
    }
    NotePeak(g_sendUse, handle, record->sendBuffer.heldCount);
    SendSocket(handle);
    return 0;
}
