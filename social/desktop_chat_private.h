// State and helpers shared by the files of the chat module. Everything not
// atomic is guarded by g_chat_mutex (recursive); functions whose names end in
// Locked expect it held. No network exchange ever runs under it.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "social/desktop_chat.h"

constexpr int kChatRoomCount = 4;
constexpr size_t kChatRoomCap = 50;
constexpr int kChatNetplayPort = 55435;
constexpr int kChatLanPort = 55437;
inline constexpr const char* kChatSystemSender = "Quindral Live";

// Text limits in bytes.
constexpr size_t kChatNickLimit = 20;
constexpr size_t kChatNickFileLimit = 24;
constexpr size_t kChatTagLimit = 32;
constexpr size_t kChatTextLimit = 200;
constexpr size_t kChatGameLimit = 64;
constexpr size_t kChatCodeLimit = 16;
constexpr size_t kChatHostIpLimit = 45;
constexpr size_t kChatCommandNameLimit = 40;

// ---- Model (desktop_chat_model.cpp) -------------------------------------------
extern std::recursive_mutex g_chat_mutex;
extern std::deque<LiveChatMessage> g_room_messages[kChatRoomCount];
extern std::atomic<int32_t> g_current_room;
extern std::string g_nickname;
extern std::string g_quindral_tag;
extern std::vector<QuindralFriend> g_friends;
extern std::atomic<int32_t> g_chat_zoom;

// Wall clock in whole seconds (plus the test offset).
int64_t ChatNow();
// Test seam: shifts ChatNow by seconds (presence and de-duplication expiry).
void DesktopChatSetClockOffsetForTest(int64_t seconds);
// Test seam: stops ChatNow where it is (true) or lets it run again (false), so
// that a slow run (a sanitizer) does not see windows expire mid-test.
void DesktopChatFreezeClockForTest(bool frozen);
void AppendRoomMessageLocked(int room, const LiveChatMessage& message);
bool SameMessageOtherRoadLocked(int room, const LiveChatMessage& message, int64_t now);
// Writes text to a small file under "Config" (made first); silent on failure.
void ChatWriteSmallFile(const char* path, const std::string& text);

// ---- Pure text, wire format and room codes (desktop_chat_wire.cpp) -------------
// No state, no lock: fuzzed on their own.
struct LanDatagramHead {
  uint32_t instance = 0;
  char kind = 0;
  std::string_view payload;  // points into the datagram
};
// "QDLC1 %08x %c " and a payload; false for anything else.
bool ChatParseDatagramHead(std::string_view datagram, LanDatagramHead& head);
std::string ChatFormatPresencePayload(const LobbyPresencePeer& peer);
// The presence payload: needs a non-empty "tag"; host_ip is left empty.
bool ChatParsePresencePayload(std::string_view json, LobbyPresencePeer& peer);
std::string DesktopChatFormatWireMessage(LiveChatRoom room, const LiveChatMessage& message);
bool DesktopChatParseWireMessage(const std::string& json, LiveChatRoom* room, LiveChatMessage& message);
// Dotted IPv4 text to a host-order address; false for anything else.
bool ChatParseIpv4(const std::string& text, uint32_t& host_order);
uint32_t ChatFnv1a(std::string_view bytes);

// ---- LAN road (desktop_chat_lan.cpp) ------------------------------------------
extern std::atomic<bool> g_net_allowed;
std::string NetFrame(char kind, const std::string& payload);
void NetSendDatagram(const std::string& datagram);
bool DesktopChatHandleDatagram(const std::string& datagram, const std::string& source_ip);
LobbyPresencePeer BuildLocalPresence();
// Opens the socket on port and starts the LAN thread; true when it runs.
bool LanStart(int port);
// Stops and joins the LAN thread, then closes the socket. The thread looks
// at its stop flag at least this often, so a stop waits no longer than that.
constexpr int kChatLanWaitMs = 200;
void LanStop();
bool LanRunning();
// The port the LAN socket is bound to; 0 while stopped.
int LanPort();
// Forgets every presence record that came from the internet (no address).
void ChatRemoveInternetPeersLocked();
void LanResetForTest();
// Test seam: the instance id stamped on this process's datagrams (drawn on first use).
uint32_t DesktopChatInstanceForTest();

// ---- Internet road (desktop_chat_internet*.cpp) --------------------------------
// Its own header: the service's address and calls, the answers' reading and
// the client's operations that posting, the input line and the network's
// start and stop call.
#include "social/desktop_chat_internet_private.h"
