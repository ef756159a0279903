// Game launch through the menu and the per-system core options.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu/menu_private.h"
#include "menu_test_util.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class LaunchTest : public MenuWithCoreTest {};

void LoadSettingsText(const std::string& body) {
  TestWriteFile("Config/quindral.cfg", "# Quindral - Configuration\n" + body);
  MenuLoadSettings();
}

TEST_F(LaunchTest, FileWithoutCoreLaunchesNothingAndChangesNothing) {
  TestWriteFile("roms/NES/notes.txt", "hello");
  CoreSetOption("melonds_touch_mode", "untouched");
  EXPECT_FALSE(MenuLaunchGamePath("roms/NES/notes.txt"));
  EXPECT_STREQ(CoreGetOption("melonds_touch_mode"), "untouched") << "no option is set";
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_TRUE(MenuGetRecent().empty());
  EXPECT_FALSE(fs::exists("Config/recent.txt"));
  EXPECT_FALSE(CoreIsLoading() || CoreIsRunning());
}

// The project's test core under a core's file name.
void InstallTestCoreAs(const char* name) {
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), std::string("cores/") + name + ".so", fs::copy_options::overwrite_existing);
}

// Waits until the core host has finished the latest load request (the
// menu's next frame has not run yet), as a load that fails within a frame.
bool WaitForLoadToEnd() { return MenuTestWaitForLoadToEnd(); }

std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  for (const MenuItem& row : items) labels.push_back(row.label);
  return labels;
}

// The menu's next frame: true when it drew rows on the shown text layer.
bool MenuOnScreenAfterAFrame() {
  MenuRun();
  std::string title;
  std::vector<std::string> rows;
  MenuGetDrawnTextForTest(&title, &rows);
  return OsdIsEnabled() && !rows.empty() && !rows[0].empty();
}

TEST_F(LaunchTest, AcceptedLaunchHidesMenuAndRunningGameEntersRecent) {
  InstallTestCoreAs("nes");
  TestWriteFile("roms/NES/game.nes", std::string(16, 'N'));
  ASSERT_TRUE(MenuLaunchGamePath("roms/NES/game.nes"));
  EXPECT_FALSE(OsdIsEnabled());
  EXPECT_STREQ(CoreGetOption("melonds_touch_mode"), "Touch");
  ASSERT_TRUE(WaitForLoadToEnd());
  ASSERT_TRUE(CoreIsRunning());
  MenuRun();
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"roms/NES/game.nes"});
  EXPECT_EQ(TestReadFile("Config/recent.txt"), "# Quindral - Recent Games\nroms/NES/game.nes\n");
  EXPECT_FALSE(OsdIsEnabled()) << "the game is playing";
}

TEST_F(LaunchTest, FailedLoadsStayOutOfRecentAndBringTheMenuBack) {
  TestWriteFile("roms/NES/refused.nes", std::string(16, 'N'));
  TestWriteFile("roms/GameBoy/game.gb", std::string(16, 'G'));
  TestWriteFile("roms/SNES/game.sfc", std::string(16, 'S'));
  InstallTestCoreAs("nes");
  TestWriteFile("cores/snes.so", "not a library");
  struct Case {
    const char* path;
    bool accepted;  // the menu asked the core host to load it
  };
  const Case cases[] = {
      {"roms/GameBoy/game.gb", false},  // no "cores/gb.so": the menu refuses
      {"roms/SNES/game.sfc", false},    // a core file that is no library: the menu refuses
      {"roms/NES/refused.nes", true},   // the core refuses the game
  };
  setenv("QTC_FAIL_LOAD", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MenuLaunchGamePath(c.path), c.accepted);
    ASSERT_TRUE(WaitForLoadToEnd());
    EXPECT_FALSE(CoreIsRunning());
    EXPECT_TRUE(MenuOnScreenAfterAFrame()) << "the menu comes back after the failed load";
    EXPECT_EQ(current_state, 0);
  }
  unsetenv("QTC_FAIL_LOAD");
  EXPECT_TRUE(MenuGetRecent().empty());
  EXPECT_FALSE(fs::exists("Config/recent.txt"));
}

// "roms/NES/game.nes" on the test core, started by the menu and running.
void RunNesGame() {
  InstallTestCoreAs("nes");
  TestWriteFile("roms/NES/game.nes", std::string(16, 'N'));
  ASSERT_TRUE(MenuLaunchGamePath("roms/NES/game.nes"));
  ASSERT_TRUE(WaitForLoadToEnd());
  ASSERT_TRUE(CoreIsRunning());
  MenuRun();
}

TEST_F(LaunchTest, MissingCoreToastAndTheRunningGameGoesOn) {
  TestWriteFile("roms/GameBoy/game.gb", std::string(16, 'G'));
  ASSERT_NO_FATAL_FAILURE(RunNesGame());
  const uint32_t requests = CoreLoadRequestNumber();

  EXPECT_FALSE(MenuLaunchGamePath("roms/GameBoy/game.gb"));
  EXPECT_STREQ(CoreGetToast(), "CORE AUSENTE: cores/gb.so");
  EXPECT_EQ(CoreLoadRequestNumber(), requests) << "nothing was asked of the core host";
  EXPECT_TRUE(CoreIsRunning()) << "the running game goes on";
  EXPECT_EQ(CoreGetActiveRomPath(), "roms/NES/game.nes");

  // The same from a game folder, in English.
  setting_language = 1;
  current_state = 1;
  PopulateBrowse("roms/GameBoy");
  selected_idx = 1;  // below the parent row
  ASSERT_EQ(items[selected_idx].label, "game.gb");
  MenuConfirmBrowse(items[selected_idx]);
  EXPECT_STREQ(CoreGetToast(), "CORE MISSING: cores/gb.so");
  EXPECT_EQ(CoreLoadRequestNumber(), requests);
  EXPECT_TRUE(CoreIsRunning());
  EXPECT_EQ(current_state, 1) << "the folder stays shown";
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"roms/NES/game.nes"});
}

// A recent game whose core is missing, does not load or refuses the game,
// started twenty times each from the recent games page: the menu is on
// screen after every one, even when the load ended before the menu's next
// frame.
TEST_F(LaunchTest, RecentGameWithoutAWorkingCoreLeavesTheMenuShown) {
  TestWriteFile("roms/GameBoy/game.gb", std::string(16, 'G'));
  MenuAddRecent("roms/GameBoy/game.gb");
  for (const char* kind : {"missing", "unloadable", "refusing"}) {
    if (std::string(kind) == "unloadable") TestWriteFile("cores/gb.so", "not a library");
    if (std::string(kind) == "refusing") {
      InstallTestCoreAs("gb");
      setenv("QTC_FAIL_LOAD", "1", 1);
    }
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string(kind) + " core, try " + std::to_string(run + 1));
      OsdEnable(1);
      current_state = 16;
      PopulateRecentMenu();
      ASSERT_EQ(selected_idx, 1);
      MenuProcessKey(kMenuKeyConfirm);
      ASSERT_TRUE(WaitForLoadToEnd());
      EXPECT_TRUE(MenuOnScreenAfterAFrame());
    }
  }
  unsetenv("QTC_FAIL_LOAD");
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"roms/GameBoy/game.gb"});
}

// A Game Boy core file that is there but no core the host can load, chosen
// over a running NES game from the game folder and from the recent games:
// the load-failure toast shows, the log says why, nothing is asked of the
// core host, the NES game goes on and the page stays as the player left it.
TEST_F(LaunchTest, UnloadableCoreFileLeavesTheRunningGameAndThePage) {
  TestWriteFile("roms/GameBoy/a.gb", std::string(16, 'A'));
  TestWriteFile("roms/GameBoy/game.gb", std::string(16, 'G'));
  ASSERT_NO_FATAL_FAILURE(RunNesGame());
  OsdEnable(1);
  MenuAddRecent("roms/GameBoy/game.gb");
  const uint32_t requests = CoreLoadRequestNumber();

  struct Case {
    const char* what;
    void (*install)();
    const char* log;  // the ERROR line's text after "[CoreRunner] "
  };
  const Case cases[] = {
      {"text file", [] { TestWriteFile("cores/gb.so", "not a library"); },
       "falha ao carregar o core cores/gb.dll -> cores/gb.so (nao e um arquivo ELF)"},
      {"dangling link", [] { fs::create_symlink("gambatte_gone.so", "cores/gb.so"); },
       "falha ao carregar o core cores/gb.dll -> cores/gb.so (nao abre: No such file or directory)"},
      {"library without the entry points",
       [] { fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", "cores/gb.so"); },
       "cores/gb.dll -> cores/gb.so nao e um core libretro: falta retro_init"},
      {"library of another architecture",
       [] {
         std::string image = TestReadFile(TestCorePath());
         image[18] = static_cast<char>(183);  // e_machine: AArch64
         image[19] = 0;
         TestWriteFile("cores/gb.so", image);
       },
       "falha ao carregar o core cores/gb.dll -> cores/gb.so (arquitetura 183, nao x86-64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("cores/gb.so");
    c.install();
    for (int page : {1, 16}) {
      SCOPED_TRACE(page == 1 ? "game folder" : "recent games");
      CoreSetToast("", 0);
      current_state = page;
      if (page == 1) PopulateBrowse("roms/GameBoy");
      else PopulateRecentMenu();
      selected_idx = page == 1 ? 2 : 1;  // "game.gb" below "<..>" and "a.gb"; the recent game
      ASSERT_EQ(items[selected_idx].label, page == 1 ? "game.gb" : "game");
      const std::vector<std::string> before = Labels();
      MenuProcessKey(kMenuKeyConfirm);
      EXPECT_STREQ(CoreGetToast(), "FALHA AO CARREGAR - VEJA quindral.log");
      EXPECT_NE(TestReadFile("quindral.log").find(std::string("[ERROR] [CoreRunner] ") + c.log + "\n"),
                std::string::npos)
          << TestReadFile("quindral.log");
      EXPECT_EQ(CoreLoadRequestNumber(), requests) << "nothing was asked of the core host";
      MenuRun();
      EXPECT_TRUE(CoreIsRunning()) << "the running game goes on";
      EXPECT_EQ(CoreGetActiveRomPath(), "roms/NES/game.nes");
      EXPECT_TRUE(OsdIsEnabled());
      EXPECT_EQ(current_state, page) << "the page stays";
      EXPECT_EQ(selected_idx, page == 1 ? 2 : 1);
      EXPECT_EQ(Labels(), before);
      if (page == 1) EXPECT_EQ(current_dir, "roms/GameBoy");
    }
  }
  EXPECT_EQ(MenuGetRecent(), (std::vector<std::string>{"roms/GameBoy/game.gb", "roms/NES/game.nes"}));
}

TEST_F(LaunchTest, MsxModeFollowsTheExtension) {
  InstallTestCoreAs("msx");
  TestWriteFile("roms/MSX/a.mx1", "x");
  TestWriteFile("roms/MSX/b.dsk", "x");
  ASSERT_TRUE(MenuLaunchGamePath("roms/MSX/a.mx1"));
  EXPECT_STREQ(CoreGetOption("fmsx_mode"), "MSX1");
  ASSERT_TRUE(WaitForLoadToEnd());
  MenuRun();
  ASSERT_TRUE(MenuLaunchGamePath("roms/MSX/b.dsk"));
  EXPECT_STREQ(CoreGetOption("fmsx_mode"), "MSX2");
  ASSERT_TRUE(WaitForLoadToEnd());
  MenuRun();
  EXPECT_EQ(MenuGetRecent(), (std::vector<std::string>{"roms/MSX/b.dsk", "roms/MSX/a.mx1"}));
}

TEST_F(LaunchTest, PerSystemSettingsBecomeCoreOptions) {
  struct Case {
    const char* settings;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"sms_fm=0\n", "genesis_plus_gx_ym2413", "auto"},
      {"sms_fm=1\n", "gearsystem_ym2413", "Disabled"},
      {"sms_fm=2\n", "genesis_plus_gx_ym2413", "enabled"},
      {"sms_fm=2\n", "gearsystem_ym2413", "Auto"},
      {"nds_layout=0\n", "melonds_screen_layout", "Top/Bottom"},
      {"nds_layout=7\n", "melonds_screen_layout", "Hybrid Bottom"},
      {"nds_gap=9\n", "melonds_screen_gap", "126"},
      {"nds_gap=5\n", "melonds_screen_gap", "48"},
      {"nds_hybrid=2\n", "melonds_hybrid_small_screen", "Duplicate"},
      {"", "melonds_touch_mode", "Touch"},
      {"citra_layout=2\n", "citra_layout_option", "Large Screen, Small Screen"},
      {"cd_precache=1\n", "genesis_plus_gx_cd_precache", "enabled"},
      {"cd_precache=0\n", "genesis_plus_gx_cd_precache", "disabled"},
      {"cd_latency=1\n", "genesis_plus_gx_cd_latency", "disabled"},
      {"cd_latency=0\n", "genesis_plus_gx_cd_latency", "enabled"},
      {"neo_sys=2\n", "geolith_system_type", "uni"},
      {"neo_bios=1\n", "geolith_unibios_hw", "mvs"},
      {"neo_cd_type=3\n", "geolith_cd_system_type", "cdz_unibios"},
      {"neo_cd_region=1\n", "geolith_region", "jp"},
      {"neo_memcard=0\n", "geolith_memcard", "on"},
      {"neo_memcard=1\n", "geolith_memcard", "off"},
      {"neo_dip_settings=1\n", "geolith_settingmode", "on"},
      {"neo_dip_freeplay=0\n", "geolith_freeplay", "off"},
  };
  for (const Case& c : cases) {
    ResetMenuWorld();
    LoadSettingsText(c.settings);
    ApplyPersistedCoreOptions();
    EXPECT_STREQ(CoreGetOption(c.key), c.value) << c.settings;
  }
}

}  // namespace
