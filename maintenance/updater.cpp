// The updater's worker thread: it runs the check and download commands that
// the menu and "--update" give, and publishes state, progress and status
// text under g_updater_lock. The lock is never held while fetching.
#include <unistd.h>

#include <chrono>

#include "maintenance/maintenance_private.h"
#include "shell/app_info.h"
#include "shell/remote_services.h"

// Callers on other threads only set command flags and wake the worker, which takes the flags under
// g_updater_lock, releases it, does the slow work and publishes the outcome for the getters to
// copy. UpdaterInit starts that worker and UpdaterShutdown ends it. A check fills g_info, which
// describes the version on offer.
std::mutex g_updater_lock;
int g_state = (int)UpdaterState::Idle;
int g_progress = 0;
std::string g_status_msg = "Pronto";
UpdateInfo g_info;

// How often each request came (check, download, restart), for tests of the
// pages that make them.
static std::atomic<int> s_requests_for_test[3];

// Flags rather than a queue: repeated requests made before the worker looks merge into one.
static bool g_command_check = false;
static bool g_command_download = false;
static std::condition_variable g_updater_cv;
static std::thread g_updater_thread;
static std::atomic<bool> g_updater_running{false};
static std::atomic<bool> g_updater_thread_done{false};

static const char* const kManifestDefault = "https://quindral.example/downloads/version.json";
static const char* const kManifestRawDefault =
    "https://raw.githubusercontent.com/quindral/quindral/main/dist/version.json";

// Takes the lock itself, so it must not be called with g_updater_lock held; the mutex is not
// recursive.
static void Publish(UpdaterState state, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  g_state = (int)state;
  g_status_msg = message;
}

static void RunCheck() {
  Publish(UpdaterState::Checking, "Consultando servidor...");
  std::string text;
  // The second address is tried only when the first fetch fails, not when its text turns out not
  // to parse.
  if (!UpdaterHttpGetString(RemoteServiceUrl("update_manifest_url", kManifestDefault), text) &&
      !UpdaterHttpGetString(RemoteServiceUrl("update_manifest_raw_url", kManifestRawDefault), text)) {
    Publish(UpdaterState::Error, "Falha ao conectar com o servidor.");
    return;
  }
  // Parsed into a local, so a broken manifest leaves the last good one in g_info.
  UpdateInfo info;
  if (!UpdaterParseManifest(text, "linux", info)) {
    Publish(UpdaterState::Error, "Manifesto de versao corrompido.");
    return;
  }
  // Manifest and state change under one lock, so whoever sees UpdateAvailable can already read the
  // matching manifest.
  std::lock_guard<std::mutex> lock(g_updater_lock);
  g_info = info;
  if (UpdaterIsNewerVersion(APP_VERSION, info.version)) {
    g_state = (int)UpdaterState::UpdateAvailable;
    g_status_msg = "Nova versao " + info.version + " disponivel!";
  } else {
    g_state = (int)UpdaterState::UpToDate;
    g_status_msg = "Voce ja esta na versao mais recente (0.981)";
  }
}

static void UpdaterThreadProc() {
  while (g_updater_running.load()) {
    std::unique_lock<std::mutex> lock(g_updater_lock);
    // The wait has no predicate: a notification sent while the worker was busy is lost, but the
    // flags are looked at again within about 100 ms, and a spurious wake finds them clear.
    g_updater_cv.wait_for(lock, std::chrono::milliseconds(100));
    if (g_command_check) {
      g_command_check = false;
      // Both flags are taken together, so a download asked for along with a check runs after it
      // and sees the new manifest. Requests arriving during the work set the flags again for the
      // next round.
      const bool download_too = g_command_download;
      g_command_download = false;
      lock.unlock();
      RunCheck();
      if (download_too) UpdaterRunDownload();
    } else if (g_command_download) {
      g_command_download = false;
      lock.unlock();
      UpdaterRunDownload();
    }
  }
  g_updater_thread_done.store(true);
}

void UpdaterInit() {
  const std::string exe = GetCurrentExecutablePath();
  // Leftovers of an update applied in an earlier run.
  if (!exe.empty()) unlink((exe + ".old").c_str());
  unlink(GetNewExePath().c_str());
  // A repeated call starts no second thread; after UpdaterShutdown the handle is no longer
  // joinable, so a new start is possible.
  if (g_updater_running.load() || g_updater_thread.joinable()) return;
  g_updater_thread_done.store(false);
  // Must be set before the thread exists, or its loop could end at once.
  g_updater_running.store(true);
  g_updater_thread = std::thread(UpdaterThreadProc);
}

void UpdaterShutdown() {
  const bool was_running = g_updater_running.exchange(false);
  if (was_running) g_updater_cv.notify_one();
  if (!g_updater_thread.joinable()) return;
  if (was_running) {
    // Polls in 20 ms steps for at most about 31 s, because a fetch in progress does not look at
    // the running flag.
    for (int waited = 0; !g_updater_thread_done.load() && waited < 31000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A worker still busy is detached, since destroying or reassigning a joinable std::thread ends
  // the program.
  if (g_updater_thread_done.load()) g_updater_thread.join();
  else g_updater_thread.detach();
}

void UpdaterCheckAsync(bool) {
  s_requests_for_test[0].fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_updater_lock);
    g_command_check = true;
  }
  g_updater_cv.notify_one();
}

void UpdaterStartDownload() {
  s_requests_for_test[1].fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_updater_lock);
    g_command_download = true;
  }
  g_updater_cv.notify_one();
}

UpdaterState UpdaterGetState() {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  return (UpdaterState)g_state;
}

int UpdaterGetProgress() {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  return g_progress;
}

std::string UpdaterGetStatusMessage() {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  return g_status_msg;
}

UpdateInfo UpdaterGetInfo() {
  // The lock covers the whole copy, as the worker may be replacing these strings.
  std::lock_guard<std::mutex> lock(g_updater_lock);
  return g_info;
}

void UpdaterResetForTest() {
  // Comes before the lock is taken: the worker needs that lock to finish its loop, and the wait
  // would otherwise run to its limit.
  UpdaterShutdown();
  UpdaterForgetRestartForTest();
  std::lock_guard<std::mutex> lock(g_updater_lock);
  g_state = (int)UpdaterState::Idle;
  g_progress = 0;
  g_status_msg = "Pronto";
  g_info = UpdateInfo();
  g_command_check = g_command_download = false;
  for (auto& count : s_requests_for_test) count.store(0);
}

void UpdaterNoteRestartRequestForTest() { s_requests_for_test[2].fetch_add(1); }

void UpdaterSetStateForTest(int state, int progress, const char* status_message, const UpdateInfo& info) {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  g_state = state;
  g_progress = progress;
  // Building a std::string from a null pointer is undefined, so null becomes an empty text.
  g_status_msg = status_message ? status_message : "";
  g_info = info;
}

int UpdaterRequestsForTest(int which) {
  return which >= 0 && which < 3 ? s_requests_for_test[which].load() : 0;
}
