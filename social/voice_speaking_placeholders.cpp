// Minimal stand-ins for the voice link's speaking indicators and its stop,
// which the chat overlay and the chat's shut-down call, until voice chat is
// built: nobody ever speaks and there is no link to stop.
#include "social/voice_chat.h"

bool VoiceChatIsLocalSpeaking() { return false; }
bool VoiceChatIsPeerSpeaking() { return false; }
void VoiceChatStopP2P() {}
