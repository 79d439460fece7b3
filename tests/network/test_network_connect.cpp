// Listening and outgoing connections: a connect reads "connecting" until its connect event, then carries
// messages both ways with the accepted end, which the listener gives out once. A connect that is refused or that
// nobody answers ends with its log line, reads as a loss and is freed by the closing pump; nothing is left
// behind. The program's locked entries do the same inside the running runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/api_lock.h"
#include "tests/network/loopback_places.h"
#include "tests/network/network_test_support.h"

namespace {

using NetworkConnectTest = NetworkTest;

}  // namespace

TEST_F(NetworkConnectTest, ConnectMeetsTheListenerAndCarriesMessagesBothWays) {
    int port = 0;
    const int listener = OpenListenNetWork(0, 1, &port);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(TakeAcceptedNetWork(listener), -1) << "nothing accepted yet";

    const int client = BeginConnectNetWork("127.0.0.1", port, 5000);
    ASSERT_GE(client, 0);
    EXPECT_EQ(HandleTypeOf(client), kHandleTypeNetwork);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(client) != 0; }));
    EXPECT_EQ(GetNetWorkConnectState(client), 1);
    EXPECT_EQ(GetNetWorkAcceptState(client), 1);
    EXPECT_EQ(FindNetWorkRecord(client)->autoClose, 1) << "a connected handle gets the default auto-close";

    int server = -1;
    ASSERT_TRUE(PumpUntil([&] { return (server = TakeAcceptedNetWork(listener)) != -1; }));
    EXPECT_NE(server, client);
    EXPECT_EQ(TakeAcceptedNetWork(listener), -1) << "an accepted connection is given out once";
    EXPECT_EQ(TakeAcceptedNetWork(client), -1) << "only a listening handle accepts";

    const Bytes up = Pattern(3000);
    const Bytes down = Pattern(70, 5);
    ASSERT_EQ(NetWorkSend(client, up.data(), (int)up.size()), 0);
    ASSERT_EQ(NetWorkSend(server, down.data(), (int)down.size()), 0);
    ASSERT_TRUE(PumpUntil([&] {
        return GetNetWorkDataLength(server) == (int)up.size() && GetNetWorkDataLength(client) == (int)down.size();
    }));
    Bytes gotUp(up.size());
    Bytes gotDown(down.size());
    ASSERT_EQ(NetWorkRecv(server, gotUp.data(), (int)gotUp.size()), 0);
    ASSERT_EQ(NetWorkRecv(client, gotDown.data(), (int)gotDown.size()), 0);
    EXPECT_EQ(gotUp, up);
    EXPECT_EQ(gotDown, down);

    // The far end goes: the client reads a loss, then the closing pump frees it.
    EXPECT_EQ(CloseNetWorkHandle(server), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(client) == -1; }));
    PumpNetworkMessages(1);
    EXPECT_EQ(FindNetWorkRecord(client), nullptr);
    EXPECT_EQ(GetNetWorkLiveCount(), 1) << "only the listener is left";
}

// A close that waits for the peer ends the stream and reads on: the peer gets our last message and then a clean end,
// its own words sent meanwhile and after are taken without a reset (which would throw away what of ours is still on
// its way), and the close returns once the peer has closed too. A peer that never closes is not waited for past the
// bound; it then sees its end.
TEST_F(NetworkConnectTest, ACloseAfterThePeerEndsTheStreamAndTakesItsWordsUntilItCloses) {
    struct Case {
        const char* name;
        bool peerCloses;
        int waitMs;
    };
    const Case cases[] = {
        {"a peer that closes once it has read the end", true, 120000},
        {"a peer that never closes", false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        const int listener = OpenListenNetWork(0, 1, &port);
        ASSERT_GE(listener, 0);
        PeerSocket peer = PeerSocket::Connect(port, true);
        ASSERT_TRUE(peer.valid());
        int server = -1;
        ASSERT_TRUE(PumpUntil([&] { return (server = TakeAcceptedNetWork(listener)) != -1; }));

        // The peer sends a message every few milliseconds, as a game sends its words, until it has read our end;
        // then twenty more, spaced so that a reset would come back between them.
        std::atomic<bool> stop{false}, peerClosed{false};
        Bytes received;
        int endRead = 1;  // what the last recv said: 0 a clean end
        bool sendsAfterTheEndWent = true;
        std::thread peerSide([&] {
            const Bytes word = Frame(Pattern(12));
            u_long nonBlocking = 1;
            ioctlsocket(peer.get(), FIONBIO, &nonBlocking);
            char buffer[4096];
            while (!stop) {
                peer.sendAll(word);
                const int n = recv(peer.get(), buffer, sizeof buffer, 0);
                if (n > 0) received.insert(received.end(), buffer, buffer + n);
                if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
                    endRead = n < 0 ? WSAGetLastError() : 0;
                    break;
                }
                Sleep(2);
            }
            if (!c.peerCloses) return;
            for (int i = 0; i < 20; ++i) {
                if (!peer.sendAll(word)) sendsAfterTheEndWent = false;
                Sleep(5);
            }
            peerClosed = true;
            peer.close();
        });

        const Bytes goodbye = Pattern(40, 3);
        ASSERT_EQ(NetWorkSend(server, goodbye.data(), (int)goodbye.size()), 0);
        PumpFor(50);  // the peer's words pile up unread meanwhile
        EXPECT_EQ(CloseNetWorkHandleAfterPeer(server, c.waitMs), 0);
        if (c.peerCloses) {
            EXPECT_TRUE(peerClosed) << "the close returned before the peer had closed";
        }
        stop = true;
        peerSide.join();
        EXPECT_EQ(received, Frame(goodbye)) << "the peer missed our last message";
        EXPECT_EQ(endRead, 0) << "the peer's end was a reset, not the stream's end";
        EXPECT_TRUE(sendsAfterTheEndWent) << "the peer's words after our end were answered with a reset";
        EXPECT_EQ(FindNetWorkRecord(server), nullptr);
        peer.close();
        EXPECT_EQ(CloseNetWorkHandle(listener), 0);
    }
}

// Ending our stream without waiting: the call returns at once, the peer reads our last message and then a clean end,
// and the handle goes on taking the peer's words until the peer closes in turn, which it then reads as a loss. A
// stream already ended is not ended twice.
TEST_F(NetworkConnectTest, EndingTheStreamReturnsAtOnceAndTheHandleStillTakesThePeersWords) {
    int port = 0;
    const int listener = OpenListenNetWork(0, 1, &port);
    ASSERT_GE(listener, 0);
    PeerSocket peer = PeerSocket::Connect(port, true);
    ASSERT_TRUE(peer.valid());
    int server = -1;
    ASSERT_TRUE(PumpUntil([&] { return (server = TakeAcceptedNetWork(listener)) != -1; }));

    const Bytes goodbye = Pattern(40, 3);
    ASSERT_EQ(NetWorkSend(server, goodbye.data(), (int)goodbye.size()), 0);
    int ended = 0;
    ASSERT_TRUE(PumpUntil([&] { return (ended = ShutDownNetWorkSend(server)) != 0; }));
    ASSERT_EQ(ended, 1);
    EXPECT_EQ(ShutDownNetWorkSend(server), -1) << "a stream ended twice";

    // The peer reads our message and the end, and only then sends its own words and closes.
    Bytes received;
    char buffer[4096];
    int n = 0;
    while ((n = recv(peer.get(), buffer, sizeof buffer, 0)) > 0) received.insert(received.end(), buffer, buffer + n);
    EXPECT_EQ(n, 0) << "the peer's end was not the stream's end: " << WSAGetLastError();
    EXPECT_EQ(received, Frame(goodbye));
    const Bytes theirs = Pattern(30, 9);
    ASSERT_TRUE(peer.sendAll(Frame(theirs)));
    peer.close();

    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(server) == (int)theirs.size(); }))
        << "the peer's words after our end were not taken";
    Bytes got(theirs.size());
    ASSERT_EQ(NetWorkRecv(server, got.data(), (int)got.size()), 0);
    EXPECT_EQ(got, theirs);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == -1; })) << "the peer's close was not seen";
    PumpNetworkMessages(1);
    EXPECT_EQ(FindNetWorkRecord(server), nullptr);
    EXPECT_EQ(CloseNetWorkHandle(listener), 0);
}

// Each failed connect: the handle exists at once, ends with its line, reads as a loss, and the closing pump
// frees it. The silent host ends on the connect's own time bound, however long the system would wait.
TEST_F(NetworkConnectTest, RefusedAndUnansweredConnectsEndWithTheirLine) {
    SilentListener silent;
    ASSERT_TRUE(silent.full()) << "the silent listener's queue never filled";
    const struct {
        const char* name;
        int port;
        int timeoutMs;
        const char* line;
    } cases[] = {
        {"closed port", ClosedPort(), 10000, "への接続に失敗しました[10061]"},
        {"host that never answers", silent.port(), 1500, "からの応答がないので接続をあきらめました[10060]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLog();
        const int handle = BeginConnectNetWork("127.0.0.1", c.port, c.timeoutMs);
        ASSERT_GE(handle, 0);
        int state = 0;
        ASSERT_TRUE(PumpUntil([&] { return (state = GetNetWorkConnectState(handle)) != 0; }, 30000));
        EXPECT_EQ(state, -1);
        const std::string log = ReadLog();
        EXPECT_NE(log.find("ネットワークログ。127.0.0.1:" + std::to_string(c.port) + " " + c.line), std::string::npos)
            << log;
        EXPECT_EQ(CountOf(log, "ネットワークログ。"), 1) << log;
        EXPECT_EQ(NetWorkSend(handle, "x", 1), -1);
        PumpNetworkMessages(1);
        EXPECT_EQ(FindNetWorkRecord(handle), nullptr) << "the failed connect was not freed";
        EXPECT_EQ(GetNetWorkConnectState(handle), -1);
    }
    EXPECT_EQ(GetNetWorkLiveCount(), 0);
}

// A connect closed by its program before anything answered is freed at once and leaves no pending entry that
// could touch a later record in its slot.
TEST_F(NetworkConnectTest, ConnectClosedWhileUnderWayLeavesNothing) {
    SilentListener silent;
    ASSERT_TRUE(silent.full());
    const int handle = BeginConnectNetWork("127.0.0.1", silent.port(), 60000);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetNetWorkConnectState(handle), 0);
    EXPECT_EQ(GetNetWorkAcceptState(handle), 0);
    EXPECT_EQ(NetWorkSend(handle, "x", 1), -1) << "nothing is sent before the connect event";
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetWorkConnectState(handle), 0) << "a connect under way is not auto-closed";
    EXPECT_EQ(CloseNetWorkHandle(handle), 0);
    EXPECT_EQ(GetNetWorkLiveCount(), 0);
    int port = 0;
    const int listener = OpenListenNetWork(0, 1, &port);
    const int next = BeginConnectNetWork("127.0.0.1", port, 5000);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(next) != 0; }));
    EXPECT_EQ(GetNetWorkConnectState(next), 1);
    EXPECT_EQ(HandleSlotOf(next), HandleSlotOf(handle)) << "the slot is used again";
    EXPECT_GE(listener, 0);
}

// The no-delay option reaches the connection's own socket, on both kinds of connection and on one still connecting
// (as a joining game sets it), and goes off again when asked; it is off until a program asks. A listener, a closed
// handle and a handle of another kind are refused.
TEST_F(NetworkConnectTest, NoDelayIsSetOnTheConnectionsSocket) {
    auto noDelay = [](int handle) {
        BOOL value = FALSE;
        int length = (int)sizeof(value);
        NetWorkRecord* record = FindNetWorkRecord(handle);
        if (record == nullptr || getsockopt(record->socket, IPPROTO_TCP, TCP_NODELAY,
                                            reinterpret_cast<char*>(&value), &length) != 0) {
            return -1;
        }
        return value != FALSE ? 1 : 0;
    };
    int port = 0;
    const int listener = OpenListenNetWork(0, 1, &port);
    ASSERT_GE(listener, 0);
    const int client = BeginConnectNetWork("127.0.0.1", port, 5000);
    ASSERT_GE(client, 0);
    EXPECT_EQ(noDelay(client), 0) << "off until asked";
    EXPECT_EQ(SetNetWorkNoDelay(client, 1), 0) << "before anything was pumped: the connect is under way";
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(client) != 0; }));
    ASSERT_EQ(GetNetWorkConnectState(client), 1);
    EXPECT_EQ(noDelay(client), 1) << "set while connecting, kept once connected";
    int server = -1;
    ASSERT_TRUE(PumpUntil([&] { return (server = TakeAcceptedNetWork(listener)) != -1; }));
    EXPECT_EQ(noDelay(server), 0) << "the other end keeps its own setting";
    EXPECT_EQ(SetNetWorkNoDelay(server, 1), 0);
    EXPECT_EQ(noDelay(server), 1);
    EXPECT_EQ(SetNetWorkNoDelay(client, 0), 0);
    EXPECT_EQ(noDelay(client), 0);
    EXPECT_EQ(noDelay(server), 1);

    ResetLog();
    EXPECT_EQ(SetNetWorkNoDelay(listener, 1), -1);
    EXPECT_NE(ReadLog().find("待ち受けハンドルには送信の設定はできません"), std::string::npos) << ReadLog();
    EXPECT_EQ(CloseNetWorkHandle(server), 0);
    EXPECT_EQ(SetNetWorkNoDelay(server, 1), -1) << "a closed handle";
    EXPECT_EQ(SetNetWorkNoDelay(MakeHandle(kHandleTypeKeyInput, 0, 0), 1), -1) << "a handle of another kind";
    EXPECT_EQ(SetNetWorkNoDelay(-1, 1), -1);
}

TEST_F(NetworkConnectTest, BadArgumentsAreRefusedWithALine) {
    SilentListener silent;  // a port in use, for the listen that cannot bind
    ResetLog();
    int port = 0;
    ASSERT_GE(OpenListenNetWork(0, 1, &port), 0);
    const struct {
        const char* name;
        int (*call)(int port);
        int port;
        const char* line;
    } cases[] = {
        {"listen on port -1", [](int p) { return OpenListenNetWork(p, 1, nullptr); }, -1, "待ち受けポート -1 は不正です"},
        {"second listener", [](int p) { return OpenListenNetWork(p, 1, nullptr); }, 0, ""},
        {"connect to port 0", [](int p) { return BeginConnectNetWork("127.0.0.1", p, 100); }, 0,
         "接続先のポート 0 は不正です"},
        {"connect to port 70000", [](int p) { return BeginConnectNetWork("127.0.0.1", p, 100); }, 70000,
         "接続先のポート 70000 は不正です"},
        {"connect to a name that is no host", [](int) { return BeginConnectNetWork("no.such.host.invalid", 7460, 100); },
         7460, "no.such.host.invalid が見つかりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLog();
        EXPECT_EQ(c.call(c.port), -1);
        EXPECT_NE(ReadLog().find(c.line), std::string::npos) << ReadLog();
    }
    EXPECT_EQ(GetNetWorkLiveCount(), 1);
}

// A listener in use: a second listening socket on its port cannot be made.
TEST_F(NetworkConnectTest, ListenOnAPortInUseFails) {
    PeerListener other;
    ResetLog();
    EXPECT_EQ(OpenListenNetWork(other.port(), 1, nullptr), -1);
    EXPECT_NE(ReadLog().find("待ち受けソケットの準備に失敗しました"), std::string::npos) << ReadLog();
    EXPECT_EQ(GetNetWorkLiveCount(), 0);
}

// The program's entries inside the running runtime: ProcessMessage's passes deliver the connect event, the
// accepted end is taken, bytes go both ways, and shutdown ends it all.
using NetworkProgramEntryTest = LibraryTest;

TEST_F(NetworkProgramEntryTest, HostAndJoinThroughTheLockedEntries) {
    SetLibraryNoGraphics(1);
    SetLibraryNoSound(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    int blocksBefore = 0;
    {
        ApiLockScope lock;
        blocksBefore = GetTrackedAllocCount();
    }
    int port = 0;
    const int listener = NetListen(0, 1, &port);
    ASSERT_GE(listener, 0);
    const int client = NetConnect("127.0.0.1", port, 5000);
    ASSERT_GE(client, 0);
    int server = -1;
    const DWORD start = GetTickCount();
    while ((NetConnectState(client) != 1 || server == -1) && GetTickCount() - start < 10000) {
        ASSERT_EQ(ProcessMessage(), 0);
        if (server == -1) server = NetTakeAccepted(listener);
        Sleep(1);
    }
    ASSERT_EQ(NetConnectState(client), 1);
    ASSERT_GE(server, 0);
    EXPECT_EQ(NetLiveHandles(), 3);
    EXPECT_EQ(NetSetNoDelay(client, 1), 0);
    EXPECT_EQ(NetSetNoDelay(listener, 1), -1);
    ASSERT_EQ(NetSend(client, "ping", 4), 0);
    while (NetReceivable(server) < 4 && GetTickCount() - start < 10000) ProcessMessage();
    char got[4] = {};
    ASSERT_EQ(NetReceive(server, got, 4), 0);
    EXPECT_EQ(std::string(got, 4), "ping");
    char addresses[256];
    EXPECT_EQ(NetLocalAddresses(addresses, sizeof(addresses)), 0);
    EXPECT_EQ(NetClose(client), 0);
    EXPECT_EQ(NetClose(server), 0);
    EXPECT_EQ(NetClose(listener), 0);
    EXPECT_EQ(NetLiveHandles(), 0);
    {
        ApiLockScope lock;
        EXPECT_EQ(GetTrackedAllocCount(), blocksBefore) << "network blocks left after the handles closed";
    }
    EXPECT_EQ(ShutDownLibrary(), 0);
    ExpectInOrder({"ネットワーク関連の終了処理を行います ", "ネットワーク関連の終了処理は完了しました"});
}
