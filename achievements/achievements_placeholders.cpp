// Minimal stand-ins for achievements services that the shell already calls;
// they do nothing until the achievements client is built.
#include "achievements/retroachievements.h"
#include "content/chd_reader.h"

// The disc hashing reads CHD images from the start, even before the client
// itself exists.
void RaInit() { ChdReaderInstall(); }
void RaShutdown() {}

// Core host hooks: no client exists yet, so there is nothing to identify,
// evaluate or unload.
void RaOnGameLoad(const char*, const char*) {}
void RaDoFrame() {}
void RaOnGameUnload() {}
