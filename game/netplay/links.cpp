// The concrete links behind openHostLink / openJoinLink: UDP through ENet by default, a framed TCP stream for -tcp.
#include "game/netplay/links.h"

#include "game/netplay/link_datagram.h"
#include "game/netplay/link_stream.h"

namespace netplay {

std::unique_ptr<Link> openHostLink(LinkKind kind, int port, bool loopbackOnly, uint32_t nowMs) {
    return kind == LinkKind::kStream ? openStreamHost(port, loopbackOnly, nowMs)
                                     : openDatagramHost(port, loopbackOnly, nowMs);
}

std::unique_ptr<Link> openJoinLink(LinkKind kind, const std::string& host, int port, uint32_t timeoutMs,
                                        uint32_t nowMs) {
    return kind == LinkKind::kStream ? openStreamJoin(host, port, timeoutMs, nowMs)
                                     : openDatagramJoin(host, port, timeoutMs, nowMs);
}

}  // namespace netplay
