// Minimal stand-ins for the netplay, voice and chat services the menu starts
// and drives every frame, until they are built: no session ever exists.
#include "social/desktop_chat.h"
#include "social/netplay.h"
#include "social/voice_chat.h"

void NetplayInit() {}
void NetplayUpdate() {}
const char* NetplayGetPeerIp() { return ""; }
void VoiceChatInit() {}
void VoiceChatSyncWithNetplay(bool, const char*) {}
void DesktopChatInit() {}
