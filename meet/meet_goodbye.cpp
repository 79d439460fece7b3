// The goodbye's thread, and the wait for the goodbyes still running as the process ends.
#include "meet/meet_goodbye.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "meet/meet_datagrams.h"
#include "meet/meet_peer.h"

namespace meet {

namespace {

// Never destroyed: a goodbye may outlive the wait at the process's end.
struct Goodbyes {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
Goodbyes& goodbyes() {
    static Goodbyes* all = new Goodbyes;
    return *all;
}
struct GoodbyesWaitedForAtExit {
    ~GoodbyesWaitedForAtExit() {
        Goodbyes& all = goodbyes();
        std::unique_lock<std::mutex> lock(all.mutex);
        all.ended.wait_for(lock, std::chrono::milliseconds(kGoodbyeMaxMs + 1000), [&all] { return all.running == 0; });
    }
} goodbyesWaitedForAtExit;

// Only a peer's own datagrams reach ENet during a goodbye: well-formed, a slot's, from that slot's address.
int ENET_CALLBACK goodbyeIntercept(ENetHost* host, ENetEvent* event) {
    (void)event;
    const bool refused = datagramRefused(host, false);
    dropUnreadableDatagrams(host->socket);
    return refused ? 1 : 0;
}

void serve(ENetHost* host, std::vector<ENetPeer*> peers) {
    host->intercept = &goodbyeIntercept;
    const enet_uint32 from = enet_time_get();
    enet_uint32 heard = from;
    ENetEvent event;
    for (;;) {
        // A peer let go at once (one not connected yet) has nothing to take.
        peers.erase(std::remove_if(peers.begin(), peers.end(),
                                   [](ENetPeer* peer) { return peer->state == ENET_PEER_STATE_DISCONNECTED; }),
                    peers.end());
        if (peers.empty()) break;
        const enet_uint32 now = enet_time_get();
        for (ENetPeer* peer : peers) {
            if ((int32_t)(peer->lastReceiveTime - heard) > 0) heard = peer->lastReceiveTime;
        }
        if (now - from >= kGoodbyeMaxMs || (int32_t)(now - heard) >= (int32_t)kGoodbyeQuietMs) break;
        dropUnreadableDatagrams(host->socket);
        const int got = enet_host_service(host, &event, 5);
        if (got < 0) break;
        if (got == 0) continue;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            peers.erase(std::remove(peers.begin(), peers.end(), event.peer), peers.end());
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        }
    }
    for (ENetPeer* peer : peers) enet_peer_reset(peer);
    enet_host_destroy(host);
}

}  // namespace

void serveGoodbyeApart(ENetHost* host, std::vector<ENetPeer*> peers, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(goodbyes().mutex);
        ++goodbyes().running;
    }
    std::thread([host, peers, done] {
        serve(host, peers);
        if (done) done();
        Goodbyes& all = goodbyes();
        std::lock_guard<std::mutex> lock(all.mutex);
        --all.running;
        all.ended.notify_all();
    }).detach();
}

}  // namespace meet
