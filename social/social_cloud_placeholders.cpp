// Minimal stand-in for the internet chat service call that cloud sync makes:
// until the internet chat is built, the service never answers.
#include "social/desktop_chat.h"

bool DesktopChatInternetFetchLoginConfig(std::string&, std::string&) { return false; }
