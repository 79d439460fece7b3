// Network versus at the level of the game: two stepped games in two processes over loopback (this test's process
// hosts, a child process of this program joins), each side's word from a small player of its own that reads its
// side of the match as its machine shows it. Cases:
// - a fixed match in lockstep, played to a winner, and each side's match record played back in a fresh runtime to
//   the same result; the same match through a relay that delays, joins and splits the bytes at random (seeded);
// - controls: one machine's fields, pieces, skill state or match random numbers changed once, caught on both
//   machines as out of step at the next check point;
// - ends: the connection closed or reset mid-match, a greeting with a wrong magic or game version, a frame far
//   ahead and a length past the limit put into the stream by the relay; a host nobody joins left with Escape; a
//   join to a closed port and to a host that never answers. Each ends with its line on both machines, the title
//   comes back, and neither leaves a network handle or a tracked block behind.
// A lockstep case passes only when the match really played on both machines (pieces locked, rows cleared,
// garbage sent, a skill cast, a winner decided by play) and both saw the same match (winner, frames, every 60-frame
// checksum). Nothing here asserts how long anything took: waits are for conditions, bounded in seconds.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/match/block.h"
#include "game/match/match.h"
#include "game/match/match_random.h"
#include "game/match/match_state.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/netplay/meet_link.h"
#include "game/netplay/netplay_driver.h"
#include "game/netplay/netplay_game.h"
#include "game/netplay/netplay_protocol.h"
#include "game/netplay/netplay_session.h"
#include "game/netplay/rollback.h"
#include "game/replay/match_record.h"
#include "game/replay/playback.h"
#include "game/replay/recorder.h"
#include "game/shell/frame_gate.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "input/input.h"
#include "meet/tests/meet_test_support.h"
#include "network/network.h"
#include "runtime/api_lock.h"
#include "runtime/memory.h"
#include "runtime/message_pump.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"
#include "runtime/screen_log.h"
#include "runtime/window.h"
#include "story/scene_character_choice.h"
#include "story/scene_title.h"
#include "tests/game/game_test_util.h"
#include "tests/game_support/key_hints.h"
#include "tests/game/netplay/datagram_relay.h"
#include "tests/game/netplay/relay.h"
#include "tests/key_injection.h"
#include "tests/network/loopback_places.h"
#include "tests/start_process.h"
#include "tests/time_scale.h"

namespace {

// A seed whose match casts a skill, sends garbage and clears rows on both sides.
constexpr uint32_t kMatchSeed = 2024;
constexpr char kChildVariable[] = "KAVORIN_NETPLAY_CHILD";
constexpr char kChildPlayVariable[] = "KAVORIN_NETPLAY_CHILD_PLAY";
// Set while a room's joining side starts: "CODE DROP_PROBES SERVER_SILENCE_MS".
constexpr char kChildRoomVariable[] = "KAVORIN_NETPLAY_CHILD_ROOM";
// Each side's bound on a session that stops moving, in real time: a case that goes wrong fails instead of hanging.
// It bounds a stall (no frame run, no scene or session state changed), not the whole session: on a slow, busy
// machine a whole match may take many minutes and still be right.
const DWORD kSideLimitMs = 180000 * TimeScale();
// The match frame at which a control case changes the host's state, or the relay does what its case does.
constexpr int kMidMatchFrame = 100;
// The last line of the screen log on the game's 640 x 480 screen.
constexpr int kScreenLogLastLine = 480 / kScreenLogFontSize - 1;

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
// cast when there is one. `frame` is the lockstep's frame, not the loop's: the word the session asks for then is
// for a fixed frame of the match, however many frames were held waiting, so the match is the same on every run.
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
    if (p.skillLevel > 0 && p.state == kStateFalling && frame % 8 == 0) return kButtonUp;
    if (p.state != kStateFalling || !p.piece) return 0;
    // The joining side lets every third piece fall where it comes: it loses in the end, and the match has a
    // winner decided by play within a few thousand frames.
    if (side == 1 && p.piecesTaken % 3 == 2) return kButtonDown;
    const Target target = ChooseTarget(p);
    if (target.angle != p.piece->angle) return kButtonFirst;
    if (target.column < p.piece->column) return kButtonLeft;
    if (target.column > p.piece->column) return kButtonRight;
    return kButtonDown;
}

// The session's next frame to run (in rollback, the latest run of each frame counts).
uint32_t SessionFrame() {
    netplay::Session* session = currentNetplaySession();
    if (session == nullptr || session->engine() == nullptr) return 0;
    return session->engine()->present();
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
    std::vector<uint32_t> checksums;  // after match frames 60, 120, ...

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

// Each frame of the match as it last ran (in rollback a frame may run again after a put-back: the later run
// replaces it and what followed), tallied into `seen` when the match ends.
class Watcher : public MatchObserver {
public:
    explicit Watcher(Seen& seen) : seen_(seen) {}
    void frameEnded(int frame, const SceneGameMain& round) override {
        if ((int)frames_.size() > frame) frames_.resize(frame);
        Frame f;
        f.round = &round;
        for (int s = 0; s < 2; ++s) {
            const Player& p = *round.player(s);
            f.pieces[s] = p.piecesTaken;
            f.state[s] = p.state;
            f.pending[s] = p.pendingGarbage;
        }
        if ((frame + 1) % 60 == 0) f.checksum = matchChecksum(round);
        frames_.push_back(f);
    }
    void matchEnded(int winner, int frames, const SceneGameMain&) override {
        ++seen_.matches;
        seen_.winner = winner;
        seen_.frames = frames;
        const Frame* last = nullptr;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            // A new round: its sides start afresh.
            const Frame start{};
            const Frame& before = last != nullptr && last->round == f.round ? *last : start;
            for (int s = 0; s < 2; ++s) {
                seen_.pieces[s] += f.pieces[s] > before.pieces[s] ? f.pieces[s] - before.pieces[s] : 0;
                if (f.state[s] == kStateClearing && before.state[s] != kStateClearing) ++seen_.clears[s];
                if (f.state[s] == kStateSkillWait && before.state[s] != kStateSkillWait) ++seen_.skills[s];
                // Garbage waiting for a side grows only by what the other sent.
                if (f.pending[s] > before.pending[s]) ++seen_.garbage[1 - s];
            }
            if ((i + 1) % 60 == 0) seen_.checksums.push_back(f.checksum);
            last = &f;
        }
        frames_.clear();
    }

private:
    struct Frame {
        const SceneGameMain* round = nullptr;
        int pieces[2] = {0, 0};
        int state[2] = {0, 0};
        int pending[2] = {0, 0};
        uint32_t checksum = 0;
    };
    Seen& seen_;
    std::vector<Frame> frames_;
};

// ---- The control cases' changes ----

// What a control case changes on one machine, once, in the middle of the match: each is a part of the state the
// agreement check must cover.
enum class Change { kNone, kField, kPiece, kSkill, kRandom };

const char* ChangeName(Change change) {
    switch (change) {
    case Change::kNone: return "nothing";
    case Change::kField: return "a cell of side 0's field";
    case Change::kPiece: return "the last piece of the next-piece queue";
    case Change::kSkill: return "side 1's skill level";
    case Change::kRandom: return "one more draw of the match's random numbers";
    }
    return "?";
}

void ApplyChange(Change change, SceneGameMain& round) {
    switch (change) {
    case Change::kNone:
        break;
    case Change::kField:
        round.player(0)->cells[kFieldRows - 1][0] ^= kCellBlock;
        break;
    case Change::kPiece: {
        int& kind = nextPieceQueue.entry[3].kind;
        kind = kind == 0 ? 1 : 0;
        break;
    }
    case Change::kSkill: {
        int& level = round.player(1)->skillLevel;
        level = level == 0 ? 1 : level - 1;
        break;
    }
    case Change::kRandom:
        matchRandomInt(6);
        break;
    }
}

// ---- One side ----

int TrackedBlocks() {
    ApiLockScope lock;
    return GetTrackedAllocCount();
}

// The system's folder for temporary files (the test entry's own, in its Wine prefix), without the last backslash.
std::string TempFolder() {
    char folder[MAX_PATH] = {};
    const DWORD length = GetTempPathA(MAX_PATH, folder);
    return length > 0 && folder[length - 1] == '\\' ? std::string(folder, length - 1) : std::string(folder);
}

std::string TempPath(const std::string& name) { return TempFolder() + "\\" + name; }

// How both sides of a case play; the child learns it through the environment (Play::text and Play::parse).
struct Play {
    bool paced = false;  // a step every 12 ms at the least, as the game's own loop runs (else as fast as it can)
    int delay = 2;       // -delay (-1: none given)
    bool busyWords = false;  // the joining side's word changes every frame: the worst case for a guess
    uint32_t silenceLimitMs = 120000;  // 0: the game's own rule (10 s)
    bool lockstep = false;  // -lockstep; then every frame is checked to read the word given `delay` frames before
    bool tcp = false;       // -tcp: the stream link (the TCP relay's cases)
    // The games' sound. A match plays the same heard or not, and under Wine the sound system's mixing costs a sixth
    // of a network case's processor time: only a case about what is loaded in play (sounds too) has it.
    bool sound = false;

    std::string text() const {
        return std::to_string(paced) + " " + std::to_string(delay) + " " + std::to_string(busyWords) + " " +
               std::to_string(silenceLimitMs) + " " + std::to_string(lockstep) + " " + std::to_string(tcp) + " " +
               std::to_string(sound);
    }
    static Play parse(const std::string& text) {
        Play play;
        int paced = 0, busy = 0, exact = 0, tcp = 0, sound = 0;
        unsigned long silence = 0;
        if (sscanf(text.c_str(), "%d %d %d %lu %d %d %d", &paced, &play.delay, &busy, &silence, &exact, &tcp,
                   &sound) == 7) {
            play.sound = sound != 0;
            play.tcp = tcp != 0;
            play.paced = paced != 0;
            play.busyWords = busy != 0;
            play.silenceLimitMs = (uint32_t)silence;
            play.lockstep = exact != 0;
        }
        return play;
    }
};

struct Role {
    bool host = false;
    Play play;
    int port = 0;
    std::string address = "127.0.0.1";  // joins this; a host listens on loopback alone unless `everyAddress`
    bool everyAddress = false;
    Change change = Change::kNone;  // made once at match frame kMidMatchFrame
    std::string recordPath;         // "": not recorded
    // Told the match frame before every step while a match runs (a relay's fault is set off from here).
    std::function<void(int matchFrame)> duringMatch;
    // True once the other side can no longer come (its process has ended): a host still listening gives up.
    std::function<bool()> otherSideGone;
    // Through a room of the meeting server at `roomServer`:`port` instead: the code to join (the joining side), the
    // probes thrown away (the path goes through the server), how long a silent server is waited for, and the
    // host told the code once the room is made.
    bool room = false;
    std::string roomServer = "127.0.0.1";
    std::string roomCode;
    bool dropProbes = false;
    uint32_t serverSilenceMs = 0;
    std::function<void(const std::string& code)> roomMade;
};

// When each frame of a session first ran, in the relay's clock (which both processes share), whether it ran in play,
// and the frames of play held waiting for the other side's words; as text for the other process, whole milliseconds
// (the first, then each one's step from the one before), a 0 or 1 per frame, and the held frames.
struct FrameTimes {
    std::vector<double> at;
    std::string inPlay;
    std::vector<uint32_t> held;

    std::string timesText() const {
        std::ostringstream out;
        long long last = 0;
        for (size_t f = 0; f < at.size(); ++f) {
            const long long t = (long long)(at[f] + 0.5);
            out << (f == 0 ? "" : " ") << t - last;
            last = t;
        }
        return out.str();
    }
    std::string heldText() const {
        std::ostringstream out;
        for (size_t i = 0; i < held.size(); ++i) out << (i == 0 ? "" : " ") << held[i];
        return out.str();
    }
    static FrameTimes parse(const std::string& times, const std::string& inPlay, const std::string& held) {
        FrameTimes frames;
        std::istringstream in(times);
        long long step = 0, t = 0;
        while (in >> step) frames.at.push_back((double)(t += step));
        frames.inPlay = inPlay;
        frames.inPlay.resize(frames.at.size(), '0');
        std::istringstream heldIn(held);
        uint32_t frame = 0;
        while (heldIn >> frame) frames.held.push_back(frame);
        return frames;
    }
};

struct SideResult {
    Seen seen;
    std::string endLine;
    bool backAtChoice = false;
    bool atTitle = false;
    // The host left at the choice and the title was up while its link's close was still under way: the frame that
    // left did not wait for the other side (the stream link's close is seen through by later frames).
    bool leftWithClosePending = false;
    uint32_t changedAt = 0;  // the lockstep frame about to run when the change was made
    int handlesLeft = -1;    // live network handles, and tracked blocks more than at the title before, at the end
    int blocksLeft = 0;
    // This side's words by session frame: the one its devices gave when the session asked at that frame, and the
    // one the game read when that frame ran.
    std::vector<int> given;
    std::vector<int> ran;
    // The screen log's line that held the network versus line on the character choice before the match (-1: none
    // seen), and the pictures and sounds loaded in play while the screen log held lines (over the loading screen).
    int networkLineAt = -1;
    int loadsUnderLines = 0;
    // What of the choice's key hint could not be read with the network line on the screen ("unchecked" until the
    // choice was looked at).
    std::string choiceHints = "unchecked";
    // This side's own piece after each lockstep frame ran: its column (kNoPiece: none falling) and the pieces the
    // side had taken by then, so a column change of one piece can be told from a new piece.
    std::vector<int> ownColumn;
    std::vector<int> ownPiece;
    // Steps held waiting for the other side while a match ran: in play, and once the round was decided.
    int heldInPlay = 0;
    int heldAtRoundEnd = 0;
    bool sawWaiting = false;   // "WAITING" stood on the screen log
    std::string connectionRows;  // the connection's rows in a match's margin as last seen, joined by blanks
    double longestStepMs = 0;  // paced: the longest time between two steps' starts in play (this side's stalls)
    // Paced: the longest one frame in play is known to have been held for the other side's words, from the end of
    // the step that first held it to the start of the last step that still held it.
    double longestHeldMs = 0;
    FrameTimes frames;  // paced
    int sessionDelay = -1;      // the session's delay in play (D)
    NetplayCounters counters;   // the session's, at its last step
    uint32_t roundTripMs = 0;   // the host's measure of the round trip
    // Through a room: the path once chosen ("direct" or "through the server"), whether a match still played once
    // the room's client no longer heard the server, and the margin's path row as last seen.
    std::string roomPath;
    bool serverGoneInPlay = false;
    std::string networkLine;  // the character choice's network versus line, as seen before the first match
    std::string pathRow;
};

constexpr int kNoPiece = -100;

// The input delay in frames, exactly: a word this side's devices give while frame f is the next to run is the
// word the game reads at frame f + delay (and the first `delay` frames read nothing). On both machines, so for
// both sides' words.
void ExpectDelayedByExactly(const SideResult& result, int delay) {
    int checked = 0, differ = 0;
    std::string first;
    for (int f = 0; f < delay && f < (int)result.ran.size(); ++f) {
        if (result.ran[f] != 0 && differ++ == 0) first = "frame " + std::to_string(f) + " read a word";
    }
    for (size_t f = 0; f < result.given.size() && f + delay < result.ran.size(); ++f) {
        ++checked;
        if (result.ran[f + delay] != result.given[f] && differ++ == 0) {
            first = "given " + std::to_string(result.given[f]) + " at frame " + std::to_string(f) + ", read " +
                    std::to_string(result.ran[f + delay]) + " at frame " + std::to_string(f + delay);
        }
    }
    EXPECT_EQ(differ, 0) << "first: " << first;
    if (result.seen.matches > 0) {
        EXPECT_GT(checked, 1000);
    }
}

int g_loadsUnderLines = 0;

void CountLoadUnderLines(bool, int) {
    netplay::Session* session = currentNetplaySession();
    if (session != nullptr && session->state() == netplay::SessionState::kPlaying && IsScreenLogActive() > 0)
        ++g_loadsUnderLines;
}

// The screen log's line that names the network versus, or -1.
int NetworkLineAt() {
    for (int i = 0; const char* line = GetScreenLogLineForTest(i); ++i)
        if (std::string(line).rfind("NETWORK VERSUS", 0) == 0) return i;
    return -1;
}

// A match is being played: its round on the screen and not decided yet.
bool InPlay(SceneController& scenes) {
    auto* round = dynamic_cast<SceneGameMain*>(scenes.currentScene().get());
    if (round == nullptr || round->match()->ended()) return false;
    for (int s = 0; s < 2; ++s) {
        const int state = round->player(s)->state;
        if (state == kStateWinner || state == kStateToppedOut) return false;
    }
    return true;
}

// The joining side's held frame of play made known to the host's process, for a hold that lasts until both sides
// held: a named event per relay port (set by the joining side, made by the host when the hold begins).
std::string HeldEventName(int port) { return "kavorin-netplay-held-in-play-" + std::to_string(port); }

void TellHeldInPlay(int port) {
    static HANDLE event = nullptr;
    if (event == nullptr) event = OpenEventA(EVENT_MODIFY_STATE, FALSE, HeldEventName(port).c_str());
    if (event != nullptr) SetEvent(event);
}

// Plays one side in `game` from the title: hosts or joins, plays until the first match has ended and both are back
// at the character choice, where the host leaves as Escape would (the joining side plays on until it hears), or
// until the session ends otherwise; then on to the title. `started` is told the host's port once it listens.
SideResult PlaySide(GameStepper& game, const Role& role, const std::function<void(int port)>& started) {
    SideResult result;
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
    game.idle(3);
    const int blocksBefore = TrackedBlocks();
    g_loadsUnderLines = 0;
    Loader::setEntryLoadedHookForTest(&CountLoadUnderLines);
    if (!role.recordPath.empty()) {
        DeleteFileA(role.recordPath.c_str());
        const std::string problem = startRecording(role.recordPath);
        if (!problem.empty()) ADD_FAILURE() << "not recorded: " << problem;
    }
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
    command.address = role.address;
    command.delay = role.play.delay;
    command.lockstep = role.play.lockstep;
    command.tcp = role.play.tcp;
    command.loopbackOnly = !role.everyAddress;
    command.seed = kMatchSeed;
    command.recordFolder = TempFolder();
    // A stepped game on a busy machine may take more than the 10 s of the silence rule to load a scene that the
    // other has loaded already; only the silence cases keep the rule. Two of them may take more than the 7 s the
    // joining side allows the greeting (its round trips go frame by frame on both sides): no case here is about
    // that limit (the game alone meets it, below, and the session's cases).
    command.silenceLimitMsForTesting = role.play.silenceLimitMs;
    command.joinLimitMsForTesting = kSideLimitMs;
    if (role.room) {
        command.meetServer = role.roomServer;
        command.meetPort = role.port;
        command.roomCode = role.roomCode;
        command.dropPeerProbesForTesting = role.dropProbes;
        command.serverSilenceMsForTesting = role.serverSilenceMs;
    }
    startNetplay(game.controller(), command);
    bool roomTold = false;
    if (role.host && !role.room) {
        netplay::Session* session = currentNetplaySession();
        if (session == nullptr || session->state() != netplay::SessionState::kListening) {
            ADD_FAILURE() << "the host does not listen";
        } else {
            started(session->port());
        }
    }
    const int side = role.host ? 0 : 1;
    DWORD lastMove = GetTickCount();
    uint32_t lastFrame = 0;
    const Scene* lastScene = nullptr;
    int lastState = -1;
    bool changed = false;
    double stepStart = 0;
    bool lastStepInPlay = false;
    uint32_t askedFrame = UINT32_MAX;
    uint32_t heldFrame = UINT32_MAX;  // the frame the last step held in play (none: UINT32_MAX), seen held from
    double heldSeenMs = 0;
    while (GetTickCount() - lastMove < kSideLimitMs) {
        if (role.play.paced) {
            // The game's own pace: a frame starts 12 ms after the last one at the soonest.
            if (stepStart > 0) Relay::SleepUntilMs(stepStart + kFrameMilliseconds);
            const double now = Relay::NowMs();
            // A step of play, from its start to the next (a step that loads the match or leaves it is no stall).
            const bool playing = InPlay(game.controller());
            if (stepStart > 0 && lastStepInPlay && playing)
                result.longestStepMs = std::max(result.longestStepMs, now - stepStart);
            lastStepInPlay = playing;
            stepStart = now;
        }
        {
            netplay::Session* now = currentNetplaySession();
            const int state = now != nullptr ? (int)now->state() : -1;
            const Scene* shown = game.controller().currentScene().get();
            if (SessionFrame() != lastFrame || shown != lastScene || state != lastState) {
                lastFrame = SessionFrame();
                lastScene = shown;
                lastState = state;
                lastMove = GetTickCount();
            }
        }
        Scene* scene = game.controller().currentScene().get();
        if (auto* round = dynamic_cast<SceneGameMain*>(scene)) {
            // Not drawn: a match plays the same drawn or not, and both machines step faster.
            round->setDrawingEnabledForTesting(false);
            const int matchFrame = round->match()->frames();
            if (role.change != Change::kNone && !changed && matchFrame == kMidMatchFrame) {
                changed = true;
                result.changedAt = SessionFrame();
                ApplyChange(role.change, *round);
            }
            if (role.duringMatch) role.duringMatch(matchFrame);
        }
        netplay::Session* session = currentNetplaySession();
        netplay::LinkRoom room;
        if (session != nullptr && session->link() != nullptr && session->link()->room(&room)) {
            if (role.host && role.roomMade && !roomTold && room.stage == netplay::RoomStage::kWaiting) {
                roomTold = true;
                role.roomMade(room.code);
            }
            const std::string path = session->link()->pathWords();
            if (!path.empty()) result.roomPath = path;
            if (InPlay(game.controller()) && room.serverGone) result.serverGoneInPlay = true;
        }
        if (role.otherSideGone && session != nullptr && session->state() == netplay::SessionState::kListening &&
            role.otherSideGone()) {
            ADD_FAILURE() << "the other side ended before it joined";
            break;
        }
        const uint32_t frameBefore = SessionFrame();
        // The player presses its keys at the first pass of a frame alone: keys pressed while a frame is held would
        // go with the next word, and the match would follow the passes' timing.
        int word = 0;
        if (frameBefore != askedFrame) {
            word = PlayerWord(game.controller(), side, (int)frameBefore, role.host ? 2 : 4);
            // Down on every other frame, flipped: the word differs from the one before at (nearly) every frame.
            if (role.play.busyWords && !role.host && frameBefore % 2 == 1) word ^= kButtonDown;
        }
        askedFrame = frameBefore;
        if (game.step(word, 0) == -1) {
            ADD_FAILURE() << "the game ended";
            break;
        }
        if (role.play.paced && SessionFrame() > result.frames.at.size()) {
            const double now = Relay::NowMs();
            const char playing = InPlay(game.controller()) ? '1' : '0';
            while (result.frames.at.size() < SessionFrame()) {
                result.frames.at.push_back(now);
                result.frames.inPlay.push_back(playing);
            }
        }
        if (currentNetplaySession() != nullptr && currentNetplaySession()->engine() != nullptr) {
            // The session asks for this side's word at the first pass a frame is the next to run (the pass that
            // started play included), held or not.
            if (result.given.size() == frameBefore) result.given.push_back(word & netplay::kInputWordBits);
            if (SessionFrame() == frameBefore + 1 && result.ran.size() == frameBefore) {
                result.ran.push_back(inputCurrent[side]);
                auto* round = dynamic_cast<SceneGameMain*>(game.controller().currentScene().get());
                const Player* own = round != nullptr ? round->player(side).get() : nullptr;
                const bool falling = own != nullptr && own->piece && own->state == kStateFalling;
                result.ownColumn.push_back(falling ? own->piece->column : kNoPiece);
                result.ownPiece.push_back(own != nullptr ? own->piecesTaken : -1);
            }
        }
        netplay::Session* after = currentNetplaySession();
        if (after != nullptr && after->engine() != nullptr) result.counters = currentNetplayCounters();
        // Held for the other side's words (not a time-sync wait) while a match ran.
        bool heldPacedInPlay = false;
        if (game.session().held && after != nullptr && after->engine() != nullptr &&
            after->engine()->holdReason() == netplay::HoldReason::kWords) {
            if (dynamic_cast<SceneGameMain*>(game.controller().currentScene().get()) != nullptr) {
                ++(InPlay(game.controller()) ? result.heldInPlay : result.heldAtRoundEnd);
                std::vector<uint32_t>& held = result.frames.held;
                if (role.play.paced && InPlay(game.controller()) && (held.empty() || held.back() != SessionFrame()))
                    held.push_back(SessionFrame());
                if (!role.host && InPlay(game.controller())) TellHeldInPlay(role.port);
                if (role.play.paced && InPlay(game.controller())) {
                    heldPacedInPlay = true;
                    if (heldFrame != SessionFrame()) {
                        heldFrame = SessionFrame();
                        heldSeenMs = Relay::NowMs();
                    } else {
                        result.longestHeldMs = std::max(result.longestHeldMs, stepStart - heldSeenMs);
                    }
                }
            }
        }
        if (!heldPacedInPlay) heldFrame = UINT32_MAX;
        for (int i = 0; const char* line = GetScreenLogLineForTest(i); ++i)
            if (std::string(line) == "WAITING") result.sawWaiting = true;
        if (dynamic_cast<SceneGameMain*>(game.controller().currentScene().get()) != nullptr) {
            const char* net = GetScreenLogLineForTest(Playback::kMarkRow);
            if (net != nullptr && std::string(net).rfind("NET ", 0) == 0) {
                std::string rows = net;
                for (int i = 1; i < 3; ++i) {
                    const char* row = GetScreenLogLineForTest(Playback::kMarkRow + i);
                    rows += std::string(" ") + (row != nullptr ? row : "(none)");
                }
                result.connectionRows = rows;
                const char* path = GetScreenLogLineForTest(Playback::kMarkRow + 3);
                if (path != nullptr) result.pathRow = path;
            }
        }
        // A frame held waiting for the other machine: let it have the processor.
        if (game.session().held) Sleep(1);
        if (result.endLine.empty()) result.endLine = lastNetplayEndLine();
        scene = game.controller().currentScene().get();
        if (result.seen.matches == 0 && dynamic_cast<SceneCharacterChoice*>(scene) != nullptr &&
            NetworkLineAt() >= 0) {
            result.networkLineAt = NetworkLineAt();
            result.networkLine = GetScreenLogLineForTest(result.networkLineAt);
        }
        if (auto* choice = dynamic_cast<SceneCharacterChoice*>(scene);
            choice != nullptr && choice->state() == SceneCharacterChoice::kActive && result.choiceHints == "unchecked" &&
            NetworkLineAt() >= 0) {
            ScreenLogDraw();  // what presenting the frame draws over it
            result.choiceHints = UnreadableKeyHints(game.screenRgb(), 411, 0, 0);
            game.keepScreenshot(role.host ? "choice-network-host" : "choice-network-joining");
        }
        if (netplay::Session* now = currentNetplaySession(); now != nullptr && now->engine() != nullptr) {
            result.sessionDelay = now->delay();
            result.roundTripMs = now->roundTripMs();
        }
        result.atTitle = dynamic_cast<SceneTitle*>(scene) != nullptr;
        if (result.atTitle && currentFrameGate() == nullptr) break;
        if (result.seen.matches > 0 && dynamic_cast<SceneCharacterChoice*>(scene) != nullptr) {
            result.backAtChoice = true;
            if (role.host && currentFrameGate()) {
                currentFrameGate()->takeEscape();
                auto* driver = dynamic_cast<NetplayDriver*>(currentFrameGate().get());
                result.leftWithClosePending =
                    driver != nullptr && driver->session()->linkClosing() &&
                    dynamic_cast<SceneTitle*>(game.controller().currentScene().get()) != nullptr;
            }
        }
    }
    if (role.play.lockstep) ExpectDelayedByExactly(result, role.play.delay >= 0 ? role.play.delay : result.sessionDelay);
    setMatchStartListener(previous);
    Loader::setEntryLoadedHookForTest(nullptr);
    result.loadsUnderLines = g_loadsUnderLines;
    if (!role.recordPath.empty()) stopRecording();
    // The pump's auto-close frees a lost connection.
    game.idle(3);
    result.handlesLeft = NetLiveHandles();
    result.blocksLeft = TrackedBlocks() - blocksBefore;
    return result;
}

// What a side saw of the timing of play, in frames and steps: the frames from its key to its own piece moving (by
// count of moves), the steps held in play and at a round's end, WAITING, its longest step.
struct PlayFigures {
    // Frames from a key to the move it made, both counted: from the frame whose pass read the key to the first
    // frame that shows the move (a move in the frame right after the key's is 2) -> moves.
    std::map<int, int> moveFrames;
    int unexplainedMoves = 0;       // column changes with no press of that way before them
    int heldInPlay = 0;
    int heldAtRoundEnd = 0;
    bool sawWaiting = false;
    int longestHeldMs = 0;
    int longestStepMs = 0;
    int wordChanges = 0;  // frames whose given word differs from the frame before's
    int words = 0;
    NetplayCounters counters;

    // A piece's column changed between two frames: the press of that way it answers is the last one given before
    // (a press: the way's key down in a word, up in the word before).
    explicit PlayFigures(const SideResult& r) {
        for (size_t f = 1; f < r.ownColumn.size(); ++f) {
            if (r.ownColumn[f] == kNoPiece || r.ownColumn[f - 1] == kNoPiece || r.ownPiece[f] != r.ownPiece[f - 1] ||
                r.ownColumn[f] == r.ownColumn[f - 1])
                continue;
            const int way = r.ownColumn[f] < r.ownColumn[f - 1] ? kButtonLeft : kButtonRight;
            int pressed = -1;
            for (int g = (int)std::min(f, r.given.size() - 1); g >= 0 && g + 12 >= (int)f; --g) {
                if ((r.given[g] & way) && (g == 0 || !(r.given[g - 1] & way))) {
                    pressed = g;
                    break;
                }
            }
            if (pressed < 0) ++unexplainedMoves;
            else ++moveFrames[(int)f - pressed + 1];
        }
        heldInPlay = r.heldInPlay;
        heldAtRoundEnd = r.heldAtRoundEnd;
        sawWaiting = r.sawWaiting;
        longestHeldMs = (int)r.longestHeldMs;
        longestStepMs = (int)r.longestStepMs;
        for (size_t f = 1; f < r.given.size(); ++f) wordChanges += r.given[f] != r.given[f - 1];
        words = (int)r.given.size();
        counters = r.counters;
    }
    PlayFigures() = default;

    std::string text() const {
        std::ostringstream out;
        out << "moves";
        for (const auto& m : moveFrames) out << " " << m.first << ":" << m.second;
        out << " unexplained " << unexplainedMoves << " | held " << heldInPlay << " " << heldAtRoundEnd
            << " | waiting " << sawWaiting << " held " << longestHeldMs << " | longest step " << longestStepMs << " | word changes "
            << wordChanges << " of " << words << " | run " << counters.framesRun << " held "
            << counters.heldFrames << " rollbacks " << counters.rollbacks << " again " << counters.framesRunAgain
            << " most " << counters.mostRunAgain << " sync " << counters.syncWaits;
        return out.str();
    }
    static PlayFigures parse(const std::string& text) {
        PlayFigures figures;
        std::istringstream in(text);
        std::string word;
        in >> word;  // "moves"
        while (in >> word && word != "unexplained") {
            const size_t colon = word.find(':');
            if (colon != std::string::npos)
                figures.moveFrames[atoi(word.substr(0, colon).c_str())] = atoi(word.substr(colon + 1).c_str());
        }
        char bar;
        std::string skip;
        in >> figures.unexplainedMoves >> bar >> skip >> figures.heldInPlay >> figures.heldAtRoundEnd >> bar >>
            skip >> figures.sawWaiting >> skip >> figures.longestHeldMs >> bar >> skip >> skip >> figures.longestStepMs >> bar >> skip >> skip >>
            figures.wordChanges >> skip >> figures.words;
        NetplayCounters& c = figures.counters;
        in >> bar >> skip >> c.framesRun >> skip >> c.heldFrames >> skip >> c.rollbacks >> skip >> c.framesRunAgain >>
            skip >> c.mostRunAgain >> skip >> c.syncWaits;
        return figures;
    }
};

// The frames of play a side held for the other side's words although the word it lacked had come: to run frame p in
// rollback a side needs the other's word for p - R, and the relay notes when it had passed on the whole message
// carrying that word. A frame counts when that was before a step of the side that ran an earlier frame than p - 1
// ended: the step that ran p - 1 and the one that held p then both began with the word in the side's socket (a
// step's first pass takes what came). No allowance of time decides it: the relay's record and the side's own steps
// do. Where the word was still on its way, the side rightly holds (one side ran ahead of the other, the relay was
// late, or the machine was busy). Each such frame as "frame: word passed N ms before".
std::vector<std::string> HeldWithTheWordThere(const FrameTimes& needing, int side, const Relay& relay) {
    const uint32_t back = (uint32_t)netplay::kRollbackFrames;
    std::vector<std::string> unexplained;
    for (uint32_t p : needing.held) {
        if (p < back || p < 2 || p > needing.at.size()) continue;
        // The end of the last step before the one that ran p - 1 (frames run in one step share its time).
        uint32_t earlier = p - 2;
        while (earlier > 0 && needing.at[earlier] >= needing.at[p - 1]) --earlier;
        if (needing.at[earlier] >= needing.at[p - 1]) continue;
        if (needing.inPlay[earlier] != '1') continue;  // the steps before it did not run in play
        const double passed = relay.wordPassedAtMs(side, p - back);
        const double stepEnded = needing.at[earlier];
        if (passed < stepEnded)
            unexplained.push_back(std::to_string(p) + ": word passed " + std::to_string((int)(stepEnded - passed)) +
                                  " ms before");
    }
    return unexplained;
}

std::string Describe(const SideResult& r) {
    return r.seen.report() + " | end=" + r.endLine + " | choice=" + (r.backAtChoice ? "1" : "0") +
           " title=" + (r.atTitle ? "1" : "0") + " | handles " + std::to_string(r.handlesLeft) + " blocks " +
           std::to_string(r.blocksLeft) + " | network line " + std::to_string(r.networkLineAt) +
           ", loads under lines " + std::to_string(r.loadsUnderLines);
}

// What the joining side reports after "end=", and its handles and blocks (without the screen log's lines).
struct ChildReport {
    std::string seen;  // the Seen part
    std::string endLine;
    bool atTitle = false;
    std::string leftovers;
};

ChildReport ParseReport(const std::string& line) {
    ChildReport report;
    const size_t end = line.find(" | end=");
    const size_t choice = line.find(" | choice=");
    const size_t handles = line.find(" | handles ");
    if (end == std::string::npos || choice == std::string::npos || handles == std::string::npos) return report;
    report.seen = line.substr(0, end);
    report.endLine = line.substr(end + 7, choice - end - 7);
    report.atTitle = line.find("title=1", choice) != std::string::npos;
    const size_t lines = line.find(" | network line ", handles);
    report.leftovers = line.substr(handles + 3, lines == std::string::npos ? std::string::npos : lines - handles - 3);
    return report;
}

// The one match record in the file at `path` played back in `game`: the playback says no line, meets every checksum
// the record kept and ends with its winner. `record` gets the record read, `played` what the playback showed (a
// Seen report; empty when it could not play).
void PlayRecordBack(GameStepper& game, const std::string& path, MatchRecord& record, std::string& played) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readWholeFile(path, bytes), "");
    int count = 0;
    ASSERT_EQ(countMatchRecords(bytes, count), "");
    ASSERT_EQ(count, 1);
    ASSERT_EQ(readMatchRecord(bytes, 1, record), "");
    std::vector<std::string> lines;
    auto playback = std::make_shared<Playback>(record, [&lines](const std::string& line) { lines.push_back(line); });
    std::shared_ptr<Scene> first =
        playback->start(game.loaderPointer(), [](const std::shared_ptr<Loader>& loader, bool, int, int, int) {
            return std::static_pointer_cast<Scene>(std::make_shared<SceneTitle>(loader));
        });
    std::shared_ptr<Match> match = std::static_pointer_cast<SceneGameMain>(first)->match();
    Seen seen;
    match->addObserver(std::make_shared<Watcher>(seen));
    game.startScene(first);
    first.reset();
    for (int f = 0; f < (int)record.frames + 600 && !match->ended(); ++f) {
        if (auto* round = dynamic_cast<SceneGameMain*>(game.controller().currentScene().get()))
            round->setDrawingEnabledForTesting(false);
        game.step(0, 0);
    }
    ASSERT_TRUE(match->ended());
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(playback->firstDifference(), -1);
    EXPECT_EQ(playback->checksums(), record.checksums);
    EXPECT_EQ(playback->winner(), record.winner);
    played = seen.report();
}

// ---- The joining side as a child process ----

// The child runs this program's NetplayGameChild test; the variable tells it the port and where to record. Its
// standard error comes to this program's.
class ChildSide {
public:
    // `program`: the other build's test program to join with ("": this one). `room`: the room's variable (its
    // code, "" for none), with `port` the meeting server's.
    ChildSide(int port, const std::string& recordPath, const Play& play, const std::string& program = "",
              const std::string& room = "")
        : run_("NetplayGameChild.PlaysItsSide", kChildVariable,
               withPlay(play, room, std::to_string(port) + "," + recordPath), nullptr, true, program) {
        SetEnvironmentVariableA(kChildPlayVariable, nullptr);
        SetEnvironmentVariableA(kChildRoomVariable, nullptr);
    }

    bool started() const { return run_.started(); }
    bool ended() const { return run_.ended(); }
    DWORD error() const { return run_.error(); }
    // Waits for the child to end (a child that has not ended within the bound is ended); its exit code.
    DWORD finish() {
        DWORD code = 99;
        run_.finish(kSideLimitMs + 60000, &code);
        return code;
    }
    // The child's line starting with "NETPLAY-SIDE ", without that start.
    std::string report() const { return run_.line("NETPLAY-SIDE "); }
    // The child's line starting with `start`, without it.
    std::string line(const std::string& start) const { return run_.line(start); }
    std::string output() const { return run_.output(); }

private:
    // The child reads its play (and its room) from variables of their own, set only while it starts.
    static std::string withPlay(const Play& play, const std::string& room, const std::string& value) {
        SetEnvironmentVariableA(kChildPlayVariable, play.text().c_str());
        SetEnvironmentVariableA(kChildRoomVariable, room.empty() ? nullptr : room.c_str());
        return value;
    }

    test_process::ChildRun run_;
};

}  // namespace

// The joining side, run only as the child of the two-process cases.
TEST(NetplayGameChild, PlaysItsSide) {
    char value[MAX_PATH + 16] = {};
    if (GetEnvironmentVariableA(kChildVariable, value, sizeof(value)) == 0) GTEST_SKIP() << "run by NetplayGameTest";
    Role role;
    role.host = false;
    const std::string text = value;
    const size_t comma = text.find(',');
    role.port = atoi(text.substr(0, comma).c_str());
    if (comma != std::string::npos) role.recordPath = text.substr(comma + 1);
    char play[200] = {};
    if (GetEnvironmentVariableA(kChildPlayVariable, play, sizeof(play)) > 0) role.play = Play::parse(play);
    char room[100] = {};
    if (GetEnvironmentVariableA(kChildRoomVariable, room, sizeof(room)) > 0) {
        std::istringstream in(room);
        int drop = 0;
        unsigned long silence = 0;
        in >> role.roomCode >> drop >> silence;
        role.room = true;
        role.dropProbes = drop != 0;
        role.serverSilenceMs = (uint32_t)silence;
    }
    SetAllowSecondInstance(1);  // the host's game runs on this machine too
    SetLibraryNoSound(role.play.sound ? 0 : 1);
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    resetOptionValues();
    const SideResult result = PlaySide(game, role, [](int) {});
    printf("NETPLAY-BITS %d\n", (int)(sizeof(void*) * 8));  // which build joined
    printf("NETPLAY-SIDE %s\n", Describe(result).c_str());
    printf("NETPLAY-PLAY %s\n", PlayFigures(result).text().c_str());
    printf("NETPLAY-TIMES %s\n", result.frames.timesText().c_str());
    printf("NETPLAY-IN-PLAY %s\n", result.frames.inPlay.c_str());
    printf("NETPLAY-HELD %s\n", result.frames.heldText().c_str());
    if (role.room) {
        printf("NETPLAY-ROOM path=%s server-gone-in-play=%d row=%s choice=%s\n", result.roomPath.c_str(),
               (int)result.serverGoneInPlay, result.pathRow.c_str(), result.networkLine.c_str());
    }
    fflush(stdout);
}

// One side of a versus between two machines, run only by tests/netns/versus.sh and tests/netns/home_routers.sh: each
// side this program under Wine in a network namespace of its own, so the match goes over the kernel's own network.
// KAVORIN_NETLINE_SIDE says "host PORT RECORD LINK" or "join ADDRESS PORT RECORD LINK" (LINK: udp, the game's default,
// or tcp, its -tcp), or, through a room of a meeting server, "host @SERVER:PORT RECORD udp" or
// "join CODE@SERVER:PORT RECORD udp". Both play at the game's own pace in rollback; the host says when it listens
// (NETLINE-LISTENING) or the room's code (NETLINE-ROOM), each side once its match has run 2 s (NETLINE-IN-PLAY), and
// each prints its match (NETPLAY-SIDE, compared by the script with the other's), its figures of play
// (NETLINE-FIGURES) and, in a room, the path it named and the margin's row that shows it (NETLINE-PATH,
// NETLINE-PATH-ROW), and whether it played on after the server had gone (NETLINE-SERVER-GONE-IN-PLAY).
TEST(NetplayGameLineSide, PlaysItsSideOverTheLine) {
    char value[MAX_PATH + 64] = {};
    if (GetEnvironmentVariableA("KAVORIN_NETLINE_SIDE", value, sizeof(value)) == 0)
        GTEST_SKIP() << "run by tests/netns/versus.sh";
    std::istringstream in(value);
    std::string mode;
    Role role;
    in >> mode;
    role.host = mode == "host";
    std::string target, link;
    in >> target;
    const size_t at = target.find('@');
    if (at != std::string::npos) {
        // A room: [CODE]@SERVER:PORT.
        const size_t colon = target.rfind(':');
        role.room = true;
        role.roomCode = target.substr(0, at);
        role.roomServer = target.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
        role.port = colon == std::string::npos || colon < at ? 0 : atoi(target.c_str() + colon + 1);
        in >> role.recordPath >> link;
        ASSERT_TRUE(role.host == role.roomCode.empty() && role.port > 0 && link == "udp")
            << "KAVORIN_NETLINE_SIDE: " << value;
        role.roomMade = [](const std::string& code) {
            printf("NETLINE-ROOM %s\n", code.c_str());
            fflush(stdout);
        };
    } else {
        if (!role.host) {
            role.address = target;
            in >> role.port;
        } else {
            role.port = atoi(target.c_str());
        }
        in >> role.recordPath >> link;
    }
    ASSERT_TRUE((mode == "host" || mode == "join") && (link == "udp" || link == "tcp") && !in.fail())
        << "KAVORIN_NETLINE_SIDE: " << value;
    bool toldInPlay = false;
    role.duringMatch = [&toldInPlay](int matchFrame) {
        if (toldInPlay || matchFrame < 120) return;
        toldInPlay = true;
        printf("NETLINE-IN-PLAY %d\n", matchFrame);
        fflush(stdout);
    };
    role.play.tcp = link == "tcp";
    role.everyAddress = true;
    role.play.paced = true;
    role.play.delay = -1;  // the game's own choice
    SetLibraryNoSound(1);  // see Play::sound
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    resetOptionValues();
    const SideResult result = PlaySide(game, role, [](int port) {
        printf("NETLINE-LISTENING %d\n", port);
        fflush(stdout);
    });
    printf("NETPLAY-SIDE %s\n", Describe(result).c_str());
    printf("NETPLAY-PLAY %s\n", PlayFigures(result).text().c_str());
    // Play: from the first frame run in play to the last; the session: from its first frame to its last.
    const FrameTimes& frames = result.frames;
    size_t first = frames.inPlay.find('1'), last = frames.inPlay.rfind('1');
    const double playMs = first != std::string::npos && last > first ? frames.at[last] - frames.at[first] : 0;
    const size_t playFrames = first != std::string::npos ? last - first + 1 : 0;
    const double sessionMs = frames.at.size() > 1 ? frames.at.back() - frames.at.front() : 0;
    printf("NETLINE-FIGURES play_ms %.0f play_frames %zu held_in_play %zu session_ms %.0f round_trip_ms %u\n", playMs,
           playFrames, frames.held.size(), sessionMs, result.roundTripMs);
    if (role.room) {
        printf("NETLINE-PATH %s\n", result.roomPath.c_str());
        printf("NETLINE-PATH-ROW %s\n", result.pathRow.c_str());
        if (result.serverGoneInPlay) printf("NETLINE-SERVER-GONE-IN-PLAY\n");
    }
    fflush(stdout);
    const Seen& seen = result.seen;
    EXPECT_EQ(seen.matches, 1);
    EXPECT_TRUE(seen.winner == 0 || seen.winner == 1) << "winner " << seen.winner;
    for (int s = 0; s < 2; ++s) EXPECT_GT(seen.pieces[s], 20) << "side " << s;
    EXPECT_GE(seen.checksums.size(), 10u);
    EXPECT_EQ(result.endLine, role.host ? "you left" : "opponent left");
    EXPECT_TRUE(result.atTitle);
    EXPECT_EQ(result.handlesLeft, 0);
    EXPECT_EQ(result.blocksLeft, 0);
}

namespace {

class NetplayGameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);  // for the relay's and the cases' plain sockets
        SetLibraryNoSound(1);  // as the joining side unless a case's play has sound (Play::sound)
        game_ = std::make_unique<GameStepper>(ResourceTree::kFolders);
        ASSERT_TRUE(game_->started());
        resetOptionValues();
    }
    void TearDown() override {
        if (game_) {
            game_->idle(3);
            EXPECT_EQ(NetLiveHandles(), 0) << "network handles left behind";
        }
        game_.reset();
        SetLibraryNoSound(0);  // the other suites of this program have sound
        relay_.reset();
        WSACleanup();
    }

    // This side's game started again with sound, for a case whose play has it.
    void RestartWithSound() {
        game_.reset();
        SetLibraryNoSound(0);
        game_ = std::make_unique<GameStepper>(ResourceTree::kFolders);
        ASSERT_TRUE(game_->started());
        resetOptionValues();
    }

    // A whole session: this process hosts (through a relay when one is given: `makeRelay` gets the host's port and
    // returns the port the child joins), the child joins. The host's result; the child's report line in `theirs`.
    SideResult PlayBoth(Role host, const std::function<int(int hostPort)>& makeRelay, const std::string& childRecord,
                        std::string& theirs) {
        host.host = true;
        std::unique_ptr<ChildSide> child;
        host.otherSideGone = [&child] { return child && child->ended(); };
        const SideResult ours = PlaySide(*game_, host, [&](int port) {
            const int joinPort = makeRelay ? makeRelay(port) : port;
            child = std::make_unique<ChildSide>(joinPort, childRecord, host.play, childProgram_);
        });
        if (!child || !child->started()) {
            ADD_FAILURE() << "the joining side did not start" << (child ? ": error " + std::to_string(child->error()) : "");
            return ours;
        }
        EXPECT_EQ(child->finish(), 0u) << child->output();
        theirs = child->report();
        EXPECT_FALSE(theirs.empty()) << child->output();
        theirBits_ = atoi(child->line("NETPLAY-BITS ").c_str());
        theirPlay_ = PlayFigures::parse(child->line("NETPLAY-PLAY "));
        theirFrames_ = FrameTimes::parse(child->line("NETPLAY-TIMES "), child->line("NETPLAY-IN-PLAY "),
                                         child->line("NETPLAY-HELD "));
        return ours;
    }


    // Each side's record (`records`: the host's, the joining side's) played back in a fresh runtime gives the live
    // match `live` (a Seen report), and the two records are the same match. The records are deleted.
    void ExpectRecordsPlayBack(const std::string records[2], const std::string& live) {
        game_.reset();
        game_ = std::make_unique<GameStepper>(ResourceTree::kFolders);
        ASSERT_TRUE(game_->started());
        MatchRecord kept[2];
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "the host's record" : "the joining side's record");
            std::string played;
            PlayRecordBack(*game_, records[side], kept[side], played);
            EXPECT_EQ(played, live) << "the playback is not the live match";
            DeleteFileA(records[side].c_str());
        }
        // Both machines kept the same match.
        std::vector<uint8_t> chunks[2];
        for (int side = 0; side < 2; ++side) appendMatchChunk(kept[side], chunks[side]);
        EXPECT_EQ(chunks[0], chunks[1]);
    }

    // A whole session through a room of a meeting server run in this process: this process hosts and is told the
    // code, the child joins by it. `stopServerAt` (a match frame, 0: never) stops the server in the middle of the
    // match. `host` is made the room's host (its port the server's). The host's result; the child's report line in
    // `theirs`, its room line in `theirRoom`.
    SideResult PlayRoom(Role& host, const std::string& childRecord, int stopServerAt, std::string& theirs,
                        std::string& theirRoom) {
        // A stepped game on a busy machine may stand still for seconds while it loads a scene: the server (in this
        // process) waits for its players as they wait for each other.
        meet::ServerOptions serverOptions;
        serverOptions.silenceMs = 120000;
        auto server = std::make_unique<meet_test::ServerThread>(serverOptions);
        host.host = true;
        host.room = true;
        host.port = server->port();
        std::unique_ptr<ChildSide> child;
        host.otherSideGone = [&child] { return child && child->ended(); };
        host.roomMade = [&](const std::string& code) {
            const std::string room = code + " " + (host.dropProbes ? "1" : "0") + " " + std::to_string(host.serverSilenceMs);
            child = std::make_unique<ChildSide>(host.port, childRecord, host.play, childProgram_, room);
        };
        if (stopServerAt > 0) {
            host.duringMatch = [&](int frame) {
                if (frame >= stopServerAt) server.reset();
            };
        }
        const SideResult ours = PlaySide(*game_, host, [](int) {});
        if (!child || !child->started()) {
            ADD_FAILURE() << "the joining side did not start" << (child ? ": error " + std::to_string(child->error()) : "");
            return ours;
        }
        EXPECT_EQ(child->finish(), 0u) << child->output();
        theirs = child->report();
        theirRoom = child->line("NETPLAY-ROOM ");
        EXPECT_FALSE(theirs.empty()) << child->output();
        if (server) {
            EXPECT_EQ(server->counts().garbage, 0u) << server->allLines();
        }
        return ours;
    }

    // PlayBoth through a relay (kept in relay_) that delays each way by half of `roundTripMs`, give or take
    // `jitterMs` drawn from `seed`.
    SideResult PlayThroughRelay(const Role& host, int roundTripMs, int jitterMs, uint32_t seed,
                                const std::string& childRecord, std::string& theirs) {
        Relay::Options options;
        options.roundTripMs = roundTripMs;
        options.jitterMs = jitterMs;
        options.seed = seed;
        Role relayed = host;
        relayed.play.tcp = true;  // the relay carries a stream
        return PlayBoth(relayed, [&](int port) {
            relay_ = std::make_unique<Relay>(port, options);
            return relay_->port();
        }, childRecord, theirs);
    }

    std::unique_ptr<GameStepper> game_;
    std::unique_ptr<Relay> relay_;
    std::string childProgram_;  // the joining side's program: "" for this one, else the other build's
    int theirBits_ = 0;         // the joining side's pointer size in bits, from the last PlayBoth
    PlayFigures theirPlay_;  // the joining side's, from the last PlayBoth
    FrameTimes theirFrames_;  // the joining side's (paced), from the last PlayBoth
};

// The match really played on the machine that saw `seen`.
void ExpectPlayed(const Seen& seen) {
    EXPECT_EQ(seen.matches, 1);
    EXPECT_TRUE(seen.winner == 0 || seen.winner == 1) << "winner " << seen.winner;
    for (int s = 0; s < 2; ++s) {
        EXPECT_GT(seen.pieces[s], 20) << "side " << s;
        EXPECT_GT(seen.clears[s], 0) << "side " << s;
    }
    EXPECT_GT(seen.garbage[0] + seen.garbage[1], 0);
    EXPECT_GT(seen.skills[0] + seen.skills[1], 0);
    EXPECT_GE(seen.checksums.size(), 10u);
}

}  // namespace

using NetplayGameTest = NetplayGameFixture;

// A fixed match in lockstep to a winner, directly and through relays that delay, join and split at random: the
// same match each time on both machines; and each side's match record of the direct match, played back in a
// fresh runtime, gives the winner and every checksum of the live match.
TEST_F(NetplayGameTest, AMatchInLockstepDirectAndThroughARelayAndItsRecordsPlayBack) {
    const std::string records[2] = {TempPath("kavorin-netplay-1P.rec"), TempPath("kavorin-netplay-2P.rec")};
    const struct {
        const char* name;
        uint32_t relaySeed;  // 0: no relay
    } cases[] = {
        {"direct", 0},
        {"through a relay, seed 7", 7},
    };
    // Both sides with sound: the case checks that nothing, sounds included, is loaded under the screen log's lines.
    RestartWithSound();
    std::string direct;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Role host;
        host.play.lockstep = true;
        host.play.sound = true;
        std::unique_ptr<Relay> relay;
        std::function<int(int)> makeRelay;
        if (c.relaySeed != 0) {
            host.play.tcp = true;  // the relay carries a stream
            makeRelay = [&](int port) {
                Relay::Options options;
                options.seed = c.relaySeed;
                relay = std::make_unique<Relay>(port, options);
                return relay->port();
            };
        } else {
            host.recordPath = records[0];
        }
        std::string theirs;
        const SideResult ours = PlayBoth(host, makeRelay, c.relaySeed == 0 ? records[1] : "", theirs);
        const std::string mine = Describe(ours);
        SCOPED_TRACE("host: " + mine);
        SCOPED_TRACE("joining side: " + theirs);
        ExpectPlayed(ours.seen);
        EXPECT_TRUE(ours.backAtChoice);
        EXPECT_TRUE(ours.atTitle);
        EXPECT_EQ(ours.endLine, "you left");
        EXPECT_EQ(ours.handlesLeft, 0);
        EXPECT_EQ(ours.blocksLeft, 0);
        // The same match on both machines: winner, frames, counts and every checksum; the joining side heard the
        // host leave, went to its title and left nothing behind.
        // The choice's network line stands on the screen log's last line (the choice's caption lies under the
        // first), and no line stays over a loading screen.
        const std::string lines = " | network line " + std::to_string(kScreenLogLastLine) + ", loads under lines 0";
        EXPECT_EQ(ours.networkLineAt, kScreenLogLastLine);
        EXPECT_EQ(ours.choiceHints, "");
        EXPECT_EQ(ours.loadsUnderLines, 0);
        EXPECT_EQ(theirs,
                  ours.seen.report() + " | end=opponent left | choice=1 title=1 | handles 0 blocks 0" + lines);
        if (c.relaySeed == 0) {
            // A match shows the connection in its margin: the round trip, and in lockstep no frame run again.
            unsigned long trip = 0, again = 99, loss = 101;
            char tail[8] = "";
            ASSERT_EQ(sscanf(ours.connectionRows.c_str(), "NET %lums RB %lu LOSS %lu%1s", &trip, &again, &loss, tail), 4)
                << "connection rows: '" << ours.connectionRows << "'";
            EXPECT_STREQ(tail, "%");
            EXPECT_EQ(again, 0u);
            EXPECT_LE(loss, 100u);
            direct = ours.seen.report();
        } else {
            EXPECT_GT(relay->pieces(), 200u);
            EXPECT_EQ(ours.seen.report(), direct) << "the relay changed the match";
            EXPECT_TRUE(ours.leftWithClosePending) << "the leave waited for the stream's close";
        }
    }

    ExpectRecordsPlayBack(records, direct);
}

// A match through a room of the meeting server, on the direct path (at the game's pace) and through the server, in
// lockstep to its result: both machines see the same match and the margin says the path. On the direct path the server
// is stopped in the middle of the match; both clients give it up while the match plays on, and the match goes on to
// its result. The records of the two matches are the same byte for byte on each side, and play back.
TEST_F(NetplayGameTest, AMatchThroughARoomDirectWithTheServerStoppedAndRelayedGivesTheSameRecords) {
    const struct {
        const char* name;
        bool dropProbes;
        int stopServerAt;
        const char* path;
        const char* row;
    } cases[] = {
        {"direct", false, kMidMatchFrame, "direct", "DIRECT"},
        {"relayed", true, 0, "through the server", "VIA SERVER"},
    };
    std::string records[2][2];
    std::string reports[2];
    for (int i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        for (int side = 0; side < 2; ++side)
            records[i][side] = TempPath(std::string("kavorin-room-") + c.name + (side == 0 ? "-1P.rec" : "-2P.rec"));
        Role host;
        host.play.lockstep = true;
        // Paced where the server stops, so that the match outlives the clients' wait for a silent server; the
        // relayed match steps as fast as the two games can.
        host.play.paced = c.stopServerAt > 0;
        host.dropProbes = c.dropProbes;
        // The clients give up a stopped server within the match. The relayed match is not about a silent server:
        // its clients wait for it as the stepped games wait for each other.
        host.serverSilenceMs = c.stopServerAt > 0 ? 1000 : 120000;
        host.recordPath = records[i][0];
        std::string theirs, theirRoom;
        const SideResult ours = PlayRoom(host, records[i][1], c.stopServerAt, theirs, theirRoom);
        SCOPED_TRACE("host: " + Describe(ours));
        SCOPED_TRACE("joining side: " + theirs + " | " + theirRoom);
        ExpectPlayed(ours.seen);
        EXPECT_TRUE(ours.backAtChoice);
        EXPECT_TRUE(ours.atTitle);
        EXPECT_EQ(ours.endLine, "you left");
        EXPECT_EQ(ours.handlesLeft, 0);
        EXPECT_EQ(ours.blocksLeft, 0);
        const ChildReport report = ParseReport(theirs);
        EXPECT_EQ(report.seen, ours.seen.report());
        EXPECT_EQ(report.endLine, "opponent left");
        EXPECT_TRUE(report.atTitle);
        EXPECT_EQ(ours.roomPath, c.path);
        EXPECT_EQ(ours.pathRow, c.row);
        // The choice's line says the path as the margin's row does.
        EXPECT_EQ(ours.networkLine, std::string("NETWORK VERSUS (YOU ARE 1P)  DELAY 2 FRAMES  ") + c.row);
        EXPECT_EQ(theirRoom, std::string("path=") + c.path + " server-gone-in-play=" + (c.stopServerAt > 0 ? "1" : "0") +
                                 " row=" + c.row + " choice=NETWORK VERSUS (YOU ARE 2P)  DELAY 2 FRAMES  " + c.row);
        EXPECT_EQ(ours.serverGoneInPlay, c.stopServerAt > 0);
        reports[i] = ours.seen.report();
    }
    EXPECT_EQ(reports[0], reports[1]) << "the path changed the match";
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "the host's records" : "the joining side's records");
        std::vector<uint8_t> bytes[2];
        for (int i = 0; i < 2; ++i) ASSERT_EQ(readWholeFile(records[i][side], bytes[i]), "");
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]) << "the records differ";
        DeleteFileA(records[1][side].c_str());
    }
    ExpectRecordsPlayBack(records[0], reports[0]);
}

// A match through a room's server (the probes thrown away) whose server stops in the middle of the match: both
// machines end it with the line that names the server, show it and go back to their titles, leaving nothing behind.
TEST_F(NetplayGameTest, ARelayedMatchThroughARoomEndsOnBothSidesWhenTheServerStops) {
    Role host;
    host.play.lockstep = true;
    host.play.paced = true;
    host.dropProbes = true;
    host.serverSilenceMs = 1000;
    std::string theirs, theirRoom;
    const SideResult ours = PlayRoom(host, "", kMidMatchFrame, theirs, theirRoom);
    SCOPED_TRACE("host: " + Describe(ours));
    SCOPED_TRACE("joining side: " + theirs + " | " + theirRoom);
    const std::string line = "connection lost: the meeting server 127.0.0.1:" + std::to_string(host.port) + " is gone";
    EXPECT_EQ(ours.roomPath, "through the server");
    EXPECT_EQ(ours.seen.matches, 0);
    EXPECT_EQ(ours.endLine, line);
    EXPECT_TRUE(ours.atTitle);
    EXPECT_EQ(ours.handlesLeft, 0);
    EXPECT_EQ(ours.blocksLeft, 0);
    const ChildReport report = ParseReport(theirs);
    EXPECT_EQ(report.endLine, line);
    EXPECT_TRUE(report.atTitle);
    EXPECT_EQ(report.leftovers, "handles 0 blocks 0");
    EXPECT_EQ(theirRoom.rfind("path=through the server ", 0), 0u);
}

// ---- Through a relay that delays ----

// The match ended the same on both machines (winner, frames, counts, every 60-frame checksum), the host left at
// the character choice after it, the joining side heard it, and neither left anything behind.
void ExpectTheSameMatchToTheEnd(const SideResult& ours, const std::string& theirs) {
    const ChildReport report = ParseReport(theirs);
    EXPECT_EQ(ours.seen.matches, 1);
    EXPECT_TRUE(ours.seen.winner == 0 || ours.seen.winner == 1) << "winner " << ours.seen.winner;
    EXPECT_GE(ours.seen.checksums.size(), 10u);
    EXPECT_EQ(report.seen, ours.seen.report()) << "the two machines saw different matches";
    EXPECT_TRUE(ours.backAtChoice);
    EXPECT_EQ(ours.endLine, "you left");
    EXPECT_EQ(report.endLine, "opponent left");
    EXPECT_TRUE(ours.atTitle);
    EXPECT_TRUE(report.atTitle);
    EXPECT_EQ(ours.handlesLeft, 0);
    EXPECT_EQ(ours.blocksLeft, 0);
    EXPECT_EQ(report.leftovers, "handles 0 blocks 0");
}

// Through a relay with a round trip and 15 ms of jitter each way, the games as fast as they can step, the delay the
// game's own choice: the same match on both machines, and each side's record plays back to it (the two records the
// same).
class NetplayRelayRoundTripTest : public NetplayGameFixture, public ::testing::WithParamInterface<int> {};

TEST_P(NetplayRelayRoundTripTest, BothMachinesPlayTheSameMatchAndTheirRecordsPlayItBack) {
    const int roundTrip = GetParam();
    const std::string records[2] = {TempPath("kavorin-relay-1P.rec"), TempPath("kavorin-relay-2P.rec")};
    Role host;
    host.recordPath = records[0];
    host.play.delay = -1;  // the game's own choice
    std::string theirs;
    const SideResult ours = PlayThroughRelay(host, roundTrip, 15, 1000u + (uint32_t)roundTrip, records[1], theirs);
    SCOPED_TRACE("host: " + Describe(ours) + " | " + PlayFigures(ours).text());
    SCOPED_TRACE("joining side: " + theirs + " | " + theirPlay_.text());
    ASSERT_TRUE(relay_);
    // Played by both sides (the players steer worse the longer the delay: rows cleared and skills are not sure).
    for (int s = 0; s < 2; ++s) EXPECT_GT(ours.seen.pieces[s], 20) << "side " << s;
    ExpectTheSameMatchToTheEnd(ours, theirs);
    // The relay delayed: the host measured at least the round trip, less the jitter's pull both ways.
    EXPECT_GE((int)ours.roundTripMs + 30, roundTrip);
    ExpectRecordsPlayBack(records, ours.seen.report());
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, NetplayRelayRoundTripTest, ::testing::Values(0, 50, 100, 150),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "RoundTrip" + std::to_string(info.param) + "ms";
                         });

using NetplayRelayTest = NetplayGameFixture;

// Both games at their own pace through a steady relay of 100 ms (jitter 15): on its own machine a side's piece
// moves the expected number of frames after its key (from the frame whose pass read the key to the first frame
// that shows the move, both counted), on both machines, and in rollback no frame of play is held. Each mode is a
// case of its own: a paced match takes minutes, and the two then run side by side.
struct PacedModeCase {
    const char* name;
    bool lockstep;
    int delay;
    int moveFrames;  // frames from a key to its move on the side's own screen
};

class NetplayRelayPacedTest : public NetplayGameFixture, public ::testing::WithParamInterface<PacedModeCase> {};

TEST_P(NetplayRelayPacedTest, AtA100MsRoundTripOwnPieceAnswersInItsFrames) {
    const PacedModeCase& c = GetParam();
    SCOPED_TRACE(c.name);
    Role host;
    host.play.paced = true;
    host.play.lockstep = c.lockstep;
    host.play.delay = c.delay;
    std::string theirs;
    const SideResult ours = PlayThroughRelay(host, 100, 15, 77, "", theirs);
    const PlayFigures mine(ours);
    SCOPED_TRACE("host: " + Describe(ours) + " | " + mine.text());
    SCOPED_TRACE("joining side: " + theirs + " | " + theirPlay_.text());
    ExpectTheSameMatchToTheEnd(ours, theirs);
    const PlayFigures* both[] = {&mine, &theirPlay_};
    for (const PlayFigures* figures : both) {
        SCOPED_TRACE(figures == &mine ? "host" : "joining side");
        ASSERT_EQ(figures->moveFrames.size(), 1u) << "moves answered in more than one way";
        EXPECT_EQ(figures->moveFrames.begin()->first, c.moveFrames);
        EXPECT_GT(figures->moveFrames.begin()->second, 50);
        EXPECT_EQ(figures->unexplainedMoves, 0);
    }
    if (c.lockstep) return;
    // In rollback a side guesses the other's words for 12 frames (144 ms at the pace), so no frame of play waits
    // for a word that had come.
    EXPECT_GT(ours.frames.at.size(), 1000u);
    EXPECT_GT(theirFrames_.at.size(), 1000u);
    ASSERT_TRUE(relay_ != nullptr);
    const std::vector<std::string> mineHadTime = HeldWithTheWordThere(ours.frames, 0, *relay_);
    const std::vector<std::string> theirsHadTime = HeldWithTheWordThere(theirFrames_, 1, *relay_);
    EXPECT_TRUE(mineHadTime.empty()) << "the host held frames " << testing::PrintToString(mineHadTime);
    EXPECT_TRUE(theirsHadTime.empty()) << "the joining side held frames " << testing::PrintToString(theirsHadTime);
    printf("at 100 ms: frames held in play %d and %d (%zu and %zu of them with the word there), at "
           "the round's end %d and %d, longest step %d ms and %d ms (host, joining side)\n",
           mine.heldInPlay, theirPlay_.heldInPlay, mineHadTime.size(), theirsHadTime.size(), mine.heldAtRoundEnd,
           theirPlay_.heldAtRoundEnd, mine.longestStepMs, theirPlay_.longestStepMs);
}

INSTANTIATE_TEST_SUITE_P(Modes, NetplayRelayPacedTest,
                         ::testing::Values(PacedModeCase{"rollback, the default local delay (1)", false, -1, 2},
                                           PacedModeCase{"lockstep, delay 2", true, 2, 3}),
                         [](const ::testing::TestParamInfo<PacedModeCase>& info) {
                             return info.param.lockstep ? std::string("LockstepDelay2") : std::string("Rollback");
                         });

// The joining side's word changes at every frame, the worst case for a side that guesses the other's word from
// its last, both games at their pace through 100 ms: the host puts its match back again and again, and the two
// stay in step to the end.
TEST_F(NetplayRelayTest, AWordThatChangesEveryFrameKeepsBothInStep) {
    Role host;
    host.play.busyWords = true;
    host.play.paced = true;
    std::string theirs;
    const SideResult ours = PlayThroughRelay(host, 100, 15, 5, "", theirs);
    SCOPED_TRACE("host: " + Describe(ours) + " | " + PlayFigures(ours).text());
    SCOPED_TRACE("joining side: " + theirs + " | " + theirPlay_.text());
    ExpectTheSameMatchToTheEnd(ours, theirs);
    // The case's premise: the joining side's word did change at nearly every frame.
    EXPECT_GT(theirPlay_.words, 1000);
    EXPECT_GT(theirPlay_.wordChanges * 10, theirPlay_.words * 9);
    // The host puts its match back for many of its frames (words that come together take one put-back, and on a
    // busy machine more of them come together: one put-back in 5.2 frames was seen at a load of 80), far more
    // often than the joining side, whose guesses of the host's word hold for several frames; each put-back runs
    // again the frames since the wrong guess, never more than a side may guess.
    const PlayFigures mine(ours);
    EXPECT_GT(mine.counters.rollbacks * 10, (uint32_t)ours.seen.frames);
    EXPECT_GT(mine.counters.rollbacks, 2 * theirPlay_.counters.rollbacks);
    EXPECT_GE(mine.counters.framesRunAgain, (uint64_t)mine.counters.rollbacks);
    EXPECT_GE(mine.counters.mostRunAgain, 2u);
    EXPECT_LE(mine.counters.mostRunAgain, (uint32_t)netplay::kRollbackFrames);
}

// The relay holds all traffic for a while in the middle of a match, both games at their own pace through 50 ms
// (jitter 15): 300 ms, both hold and then catch up, still in step; until both have held (however slow the machine),
// the same; 2 s, both show WAITING on the way; until both give up, both end as disconnected with the silence rule's
// line and go to the title.
struct HiccupCase {
    const char* name;
    uint32_t holdMs;  // 0: until the case's condition (both held, or both gave up)
    bool disconnects;
};

class NetplayRelayHiccupTest : public NetplayGameFixture, public ::testing::WithParamInterface<HiccupCase> {};

TEST_P(NetplayRelayHiccupTest, BothHoldAndCatchUpOrEndWithTheLine) {
    const HiccupCase& c = GetParam();
    // A hold until both held ends there; this bound only turns a side that never holds into a failure (under the
    // 120 s silence limit of the cases that do not disconnect).
    constexpr double kHeldBoundMs = 90000;
    int heldAt = -1;
    double heldFromMs = 0;
    bool hostHeld = false;
    bool releasedWhenBothHeld = false;
    HANDLE joiningHeld = nullptr;
    Role host;
    host.play.paced = true;
    host.play.delay = -1;
    if (c.disconnects) host.play.silenceLimitMs = 0;  // the game's own rule
    host.duringMatch = [&](int matchFrame) {
        if (matchFrame >= kMidMatchFrame && heldAt < 0) {
            heldAt = matchFrame;
            heldFromMs = Relay::NowMs();
            if (c.holdMs > 0) {
                relay_->hold(c.holdMs);
            } else {
                if (!c.disconnects)
                    joiningHeld = CreateEventA(nullptr, TRUE, FALSE, HeldEventName(relay_->port()).c_str());
                relay_->holdUntilReleased();
            }
            return;
        }
        if (joiningHeld == nullptr || heldAt < 0 || releasedWhenBothHeld) return;
        // The step before this one was held for the other side's words.
        netplay::Session* session = currentNetplaySession();
        if (game_->session().held && session != nullptr && session->engine() != nullptr &&
            session->engine()->holdReason() == netplay::HoldReason::kWords)
            hostHeld = true;
        const bool bothHeld = hostHeld && WaitForSingleObject(joiningHeld, 0) == WAIT_OBJECT_0;
        if (bothHeld || Relay::NowMs() - heldFromMs > kHeldBoundMs) {
            releasedWhenBothHeld = bothHeld;
            relay_->release();
            CloseHandle(joiningHeld);
            joiningHeld = nullptr;
        }
    };
    std::string theirs;
    const SideResult ours = PlayThroughRelay(host, 50, 15, 11, "", theirs);
    if (joiningHeld != nullptr) CloseHandle(joiningHeld);
    const PlayFigures mine(ours);
    SCOPED_TRACE("host: " + Describe(ours) + " | " + mine.text());
    SCOPED_TRACE("joining side: " + theirs + " | " + theirPlay_.text());
    ASSERT_TRUE(relay_);
    EXPECT_EQ(heldAt, kMidMatchFrame) << "the match did not get under way";
    if (c.disconnects) {
        const std::string line = "disconnected: nothing from the other side for 10 s";
        const ChildReport report = ParseReport(theirs);
        EXPECT_EQ(ours.endLine, line);
        EXPECT_EQ(report.endLine, line);
        EXPECT_EQ(ours.seen.matches, 0);
        EXPECT_TRUE(ours.atTitle);
        EXPECT_TRUE(report.atTitle);
        EXPECT_EQ(ours.handlesLeft, 0);
        EXPECT_EQ(ours.blocksLeft, 0);
        EXPECT_EQ(report.leftovers, "handles 0 blocks 0");
        // Neither gave up before 10 s had passed since the relay last passed it anything (the sides' clock ticks
        // coarser than the relay's: a few milliseconds are its grain, not an early end).
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "host" : "joining side");
            ASSERT_GT(relay_->closedAtMs(side), 0.0) << "the side never closed its connection";
            EXPECT_GE(relay_->closedAtMs(side) - relay_->lastPassedToMs(side), 10000.0 - 20.0);
        }
        return;
    }
    EXPECT_EQ(relay_->holdsEnded(), 1);
    ExpectTheSameMatchToTheEnd(ours, theirs);
    // A side holds once the hiccup outlasts the frames it may guess (R, and the frames its words are ahead by). On a
    // busy machine whose frames run slower than that allows, a short hiccup passes within them, rightly unheld: then
    // the case says so and the hold until both held checks them.
    const int slowestUnheld = c.holdMs > 0 ? (int)c.holdMs / (netplay::kRollbackFrames + 3) : 0;
    if (c.holdMs == 0) {
        EXPECT_TRUE(releasedWhenBothHeld) << "the hold outlasted " << kHeldBoundMs << " ms without both sides holding";
    }
    if (c.holdMs == 0 || (mine.longestStepMs < slowestUnheld && theirPlay_.longestStepMs < slowestUnheld)) {
        EXPECT_GT(mine.heldInPlay, 0);
        EXPECT_GT(theirPlay_.heldInPlay, 0);
    } else {
        printf("Hold%s: the hold checks were skipped: a step took %d ms (host) or %d ms (joining side), %d ms or "
               "more lets the hiccup pass within the frames a side may guess\n",
               c.name, mine.longestStepMs, theirPlay_.longestStepMs, slowestUnheld);
    }
    if (c.holdMs >= 2000) {
        // A frame held kWaitingMarkMs shows WAITING. A side that guessed through most of the hiccup on frames that
        // ran slow may have held less: then the case says so. On a machine whose steps ran fast enough each side held
        // longer (the hiccup less the frames it may guess, and the two steps at the ends of the hold that the
        // measure leaves out). The sides' clock ticks coarser than the relay's: a grain more.
        constexpr int kGrainMs = 50;
        const int heldEnough = (int)netplay::kWaitingMarkMs + kGrainMs;
        const int slowestHeldEnough = ((int)c.holdMs - heldEnough) / (netplay::kRollbackFrames + 3 + 2);
        const PlayFigures* both[] = {&mine, &theirPlay_};
        for (const PlayFigures* side : both) {
            SCOPED_TRACE(side == &mine ? "host" : "joining side");
            if (mine.longestStepMs < slowestHeldEnough && theirPlay_.longestStepMs < slowestHeldEnough) {
                EXPECT_GE(side->longestHeldMs, heldEnough);
            }
            if (side->longestHeldMs >= heldEnough) {
                EXPECT_TRUE(side->sawWaiting) << "a frame held " << side->longestHeldMs << " ms";
            } else {
                printf("Hold%s: the WAITING check was skipped for the %s: it held a frame %d ms at most (a step "
                       "took %d ms), %d ms shows it\n",
                       c.name, side == &mine ? "host" : "joining side", side->longestHeldMs, side->longestStepMs,
                       (int)netplay::kWaitingMarkMs);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hiccups, NetplayRelayHiccupTest,
                         ::testing::Values(HiccupCase{"300ms", 300, false},
                                           HiccupCase{"UntilBothHeld", 0, false}, HiccupCase{"2s", 2000, false},
                                           HiccupCase{"UntilBothGiveUp", 0, true}),
                         [](const ::testing::TestParamInfo<HiccupCase>& info) {
                             return std::string("Hold") + info.param.name;
                         });

// The controls: one change to the host's match state, once at match frame 100, is caught at the next check point
// on both machines, which both name; both go to the title, and the host writes its record beside the log.
class NetplayGameControlTest : public NetplayGameFixture, public ::testing::WithParamInterface<Change> {};

TEST_P(NetplayGameControlTest, OneChangeOnOneMachineIsCaughtAsOutOfStep) {
    Role host;
    host.play.lockstep = true;  // a put-back in rollback would undo the change
    host.change = GetParam();
    SCOPED_TRACE(std::string("changed: ") + ChangeName(host.change));
    const std::string records[2] = {TempPath("netplay-out-of-step-1P.rec"), TempPath("netplay-out-of-step-2P.rec")};
    for (const std::string& path : records) DeleteFileA(path.c_str());
    std::string theirs;
    const SideResult ours = PlayBoth(host, nullptr, "", theirs);
    SCOPED_TRACE("host: " + Describe(ours));
    SCOPED_TRACE("joining side: " + theirs);
    ASSERT_GT(ours.changedAt, 0u) << "the match never reached frame " << kMidMatchFrame;
    // The first check point after the change: the checksum after that frame covers it.
    const uint32_t expected = (ours.changedAt / netplay::kCheckInterval + 1) * netplay::kCheckInterval;
    const std::string line = "out of step at frame " + std::to_string(expected);
    EXPECT_EQ(ours.endLine, line);
    const ChildReport report = ParseReport(theirs);
    EXPECT_EQ(report.endLine, line);
    EXPECT_TRUE(ours.atTitle);
    EXPECT_TRUE(report.atTitle);
    EXPECT_EQ(ours.handlesLeft, 0);
    EXPECT_EQ(report.leftovers, "handles 0 blocks 0");
    // Both machines wrote the match so far, to be compared: a match quit where the two parted.
    for (const std::string& path : records) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(readWholeFile(path, bytes), "");
        MatchRecord record;
        ASSERT_EQ(readMatchRecord(bytes, 1, record), "");
        EXPECT_EQ(record.winner, -1);
        EXPECT_GT(record.frames, (uint32_t)kMidMatchFrame);
        DeleteFileA(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, NetplayGameControlTest,
                         ::testing::Values(Change::kField, Change::kPiece, Change::kSkill, Change::kRandom));

// The other side gone wrong, through the relay: each case ends with its line on both machines, both reach the
// title, and neither leaves a network handle or a tracked block behind.
struct EndCase {
    const char* name;
    Relay::Fault fault;
    bool midMatch;         // set off at match frame 100 (else the greeting is changed)
    const char* hostLine;  // the start of the host's line
    const char* joinLine;
};

class NetplayGameEndTest : public NetplayGameFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(NetplayGameEndTest, TheOtherSideGoneWrongEndsWithItsLine) {
    const EndCase& c = GetParam();
    SCOPED_TRACE(c.name);
    std::unique_ptr<Relay> relay;
    int triggeredAt = -1;
    Role host;
    if (c.midMatch) {
        host.duringMatch = [&](int matchFrame) {
            if (matchFrame >= kMidMatchFrame && triggeredAt < 0) {
                triggeredAt = matchFrame;
                relay->trigger();
            }
        };
    }
    std::string theirs;
    host.play.tcp = true;  // the relay carries a stream
    const SideResult ours = PlayBoth(host, [&](int port) {
        Relay::Options options;
        options.fault = c.fault;
        relay = std::make_unique<Relay>(port, options);
        return relay->port();
    }, "", theirs);
    SCOPED_TRACE("host: " + Describe(ours));
    SCOPED_TRACE("joining side: " + theirs);
    ASSERT_TRUE(relay);
    EXPECT_TRUE(relay->faultDone());
    if (c.midMatch) {
        EXPECT_EQ(triggeredAt, kMidMatchFrame) << "the match did not get under way";
        EXPECT_EQ(ours.seen.matches, 0);
    }
    std::string hostLine = c.hostLine;
    if (c.fault == Relay::Fault::kWrongVersion) {
        hostLine += " (ours " + std::to_string(kMatchRulesVersion) + ", theirs " + std::to_string(kMatchRulesVersion + 1) + ")";
        EXPECT_EQ(ours.endLine, hostLine);
    } else {
        EXPECT_EQ(ours.endLine.substr(0, hostLine.size()), hostLine) << ours.endLine;
    }
    const ChildReport report = ParseReport(theirs);
    EXPECT_EQ(report.endLine, c.joinLine);
    EXPECT_TRUE(ours.atTitle);
    EXPECT_TRUE(report.atTitle);
    EXPECT_EQ(ours.handlesLeft, 0);
    EXPECT_EQ(ours.blocksLeft, 0);
    EXPECT_EQ(report.leftovers, "handles 0 blocks 0");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetplayGameEndTest,
    ::testing::Values(
        EndCase{"closed mid-match", Relay::Fault::kClose, true, "connection lost", "connection lost"},
        EndCase{"reset mid-match", Relay::Fault::kReset, true, "connection lost", "connection lost"},
        EndCase{"a frame far ahead", Relay::Fault::kFarAhead, true, "the other side sent a frame far ahead (frame ",
                "connection lost"},
        EndCase{"a length past the limit", Relay::Fault::kLengthPastLimit, true, "connection lost",
                "connection lost"},
        EndCase{"a greeting with a wrong magic", Relay::Fault::kWrongMagic, false,
                "the other side sent a greeting that is not from this game", "connection lost"},
        EndCase{"a greeting with a wrong game version", Relay::Fault::kWrongVersion, false,
                "cannot play: game version differs", "the other side refused to play: its game differs"}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) name += isalnum((unsigned char)*p) ? *p : '_';
        return name;
    });

// One game alone: a host nobody joins, left with Escape (the real key, through the window); joins to a closed port
// and to a host that never answers, each with its line and then the title. None ends the game or leaves a
// network handle or a tracked block behind.
using NetplayGameAloneTest = NetplayGameFixture;

namespace {
std::atomic<int> g_inactivePauses{0};
void CountInactivePause(DWORD) { ++g_inactivePauses; }

// Waits for `reached` (asked every few milliseconds) with a bound generous for a busy machine; whether it came.
bool WaitUntil(const std::function<bool()>& reached) {
    const DWORD start = GetTickCount();
    while (!reached()) {
        if (GetTickCount() - start >= kSideLimitMs) return reached();
        Sleep(2);
    }
    return true;
}
}  // namespace

TEST_F(NetplayGameAloneTest, AHostNobodyJoinsAndJoinsThatFindNobodyGoBackToTheTitle) {
    SilentListener silent;
    ASSERT_TRUE(silent.full()) << "the silent listener's queue never filled";
    const int closed = ClosedPort();
    const struct {
        const char* name;
        bool host;
        int port;
        std::string line;
    } cases[] = {
        {"a host nobody joins, left with Escape", true, 0, "you left"},
        {"a join to a closed port", false, closed,
         "cannot reach 127.0.0.1:" + std::to_string(closed) + " (no game is hosting there, or it is not answering)"},
        {"a join to a host that never answers", false, silent.port(),
         "cannot reach 127.0.0.1:" + std::to_string(silent.port()) +
             " (no game is hosting there, or it is not answering)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameStepper& game = *game_;
        game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
        game.idle(3);
        const int blocksBefore = TrackedBlocks();
        NetplayCommand command;
        command.host = c.host;
        command.join = !c.host;
        command.port = c.port;
        command.address = "127.0.0.1";
        command.loopbackOnly = true;
        startNetplay(game.controller(), command);
        ASSERT_NE(currentFrameGate(), nullptr);
        bool ended = false;
        bool lineShown = false;
        if (c.host) {
            // Waiting: the page says where (four lines), and it waits as long as nobody comes.
            ASSERT_EQ(game.idle(30), 0);
            netplay::Session* session = currentNetplaySession();
            ASSERT_NE(session, nullptr);
            EXPECT_EQ(session->state(), netplay::SessionState::kListening);
            EXPECT_EQ(IsScreenLogActive(), 4);
            const HWND window = GetMainHwnd();
            // Behind another window the session's frames go on at the full pace: the other machine waits for
            // each of them (a game in the background otherwise pauses at every pass).
            SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
            ASSERT_EQ(IsAppActive(), 0);
            g_inactivePauses = 0;
            SetInactivePauseForTest(CountInactivePause);
            const int framesRun = game.frames();
            EXPECT_EQ(game.idle(30), 0);
            SetInactivePauseForTest(nullptr);
            EXPECT_EQ(game.frames(), framesRun + 30);
            EXPECT_EQ(g_inactivePauses.load(), 0) << "the session's game paused behind another window";
            EXPECT_EQ(GetRunWhenInactive(), kRunWhenInactiveAtFullPace);
            // Active again before the session ends: a game left inactive then waits for its window, as always.
            SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
            ASSERT_EQ(IsAppActive(), 1);
            ASSERT_TRUE(WaitUntil([&] {
                if (GetForegroundWindow() == window) return true;
                SetForegroundWindow(window);
                ProcessMessage();
                return false;
            })) << "the window never came to the foreground (keys go to the foreground window)";
            key_injection::SendKey(VK_ESCAPE, true);
            ASSERT_TRUE(WaitUntil([] {
                ProcessMessage();
                return IsKeyDown(kKeyEscape) != 0;
            })) << "Escape never arrived";
            // Held: the title comes and the game does not end, however long it is held.
            for (int f = 0; f < 20 && !ended; ++f) ended = game.step() == -1;
            key_injection::SendKey(VK_ESCAPE, false);
            EXPECT_TRUE(WaitUntil([] {
                ProcessMessage();
                return IsKeyDown(kKeyEscape) == 0;
            })) << "Escape was never let go";
        }
        // On to the title, the line shown on the way (a join's failure is only seen as its end comes: the wait is
        // the game's own, bounded here only to fail instead of hanging: whatever happened is asserted below).
        const DWORD start = GetTickCount();
        while (!ended && GetTickCount() - start < kSideLimitMs) {
            Scene* scene = game.controller().currentScene().get();
            if (dynamic_cast<SceneTitle*>(scene) != nullptr && currentFrameGate() == nullptr) break;
            if (!lastNetplayEndLine().empty() && IsScreenLogActive() == 1 && !lineShown) {
                lineShown = true;
                // The line within the screen's width: nothing drawn in its last columns (the page is black).
                ScreenLogDraw();
                const std::vector<uint8_t> screen = game.screenRgb();
                int edge = 0;
                for (int y = 0; y < kScreenHeight; ++y) {
                    for (int x = kScreenWidth - 2; x < kScreenWidth; ++x) {
                        const uint8_t* p = screen.data() + (static_cast<size_t>(y) * kScreenWidth + x) * 3;
                        edge += (p[0] | p[1] | p[2]) != 0;
                    }
                }
                EXPECT_EQ(edge, 0) << "the line reaches the screen's right edge";
                if (!c.host) {
                    EXPECT_GE(GetScreenLogRowCount(), 2) << "the cannot-reach line is wider than the screen";
                }
                game.keepScreenshot(std::string("network-end-") + (c.host ? "host" : "join") + "-" +
                                    std::to_string(c.port == closed ? 1 : 2));
            }
            ended = game.step() == -1;
            if (currentFrameGate() != nullptr && currentNetplaySession() != nullptr &&
                currentNetplaySession()->state() == netplay::SessionState::kConnecting) {
                Sleep(5);  // the connect goes on in the system's time
            }
        }
        EXPECT_FALSE(ended) << "the game ended";
        EXPECT_NE(dynamic_cast<SceneTitle*>(game.controller().currentScene().get()), nullptr) << "not at the title";
        EXPECT_EQ(currentFrameGate(), nullptr);
        EXPECT_EQ(GetRunWhenInactive(), 0) << "the session's pace outlived it";
        EXPECT_EQ(lastNetplayEndLine(), c.line);
        if (!c.host) {
            EXPECT_TRUE(lineShown) << "the line was not on the screen";
        }
        game.idle(3);
        EXPECT_EQ(NetLiveHandles(), 0);
        EXPECT_EQ(TrackedBlocks() - blocksBefore, 0);
    }
}

// Escape on the title right after a leave ends the game while the -tcp link's close is still under way: the other
// side has not ended its stream yet and still sends, as a game does until it reads the leave. The game's end sees
// that close through before the network layer goes: the other side reads the leave and then the end of our stream,
// not a reset (a connection dropped with the other side's words unread answers them with one, and on a lossy line
// a reset throws away our last words still waiting to be sent again). The other side is a plain socket that greets
// as a joining game does, so that it outlives this game's runtime.
TEST_F(NetplayGameAloneTest, AGameEndedWhileAStreamCloseIsUnderWaySeesTheCloseThroughFirst) {
    GameStepper& game = *game_;
    game.startScene(std::make_shared<SceneTitle>(game.loaderPointer()));
    game.idle(3);
    NetplayCommand command;
    command.host = true;
    command.tcp = true;
    command.port = 0;
    command.address = "127.0.0.1";
    command.loopbackOnly = true;
    startNetplay(game.controller(), command);
    netplay::Session* session = currentNetplaySession();
    ASSERT_NE(session, nullptr);
    ASSERT_GT(session->port(), 0) << session->endLine();
    const SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(peer, INVALID_SOCKET);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((u_short)session->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // A message frame of the link (kind 1, 16-bit length), in one of the network layer's records (32-bit length).
    auto sendFrame = [&](const netplay::Message& message) {
        std::vector<uint8_t> bytes;
        if (!netplay::encodeMessage(message, bytes)) return false;
        const size_t frameSize = 3 + bytes.size();
        std::vector<uint8_t> record = {(uint8_t)frameSize, (uint8_t)(frameSize >> 8), 0, 0,
                                       1, (uint8_t)bytes.size(), (uint8_t)(bytes.size() >> 8)};
        record.insert(record.end(), bytes.begin(), bytes.end());
        return send(peer, reinterpret_cast<const char*>(record.data()), (int)record.size(), 0) == (int)record.size();
    };
    const MatchOptions match = MatchOptions::fromOptionValues();
    const uint8_t playOptions = (uint8_t)((match.randomSpecialPieces ? netplay::kOptionRandomSpecialPieces : 0) |
                                          (match.skillCutInOff ? netplay::kOptionSkillCutInOff : 0));
    netplay::Message hello = netplay::Message::hello((uint16_t)kMatchRulesVersion, playOptions, netplay::kNoDelayAsked);
    hello.linkKind = (uint8_t)netplay::LinkKind::kStream;
    ASSERT_TRUE(sendFrame(hello));
    // The greeting taken (the host measures the round trip next, which this peer never answers).
    ASSERT_TRUE(WaitUntil([&] {
        game.step();
        return session->state() != netplay::SessionState::kListening;
    }));
    game.idle(10);
    ASSERT_EQ(session->state(), netplay::SessionState::kGreeting) << session->endLine();
    ASSERT_TRUE(currentFrameGate()->takeEscape());
    ASSERT_EQ(session->endLine(), "you left");
    ASSERT_TRUE(session->linkClosing());
    // The other side's words, sent on until it reads the leave: still unread here when the game ends.
    const uint8_t words[1] = {0};
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(sendFrame(netplay::Message::inputs(i, words, 1, 0, 0, i, 0)));
    Sleep(20);
    game_.reset();  // the game's end (Escape on the title), its runtime's after it
    EXPECT_EQ(currentFrameGate(), nullptr) << "the session outlived the game";
    // Everything the host sent, to the end of its stream (bounded, so that a stream never ended fails here).
    const DWORD readLimitMs = 10000;
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&readLimitMs), sizeof readLimitMs);
    std::vector<uint8_t> got;
    char buffer[4096];
    int read = 0;
    while ((read = recv(peer, buffer, sizeof buffer, 0)) > 0) got.insert(got.end(), buffer, buffer + read);
    const int error = read < 0 ? WSAGetLastError() : 0;
    EXPECT_EQ(read, 0) << "the stream did not end in order (error " << error << ")";
    // The layer's records, then the link's frames in them.
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + 4 <= got.size();) {
        const size_t length = got[at] | (size_t)got[at + 1] << 8 | (size_t)got[at + 2] << 16 | (size_t)got[at + 3] << 24;
        if (at + 4 + length > got.size()) break;
        stream.insert(stream.end(), got.begin() + (ptrdiff_t)(at + 4), got.begin() + (ptrdiff_t)(at + 4 + length));
        at += 4 + length;
    }
    bool leaveCame = false;
    for (size_t at = 0; at + 3 <= stream.size();) {
        const size_t length = stream[at + 1] | (size_t)stream[at + 2] << 8;
        if (at + 3 + length > stream.size()) break;
        leaveCame = leaveCame || (stream[at] == 1 && length > 0 &&
                                  stream[at + 3] == (uint8_t)netplay::MessageType::kLeave);
        at += 3 + length;
    }
    EXPECT_TRUE(leaveCame) << "the leave never came (" << got.size() << " bytes)";
    closesocket(peer);
}

// ---- Against the other build ----

namespace {
// The other build's test program, as a Windows path (scripts/cross-build-match.sh sets it).
constexpr char kOtherBuildVariable[] = "KAVORIN_NETPLAY_OTHER_BUILD";
// The records the other build plays back, their paths joined by '|' (its child's cue).
constexpr char kRecordsChildVariable[] = "KAVORIN_NETPLAY_RECORDS";

}  // namespace

// The other build plays back the records of a match between the builds, run only as the child of that case. Prints
// what each playback showed.
TEST(NetplayRecordChild, PlaysRecordsBack) {
    char value[2 * MAX_PATH + 2] = {};
    if (GetEnvironmentVariableA(kRecordsChildVariable, value, sizeof(value)) == 0)
        GTEST_SKIP() << "run by NetplayCrossBuildTest";
    const std::string text = value;
    const size_t bar = text.find('|');
    ASSERT_NE(bar, std::string::npos) << text;
    const std::string records[2] = {text.substr(0, bar), text.substr(bar + 1)};
    SetAllowSecondInstance(1);  // the other build's game is still running
    SetLibraryNoSound(1);  // a record plays back the same heard or not
    GameStepper game(ResourceTree::kFolders);
    ASSERT_TRUE(game.started());
    printf("NETPLAY-BITS %d\n", (int)(sizeof(void*) * 8));
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(records[side]);
        MatchRecord record;
        std::string played;
        PlayRecordBack(game, records[side], record, played);
        printf("NETPLAY-PLAYBACK%d %s\n", side, played.c_str());
    }
    fflush(stdout);
}

// This build hosts and the other build (its test program, named by the test command) joins: a match over the game's
// own link, datagrams, through a UDP relay that delays each way with jitter and loses, duplicates and reorders some,
// in lockstep to a winner. Both builds saw the same match frame by frame (every 60-frame checksum), both records are
// the same match, and each build plays both records back to it: the rules, the random, the records, the protocol and
// the link's repair of what was lost are the same on 32 and 64 bits.
using NetplayCrossBuildTest = NetplayGameFixture;

TEST_F(NetplayCrossBuildTest, BothBuildsPlayOneMatchInStepAndBothPlayItsRecordsBack) {
    char other[MAX_PATH] = {};
    if (GetEnvironmentVariableA(kOtherBuildVariable, other, sizeof(other)) == 0)
        GTEST_SKIP() << "run by scripts/cross-build-match.sh, which names the other build's test program";
    childProgram_ = other;
    const std::string records[2] = {TempPath("kavorin-cross-1P.rec"), TempPath("kavorin-cross-2P.rec")};
    Role host;
    host.recordPath = records[0];
    host.play.lockstep = true;
    host.play.tcp = false;  // the game's default link
    std::string theirs;
    DatagramRelay::Options options;
    options.seed = 31;
    options.roundTripMs = 60;
    options.jitterMs = 20;
    options.lossPercent = 3;
    options.burstLength = 2;
    options.duplicatePercent = 1;
    options.reorderPercent = 1;
    std::unique_ptr<DatagramRelay> relay;
    const SideResult ours = PlayBoth(host, [&](int port) {
        relay = std::make_unique<DatagramRelay>(port, options);
        return relay->port();
    }, records[1], theirs);
    SCOPED_TRACE("host: " + Describe(ours));
    SCOPED_TRACE("joining side: " + theirs);
    // The other build joined, and the match really played (pieces locked, rows cleared, garbage, a skill, a winner).
    EXPECT_EQ(theirBits_, sizeof(void*) == 8 ? 32 : 64) << "the joining side was not the other build";
    ExpectPlayed(ours.seen);
    ExpectTheSameMatchToTheEnd(ours, theirs);
    ASSERT_TRUE(relay);
    // Both ways carried the match, and the relay really lost some of it (else the case tested no repair).
    EXPECT_GT(relay->passed(0), 200u);
    EXPECT_GT(relay->passed(1), 200u);
    EXPECT_GT(relay->dropped(0) + relay->dropped(1), 0u) << "the relay lost nothing";
    relay.reset();

    // The other build plays both records back, then this one (which also compares the two records).
    {
        test_process::ChildRun playback("NetplayRecordChild.PlaysRecordsBack", kRecordsChildVariable,
                                        records[0] + "|" + records[1], nullptr, true, childProgram_);
        ASSERT_TRUE(playback.started()) << "error " << playback.error();
        DWORD code = 99;
        EXPECT_TRUE(playback.finish(600000 * TimeScale(), &code)) << "the other build's playback did not end";
        EXPECT_EQ(code, 0u) << playback.output();
        EXPECT_EQ(atoi(playback.line("NETPLAY-BITS ").c_str()), theirBits_);
        EXPECT_EQ(playback.line("NETPLAY-PLAYBACK0 "), ours.seen.report()) << "the other build, the host's record";
        EXPECT_EQ(playback.line("NETPLAY-PLAYBACK1 "), ours.seen.report()) << "the other build, its own record";
    }
    ExpectRecordsPlayBack(records, ours.seen.report());
}
