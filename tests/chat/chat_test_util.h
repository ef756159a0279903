// Helpers of the chat tests: the world back to process start, datagrams from
// another instance, counting what reached a room, and small sockets that play
// the other end (a netplay host, a peer's UDP port).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/core_runner.h"
#include "shell/json_mini.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"

inline void ChatTestReset() {
  DesktopChatResetForTest();
  NetplayDisconnect();
  TrayManagerSetStatus(kTrayAvailable, nullptr);
  CoreSetToast("", 0);
}

// A datagram as another process would frame it (its instance differs from ours).
inline std::string ChatForeignDatagram(char kind, const std::string& payload) {
  char head[32];
  snprintf(head, sizeof head, "QDLC1 %08x %c ", DesktopChatInstanceForTest() ^ 0x5A5A5A5Au, kind);
  return head + payload;
}

inline std::string ChatMessageJson(int room, const std::string& sender, const std::string& text) {
  return "{\"room\":" + std::to_string(room) + ",\"sender\":" + JsonQuote(sender) + ",\"text\":" + JsonQuote(text) +
         ",\"game_challenge\":\"\",\"room_code\":\"\",\"host_ip\":\"\",\"host_port\":55435,\"timestamp_utc\":1}";
}

// How many messages of the room have this sender and text.
inline int ChatCountInRoom(int room, const std::string& sender, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  int n = 0;
  for (const LiveChatMessage& m : g_room_messages[room])
    if (m.sender == sender && m.text == text) ++n;
  return n;
}

// A TCP listener on 127.0.0.1:port (the netplay host a join should reach).
inline int ChatListenTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when a connection arrives on the listener within ms.
inline bool ChatAcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  close(c);
  return true;
}

// A UDP socket on a free port of every interface.
struct ChatUdp {
  int fd = -1;
  int port = 0;
  bool Open() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    return true;
  }
  // The next datagram within ms.
  bool Receive(std::string& out, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.assign(buf, (size_t)n);
    return true;
  }
  // The next datagram of this kind within ms (presence comes in between).
  bool ReceiveKind(char kind, std::string& out, int ms) {
    for (int i = 0; i < 20; ++i) {
      if (!Receive(out, ms)) return false;
      if (out.size() > 16 && out[15] == kind) return true;
    }
    return false;
  }
  // The next chat message datagram within ms, read as the receiver reads it.
  bool ReceiveMessage(LiveChatRoom& room, LiveChatMessage& m, int ms) {
    std::string d;
    LanDatagramHead head;
    return ReceiveKind('m', d, ms) && ChatParseDatagramHead(d, head) &&
           DesktopChatParseWireMessage(std::string(head.payload), &room, m);
  }
  bool SendTo(int to_port, const std::string& d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)to_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, d.data(), d.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)d.size();
  }
  ~ChatUdp() {
    if (fd >= 0) close(fd);
  }
};

// A UDP port that nothing used a moment ago.
inline int ChatFreeUdpPort() {
  ChatUdp u;
  if (!u.Open()) return 0;
  return u.port;
}
