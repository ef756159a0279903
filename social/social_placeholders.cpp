// Minimal stand-ins for the chat overlay and window and the voice service
// that the shell already calls: no chat window or overlay exists, and the
// self-tests of the internet chat and of voice say they are not available.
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
// The overlay and window do not exist yet; the chat network still has to end.
void DesktopChatShutdown() { DesktopChatStopNetwork(); }
int InternetChatSelfTest(const char*, const char*, const char*, int, const char*) {
  return SelfTestNotAvailable("--internet-chat-selftest");
}

void VoiceChatShutdown() {}
int VoiceSelfTest(int, int, const char*) { return SelfTestNotAvailable("--voice-selftest"); }
