// End to end under Xvfb, as a user drives the menu with the keyboard alone:
// the real program in a folder holding Debian's nestopia as "cores/nes.so"
// and two cc65 NES programs in "roms/NES". Open the NES system, launch a
// game, bring the menu back with F12, mark the game favorite, stop it, find
// it in Favorites and in Recent, launch it from Recent, and quit from the
// menu with status 0 and the settings saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class MenuWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v ca65 && command -v ld65 && command -v xdotool && command -v import", nullptr) != 0)
      GTEST_SKIP() << "cc65, xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/NES");
    const std::string fixtures = TestSourceDir() + "/tests/fixtures/nes";
    for (const char* game : {"tiny", "tone"}) {
      const std::string out_name = std::string(game) == "tiny" ? "alpha.nes" : "beta.nes";
      std::string out;
      ASSERT_EQ(TestRunCommand("ca65 -o '" + TestWorkDir() + "/" + game + ".o' '" + fixtures + "/" + game +
                                   ".s' && ld65 -C '" + fixtures + "/tiny.cfg' -o '" + inst_ + "/roms/NES/" +
                                   out_name + "' '" + TestWorkDir() + "/" + game + ".o'",
                               &out),
                0)
          << out;
    }
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }

  // The program's own log, written line by line as things happen.
  int CountInProgramLog(const std::string& text) {
    const std::string log = TestReadFile(inst_ + "/quindral.log");
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  void Start() {
    window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
  }

  // The systems list, whatever is selected on it.
  bool WaitForSystemsList() {
    std::string seen;
    return TestWaitForMenuRows(window_, {TestMenuRowText("Favoritos", ">"), TestMenuRowText("Recentes", ">")}, &seen);
  }

  // The program handles keys in order as they come: what they cause is
  // waited for where the test checks it.
  void Keys(const std::string& keys) { TestSendKeys(window_, keys); }

  // Share of the window's middle third showing the game's background.
  double BlueShare(TestShot* shot_out = nullptr) {
    const TestWindowRect r = TestWindowGeometry(window_);
    TestShot shot = TestScreenshot(TestWorkDir(), "walk");
    const double share = TestMiddleShare(shot, r, TestIsLightBlue);
    if (shot_out) *shot_out = shot;
    return share;
  }

  bool WaitFor(const std::function<bool()>& done, int ms) { return TestWaitFor(done, ms, 200); }

  // Distinct colours along the middle of menu row `row` between canvas
  // columns from and to (the window at scale 2): text shows glyph and
  // background. Character cell c of a row starts at canvas x 224 + 8c.
  size_t RowColours(int row, int from = 232, int to = 400) {
    const TestWindowRect g = TestWindowGeometry(window_);
    const TestShot s = TestScreenshot(TestWorkDir(), "row");
    std::set<uint32_t> colours;
    const int cy = 103 + 12 * row + 4;
    for (int cx = from; cx < to; ++cx) colours.insert(s.At(g.x + cx * 2 + 1, g.y + cy * 2 + 1));
    return colours.size();
  }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(MenuWalk, KeyboardAloneLaunchesFavoritesRecentsAndQuits) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TestWindowRect g = TestWindowGeometry(window_);
  ASSERT_EQ(g.w, 1280);

  // Systems list: type N to reach "NES / Famicom", open it, type A for
  // "alpha.nes" and launch it.
  Keys("n Return");
  Keys("a Return");
  TestShot shot;
  EXPECT_TRUE(WaitFor([&] { return BlueShare(&shot) > 0.95; }, 60000))
      << "the game fills the window; log:\n"
      << Log();
  EXPECT_EQ(TestReadFile(inst_ + "/Config/recent.txt"), "# Quindral - Recent Games\nroms/NES/alpha.nes\n");

  // F12 brings the in-game menu; "Load Game" opens the game's folder, where
  // Insert marks the game favorite.
  Keys("F12");
  EXPECT_TRUE(WaitFor([&] { return BlueShare() < 0.5; }, 30000)) << "the menu covers the game";
  Keys("Return");
  Keys("a Insert");
  EXPECT_TRUE(WaitFor([&] { return TestReadFile(inst_ + "/Config/favorites.txt").find("alpha.nes\n") != std::string::npos; },
                      30000))
      << TestReadFile(inst_ + "/Config/favorites.txt");

  // Back to the in-game menu; its last row closes the game. The launch
  // logged the stop's last line too (a load first stops what runs): the
  // close is a further one.
  Keys("BackSpace");
  const int stops = CountInProgramLog("Shutdown concluido");
  ASSERT_GE(stops, 1) << TestReadFile(inst_ + "/quindral.log");
  Keys("End Return");
  EXPECT_TRUE(WaitFor([&] { return CountInProgramLog("Shutdown concluido") > stops; }, 30000))
      << TestReadFile(inst_ + "/quindral.log");
  EXPECT_TRUE(WaitForSystemsList()) << "the systems list is back";

  // Favorites (row 0 of the systems list) shows the game on its row 1.
  Keys("Home Return");
  // The folder name "NES" stands in cells 21..23 of a game's row; the
  // empty-list text does not reach them.
  EXPECT_TRUE(WaitFor([&] { return RowColours(1, 392, 416) >= 2; }, 30000))
      << "a favorite is listed under the parent row";
  EXPECT_LE(RowColours(2), 1u) << "and nothing after it";
  Keys("BackSpace");
  // The systems list's row 1 has nothing in the cells read below, so the
  // wait after the next keys cannot pass on the Favorites still shown.
  EXPECT_TRUE(WaitForSystemsList()) << "back on the systems list";

  // Recent games (row 1) selects the newest game; confirm launches it.
  Keys("Down Return");
  EXPECT_TRUE(WaitFor([&] { return RowColours(1, 392, 416) >= 2; }, 30000)) << "the recent game is listed";
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return BlueShare() > 0.95; }, 60000)) << "launched again from Recent; log:\n" << Log();

  // F12, back to the systems list over the game; Settings (two rows above
  // its last) switches the language to English with Right, which is saved.
  Keys("F12");
  Keys("BackSpace");
  Keys("End Up Up Return");
  Keys("Home Right");
  EXPECT_TRUE(WaitFor([&] { return TestReadFile(inst_ + "/Config/quindral.cfg").find("language=1\n") != std::string::npos; },
                      30000));
  // Back to the in-game menu, to the systems list, and quit on its last row.
  Keys("BackSpace BackSpace");
  Keys("End Return");
  EXPECT_EQ(TestWaitProgram(&pid_, 30000), 0) << Log();
  const std::string settings = TestReadFile(inst_ + "/Config/quindral.cfg");
  EXPECT_NE(settings.find("language=1\n"), std::string::npos) << settings;
  EXPECT_NE(TestReadFile(inst_ + "/Config/favorites.txt").find("alpha.nes\n"), std::string::npos);
  EXPECT_EQ(TestReadFile(inst_ + "/Config/recent.txt"), "# Quindral - Recent Games\nroms/NES/alpha.nes\n");
}

}  // namespace
