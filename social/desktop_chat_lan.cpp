// The chat's local-network road: one UDP socket, a LAN thread that announces
// presence every 5 seconds and receives datagrams, the receive checks (own
// instance, rate, repeats), the presence list and room-code joining. The LAN
// thread and the main thread send; the presence list is guarded by
// g_chat_mutex, the receive tables by their own lock, the socket and flags
// are atomics.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"

namespace {

// Carries chat messages and presence between machines as UDP datagrams. Outgoing payloads get
// their header from NetFrame and leave through NetSendDatagram; incoming ones go from
// NetThreadProc to DesktopChatHandleDatagram, which drops bad headers, this instance's own echoes
// and senders over their rate before a message or a presence entry is stored. The code here
// releases the receive lock before it takes the chat lock, so the two are not nested. LanStart
// publishes the socket and port before the running flag and the thread, and LanStop undoes this by
// joining the thread before it closes the socket.
struct ChatRateWindow {
  int64_t start = 0;
  int32_t count = 0;
};

// Flood bounds. A sender may pass 20 datagrams per 5 s; the rate table holds
// more addresses than a LAN has players, so a flood from a few hundred forged
// senders is still limited, and when it is full the sender with the oldest
// window goes, never the whole table.
constexpr int kRateWindowSeconds = 5;
constexpr int kRatePerWindow = 20;
constexpr size_t kRateTableCap = 1024;
constexpr int kRecentSeconds = 5;
constexpr size_t kRecentCap = 4096;
// With an announcement every 5 seconds, a peer must miss about nine in a row before it is dropped.
constexpr int kPresenceSeconds = 45;
constexpr size_t kPresenceCap = 512;
// With 28 bytes of IPv4 and UDP headers this makes 1428, which fits an Ethernet frame's 1500
// without fragmenting.
constexpr size_t kMaxSendBytes = 1400;
// Larger than kMaxSendBytes, so whatever NetSendDatagram lets out also fits a receive buffer.
constexpr size_t kMaxReceiveBytes = 1500;

// Holds LAN peers, this player's own entry once announced, and internet peers, which are told
// apart by an empty host_ip.
std::vector<LobbyPresencePeer> g_active_peers;
// The receive tables have a lock of their own: only the receiving side uses
// them, so a flood that is being turned away never holds the chat lock the
// main thread draws under.
std::mutex s_receive_mutex;
std::map<std::string, ChatRateWindow> g_chat_rate;
// Entries are appended in time order, which lets expiry look only at the front.
std::deque<std::pair<uint64_t, int64_t>> s_recent;  // `recent`: message hashes of the last 5 s

std::atomic<int> g_net_sock{-1};
// The port actually bound; broadcasts are also sent to this port, so players must share it to hear
// each other.
std::atomic<int32_t> g_net_port{0};
std::atomic<bool> g_net_running{false};
std::thread g_net_thread;
// Zero means not chosen yet, so zero can never be used as an id.
std::atomic<uint32_t> g_net_instance{0};
std::atomic<int32_t> g_broadcast_count{0};
std::mutex s_extra_mutex;  // the self-tests' extra destination
std::string g_extra_peer_ip;
int32_t g_extra_peer_port = 0;

// Returns this process's id, choosing it on first use. Several threads may race here; each may
// draw a number, but only one is kept.
uint32_t EnsureInstance() {
  uint32_t id = g_net_instance.load();
  if (id != 0) return id;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // Repeats while the result is 0, because a stored 0 would read as "not chosen".
  while (id == 0) {
    if (fd < 0 || read(fd, &id, sizeof id) != (ssize_t)sizeof id) {
      // No random device: the clock and the process id still spread well.
      id = (uint32_t)std::hash<int64_t>{}(ChatNow() ^ ((int64_t)getpid() << 20) ^
                                          (int64_t)std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
  if (fd >= 0) close(fd);
  uint32_t expected = 0;
  // If another thread stored its id first, the failed exchange puts that id in expected, and it is
  // returned so that both threads agree.
  if (!g_net_instance.compare_exchange_strong(expected, id)) id = expected;
  return id;
}

// Takes the address in host byte order and converts it here. Pass null for accepted when the send
// should not be counted; a failed send is otherwise ignored.
void SendTo(int sock, const std::string& datagram, uint32_t host_order_ip, int port, int* accepted) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = htonl(host_order_ip);
  const ssize_t n = sendto(sock, datagram.data(), datagram.size(), MSG_NOSIGNAL, (const sockaddr*)&to, sizeof to);
  if (n > 0 && accepted) ++*accepted;
}

void ExpirePresenceLocked(int64_t now) {
  // An entry last seen at second 100 survives at 145 and goes at 146. Entries with last_seen 0 are
  // kept whatever their age.
  std::erase_if(g_active_peers,
                [&](const LobbyPresencePeer& p) { return p.last_seen > 0 && p.last_seen < now - kPresenceSeconds; });
}

// True when the datagram from this address may be processed.
bool RateAllowsLocked(const std::string& source_ip, int64_t now) {
  auto it = g_chat_rate.find(source_ip);
  if (it == g_chat_rate.end()) {
    if (g_chat_rate.size() >= kRateTableCap) {
      // Windows that have ended would be restarted anyway, so dropping them first loses no limit
      // still in force.
      std::erase_if(g_chat_rate, [&](const auto& kv) { return now - kv.second.start >= kRateWindowSeconds; });
    }
    if (g_chat_rate.size() >= kRateTableCap) {
      auto oldest = std::min_element(g_chat_rate.begin(), g_chat_rate.end(), [](const auto& a, const auto& b) {
        return a.second.start < b.second.start;
      });
      // Making room before the insert keeps the table at 1024 entries at most.
      g_chat_rate.erase(oldest);
    }
    g_chat_rate[source_ip] = ChatRateWindow{now, 1};
    return true;
  }
  ChatRateWindow& w = it->second;
  // A fixed window, not a sliding one: opened at second 100, it covers 100 to 104, and a datagram
  // at 105 opens a new one. Refused datagrams are counted too, but they do not move the start, so
  // a noisy sender gets through again when the window ends.
  if (now - w.start < kRateWindowSeconds) {
    ++w.count;
    // The opening datagram counted as 1, so the 20th passes and the 21st is refused.
    return w.count <= kRatePerWindow;
  }
  w = ChatRateWindow{now, 1};
  return true;
}

// True when the same datagram was seen in the last 5 s; otherwise remembers it.
bool SeenRecentlyLocked(uint64_t hash, int64_t now) {
  while (!s_recent.empty() && s_recent.front().second < now - kRecentSeconds) s_recent.pop_front();
  // A hit does not refresh the stored time. A datagram first seen at second 100 is refused through
  // 105 and accepted again at 106, however often it came in between.
  for (const auto& e : s_recent)
    if (e.first == hash) return true;
  // At the cap the oldest hash is forgotten early, which bounds both the memory and this linear
  // search.
  if (s_recent.size() >= kRecentCap) s_recent.pop_front();
  s_recent.emplace_back(hash, now);
  return false;
}

bool HandleMessage(const std::string& datagram, std::string_view payload, const std::string& source_ip) {
  // The hash covers the header as well, so equal text from two instances is not taken for a
  // repeat. Copies of one datagram sent over several interfaces are identical and collapse to one.
  const uint64_t hash = std::hash<std::string>{}(datagram);
  {
    std::lock_guard<std::mutex> lock(s_receive_mutex);
    if (SeenRecentlyLocked(hash, ChatNow())) return false;
  }
  LiveChatRoom room = 0;
  LiveChatMessage m;
  if (!DesktopChatParseWireMessage(std::string(payload), &room, m)) return false;
  const int64_t now = ChatNow();
  // The arrival time replaces anything the parser set, so the room's order and the age checks rest
  // on this machine's clock alone.
  m.timestamp = now;
  m.host_ip = source_ip;
  m.is_own = false;
  // An unusable port falls back to the default before the room code is built from it.
  if (m.host_port < 1 || m.host_port > 65535) m.host_port = kChatNetplayPort;
  const bool invite = !m.game_challenge.empty();
  // The code always names the address the invitation came from, whatever it says.
  if (invite) m.room_code = DesktopChatGenerateRoomCode(source_ip, m.host_port);
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // The same line may already have come by another route under a longer or shorter sender name;
    // it is then not shown twice.
    if (SameMessageOtherRoadLocked(room, m, now)) return false;
    // The tag comes from the first presence entry with this source address and a tag. Without one,
    // the message keeps what the parser left.
    for (const LobbyPresencePeer& p : g_active_peers) {
      if (p.host_ip == source_ip && !p.tag.empty()) {
        m.sender_tag = p.tag;
        break;
      }
    }
    AppendRoomMessageLocked(room, m);
  }
  // The notification is raised after the chat lock's scope has closed. A busy status silences only
  // the notification; the invitation is already in the room.
  if (invite && TrayManagerGetStatus() != kTrayBusy) {
    std::string who = m.sender;
    if (!m.sender_tag.empty() && m.sender_tag != m.sender) who += " (" + m.sender_tag + ")";
    TrayManagerShowNotification(Tr("Convite de partida", "Match invite"), (who + ": " + m.game_challenge).c_str(),
                                false);
  }
  return true;
}

constexpr int kReceiveBatch = 32;

// Buffers for one recvmmsg call: up to kReceiveBatch datagrams of at most
// 1500 bytes each, with their source addresses.
struct ReceiveBatch {
  char data[kReceiveBatch][kMaxReceiveBytes];
  sockaddr_in from[kReceiveBatch];
  iovec iov[kReceiveBatch];
  mmsghdr headers[kReceiveBatch];
  // Links each header to its own buffer and address slot. The headers hold pointers into this
  // object, so it must not be copied or moved afterwards; one call serves every later receive.
  void Prepare() {
    for (int i = 0; i < kReceiveBatch; ++i) {
      iov[i] = iovec{data[i], kMaxReceiveBytes};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
  }
};

void NetThreadProc() {
  int64_t last_presence = 0;
  bool first = true;
  // The data buffers alone take 32 times 1500, or 48000 bytes, which static storage keeps off the
  // thread's stack.
  static ReceiveBatch batch;  // only the one LAN thread uses it
  batch.Prepare();
  while (g_net_running.load()) {
    const int64_t now = ChatNow();
    // The clock counts whole seconds, so "more than 4" means 5 or more. The first flag makes the
    // first announcement go out at once.
    if (first || now - last_presence > 4) {
      first = false;
      last_presence = now;
      // Sent before the chat lock is taken below, so the network calls do not run under it.
      NetSendDatagram(NetFrame('p', ChatFormatPresencePayload(BuildLocalPresence())));
      std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
      ExpirePresenceLocked(now);
    }
    const int sock = g_net_sock.load();
    if (sock < 0) break;
    // select changes both the set and the timeout, so they are rebuilt on each pass. The timeout
    // also limits how long the loop waits before it looks at the running flag again, and so how
    // long LanStop has to wait.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{0, kChatLanWaitMs * 1000};
    if (select(sock + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    // Whatever is already queued is taken in one call (a bounded batch, so
    // that presence keeps its rhythm under a flood).
    const int got = recvmmsg(sock, batch.headers, kReceiveBatch, MSG_DONTWAIT, nullptr);
    // A failed receive returns -1 and the loop body does not run. The flag is tested per datagram
    // so that a stop need not wait for the whole batch.
    for (int i = 0; i < got && g_net_running.load(); ++i) {
      const size_t n = batch.headers[i].msg_len;
      // A truncated datagram is dropped whole, since its missing tail could change what the
      // payload means.
      if (n == 0 || (batch.headers[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
      char ip[INET_ADDRSTRLEN] = "";
      if (!inet_ntop(AF_INET, &batch.from[i].sin_addr, ip, sizeof ip)) continue;
      DesktopChatHandleDatagram(std::string(batch.data[i], n), ip);
    }
  }
}

}  // namespace

std::atomic<bool> g_net_allowed{true};

// ---- Sending --------------------------------------------------------------------------

std::string NetFrame(char kind, const std::string& payload) {
  char head[32];
  // The header is always 17 characters: five of mark, eight hex digits, the kind and three blanks,
  // well within the buffer.
  snprintf(head, sizeof head, "%s %08x %c ", "QDLC1", EnsureInstance(), kind);
  return head + payload;
}

void NetSendDatagram(const std::string& datagram) {
  const int sock = g_net_sock.load();
  // Sending while the network is down or with too large a datagram is silently skipped; exactly
  // 1400 bytes still go.
  if (!g_net_running.load() || sock < 0 || datagram.size() > kMaxSendBytes) return;
  const int port = g_net_port.load();
  std::vector<NetplayLocalInterface> ifs = NetplayGetLocalInterfaces();
  // Physical interfaces go first, and the stable sort keeps the given order within each group.
  std::stable_sort(ifs.begin(), ifs.end(),
                   [](const NetplayLocalInterface& a, const NetplayLocalInterface& b) { return a.physical && !b.physical; });
  int accepted = 0;
  bool any_broadcast = false;
  for (const NetplayLocalInterface& i : ifs) {
    uint32_t b = 0;
    if (i.broadcast.empty() || !ChatParseIpv4(i.broadcast, b)) continue;
    // Set when a usable broadcast address exists, whether or not the send succeeds, so the general
    // broadcast below is only for machines that offer none.
    any_broadcast = true;
    SendTo(sock, datagram, b, port, &accepted);
  }
  // Counts the interface broadcasts the system accepted in this send. The fallback and the direct
  // copies are left out, so it can be 0 although something was sent.
  g_broadcast_count.store(accepted);
  if (!any_broadcast) SendTo(sock, datagram, 0xFFFFFFFFu, port, nullptr);
  std::string extra_ip;
  int extra_port = 0;
  {
    // Copied out so that the lock is not held during the send.
    std::lock_guard<std::mutex> lock(s_extra_mutex);
    extra_ip = g_extra_peer_ip;
    extra_port = g_extra_peer_port;
  }
  uint32_t a = 0;
  if (extra_port != 0 && ChatParseIpv4(extra_ip, a)) SendTo(sock, datagram, a, extra_port, nullptr);
  // The match's other player may be out of broadcast reach, so a direct copy goes there too. If
  // both copies of a message arrive, the receiver's repeat check drops the second.
  if (NetplayGetState() == 3) {
    const std::string peer = NetplayGetPeerIp();
    if (!peer.empty() && ChatParseIpv4(peer, a)) SendTo(sock, datagram, a, port, nullptr);
  }
}

void DesktopChatSetExtraPeer(const char* ip, int port) {
  std::lock_guard<std::mutex> lock(s_extra_mutex);
  // A null address becomes an empty one, and port 0 switches the extra destination off.
  g_extra_peer_ip = ip ? std::string(ip).substr(0, 63) : "";
  g_extra_peer_port = port;
}

int DesktopChatGetBroadcastCount() { return g_broadcast_count.load(); }

// ---- Receiving --------------------------------------------------------------------------

bool DesktopChatHandleDatagram(const std::string& datagram, const std::string& source_ip) {
  LanDatagramHead head;
  if (!ChatParseDatagramHead(datagram, head)) return false;
  // Broadcasts also come back to their sender. They are dropped before the rate check so that they
  // do not use up this address's allowance.
  if (head.instance == EnsureInstance()) return false;
  {
    std::lock_guard<std::mutex> lock(s_receive_mutex);
    if (!RateAllowsLocked(source_ip, ChatNow())) return false;
  }
  if (head.kind == 'm') return HandleMessage(datagram, head.payload, source_ip);
  if (head.kind == 'p') {
    LobbyPresencePeer peer;
    if (!ChatParsePresencePayload(head.payload, peer)) return false;
    // The address the datagram came from replaces any address in the payload.
    peer.host_ip = source_ip;
    DesktopChatRegisterPeerPresence(peer);
    return true;
  }
  return false;
}

// ---- Presence ---------------------------------------------------------------------------

LobbyPresencePeer BuildLocalPresence() {
  LobbyPresencePeer p;
  p.tag = DesktopChatGetQuindralTag();
  const bool running = CoreIsRunning();
  if (running) p.game = CoreGetGameName();
  const std::string local = NetplayGetLocalIp();
  p.host_ip = local.empty() ? "127.0.0.1" : local;
  p.port = kChatNetplayPort;
  // Both values are above 0, so friends with either status are shown as online by
  // DesktopChatGetActivePeers.
  p.status = running ? 2 : 1;
  if (NetplayGetRole() == 1 && NetplayGetState() != 0) {
    p.challenge = true;
    p.room_code = DesktopChatGenerateRoomCode(p.host_ip, kChatNetplayPort);
  }
  p.last_seen = ChatNow();
  return p;
}

// An entry is known by tag and address together, so one tag on two machines gives two entries. The
// caller's last_seen is replaced by the current time.
void DesktopChatRegisterPeerPresence(const LobbyPresencePeer& peer) {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  const int64_t now = ChatNow();
  ExpirePresenceLocked(now);
  for (LobbyPresencePeer& p : g_active_peers) {
    if (p.tag == peer.tag && p.host_ip == peer.host_ip) {
      // The whole entry is replaced, so a challenge or room code goes away once an announcement no
      // longer carries it.
      p = peer;
      p.last_seen = now;
      return;
    }
  }
  if (g_active_peers.size() >= kPresenceCap) {
    auto oldest = std::min_element(g_active_peers.begin(), g_active_peers.end(),
                                   [](const auto& a, const auto& b) { return a.last_seen < b.last_seen; });
    g_active_peers.erase(oldest);
  }
  g_active_peers.push_back(peer);
  g_active_peers.back().last_seen = now;
}

void ChatRemoveInternetPeersLocked() {
  // LAN entries carry the datagram's source address, and the local one falls back to loopback, so
  // neither is removed here.
  std::erase_if(g_active_peers, [](const LobbyPresencePeer& p) { return p.host_ip.empty(); });
}

void DesktopChatAnnouncePresence() { DesktopChatRegisterPeerPresence(BuildLocalPresence()); }

std::vector<LobbyPresencePeer> DesktopChatGetActivePeers() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  ExpirePresenceLocked(ChatNow());
  // Besides returning a copy of the list, this call refreshes the friends' presence from it. A
  // friend whose tag appears more than once takes the first entry.
  for (QuindralFriend& f : g_friends) {
    const LobbyPresencePeer* found = nullptr;
    for (const LobbyPresencePeer& p : g_active_peers) {
      if (p.tag == f.tag) {
        found = &p;
        break;
      }
    }
    if (found) {
      f.status = found->status;
      f.online = found->status > 0;
      f.game = found->game;
      f.room_code = found->room_code;
      f.last_seen = found->last_seen;
    } else {
      // Only the status and the online flag are reset; the game, room code and last-seen time keep
      // their last values.
      f.status = 0;
      f.online = false;
    }
  }
  return g_active_peers;
}

// ---- Joining by code ------------------------------------------------------------------

bool DesktopChatJoinByRoomCode(const char* code) {
  if (!code || !*code) return false;
  std::string ip;
  int port = 0;
  // Text that is not a room code is read as an address, with or without ":port".
  if (!DesktopChatResolveRoomCode(code, ip, port)) {
    const std::string text = code;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      ip = text;
      port = kChatNetplayPort;
    } else {
      ip = text.substr(0, colon);
      const std::string digits = text.substr(colon + 1);
      // Port 0 marks bad digits and is refused by the range check below, as 70000 would be. The
      // five-digit limit also keeps stoi from overflowing.
      port = 0;
      // Only plain decimal ports; anything longer than 5 digits is out of range anyway.
      if (!digits.empty() && digits.size() <= 5 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        port = std::stoi(digits);
    }
  }
  uint32_t a = 0;
  if (port < 1 || port > 65535 || !ChatParseIpv4(ip, a)) {
    CoreSetToast(Tr("CODIGO DE SALA INVALIDO", "INVALID ROOM CODE"), 180);
    return false;
  }
  const bool ok = NetplayStartClient(ip.c_str(), port);
  TrayManagerSetStatus(kTrayPlaying, "Netplay Match");
  CoreSetToast(Tr("CONECTANDO A PARTIDA...", "CONNECTING TO MATCH..."), 180);
  return ok;
}

// ---- Socket and thread ----------------------------------------------------------------

bool LanStart(int port) {
  if (g_net_running.load()) return true;
  // Port 0 lets the system choose (the self-tests' fallback).
  if (port < 0 || port > 65535) return false;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  const int one = 1;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Set before bind, where it takes effect; on Linux it lets several copies of the program on one
  // machine share the port.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, (const sockaddr*)&a, sizeof a) != 0) {
    close(sock);
    return false;
  }
  socklen_t len = sizeof a;
  // After a bind to port 0 this reads back the port the system chose, so LanPort and the
  // broadcasts use the real one.
  if (getsockname(sock, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
  EnsureInstance();
  // These must be set before the thread starts, since its loop ends at once on a cleared flag or a
  // negative socket.
  g_net_sock.store(sock);
  g_net_port.store(port);
  g_net_running.store(true);
  try {
    // Assigning to a thread that is still joinable would end the process, so a previous thread
    // must have been joined by LanStop.
    g_net_thread = std::thread(NetThreadProc);
  } catch (...) {
    g_net_running.store(false);
    g_net_sock.store(-1);
    close(sock);
    return false;
  }
  return true;
}

// May be called again when already stopped. The caller must not hold g_chat_mutex: the LAN thread
// takes it in its loop, and the join would then wait forever.
void LanStop() {
  g_net_running.store(false);
  if (g_net_thread.joinable()) g_net_thread.join();
  // Closed only after the join, so that the LAN thread cannot wait on a descriptor number already
  // reused elsewhere.
  const int sock = g_net_sock.exchange(-1);
  if (sock >= 0) close(sock);
  g_net_port.store(0);
}

bool LanRunning() { return g_net_running.load(); }

int LanPort() { return g_net_port.load(); }

uint32_t DesktopChatInstanceForTest() { return EnsureInstance(); }

void LanResetForTest() {
  // Stopped first so that the LAN thread cannot refill the tables being cleared. The instance id
  // is kept.
  LanStop();
  DesktopChatSetExtraPeer(nullptr, 0);
  g_broadcast_count.store(0);
  g_net_allowed.store(true);
  {
    std::lock_guard<std::mutex> lock(s_receive_mutex);
    g_chat_rate.clear();
    s_recent.clear();
  }
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_active_peers.clear();
}
