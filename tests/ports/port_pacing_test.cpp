// The main loop with a real port (dummy video driver): while the launched
// process runs every iteration sleeps 30 ms through the loop's pacing hook,
// and the iteration after its end brings the menu back and stops that pacing.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "ports/port_install.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "shell/main_private.h"
#include "shell/osd.h"
#include "tests/ports/port_test_program.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint32_t> s_sleeps;

class PortPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PortTestProgramPath().empty()) << "the test program did not compile";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_window = SDL_CreateWindow("main", 320, 200, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    MainResetHooks();
    s_sleeps.clear();
    g_main_hooks.sleep_ms = [](uint32_t ms) { s_sleeps.push_back(ms); };
    MenuResetForTest();
    MainResetPadState();
    PortLaunchResetForTest();
    state_.vsync = MenuGetVsync();
    state_.sync_mode = MenuGetSyncMode();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove("ports/Game/hold", ec);
    for (int i = 0; i < 2000 && !PortLaunchIdleForTest(); ++i) {
      PortPumpPendingLaunch();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PortLaunchResetForTest();
    PortCatalogResetForTest();
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
    MainResetPadState();
    MenuResetForTest();
    OsdEnable();
  }
  MainRunState state_;
};

TEST_F(PortPacingTest, TheLoopSleeps30MsPerIterationWhileAPortRuns) {
  PortCatalog catalog;
  catalog.catalog_version = 1;
  catalog.ports.push_back(PortTestEntry("Game"));
  PortCatalogSetActiveForTest(catalog);
  fs::create_directories("ports/Game");
  fs::copy_file(PortTestProgramPath(), "ports/Game/game");
  TestWriteFile("ports/Game/hold", "");
  MenuSetVsync(0);

  ASSERT_TRUE(PortLaunch("Game"));
  OsdDisable();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_EQ(s_sleeps, std::vector<uint32_t>(5, 30));

  // The port ends: an iteration brings the menu back, and the loop is paced
  // by the settings again (1 ms with vsync off).
  fs::remove("ports/Game/hold");
  for (int i = 0; i < 2000 && PortIsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(PortIsRunning());
  s_sleeps.clear();
  ASSERT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_EQ(s_sleeps, std::vector<uint32_t>{1});
}

}  // namespace
