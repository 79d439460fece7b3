// Every way a player closes the window ends the game, whatever the screen shows: the whole program (runGame, in a
// child process of this program per case, on the packed archives in a folder of its own) is brought to a page that
// puts a line on the screen log, or to a plain scene, and its window is closed while it is the active one (WM_CLOSE,
// as the title bar's box sends it, or SC_CLOSE), after another window took the activation, or after it was
// minimised. The game must end with exit status 0 and write no Log.txt; what it showed is checked on its window
// before the close and, from the child's own report of the screen log's lines when the game had ended, still
// standing at the close. Nothing here bounds how long anything takes but by failure bounds of minutes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/replay/match_record.h"
#include "game/replay/playback.h"
#include "game/shell/frame.h"
#include "game/shell/input_poll.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "runtime/screen_log.h"
#include "story/scene_option.h"
#include "tests/game/game_test_util.h"
#include "tests/network/loopback_places.h"
#include "tests/runtime/test_window_support.h"
#include "tests/start_process.h"

namespace {

constexpr char kChildVariable[] = "KAVORIN_CLOSE_CHILD";
constexpr char kReportStart[] = "CLOSE-CHILD-END ";
constexpr int kLastScreenLogLine = 480 / kScreenLogFontSize - 1;
// Failure bounds: a start on a busy machine takes long, a page that never comes or a game that never ends fails.
constexpr DWORD kShowLimitMs = 180000;
constexpr DWORD kEndLimitMs = 120000;

// ---- The child: the game run whole on one page ----

// Test hook that decides what the options screen is told: DISPLAY's row, then FULL, once the screen has settled.
class OptionPressesForTesting : public InputSource {
public:
    void read(int words[2]) override {
        ++reads_;
        words[0] = reads_ == 60 ? kButtonDown : reads_ == 90 ? kButtonLeft : 0;
        words[1] = 0;
    }

private:
    int reads_ = 0;
};

// The screen log's lines, " / " between them (the log keeps them when the runtime has shut down).
std::string HeldLines() {
    std::string lines;
    for (int i = 0; i < kScreenLogLines; ++i) {
        const char* line = GetScreenLogLineForTest(i);
        if (line == nullptr) break;
        if (line[0] == '\0') continue;
        if (!lines.empty()) lines += " / ";
        lines += line;
    }
    return lines;
}

void PutPage(SceneController& scenes, const std::string& page, const std::string& argument) {
    if (page == "replay") {
        scenes.replaceCurrent(std::make_shared<ScenePlayback>(scenes.loader(), argument, 1));
    } else if (page == "host" || page == "join") {
        NetplayCommand command;
        command.host = page == "host";
        command.join = !command.host;
        command.port = std::atoi(argument.c_str());
        // "PORT,tcp": the stream link, whose connect to a closed port is refused at once (a datagram join waits for
        // its time limit, showing its connecting line meanwhile).
        command.tcp = argument.find(",tcp") != std::string::npos;
        command.address = "127.0.0.1";
        command.loopbackOnly = true;
        // Two games starting side by side on a busy machine may take longer than the joining side's 7 s to greet;
        // a join to nobody still ends on its link's own limit.
        command.joinLimitMsForTesting = 120000;
        startNetplay(scenes, command);
    } else if (page == "options") {
        setInputSource(std::make_shared<OptionPressesForTesting>());
        scenes.replaceCurrent(std::make_shared<SceneOption>(scenes.loader()));
    } else if (page == "match") {
        MatchSettings settings;
        settings.character[0] = 1;
        settings.character[1] = 0;
        settings.computer = true;
        settings.seed = 7;
        scenes.replaceCurrent(Match::start(settings)->firstRound(scenes.loader()));
    }
}

}  // namespace

// The game on its page, run only as the child of the cases below; its report line says what the screen log held
// when the game had ended.
TEST(WindowCloseChild, RunsItsPage) {
    char value[MAX_PATH + 32] = {};
    if (GetEnvironmentVariableA(kChildVariable, value, sizeof(value)) == 0) GTEST_SKIP() << "run by WindowCloseTest";
    const std::string text = value;
    const size_t comma = text.find(',');
    const std::string page = text.substr(0, comma);
    const std::string argument = comma == std::string::npos ? "" : text.substr(comma + 1);
    if (page == "host" || page == "join") SetAllowSecondInstance(1);  // both sides run on this machine
    const int result = runGame([&](SceneController& scenes) { PutPage(scenes, page, argument); });
    std::printf("%s%s\n", kReportStart, HeldLines().c_str());
    std::fflush(stdout);
    EXPECT_EQ(result, 0);
}

namespace {

// ---- The parent: the child's process and window ----

// This program run as the child on one page, in `folder`.
class ChildGame : public test_process::ChildRun {
public:
    ChildGame(const std::string& page, const std::string& folder)
        : ChildRun("WindowCloseChild.*", kChildVariable, page, folder.c_str(), false) {
        setGrace(0);  // a case that stops early ends its game at once
    }
    // After finish: the screen log's lines the child reported, or nothing when it wrote no report.
    bool report(std::string* lines) const {
        if (output().find(kReportStart) == std::string::npos) return false;
        *lines = line(kReportStart);
        return true;
    }
};

// Dispatches this thread's messages (its own front window's) for a while.
void PumpOwnMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(20);
    } while (GetTickCount() - start < milliseconds);
}

// Waits for `condition` within the bound, this thread's messages dispatched meanwhile.
template <typename Condition>
bool WaitFor(DWORD milliseconds, Condition condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > milliseconds) return false;
        PumpOwnMessages(50);
    }
    return true;
}

HWND WaitForGameWindow(const ChildGame& child) {
    HWND window = nullptr;
    WaitFor(kShowLimitMs, [&] {
        window = test_process::FindProcessWindow(child.id(), "Kavorin");
        return window != nullptr || child.ended();
    });
    return window;
}

// ---- What the window shows ----

bool NearWhite(COLORREF c) { return c != CLR_INVALID && GetRValue(c) >= 240 && GetGValue(c) >= 240 && GetBValue(c) >= 240; }

// Pixels of the window's area meeting `test`.
template <typename Test>
int CountPixels(HWND window, int left, int top, int right, int bottom, Test test) {
    HDC dc = GetDC(window);
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; x += 2) count += test(GetPixel(dc, x, y)) ? 1 : 0;
    ReleaseDC(window, dc);
    return count;
}

int WhiteInLine(HWND window, int line) {
    return CountPixels(window, 0, line * kScreenLogFontSize, 640, (line + 1) * kScreenLogFontSize, NearWhite);
}

// The screen log's text (white) on line `line`.
bool ShowsScreenLogLine(HWND window, int line) { return WhiteInLine(window, line) >= 20; }

// A generated picture drawn at (0, 0): its first cell's colour at the generator's sample point.
bool ShowsPicture(HWND window, int entry) {
    const PictureRow* row = FindPictureRowForEntry(entry);
    if (row == nullptr) return false;
    int x = 0, y = 0;
    PictureSamplePoint(*row, &x, &y);
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    const uint32_t shown = static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
    return NearColour(shown, PictureCellColour(*row, 0), 24);
}

// The options screen's refusal: its black box across the screen above the row of white words.
bool ShowsFullScreenRefusal(HWND window) {
    const int* band = SceneOption::kRefusalBand;
    const int top = SceneOption::kRefusalTop;
    const int black =
        CountPixels(window, band[0], band[1] + 1, band[2], band[1] + 2, [](COLORREF c) { return c == RGB(0, 0, 0); });
    return black >= 270 && CountPixels(window, 56, top, band[2], top + 16, NearWhite) >= 20;
}

// ---- The pages and the ways ----

enum class Page {
    kReplayEmpty,
    kReplayFolder,
    kReplayDamaged,
    kHostWaiting,
    kJoinConnecting,
    kNoticeCannotReach,
    kNetworkChoice,
    kFullScreenRefused,
    kTitle,
    kMatch,
};

struct PageCase {
    Page page;
    const char* name;
    // What the window shows once the page stands: a screen log line (its index), a picture entry, or the refusal.
    int screenLogLine;
    int pictureEntry;
    // A text the screen log's lines hold while the page stands ("": it holds none).
    const char* lines;
    // The page goes by itself after a while: a close that came later found another page, and the case runs again.
    bool passes;
};

const PageCase kPages[] = {
    {Page::kReplayEmpty, "ReplayOfAnEmptyFile", 0, -1, "empty file", true},
    {Page::kReplayFolder, "ReplayOfAFolder", 0, -1, "replay: folder.rec: ", true},
    {Page::kReplayDamaged, "ReplayOfADamagedRecord", 0, -1, "damaged", true},
    {Page::kHostWaiting, "HostWaiting", 0, -1, "WAITING FOR AN OPPONENT", false},
    {Page::kJoinConnecting, "JoinConnecting", 0, -1, "connecting to 127.0.0.1:", true},
    {Page::kNoticeCannotReach, "NoticeCannotReach", 0, -1, "cannot reach 127.0.0.1:", true},
    {Page::kNetworkChoice, "NetworkVersusChoice", kLastScreenLogLine, -1, "NETWORK VERSUS (YOU ARE 2P)", false},
    {Page::kFullScreenRefused, "FullScreenNotAvailable", -1, -1, "", false},
    {Page::kTitle, "Title", -1, 408, "", false},
    {Page::kMatch, "Match", -1, 3, "", false},
};

enum class Way { kClose, kSysClose, kDeactivateThenClose, kMinimiseThenClose };

const char* WayName(Way way) {
    switch (way) {
    case Way::kClose: return "WM_CLOSE";
    case Way::kSysClose: return "SC_CLOSE";
    case Way::kDeactivateThenClose: return "DeactivatedThenClosed";
    case Way::kMinimiseThenClose: return "MinimisedThenClosed";
    }
    return "?";
}

void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }
void PrintTo(Way way, std::ostream* out) { *out << WayName(way); }

bool Shows(HWND window, const PageCase& page) {
    if (page.screenLogLine >= 0) return ShowsScreenLogLine(window, page.screenLogLine);
    if (page.pictureEntry >= 0) return ShowsPicture(window, page.pictureEntry);
    return ShowsFullScreenRefusal(window);
}

// A window of this test's own, to take the activation from the game as a player's other program would.
class FrontWindow {
public:
    FrontWindow() {
        window_ = CreateWindowExA(0, "STATIC", "elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500, 200, 100,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    ~FrontWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    HWND handle() const { return window_; }

private:
    HWND window_;
};

// Makes `window` the foreground window and waits until it is.
bool BringToFront(HWND window) {
    return WaitFor(30000, [window] {
        if (GetForegroundWindow() == window) return true;
        SetForegroundWindow(window);
        return false;
    });
}

// Closes the game's window the given way; a step that does not happen fails the case.
void Close(HWND window, Way way) {
    ASSERT_TRUE(BringToFront(window)) << "the game's window did not come to the front";
    switch (way) {
    case Way::kClose:
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    case Way::kSysClose:
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case Way::kDeactivateThenClose: {
        FrontWindow other;
        ASSERT_TRUE(BringToFront(other.handle())) << "another window did not take the activation";
        PumpOwnMessages(300);
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    }
    case Way::kMinimiseThenClose:
        PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(WaitFor(30000, [window] { return IsIconic(window) != 0; })) << "the window was not minimised";
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    }
}

// The folder a child runs in: the packed archives, and the page's record file.
struct CaseFolder {
    ScratchDirectory scratch;
    std::string path = scratch.path();

    bool holdArchives() const {
        const std::string tree = ResourceTreePath(ResourceTree::kArchives);
        for (const char* name : {"\\res.Qzm", "\\add.Qzm"}) {
            if (!CopyFileA((tree + name).c_str(), (path + name).c_str(), FALSE)) return false;
        }
        return true;
    }
    bool wroteLog() const { return GetFileAttributesA((path + "\\Log.txt").c_str()) != INVALID_FILE_ATTRIBUTES; }
    ~CaseFolder() { RemoveDirectoryA((path + "\\folder.rec").c_str()); }
};

void WriteBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The record file a replay page is given, made in the case's folder.
std::string MakeRecord(Page page, const std::string& folder) {
    switch (page) {
    case Page::kReplayEmpty:
        WriteBytes(folder + "\\empty.rec", {});
        return "empty.rec";
    case Page::kReplayFolder:
        CreateDirectoryA((folder + "\\folder.rec").c_str(), nullptr);
        return "folder.rec";
    default: {
        std::vector<uint8_t> bytes;
        MatchRecord record;
        record.frames = 1;
        appendMatchChunk(record, bytes);
        bytes[bytes.size() - 3] ^= 0x5A;  // inside the chunk: its checksum no longer agrees
        WriteBytes(folder + "\\damaged.rec", bytes);
        return "damaged.rec";
    }
    }
}

class WindowCloseTest : public ::testing::TestWithParam<std::tuple<PageCase, Way>> {
protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);  // for the network pages' ports
    }
    void TearDown() override { WSACleanup(); }

    enum class Run {
        kDone,          // passed or failed
        kPageWent,      // the page had gone by itself before the close came: the run says nothing
        kStartFailed,   // the child ended before its window, having written nothing: Wine's start failed
    };

    Run RunOnce(const PageCase& page, Way way) {
        CaseFolder folder;
        EXPECT_TRUE(folder.holdArchives()) << "the packed archives are missing: run scripts/make-resources.sh";
        if (::testing::Test::HasFailure()) return Run::kDone;
        std::unique_ptr<SilentListener> silent;
        // The network choice's other side: a host the closed game joins.
        std::unique_ptr<ChildGame> host;
        std::string childPage;
        switch (page.page) {
        case Page::kReplayEmpty:
        case Page::kReplayFolder:
        case Page::kReplayDamaged:
            childPage = "replay," + MakeRecord(page.page, folder.path);
            break;
        case Page::kHostWaiting:
            childPage = "host," + std::to_string(ClosedPort());
            break;
        case Page::kNetworkChoice: {
            const std::string port = std::to_string(ClosedPort());
            host = std::make_unique<ChildGame>("host," + port, folder.path);
            EXPECT_TRUE(host->started()) << "the host did not start: error " << host->error();
            HWND hostWindow = host->started() ? WaitForGameWindow(*host) : nullptr;
            // The host's page stands before the joining side comes; then both go to the choice.
            EXPECT_TRUE(hostWindow != nullptr &&
                        WaitFor(kShowLimitMs, [&] { return ShowsScreenLogLine(hostWindow, 0) || host->ended(); }))
                << "the host's page did not show; the host said:\n" << (host ? host->output() : "");
            childPage = "join," + port;
            break;
        }
        case Page::kJoinConnecting:
            silent = std::make_unique<SilentListener>();
            EXPECT_TRUE(silent->full()) << "the silent listener's queue did not fill";
            childPage = "join," + std::to_string(silent->port());
            break;
        case Page::kNoticeCannotReach:
            childPage = "join," + std::to_string(ClosedPort()) + ",tcp";
            break;
        case Page::kFullScreenRefused: childPage = "options"; break;
        case Page::kTitle: childPage = "title"; break;
        case Page::kMatch: childPage = "match"; break;
        }
        ChildGame game(childPage, folder.path);
        EXPECT_TRUE(game.started()) << "the game did not start: error " << game.error();
        if (!game.started()) return Run::kDone;
        HWND window = WaitForGameWindow(game);
        if (window == nullptr && game.ended()) {
            DWORD status = 0;
            game.finish(0, &status);
            // Not even the test program's first line: the process died before its main (a Wine start that failed
            // after the call had succeeded, as the retried failed starts do). A program that fails on its own says so
            // in every run.
            if (game.output().empty()) {
                std::fprintf(stderr, "the child ended with status 0x%lx before its window, having written nothing\n",
                             static_cast<unsigned long>(status));
                return Run::kStartFailed;
            }
            ADD_FAILURE() << "the game ended with status " << status << " before its window; the child said:\n"
                          << game.output();
            return Run::kDone;
        }
        EXPECT_NE(window, nullptr) << "no game window; the child said:\n" << game.output();
        if (window == nullptr) return Run::kDone;
        const bool shown = WaitFor(kShowLimitMs, [&] { return Shows(window, page) || game.ended(); }) && !game.ended();
        EXPECT_TRUE(shown) << "the page did not show (white in the first line " << WhiteInLine(window, 0)
                           << ", in the last " << WhiteInLine(window, kLastScreenLogLine) << "); the child said:\n"
                           << game.output() << (host ? "\nthe host said:\n" + host->output() : "");
        if (!shown) return Run::kDone;
        Close(window, way);
        if (::testing::Test::HasFatalFailure()) return Run::kDone;
        DWORD status = 12345;
        const bool ended = game.finish(kEndLimitMs, &status);
        EXPECT_TRUE(ended) << "the game did not end after its window was closed; the child said:\n" << game.output();
        EXPECT_EQ(status, 0u) << game.output();
        std::string lines;
        EXPECT_TRUE(game.report(&lines)) << "the child wrote no report:\n" << game.output();
        if (host) {
            // The other side is told, and ends on its own close too.
            HWND other = WaitForGameWindow(*host);
            if (other != nullptr) PostMessageA(other, WM_CLOSE, 0, 0);
            DWORD hostStatus = 12345;
            EXPECT_TRUE(host->finish(kEndLimitMs, &hostStatus)) << host->output();
            EXPECT_EQ(hostStatus, 0u) << host->output();
        }
        EXPECT_FALSE(folder.wroteLog()) << "the game wrote a Log.txt";
        const bool stood = page.lines[0] == '\0' ? lines.empty() : lines.find(page.lines) != std::string::npos;
        if (!stood && page.passes && ended && status == 0) return Run::kPageWent;
        EXPECT_TRUE(stood) << "the screen log held \"" << lines << "\" at the end; the page's \"" << page.lines << "\"";
        return Run::kDone;
    }
};

TEST_P(WindowCloseTest, EndsTheGameWithZero) {
    const PageCase& page = std::get<0>(GetParam());
    const Way way = std::get<1>(GetParam());
    constexpr int kRuns = 3;
    int startsFailed = 0;
    for (int run = 1; run <= kRuns; ++run) {
        const Run outcome = RunOnce(page, way);
        if (outcome == Run::kDone) return;
        if (outcome == Run::kStartFailed) ++startsFailed;
        std::fprintf(stderr, "%s (run %d of %d); again\n",
                     outcome == Run::kStartFailed ? "the child's start failed" : "the page had gone before the close came",
                     run, kRuns);
    }
    ADD_FAILURE() << "no run came to the close: " << startsFailed << " child starts failed, in the other runs the page"
                  << " went before the close";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WindowCloseTest,
    ::testing::Combine(::testing::ValuesIn(kPages), ::testing::Values(Way::kClose, Way::kSysClose,
                                                                       Way::kDeactivateThenClose,
                                                                       Way::kMinimiseThenClose)),
    [](const ::testing::TestParamInfo<std::tuple<PageCase, Way>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + WayName(std::get<1>(info.param));
    });

}  // namespace
