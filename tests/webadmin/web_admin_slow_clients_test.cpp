// Slow and hostile clients on the LAN against the web administration while a
// game runs: connections that trickle their heads a byte a second, and one
// that announces a 64 MiB body without a session and sends it slowly. The
// owner still logs in and reads the status at once, and the game keeps its
// pace. Raw sockets, in the test program's own network namespace.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core_host_fixture.h"
#include "web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A client without a session announcing a 64 MiB upload and sending it at
// 16 KiB a second; once answered it starts again on a new connection.
class SlowUploader {
 public:
  SlowUploader(const char* address, int port, const std::string& host) {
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
        fd = WebTestConnect(address, port);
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

// The frame intervals (ms) of the frames that ended within [from, to).
void AddFrameIntervals(int64_t from, int64_t to, std::vector<double>* ms) {
  const size_t n = std::min(g_frames.load(std::memory_order_acquire), kMaxFrames);
  for (size_t i = 1; i < n; ++i) {
    if (g_frame_ns[i] >= from && g_frame_ns[i] < to) ms->push_back((double)(g_frame_ns[i] - g_frame_ns[i - 1]) / 1e6);
  }
}

double P99(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, (size_t)(0.99 * (double)(ms.size() - 1) + 0.5))];
}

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
  ASSERT_TRUE(WaitForGameRunning());
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() > 30; }, 10000));
  const int64_t game_from = NowNs();

  // Quiet and hostile stretches take turns, so that whatever else loads the
  // machine falls on both alike; each kind's frame intervals are pooled.
  std::vector<double> quiet_ms, hostile_ms;
  auto quiet_stretch = [&] {
    const int64_t from = NowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    AddFrameIntervals(from, NowNs(), &quiet_ms);
  };
  quiet_stretch();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      WebTestTricklers tricklers(kAddr, port_, 16);
      SlowUploader uploader(kAddr, port_, host_);
      // Every place for a head is taken by a trickler, and the upload is on its way.
      ASSERT_TRUE(WaitUntil([&] { return WebAdminPendingForTest() == 16 && uploader.sending(); }, 20000))
          << "pending " << WebAdminPendingForTest();
      const int64_t from = NowNs();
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
      AddFrameIntervals(from, NowNs(), &hostile_ms);
      EXPECT_GE(tricklers.connected(), 15);
    }
    quiet_stretch();
  }
  ASSERT_TRUE(CoreIsRunning());
  const double frame = 1000.0 / 60.0;
  const double quiet = P99(quiet_ms), hostile = P99(hostile_ms);
  ASSERT_FALSE(hostile_ms.empty()) << "the game made no frame while the slow clients were at it";
  // A server that waited on a slow client would hold frames back for the
  // trickle's seconds. On a machine that keeps the game's pace while nothing
  // else happens here, what the clients' own work costs stays within 10 %
  // and a frame's period late now and then (the benchmarks measure the cost
  // itself); a loaded machine's own noise is larger, and so is the bound,
  // still far below those seconds.
  const double bound = quiet <= 1.2 * frame ? quiet * 1.10 + frame : quiet * 3.0 + frame;
  EXPECT_LE(hostile, bound) << "frame interval p99: quiet " << quiet << " ms, with the slow clients " << hostile
                            << " ms";
  // Nor does the game ever stop for as long as half the shortest time a
  // slow client can keep the server (a large body's grace before its pace
  // counts): no scheduling noise comes near that.
  std::vector<double> all_ms;
  AddFrameIntervals(game_from, NowNs(), &all_ms);
  const double longest = *std::max_element(all_ms.begin(), all_ms.end());
  EXPECT_LT(longest, WebBodyGraceMs() / 2.0) << "the game stood still for " << longest << " ms";
  std::printf("[ FIGURES  ] game frame interval p99: quiet %.2f ms, with the slow clients %.2f ms; longest %.2f ms\n",
              quiet, hostile, longest);
}

TEST_F(WebSlowClientsTest, ANewClientTakesThePlaceOfTheOldestUnfinishedHead) {
  std::vector<int> silent;
  for (size_t i = 0; i < kWebMaxPending; ++i) {
    const int fd = WebTestConnect(kAddr, port_);
    ASSERT_GE(fd, 0);
    WebTestSendAll(fd, "GET / HTTP/1.1\r\n");
    silent.push_back(fd);
    // Accepted in this order, so the first is the oldest.
    ASSERT_TRUE(WaitUntil([&] { return WebAdminPendingForTest() == (int)i + 1; }, 5000)) << i;
  }
  const auto t0 = Clock::now();
  const WebTestReply r = Get("/", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(WebTestSecondsSince(t0), 9.0) << "the new client waited out a silent head's 10 s";
  // The oldest was closed for it, without an answer; the others wait on.
  const WebTestReply first = WebTestReadReply(silent[0], 5000);
  EXPECT_TRUE(first.raw.empty()) << first.raw;
  pollfd p{silent[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the oldest unfinished head was not closed";
  for (size_t i = 1; i < silent.size(); ++i) {
    pollfd q{silent[i], POLLIN, 0};
    EXPECT_EQ(poll(&q, 1, 0), 0) << "connection " << i << " was closed too";
  }
  EXPECT_EQ(WebAdminPendingForTest(), 15);
  // Those still pending are served once their heads are whole.
  WebTestSendAll(silent[5], "Host: " + host_ + "\r\n\r\n");
  EXPECT_EQ(WebTestReadReply(silent[5], 5000).status, 200);
  for (int fd : silent) close(fd);
}

}  // namespace
