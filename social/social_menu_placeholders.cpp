// Minimal stand-ins for the voice service and the chat's overlay and window,
// which the menu starts and drives, until they are built: no chat window ever
// exists and the overlay flag is only kept in memory.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "social/desktop_chat.h"
#include "social/voice_chat.h"

namespace {

std::atomic<bool> s_overlay{false};
std::atomic<int> s_show_window_calls{0};
}  // namespace

void VoiceChatInit() {}
void VoiceChatSyncWithNetplay(bool, const char*) {}

bool DesktopChatIsOverlayVisible() { return s_overlay.load(); }
bool DesktopChatToggleOverlay() { return s_overlay.exchange(!s_overlay.load()); }
void DesktopChatShowWindow() { s_show_window_calls.fetch_add(1); }

// ---- Test seams ----------------------------------------------------------------
// 0 chat windows shown.
int DesktopChatPlaceholderCallsForTest(int which) { return which == 0 ? s_show_window_calls.load() : 0; }
void SocialPlaceholderResetForTest() {
  s_overlay = false;
  s_show_window_calls = 0;
}
