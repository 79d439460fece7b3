// Loopback throughput of length-prefixed messages through network handles beside plain blocking sockets moving the
// same framed bytes in the same run. Each comparison changes only the side it measures: a send run and its plain
// pair share the reader (64 KB recvs that count the message bytes between headers, so it does not rely on one
// header per message: the layer frames everything queued when it starts a message), with one send per message
// on the writing side; a receive run and its plain pair share the writer (one send per frame), with one message
// taken per call on the reading side (a recv of the whole frame for the plain reader). The handle side uses only
// what a program uses: NetWorkSend, GetNetWorkDataLength, NetWorkRecv and PumpNetworkMessages, and when it has
// nothing to do it waits for its thread's message queue as a program's message loop does, the way a plain
// reader waits in recv. Repetitions interleave all four runs; the ratios are of the medians. Also prints the
// ring growths of one run (4 MB moved, 256 KB for 64 B messages), with the targets beside them; 100 sequential
// connects against a plain listener (time ratio); the time from a peer's close behind 4 MB the program has not read
// to the state answering 0, against a plain reader's recv seeing the close while keeping the bytes, and one dropping
// them (ratios of medians); and the longest pass
// while 64 peers flood connections the program never reads (a figure, not a ratio).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "network/network_internal.h"
#include "network/ring_buffer.h"

#include "bench/bench_timing.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
}

SOCKET ConnectLoopback(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((u_short)port);
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
    return s;
}

void SendAll(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        const int n = send(s, data, (int)size, 0);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

void ReceiveAll(SOCKET s, char* data, size_t size) {
    while (size > 0) {
        const int n = recv(s, data, (int)size, 0);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

std::vector<char> Framed(size_t messageSize) {
    std::vector<char> frame(4 + messageSize, 'x');
    const uint32_t length = (uint32_t)messageSize;
    memcpy(frame.data(), &length, 4);
    return frame;
}

void WriteFrames(SOCKET s, size_t messageSize, int count) {
    const std::vector<char> frame = Framed(messageSize);
    for (int i = 0; i < count; ++i) SendAll(s, frame.data(), frame.size());
}

// Reads a framed stream until `payload` message bytes have come, whatever the message boundaries.
void ReadFramedPayload(SOCKET s, size_t payload) {
    std::vector<char> in(64 << 10);
    unsigned char header[4];
    int headerHeld = 0;
    size_t messageLeft = 0;
    while (payload > 0) {
        const int n = recv(s, in.data(), (int)in.size(), 0);
        if (n <= 0) return;
        const char* p = in.data();
        size_t left = (size_t)n;
        while (left > 0) {
            if (messageLeft == 0) {
                header[headerHeld++] = (unsigned char)*p++;
                --left;
                if (headerHeld == 4) {
                    messageLeft = (size_t)header[0] | (size_t)header[1] << 8 | (size_t)header[2] << 16 |
                                  (size_t)header[3] << 24;
                    headerHeld = 0;
                }
                continue;
            }
            const size_t take = left < messageLeft ? left : messageLeft;
            p += take;
            left -= take;
            messageLeft -= take;
            payload -= take;
        }
    }
}

// A plain blocking pair: the frame writer on one thread, `read` on this one.
template <typename Read>
double PlainPair(int port, SOCKET listener, size_t messageSize, int count, Read read) {
    SOCKET a = ConnectLoopback(port);
    SOCKET b = accept(listener, nullptr, nullptr);
    const double start = Now();
    std::thread writer([&] { WriteFrames(a, messageSize, count); });
    read(b);
    writer.join();
    const double seconds = Now() - start;
    closesocket(a);
    closesocket(b);
    return seconds;
}

// Waits until the thread's queue has a message (a socket notification), as a program's message loop waits when
// it has nothing to do; the timeout only guards the benchmark against a lost notification.
void WaitForMessages() { MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE); }

// Accepts a blocking peer into a network handle.
int AcceptHandle(SOCKET& peer, int port) {
    peer = ConnectLoopback(port);
    for (int i = 0; i < 5000; ++i) {
        PumpNetworkMessages(1);
        NetworkState* state = GetNetworkState();
        HandleChainNode* n = state->chainHead.next;
        if (n != &state->chainTail && HandleSlotOf(n->handle) != kNetWorkListenSlot) return n->handle;
        Sleep(1);
    }
    return -1;
}

struct Run {
    double seconds;
    unsigned long growths;  // ring growths during the run
};

// Queued bytes of a handle's send ring; the benchmark reads it to keep about 1 MB queued, as a program that
// paces itself on its own messages would, and to know when the last byte has left.
int32_t QueuedBytes(int handle) {
    const NetWorkRecord* record = FindNetWorkRecord(handle);
    return record != nullptr ? record->sendBuffer.heldCount : 0;
}

Run HandleSends(int port, size_t messageSize, int count) {
    SOCKET peer;
    const int handle = AcceptHandle(peer, port);
    const std::vector<char> message(messageSize, 'x');
    std::thread reader([&] { ReadFramedPayload(peer, messageSize * (size_t)count); });
    const unsigned long growths = GetRingBufferGrowthCount();
    const double start = Now();
    for (int i = 0; i < count; ++i) {
        NetWorkSend(handle, message.data(), (int)messageSize);
        while (QueuedBytes(handle) > (1 << 20)) {
            WaitForMessages();
            PumpNetworkMessages(1);
        }
    }
    while (QueuedBytes(handle) > 0) {
        WaitForMessages();
        PumpNetworkMessages(1);
    }
    reader.join();
    const Run run = {Now() - start, GetRingBufferGrowthCount() - growths};
    CloseNetWorkHandle(handle);
    closesocket(peer);
    return run;
}

Run HandleReceives(int port, size_t messageSize, int count) {
    SOCKET peer;
    const int handle = AcceptHandle(peer, port);
    const unsigned long growths = GetRingBufferGrowthCount();
    const double start = Now();
    std::thread writer([&] { WriteFrames(peer, messageSize, count); });
    std::vector<char> in(messageSize);
    for (int i = 0; i < count; ++i) {
        while (GetNetWorkDataLength(handle) < (int)messageSize) {
            WaitForMessages();
            PumpNetworkMessages(1);
        }
        NetWorkRecv(handle, in.data(), (int)messageSize);
    }
    writer.join();
    const Run run = {Now() - start, GetRingBufferGrowthCount() - growths};
    CloseNetWorkHandle(handle);
    closesocket(peer);
    return run;
}

// Sequential connects from one thread, as fast as each connect returns, until the accepting side has them all:
// a plain blocking accept on its own thread, or the layer's listener served by this thread's message loop (each
// new handle is closed once it shows in the chain).
double PlainAccepts(int port, SOCKET listener, int count) {
    const double start = Now();
    std::thread server([&] {
        for (int i = 0; i < count; ++i) closesocket(accept(listener, nullptr, nullptr));
    });
    for (int i = 0; i < count; ++i) closesocket(ConnectLoopback(port));
    server.join();
    return Now() - start;
}

double HandleAccepts(int port, int count) {
    const double start = Now();
    std::thread client([&] {
        for (int i = 0; i < count; ++i) closesocket(ConnectLoopback(port));
    });
    int accepted = 0;
    for (int idle = 0; accepted < count && idle < 500;) {
        WaitForMessages();
        PumpNetworkMessages(1);
        NetworkState* state = GetNetworkState();
        const int before = accepted;
        for (HandleChainNode* n = state->chainHead.next; n != &state->chainTail;) {
            HandleChainNode* next = n->next;
            if (HandleSlotOf(n->handle) != kNetWorkListenSlot) {
                CloseNetWorkHandle(n->handle);
                ++accepted;
            }
            n = next;
        }
        idle = accepted == before ? idle + 1 : 0;
    }
    client.join();
    return Now() - start;
}

// A peer sends one message of `size` bytes and closes. The program watches only the state (as a lobby watches its
// opponent), waiting for its thread's messages while the state answers 1. Seconds from the peer's close to the
// state answering 0, and from the peer's first byte.
struct CloseSeen {
    double afterClose;
    double afterStart;
};

CloseSeen HandleSeesClose(int port, size_t size) {
    SOCKET peer;
    const int handle = AcceptHandle(peer, port);
    double closedAt = 0;
    const double start = Now();
    std::thread writer([&] {
        WriteFrames(peer, size, 1);
        closedAt = Now();
        closesocket(peer);
    });
    while (GetNetWorkAcceptState(handle) == 1) {
        WaitForMessages();
        PumpNetworkMessages(1);
    }
    const double seen = Now();
    writer.join();
    PumpNetworkMessages(1);  // the reported loss closes the handle
    return {seen - closedAt, seen - start};
}

// The same with a plain blocking reader until recv gives 0: one that keeps what it reads (as the layer must keep
// what the program has not taken) in a block that it grows by half with realloc, as a plain program would; or one
// that drops it into one 256 KB buffer (it holds nothing at the end, so it is not like for like: shown for reference).
CloseSeen PlainSeesClose(int port, SOCKET listener, size_t size, bool keep) {
    SOCKET a = ConnectLoopback(port);
    SOCKET b = accept(listener, nullptr, nullptr);
    double closedAt = 0;
    const double start = Now();
    std::thread writer([&] {
        WriteFrames(a, size, 1);
        closedAt = Now();
        closesocket(a);
    });
    size_t capacity = 256 << 10;
    char* in = static_cast<char*>(malloc(capacity));
    size_t held = 0;
    for (;;) {
        if (keep && capacity - held < (64u << 10)) {
            capacity += capacity / 2;
            in = static_cast<char*>(realloc(in, capacity));
        }
        const int n = recv(b, in + (keep ? held : 0), (int)(capacity - (keep ? held : 0)), 0);
        if (n <= 0) break;
        held += (size_t)n;
    }
    const double seen = Now();
    writer.join();
    free(in);
    closesocket(b);
    return {seen - closedAt, seen - start};
}

// Peers that flood connections the program never reads, while the program runs passes as the runtime does: the
// longest pass, and what the rings hold.
void FloodPasses(int port, int peers, size_t perPeer) {
    std::vector<SOCKET> sockets;
    std::vector<int> handles;
    for (int i = 0; i < peers; ++i) {
        SOCKET s;
        const int handle = AcceptHandle(s, port);
        if (handle < 0) return;
        sockets.push_back(s);
        handles.push_back(handle);
    }
    // One writer keeps every peer's socket full (non-blocking sends of whole frames until each has sent its share),
    // as peers on other machines would; a blocked thread per peer would rather measure the system's scheduling.
    volatile LONG stop = 0;
    std::thread writer([&] {
        const std::vector<char> frame = Framed(4096);
        std::vector<size_t> sent(sockets.size(), 0);
        for (SOCKET s : sockets) {
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
        }
        for (bool more = true; more && InterlockedCompareExchange(&stop, 0, 0) == 0;) {
            more = false;
            for (size_t i = 0; i < sockets.size(); ++i) {
                while (sent[i] < perPeer) {
                    const size_t at = sent[i] % frame.size();
                    const int n = send(sockets[i], frame.data() + at, (int)(frame.size() - at), 0);
                    if (n <= 0) break;
                    sent[i] += (size_t)n;
                }
                if (sent[i] < perPeer) more = true;
            }
            Sleep(1);
        }
    });
    double longest = 0;
    int passes = 0;
    const double start = Now();
    while (Now() - start < (ShortRun() ? 0.5 : 3.0)) {
        WaitForMessages();
        const double t = Now();
        PumpNetworkMessages(1);
        const double took = Now() - t;
        if (took > longest) longest = took;
        ++passes;
    }
    int64_t held = 0, capacity = 0;
    for (int handle : handles) {
        const NetWorkRecord* record = FindNetWorkRecord(handle);
        held += record->receiveBuffer.heldCount;
        capacity += record->receiveBuffer.capacity;
    }
    InterlockedExchange(&stop, 1);
    writer.join();
    for (int handle : handles) CloseNetWorkHandle(handle);
    for (SOCKET s : sockets) closesocket(s);
    printf("%d flooding peers, never read: %d passes, longest %.2f ms (target < 100); rings hold %.1f MB in %.1f MB\n",
           peers, passes, longest * 1e3, held / 1048576.0, capacity / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    if (StartNetWork() != 0) return 1;
    int port = 0;
    if (StartListenNetWork(0, 1, &port) < 0) return 1;

    SOCKET plainListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = (int)sizeof(address);
    bind(plainListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(plainListener, 0x7FFFFFFF);  // as many waiting connects as the system allows, as the layer's listener
    getsockname(plainListener, reinterpret_cast<sockaddr*>(&address), &length);
    const int plainPort = ntohs(address.sin_port);

    printf("%-8s %-8s %6s %12s %12s %7s %7s %8s %7s\n", "message", "way", "moved", "handles MB/s", "plain MB/s",
           "ratio", "target", "growths", "target");
    for (size_t size : {(size_t)64, (size_t)4096, (size_t)65536}) {
        size_t total = size == 64 ? (256u << 10) : (4u << 20);
        if (ShortRun()) total /= 16;
        const int count = (int)(total / size);
        const double mb = (double)(count * (size + 4)) / (1024.0 * 1024.0);
        // Interleaved repetitions, so that a slow spell of the machine falls on all four alike; medians.
        const size_t payload = size * (size_t)count;
        std::vector<double> plainSends, plainReceives, sendSeconds, receiveSeconds;
        unsigned long sendGrowths = 0, receiveGrowths = 0;
        for (int r = 0; r < Repeats(5, 1); ++r) {
            plainSends.push_back(PlainPair(plainPort, plainListener, size, count,
                                           [&](SOCKET s) { ReadFramedPayload(s, payload); }));
            plainReceives.push_back(PlainPair(plainPort, plainListener, size, count, [&](SOCKET s) {
                std::vector<char> frame(size + 4);
                for (int i = 0; i < count; ++i) ReceiveAll(s, frame.data(), frame.size());
            }));
            const Run sends = HandleSends(port, size, count);
            const Run receives = HandleReceives(port, size, count);
            sendSeconds.push_back(sends.seconds);
            receiveSeconds.push_back(receives.seconds);
            if (r == 0) {  // every run starts with empty rings
                sendGrowths = sends.growths;
                receiveGrowths = receives.growths;
            }
        }
        const double plainSend = Median(plainSends), plainReceive = Median(plainReceives);
        const double send = Median(sendSeconds), receive = Median(receiveSeconds);
        // Targets for the message sizes a program sends in practice; 64 B messages are bound by the calls and
        // move only 256 KB, so their growths are not held to the per-4 MB target.
        const bool fourMb = total == (4u << 20);
        const char* sendTarget = fourMb ? ">=0.5" : "-";
        const char* receiveTarget = !fourMb ? "-" : size == 4096 ? ">=0.5" : ">=0.8";
        const char* growthTarget = fourMb ? "<=64" : "-";
        printf("%-8zu %-8s %5zuK %12.2f %12.2f %6.2fx %7s %8lu %7s\n", size, "send", total >> 10, mb / send,
               mb / plainSend, plainSend / send, sendTarget, sendGrowths, growthTarget);
        printf("%-8zu %-8s %5zuK %12.2f %12.2f %6.2fx %7s %8lu %7s\n", size, "receive", total >> 10, mb / receive,
               mb / plainReceive, plainReceive / receive, receiveTarget, receiveGrowths, growthTarget);
    }
    {
        const int count = Repeats(100, 20);
        std::vector<double> plain, handles;
        for (int r = 0; r < Repeats(3, 1); ++r) {
            plain.push_back(PlainAccepts(plainPort, plainListener, count));
            handles.push_back(HandleAccepts(port, count));
        }
        const double p = Median(plain), h = Median(handles);
        printf("%d sequential accepts: handles %.1f /s, plain %.1f /s, time ratio %.2f (target <= 4)\n", count,
               count / h, count / p, h / p);
    }
    {
        const size_t size = ShortRun() ? (1u << 20) : (4u << 20);
        std::vector<double> handleClose, handleStart, dropClose, dropStart, keepClose, keepStart;
        for (int r = 0; r < Repeats(9, 1); ++r) {
            const CloseSeen drop = PlainSeesClose(plainPort, plainListener, size, false);
            const CloseSeen keep = PlainSeesClose(plainPort, plainListener, size, true);
            const CloseSeen handle = HandleSeesClose(port, size);
            dropClose.push_back(drop.afterClose);
            dropStart.push_back(drop.afterStart);
            keepClose.push_back(keep.afterClose);
            keepStart.push_back(keep.afterStart);
            handleClose.push_back(handle.afterClose);
            handleStart.push_back(handle.afterStart);
        }
        const double h = Median(handleClose), d = Median(dropClose), k = Median(keepClose);
        // The like-for-like baseline is the plain reader that ends holding the same bytes for its program, as the
        // layer must (the state cannot answer 0 before every byte before the close is read, and they are the
        // program's to take); the dropping reader does less work and is printed beside it.
        printf("close behind %zu MB unread, ms from the peer's close (from its first byte) to the close seen: state %.2f "
               "(%.2f); plain recv keeping the bytes %.2f (%.2f): ratio %.2fx (target <= 2, like for like); plain recv "
               "dropping them %.2f (%.2f): ratio %.2fx (reference: it holds nothing)\n",
               size >> 20, h * 1e3, Median(handleStart) * 1e3, k * 1e3, Median(keepStart) * 1e3, h / k, d * 1e3,
               Median(dropStart) * 1e3, h / d);
    }
    FloodPasses(port, 64, ShortRun() ? (256u << 10) : (2u << 20));
    closesocket(plainListener);
    NetworkShutDown();
    WSACleanup();
    return 0;
}
