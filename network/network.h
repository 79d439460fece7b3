// The network layer: TCP connections as network handles (type 9) driven by socket notifications to a hidden
// window, raw or length-prefixed, and a small HTTP/1.0 client. The runtime's start-up, pump, window procedure
// and shutdown call the services below; they find nothing to do until a program listens or connects (below).
#pragma once

#include <windows.h>

// The window message that carries socket notifications (WM_USER + 261).
constexpr UINT kSocketMessage = 1285;

// ---- Services the runtime calls ----
int HttpTableClear();                     // empties the HTTP request table; 0
// With closeFirst 1, first closes the handles whose loss was reported (auto-close) or that are in error;
// then dispatches the socket notifications queued when it began. 0.
int PumpNetworkMessages(int closeFirst);
int ServiceHttpRequests();                // one step of every live request; 0
// One socket notification: 1; AcceptNetWork's result for FD_ACCEPT; 0 (logged) for a socket of no record.
LRESULT OnSocketMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
int HttpShutDown();                       // ends and frees every request; 0
int NetworkShutDown();                    // closes every handle, the socket window and WinSock; 0

// ---- Operations on network handles: -1 at once while the network is not started ----
int AcceptNetWork();                      // 1 with a new handle in the chain, or -1
int CloseNetWorkHandle(int handle);       // flushes (bounded), closes and frees; 0 or -1
// As CloseNetWorkHandle, then the end of the stream, and the peer's bytes read and dropped until it closes too or
// waitMs pass: nothing of ours still on its way is lost to a reset. 0 or -1.
int CloseNetWorkHandleAfterPeer(int handle, int waitMs);
// Ends this side's stream once every byte held has gone to the system, without waiting: 1 ended, 0 bytes still
// held (call again after a pass), -1 a handle not connected or already ended. The peer's bytes are read on.
int ShutDownNetWorkSend(int handle);
int GetNetWorkAcceptState(int handle);    // 1 connected, 0 not (notes the loss as reported), -1
int GetNetWorkDataLength(int handle);     // bytes ready to be received, or -1
// Raw stream: recv's result. Length-prefixed: 0 after taking exactly `size` bytes, -1 when fewer are held.
int NetWorkRecv(int handle, void* buffer, int size);
int NetWorkRecvToPeek(int handle, void* buffer, int size);  // as NetWorkRecv, leaving the bytes
// Raw stream: send's result. Length-prefixed: 0 once queued (and pushed as far as the socket takes), or -1.
int NetWorkSend(int handle, const void* data, int length);

// ---- A program's entries: each takes the runtime's API lock around the operation it names ----
// The first listen or connect starts the network; call them on the thread that calls ProcessMessage, whose
// passes deliver the socket notifications.
// Listens on `port` (0: any free one; *boundPort, when given, gets it) of every address, or of 127.0.0.1
// alone. The listening handle, or -1.
int NetListen(int port, int loopbackOnly, int* boundPort);
// An outgoing connection (length-prefixed, auto-closed once its loss is reported): the handle at once, or -1.
// It connects as the passes go on; refused, unreachable or silent for timeoutMs, it fails with a log line.
int NetConnect(const char* host, int port, int timeoutMs);
int NetConnectState(int handle);                     // 1 connected, 0 connecting, -1 failed, lost or gone
int NetTakeAccepted(int listenHandle);               // a newly accepted connection's handle, or -1
int NetReceivable(int handle);                       // GetNetWorkDataLength
int NetReceive(int handle, void* buffer, int size);  // NetWorkRecv
int NetSend(int handle, const void* data, int length);  // NetWorkSend
// 1: each message leaves as soon as it is handed over, however small (for play, where a few bytes a frame must not
// wait for the peer's acknowledgement of the last); 0: the system's default. 0 or -1.
int NetSetNoDelay(int handle, int on);
int NetClose(int handle);                            // CloseNetWorkHandle (also of a listening handle)
int NetCloseAfterPeer(int handle, int waitMs);       // CloseNetWorkHandleAfterPeer
int NetShutDownSend(int handle);                     // ShutDownNetWorkSend
int NetLocalAddresses(char* text, int size);         // this machine's IPv4 addresses, blank-separated; 0 or -1
int NetLiveHandles();                                // live network handles, listening ones included
