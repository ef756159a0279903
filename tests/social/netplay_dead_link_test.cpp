// Two processes, each in a network namespace of its own and joined by a veth
// pair, play the test core's game in lockstep; then the client's side of the
// link goes down, as a pulled cable: no FIN, no RST, just silence. The host's
// game, frozen waiting for the client's input, must run again on its own.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "social/netplay.h"
#include "support/net_namespace.h"
#include "tests/core/core_host_fixture.h"
#include "tests/social/netplay_test_util.h"

// The host listens on every interface.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeerDirEnv = "QUINDRAL_NETPLAY_PEER_DIR";
constexpr const char* kHostAddress = "10.79.0.1";
constexpr uint32_t kFramesInLockstep = 120;

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// The veth pair's names, after the child's pid (a pair whose child has gone
// lingers a moment while the kernel takes its namespace down).
std::string HostSide(int child) { return "qna" + std::to_string(child); }
std::string ClientSide(int child) { return "qnb" + std::to_string(child); }

class NetplayDeadLink : public CoreHostTest {
 protected:
  void TearDown() override {
    NetplayDisconnect();
    CoreHostTest::TearDown();
  }
};

TEST_F(NetplayDeadLink, HostGameRunsAgainWithin15sOfAPulledCable) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const std::string dir = TestWorkDir();
  StartGame();
  ASSERT_TRUE(NetplayStartHost(kNetplayPort));
  const std::string child_out = dir + "/child.out";
  const pid_t child = TestStartPeerProcess("NetplayDeadLinkPeer.ClientSide", kPeerDirEnv, dir, child_out);
  ASSERT_GT(child, 0);
  auto stop_child = [&] {
    kill(child, SIGKILL);
    TestReapChild(child);
  };
  // Its answer, once written whole (the file exists a moment before).
  if (!WaitUntil([&] { return !TestReadFile(dir + "/child_ready").empty(); }, 20000)) {
    stop_child();
    FAIL() << "the client process did not start: " << TestReadFile(child_out);
  }
  const std::string ready = TestReadFile(dir + "/child_ready");
  if (ready != "ok") {
    stop_child();
    GTEST_SKIP() << "the client process got no namespace of its own: " << ready;
  }
  std::string why;
  if (!TestLinkToProcessNetwork(child, HostSide(child).c_str(), "10.79.0.1/24", ClientSide(child).c_str(), &why)) {
    stop_child();
    GTEST_SKIP() << why;
  }
  TestWriteFile(dir + "/link_ready", "1");

  const bool in_lockstep = NetplayMainLoopUntil([] { return NetplayGetStats().frames >= kFramesInLockstep; }, 60);
  if (!in_lockstep) stop_child();
  ASSERT_TRUE(in_lockstep) << ReadLog() << "\n--- client ---\n" << TestReadFile(child_out);

  TestWriteFile(dir + "/cut", "1");
  const bool cut = NetplayMainLoopUntil([&] { return FileExists(dir + "/link_down"); }, 20);
  if (!cut) stop_child();
  ASSERT_TRUE(cut) << TestReadFile(child_out);
  const auto down = Clock::now();
  // The game waits for the client's input now; the system gives up on the
  // silent peer, the session ends and the game goes on with local input.
  const bool ended = NetplayMainLoopUntil([] { return NetplayGetState() == 0; }, 20);
  uint64_t frames = CoreGetVideoFrameCount();
  const bool runs = ended && NetplayMainLoopUntil([&] { return CoreGetVideoFrameCount() >= frames + 10; }, 20);
  const double seconds = NetplayTestSecondsSince(down);
  printf("the game ran again %.1f s after the link went down\n", seconds);
  TestWriteFile(dir + "/done", "1");
  EXPECT_TRUE(ended) << "still in the session " << seconds << " s after the cable was pulled";
  EXPECT_TRUE(runs) << "the game did not go on";
  EXPECT_LE(seconds, 15.0);
  EXPECT_TRUE(LogHas("[TOAST] NETPLAY: CONEXAO PERDIDA")) << ReadLog();
  EXPECT_EQ(TestReapChild(child), 0) << TestReadFile(child_out);
}

// The client's side of the test above, in the other process; skipped in an
// ordinary run.
class NetplayDeadLinkPeer : public NetplayDeadLink {};

TEST_F(NetplayDeadLinkPeer, ClientSide) {
  const char* dir_env = getenv(kPeerDirEnv);
  if (!dir_env) GTEST_SKIP() << "runs only as the other process of a two-process test";
  const std::string dir = dir_env;
  TestWriteFile(dir + "/child_ready", TestInPrivateNetwork() ? "ok" : "no: " + TestPrivateNetworkError());
  ASSERT_TRUE(TestInPrivateNetwork());
  ASSERT_TRUE(WaitUntil([&] { return FileExists(dir + "/link_ready"); }, 20000));
  const std::string link = ClientSide(getpid());
  ASSERT_TRUE(TestConfigureArrivingInterface(link.c_str(), "10.79.0.2/24", 5000));
  StartGame();
  // The link has just come up: a refused first dial is tried again.
  const bool connected = NetplayMainLoopUntil(
      [] {
        if (NetplayGetState() == 0) NetplayStartClient(kHostAddress, kNetplayPort);
        return NetplayGetState() == 3;
      },
      20);
  ASSERT_TRUE(connected) << ReadLog();
  ASSERT_TRUE(NetplayMainLoopUntil([&] { return FileExists(dir + "/cut"); }, 90)) << ReadLog();
  ASSERT_TRUE(TestSetLinkUp(link.c_str(), false));
  TestWriteFile(dir + "/link_down", "1");
  // This side's game goes on as well; the host says when it has seen enough.
  EXPECT_TRUE(NetplayMainLoopUntil([&] { return FileExists(dir + "/done"); }, 60));
}

}  // namespace
