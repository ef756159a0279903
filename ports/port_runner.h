// Public interface of the native ports' installer and launcher.
#pragma once

#include <string>

// Creates "ports" when missing (graphical start-up and the port tools).
void PortInit();
// Waits (bounded) for the ports' background threads (shut-down).
void PortShutdown();
// Once per main-loop iteration: acts on finished workers and ended ports.
void PortPumpPendingLaunch();
// Whether a launched port process is alive.
bool PortIsRunning();
// Starts the native port with this id (installing it first when it can);
// refusals and progress are shown as toasts.
bool PortLaunch(const std::string& id);
// Downloads and installs one port, blocking; false with the reason in error.
bool PortInstallOnly(const std::string& id, std::string& error);
// Installs one port when needed and prepares its game data, blocking.
bool PortPrepareOnly(const std::string& id, std::string& error);
