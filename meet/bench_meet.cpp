// The meeting server under load: a server in a child process of its own, and here M rooms of two players sending a
// packet every 12 ms each through the relay (the host also sending its words) and two watchers each. Prints the
// packets a second carried, the server's share of one core (from /proc), its memory per room (beside the history,
// which is printed apart), and the delay the relay adds: a timed pair through the server against a direct pair
// measured at the same time on the same thread, median and 99th percentile. The server's CPU is given per packet
// the clients read and per frame the server relayed (the first grows when the clients, on a busy machine, fall
// behind and lose packets). Then the same rooms and pattern through a bare batched forwarder, the floor, and the
// server's cost per relayed frame as a multiple of the floor's. Its lines go out as they are said; once measured, every client leaves while the server
// still answers, so that it ends within seconds. Built host-side; the test command does not run it.
// Usage: bench_meet [--rooms M] [--seconds S] [--threads T] [--workers N,N...] [--repeat K] [--server-cpu K] [--gather-us U] [--short]
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "meet/meet_client.h"
#include "meet/meet_server.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t nowNs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
uint32_t nowMs() { return (uint32_t)(nowNs() / 1000000); }

// --server-cpu K: the relays (the server, the floors) on core K alone and everything else of the benchmark on the
// other cores it may use, so that the delay a relay adds is its own and not its wait for a core behind the clients.
int relayCpu = -1;
// --gather-us U: the server's read window (ServerOptions::gatherUs; -1: its default).
int gatherUs = -1;

// In a relay's process, as it starts.
void pinRelay() {
    if (relayCpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(relayCpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Time the process spent ready to run but waiting for a core (ms), from /proc (0 where the kernel does not tell).
double waitedForACoreMs(pid_t pid) {
    char dirPath[64];
    snprintf(dirPath, sizeof dirPath, "/proc/%d/task", (int)pid);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath), closedir);
    if (!dir) return 0;
    double ms = 0;
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        char path[320];
        snprintf(path, sizeof path, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        unsigned long long ran = 0, waited = 0;
        if (fscanf(f, "%llu %llu", &ran, &waited) == 2) ms += (double)waited / 1e6;
        fclose(f);
    }
    return ms;
}

constexpr uint32_t kTickMs = 12;
constexpr size_t kPacketSize = 24;  // about a session's words packet

// CPU time (user + system) in seconds from a /proc stat file: a process's, or one of its threads'.
double statCpuSeconds(const char* path, bool systemOnly = false) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    const char* at = strrchr(text, ')');
    if (!at) return 0;
    // After the name: state, then fields 4..; utime and stime are the 14th and 15th fields.
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    int field = 2;
    for (const char* p = at + 1; *p && field < 15;) {
        while (*p == ' ') ++p;
        ++field;
        if (field == 14) utime = strtoull(p, nullptr, 10);
        if (field == 15) stime = strtoull(p, nullptr, 10);
        while (*p && *p != ' ') ++p;
    }
    return (double)((systemOnly ? 0 : utime) + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The server's CPU time, and its resident memory in bytes.
double cpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    return statCpuSeconds(path);
}

// Of it, the time in the kernel (the system calls' work on each datagram): stime alone.
double systemSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    return statCpuSeconds(path, true);
}

constexpr int kMaxWorkers = 16;

// Each worker's CPU time: the server's first worker runs on the process's main thread, each other on a thread named
// "meet-worker-K".
void workerCpuSeconds(pid_t pid, int workers, double out[kMaxWorkers]) {
    for (int k = 0; k < kMaxWorkers; ++k) out[k] = 0;
    char path[320];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)pid, (int)pid);
    out[0] = statCpuSeconds(path);
    char dirPath[64];
    snprintf(dirPath, sizeof dirPath, "/proc/%d/task", (int)pid);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath), closedir);
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        snprintf(path, sizeof path, "/proc/%d/task/%s/comm", (int)pid, entry->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        char name[32] = {};
        bool read = fgets(name, sizeof name, f) != nullptr;
        fclose(f);
        int k = 0;
        if (!read || sscanf(name, "meet-worker-%d", &k) != 1 || k <= 0 || k >= workers || k >= kMaxWorkers) continue;
        snprintf(path, sizeof path, "/proc/%d/task/%s/stat", (int)pid, entry->d_name);
        out[k] = statCpuSeconds(path);
    }
}

long residentBytes(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "VmRSS:", 6)) kb = atol(line + 6);
    }
    fclose(f);
    return kb * 1024;
}

// What the server's process tells the benchmark as it runs, in memory both share.
struct ServerShare {
    std::atomic<uint64_t> relayed{0};
    std::atomic<uint64_t> datagramsIn{0};
    std::atomic<uint64_t> datagramsOut{0};
    std::atomic<uint64_t> readCalls{0};
    std::atomic<uint64_t> writeCalls{0};
    std::atomic<uint32_t> rooms[kMaxWorkers];
    std::atomic<uint64_t> workerRelayed[kMaxWorkers];
};

// Starts the server in a child process on a free loopback port; the port comes back through a pipe, its counts as
// it runs through `counted`.
pid_t startServer(int rooms, int workers, int* port, ServerShare* counted) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pinRelay();
        meet::ServerOptions options;
        options.port = 0;
        options.loopbackOnly = true;
        options.threads = workers;
        if (gatherUs >= 0) options.gatherUs = (uint32_t)gatherUs;
        options.maxRooms = rooms + 8;
        options.maxConnections = std::min(4 * rooms + 16, 4095 - 64);
        options.log = [](const std::string&) {};  // a line per event for thousands of clients is not what is measured
        meet::Server server(options);
        std::string error;
        if (!server.open(&error)) _exit(1);
        int open = server.port();
        if (write(fds[1], &open, sizeof open) != (ssize_t)sizeof open) _exit(1);
        close(fds[1]);
        static std::atomic<bool> stop{false};
        signal(SIGTERM, [](int) { stop.store(true); });
        std::thread counting([&] {
            while (!stop.load()) {
                meet::ServerCounts all = server.counts();
                counted->relayed.store(all.relayed);
                counted->datagramsIn.store(all.datagrams + all.unreadable);
                counted->datagramsOut.store(all.datagramsOut);
                counted->readCalls.store(all.readCalls);
                counted->writeCalls.store(all.writeCalls);
                for (int k = 0; k < workers && k < kMaxWorkers; ++k) {
                    meet::ServerCounts c = server.workerCounts(k);
                    counted->rooms[k].store(c.rooms);
                    counted->workerRelayed[k].store(c.relayed);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        server.run(stop);
        counting.join();
        meet::ServerCounts c = server.counts();
        fprintf(stderr,
                "bench_meet: the server counted %llu datagrams, %llu relayed (%llu beside ENet), %llu relay frames dropped, %llu unreadable, %llu too fast, %llu garbage, %llu "
                "spoofed, %llu dropped clients; %llu socket reads, %llu writes of %llu datagrams; ENet serviced %llu times\n",
                (unsigned long long)c.datagrams, (unsigned long long)c.relayed, (unsigned long long)c.fastRelayed,
                (unsigned long long)c.relayDropped,
                (unsigned long long)c.unreadable, (unsigned long long)c.tooFast,
                (unsigned long long)c.garbage, (unsigned long long)c.spoofed, (unsigned long long)c.dropped,
                (unsigned long long)c.readCalls, (unsigned long long)c.writeCalls,
                (unsigned long long)c.datagramsOut, (unsigned long long)c.enetServices);
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], port, sizeof *port) != (ssize_t)sizeof *port) pid = -1;
    close(fds[0]);
    return pid;
}

struct Room {
    std::shared_ptr<meet::Client> host;
    std::shared_ptr<meet::Client> joiner;
    std::shared_ptr<meet::Client> watchers[2];
    uint32_t frame = 0;
};

std::string roomAddress(int room) {
    return "127.20." + std::to_string(room / 250) + "." + std::to_string(room % 250 + 1);
}

bool ready(const Room& r) {
    return r.host->state() == meet::ClientState::kPlaying && r.joiner->state() == meet::ClientState::kPlaying &&
           r.watchers[0]->state() == meet::ClientState::kWatching &&
           r.watchers[1]->state() == meet::ClientState::kWatching;
}

struct Load {
    std::atomic<uint64_t> relaySent{0};
    std::atomic<uint64_t> relayReceived{0};
    std::atomic<uint64_t> framesSent{0};
};

// One generator thread: its rooms tick every 12 ms until `stop`.
void drive(std::vector<Room>* rooms, size_t from, size_t to, Load* load, const std::atomic<bool>* stop) {
    uint8_t packet[kPacketSize] = {};
    std::vector<uint8_t> got;
    uint32_t next = nowMs();
    while (!stop->load()) {
        uint32_t now = nowMs();
        bool tick = (int32_t)(now - next) >= 0;
        if (tick) next += kTickMs;
        uint64_t sent = 0;
        uint64_t received = 0;
        uint64_t frames = 0;
        for (size_t i = from; i < to; ++i) {
            Room& r = (*rooms)[i];
            if (tick) {
                uint8_t words[2] = {(uint8_t)(r.frame & 0x7F), (uint8_t)((r.frame >> 7) & 0x7F)};
                r.host->sendWords(r.frame, words, 1);
                ++r.frame;
                ++frames;
                packet[0] = (uint8_t)r.frame;
                sent += r.host->sendRelay(packet, sizeof packet, false);
                sent += r.joiner->sendRelay(packet, sizeof packet, false);
            }
            r.host->service(now);
            r.joiner->service(now);
            r.watchers[0]->service(now);
            r.watchers[1]->service(now);
            while (r.host->receiveRelay(got)) ++received;
            while (r.joiner->receiveRelay(got)) ++received;
        }
        load->relaySent += sent;
        load->relayReceived += received;
        load->framesSent += frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The timed pairs: one through the server, one direct between two ENet hosts, both serviced by this thread in a
// tight loop; each side sends its send time every 12 ms and the other notes the one-way delay.
// Beside them, a pair through an idle bare forwarder (the floor's process, carrying nothing but this pair): what a
// relay in a process of its own adds at the least on this machine at this moment (its waits for a core included), so
// that the server's own share of the delay is the difference.
struct Delays {
    std::vector<double> relayed;
    std::vector<double> direct;
    std::vector<double> floor;
};

int floorSocket(const std::string& ip, int port);
void floorSend(int fd, const sockaddr_in& to, uint32_t room, int side, const uint8_t* stamp, size_t stampSize);

void timePairs(int port, int floorPort, Delays* delays, std::atomic<bool>* pairsReady,
               const std::atomic<bool>* measuring, const std::atomic<bool>* stop) {
    sockaddr_in floorAddress = {};
    floorAddress.sin_family = AF_INET;
    floorAddress.sin_port = htons((uint16_t)floorPort);
    inet_pton(AF_INET, "127.0.0.1", &floorAddress.sin_addr);
    int floorA = floorSocket("127.30.0.8", 0);
    int floorB = floorSocket("127.30.0.9", 0);
    uint8_t nothing[8] = {};
    floorSend(floorB, floorAddress, 0, 1, nothing, sizeof nothing);  // its seat taken before anything is timed
    meet::ClientOptions options;
    options.server = "127.0.0.1";
    options.port = port;
    options.bindAddress = "127.30.0.1";
    auto host = meet::Client::host(options);
    while (host->state() == meet::ClientState::kConnecting && !stop->load()) host->service(nowMs());
    auto joiner = meet::Client::join(host->code(), options);
    while ((host->state() != meet::ClientState::kPlaying || joiner->state() != meet::ClientState::kPlaying) &&
           !stop->load()) {
        host->service(nowMs());
        joiner->service(nowMs());
    }
    ENetAddress any;
    enet_address_set_host_ip(&any, "127.30.0.2");
    any.port = 0;
    ENetHost* a = enet_host_create(&any, 1, 2, 0, 0);
    ENetAddress bAddress;
    enet_address_set_host_ip(&bAddress, "127.30.0.3");
    bAddress.port = 0;
    ENetHost* b = enet_host_create(&bAddress, 1, 2, 0, 0);
    enet_socket_get_address(b->socket, &bAddress);
    ENetPeer* toB = enet_host_connect(a, &bAddress, 2, 0);
    ENetPeer* toA = nullptr;
    bool connected = false;
    ENetEvent event;
    while (!(connected && toA) && !stop->load()) {
        while (enet_host_service(a, &event, 1) > 0) connected |= event.type == ENET_EVENT_TYPE_CONNECT;
        while (enet_host_service(b, &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) toA = event.peer;
        }
    }
    enet_peer_throttle_configure(toB, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
    pairsReady->store(true);
    uint64_t next = nowNs();
    std::vector<uint8_t> got;
    while (!stop->load()) {
        uint64_t now = nowNs();
        if (now >= next) {
            next += kTickMs * 1000000ull;
            uint8_t packet[kPacketSize] = {};
            memcpy(packet, &now, sizeof now);
            host->sendRelay(packet, sizeof packet, false);
            floorSend(floorA, floorAddress, 0, 0, (const uint8_t*)&now, sizeof now);
            ENetPacket* p = enet_packet_create(packet, sizeof packet, ENET_PACKET_FLAG_UNSEQUENCED);
            if (enet_peer_send(toB, 1, p) < 0) enet_packet_destroy(p);
            host->service(nowMs());
            enet_host_flush(a);
        }
        joiner->service(nowMs());
        while (joiner->receiveRelay(got)) {
            uint64_t sentAt;
            memcpy(&sentAt, got.data(), sizeof sentAt);
            if (measuring->load()) delays->relayed.push_back((double)(nowNs() - sentAt) / 1e6);
        }
        while (enet_host_service(b, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                uint64_t sentAt;
                memcpy(&sentAt, event.packet->data, sizeof sentAt);
                if (measuring->load()) delays->direct.push_back((double)(nowNs() - sentAt) / 1e6);
                enet_packet_destroy(event.packet);
            }
        }
        uint8_t floorGot[256];
        while (recv(floorB, floorGot, sizeof floorGot, 0) > 0) {
            uint64_t sentAt;
            memcpy(&sentAt, floorGot + 8, sizeof sentAt);
            if (measuring->load() && sentAt) delays->floor.push_back((double)(nowNs() - sentAt) / 1e6);
        }
        while (recv(floorA, floorGot, sizeof floorGot, 0) > 0) {
        }
        host->service(nowMs());
        while (enet_host_service(a, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    enet_host_destroy(a);
    enet_host_destroy(b);
    close(floorA);
    close(floorB);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, (size_t)(p * (double)(values.size() - 1) + 0.5));
    return values[at];
}


// --- The floor: a bare batched forwarder --------------------------------------------------------------------------
//
// What relaying costs at the least: one UDP socket that reads datagrams in batches (recvmmsg), finds each sender's
// partner by its source address and writes each datagram on to it in batches (sendmmsg): one datagram read and one
// written per relayed frame, no checks, no ENet. Driven by the same rooms, packets and clients' pattern as the
// server, in the same run, so that the server's cost reads as a multiple of it.

// A relayed frame as the server gets it from ENet: its header (2), an unsequenced send's (8), the type byte and the
// payload.
constexpr size_t kFloorPacket = 2 + 8 + 1 + kPacketSize;
constexpr int kFloorBatch = 64;

uint64_t addressKey(const sockaddr_in& a) { return ((uint64_t)a.sin_addr.s_addr << 16) | a.sin_port; }

int floorSocket(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the forwarder's process counts as it runs, in memory both share: its system calls and the datagrams they
// carried.
struct FloorShare {
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> datagramsIn{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> datagramsOut{0};
};

// The forwarder's process: each datagram names its room (4 bytes) and side (1) first; a sender is paired by its
// address with the room's other side, as a relay pairs its connections. `counted` may be null.
pid_t startFloor(int rooms, int* port, FloorShare* counted = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pinRelay();
        int fd = floorSocket("127.0.0.1", 0);
        if (fd < 0) _exit(1);
        int flags = 0;
        ioctl(fd, FIONBIO, &flags);  // blocking: a batch waits for its first datagram
        sockaddr_in bound = {};
        socklen_t length = sizeof bound;
        getsockname(fd, (sockaddr*)&bound, &length);
        int open = ntohs(bound.sin_port);
        if (write(fds[1], &open, sizeof open) != (ssize_t)sizeof open) _exit(1);
        close(fds[1]);
        signal(SIGTERM, [](int) { _exit(0); });
        std::vector<sockaddr_in> sides(2 * (size_t)rooms + 2);
        std::unordered_map<uint64_t, uint32_t> seat;  // a sender's address: its room and side, 2 * room + side
        static uint8_t in[kFloorBatch][256];
        sockaddr_in from[kFloorBatch];
        iovec inVec[kFloorBatch];
        mmsghdr inMsg[kFloorBatch];
        iovec outVec[kFloorBatch];
        mmsghdr outMsg[kFloorBatch];
        for (int i = 0; i < kFloorBatch; ++i) {
            inVec[i] = {in[i], sizeof in[i]};
            inMsg[i] = {};
            inMsg[i].msg_hdr.msg_iov = &inVec[i];
            inMsg[i].msg_hdr.msg_iovlen = 1;
            outMsg[i] = {};
            outMsg[i].msg_hdr.msg_iov = &outVec[i];
            outMsg[i].msg_hdr.msg_iovlen = 1;
            outMsg[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        for (;;) {
            for (int i = 0; i < kFloorBatch; ++i) {
                inMsg[i].msg_hdr.msg_name = &from[i];
                inMsg[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            int got = recvmmsg(fd, inMsg, kFloorBatch, MSG_WAITFORONE, nullptr);
            if (counted) counted->reads.fetch_add(1, std::memory_order_relaxed);
            if (got <= 0) continue;
            if (counted) counted->datagramsIn.fetch_add((uint64_t)got, std::memory_order_relaxed);
            int out = 0;
            for (int i = 0; i < got; ++i) {
                if (inMsg[i].msg_len < 5) continue;
                uint64_t key = addressKey(from[i]);
                auto it = seat.find(key);
                uint32_t at;
                if (it != seat.end()) {
                    at = it->second;
                } else {
                    uint32_t room;
                    memcpy(&room, in[i], 4);
                    if (room >= (uint32_t)rooms + 1) continue;
                    at = 2 * room + (in[i][4] & 1);
                    seat.emplace(key, at);
                    sides[at] = from[i];
                }
                const sockaddr_in& to = sides[at ^ 1];
                if (to.sin_port == 0) continue;
                outVec[out] = {in[i], inMsg[i].msg_len};
                outMsg[out].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                ++out;
            }
            for (int sent = 0; sent < out;) {
                int n = sendmmsg(fd, outMsg + sent, (unsigned)(out - sent), 0);
                if (counted) counted->writes.fetch_add(1, std::memory_order_relaxed);
                if (n <= 0) break;
                if (counted) counted->datagramsOut.fetch_add((uint64_t)n, std::memory_order_relaxed);
                sent += n;
            }
        }
    }
    close(fds[1]);
    if (read(fds[0], port, sizeof *port) != (ssize_t)sizeof *port) pid = -1;
    close(fds[0]);
    return pid;
}

struct FloorRoom {
    int fd[2] = {-1, -1};
};

void floorSend(int fd, const sockaddr_in& to, uint32_t room, int side, const uint8_t* stamp, size_t stampSize) {
    uint8_t packet[kFloorPacket] = {};
    memcpy(packet, &room, 4);
    packet[4] = (uint8_t)side;
    memcpy(packet + 8, stamp, std::min(stampSize, kFloorPacket - 8));
    sendto(fd, packet, sizeof packet, 0, (const sockaddr*)&to, sizeof to);
}

// As drive(): both sides of each room send a packet every 12 ms and read what came.
void driveFloor(std::vector<FloorRoom>* rooms, size_t from, size_t to, const sockaddr_in* server, Load* load,
                const std::atomic<bool>* stop) {
    uint8_t got[256];
    uint32_t next = nowMs();
    uint8_t nothing[8] = {};
    while (!stop->load()) {
        uint32_t now = nowMs();
        bool tick = (int32_t)(now - next) >= 0;
        if (tick) next += kTickMs;
        uint64_t sent = 0;
        uint64_t received = 0;
        for (size_t i = from; i < to; ++i) {
            FloorRoom& r = (*rooms)[i];
            for (int side = 0; side < 2; ++side) {
                if (tick) {
                    floorSend(r.fd[side], *server, (uint32_t)i, side, nothing, sizeof nothing);
                    ++sent;
                }
                while (recv(r.fd[side], got, sizeof got, 0) > 0) ++received;
            }
        }
        load->relaySent += sent;
        load->relayReceived += received;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The floor's timed pair (its last room) beside a direct pair of plain sockets, as timePairs() does for the server.
void timeFloorPairs(int roomCount, const sockaddr_in* server, Delays* delays, const std::atomic<bool>* measuring,
                    const std::atomic<bool>* stop) {
    int a = floorSocket("127.30.0.4", 0);
    int b = floorSocket("127.30.0.5", 0);
    int c = floorSocket("127.30.0.6", 0);
    int d = floorSocket("127.30.0.7", 0);
    sockaddr_in dAddress = {};
    socklen_t length = sizeof dAddress;
    getsockname(d, (sockaddr*)&dAddress, &length);
    uint8_t nothing[8] = {};
    // Both seats taken before anything is timed.
    floorSend(b, *server, (uint32_t)roomCount, 1, nothing, sizeof nothing);
    uint64_t next = nowNs();
    uint8_t got[256];
    while (!stop->load()) {
        uint64_t now = nowNs();
        if (now >= next) {
            next += kTickMs * 1000000ull;
            floorSend(a, *server, (uint32_t)roomCount, 0, (const uint8_t*)&now, sizeof now);
            floorSend(c, dAddress, (uint32_t)roomCount, 0, (const uint8_t*)&now, sizeof now);
        }
        while (recv(b, got, sizeof got, 0) > 0) {
            uint64_t sentAt;
            memcpy(&sentAt, got + 8, sizeof sentAt);
            if (measuring->load() && sentAt) delays->relayed.push_back((double)(nowNs() - sentAt) / 1e6);
        }
        while (recv(d, got, sizeof got, 0) > 0) {
            uint64_t sentAt;
            memcpy(&sentAt, got + 8, sizeof sentAt);
            if (measuring->load()) delays->direct.push_back((double)(nowNs() - sentAt) / 1e6);
        }
        while (recv(a, got, sizeof got, 0) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (int fd : {a, b, c, d}) close(fd);
}

struct FloorFigures {
    double cpuPerFrameUs = 0;
    double share = 0;
    double relayedPerSecond = 0;
    double added50 = 0;
    double added99 = 0;
    double perRead = 0;   // datagrams a system call
    double perWrite = 0;
};

// The floor's measured stretch: as long as the server's, with as many generator threads.
bool measureFloor(int roomCount, int seconds, int threads, FloorFigures* figures) {
    int port = 0;
    void* shared = mmap(nullptr, sizeof(FloorShare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    FloorShare* counted = new (shared) FloorShare;
    pid_t floor = startFloor(roomCount, &port, counted);
    if (floor <= 0) {
        munmap(shared, sizeof(FloorShare));
        return false;
    }
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    std::vector<FloorRoom> rooms((size_t)roomCount);
    bool opened = true;
    for (int i = 0; i < roomCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            rooms[i].fd[side] = floorSocket(roomAddress(i), 0);
            opened = opened && rooms[i].fd[side] >= 0;
        }
    }
    Load load;
    Delays delays;
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::vector<std::thread> drivers;
    if (opened) {
        std::thread timer(timeFloorPairs, roomCount, &server, &delays, &measuring, &stop);
        for (int t = 0; t < threads; ++t) {
            size_t from = rooms.size() * t / threads;
            size_t to = rooms.size() * (t + 1) / threads;
            drivers.emplace_back(driveFloor, &rooms, from, to, &server, &load, &stop);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        uint64_t received0 = load.relayReceived;
        double cpu0 = cpuSeconds(floor);
        uint64_t reads0 = counted->reads.load(), in0 = counted->datagramsIn.load();
        uint64_t writes0 = counted->writes.load(), out0 = counted->datagramsOut.load();
        uint64_t wall0 = nowNs();
        measuring.store(true);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        measuring.store(false);
        double cpu1 = cpuSeconds(floor);
        uint64_t reads1 = counted->reads.load(), in1 = counted->datagramsIn.load();
        uint64_t writes1 = counted->writes.load(), out1 = counted->datagramsOut.load();
        uint64_t wall1 = nowNs();
        uint64_t received1 = load.relayReceived;
        if (reads1 > reads0) figures->perRead = (double)(in1 - in0) / (double)(reads1 - reads0);
        if (writes1 > writes0) figures->perWrite = (double)(out1 - out0) / (double)(writes1 - writes0);
        stop.store(true);
        for (auto& t : drivers) t.join();
        timer.join();
        double wall = (double)(wall1 - wall0) / 1e9;
        figures->share = (cpu1 - cpu0) / wall;
        // Every datagram the forwarder wrote was one it read: what the clients got is what it relayed, and a
        // datagram lost on the way cost it less than one carried.
        figures->relayedPerSecond = (double)(received1 - received0) / wall;
        if (figures->relayedPerSecond > 0) figures->cpuPerFrameUs = figures->share * 1e6 / figures->relayedPerSecond;
        figures->added50 = percentile(delays.relayed, 0.5) - percentile(delays.direct, 0.5);
        figures->added99 = percentile(delays.relayed, 0.99) - percentile(delays.direct, 0.99);
    }
    for (FloorRoom& r : rooms) {
        for (int fd : r.fd) {
            if (fd >= 0) close(fd);
        }
    }
    kill(floor, SIGTERM);
    waitpid(floor, nullptr, 0);
    munmap(shared, sizeof(FloorShare));
    return opened;
}

}  // namespace

struct ServerFigures {
    double perFrameUs = 0;
    double roomsAtHalf = 0;
    double datagramsPerFrame = 0;  // read and written per frame relayed (the floor: 2)
    double own99 = 0;          // the 99th percentile's delay beyond the idle forwarder's timed beside it
    double floorAdded99 = 0;   // what that forwarder added at the 99th
    double added50 = 0;
    double added99 = 0;
};

// One run of the server on `workers` workers: its rooms made, driven, measured, and left.
bool measureServer(int workers, int roomCount, int seconds, int threads, ServerFigures* figures) {
    void* shared = mmap(nullptr, sizeof(ServerShare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        fprintf(stderr, "bench_meet: no shared memory for the server's counts\n");
        return false;
    }
    ServerShare* counted = new (shared) ServerShare;
    for (int k = 0; k < kMaxWorkers; ++k) {
        counted->rooms[k].store(0);
        counted->workerRelayed[k].store(0);
    }
    int port = 0;
    pid_t server = startServer(roomCount, workers, &port, counted);
    if (server <= 0) {
        fprintf(stderr, "bench_meet: the server did not start\n");
        munmap(shared, sizeof(ServerShare));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long idleBytes = residentBytes(server);

    // The rooms: made, joined (the direct path refused, so that everything goes through the server as measured),
    // and watched by two.
    std::vector<Room> rooms((size_t)roomCount);
    uint32_t start = nowMs();
    for (int i = 0; i < roomCount; ++i) {
        meet::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = port;
        options.bindAddress = roomAddress(i);
        options.dropPeerProbesForTesting = true;
        rooms[i].host = meet::Client::host(options);
    }
    auto pumpAll = [&](const std::function<bool(const Room&)>& done) {
        for (;;) {
            bool all = true;
            for (Room& r : rooms) {
                for (auto* c : {&r.host, &r.joiner, &r.watchers[0], &r.watchers[1]}) {
                    if (*c) (*c)->service(nowMs());
                }
                all = all && done(r);
            }
            if (all) return true;
            if (nowMs() - start > 180000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    if (!pumpAll([](const Room& r) { return r.host->state() != meet::ClientState::kConnecting; })) {
        fprintf(stderr, "bench_meet: rooms were not all made\n");
    }
    for (int i = 0; i < roomCount; ++i) {
        meet::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = port;
        options.bindAddress = roomAddress(i);
        options.dropPeerProbesForTesting = true;
        rooms[i].joiner = meet::Client::join(rooms[i].host->code(), options);
        rooms[i].watchers[0] = meet::Client::watch(rooms[i].host->code(), options);
        rooms[i].watchers[1] = meet::Client::watch(rooms[i].host->code(), options);
    }
    bool allReady = pumpAll([](const Room& r) { return ready(r); });
    int readyRooms = 0;
    for (Room& r : rooms) readyRooms += ready(r);
    printf("bench_meet: %d rooms of %d ready in %.1f s%s\n", readyRooms, roomCount, (nowMs() - start) / 1000.0,
           allReady ? "" : " (not all: the figures are for those)");

    Load load;
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    Delays delays;
    // The timed pairs are set up before the load starts, then timed under it.
    std::atomic<bool> pairsReady{false};
    int idleFloorPort = 0;
    pid_t idleFloor = startFloor(1, &idleFloorPort);
    if (idleFloor <= 0) {
        fprintf(stderr, "bench_meet: the idle forwarder did not start\n");
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        munmap(shared, sizeof(ServerShare));
        return false;
    }
    std::thread timer(timePairs, port, idleFloorPort, &delays, &pairsReady, &measuring, &stop);
    while (!pairsReady.load()) {
        for (Room& r : rooms) {
            for (auto* c : {&r.host, &r.joiner, &r.watchers[0], &r.watchers[1]}) (*c)->service(nowMs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::thread> drivers;
    for (int t = 0; t < threads; ++t) {
        size_t from = rooms.size() * t / threads;
        size_t to = rooms.size() * (t + 1) / threads;
        drivers.emplace_back(drive, &rooms, from, to, &load, &stop);
    }
    // A few seconds to settle, then the measured stretch.
    printf("bench_meet: %d generator threads driving; measuring for %d s after 3 s to settle\n", threads, seconds);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    uint64_t sent0 = load.relaySent;
    uint64_t received0 = load.relayReceived;
    uint64_t relayed0 = counted->relayed.load();
    double cpu0 = cpuSeconds(server);
    double system0 = systemSeconds(server);
    uint64_t in0 = counted->datagramsIn.load();
    uint64_t out0 = counted->datagramsOut.load();
    uint64_t reads0 = counted->readCalls.load();
    uint64_t writes0 = counted->writeCalls.load();
    double workerCpu0[kMaxWorkers];
    workerCpuSeconds(server, workers, workerCpu0);
    uint64_t workerRelayed0[kMaxWorkers];
    for (int k = 0; k < kMaxWorkers; ++k) workerRelayed0[k] = counted->workerRelayed[k].load();
    double waited0 = waitedForACoreMs(server);
    uint64_t wall0 = nowNs();
    measuring.store(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring.store(false);
    double cpu1 = cpuSeconds(server);
    double system1 = systemSeconds(server);
    uint64_t in1 = counted->datagramsIn.load();
    uint64_t out1 = counted->datagramsOut.load();
    uint64_t reads1 = counted->readCalls.load();
    uint64_t writes1 = counted->writeCalls.load();
    double waited1 = waitedForACoreMs(server);
    double workerCpu1[kMaxWorkers];
    workerCpuSeconds(server, workers, workerCpu1);
    uint64_t relayed1 = counted->relayed.load();
    uint64_t wall1 = nowNs();
    uint64_t sent1 = load.relaySent;
    uint64_t received1 = load.relayReceived;
    long loadedBytes = residentBytes(server);
    uint64_t frames = load.framesSent;
    stop.store(true);
    for (auto& t : drivers) t.join();
    timer.join();
    int playing = 0;
    for (Room& r : rooms) playing += ready(r) && !r.host->peerGone() && !r.joiner->peerGone();
    printf("bench_meet: %d rooms of %d still playing and watched at the end\n", playing, roomCount);

    double wall = (double)(wall1 - wall0) / 1e9;
    double share = (cpu1 - cpu0) / wall;
    double perRoom = (double)(loadedBytes - idleBytes) / roomCount;
    // The history: two bytes a frame, in a vector that may hold up to twice what it uses.
    double historyPerRoom = 2.0 * (double)frames / roomCount;
    double relayedMedian = percentile(delays.relayed, 0.5);
    double relayed99 = percentile(delays.relayed, 0.99);
    double directMedian = percentile(delays.direct, 0.5);
    double direct99 = percentile(delays.direct, 0.99);
    printf("bench_meet: %d rooms, %.1f s measured, %d generator threads, %d server worker%s\n", roomCount, wall,
           threads, workers, workers == 1 ? "" : "s");
    printf("bench_meet: relay packets: %.0f a second sent, %.0f a second carried (%.0f a room; 166 wanted)\n",
           (sent1 - sent0) / wall, (received1 - received0) / wall, (received1 - received0) / wall / roomCount);
    printf("bench_meet: server CPU: %.1f%% of one core (goal at 1,000 rooms: at most 50%%)\n", 100 * share);
    // Where the machine cannot drive 1,000 rooms, the cost of a carried packet says what 1,000 would take.
    double carried = (double)(received1 - received0) / wall;
    if (carried > 0) {
        double perPacketUs = share * 1e6 / carried;
        printf("bench_meet: server CPU per relayed packet (its words, watchers and acks included): %.2f us; at "
               "1,000 rooms (166,000 a second) that is %.0f%% of one core\n",
               perPacketUs, perPacketUs * 166000 / 1e4);
    }
    double relayed = (double)(relayed1 - relayed0) / wall;
    double serverPerFrameUs = relayed > 0 ? share * 1e6 / relayed : 0;
    if (relayed > 0) {
        printf("bench_meet: server CPU per frame it relayed: %.2f us (%.0f relayed a second, %.0f a room)\n",
               share * 1e6 / relayed, relayed, relayed / roomCount);
        // Where it goes: the kernel's share (each datagram's system-call work, which the floor pays once in and once
        // out per frame) and the datagrams the server reads and writes per frame relayed (its words, watchers,
        // acknowledgements and pings beside the relay).
        printf("bench_meet: of it in the kernel: %.2f us (%.0f%%); datagrams per frame relayed: %.2f read, %.2f "
               "written (the floor: 1 and 1)\n",
               (system1 - system0) / wall * 1e6 / relayed, 100 * (system1 - system0) / std::max(1e-9, cpu1 - cpu0),
               (double)(in1 - in0) / wall / relayed, (double)(out1 - out0) / wall / relayed);
        // Batched, how many datagrams each system call carried (the floor's reads wake at each first datagram).
        if (reads1 > reads0 && writes1 > writes0) {
            printf("bench_meet: datagrams a system call: %.1f a read (%.0f reads a second), %.1f a write (%.0f writes a "
                   "second)\n",
                   (double)(in1 - in0) / (double)(reads1 - reads0), (double)(reads1 - reads0) / wall,
                   (double)(out1 - out0) / (double)(writes1 - writes0), (double)(writes1 - writes0) / wall);
        }
        // What half of its one core serves at this cost, each room relaying 166 frames a second with its words and
        // two watchers as here.
        printf("bench_meet: rooms served at 50%% of the server's core at this cost: about %.0f\n",
               0.5 / (serverPerFrameUs * 1e-6 * 2 * 1000.0 / kTickMs));
    }
    // Each worker at half of its core: as many rooms as its measured cost per relayed frame allows, each relaying
    // 166 frames a second with its words and two watchers as here (so that clients that fell behind on a busy
    // machine do not make a room look cheaper).
    double atHalf = 0;
    for (int k = 0; k < workers && k < kMaxWorkers; ++k) {
        double workerShare = (workerCpu1[k] - workerCpu0[k]) / wall;
        uint32_t workerRooms = counted->rooms[k].load();
        double workerRelayed = (double)(counted->workerRelayed[k].load() - workerRelayed0[k]) / wall;
        double workerPerFrameUs = workerRelayed > 0 ? workerShare * 1e6 / workerRelayed : 0;
        double capacity = workerPerFrameUs > 0 ? 0.5 / (workerPerFrameUs * 1e-6 * 2 * 1000.0 / kTickMs) : 0;
        atHalf += capacity;
        printf("bench_meet: worker %d: %u rooms, %.1f%% of a core, %.2f us per frame it relayed; at 50%% of its core "
               "about %.0f rooms\n",
               k, workerRooms, 100 * workerShare, workerPerFrameUs, capacity);
    }
    printf("bench_meet: rooms served at 50%% of each worker's core, %d worker%s: about %.0f\n", workers,
           workers == 1 ? "" : "s", atHalf);
    printf("bench_meet: server memory: %.1f KB a room (resident %.1f MB, %.1f MB idle), history about %.1f KB a "
           "room of it (up to twice that in capacity); beside the history %.1f KB a room (goal at most 64 KB)\n",
           perRoom / 1024, loadedBytes / 1048576.0, idleBytes / 1048576.0, historyPerRoom / 1024,
           (perRoom - historyPerRoom) / 1024);
    printf("bench_meet: one-way delay, through the server: median %.3f ms, 99th %.3f ms (%zu packets); direct: "
           "median %.3f ms, 99th %.3f ms (%zu packets)\n",
           relayedMedian, relayed99, delays.relayed.size(), directMedian, direct99, delays.direct.size());
    printf("bench_meet: added by the relay: median %.3f ms, 99th %.3f ms (goal under 1 ms at the 99th); its "
           "threads waited %.1f ms a second for a core\n",
           relayedMedian - directMedian, relayed99 - direct99, (waited1 - waited0) / wall);
    // The idle forwarder's pair, timed beside: what any relay process adds here and now (waking on a shared core
    // included); the server's own share is what it adds beyond that.
    double floorMedian = percentile(delays.floor, 0.5);
    double floor99 = percentile(delays.floor, 0.99);
    if (delays.relayed.empty() || delays.floor.empty()) {
        printf("bench_meet: the timed pairs carried nothing while measured (the machine too busy): no delay figures\n");
    } else {
        printf("bench_meet: added by an idle bare forwarder timed beside it: median %.3f ms, 99th %.3f ms (%zu "
               "packets); the server's own beyond it: median %.3f ms, 99th %.3f ms\n",
               floorMedian - directMedian, floor99 - direct99, delays.floor.size(), relayedMedian - floorMedian,
               relayed99 - floor99);
    }
    figures->own99 = relayed99 - floor99;
    figures->floorAdded99 = floor99 - direct99;
    figures->perFrameUs = serverPerFrameUs;
    figures->datagramsPerFrame = relayed > 0 ? (double)(in1 - in0 + out1 - out0) / wall / relayed : 0;
    figures->roomsAtHalf = atHalf;
    figures->added99 = relayed99 - direct99;
    figures->added50 = relayedMedian - directMedian;
    printf("bench_meet: the machine's load average at the end: ");
    FILE* f = fopen("/proc/loadavg", "r");
    char text[128] = "?";
    if (f) {
        if (!fgets(text, sizeof text, f)) strcpy(text, "?\n");
        fclose(f);
    }
    printf("%s", text);

    // Every client leaves while the server still answers, its goodbye acknowledged within a round trip; left to
    // their destructors after the server stopped, each would wait out its goodbye's silence, one after another.
    uint64_t leaving = nowNs();
    std::vector<std::thread> leavers;
    for (int t = 0; t < threads; ++t) {
        size_t from = rooms.size() * t / threads;
        size_t to = rooms.size() * (t + 1) / threads;
        leavers.emplace_back([&rooms, from, to] {
            for (size_t i = from; i < to; ++i) {
                Room& r = rooms[i];
                for (auto* c : {&r.watchers[0], &r.watchers[1], &r.joiner, &r.host}) (*c)->leave();
            }
        });
    }
    for (auto& t : leavers) t.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    kill(idleFloor, SIGTERM);
    waitpid(idleFloor, nullptr, 0);
    printf("bench_meet: every client left and the server stopped in %.1f s\n", (double)(nowNs() - leaving) / 1e9);
    munmap(shared, sizeof(ServerShare));
    return readyRooms == roomCount;
}

int main(int argc, char** argv) {
    int roomCount = 1000;
    int seconds = 20;
    int threads = 4;
    std::vector<int> workerRuns = {1, 2, 4};
    int repeats = 1;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rooms") && i + 1 < argc) roomCount = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--threads") && i + 1 < argc) threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--workers") && i + 1 < argc) {
            workerRuns.clear();
            for (const char* at = argv[++i]; *at;) {
                char* end = nullptr;
                long n = strtol(at, &end, 10);
                if (end == at || n < 1 || n > kMaxWorkers) return fprintf(stderr, "bench_meet: --workers 1,2,4\n"), 2;
                workerRuns.push_back((int)n);
                at = *end == ',' ? end + 1 : end;
                if (*end && *end != ',') return fprintf(stderr, "bench_meet: --workers 1,2,4\n"), 2;
            }
        } else if (!strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeats = atoi(argv[++i]);
            if (repeats < 1 || repeats > 9) return fprintf(stderr, "bench_meet: --repeat 1..9\n"), 2;
        } else if (!strcmp(argv[i], "--server-cpu") && i + 1 < argc) {
            relayCpu = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--gather-us") && i + 1 < argc) {
            gatherUs = atoi(argv[++i]);
            if (gatherUs < 0 || gatherUs > 5000) return fprintf(stderr, "bench_meet: --gather-us 0..5000\n"), 2;
        } else if (!strcmp(argv[i], "--short")) roomCount = 50, seconds = 5;
        else {
            fprintf(stderr, "usage: bench_meet [--rooms M] [--seconds S] [--threads T] [--workers N,N...] [--repeat K] [--server-cpu K] [--gather-us U] [--short]\n");
            return 2;
        }
    }
    if (roomCount < 1 || roomCount > 1000 || seconds < 1 || threads < 1) {
        fprintf(stderr, "bench_meet: 1..1000 rooms (ENet's 4095 connections a host), seconds and threads >= 1\n");
        return 2;
    }
    // Each line as it is said, also into a pipe or a file: a run cut short still shows how far it came.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (relayCpu >= 0) {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0 || !CPU_ISSET(relayCpu, &mine) || CPU_COUNT(&mine) < 2) {
            fprintf(stderr, "bench_meet: --server-cpu needs a core of those it may use, and one more for the rest\n");
            return 2;
        }
        CPU_CLR(relayCpu, &mine);
        sched_setaffinity(0, sizeof mine, &mine);
        printf("bench_meet: the relays on core %d alone, the clients on the %d other%s\n", relayCpu, CPU_COUNT(&mine),
               CPU_COUNT(&mine) == 1 ? "" : "s");
    }
    // Four sockets a room, and a few more.
    rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    // The server on each number of workers in turn. A worker's cost per room falls as its load grows (more
    // datagrams a system call), so the runs that compare numbers of workers give each worker the same rooms: the
    // most workers serve `roomCount`, fewer serve their share of it. Then, unless that was it, the first number of
    // workers serves all `roomCount` rooms: the run set against the floor.
    const int most = *std::max_element(workerRuns.begin(), workerRuns.end());
    // With --repeat the numbers of workers take turns, K rounds, and each number's round with the median rooms at
    // half its workers' cores (the lower of the middle two) is the one shown: the machine's other load shifts between
    // runs.
    std::vector<std::vector<ServerFigures>> rounds(workerRuns.size());
    std::vector<int> runRooms(workerRuns.size());
    for (int round = 0; round < repeats; ++round) {
        for (size_t i = 0; i < workerRuns.size(); ++i) {
            int workers = workerRuns[i];
            int rooms = std::max(1, roomCount * workers / most);
            printf("bench_meet: --- the server on %d worker%s, %d rooms (round %d of %d) ---\n", workers,
                   workers == 1 ? "" : "s", rooms, round + 1, repeats);
            ServerFigures figures;
            if (!measureServer(workers, rooms, seconds, threads, &figures)) {
                printf("bench_meet: not every room was ready on %d workers\n", workers);
            }
            rounds[i].push_back(figures);
            runRooms[i] = rooms;
        }
    }
    std::vector<ServerFigures> runs;
    for (size_t i = 0; i < workerRuns.size(); ++i) {
        std::vector<ServerFigures> sorted = rounds[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const ServerFigures& a, const ServerFigures& b) { return a.roomsAtHalf < b.roomsAtHalf; });
        runs.push_back(sorted[(sorted.size() - 1) / 2]);
        if (repeats > 1) {
            std::string all;
            for (const ServerFigures& f : rounds[i]) all += (all.empty() ? "" : ", ") + std::to_string((int)f.roomsAtHalf);
            printf("bench_meet: %d worker%s, rooms at 50%% of each worker's core in each round: %s\n", workerRuns[i],
                   workerRuns[i] == 1 ? "" : "s", all.c_str());
        }
    }
    const ServerFigures& one = runs.front();
    for (size_t i = 0; i < runs.size(); ++i) {
        int n = workerRuns[i];
        double against = one.roomsAtHalf > 0 ? runs[i].roomsAtHalf / one.roomsAtHalf : 0;
        printf("bench_meet: %d worker%s (%d rooms, %d a worker): about %.0f rooms at 50%% of each worker's core, "
               "%.2f times %d worker%s (goal at least %.1f); %.2f us per relayed frame; added delay at the 99th "
               "%.3f ms\n",
               n, n == 1 ? "" : "s", runRooms[i], runRooms[i] / n, runs[i].roomsAtHalf, against, workerRuns.front(),
               workerRuns.front() == 1 ? "'s" : "s'", 0.8 * n / workerRuns.front(), runs[i].perFrameUs,
               runs[i].added99);
    }
    ServerFigures full = runs.back();
    int fullWorkers = workerRuns.back();
    if (runRooms.front() != roomCount) {
        printf("bench_meet: --- the server on %d worker%s, %d rooms ---\n", workerRuns.front(),
               workerRuns.front() == 1 ? "" : "s", roomCount);
        if (!measureServer(workerRuns.front(), roomCount, seconds, threads, &full)) {
            printf("bench_meet: not every room was ready\n");
        }
        fullWorkers = workerRuns.front();
    }
    printf("bench_meet: at %d rooms: added delay at the 99th %.3f ms on %d worker%s (goal at most 1 ms), %.3f ms on "
           "%d; an idle bare forwarder timed beside it added %.3f ms and %.3f ms, so the server's own: %.3f ms and "
           "%.3f ms\n",
           roomCount, full.added99, fullWorkers, fullWorkers == 1 ? "" : "s", runs.back().added99, most,
           full.floorAdded99, runs.back().floorAdded99, full.own99, runs.back().own99);
    double serverPerFrameUs = full.perFrameUs;
    double relayed99 = full.added99;
    double direct99 = 0;

    printf("bench_meet: the floor: a bare batched forwarder (recvmmsg/sendmmsg), the same rooms and pattern, %d s\n",
           seconds);
    FloorFigures floor;
    if (!measureFloor(roomCount, seconds, threads, &floor) || floor.cpuPerFrameUs <= 0) {
        printf("bench_meet: the floor could not be measured\n");
        return 1;
    }
    printf("bench_meet: floor CPU: %.1f%% of one core, %.2f us per frame it relayed (%.0f relayed a second); added "
           "delay median %.3f ms, 99th %.3f ms; datagrams a system call: %.1f a read, %.1f a write\n",
           100 * floor.share, floor.cpuPerFrameUs, floor.relayedPerSecond, floor.added50, floor.added99,
           floor.perRead, floor.perWrite);
    printf("bench_meet: server (%d worker%s, %d rooms) against the floor: %.2f us against %.2f us per relayed frame: %.2f times the floor "
           "(goal at most 1.5); added delay at the 99th %.3f ms against the floor's %.3f ms (goal under 1 ms)\n",
           fullWorkers, fullWorkers == 1 ? "" : "s", roomCount, serverPerFrameUs, floor.cpuPerFrameUs, serverPerFrameUs / floor.cpuPerFrameUs, relayed99 - direct99,
           floor.added99);
    // The server reads and writes more datagrams than the floor per frame (words, watchers, acknowledgements,
    // pings): per datagram it handles, its cost against the floor's says what its own code adds to the kernel's.
    if (full.datagramsPerFrame > 0) {
        double serverPerDatagram = serverPerFrameUs / full.datagramsPerFrame;
        printf("bench_meet: per datagram read or written: the server %.2f us (%.2f a frame relayed), the floor %.2f us "
               "(2 a frame): %.2f times\n",
               serverPerDatagram, full.datagramsPerFrame, floor.cpuPerFrameUs / 2,
               serverPerDatagram / (floor.cpuPerFrameUs / 2));
    }
    printf("bench_meet: %d workers at %d rooms against the floor: %.2f us per relayed frame, %.2f times the floor\n",
           most, roomCount, runs.back().perFrameUs, runs.back().perFrameUs / floor.cpuPerFrameUs);
    return 0;
}
