// The messages two games exchange to play one session, and their coding. The link (link.h) carries whole
// messages; each is a type byte, a length byte, then that many bytes, integers little-endian. Every type has a fixed
// length, or a bounded one for the input words, so a packet that is not ours is refused at its first bytes.
// Hello, refuse, ping, pong, start, check and leave go reliable; inputs go unreliable, one packet a tick, each
// carrying every word the other side has not acknowledged, so a lost packet costs nothing the next one does not mend.
//
//     hello    magic "KVNP", protocol version (2), game version (2), play options (1), asked delay (1), mode (1),
//              R (1), L (1), frame length in ms (1), link kind (1)
//     refuse   what differs (1)                      both sides refuse a mismatch they see themselves
//     ping     stamp (4)        pong  stamp (4)      the host measures the round trip with these
//     start    seed (4), delay (1), local delay (1), session id (4)
//                                                    the host's choice (D for pages, L for a match's play); the id
//                                                    (never 0) is in every later message
//     inputs   session id (4), sequence (4), ack (4), advance (1, signed), first frame (4), count (1), words
//                                                    one input word (bits 0x7F) per frame; sequence: the packet's
//                                                    number (the receiver measures its loss); ack: the frames of
//                                                    the receiver's words the sender has; advance: the frames the
//                                                    sender runs past the last word it has of ours (time sync)
//     check    session id (4), frame (4), state checksum (4)     every 60 frames
//     leave    session id (4)                        the player left on purpose (0 before the start)
#pragma once

#include <stdint.h>
#include <stddef.h>

#include <vector>

namespace netplay {

constexpr uint8_t kMagic[4] = {'K', 'V', 'N', 'P'};
constexpr uint16_t kProtocolVersion = 3;
constexpr int kMaxInputsPerMessage = 64;
constexpr uint8_t kNoDelayAsked = 0xFF;
constexpr int kMaxDelay = 8;
constexpr uint8_t kInputWordBits = 0x7F;
// Bits of a hello's play options.
constexpr uint8_t kOptionRandomSpecialPieces = 1;
constexpr uint8_t kOptionSkillCutInOff = 2;
// A hello's mode: a match's play runs ahead on predicted words and rolls back (the default), or every frame waits
// for both words.
constexpr uint8_t kModeRollback = 0;
constexpr uint8_t kModeLockstep = 1;
// The frame length both sides' rules and time sync assume.
constexpr uint8_t kFrameMs = 12;

enum class MessageType : uint8_t {
    kHello = 1,
    kRefuse = 2,
    kPing = 3,
    kPong = 4,
    kStart = 5,
    kInputs = 6,
    kCheck = 7,
    kLeave = 8,
};

// What a refuse names (and what a side's own comparison of two hellos finds first).
enum class Mismatch : uint8_t {
    kNone = 0,
    kProtocolVersion = 1,
    kGameVersion = 2,
    kOptions = 3,
    kMode = 4,
    kLinkKind = 5,
    kRollbackFrames = 6,
    kFrameLength = 7,
};

struct Message {
    MessageType type = MessageType::kLeave;
    // hello
    uint16_t protocolVersion = 0;
    uint16_t gameVersion = 0;
    uint8_t options = 0;
    uint8_t askedDelay = kNoDelayAsked;
    uint8_t mode = kModeRollback;
    uint8_t rollbackFrames = 0;  // R
    uint8_t helloLocalDelay = 0;  // L: the sender's wish or its default
    uint8_t frameMs = 0;
    uint8_t linkKind = 0;
    // refuse
    Mismatch mismatch = Mismatch::kNone;
    // ping, pong
    uint32_t stamp = 0;
    // start
    uint32_t seed = 0;
    uint8_t delay = 0;
    uint8_t localDelay = 0;
    // start, inputs, check, leave
    uint32_t sessionId = 0;
    // inputs
    uint32_t sequence = 0;
    uint32_t ack = 0;
    // inputs, check
    uint32_t frame = 0;
    uint8_t count = 0;
    int8_t advance = 0;
    uint8_t words[kMaxInputsPerMessage] = {};
    uint32_t checksum = 0;

    // R, the frame length and the link kind are this build's (kRollbackFrames, kFrameMs; a datagram link) unless
    // set after; L is the asked delay, or kDefaultLocalDelay when none is asked.
    static Message hello(uint16_t gameVersion, uint8_t options, uint8_t askedDelay, uint8_t mode = kModeRollback);
    static Message refuse(Mismatch mismatch);
    static Message ping(uint32_t stamp);
    static Message pong(uint32_t stamp);
    static Message start(uint32_t seed, uint8_t delay, uint8_t localDelay = 0, uint32_t sessionId = 1);
    // `advance` is clamped to -128..127.
    static Message inputs(uint32_t firstFrame, const uint8_t* words, int count, int advance = 0, uint32_t sessionId = 1,
                          uint32_t sequence = 0, uint32_t ack = 0);
    static Message check(uint32_t frame, uint32_t checksum, uint32_t sessionId = 1);
    static Message leave(uint32_t sessionId = 0);
};

// Appends the message's bytes. Inputs with a count outside 0..kMaxInputsPerMessage are not encodable: false.
bool encodeMessage(const Message& message, std::vector<uint8_t>& out);

// What the first bytes of a stream that is not ours, or that breaks the coding, look like.
enum class DecodeError : uint8_t {
    kNone = 0,
    kUnknownType,   // a type byte we do not know (the very first also when the magic is wrong)
    kBadLength,     // a length other than the type's
    kBadMagic,      // a hello that is not ours
    kBadWord,       // an input word with bits no button has
    kBadMode,       // a hello of a mode we do not know
};
const char* describeDecodeError(DecodeError error);

// One whole packet as one message, read in place: kNone and `message`, or what is wrong with it (the first wrong
// byte decides; a packet cut short or with bytes after the message is kBadLength).
DecodeError decodePacket(const uint8_t* bytes, size_t size, Message& message);

// The first difference between our hello and theirs, in the order that explains most.
Mismatch compareHellos(const Message& ours, const Message& theirs);
// One line for the player: what differs, with both values, e.g. "game version differs (ours 3, theirs 2)".
void describeMismatch(Mismatch mismatch, const Message& ours, const Message& theirs, char* text, size_t size);

}  // namespace netplay
