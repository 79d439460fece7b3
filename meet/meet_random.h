// Secrets (room codes, probe tokens, connect cookies) from the operating system's secure random source: anyone who
// sees many of them must learn nothing of the next. Never a seeded generator of our own.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace meet {

// Fills `out` with `size` bytes from the system's source; false (and `out` zeroed) when the source fails, which a
// caller treats as an error, never as a secret.
bool secureRandom(void* out, size_t size);
// A 32-bit secret; 0 when the source fails.
uint32_t secureRandom32();

}  // namespace meet
