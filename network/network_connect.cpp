// What a program needs to play over TCP: starting the network where it pumps, listening on a port of every
// address, outgoing connections that complete through the connect event like the rest of the layer (the
// handle exists at once and reads "not connected" until FD_CONNECT says so), taking the connections a
// listener accepted, this machine's addresses, and the program's locked entries.
#include <windows.h>

#include <mmsystem.h>
#include <string.h>

#include "network/network_internal.h"
#include "runtime/api_lock.h"
#include "runtime/text.h"

namespace {

// Connects under way, by slot: when each must have completed, and the auto-close it gets once it has. A
// connecting record is not auto-closed (it is not connected, but nothing was lost yet).
struct PendingConnect {
    int handle;  // 0: none in the slot
    DWORD deadline;
    int32_t autoClose;
};
PendingConnect g_pending[kNetWorkConnectionSlots];

// The handle TakeAcceptedNetWork or a connect last gave out per slot: a chain record with another handle is
// one that nobody has taken yet.
int g_givenOut[kNetWorkConnectionSlots];

constexpr long kConnectEvents = FD_CONNECT | kNetWorkAcceptedEvents;

PendingConnect* PendingFor(int handle) {
    const int slot = HandleSlotOf(handle);
    if (slot < 0 || slot >= kNetWorkConnectionSlots || g_pending[slot].handle != handle) return nullptr;
    return &g_pending[slot];
}

// The connect ended without a connection: the record reads as a reported-to-be loss (the next state query
// reports it, the auto-close frees it), and nothing it holds will ever move.
void FailConnect(NetWorkRecord* record, PendingConnect* pending, const char* what, int error) {
    record->connected = 0;
    record->lossReported = 0;
    record->autoClose = pending->autoClose;
    record->streamFlags = kNetWorkReceiveEnded | kNetWorkSendEnded;
    pending->handle = 0;
    const unsigned char* a = record->peerAddress;
    WSASetLastError(error);
    LogNetworkError("%d.%d.%d.%d:%d %s", a[0], a[1], a[2], a[3], ntohs((u_short)record->peerPort), what);
}

}  // namespace

int OpenListenNetWork(int port, int loopbackOnly, int* boundPort) {
    if (port < 0 || port > 65535) return WriteLogFormat("待ち受けポート %d は不正です", port);
    if (StartNetWork() != 0) return -1;
    return StartListenNetWork(port, loopbackOnly, boundPort);
}

int BeginConnectNetWork(const char* host, int port, int timeoutMs) {
    if (host == nullptr || port <= 0 || port > 65535) return WriteLogFormat("接続先のポート %d は不正です", port);
    if (StartNetWork() != 0) return -1;
    NetworkState* state = GetNetworkState();
    sockaddr_in address;
    int slot;
    NetWorkRecord* record = NewOutgoingNetWorkRecord(host, port, &address, &slot);
    if (record == nullptr) return -1;
    const int handle = MakeNetWorkHandle(record->checkId, slot);
    PendingConnect& pending = g_pending[slot];
    pending.handle = handle;
    pending.deadline = timeGetTime() + (DWORD)(timeoutMs > 0 ? timeoutMs : 0);
    pending.autoClose = record->autoClose;
    record->connected = 0;
    record->lossReported = 1;  // nothing lost yet: the state query has nothing to report
    record->autoClose = 0;
    record->streamFlags = 0;  // no byte moves before the connect event
    record->socket = socket(AF_INET, SOCK_STREAM, 0);
    // The notifications are set up before connect, which makes the socket non-blocking: FD_CONNECT cannot be
    // missed.
    if (record->socket == INVALID_SOCKET ||
        WSAAsyncSelect(record->socket, state->socketWindow, kSocketMessage, kConnectEvents) != 0) {
        LogNetworkError("%s:%d への接続の準備に失敗しました", host, port);
        pending.handle = 0;
        DiscardNetWorkRecord(slot);
        return -1;
    }
    if (connect(record->socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        LogNetworkError("%s:%d への接続に失敗しました", host, port);
        pending.handle = 0;
        DiscardNetWorkRecord(slot);
        return -1;
    }
    StepNetWorkSerial();
    g_givenOut[slot] = handle;
    return handle;
}

void NoteNetWorkConnectEvent(NetWorkRecord* record, int handle, int error) {
    PendingConnect* pending = PendingFor(handle);
    if (pending == nullptr) {
        if (error == 0) record->connected = 1;
        return;
    }
    if (error != 0) {
        FailConnect(record, pending, "への接続に失敗しました", error);
        return;
    }
    record->connected = 1;
    record->lossReported = 0;
    record->autoClose = pending->autoClose;
    record->streamFlags |= kNetWorkReadable | kNetWorkWritable;
    NoteNetWorkReadable();
    pending->handle = 0;
}

void ExpireNetWorkConnects() {
    const DWORD now = timeGetTime();
    for (int slot = 0; slot < kNetWorkConnectionSlots; ++slot) {
        PendingConnect& pending = g_pending[slot];
        if (pending.handle == 0) continue;
        NetWorkRecord* record = FindNetWorkRecord(pending.handle);
        if (record == nullptr) {  // closed while connecting
            pending.handle = 0;
            continue;
        }
        if ((LONG)(now - pending.deadline) < 0) continue;
        // No more notifications for a socket given up on; its close frees it.
        WSAAsyncSelect(record->socket, GetNetworkState()->socketWindow, 0, 0);
        FailConnect(record, &pending, "からの応答がないので接続をあきらめました", WSAETIMEDOUT);
    }
}

void ResetNetWorkConnects() {
    FillBytes(g_pending, 0, sizeof(g_pending));
    FillBytes(g_givenOut, 0, sizeof(g_givenOut));
}

int GetNetWorkConnectState(int handle) {
    if (GetNetworkState()->started == 0) return -1;
    PumpNetworkMessagesForCall();
    ExpireNetWorkConnects();
    NetWorkRecord* record =
        ValidateNetWorkHandle(handle, "有効なネットワークハンドルではありません in GetNetWorkConnectState\n",
                              "このネットワークハンドルにはエラーが発生しています in GetNetWorkConnectState\n");
    if (record == nullptr) return -1;
    if (PendingFor(handle) != nullptr) return 0;
    if (record->connected == 1) return 1;
    record->lossReported = 1;
    return -1;
}

int TakeAcceptedNetWork(int listenHandle) {
    NetworkState* state = GetNetworkState();
    if (state->started == 0) return -1;
    PumpNetworkMessagesForCall();
    if (FindNetWorkRecord(listenHandle) == nullptr || HandleSlotOf(listenHandle) != kNetWorkListenSlot) return -1;
    // The oldest first: the chain holds the newest at its head.
    int taken = -1;
    for (HandleChainNode* node = state->chainHead.next; node != nullptr && node != &state->chainTail;
         node = node->next) {
        const int slot = HandleSlotOf(node->handle);
        if (slot != kNetWorkListenSlot && g_givenOut[slot] != node->handle) taken = node->handle;
    }
    if (taken != -1) g_givenOut[HandleSlotOf(taken)] = taken;
    return taken;
}

int GetNetWorkLocalAddresses(char* text, int size) {
    if (text == nullptr || size <= 0) return -1;
    text[0] = '\0';
    if (StartNetWork() != 0) return -1;
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) return LogNetworkError("gethostnameに失敗しました");
    const hostent* entry = gethostbyname(name);
    if (entry == nullptr || entry->h_addrtype != AF_INET) return LogNetworkError("%s のアドレスが分かりません", name);
    int used = 0;
    for (int i = 0; entry->h_addr_list[i] != nullptr; ++i) {
        const auto* a = reinterpret_cast<const unsigned char*>(entry->h_addr_list[i]);
        char one[24];
        FormatString(one, sizeof(one), "%s%d.%d.%d.%d", used > 0 ? " " : "", a[0], a[1], a[2], a[3]);
        const int length = (int)strlen(one);
        if (used + length >= size) break;
        MoveBytes(text + used, one, (size_t)length + 1);
        used += length;
    }
    return 0;
}

int SetNetWorkNoDelay(int handle, int on) {
    if (GetNetworkState()->started == 0) return -1;
    NetWorkRecord* record =
        ValidateNetWorkHandle(handle, "有効なネットワークハンドルではありません in SetNetWorkNoDelay\n",
                              "このネットワークハンドルにはエラーが発生しています in SetNetWorkNoDelay\n");
    if (record == nullptr) return -1;
    if (HandleSlotOf(handle) == kNetWorkListenSlot) return WriteLog("待ち受けハンドルには送信の設定はできません\n");
    // Off, the system holds a small message back while an earlier one waits for its acknowledgement, which the
    // peer in turn delays until it sends or a timer of tens of milliseconds runs out.
    const BOOL value = on ? TRUE : FALSE;
    if (setsockopt(record->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof(value)) != 0) {
        return LogNetworkError("TCP_NODELAY の設定に失敗しました");
    }
    return 0;
}

int GetNetWorkLiveCount() {
    NetworkState* state = GetNetworkState();
    int count = 0;
    for (HandleChainNode* node = state->chainHead.next; node != nullptr && node != &state->chainTail;
         node = node->next) {
        ++count;
    }
    return count;
}

// ---- The program's entries ----

int NetListen(int port, int loopbackOnly, int* boundPort) {
    ApiLockScope lock;
    return OpenListenNetWork(port, loopbackOnly, boundPort);
}

int NetConnect(const char* host, int port, int timeoutMs) {
    ApiLockScope lock;
    return BeginConnectNetWork(host, port, timeoutMs);
}

int NetConnectState(int handle) {
    ApiLockScope lock;
    return GetNetWorkConnectState(handle);
}

int NetTakeAccepted(int listenHandle) {
    ApiLockScope lock;
    return TakeAcceptedNetWork(listenHandle);
}

int NetReceivable(int handle) {
    ApiLockScope lock;
    return GetNetWorkDataLength(handle);
}

int NetReceive(int handle, void* buffer, int size) {
    ApiLockScope lock;
    return NetWorkRecv(handle, buffer, size);
}

int NetSend(int handle, const void* data, int length) {
    ApiLockScope lock;
    return NetWorkSend(handle, data, length);
}

int NetSetNoDelay(int handle, int on) {
    ApiLockScope lock;
    return SetNetWorkNoDelay(handle, on);
}

int NetClose(int handle) {
    ApiLockScope lock;
    return CloseNetWorkHandle(handle);
}

int NetCloseAfterPeer(int handle, int waitMs) {
    ApiLockScope lock;
    return CloseNetWorkHandleAfterPeer(handle, waitMs);
}

int NetShutDownSend(int handle) {
    ApiLockScope lock;
    return ShutDownNetWorkSend(handle);
}

int NetLocalAddresses(char* text, int size) {
    ApiLockScope lock;
    return GetNetWorkLocalAddresses(text, size);
}

int NetLiveHandles() {
    ApiLockScope lock;
    return GetNetWorkLiveCount();
}
