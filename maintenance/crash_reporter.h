// Public interface of the crash reporter: the fatal-signal dump and the
// opt-in report of it on the next start.
#pragma once

#include <string>

// Loads the diagnostics setting and installs the fatal-signal handler (with
// an alternate signal stack for the calling thread).
void CrashReporterInit();
// Gives the calling thread an alternate signal stack, so that a stack
// overflow on it still leaves a dump; released when the thread ends. The
// core thread calls it when it starts.
void CrashReporterInstallThreadStack();
// A test run: faults are logged but write no dump and no report is handled.
void CrashReporterSetTransientDisable(bool flag);
// Handles a dump left by the previous run (graphical start-up); returns at once.
void CrashReporterCheckAndDispatch();
// Core and game that a later crash dump names (null or "" stored as "Nenhum").
void CrashReporterSetLastGameInfo(const char* core, const char* game);
// Waits at most 2 s for reports still being posted (shut-down).
void CrashReporterShutdown();

// ---- Diagnostics page -------------------------------------------------------
// Whether crash reporting is on (the diagnostics setting; off by default).
bool CrashReporterIsEnabled();
// Switches crash reporting and rewrites the diagnostics settings file at once.
void CrashReporterSetEnabled(bool on);
// Sends a fixed test report from a thread of its own, whatever the setting,
// with the toast "TESTE DE DIAGNOSTICO ENVIADO!"; returns true without waiting.
bool CrashReporterSendTest();

// ---- Pieces the tests reach -------------------------------------------------
// Removes user folder names and credentials from a stack trace.
std::string CrashReporterSanitizeString(const std::string& text);
// JSON string escaping of the report's values.
std::string EscapeJsonString(const std::string& text);
// Case-insensitive search (ASCII letters) from start; npos when none.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t start);
// Reads and writes the "[Diagnostics]" section of "Config/quindral.ini".
void LoadDiagnosticsSettings();
void SaveDiagnosticsSettings();
// The report built from a dump's text (already sanitised), as posted.
std::string CrashReporterBuildReportFromDump(const std::string& dump_text);
// Forgets the loaded setting and waits for posts, so a test starts afresh.
void CrashReporterResetForTest();
