// Public interface of the crash reporter: the fatal-signal dump and the
// opt-in report of it on the next start.
#pragma once

// Loads the diagnostics setting and installs the fatal-signal handler.
void CrashReporterInit();
// A test run: faults are logged but write no dump and no report is handled.
void CrashReporterSetTransientDisable(bool flag);
// Handles a dump left by the previous run (graphical start-up); returns at once.
void CrashReporterCheckAndDispatch();
// Core and game that a later crash dump names (null or "" stored as "Nenhum").
void CrashReporterSetLastGameInfo(const char* core, const char* game);

// ---- Diagnostics page -------------------------------------------------------
// Whether crash reporting is on (the diagnostics setting; off by default).
bool CrashReporterIsEnabled();
// Switches crash reporting and rewrites the diagnostics settings file at once.
void CrashReporterSetEnabled(bool on);
// Sends a fixed test report from a thread of its own, whatever the setting,
// with the toast "TESTE DE DIAGNOSTICO ENVIADO!"; returns without waiting.
bool CrashReporterSendTest();
