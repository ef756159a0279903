// Minimal stand-ins for chat and voice services that the shell
// already calls: no chat window or overlay exists, and the self-tests say
// they are not available and fail.
#include <cstdio>

#include "social/desktop_chat.h"
#include "social/voice_chat.h"

static int SelfTestNotAvailable(const char* name) {
  printf("[ERROR] [SOCIAL] %s ainda nao esta disponivel nesta versao\n", name);
  return 1;
}

void DesktopChatProcessSdlEvent(const void*) {}
void DesktopChatRenderSdlWindow() {}
void DesktopChatRenderOverlay(uint32_t*, int, int) {}
void DesktopChatShutdown() {}
int SocialSelfTest(const char*, int, int, const char*) { return SelfTestNotAvailable("--social-selftest"); }
int InternetChatSelfTest(const char*, const char*, const char*, int, const char*) {
  return SelfTestNotAvailable("--internet-chat-selftest");
}
