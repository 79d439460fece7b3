// The server's batched socket layer on loopback: datagrams that wait are read many a call and in order, empty and
// oversized ones dropped and counted, what ENet is passed is what its reads get (and nothing read from the socket
// behind the server's back), and what is written goes out many a call, byte for byte, to each one's address. And
// when a busy socket's reads gather rather than wait.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "meet/meet_batch.h"

namespace {

using meet::DatagramBatch;

struct Socket {
    int fd = -1;
    sockaddr_in address = {};
    Socket() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, (sockaddr*)&address, sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, (sockaddr*)&address, &length);
    }
    ~Socket() { close(fd); }
    void sendTo(const Socket& to, const std::string& bytes) const {
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr*)&to.address, sizeof to.address),
                  (ssize_t)bytes.size());
    }
};

std::string numbered(int i) { return "datagram " + std::to_string(i); }

TEST(MeetBatch, WaitingDatagramsAreReadManyACallInOrderAndUnreadableOnesCounted) {
    Socket server;
    Socket client;
    // On loopback a datagram is in the receiver's socket once sendto returns.
    const int kCount = DatagramBatch::kBatch + 36;
    for (int i = 0; i < kCount; ++i) {
        if (i == 10) client.sendTo(server, "");
        if (i == 20) client.sendTo(server, std::string(ENET_PROTOCOL_MAXIMUM_MTU + 1, 'x'));
        client.sendTo(server, numbered(i));
    }
    DatagramBatch batch(server.fd);
    std::vector<std::string> got;
    int calls = 0;
    for (int read; (read = batch.read(0)) > 0;) {
        ++calls;
        for (int i = 0; i < read; ++i) {
            DatagramBatch::Datagram d = batch.at(i);
            if (d.size == 0) continue;
            EXPECT_EQ(d.host, client.address.sin_addr.s_addr);
            EXPECT_EQ(d.port, ntohs(client.address.sin_port));
            got.emplace_back((const char*)d.data, d.size);
        }
    }
    ASSERT_EQ((int)got.size(), kCount);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], numbered(i));
    EXPECT_EQ(batch.unreadable(), 2u) << "the empty one and the one larger than ENet reads";
    EXPECT_EQ(calls, 2) << "kCount + 2 datagrams in two calls";
    EXPECT_EQ(batch.datagramsRead(), (uint64_t)kCount + 2);
    // A read that may wait ends empty when nothing comes.
    EXPECT_EQ(batch.read(20000), 0);
}

TEST(MeetBatch, ENetReadsOnlyWhatItWasPassedAndOtherSocketsTakeTheirOwnPath) {
    Socket server;
    Socket client;
    Socket other;
    for (int i = 0; i < 4; ++i) client.sendTo(server, numbered(i));
    client.sendTo(other, "for another socket");
    DatagramBatch batch(server.fd);
    ASSERT_EQ(batch.read(0), 4);
    ASSERT_TRUE(batch.passToENet(1));
    ASSERT_TRUE(batch.passToENet(3));
    EXPECT_EQ(batch.queuedForENet(), 2u);
    client.sendTo(server, "behind the batch");  // waits in the socket: ENet must not read it on its own

    DatagramBatch::activate(&batch);
    uint8_t into[ENET_PROTOCOL_MAXIMUM_MTU];
    ENetBuffer buffer;
    buffer.data = into;
    buffer.dataLength = sizeof into;
    ENetAddress from;
    std::vector<std::string> got;
    for (int n; (n = enet_socket_receive(server.fd, &from, &buffer, 1)) > 0;) {
        got.emplace_back((const char*)into, (size_t)n);
        EXPECT_EQ(from.host, client.address.sin_addr.s_addr);
        EXPECT_EQ(from.port, ntohs(client.address.sin_port));
    }
    EXPECT_EQ(got, (std::vector<std::string>{numbered(1), numbered(3)}));
    // Another socket on the same thread is read as ENet reads it.
    int n = enet_socket_receive(other.fd, &from, &buffer, 1);
    EXPECT_EQ(std::string((const char*)into, n > 0 ? (size_t)n : 0), "for another socket");
    DatagramBatch::activate(nullptr);
    // What waited behind the batch is still there for the server's next read.
    ASSERT_EQ(batch.read(0), 1);
    EXPECT_EQ(std::string((const char*)batch.at(0).data, batch.at(0).size), "behind the batch");
}

TEST(MeetBatch, WritesGoOutManyACallByteForByteEachToItsAddress) {
    Socket server;
    Socket a;
    Socket b;
    DatagramBatch batch(server.fd);
    const int kCount = DatagramBatch::kBatch + 10;
    for (int i = 0; i < kCount; ++i) {
        const Socket& to = i % 2 ? b : a;
        // In two parts, joined, as ENet hands a header and a command apart.
        std::string text = numbered(i);
        const void* parts[2] = {text.data(), text.data() + 3};
        size_t lengths[2] = {3, text.size() - 3};
        ASSERT_TRUE(batch.write(to.address.sin_addr.s_addr, ntohs(to.address.sin_port), parts, lengths, 2));
    }
    // Through ENet's send too, on the active batch: it waits with the rest.
    DatagramBatch::activate(&batch);
    std::string last = "through ENet";
    ENetBuffer buffer;
    buffer.data = &last[0];
    buffer.dataLength = last.size();
    ENetAddress to;
    to.host = a.address.sin_addr.s_addr;
    to.port = ntohs(a.address.sin_port);
    EXPECT_EQ(enet_socket_send(server.fd, &to, &buffer, 1), (int)last.size());
    DatagramBatch::activate(nullptr);  // writes what the batch holds
    batch.flush();
    EXPECT_EQ(batch.datagramsWritten(), (uint64_t)kCount + 1);
    EXPECT_EQ(batch.writeCalls(), 2u) << "a full batch, then the rest";
    char got[64];
    for (int i = 0; i < kCount; ++i) {
        const Socket& from = i % 2 ? b : a;
        ssize_t n = recv(from.fd, got, sizeof got, 0);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(std::string(got, (size_t)n), numbered(i));
    }
    ssize_t n = recv(a.fd, got, sizeof got, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(got, (size_t)n), last);
}

// When a busy socket is read: waiting for the first datagram while they come sparsely, sleeping out a window and
// taking what gathered while they come densely, and back to waiting once a window gathers nothing. Each row is a
// read as the server makes it, in order, with what the pacing must say after it.
TEST(MeetBatch, ReadsGatherWhileDatagramsComeDenselyAndWaitAgainOnceAWindowBringsNothing) {
    struct Read {
        uint64_t atUs;
        int count;
        bool gathered;  // a read after a window's sleep
        bool gatheringAfter;
        const char* why;
    };
    const Read reads[] = {
        {1000, 1, false, false, "the first datagram alone"},
        {5000, 1, false, false, "one, long after the last"},
        {5150, 1, false, true, "one within half a window of the last: they come densely"},
        {5550, 1, true, true, "a window that gathered one keeps gathering"},
        {5950, 7, true, true, "a busy window"},
        {6350, 0, true, false, "a window that gathered nothing: waiting reads again"},
        {9000, 0, false, false, "a waiting read that timed out"},
        {9500, 1, false, false, "one, well after the last that brought any"},
        {20000, 2, false, true, "two at once"},
        {20400, 64, true, true, "a full batch"},
    };
    meet::ReadPacing pacing(400);
    EXPECT_FALSE(pacing.gathering());
    uint64_t lastWithDatagrams = 0;
    for (const Read& r : reads) {
        pacing.afterRead(r.atUs, r.count, r.gathered);
        EXPECT_EQ(pacing.gathering(), r.gatheringAfter) << r.why;
        if (r.count > 0 || r.gathered) lastWithDatagrams = r.atUs;
        // The next window runs from the last read that brought datagrams (or gathered): a datagram waits at most one.
        if (pacing.gathering()) {
            EXPECT_EQ(pacing.windowEndUs(), lastWithDatagrams + 400) << r.why;
        }
    }
    // A window of 0: every read waits for the first datagram, however densely they come.
    meet::ReadPacing never(0);
    for (const Read& r : reads) {
        never.afterRead(r.atUs, r.count, r.gathered);
        EXPECT_FALSE(never.gathering()) << r.why;
    }
}

}  // namespace
