// Minimal stand-ins for updater and crash-reporter services that the shell
// already calls; each does nothing until the real service is built.
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"

void UpdaterInit() {}
void UpdaterShutdown() {}
// No worker: every check ends in the error state at once.
void UpdaterCheckAsync(bool) {}
void UpdaterStartDownload() {}
UpdaterState UpdaterGetState() { return UpdaterState::Error; }
int UpdaterGetProgress() { return 0; }
std::string UpdaterGetStatusMessage() { return "atualizador ainda nao esta disponivel nesta versao"; }
UpdateInfo UpdaterGetInfo() { return UpdateInfo(); }
bool UpdaterApplyDownloaded() { return false; }

void CrashReporterInit() {}
void CrashReporterSetTransientDisable(bool) {}
void CrashReporterCheckAndDispatch() {}

// No dump is written yet, so the names are not kept.
void CrashReporterSetLastGameInfo(const char*, const char*) {}
