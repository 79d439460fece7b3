// What ENet would take unseen from a socket: an empty datagram ends its read pass before its datagram hook runs, and
// one larger than its buffer is passed over. Each socket an ENet host reads (the meeting client's, the game's
// datagram link) looks at the next datagram first and takes such ones away, counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <enet/enet.h>

namespace meet {

// Takes every empty or oversized datagram waiting at the front of `socket`'s queue; returns how many went. Stops at
// the first datagram ENet can read, or when none waits.
uint32_t dropUnreadableDatagrams(ENetSocket socket);

}  // namespace meet
