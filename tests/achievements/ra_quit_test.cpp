// Quitting the real program while the achievements service is silent: the
// worker gets its short bound to finish the request it holds, then the
// request's curl is ended and the program exits, the lost request named in
// the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "achievements/ra_private.h"
#include "support/display_support.h"
#include "support/fake_https.h"

namespace fs = std::filesystem;

namespace {

TEST(RaQuit, ASilentServiceHoldsUpQuittingForAtMostTheShortBound) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  // The service takes the connection and never answers.
  site.Route("*", "/dorequest.php", 200, "{\"Success\":true}");
  site.RouteDelay("*", "/dorequest.php", 600000);
  const std::string inst = TestWorkDir() + "/inst";
  TestInstallProgram(inst);
  ASSERT_TRUE(TestWriteFile(inst + "/Config/retroachievements.cfg", "username=ana\ntoken=tok-ana-7731\n"));
  pid_t pid = TestLaunchProgram(inst + "/Quindral", {}, inst, TestWorkDir() + "/home",
                                {{"SDL_VIDEO_DRIVER", "dummy"},
                                 {"SDL_AUDIO_DRIVER", "dummy"},
                                 {"SDL_RENDER_DRIVER", "software"}},
                                TestWorkDir() + "/out.log");
  ASSERT_GT(pid, 0);
  const bool asked = site.WaitForRequests(1, 30000);
  if (!asked) TestKillProgram(&pid);
  ASSERT_TRUE(asked) << TestReadFile(TestWorkDir() + "/out.log");

  const auto quit = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  const int status = TestWaitProgram(&pid, 60000);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit).count();
  TestKillProgram(&pid);
  EXPECT_EQ(status, 0) << TestReadFile(TestWorkDir() + "/out.log");
  // The exit's own bound is 2 s; curl would give up on the service only after
  // its 30 s. Anything well under that is the bound at work, however loaded
  // the machine; the log line below says the request was given up, not done.
  EXPECT_LT(took, 20000) << "quitting waited for the silent service";
  // How long the user waits is the worker's shut-down wait: a wall clock on a
  // loaded machine cannot tell 2 s from 10, the wait itself can.
  EXPECT_LE(kRaHttpShutdownWaitMs, 2000) << "quitting may wait up to that long for a silent service";
  const std::string log = TestReadFile(inst + "/quindral.log");
  EXPECT_NE(log.find("[INFO] [RA] pedido ao servico perdido no encerramento: r=login2"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-ana-7731"), std::string::npos) << "the token never reaches the log";
}

}  // namespace
