// The state checksum a network session compares at its check points, whatever scene runs: the match state in a
// match, the character choice's cursors and choices there, else the session's words so far.
#pragma once

#include <stdint.h>

class SceneController;

// FNV-1a of `value`'s four bytes, low first, onto `hash`: the same on every build.
uint32_t netplayMix(uint32_t hash, uint32_t value);

// The match state while a match runs, else what the character choice shows (cursors and choices), else
// `wordsHash`.
uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash);
