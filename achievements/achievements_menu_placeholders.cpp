// Minimal stand-ins for the achievements services the menu and the web
// administration read, until the achievements client is built: no client
// exists, so nothing is enabled, logged in or counted.
#include "achievements/retroachievements.h"

void RaUpdate() {}
bool RaIsEnabled() { return false; }
bool RaIsLoggedIn() { return false; }
bool RaHasPendingUnlocks() { return false; }
int RaGetAchievementCount() { return 0; }
int RaGetAchievementsUnlocked() { return 0; }
int RaGetAchievements(RaAchievementInfo*, int) { return 0; }
const char* RaGetStatus() { return "RetroAchievements: desativado"; }
const char* RaGetUserName() { return ""; }
int RaGetScore() { return 0; }
bool RaGetHardcore() { return false; }
bool RaHasToken() { return false; }
const char* RaGetGameTitle() { return ""; }
bool RaSetCredentials(const char*, const char*, bool, bool, bool) { return false; }
