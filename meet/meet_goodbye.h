// A goodbye that the frame never waits for: once a program has told its peers to disconnect (after what is still on
// its way), a thread of the goodbye's own serves the ENet host until each peer has taken it, so what the line loses
// meanwhile is sent again. The game's datagram link and the meeting client both end so.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include <enet/enet.h>

namespace meet {

// A goodbye waits this long for a peer that may still answer (its silence counted from the goodbye: what it last
// sent before may be old news, its loop having stalled or ours), and this long at most. A peer's loop can stall for
// seconds (a page loading on a slow or busy machine) and still be waiting for us: the game gives up on a silent peer
// only after 10 s, so the goodbye waits as long, else the leave it carries would reach the peer only as a lost link.
constexpr uint32_t kGoodbyeQuietMs = 10000;
constexpr uint32_t kGoodbyeMaxMs = 12000;

// Takes `host` (its peers `peers` told to disconnect later): serves it on a thread of its own until each of them has
// gone, or all have been silent kGoodbyeQuietMs since now, kGoodbyeMaxMs at most; then destroys the host and calls
// `done` (say, to let ENet go). Datagrams to other slots, or from another address than a slot's, never reach ENet
// meanwhile. The process waits for the goodbyes still running as it ends (each ends within kGoodbyeMaxMs).
void serveGoodbyeApart(ENetHost* host, std::vector<ENetPeer*> peers, std::function<void()> done);

}  // namespace meet
