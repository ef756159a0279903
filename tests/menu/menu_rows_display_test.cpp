// End to end under Xvfb: what the menu's rows and the game picture look like
// on screen. Rows with long values keep their labels readable, the scroll
// arrow leaves the last visible row whole, no character is drawn under the
// panel's right frame, and "Original" shows a Game Boy picture (the test
// core at 160 x 144) in its own 10:9 shape where "4:3" shows it at 4:3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class MenuRowsDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    TestInstallProgram(inst_);
  }
  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }

  void Start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::pair<std::string, std::string>> all = {{"SDL_AUDIO_DRIVER", "dummy"}};
    all.insert(all.end(), env.begin(), env.end());
    pid_ = TestLaunchProgram(inst_ + "/Quindral", args, inst_, TestWorkDir() + "/home", all, TestWorkDir() + "/out.log");
    ASSERT_GE(pid_, 0);
    window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
    ASSERT_TRUE(TestWaitForFileText(TestWorkDir() + "/out.log", "laco principal iniciado", 60000)) << Log();
    // Without a game the walk starts on the systems list.
    if (args.empty()) ASSERT_TRUE(TestWaitUntilMenuTakesKeys(window_)) << "the menu never answered a key";
    geometry_ = TestWindowGeometry(window_);
  }

  // Waits until row `row` reads `text`; the rows last read.
  std::vector<std::string> RowsOnceShowing(int row, const std::string& text) {
    std::vector<std::string> rows;
    TestWaitFor(
        [&] {
          rows = TestReadMenuRows(window_, TestWorkDir());
          return (int)rows.size() > row && rows[row] == text;
        },
        30000, 300);
    rows.resize(15);
    return rows;
  }

  static std::string Show(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += "|" + row + "|\n";
    return text;
  }

  // Canvas columns 431 to 434 hold the part of a 27th character that would
  // show before the frame: every pixel there must be the row's background,
  // which column 435 (never text) shows.
  void ExpectNothingUnderTheRightFrame(const char* page) {
    const TestShot shot = TestScreenshot(TestWorkDir(), std::string("frame_") + page);
    ASSERT_TRUE(shot.Valid());
    const int list_top = (334 - 12 * 15) / 2 + 26;
    for (int r = 0; r < 15; ++r) {
      for (int b = 0; b < 8; ++b) {
        const int cy = list_top + 12 * r + 2 + b;
        const uint32_t background = shot.At(geometry_.x + 435 * 2 + 1, geometry_.y + cy * 2 + 1);
        for (int cx = 431; cx <= 434; ++cx) {
          EXPECT_EQ(shot.At(geometry_.x + cx * 2 + 1, geometry_.y + cy * 2 + 1), background)
              << page << ": ink under the right frame, row " << r << " canvas " << cx << "," << cy;
        }
      }
    }
  }

  std::string inst_, window_;
  TestWindowRect geometry_;
  pid_t pid_ = -1;
};

// Settings > Controles, read off the screen: the menu-hotkey row keeps its
// label beside a cut value, the 15th row shows the scroll arrow in its margin
// and all of its text, selected or not; the diagnostics page's long
// information rows end before the frame.
TEST_F(MenuRowsDisplay, RowsReadWholeBesideLongValuesAndTheScrollArrow) {
  ASSERT_NO_FATAL_FAILURE(Start({}, {}));
  ASSERT_FALSE(RowsOnceShowing(0, TestMenuRowText("Favoritos", ">"))[0].empty()) << Log();
  TestSendKeys(window_, "c Return");  // "Configuracoes"
  std::vector<std::string> rows = RowsOnceShowing(0, TestMenuRowText("Idioma", "Portugues"));
  ASSERT_EQ(rows[0], TestMenuRowText("Idioma", "Portugues")) << Show(rows);
  TestSendKeys(window_, "c Return");  // "Controles"
  rows = RowsOnceShowing(1, TestMenuRowText("Dispositivo", "Teclado"));
  ASSERT_EQ(rows[1], TestMenuRowText("Dispositivo", "Teclado")) << Show(rows);
  EXPECT_EQ(rows[5], " Atalho Menu  Home/Mod..") << Show(rows);
  EXPECT_EQ(rows[14].substr(0, 8), "^Botao X") << "the arrow takes the margin, not the label\n" << Show(rows);
  ExpectNothingUnderTheRightFrame("controller");

  // Selected, the last visible row still shows its label. It read the
  // same before the keys: what shows they were handled is the selection.
  TestSendKeys(window_, "Down Down Down Down Down Down Down Down Down Down Down Down Down");
  EXPECT_TRUE(TestWaitFor([&] { return TestSelectedMenuRow(window_) == 14; }, 30000, 300))
      << "the last visible row was never selected";
  rows = RowsOnceShowing(14, rows[14]);
  EXPECT_EQ(rows[14].substr(0, 8), "^Botao X") << Show(rows);

  TestSendKeys(window_, "Escape d Return");  // back to Settings, "Diagnostico & Falhas"
  rows = RowsOnceShowing(1, " [INFO] Envia falhas p/ co");
  ASSERT_EQ(rows[1], " [INFO] Envia falhas p/ co") << Show(rows);
  ExpectNothingUnderTheRightFrame("diagnostics");
}

// The test core as "cores/gb.so" with a 160 x 144 picture of one colour: the
// picture's width over its height on screen is 10:9 under "Original" (the
// default) and 4:3 under "4:3".
TEST_F(MenuRowsDisplay, OriginalShowsAGameBoyPictureAt10By9) {
  fs::create_directories(inst_ + "/cores");
  fs::copy_file(TestCorePath(), inst_ + "/cores/gb.so");
  TestWriteFile(inst_ + "/roms/GameBoy/game.gb", std::string(32768, 'G'));
  ASSERT_NO_FATAL_FAILURE(Start({"roms/GameBoy/game.gb"},
                                {{"QTC_WIDTH", "160"}, {"QTC_HEIGHT", "144"}, {"QTC_COLOR", "0x20C040"}}));
  auto is_game = [](uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return g > 150 && r < 90 && b < 110;
  };
  // The extent of the game's colour along the window's middle row and column.
  auto measure = [&](const char* name, double* ratio) {
    for (int i = 0; i < 100; ++i) {
      const TestShot shot = TestScreenshot(TestWorkDir(), name);
      int w = 0, h = 0;
      for (int x = 0; x < geometry_.w; ++x) w += is_game(shot.At(geometry_.x + x, geometry_.y + geometry_.h / 2));
      for (int y = 0; y < geometry_.h; ++y) h += is_game(shot.At(geometry_.x + geometry_.w / 2, geometry_.y + y));
      if (w > 0 && h > geometry_.h * 9 / 10) {
        *ratio = (double)w / h;
        return;
      }
      TestSleepMs(200);
    }
    *ratio = 0;
  };
  double original = 0;
  measure("original", &original);
  ASSERT_GT(original, 0) << "no game picture; log:\n" << Log();

  // F12 shows the in-game menu; right on "Proporcao" picks "4:3".
  TestSendKeys(window_, "F12");
  std::vector<std::string> rows = RowsOnceShowing(0, TestMenuRowText("Carregar Jogo", ">"));
  int aspect_row = -1;
  for (int r = 0; r < 15; ++r)
    if (rows[r] == TestMenuRowText("Proporcao", "Original")) aspect_row = r;
  ASSERT_GE(aspect_row, 0) << Show(rows);
  std::string keys;  // Down passes over the blank rows
  for (int r = 1; r <= aspect_row; ++r)
    if (!rows[r].empty()) keys += "Down ";
  TestSendKeys(window_, keys + "Right");
  rows = RowsOnceShowing(aspect_row, TestMenuRowText("Proporcao", "4:3"));
  ASSERT_EQ(rows[aspect_row], TestMenuRowText("Proporcao", "4:3")) << Show(rows);
  TestSendKeys(window_, "Escape");
  double four_three = 0;
  measure("four_three", &four_three);
  ASSERT_GT(four_three, 0);
  // Compared with each other, so that how the window's frame counts in its
  // measured size does not matter.
  EXPECT_NEAR(original / four_three, (10.0 / 9.0) / (4.0 / 3.0), 0.01)
      << "Original " << original << " against 4:3 " << four_three;
  EXPECT_NEAR(four_three, 4.0 / 3.0, 0.06);
}

}  // namespace
