// The session's greeting, its play traffic over the link and its ends.
#include "game/netplay/netplay_session.h"

#include <stdio.h>

#include <algorithm>

#include "game/netplay/links.h"

namespace netplay {

namespace {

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

Session::Session(bool isHost, std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs)
    : isHost_(isHost),
      options_(options),
      state_(isHost ? SessionState::kListening : SessionState::kConnecting),
      link_(std::move(link)),
      startedMs_(nowMs),
      lastHeardMs_(nowMs) {
    ours_ = Message::hello(options.gameVersion, options.playOptions,
                           options.delay >= 0 ? (uint8_t)options.delay : kNoDelayAsked,
                           options.lockstep ? kModeLockstep : kModeRollback);
    if (link_) {
        ours_.linkKind = (uint8_t)link_->kind();
        link_->setSilenceLimit(silenceLimitMs());
    }
}

Session::~Session() {
    closeConnection();
}

std::unique_ptr<Session> Session::make(bool isHost, std::unique_ptr<Link> link, const SessionOptions& options,
                                       uint32_t nowMs) {
    std::unique_ptr<Session> session(new Session(isHost, std::move(link), options, nowMs));
    if (session->link_) session->port_ = session->link_->port();
    return session;
}

std::unique_ptr<Session> Session::host(std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs) {
    std::unique_ptr<Session> session = make(true, std::move(link), options, nowMs);
    if (!session->link_ || session->link_->state() == LinkState::kClosed) {
        session->end(EndReason::kNetworkError, session->link_ && !session->link_->endLine().empty()
                                                   ? session->link_->endLine()
                                                   : "cannot listen (is another program using the port?)");
    }
    return session;
}

std::unique_ptr<Session> Session::join(std::unique_ptr<Link> link, const SessionOptions& options, uint32_t nowMs) {
    std::unique_ptr<Session> session = make(false, std::move(link), options, nowMs);
    if (session->link_) session->peerName_ = session->link_->peerName();
    if (!session->link_ || session->link_->state() == LinkState::kClosed) {
        const bool lineStands =
            session->link_ && session->link_->endLineStands() && !session->link_->endLine().empty();
        session->end(EndReason::kUnreachable, lineStands ? session->link_->endLine()
                                                         : "cannot connect to " + session->peerName_ + " (unknown host?)");
    }
    return session;
}

std::unique_ptr<Session> Session::host(int port, const SessionOptions& options, uint32_t nowMs) {
    std::unique_ptr<Link> link = openHostLink(options.link, port, options.loopbackOnly, nowMs);
    std::unique_ptr<Session> session = make(true, std::move(link), options, nowMs);
    if (!session->link_ || session->link_->state() == LinkState::kClosed) {
        session->end(EndReason::kNetworkError, format("cannot listen on port %lu (is another program using it?)",
                                                      (unsigned long)port));
    }
    return session;
}

std::unique_ptr<Session> Session::join(const std::string& host, int port, const SessionOptions& options,
                                       uint32_t nowMs) {
    // The link's connect has the session's whole limit: the session ends a join that is not through by then anyway.
    const uint32_t limitMs = options.joinLimitMs != 0 ? options.joinLimitMs : kJoinLimitMs;
    std::unique_ptr<Link> link = openJoinLink(options.link, host, port, limitMs, nowMs);
    std::unique_ptr<Session> session = make(false, std::move(link), options, nowMs);
    session->port_ = port;
    session->peerName_ = host + ":" + std::to_string(port);
    if (!session->link_ || session->link_->state() == LinkState::kClosed) {
        session->end(EndReason::kUnreachable, "cannot connect to " + session->peerName_ + " (unknown host?)");
    }
    return session;
}

uint32_t Session::roundTripMs() const {
    const uint32_t linked = link_ ? link_->roundTripMs() : 0;
    return linked != 0 ? linked : roundTripMs_;
}

uint64_t Session::bytesSent() const { return link_ ? link_->counters().bytesSent : 0; }
uint64_t Session::bytesReceived() const { return link_ ? link_->counters().bytesReceived : 0; }

int Session::lossPercent() const {
    if (!sequenceSeen_) return 0;
    const uint32_t span32 = newestSequence_ - firstSequence_ + 1;
    const int span = span32 < (uint32_t)kLossWindow ? (int)span32 : kLossWindow;
    int seen = 0;
    for (int i = 0; i < span; ++i) {
        const uint32_t bit = (newestSequence_ - (uint32_t)i) % (uint32_t)kLossWindow;
        if ((seenBits_[bit / 64] >> (bit % 64)) & 1u) ++seen;
    }
    return (span - seen) * 100 / span;
}

void Session::noteSequence(uint32_t sequence) {
    auto mark = [this](uint32_t s, bool on) {
        const uint32_t bit = s % (uint32_t)kLossWindow;
        if (on) {
            seenBits_[bit / 64] |= (uint64_t)1 << (bit % 64);
        } else {
            seenBits_[bit / 64] &= ~((uint64_t)1 << (bit % 64));
        }
    };
    if (!sequenceSeen_) {
        sequenceSeen_ = true;
        firstSequence_ = newestSequence_ = sequence;
        mark(sequence, true);
        return;
    }
    if ((int32_t)(sequence - newestSequence_) > 0) {
        // Packets between the newest and this one have not come (yet): their places are cleared.
        const uint32_t step = sequence - newestSequence_;
        for (uint32_t s = 1; s <= step && s <= (uint32_t)kLossWindow; ++s) mark(newestSequence_ + s, false);
        newestSequence_ = sequence;
        mark(sequence, true);
    } else if (newestSequence_ - sequence < (uint32_t)kLossWindow && (int32_t)(sequence - firstSequence_) >= 0) {
        mark(sequence, true);  // a late one, or one that came twice
    }
}

bool Session::sendReliable(const Message& message) {
    std::vector<uint8_t> bytes;
    encodeMessage(message, bytes);
    if (link_ && link_->sendReliable(bytes.data(), bytes.size())) return true;
    if (link_ && link_->state() == LinkState::kClosed && state_ == SessionState::kPlaying) {
        // The other side closed the link before this send: what it sent first (its leave among it) is read and
        // played as poll would have, not lost behind a line about the send. What is left unread (a send from within
        // the reading, or more than a poll reads) is read by the polls after, which then judge the close.
        const bool allRead = !receiving_ && receive(lastPollMs_);
        if (allRead && state_ != SessionState::kEnded && peerGone_ == EndReason::kNone) {
            peerGoes(EndReason::kConnectionLost, "connection lost");
        }
        return false;
    }
    // A reliable message lost would leave the two sides to guess (a check, a start): the session cannot go on.
    end(EndReason::kConnectionLost, "connection lost (a message could not be sent)");
    return false;
}

void Session::sendInputs() {
    // Every word the other side has not acknowledged, oldest first, up to what a side in step can be missing: R +
    // L + D + 1, and the words of a round trip (the ack that would free them is on its way: without them the
    // newest words wait a trip at long round trips). A packet lost (or one the link refused) is covered by the
    // next, so a failed send needs nothing more.
    const int tripFrames = (int)std::min<uint32_t>(roundTripMs() / kFrameMs + 1, (uint32_t)kMaxInputsPerMessage);
    const int most = std::min(kMaxInputsPerMessage, kRollbackFrames + localDelay_ + delay_ + 1 + tripFrames);
    const int count = std::min((int)unacked_.size(), most);
    uint8_t words[kMaxInputsPerMessage];
    for (int i = 0; i < count; ++i) words[i] = unacked_[(size_t)i];
    const Message message = Message::inputs(unackedFirst_, words, count, engine_->advance(), sessionId_,
                                            nextSequence_++, engine_->remoteEnd());
    std::vector<uint8_t> bytes;
    encodeMessage(message, bytes);
    link_->sendUnreliable(bytes.data(), bytes.size());
}

void Session::poll(uint32_t nowMs) {
    if (state_ == SessionState::kEnded) {
        if (linkClosing()) link_->service(nowMs);  // the link's last words on their way
        return;
    }
    // While this game could not listen (its start-up before its first look, a scene loading its pictures) the other
    // side was not silent to it: that time counts neither against the silence rule nor against the join's limit.
    const bool first = !pollStall_.served();
    const uint32_t stall = pollStall_.note(nowMs);
    if (first) {
        lastHeardMs_ = nowMs;
        startedMs_ = nowMs;
    }
    lastHeardMs_ += stall;
    startedMs_ += stall;
    lastPollMs_ = nowMs;
    link_->service(nowMs);
    const LinkState linkState = link_->state();
    if (state_ == SessionState::kListening || state_ == SessionState::kConnecting) {
        if (linkState == LinkState::kClosed) {
            if (link_->endLineStands() && !link_->endLine().empty()) {
                end(isHost_ ? EndReason::kNetworkError : EndReason::kUnreachable, link_->endLine());
            } else if (isHost_) {
                end(EndReason::kNetworkError, "cannot listen: " + link_->endLine());
            } else {
                end(EndReason::kUnreachable,
                    "cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
            }
            return;
        }
        if (!isHost_ && nowMs - startedMs_ >= joinLimitMs()) {
            end(EndReason::kUnreachable,
                "cannot reach " + peerName_ + " (no game is hosting there, or it is not answering)");
            return;
        }
        if (linkState != LinkState::kConnected) return;
        state_ = SessionState::kGreeting;
        lastHeardMs_ = nowMs;
        if (isHost_ && peerName_.empty()) peerName_ = link_->peerName();
        if (!sendReliable(ours_)) return;
    }
    // What the link could not hold is the peer's doing, judged before what it holds is read.
    takeLinkExcess(nowMs);
    if (state_ == SessionState::kEnded) return;
    const bool allRead = receive(nowMs);
    if (state_ == SessionState::kEnded || peerGone_ != EndReason::kNone) return;
    if (linkState == LinkState::kClosed || link_->state() == LinkState::kClosed) {
        // Only once what came before the close has all been taken (its leave among it): the rest of a backlog
        // longer than a poll reads is read by the next polls.
        if (!allRead) return;
        peerGoes(EndReason::kConnectionLost, link_->endLineStands() && !link_->endLine().empty()
                                                 ? "connection lost: " + link_->endLine()
                                                 : std::string("connection lost"));
        return;
    }
    const bool joinTooLong = !isHost_ && state_ == SessionState::kGreeting && nowMs - startedMs_ >= joinLimitMs();
    if (joinTooLong || nowMs - lastHeardMs_ >= silenceLimitMs()) {
        end(EndReason::kSilent, state_ == SessionState::kPlaying ? "disconnected: nothing from the other side for 10 s"
                                                                  : "the other side does not answer");
        return;
    }
    // The host's next ping, spaced out; or, for one lost on its way or not answered (the other side's limit),
    // another, unhurried.
    if (isHost_ && state_ == SessionState::kGreeting && theirHelloSeen_ &&
        (!pingOut_ || nowMs - pingSentMs_ >= kPingRetryMs)) {
        sendPing(nowMs);
    }
    if (state_ == SessionState::kPlaying) engine_->setRoundTrip(roundTripMs());
}

bool Session::receive(uint32_t nowMs) {
    struct Receiving {
        bool& flag;
        explicit Receiving(bool& f) : flag(f) { flag = true; }
        ~Receiving() { flag = false; }
    } receiving(receiving_);
    std::vector<uint8_t> packet;
    for (int taken = 0;; ++taken) {
        if (taken == kMaxMessagesPerPoll) return false;
        if (!link_->receive(packet)) return true;
        Message message;
        const DecodeError error = decodePacket(packet.data(), packet.size(), message);
        if (error != DecodeError::kNone) {
            // Before the greeting is through, the first packet decides: a peer that is not this game is named.
            if (!theirHelloSeen_) {
                end(EndReason::kGarbage, std::string("the other side sent ") + describeDecodeError(error));
                return true;
            }
            ++malformed_;
            dropBad(nowMs, describeDecodeError(error));
            if (state_ == SessionState::kEnded) return true;
            continue;
        }
        handle(message, nowMs);
        if (state_ == SessionState::kEnded) return true;
    }
}

void Session::dropBad(uint32_t nowMs, const char* what, uint32_t count) {
    if (garbageLevel_ == 0) garbageForgivenMs_ = nowMs;
    const uint32_t forgiven = (nowMs - garbageForgivenMs_) * (uint32_t)kForgivenPerSecond / 1000;
    if (forgiven > 0) {
        garbageLevel_ = forgiven >= (uint32_t)garbageLevel_ ? 0 : garbageLevel_ - (int)forgiven;
        garbageForgivenMs_ = nowMs;
    }
    garbageLevel_ += (int)std::min<uint32_t>(count, (uint32_t)kGarbageLimit + 1);
    if (garbageLevel_ > kGarbageLimit) {
        end(EndReason::kGarbage, format("the other side keeps sending packets that are not ours (%lu dropped; the last: ",
                                        (unsigned long)(malformed_ + foreign_ + excess_)) +
                                     what + ")");
    }
}

void Session::takeLinkExcess(uint32_t nowMs) {
    const uint32_t seen = link_->counters().excess;
    if (seen == linkExcessSeen_) return;
    const uint32_t count = seen - linkExcessSeen_;
    linkExcessSeen_ = seen;
    excess_ += count;
    dropBad(nowMs, "more messages than a game sends", count);
}

void Session::lateRoundTripMessage(uint32_t nowMs) {
    if (nowMs - lateWindowMs_ >= 1000) {
        lateWindowMs_ = nowMs;
        lateInWindow_ = 0;
    }
    if (++lateInWindow_ <= kPongsPerSecond) return;
    ++excess_;
    dropBad(nowMs, "pings in play");
}

void Session::handle(const Message& message, uint32_t nowMs) {
    const bool playing = state_ == SessionState::kPlaying;
    // After the start every message but a late ping or pong names the session: another's is not this match's.
    const bool named = message.type == MessageType::kInputs || message.type == MessageType::kCheck ||
                       message.type == MessageType::kLeave;
    if (playing && named && message.sessionId != sessionId_) {
        ++foreign_;
        dropBad(nowMs, "a packet of another session");
        return;
    }
    switch (message.type) {
    case MessageType::kHello:
        if (theirHelloSeen_) break;
        lastHeardMs_ = nowMs;
        handleHello(message, nowMs);
        return;
    case MessageType::kRefuse:
        // Had our own comparison of the hellos found a difference, the session would have ended with it; here it
        // found none (a hello changed on its way, say), and the refuse is all we know.
        end(EndReason::kMismatch, "the other side refused to play: its game differs");
        return;
    case MessageType::kPing:
        if (playing) {
            lateRoundTripMessage(nowMs);  // one sent before the start, come late
            return;
        }
        if (isHost_) break;
        lastHeardMs_ = nowMs;
        // A few a second at most: a peer flooding pings does not make this side send a flood.
        if (nowMs - pongWindowMs_ >= 1000) {
            pongWindowMs_ = nowMs;
            pongsInWindow_ = 0;
        }
        if (pongsInWindow_ < kPongsPerSecond) {
            ++pongsInWindow_;
            sendReliable(Message::pong(message.stamp));
        }
        return;
    case MessageType::kPong:
        if (playing) {
            lateRoundTripMessage(nowMs);
            return;
        }
        if (!isHost_) break;
        lastHeardMs_ = nowMs;
        handlePong(message, nowMs);
        return;
    case MessageType::kStart:
        if (isHost_ || playing || !theirHelloSeen_) break;
        lastHeardMs_ = nowMs;
        if (message.delay > kMaxDelay || message.localDelay > kMaxDelay) {
            end(EndReason::kGarbage, format("the other side chose a delay of %lu frames (at most 8)",
                                            message.delay > kMaxDelay ? message.delay : message.localDelay));
            return;
        }
        if (message.sessionId == 0) {
            end(EndReason::kGarbage, "the other side started a session without its id");
            return;
        }
        beginPlay(message.seed, message.delay, options_.lockstep ? 0 : message.localDelay, message.sessionId);
        return;
    case MessageType::kInputs:
        // The host's first words may overtake its start (they go unreliable, the start reliable): dropped, the
        // packets after the start carry them again.
        if (!playing) {
            if (!isHost_ && theirHelloSeen_) return;
            break;
        }
        lastHeardMs_ = nowMs;
        handleInputs(message);
        return;
    case MessageType::kCheck:
        if (!playing) break;
        lastHeardMs_ = nowMs;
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

void Session::handleInputs(const Message& message) {
    // Its ack: our words it has. Past what we sent is a peer that is not in step: dropped.
    const uint32_t localEnd = engine_->localEnd();
    if ((int32_t)(message.ack - localEnd) > 0) {
        ++malformed_;
        dropBad(lastPollMs_, "an acknowledgement of words never sent");
        return;
    }
    noteSequence(message.sequence);
    while (!unacked_.empty() && (int32_t)(message.ack - unackedFirst_) > 0) {
        unacked_.pop_front();
        ++unackedFirst_;
    }
    const LockstepError error = engine_->putRemote(message.frame, message.words, message.count);
    if (error == LockstepError::kNotInOrder) {
        ++gaps_;  // an earlier packet was lost: a later one starts where we stand
    } else if (error != LockstepError::kNone) {
        end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(error) +
                                     format(" (frame %lu at our frame %lu)", message.frame, engine_->present()));
        return;
    } else if (engine_->takeError() != LockstepError::kNone) {
        end(EndReason::kGarbage, std::string("the other side sent ") + describeLockstepError(engine_->takeError()));
        return;
    }
    // Only the newest packet's figure counts: an older one that came late says where the other side was.
    if (message.sequence == newestSequence_) engine_->putRemoteAdvance(message.advance);
}

void Session::sendPing(uint32_t nowMs) {
    // Spaced out: the answering side answers only a few a second.
    if (pingSent_ && nowMs - pingSentMs_ < kPingSpacingMs) return;
    if (!sendReliable(Message::ping(nowMs))) return;
    pingSent_ = true;
    pingOut_ = true;
    pingSentMs_ = nowMs;
}

void Session::handlePong(const Message& message, uint32_t nowMs) {
    if (!pingOut_ || message.stamp != pingSentMs_) return;  // one answered twice, or late after a retry
    pingOut_ = false;
    roundTrips_.push_back(nowMs - message.stamp);
    if ((int)roundTrips_.size() < kRoundTripPings) return;  // the next goes from poll, spaced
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
    // Never 0 (0 names no session), and unlike the seed's mixing so the two do not tell each other.
    uint32_t id = (nowMs ^ 0x5BD1E995u) * 0x9E3779B1u;
    id ^= id >> 15;
    if (id == 0) id = 1;
    if (!sendReliable(Message::start(seed, (uint8_t)delay, (uint8_t)localDelay, id))) return;
    beginPlay(seed, delay, localDelay, id);
}

void Session::handleHello(const Message& message, uint32_t nowMs) {
    theirHelloSeen_ = true;
    theirAskedDelay_ = message.askedDelay;
    const Mismatch mismatch = compareHellos(ours_, message);
    if (mismatch != Mismatch::kNone) {
        std::vector<uint8_t> bytes;
        encodeMessage(Message::refuse(mismatch), bytes);
        link_->sendReliable(bytes.data(), bytes.size());
        char text[200];
        describeMismatch(mismatch, ours_, message, text, sizeof(text));
        end(EndReason::kMismatch, std::string("cannot play: ") + text);
        return;
    }
    if (message.askedDelay != kNoDelayAsked && message.askedDelay > kMaxDelay) {
        end(EndReason::kGarbage, format("the other side asked for a delay of %lu frames (at most 8)", message.askedDelay));
        return;
    }
    if (message.helloLocalDelay > kMaxDelay) {
        end(EndReason::kGarbage,
            format("the other side would play with a local delay of %lu frames (at most 8)", message.helloLocalDelay));
        return;
    }
    if (isHost_) sendPing(nowMs);
}

void Session::beginPlay(uint32_t seed, int delay, int localDelay, uint32_t sessionId) {
    seed_ = seed;
    delay_ = delay;
    localDelay_ = localDelay;
    sessionId_ = sessionId;
    engine_.reset(new Rollback(localSide(), delay, localDelay, options_.lockstep));
    // A check travels reliably, apart from the words. Resent by the link, it may come as late as the link's own end
    // of a silent peer, which follows the silence rule: a peer that stalls (a slow machine) makes the round trip
    // look long, and the link then waits longer before each resend, while the words, sent again in every packet,
    // go on coming. So the grace holds the rule's length in frames besides.
    engine_->lockstep().setCheckGrace(kCheckGraceFrames + silenceLimitMs() / kFrameMs);
    engine_->setRoundTrip(roundTripMs());
    // The first D words are the empty ones both sides start with: nobody sends them.
    unackedFirst_ = engine_->localEnd();
    unacked_.clear();
    state_ = SessionState::kPlaying;
}

void Session::sendSettledChecks() {
    uint32_t frame = 0, checksum = 0;
    while (state_ == SessionState::kPlaying && engine_->takeCheckToSend(&frame, &checksum)) {
        if (!sendReliable(Message::check(frame, checksum, sessionId_))) return;
        if (engine_->outOfStepFrame() != 0) {
            end(EndReason::kOutOfStep, format("out of step at frame %lu", engine_->outOfStepFrame()));
        }
    }
}

FramePlan Session::tick(uint32_t nowMs, const TickMode& mode, const std::function<uint8_t()>& localWord) {
    if (state_ != SessionState::kPlaying) return FramePlan();
    if (mode.inMatch && !pathKept_) {
        pathKept_ = true;
        link_->keepPath();
    }
    sendSettledChecks();
    if (state_ != SessionState::kPlaying) return FramePlan();
    const int delay = !options_.lockstep && mode.inMatch ? localDelay_ : delay_;
    // More than one word only when the delay grew (a match's L to the pages' D): the gap is filled.
    for (int given = 0; engine_->wantsLocal(delay) && given < kMaxInputsPerMessage; ++given) {
        const uint8_t word = (uint8_t)(localWord() & kInputWordBits);
        engine_->putLocal(word);
        unacked_.push_back(word);
    }
    // An honest peer acknowledges within a few trips; one that never does is not kept in memory without bound
    // (it can then not be sent what it misses, which is its own doing).
    while (unacked_.size() > 1024) {
        unacked_.pop_front();
        ++unackedFirst_;
    }
    // One packet a tick whether or not it has new words: it carries the ack and the time-sync figure. It leaves
    // now, not with the next tick's service.
    sendInputs();
    link_->flush();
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
    if (link_ && link_->state() == LinkState::kConnected) {
        std::vector<uint8_t> bytes;
        encodeMessage(Message::leave(sessionId_), bytes);
        link_->sendReliable(bytes.data(), bytes.size());  // close() below sends it before the link goes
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

bool Session::linkClosing() const { return link_ && link_->closing(); }

void Session::letLinkGo() {
    leave();
    link_.reset();
}

void Session::closeConnection() {
    if (link_) link_->close();
}

}  // namespace netplay
