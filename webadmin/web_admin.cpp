// The web administration's life: start and stop of the server, the listener
// thread, the address and PIN getters the menu shows, and opening the page
// in the user's browser. The lifecycle runs on the main thread; the listener
// reads the heads (and small bodies) of up to 16 connections at once on its
// own thread, at most 8 of them from one address, and serves their requests
// one at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "maintenance/maintenance_process.h"
#include "social/netplay.h"
#include "webadmin/web_admin_private.h"

WebAdminHooks g_hooks{};
std::mutex g_web_mutex;
std::string g_web_pin;  // guarded by g_web_mutex

namespace {
std::atomic<bool> g_web_running{false};
std::atomic<int> g_web_port{8080};
int g_listen_sock = -1;       // main thread only; the listener works on its own copy
int g_wake_pipe[2] = {-1, -1};  // written by a stop to wake the listener at once
std::thread g_web_thread;
std::string g_web_url = "http://127.0.0.1:8080";  // guarded by g_web_mutex

std::atomic<int> s_receive_timeout_ms{10000};
std::atomic<int> s_deadline_ms{180000};
std::atomic<int> s_head_deadline_ms{10000};
std::atomic<int> s_body_grace_ms{5000};
std::atomic<int64_t (*)()> s_clock{nullptr};
std::atomic<int> s_pending_count{0};  // written by the listener, read by tests
std::atomic<bool> s_serving{false};    // likewise: a request is being answered

// Test seams.
int s_start_calls = 0, s_stop_calls = 0, s_open_calls = 0;
int s_last_start_port = 0;
bool s_last_start_loopback = false;
bool s_force_loopback = false;
std::string s_browser_program = "xdg-open";
}  // namespace

int64_t WebNowUtc() {
  int64_t (*clock)() = s_clock.load();
  return clock ? clock() : (int64_t)time(nullptr);
}
bool WebRunning() { return g_web_running.load(); }
int WebReceiveTimeoutMs() { return s_receive_timeout_ms.load(); }
int WebRequestDeadlineMs() { return s_deadline_ms.load(); }
int WebHeadDeadlineMs() { return s_head_deadline_ms.load(); }
int WebBodyGraceMs() { return s_body_grace_ms.load(); }

void WebAdminInit() { WebDrawPin(); }

void WebAdminRegisterHooks(const WebAdminHooks& hooks) { g_hooks = hooks; }

// ---- Listener ---------------------------------------------------------------------------

// How many places of the pending list an address holds.
static size_t PlacesOf(const std::vector<WebConnection>& pending, uint32_t peer) {
  return (size_t)std::count_if(pending.begin(), pending.end(),
                               [peer](const WebConnection& c) { return c.peer == peer; });
}

// The unfinished request that gives its place up when the list is full: the
// oldest of the address holding the most places, so that a device flooding
// the server pushes out its own connections and never another device's.
// end() when every request is whole.
static std::vector<WebConnection>::iterator PlaceToGiveUp(std::vector<WebConnection>& pending) {
  auto chosen = pending.end();
  size_t chosen_places = 0;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->Ready()) continue;
    const size_t places = PlacesOf(pending, it->peer);
    if (places > chosen_places) {  // oldest first among equals: the list is in accept order
      chosen = it;
      chosen_places = places;
    }
  }
  return chosen;
}

enum AcceptResult { kAcceptNone, kAcceptTaken, kAcceptRefused };

// Accepts one waiting connection into the pending list and reads what it
// already sent. A new client always gets a place while any request is still
// unfinished; with every place holding a whole request, the connection stays
// in the backlog until one has been served.
static AcceptResult AcceptPending(int listen_fd, std::vector<WebConnection>* pending) {
  if (pending->size() >= kWebMaxPending && PlaceToGiveUp(*pending) == pending->end()) return kAcceptNone;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const int fd = accept4(listen_fd, (sockaddr*)&from, &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kAcceptNone;
  WebConnection c;
  c.fd = fd;
  c.peer = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  c.accepted_ms = WebMonotonicMs();
  // One address holds at most half the places: past that, its own oldest
  // unfinished request gives way, and with all of its requests whole the
  // newest is refused (they are served first).
  auto give_up = pending->end();
  if (PlacesOf(*pending, c.peer) >= kWebMaxPendingPerAddress) {
    give_up = std::find_if(pending->begin(), pending->end(),
                           [&c](const WebConnection& p) { return p.peer == c.peer && !p.Ready(); });
    if (give_up == pending->end()) {
      close(fd);
      return kAcceptRefused;
    }
  } else if (pending->size() >= kWebMaxPending) {
    give_up = PlaceToGiveUp(*pending);
  }
  if (give_up != pending->end()) {
    close(give_up->fd);
    pending->erase(give_up);
  }
  c.buffer.reserve(8192);
  WebReadPending(&c);
  pending->push_back(std::move(c));
  return kAcceptTaken;
}

// The next request to serve: a whole one of the address holding the fewest
// places, the oldest among equals. Each answer may take the client's 200 ms
// to close, so a device with many requests waiting must not put them all
// before another device's one.
static std::vector<WebConnection>::iterator NextToServe(std::vector<WebConnection>& pending) {
  auto chosen = pending.end();
  size_t chosen_places = 0;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (!it->Ready()) continue;
    const size_t places = PlacesOf(pending, it->peer);
    if (chosen == pending.end() || places < chosen_places) {
      chosen = it;
      chosen_places = places;
    }
  }
  return chosen;
}

// Serves one connection whose request is ready, in blocking mode, and closes it.
static void ServeConnection(WebConnection* c, int wake_fd) {
  const int flags = fcntl(c->fd, F_GETFL);
  if (flags >= 0) fcntl(c->fd, F_SETFL, flags & ~O_NONBLOCK);
  s_serving.store(true);
  HandleClientConnection(c, wake_fd);
  s_serving.store(false);
  close(c->fd);
  c->fd = -1;
}

static void ListenerMain(int listen_fd, int wake_fd) {
  // Accepted connections whose requests are not served yet, oldest first.
  std::vector<WebConnection> pending;
  std::vector<pollfd> fds;
  while (g_web_running.load()) {
    int64_t now = WebMonotonicMs();
    int wait = 250;
    fds.assign({{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}});
    for (const WebConnection& c : pending) {
      fds.push_back({c.fd, POLLIN, 0});
      if (!c.Ready()) {
        wait = (int)std::min<int64_t>(wait, std::max<int64_t>(0, c.accepted_ms + WebHeadDeadlineMs() - now));
      } else {
        wait = 0;  // one is waiting to be served
      }
    }
    const int r = poll(fds.data(), fds.size(), wait);
    if (!g_web_running.load()) break;
    if (r < 0 && errno != EINTR) continue;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (fds[2 + i].revents) WebReadPending(&pending[i]);
    }
    // Every connection waiting in the backlog is taken at once: a full
    // backlog would make the system drop a newcomer's connection attempt,
    // and its retry comes a second or more later.
    if (r > 0 && (fds[0].revents & POLLIN)) {
      for (size_t n = 0; n < 4 * kWebMaxPending && AcceptPending(listen_fd, &pending) != kAcceptNone; ++n) {
      }
    }
    // A request that can no longer come whole, or not in time, is dropped
    // without an answer.
    now = WebMonotonicMs();
    for (auto it = pending.begin(); it != pending.end();) {
      if (!it->Ready() && (it->ended || now - it->accepted_ms >= WebHeadDeadlineMs())) {
        close(it->fd);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // One request per round, so that the connections that came meanwhile
    // are taken before the next one is chosen.
    const auto next = NextToServe(pending);
    if (next != pending.end()) {
      WebConnection c = std::move(*next);
      pending.erase(next);
      s_pending_count.store((int)pending.size());
      ServeConnection(&c, wake_fd);
    }
    s_pending_count.store((int)pending.size());
  }
  for (WebConnection& c : pending) close(c.fd);
  s_pending_count.store(0);
}

// A bound, listening socket on the port, or -1.
static int ListenOn(int port, bool loopback_only) {
  // Non-blocking: a connection that vanishes between the poll and the
  // accept must not leave the listener waiting in accept.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, kWebListenBacklog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WebAdminStart(int port, bool loopback_only) {
  ++s_start_calls;
  s_last_start_port = port;
  s_last_start_loopback = loopback_only;
  if (g_web_running.load()) return true;
  if (s_force_loopback) loopback_only = true;
  if (g_web_thread.joinable()) g_web_thread.join();  // a listener that ended on its own

  const int first = port >= 1 && port <= 65535 ? port : 8080;
  const int fallbacks[] = {8080, 8081, 8082, 8088, 8888, 0};
  int fd = ListenOn(first, loopback_only);
  for (int candidate : fallbacks) {
    if (fd >= 0) break;
    if (candidate == first) continue;
    fd = ListenOn(candidate, loopback_only);
  }
  if (fd < 0) {
    CoreLogPrintf(3, "[WEB] nenhuma porta livre para o servidor (8080, 8081, 8082, 8088, 8888 e qualquer)");
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, (sockaddr*)&bound, &len);
  const int bound_port = ntohs(bound.sin_port);
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    CoreLogPrintf(3, "[WEB] pipe: %s", strerror(errno));
    return false;
  }

  g_listen_sock = fd;
  g_web_port.store(bound_port);
  g_web_running.store(true);
  std::string host = "127.0.0.1";
  if (!loopback_only) {
    const char* ip = NetplayGetLocalIp();
    if (ip && *ip && strcmp(ip, "0.0.0.0") != 0) host = ip;
  }
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    g_web_url = "http://" + host + ":" + std::to_string(bound_port);
  }
  try {
    g_web_thread = std::thread(ListenerMain, fd, g_wake_pipe[0]);
  } catch (...) {
    g_web_running.store(false);
    close(fd);
    g_listen_sock = -1;
    close(g_wake_pipe[0]);
    close(g_wake_pipe[1]);
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
    CoreLogPrintf(3, "[WEB] a thread do servidor nao iniciou");
    return false;
  }
  CoreLogPrintf(1, "[WEB] servidor ativo na porta %d (%s)", bound_port, loopback_only ? "somente local" : "rede local");
  return true;
}

void WebAdminStop() {
  ++s_stop_calls;
  if (!g_web_running.exchange(false)) return;
  // Wake the listener out of its poll (or out of a connection it is reading)
  // and refuse new connections; the descriptor is closed only once the
  // listener can no longer poll or accept on it.
  const char byte = 1;
  if (write(g_wake_pipe[1], &byte, 1) < 0) {
  }
  shutdown(g_listen_sock, SHUT_RDWR);
  if (g_web_thread.joinable()) g_web_thread.join();
  close(g_listen_sock);
  g_listen_sock = -1;
  close(g_wake_pipe[0]);
  close(g_wake_pipe[1]);
  g_wake_pipe[0] = g_wake_pipe[1] = -1;
  CoreLogPrintf(1, "[WEB] servidor parado");
}

void WebAdminShutdown() { WebAdminStop(); }

bool WebAdminIsRunning() { return g_web_running.load(); }

int WebAdminGetPort() { return g_web_port.load(); }

const char* WebAdminGetLocalUrl() {
  static char buf[128];
  const int port = g_web_port.load();
  snprintf(buf, sizeof buf, "http://localhost:%d", port > 0 ? port : 8080);
  return buf;
}

const char* WebAdminGetPin() {
  static char buf[8];
  std::lock_guard<std::mutex> lock(g_web_mutex);
  snprintf(buf, sizeof buf, "%s", g_web_pin.c_str());
  return buf;
}

const char* WebAdminGetUrl() {
  static char buf[128];
  std::lock_guard<std::mutex> lock(g_web_mutex);
  snprintf(buf, sizeof buf, "%s", g_web_url.c_str());
  return buf;
}

// The owner at the TV asks for a new PIN: every browser logs in again, and
// every device must show it knows the new PIN before it passes the ceiling.
void WebAdminRegeneratePin() {
  WebDrawPin();
  WebForgetDevices();
}

void WebAdminOpenInBrowser() {
  ++s_open_calls;
  if (!g_web_running.load()) WebAdminStart(8080, false);
  const std::string url = WebAdminGetLocalUrl();
  if (url.empty()) return;
  const pid_t pid = MaintSpawn({s_browser_program, url}, nullptr, nullptr);
  if (pid <= 0) {
    CoreLogPrintf(2, "[WEB] nao foi possivel abrir o navegador (%s)", s_browser_program.c_str());
    return;
  }
  // The browser opener is not waited for here, but it is always reaped.
  std::thread([pid] { MaintWait(pid); }).detach();
}

// ---- Test seams --------------------------------------------------------------------------

int WebAdminCallsForTest(int which) { return which == 0 ? s_start_calls : which == 1 ? s_stop_calls : s_open_calls; }
int WebAdminLastStartPortForTest() { return s_last_start_port; }
bool WebAdminLastStartLoopbackForTest() { return s_last_start_loopback; }
void WebAdminForceLoopbackForTest(bool on) { s_force_loopback = on; }
void WebAdminSetBrowserProgramForTest(const char* program) { s_browser_program = program ? program : "xdg-open"; }
void WebAdminSetClockForTest(int64_t (*now_utc)()) { s_clock.store(now_utc); }
void WebAdminSetTimeoutsForTest(int receive_ms, int deadline_ms, int head_ms, int body_grace_ms) {
  s_receive_timeout_ms.store(receive_ms > 0 ? receive_ms : 10000);
  s_deadline_ms.store(deadline_ms > 0 ? deadline_ms : 180000);
  s_head_deadline_ms.store(head_ms > 0 ? head_ms : 10000);
  s_body_grace_ms.store(body_grace_ms > 0 ? body_grace_ms : 5000);
}
int WebAdminPendingForTest() { return s_pending_count.load(); }
bool WebAdminServingForTest() { return s_serving.load(); }

void WebAdminResetForTest() {
  WebAdminStop();
  s_start_calls = s_stop_calls = s_open_calls = 0;
  s_last_start_port = 0;
  s_last_start_loopback = false;
  s_force_loopback = false;
  s_browser_program = "xdg-open";
  s_clock.store(nullptr);
  WebAdminSetTimeoutsForTest(0, 0, 0, 0);
  WebAdminFailRandomForTest(false);
  WebAdminSetHostNameForTest(nullptr);
  g_web_port.store(8080);
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    g_web_url = "http://127.0.0.1:8080";
  }
  WebSessionResetForTest();
  WebDrawPin();
}
