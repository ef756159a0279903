// The server with the menu's real table of operations: what a client sends
// is queued for the main thread and takes effect at the next frame, the
// launch route passes only game paths the menu itself would launch, and the
// settings the menu clamps land clamped in the settings file.
#include <filesystem>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "support/test_support.h"
#include "web_fixture.h"

namespace {

class WebMenuTest : public WebServerTest {
 protected:
  void SetUp() override {
    CoreLogResetForTest();  // the log goes to this test's own folder
    MenuResetForTest();
    MenuResetTaskQueueForTest();
    WebServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WebAdminHooks hooks{};
    MenuFillWebAdminHooks(&hooks);
    ASSERT_NO_FATAL_FAILURE(SwapHooks(hooks));
    LogIn();
  }
  void TearDown() override {
    WebServerTest::TearDown();
    MenuResetTaskQueueForTest();
    CoreShutdown(false);
    MenuResetForTest();
    CoreLogResetForTest();
  }
};

TEST_F(WebMenuTest, LaunchPassesOnlyPathsTheMenuWouldLaunch) {
  std::filesystem::create_directories("roms/NES");
  TestWriteFile("roms/NES/game.nes", "x");
  TestWriteFile("secret.nes", "x");
  const char* const refused[] = {"/etc/passwd", "secret.nes", "roms/NES/../../secret.nes", "roms/NES/a\\u0007.nes",
                                 "roms/NES/game.nes\\nx"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Remote(std::string("{\"action\":\"launch\",\"param\":\"") + path + "\"}").status, 200);
  }
  const std::string log = TestReadFile("quindral.log");
  size_t refusals = 0;
  for (size_t p = log.find("caminho recusado para iniciar"); p != std::string::npos;
       p = log.find("caminho recusado para iniciar", p + 1))
    ++refusals;
  EXPECT_EQ(refusals, 5u) << log;
  // Nothing of them waits for the main thread: the next frame runs only
  // what the test queued itself.
  int queued = 0;
  MenuEnqueueTask([&queued] { ++queued; });
  MenuRunQueuedTasks();
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(TestReadFile("quindral.log").find("[CoreRequestLoad]"), std::string::npos);
  // A game under the game folders is accepted (and left queued).
  EXPECT_EQ(Remote("{\"action\":\"launch\",\"param\":\"roms/NES/game.nes\"}").status, 200);
  EXPECT_EQ(TestReadFile("quindral.log").find("caminho recusado para iniciar: roms/NES/game.nes\n"), std::string::npos);
}

TEST_F(WebMenuTest, SettingsChangesTakeEffectClampedAtTheNextFrame) {
  MenuLoadSettings();
  ASSERT_EQ(Post("/api/emulation/config", "{\"filter\":12,\"aspect\":5,\"vsync\":7,\"volume\":30,\"mute\":true}",
                 cookie_, csrf_)
                .status,
            200);
  EXPECT_EQ(MenuGetFilterMode(), 0) << "nothing changes before the main thread's frame";
  MenuRunQueuedTasks();
  EXPECT_EQ(MenuGetFilterMode(), 9);
  EXPECT_EQ(MenuGetAspectMode(), 2);
  EXPECT_EQ(MenuGetVsync(), 1);
  const std::string cfg = TestReadFile("Config/quindral.cfg");
  for (const char* line : {"\nfilter=9\n", "\naspect=2\n", "\nvsync=1\n", "\nvolume=30\n", "\nmute=1\n"})
    EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
  const WebTestReply config = Get("/api/emulation/config", cookie_);
  EXPECT_EQ(config.Member("filter").number, 9);
  EXPECT_EQ(config.Member("volume").number, 30);
  EXPECT_TRUE(config.Member("mute").boolean);
}

TEST_F(WebMenuTest, VisibilityChangesReachTheMenusHiddenSystems) {
  ASSERT_EQ(Post("/api/systems/visibility", "{\"id\":122,\"visible\":false}", cookie_, csrf_).status, 200);
  EXPECT_FALSE(MenuIsSystemVisible(122));
  EXPECT_TRUE(MenuTakeSystemsDirtyForTest());
  ASSERT_EQ(Post("/api/systems/visibility", "{\"action\":\"hide_category\",\"category\":\"Computadores\"}", cookie_, csrf_)
                .status,
            200);
  int hidden = 0;
  for (const SystemRegistryEntry& e : kSystemRegistry) hidden += MenuIsSystemVisible(e.id) ? 0 : 1;
  EXPECT_EQ(hidden, 7) << "the seven computer systems, MSX among them";
  const WebTestReply list = Get("/api/systems/visibility", cookie_);
  EXPECT_EQ(list.Member("hidden_count").number, 7);
  ASSERT_EQ(Post("/api/systems/visibility", "{\"action\":\"show_all\"}", cookie_, csrf_).status, 200);
  EXPECT_TRUE(MenuIsSystemVisible(122));
}

}  // namespace
