// Public interface of the retroachievements module.
#pragma once

// Reads the achievements configuration and, with credentials, starts the
// client and its HTTP worker (start-up, after MenuInit).
void RaInit();
// Stops the HTTP worker (bounded wait) and destroys the client (shut-down).
void RaShutdown();

// ---- Called by the core host ------------------------------------------------
// Once a game runs: identification of the game from its content path, with the
// core's system name.
void RaOnGameLoad(const char* path, const char* system_name);
// After every frame that ran (core thread): HTTP deliveries and evaluation.
void RaDoFrame();
// During the unload, before the game leaves the core.
void RaOnGameUnload();
// After the core host gave up on a hung core thread and stopped it by force
// (main thread): the achievements game is let go, so that no answer still on
// its way reads the abandoned core's memory. When the parked thread holds the
// achievements lock, achievements are switched off for the rest of the run.
void RaOnCoreForcedStop();
// Enabled, logged in and hardcore: save states are refused.
bool RaIsHardcoreActive();

// ---- Menu and web administration --------------------------------------------
#include <cstdint>

// One achievement for display.
struct RaAchievementInfo {
  char title[64];     // "?" when the achievement has none
  char progress[24];  // measured-progress text, empty when none
  uint32_t points;
  bool unlocked;
};

// Hands finished HTTP responses to their callbacks and runs idle processing
// (main thread every frame; the web administration).
void RaUpdate();
bool RaIsEnabled();
bool RaIsLoggedIn();
bool RaHasPendingUnlocks();
int RaGetAchievementCount();
int RaGetAchievementsUnlocked();
// Fills at most capacity records; the number filled.
int RaGetAchievements(RaAchievementInfo* out, int capacity);
// The status line and the user name, in buffers the next call overwrites.
const char* RaGetStatus();
const char* RaGetUserName();
int RaGetScore();
bool RaGetHardcore();
bool RaHasToken();
// The identified game's title, or "".
const char* RaGetGameTitle();
// Stores (or with logout clears) the credentials and starts the login; false
// without credentials or when the client cannot start.
bool RaSetCredentials(const char* user, const char* secret, bool secret_is_token, bool hardcore, bool logout);
