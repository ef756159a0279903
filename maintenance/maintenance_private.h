// State and helpers shared by the files of the updater and the crash
// reporter. Nothing outside maintenance/ includes this header.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/maintenance_process.h"
#include "maintenance/updater.h"

// ---- Updater worker state (updater.cpp); all under g_updater_lock ----------
extern std::mutex g_updater_lock;
extern int g_state;
extern int g_progress;
extern std::string g_status_msg;
extern UpdateInfo g_info;

// The download command, run by the worker (updater_download.cpp).
void UpdaterRunDownload();
// The running executable ("/proc/self/exe"), empty when it cannot be read or
// does not fit; tests may point it elsewhere.
std::string GetCurrentExecutablePath();
void UpdaterSetExecutablePathForTest(const std::string& path);
void UpdaterForgetRestartForTest();
void UpdaterNoteRestartRequestForTest();
// The executable's folder + "/Quindral.new".
std::string GetNewExePath();
std::string GetNewExePathFor(const std::string& exe_path);
// Downloads url into path with curl, publishing progress; size 0 means any
// size above 1024 bytes.
bool CurlToFile(const std::string& url, const std::string& path, uint64_t expected_size);
// "sha256sum" of the file, its first word; empty when none.
std::string Sha256File(const std::string& path);
// The shared fetch: the body into text_out and/or bytes_out (untouched on
// failure), at most max_bytes.
bool HttpFetchData(const std::string& url, std::string* text_out, std::vector<uint8_t>* bytes_out);
std::vector<int> ParseVersionComponents(const std::string& text);

// ---- Child processes (maintenance_process.cpp) ------------------------------
// The common curl arguments of every request: https only (unless the test
// switch allows http to 127.0.0.1), redirects followed over https only, time
// limits; the caller appends its own and then "--", url.
std::vector<std::string> MaintCurlBaseArgs(int max_seconds);
// Whether curl may be started for this URL at all.
bool MaintUrlAllowed(const std::string& url);
