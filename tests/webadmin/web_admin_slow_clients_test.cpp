// Slow and hostile clients on the LAN against the web administration: while
// a game runs, connections that trickle their heads a byte a second and one
// that announces a 64 MiB body without a session and sends it slowly; then
// one device that trickles small bodies or floods the server with
// connections. The owner's phone still logs in at once, and the game keeps
// its pace. Each device is a loopback address of its own; raw sockets, in
// the test program's own network namespace.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/core_host_fixture.h"
#include "web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server as the devices on the network reach it, and two of them.
constexpr const char* kServer = "127.0.0.1";
constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kOwner = "127.0.0.3";

// A client without a session announcing a 64 MiB upload and sending it at
// 16 KiB a second; once answered it starts again on a new connection.
class SlowUploader {
 public:
  SlowUploader(const char* address, int port, const char* source, const std::string& host) : source_(source) {
    head_ = "POST /api/upload?system=NES&filename=big.nes HTTP/1.1\r\nHost: " + host +
            "\r\nContent-Length: 67108864\r\n\r\n";
    thread_ = std::thread([this, address, port] { Run(address, port); });
  }
  ~SlowUploader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  int answers() const { return answers_.load(); }
  int last_status() const { return last_status_.load(); }
  bool sending() const { return sending_.load(); }

 private:
  void Run(const char* address, int port) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string piece(16384, 'x');
    int fd = -1;
    while (!stop_) {
      if (fd < 0) {
        fd = WebTestConnect(address, port, source_);
        if (fd >= 0 && !WebTestSendAll(fd, head_)) {
          close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) {
        sending_.store(true);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 || !WebTestSendAll(fd, piece)) {
          const WebTestReply r = WebTestReadReply(fd, 2000);
          close(fd);
          fd = -1;
          // Closed without a byte of answer: the server gave this head's
          // place to a newer client before the head was whole (this thread
          // can be held up between its connect and its head while the
          // tricklers connect). That is not the upload's answer: try again.
          if (r.raw.empty()) continue;
          last_status_.store(r.status);
          answers_.fetch_add(1);
          continue;
        }
      }
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
    if (fd >= 0) close(fd);
  }
  const char* source_;
  std::string head_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int> answers_{0};
  std::atomic<int> last_status_{0};
  std::atomic<bool> sending_{false};
};

// Frame end times of the running game, taken on the core thread.
constexpr size_t kMaxFrames = 1 << 14;
std::vector<int64_t> g_frame_ns(kMaxFrames);
std::atomic<size_t> g_frames{0};

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void RecordFrame() {
  const size_t n = g_frames.load(std::memory_order_relaxed);
  if (n < kMaxFrames) g_frame_ns[n] = NowNs();
  g_frames.store(n + 1, std::memory_order_release);
}

// The frame intervals (ms) that began within [from, to): a game that stood
// still counts in the stretch where it stopped, whenever it went on.
void AddFrameIntervals(int64_t from, int64_t to, std::vector<double>* ms) {
  const size_t n = std::min(g_frames.load(std::memory_order_acquire), kMaxFrames);
  for (size_t i = 1; i < n; ++i) {
    if (g_frame_ns[i - 1] >= from && g_frame_ns[i - 1] < to)
      ms->push_back((double)(g_frame_ns[i] - g_frame_ns[i - 1]) / 1e6);
  }
}
int64_t LastFrameNs() {
  const size_t n = std::min(g_frames.load(std::memory_order_acquire), kMaxFrames);
  return n ? g_frame_ns[n - 1] : 0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}
double P99(const std::vector<double>& ms) { return Percentile(ms, 0.99); }

class WebSlowClientsTest : public WebServerTest {
 protected:
  void TearDown() override {
    CoreShutdown(false);
    CoreSetFrameHookForTest(nullptr);
    CoreLogResetForTest();
    WebServerTest::TearDown();
  }
  // One owner request on a connection of its own, with how long it took.
  WebTestReply Timed(const std::string& request, double* seconds) {
    const auto t0 = Clock::now();
    const int fd = WebTestConnect(kAddr, port_);
    WebTestReply r;
    if (fd >= 0) {
      WebTestSendAll(fd, request);
      r = WebTestReadReply(fd, 10000);  // a server held up by the others waits far longer
      close(fd);
    }
    *seconds = WebTestSecondsSince(t0);
    return r;
  }
};

TEST_F(WebSlowClientsTest, TrickledHeadsAndASlowAnonymousUploadNeitherShutTheOwnerOutNorSlowTheGame) {
  ASSERT_TRUE(InstallTestCore());
  WriteTestRom();
  g_frames.store(0);
  CoreSetFrameHookForTest(RecordFrame);
  ASSERT_TRUE(CoreRequestLoad("roms/qtc/game.bin", kTestCoreId));
  ASSERT_TRUE(WaitForGameRunning(60000));
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() > 30; }, 60000));

  // Quiet and hostile stretches take turns, so that whatever else loads the
  // machine falls on both alike; each kind's frame intervals are pooled once
  // the game has gone on past the last stretch.
  std::vector<std::pair<int64_t, int64_t>> quiet_stretches, hostile_stretches;
  auto quiet_stretch = [&] {
    const int64_t from = NowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    quiet_stretches.emplace_back(from, NowNs());
  };
  quiet_stretch();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int64_t from = NowNs();
    {
      WebTestTricklers tricklers(kServer, port_, 16, kAttacker);
      SlowUploader uploader(kServer, port_, kAttacker, host_);
      // The device holds every place it may (half of them), and the upload
      // is on its way.
      ASSERT_TRUE(WaitUntil(
          [&] { return WebAdminPendingForTest() >= (int)kWebMaxPendingPerAddress && uploader.sending(); }, 20000))
          << "pending " << WebAdminPendingForTest();
      double seconds = 0;
      const WebTestReply login = Timed(
          WebTestRequest("POST", "/api/login", host_, "", "", "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}"),
          &seconds);
      ASSERT_EQ(login.status, 200) << login.raw;
      // Waiting behind them would take a head's 10 s deadline.
      EXPECT_LT(seconds, 8.0) << "the owner's login waited behind the slow clients";
      const std::string set = login.Header("Set-Cookie");
      const std::string cookie = set.substr(13, set.find(';') - 13);
      const WebTestReply status = Timed(WebTestRequest("GET", "/api/status", host_, cookie), &seconds);
      EXPECT_EQ(status.status, 200) << status.raw;
      EXPECT_LT(seconds, 8.0) << "the owner's status waited behind the slow clients";
      // The anonymous upload is refused from its head, and starts again.
      EXPECT_TRUE(WaitUntil([&] { return uploader.answers() > 0; }, 10000)) << "the upload was never answered";
      EXPECT_EQ(uploader.last_status(), 401) << "the anonymous upload was not refused from its head";
      // The rest of the stretch under the same load.
      std::this_thread::sleep_until(Clock::now() + std::chrono::nanoseconds(from + 1500000000LL - NowNs()));
      EXPECT_GE(tricklers.connected(), 15);
    }
    hostile_stretches.emplace_back(from, NowNs());
    quiet_stretch();
  }
  ASSERT_TRUE(CoreIsRunning());
  const int64_t end = quiet_stretches.back().second;
  ASSERT_TRUE(WaitUntil([end] { return LastFrameNs() > end; }, 60000)) << "the game stopped making frames";
  std::vector<double> quiet_ms, hostile_ms;
  for (const auto& q : quiet_stretches) AddFrameIntervals(q.first, q.second, &quiet_ms);
  for (const auto& h : hostile_stretches) AddFrameIntervals(h.first, h.second, &hostile_ms);
  ASSERT_FALSE(hostile_ms.empty()) << "the game made no frame while the slow clients were at it";
  const double frame = 1000.0 / 60.0;
  const double quiet = P99(quiet_ms), hostile = P99(hostile_ms);
  // A server that waited on a slow client would hold frames back for the
  // trickle's seconds. On a machine that keeps the game's pace while nothing
  // else happens here, what the clients' own work costs stays within 10 %
  // and a frame's period late now and then (the benchmarks measure the cost
  // itself); a loaded machine's own noise is larger, and so is the bound,
  // still far below those seconds.
  const double bound = quiet <= 1.2 * frame ? quiet * 1.10 + frame : quiet * 3.0 + frame;
  EXPECT_LE(hostile, bound) << "frame interval p99: quiet " << quiet << " ms, with the slow clients " << hostile
                            << " ms";
  // Nor does the game stop, while the slow clients are at it, for as long as
  // half the shortest time a slow client can keep the server (a large
  // body's grace before its pace counts), unless the machine stops it for
  // nearly that long while nothing happens here.
  const double longest_quiet = quiet_ms.empty() ? 0 : *std::max_element(quiet_ms.begin(), quiet_ms.end());
  const double longest = *std::max_element(hostile_ms.begin(), hostile_ms.end());
  EXPECT_LT(longest, std::max(WebBodyGraceMs() / 2.0, 1.5 * longest_quiet))
      << "the game stood still for " << longest << " ms with the slow clients, " << longest_quiet
      << " ms at most without";
  std::printf("[ FIGURES  ] game frame interval p99: quiet %.2f ms, with the slow clients %.2f ms; longest %.2f ms and "
              "%.2f ms\n", quiet, hostile, longest_quiet, longest);
}

// Connections with heads still arriving, from three devices: one device gets
// at most half the places, and when they are all taken a newcomer pushes out
// the oldest unfinished head of the device holding the most, never another
// device's, even when that one is the oldest of all.
TEST_F(WebSlowClientsTest, OneDeviceHoldsAtMostHalfThePlacesAndOnlyTheBusiestGivesOneUp) {
  WebAdminSetTimeoutsForTest(0, 0, 60000, 0);  // a loaded machine may take its time to open them all
  auto open_head = [&](const char* source) {
    const int fd = WebTestConnect(kServer, port_, source);
    if (fd >= 0) WebTestSendAll(fd, "GET / HTTP/1.1\r\n");
    return fd;
  };
  auto closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  // The owner's phone first: the oldest unfinished head of all.
  const int owner = open_head(kOwner);
  ASSERT_GE(owner, 0);
  ASSERT_TRUE(WaitUntil([] { return WebAdminPendingForTest() == 1; }, 30000)) << "pending " << WebAdminPendingForTest();
  std::vector<int> busy;
  for (size_t i = 0; i < kWebMaxPendingPerAddress; ++i) {
    busy.push_back(open_head(kAttacker));
    ASSERT_GE(busy.back(), 0);
    ASSERT_TRUE(WaitUntil([&] { return WebAdminPendingForTest() == (int)i + 2; }, 30000)) << i;
  }
  // One more from the busy device takes the place of its own oldest.
  busy.push_back(open_head(kAttacker));
  ASSERT_GE(busy.back(), 0);
  const WebTestReply first = WebTestReadReply(busy[0], 30000);
  EXPECT_TRUE(first.raw.empty()) << first.raw;
  EXPECT_TRUE(closed(busy[0])) << "the busy device's oldest head was not closed";
  EXPECT_EQ(WebAdminPendingForTest(), 1 + (int)kWebMaxPendingPerAddress) << "one device took more than half";
  // A third device fills the rest.
  std::vector<int> other;
  for (size_t i = 0; 1 + kWebMaxPendingPerAddress + i < kWebMaxPending; ++i) {
    other.push_back(open_head("127.0.0.4"));
    ASSERT_GE(other.back(), 0);
  }
  ASSERT_TRUE(WaitUntil([] { return WebAdminPendingForTest() == (int)kWebMaxPending; }, 30000));
  // A newcomer on a full list: the busy device's oldest goes, the owner's stays.
  const int newcomer = open_head("127.0.0.5");
  ASSERT_GE(newcomer, 0);
  EXPECT_TRUE(WebTestReadReply(busy[1], 30000).raw.empty());
  EXPECT_TRUE(closed(busy[1])) << "the busiest device's oldest head was not the one given up";
  EXPECT_FALSE(closed(owner)) << "the owner's head was given up for another device's";
  for (size_t i = 2; i < busy.size(); ++i) EXPECT_FALSE(closed(busy[i])) << "busy connection " << i;
  for (size_t i = 0; i < other.size(); ++i) EXPECT_FALSE(closed(other[i])) << "other device's connection " << i;
  EXPECT_EQ(WebAdminPendingForTest(), (int)kWebMaxPending);
  // The owner's request is served once its head is whole.
  WebTestSendAll(owner, "Host: " + host_ + "\r\n\r\n");
  EXPECT_EQ(WebTestReadReply(owner, 30000).status, 200);
  for (int fd : busy) close(fd);
  for (int fd : other) close(fd);
  close(owner);
  close(newcomer);
}

// While the server reads a large body with a session, seven whole requests
// of one device and then one of another device wait; the lone one is served
// first, as each answer may take its client's time to close.
TEST_F(WebSlowClientsTest, ADeviceWithManyRequestsWaitingDoesNotGoBeforeAnotherDevicesOne) {
  LogIn();
  WebAdminSetTimeoutsForTest(60000, 0, 0, 120000);  // the large body may take its time
  const std::string big = "{\"action\":\"save\",\"pad\":\"" + std::string(100000, 'x') + "\"}";
  const std::string request = WebTestRequest("POST", "/api/remote", host_, cookie_, csrf_, big);
  const int reader = WebTestConnect(kServer, port_, "127.0.0.4");
  ASSERT_GE(reader, 0);
  const size_t held_back = 1000;
  ASSERT_TRUE(WebTestSendAll(reader, request.substr(0, request.size() - held_back)));
  ASSERT_TRUE(WaitUntil([] { return WebAdminServingForTest(); }, 30000));
  // The server is reading that body: these wait in the backlog meanwhile.
  std::vector<int> waiting;
  for (int i = 0; i < 7; ++i) {
    waiting.push_back(WebTestConnect(kServer, port_, kAttacker));
    ASSERT_GE(waiting.back(), 0);
    ASSERT_TRUE(WebTestSendAll(waiting.back(), WebTestRequest("POST", "/api/remote", host_, cookie_, csrf_,
                                                              "{\"action\":\"reset\"}")));
  }
  const int owner = WebTestConnect(kServer, port_, kOwner);
  ASSERT_GE(owner, 0);
  ASSERT_TRUE(WebTestSendAll(
      owner, WebTestRequest("POST", "/api/remote", host_, cookie_, csrf_, "{\"action\":\"screenshot\"}")));
  ASSERT_TRUE(WebTestSendAll(reader, request.substr(request.size() - held_back)));
  EXPECT_EQ(WebTestReadReply(reader).status, 200);
  EXPECT_EQ(WebTestReadReply(owner).status, 200);
  for (int fd : waiting) {
    EXPECT_EQ(WebTestReadReply(fd).status, 200);
    close(fd);
  }
  close(reader);
  close(owner);
  const std::vector<std::string> expected = {"save:0", "screenshot", "reset", "reset", "reset",
                                             "reset",  "reset",      "reset", "reset"};
  EXPECT_EQ(FakeCalls(), expected) << "the owner's request was served after the busy device's";
}

// One device (one address) attacks while the owner's phone logs in ten times
// in a row: sixteen connections that send whole heads announcing 4 KiB
// bodies and then the bodies a byte a second, with sixteen heads trickled
// the same way; or three hundred clients that each connect, send a byte and
// connect again as soon as they are dropped. The phone sends its head, and
// its body a moment later, as a browser on a busy network may.
TEST_F(WebSlowClientsTest, TheOwnerLogsInAtOnceWhileOneDeviceTricklesBodiesOrFloodsConnections) {
  // A server that waited on a slow client would keep the owner for the 10 s
  // of a head's deadline, or for the grace of a body read while served,
  // lengthened here to a minute.
  WebAdminSetTimeoutsForTest(0, 0, 0, 60000);
  const std::string body_head = "POST /api/login HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 4096\r\n\r\n";
  enum Attack { kSlowBodies, kFlood };
  struct Case {
    const char* name;
    Attack attack;
  } const cases[] = {{"slow bodies and trickled heads", kSlowBodies}, {"300 reconnecting clients", kFlood}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebTestTricklers> bodies, heads;
    std::unique_ptr<WebTestFlood> flood;
    if (c.attack == kSlowBodies) {
      bodies = std::make_unique<WebTestTricklers>(kServer, port_, 16, kAttacker, body_head);
      heads = std::make_unique<WebTestTricklers>(kServer, port_, 16, kAttacker);
    } else {
      flood = std::make_unique<WebTestFlood>(kServer, port_, kAttacker, 300);
    }
    // Every attacking client is at it (the flood's three hundred have each
    // been dropped and come back at least once; how fast is the machine's).
    ASSERT_TRUE(WaitUntil(
        [&] { return flood ? flood->connections() >= 600 : bodies->connected() == 16 && heads->connected() == 16; },
        120000))
        << (flood ? "flood connections " + std::to_string(flood->connections()) + ", last error " +
                        std::to_string(flood->last_error())
                  : "slow clients connected " + std::to_string(bodies->connected() + heads->connected()))
        << "; the server holds " << WebAdminPendingForTest() << (WebAdminServingForTest() ? ", serving one" : "");
    std::vector<double> seconds;
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      const std::string body = "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}";
      const std::string request = WebTestRequest("POST", "/api/login", host_, "", "", body);
      const auto t0 = Clock::now();
      const int fd = WebTestConnect(kServer, port_, kOwner);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WebTestSendAll(fd, request.substr(0, request.size() - body.size())));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the phone's own pace
      WebTestSendAll(fd, body);
      const WebTestReply r = WebTestReadReply(fd, 30000);
      seconds.push_back(WebTestSecondsSince(t0));
      close(fd);
      ASSERT_EQ(r.status, 200) << "the owner's login was dropped or never answered after " << seconds.back()
                               << " s: " << r.raw;
      // The attacker's bodies would take over an hour to arrive, and the
      // server gives up on them only after its own waits (above); the
      // owner's answer comes in a fraction of the shortest.
      ASSERT_LT(seconds.back(), WebHeadDeadlineMs() / 2000.0) << "the owner waited behind the attacker";
    }
    std::printf("[ FIGURES  ] %s: owner's login answered in min %.3f s, median %.3f s, max %.3f s%s\n", c.name,
                *std::min_element(seconds.begin(), seconds.end()), Percentile(seconds, 0.5),
                *std::max_element(seconds.begin(), seconds.end()),
                flood ? (", " + std::to_string(flood->connections()) + " attacking connections").c_str() : "");
  }
}

}  // namespace
