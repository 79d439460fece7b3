// Coding of the session messages: little-endian integers after a type and a length byte.
#include "game/netplay/netplay_protocol.h"

#include <stdio.h>
#include <string.h>

#include "game/netplay/rollback.h"

namespace netplay {

namespace {

// Hellos of the first two protocol versions (without the mode, without R, L, the frame and the link) still read,
// so that the line names the versions.
constexpr int kFirstHelloLength = 10;
// A first-version hello ends after askedDelay; a second-version hello adds only the mode byte.
constexpr int kSecondHelloLength = 11;

// The payload length of each type; inputs: the length of its fixed part (its words follow).
int fixedLength(MessageType type) {
    // Each length is the sum of the fixed fields. A hello is 15: a 4-byte magic, two 16-bit
    // versions and seven bytes. An inputs message is 18: three 32-bit values, the advance byte,
    // the 32-bit frame and the count byte. A value outside these types gives -1, which both coding
    // directions treat as unknown.
    switch (type) {
    case MessageType::kHello:
        return 15;
    case MessageType::kRefuse:
        return 1;
    case MessageType::kPing:
    case MessageType::kPong:
        return 4;
    case MessageType::kStart:
        return 10;
    case MessageType::kInputs:
        return 18;
    case MessageType::kCheck:
        return 12;
    case MessageType::kLeave:
        return 4;
    }
    return -1;
}

// Low byte first, so 0x1234 goes out as 34 then 12.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value);
    put16(out, value >> 16);
}

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Joins two little-endian halves, so the bytes 78 56 34 12 read as 0x12345678.
uint32_t get32(const uint8_t* p) { return (uint32_t)get16(p) | ((uint32_t)get16(p + 2) << 16); }

}  // namespace

Message Message::hello(uint16_t gameVersion, uint8_t options, uint8_t askedDelay, uint8_t mode) {
    Message m;
    m.type = MessageType::kHello;
    m.protocolVersion = kProtocolVersion;
    m.gameVersion = gameVersion;
    m.options = options;
    m.askedDelay = askedDelay;
    m.mode = mode;
    m.rollbackFrames = (uint8_t)kRollbackFrames;
    // When no delay was asked, the hello offers kDefaultLocalDelay as its local delay.
    m.helloLocalDelay = askedDelay != kNoDelayAsked ? askedDelay : (uint8_t)kDefaultLocalDelay;
    m.frameMs = kFrameMs;
    m.linkKind = 0;
    return m;
}

Message Message::refuse(Mismatch mismatch) {
    Message m;
    m.type = MessageType::kRefuse;
    m.mismatch = mismatch;
    return m;
}

Message Message::ping(uint32_t stamp) {
    Message m;
    m.type = MessageType::kPing;
    m.stamp = stamp;
    return m;
}

Message Message::pong(uint32_t stamp) {
    Message m;
    m.type = MessageType::kPong;
    m.stamp = stamp;
    return m;
}

Message Message::start(uint32_t seed, uint8_t delay, uint8_t localDelay, uint32_t sessionId) {
    Message m;
    m.type = MessageType::kStart;
    m.seed = seed;
    m.delay = delay;
    m.localDelay = localDelay;
    m.sessionId = sessionId;
    return m;
}

Message Message::inputs(uint32_t firstFrame, const uint8_t* words, int count, int advance, uint32_t sessionId,
                        uint32_t sequence, uint32_t ack) {
    Message m;
    m.type = MessageType::kInputs;
    m.sessionId = sessionId;
    m.sequence = sequence;
    m.ack = ack;
    m.frame = firstFrame;
    // Saturates to the signed byte's range, so 300 becomes 127 and -200 becomes -128.
    m.advance = (int8_t)(advance < -128 ? -128 : advance > 127 ? 127 : advance);
    // A count the coding cannot carry stays visible to encodeMessage, which refuses it.
    m.count = (uint8_t)(count >= 0 && count <= kMaxInputsPerMessage ? count : 0xFF);
    if (m.count != 0xFF && m.count > 0) memcpy(m.words, words, m.count);
    return m;
}

Message Message::check(uint32_t frame, uint32_t checksum, uint32_t sessionId) {
    Message m;
    m.type = MessageType::kCheck;
    m.sessionId = sessionId;
    m.frame = frame;
    m.checksum = checksum;
    return m;
}

Message Message::leave(uint32_t sessionId) {
    Message m;
    m.sessionId = sessionId;
    return m;
}

bool encodeMessage(const Message& message, std::vector<uint8_t>& out) {
    // Unknown types and inputs with more than kMaxInputsPerMessage words (including the 0xFF mark
    // set by inputs()) add nothing to `out`. Otherwise the bytes are appended after what `out`
    // already holds.
    const int fixed = fixedLength(message.type);
    if (fixed < 0) return false;
    if (message.type == MessageType::kInputs && message.count > kMaxInputsPerMessage) {
        return false;
    }
    const int length = message.type == MessageType::kInputs ? fixed + message.count : fixed;
    out.push_back((uint8_t)message.type);
    // The length byte counts only the payload. For example, an inputs message with 3 words has
    // length 21 and takes 23 bytes in all.
    out.push_back((uint8_t)length);
    switch (message.type) {
    case MessageType::kHello:
        out.insert(out.end(), kMagic, kMagic + 4);
        put16(out, message.protocolVersion);
        put16(out, message.gameVersion);
        out.push_back(message.options);
        out.push_back(message.askedDelay);
        out.push_back(message.mode);
        out.push_back(message.rollbackFrames);
        out.push_back(message.helloLocalDelay);
        out.push_back(message.frameMs);
        out.push_back(message.linkKind);
        break;
    case MessageType::kRefuse:
        out.push_back((uint8_t)message.mismatch);
        break;
    case MessageType::kPing:
    case MessageType::kPong:
        put32(out, message.stamp);
        break;
    case MessageType::kStart:
        put32(out, message.seed);
        out.push_back(message.delay);
        out.push_back(message.localDelay);
        put32(out, message.sessionId);
        break;
    case MessageType::kInputs:
        put32(out, message.sessionId);
        put32(out, message.sequence);
        put32(out, message.ack);
        out.push_back((uint8_t)message.advance);
        put32(out, message.frame);
        out.push_back(message.count);
        // Each word is masked to kInputWordBits, so no bit goes out that the decoder would refuse
        // as kBadWord.
        for (int i = 0; i < message.count; ++i) out.push_back(message.words[i] & kInputWordBits);
        break;
    case MessageType::kCheck:
        put32(out, message.sessionId);
        put32(out, message.frame);
        put32(out, message.checksum);
        break;
    case MessageType::kLeave:
        put32(out, message.sessionId);
        break;
    }
    return true;
}

const char* describeDecodeError(DecodeError error) {
    switch (error) {
    case DecodeError::kNone:
        return "no error";
    case DecodeError::kUnknownType:
        return "a message of unknown type";
    case DecodeError::kBadLength:
        return "a message of a wrong length";
    case DecodeError::kBadMagic:
        return "a greeting that is not from this game";
    case DecodeError::kBadWord:
        return "an input word with unknown buttons";
    case DecodeError::kBadMode:
        return "a greeting of an unknown play mode";
    }
    return "?";
}

namespace {

// Reads the message at `p` (of `available` bytes) in place: 1 with the message and its size in *used, 0 when the
// bytes end before it does, -1 with *error at the first byte that is not ours (a hello's magic as soon as it is
// there).
int readMessage(const uint8_t* p, size_t available, Message& message, size_t* used, DecodeError* error) {
    // Returns 0 (more bytes needed) until the type byte is there. An unknown type is refused from
    // that first byte alone, before its length has arrived.
    if (available < 1) return 0;
    const auto type = (MessageType)p[0];
    const int fixed = fixedLength(type);
    if (fixed < 0) {
        *error = DecodeError::kUnknownType;
        return -1;
    }
    if (available < 2) return 0;
    const int length = p[1];
    // A hello of the first protocol version lacks the mode: it is read so that the versions' line can say so.
    const bool lengthFits =
        type == MessageType::kInputs
            ? length >= fixed && length <= fixed + kMaxInputsPerMessage
            : length == fixed ||
                  (type == MessageType::kHello && (length == kFirstHelloLength || length == kSecondHelloLength));
    // An inputs message may be anything from its fixed length to that plus kMaxInputsPerMessage.
    // Every other type must match its fixed length exactly, and a hello may also have one of the
    // two older lengths.
    if (!lengthFits) {
        *error = DecodeError::kBadLength;
        return -1;
    }
    // A hello's magic is checked as soon as it is there, not once the whole message is.
    if (type == MessageType::kHello) {
        // Compares only the magic bytes that have arrived, up to 4. With 4 bytes available, two
        // are compared; with only the type and length, none are.
        const size_t magicBytes = available - 2 < 4 ? available - 2 : 4;
        if (memcmp(p + 2, kMagic, magicBytes) != 0) {
            *error = DecodeError::kBadMagic;
            return -1;
        }
    }
    // Returns 0 until the whole payload is there; nothing is read before that.
    if (available < (size_t)length + 2) return 0;
    const uint8_t* payload = p + 2;
    Message m;
    m.type = type;
    switch (type) {
    case MessageType::kHello:
        m.protocolVersion = get16(payload + 4);
        m.gameVersion = get16(payload + 6);
        m.options = payload[8];
        m.askedDelay = payload[9];
        // A first-length hello has no mode byte and is taken as lockstep. A mode byte holding any
        // other value refuses the hello.
        m.mode = length > kFirstHelloLength ? payload[10] : kModeLockstep;
        if (m.mode != kModeRollback && m.mode != kModeLockstep) {
            *error = DecodeError::kBadMode;
            return -1;
        }
        // Only a full-length hello carries the last four fields. An older hello leaves them as a
        // fresh Message has them, so compareHellos can report where the two sides differ.
        if (length > kSecondHelloLength) {
            m.rollbackFrames = payload[11];
            m.helloLocalDelay = payload[12];
            m.frameMs = payload[13];
            m.linkKind = payload[14];
        }
        break;
    case MessageType::kRefuse:
        m.mismatch = (Mismatch)payload[0];
        break;
    case MessageType::kPing:
    case MessageType::kPong:
        m.stamp = get32(payload);
        break;
    case MessageType::kStart:
        m.seed = get32(payload);
        m.delay = payload[4];
        m.localDelay = payload[5];
        m.sessionId = get32(payload + 6);
        break;
    case MessageType::kInputs:
        m.sessionId = get32(payload);
        m.sequence = get32(payload + 4);
        m.ack = get32(payload + 8);
        m.advance = (int8_t)payload[12];
        m.frame = get32(payload + 13);
        m.count = payload[17];
        // The count byte must agree with the length byte: a length of 21 means 3 words, so the
        // count must be 3.
        if (m.count != length - fixed) {
            *error = DecodeError::kBadLength;
            return -1;
        }
        for (int i = 0; i < m.count; ++i) {
            // A single word with a bit outside kInputWordBits refuses the whole message.
            if ((payload[fixed + i] & ~kInputWordBits) != 0) {
                *error = DecodeError::kBadWord;
                return -1;
            }
            m.words[i] = payload[fixed + i];
        }
        break;
    case MessageType::kCheck:
        m.sessionId = get32(payload);
        m.frame = get32(payload + 4);
        m.checksum = get32(payload + 8);
        break;
    case MessageType::kLeave:
        m.sessionId = get32(payload);
        break;
    }
    *used = (size_t)length + 2;
    message = m;
    return 1;
}

}  // namespace

// A packet must hold exactly one whole message. A short packet, or one with bytes after its
// message, gives kBadLength: 25 bytes holding a 23-byte inputs message are refused. A read error
// gives its own kind.
DecodeError decodePacket(const uint8_t* bytes, size_t size, Message& message) {
    DecodeError error = DecodeError::kNone;
    size_t used = 0;
    const int got = readMessage(bytes, size, message, &used, &error);
    if (got < 0) return error;
    // Cut short, or more than one message: not a packet of ours.
    if (got == 0 || used != size) return DecodeError::kBadLength;
    return DecodeError::kNone;
}

// The first differing field in this order decides, so a protocol version difference is reported
// even when every other field differs too. askedDelay and helloLocalDelay are not compared, so the
// two sides may ask for different delays.
Mismatch compareHellos(const Message& ours, const Message& theirs) {
    if (ours.protocolVersion != theirs.protocolVersion) return Mismatch::kProtocolVersion;
    if (ours.gameVersion != theirs.gameVersion) return Mismatch::kGameVersion;
    if (ours.options != theirs.options) return Mismatch::kOptions;
    if (ours.mode != theirs.mode) return Mismatch::kMode;
    if (ours.linkKind != theirs.linkKind) return Mismatch::kLinkKind;
    if (ours.rollbackFrames != theirs.rollbackFrames) return Mismatch::kRollbackFrames;
    if (ours.frameMs != theirs.frameMs) return Mismatch::kFrameLength;
    return Mismatch::kNone;
}

// Writes at most `size` bytes into `text`, cut short by snprintf if longer. A linkKind of 1 reads
// as the stream and any other value as datagrams, and each option bit is shown for both sides.
void describeMismatch(Mismatch mismatch, const Message& ours, const Message& theirs, char* text, size_t size) {
    switch (mismatch) {
    case Mismatch::kProtocolVersion:
        snprintf(text, size, "network protocol version differs (ours %d, theirs %d)", ours.protocolVersion,
                 theirs.protocolVersion);
        break;
    case Mismatch::kGameVersion:
        snprintf(text, size, "game version differs (ours %d, theirs %d)", ours.gameVersion, theirs.gameVersion);
        break;
    case Mismatch::kOptions:
        snprintf(text, size, "play options differ (SPECIAL PIECES %s / %s, SKILL CUT-IN %s / %s: ours / theirs)",
                 (ours.options & kOptionRandomSpecialPieces) ? "RANDOM" : "EVERY 5TH",
                 (theirs.options & kOptionRandomSpecialPieces) ? "RANDOM" : "EVERY 5TH",
                 (ours.options & kOptionSkillCutInOff) ? "OFF" : "ON", (theirs.options & kOptionSkillCutInOff) ? "OFF" : "ON");
        break;
    case Mismatch::kMode:
        snprintf(text, size, "play mode differs (ours %s, theirs %s; -lockstep chooses lockstep)",
                 ours.mode == kModeLockstep ? "lockstep" : "rollback",
                 theirs.mode == kModeLockstep ? "lockstep" : "rollback");
        break;
    case Mismatch::kLinkKind:
        snprintf(text, size, "network link differs (ours %s, theirs %s; -tcp chooses the stream)",
                 ours.linkKind == 1 ? "stream" : "datagrams", theirs.linkKind == 1 ? "stream" : "datagrams");
        break;
    case Mismatch::kRollbackFrames:
        snprintf(text, size, "frames run ahead differ (ours %d, theirs %d)", ours.rollbackFrames, theirs.rollbackFrames);
        break;
    case Mismatch::kFrameLength:
        snprintf(text, size, "frame length differs (ours %d ms, theirs %d ms)", ours.frameMs, theirs.frameMs);
        break;
    case Mismatch::kNone:
        snprintf(text, size, "nothing differs");
        break;
    }
}

}  // namespace netplay
