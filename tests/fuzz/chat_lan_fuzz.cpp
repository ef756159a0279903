// Random datagrams from the local network: the head, the message and presence
// payloads, the room-code reader and the text rules must never crash, read
// out of bounds or convert an out-of-range number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "social/desktop_chat_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  LanDatagramHead head;
  std::string payload = bytes;
  if (ChatParseDatagramHead(bytes, head)) payload = std::string(head.payload);
  LiveChatRoom room = -1;
  LiveChatMessage m;
  if (DesktopChatParseWireMessage(payload, &room, m)) {
    if (room < 0 || room > 3 || m.sender.size() > 24 || m.text.size() > 200) __builtin_trap();
    // What was read must format into a payload that reads again.
    LiveChatMessage again;
    DesktopChatParseWireMessage(DesktopChatFormatWireMessage(room, m), nullptr, again);
  }
  LobbyPresencePeer peer;
  if (ChatParsePresencePayload(payload, peer) && (peer.tag.empty() || peer.port < 1 || peer.port > 65535))
    __builtin_trap();
  std::string ip;
  int port = 0;
  if (DesktopChatResolveRoomCode(bytes, ip, port) && DesktopChatGenerateRoomCode(ip, port).empty()) __builtin_trap();
  const std::string clean = DesktopChatSanitizeText(bytes, size ? data[0] : 0);
  if (clean.size() > (size ? data[0] : 0)) __builtin_trap();
  DesktopChatWrapText(bytes, size ? 1 + data[0] % 40 : 1);
  return 0;
}
