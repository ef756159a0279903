// The real program given a game path that leads nowhere (or to a file no
// core takes) on its command line: one ERROR line with the path and the
// reason, the load-failure toast over the home menu, no load, and a normal
// quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/display_support.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  // Only the sleeps are counted, not the time done() takes, so the real wait can be longer than
  // timeout_ms.
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    TestSleepMs(20);
  }
  // One last look catches a condition that came true during the final sleep.
  return done();
}

TEST(MainGamePath, UnresolvedGamePathIsLoggedAndToasted) {
  struct Case {
    const char* what;
    const char* arg;
    const char* reason;
  };
  // The first two reasons are the system's own error texts; the third file exists and opens, so
  // its reason is the program's own.
  const Case cases[] = {
      {"missing file", "roms/NES/missing.nes", "No such file or directory"},
      {"symlink loop", "roms/NES/loop_a.nes", "Too many levels of symbolic links"},
      {"a file no core takes", "roms/NES/game.tar", "nenhum core para este tipo de arquivo"},
  };
  const std::string root = TestWorkDir();
  const std::string inst = root + "/inst";
  TestInstallProgram(inst);
  fs::create_directories(inst + "/roms/NES");
  // Each link names the other, so following either one never reaches a file.
  fs::create_symlink("loop_b.nes", inst + "/roms/NES/loop_a.nes");
  fs::create_symlink("loop_a.nes", inst + "/roms/NES/loop_b.nes");
  ASSERT_TRUE(TestWriteFile(inst + "/roms/NES/game.tar", "a tar is no game archive"));
  for (const Case& c : cases) {
    // The toast line of the previous case would otherwise end the wait below at once. On the first
    // pass there is no log, and remove just returns false.
    fs::remove(inst + "/quindral.log");
    pid_t pid = TestLaunchProgram(inst + "/Quindral", {c.arg}, inst, root + "/home",
                                  {{"SDL_VIDEO_DRIVER", "dummy"},
                                   {"SDL_AUDIO_DRIVER", "dummy"},
                                   {"SDL_RENDER_DRIVER", "software"}},
                                  root + "/out.log");
    ASSERT_GT(pid, 0);
    // The file is read afresh on each call, since the program is still writing to it.
    auto log = [&] { return TestReadFile(inst + "/quindral.log"); };
    const std::string error =
        std::string("[ERROR] [MAIN] jogo da linha de comando nao pode ser aberto: ") + c.arg + " (" + c.reason + ")";
    const bool logged = WaitFor([&] { return log().find("[TOAST] FALHA AO CARREGAR - VEJA quindral.log") !=
                                            std::string::npos; },
                                60000);
    const bool looping = WaitFor([&] { return TestReadFile(root + "/out.log").find("laco principal iniciado") !=
                                              std::string::npos; },
                                 60000);
    // The program is stopped before anything is asserted: a failed ASSERT leaves the test at once
    // and would leave it running.
    kill(pid, SIGTERM);
    const int status = TestWaitProgram(&pid, 60000);
    TestKillProgram(&pid);
    ASSERT_TRUE(logged) << c.what << ":\n" << log() << TestReadFile(root + "/out.log");
    const std::string text = log();
    EXPECT_NE(text.find(error), std::string::npos) << c.what << ":\n" << text;
    // Equal first and last positions mean a single occurrence. They are also equal when the line
    // is absent, which the check above rules out.
    EXPECT_EQ(text.find(error), text.rfind(error)) << c.what << ": logged more than once";
    EXPECT_EQ(text.find("[CoreRequestLoad]"), std::string::npos) << c.what << ": something was launched";
    EXPECT_TRUE(looping) << c.what << ": the main loop did not start";
    EXPECT_EQ(status, 0) << c.what;
  }
}

}  // namespace
