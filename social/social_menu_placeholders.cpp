// Minimal stand-ins for the voice and chat services the menu starts and
// drives, until they are built: no chat network or chat window ever exists.
// The chat room and the overlay flag are only kept in memory.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "social/desktop_chat.h"
#include "social/voice_chat.h"

namespace {

std::atomic<int> s_room{0};
std::atomic<bool> s_overlay{false};
std::atomic<int> s_show_window_calls{0};
std::atomic<int> s_challenge_calls{0};
std::atomic<int> s_accept_calls{0};
}  // namespace

void DesktopChatInit() {}
bool DesktopChatIsOverlayVisible() { return s_overlay.load(); }
bool DesktopChatToggleOverlay() { return s_overlay.exchange(!s_overlay.load()); }
void DesktopChatShowWindow() { s_show_window_calls.fetch_add(1); }
LiveChatRoom DesktopChatGetRoom() {
  const int room = s_room.load();
  return room >= 0 && room < 4 ? room : 0;
}
void DesktopChatSetRoom(LiveChatRoom room) { s_room.store(room >= 0 && room < 4 ? room : 0); }
const char* DesktopChatGetRoomName(LiveChatRoom room) {
  static const char* const kNames[4] = {"# Arcade & Luta", "# 16-Bit Classicos", "# Retro Racing", "# Papo Livre"};
  return kNames[room >= 0 && room < 4 ? room : 0];
}
// No chat network exists yet, so nothing is posted.
bool DesktopChatSendChallenge(const char*) {
  s_challenge_calls.fetch_add(1);
  return false;
}
// No invitation ever arrives without the chat network.
bool DesktopChatAcceptLastChallenge() {
  s_accept_calls.fetch_add(1);
  CoreSetToast(Tr("NENHUM CONVITE ATIVO NESTE CANAL", "NO ACTIVE INVITE IN THIS CHANNEL"), 120);
  return false;
}

// ---- Test seams ----------------------------------------------------------------
// 0 chat windows shown, 1 invitations sent, 2 invitations accepted.
int DesktopChatPlaceholderCallsForTest(int which) {
  return which == 0 ? s_show_window_calls.load() : which == 1 ? s_challenge_calls.load() : s_accept_calls.load();
}
void SocialPlaceholderResetForTest() {
  s_room = 0;
  s_overlay = false;
  s_show_window_calls = 0;
  s_challenge_calls = 0;
  s_accept_calls = 0;
}
