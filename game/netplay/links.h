// The links a session opens by their kind: datagrams (the default) or a stream (-tcp). One place that knows the
// concrete links, so the session knows only the seam (link.h).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "game/netplay/link.h"

namespace netplay {

// Listens on `port` (0: any free one); a link that could not listen is closed (or null).
std::unique_ptr<Link> openHostLink(LinkKind kind, int port, bool loopbackOnly, uint32_t nowMs);
// Connects to host:port, giving up after timeoutMs.
std::unique_ptr<Link> openJoinLink(LinkKind kind, const std::string& host, int port, uint32_t timeoutMs,
                                        uint32_t nowMs);

}  // namespace netplay
