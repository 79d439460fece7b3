// Network versus in the game: the entry that starts a session's driver on the scenes, and what tests and benchmarks
// read of the session running. The driver (netplay_driver), its snapshots (netplay_snapshots), pages
// (netplay_pages), play-time lines (netplay_lines), the match's additions (netplay_match) and the check points'
// checksum (netplay_checksum) live in files of their own.
#include "game/netplay/netplay_game.h"

#include <string>

#include "game/match/match.h"
#include "game/netplay/meet_link.h"
#include "game/netplay/netplay_driver.h"
#include "game/netplay/netplay_pages.h"
#include "game/netplay/rollback.h"
#include "game/netplay/watch_feed.h"
#include "game/shell/frame_gate.h"
#include "game/shell/options.h"
#include "game/shell/scene.h"
#include "runtime/runtime.h"

using netplay::Session;

namespace {

uint8_t playOptionBits(const MatchOptions& options) {
    uint8_t bits = 0;
    if (options.randomSpecialPieces) bits |= netplay::kOptionRandomSpecialPieces;
    if (options.skillCutInOff) bits |= netplay::kOptionSkillCutInOff;
    return bits;
}

// A session over a room of the meeting server: the room's link, whose own lines say what the server answered, and
// the joining side's limit stretched over the server, the room and the path.
std::unique_ptr<Session> startRoomSession(const NetplayCommand& command, netplay::SessionOptions options, uint32_t now,
                                          std::string* target) {
    netplay::RoomOptions room;
    room.server = command.meetServer;
    room.port = command.meetPort;
    room.code = command.roomCode;
    room.dropPeerProbesForTesting = command.dropPeerProbesForTesting;
    room.serverSilenceMsForTesting = command.serverSilenceMsForTesting;
    options.link = netplay::LinkKind::kDatagram;
    if (options.joinLimitMs == 0) options.joinLimitMs = netplay::kRoomJoinLimitMs;
    auto link = std::make_unique<netplay::RoomLink>(command.host, room);
    *target = link->peerName();
    return command.host ? Session::host(std::move(link), options, now) : Session::join(std::move(link), options, now);
}

}  // namespace

void startNetplay(SceneController& scenes, const NetplayCommand& command) {
    netplay::SessionOptions options;
    options.gameVersion = (uint16_t)kMatchRulesVersion;
    options.playOptions = playOptionBits(MatchOptions::fromOptionValues());
    options.delay = command.delay;
    options.lockstep = command.lockstep;
    options.link = command.tcp ? netplay::LinkKind::kStream : netplay::LinkKind::kDatagram;
    options.loopbackOnly = command.loopbackOnly;
    options.seed = command.seed;
    options.silenceLimitMsForTesting = command.silenceLimitMsForTesting;
    options.joinLimitMs = command.joinLimitMsForTesting;
    const uint32_t now = (uint32_t)GetMillisecondCount();
    std::unique_ptr<Session> session;
    std::string target = command.address + ":" + std::to_string(command.port);
    if (!command.meetServer.empty()) {
        session = startRoomSession(command, options, now, &target);
    } else {
        session = command.host ? Session::host(command.port, options, now)
                               : Session::join(command.address, command.port, options, now);
    }
    auto driver = std::make_shared<NetplayDriver>(scenes, std::move(session), target, command.recordFolder);
    Session& started = *driver->session();
    if (command.host && command.watchers && started.state() != netplay::SessionState::kEnded) {
        WatchFeedOptions feed;
        feed.server = command.watchServer;
        feed.serverPort = command.watchServerPort;
        feed.hostedPort = started.port() + kHostedWatchPortOffset;
        feed.loopbackOnly = command.loopbackOnly;
        driver->setWatchFeed(std::make_shared<WatchFeed>(feed), options.playOptions);
    }
    scenes.replaceCurrent(std::make_shared<SceneNetplayPage>(scenes.loader(), false));
    NetplayDriver::clearLastEndLine();
    driver->begin();
    setFrameGate(driver);
}

NetplayCounters currentNetplayCounters() {
    NetplayCounters counters;
    Session* session = currentNetplaySession();
    if (session == nullptr) return counters;
    counters.heldFrames = session->heldFrames();
    if (netplay::Rollback* engine = session->engine()) {
        const netplay::RollbackCounters& c = engine->counters();
        counters.framesRun = c.framesRun;
        counters.rollbacks = c.rollbacks;
        counters.framesRunAgain = c.framesRunAgain;
        counters.mostRunAgain = c.mostRunAgain;
        counters.syncWaits = c.syncWaits;
        counters.confirmedFrame = engine->confirmed();
    }
    return counters;
}

Session* currentNetplaySession() {
    NetplayDriver* driver = NetplayDriver::running();
    return driver != nullptr ? driver->session() : nullptr;
}

const std::string& lastNetplayEndLine() { return NetplayDriver::lastEndLine(); }
