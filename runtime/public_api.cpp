// The runtime's own public entries: each takes the API lock, calls its Impl twin and returns the result
// unchanged. ShutDownLibrary also takes the lock apart once the shutdown sequence has run.
#include "runtime/runtime.h"

#include <windows.h>

#include <mmsystem.h>

#include "runtime/api_lock.h"
#include "runtime/archive/archive.h"
#include "runtime/log.h"
#include "runtime/message_pump.h"
#include "runtime/random.h"
#include "runtime/screen_log.h"
#include "runtime/startup.h"
#include "runtime/window.h"

int StartUpLibrary() {
    ApiLockScope lock;
    return LibraryStartUpSequence();
}

int ShutDownLibrary() {
    // The lock is taken and released by hand, not by an ApiLockScope: a scope object would unlock
    // only at return, after ApiLockTearDown had taken the lock apart.
    LockApi();
    const int result = LibraryShutDownSequence();
    UnlockApi();
    ApiLockTearDown();
    return result;
}

// The lock is held for the whole pump, including its wait while inactive, so the message thread
// cannot run its own pass until this returns.
int ProcessMessage() {
    ApiLockScope lock;
    return ProcessMessageImpl();
}

int ChangeWindowMode(int windowed) {
    ApiLockScope lock;
    return ChangeWindowModeImpl(windowed);
}

int SetWindowCaption(const char* caption) {
    ApiLockScope lock;
    return SetWindowCaptionImpl(caption);
}

int SetWindowIcon(int iconId) {
    ApiLockScope lock;
    return SetWindowIconImpl(iconId);
}

int SetCursorVisible(int flag) {
    ApiLockScope lock;
    return SetCursorVisibleImpl(flag);
}

int SetLogFileEnabled(int flag) {
    ApiLockScope lock;
    return SetLogFileEnabledImpl(flag);
}

int ArchiveSetExtension(const char* extension) {
    ApiLockScope lock;
    return ArchiveSetExtensionImpl(extension);
}

int GetMillisecondCount() {
    ApiLockScope lock;
    // The unsigned millisecond count is cast to int, so counts above INT_MAX come out negative.
    return static_cast<int>(timeGetTime());
}

// For example, with max 5 the range is 6, and an output of 0x80000000 gives (0x80000000 * 6) >> 32
// = 3.
int RandomInt(int max) {
    ApiLockScope lock;
    return RandomIntImpl(max);
}

int PutScreenLogLine(const char* text) {
    ApiLockScope lock;
    return ScreenLogPutLine(text);
}

int ClearScreenLog() {
    ApiLockScope lock;
    return ScreenLogClearLines();
}

int RandomSetSeed(int seed) {
    ApiLockScope lock;
    return RandomSetSeedImpl(seed);
}

// A null buffer writes nothing and only reports the size needed.
int RandomGetState(void* buffer, int size) {
    ApiLockScope lock;
    return RandomGetStateImpl(buffer, size);
}

int RandomSetState(const void* buffer, int size) {
    ApiLockScope lock;
    return RandomSetStateImpl(buffer, size);
}

int SetRunWhileInactive(int flag) {
    ApiLockScope lock;
    const int previous = GetRunWhenInactive();
    // The full-pace value is kept as it is, and any other nonzero flag becomes kRunWhenInactive:
    // 5, for example, is stored as kRunWhenInactive.
    SetRunWhenInactive(flag == kRunWhenInactiveAtFullPace ? flag : flag != 0 ? kRunWhenInactive : 0);
    return previous;
}

int SetAllowSecondInstance(int flag) {
    ApiLockScope lock;
    SetAllowDoubleStart(flag);
    return 0;
}
