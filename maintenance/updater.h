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
