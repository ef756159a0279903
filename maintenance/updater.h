// Public interface of the updater module.
#pragma once

// Removes leftover update files and starts the updater thread; returns at
// once (graphical start-up and "--update").
void UpdaterInit();
// Stops the updater thread (bounded wait); nothing when none was started.
void UpdaterShutdown();
