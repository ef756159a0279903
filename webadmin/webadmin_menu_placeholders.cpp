// Minimal stand-ins for the web administration's start-up and the state its
// menu page reads and drives, until its server is built: the table is only
// kept, a PIN is drawn, and the server never starts (no port is bound, no
// browser opened). A test may inject a running server through the seams
// below. Main thread.
#include <atomic>
#include <cstdio>
#include <random>

#include <sys/random.h>
#include <time.h>

#include "webadmin/web_admin.h"

namespace {
WebAdminHooks s_hooks{};
std::atomic<bool> s_running{false};
int s_pin = 0;
char s_pin_text[8];
char s_url[64];
int s_start_calls = 0;
int s_start_port = 0;
bool s_start_loopback = true;
int s_stop_calls = 0;
int s_open_calls = 0;
bool s_start_binds = false;  // a test lets a start succeed
}  // namespace

// Seeded from the kernel's random source without opening a descriptor.
static int DrawPin() {
  static std::mt19937 rng{[] {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != (ssize_t)sizeof seed) seed = (unsigned)time(nullptr);
    return seed;
  }()};
  return std::uniform_int_distribution<int>(1000, 9999)(rng);
}

void WebAdminInit() { s_pin = DrawPin(); }
void WebAdminRegisterHooks(const WebAdminHooks& hooks) { s_hooks = hooks; }

bool WebAdminStart(int port, bool loopback_only) {
  ++s_start_calls;
  s_start_port = port;
  s_start_loopback = loopback_only;
  if (s_start_binds) s_running = true;
  return s_running.load();
}
void WebAdminStop() {
  ++s_stop_calls;
  s_running = false;
}
bool WebAdminIsRunning() { return s_running.load(); }
void WebAdminOpenInBrowser() {
  ++s_open_calls;
  if (!WebAdminIsRunning()) WebAdminStart(8080, false);
}
void WebAdminRegeneratePin() {
  const int old = s_pin;
  do s_pin = DrawPin();
  while (s_pin == old);
}
const char* WebAdminGetPin() {
  if (s_pin == 0) s_pin = DrawPin();
  snprintf(s_pin_text, sizeof s_pin_text, "%d", s_pin);
  return s_pin_text;
}
const char* WebAdminGetUrl() {
  snprintf(s_url, sizeof s_url, "http://127.0.0.1:%d", s_start_port > 0 ? s_start_port : 8080);
  return s_url;
}

// ---- Test seams ----------------------------------------------------------------
void WebAdminPlaceholderSetRunningForTest(bool running) { s_running = running; }
void WebAdminPlaceholderSetStartBindsForTest(bool binds) { s_start_binds = binds; }
// 0 starts, 1 stops, 2 browser opens; the last start's port and loopback flag.
int WebAdminPlaceholderCallsForTest(int which) {
  return which == 0 ? s_start_calls : which == 1 ? s_stop_calls : s_open_calls;
}
int WebAdminPlaceholderLastStartPortForTest() { return s_start_port; }
bool WebAdminPlaceholderLastStartLoopbackForTest() { return s_start_loopback; }
void WebAdminPlaceholderResetForTest() {
  s_running = false;
  s_start_calls = 0;
  s_start_port = 0;
  s_start_loopback = true;
  s_stop_calls = 0;
  s_open_calls = 0;
  s_start_binds = false;
}
