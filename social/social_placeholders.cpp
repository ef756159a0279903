// Minimal stand-ins for the voice service that the shell already calls: the
// self-test says it is not available and fails.
#include <cstdio>

#include "social/voice_chat.h"

static int SelfTestNotAvailable(const char* name) {
  printf("[ERROR] [SOCIAL] %s ainda nao esta disponivel nesta versao\n", name);
  return 1;
}

void VoiceChatShutdown() {}
int VoiceSelfTest(int, int, const char*) { return SelfTestNotAvailable("--voice-selftest"); }
