// Start-up decisions of the entry point: the test-run flag, fullscreen, the
// start-up options handed to the menu settings and the recorder, and the game
// path given as the first argument.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace {

// argv as the process gets it, program name first.
struct Args {
  explicit Args(std::vector<std::string> a) : text(std::move(a)) {
    text.insert(text.begin(), "Quindral");
    for (std::string& s : text) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return (int)text.size(); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> text;
  std::vector<char*> ptrs;
};

TEST(MainStartup, TestRunWhenAnyArgumentStartsWithTwoDashes) {
  struct Case {
    std::vector<std::string> args;
    bool test_run;
  };
  const Case cases[] = {
      {{}, false},
      {{"roms/NES/game.nes"}, false},
      {{"-f"}, false},
      {{"roms/NES/game.nes", "--fullscreen"}, true},
      {{"--chat"}, true},
      {{"game", "x", "--"}, true},
  };
  for (const Case& c : cases) {
    Args a(c.args);
    EXPECT_EQ(MainIsTestRun(a.argc(), a.argv()), c.test_run) << a.argc();
  }
}

TEST(MainStartup, FullscreenFromArgumentsOrEnvironment) {
  struct Case {
    const char* env;  // null: unset
    std::vector<std::string> args;
    bool fullscreen;
  };
  const Case cases[] = {
      {nullptr, {}, false},
      {nullptr, {"-f"}, true},
      {nullptr, {"game.nes", "--fullscreen"}, true},
      {nullptr, {"--FULLSCREEN"}, false},
      {"0", {}, false},
      {"0", {"-f"}, true},  // arguments only ever switch it on
      {"1", {}, true},
      {"yes", {}, true},
  };
  for (const Case& c : cases) {
    if (c.env) setenv("QUINDRAL_FULLSCREEN", c.env, 1);
    else unsetenv("QUINDRAL_FULLSCREEN");
    Args a(c.args);
    EXPECT_EQ(MainWantsFullscreen(a.argc(), a.argv()), c.fullscreen) << (c.env ? c.env : "(unset)");
  }
  unsetenv("QUINDRAL_FULLSCREEN");
}

TEST(MainStartup, OptionsSetN64AndRecording) {
  MenuResetForTest();
  {
    Args a({"--n64-core", "1", "--upscale", "2"});
    MainRunState st;
    MainApplyStartupOptions(a.argc(), a.argv(), &st);
    EXPECT_EQ(MenuGetN64Core(), 2) << "--upscale picks the upscaling core whatever came before";
    EXPECT_EQ(MenuGetN64Upscale(), 2);
  }
  {
    Args a({"--upscale", "1", "--n64-core", "1"});
    MainRunState st;
    MainApplyStartupOptions(a.argc(), a.argv(), &st);
    EXPECT_EQ(MenuGetN64Core(), 1) << "a later --n64-core wins";
    EXPECT_EQ(MenuGetN64Upscale(), 1);
  }
  {
    Args a({"--n64-core", "abc"});
    MainRunState st;
    MainApplyStartupOptions(a.argc(), a.argv(), &st);
    EXPECT_EQ(MenuGetN64Core(), 0) << "text that is no number reads as 0";
  }
  {
    Args a({"game.n64", "--record", "out.mp4"});
    MainRunState st;
    MainApplyStartupOptions(a.argc(), a.argv(), &st);
    EXPECT_TRUE(st.record_path.empty()) << "--record without its seconds is ignored";
  }
  {
    Args a({"--record", "a.mp4", "5", "--record", "b.mp4", "12x"});
    MainRunState st;
    MainApplyStartupOptions(a.argc(), a.argv(), &st);
    EXPECT_EQ(st.record_path, "b.mp4") << "a later --record replaces an earlier one";
    EXPECT_EQ(st.record_seconds, 12);
  }
  MenuResetForTest();
}

TEST(MainStartup, FirstArgumentGamePath) {
  // The working directory plays the program's "app" folder.
  ASSERT_TRUE(TestWriteFile("roms/nes/game.nes", "x"));
  ASSERT_TRUE(TestWriteFile("app/roms/nes/only_in_app.nes", "x"));
  ASSERT_EQ(symlink("loop_b.nes", "roms/nes/loop_a.nes"), 0);
  ASSERT_EQ(symlink("loop_a.nes", "roms/nes/loop_b.nes"), 0);
  struct Case {
    std::vector<std::string> args;
    const char* path;        // "" = nothing to launch
    const char* unresolved;  // why a given path leads nowhere; "" = it does, or none was given
  };
  const Case cases[] = {
      {{"roms/nes/game.nes"}, "roms/nes/game.nes", ""},
      {{"app/roms/nes/game.nes"}, "roms/nes/game.nes", ""},  // "app/" dropped: already inside it
      {{"app/roms/nes/only_in_app.nes"}, "app/roms/nes/only_in_app.nes", ""},
      {{"roms/nes/missing.nes"}, "", "No such file or directory"},
      {{"app/roms/nes/missing.nes"}, "", "No such file or directory"},
      {{"roms/nes/loop_a.nes"}, "", "Too many levels of symbolic links"},
      {{"-f", "roms/nes/game.nes"}, "", ""},  // only the first argument counts
      {{"--fullscreen"}, "", ""},
      {{""}, "", ""},
      {{}, "", ""},
      {{"roms/nes/game.nes", "--fullscreen"}, "roms/nes/game.nes", ""},
  };
  for (const Case& c : cases) {
    Args a(c.args);
    std::string why = "stale";
    EXPECT_EQ(MainCommandLineGamePath(a.argc(), a.argv(), &why), c.path) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(why, c.unresolved) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

// A game path that leads nowhere is no longer dropped in silence: the
// load-failure toast shows over the home menu, which stays up.
TEST(MainStartup, UnresolvedGamePathShowsTheLoadFailureOverTheMenu) {
  MenuSetLanguage(1);
  OsdEnable();
  CoreSetToast("", 0);
  Args a({"roms/nes/missing.nes"});
  MainLaunchCommandLineGame(a.argc(), a.argv());
  EXPECT_STREQ(CoreGetToast(), "LOAD FAILED - SEE quindral.log");
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_FALSE(CoreIsLoading()) << "nothing was launched";
  CoreSetToast("", 0);
  MenuSetLanguage(0);
}

}  // namespace
