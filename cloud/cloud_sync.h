// Public interface of the cloud_sync module: save backup to the cloud drive,
// its browser sign-in, and the HTTP client and secret store that the chat
// reuses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- HTTP client, secret store and encoding helpers (any thread) -------------
// No state and no lock: every call may run on any thread at once with the others.

// One blocking request through "curl" (never a shell). method is an upper-case
// word ("GET", "POST", "PATCH"); url must be https, or http to a host that is
// exactly 127.0.0.1 or localhost; headers are whole lines ("Name: value", line
// breaks inside are dropped); body is sent as is when not empty; timeout is the
// total time in seconds (0 or below: 120), the connect time-out at most 15 s.
// True when an HTTP answer arrived, whatever its status: then *status and
// *response (each when not null) receive the status and the body; on false both
// are left untouched (refused URL, no answer, time-out, answer larger than
// 32 MiB, cancel). When cancel is given and becomes true, curl is ended within
// about 100 ms and the call returns false.
bool CloudSyncHttpRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                          const std::string& body, int timeout, int* status, std::string* response,
                          const std::atomic<bool>* cancel = nullptr);

// Stores one secret as the whole content of the file at path (owner-only,
// 0600), replacing the old file atomically; the folder "Config" is created
// first. An empty value deletes the file. A write that fails midway keeps the
// old secret and shows the toast "NUVEM: FALHA AO GUARDAR O LOGIN".
void CloudSyncSaveSecret(const std::string& path, const std::string& value);
// The whole file as bytes (nothing trimmed); empty when missing or unreadable.
std::string CloudSyncLoadSecret(const std::string& path);

// Percent-encoding for form bodies and query values: A-Z a-z 0-9 - . _ ~ kept,
// every other byte "%XX" (upper-case hexadecimal; a space is %20).
std::string CloudSyncUrlEncode(const std::string& text);
// Base64 with the URL-safe alphabet and no padding.
std::string CloudSyncBase64UrlEncode(const void* data, size_t length);
// The PKCE "S256" challenge of a verifier (43 characters).
std::string CloudSyncBuildPkceChallenge(const std::string& verifier);
// SHA-256 as 64 lower-case hexadecimal digits; null or 0 bytes hash empty input.
std::string CloudSyncComputeSha256Bytes(const void* data, size_t length);
// SHA-256 of a file's contents; empty when the file cannot be opened or read.
std::string CloudSyncComputeFileSha256(const std::string& path);
// SHA-256 of data that arrives in pieces (a download hashed on its way to the
// disk): begin, add the pieces in order, then take the 64 lower-case
// hexadecimal digits (which ends the state).
struct CloudSha256State {
  uint32_t h[8];
  uint64_t bits;
  uint8_t block[64];
  size_t fill;
};
void CloudSyncSha256Begin(CloudSha256State& state);
void CloudSyncSha256Add(CloudSha256State& state, const void* data, size_t length);
std::string CloudSyncSha256Hex(CloudSha256State& state);
// The text between single quotes for a POSIX shell ("'" becomes "'\''").
std::string CloudShellQuote(const std::string& text);

// ---- OAuth client and the identity-token sign-in (the chat uses them) --------
// Whether an OAuth client id is known, asking the internet chat service for one
// when none is known or, with force, when the known one came from that service.
bool CloudSyncEnsureClient(bool force);
// Copies the configured OAuth client (either may be empty).
void CloudSyncGetLocalClient(std::string& client_id, std::string& client_secret);
// Browser sign-in for a Google identity token with the given client, on the
// caller's thread: true with id_token set; false with error "timeout" (no
// redirect in time, cancelled, shutting down) or "refused".
bool CloudSyncGoogleIdToken(const std::string& client_id, const std::string& client_secret, std::string& id_token,
                            std::string& error, const std::atomic<bool>* cancel);

// ---- Start-up and shut-down (main thread) --------------------------------------
// Loads the cloud configuration and the stored sign-in (MenuInit).
void CloudSyncInit();
// The program is ending: a run in flight is cancelled (its curl ended) and
// no new run starts, so the unload of the last game starts no sync. Called
// before the game is stopped; CloudSyncShutdown follows.
void CloudSyncBeginShutdown();
// Stops the cloud module's threads (waiting at most 2 s) and rewrites its
// configuration (shut-down).
void CloudSyncShutdown();
// Starts the browser sign-in on its own thread; false while one or a sync runs.
bool CloudSyncStartOAuthFlow();

// ---- Called by the core host ------------------------------------------------
// A game runs: rescans its local save files.
void CloudSyncOnGameLoad(const char* system_folder, const char* game_stem);
// A game unloads after seconds_played: with automatic sync on and connected,
// asks for a sync; returns at once.
void CloudSyncOnGameUnload(const char* system_folder, const char* game_stem, uint32_t seconds_played);

// ---- State (any thread) and the cloud page (main thread) ----------------------
// 0 disconnected, 1 waiting for the browser sign-in, 2 connected (synced),
// 3 syncing, 4 connected with a conflict copy made by the last run, 5 error.
typedef int CloudSyncState;
CloudSyncState CloudSyncGetState();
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
