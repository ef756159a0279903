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
