// The concrete links behind openHostLink / openJoinLink.
#include "game/netplay/links.h"

namespace netplay {

std::unique_ptr<Transport> openHostLink(LinkKind kind, int port, bool loopbackOnly, uint32_t nowMs) {
    (void)kind, (void)port, (void)loopbackOnly, (void)nowMs;
    return nullptr;
}

std::unique_ptr<Transport> openJoinLink(LinkKind kind, const std::string& host, int port, uint32_t timeoutMs,
                                        uint32_t nowMs) {
    (void)kind, (void)host, (void)port, (void)timeoutMs, (void)nowMs;
    return nullptr;
}

}  // namespace netplay
