// synctest: plays a local match headless (rules only, nothing drawn or heard) and checks that its snapshots hold all it
// needs: before every frame the match is put back up to N frames and those frames are played again with the same
// words; each frame played again must give the straight run's checksum bytes, and the state reached again must be
// the straight run's snapshot to the byte. The first difference ends the run with the frame and the value's name
// in the match state's walk. Exit status: 0 the match agreed throughout, 1 a difference (or a refused restore),
// 2 a bad command line or a runtime that did not start.
//
//   synctest [--seed N] [--characters A,B] [--sides P,P|P,C|C,C] [--words SEED] [--cast] [--cpu-level 0-2]
//            [--random-special-pieces] [--frames MAX] [--again N] [--resources DIR]
//            [--leave-out-for-testing lockSub|skill|forcedPieceCount]
//     --sides     who plays each side: P scripted words, C the computer (P,C: the computer on side 1)
//     --words     the seed of the scripted words (default: the match's seed)
//     --cast      scripted sides press the skill button whenever they have a level to cast
//     --again     frames played again each frame, at most (default 8)
//     --resources the resource tree (default: the build's, beside %KAVORIN_BUILD_DIR_WIN%)
//     --leave-out-for-testing  a test hook: snapshots leave that value out, so that a run shows it is caught
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/player.h"
#include "game/match/scene_game_main.h"
#include "game/shell/frame.h"
#include "game/shell/game_clock.h"
#include "game/shell/input_poll.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"
#include "story/scene_title.h"

namespace {

struct Command {
    uint32_t seed = 1;
    int character[2] = {0, 1};
    bool computer[2] = {false, false};
    uint32_t wordsSeed = 0;
    bool wordsSeedGiven = false;
    bool cast = false;
    int cpuLevel = 1;
    bool randomSpecialPieces = false;
    int frames = 3000;
    int again = 8;
    std::string resources;
    SnapshotLeaveOut leaveOut = SnapshotLeaveOut::kNone;
};

int Usage(const char* problem) {
    fprintf(stderr, "synctest: %s\n", problem);
    fprintf(stderr,
            "usage: synctest [--seed N] [--characters A,B] [--sides P,P|P,C|C,C] [--words SEED] [--cast]\n"
            "                [--cpu-level 0-2] [--random-special-pieces] [--frames MAX] [--again N]\n"
            "                [--resources DIR] [--leave-out-for-testing lockSub|skill|forcedPieceCount]\n");
    return 2;
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Reads the command line into `c`; "" or what was wrong.
std::string Parse(int argc, char** argv, Command& c) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool flag = arg == "--cast" || arg == "--random-special-pieces";
        if (!flag && i + 1 >= argc) return arg + " needs a value";
        const char* value = flag ? "" : argv[++i];
        long n = 0;
        if (arg == "--seed") {
            if (!ParseInt(value, 0, 0x7FFFFFFF, &n)) return "--seed: a number 0..2147483647";
            c.seed = static_cast<uint32_t>(n);
        } else if (arg == "--characters") {
            int a = -1, b = -1;
            char tail = 0;
            if (sscanf(value, "%d,%d%c", &a, &b, &tail) != 2 || a < 0 || a > 6 || b < 0 || b > 6)
                return "--characters: two characters 0..6, as A,B";
            c.character[0] = a;
            c.character[1] = b;
        } else if (arg == "--sides") {
            const std::string v = value;
            if (v == "P,P") {
                c.computer[0] = c.computer[1] = false;
            } else if (v == "P,C") {
                c.computer[0] = false;
                c.computer[1] = true;
            } else if (v == "C,C") {
                c.computer[0] = c.computer[1] = true;
            } else {
                return "--sides: P,P, P,C or C,C";
            }
        } else if (arg == "--words") {
            if (!ParseInt(value, 0, 0x7FFFFFFF, &n)) return "--words: a number 0..2147483647";
            c.wordsSeed = static_cast<uint32_t>(n);
            c.wordsSeedGiven = true;
        } else if (arg == "--cast") {
            c.cast = true;
        } else if (arg == "--cpu-level") {
            if (!ParseInt(value, 0, 2, &n)) return "--cpu-level: 0, 1 or 2";
            c.cpuLevel = static_cast<int>(n);
        } else if (arg == "--random-special-pieces") {
            c.randomSpecialPieces = true;
        } else if (arg == "--frames") {
            if (!ParseInt(value, 1, 1000000, &n)) return "--frames: 1..1000000";
            c.frames = static_cast<int>(n);
        } else if (arg == "--again") {
            if (!ParseInt(value, 1, 60, &n)) return "--again: 1..60";
            c.again = static_cast<int>(n);
        } else if (arg == "--resources") {
            c.resources = value;
        } else if (arg == "--leave-out-for-testing") {
            const std::string v = value;
            if (v == "lockSub")
                c.leaveOut = SnapshotLeaveOut::kPlayerLockSub;
            else if (v == "skill")
                c.leaveOut = SnapshotLeaveOut::kSkillState;
            else if (v == "forcedPieceCount")
                c.leaveOut = SnapshotLeaveOut::kForcedPieceCount;
            else
                return "--leave-out-for-testing: lockSub, skill or forcedPieceCount";
        } else {
            return "unknown argument " + arg;
        }
    }
    if (!c.wordsSeedGiven) c.wordsSeed = c.seed;
    return "";
}

uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 2654435761u ^ b * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h;
}

// A scripted side's word for a frame: Down held most of the time, a move or turn, now and then the skill button
// (or, with --cast, whenever the side has a level to cast). A function of the seed, the frame and the state.
int ScriptedWord(const Command& c, const SceneGameMain& round, int side, int frame) {
    const uint32_t h = Mix(c.wordsSeed + static_cast<uint32_t>(side) * 7919u, static_cast<uint32_t>(frame / 4));
    int word = h % 8 < 5 ? kButtonDown : 0;
    static const int kMoves[] = {kButtonLeft, kButtonRight, kButtonFirst, kButtonSecond, 0, 0, 0};
    word |= kMoves[(h >> 4) % 7];
    if ((h >> 8) % 16 == 0) word |= kButtonUp;
    const Player& p = *round.player(side);
    if (c.cast && p.skillLevel > 0 && p.state == kStateFalling && frame % 2 == 0) word |= kButtonUp;
    return word;
}

// The words of each frame by the match's frame count, as a playback or a network match gives them, and the frame's
// clock: as in a network match, a frame runs at the same game time each time it runs (looks such as a skill
// background's start time read the clock).
class FrameWords : public InputSource {
public:
    void read(int words[2]) override {
        const int frame = match ? match->frames() : -1;
        if (frame >= 0) {
            useSteppedGameClock(kFrameMilliseconds * frame);
            setCurrentFrameStart(kFrameMilliseconds * frame);
        }
        const bool have = frame >= 0 && static_cast<size_t>(frame) < byFrame.size();
        words[0] = have ? byFrame[frame][0] : 0;
        words[1] = have ? byFrame[frame][1] : 0;
    }
    std::shared_ptr<Match> match;
    std::vector<std::array<int, 2>> byFrame;
};

// The checksum's bytes of a state with the name of the value each four bytes hold.
class NamedChecksum : public MatchStateWriter {
public:
    void visitInt(const char* n, Kind k, int& v, int lo, int hi) override {
        if (k == Kind::kRule) note(n, 1);
        MatchStateWriter::visitInt(n, k, v, lo, hi);
    }
    void visitBool(const char* n, Kind k, bool& v) override {
        if (k == Kind::kRule) note(n, 1);
        MatchStateWriter::visitBool(n, k, v);
    }
    void visitUint(const char* n, Kind k, uint32_t& v) override {
        if (k == Kind::kRule) note(n, 1);
        MatchStateWriter::visitUint(n, k, v);
    }
    void visitInts(const char* n, Kind k, int* values, size_t count) override {
        if (k == Kind::kRule) note(n, count);
        MatchStateWriter::visitInts(n, k, values, count);
    }
    void visitFixed(const char* n, int value) override {
        note(n, 1);
        MatchStateWriter::visitFixed(n, value);
    }
    void enter(const char* part, int index) override {
        parts_.push_back(index >= 0 ? std::string(part) + " " + std::to_string(index) : std::string(part));
    }
    void leave() override { parts_.pop_back(); }

    std::vector<MatchStateEntry> entries;

private:
    void note(const char* name, size_t count) {
        MatchStateEntry e;
        for (const std::string& p : parts_) e.name += p + " / ";
        e.name += name;
        e.rule = true;
        e.offset = bytes().size();
        e.size = 4;
        e.count = count;
        entries.push_back(std::move(e));
    }
    std::vector<std::string> parts_;
};

int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t v = 0;
    if (offset + 4 <= bytes.size()) memcpy(&v, bytes.data() + offset, 4);
    return v;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from = 0) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = from; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

// "NAME" or "NAME[i]" for the element of an array entry.
std::string ValueName(const MatchStateEntry& e, size_t element) {
    return e.count > 1 ? e.name + "[" + std::to_string(element) + "]" : e.name;
}

// Notes each frame's checksum bytes in the straight run, and compares them in a frame played again.
class FrameChecks : public MatchObserver {
public:
    explicit FrameChecks(int ring) : straight_(ring) {}

    void frameEnded(int frame, const SceneGameMain& round) override {
        MatchStateWriter bytes;
        writeMatchState(round, bytes);
        Slot& slot = straight_[frame % straight_.size()];
        if (!playingAgain) {
            slot.frame = frame;
            slot.bytes = bytes.bytes();
            return;
        }
        ++compared;
        if (!difference.empty() || (slot.frame == frame && slot.bytes == bytes.bytes())) return;
        if (slot.frame != frame) {
            difference = "frame " + std::to_string(frame) + ": played again, but the straight run's checksum of it "
                                                             "is no longer kept";
            return;
        }
        NamedChecksum named;
        walkMatchState(round, named);
        const size_t at = FirstDifference(slot.bytes, named.bytes());
        size_t element = 0;
        const MatchStateEntry* e = matchStateEntryAt(named.entries, at, &element);
        char line[400];
        if (e != nullptr) {
            const size_t offset = e->offset + element * e->size;
            snprintf(line, sizeof(line), "frame %d: %s is %d played again, %d in the straight run", frame,
                     ValueName(*e, element).c_str(), static_cast<int>(IntAt(named.bytes(), offset)),
                     static_cast<int>(IntAt(slot.bytes, offset)));
        } else {
            snprintf(line, sizeof(line), "frame %d: the checksum's bytes differ from byte %zu (%zu against %zu)",
                     frame, at, named.bytes().size(), slot.bytes.size());
        }
        difference = line;
        differenceFrame = frame;
    }

    void matchEnded(int won, int, const SceneGameMain&) override { winner = won; }

    bool playingAgain = false;
    int winner = -2;         // -2: not ended; -1: quit
    std::string difference;  // "": none yet
    int differenceFrame = -1;
    long long compared = 0;

private:
    struct Slot {
        int frame = -1;
        std::vector<uint8_t> bytes;
    };
    std::vector<Slot> straight_;
};

SceneGameMain* CurrentRound(GameSession& session) {
    return dynamic_cast<SceneGameMain*>(session.controller->currentScene().get());
}

// Plays the match; 0, 1 as the program's exit status.
int Run(const Command& c, GameSession& session) {
    resetOptionValues();
    resetInput();
    cpuLevel = c.cpuLevel;
    randomSpecialPieces = c.randomSpecialPieces;
    setSnapshotLeavesOutForTesting(c.leaveOut);
    auto words = std::make_shared<FrameWords>();
    setInputSource(words);

    // The match's seed is drawn from the runtime's generator, as the menus draw it: seeded from --seed.
    RandomSetSeed(static_cast<int>(c.seed));
    std::shared_ptr<SceneGameMain> first;
    if (c.computer[0]) {
        first = SceneGameMain::makeComputerOnBothSidesForTesting(c.character[0], c.character[1], 0, 0, 0,
                                                                 session.controller->loader());
    } else {
        MatchSettings s = MatchSettings::fromOptionValues(c.character[0], c.character[1], true, c.computer[1], 0);
        first = Match::start(s)->firstRound(session.controller->loader());
    }
    std::shared_ptr<Match> match = first->match();
    first->setDrawingEnabledForTesting(false);
    // The match ends at its result: the title after it is not played.
    match->setSceneAfter([](const std::shared_ptr<Loader>& loader, bool, int, int, int) -> std::shared_ptr<Scene> {
        return std::make_shared<SceneTitle>(loader);
    });
    auto checks = std::make_shared<FrameChecks>(c.again + 2);
    match->addObserver(checks);
    int pace = 1;
    match->setPace([&pace] { return pace; });
    session.controller->offerSuccessorForTest(first);
    first.reset();
    session.controller->update();  // the switch to the round
    words->match = match;

    // The state before each of the last frames of the round now playing (by frame), and its first frame.
    std::vector<MatchSnapshot> before(c.again + 1);
    std::vector<int> beforeFrame(c.again + 1, -1);
    MatchSnapshot reached, again;
    const SceneGameMain* current = nullptr;
    int roundStart = 0, rounds = 0, replays = 0;
    int status = 0;
    std::string problem;
    while (!match->ended() && match->frames() < c.frames) {
        SceneGameMain* round = CurrentRound(session);
        if (round == nullptr) break;  // the match left its rounds
        const int frame = match->frames();
        if (round != current) {
            current = round;
            roundStart = frame;
            ++rounds;
        }
        const size_t slot = static_cast<size_t>(frame) % before.size();
        saveMatchSnapshot(*round, before[slot]);
        beforeFrame[slot] = frame;
        if (static_cast<size_t>(frame) >= words->byFrame.size()) {
            std::array<int, 2> w = {0, 0};
            for (int side = 0; side < 2; ++side)
                if (!c.computer[side]) w[side] = ScriptedWord(c, *round, side, frame);
            words->byFrame.push_back(w);
        }
        // The straight frame.
        checks->playingAgain = false;
        pace = 1;
        pollInput();
        session.controller->update();
        if (CurrentRound(session) != round || round->getNextScene() || match->ended()) continue;

        // Back up to N frames (not past the round's start) and the same frames again, in one update as a rollback
        // plays them.
        const int now = match->frames();
        int back = c.again < now - roundStart ? c.again : now - roundStart;
        const size_t from = static_cast<size_t>(now - back) % before.size();
        if (back <= 0 || beforeFrame[from] != now - back) continue;
        saveMatchSnapshot(*round, reached);
        if (!restoreMatchSnapshot(*round, before[from])) {
            problem = "frame " + std::to_string(now - back) + ": its snapshot was refused";
            status = 1;
            break;
        }
        checks->playingAgain = true;
        pace = back;
        pollInput();
        session.controller->update();
        checks->playingAgain = false;
        pace = 1;
        ++replays;
        if (!checks->difference.empty()) {
            problem = checks->difference;
            status = 1;
            break;
        }
        if (CurrentRound(session) != round || match->frames() != now) {
            problem = "frame " + std::to_string(now) + ": the frames played again did not come back to it";
            status = 1;
            break;
        }
        saveMatchSnapshot(*round, again);
        if (again.bytes != reached.bytes) {
            std::vector<MatchStateEntry> entries;
            describeMatchSnapshot(*round, reached, entries);
            // From the first value on: the header before it holds the payload's check, which differs too.
            const size_t at = FirstDifference(reached.bytes, again.bytes, entries.empty() ? 0 : entries[0].offset);
            size_t element = 0;
            const MatchStateEntry* e = matchStateEntryAt(entries, at, &element);
            problem = "frame " + std::to_string(now - 1) + ": after it, " +
                      (e ? ValueName(*e, element) + (e->rule ? "" : " (held by the snapshot alone)")
                         : "byte " + std::to_string(at) + " of the snapshot") +
                      " differs played again";
            if (e != nullptr && e->size == 4) {
                const size_t offset = e->offset + element * e->size;
                problem += ": " + std::to_string(IntAt(again.bytes, offset)) + " played again, " +
                           std::to_string(IntAt(reached.bytes, offset)) + " in the straight run";
            }
            status = 1;
            break;
        }
    }
    setSnapshotLeavesOutForTesting(SnapshotLeaveOut::kNone);
    useRuntimeGameClock();
    const int frames = match->frames();
    const int winner = checks->winner;
    match->setPace(nullptr);
    words->match.reset();
    setInputSource(nullptr);
    if (status != 0) {
        printf("synctest: FAIL: %s\n", problem.c_str());
        return status;
    }
    printf("synctest: PASS: %d frames in %d rounds (%s), %d times played again, %lld frames compared\n", frames,
           rounds, winner == -2 ? "stopped at --frames" : winner < 0 ? "quit" : winner == 0 ? "1P won" : "2P won",
           replays, checks->compared);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Command c;
    const std::string problem = Parse(argc, argv, c);
    if (!problem.empty()) return Usage(problem.c_str());
    std::string tree = c.resources;
    if (tree.empty()) {
        const char* build = getenv("KAVORIN_BUILD_DIR_WIN");
        if (build == nullptr) return Usage("no --resources, and KAVORIN_BUILD_DIR_WIN is not set");
        tree = std::string(build) + "\\..\\resources\\folders";
    }
    if (!SetCurrentDirectoryA(tree.c_str())) {
        fprintf(stderr, "synctest: no resource tree at %s\n", tree.c_str());
        return 2;
    }
    ChangeWindowMode(1);
    SetLogFileEnabled(0);
    // Nothing is heard either: the sound system's mixing thread would run for the whole match for no one (under CPU
    // emulation it took more of the processor than the match itself), and the rules never depend on sound.
    SetLibraryNoSound(1);
    if (StartUpLibrary() == -1) {
        fprintf(stderr, "synctest: the runtime did not start\n");
        return 2;
    }
    GameSession session;
    beginGame(session);
    const int status = Run(c, session);
    fflush(stdout);
    endGame(session);
    return status;
}
