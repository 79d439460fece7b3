// Keeps a key's release from leaving another virtual key down. The system's key state is kept by virtual key,
// but one physical key can give two: the number pad's keys are digits with NumLock on and arrows, Home, End and
// so on with it off (and Shift turns them over while held). A key held while NumLock changes repeats, and is let
// go, under the other virtual key, and the system then keeps the first one down until the same key comes and goes
// again: a held arrow that the player is no longer touching. Every key message carries the physical key (scan code
// and extended flag), so whatever a physical key's press set is cleared once the key reports under another virtual
// key, by a repeat or by its release.
#include <string.h>

#include "input/input_device.h"

namespace {

// The virtual key that each physical key's press set (0 while up), by scan code + 256 for extended keys.
constexpr int kPhysicalKeys = 512;
unsigned char g_pressedAs[kPhysicalKeys];

int PhysicalKeyOf(LPARAM lparam) {
    const int scanCode = (int)((lparam >> 16) & 0xFF);
    const int extended = (int)((lparam >> 24) & 1);
    return scanCode + 256 * extended;
}

bool HeldByAnotherKey(int virtualKey, int physicalKey) {
    for (int key = 0; key < kPhysicalKeys; ++key) {
        if (key != physicalKey && g_pressedAs[key] == virtualKey) return true;
    }
    return false;
}

}  // namespace

void NoteKeyMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KILLFOCUS) {
        // Releases now go to another window; what was held is the system's to sort out on the way back.
        ForgetPressedKeys();
        return;
    }
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (!down && message != WM_KEYUP && message != WM_SYSKEYUP) return;
    const int virtualKey = (int)(wparam & 0xFF);
    const int physicalKey = PhysicalKeyOf(lparam);
    if (physicalKey == 0 || virtualKey == 0) return;  // no scan code: nothing to tell two keys apart by
    const int pressedAs = g_pressedAs[physicalKey];
    g_pressedAs[physicalKey] = (unsigned char)(down ? virtualKey : 0);
    if (pressedAs == 0 || pressedAs == virtualKey || HeldByAnotherKey(pressedAs, physicalKey)) return;
    // The key now reports as another virtual key: the system has that one, and the first must go. The window
    // procedure runs on the thread whose key state the polls read.
    BYTE keys[256];
    if (!GetKeyboardState(keys) || !(keys[pressedAs] & 0x80)) return;
    keys[pressedAs] &= (BYTE)~0x80;
    SetKeyboardState(keys);
}

void ForgetPressedKeys() { memset(g_pressedAs, 0, sizeof(g_pressedAs)); }
