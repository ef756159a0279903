// Minimal stand-ins for the voice and chat services the menu starts
// and drives every frame, until they are built: no session ever exists.
#include "social/desktop_chat.h"
#include "social/voice_chat.h"

void VoiceChatInit() {}
void VoiceChatSyncWithNetplay(bool, const char*) {}
void DesktopChatInit() {}
