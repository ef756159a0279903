// Minimal stand-ins for voice chat's echo reference until voice chat exists:
// no voice link ever runs, so the core host never feeds it.
#include "social/voice_chat.h"

bool VoiceChatIsActive() { return false; }
void VoiceChatFeedReferenceAudio(const int16_t*, size_t) {}
