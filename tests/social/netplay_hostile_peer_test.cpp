// A game of the test core runs in this process under a netplay session whose
// other end the test plays by hand, as a hostile peer would: one that floods
// the link (garbage, or valid packets as fast as it can) must cost the game
// neither memory nor frames, and one that names frames or delays no copy of
// the program sends must end the session in a bounded time while the game
// goes on alone.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "social/netplay.h"
#include "social/netplay_private.h"
#include "tests/core/core_host_fixture.h"
#include "tests/social/netplay_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The resident memory of this process, in bytes.
long ResidentBytes() {
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), f)) {
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

std::vector<uint8_t> Bytes(const NetPacket& p) { return std::vector<uint8_t>(p.bytes, p.bytes + kNetPacketSize); }

class NetplayHostilePeer : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    // A small state: "QTCS", the frame counter, 1024 bytes of system RAM.
    setenv("QTC_SYSRAM", "1024", 1);
    setenv("QTC_SRAM", "0", 1);
  }
  void TearDown() override {
    NetplayDisconnect();
    CoreHostTest::TearDown();
  }
};

// ---- A peer that floods the link ----------------------------------------------------

// One MiB of what each kind of flood sends, again and again.
std::vector<uint8_t> Garbage() {
  std::vector<uint8_t> b(1u << 20);
  uint32_t x = 0x2545F491u;
  for (uint8_t& c : b) {
    x = x * 1664525u + 1013904223u;
    c = (uint8_t)(x >> 24);
  }
  return b;
}

// Bytes that never start a packet, with a valid input packet every 512 KiB:
// never enough junk in a row to be refused, so the flood goes on.
std::vector<uint8_t> JunkWithAPacketNowAndThen() {
  std::vector<uint8_t> b(1u << 20);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)('a' + i % 26);
  for (size_t at : {0u, 512u << 10}) {
    const std::vector<uint8_t> p = Bytes(NetMakeInputPacket((uint32_t)at, 1, 0, NetInput{}));
    std::copy(p.begin(), p.end(), b.begin() + (ptrdiff_t)at);
  }
  return b;
}

std::vector<uint8_t> InputPackets() {
  std::vector<uint8_t> b;
  for (uint32_t f = 0; b.size() + kNetPacketSize <= (1u << 20); ++f) {
    const std::vector<uint8_t> p = Bytes(NetMakeInputPacket(f, 1, 0, NetInput{}));
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// Sends the pattern over and over for the given time (by its own clock, so a
// host that stops reading cannot make it go on), until told to stop, or until
// the link ends.
class Flooder {
 public:
  Flooder(int fd, std::vector<uint8_t> pattern) : fd_(fd), pattern_(std::move(pattern)) {}
  ~Flooder() { Stop(); }
  void Start(double seconds) {
    thread_ = std::thread([this, seconds] {
      // The attacker is another machine: here it takes only the CPU time the
      // host leaves over, so what the host's game loses is the host's doing.
      setpriority(PRIO_PROCESS, (id_t)gettid(), 19);
      const auto start = Clock::now();
      while (!stop_.load() && NetplayTestSecondsSince(start) < seconds) {
        const ssize_t n = send(fd_, pattern_.data(), pattern_.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) sent_.fetch_add((uint64_t)n);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    shutdown(fd_, SHUT_RDWR);  // a send blocked on a full link returns
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Sent() const { return sent_.load(); }

 private:
  int fd_;
  std::vector<uint8_t> pattern_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
};

struct Window {
  double seconds = 0;
  uint64_t frames = 0;
  long peak_rss = 0, end_rss = 0;
  double Rate() const { return seconds > 0 ? frames / seconds : 0; }
};

// Runs the main loop for a while and counts the game's frames against the
// clock, sampling the resident memory every round.
Window Measure(double seconds) {
  Window w;
  const uint64_t first = CoreGetVideoFrameCount();
  const auto start = Clock::now();
  while (NetplayTestSecondsSince(start) < seconds) {
    NetplayUpdate();
    w.peak_rss = std::max(w.peak_rss, ResidentBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  w.seconds = NetplayTestSecondsSince(start);
  w.frames = CoreGetVideoFrameCount() - first;
  w.end_rss = ResidentBytes();
  return w;
}

// The host's game keeps its memory and its frame rate while the client
// floods the link for 5 s, measured against quiet stretches of the same
// session just before and just after, so that a busy machine slows all three
// alike. Before the reading was bounded, each flood here drove the host
// hundreds of MiB up and its game down to less than a frame a second. With
// the machine to itself the game keeps all its frames under every flood; on
// two cores taken by other work its rate swings by a third between two quiet
// stretches, so the frame check asks for half the quiet rate, a bar the
// fault misses by far.
TEST_F(NetplayHostilePeer, FloodingClientCostsTheHostNeitherMemoryNorFrames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> (*pattern)();
    bool session_stays;
  } cases[] = {
      {"garbage", Garbage, false},
      {"junk with a packet now and then", JunkWithAPacketNowAndThen, true},
      {"input packets", InputPackets, true},
  };
  StartGame();
  for (const Case& c : cases) {
    const size_t log_mark = ReadLog().size();  // the log stays open while the game runs
    const int port = TestFreeLoopbackPort();
    ASSERT_TRUE(NetplayStartHost(port)) << c.what;
    const int fd = TestConnectLoopback(port);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_TRUE(NetplayMainLoopUntil([] { return NetplayGetState() == 3; }, 10)) << c.what;
    Flooder flooder(fd, c.pattern());
    const Window before = Measure(2.5);
    flooder.Start(5);
    const Window flood = Measure(5);
    const bool connected = NetplayGetState() == 3;
    flooder.Stop();
    const Window after = Measure(2.5);
    close(fd);
    const double quiet_rate = (before.frames + after.frames) / (before.seconds + after.seconds);
    char figures[320];
    snprintf(figures, sizeof(figures),
             "%s: quiet %.1f and %.1f frames/s, flood %.1f frames/s (60 due); memory %.1f MiB before, peak %.1f "
             "MiB; %.0f MiB sent",
             c.what, before.Rate(), after.Rate(), flood.Rate(), before.end_rss / 1048576.0,
             flood.peak_rss / 1048576.0, flooder.Sent() / 1048576.0);
    printf("%s\n", figures);
    SCOPED_TRACE(figures);
    if (c.session_stays) EXPECT_GT(flooder.Sent(), 2u << 20) << "the flood never got going";
    EXPECT_LE(flood.peak_rss - before.end_rss, 16l << 20) << "the host kept what the peer sent";
    EXPECT_GE(flood.Rate(), 0.5 * quiet_rate) << "the game lost frames to the flood";
    // Random bytes soon hold something no copy of the program sends (a blob
    // over its limit, a frame far off, too much junk): the session ends.
    EXPECT_EQ(connected, c.session_stays) << ReadLog().substr(log_mark);
    NetplayDisconnect();
  }
}

// ---- A host that names frames and delays no copy of the program sends --------------

// The test's side of a session: a host speaking the protocol by hand. Its
// reader takes everything this process sends, as a real peer does (so this
// process's sends never wait), and counts what arrives.
class ScriptedHost {
 public:
  explicit ScriptedHost(int fd) : fd_(fd) {
    reader_ = std::thread([this] { Read(); });
  }
  ~ScriptedHost() {
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
  }
  void Send(const std::vector<uint8_t>& b) { send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  void SendBlob(uint32_t kind, uint32_t value, uint32_t frame, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b = Bytes(NetMakeBlobHeader(kind, (uint32_t)payload.size(), value, frame));
    b.insert(b.end(), payload.begin(), payload.end());
    Send(b);
  }
  void SendInputs(uint32_t from, uint32_t to) {
    std::vector<uint8_t> b;
    for (uint32_t f = from; f <= to; ++f) {
      const std::vector<uint8_t> p = Bytes(NetMakeInputPacket(f, 1000 + f, 0, NetInput{}));
      b.insert(b.end(), p.begin(), p.end());
    }
    Send(b);
  }
  int Count(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[type];
  }

 private:
  void Read() {
    NetStream stream;
    std::vector<uint8_t> rx(64u << 10), payload;
    NetPacket p;
    for (;;) {
      const ssize_t n = recv(fd_, rx.data(), rx.size(), 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return;
      if (n <= 0) continue;
      stream.Feed(rx.data(), (size_t)n);
      while (stream.Next(p, payload)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[p.Type()];
      }
    }
  }

  int fd_;
  std::thread reader_;
  std::mutex mutex_;
  int counts_[256] = {};
};

// A state the test core takes: "QTCS", the frame counter, its system RAM.
std::vector<uint8_t> TestCoreState() {
  std::vector<uint8_t> s(8 + 1024, 0);
  memcpy(s.data(), "QTCS", 4);
  memcpy(s.data() + 8, "QTC1", 4);
  return s;
}

enum Stage { kFirstState, kResend, kInput };

// Hostile values on the state the host resends (and on the first one, and on
// an input packet): each case ends, in a bounded time, either with the state
// taken or with the session over, its log line written and the game running
// on alone. (Before the check, a resend at frame 0x40000000 had the client
// queue and send a billion input packets, and one "behind frame 0" four
// billion.)
TEST_F(NetplayHostilePeer, HostileFramesAndDelaysEndTheSessionInBoundedTime) {
  constexpr uint32_t kAt = 20;  // the client's lockstep frame when the hostile packet comes
  // A frame far enough along for resends a thousand frames back, reached by
  // a resend the client takes first.
  constexpr uint32_t kFar = kAt + 1000;
  const std::string kLog = "from the peer";
  struct Case {
    const char* what;
    Stage stage;
    uint32_t frame;
    uint32_t delay;
    bool taken;
    uint32_t at = kAt;
  } cases[] = {
      {"resend 1000 frames ahead", kResend, kAt + 1000, 2, true},
      {"resend 10 frames back", kResend, kAt - 10, 2, true},
      // Input slots of frames further back than the ring minus the longest
      // delay are already reused: the client could never play them again.
      {"resend 1012 frames back", kResend, kFar - 1012, 2, true, kFar},
      {"resend 1013 frames back", kResend, kFar - 1013, 2, false, kFar},
      {"resend with the longest delay", kResend, kAt, 10, true},
      {"resend 1024 frames ahead", kResend, kAt + 1024, 2, false},
      {"resend at frame 0x40000000", kResend, 0x40000000u, 2, false},
      {"resend behind frame 0", kResend, kAt - 1024u, 2, false},
      {"resend at frame 0xFFFFFFFF", kResend, 0xFFFFFFFFu, 2, false},
      {"resend with delay 0", kResend, kAt, 0, false},
      {"resend with delay 11", kResend, kAt, 11, false},
      {"resend with delay 0xFFFFFFFF", kResend, kAt, 0xFFFFFFFFu, false},
      {"first state with delay 1", kFirstState, 0, 1, false},
      {"first state with delay 0x40000000", kFirstState, 0, 0x40000000u, false},
      {"input 5000 frames ahead", kInput, kAt + 5000, 2, false},
  };
  StartGame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t log_mark = ReadLog().size();  // the log stays open while the game runs
    int fd = -1;
    {
      int port = 0;
      const int listener = TestListenLoopback(&port);
      ASSERT_GE(listener, 0);
      ASSERT_TRUE(NetplayStartClient("127.0.0.1", port));
      ASSERT_TRUE(NetplayMainLoopUntil([] { return NetplayGetState() == 3; }, 10));
      fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      close(listener);
    }
    ASSERT_GE(fd, 0);
    ScriptedHost host(fd);
    const std::string announcement = "Test\ngame.bin\n0\n";
    host.SendBlob(kBlobAnnounce, 0, 0, std::vector<uint8_t>(announcement.begin(), announcement.end()));
    ASSERT_TRUE(NetplayMainLoopUntil([&] { return host.Count(kNetReady) == 1; }, 20)) << "the client never said Ready";
    host.SendBlob(kBlobMask, 0, 0, {});
    if (c.stage != kFirstState) {
      host.SendBlob(kBlobState, 2, 0, TestCoreState());
      ASSERT_TRUE(NetplayMainLoopUntil([&] { return host.Count(kNetStateLoaded) == 1; }, 20));
      // Inputs up to the frame before kAt: the client runs to kAt and waits there.
      host.SendInputs(2, kAt - 1);
      ASSERT_TRUE(NetplayMainLoopUntil([] { return NetplayGetStats().frames == kAt; }, 20));
      if (c.at != kAt) {
        host.SendBlob(kBlobState, 2, c.at, TestCoreState());
        ASSERT_TRUE(NetplayMainLoopUntil([&] { return host.Count(kNetStateLoaded) == 2; }, 20));
      }
    }
    const int states_before = host.Count(kNetStateLoaded);
    const Clock::time_point sent = Clock::now();
    if (c.stage == kInput)
      host.SendInputs(c.frame, c.frame);
    else
      host.SendBlob(kBlobState, c.delay, c.frame, TestCoreState());

    if (c.taken) {
      EXPECT_TRUE(NetplayMainLoopUntil([&] { return host.Count(kNetStateLoaded) == states_before + 1; }, 20));
      EXPECT_EQ(NetplayGetState(), 3);
      EXPECT_EQ(NetplayGetStats().resyncs, (uint32_t)states_before) << "the first state is no resync";
      NetplayDisconnect();
      continue;
    }
    EXPECT_TRUE(NetplayMainLoopUntil([] { return NetplayGetState() == 0; }, 10)) << "still in the session after 10 s";
    EXPECT_LT(NetplayTestSecondsSince(sent), 10.0);
    EXPECT_STREQ(CoreGetToast(), "NETPLAY: ESTE CORE NAO MANTEM OS DOIS JOGOS IGUAIS");
    EXPECT_NE(ReadLog().find(kLog, log_mark), std::string::npos) << ReadLog().substr(log_mark);
    const uint64_t frames = CoreGetVideoFrameCount();
    EXPECT_TRUE(NetplayMainLoopUntil([&] { return CoreGetVideoFrameCount() >= frames + 10; }, 10))
        << "the game did not go on alone";
  }
}

}  // namespace
