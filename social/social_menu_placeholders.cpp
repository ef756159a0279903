// Minimal stand-ins for the netplay, voice and chat services the menu starts
// and drives, until they are built: no session, socket, chat network or chat
// window ever exists. The chat room and the overlay flag are only kept in
// memory. A test may inject netplay states through the seams below.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "social/desktop_chat.h"
#include "social/netplay.h"
#include "social/voice_chat.h"

namespace {
std::mutex s_netplay_placeholder_mutex;
int s_np_state = 0;
int s_np_role = 0;
std::string s_np_last_ip;
int s_np_last_port = 0;
int s_np_host_calls = 0;
int s_np_client_calls = 0;
int s_np_disconnect_calls = 0;

std::atomic<int> s_room{0};
std::atomic<bool> s_overlay{false};
std::atomic<int> s_show_window_calls{0};
std::atomic<int> s_challenge_calls{0};
std::atomic<int> s_accept_calls{0};
}  // namespace

void NetplayInit() {}
void NetplayUpdate() {}
const char* NetplayGetPeerIp() { return ""; }
int NetplayGetState() {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  return s_np_state;
}
int NetplayGetRole() {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  return s_np_role;
}
const char* NetplayGetLocalIp() { return "127.0.0.1"; }
// No socket is made yet: the start fails without a toast, as a failed bind.
bool NetplayStartHost(int port) {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  ++s_np_host_calls;
  s_np_last_port = port;
  return false;
}
bool NetplayStartClient(const char* ip, int port) {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  ++s_np_client_calls;
  s_np_last_ip = ip ? ip : "";
  s_np_last_port = port;
  return false;
}
void NetplayDisconnect() {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  ++s_np_disconnect_calls;
  s_np_state = 0;
  s_np_role = 0;
}

void VoiceChatInit() {}
void VoiceChatSyncWithNetplay(bool, const char*) {}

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
void NetplayPlaceholderSetForTest(int state, int role) {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  s_np_state = state;
  s_np_role = role;
}
// 0 hosts, 1 client starts, 2 disconnects; the last start's address and port.
int NetplayPlaceholderCallsForTest(int which) {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  return which == 0 ? s_np_host_calls : which == 1 ? s_np_client_calls : s_np_disconnect_calls;
}
std::string NetplayPlaceholderLastIpForTest() {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  return s_np_last_ip;
}
int NetplayPlaceholderLastPortForTest() {
  std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
  return s_np_last_port;
}
// 0 chat windows shown, 1 invitations sent, 2 invitations accepted.
int DesktopChatPlaceholderCallsForTest(int which) {
  return which == 0 ? s_show_window_calls.load() : which == 1 ? s_challenge_calls.load() : s_accept_calls.load();
}
void SocialPlaceholderResetForTest() {
  {
    std::lock_guard<std::mutex> lock(s_netplay_placeholder_mutex);
    s_np_state = 0;
    s_np_role = 0;
    s_np_last_ip.clear();
    s_np_last_port = 0;
    s_np_host_calls = 0;
    s_np_client_calls = 0;
    s_np_disconnect_calls = 0;
  }
  s_room = 0;
  s_overlay = false;
  s_show_window_calls = 0;
  s_challenge_calls = 0;
  s_accept_calls = 0;
}
