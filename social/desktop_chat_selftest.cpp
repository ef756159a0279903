// "--social-selftest ROLE PORT OUT": two copies of the program exchange chat
// messages and presence over UDP, role a invites, role b accepts, and both
// wait for the netplay connection. Runs on the main thread in place of the
// main loop, with the chat's LAN thread beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "social/desktop_chat_private.h"
#include "social/netplay.h"

namespace {

struct SocialRole {
  const char* nickname;
  const char* tag;
  const char* text;
  const char* peer_nickname;
  const char* peer_text;
  const char* peer_tag;
};

const SocialRole kRoleA = {"SelfTestA", "SelfTestA#1111", "hello from a & friends",
                           "SelfTestB", "hello from b & friends", "SelfTestB#2222"};
const SocialRole kRoleB = {"SelfTestB", "SelfTestB#2222", "hello from b & friends",
                           "SelfTestA", "hello from a & friends", "SelfTestA#1111"};

}  // namespace

int SocialSelfTest(const char* role, int port, int netplay_port, const char* out) {
  (void)netplay_port;  // the invitation always hosts on the netplay port
  const char* role_text = role ? role : "";
  const bool is_a = strcmp(role_text, "a") == 0;
  const SocialRole& r = is_a ? kRoleA : kRoleB;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  NetplayInit();
  DesktopChatInit();
  DesktopChatSetNickname(r.nickname);
  DesktopChatSetQuindralTag(r.tag);
  DesktopChatSetExtraPeer("127.0.0.1", is_a ? port + 1 : port);
  if (!DesktopChatStartNetwork(is_a ? port : port + 1)) return 1;

  bool message = false, presence = false, invite = false, connected = false, bad_invite = false;
  bool accepted = false;
  unsigned copies = 0;
  // The most network cards one broadcast went out on during the run. The
  // count read at the end alone says nothing: the other copy may have ended
  // first and taken the only link between the two with it (a veth pair
  // goes when either namespace does), so the last sends found no card.
  int cards = 0;
  double last_post = -10.0, connected_at = -1.0;
  while (elapsed() < 45.0) {
    NetplayUpdate();
    if (elapsed() - last_post > 1.0) {
      DesktopChatPostMessage(r.text);
      last_post = elapsed();
    }
    unsigned count = 0;
    bool invite_seen = false;
    for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
      if (m.sender != r.peer_nickname) continue;
      if (m.text == r.peer_text) ++count;
      if (!m.game_challenge.empty()) {
        invite_seen = true;
        if (m.room_code.empty()) bad_invite = true;
      }
    }
    if (count > 0) message = true;
    if (count > copies) copies = count;
    for (const LobbyPresencePeer& p : DesktopChatGetActivePeers())
      if (p.tag == r.peer_tag) presence = true;
    if (is_a) {
      if (message && presence && !invite) invite = DesktopChatSendChallenge("SelfTest Match");
    } else {
      if (invite_seen && !invite) invite = true;
      // b keeps trying until the client start is accepted.
      if (invite && !accepted) accepted = DesktopChatAcceptLastChallenge();
    }
    cards = std::max(cards, DesktopChatGetBroadcastCount());
    if (NetplayGetState() == 3 && connected_at < 0) {
      connected = true;
      connected_at = elapsed();
    }
    if (message && presence && connected && elapsed() - connected_at > 7.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const std::string local_ip = NetplayGetLocalIp();
  cards = std::max(cards, DesktopChatGetBroadcastCount());
  if (out) {
    if (FILE* f = fopen(out, "we")) {
      fprintf(f,
              "role=%s message=%d copies=%u presence=%d invite=%d connected=%d local_ip=%s broadcast_cards=%d "
              "seconds=%.1f\n",
              role_text, message ? 1 : 0, copies, presence ? 1 : 0, invite ? 1 : 0, connected ? 1 : 0,
              local_ip.c_str(), cards, elapsed());
      fclose(f);
    }
  }
  const bool ok = message && presence && connected && !bad_invite &&
                  (NetplayGetLocalInterfaces().empty() || cards > 0);
  DesktopChatStopNetwork();
  NetplayDisconnect();
  return ok ? 0 : 1;
}
