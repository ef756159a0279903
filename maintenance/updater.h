// Public interface of the updater module.
#pragma once

// Removes leftover update files and starts the updater thread; returns at
// once (graphical start-up and "--update").
void UpdaterInit();
// Stops the updater thread (bounded wait); nothing when none was started.
void UpdaterShutdown();

#include <cstdint>
#include <string>

// Published state of the updater worker.
enum class UpdaterState : int {
  Idle = 0,             // nothing checked yet
  Checking = 1,
  UpToDate = 2,
  UpdateAvailable = 3,
  Downloading = 4,
  Downloaded = 5,       // downloaded and verified, ready to apply
  Error = 6,
};

// The last update manifest that parsed; every field empty, 0 or false until a
// check succeeded.
struct UpdateInfo {
  std::string version;
  std::string title;
  std::string release_date;
  std::string notes;
  std::string exe_url;
  uint64_t size = 0;
  std::string sha256;
  std::string package_url;
  bool force_full_package = false;
};

// Asks the worker for a check (the argument is not read); returns at once.
void UpdaterCheckAsync(bool manual);
// Asks the worker to download the executable of the last manifest.
void UpdaterStartDownload();
UpdaterState UpdaterGetState();
// Download progress in percent (100 when verified).
int UpdaterGetProgress();
// Copy of the worker's Portuguese status text.
std::string UpdaterGetStatusMessage();
UpdateInfo UpdaterGetInfo();
// Replaces the running executable with the verified download (the old one
// is kept beside it); true only when the replacement succeeded.
bool UpdaterApplyDownloaded();
// "Restart Now": swaps the verified download in (as UpdaterApplyDownloaded)
// and asks the main loop to end; the entry point then stops a running game
// through the normal stop (battery save written), runs the program's
// shut-down and only then replaces the process with the new executable
// (UpdaterRestartIfRequested). False, with nothing changed, when there is no
// verified download to swap in; true when the restart is under way.
bool UpdaterApplyAndRestart();
// Whether a restart into a new executable has been asked for (the main loop
// leaves when it is).
bool UpdaterIsRestartRequested();
// After the shut-down: replaces the process with the new executable (same
// working folder and environment, no arguments, no descriptor above 2
// inherited) when a restart was asked for; returns only when none was, or
// when the replacement failed (logged).
void UpdaterRestartIfRequested();

// ---- Manifest and version comparison ----------------------------------------
// Fills info from a "version.json" text read by key search for the platform
// ("linux", "macos", or anything else for the Windows keys); false when it
// has no non-empty "version".
bool UpdaterParseManifest(const std::string& json, const char* platform, UpdateInfo& info);
// The text between the quotes after "key": (no escapes decoded); empty when
// not found.
std::string ExtractJsonString(const std::string& json, const std::string& key);
// Whether candidate is a newer version than current ("0.981" < "0.982").
bool UpdaterIsNewerVersion(const std::string& current, const std::string& candidate);

// ---- Shared HTTPS fetch and hash (the native ports use them too) -------------
// The body of an HTTPS GET (at most 8 MiB); false, with out empty, on any
// failure (no answer, HTTP error status, empty or oversized body, not https).
bool UpdaterHttpGetString(const std::string& url, std::string& out);
// Streams an HTTPS GET into path through a temporary file beside it, renamed
// over path only when complete; on failure path is left untouched and the
// temporary file removed. With sha256, the SHA-256 of the bytes written (64
// lower-case hexadecimal digits) is taken as they go to the file, at no extra
// pass over it; it is empty on failure. The download stops (logged) once it
// passes declared_bytes (0: no size declared) or would leave less than
// 64 MiB free on the disk.
bool UpdaterHttpDownloadToFile(const std::string& url, const std::string& path, std::string* sha256 = nullptr,
                               uint64_t declared_bytes = 0);
// The SHA-256 digest of a file as "sha256sum" prints it; empty when none.
std::string UpdaterSha256File(const std::string& path);
// Test seam: stops the worker and forgets state, manifest, commands and a
// requested restart.
void UpdaterResetForTest();
// Test seams for the pages that show and drive the updater: publish a state
// as the worker would, and count the check (0), download (1) and restart (2)
// requests made since the last reset.
void UpdaterSetStateForTest(int state, int progress, const char* status_message, const UpdateInfo& info);
int UpdaterRequestsForTest(int which);
