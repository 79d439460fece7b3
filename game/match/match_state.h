// The match state as bytes: what the rules of a match read and write, and nothing else. A record's checksums and a
// network match's agreement check both read it, so two runs that agree on it agree on everything that can change
// how the match goes on.
//
// Written: the round's step and counters, the garbage on its way, both sides (field, piece, rules state, counters,
// effect flags, figure, the computer's target), each side's skill and the state of its skill background, the shared
// next-piece queue and its forced-kind mode, and the match generator (seed and draws taken). Left out, as looks that
// may differ between two runs of the same match: the figure frames (some follow the clock), the background start
// times, anything held in floating point (positions on arcs, scales) and what the runtime's generator draws (the
// stars' and beams' wander), graph handles, the skill-name banner and the glow of the chips.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class SceneGameMain;

class MatchStateWriter {
public:
    // Four bytes, little-endian, whatever the build.
    void put(int value);
    void put(bool value) { put(value ? 1 : 0); }
    template <size_t N>
    void put(const int (&values)[N]) {
        for (int v : values) put(v);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // CRC-32 (the reflected polynomial 0xEDB88320) of the bytes written.
    uint32_t checksum() const;

private:
    std::vector<uint8_t> bytes_;
};

// CRC-32 (the reflected polynomial 0xEDB88320) of `size` bytes.
uint32_t crc32Of(const uint8_t* data, size_t size);

// Appends the state of the match `round` belongs to, as it is now, to `out`.
void writeMatchState(const SceneGameMain& round, MatchStateWriter& out);

// The CRC-32 of writeMatchState.
uint32_t matchChecksum(const SceneGameMain& round);
