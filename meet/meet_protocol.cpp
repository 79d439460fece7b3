// Coding of the meeting protocol: a type byte, then the type's fixed fields little-endian, then for relay and words
// their bounded bytes. Every length is checked against the type before a field is read.
#include "meet/meet_protocol.h"

#include <stdio.h>
#include <string.h>

namespace meet {

namespace {

// Values are little-endian: 0x1234 goes out as 34 12, and put32 of 0x11223344 as 44 33 22 11.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value);
    put16(out, value >> 16);
}

// Six bytes (kAddressSize): the four IP bytes in the order held, then the port little-endian.
void putAddress(std::vector<uint8_t>& out, const Address& address) {
    out.insert(out.end(), address.ip, address.ip + 4);
    put16(out, address.port);
}

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return (uint32_t)get16(p) | ((uint32_t)get16(p + 2) << 16); }

Address getAddress(const uint8_t* p) {
    Address address;
    memcpy(address.ip, p, 4);
    address.port = get16(p + 4);
    return address;
}

// The valid range relies on the mark kinds lying in order from kCheck to kMatchEnd.
bool validMark(uint8_t kind) { return kind >= (uint8_t)MarkKind::kCheck && kind <= (uint8_t)MarkKind::kMatchEnd; }

// The '\0' test is needed because strchr finds the string's terminating nul.
bool isCodeLetter(char c) { return c != '\0' && strchr(kCodeLetters, c) != nullptr; }

bool validCode(const char code[kCodeLength]) {
    for (int i = 0; i < kCodeLength; ++i) {
        if (!isCodeLetter(code[i])) return false;
    }
    return true;
}

// Words travel as byte pairs: 6 bytes are 3 words. An odd size, no words, or more than
// kMaxWordsPerMessage words is refused, as is any byte with bits outside kWordBits.
bool validWords(const std::vector<uint8_t>& words) {
    if (words.empty() || words.size() % 2 != 0 || words.size() > 2 * (size_t)kMaxWordsPerMessage) return false;
    for (uint8_t word : words) {
        if (word & ~kWordBits) return false;
    }
    return true;
}

constexpr size_t kAddressSize = 6;
constexpr size_t kGreeting = 4 + 2;  // magic, version

// The size of the type's fixed part, after the type byte (-1: not a type).
int fixedSize(Type type) {
    // A value that names no listed type falls out of the switch to -1, which decode() reports as
    // an unknown type.
    switch (type) {
    case Type::kHost:
    case Type::kHostWatchers: return (int)(kGreeting + kAddressSize);
    case Type::kJoin: return (int)(kGreeting + kCodeLength + kAddressSize);
    case Type::kWatch: return (int)(kGreeting + kCodeLength);
    case Type::kPathReport: return 1;
    case Type::kRelay: return 0;
    case Type::kWords: return 4 + 2;
    case Type::kWordsAck: return 4;
    case Type::kEnded: return 4;
    case Type::kSettings: return 4 + 2 + 1 + 1;
    case Type::kMark: return 4 + 1 + 4;
    case Type::kMade: return kCodeLength;
    case Type::kRefused: return 1;
    // One byte of side, a 4-byte token, a 2-byte punch time, and the seen and local addresses: 19
    // bytes.
    case Type::kPeer: return 1 + 4 + 2 + 2 * (int)kAddressSize;
    case Type::kPath: return 1;
    case Type::kWatching: return 4;
    case Type::kLeft: return 1;
    case Type::kMoved: return 2;
    }
    return -1;
}

}  // namespace

bool Address::operator==(const Address& other) const {
    return memcmp(ip, other.ip, 4) == 0 && port == other.port;
}

std::string Address::text() const {
    char line[32];
    snprintf(line, sizeof line, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], port);
    return line;
}

// A value outside the enum skips every case and gets the general line below.
const char* describeRefusal(Refusal reason) {
    switch (reason) {
    case Refusal::kNone: return "no refusal";
    case Refusal::kVersion: return "another version of the meeting protocol";
    case Refusal::kNoSuchRoom: return "no room has that code";
    case Refusal::kRoomFull: return "the room already has both players";
    case Refusal::kServerFull: return "the server holds all the rooms it may";
    case Refusal::kTooManyWatchers: return "the room has all the watchers it may";
    case Refusal::kHistoryFull: return "the match ran past the longest the server keeps";
    case Refusal::kTooFast: return "more bytes a second than the server takes from one address";
    case Refusal::kGarbage: return "messages that are not the meeting protocol";
    case Refusal::kNotAllowed: return "a message not allowed here";
    case Refusal::kTooManyWrongCodes: return "too many wrong room codes from this address; try again later";
    case Refusal::kRoomExpired: return "the room waited too long for a second player";
    case Refusal::kWatchersOnly: return "that room is for watchers only";
    case Refusal::kNoGreeting: return "nothing said after connecting";
    case Refusal::kRelayBackedUp: return "the relay to us backed up: we did not keep up";
    }
    return "an unknown reason";
}

const char* describePath(Path path) {
    switch (path) {
    case Path::kUnknown: return "not chosen";
    case Path::kDirect: return "direct";
    case Path::kRelay: return "through the server";
    }
    return "unknown";
}

const char* describeLeft(LeftReason reason) {
    switch (reason) {
    case LeftReason::kLeft: return "left";
    case LeftReason::kSilent: return "went silent";
    case LeftReason::kDropped: return "was dropped by the server";
    }
    return "went";
}

const char* describeDecodeError(DecodeError error) {
    switch (error) {
    case DecodeError::kNone: return "no error";
    case DecodeError::kEmpty: return "an empty message";
    case DecodeError::kUnknownType: return "an unknown message type";
    case DecodeError::kBadLength: return "a length other than the type's";
    case DecodeError::kBadMagic: return "not the meeting protocol's magic";
    case DecodeError::kBadCode: return "a room code with letters outside the alphabet";
    case DecodeError::kBadValue: return "a field outside its range";
    }
    return "an unknown error";
}

// Bytes are built apart and appended only on success, so a refused message leaves `out` as it was.
bool encode(const Message& m, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    bytes.push_back((uint8_t)m.type);
    switch (m.type) {
    case Type::kHost:
    case Type::kHostWatchers:
    case Type::kJoin:
    case Type::kWatch:
        // Every greeting is the type byte, the magic and the version. Join and watch add the room
        // code, and every greeting but watch adds the local address.
        bytes.insert(bytes.end(), kMagic, kMagic + 4);
        put16(bytes, m.version);
        if (m.type == Type::kJoin || m.type == Type::kWatch) {
            if (!validCode(m.code)) return false;
            bytes.insert(bytes.end(), m.code, m.code + kCodeLength);
        }
        if (m.type != Type::kWatch) putAddress(bytes, m.local);
        break;
    case Type::kPathReport:
        if (m.reached > 1) return false;
        bytes.push_back(m.reached);
        break;
    case Type::kRelay:
        if (m.bytes.empty() || m.bytes.size() > kMaxRelayPayload) return false;
        bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
        break;
    case Type::kWords:
        if (!validWords(m.bytes)) return false;
        put32(bytes, m.frame);
        // The count is of words, not bytes: 6 bytes give a count of 3.
        put16(bytes, (uint32_t)(m.bytes.size() / 2));
        bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
        break;
    case Type::kWordsAck:
    case Type::kEnded:
    case Type::kWatching:
        put32(bytes, m.frame);
        break;
    case Type::kSettings:
        if (m.flags & ~kSettingsLockstep) return false;
        put32(bytes, m.seed);
        put16(bytes, m.rulesVersion);
        bytes.push_back(m.playOptions);
        bytes.push_back(m.flags);
        break;
    case Type::kMark:
        if (!validMark((uint8_t)m.mark)) return false;
        put32(bytes, m.frame);
        bytes.push_back((uint8_t)m.mark);
        put32(bytes, m.value);
        break;
    case Type::kMade:
        if (!validCode(m.code)) return false;
        bytes.insert(bytes.end(), m.code, m.code + kCodeLength);
        break;
    case Type::kRefused:
        // kNone is never sent; only 1 through kLastRefusal are coded.
        if (m.refusal == Refusal::kNone || (uint8_t)m.refusal > (uint8_t)kLastRefusal) return false;
        bytes.push_back((uint8_t)m.refusal);
        break;
    case Type::kPeer:
        if (m.side > 1) return false;
        bytes.push_back(m.side);
        put32(bytes, m.token);
        put16(bytes, m.punchMs);
        putAddress(bytes, m.seen);
        putAddress(bytes, m.local);
        break;
    case Type::kPath:
        if (m.path != Path::kDirect && m.path != Path::kRelay) return false;
        bytes.push_back((uint8_t)m.path);
        break;
    case Type::kLeft:
        // Only the three leave reasons, 1 through 3, are coded.
        if ((uint8_t)m.left < 1 || (uint8_t)m.left > 3) return false;
        bytes.push_back((uint8_t)m.left);
        break;
    case Type::kMoved:
        if (m.port == 0) return false;
        put16(bytes, m.port);
        break;
    default:
        return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

DecodeError decode(const uint8_t* p, size_t size, Message& m) {
    if (size == 0) return DecodeError::kEmpty;
    // Resetting the message keeps fields of an earlier decode from surviving into this one.
    m = Message();
    m.type = (Type)p[0];
    int fixed = fixedSize(m.type);
    if (fixed < 0) return DecodeError::kUnknownType;
    // A relay has no fixed part; checkRelay judges its length and the payload is everything after
    // the type byte.
    if (m.type == Type::kRelay) {
        DecodeError error = checkRelay(p, size);
        if (error == DecodeError::kNone) m.bytes.assign(p + 1, p + size);
        return error;
    }
    ++p;
    --size;
    if (size < (size_t)fixed) return DecodeError::kBadLength;
    if (m.type == Type::kWords) {
        m.frame = get32(p);
        uint16_t count = get16(p + 4);
        if (count == 0 || count > kMaxWordsPerMessage) return DecodeError::kBadLength;
        // The size after the type byte must be exactly the fixed part plus two bytes per word: a
        // count of 3 needs 6 + 6 = 12.
        if (size != (size_t)fixed + 2u * count) return DecodeError::kBadLength;
        m.bytes.assign(p + fixed, p + size);
        for (uint8_t word : m.bytes) {
            if (word & ~kWordBits) return DecodeError::kBadValue;
        }
        return DecodeError::kNone;
    }
    // Every other type has an exact size; extra bytes are as wrong as too few.
    if (size != (size_t)fixed) return DecodeError::kBadLength;
    switch (m.type) {
    case Type::kHost:
    case Type::kHostWatchers:
    case Type::kJoin:
    case Type::kWatch: {
        if (memcmp(p, kMagic, 4) != 0) return DecodeError::kBadMagic;
        m.version = get16(p + 4);
        const uint8_t* at = p + kGreeting;
        if (m.type == Type::kJoin || m.type == Type::kWatch) {
            memcpy(m.code, at, kCodeLength);
            if (!validCode(m.code)) return DecodeError::kBadCode;
            at += kCodeLength;
        }
        if (m.type != Type::kWatch) m.local = getAddress(at);
        break;
    }
    case Type::kPathReport:
        if (p[0] > 1) return DecodeError::kBadValue;
        m.reached = p[0];
        break;
    case Type::kWordsAck:
    case Type::kEnded:
    case Type::kWatching:
        m.frame = get32(p);
        break;
    case Type::kSettings:
        // Byte 7 is the flags; only the lockstep bit may be set.
        if (p[7] & ~kSettingsLockstep) return DecodeError::kBadValue;
        m.seed = get32(p);
        m.rulesVersion = get16(p + 4);
        m.playOptions = p[6];
        m.flags = p[7];
        break;
    case Type::kMark:
        if (!validMark(p[4])) return DecodeError::kBadValue;
        m.frame = get32(p);
        m.mark = (MarkKind)p[4];
        m.value = get32(p + 5);
        break;
    case Type::kMade:
        memcpy(m.code, p, kCodeLength);
        if (!validCode(m.code)) return DecodeError::kBadCode;
        break;
    case Type::kRefused:
        if (p[0] == 0 || p[0] > (uint8_t)kLastRefusal) return DecodeError::kBadValue;
        m.refusal = (Refusal)p[0];
        break;
    case Type::kPeer:
        if (p[0] > 1) return DecodeError::kBadValue;
        m.side = p[0];
        // The layout is side at 0, token at 1–4, punch time at 5–6, seen address at 7–12 and local
        // address at 13–18.
        m.token = get32(p + 1);
        m.punchMs = get16(p + 5);
        m.seen = getAddress(p + 7);
        m.local = getAddress(p + 7 + kAddressSize);
        break;
    case Type::kPath:
        if (p[0] != (uint8_t)Path::kDirect && p[0] != (uint8_t)Path::kRelay) return DecodeError::kBadValue;
        m.path = (Path)p[0];
        break;
    case Type::kLeft:
        if (p[0] < 1 || p[0] > 3) return DecodeError::kBadValue;
        m.left = (LeftReason)p[0];
        break;
    case Type::kMoved:
        m.port = get16(p);
        if (m.port == 0) return DecodeError::kBadValue;
        break;
    default:
        return DecodeError::kUnknownType;
    }
    return DecodeError::kNone;
}

// Judges a relay from its raw bytes without building a Message. A single type byte, with no
// payload, is a bad length.
DecodeError checkRelay(const uint8_t* bytes, size_t size) {
    // The type byte, then a payload of 1 to kMaxRelayPayload bytes.
    if (size == 0) return DecodeError::kEmpty;
    if (bytes[0] != (uint8_t)Type::kRelay) return DecodeError::kUnknownType;
    if (size < 2 || size - 1 > kMaxRelayPayload) return DecodeError::kBadLength;
    return DecodeError::kNone;
}

// Lowercase ASCII letters are raised to capitals before the alphabet check, so a code typed in
// either case is taken. The output is not nul-terminated, and on failure it may be partly written.
bool normalizeCode(const std::string& typed, char code[kCodeLength]) {
    if (typed.size() != (size_t)kCodeLength) return false;
    for (int i = 0; i < kCodeLength; ++i) {
        char c = typed[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (!isCodeLetter(c)) return false;
        code[i] = c;
    }
    return true;
}

void encodeProbe(const Probe& probe, uint8_t out[kProbeSize]) {
    // Layout: the magic at bytes 0–3, the token little-endian at 4–7, then the side byte and the
    // heard byte.
    memcpy(out, kProbeMagic, 4);
    for (int i = 0; i < 4; ++i) out[4 + i] = (uint8_t)(probe.token >> (8 * i));
    out[8] = probe.side;
    out[9] = probe.heard;
}

void encodeCookieAsk(uint8_t out[kCookieAskSize]) {
    // Everything after the magic is zero, and isCookieAsk insists on exactly that size and on
    // every one of those bytes being zero.
    memset(out, 0, kCookieAskSize);
    memcpy(out, kCookieAskMagic, 4);
}

bool isCookieAsk(const uint8_t* bytes, size_t size) {
    if (size != kCookieAskSize || memcmp(bytes, kCookieAskMagic, 4) != 0) return false;
    for (size_t i = 4; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

void encodeCookie(uint32_t cookie, uint8_t out[kCookieSize]) {
    memcpy(out, kCookieMagic, 4);
    // The cookie follows the magic little-endian, the order decodeCookie reads back with get32.
    for (int i = 0; i < 4; ++i) out[4 + i] = (uint8_t)(cookie >> (8 * i));
}

bool decodeCookie(const uint8_t* bytes, size_t size, uint32_t* cookie) {
    if (size != kCookieSize || memcmp(bytes, kCookieMagic, 4) != 0) return false;
    *cookie = get32(bytes + 4);
    return true;
}

bool decodeProbe(const uint8_t* bytes, size_t size, Probe& probe) {
    if (size != kProbeSize || memcmp(bytes, kProbeMagic, 4) != 0) return false;
    // Side and heard are each 0 or 1, as encodeProbe's callers give them; any other value refuses
    // the probe.
    if (bytes[8] > 1 || bytes[9] > 1) return false;
    probe.token = get32(bytes + 4);
    probe.side = bytes[8];
    probe.heard = bytes[9];
    return true;
}

}  // namespace meet
