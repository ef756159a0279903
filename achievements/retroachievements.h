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
// Enabled, logged in and hardcore: save states are refused.
bool RaIsHardcoreActive();
