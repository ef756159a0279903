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

// ---- Cloud page (main thread) ------------------------------------------------
// Signed in (connected, syncing, or connected with a conflict copy made).
bool CloudSyncIsConnected();
// The status text in the menu's language, in a buffer the next call overwrites.
const char* CloudSyncGetStatusString();
// Save files found by the last local scan or handled by the last sync.
int CloudSyncGetSyncedFileCount();
// "%d/%m %H:%M" of the last successful sync, or "Nunca"; buffer as above.
const char* CloudSyncGetLastSyncTimeStr();
bool CloudSyncGetAutoSync();
// Stores the automatic-sync flag and rewrites the cloud configuration file.
void CloudSyncSetAutoSync(bool on);
// One background sync run; ignored while a sign-in or a sync runs.
void CloudSyncTriggerAsync();
// Forgets the sign-in: waits for the cloud threads, deletes the stored token,
// toast "CONTA GOOGLE DESCONECTADA".
void CloudSyncDisconnect();
