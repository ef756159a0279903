// Minimal stand-in for cloud sync's start-up until cloud sync is built.
#include "cloud/cloud_sync.h"

void CloudSyncInit() {}
