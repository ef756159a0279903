// Presence status (available, playing, busy) shared by the core host, the chat,
// the menu and the web administration, plus the tray and notification entry
// points, which do nothing on this platform (there is no tray icon).
#pragma once
#include <cstdint>
#include <string>

struct SDL_Window;

enum TrayPresenceStatus : int {
  kTrayAvailable = 0,
  kTrayPlaying = 1,
  kTrayBusy = 2,
};

// Stores status (values outside 0..2 as available) and, under the title lock,
// the game title (null stores an empty title).
void TrayManagerSetStatus(int status, const char* title);
int TrayManagerGetStatus();
// Label of a status through Tr(): "Jogando"/"Playing", "Ocupado"/"Busy",
// anything else "Disponivel"/"Online". Static texts.
const char* TrayManagerGetStatusName(int status);
// The title last given with a status (a copy); for diagnostics and tests.
std::string TrayManagerGetGameTitle();

bool TrayManagerIsEnabled();
void TrayManagerSetEnabled(bool enabled);

// No tray icon or notifications on this platform: these do nothing.
void TrayManagerInit(SDL_Window* window);
void TrayManagerShutdown();
void TrayManagerShowNotification(const char* title, const char* text, bool flag);
intptr_t TrayManagerHandleWin32Message(void* window, unsigned int message, uintptr_t wparam, intptr_t lparam);
