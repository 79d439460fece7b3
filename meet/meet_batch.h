// ENet's socket layer for the meeting server on Linux: datagrams read (recvmmsg) and written (sendmmsg) in batches.
// ENet reads and writes one datagram per system call, and walks every peer slot each time it is serviced; at tens of
// thousands of relayed frames a second both are most of the server's cost. The meeting server's build makes ENet
// from its source with its socket layer's receive, send and wait renamed (enet_plain_socket_*); meet_batch.cpp
// takes their place. The server reads a batch itself, passes on the relay frames it can vouch for without ENet, and
// queues the rest for ENet, whose reads (on a thread with this batch active, on its socket) take from that queue
// alone. ENet's writes join the batch that goes out in one call when the server flushes it, when ENet waits, or
// when it is full. Any other socket (a client's, in the same program) and any other thread take ENet's own path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace meet {

// When a busy socket is read. A read that waits wakes at the first datagram: on a socket where datagrams come every
// few microseconds that is a wake-up and a read and a write for one or two of them, and on a virtual machine each
// system call and wake-up costs more than the datagrams' own work. Once datagrams come densely (a read takes two or
// more, or one within half a window of the last read), the reader sleeps out a window from its last read and then
// takes what the window gathered without waiting: a wake-up, a read and a write a window, however many datagrams came.
// A window that gathers nothing turns it back to waiting reads, so that an idle or quiet socket wakes only as its
// datagrams come. A datagram so waits at most one window longer than it would have.
class ReadPacing {
   public:
    // `windowUs` 0: never gathers.
    explicit ReadPacing(uint32_t windowUs) : windowUs_(windowUs) {}
    bool gathering() const { return gathering_; }
    // When the current window ends: the time to read at, while gathering.
    uint64_t windowEndUs() const { return lastReadUs_ + windowUs_; }
    // After a read that ended at `atUs` having taken `count` datagrams; `gathered`: it read a window's gathering.
    void afterRead(uint64_t atUs, int count, bool gathered) {
        if (windowUs_ == 0) return;
        bool dense = count >= 2 || (count == 1 && lastReadUs_ != 0 && atUs - lastReadUs_ < windowUs_ / 2);
        if (dense) {
            gathering_ = true;
        } else if (gathered && count == 0) {
            gathering_ = false;
        }
        if (count > 0 || gathered) lastReadUs_ = atUs;
    }

   private:
    uint32_t windowUs_;
    bool gathering_ = false;
    uint64_t lastReadUs_ = 0;
};

class DatagramBatch {
   public:
    explicit DatagramBatch(int socket);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // The calling thread's batch from now on (nullptr: none); what the previous one holds to write is written.
    static void activate(DatagramBatch* batch);

    // Reads what came, up to a batch, waiting up to `waitUs` for the first (0: not at all; one call either way):
    // how many (0: none), -1 on an error. Empty datagrams and ones larger than ENet reads are dropped here and
    // counted (where the socket has no filter that drops them). The socket is made blocking for this (the batch's
    // writes do not wait): its owner makes every call on it through the batch.
    int read(uint32_t waitUs);
    struct Datagram {
        const uint8_t* data;
        size_t size;
        uint32_t host;  // as ENet keeps addresses: the IP in network order, the port in host order
        uint16_t port;
    };
    Datagram at(int i) const;
    // Datagrams a read takes at most, and those held for ENet at most.
    static constexpr int kBatch = 64;
    static constexpr size_t kQueue = 256;
    // Queues datagram `i` of the last read for ENet's next reads; false when the queue is full (ENet must read
    // first: one service of ENet reads up to kQueue).
    bool passToENet(int i);
    size_t queuedForENet() const;
    bool roomForABatch() const;

    // Queues a datagram to write (ENet's, or one the server makes): its parts joined. False when it is larger than
    // a datagram ENet sends.
    bool write(uint32_t host, uint16_t port, const void* const* parts, const size_t* lengths, size_t count);
    // Writes every datagram waiting to go.
    void flush();

    uint64_t unreadable() const { return unreadable_; }
    // System calls made and datagrams carried.
    uint64_t readCalls() const { return readCalls_; }
    uint64_t datagramsRead() const { return datagramsRead_; }
    uint64_t writeCalls() const { return writeCalls_; }
    uint64_t datagramsWritten() const { return datagramsWritten_; }

    struct Slots;  // the batches' storage (meet_batch.cpp)

    // ENet's read: the next queued datagram, 0 when none is queued.
    int receiveForENet(uint32_t* host, uint16_t* port, void* into, size_t room);
    int socket() const { return socket_; }

   private:
    int socket_;
    uint32_t timeoutUs_ = 0;  // the socket's receive timeout as last set (0: none set yet)
    std::unique_ptr<Slots> slots_;
    uint64_t unreadable_ = 0;
    uint64_t readCalls_ = 0;
    uint64_t datagramsRead_ = 0;
    uint64_t writeCalls_ = 0;
    uint64_t datagramsWritten_ = 0;
};

}  // namespace meet
