// Loopback places a connect can be sent to that never become a connection: a port nothing listens on, and a
// listener that never answers. Plain sockets only; the caller has started the sockets layer.
#pragma once

#include <windows.h>

#include <vector>

// A loopback port that nothing listens on: bound once to learn a free one, then let go.
inline int ClosedPort() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = (int)sizeof(address);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

// A loopback listener that never accepts, its queue filled by connects of its own: the system drops further
// connection requests without an answer, as a host that is switched off or behind a filter would.
class SilentListener {
   public:
    SilentListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = (int)sizeof(address);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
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
