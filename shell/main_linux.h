// Entry point, main loop and frame composition of the program. Everything
// here runs on the main thread.
#pragma once

#include <cstdint>

struct SDL_Window;

// The whole program: start-up, main loop and shut-down. Returns the exit status.
int MainLinux(int argc, char** argv);

// The main window; null before start-up created it and after shut-down.
SDL_Window* MainGetSdlWindow();

// Milliseconds of the monotonic clock in 32 bits (wraps after about 49 days;
// compare differences only).
uint32_t GetTickCount();
