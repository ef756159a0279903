// The small record cloud sync shows the rest of the program: connection
// state, status text, synced-file count, last-sync text, shut-down flag.
// Atomics are read without a lock; the texts live under g_cloud_mutex, held
// only for copies and assignments. Any thread.
#include <cstdio>
#include <ctime>

#include "cloud/cloud_private.h"

// Writers set a state and a text as two separate steps, and readers fetch each on its own, so the
// pair is not one snapshot. Text getters copy into a buffer of the calling thread, which lets them
// return a plain pointer after the lock is gone.
std::mutex g_cloud_mutex;
std::atomic<int> g_cloud_state{kCloudDisconnected};
std::string g_cloud_status_str = "Desconectado";
std::string g_cloud_last_sync_str = "Nunca";
std::atomic<int> g_cloud_synced_count{0};
std::atomic<bool> g_cloud_shutdown{false};

void SetCloudStatus(int state, const char* text) {
  // Stored before the lock is taken, so a reader may briefly see the new state with the old text.
  g_cloud_state.store(state);
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  g_cloud_status_str = text ? text : "";
}

std::string CloudFormatLastSync(int64_t utc) {
  const time_t t = (time_t)utc;
  struct tm local;
  if (!localtime_r(&t, &local)) return std::string();
  char text[32];
  // strftime returns 0 when the result does not fit, and the buffer is then unspecified.
  if (strftime(text, sizeof text, "%d/%m %H:%M", &local) == 0) return std::string();
  return text;
}

void UpdateLastSyncTimestampStr(int64_t utc) {
  if (utc <= 0) return;
  const std::string text = CloudFormatLastSync(utc);
  // A time that cannot be formatted leaves the previous text standing.
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  g_cloud_last_sync_str = text;
}

int CloudSyncGetState() { return g_cloud_state.load(); }

bool CloudSyncIsConnected() {
  // One load serves all three comparisons, so a change in between cannot mix two states.
  const int s = g_cloud_state.load();
  return s == kCloudConnected || s == kCloudSyncing || s == kCloudConflict;
}

const char* CloudSyncGetStatusString() {
  // The pointer stays valid, but its content changes at this thread's next call. Longer texts are
  // cut to 127 bytes.
  static thread_local char buffer[128];
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  snprintf(buffer, sizeof buffer, "%s", g_cloud_status_str.c_str());
  return buffer;
}

int CloudSyncGetSyncedFileCount() { return g_cloud_synced_count.load(); }

const char* CloudSyncGetLastSyncTimeStr() {
  static thread_local char buffer[64];
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  snprintf(buffer, sizeof buffer, "%s", g_cloud_last_sync_str.c_str());
  return buffer;
}

void CloudResetStateForTest() {
  g_cloud_state.store(kCloudDisconnected);
  g_cloud_synced_count.store(0);
  g_cloud_shutdown.store(false);
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  g_cloud_status_str = "Desconectado";
  g_cloud_last_sync_str = "Nunca";
}
