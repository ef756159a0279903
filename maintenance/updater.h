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
// "Restart Now": with a downloaded and verified executable, stops a running
// game through the normal stop (its battery save written), runs the
// program's shut-down and only then swaps the new executable in and replaces
// the process with it (same folder and environment, no arguments). Returns
// only on failure, with false, leaving the program running as it was.
bool UpdaterApplyAndRestart();
