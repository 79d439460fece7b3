// The stream link (-tcp, for networks that block UDP): one TCP connection through the runtime's network layer,
// whole messages framed on it. Unreliable messages go as reliable ones. It measures its round trip with a ping of
// its own, so both sides know it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "game/netplay/link.h"

namespace netplay {

// How often the link pings the other side for its round trip.
constexpr uint32_t kStreamPingEveryMs = 1000;
// How long a closing link waits for the other side's end once its own has gone, in later services (its last words
// are on their way meanwhile; a lost one is sent again within it even at a 200 ms round trip).
constexpr int kStreamCloseWaitMs = 1500;

// A connection to a listening link that has not sent its first whole frame within this long is let go (the joining
// side's game sends one as soon as it is connected, and gives up itself after 7 s).
constexpr uint32_t kStreamGreetingLimitMs = 5000;

// Listens on TCP `port` (0: any free one; port() tells) of every address, or of 127.0.0.1 alone. The peer is the
// first connection that greets (sends a whole frame of ours); one that closes before, or sends something else or
// nothing within kStreamGreetingLimitMs, is let go and the link listens on. Once it has its peer, later connections
// are closed at once. A link that could not listen is closed with its line.
std::unique_ptr<Link> openStreamHost(int port, bool loopbackOnly, uint32_t nowMs);
// Connects to host:port; refused, unreachable or unanswered for timeoutMs, the link closes with its line.
std::unique_ptr<Link> openStreamJoin(const std::string& host, int port, uint32_t timeoutMs, uint32_t nowMs);

}  // namespace netplay
