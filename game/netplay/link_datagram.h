// The datagram link (the default under network versus): UDP through ENet, one peer. Reliable messages go on a
// reliable, ordered channel; unreliable ones on a channel of their own, unsequenced, so a late packet still comes
// and a lost one holds nothing up. Whatever comes from another address than the peer's, or does not read as ENet's
// protocol, is dropped and counted before ENet sees it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "game/netplay/link.h"

namespace netplay {

// ENet's own end of a link that goes silent: above the session's 10 s silence rule, so the session's line wins (and
// as far above another rule the session sets: setSilenceLimit).
constexpr uint32_t kDatagramPeerTimeoutMs = 13000;
constexpr uint32_t kDatagramTimeoutAboveSilenceMs = 3000;
// close() hands the link to a goodbye of its own thread (meet/meet_goodbye.h), which serves it until the peer has
// acknowledged the last words and the leave, so what the line loses meanwhile is sent again: while the peer may
// still answer (it has not been silent this long since the close began; a peer whose loop stalls a moment is waited
// for) and this long at most.
constexpr uint32_t kDatagramCloseQuietMs = 10000;
constexpr uint32_t kDatagramCloseMaxMs = 12000;

// Listens on UDP `port` (0: any free one; port() tells) of every address, or of 127.0.0.1 alone. A link that could
// not listen is closed with its line.
std::unique_ptr<Link> openDatagramHost(int port, bool loopbackOnly, uint32_t nowMs);
// Connects to host:port; a connect not made within timeoutMs (by the nowMs given to service()) closes the link.
std::unique_ptr<Link> openDatagramJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs);

}  // namespace netplay
