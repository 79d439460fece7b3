// Two games in two processes over loopback, each a stepped game of its own: this test's process hosts, a child
// process of this program joins. Each side's word comes from a small player of its own that reads its side of the
// match as its machine shows it; the session carries the words to the other. A case passes only when the match
// really played on both machines (pieces locked, rows cleared, garbage sent, a skill cast, a winner decided by
// play), both saw the same match (winner, frames, every 60-frame checksum), and the control case, where one
// machine's match state is changed, ends both as out of step.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "game/match/block.h"
#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/netplay_game.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "network/network.h"
#include "runtime/api_lock.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"

namespace {

// A seed whose match casts a skill, sends garbage and clears rows on both sides.
constexpr uint32_t kMatchSeed = 2024;
constexpr char kChildVariable[] = "KAVORIN_NETPLAY_CHILD";

// ---- The players' words ----

bool Fits(const Player& p, int kind, int angle, int row, int column) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (pieceCell(kind, angle, r, c) != 0 && p.occupied(row + r, column + c)) return false;
    return true;
}

struct Target {
    int angle = 0;
    int column = 0;
};

// Where the piece does most good: full rows first, then low landing, few covered holes.
Target ChooseTarget(const Player& p) {
    const Block& piece = *p.piece;
    Target best;
    int bestScore = -1000000;
    for (int angle = 0; angle < 360; angle += 90) {
        for (int column = -3; column < kFieldColumns; ++column) {
            if (!Fits(p, piece.kind, angle, piece.row, column)) continue;
            int row = piece.row;
            while (Fits(p, piece.kind, angle, row + 1, column)) ++row;
            int filled[kFieldRows][kFieldColumns];
            for (int r = 0; r < kFieldRows; ++r)
                for (int c = 0; c < kFieldColumns; ++c) filled[r][c] = p.cells[r][c] != kCellEmpty;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    if (pieceCell(piece.kind, angle, r, c) != 0 && row + r >= 0) filled[row + r][column + c] = 1;
            int full = 0, holes = 0;
            for (int r = 0; r < kFieldRows; ++r) {
                int n = 0;
                for (int c = 0; c < kFieldColumns; ++c) n += filled[r][c];
                full += n == kFieldColumns;
            }
            for (int c = 0; c < kFieldColumns; ++c) {
                bool covered = false;
                for (int r = 0; r < kFieldRows; ++r) {
                    if (filled[r][c]) covered = true;
                    else if (covered) ++holes;
                }
            }
            const int score = full * 400 + row * 10 - holes * 60 - (angle != piece.angle ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                best = {angle, column};
            }
        }
    }
    return best;
}

// The word of a side for what its machine shows now: in the character choice a few moves and the decision, in a
// match the piece steered to its target (a press every fourth frame, so that each shows before the next), the skill
// cast when there is one.
int PlayerWord(SceneController& scenes, int side, int frame, int choiceMoves) {
    Scene* scene = scenes.currentScene().get();
    if (auto* choice = dynamic_cast<SceneCharacterChoice*>(scene)) {
        if (choice->state() != SceneCharacterChoice::kActive || choice->side(side).decided || frame % 8 != 0) return 0;
        if (choice->side(side).cursor != choiceMoves) return kButtonRight;
        return kButtonFirst;
    }
    auto* round = dynamic_cast<SceneGameMain*>(scene);
    if (round == nullptr) return 0;
    const Player& p = *round->player(side);
    if (frame % 4 != 0) return p.state == kStateFalling ? kButtonDown : 0;
    if (p.skillLevel > 0 && p.state == kStateFalling && frame % 64 == 0) return kButtonUp;
    if (p.state != kStateFalling || !p.piece) return 0;
    const Target target = ChooseTarget(p);
    if (target.angle != p.piece->angle) return kButtonFirst;
    if (target.column < p.piece->column) return kButtonLeft;
    if (target.column > p.piece->column) return kButtonRight;
    return kButtonDown;
}

// ---- What each machine saw ----

struct Seen {
    int matches = 0;
    int winner = -2;
    int frames = 0;
    int pieces[2] = {0, 0};
    int clears[2] = {0, 0};
    int garbage[2] = {0, 0};
    int skills[2] = {0, 0};
    std::vector<uint32_t> checksums;  // after frames 60, 120, ...

    std::string report() const {
        std::ostringstream out;
        out << "matches " << matches << " winner " << winner << " frames " << frames;
        for (int s = 0; s < 2; ++s)
            out << " side" << s << " " << pieces[s] << "/" << clears[s] << "/" << garbage[s] << "/" << skills[s];
        out << " checks";
        for (uint32_t c : checksums) out << " " << std::hex << c << std::dec;
        return out.str();
    }
};

class Watcher : public MatchObserver {
public:
    explicit Watcher(Seen& seen) : seen_(seen) {}
    void frameEnded(int frame, const SceneGameMain& round) override {
        if (&round != round_) {  // a new round: its sides start afresh
            round_ = &round;
            for (int s = 0; s < 2; ++s) last_[s] = pending_[s] = pieces_[s] = 0;
        }
        for (int s = 0; s < 2; ++s) {
            const Player& p = *round.player(s);
            seen_.pieces[s] += p.piecesTaken > pieces_[s] ? p.piecesTaken - pieces_[s] : 0;
            pieces_[s] = p.piecesTaken;
            if (p.state == kStateClearing && last_[s] != kStateClearing) ++seen_.clears[s];
            if (p.state == kStateSkillWait && last_[s] != kStateSkillWait) ++seen_.skills[s];
            // Garbage waiting for a side grows only by what the other sent.
            if (p.pendingGarbage > pending_[s]) ++seen_.garbage[1 - s];
            pending_[s] = p.pendingGarbage;
            last_[s] = p.state;
        }
        if ((frame + 1) % 60 == 0) seen_.checksums.push_back(matchChecksum(round));
    }
    void matchEnded(int winner, int frames, const SceneGameMain&) override {
        ++seen_.matches;
        seen_.winner = winner;
        seen_.frames = frames;
    }

private:
    Seen& seen_;
    const SceneGameMain* round_ = nullptr;
    int last_[2] = {0, 0};
    int pending_[2] = {0, 0};
    int pieces_[2] = {0, 0};
};

struct Role {
    bool host = false;
    int port = 0;
    int tamperAtMatchFrame = 0;  // 0: none; else one cell of side 0's field changes after that match frame
};

// Plays one side: the session from the start to the first match's end and the rematch's choice (or to the end of
// the session). Returns what it saw and the session's end line ("" while it runs).
struct SideResult {
    Seen seen;
    std::string endLine;
    bool backAtChoice = false;
    bool atTitle = false;
};

// Plays one side in `game` until the first match has ended and both are back at the character choice (or the
// session ends). `started` is told the host's port once it listens.
SideResult PlaySide(GameStepper& game, const Role& role, const std::function<void(int port)>& started) {
    SideResult result;
    auto watcher = std::make_shared<Watcher>(result.seen);
    MatchStartListener previous = setMatchStartListener(nullptr);
    setMatchStartListener([watcher, previous](Match& match) {
        if (previous) previous(match);
        match.addObserver(watcher);
    });
    NetplayCommand command;
    command.host = role.host;
    command.join = !role.host;
    command.port = role.port;
    command.address = "127.0.0.1";
    command.delay = 2;
    command.loopbackOnly = true;
    // A fixed match, so that what it must show (a skill cast, garbage sent) comes up on every run.
    command.seed = kMatchSeed;
    startNetplay(game.controller(), command);
    if (role.host) {
        netplay::Session* session = currentNetplaySession();
        if (session == nullptr || session->state() != netplay::SessionState::kListening) {
            ADD_FAILURE() << "the host does not listen";
            setMatchStartListener(previous);
            return result;
        }
        started(session->port());
    }
    const int side = role.host ? 0 : 1;
    const DWORD start = GetTickCount();
    bool tampered = false;
    for (int frame = 0; GetTickCount() - start < 600000; ++frame) {
        Scene* scene = game.controller().currentScene().get();
        if (auto* round = dynamic_cast<SceneGameMain*>(scene)) {
            if (role.tamperAtMatchFrame > 0 && !tampered && round->match()->frames() == role.tamperAtMatchFrame) {
                tampered = true;
                // The control case: this machine's match is no longer the other's.
                round->player(0)->cells[kFieldRows - 1][0] ^= kCellBlock;
            }
        }
        game.step(PlayerWord(game.controller(), side, frame, role.host ? 2 : 4), 0);
        if (result.endLine.empty()) result.endLine = lastNetplayEndLine();
        scene = game.controller().currentScene().get();
        result.atTitle = dynamic_cast<SceneTitle*>(scene) != nullptr;
        if (result.atTitle && currentFrameGate() == nullptr) break;
        if (result.seen.matches > 0 && dynamic_cast<SceneCharacterChoice*>(scene) != nullptr) {
            result.backAtChoice = true;
            // The host leaves for the title as Escape would; the joining side plays on until it hears.
            if (role.host && currentFrameGate()) currentFrameGate()->takeEscape();
        }
    }
    setMatchStartListener(previous);
    return result;
}

std::string Describe(const SideResult& r) {
    return r.seen.report() + " | end=" + r.endLine + " | choice=" + (r.backAtChoice ? "1" : "0") +
           " title=" + (r.atTitle ? "1" : "0");
}

// The joining side as a child process of this program; its description of what it saw comes back on its standard
// output.
class ChildSide {
public:
    ChildSide(int port, int tamper) {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        const std::string value = std::to_string(port) + "," + std::to_string(tamper);
        SetEnvironmentVariableA(kChildVariable, value.c_str());
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE write = nullptr;
        CreatePipe(&read_, &write, &inherit, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA info{};
        info.cb = sizeof(info);
        info.dwFlags = STARTF_USESTDHANDLES;
        info.hStdOutput = write;
        info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string commandLine = std::string("\"") + path + "\" --gtest_color=no --gtest_filter=NetplayGameChild.*";
        started_ = CreateProcessA(path, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &process_);
        CloseHandle(write);
        SetEnvironmentVariableA(kChildVariable, nullptr);
        // Read as it comes, so a full pipe never stops the child.
        reader_ = std::thread([this] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(read_, buffer, sizeof(buffer), &got, nullptr) && got > 0) output_.append(buffer, got);
        });
    }
    ~ChildSide() {
        if (started_) {
            if (WaitForSingleObject(process_.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 9);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (reader_.joinable()) reader_.join();
        CloseHandle(read_);
    }
    bool started() const { return started_ != FALSE; }
    // Waits for the child to end; its exit code.
    DWORD finish() {
        if (!started_) return 99;
        WaitForSingleObject(process_.hProcess, 600000);
        DWORD code = 99;
        GetExitCodeProcess(process_.hProcess, &code);
        if (reader_.joinable()) reader_.join();
        return code;
    }
    // The child's line starting with "NETPLAY-SIDE ", without that start.
    std::string report() const {
        const size_t at = output_.find("NETPLAY-SIDE ");
        if (at == std::string::npos) return "";
        std::string line = output_.substr(at + 13);
        const size_t end = line.find_first_of("\r\n");  // the child's standard output is in text mode
        return end == std::string::npos ? line : line.substr(0, end);
    }
    const std::string& output() const { return output_; }

private:
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION process_{};
    BOOL started_ = FALSE;
    std::string output_;
    std::thread reader_;
};

}  // namespace

// The joining side, run only as the child of NetplayGameTest.
TEST(NetplayGameChild, PlaysItsSide) {
    char value[64] = {};
    if (GetEnvironmentVariableA(kChildVariable, value, sizeof(value)) == 0) GTEST_SKIP() << "run by NetplayGameTest";
    Role role;
    role.host = false;
    sscanf(value, "%d,%d", &role.port, &role.tamperAtMatchFrame);
    SetAllowSecondInstance(1);  // the host's game runs on this machine too
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    resetOptionValues();
    const SideResult result = PlaySide(game, role, [](int) {});
    printf("NETPLAY-SIDE %s\n", Describe(result).c_str());
    fflush(stdout);
}

class NetplayGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = std::make_unique<GameStepper>(ResourceTree::kFolders);
        ASSERT_TRUE(game_->started());
        resetOptionValues();
    }
    void TearDown() override {
        for (int i = 0; i < 5; ++i) game_->step(0, 0);
        EXPECT_EQ(NetLiveHandles(), 0) << "network handles left behind";
        game_.reset();
    }
    std::unique_ptr<GameStepper> game_;
};

// A whole network match, and the control: the host's match state changed once (one cell of a field) is caught at
// the next check point on both machines.
TEST_F(NetplayGameTest, TwoGamesPlayOneMatchInLockstep) {
    const struct {
        const char* name;
        int hostTamper;
        int childTamper;
    } cases[] = {
        {"in step", 0, 0},
        {"the host's field changed at match frame 100", 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Role host;
        host.host = true;
        host.tamperAtMatchFrame = c.hostTamper;
        std::unique_ptr<ChildSide> child;
        const SideResult ours = PlaySide(*game_, host, [&](int port) {
            child = std::make_unique<ChildSide>(port, c.childTamper);
        });
        ASSERT_TRUE(child && child->started());
        EXPECT_EQ(child->finish(), 0u) << child->output();
        const std::string theirs = child->report();
        const std::string mine = Describe(ours);
        SCOPED_TRACE("host: " + mine);
        SCOPED_TRACE("joining side: " + theirs);
        ASSERT_FALSE(theirs.empty()) << child->output();
        if (c.hostTamper == 0) {
            EXPECT_EQ(ours.seen.matches, 1);
            EXPECT_TRUE(ours.seen.winner == 0 || ours.seen.winner == 1);
            for (int s = 0; s < 2; ++s) {
                EXPECT_GT(ours.seen.pieces[s], 20) << "side " << s;
                EXPECT_GT(ours.seen.clears[s], 0) << "side " << s;
            }
            EXPECT_GT(ours.seen.garbage[0] + ours.seen.garbage[1], 0);
            EXPECT_GT(ours.seen.skills[0] + ours.seen.skills[1], 0);
            EXPECT_TRUE(ours.backAtChoice);
            EXPECT_TRUE(ours.atTitle);
            // The same match on both machines: same winner, frames, counts and every checksum.
            const std::string expected = ours.seen.report() + " | end=opponent left | choice=1 title=1";
            EXPECT_EQ(theirs, expected);
        } else {
            const std::string line = "out of step at frame ";
            EXPECT_EQ(ours.endLine.rfind(line, 0), 0u);
            EXPECT_NE(theirs.find("end=" + ours.endLine + " |"), std::string::npos) << "both name the same frame";
            EXPECT_TRUE(ours.atTitle);
            EXPECT_NE(theirs.find("title=1"), std::string::npos);
            const DWORD attributes = GetFileAttributesA("netplay-out-of-step-1P.rec");
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the host's match record beside the log";
            DeleteFileA("netplay-out-of-step-1P.rec");
            DeleteFileA("netplay-out-of-step-2P.rec");
        }
    }
}
