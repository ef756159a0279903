// Public interface of the cloud_sync module.
#pragma once

#include <cstdint>

// Stops the cloud module's threads and rewrites its configuration (shut-down).
void CloudSyncShutdown();
// Starts the browser sign-in on its own thread; false while one or a sync runs.
bool CloudSyncStartOAuthFlow();

// ---- Called by the core host ------------------------------------------------
// A game runs: rescans its local save files.
void CloudSyncOnGameLoad(const char* system_folder, const char* game_stem);
// A game unloads after seconds_played: adds the play time and, with automatic
// sync on and connected, starts a sync; returns at once.
void CloudSyncOnGameUnload(const char* system_folder, const char* game_stem, uint32_t seconds_played);

// Loads the cloud configuration and the stored sign-in (MenuInit).
void CloudSyncInit();
