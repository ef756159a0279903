// Minimal stand-ins for updater and crash-reporter services that the shell
// already calls; each does nothing until the real service is built.
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"

void UpdaterInit() {}
void UpdaterShutdown() {}

void CrashReporterInit() {}
void CrashReporterSetTransientDisable(bool) {}
void CrashReporterCheckAndDispatch() {}

// No dump is written yet, so the names are not kept.
void CrashReporterSetLastGameInfo(const char*, const char*) {}
