// Operations shared inside ports/: the port folder and executable choice and
// the preparation of the user's game data. No other folder includes this.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ports/port_catalog.h"

// Background threads of the native ports (the catalog refresh, the launch
// worker, the process watchers) count themselves here while they run;
// PortShutdown waits (bounded) for it to reach 0.
extern std::atomic<int> s_active_bg_threads;

// ---- Port folder and executable choice (port_folder.cpp) -------------------
// Stateless; every call asks the file system anew. Any thread.

// ASCII A-Z lowered byte by byte; every other byte unchanged.
std::string ToLowerStr(const std::string& text);
// "ports/<id>" when anything exists there, else "app/ports/<id>" when
// anything exists there, else empty.
std::string ResolvePortDir(const std::string& id);
// The executable of a port in folder (def may be null): the catalog's exact
// exe_relpath, else its exe_hint (also without a trailing ".exe"), else the
// search of FindBestExecutable; empty when none.
std::string ResolvePortExe(const PortDefinition* def, const std::string& folder);
// The search without catalog information: the byte-wise first ELF program
// with an execute bit directly in folder (helpers and non-program extensions
// skipped), else "launch.sh", else a batch file ("launch.bat", then the first
// ".bat"/".cmd"), which can never start on this platform.
std::string FindBestExecutable(const std::string& folder);
// The byte-wise smallest text of the list; empty for an empty list.
std::string BestExeAmong(const std::vector<std::string>& paths);
// The file opens and begins with the ELF magic.
bool LooksLikeRealBinary(const std::string& path);
// The lower-cased extension (with its dot) is one that never names a program.
bool IsUnixNeverExecutable(const std::string& lower_ext);
// Whether a path names a batch file (".bat" or ".cmd", any case), which this
// platform cannot start.
bool PortExeIsBatchFile(const std::string& path);
// Whether path, with every link resolved, lies inside folder (or is it);
// false when folder does not exist. Paths taken from a catalog or found in a
// downloaded package go through this before anything is run, written or
// removed there.
bool PortPathInside(const std::string& folder, const std::string& path);
// The port's folder exists and an executable resolves in it.
bool PortIsInstalled(const std::string& id);

// ---- Game-data preparation (port_gamedata.cpp) -----------------------------
// Blocking file-system work without shared state; any thread.

// Every rom_keywords entry occurs in lower_name and no rom_exclude_keywords
// entry does.
bool RomNameMatches(const PortDefinition& def, const std::string& lower_name);
// Copies the user's ROM (or arcade sets) into the folder of a port with
// needs_rom; true when the port has its game data afterwards.
bool PortAutoSetupRom(const std::string& id);
// The user's disc image for the entry (extra, then roms/<iso_dirs>,
// app/roms/<iso_dirs>, roms, app/roms), or empty; *wrong_disc tells that a
// candidate failed the disc-header test.
std::string FindUserIso(const PortDefinition& def, const std::string& extra, bool* wrong_disc = nullptr);
// <dir>/<psp_game_dir>/PSP_GAME/SYSDIR/BOOT.BIN is a regular file.
bool PspGameReady(const PortDefinition& def, const std::string& dir);
// Unpacks the user's PSP disc image so that PspGameReady holds.
bool PreparePspGame(const PortDefinition& def, const std::string& dir, std::string& error);
// x360_game_dir is empty, or holds "basefile.exe" and "_uncrypted.xex".
bool X360GameReady(const PortDefinition& def, const std::string& dir);
// Links (or copies) the user's disc image into <dir>/assets.
bool SetupBlackGame(const PortDefinition& def, const std::string& dir, std::string& error);

// Bench and test seam: folders listed and entries read by the game-data
// searches since the last reset (reset when asked).
void PortGameDataStatsForTest(long* folders_listed, long* entries_examined, bool reset);
