// End to end under Xvfb: the program started with a game path launches it
// through the menu (Debian's nestopia as "cores/nes.so", the tiny NES program
// of tests/fixtures), records it in "Config/recent.txt" and hides the menu so
// the game's picture fills the window; a ".txt" path launches nothing; a
// game whose core is missing or cannot be loaded leaves the menu on screen,
// and a running game going.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/test_process.h"

namespace fs = std::filesystem;

namespace {

class LaunchFromCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v ca65 && command -v ld65", nullptr) != 0) GTEST_SKIP() << "cc65 not installed";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/nes");
    const std::string fixtures = TestSourceDir() + "/tests/fixtures/nes";
    std::string out;
    ASSERT_EQ(TestRunCommand("ca65 -o '" + TestWorkDir() + "/tiny.o' '" + fixtures + "/tiny.s' && ld65 -C '" + fixtures +
                                 "/tiny.cfg' -o '" + inst_ + "/roms/nes/game.nes' '" + TestWorkDir() + "/tiny.o'",
                             &out),
              0)
        << out;
  }

  void TearDown() override { TestKillProgram(&pid_); }

  void Start(const char* argument) {
    const std::string log = TestWorkDir() + "/out.log";
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {argument}, inst_, TestWorkDir() + "/home",
                             {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
    ASSERT_GE(pid_, 0);
    window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << TestReadFile(log);
  }

  // The colour at the middle of the window, 0xRRGGBB; 0xFFFFFFFF on failure.
  uint32_t CentrePixel() {
    const TestWindowRect win = TestWindowGeometry(window_);
    if (win.w < 0 || win.h < 0) return 0xFFFFFFFF;
    const int x = win.x + win.w / 2;
    const int y = win.y + win.h / 2;
    std::string pixel;
    if (TestRunCommand("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                           " -depth 8 rgb:- | od -An -tu1",
                       &pixel) != 0)
      return 0xFFFFFFFF;
    unsigned r = 0, g = 0, b = 0;
    if (sscanf(pixel.c_str(), "%u %u %u", &r, &g, &b) != 3) return 0xFFFFFFFF;
    return r << 16 | g << 8 | b;
  }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(LaunchFromCommandLine, GamePathStartsTheGameRecordsItAndHidesTheMenu) {
  ASSERT_NO_FATAL_FAILURE(Start("roms/nes/game.nes"));
  const std::string recent = inst_ + "/Config/recent.txt";
  uint32_t centre = 0;
  for (int i = 0; i < 150; ++i) {
    centre = CentrePixel();
    if (TestIsLightBlue(centre) && fs::exists(recent)) break;
    TestSleepMs(200);
  }
  EXPECT_EQ(TestReadFile(recent), "# Quindral - Recent Games\nroms/nes/game.nes\n");
  EXPECT_TRUE(TestIsLightBlue(centre)) << "the game's light-blue background fills the window centre, got 0x" << std::hex
                                   << centre << "\nlog:\n"
                                   << Log();
}

TEST_F(LaunchFromCommandLine, TextFilePathLaunchesNothing) {
  TestWriteFile(inst_ + "/roms/nes/notes.txt", "not a game");
  ASSERT_NO_FATAL_FAILURE(Start("roms/nes/notes.txt"));
  // The command line is handled before the main loop starts.
  ASSERT_TRUE(TestWaitForFileText(TestWorkDir() + "/out.log", "laco principal iniciado", 60000)) << Log();
  EXPECT_FALSE(fs::exists(inst_ + "/Config/recent.txt"));
  EXPECT_EQ(Log().find("[CoreRequestLoad]"), std::string::npos) << Log();
  EXPECT_FALSE(TestIsLightBlue(CentrePixel())) << "the menu stays on screen";
}

// Over the running NES game, the player opens the Game Boy folder through
// the in-game menu and starts a game whose core file "cores/gb.so" is a text
// file, then a library without the core's entry points: each time the log
// says why and the load-failure toast is shown, while the folder stays on
// screen with the NES game's picture beside it; hiding the menu shows the
// game still there. Nothing was asked of the core host but the NES game.
TEST_F(LaunchFromCommandLine, UnloadableCoreFileLeavesTheRunningGameAndTheFolder) {
  if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool or ImageMagick missing";
  TestWriteFile(inst_ + "/roms/GameBoy/game.gb", std::string(32768, 'G'));
  TestWriteFile(inst_ + "/cores/gb.so", "not a library");
  ASSERT_NO_FATAL_FAILURE(Start("roms/nes/game.nes"));
  const TestWindowRect g = TestWindowGeometry(window_);
  ASSERT_EQ(g.w, 1280);
  const std::string app_log = inst_ + "/quindral.log";
  // Share of the game's light blue in a rectangle of the 640 x 360 canvas,
  // which the window shows at scale 2. The whole game: the window's middle.
  // Beside the menu: the band between the toast (rows 14 to 35) and the
  // panel (from row 76 with 15 rows), over the middle of the game's picture.
  struct Area {
    int x0, y0, x1, y1;
  };
  const Area whole = {213, 120, 426, 240}, beside_menu = {260, 40, 380, 72};
  auto blue_share = [&](const TestShot& shot, const Area& a) {
    if (!shot.Valid()) return 0.0;
    int hits = 0, total = 0;
    for (int y = a.y0; y < a.y1; y += 4)
      for (int x = a.x0; x < a.x1; x += 4, ++total) hits += TestIsLightBlue(shot.At(g.x + 2 * x + 1, g.y + 2 * y + 1));
    return (double)hits / total;
  };
  TestShot shot = TestWaitForScreen(TestWorkDir(), "game", [&](const TestShot& s) { return blue_share(s, whole) > 0.95; });
  ASSERT_GT(blue_share(shot, whole), 0.95) << "the NES game fills the window; log:\n" << Log();

  // The first key, F12, must have shown the in-game menu before any other.
  std::string seen;
  TestSendKeys(window_, "F12");
  ASSERT_TRUE(TestWaitForMenuRows(window_, {TestMenuRowText("Carregar Jogo", ">"),
                                            TestMenuRowText("Navegar Sistemas", ">")}, &seen, 60000))
      << seen;
  // "Navegar Sistemas", then the Game Boy system and its game.
  TestSendKeys(window_, "Down Return");
  ASSERT_TRUE(TestWaitFor([&] { return TestMenuRowsMatch(window_, {"*", "", TestMenuRowText("Favoritos", ">"),
                                                                   TestMenuRowText("Recentes", ">")}, &seen); },
                          60000, 300))
      << seen;
  TestSendKeys(window_, "g Return");
  const std::vector<std::string> folder = {TestMenuRowText("<..>", ">"), TestMenuRowText("game.gb", "")};
  ASSERT_TRUE(TestWaitForMenuRows(window_, folder, &seen, 60000)) << seen;

  struct Case {
    const char* what;
    const char* log;  // the ERROR line's text after "[CoreRunner] "
  };
  const Case cases[] = {
      {"text file", "falha ao carregar o core cores/gb.dll -> cores/gb.so (nao e um arquivo ELF)"},
      {"library without the entry points", "cores/gb.dll -> cores/gb.so nao e um core libretro: falta retro_init"},
  };
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (failures == 1) {
      fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", inst_ + "/cores/gb.so",
                    fs::copy_options::overwrite_existing);
      TestSendKeys(window_, "Return");  // the selection is still on the game
    } else {
      TestSendKeys(window_, "g Return");
    }
    ++failures;
    const std::string toast = "[TOAST] FALHA AO CARREGAR - VEJA quindral.log";
    ASSERT_TRUE(TestWaitFor(
        [&] {
          const std::string text = TestReadFile(app_log);
          size_t n = 0;
          for (size_t at = text.find(toast); at != std::string::npos; at = text.find(toast, at + 1)) ++n;
          return n == (size_t)failures && text.find(std::string("[ERROR] [CoreRunner] ") + c.log) != std::string::npos;
        },
        60000))
        << TestReadFile(app_log);
    // The folder stays as it was, the NES game's picture beside the menu panel.
    shot = TestWaitForScreen(TestWorkDir(), std::string("refused_") + std::to_string(failures),
                             [&](const TestShot& s) { return blue_share(s, beside_menu) > 0.95; });
    EXPECT_GT(blue_share(shot, beside_menu), 0.95) << "the NES game still shows beside the menu";
    EXPECT_TRUE(TestMenuRowsMatch(window_, folder, &seen)) << seen;
  }

  TestSendKeys(window_, "Escape");
  shot = TestWaitForScreen(TestWorkDir(), "game_again", [&](const TestShot& s) { return blue_share(s, whole) > 0.95; });
  EXPECT_GT(blue_share(shot, whole), 0.95) << "the NES game goes on; log:\n" << Log();
  const std::string text = TestReadFile(app_log);
  EXPECT_EQ(text.find("[CoreRequestLoad] rom=roms/GameBoy"), std::string::npos) << text;
  EXPECT_EQ(text.find("[CoreUnload] Chamando RetroUnloadGameGuarded"), std::string::npos) << "the NES game never stopped";
}

// A Game Boy game whose core is missing ("cores/gb.so" absent) or cannot be
// loaded (a file that is no library): however fast the launch fails, the
// systems list comes back on screen. Twenty starts of the real program, the
// two kinds in turn.
TEST(LaunchFailureFromCommandLine, MenuComesBackEveryTime) {
  if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool or ImageMagick missing";
  const std::string inst = TestWorkDir() + "/inst";
  TestInstallProgram(inst);
  TestWriteFile(inst + "/roms/GameBoy/game.gb", std::string(32768, 'G'));
  const std::vector<std::string> systems_list = {TestMenuRowText("Favoritos", ">"),
                                                 TestMenuRowText("Recentes", ">")};
  for (int run = 0; run < 20; ++run) {
    const bool unloadable = run % 2 == 1;
    SCOPED_TRACE(std::string(unloadable ? "unloadable" : "missing") + " core, start " + std::to_string(run + 1));
    if (unloadable) TestWriteFile(inst + "/cores/gb.so", "not a library");
    else fs::remove(inst + "/cores/gb.so");
    const std::string log = TestWorkDir() + "/out" + std::to_string(run) + ".log";
    pid_t pid = TestLaunchProgram(inst + "/Quindral", {"roms/GameBoy/game.gb"}, inst, TestWorkDir() + "/home",
                                  {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
    ASSERT_GE(pid, 0);
    // On two cores shared with other work these twenty starts have taken ten
    // minutes, over 30 s for one of them: the bounds here are for a hang only.
    // The screen is read once the main loop runs (the log says so), so that
    // the screenshots do not take the CPU the start itself needs.
    const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    const bool looping = !window.empty() && TestWaitForFileText(log, "laco principal iniciado", 60000);
    std::string seen;
    const bool shown = looping && TestWaitForMenuRows(window, systems_list, &seen, 120000);
    TestKillProgram(&pid);
    ASSERT_FALSE(window.empty()) << "no window appeared; log:\n" << TestReadFile(log);
    ASSERT_TRUE(looping) << "the main loop never started; log:\n" << TestReadFile(log);
    ASSERT_TRUE(shown) << "the menu must be on screen after the failed launch; rows read:\n"
                       << seen << "log:\n"
                       << TestReadFile(log);
  }
}


// The window appears once: SDL replaces a window for an OpenGL renderer, and a
// window shown before that flashes on screen and vanishes (a tool looking for
// the program's window may find that one). xev lists every top-level window
// created and mapped on the display; an xlogo window shows first that it
// listens.
TEST(LaunchFailureFromCommandLine, TheWindowIsMappedOnceAtStart) {
  if (!TestHasWindowTools() || TestRunCommand("command -v xev && command -v xlogo", nullptr) != 0)
    GTEST_SKIP() << "xdotool, ImageMagick, xev or xlogo missing";
  const std::string inst = TestWorkDir() + "/inst";
  TestInstallProgram(inst);
  const std::string events = TestWorkDir() + "/xev.log";
  TestProcessSpec watch;
  watch.argv = {"xev", "-root", "-event", "substructure"};
  watch.output_path = events;
  pid_t xev = TestStartProcess(watch);
  ASSERT_GT(xev, 0);
  // xev may start listening after an xlogo is up: another one, until it sees one.
  bool listening = false;
  for (int attempt = 0; attempt < 10 && !listening; ++attempt) {
    TestProcessSpec logo;
    logo.argv = {"xlogo"};
    pid_t xlogo = TestStartProcess(logo);
    ASSERT_GT(xlogo, 0);
    ASSERT_TRUE(TestWaitFor([&] { return TestRunCommand("xdotool search --onlyvisible --class xlogo", nullptr) == 0; }, 60000));
    listening = TestWaitFor([&] { return TestReadFile(events).find("MapNotify event") != std::string::npos; }, 5000);
    TestKillProgram(&xlogo);
  }
  ASSERT_TRUE(listening) << "xev never saw an xlogo window";

  const std::string log = TestWorkDir() + "/out.log";
  pid_t pid = TestLaunchProgram(inst + "/Quindral", {}, inst, TestWorkDir() + "/home", {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
  ASSERT_GE(pid, 0);
  const bool looping = TestWaitForFileText(log, "laco principal iniciado", 60000);
  const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  // The windows xev has seen mapped, in the order it wrote them.
  const std::regex map("MapNotify event[^\\n]*\\n +event 0x[0-9a-f]+, window (0x[0-9a-f]+)");
  auto mapped = [&] {
    const std::string text = TestReadFile(events);
    std::vector<std::string> ids;
    for (std::sregex_iterator it(text.begin(), text.end(), map), last; it != last; ++it) ids.push_back((*it)[1]);
    return ids;
  };
  // xev may be behind the server: once it has written the map of a window
  // shown after the program's (an xlogo of a size of its own), it has
  // written all that came before.
  TestProcessSpec logo;
  logo.argv = {"xlogo", "-geometry", "123x45"};
  pid_t marker = TestStartProcess(logo);
  const std::regex marker_created("window (0x[0-9a-f]+), \\(-?[0-9]+,-?[0-9]+\\), width 123, height 45");
  const bool caught_up = marker > 0 && TestWaitFor([&] {
    const std::string text = TestReadFile(events);
    std::set<std::string> markers;
    for (std::sregex_iterator it(text.begin(), text.end(), marker_created), last; it != last; ++it)
      markers.insert((*it)[1]);
    for (const std::string& id : mapped())
      if (markers.count(id)) return true;
    return false;
  }, 60000);
  TestKillProgram(&pid);
  TestKillProgram(&marker);
  TestKillProcess(xev);
  ASSERT_TRUE(looping) << TestReadFile(log);
  ASSERT_FALSE(window.empty()) << TestReadFile(log);
  ASSERT_TRUE(caught_up) << "xev never showed the window mapped after the program's";
  // The program's windows are the 1280 x 720 ones; count how many were mapped.
  const std::string text = TestReadFile(events);
  std::set<std::string> program_windows;
  const std::regex created("parent 0x[0-9a-f]+, window (0x[0-9a-f]+), \\(-?[0-9]+,-?[0-9]+\\), width 1280, height 720");
  for (std::sregex_iterator it(text.begin(), text.end(), created), last; it != last; ++it)
    program_windows.insert((*it)[1]);
  int maps = 0;
  for (const std::string& id : mapped()) maps += program_windows.count(id) ? 1 : 0;
  EXPECT_EQ(maps, 1) << "windows of the program mapped while it started:\n" << text;
}

}  // namespace
