// End to end under Xvfb with a window manager (openbox, started here: bare
// Xvfb ignores minimise requests): a port chosen in the real program's menu
// is downloaded from a fake code host, installed and started; the main
// window is minimised and the loop sleeps 30 ms per iteration while it runs;
// when it exits the window comes back with the menu. The port itself lists
// the descriptors it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "ports/port_catalog.h"
#include "support/display_support.h"
#include "support/fake_https.h"
#include "tests/ports/port_test_program.h"

namespace fs = std::filesystem;

namespace {

class PortLaunchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v xdotool && command -v import && command -v openbox && command -v xprop", nullptr) != 0)
      GTEST_SKIP() << "xdotool, ImageMagick, openbox or xprop missing";
    ASSERT_FALSE(PortTestProgramPath().empty()) << "the test program did not compile";
    TestProcessSpec wm;
    wm.argv = {"openbox"};
    wm_ = TestStartProcess(wm);
    ASSERT_GT(wm_, 0);
    // The manager is ready once it announces itself on the root window.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      std::string out;
      ready = TestRunCommand("xprop -root _NET_SUPPORTING_WM_CHECK", &out) == 0 && out.find("window id") != std::string::npos;
      if (!ready) TestSleepMs(100);
    }
    ASSERT_TRUE(ready) << "openbox did not start";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(inst_ + "/ports/Game/hold", ec);
    TestKillProgram(&pid_);
    // Asked first, so that it hands the screen back as a manager does.
    if (wm_ > 0 && (kill(wm_, SIGTERM) != 0 || !TestWaitProcess(wm_, 30000))) TestKillProcess(wm_);
  }
  std::string WindowState() {
    std::string out;
    TestRunCommand("xprop -id " + window_ + " WM_STATE", &out);
    return out;
  }
  // Polls pred until it holds or limit_ms of wall time have passed (a
  // screen read takes a while itself).
  bool WaitFor(const std::function<bool()>& pred, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      TestSleepMs(100);
    }
    return pred();
  }
  std::string Rows() {
    std::string text;
    for (const std::string& row : TestReadMenuRows(window_, TestWorkDir())) text += "|" + row + "|\n";
    return text;
  }

  pid_t wm_ = -1, pid_ = -1;
  std::string inst_, window_;
};

TEST_F(PortLaunchWindow, APortFromTheMenuRunsWhileTheWindowIsMinimisedAndTheMenuComesBack) {
  FakeHttpsServer server;
  ASSERT_TRUE(server.ok());
  server.PointRemoteServicesHere();
  // The package holds the program and a "hold" file: the port stays until
  // the test removes it.
  const std::string src = TestWorkDir() + "/pkg/Game-1.0";
  fs::create_directories(src);
  fs::copy_file(PortTestProgramPath(), src + "/game");
  TestWriteFile(src + "/hold", "");
  ASSERT_TRUE(PortTestPack(TestWorkDir() + "/game.tar.gz", TestWorkDir() + "/pkg"));
  server.RouteFile("GET", "/dl/Game-Linux-x86_64.tar.gz", 200, TestWorkDir() + "/game.tar.gz");
  server.Route("GET", "/repos/owner/game/releases/latest", 200,
               FakeGithubReleaseJson("v1", {{"Game-Linux-x86_64.tar.gz", server.Url("/dl/Game-Linux-x86_64.tar.gz")}}));

  inst_ = TestWorkDir() + "/inst";
  TestInstallProgram(inst_);
  fs::create_directories(inst_ + "/roms");
  PortCatalog catalog;
  catalog.catalog_version = 100000;
  catalog.ports.push_back(PortTestEntry("Game", "owner/game"));
  TestWriteFile(inst_ + "/Config/ports_cache.json", PortCatalogToJson(catalog));

  window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
  ASSERT_FALSE(window_.empty()) << TestReadFile(TestWorkDir() + "/out.log");

  // The systems list: Favorites, Recent Games, then the ports (no core is
  // installed); the ports page opens on its first port.
  TestSendKeys(window_, "Down Down Return");
  std::string rows;
  ASSERT_TRUE(WaitFor([&] { return (rows = Rows()).find(" Game|") != std::string::npos; }, 30000)) << rows;
  TestSendKeys(window_, "Return");

  const std::string report = inst_ + "/ports/Game/port_report.txt";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(report); }, 30000)) << TestReadFile(inst_ + "/quindral.log") << Rows();
  EXPECT_TRUE(WaitFor([&] { return WindowState().find("Iconic") != std::string::npos; }, 30000)) << WindowState();

  // While the port runs the main thread sleeps 30 ms per iteration: its
  // sleeps are traced until 20 have been seen (a loaded machine runs the
  // loop less often, never more). Where tracing another process is not
  // allowed (a container without ptrace) this part is left to the
  // in-process pacing test.
  const std::string trace_file = TestWorkDir() + "/sleeps.txt";
  int sleeps = 0, of_30ms = 0;
  std::string text;
  auto count = [&] {
    text = TestReadFile(trace_file);
    sleeps = of_30ms = 0;
    for (size_t at = 0; (at = text.find("nanosleep(", at)) != std::string::npos; ++at) {
      ++sleeps;
      const size_t end = text.find('\n', at);
      of_30ms += text.substr(at, end - at).find("tv_nsec=30000000") != std::string::npos;
    }
  };
  TestProcessSpec strace;
  strace.argv = {"strace", "-qq", "-p", std::to_string(pid_), "-e", "trace=nanosleep,clock_nanosleep", "-o",
                 trace_file};
  strace.output_path = TestWorkDir() + "/strace.out";
  const auto traced_from = std::chrono::steady_clock::now();
  const pid_t tracer = TestStartProcess(strace);
  ASSERT_GT(tracer, 0);
  bool tracer_ended = false;  // it could not follow the program
  TestWaitFor(
      [&] {
        count();
        return sleeps >= 20 || (tracer_ended = TestWaitProcess(tracer, 0));
      },
      60000);
  const double traced_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - traced_from).count();
  if (!tracer_ended && (kill(tracer, SIGINT) != 0 || !TestWaitProcess(tracer, 30000))) TestKillProcess(tracer);
  count();
  if (sleeps > 0) {
    EXPECT_GE(of_30ms, 15) << text;
    EXPECT_LE(of_30ms, traced_ms / 30 + 10) << "slept 30 ms more often than every 30 ms\n" << text;
    EXPECT_GE(of_30ms * 10, sleeps * 8) << text;
  } else {
    const std::string trace = TestReadFile(TestWorkDir() + "/strace.out");
    printf("pacing not traced here (strace could not follow the program): %s\n", trace.c_str());
  }

  EXPECT_EQ(TestReadFile(report).find("fd=3"), std::string::npos) << TestReadFile(report);
  EXPECT_NE(TestReadFile(report).find("fd=0\nfd=1\nfd=2\n"), std::string::npos) << TestReadFile(report);

  fs::remove(inst_ + "/ports/Game/hold");
  EXPECT_TRUE(WaitFor([&] { return WindowState().find("Normal") != std::string::npos; }, 30000)) << WindowState();
  EXPECT_TRUE(WaitFor([&] { return (rows = Rows()).find(" Game|") != std::string::npos; }, 30000)) << rows;
}

}  // namespace
