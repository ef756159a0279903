// Minimal stand-ins for cloud sync's start-up and the state the cloud page
// reads and drives, until cloud sync is built: nobody is signed in, nothing
// is synced, and the automatic-sync flag is only kept in memory. A test may
// inject a signed-in state through the seams below. Main thread.
#include <atomic>
#include <cstdio>

#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

namespace {
std::atomic<bool> s_connected{false};
std::atomic<bool> s_auto_sync{true};
std::atomic<int> s_file_count{0};
std::atomic<int> s_trigger_calls{0};
std::atomic<int> s_disconnect_calls{0};
std::atomic<int> s_oauth_calls{0};
char s_status[128];
}  // namespace

void CloudSyncInit() {}

bool CloudSyncIsConnected() { return s_connected.load(); }
const char* CloudSyncGetStatusString() {
  snprintf(s_status, sizeof s_status, "%s",
           s_connected.load() ? Tr("Conectado", "Connected") : Tr("Desconectado", "Disconnected"));
  return s_status;
}
int CloudSyncGetSyncedFileCount() { return s_file_count.load(); }
const char* CloudSyncGetLastSyncTimeStr() { return "Nunca"; }
bool CloudSyncGetAutoSync() { return s_auto_sync.load(); }
void CloudSyncSetAutoSync(bool on) { s_auto_sync.store(on); }
void CloudSyncTriggerAsync() { s_trigger_calls.fetch_add(1); }
void CloudSyncDisconnect() {
  s_disconnect_calls.fetch_add(1);
  s_connected.store(false);
  CoreSetToast(Tr("CONTA GOOGLE DESCONECTADA", "GOOGLE ACCOUNT DISCONNECTED"), 120);
}
// The sign-in of the browser is not built yet: it never starts.
bool CloudSyncStartOAuthFlow() {
  s_oauth_calls.fetch_add(1);
  return false;
}

// ---- Test seams ----------------------------------------------------------------
void CloudSyncPlaceholderSetForTest(bool connected, int file_count) {
  s_connected = connected;
  s_file_count = file_count;
}
// 0 sync runs asked for, 1 disconnects, 2 sign-ins started.
int CloudSyncPlaceholderCallsForTest(int which) {
  return which == 0 ? s_trigger_calls.load() : which == 1 ? s_disconnect_calls.load() : s_oauth_calls.load();
}
void CloudSyncPlaceholderResetForTest() {
  s_connected = false;
  s_auto_sync = true;
  s_file_count = 0;
  s_trigger_calls = 0;
  s_disconnect_calls = 0;
  s_oauth_calls = 0;
}
