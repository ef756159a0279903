// Public interface of the native ports' installer and launcher.
#pragma once

// Creates "ports" when missing (graphical start-up and the port tools).
void PortInit();
// Waits (bounded) for the ports' background threads (shut-down).
void PortShutdown();
// Once per main-loop iteration: acts on finished workers and ended ports.
void PortPumpPendingLaunch();
// Whether a launched port process is alive.
bool PortIsRunning();

#include <string>
#include <vector>

// One native port as the lists show it.
struct PortGameInfo {
  std::string id;            // catalog id, or the folder name outside the catalog
  std::string display_name;
  std::string exe;           // resolved executable, empty when none
  std::string dir;           // the port's folder
  std::string rom_hint;      // first ROM keyword of the catalog entry
  bool installed = false;    // exe is not empty
};

// Visible catalog entries with a Linux build or an executable, then the
// hand-made folders under "ports"; read from disk on every call.
std::vector<PortGameInfo> PortGetAvailableList();
// Downloads and installs one port, blocking; false with the reason in error.
bool PortInstallOnly(const std::string& id, std::string& error);
// Installs one port when needed and prepares its game data, blocking.
bool PortPrepareOnly(const std::string& id, std::string& error);
