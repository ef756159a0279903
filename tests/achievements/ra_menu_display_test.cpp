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

  bool WaitForRows(const std::vector<std::string>& expected, std::string* seen) {
    for (int waited = 0; waited < 10000; waited += 300) {
      const std::vector<std::string> rows = TestReadMenuRows(window_, TestWorkDir());
      seen->clear();
      for (const std::string& row : rows) *seen += "|" + row + "|\n";
      bool same = rows.size() >= expected.size();
      for (size_t i = 0; same && i < expected.size(); ++i) same = rows[i] == expected[i];
      if (same) return true;
      TestSleepMs(300);
    }
    return false;
  }

  std::string window_;
  pid_t pid_ = -1;
};

TEST_F(RaMenuWalk, AnUnlockShowsOnTheInGameRowTheListAndTheAccountPage) {
  if (TestRunCommand("command -v xdotool && command -v import", nullptr) != 0)
    GTEST_SKIP() << "xdotool or ImageMagick missing";
  const std::string inst = TestWorkDir() + "/inst";
  std::string why;
  if (!TestInstallProgramWithNestopia(inst, &why)) GTEST_SKIP() << why;
  const std::string rom = inst + "/roms/NES/counter.nes";
  fs::create_directories(inst + "/roms/NES");
  fs::copy_file(NesFixturePath("counter"), rom);
  char hash[33] = "";
  rc_hash_generate_from_file(hash, RC_CONSOLE_NINTENDO, rom.c_str());

  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  const FakeAchievementsService service = RaFakeService(hash);
  site.RouteAchievements("/dorequest.php", service);
  TestWriteFile(inst + "/Config/retroachievements.cfg", "username=ana\npassword=" + service.password + "\n");

  const std::string log = TestWorkDir() + "/out.log";
  pid_ = TestLaunchProgram(inst + "/Quindral", {"roms/NES/counter.nes"}, inst, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
  ASSERT_GT(pid_, 0);
  window_ = TestFindWindow("Quindral Emulador", 20000);
  ASSERT_FALSE(window_.empty()) << TestReadFile(log);

  for (int waited = 0; waited < 60000 && site.AchievementsRequests("awardachievement").empty(); waited += 200)
    TestSleepMs(200);
  ASSERT_FALSE(site.AchievementsRequests("awardachievement").empty()) << TestReadFile(inst + "/quindral.log");
  EXPECT_NE(TestReadFile(inst + "/quindral.log").find("[TOAST] CONQUISTA: Sixty frames"), std::string::npos);
  const std::string config = TestReadFile(inst + "/Config/retroachievements.cfg");
  EXPECT_NE(config.find("\npassword=\ntoken=" + service.token + "\n"), std::string::npos) << config;

  // The in-game menu: "c" jumps from the first row to the achievements row.
  TestSendKeys(window_, "F12");
  TestSendKeys(window_, "c");
  std::string seen;
  bool found = false;
  for (int waited = 0; waited < 8000 && !found; waited += 300) {
    for (const std::string& row : TestReadMenuRows(window_, TestWorkDir()))
      found |= row == TestMenuRowText("Conquistas", "1/2");
    if (!found) TestSleepMs(300);
  }
  EXPECT_TRUE(found) << "no achievements row with 1/2";
  TestSendKeys(window_, "Return");
  EXPECT_TRUE(WaitForRows({TestMenuRowText("Sixty frames", "OK 5"), TestMenuRowText("Never", "10 pts")}, &seen) ||
              WaitForRows({TestMenuRowText("Never", "10 pts"), TestMenuRowText("Sixty frames", "OK 5")}, &seen))
      << seen;

  // Back leads to Settings, on its About row; "r" twice passes Restore
  // Defaults and comes round to the account page's row.
  TestSendKeys(window_, "BackSpace");
  TestSendKeys(window_, "r r Return");
  EXPECT_TRUE(WaitForRows({TestMenuRowText("Usuario", "ana"), TestMenuRowText("Modo", "Softcore"),
                           TestMenuRowText("Conquistas", "1/2")},
                          &seen))
      << seen;
}

TEST_F(RaMenuWalk, HardcoreRefusesTheSaveStateKey) {
  if (TestRunCommand("command -v xdotool", nullptr) != 0) GTEST_SKIP() << "xdotool missing";
  const std::string inst = TestWorkDir() + "/inst";
  std::string why;
  if (!TestInstallProgramWithNestopia(inst, &why)) GTEST_SKIP() << why;
  fs::create_directories(inst + "/roms/NES");
  fs::copy_file(NesFixturePath("counter"), inst + "/roms/NES/counter.nes");
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  const FakeAchievementsService service = RaFakeService("");
  site.RouteAchievements("/dorequest.php", service);
  TestWriteFile(inst + "/Config/retroachievements.cfg", "username=ana\ntoken=" + service.token + "\nhardcore=1\n");

  const std::string log = TestWorkDir() + "/out.log";
  pid_ = TestLaunchProgram(inst + "/Quindral", {"roms/NES/counter.nes"}, inst, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
  ASSERT_GT(pid_, 0);
  window_ = TestFindWindow("Quindral Emulador", 20000);
  ASSERT_FALSE(window_.empty()) << TestReadFile(log);
  const std::string app_log = inst + "/quindral.log";
  for (int waited = 0; waited < 30000; waited += 200) {
    if (TestReadFile(app_log).find("[TOAST] RETROACHIEVEMENTS CONECTADO") != std::string::npos) break;
    TestSleepMs(200);
  }
  ASSERT_NE(TestReadFile(app_log).find("[TOAST] RETROACHIEVEMENTS CONECTADO"), std::string::npos)
      << TestReadFile(app_log);
  TestSendKeys(window_, "F2");
  for (int waited = 0; waited < 5000; waited += 200) {
    if (TestReadFile(app_log).find("[TOAST] SAVESTATE BLOQUEADO (RA HARDCORE)") != std::string::npos) break;
    TestSleepMs(200);
  }
  EXPECT_NE(TestReadFile(app_log).find("[TOAST] SAVESTATE BLOQUEADO (RA HARDCORE)"), std::string::npos)
      << TestReadFile(app_log);
  EXPECT_FALSE(fs::exists(inst + "/saves/NES/counter.state0")) << "no state may be written in hardcore mode";
}

}  // namespace
