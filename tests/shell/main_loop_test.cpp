// Whole loop iterations (dummy video driver): keys typed into another window
// stay out of the menu, a close request of the main window ends the loop even
// while a second window stays open, the ways out of the loop, pacing by the
// vsync value last applied, and the menu coming back when a game stops.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "menu/menu.h"
#include "shell/main_private.h"
#include "shell/osd.h"

namespace {

std::vector<int>* g_keys = nullptr;
std::vector<uint32_t>* g_sleeps = nullptr;
bool g_running = false;
bool g_port = false;

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_window = SDL_CreateWindow("main", 320, 200, 0);
    other_ = SDL_CreateWindow("chat", 320, 200, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    ASSERT_NE(other_, nullptr) << SDL_GetError();
    MainResetHooks();
    g_keys = &keys_;
    g_main_hooks.menu_key = [](int k) { g_keys->push_back(k); };
    g_main_hooks.menu_shown = [] { return true; };
    g_sleeps = &sleeps_;
    g_main_hooks.sleep_ms = [](uint32_t ms) { g_sleeps->push_back(ms); };
    g_running = false;
    g_port = false;
    g_main_hooks.game_running = [] { return g_running; };
    g_main_hooks.game_loading = [] { return false; };
    g_main_hooks.port_running = [] { return g_port; };
    MenuResetForTest();
    MainResetPadState();
    state_.vsync = MenuGetVsync();
    state_.sync_mode = MenuGetSyncMode();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  }
  void TearDown() override {
    SDL_DestroyWindow(other_);
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
    MainResetPadState();
    MenuResetForTest();
    OsdEnable();
    g_keys = nullptr;
    g_sleeps = nullptr;
  }
  static void PushKey(SDL_Window* w, SDL_Scancode sc) {
    SDL_Event ev{};
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.windowID = SDL_GetWindowID(w);
    ev.key.scancode = sc;
    ev.key.down = true;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  static void PushClose(SDL_Window* w) {
    SDL_Event ev{};
    ev.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    ev.window.windowID = SDL_GetWindowID(w);
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  static void PushQuit() {
    SDL_Event ev{};
    ev.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  std::vector<int> keys_;
  std::vector<uint32_t> sleeps_;
  SDL_Window* other_ = nullptr;
  MainRunState state_;
};

TEST_F(MainLoopTest, KeysOfAnotherWindowDoNotReachTheMenu) {
  PushKey(other_, SDL_SCANCODE_RETURN);
  bool quit = false;
  EXPECT_TRUE(MainLoopIteration(&state_, &quit));
  EXPECT_TRUE(keys_.empty()) << "Enter in the chat window must not confirm a menu row";
  PushKey(g_window, SDL_SCANCODE_RETURN);
  EXPECT_TRUE(MainLoopIteration(&state_, &quit));
  EXPECT_EQ(keys_, std::vector<int>{9});
}

TEST_F(MainLoopTest, ClosingTheMainWindowEndsTheLoopWhileChatWindowIsOpen) {
  PushClose(other_);
  bool quit = false;
  EXPECT_TRUE(MainLoopIteration(&state_, &quit)) << "closing the chat window is the chat's business";
  PushClose(g_window);
  PushKey(g_window, SDL_SCANCODE_DOWN);  // queued after the close: not read
  EXPECT_FALSE(MainLoopIteration(&state_, &quit));
  EXPECT_FALSE(quit) << "the iteration ran to its end";
  EXPECT_TRUE(keys_.empty());
}

TEST_F(MainLoopTest, QuitEventFinishesTheIterationAndLeavesLaterEventsUnread) {
  MenuSetVsync(0);
  PushQuit();
  PushKey(g_window, SDL_SCANCODE_DOWN);
  bool quit = true;
  EXPECT_FALSE(MainLoopIteration(&state_, &quit));
  EXPECT_FALSE(quit) << "a quit event is not the menu's quit request";
  EXPECT_TRUE(keys_.empty()) << "events queued after the quit are not read";
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{1}) << "the iteration still paces";
}

TEST_F(MainLoopTest, MenuQuitRequestLeavesBeforeComposingAndPacing) {
  MenuSetVsync(0);
  MenuRequestQuit();
  bool quit = false;
  EXPECT_FALSE(MainLoopIteration(&state_, &quit));
  EXPECT_TRUE(quit);
  EXPECT_TRUE(sleeps_.empty()) << "no pacing after the menu asked to quit";
}

TEST_F(MainLoopTest, PacingFollowsTheVsyncSettingAndARunningPort) {
  struct Case {
    int vsync;
    bool port;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {{1, false, {}}, {0, false, {1}}, {0, true, {30}}, {1, true, {30}}, {1, false, {}}};
  for (const Case& c : cases) {
    MenuSetVsync(c.vsync);
    g_port = c.port;
    sleeps_.clear();
    EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
    EXPECT_EQ(state_.vsync, c.vsync) << "a changed vsync setting is applied and remembered";
    EXPECT_EQ(sleeps_, c.sleeps) << "vsync " << c.vsync << " port " << c.port;
  }
}

TEST_F(MainLoopTest, GameThatStopsBehindTheHiddenMenuBringsTheMenuBack) {
  g_main_hooks.menu_shown = [] { return OsdIsEnabled(); };
  OsdDisable();
  g_running = true;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_FALSE(OsdIsEnabled()) << "the game still runs";
  g_running = false;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_TRUE(OsdIsEnabled()) << "the game ended by itself: the menu shows again";

  // A game that stops while the menu is shown changes nothing; nor does an
  // idle iteration after it.
  g_running = true;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  g_running = false;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_TRUE(OsdIsEnabled());
  OsdDisable();
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_FALSE(OsdIsEnabled()) << "no game stopped in this iteration";
}

// A simulated display of `rate` Hz: the loop's work takes work_ns, then it
// presents; a waiting driver returns at the next refresh, another at once.
// Returns the number of presents in one simulated second and the sleeps.
struct PacingRun {
  int presents = 0;
  uint64_t slept_ns = 0;
  int sleeps = 0;
};
PacingRun SimulateSecond(double rate, bool driver_waits, uint64_t work_ns, bool present) {
  PacingRun run;
  const uint64_t period = (uint64_t)(1e9 / rate);
  uint64_t now = 5'000'000'000ull;  // arbitrary start, off the refresh grid
  const uint64_t end = now + 1'000'000'000ull;
  MainVsyncPacer pacer;
  while (now < end) {
    now += work_ns;
    if (present) {
      if (driver_waits) now = (now / period + 1) * period;  // returns at the refresh
      ++run.presents;
    }
    uint64_t ns = MainVsyncDelayNs(&pacer, now, rate, present);
    if (ns) {
      ++run.sleeps;
      run.slept_ns += ns;
      now += ns;
    }
  }
  return run;
}

TEST(MainVsyncPacing, NeverMoreFramesThanTheDisplayShowsAndNoSleepWhenItWaits) {
  for (double rate : {60.0, 144.0}) {
    // A driver that does not wait: the loop sleeps until each refresh is due.
    PacingRun fast = SimulateSecond(rate, false, 2'000'000, true);
    EXPECT_LE(fast.presents, (int)rate + 1) << rate << " Hz, driver that does not wait";
    EXPECT_GE(fast.presents, (int)rate - 1) << rate << " Hz, driver that does not wait";
    // A display that waits: nothing changes, the present paces the loop.
    PacingRun waits = SimulateSecond(rate, true, 2'000'000, true);
    EXPECT_EQ(waits.sleeps, 0) << rate << " Hz, waiting display";
    EXPECT_GE(waits.presents, (int)rate - 1);
    // Nothing new to present: one wake-up per refresh, not a busy loop.
    PacingRun idle = SimulateSecond(rate, false, 200'000, false);
    EXPECT_LE(idle.sleeps, (int)rate + 1) << rate << " Hz, nothing presented";
    EXPECT_GE(idle.sleeps, (int)rate - 1);
  }
  // A frame that takes longer than a refresh is not slowed down further.
  PacingRun slow = SimulateSecond(60.0, false, 20'000'000, true);
  EXPECT_EQ(slow.sleeps, 0);
  // A display a little slower than measured (59.5 Hz taken for 60): after a
  // few idle seconds the first present waits for the real refresh and the
  // pacing follows it instead of sleeping after it.
  {
    MainVsyncPacer pacer;
    const uint64_t real = (uint64_t)(1e9 / 59.5);
    uint64_t now = 1'000'000'000ull;
    for (int i = 0; i < 300; ++i) now += MainVsyncDelayNs(&pacer, now + 100'000, 60.0, false) + 100'000;
    for (int i = 0; i < 10; ++i) {
      now = (now / real + 1) * real;  // the present waits for the real refresh
      EXPECT_EQ(MainVsyncDelayNs(&pacer, now, 60.0, true), 0u) << "present " << i << " after idle seconds";
      now += 2'000'000;
    }
  }
  // An unusable display rate counts as 60 Hz.
  PacingRun odd = SimulateSecond(0.0, false, 1'000'000, true);
  EXPECT_LE(odd.presents, 61);
}

uint64_t g_fake_now = 0;
std::vector<uint64_t>* g_precise = nullptr;

TEST_F(MainLoopTest, VsyncOnSleepsUntilTheNextRefreshVsyncOffKeepsTheMillisecond) {
  std::vector<uint64_t> precise;
  g_precise = &precise;
  g_fake_now = 1'000'000'000ull;
  g_main_hooks.now_ns = [] { return g_fake_now; };
  g_main_hooks.sleep_ns = [](uint64_t ns) {
    g_precise->push_back(ns);
    g_fake_now += ns;
  };
  MainResetVsyncPacing();
  state_.display_rate = 50.0;  // 20 ms
  MenuSetVsync(1);
  for (int i = 0; i < 3; ++i) {
    g_fake_now += 1'000'000;  // the iteration's own work
    EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  }
  ASSERT_EQ(precise.size(), 3u) << "with nothing presented the loop waits for each refresh";
  EXPECT_EQ(precise[0], 20'000'000u);
  EXPECT_EQ(precise[1], 19'000'000u) << "until the refresh is due, less the work already done";
  EXPECT_TRUE(sleeps_.empty());

  precise.clear();
  MenuSetVsync(0);
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_TRUE(precise.empty());
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{1}) << "vsync off keeps the 1 ms sleep";
  g_precise = nullptr;
  MainResetVsyncPacing();
}

// Relative motion the user makes, as SDL accumulates it until it is read.
float g_motion_x = 0, g_motion_y = 0;
std::vector<std::pair<int32_t, int32_t>>* g_forwarded = nullptr;

TEST_F(MainLoopTest, MouseMotionOverTheMenuOrLoadingScreenNeverReachesTheGame) {
  std::vector<std::pair<int32_t, int32_t>> forwarded;
  g_forwarded = &forwarded;
  g_motion_x = g_motion_y = 0;
  g_main_hooks.mouse_relative = [](float* dx, float* dy) {
    *dx = g_motion_x;
    *dy = g_motion_y;
    g_motion_x = g_motion_y = 0;
  };
  g_main_hooks.host_mouse = [](int32_t dx, int32_t dy, int32_t) { g_forwarded->emplace_back(dx, dy); };
  static bool loading = false, shown = true;
  loading = false;
  shown = true;
  g_main_hooks.game_loading = [] { return loading; };
  g_main_hooks.menu_shown = [] { return shown; };

  // The game loads, then runs under the shown menu; the user moves the mouse
  // meanwhile.
  loading = true;
  g_motion_x += 300;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  loading = false;
  g_running = true;
  g_motion_x += 500;
  g_motion_y += -200;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  EXPECT_TRUE(forwarded.empty()) << "nothing is forwarded while the menu is shown";

  // The menu hides: only motion made from now on reaches the game.
  shown = false;
  g_motion_x += 3;
  g_motion_y += 4;
  EXPECT_TRUE(MainLoopIteration(&state_, nullptr));
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], std::make_pair(int32_t{3}, int32_t{4})) << "motion made over the menu arrived as a jump";
  g_forwarded = nullptr;
}

}  // namespace
