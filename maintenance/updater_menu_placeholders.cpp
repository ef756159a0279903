// Minimal stand-ins for the updater services the menu's update page reads and
// drives, until the updater is built: nothing is ever checked or downloaded,
// so the state stays where it is and a restart never happens. The state a
// test injects (the seams below) is what the page then shows. Main thread.
#include <atomic>
#include <mutex>

#include "maintenance/updater.h"

namespace {
std::mutex s_updater_placeholder_mutex;
// No worker: a check never runs, so the state is the error state until a
// test sets another.
int s_state = (int)UpdaterState::Error;
int s_progress = 0;
std::string s_status_message = "atualizador ainda nao esta disponivel nesta versao";
UpdateInfo s_info;
std::atomic<int> s_check_calls{0};
std::atomic<int> s_download_calls{0};
std::atomic<int> s_restart_calls{0};
}  // namespace

UpdaterState UpdaterGetState() {
  std::lock_guard<std::mutex> lock(s_updater_placeholder_mutex);
  return (UpdaterState)s_state;
}
int UpdaterGetProgress() {
  std::lock_guard<std::mutex> lock(s_updater_placeholder_mutex);
  return s_progress;
}
void UpdaterCheckAsync(bool) { s_check_calls.fetch_add(1); }
void UpdaterStartDownload() { s_download_calls.fetch_add(1); }
std::string UpdaterGetStatusMessage() {
  std::lock_guard<std::mutex> lock(s_updater_placeholder_mutex);
  return s_status_message;
}
UpdateInfo UpdaterGetInfo() {
  std::lock_guard<std::mutex> lock(s_updater_placeholder_mutex);
  return s_info;
}
// Nothing was downloaded, so there is nothing to restart into: the game and
// the program are left running.
bool UpdaterApplyDownloaded() { return false; }
bool UpdaterApplyAndRestart() {
  s_restart_calls.fetch_add(1);
  return false;
}

// ---- Test seams ----------------------------------------------------------------
void UpdaterPlaceholderSetForTest(int state, int progress, const char* status_message, const UpdateInfo& info) {
  std::lock_guard<std::mutex> lock(s_updater_placeholder_mutex);
  s_state = state;
  s_progress = progress;
  s_status_message = status_message ? status_message : "";
  s_info = info;
}
int UpdaterPlaceholderCallsForTest(int which) {
  return which == 0 ? s_check_calls.load() : which == 1 ? s_download_calls.load() : s_restart_calls.load();
}
void UpdaterPlaceholderResetForTest() {
  UpdaterPlaceholderSetForTest(0, 0, "", UpdateInfo{});
  s_check_calls = 0;
  s_download_calls = 0;
  s_restart_calls = 0;
}
