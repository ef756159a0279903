// End to end under Xvfb, as a user changes settings with the keyboard: the
// real program in a folder holding Debian's nestopia as "cores/nes.so", the
// cc65 program that shows its A presses by colour ("roms/NES/pad.nes") and a
// custom wallpaper. Switch the menu to English, pick the wallpaper, start
// the game, change the aspect and the CRT filter on the video page, map A to
// another key with the wizard and play with it, save and load a state from
// the save-state page, and restore the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

// The wallpaper's colour, as the file stores it (blue, green, red, unused).
const uint32_t kWallpaperRgb = 0xC040A0;

int Red(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
int Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
int Blue(uint32_t rgb) { return rgb & 0xFF; }
bool Near(uint32_t a, uint32_t b) {
  return abs(Red(a) - Red(b)) < 24 && abs(Green(a) - Green(b)) < 24 && abs(Blue(a) - Blue(b)) < 24;
}
// The program's background colours by the count of A presses: light blue
// (TestIsLightBlue), then red, then green.
bool IsGameRed(uint32_t rgb) { return Red(rgb) >= 120 && Red(rgb) > Blue(rgb) + 60 && Red(rgb) > Green(rgb) + 60; }
bool IsGameGreen(uint32_t rgb) { return Green(rgb) >= 120 && Green(rgb) > Red(rgb) + 40 && Green(rgb) > Blue(rgb) + 40; }

class SettingsPagesDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v ca65 && command -v ld65 && command -v xdotool && command -v import", nullptr) != 0)
      GTEST_SKIP() << "cc65, xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/NES");
    fs::create_directories(inst_ + "/Wallpapers");
    std::string pixels;
    for (int i = 0; i < 640 * 360; ++i) pixels += std::string("\xA0\x40\xC0\x00", 4);
    TestWriteFile(inst_ + "/Wallpapers/purple_sky.raw", pixels);
    const std::string fixtures = TestSourceDir() + "/tests/fixtures/nes";
    std::string out;
    ASSERT_EQ(TestRunCommand("ca65 -o '" + TestWorkDir() + "/pad.o' '" + fixtures + "/pad.s' && ld65 -C '" + fixtures +
                                 "/tiny.cfg' -o '" + inst_ + "/roms/NES/pad.nes' '" + TestWorkDir() + "/pad.o'",
                             &out),
              0)
        << out;
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }
  std::string Settings() { return TestReadFile(inst_ + "/Config/quindral.cfg"); }

  void Start() {
    window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
    geometry_ = TestWindowGeometry(window_);
  }

  void Keys(const std::string& keys) { TestSendKeys(window_, keys); }
  std::vector<std::string> MenuRows() { return TestReadMenuRows(window_, TestWorkDir()); }
  // The rows once the menu shows `text` on row `row` (a slow machine may
  // draw a frame late), or the last rows read after 30 s.
  std::vector<std::string> RowsOnceShowing(int row, const std::string& text) {
    std::vector<std::string> rows;
    WaitFor(
        [&] {
          rows = MenuRows();
          return (int)rows.size() > row && rows[row] == text;
        },
        30000);
    rows.resize(15);
    return rows;
  }

  // Holds a key down until what it does has shown, then lets it go: a
  // capture or the game reads the held state, not the key event, and a
  // loaded machine may run the frame that sees it late. The pause after the
  // release leaves the program a frame with every key up before the next
  // press, which a capture waits for.
  bool Hold(const std::string& key, const std::function<bool()>& done) {
    TestRunCommand("xdotool windowfocus --sync " + window_ + " keydown " + key, nullptr);
    const bool seen = WaitFor(done, 30000);
    TestRunCommand("xdotool windowfocus --sync " + window_ + " keyup " + key, nullptr);
    TestSleepMs(250);
    return seen;
  }

  // The program's own log, written line by line as things happen.
  bool ProgramLogHas(const std::string& text) {
    return TestReadFile(inst_ + "/quindral.log").find(text) != std::string::npos;
  }

  bool WaitFor(const std::function<bool()>& done, int ms) { return TestWaitFor(done, ms, 200); }

  TestShot Shot(const char* name) { return TestScreenshot(TestWorkDir(), name); }

  // A window pixel (the window is 1280 x 720, the canvas 640 x 360 at scale 2).
  uint32_t WindowPixel(const TestShot& s, int x, int y) { return s.At(geometry_.x + x, geometry_.y + y); }
  uint32_t CanvasPixel(const TestShot& s, int cx, int cy) { return WindowPixel(s, cx * 2 + 1, cy * 2 + 1); }

  // The colour in the middle of the window, and at its left edge.
  uint32_t Centre() { return WindowPixel(Shot("centre"), geometry_.w / 2, geometry_.h / 2); }
  uint32_t LeftEdge(const TestShot& s) { return WindowPixel(s, 40, geometry_.h / 2); }

  // Rows of the middle column clearly darker than the brightest row (below
  // 85 %): the lines a scanline filter darkens over a flat background.
  double DarkRowShare(const TestShot& s) {
    int brightest = 0, dark = 0, total = 0;
    std::vector<int> levels;
    for (int y = geometry_.h / 4; y < 3 * geometry_.h / 4; ++y) {
      const uint32_t p = WindowPixel(s, geometry_.w / 2, y);
      levels.push_back(Red(p) + Green(p) + Blue(p));
      brightest = std::max(brightest, levels.back());
    }
    for (int level : levels) {
      ++total;
      if (level * 100 < brightest * 85) ++dark;
    }
    return total ? (double)dark / total : 0;
  }

  std::string StateFile() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(inst_, ec)) {
      const std::string path = entry.path().string();
      if (path.size() > 7 && path.compare(path.size() - 7, 7, ".state0") == 0) return path;
    }
    return "";
  }

  std::string inst_, window_;
  TestWindowRect geometry_;
  pid_t pid_ = -1;
};

// The settings file without the lines a restore keeps (language, window).
std::string WithoutKeptLines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("language=", 0) == 0 || line.rfind("win_", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

TEST_F(SettingsPagesDisplay, UserChangesVideoLanguageWallpaperBindingsStatesAndRestoresDefaults) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(geometry_.w, 1280);
  ASSERT_TRUE(WaitFor([&] { return !Settings().empty(); }, 30000));
  const std::string defaults = Settings();

  // Settings (two rows above the systems list's last); Right on the language
  // row switches the menu to English.
  Keys("End Up Up Return");
  Keys("Home");
  std::vector<std::string> rows = RowsOnceShowing(0, TestMenuRowText("Idioma", "Portugues"));
  EXPECT_EQ(rows[0], TestMenuRowText("Idioma", "Portugues"));
  EXPECT_EQ(rows[2], TestMenuRowText("Audio & Voz", ">"));
  Keys("Right");
  EXPECT_TRUE(WaitFor([&] { return Settings().find("\nlanguage=1\n") != std::string::npos; }, 30000));
  rows = RowsOnceShowing(0, TestMenuRowText("Language", "English"));
  EXPECT_EQ(rows[0], TestMenuRowText("Language", "English"));
  EXPECT_EQ(rows[2], TestMenuRowText("Audio & Voice", ">"));
  EXPECT_EQ(rows[3], TestMenuRowText("Controller", ">"));

  // Video, third row: three steps right reach the custom wallpaper.
  Keys("Down Return");
  Keys("Down Down Right Right Right");
  EXPECT_TRUE(WaitFor([&] { return Settings().find("\nwallpaper=4\n") != std::string::npos; }, 30000)) << Settings();
  rows = RowsOnceShowing(2, TestMenuRowText("Wallpaper", "Purple sky"));
  EXPECT_EQ(rows[2], TestMenuRowText("Wallpaper", "Purple sky"));
  EXPECT_TRUE(WaitFor([&] { return Near(CanvasPixel(Shot("wall"), 30, 200), kWallpaperRgb); }, 30000))
      << "the custom wallpaper is drawn behind the menu, got 0x" << std::hex << CanvasPixel(Shot("wall"), 30, 200);

  // Back to the systems list, open NES and start the game.
  Keys("BackSpace BackSpace");
  Keys("n Return");
  Keys("p Return");
  ASSERT_TRUE(WaitFor([&] { return TestIsLightBlue(Centre()); }, 60000)) << Log();
  TestShot before = Shot("before");
  EXPECT_FALSE(TestIsLightBlue(LeftEdge(before))) << "the original aspect leaves bars at the sides";
  EXPECT_LT(DarkRowShare(before), 0.05) << "no scanlines without a filter";

  // F12, the systems list over the game, Settings, Video: 16:9, then the
  // shader list's seventh entry ("Scanlines 50%"); Escape returns to the game.
  Keys("F12");
  Keys("BackSpace");
  Keys("End Up Up Return");
  Keys("Home Down Return");
  Keys("Right Right");
  Keys("Down Return");
  Keys("Down Down Down Down Down Down Return");
  EXPECT_TRUE(WaitFor([&] { return Settings().find("\naspect=2\nlanguage=1\nfilter=5\n") != std::string::npos; },
                      30000))
      << Settings();
  Keys("Escape");
  TestShot after;
  EXPECT_TRUE(WaitFor(
      [&] {
        after = Shot("after");
        return TestIsLightBlue(LeftEdge(after)) && DarkRowShare(after) > 0.2;
      },
      30000))
      << "16:9 fills the width and the filter darkens lines; left 0x" << std::hex << LeftEdge(after) << std::dec
      << ", dark rows " << DarkRowShare(after);

  // The controller page from Settings; "Map All" (row 8 with a game and no
  // pad) starts the wizard: arrows, Z for B, Q for A, then Escape.
  Keys("F12");
  Keys("BackSpace BackSpace");
  Keys("Down Down Return");
  Keys("Down Down Down Down Down Down Down Return");
  // Each key taken moves the wizard to its next step, which it announces.
  int step = 1;
  for (const char* key : {"Up", "Down", "Left", "Right", "z", "q"}) {
    const std::string next = "[TOAST] [" + std::to_string(++step) + "/24] PRESS: ";
    EXPECT_TRUE(Hold(key, [&] { return ProgramLogHas(next); })) << key << " was not taken";
  }
  Keys("Escape");
  EXPECT_TRUE(WaitFor([&] { return Settings().find("\nkey_a=81\n") != std::string::npos; }, 30000)) << Settings();

  // Back in the game Q is the A button: the background turns red.
  Keys("F12");
  ASSERT_TRUE(WaitFor([&] { return TestIsLightBlue(Centre()); }, 30000));
  EXPECT_TRUE(Hold("q", [&] { return IsGameRed(Centre()); })) << std::hex << Centre();

  // The save-state page (fourth row from the in-game menu's end): confirm
  // saves into the empty slot 0; Right rebuilds it with the file's date.
  Keys("F12");
  Keys("BackSpace BackSpace");
  Keys("End Up Up Up Return");
  rows = RowsOnceShowing(0, TestMenuRowText("> Slot 0", "Empty"));
  EXPECT_EQ(rows[0], TestMenuRowText("> Slot 0", "Empty"));
  EXPECT_EQ(rows[11], TestMenuRowText("Back", "<"));
  Keys("Return");
  // Written under another name and renamed: once there, it is whole.
  ASSERT_TRUE(WaitFor([&] { return !StateFile().empty(); }, 30000)) << Log();
  Keys("Right");
  // The label keeps its slot number; the size may fall to the cut "..".
  const std::regex dated(R"( > Slot 0 \d\d/\d\d \d\d:\d\d (\.\.|\((\d+B|\d+KB|\d+\.\dMB)\)))");
  WaitFor(
      [&] {
        rows = MenuRows();
        return !rows.empty() && std::regex_match(rows[0], dated);
      },
      30000);
  rows.resize(15);
  EXPECT_TRUE(std::regex_match(rows[0], dated)) << "slot 0 shows its number and date: \"" << rows[0] << "\"";

  // Another press of A turns the game green; loading slot 0 brings red back.
  Keys("F12");
  EXPECT_TRUE(Hold("q", [&] { return IsGameGreen(Centre()); })) << std::hex << Centre();
  Keys("F12");
  Keys("Return");
  Keys("F12");
  EXPECT_TRUE(WaitFor([&] { return IsGameRed(Centre()); }, 30000)) << std::hex << Centre();

  // Restore defaults: the last row of Settings, then Confirm Restore.
  Keys("F12");
  Keys("BackSpace");
  Keys("End Up Up Return");
  Keys("End Return");
  Keys("Down Return");
  EXPECT_TRUE(WaitFor([&] { return WithoutKeptLines(Settings()) == WithoutKeptLines(defaults); }, 30000))
      << "after:\n"
      << Settings() << "\ndefaults:\n"
      << defaults;
  EXPECT_NE(Settings().find("\nlanguage=1\n"), std::string::npos) << "the language stays";
  Keys("Escape");
  TestShot restored;
  EXPECT_TRUE(WaitFor(
      [&] {
        restored = Shot("restored");
        return IsGameRed(WindowPixel(restored, geometry_.w / 2, geometry_.h / 2)) && !IsGameRed(LeftEdge(restored)) &&
               DarkRowShare(restored) < 0.05;
      },
      30000))
      << "the picture is back to the original aspect without a filter";
}

}  // namespace
