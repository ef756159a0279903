// End to end under Xvfb: with a NES game running on Debian's Nestopia, the
// user opens the menu, goes to the update page, checks, downloads and picks
// "Restart Now" with the keyboard alone. The game's battery save must be on
// disk before the new program starts, and the new program replaces the old
// one in the same process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/fake_https.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

class UpdateFromMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    if (!fs::exists(NesFixturePath("battery"))) GTEST_SKIP() << "the NES fixtures were not built (cc65)";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/nes");
    fs::copy_file(NesFixturePath("battery"), inst_ + "/roms/nes/battery.nes");
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log") + TestReadFile(inst_ + "/quindral.log"); }

  // Waits until a row on screen reads as row; the rows seen last in *seen.
  bool WaitForRow(const std::string& row, std::string* seen) {
    return TestWaitFor(
        [&] {
          const std::vector<std::string> rows = TestReadMenuRows(window_, TestWorkDir());
          seen->clear();
          for (const std::string& r : rows) *seen += "|" + r + "|\n";
          for (const std::string& r : rows)
            if (r == row) return true;
          return false;
        },
        30000, 300);
  }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(UpdateFromMenu, RestartNowWritesTheBatterySaveBeforeTheNewProgramStarts) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  // The "new version" records, the moment it starts, its process id and the
  // battery save it finds next to it, then ends (padded past the 1 KiB a
  // download without a size must exceed).
  const std::string new_program =
      "#!/bin/sh\n"
      "d=$(dirname \"$0\")\n"
      "for f in \"$d\"/saves/*/battery.srm; do [ -f \"$f\" ] && cp \"$f\" \"$d/srm-at-restart\"; done\n"
      "echo \"pid=$$ args=$#\" > \"$d/restarted.tmp\" && mv \"$d/restarted.tmp\" \"$d/restarted\"\n"
      "exit 0\n" +
      std::string(1100, '#') + "\n";
  ASSERT_TRUE(TestWriteFile("new-program", new_program));
  std::string sum;
  ASSERT_EQ(TestRunCommand("sha256sum new-program", &sum), 0);
  site.Route("GET", "/releases/Quindral", 200, new_program);
  site.Route("GET", "/downloads/version.json", 200,
             "{\n  \"version\": \"0.990\",\n  \"notes\": \"Teste\",\n  \"linux_bin_url\": \"" +
                 site.Url("/releases/Quindral") + "\",\n  \"linux_bin_sha256\": \"" + sum.substr(0, 64) + "\"\n}\n");

  // The environment carries the fake site's address and CA to the program.
  pid_ = TestLaunchProgram(inst_ + "/Quindral", {"roms/nes/battery.nes"}, inst_, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, TestWorkDir() + "/out.log");
  ASSERT_GT(pid_, 0);
  const pid_t original = pid_;
  window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
  // The game is loaded: its first frame, which writes the battery RAM,
  // follows at once, seconds before the menu walk below can stop it.
  ASSERT_TRUE(TestWaitFor([&] { return Log().find("[AV] geom=") != std::string::npos; }, 60000)) << Log();
  ASSERT_TRUE(TestWaitForFileText(TestWorkDir() + "/out.log", "laco principal iniciado", 60000)) << Log();

  // In-game menu, "Browse Systems", then the systems page's update row (the
  // one above "Exit"); entering it starts the check.
  TestSendKeys(window_, "F12");
  std::string seen;
  ASSERT_TRUE(WaitForRow(TestMenuRowText("Navegar Sistemas", ">"), &seen)) << "no in-game menu\n" << seen << Log();
  TestSendKeys(window_, "Home Down Return");
  TestSendKeys(window_, "End Up Return");
  ASSERT_TRUE(WaitForRow(TestMenuRowText("Baixar e Atualizar", ">"), &seen)) << seen << Log();
  EXPECT_TRUE(WaitForRow(TestMenuRowText("Versao Remota", "v0.990"), &seen)) << seen;
  EXPECT_TRUE(fs::exists(inst_ + "/cores/nes.so"));

  // "Download & Update" is the row above "Back".
  TestSendKeys(window_, "End Up Return");
  ASSERT_TRUE(WaitForRow(TestMenuRowText("Reiniciar Agora", ">"), &seen)) << seen << Log();
  EXPECT_FALSE(fs::exists(inst_ + "/restarted"));
  const auto saves = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(inst_ + "/saves", ec))
      if (entry.path().filename() == "battery.srm") found.push_back(entry.path().string());
    return found;
  };
  // A battery save changed during play is also written every 10 s, so one
  // may be on disk already: gone, it must come back, whole, with the restart.
  for (const std::string& path : saves()) fs::remove(path);

  TestSendKeys(window_, "End Up Return");
  // The same process becomes the new program, which ends by itself.
  EXPECT_EQ(TestWaitProgram(&pid_, 30000), 0) << Log();
  const std::string marker = TestReadFile(inst_ + "/restarted");
  EXPECT_EQ(marker, "pid=" + std::to_string(original) + " args=0\n") << Log();

  // The battery save was on disk, whole, when the new program started.
  const std::string at_restart = TestReadFile(inst_ + "/srm-at-restart");
  ASSERT_GE(at_restart.size(), 5u) << "no battery save when the new program started; log:\n" << Log();
  EXPECT_EQ(at_restart[0], 1) << "boot count";
  EXPECT_EQ(at_restart.substr(1, 4), "QBAT");
  const std::vector<std::string> written = saves();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(TestReadFile(written[0]), at_restart);

  // The old program is kept beside the new one, which now answers for it.
  EXPECT_TRUE(fs::exists(inst_ + "/Quindral.old"));
  EXPECT_EQ(TestReadFile(inst_ + "/Quindral"), new_program);
  EXPECT_NE(Log().find("atualizacao aplicada, reiniciando em " + inst_ + "/Quindral"), std::string::npos) << Log();
}

}  // namespace
