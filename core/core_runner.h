// Public interface of the core host: loading and running one libretro core on
// the core thread, plus the application log and the on-screen toast that every
// subsystem uses.
#pragma once

#include <cstdint>

// ---- Application log and toasts -------------------------------------------
// Writes one "[LEVEL] message" line to "quindral.log" (capped per run) and to
// standard output. Levels follow libretro's: 0 DEBUG, 1 INFO, 2 WARN, 3 ERROR.
void CoreLogPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows text as the toast for frames/60 seconds (<= 0 clears it at once).
void CoreSetToast(const char* text, int frames);
// The current toast, or "" once it expired. The buffer belongs to the calling
// thread and stays valid until that thread calls CoreGetToast again.
const char* CoreGetToast();
bool CoreIsToastActive();
// Called by the core thread after every frame: empties an expired toast.
void CoreUpdateToast();
