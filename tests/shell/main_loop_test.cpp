// Whole loop iterations (dummy video driver): keys typed into another window
// stay out of the menu, and a close request of the main window ends the loop
// even while a second window stays open.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/main_private.h"

namespace {

std::vector<int>* g_keys = nullptr;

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
    g_main_hooks.sleep_ms = [](uint32_t) {};
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  }
  void TearDown() override {
    SDL_DestroyWindow(other_);
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
    g_keys = nullptr;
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
  std::vector<int> keys_;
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

}  // namespace
