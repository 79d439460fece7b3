// Datagrams in batches under ENet (see meet_batch.h). Built only where ENet is built from its source with its own
// receive, send and wait renamed, which the functions at the end of this file replace.
#include "meet/meet_batch.h"

#include <enet/enet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <vector>

extern "C" {
int enet_plain_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount);
int enet_plain_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers,
                           size_t bufferCount);
int enet_plain_socket_wait(ENetSocket socket, enet_uint32* condition, enet_uint32 timeout);
}

namespace meet {

namespace {

// A call reads or writes kBatch datagrams at most: a pass of a busy server reads a few hundred; more per call saves
// little. ENet reads up to 256 a service: so many are held for it.
constexpr int kBatch = DatagramBatch::kBatch;
constexpr size_t kQueue = DatagramBatch::kQueue;
constexpr size_t kDatagramRoom = ENET_PROTOCOL_MAXIMUM_MTU;

thread_local DatagramBatch* active = nullptr;

struct Queued {
    uint32_t host;
    uint16_t port;
    uint16_t size;
    uint8_t* bytes;
};

}  // namespace

struct DatagramBatch::Slots {
    std::vector<uint8_t> inBytes = std::vector<uint8_t>(kBatch * kDatagramRoom);
    sockaddr_in inFrom[kBatch];
    iovec inVec[kBatch];
    mmsghdr in[kBatch];
    int inCount = 0;

    // For ENet, in the order they came (a ring).
    std::vector<uint8_t> queueBytes = std::vector<uint8_t>(kQueue * kDatagramRoom);
    Queued queue[kQueue];
    size_t queueHead = 0;
    size_t queueCount = 0;

    std::vector<uint8_t> outBytes = std::vector<uint8_t>(kBatch * kDatagramRoom);
    sockaddr_in outTo[kBatch];
    iovec outVec[kBatch];
    mmsghdr out[kBatch];
    int outCount = 0;

    Slots() {
        for (int i = 0; i < kBatch; ++i) {
            inVec[i].iov_base = &inBytes[i * kDatagramRoom];
            inVec[i].iov_len = kDatagramRoom;
            memset(&in[i], 0, sizeof in[i]);
            in[i].msg_hdr.msg_iov = &inVec[i];
            in[i].msg_hdr.msg_iovlen = 1;
            outVec[i].iov_base = &outBytes[i * kDatagramRoom];
            memset(&out[i], 0, sizeof out[i]);
            out[i].msg_hdr.msg_iov = &outVec[i];
            out[i].msg_hdr.msg_iovlen = 1;
            out[i].msg_hdr.msg_name = &outTo[i];
            out[i].msg_hdr.msg_namelen = sizeof outTo[i];
        }
        for (size_t i = 0; i < kQueue; ++i) queue[i].bytes = &queueBytes[i * kDatagramRoom];
    }
};

DatagramBatch::DatagramBatch(int socket) : socket_(socket), slots_(new Slots) {
    // A read that waits is one call (recvmmsg waiting for the first datagram, up to the socket's receive timeout)
    // instead of a poll and a read.
    int flags = fcntl(socket_, F_GETFL);
    if (flags >= 0) fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK);
}

DatagramBatch::~DatagramBatch() {
    flush();
    if (active == this) active = nullptr;
}

void DatagramBatch::activate(DatagramBatch* batch) {
    if (active && active != batch) active->flush();
    active = batch;
}

int DatagramBatch::read(uint32_t waitUs) {
    Slots& s = *slots_;
    int how = MSG_DONTWAIT;
    if (waitUs > 0) {
        how = MSG_WAITFORONE;
        if (waitUs != timeoutUs_) {
            timeval timeout = {(time_t)(waitUs / 1000000u), (suseconds_t)(waitUs % 1000000u)};
            if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0) {
                timeoutUs_ = waitUs;
            } else {
                how = MSG_DONTWAIT;
            }
        }
    }
    for (int i = 0; i < kBatch; ++i) {
        s.in[i].msg_hdr.msg_name = &s.inFrom[i];
        s.in[i].msg_hdr.msg_namelen = sizeof s.inFrom[i];
        s.in[i].msg_hdr.msg_flags = 0;
    }
    s.inCount = 0;
    ++readCalls_;
    int got = recvmmsg(socket_, s.in, kBatch, how, nullptr);
    if (got <= 0) {
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        return 0;
    }
    datagramsRead_ += (uint64_t)got;
    for (int i = 0; i < got; ++i) {
        mmsghdr& m = s.in[i];
        // An empty datagram would read as "nothing more came" and end ENet's read; a cut one is not what came.
        if (m.msg_len == 0 || (m.msg_hdr.msg_flags & MSG_TRUNC)) {
            ++unreadable_;
            m.msg_len = 0;
        }
    }
    s.inCount = got;
    return got;
}

DatagramBatch::Datagram DatagramBatch::at(int i) const {
    const Slots& s = *slots_;
    Datagram d;
    d.data = static_cast<const uint8_t*>(s.inVec[i].iov_base);
    d.size = s.in[i].msg_len;
    d.host = s.inFrom[i].sin_addr.s_addr;
    d.port = ntohs(s.inFrom[i].sin_port);
    return d;
}

bool DatagramBatch::passToENet(int i) {
    Slots& s = *slots_;
    if (s.queueCount == kQueue) return false;
    Datagram d = at(i);
    if (d.size == 0) return true;  // counted as unreadable: nothing for ENet
    Queued& q = s.queue[(s.queueHead + s.queueCount) % kQueue];
    memcpy(q.bytes, d.data, d.size);
    q.size = (uint16_t)d.size;
    q.host = d.host;
    q.port = d.port;
    ++s.queueCount;
    return true;
}

size_t DatagramBatch::queuedForENet() const { return slots_->queueCount; }
bool DatagramBatch::roomForABatch() const { return slots_->queueCount + kBatch <= kQueue; }

int DatagramBatch::receiveForENet(uint32_t* host, uint16_t* port, void* into, size_t room) {
    Slots& s = *slots_;
    if (s.queueCount == 0) return 0;
    const Queued& q = s.queue[s.queueHead];
    s.queueHead = (s.queueHead + 1) % kQueue;
    --s.queueCount;
    if (q.size > room) return -2;  // as ENet's own read of a datagram cut short: passed over
    memcpy(into, q.bytes, q.size);
    *host = q.host;
    *port = q.port;
    return q.size;
}

bool DatagramBatch::write(uint32_t host, uint16_t port, const void* const* parts, const size_t* lengths,
                          size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += lengths[i];
    if (total > kDatagramRoom) return false;
    Slots& s = *slots_;
    if (s.outCount == kBatch) flush();
    int i = s.outCount++;
    uint8_t* at = static_cast<uint8_t*>(s.outVec[i].iov_base);
    for (size_t p = 0; p < count; ++p) {
        memcpy(at, parts[p], lengths[p]);
        at += lengths[p];
    }
    s.outVec[i].iov_len = total;
    s.outTo[i].sin_family = AF_INET;
    s.outTo[i].sin_port = htons(port);
    s.outTo[i].sin_addr.s_addr = host;
    memset(s.outTo[i].sin_zero, 0, sizeof s.outTo[i].sin_zero);
    return true;
}

void DatagramBatch::flush() {
    Slots& s = *slots_;
    int done = 0;
    while (done < s.outCount) {
        ++writeCalls_;
        int n = sendmmsg(socket_, s.out + done, (unsigned)(s.outCount - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            datagramsWritten_ += (uint64_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The send buffer is full: the rest is lost as ENet's own send would lose it (what was reliable is sent
        // again). Any other error is the first datagram's own (its address): it alone is passed over.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;
        ++done;
    }
    s.outCount = 0;
}

}  // namespace meet

// ENet's socket layer: through the thread's batch for its socket, else ENet's own.
extern "C" {

int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount) {
    meet::DatagramBatch* batch = meet::active;
    if (!batch || batch->socket() != socket || bufferCount != 1 || !address) {
        return enet_plain_socket_receive(socket, address, buffers, bufferCount);
    }
    uint32_t host = 0;
    uint16_t port = 0;
    int got = batch->receiveForENet(&host, &port, buffers[0].data, buffers[0].dataLength);
    if (got > 0) {
        address->host = host;
        address->port = port;
    }
    return got;
}

int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers, size_t bufferCount) {
    meet::DatagramBatch* batch = meet::active;
    if (!batch || batch->socket() != socket || !address || bufferCount > ENET_BUFFER_MAXIMUM) {
        return enet_plain_socket_send(socket, address, buffers, bufferCount);
    }
    const void* parts[ENET_BUFFER_MAXIMUM];
    size_t lengths[ENET_BUFFER_MAXIMUM];
    size_t total = 0;
    for (size_t i = 0; i < bufferCount; ++i) {
        parts[i] = buffers[i].data;
        lengths[i] = buffers[i].dataLength;
        total += lengths[i];
    }
    if (!batch->write(address->host, address->port, parts, lengths, bufferCount)) {
        return enet_plain_socket_send(socket, address, buffers, bufferCount);
    }
    return (int)total;
}

// Before ENet waits, what it wrote goes out; with datagrams queued for it, it does not wait.
int enet_socket_wait(ENetSocket socket, enet_uint32* condition, enet_uint32 timeout) {
    meet::DatagramBatch* batch = meet::active;
    if (batch && batch->socket() == socket) {
        batch->flush();
        if ((*condition & ENET_SOCKET_WAIT_RECEIVE) && batch->queuedForENet() > 0) {
            *condition = ENET_SOCKET_WAIT_RECEIVE;
            return 0;
        }
    }
    return enet_plain_socket_wait(socket, condition, timeout);
}

}  // extern "C"
