// End to end under Xvfb, as a user meets achievements: the real program,
// configured with a user name and a password and pointed at the fake
// service, logs in, runs the cc65 counter program on Debian's Nestopia,
// unlocks the achievement watching its frame counter, and shows it on the
// menu's in-game row, on the achievement list and on the account page, all
// read back from the screen; and in hardcore mode its save-state key is
// refused.
#include <gtest/gtest.h>

#include <rc_hash.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/fake_https.h"
#include "tests/achievements/ra_fixture.h"

namespace fs = std::filesystem;

namespace {

class RaMenuWalk : public ::testing::Test {
 protected:
  void TearDown() override { TestKillProgram(&pid_); }

  // Installs the program with Nestopia and the counter program, points it at
  // the fake service, writes its achievements configuration and starts it
  // on the game. False (with the reason in *why) to skip.
  bool Launch(const FakeAchievementsService& service, const std::string& config, std::string* why) {
    if (!TestHasWindowTools()) {
      *why = "xdotool or ImageMagick missing";
      return false;
    }
    if (!TestInstallProgramWithNestopia(inst_, why)) return false;
    fs::create_directories(inst_ + "/roms/NES");
    fs::copy_file(NesFixturePath("counter"), inst_ + "/roms/NES/counter.nes");
    EXPECT_TRUE(site_.ok());
    site_.PointRemoteServicesHere();
    site_.RouteAchievements("/dorequest.php", service);
    TestWriteFile(inst_ + "/Config/retroachievements.cfg", config);
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {"roms/NES/counter.nes"}, inst_, TestWorkDir() + "/home",
                             {{"SDL_AUDIO_DRIVER", "dummy"}}, TestWorkDir() + "/out.log");
    window_ = pid_ > 0 ? TestFindWindow("Quindral Emulador", kTestWindowWaitMs) : "";
    return true;
  }

  std::string AppLog() { return TestReadFile(inst_ + "/quindral.log"); }

  // Waits up to wait_ms for text in the program's log.
  bool WaitForLog(const std::string& text, int wait_ms) {
    return TestWaitForFileText(inst_ + "/quindral.log", text, wait_ms);
  }

  const std::string inst_ = TestWorkDir() + "/inst";
  FakeHttpsServer site_;
  std::string window_;
  pid_t pid_ = -1;
};

TEST_F(RaMenuWalk, AnUnlockShowsOnTheInGameRowTheListAndTheAccountPage) {
  char hash[33] = "";
  rc_hash_generate_from_file(hash, RC_CONSOLE_NINTENDO, NesFixturePath("counter").c_str());
  const FakeAchievementsService service = RaFakeService(hash);
  std::string why;
  if (!Launch(service, "username=ana\npassword=" + service.password + "\n", &why)) GTEST_SKIP() << why;
  ASSERT_FALSE(window_.empty()) << TestReadFile(TestWorkDir() + "/out.log");

  TestWaitFor([&] { return !site_.AchievementsRequests("awardachievement").empty(); }, 90000, 200);
  ASSERT_FALSE(site_.AchievementsRequests("awardachievement").empty()) << AppLog();
  EXPECT_NE(AppLog().find("[TOAST] CONQUISTA: Sixty frames"), std::string::npos);
  const std::string config = TestReadFile(inst_ + "/Config/retroachievements.cfg");
  EXPECT_NE(config.find("\npassword=\ntoken=" + service.token + "\n"), std::string::npos) << config;

  // The in-game menu: "c" jumps from the first row to the achievements row.
  TestSendKeys(window_, "F12");
  TestSendKeys(window_, "c");
  std::string seen;
  const bool found = TestWaitFor(
      [&] {
        for (const std::string& row : TestReadMenuRows(window_, TestWorkDir()))
          if (row == TestMenuRowText("Conquistas", "1/2")) return true;
        return false;
      },
      30000, 300);
  EXPECT_TRUE(found) << "no achievements row with 1/2";
  TestSendKeys(window_, "Return");
  EXPECT_TRUE(
      TestWaitForMenuRows(window_, {TestMenuRowText("Sixty frames", "OK 5"), TestMenuRowText("Never", "10 pts")},
                          &seen) ||
      TestWaitForMenuRows(window_, {TestMenuRowText("Never", "10 pts"), TestMenuRowText("Sixty frames", "OK 5")},
                          &seen))
      << seen;

  // Back leads to Settings, on its About row; "r" twice passes Restore
  // Defaults and comes round to the account page's row.
  TestSendKeys(window_, "BackSpace");
  TestSendKeys(window_, "r r Return");
  EXPECT_TRUE(TestWaitForMenuRows(window_,
                                  {TestMenuRowText("Usuario", "ana"), TestMenuRowText("Modo", "Softcore"),
                                   TestMenuRowText("Conquistas", "1/2")},
                                  &seen))
      << seen;
}

TEST_F(RaMenuWalk, HardcoreRefusesTheSaveStateKey) {
  const FakeAchievementsService service = RaFakeService("");
  std::string why;
  if (!Launch(service, "username=ana\ntoken=" + service.token + "\nhardcore=1\n", &why)) GTEST_SKIP() << why;
  ASSERT_FALSE(window_.empty()) << TestReadFile(TestWorkDir() + "/out.log");
  ASSERT_TRUE(WaitForLog("[TOAST] RETROACHIEVEMENTS CONECTADO", 30000)) << AppLog();
  // The save key acts only on a running game, which may start after the
  // login answered.
  ASSERT_TRUE(WaitForLog("[INFO] [VIDEO] f=", 60000)) << AppLog();
  TestSendKeys(window_, "F2");
  EXPECT_TRUE(WaitForLog("[TOAST] SAVESTATE BLOQUEADO (RA HARDCORE)", 30000)) << AppLog();
  EXPECT_FALSE(fs::exists(inst_ + "/saves/NES/counter.state0")) << "no state may be written in hardcore mode";
}

}  // namespace
