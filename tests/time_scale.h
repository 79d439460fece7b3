// How many times longer than natively a build's steps may take: KAVORIN_TIME_SCALE, set where the build runs
// through CPU emulation (tests/time_scale.cmake stretches the entries' limits by it), 1 without it. A test scales by
// it the bounds it waits with, so that a slow build only waits longer, never fails for it.
#pragma once

#include <windows.h>

#include <cstdlib>

inline DWORD TimeScale() {
    char text[16] = {};
    const DWORD length = GetEnvironmentVariableA("KAVORIN_TIME_SCALE", text, sizeof(text));
    const int scale = length > 0 && length < sizeof(text) ? atoi(text) : 1;
    return scale >= 1 ? (DWORD)scale : 1;
}
