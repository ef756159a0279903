// End to end under Xvfb: the real program started with a zipped cc65 NES
// program from "roms/NES" (a folder whose name the archive keyword chain
// knows) unpacks it into "cache/<stem>" with the real unzip, runs the inner
// ".nes" with Debian's nestopia and shows its picture; a zip holding no game
// tells the user so (and the log why), shows nothing of a game and leaves
// nothing under "cache/".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class ZippedGameLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v ca65 && command -v ld65 && command -v zip", nullptr) != 0)
      GTEST_SKIP() << "cc65 or zip not installed";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/NES");
    const std::string fixtures = TestSourceDir() + "/tests/fixtures/nes";
    const std::string src = TestWorkDir() + "/src";
    fs::create_directories(src);
    std::string out;
    ASSERT_EQ(TestRunCommand("ca65 -o '" + src + "/tiny.o' '" + fixtures + "/tiny.s' && ld65 -C '" + fixtures +
                                 "/tiny.cfg' -o '" + src + "/Tiny Game.nes' '" + src + "/tiny.o' && cd '" + src +
                                 "' && echo notes > readme.txt && zip -q '" + inst_ +
                                 "/roms/NES/Tiny Game.zip' readme.txt 'Tiny Game.nes' && zip -q '" + inst_ +
                                 "/roms/NES/Empty.zip' readme.txt",
                             &out),
              0)
        << out;
  }
  void TearDown() override { TestKillProgram(&pid_); }

  void Start(const std::string& game) {
    log_ = TestWorkDir() + "/out.log";
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {game}, inst_, TestWorkDir() + "/home",
                             {{"SDL_AUDIO_DRIVER", "dummy"}}, log_);
    ASSERT_GE(pid_, 0);
    window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << TestReadFile(log_);
  }

  // Light-blue points among nine spread over the window's middle.
  int BluePoints(const char* name) {
    const TestWindowRect win = TestWindowGeometry(window_);
    const TestShot shot = TestScreenshot(TestWorkDir(), name);
    if (!shot.Valid() || win.w <= 0) return -1;
    int blue = 0;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) blue += TestIsLightBlue(shot.At(win.x + win.w * i / 4, win.y + win.h * j / 4));
    }
    return blue;
  }

  std::string inst_, window_, log_;
  pid_t pid_ = -1;
};

TEST_F(ZippedGameLaunch, ZippedNesProgramRunsWithNestopiaAndShowsItsPicture) {
  ASSERT_NO_FATAL_FAILURE(Start("roms/NES/Tiny Game.zip"));
  int blue = 0;
  TestWaitFor(
      [&] {
        blue = BluePoints("zipped");
        return blue == 9;
      },
      60000, 200);
  EXPECT_EQ(blue, 9) << "the game's light-blue backdrop fills the window; log:\n" << TestReadFile(log_);
  EXPECT_TRUE(fs::is_regular_file(inst_ + "/cache/Tiny Game/Tiny Game.nes"));
  EXPECT_TRUE(fs::exists(inst_ + "/roms/NES/Tiny Game.zip")) << "the archive itself is left alone";
}

TEST_F(ZippedGameLaunch, ZipWithoutAGameShowsNoGame) {
  ASSERT_NO_FATAL_FAILURE(Start("roms/NES/Empty.zip"));
  const std::string app_log = inst_ + "/quindral.log";
  EXPECT_TRUE(TestWaitForFileText(app_log, "[TOAST]", 60000)) << TestReadFile(app_log);
  EXPECT_NE(TestReadFile(app_log).find("[INFO] [TOAST] ARQUIVO SEM JOGO RECONHECIDO"), std::string::npos)
      << TestReadFile(app_log);
  EXPECT_EQ(BluePoints("empty"), 0) << TestReadFile(log_);
  // It was unpacked and searched, the log says what was missing, and
  // nothing of it stays under "cache/".
  EXPECT_NE(TestReadFile(app_log).find("Empty.zip recusado: sem jogo reconhecido - nenhum arquivo com core conhecido"),
            std::string::npos)
      << TestReadFile(app_log);
  EXPECT_FALSE(fs::exists(inst_ + "/cache/Empty")) << "the unpacked folder stayed";
}

}  // namespace
