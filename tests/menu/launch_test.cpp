// Game launch through the menu and the per-system core options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST_F(LaunchTest, AcceptedLaunchAddsRecentAndHidesMenu) {
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), "cores/nes.so");
  TestWriteFile("roms/NES/game.nes", std::string(16, 'N'));
  ASSERT_TRUE(MenuLaunchGamePath("roms/NES/game.nes"));
  EXPECT_FALSE(OsdIsEnabled());
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"roms/NES/game.nes"});
  EXPECT_EQ(TestReadFile("Config/recent.txt"), "# Quindral - Recent Games\nroms/NES/game.nes\n");
  EXPECT_STREQ(CoreGetOption("melonds_touch_mode"), "Touch");
}

TEST_F(LaunchTest, MsxModeFollowsTheExtension) {
  TestWriteFile("roms/MSX/a.mx1", "x");
  TestWriteFile("roms/MSX/b.dsk", "x");
  ASSERT_TRUE(MenuLaunchGamePath("roms/MSX/a.mx1"));
  EXPECT_STREQ(CoreGetOption("fmsx_mode"), "MSX1");
  CoreShutdown(false);
  ASSERT_TRUE(MenuLaunchGamePath("roms/MSX/b.dsk"));
  EXPECT_STREQ(CoreGetOption("fmsx_mode"), "MSX2");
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
