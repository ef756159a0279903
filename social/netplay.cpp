// Netplay sessions: the one TCP link (direct or through the relay bridge), its
// state, the sending and receiving of packets and their dispatch. No thread of
// its own: the main thread calls NetplayUpdate once per frame and the core
// thread pumps from the lockstep frame; both under net_lock.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "social/netplay_private.h"

std::recursive_mutex net_lock;
int net_role = 0;
int net_state = 0;
static SyncState s_sync;
SyncState* sync_state = &s_sync;
uint32_t ping_ms = 0;
uint32_t pending_tick = 0;
uint32_t last_peer_tick = 0;
uint64_t net_session = 0;
std::vector<std::pair<uint32_t, uint32_t>>* g_selftest_video = nullptr;
std::atomic<int64_t> net_local_state_limit{-1};

static int listen_sock = -1;
static int peer_sock = -1;
static std::string peer_ip_str;
static std::string local_ip_str = "127.0.0.1";
static std::string status_str = "Disconnected";
static std::string relay_ticket;
static int relay_stage = 0;
static std::chrono::steady_clock::time_point relay_deadline;
static NetStream net_stream;

// While one thread streams a large blob with the lock released, the other
// thread's packets wait here so they never land inside the blob's payload.
static bool s_streaming = false;
static std::thread::id s_streamer;
static std::vector<uint8_t> s_out_pending;

static thread_local int t_lock_depth = 0;

NetLockGuard::NetLockGuard() {
  net_lock.lock();
  ++t_lock_depth;
}
NetLockGuard::~NetLockGuard() {
  --t_lock_depth;
  net_lock.unlock();
}

int NetReleaseLock() {
  const int depth = t_lock_depth;
  for (int i = 0; i < depth; ++i) net_lock.unlock();
  t_lock_depth = 0;
  return depth;
}

void NetRetakeLock(int depth) {
  for (int i = 0; i < depth; ++i) net_lock.lock();
  t_lock_depth = depth;
}

uint32_t NetNowMs() {
  return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void NetLog(const char* text) {
  FILE* f = fopen("quindral.log", "ae");
  if (!f) return;
  fprintf(f, "[INFO] [NETPLAY] %s\n", text);
  fclose(f);
}

void NetToast(const char* pt, const char* en, int frames) { CoreSetToast(Tr(pt, en), frames); }

static void CloseSock(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

static void ResetSyncState() {
  s_sync = SyncState();
  s_sync.lockstep.Start(0);
}

void NetplayDisconnect() {
  NetLockGuard lock;
  relay_ticket.clear();
  relay_stage = 0;
  CloseSock(peer_sock);
  CloseSock(listen_sock);
  peer_ip_str.clear();
  net_role = 0;
  net_state = 0;
  status_str = "Disconnected";
  net_stream.Clear();
  net_stream.buffer.shrink_to_fit();
  NetForgetSearch();
  ResetSyncState();
  last_peer_tick = 0;
  pending_tick = 0;
  ping_ms = 0;
  net_local_state_limit.store(-1);  // learned again for this session's game
  s_streaming = false;
  s_out_pending.clear();
  ++net_session;
}

void NetplayShutdown() { NetplayDisconnect(); }

void NetFail(const char* pt, const char* en, int frames, const char* status) {
  NetLockGuard lock;
  NetplayDisconnect();
  if (status) status_str = status;
  NetToast(pt, en, frames);
}

static void LoseConnection() { NetFail("NETPLAY: CONEXAO PERDIDA", "NETPLAY: CONNECTION LOST", 120, nullptr); }

// ---- Sending ----------------------------------------------------------------

// Waits until the link can take more bytes: true when writable, false when the
// 5 s ran out or the session changed. With release, the lock is let go in
// 1 ms steps so that the other thread keeps its per-frame work going.
static bool WaitWritable(int fd, bool release) {
  if (!release) {
    pollfd p = {fd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, 5000);
    while (r < 0 && errno == EINTR);
    return r > 0 && !(p.revents & POLLNVAL);
  }
  const uint64_t session = net_session;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    const int depth = NetReleaseLock();
    pollfd p = {fd, POLLOUT, 0};
    const int r = poll(&p, 1, 1);
    NetRetakeLock(depth);
    if (net_session != session || peer_sock != fd) return false;
    if (r > 0) return !(p.revents & POLLNVAL);
  }
  return false;
}

static bool SendRaw(const uint8_t* data, size_t length, bool release) {
  const uint64_t session = net_session;
  while (length > 0) {
    if (peer_sock < 0 || net_session != session) return false;
    const size_t chunk = length < (1u << 20) ? length : (1u << 20);
    const ssize_t n = send(peer_sock, data, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitWritable(peer_sock, release)) continue;
      if (net_session != session) return false;
    }
    LoseConnection();
    return false;
  }
  return true;
}

static bool FlushPending() {
  if (s_out_pending.empty()) return true;
  std::vector<uint8_t> out;
  out.swap(s_out_pending);
  return SendRaw(out.data(), out.size(), false);
}

bool SendAll(const void* data, size_t length) {
  NetLockGuard lock;
  if (length == 0) return true;
  if (peer_sock < 0) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (s_streaming && s_streamer != std::this_thread::get_id()) {
    s_out_pending.insert(s_out_pending.end(), bytes, bytes + length);
    return true;
  }
  return SendRaw(bytes, length, false);
}

bool SendPacket(const NetPacket& p) { return SendAll(p.bytes, sizeof(p.bytes)); }

// Large payloads are streamed with the lock released while the socket is
// full, so a transfer of many MiB never holds up the other thread; the caller
// keeps data alive (its own buffer, not one of the session record).
bool SendBlob(uint32_t kind, uint32_t value, const void* data, size_t length) {
  NetLockGuard lock;
  if (length > kNetMaxBlob) return false;
  const uint32_t frame =
      (kind == kBlobState && sync_state->lockstep_active) ? sync_state->lockstep.frame : 0;
  const NetPacket head = NetMakeBlobHeader(kind, (uint32_t)length, value, frame);
  if (length < (64u << 10) || s_streaming) {
    std::vector<uint8_t> all(head.bytes, head.bytes + kNetPacketSize);
    if (length) all.insert(all.end(), (const uint8_t*)data, (const uint8_t*)data + length);
    return SendAll(all.data(), all.size());
  }
  if (peer_sock < 0) return false;
  const uint64_t session = net_session;
  s_streaming = true;
  s_streamer = std::this_thread::get_id();
  bool ok = SendRaw(head.bytes, kNetPacketSize, true) && SendRaw((const uint8_t*)data, length, true);
  if (net_session != session) return false;
  s_streaming = false;
  if (ok) ok = FlushPending();
  return ok;
}

// ---- Receiving ----------------------------------------------------------------

static void Dispatch(const NetPacket& p, std::vector<uint8_t>& payload) {
  SyncState& s = *sync_state;
  switch (p.Type()) {
    case kNetInput: {
      if (!NetAcceptPeerFrame("input", p.U32(2))) break;
      s.lockstep.SetRemote(p.U32(2), NetInputFromPacket(p));
      last_peer_tick = p.U32(6);
      const uint32_t echo = p.U32(10);
      if (echo != 0 && echo == pending_tick) {
        ping_ms = NetNowMs() - echo;
        pending_tick = 0;
      }
      break;
    }
    case kNetBlob: {
      const uint32_t kind = p.U32(2);
      if (kind == kBlobAnnounce && net_role == 2) {
        NetParseAnnouncement(payload);
      } else if (kind == kBlobState && net_role == 2) {
        s.incoming_state.swap(payload);
        s.incoming_delay = p.U32(10);
        s.incoming_frame = p.U32(46);
        s.incoming_state_ready = true;
      } else if (kind == kBlobMask && net_role == 2) {
        s.mask.resize(payload.size() / 4);
        for (size_t i = 0; i < s.mask.size(); ++i) {
          s.mask[i] = (uint32_t)payload[4 * i] | ((uint32_t)payload[4 * i + 1] << 8) |
                      ((uint32_t)payload[4 * i + 2] << 16) | ((uint32_t)payload[4 * i + 3] << 24);
        }
      } else if (kind == kBlobDesyncReport && net_role == 1) {
        if (NetAcceptPeerFrame("desync report", p.U32(10))) NetHandleDesyncReport(p.U32(10), payload);
      }
      break;
    }
    case kNetReady:
      if (net_role == 1) s.peer_ready = true;
      break;
    case kNetStateLoaded:
      s.state_loaded = true;
      break;
    case kNetHash:
      if (!NetAcceptPeerFrame("hash", p.U32(2))) break;
      s.remote_hashes.emplace_back(p.U32(2), p.U32(6));
      CompareHashes();
      break;
    case kNetReset:
      s.lockstep_active = false;
      s.peer_ready = false;
      s.announce_received = false;
      s.ready_sent = false;
      s.search_done = false;
      NetForgetSearch();
      break;
    default:
      break;
  }
}

// The peer sent what no copy of this program sends; the session ends.
static void EndForStreamFault() {
  const NetStreamFault fault = net_stream.fault;
  const uint32_t kind = net_stream.fault_kind;
  if (fault == kNetStreamJunk) {
    NetLog("the peer sent more than 1 MiB that is not a packet; the session ends");
    LoseConnection();
    return;
  }
  char line[96];
  snprintf(line, sizeof(line), "the peer announced a blob of kind %u larger than allowed; the session ends",
           (unsigned)kind);
  NetLog(line);
  // The host's state (and its mask, sent first) larger than this machine's
  // own: a copy of the program whose game or core differs.
  if (net_role == 2 && (kind == kBlobState || kind == kBlobMask)) {
    NetFail("NETPLAY: O ESTADO DO OUTRO JOGO NAO SERVE NESTE CORE",
            "NETPLAY: THE OTHER GAME'S STATE DOES NOT FIT THIS CORE", 400, nullptr);
    return;
  }
  LoseConnection();
}

// Time one call may spend on packets; what arrives faster waits (in the
// socket, holding the peer back, or for a moment in the stream) until the
// next call, so a flooding peer cannot keep the lock, and with it the game,
// for longer. The blob whose payload is in progress when the time is up is
// read on to its end (its size is bounded by its kind), so a large state
// still arrives at the speed of the link.
constexpr auto kPumpBudget = std::chrono::milliseconds(1);

void PumpNetwork() {
  NetLockGuard lock;
  if (net_state != 3 || peer_sock < 0) return;
  static thread_local std::vector<uint8_t> rx(256u << 10);
  const uint64_t session = net_session;
  const auto until = std::chrono::steady_clock::now() + kPumpBudget;
  bool overtime = false;  // the time is up; only the blob in progress is finished
  NetPacket p;
  std::vector<uint8_t> payload;
  for (;;) {
    // Every read is taken apart before the next (what the time left over
    // first), so the buffer holds one read and the packet in progress, never
    // a backlog.
    const int64_t own = net_local_state_limit.load();
    net_stream.own_state_size = own > 0 ? (uint64_t)own : 0;
    size_t taken = 0;
    while (net_state == 3 && net_session == session && net_stream.Next(p, payload)) {
      Dispatch(p, payload);
      if (++taken % 64 == 0 && !overtime && std::chrono::steady_clock::now() >= until) return;
    }
    if (net_state != 3 || net_session != session) return;
    if (net_stream.fault != kNetStreamFine) {
      EndForStreamFault();
      return;
    }
    if (overtime && taken > 0) return;
    if (!overtime && std::chrono::steady_clock::now() >= until) {
      if (net_stream.awaited == 0) return;
      overtime = true;
    }
    const ssize_t n = recv(peer_sock, rx.data(), rx.size(), MSG_DONTWAIT);
    if (n > 0) {
      net_stream.Feed(rx.data(), (size_t)n);
      continue;
    }
    if (n == 0) {
      NetFail("NETPLAY: O OUTRO JOGADOR DESCONECTOU", "NETPLAY: PEER DISCONNECTED", 120, nullptr);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Also the system's verdict on a peer that stopped answering (see WatchPeer).
    LoseConnection();
    return;
  }
}

// ---- Starting and advancing a session ----------------------------------------------

static void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Once a link is up the system watches the peer for us, with nothing new on
// the wire: keep-alive probes after 2 s of silence, and a peer that
// acknowledges nothing, probes or data, for 10 s is reported dead (the next
// receive fails), so a pulled cable ends the session instead of freezing the
// game. A slow peer whose system still acknowledges is never dropped.
static void WatchPeer(int fd) {
  const int on = 1, idle_s = 2, interval_s = 1, probes = 5;
  const unsigned silence_ms = 10000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof(idle_s));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof(interval_s));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &silence_ms, sizeof(silence_ms));
}

bool NetplayStartHost(int port) {
  NetLockGuard lock;
  NetplayDisconnect();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return false;
  }
  listen_sock = fd;
  net_role = 1;
  net_state = 1;
  status_str = "Hosting (Waiting for Player 2 on port " + std::to_string(port) + ")...";
  NetToast("NETPLAY: HOSPEDANDO SESSAO", "NETPLAY: HOSTING SESSION", 120);
  return true;
}

static int ConnectSocket(const sockaddr_in& a) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SetNoDelay(fd);
  int r;
  do r = connect(fd, (const sockaddr*)&a, sizeof(a));
  while (r != 0 && errno == EINTR);
  // A connect failing at once is reported through the pending error by the
  // next poll, like one that fails later.
  return fd;
}

bool NetplayStartClient(const char* ip, int port) {
  NetLockGuard lock;
  NetplayDisconnect();
  const std::string text = ip ? ip : "";
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = INADDR_NONE;
  const int fd = ConnectSocket(a);
  if (fd < 0) return false;
  peer_sock = fd;
  net_role = 2;
  net_state = 2;
  peer_ip_str = text;
  status_str = "Connecting to Host (" + text + ")...";
  NetToast("NETPLAY: CONECTANDO AO HOST...", "NETPLAY: CONNECTING TO HOST...", 120);
  return true;
}

bool NetplayStartRelay(bool as_host, const char* host, int port, const char* ticket) {
  // The name is looked up before the lock is taken: a slow resolver must hold
  // up neither the menu nor the core thread's lockstep frame.
  bool resolved = false;
  sockaddr_in a = {};
  if (host && ticket) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
      a = *(const sockaddr_in*)res->ai_addr;
      resolved = true;
    }
    if (res) freeaddrinfo(res);
  }
  NetLockGuard lock;
  NetplayDisconnect();
  if (!resolved) return false;
  a.sin_port = htons((uint16_t)port);
  const int fd = ConnectSocket(a);
  if (fd < 0) return false;
  peer_sock = fd;
  relay_ticket = ticket;
  relay_stage = 1;
  relay_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  net_state = 2;
  net_role = as_host ? 1 : 2;
  status_str = "Connecting through the Quindral bridge...";
  return true;
}

static int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno ? errno : -1;
  return err;
}

static void AcceptClient() {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  const int fd = accept4(listen_sock, (sockaddr*)&a, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  SetNoDelay(fd);
  WatchPeer(fd);
  net_stream.Clear();
  CloseSock(listen_sock);  // no second client can come
  peer_sock = fd;
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  peer_ip_str = ip;
  ResetSyncState();
  net_state = 3;
  status_str = "Connected with Player 2 (" + peer_ip_str + ")";
  NetToast("JOGADOR 2 CONECTADO VIA NETPLAY!", "PLAYER 2 CONNECTED VIA NETPLAY!", 180);
}

static void AdvanceBridge() {
  if (relay_stage == 1) {
    pollfd p = {peer_sock, POLLOUT, 0};
    const int r = poll(&p, 1, 0);
    if ((r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) || (r > 0 && PendingError(peer_sock) != 0)) {
      NetFail("NETPLAY: SEM RESPOSTA DO SERVIDOR", "NETPLAY: NO ANSWER FROM THE SERVER", 180,
              "Could not reach the bridge");
      return;
    }
    if (r > 0 && (p.revents & POLLOUT)) {
      WatchPeer(peer_sock);
      const std::string line = "QDLB1 " + relay_ticket + "\n";
      (void)!send(peer_sock, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      relay_stage = 2;
      status_str = "Waiting for the other player...";
      return;
    }
    if (std::chrono::steady_clock::now() > relay_deadline) {
      NetFail("NETPLAY: SEM RESPOSTA DO SERVIDOR", "NETPLAY: NO ANSWER FROM THE SERVER", 180,
              "Could not reach the bridge");
    }
    return;
  }
  char c = 0;
  const ssize_t n = recv(peer_sock, &c, 1, MSG_DONTWAIT);
  if (n == 1) {
    if (c != '!') return;  // anything else from the bridge is skipped, one byte per frame
    relay_stage = 0;
    net_stream.Clear();
    net_state = 3;
    status_str = "Connected through the Quindral bridge";
    NetToast("JOGADORES CONECTADOS!", "PLAYERS CONNECTED!", 180);
    return;
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    NetFail("NETPLAY: A PARTIDA TERMINOU", "NETPLAY: THE MATCH ENDED", 180, "The match ended");
  }
}

static void AdvanceDirectConnect() {
  pollfd p = {peer_sock, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return;
  if (PendingError(peer_sock) != 0 || (p.revents & (POLLERR | POLLNVAL))) {
    NetFail("NETPLAY: CONEXAO RECUSADA", "NETPLAY: CONNECTION REFUSED", 180, "Connection refused");
    return;
  }
  WatchPeer(peer_sock);
  net_state = 3;
  status_str = "Connected to Host as Player 2!";
  NetToast("CONECTADO AO HOST VIA NETPLAY!", "CONNECTED TO HOST VIA NETPLAY!", 180);
}

static void UpdateLocked() {
  NetLockGuard lock;
  if (net_role == 1 && net_state == 1 && listen_sock >= 0) AcceptClient();
  if (net_state == 2 && peer_sock >= 0) {
    if (relay_stage != 0)
      AdvanceBridge();
    else
      AdvanceDirectConnect();
  }
  if (net_state != 3 || peer_sock < 0) return;
  PumpNetwork();
  if (net_state != 3) return;
  if (net_role == 1)
    NetHostGameHandshake();
  else
    NetClientGameHandshake();
}

void NetplayUpdate() {
  UpdateLocked();
  NetLaunchChosenGame();
}

// ---- Getters --------------------------------------------------------------------

int NetplayGetRole() {
  NetLockGuard lock;
  return net_role;
}

int NetplayGetState() {
  NetLockGuard lock;
  return net_state;
}

void NetplaySetStateForTest(int state, int role) {
  NetLockGuard lock;
  net_state = state;
  net_role = role;
}

static const char* CopyOut(char* buf, size_t size, const std::string& text) {
  snprintf(buf, size, "%s", text.c_str());
  return buf;
}

const char* NetplayGetPeerIp() {
  static thread_local char buf[64];
  NetLockGuard lock;
  return CopyOut(buf, sizeof(buf), peer_ip_str);
}

const char* NetplayGetLocalIp() {
  static thread_local char buf[64];
  NetLockGuard lock;
  return CopyOut(buf, sizeof(buf), local_ip_str);
}

const char* NetplayGetStatusString() {
  static thread_local char buf[160];
  NetLockGuard lock;
  return CopyOut(buf, sizeof(buf), status_str);
}

uint32_t NetplayGetPingMs() {
  NetLockGuard lock;
  return ping_ms;
}

bool NetplayIsRelayed() {
  NetLockGuard lock;
  return !relay_ticket.empty();
}

bool NetplayLockstepActive() {
  NetLockGuard lock;
  return sync_state->lockstep_active;
}

NetplayStats NetplayGetStats() {
  NetLockGuard lock;
  return sync_state->stats;
}

void NetplaySetVideoTrace(std::vector<std::pair<uint32_t, uint32_t>>* trace) {
  NetLockGuard lock;
  g_selftest_video = trace;
}

// ---- Local address ----------------------------------------------------------------

static bool IsVirtualName(const char* name) {
  static const char* const kPrefixes[] = {"br-", "docker", "virbr", "veth", "vboxnet", "vmnet",
                                          "tap", "tun",    "utun",  "wg",   "tailscale", "zt"};
  for (const char* p : kPrefixes) {
    if (strncmp(name, p, strlen(p)) == 0) return true;
  }
  return false;
}

static bool IsPrivate(uint32_t host_order) {
  return (host_order >> 24) == 10 || (host_order >> 20) == 0xAC1 || (host_order >> 16) == 0xC0A8;
}

static bool IsUnusable(uint32_t host_order) { return (host_order >> 24) == 127 || (host_order >> 16) == 0xA9FE; }

static std::string Dotted(uint32_t host_order) {
  in_addr a;
  a.s_addr = htonl(host_order);
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

std::vector<NetplayLocalInterface> NetplayGetLocalInterfaces() {
  std::vector<NetplayLocalInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const uint32_t ip = ntohl(((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr);
    if (IsUnusable(ip)) continue;
    const bool is_virtual = IsVirtualName(i->ifa_name);
    if (is_virtual && (i->ifa_flags & IFF_POINTOPOINT)) continue;
    NetplayLocalInterface e;
    e.ip = Dotted(ip);
    e.physical = !is_virtual;
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr && i->ifa_broadaddr->sa_family == AF_INET) {
      const uint32_t b = ntohl(((const sockaddr_in*)i->ifa_broadaddr)->sin_addr.s_addr);
      if (b != ip) e.broadcast = Dotted(b);
    }
    out.push_back(e);
  }
  freeifaddrs(list);
  return out;
}

static std::string ChooseLocalIp() {
  for (const NetplayLocalInterface& i : NetplayGetLocalInterfaces()) {
    in_addr a;
    if (i.physical && inet_pton(AF_INET, i.ip.c_str(), &a) == 1 && IsPrivate(ntohl(a.s_addr))) return i.ip;
  }
  char name[257] = "";
  if (gethostname(name, 256) != 0) return "";
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return "";
  std::string first_private, first_other;
  for (addrinfo* r = res; r; r = r->ai_next) {
    const uint32_t ip = ntohl(((const sockaddr_in*)r->ai_addr)->sin_addr.s_addr);
    if (IsUnusable(ip)) continue;
    if (IsPrivate(ip) && first_private.empty()) first_private = Dotted(ip);
    if (first_other.empty()) first_other = Dotted(ip);
  }
  freeaddrinfo(res);
  return first_private.empty() ? first_other : first_private;
}

void NetplayInit() {
  const std::string ip = ChooseLocalIp();
  NetLockGuard lock;
  if (!ip.empty()) local_ip_str = ip;
}
