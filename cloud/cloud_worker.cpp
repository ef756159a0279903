// Cloud sync's face to the program: the one long-lived sync worker, the
// requests that reach it (start-up, after each game, menu, web
// administration), disconnect, start-up and shut-down, the conflicts put off
// while a game runs, and the profile manifest. Requests only set a flag under
// s_worker_mutex, so no caller ever waits for a run; the worker alone runs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

namespace fs = std::filesystem;

namespace {

const char kPendingPath[] = "Config/cloud_pending.txt";

// The worker and its requests, all under s_worker_mutex.
std::mutex s_worker_mutex;
std::condition_variable s_worker_wake;
std::condition_variable s_worker_done;
std::thread s_worker;
bool s_worker_running = false;  // the thread exists and has not finished
bool s_worker_exit = false;     // asked to end
bool s_request = false;         // a run is asked for
bool s_request_after_game = false;
bool s_run_active = false;
// Ends the requests of a run in flight (disconnect, shut-down); cleared when
// the next run starts.
std::atomic<bool> s_cancel{false};

// Conflicts put off while a game ran: rel_path -> the last sync before them.
std::map<std::string, int64_t> s_pending;  // under g_cloud_mutex
bool s_pending_dirty = false;

std::atomic<int> s_trigger_calls{0}, s_disconnect_calls{0}, s_runs{0};
std::atomic<int> s_game_wait_ms{10000};

void LoadPendingConflicts() {
  std::map<std::string, int64_t> loaded;
  if (FILE* f = fopen(kPendingPath, "re")) {
    char line[512];
    while (fgets(line, sizeof line, f)) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      const size_t tab = text.find('\t');
      if (tab == std::string::npos) continue;
      const std::string path = text.substr(tab + 1);
      if (!CloudSyncIsAllowedSyncPath(path)) continue;
      loaded[path] = strtoll(text.substr(0, tab).c_str(), nullptr, 10);
    }
    fclose(f);
  }
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  s_pending = loaded;
  s_pending_dirty = false;
}

void SavePendingConflicts() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    if (!s_pending_dirty) return;
    s_pending_dirty = false;
    for (const auto& [path, base] : s_pending) text += std::to_string(base) + "\t" + path + "\n";
  }
  std::error_code ec;
  if (text.empty()) {
    fs::remove(kPendingPath, ec);
    return;
  }
  fs::create_directories("Config", ec);
  CloudReplaceFile(kPendingPath, text, 0644);
}

// Waits, bounded, until the core host reports the game stopped, so that the
// run after a game sees its battery save and may write remote versions.
void WaitForGameToStop() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_game_wait_ms.load());
  while (CoreIsRunning() && std::chrono::steady_clock::now() < until && !g_cloud_shutdown.load() && !s_cancel.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void WorkerMain() {
  std::unique_lock<std::mutex> lock(s_worker_mutex);
  for (;;) {
    s_worker_wake.wait(lock, [] { return s_request || s_worker_exit; });
    if (s_worker_exit) break;
    const bool after_game = s_request_after_game;
    s_request = false;
    s_request_after_game = false;
    s_run_active = true;
    s_cancel.store(false);
    lock.unlock();
    if (after_game) WaitForGameToStop();
    CloudSyncPerformSyncInternal();
    lock.lock();
    s_run_active = false;
    s_worker_done.notify_all();
  }
  s_worker_running = false;
  s_worker_done.notify_all();
}

// Asks for one run. A request while a run goes on marks one more run, which
// starts when that one ends: the save of a game that just stopped may have
// come after the run's scan. Requests made before the marked run starts are
// that same run. False when nothing was asked for (a sign-in waits, or the
// program is ending). Never waits for a run.
bool RequestRun(bool after_game) {
  std::lock_guard<std::mutex> lock(s_worker_mutex);
  if (g_cloud_shutdown.load() || s_worker_exit) return false;
  if (g_cloud_state.load() == kCloudWaitingBrowser) return false;
  if (s_request) {
    s_request_after_game = s_request_after_game || after_game;
    return true;
  }
  s_request = true;
  s_request_after_game = after_game;
  if (!s_worker_running) {
    if (s_worker.joinable()) s_worker.join();  // a worker that was stopped before; it has ended
    s_worker_running = true;
    s_worker = std::thread(WorkerMain);
  }
  s_worker_wake.notify_all();
  return true;
}

}  // namespace

bool CloudBeginSignInIfIdle() {
  std::lock_guard<std::mutex> lock(s_worker_mutex);
  const int state = g_cloud_state.load();
  if (g_cloud_shutdown.load() || s_request || s_run_active) return false;
  if (state == kCloudSyncing || state == kCloudWaitingBrowser) return false;
  SetCloudStatus(kCloudWaitingBrowser, Tr("Aguardando login no navegador...", "Waiting for browser login..."));
  return true;
}

namespace {

// Ends the worker: waits at most wait_ms for it (a run in flight sees the
// cancel and the shut-down flag within about 100 ms); true when it ended.
bool StopWorker(int wait_ms) {
  std::unique_lock<std::mutex> lock(s_worker_mutex);
  s_worker_exit = true;
  s_cancel.store(true);
  s_worker_wake.notify_all();
  if (!s_worker.joinable()) return true;
  if (s_worker.get_id() == std::this_thread::get_id()) {
    s_worker.detach();
    return true;
  }
  const bool ended =
      s_worker_done.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return !s_worker_running; });
  std::thread t = std::move(s_worker);
  lock.unlock();
  if (ended) t.join();
  else t.detach();  // the process ends soon; the thread only finishes its request
  return ended;
}

}  // namespace

bool CloudJoinWithin(std::thread& t, int wait_ms) {
  // A thread cannot be joined with a time limit: a helper thread joins it and
  // the caller waits for that helper's word.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto mutex = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  std::thread joiner([t = std::move(t), done, mutex, cv]() mutable {
    t.join();
    std::lock_guard<std::mutex> lock(*mutex);
    done->store(true);
    cv->notify_all();
  });
  std::unique_lock<std::mutex> lock(*mutex);
  const bool ended = cv->wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return done->load(); });
  lock.unlock();
  if (ended) joiner.join();
  else joiner.detach();
  return ended;
}

// ---- The run with its bookkeeping ---------------------------------------------------

int64_t CloudLastSyncUtc() {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  return g_last_sync_utc;
}

int64_t CloudPendingConflictBase(const std::string& rel_path, int64_t last_sync) {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  auto it = s_pending.find(rel_path);
  return it == s_pending.end() ? last_sync : it->second;
}

void CloudRememberPendingConflict(const std::string& rel_path, int64_t base) {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  auto it = s_pending.find(rel_path);
  if (it != s_pending.end() && it->second <= base) return;
  s_pending[rel_path] = base;
  s_pending_dirty = true;
}

void CloudForgetPendingConflict(const std::string& rel_path) {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  if (s_pending.erase(rel_path)) s_pending_dirty = true;
}

void CloudSyncPerformSyncInternal() {
  s_runs.fetch_add(1);
  {
    std::unique_lock<std::mutex> lock(g_cloud_mutex);
    if (g_refresh_token.empty()) {
      lock.unlock();
      SetCloudStatus(kCloudDisconnected, Tr("Desconectado", "Disconnected"));
      return;
    }
  }
  SetCloudStatus(kCloudSyncing, Tr("Sincronizando saves...", "Syncing saves..."));
  CloudSyncReport report;
  std::string error, detail;
  const bool ok = CloudSyncRunNow("", &report, &error, &s_cancel, &detail);
  SavePendingConflicts();
  // A disconnect or the shut-down during the run: the user moved on, and
  // what they were shown stays.
  if (s_cancel.load() || g_cloud_shutdown.load()) return;
  // The toast and the menu say that it failed; the log keeps why.
  if (!ok)
    CoreLogAppendLine("ERROR", "CLOUD", "sincronizacao falhou: %s%s", error.c_str(),
                      detail.empty() ? "" : (" (" + detail + ")").c_str());
  if (ok) {
    g_cloud_synced_count.store(report.synced_files);
    const int64_t now = (int64_t)time(nullptr);
    {
      std::lock_guard<std::mutex> lock(g_cloud_mutex);
      g_last_sync_utc = now;
    }
    UpdateLastSyncTimestampStr(now);
    SaveCloudConfig();
    if (report.conflicts > 0) {
      SetCloudStatus(kCloudConflict,
                     Tr("Conflito: copia salva como .conflito", "Conflict: copy saved as .conflito"));
      CoreSetToast(Tr("NUVEM: SAVE ALTERADO EM 2 PCS - COPIA .conflito CRIADA",
                      "CLOUD: SAVE CHANGED ON 2 PCS - .conflito COPY MADE"),
                   300);
    } else {
      SetCloudStatus(kCloudConnected, Tr("Sincronizado", "Synced"));
      if (report.uploaded + report.downloaded > 0)
        CoreSetToast(Tr("NUVEM: SAVES SINCRONIZADOS", "CLOUD: SAVES SYNCED"), 120);
    }
    return;
  }
  if (error == "login expirado") {
    {
      std::lock_guard<std::mutex> lock(g_cloud_mutex);
      g_refresh_token.clear();
    }
    SaveRefreshToken("");
    CoreSetToast(Tr("NUVEM: LOGIN EXPIRADO, CONECTE DE NOVO", "CLOUD: LOGIN EXPIRED, CONNECT AGAIN"), 240);
    SetCloudStatus(kCloudDisconnected, Tr("Login expirado - conecte de novo", "Login expired - connect again"));
    return;
  }
  const std::string text = std::string(Tr("Falha: ", "Failed: ")) + error;
  // Toast first, as at every failure: the error state finds it already up.
  CoreSetToast(Tr("NUVEM: FALHA AO SINCRONIZAR", "CLOUD: SYNC FAILED"), 180);
  SetCloudStatus(kCloudError, text.c_str());
}

// ---- Requests and hooks ---------------------------------------------------------------

void CloudSyncTriggerAsync() {
  s_trigger_calls.fetch_add(1);
  RequestRun(false);
}

static void RescanLocalCount() {
  std::vector<CloudSaveEntry> entries;
  if (CloudSyncScanLocalFiles("", entries)) g_cloud_synced_count.store((int)entries.size());
}

void CloudSyncOnGameLoad(const char*, const char*) { RescanLocalCount(); }

void CloudSyncOnGameUnload(const char*, const char*, uint32_t) {
  if (!g_cloud_auto_sync.load() || !CloudSyncIsConnected()) return;
  s_trigger_calls.fetch_add(1);
  RequestRun(true);
}

void CloudSyncDisconnect() {
  s_disconnect_calls.fetch_add(1);
  // Ends a run or a browser wait in flight instead of waiting for it.
  s_cancel.store(true);
  CloudCancelSignIn();
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    g_refresh_token.clear();
  }
  CloudSyncSaveSecret("Config/cloud_token.bin", "");
  SetCloudStatus(kCloudDisconnected, Tr("Desconectado", "Disconnected"));
  CoreSetToast(Tr("CONTA GOOGLE DESCONECTADA", "GOOGLE ACCOUNT DISCONNECTED"), 150);
}

void CloudSyncSetAutoSync(bool on) {
  g_cloud_auto_sync.store(on);
  SaveCloudConfig();
}

bool CloudSyncGetAutoSync() { return g_cloud_auto_sync.load(); }

// ---- Start-up and shut-down -------------------------------------------------------------

void CloudSyncInit() {
  g_cloud_shutdown.store(false);
  {
    std::lock_guard<std::mutex> lock(s_worker_mutex);
    s_worker_exit = false;
  }
  CloudHttpRemoveStaleRequestFiles();
  LoadCloudConfigAndTokens();
  LoadPendingConflicts();
  const int64_t last = CloudLastSyncUtc();
  if (last > 0) UpdateLastSyncTimestampStr(last);
  RescanLocalCount();
  if (CloudSyncIsConnected() && g_cloud_auto_sync.load()) CloudSyncTriggerAsync();
}

void CloudSyncBeginShutdown() {
  g_cloud_shutdown.store(true);
  s_cancel.store(true);
  CloudCancelSignIn();
}

void CloudSyncShutdown() {
  CloudSyncBeginShutdown();
  const auto start = std::chrono::steady_clock::now();
  StopWorker(kCloudShutdownWaitMs);
  const int spent =
      (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  CloudStopSignInThread(std::max(0, kCloudShutdownWaitMs - spent));
  SaveCloudConfig();
}

// ---- Test seams ---------------------------------------------------------------------------

void CloudSyncSetStateForTest(int state, const char* status, int file_count) {
  SetCloudStatus(state, status);
  g_cloud_synced_count.store(file_count);
}

int CloudSyncCallsForTest(int which) {
  switch (which) {
    case 0:
      return s_trigger_calls.load();
    case 1:
      return s_disconnect_calls.load();
    case 2:
      return CloudOAuthStartsForTest();
    default:
      return s_runs.load();
  }
}

bool CloudSyncWaitIdleForTest(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s_worker_mutex);
      if (!s_request && !s_run_active && g_cloud_state.load() != kCloudWaitingBrowser) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CloudSetGameStopWaitForTest(int ms) { s_game_wait_ms.store(ms); }

void CloudSyncResetForTest() {
  CloudSyncBeginShutdown();
  StopWorker(10000);
  CloudResetAuthForTest();
  {
    std::lock_guard<std::mutex> lock(s_worker_mutex);
    s_worker_exit = false;
    s_request = false;
    s_request_after_game = false;
  }
  s_cancel.store(false);
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    s_pending.clear();
    s_pending_dirty = false;
  }
  s_trigger_calls.store(0);
  s_disconnect_calls.store(0);
  s_runs.store(0);
  s_game_wait_ms.store(10000);
  CloudResetStateForTest();
}
