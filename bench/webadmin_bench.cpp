// The web administration under load while a game runs: Debian's nestopia
// runs the cc65 test program on the core thread at its own pace, and a
// client makes N sequential authenticated GET "/api/status" requests (a new
// connection each, as the page does) to the server on 127.0.0.1, first
// alone, then again with 16 idle clients of another device (127.0.0.2)
// connected that trickle their heads a byte a second. Prints, for each run,
// the requests per second, the p50/p99/max request latency, and the core
// thread's frame intervals (p50/p99/max) during the requests, against a
// quiet stretch of the same length after them. Then the owner's phone
// (127.0.0.3) logs in L times, 200 ms apart, while nothing else happens,
// while another device (127.0.0.2) sends sixteen whole heads with 4 KiB
// bodies a byte a second and trickles sixteen more heads, and while that
// device floods the server with 300 clients that connect, send a byte and
// connect again once dropped; prints the min/median/max time from the
// phone's connect to the answer. Nothing is asserted.
//
//   bench_webadmin_bench [requests, default 1000] [logins, default 10]
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_paths.h"
#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "tests/webadmin/web_test_client.h"
#include "webadmin/web_admin.h"

namespace fs = std::filesystem;

namespace {

// Frame end times of the core thread, in nanoseconds of the steady clock.
constexpr size_t kMaxFrames = 1 << 16;
std::vector<int64_t> s_frame_ns(kMaxFrames);
std::atomic<size_t> s_frames{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FrameHook() {
  const size_t n = s_frames.load(std::memory_order_relaxed);
  if (n < kMaxFrames) s_frame_ns[n] = NowNs();
  s_frames.store(n + 1, std::memory_order_release);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

// Frame intervals (ms) of the frames that ended within [from, to).
std::vector<double> Intervals(int64_t from, int64_t to) {
  std::vector<double> out;
  const size_t n = std::min(s_frames.load(std::memory_order_acquire), kMaxFrames);
  for (size_t i = 1; i < n; ++i) {
    if (s_frame_ns[i] >= from && s_frame_ns[i] < to) out.push_back((double)(s_frame_ns[i] - s_frame_ns[i - 1]) / 1e6);
  }
  return out;
}

void PrintFrames(const char* what, const std::vector<double>& ms) {
  printf("[BENCH] %-28s %5zu frames  interval p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", what, ms.size(),
         Percentile(ms, 0.5), Percentile(ms, 0.99), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()));
}

// N sequential requests, each timed from the connect to the server's close,
// then a quiet stretch just as long; prints the figures of both.
void RunRequests(const char* what, int port, const std::string& request, int requests) {
  std::vector<double> latency_ms;
  latency_ms.reserve((size_t)requests);
  int failures = 0;
  const int64_t busy_from = NowNs();
  for (int i = 0; i < requests; ++i) {
    const int64_t t0 = NowNs();
    WebTestReply r;
    const int fd = WebTestConnect("127.0.0.1", port);
    if (fd >= 0) {
      WebTestSendAll(fd, request);
      r = WebTestReadReply(fd, 10000);
      close(fd);
    }
    latency_ms.push_back((double)(NowNs() - t0) / 1e6);
    if (r.status != 200 || r.body.find("\"game_running\":true") == std::string::npos) ++failures;
  }
  const int64_t busy_to = NowNs();
  std::this_thread::sleep_for(std::chrono::nanoseconds(busy_to - busy_from));
  const int64_t quiet_to = NowNs();

  const double seconds = (double)(busy_to - busy_from) / 1e9;
  printf("[BENCH] %d sequential GET /api/status over loopback while nestopia runs pad.nes, %s\n", requests, what);
  printf("[BENCH] %.0f requests/s  latency p50 %.3f ms  p99 %.3f ms  max %.3f ms  failures %d\n", requests / seconds,
         Percentile(latency_ms, 0.5), Percentile(latency_ms, 0.99),
         *std::max_element(latency_ms.begin(), latency_ms.end()), failures);
  PrintFrames("core frames during requests", Intervals(busy_from, busy_to));
  PrintFrames("core frames, quiet after", Intervals(busy_to, quiet_to));
}

// The owner's logins from their own address, each timed from the connect to
// the server's close, spread a little over the attack.
void RunOwnerLogins(const char* what, int port, const std::string& host, int logins) {
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < logins; ++i) {
    const std::string request =
        WebTestRequest("POST", "/api/login", host, "", "", "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}");
    const int64_t t0 = NowNs();
    WebTestReply r;
    const int fd = WebTestConnect("127.0.0.1", port, "127.0.0.3");
    if (fd >= 0) {
      WebTestSendAll(fd, request);
      r = WebTestReadReply(fd, 30000);
      close(fd);
    }
    ms.push_back((double)(NowNs() - t0) / 1e6);
    if (r.status != 200) ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  printf("[BENCH] owner's login x%d, %-38s min %8.1f ms  median %8.1f ms  max %8.1f ms  failures %d\n", logins, what,
         *std::min_element(ms.begin(), ms.end()), Percentile(ms, 0.5), *std::max_element(ms.begin(), ms.end()),
         failures);
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? atoi(argv[1]) : 1000;
  if (requests <= 0) requests = 1000;
  int logins = argc > 2 ? atoi(argv[2]) : 10;
  if (logins <= 0) logins = 10;
  const std::string core = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
  const std::string game = fs::path(BenchExeDir()).parent_path().string() + "/fixtures/nes/pad.nes";
  if (!fs::exists(core) || !fs::exists(game)) {
    printf("[BENCH] missing %s or %s\n", core.c_str(), game.c_str());
    return 0;
  }
  BenchScratch scratch;
  if (!BenchEnterScratch(&scratch)) return 1;
  std::error_code ec;
  fs::create_directories("cores", ec);
  fs::create_directories("roms/NES", ec);
  fs::copy_file(core, "cores/nes.so", ec);
  fs::copy_file(game, "roms/NES/pad.nes", ec);

  // The operations the status route reads, straight from the core host.
  WebAdminHooks hooks{};
  hooks.game_running = CoreIsRunning;
  hooks.game_name = CoreGetGameName;
  hooks.core_name = CoreGetCoreName;
  hooks.get_volume = CoreGetVolume;
  hooks.get_mute = CoreGetMute;
  hooks.recent_games = MenuGetRecent;
  WebAdminInit();
  WebAdminRegisterHooks(hooks);
  // Loopback only: the bench never listens on the machine's networks.
  if (!WebAdminStart(8080, true)) {
    printf("[BENCH] the server did not start\n");
    return 1;
  }
  const int port = WebAdminGetPort();
  const std::string host = "127.0.0.1:" + std::to_string(port);

  CoreSetFrameHookForTest(FrameHook);
  if (!CoreRequestLoad("roms/NES/pad.nes", "cores/nes.dll")) {
    printf("[BENCH] CoreRequestLoad failed\n");
    return 1;
  }
  for (int i = 0; i < 500 && s_frames.load() < 120; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const WebTestReply login = WebTestExchange(
      "127.0.0.1", port, WebTestRequest("POST", "/api/login", host, "", "", "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}"));
  const std::string set = login.Header("Set-Cookie");
  const std::string cookie = set.substr(13, set.find(';') - 13);

  const std::string request = WebTestRequest("GET", "/api/status", host, cookie);

  RunRequests("no other client", port, request, requests);
  {
    WebTestTricklers tricklers("127.0.0.1", port, 16, "127.0.0.2");
    for (int i = 0; i < 500 && tricklers.connected() < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunRequests("16 idle clients trickling their heads", port, request, requests);
    printf("[BENCH] trickling clients connected at the end: %d\n", tricklers.connected());
  }

  RunOwnerLogins("while nothing else happens", port, host, logins);
  {
    const std::string body_head = "POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4096\r\n\r\n";
    WebTestTricklers bodies("127.0.0.1", port, 16, "127.0.0.2", body_head);
    WebTestTricklers heads("127.0.0.1", port, 16, "127.0.0.2");
    for (int i = 0; i < 500 && (bodies.connected() < 16 || heads.connected() < 16); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunOwnerLogins("16 slow 4 KiB bodies, 16 slow heads", port, host, logins);
  }
  {
    WebTestFlood flood("127.0.0.1", port, "127.0.0.2", 300);
    for (int i = 0; i < 1000 && flood.connections() < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long before = flood.connections();
    const int64_t from = NowNs();
    RunOwnerLogins("300 reconnecting one-byte clients", port, host, logins);
    printf("[BENCH] the flood made %.0f connections/s meanwhile\n",
           (double)(flood.connections() - before) / ((double)(NowNs() - from) / 1e9));
  }

  CoreShutdown(false);
  CoreSetFrameHookForTest(nullptr);
  WebAdminShutdown();
  BenchLeaveScratch(&scratch);
  return 0;
}
