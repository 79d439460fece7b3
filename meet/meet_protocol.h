// The meeting server's protocol: what players and watchers say to the server and what it answers, one message per
// ENet packet, and the raw probes two players send each other to open a direct path. Plain portable C++: fixed
// little-endian fields (an IPv4 address as its four bytes in written order), every length bounded, so the coding is
// byte-identical on every build and a decoder refuses anything that is not exactly one well-formed message.
//
//   client -> server                                  server -> client
//   host   magic, version, local address              made      code
//   feed   magic, version, local address (a host's room for watchers only: no player joins it)
//   join   magic, version, code, local address        refused   reason
//   watch  magic, version, code                       peer      side, token, punch ms, its public and local address
//   path   reached (1: both ways)                     path      direct or relay
//   relay  the session's packet, opaque (both ways, reliable or not as it was sent)
//   words  first frame, count, two words a frame (host -> server -> watchers)
//   ack    frames the watcher holds                   watching  frames kept so far
//   ended  total frames (host: the match is over; server -> watchers once all were sent)
//   settings  seed, rules version, play options, mode (host -> server -> watchers, once, before any words)
//   mark   frame, kind, value: a check point's checksum, a match's start or end (host -> server -> watchers)
//                                                     left      why the other player went
//                                                     moved     port: the room is served there (version 4 on)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace meet {

constexpr uint8_t kMagic[4] = {'K', 'V', 'M', 'T'};
// 2: settings and marks for watchers; 3: refusals for guessing, waiting and greeting, rooms for watchers only;
// 4: a client follows its room to the port of the server's worker that serves it (moved)
constexpr uint16_t kProtocolVersion = 4;
// The oldest a server still serves: such a client is never moved, so its room lives where it asked.
constexpr uint16_t kOldestProtocolVersion = 3;
constexpr int kDefaultPort = 7461;
constexpr int kCodeLength = 6;
// Capital letters only, without those read as a digit or as each other (O/0/Q, I/1/L, S/5, Z/2, B/8, G/6, U/V).
constexpr char kCodeLetters[] = "ACDEFHJKMNPRTWXY";
constexpr size_t kMaxRelayPayload = 1024;  // the session's largest message (netplay::kMaxLinkMessage)
constexpr int kMaxWordsPerMessage = 256;   // frames in one words message
constexpr uint8_t kWordBits = 0x7F;        // a frame's input word (netplay::kInputWordBits)
constexpr size_t kMaxMessage = 1 + kMaxRelayPayload;  // the largest message of all (a relay frame)

// ENet channels: control and reliable relay in order on one, the unreliable relay unsequenced on the other.
constexpr uint8_t kChannelControl = 0;
constexpr uint8_t kChannelUnreliable = 1;
constexpr int kChannels = 2;

enum class Type : uint8_t {
    kHost = 1,
    kJoin = 2,
    kWatch = 3,
    kPathReport = 4,
    kRelay = 5,
    kWords = 6,
    kWordsAck = 7,
    kEnded = 8,
    kSettings = 9,
    kMark = 10,
    kHostWatchers = 11,
    kMade = 20,
    kRefused = 21,
    kPeer = 22,
    kPath = 23,
    kWatching = 24,
    kLeft = 25,
    kMoved = 26,
};

enum class Refusal : uint8_t {
    kNone = 0,
    kVersion = 1,        // another protocol version
    kNoSuchRoom = 2,     // no room has that code (or it is closing)
    kRoomFull = 3,       // both players are there
    kServerFull = 4,     // the server keeps as many rooms (or connections) as it may
    kTooManyWatchers = 5,
    kHistoryFull = 6,    // the match ran past the longest the server keeps
    kTooFast = 7,        // more bytes a second than an address may send
    kGarbage = 8,        // messages that break the coding
    kNotAllowed = 9,     // a message this peer may not send now (a second host, words from a joiner)
    kTooManyWrongCodes = 10,  // this connection or address named too many codes no room has
    kRoomExpired = 11,   // the room waited for its second player longer than the server keeps one
    kWatchersOnly = 12,  // the room is a host's feed for watchers: no player joins it
    kNoGreeting = 13,    // connected, but said nothing within the time
    kRelayBackedUp = 14,  // the relay towards this player backed up past its cap
};
constexpr Refusal kLastRefusal = Refusal::kRelayBackedUp;
const char* describeRefusal(Refusal reason);

enum class Path : uint8_t {
    kUnknown = 0,
    kDirect = 1,
    kRelay = 2,
};
const char* describePath(Path path);

enum class LeftReason : uint8_t {
    kLeft = 1,     // left on purpose
    kSilent = 2,   // nothing heard within the silence limit
    kDropped = 3,  // the server turned it away (garbage, too fast)
};
const char* describeLeft(LeftReason reason);

// What a watcher's game marks on the words' frames besides the words, to follow the match and check it.
enum class MarkKind : uint8_t {
    kCheck = 1,       // value: the players' checksum of the session's state after `frame` frames
    kMatchStart = 2,  // a match's first frame is `frame`
    kMatchEnd = 3,    // a match ended after `frame` frames of the session; value: the winner + 1 (0: none)
};
constexpr uint8_t kSettingsLockstep = 1;  // settings flags: every frame waited for both words

struct Address {
    uint8_t ip[4] = {0, 0, 0, 0};  // as written: 127.0.0.1 is {127, 0, 0, 1}
    uint16_t port = 0;
    bool operator==(const Address& other) const;
    bool operator!=(const Address& other) const { return !(*this == other); }
    std::string text() const;  // "127.0.0.1:7461"
};

struct Message {
    Type type = Type::kRefused;
    uint16_t version = kProtocolVersion;  // host, join, watch
    char code[kCodeLength] = {};          // join, watch, made
    Address local;                        // host, join; peer: the other's own view of itself
    Address seen;                         // peer: the other as the server sees it
    Refusal refusal = Refusal::kNone;
    Path path = Path::kUnknown;
    LeftReason left = LeftReason::kLeft;
    uint8_t side = 0;         // peer: the receiver's side (0 host, 1 joiner)
    uint8_t reached = 0;      // path report
    uint32_t token = 0;       // peer: what the probes must carry
    uint16_t punchMs = 0;     // peer: how long to try the direct path
    uint32_t frame = 0;       // words: first frame; ack, watching, ended: frame count
    uint32_t seed = 0;        // settings: the session's seed
    uint16_t rulesVersion = 0;  // settings: the match rules' version the host plays
    uint8_t playOptions = 0;  // settings: the options that change play (the session's bits)
    uint8_t flags = 0;        // settings: kSettings... bits
    MarkKind mark = MarkKind::kCheck;  // mark
    uint32_t value = 0;       // mark
    uint16_t port = 0;        // moved: the server's port that serves the room (same address)
    bool reliable = false;    // relay: how it was sent (carried by ENet, not coded)
    std::vector<uint8_t> bytes;  // relay: the payload; words: two a frame (side 0, side 1)
};

// Appends the message's bytes; false (nothing appended) for one that cannot be coded: an empty or too long relay
// payload or word list, an odd word list, a word with bits no button has, a code with other letters, a mark of no
// kind, settings flags no mode has.
bool encode(const Message& message, std::vector<uint8_t>& out);

enum class DecodeError : uint8_t {
    kNone = 0,
    kEmpty,
    kUnknownType,
    kBadLength,
    kBadMagic,
    kBadCode,   // a letter outside the code alphabet
    kBadValue,  // a field outside its range (a word, a path, a reason, a side)
};
const char* describeDecodeError(DecodeError error);
// Reads exactly one message from exactly `size` bytes (no more, no less).
DecodeError decode(const uint8_t* bytes, size_t size, Message& message);
// What decode() says of a relay frame, without copying its payload (kUnknownType: the bytes are another type's).
// The server checks relay frames with it and passes each on as it came.
DecodeError checkRelay(const uint8_t* bytes, size_t size);

// A code's letters, upper-cased where the player typed lower case; false for anything not in the alphabet.
bool normalizeCode(const std::string& typed, char code[kCodeLength]);

// The raw datagram two players exchange to find a direct path: magic, the room's token, the sender's side and
// whether it has heard the other already.
constexpr uint8_t kProbeMagic[4] = {'K', 'V', 'P', 'H'};
constexpr size_t kProbeSize = 10;
struct Probe {
    uint32_t token = 0;
    uint8_t side = 0;
    uint8_t heard = 0;
};
void encodeProbe(const Probe& probe, uint8_t out[kProbeSize]);
bool decodeProbe(const uint8_t* bytes, size_t size, Probe& probe);

// The connect cookie, raw datagrams before ENet's connect: the client asks (magic, then zeros: the ask carries its
// own size, so that the answer to an address nobody has checked is never larger than what came from it), the server
// answers with a cookie for the address it saw, and the client's ENet connect carries the cookie in its 32-bit data.
constexpr uint8_t kCookieAskMagic[4] = {'K', 'V', 'C', 'Q'};
constexpr uint8_t kCookieMagic[4] = {'K', 'V', 'C', 'K'};
constexpr size_t kCookieAskSize = 32;
constexpr size_t kCookieSize = 8;
void encodeCookieAsk(uint8_t out[kCookieAskSize]);
bool isCookieAsk(const uint8_t* bytes, size_t size);
void encodeCookie(uint32_t cookie, uint8_t out[kCookieSize]);
bool decodeCookie(const uint8_t* bytes, size_t size, uint32_t* cookie);

}  // namespace meet
