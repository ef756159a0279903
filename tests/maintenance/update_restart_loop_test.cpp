// "Restart Now" with a verified download leaves the main loop like a quit,
// so the shut-down (and the running game's normal stop) comes before the new
// program replaces this one; without a download the loop runs on.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "maintenance/updater.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "support/fake_https.h"
#include "support/test_support.h"

// Checks that a restart request ends the main loop only once an update has been downloaded and put
// in place. The fixture opens a real SDL window and replaces the loop's hooks with fixed answers:
// no game, no load, no port, menu showing. The test runs one MainLoopIteration before there is a
// download and one after UpdaterApplyAndRestart has succeeded, and compares the two results.
// Updater, menu, hooks and g_window are global, so both SetUp and TearDown reset them.
void UpdaterSetExecutablePathForTest(const std::string& path);

namespace {

class UpdateRestartLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdaterResetForTest();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_window = SDL_CreateWindow("main", 320, 200, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    MainResetHooks();
    // An empty sleep lets MainLoopIteration return without waiting between frames.
    g_main_hooks.sleep_ms = [](uint32_t) {};
    g_main_hooks.game_running = [] { return false; };
    g_main_hooks.game_loading = [] { return false; };
    g_main_hooks.port_running = [] { return false; };
    g_main_hooks.menu_shown = [] { return true; };
    MenuResetForTest();
  }
  void TearDown() override {
    UpdaterResetForTest();
    UpdaterSetExecutablePathForTest("");
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
    MenuResetForTest();
  }
};

TEST_F(UpdateRestartLoop, RestartRequestEndsTheLoopOnlyWithAVerifiedDownload) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  // The 1100 '#' signs are a shell comment that takes the file past 1 KiB, as this manifest gives
  // no size.
  const std::string program = "#!/bin/sh\nexit 0\n" + std::string(1100, '#') + "\n";
  ASSERT_TRUE(TestWriteFile("payload", program));
  std::string sum;
  TestRunCommand("sha256sum payload", &sum);
  site.Route("GET", "/downloads/version.json", 200,
             "{\"version\": \"0.990\", \"linux_bin_url\": \"" + site.Url("/bin") + "\", \"linux_bin_sha256\": \"" +
                 sum.substr(0, 64) + "\"}");
  site.Route("GET", "/bin", 200, program);
  const std::string exe = TestWorkDir() + "/app/Quindral";
  ASSERT_TRUE(TestWriteFile(exe, "old"));
  UpdaterSetExecutablePathForTest(exe);

  // Starts from the menu's own values, so the iteration sees no changed setting.
  MainRunState state;
  state.vsync = MenuGetVsync();
  state.sync_mode = MenuGetSyncMode();
  bool quit = false;
  // Nothing downloaded: the row changes nothing.
  EXPECT_FALSE(UpdaterApplyAndRestart());
  EXPECT_TRUE(MainLoopIteration(&state, &quit));
  EXPECT_FALSE(quit);

  UpdaterInit();
  UpdaterCheckAsync(true);
  UpdaterStartDownload();
  UpdaterState s = UpdaterGetState();
  // The check and download run in the background; 400 polls of 50 ms allow them about 20 s.
  for (int i = 0; i < 400 && s != UpdaterState::Downloaded && s != UpdaterState::Error; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s = UpdaterGetState();
  }
  ASSERT_EQ(s, UpdaterState::Downloaded) << UpdaterGetStatusMessage();
  ASSERT_TRUE(UpdaterApplyAndRestart());
  EXPECT_EQ(TestReadFile(exe), program) << "swapped in before the shut-down";
  EXPECT_FALSE(MainLoopIteration(&state, &quit));
  EXPECT_TRUE(quit);
}

}  // namespace
