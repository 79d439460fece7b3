// The state checksum a network session compares at its check points, whatever scene runs: the match state in a
// match; elsewhere the session's words so far, which page runs and, on the character choice, every value of it
// that decides what the next word does.
#pragma once

#include <stdint.h>

class SceneController;

// FNV-1a of `value`'s four bytes, low first, onto `hash`: the same on every build.
uint32_t netplayMix(uint32_t hash, uint32_t value);

// The match state while a match runs, else `wordsHash` with the page (and the character choice's state, fade,
// cursors, choices and slides).
uint32_t netplayStateChecksum(SceneController& scenes, uint32_t wordsHash);
