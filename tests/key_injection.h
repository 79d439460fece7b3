// Keys injected into the system's input as a keyboard driver would give them (SendInput), for tests that drive a
// real window's keyboard under Wine.
#pragma once

#include <windows.h>

namespace key_injection {

// One key event: the virtual key (which, on the number pad, the NumLock state chooses) and the physical key, its
// scan code and extended flag, which stay the same. False when the system refused it.
inline bool SendRawKey(WORD virtualKey, WORD scanCode, bool extended, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = scanCode;
    if (extended) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
    return SendInput(1, &input, sizeof(input)) == 1;
}

// The keys of the extended block (the arrows and the six above them), which share scan codes with the number pad.
inline bool IsExtendedKey(WORD virtualKey) {
    switch (virtualKey) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_DELETE:
        case VK_INSERT:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
            return true;
        default:
            return false;
    }
}

// A key by its virtual key, on the physical key that gives it (the arrows on their own block, not the number pad).
inline bool SendKey(WORD virtualKey, bool down) {
    return SendRawKey(virtualKey, static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)),
                      IsExtendedKey(virtualKey), down);
}

// NumLock pressed and let go: its state turns over.
inline bool ToggleNumLock() {
    return SendRawKey(VK_NUMLOCK, 0x45, true, true) && SendRawKey(VK_NUMLOCK, 0x45, true, false);
}

}  // namespace key_injection
