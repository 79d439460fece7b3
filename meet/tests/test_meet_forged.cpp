// Datagrams forged with a player's own address as their source, sent through a raw socket in a network namespace
// the test makes for itself (its loopback only) and leaves again: they end nothing, and what the server answers to
// the forged address is never more than what was forged. Needs root (the namespace, the raw socket); skipped with a
// line without it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meet/tests/meet_raw_clients.h"
#include "meet/tests/meet_test_support.h"

namespace {

using meet::Client;
using meet::ClientState;
using meet_test::Clients;
using meet_test::pumpUntil;
using meet_test::ServerThread;

// The test's thread in a network namespace of its own, with its loopback up, until the scope ends; the threads it
// starts meanwhile (the server's) are in it too. `why` says what was missing when it could not be had.
class OwnNetwork {
   public:
    OwnNetwork() {
        if (geteuid() != 0) {
            why = "not root";
            return;
        }
        original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
            why = std::string("no network namespace: ") + strerror(errno);
            return;
        }
        entered_ = true;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0) close(fd);
        if (!up) why = "the namespace's loopback did not come up";
    }
    ~OwnNetwork() {
        if (entered_) {
            EXPECT_EQ(setns(original_, CLONE_NEWNET), 0) << strerror(errno);
        }
        if (original_ >= 0) close(original_);
    }
    bool ready() const { return why.empty(); }
    std::string why;

   private:
    int original_ = -1;
    bool entered_ = false;
};

// UDP datagrams with any source address, through a raw socket.
class Forger {
   public:
    Forger() { fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_RAW); }
    ~Forger() {
        if (fd_ >= 0) close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    void send(const meet::Address& from, int toPort, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        iphdr* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 16;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons((uint16_t)packet.size());
        memcpy(&ip->saddr, from.ip, 4);
        ip->daddr = htonl(INADDR_LOOPBACK);
        udphdr* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        udp->source = htons(from.port);
        udp->dest = htons((uint16_t)toPort);
        udp->len = htons((uint16_t)(sizeof(udphdr) + payload.size()));
        udp->check = 0;  // none: allowed for UDP over IPv4
        if (!payload.empty()) memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(fd_, packet.data(), packet.size(), 0, (sockaddr*)&to, sizeof to) == (ssize_t)packet.size()) {
            sentBytes += payload.size();
        }
    }
    size_t sentBytes = 0;

   private:
    int fd_ = -1;
};

// A real ENet connect, caught on a plain socket standing in for the server.
std::vector<uint8_t> catchConnect() {
    meet_test::RawSocket catcher("127.0.0.1");
    ENetHost* enet = enet_host_create(nullptr, 1, meet::kChannels, 0, 0);
    ENetAddress to;
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = (uint16_t)catcher.port();
    enet_host_connect(enet, &to, meet::kChannels, 0x0BADC0DE);
    enet_host_flush(enet);
    std::vector<uint8_t> connect;
    int port = 0;
    catcher.receive(connect, &port, 5000);
    enet_host_destroy(enet);
    return connect;
}

TEST(MeetForged, DatagramsForgedFromAPlayersAddressEndNothingAndReflectNoMoreThanCame) {
    OwnNetwork network;
    if (!network.ready()) GTEST_SKIP() << "forged-source datagrams need a network namespace and a raw socket: "
                                       << network.why;
    Forger forger;
    if (!forger.ready()) GTEST_SKIP() << "forged-source datagrams need a raw socket: " << strerror(errno);

    ServerThread server;
    meet::ClientOptions hostOptions = server.client("127.0.0.3");
    hostOptions.dropPeerProbesForTesting = true;
    meet::ClientOptions joinerOptions = server.client("127.0.0.2");
    joinerOptions.dropPeerProbesForTesting = true;
    auto host = Client::host(hostOptions);
    ASSERT_TRUE(pumpUntil({host.get()}, [&] { return host->state() == ClientState::kWaiting; })) << host->endLine();
    auto joiner = Client::join(host->code(), joinerOptions);
    Clients both = {host.get(), joiner.get()};
    ASSERT_TRUE(pumpUntil(both, [&] {
        return host->state() == ClientState::kPlaying && joiner->state() == ClientState::kPlaying;
    })) << joiner->endLine();
    // The joiner's address as the server sees it, which the server told its opponent.
    const meet::Address victim = host->peerSeen();
    ASSERT_EQ(victim.ip[0], 127);
    const std::vector<uint8_t> connect = catchConnect();
    ASSERT_FALSE(connect.empty());
    uint8_t ask[meet::kCookieAskSize];
    meet::encodeCookieAsk(ask);

    const meet::ServerCounts before = server.counts();
    for (int i = 0; i < 40; ++i) {
        forger.send(victim, server.port(), {(uint8_t)i, 0xFF, 0x00});                  // garbage
        forger.send(victim, server.port(), connect);                                  // a connect without its cookie
        forger.send(victim, server.port(), std::vector<uint8_t>(ask, ask + sizeof ask));  // a cookie for the victim
        uint8_t frame[2] = {(uint8_t)i, 0x42};
        ASSERT_TRUE(host->sendRelay(frame, sizeof frame, true));
        for (Client* c : both) c->service(meet_test::nowMs());
    }
    int got = 0;
    std::vector<uint8_t> message;
    ASSERT_TRUE(pumpUntil(both, [&] {
        while (joiner->receiveRelay(message)) {
            EXPECT_EQ(message, std::vector<uint8_t>({(uint8_t)got, 0x42}));
            ++got;
        }
        meet::ServerCounts c = server.counts();
        return got == 40 && c.garbage - before.garbage >= 40 && c.noCookie - before.noCookie >= 40 &&
               c.cookies - before.cookies >= 40;
    })) << got << " relayed\n" << server.allLines();
    meet::ServerCounts after = server.counts();
    EXPECT_EQ(after.dropped, before.dropped) << server.allLines();
    EXPECT_EQ(after.connections, before.connections) << "a forged connect got a slot";
    EXPECT_EQ(joiner->state(), ClientState::kPlaying) << joiner->endLine();
    EXPECT_FALSE(host->peerGone());
    // What reached the victim: the relayed frames and the server's own traffic, and the cookies its forged asks
    // brought, 8 bytes for each 32 forged.
    EXPECT_EQ(after.cookies - before.cookies, 40u);
    EXPECT_LE((after.cookies - before.cookies) * meet::kCookieSize, forger.sentBytes);
    printf("forged: %zu bytes forged from the joiner's address; %llu bytes of cookies answered to it\n",
           forger.sentBytes, (unsigned long long)((after.cookies - before.cookies) * meet::kCookieSize));
}

}  // namespace
