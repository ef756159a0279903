// Minimal stand-ins for cloud sync services that the shell already calls;
// nothing is signed in or synced until cloud sync is built.
#include "cloud/cloud_sync.h"

void CloudSyncShutdown() {}

// Core host hooks: nothing is tracked or synced yet.
void CloudSyncOnGameLoad(const char*, const char*) {}
void CloudSyncOnGameUnload(const char*, const char*, uint32_t) {}
