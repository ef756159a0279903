// Presence status and tray flag. Written and read from the core thread, the
// chat's threads, the main thread and the web administration's listener: the
// status and flag are atomics, the title sits behind g_tray_mutex.
#include "shell/tray_manager.h"

#include <atomic>
#include <mutex>

#include "shell/quindral_math.h"

static std::atomic<int> g_tray_status{kTrayAvailable};
static std::atomic<bool> g_tray_enabled{true};
static std::mutex g_tray_mutex;
static std::string g_tray_game_title;  // guarded by g_tray_mutex

void TrayManagerSetStatus(int status, const char* title) {
  // Unsigned compare: negative values are as unknown as values above 2.
  if (static_cast<unsigned>(status) > kTrayBusy) status = kTrayAvailable;
  g_tray_status.store(status);
  std::lock_guard<std::mutex> lock(g_tray_mutex);
  g_tray_game_title = title ? title : "";
}

int TrayManagerGetStatus() { return g_tray_status.load(); }

const char* TrayManagerGetStatusName(int status) {
  switch (status) {
    case kTrayPlaying: return Tr("Jogando", "Playing");
    case kTrayBusy: return Tr("Ocupado", "Busy");
    default: return Tr("Disponivel", "Online");
  }
}

std::string TrayManagerGetGameTitle() {
  std::lock_guard<std::mutex> lock(g_tray_mutex);
  return g_tray_game_title;
}

bool TrayManagerIsEnabled() { return g_tray_enabled.load(); }

void TrayManagerSetEnabled(bool enabled) { g_tray_enabled.store(enabled); }

void TrayManagerInit(SDL_Window*) {}

void TrayManagerShutdown() {}

void TrayManagerShowNotification(const char*, const char*, bool) {}

intptr_t TrayManagerHandleWin32Message(void*, unsigned int, uintptr_t, intptr_t) { return 0; }
