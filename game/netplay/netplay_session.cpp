// The session's greeting, its play traffic and its ends.
#include "game/netplay/netplay_session.h"

#include <stdio.h>

#include <algorithm>

#include "network/network.h"

namespace netplay {

namespace {

// Most bytes taken from the network per poll: a flooding peer cannot hold a frame for long.
constexpr int kReceiveChunk = 4096;
constexpr int kMaxReceivePerPoll = 64 * 1024;

std::string format(const char* pattern, unsigned long a, unsigned long b = 0) {
    char text[160];
    snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

}  // namespace

int delayForRoundTrip(uint32_t roundTripMs) {
    const uint32_t frames = roundTripMs / (2 * 12) + 1;
    return frames > (uint32_t)kMaxDelay ? kMaxDelay : (int)frames;
}

uint32_t medianRoundTrip(std::vector<uint32_t> trips) {
    if (trips.empty()) return 0;
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

bool parseHostAndPort(const std::string& text, std::string* host, int* port) {
    const size_t colon = text.rfind(':');
    *host = colon == std::string::npos ? text : text.substr(0, colon);
    *port = kDefaultPort;
    if (host->empty()) return false;
    if (colon == std::string::npos) return true;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

Session::Session(bool isHost, const SessionOptions& options, uint32_t nowMs)
    : isHost_(isHost),
      options_(options),
      state_(isHost ? SessionState::kListening : SessionState::kConnecting),
      startedMs_(nowMs),
      lastHeardMs_(nowMs) {
    ours_ = Message::hello(options.gameVersion, options.playOptions,
                           options.delay >= 0 ? (uint8_t)options.delay : kNoDelayAsked,
                           options.lockstep ? kModeLockstep : kModeRollback);
}

Session::~Session() {
    closeConnection();
}

std::unique_ptr<Session> Session::host(int port, const SessionOptions& options, uint32_t nowMs) {
    std::unique_ptr<Session> session(new Session(true, options, nowMs));
    session->listener_ = NetListen(port, options.loopbackOnly ? 1 : 0, &session->port_);
    if (session->listener_ < 0) {
        session->end(EndReason::kNetworkError, format("cannot listen on port %lu (is another program using it?)",
                                                      (unsigned long)port));
    }
    return session;
}

std::unique_ptr<Session> Session::join(const std::string& host, int port, const SessionOptions& options,
                                       uint32_t nowMs) {
    std::unique_ptr<Session> session(new Session(false, options, nowMs));
    session->port_ = port;
    session->peerName_ = host + ":" + std::to_string(port);
    session->connection_ = NetConnect(host.c_str(), port, (int)kJoinLimitMs);
    // Play sends a few bytes a frame: each must leave at once, not wait for the acknowledgement of the last.
    if (session->connection_ >= 0) NetSetNoDelay(session->connection_, 1);
    if (session->connection_ < 0) {
        session->end(EndReason::kUnreachable, "cannot connect to " + session->peerName_ + " (unknown host?)");
    }
    return session;
}

void Session::send(const Message& message) {
    encodeMessage(message, outgoing_);
}

void Session::flush() {
    if (outgoing_.empty() || connection_ < 0) return;
    // One network message per tick (a check point's checksum goes with the frame's word): each costs a 4-byte
    // header and a send of its own.
    if (NetSend(connection_, outgoing_.data(), (int)outgoing_.size()) == 0) {
        bytesSent_ += outgoing_.size() + 4;
    }
    outgoing_.clear();
}

void Session::poll(uint32_t nowMs) {
    if (state_ == SessionState::kEnded) return;
    // While this game could not listen (a scene loading its pictures holds the frame loop) the other side was not
    // silent to it: that time does not count.
    if (polled_ && nowMs - lastPollMs_ > kOwnStallMs) lastHeardMs_ += nowMs - lastPollMs_;
    polled_ = true;
    lastPollMs_ = nowMs;
    if (state_ == SessionState::kListening || (isHost_ && connection_ >= 0)) {
        // One opponent: whoever comes after it is let go at once.
        for (int extra = NetTakeAccepted(listener_); extra >= 0; extra = NetTakeAccepted(listener_)) {
            if (connection_ < 0) {
                connection_ = extra;
                NetSetNoDelay(connection_, 1);
                state_ = SessionState::kGreeting;
                lastHeardMs_ = nowMs;
                send(ours_);
                flush();
            } else {
                NetClose(extra);
            }
        }
    }
    if (state_ == SessionState::kConnecting) {
        const int connectState = NetConnectState(connection_);
        if (connectState == 0) return;
        if (connectState < 0) {
            connection_ = -1;  // the layer frees a failed connect itself
            end(EndReason::kUnreachable, "cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
            return;
        }
        state_ = SessionState::kGreeting;
        lastHeardMs_ = nowMs;
        send(ours_);
        flush();
    }
    if (connection_ < 0) return;
    receive(nowMs);
    if (state_ == SessionState::kEnded || peerGone_ != EndReason::kNone) return;
    if (NetConnectState(connection_) != 1) {
        // The state query reads up to the close, so the other side's last words (its leave) may have arrived
        // with it: take them before calling the connection lost.
        receive(nowMs);
        if (state_ == SessionState::kEnded || peerGone_ != EndReason::kNone) return;
        connection_ = -1;
        peerGoes(EndReason::kConnectionLost, "connection lost");
        return;
    }
    const bool joinTooLong = !isHost_ && state_ == SessionState::kGreeting && nowMs - startedMs_ >= kJoinLimitMs;
    const uint32_t silenceLimit =
        options_.silenceLimitMsForTesting != 0 ? options_.silenceLimitMsForTesting : kSilenceLimitMs;
    if (joinTooLong || nowMs - lastHeardMs_ >= silenceLimit) {
        end(EndReason::kSilent, state_ == SessionState::kPlaying ? "disconnected: nothing from the other side for 10 s"
                                                                  : "the other side does not answer");
        return;
    }
    // In play the tick sends what is queued, with the frame's word.
    if (state_ != SessionState::kPlaying) flush();
}

void Session::receive(uint32_t nowMs) {
    uint8_t chunk[kReceiveChunk];
    int taken = 0;
    for (;;) {
        const int held = NetReceivable(connection_);
        if (held <= 0) break;
        const int want = held < kReceiveChunk ? held : kReceiveChunk;
        if (NetReceive(connection_, chunk, want) != 0) break;
        bytesReceived_ += (uint64_t)want;
        lastHeardMs_ = nowMs;
        decoder_.feed(chunk, (size_t)want);
        Message message;
        int got;
        while ((got = decoder_.next(message)) == 1) {
            handle(message, nowMs);
            if (state_ == SessionState::kEnded) return;
        }
        if (got < 0) {
            end(EndReason::kGarbage, std::string("the other side sent ") + describeDecodeError(decoder_.error()));
            return;
        }
        taken += want;
        // All that was held is taken: what comes now is for the next poll (one call less each frame, and each
        // call may be a trip to the system).
        if (held <= kReceiveChunk || taken >= kMaxReceivePerPoll) break;
    }
}

void Session::handle(const Message& message, uint32_t nowMs) {
    const bool playing = state_ == SessionState::kPlaying;
    switch (message.type) {
    case MessageType::kHello:
        if (theirHelloSeen_) break;
        handleHello(message, nowMs);
        return;
    case MessageType::kRefuse:
        // Had our own comparison of the hellos found a difference, the session would have ended with it; here it
        // found none (a hello changed on its way, say), and the refuse is all we know.
        end(EndReason::kMismatch, "the other side refused to play: its game differs");
        return;
    case MessageType::kPing:
        if (playing || isHost_) break;
        send(Message::pong(message.stamp));
        return;
    case MessageType::kPong:
        if (!isHost_ || !pingOut_ || playing) break;
        pingOut_ = false;
        roundTrips_.push_back(nowMs - message.stamp);
        if ((int)roundTrips_.size() < kRoundTripPings) {
            send(Message::ping(nowMs));
            pingOut_ = true;
        } else {
            roundTripMs_ = medianRoundTrip(roundTrips_);
            // What was asked (the host's own first, then the joining side's wish) sets D in lockstep mode, L in
            // rollback mode; D is measured where it is not set.
            int asked = options_.delay;
            if (asked < 0 && theirAskedDelay_ != kNoDelayAsked) asked = theirAskedDelay_;
            int delay = delayForRoundTrip(roundTripMs_);
            int localDelay = kDefaultLocalDelay;
            if (asked >= 0) (options_.lockstep ? delay : localDelay) = asked;
            if (options_.lockstep) localDelay = 0;
            const uint32_t seed = options_.seed != 0 ? options_.seed : (nowMs * 2654435761u) | 1u;
            send(Message::start(seed, (uint8_t)delay, (uint8_t)localDelay));
            beginPlay(seed, delay, localDelay);
        }
        return;
    case MessageType::kStart:
        if (isHost_ || playing || !theirHelloSeen_) break;
        if (message.delay > kMaxDelay || message.localDelay > kMaxDelay) {
            end(EndReason::kGarbage, format("the other side chose a delay of %lu frames (at most 8)",
                                            message.delay > kMaxDelay ? message.delay : message.localDelay));
            return;
        }
        beginPlay(message.seed, message.delay, options_.lockstep ? 0 : message.localDelay);
        return;
    case MessageType::kInputs:
        if (!playing) break;
        {
            const LockstepError error = engine_->putRemote(message.frame, message.words, message.count);
            if (error != LockstepError::kNone) {
                end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(error) +
                                             format(" (frame %lu at our frame %lu)", message.frame, engine_->present()));
            } else if (engine_->takeError() != LockstepError::kNone) {
                end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(engine_->takeError()));
            } else {
                engine_->putRemoteAdvance(message.advance);
            }
        }
        return;
    case MessageType::kCheck:
        if (!playing) break;
        {
            const LockstepError error = engine_->putRemoteCheck(message.frame, message.checksum);
            if (error != LockstepError::kNone) {
                end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(error));
            } else if (engine_->outOfStepFrame() != 0) {
                end(EndReason::kOutOfStep, format("out of step at frame %lu", engine_->outOfStepFrame()));
            }
        }
        return;
    case MessageType::kLeave:
        peerGoes(EndReason::kOpponentLeft, "opponent left");
        return;
    }
    end(EndReason::kGarbage, format("the other side sent a message out of turn (type %lu)", (unsigned long)message.type));
}

void Session::handleHello(const Message& message, uint32_t nowMs) {
    theirHelloSeen_ = true;
    theirAskedDelay_ = message.askedDelay;
    const Mismatch mismatch = compareHellos(ours_, message);
    if (mismatch != Mismatch::kNone) {
        send(Message::refuse(mismatch));
        flush();
        char text[200];
        describeMismatch(mismatch, ours_, message, text, sizeof(text));
        end(EndReason::kMismatch, std::string("cannot play: ") + text);
        return;
    }
    if (message.askedDelay != kNoDelayAsked && message.askedDelay > kMaxDelay) {
        end(EndReason::kGarbage, format("the other side asked for a delay of %lu frames (at most 8)", message.askedDelay));
        return;
    }
    if (isHost_) {
        send(Message::ping(nowMs));
        pingOut_ = true;
    }
}

void Session::beginPlay(uint32_t seed, int delay, int localDelay) {
    seed_ = seed;
    delay_ = delay;
    localDelay_ = localDelay;
    engine_.reset(new Rollback(localSide(), delay, localDelay, options_.lockstep));
    state_ = SessionState::kPlaying;
    flush();  // the host's start
}

void Session::sendSettledChecks() {
    uint32_t frame = 0, checksum = 0;
    while (state_ == SessionState::kPlaying && engine_->takeCheckToSend(&frame, &checksum)) {
        send(Message::check(frame, checksum));  // before the words it comes with
        if (engine_->outOfStepFrame() != 0) {
            end(EndReason::kOutOfStep, format("out of step at frame %lu", engine_->outOfStepFrame()));
        }
    }
}

FramePlan Session::tick(uint32_t nowMs, const TickMode& mode, const std::function<uint8_t()>& localWord) {
    if (state_ != SessionState::kPlaying) return FramePlan();
    sendSettledChecks();
    if (state_ != SessionState::kPlaying) return FramePlan();
    const int delay = !options_.lockstep && mode.inMatch ? localDelay_ : delay_;
    uint8_t words[kMaxInputsPerMessage];
    int count = 0;
    uint32_t first = 0;
    // More than one word only when the delay grew (a match's L to the pages' D): the gap is filled.
    while (engine_->wantsLocal(delay) && count < kMaxInputsPerMessage) {
        const uint8_t word = (uint8_t)(localWord() & kInputWordBits);
        const uint32_t frame = engine_->putLocal(word);
        if (count == 0) first = frame;
        words[count++] = word;
    }
    if (count > 0) send(Message::inputs(first, words, count, engine_->advance()));
    flush();
    if (engine_->takeError() != LockstepError::kNone) {
        end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(engine_->takeError()));
        return FramePlan();
    }
    const FramePlan plan = engine_->plan(!options_.lockstep && mode.speculate);
    if (!plan.runs) {
        if (engine_->holdReason() != HoldReason::kWords) return plan;
        // What the other side sent before it went has all been played: nothing more will come.
        if (peerGone_ != EndReason::kNone) {
            end(peerGone_, peerGoneLine_);
            return plan;
        }
        if (!holding_) {
            holding_ = true;
            heldSinceMs_ = nowMs;
            ++heldFrames_;
        }
        ++heldTicks_;
        return plan;
    }
    if (holding_) heldMs_ += nowMs - heldSinceMs_;
    holding_ = false;
    return plan;
}

FramePlan Session::tickWithKeys(uint32_t nowMs, const TickMode& mode, uint8_t keys) {
    bool given = false;
    const FramePlan plan = tick(nowMs, mode, [this, keys, &given] {
        const uint8_t word = (uint8_t)(keys | keysMeanwhile_);
        keysMeanwhile_ = 0;
        given = true;
        return word;
    });
    if (!given) keysMeanwhile_ = (uint8_t)(keysMeanwhile_ | keys);
    return plan;
}

bool Session::tick(uint32_t nowMs, const std::function<uint8_t()>& localWord, int words[2]) {
    const FramePlan plan = tick(nowMs, TickMode(), localWord);
    if (!plan.runs) return false;
    engine_->wordsOf(plan.first, words);
    return true;
}

void Session::putCheck(uint32_t frame, uint32_t checksum) {
    if (state_ != SessionState::kPlaying) return;
    engine_->putCheck(frame, checksum);
}

bool Session::waitingLong(uint32_t nowMs) const {
    return state_ == SessionState::kPlaying && holding_ && nowMs - heldSinceMs_ >= kWaitingMarkMs;
}

void Session::leave() {
    if (state_ == SessionState::kEnded) return;
    if (connection_ >= 0 && state_ != SessionState::kConnecting) {
        send(Message::leave());
        flush();
    }
    end(EndReason::kWeLeft, "you left");
}

void Session::fail(const std::string& line) {
    end(EndReason::kOutOfStep, line);
}

void Session::peerGoes(EndReason reason, const std::string& line) {
    // In play, the frames whose words came before the end still run on this side as they did on the other (they
    // may hold the check that shows the two out of step); the session ends once they have.
    if (state_ != SessionState::kPlaying) {
        end(reason, line);
        return;
    }
    peerGone_ = reason;
    peerGoneLine_ = line;
}

void Session::end(EndReason reason, const std::string& line) {
    if (state_ == SessionState::kEnded) return;
    state_ = SessionState::kEnded;
    endReason_ = reason;
    endLine_ = line;
    closeConnection();
}

void Session::closeConnection() {
    if (connection_ >= 0) {
        flush();
        NetClose(connection_);
        connection_ = -1;
    }
    if (listener_ >= 0) {
        NetClose(listener_);
        listener_ = -1;
    }
}

}  // namespace netplay
