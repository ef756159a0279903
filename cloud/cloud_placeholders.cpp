// Minimal stand-ins for cloud sync services that the shell already calls;
// nothing is signed in or synced until cloud sync is built.
#include "cloud/cloud_sync.h"

void CloudSyncShutdown() {}

// Core host hooks: nothing is tracked or synced yet.
void CloudSyncOnGameLoad(const char*, const char*) {}
void CloudSyncOnGameUnload(const char*, const char*, uint32_t) {}

// The OAuth client and the identity-token sign-in: no client is known yet.
bool CloudSyncEnsureClient(bool) { return false; }
void CloudSyncGetLocalClient(std::string& client_id, std::string& client_secret) {
  client_id.clear();
  client_secret.clear();
}
bool CloudSyncGoogleIdToken(const std::string&, const std::string&, std::string&, std::string& error,
                            const std::atomic<bool>*) {
  error = "refused";
  return false;
}
