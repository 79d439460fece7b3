// The runtime's public header: every function the game calls. Each takes the runtime's one API lock around
// its inner function (named like it with Impl appended) and returns that function's result; the game
// includes only this header.
#pragma once

#include "graphics/graphics.h"
#include "input/input.h"
#include "sound/sound.h"

// Start-up and shutdown. StartUpLibrary: 0, or -1 when start-up failed. ShutDownLibrary: the shutdown
// sequence's result; the lock is taken apart afterwards (a later call builds it again).
int StartUpLibrary();
int ShutDownLibrary();

// One message pump per frame: 0, or -1 once the application is quitting.
int ProcessMessage();

// Window settings (called before start-up, or any time after).
int ChangeWindowMode(int windowed);  // 1 window, 0 full screen
int SetWindowCaption(const char* caption);
int SetWindowIcon(int iconId);  // resource id; 0 = the system's default icon
int SetCursorVisible(int flag);

// flag 0 switches the log file and the debugger output off.
int SetLogFileEnabled(int flag);
// Extension of packed archives (under 64 characters; empty restores "QVA").
int ArchiveSetExtension(const char* extension);

// The on-screen log, drawn over the picture when presenting while it holds lines: one line appended (-1 when the
// log is not running or full), and all lines removed.
int PutScreenLogLine(const char* text);
int ClearScreenLog();

// Flag 1: the game goes on running while its window is inactive, pausing briefly at each pass so that the window
// in front keeps the machine; 2: it runs at the full pace of an active game (a network game: the other machine
// waits for each of its frames); 0, as at start: it waits until the window is active again. Returns the flag it
// replaced.
int SetRunWhileInactive(int flag);
// Flag 1, before start-up: the game starts even where another game's window is open already (two games of a
// network versus on one machine); 0, as at start: the second one ends at once. 0.
int SetAllowSecondInstance(int flag);

// Milliseconds of the multimedia timer.
int GetMillisecondCount();
// Uniform random integer 0..max.
int RandomInt(int max);
int RandomSetSeed(int seed);
// The generator's whole state as bytes, to put back later in the same program (a game that runs frames again):
// RandomGetState writes it into buffer when size is enough and returns the size it needs (0 for a null buffer
// asks the size alone); RandomSetState puts back bytes RandomGetState wrote: 0, or -1 (nothing changed) when the
// bytes are of another size or cannot be a state.
int RandomGetState(void* buffer, int size);
int RandomSetState(const void* buffer, int size);
