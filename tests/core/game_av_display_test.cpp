// End to end under Xvfb: the real program started from the command line with
// Debian's nestopia as "cores/nes.so" and the cc65 tone program shows the
// game's picture in its window and plays its sound (SDL's disk audio driver
// writes what reaches the speaker into a file).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/display_support.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

// The NES palette entry $21 that the program fills its background with.
bool IsGameBlue(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return b >= 180 && b > r + 60 && g > r;
}

class GameAvDisplay : public ::testing::Test {
 protected:
  void TearDown() override { TestKillProgram(&pid_); }

  // SIGTERM and wait for the ordered exit, so the audio file is closed whole.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    TestWaitProgram(&pid_, 60000);
    TestKillProgram(&pid_);
  }

  pid_t pid_ = -1;
};

TEST_F(GameAvDisplay, NestopiaGameIsSeenInTheWindowAndHeard) {
  if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool/ImageMagick missing";
  std::string why;
  const std::string rom = InstallNesGame("tone", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  const std::string dir = TestWorkDir();
  fs::create_directories(dir + "/home");
  fs::copy_file(TestExePath(), dir + "/Quindral");
  const std::string audio = dir + "/speaker.raw";
  pid_ = TestLaunchProgram(dir + "/Quindral", {rom}, dir, dir + "/home",
                           {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", audio}}, dir + "/out.log");
  ASSERT_GT(pid_, 0);
  const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  ASSERT_FALSE(window.empty()) << "no window appeared; log:\n" << TestReadFile(dir + "/out.log");

  // The middle third of the window, sampled on a grid: the game's background
  // covers it once the game runs; the wallpaper or a menu would not.
  double blue_share = 0;
  TestShot shot;
  TestWindowRect r;
  TestWaitFor(
      [&] {
        r = TestWindowGeometry(window);
        shot = TestScreenshot(dir, "window");
        blue_share = TestMiddleShare(shot, r, IsGameBlue);
        return blue_share >= 0.95;
      },
      60000, 250);
  EXPECT_GE(blue_share, 0.95) << "the window's middle shows the game's light-blue background (centre 0x" << std::hex
                              << shot.At(r.x + r.w / 2, r.y + r.h / 2) << ")\nlog:\n"
                              << TestReadFile(dir + "/out.log");

  // Samples written so far, and how many of them are not silent.
  auto count = [&](size_t* total) {
    const std::string samples = TestReadFile(audio);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      int16_t s;
      memcpy(&s, samples.data() + i, 2);
      loud += s != 0;
    }
    *total = samples.size() / 2;
    return loud;
  };
  // Past the start-up mute and fade, well into the tone.
  size_t total = 0;
  EXPECT_TRUE(TestWaitFor([&] { return count(&total) > 48000 && total > 96000; }, 60000, 250))
      << "the speaker got " << total << " samples; log:\n"
      << TestReadFile(dir + "/out.log");
  Stop();
  const size_t loud = count(&total);
  ASSERT_GT(total, 24000u) << "the disk audio driver wrote less than a quarter second";
  EXPECT_GT(loud, total / 10) << "the speaker got silence; log:\n" << TestReadFile(dir + "/out.log");
}

}  // namespace
