// Public interface of the updater module.
#pragma once

// Removes leftover update files and starts the updater thread; returns at
// once (graphical start-up and "--update").
void UpdaterInit();
// Stops the updater thread (bounded wait); nothing when none was started.
void UpdaterShutdown();

// ---- Update page ------------------------------------------------------------
// 0 idle, 1 checking, 2 up to date, 3 update available, 4 downloading,
// 5 downloaded and verified, 6 error.
int UpdaterGetState();
// Download progress in percent (100 when verified).
int UpdaterGetProgress();
// Asks the updater thread for a check (the argument is not read).
void UpdaterCheckAsync(bool);

#include <string>

// The last parsed update manifest, copied out by value (empty texts before
// the first successful check).
struct UpdateInfo {
  std::string version;  // the remote version, without a leading "v"
  std::string notes;    // the changelog
  std::string exe_url;  // where the new executable is downloaded from
};

// Starts the download of the executable the last manifest names.
void UpdaterStartDownload();
// The updater's Portuguese status text (shown in the error state).
std::string UpdaterGetStatusMessage();
UpdateInfo UpdaterGetInfo();
// "Restart Now": with a downloaded and verified executable, stops a running
// game through the normal stop (its battery save written), runs the
// program's shut-down and only then swaps the new executable in and replaces
// the process with it (same folder and environment, no arguments). Returns
// only on failure, with false, leaving the program running as it was.
bool UpdaterApplyAndRestart();
