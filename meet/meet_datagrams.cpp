// The look ahead at a socket's next datagram, with what each system tells of a datagram's length.
#include "meet/meet_datagrams.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace meet {

uint32_t dropUnreadableDatagrams(ENetSocket socket) {
#ifdef _WIN32
    char peek[ENET_PROTOCOL_MAXIMUM_MTU + 1];  // one byte past ENet's buffer: the peek fails on a larger datagram
#endif
    uint32_t dropped = 0;
    for (;;) {
#ifdef _WIN32
        const int got = recvfrom(socket, peek, (int)sizeof(peek), MSG_PEEK, nullptr, nullptr);
        const bool tooLarge =
            (got == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) || got > (int)ENET_PROTOCOL_MAXIMUM_MTU;
#else
        // MSG_TRUNC: the datagram's whole length, copying nothing.
        const ssize_t got = recv(socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        const bool tooLarge = got > (ssize_t)ENET_PROTOCOL_MAXIMUM_MTU;
#endif
        if (got != 0 && !tooLarge) return dropped;
#ifdef _WIN32
        recvfrom(socket, peek, (int)sizeof(peek), 0, nullptr, nullptr);
#else
        if (recv(socket, nullptr, 0, MSG_TRUNC | MSG_DONTWAIT) < 0) return dropped;
#endif
        ++dropped;
    }
}

}  // namespace meet
