// The voice link over UDP: a tone put into the microphone comes out of the
// playback; datagrams are taken only from the peer's address, well formed
// and newer; the peer's speaking indicator; start failures that leave
// nothing open; the menu's per-frame sync with netplay; and two processes in
// two network namespaces joined by a veth pair, each binding the voice port
// on its own address and hearing the other's tone.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "support/net_namespace.h"
#include "support/test_process.h"
#include "support/test_support.h"
#include "social/voice_chat.h"

// The link binds its port on every interface.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace {

constexpr double kPi = 3.14159265358979323846;

std::mutex g_heard_mutex;
std::vector<int16_t> g_heard;

void Heard(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(g_heard_mutex);
  g_heard.insert(g_heard.end(), samples, samples + count);
}

size_t HeardCount() {
  std::lock_guard<std::mutex> lock(g_heard_mutex);
  return g_heard.size();
}

// The frequency of what was heard, from its zero crossings.
double HeardFrequency() {
  std::lock_guard<std::mutex> lock(g_heard_mutex);
  if (g_heard.size() < 2) return 0.0;
  size_t crossings = 0;
  for (size_t i = 1; i < g_heard.size(); ++i) crossings += (g_heard[i - 1] < 0) != (g_heard[i] < 0);
  return static_cast<double>(crossings) * 16000.0 / (2.0 * static_cast<double>(g_heard.size()));
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A socket that sends datagrams to the link from one local address.
class Sender {
 public:
  explicit Sender(const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Sender() { close(fd_); }
  bool bound() const { return bound_; }
  void SendBytes(int port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void Send(int port, uint32_t seq, bool speaking, size_t count = kVoiceFrameSamples, int16_t value = 1000) {
    std::vector<int16_t> samples(count, value);
    std::vector<uint8_t> bytes(kVoicePacketHeadBytes + count);
    VoiceChatBuildPacket(seq, speaking, samples.data(), count, bytes.data());
    SendBytes(port, bytes);
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

uint32_t Received() { return VoiceChatGetCounters().received; }

constexpr int16_t kTestValue = 1000;
constexpr int16_t kMarkerValue = -3000;

bool HeardValue(int16_t value) {
  const int16_t decoded = VoiceMuLawDecode(VoiceMuLawEncode(value));
  std::lock_guard<std::mutex> lock(g_heard_mutex);
  for (int16_t s : g_heard)
    if (s == decoded) return true;
  return false;
}

// Sends a marker packet (always newer) and waits until the link has played
// it: everything sent before it from the same socket has been handled then.
bool SendMarker(Sender& s, int port, uint32_t marker_seq) {
  s.Send(port, marker_seq, false, kVoiceFrameSamples, kMarkerValue);
  return WaitFor([] { return HeardValue(kMarkerValue); }, 10000);
}

// Sends one packet and reports whether the link took it.
bool Taken(Sender& s, int port, uint32_t seq, uint32_t marker_seq) {
  {
    std::lock_guard<std::mutex> lock(g_heard_mutex);
    g_heard.clear();
  }
  s.Send(port, seq, false);
  EXPECT_TRUE(SendMarker(s, port, marker_seq)) << "the marker never arrived";
  return HeardValue(kTestValue);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class VoiceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceChatInit();
    VoiceChatConfig cfg;
    cfg.enabled = true;
    VoiceChatSetConfig(cfg);
    VoiceChatUseTestMicrophoneForTest(true);
    VoiceChatSetPlaybackTapForTest(Heard);
    VoiceChatResetReferenceForTest(0);
    std::lock_guard<std::mutex> lock(g_heard_mutex);
    g_heard.clear();
  }
  void TearDown() override {
    VoiceChatSyncWithNetplay(false, "");
    VoiceChatStopP2P();
    VoiceChatSetPlaybackTapForTest(nullptr);
    VoiceChatUseTestMicrophoneForTest(false);
    VoiceChatSetConfig(VoiceChatConfig());
    VoiceChatInit();
  }
};

// Puts 20 ms of a tone into the test microphone per call.
struct ToneSource {
  double hz;
  size_t at = 0;
  void Put() {
    int16_t frame[kVoiceFrameSamples];
    for (size_t i = 0; i < kVoiceFrameSamples; ++i, ++at)
      frame[i] = static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * static_cast<double>(at) / 16000.0));
    VoiceChatPutTestMicrophoneForTest(frame, kVoiceFrameSamples);
  }
};

TEST_F(VoiceLinkTest, ToneFromTheMicrophoneComesOutOfThePlayback) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int port = TestFreeUdpPort();
  const VoiceChatCounters before = VoiceChatGetCounters();
  // The echo reference still holds the same tone from a game that has
  // stopped: it must not be taken for an echo of the voice.
  std::vector<int16_t> stale(2 * 4096);
  for (size_t i = 0; i < 4096; ++i)
    stale[2 * i] = stale[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(2 * kPi * 500 * i / 16000.0));
  VoiceChatFeedReferenceAudioAtRate(stale.data(), 4096, 16000.0);
  // The peer is this machine: the link hears its own packets.
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  EXPECT_TRUE(VoiceChatIsActive());
  EXPECT_STREQ(CoreGetToast(), "VOZ LIGADA COM O OUTRO JOGADOR");
  ToneSource tone{500};
  const bool heard = WaitFor(
      [&] {
        tone.Put();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return HeardCount() >= 16000;
      },
      60000);
  ASSERT_TRUE(heard) << "heard " << HeardCount() << " samples";
  EXPECT_NEAR(HeardFrequency(), 500.0, 25.0);
  const VoiceChatCounters after = VoiceChatGetCounters();
  EXPECT_GE(after.mic_frames - before.mic_frames, 50u);
  EXPECT_GE(after.sent - before.sent, 50u);
  EXPECT_GE(after.received - before.received, 50u);
  EXPECT_GE(after.peak, 7900);
  EXPECT_TRUE(VoiceChatIsLocalSpeaking());
  VoiceChatStopP2P();
  EXPECT_FALSE(VoiceChatIsActive());
  EXPECT_FALSE(VoiceChatIsLocalSpeaking());
  EXPECT_FALSE(VoiceChatIsPeerSpeaking());
}

TEST_F(VoiceLinkTest, OnlyThePeersAddressIsHeardFromAnyPort) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int port = TestFreeUdpPort();
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  Sender peer;  // 127.0.0.1, another port than the link's
  EXPECT_TRUE(Taken(peer, port, 10, 11));
  EXPECT_EQ(HeardCount(), 2 * kVoiceFrameSamples);

  Sender stranger(kTestLanAddressA);
  if (!stranger.bound()) GTEST_SKIP() << "no private LAN address to send from";
  const uint32_t before = Received();
  stranger.Send(port, 100, true);
  Taken(peer, port, 12, 13);
  EXPECT_EQ(Received() - before, 2u) << "the stranger's datagram was taken";
}

TEST_F(VoiceLinkTest, MalformedDuplicateAndOlderDatagramsAreDropped) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int port = TestFreeUdpPort();
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  Sender peer;
  EXPECT_TRUE(Taken(peer, port, 6, 7));
  EXPECT_FALSE(Taken(peer, port, 5, 8)) << "sequence 5 after 7";
  EXPECT_FALSE(Taken(peer, port, 8, 9)) << "a duplicate";
  std::vector<uint8_t> bytes(kVoicePacketHeadBytes + kVoiceFrameSamples);
  std::vector<int16_t> samples(kVoiceFrameSamples, 100);
  VoiceChatBuildPacket(50, true, samples.data(), kVoiceFrameSamples, bytes.data());
  bytes.push_back(0);  // one byte more than the count says
  {
    // The marker of the last check is still among the heard samples; the
    // wait below must see the new one.
    std::lock_guard<std::mutex> lock(g_heard_mutex);
    g_heard.clear();
  }
  const uint32_t before = Received();
  peer.SendBytes(port, bytes);
  peer.SendBytes(port, {'Q', 'V', 'C', '1'});
  ASSERT_TRUE(SendMarker(peer, port, 60));
  EXPECT_EQ(Received() - before, 1u);
  EXPECT_FALSE(VoiceChatIsPeerSpeaking()) << "the malformed speaking packet counted";
}

TEST_F(VoiceLinkTest, SequenceComparesAcrossTheWrapOfThirtyTwoBits) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int port = TestFreeUdpPort();
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  Sender peer;
  EXPECT_TRUE(Taken(peer, port, 0xFFFFFFFEu, 0xFFFFFFFFu));
  EXPECT_TRUE(Taken(peer, port, 1, 2)) << "1 after 0xFFFFFFFF is newer";
  // A new link takes whatever comes first.
  VoiceChatStopP2P();
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  EXPECT_TRUE(Taken(peer, port, 0, 1));
}

TEST_F(VoiceLinkTest, PeerSpeaksUntilThreeHundredMillisecondsAfterItsLastSpeakingPacket) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int port = TestFreeUdpPort();
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  Sender peer;
  ASSERT_TRUE(Taken(peer, port, 1, 2));
  EXPECT_FALSE(VoiceChatIsPeerSpeaking()) << "packets without the speaking bit";
  peer.Send(port, 3, true);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(VoiceChatIsPeerSpeaking, 30000));
  // Still speaking a while later, silent once 300 ms have passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto waited = std::chrono::steady_clock::now() - sent;
  if (waited < std::chrono::milliseconds(250)) EXPECT_TRUE(VoiceChatIsPeerSpeaking());
  EXPECT_TRUE(WaitFor([] { return !VoiceChatIsPeerSpeaking(); }, 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(295));
}

TEST_F(VoiceLinkTest, FailedStartLeavesNothingOpen) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  CoreSetToast("", 0);  // the log the toast goes to stays open from here on
  const int fds = OpenDescriptors();
  EXPECT_FALSE(VoiceChatStartP2P(nullptr, 5000));
  EXPECT_FALSE(VoiceChatStartP2P("", 5000));
  EXPECT_FALSE(VoiceChatStartP2P("300.1.2.3", 5000));
  EXPECT_FALSE(VoiceChatStartP2P("peer.example", 5000));
  // The port is taken (no address reuse).
  const int port = TestFreeUdpPort();
  const int holder = TestBindUdpAnyAddress(port);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(VoiceChatStartP2P("127.0.0.1", port));
  EXPECT_FALSE(VoiceChatIsActive());
  EXPECT_STREQ(CoreGetToast(), "") << "a failed start shows no toast";
  close(holder);
  EXPECT_EQ(OpenDescriptors(), fds);
  // Once the port is free the same start works, and a second start while
  // running reports the running link.
  ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", port));
  EXPECT_TRUE(VoiceChatStartP2P("10.1.2.3", port));
  VoiceChatStopP2P();
  // Stopping released the port.
  const int again = TestBindUdpAnyAddress(port);
  EXPECT_GE(again, 0);
  close(again);
}

TEST_F(VoiceLinkTest, SyncFollowsNetplayAndDoesNotRetryAFailedStartEveryFrame) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  VoiceChatSetEnabled(false);
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive()) << "voice is switched off";
  VoiceChatSetEnabled(true);
  VoiceChatSyncWithNetplay(true, "");
  EXPECT_FALSE(VoiceChatIsActive()) << "a relayed session has no peer address";
  VoiceChatSyncWithNetplay(false, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive());

  // The voice port is taken: the start fails and is not tried again at once.
  const int holder = TestBindUdpAnyAddress(kVoicePort);
  ASSERT_GE(holder, 0);
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive());
  close(holder);
  for (int frame = 0; frame < 10; ++frame) VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive()) << "a failed start was retried on the next frame";

  // A session that ends forgets the failure; the next one starts at once.
  VoiceChatSyncWithNetplay(false, "");
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_TRUE(VoiceChatIsActive());
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_TRUE(VoiceChatIsActive());
  // Switching voice off stops the link at the next frame.
  VoiceChatSetEnabled(false);
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive());
  VoiceChatSetEnabled(true);
  VoiceChatSyncWithNetplay(true, "127.0.0.1");
  EXPECT_TRUE(VoiceChatIsActive());
  VoiceChatSyncWithNetplay(false, "127.0.0.1");
  EXPECT_FALSE(VoiceChatIsActive());
}

// ---- Two processes in two namespaces ---------------------------------------------

constexpr const char* kPeerDirEnv = "QUINDRAL_VOICE_PEER_DIR";
constexpr const char* kParentAddress = "10.78.0.1";
constexpr const char* kChildAddress = "10.78.0.2";

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs one side: puts its tone into the microphone until it has heard a
// second of the other side and the other side says it has too.
void RunSide(const std::string& dir, const char* peer, double hz, const char* mine, const char* theirs) {
  ASSERT_TRUE(VoiceChatStartP2P(peer, kVoicePort));
  ToneSource tone{hz};
  const bool done = WaitFor(
      [&] {
        tone.Put();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (HeardCount() >= 16000 && !FileExists(dir + "/" + mine)) TestWriteFile(dir + "/" + mine, "1");
        return FileExists(dir + "/" + mine) && FileExists(dir + "/" + theirs);
      },
      30000);
  VoiceChatStopP2P();
  EXPECT_TRUE(done) << "heard " << HeardCount() << " samples";
}

TEST_F(VoiceLinkTest, ToneCrossesBetweenTwoProcessesInTwoNamespaces) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const std::string dir = TestWorkDir();
  // The child is this same test program, running only its side below, in a
  // namespace of its own (entered at its start).
  TestProcessSpec child;
  child.exec_path = "/proc/self/exe";
  child.argv = {"tests_social", "--gtest_filter=VoicePeerProcess.OtherSide"};
  child.env = {{kPeerDirEnv, dir}};
  const std::string out_path = dir + "/child.out";
  child.output_path = out_path;
  const pid_t pid = TestStartProcess(child);
  ASSERT_GT(pid, 0);
  auto reap = [&](bool kill_first) {
    if (kill_first) TestKillProcess(pid);
    int status = 0;
    return !kill_first && TestWaitProcess(pid, -1, &status) ? TestExitCode(status) : -1;
  };
  // Its answer, once written whole: the file exists a moment before its text
  // does, and a child read in that moment is not one without a namespace.
  if (!WaitFor([&] { return !TestReadFile(dir + "/child_ready").empty(); }, 20000)) {
    reap(true);
    FAIL() << "the child did not start: " << TestReadFile(out_path);
  }
  const std::string ready = TestReadFile(dir + "/child_ready");
  if (ready != "ok") {
    reap(true);
    GTEST_SKIP() << "the child got no namespace of its own: " << ready;
  }
  std::string why;
  // Names of their own per run: a pair whose child has gone lingers a moment
  // while the kernel takes the child's namespace down.
  if (!TestLinkToProcessNetwork(pid, ("qva" + std::to_string(pid)).c_str(), "10.78.0.1/24",
                                ("qvb" + std::to_string(pid)).c_str(), &why)) {
    reap(true);
    GTEST_SKIP() << why;
  }
  TestWriteFile(dir + "/link_ready", "1");
  RunSide(dir, kChildAddress, 500.0, "parent_done", "child_done");
  EXPECT_EQ(reap(false), 0) << TestReadFile(out_path);
  EXPECT_NEAR(HeardFrequency(), 1200.0, 60.0) << "the parent heard another tone";
  const double child_heard = std::atof(TestReadFile(dir + "/child_heard").c_str());
  EXPECT_NEAR(child_heard, 500.0, 25.0) << "the child heard another tone";
}

// The child's side of the test above; skipped in an ordinary run.
class VoicePeerProcess : public VoiceLinkTest {};

TEST_F(VoicePeerProcess, OtherSide) {
  const char* dir_env = getenv(kPeerDirEnv);
  if (!dir_env) GTEST_SKIP() << "runs only as the other process of a two-process test";
  const std::string dir = dir_env;
  TestWriteFile(dir + "/child_ready", TestInPrivateNetwork() ? "ok" : "no: " + TestPrivateNetworkError());
  ASSERT_TRUE(TestInPrivateNetwork());
  ASSERT_TRUE(WaitFor([&] { return FileExists(dir + "/link_ready"); }, 20000));
  ASSERT_TRUE(TestConfigureArrivingInterface(("qvb" + std::to_string(getpid())).c_str(), "10.78.0.2/24", 5000));
  RunSide(dir, kParentAddress, 1200.0, "child_done", "parent_done");
  TestWriteFile(dir + "/child_heard", std::to_string(HeardFrequency()));
}

}  // namespace
