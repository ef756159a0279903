// Minimal stand-ins for the voice service, which the menu starts and drives,
// until it is built.
#include "social/voice_chat.h"

void VoiceChatInit() {}
void VoiceChatSyncWithNetplay(bool, const char*) {}
