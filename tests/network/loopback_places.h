// Loopback places a connect can be sent to that never become a connection: a port nothing listens on, and a
// listener that never answers. Plain sockets only; the caller has started the sockets layer.
#pragma once

#include <windows.h>

#include <vector>

// A stream socket bound to a loopback port the system chose; `address` gets where it is bound.
inline SOCKET BoundLoopbackSocket(sockaddr_in* address) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = (int)sizeof(*address);
    bind(s, reinterpret_cast<sockaddr*>(address), sizeof(*address));
    getsockname(s, reinterpret_cast<sockaddr*>(address), &length);
    return s;
}

// A loopback port that nothing listens on: bound once to learn a free one, then let go.
inline int ClosedPort() {
    sockaddr_in address;
    closesocket(BoundLoopbackSocket(&address));
    return ntohs(address.sin_port);
}

// A loopback listener that never accepts, its queue filled by connects of its own: the system drops further
// connection requests without an answer, as a host that is switched off or behind a filter would.
class SilentListener {
   public:
    SilentListener() {
        sockaddr_in address;
        listener_ = BoundLoopbackSocket(&address);
        listen(listener_, 0);
        port_ = ntohs(address.sin_port);
        // Fill until a connect stays unanswered for a while: that one holds the queue's last place.
        for (int i = 0; i < 16 && !full_; ++i) {
            SOCKET filler = socket(AF_INET, SOCK_STREAM, 0);
            u_long nonBlocking = 1;
            ioctlsocket(filler, FIONBIO, &nonBlocking);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            fillers_.push_back(filler);
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(filler, &writable);
            timeval wait = {0, 500000};
            full_ = select(0, nullptr, &writable, nullptr, &wait) == 0;
        }
    }
    ~SilentListener() {
        for (SOCKET s : fillers_) closesocket(s);
        closesocket(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    bool full() const { return full_; }

   private:
    SOCKET listener_;
    std::vector<SOCKET> fillers_;
    int port_ = 0;
    bool full_ = false;
};
