// The full-window picture of a running game (dummy video driver, software
// renderer): its size limit, the canvas fallback for a tiny window, and a
// black picture while the core host has no frame to show yet.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/main_private.h"

namespace {

class MainPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_window = SDL_CreateWindow("present", 3840, 2160, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    g_renderer = SDL_CreateRenderer(g_window, nullptr);
    ASSERT_NE(g_renderer, nullptr) << SDL_GetError();
    canvas_.assign((size_t)kCanvasWidth * kCanvasHeight, 0x00ABCDEFu);
    pixel_buffer = canvas_.data();
    MainResetHooks();
    // A game runs (no core is loaded, so the core host draws nothing) and
    // the menu is hidden.
    g_main_hooks.game_running = [] { return true; };
    g_main_hooks.game_loading = [] { return false; };
    g_main_hooks.menu_shown = [] { return false; };
  }
  void TearDown() override {
    MainReleasePresent();
    pixel_buffer = nullptr;
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_renderer = nullptr;
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
  }
  void Resize(int w, int h) {
    SDL_SetWindowSize(g_window, w, h);
    SDL_SyncWindow(g_window);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
  }
  static void ExpectOpaqueBlack(const char* what) {
    ASSERT_NE(present_buffer, nullptr);
    size_t wrong = 0;
    for (size_t i = 0; i < (size_t)present_w * present_h; ++i) wrong += present_buffer[i] != 0xFF000000u;
    EXPECT_EQ(wrong, 0u) << what << ": without a game frame the picture is black, not leftover memory";
  }
  std::vector<uint32_t> canvas_;
};

TEST_F(MainPresentTest, LargeWindowRendersAtMost1920x1200AndTinyWindowUsesTheCanvas) {
  int pw = 0, ph = 0;
  SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
  ASSERT_EQ(pw, 3840);
  ASSERT_EQ(ph, 2160);
  RenderFrame();
  EXPECT_TRUE(g_use_present);
  EXPECT_EQ(present_w, 1920);
  EXPECT_EQ(present_h, 1200);
  MainPresentFrame();  // stretched over the whole window

  ASSERT_NO_FATAL_FAILURE(Resize(1280, 720));
  RenderFrame();
  EXPECT_TRUE(g_use_present);
  EXPECT_EQ(present_w, 1280);
  EXPECT_EQ(present_h, 720);
  MainPresentFrame();

  ASSERT_NO_FATAL_FAILURE(Resize(15, 900));
  RenderFrame();
  EXPECT_FALSE(g_use_present) << "a window narrower than 16 pixels uses the canvas";
  MainPresentFrame();
}

TEST_F(MainPresentTest, PictureWithoutAGameFrameIsBlack) {
  ASSERT_NO_FATAL_FAILURE(Resize(1280, 720));
  RenderFrame();
  ASSERT_TRUE(g_use_present);
  ExpectOpaqueBlack("first full-window frame");

  // Leave dirty heap memory of the next buffer's size behind, then resize:
  // the new buffer may well be carved out of it.
  const size_t bytes = (size_t)1000 * 700 * sizeof(uint32_t);
  for (int i = 0; i < 4; ++i) {
    void* dirty = malloc(bytes);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0x5A, bytes);
    free(dirty);
  }
  std::fill(present_buffer, present_buffer + (size_t)present_w * present_h, 0x00123456u);
  ASSERT_NO_FATAL_FAILURE(Resize(1000, 700));
  RenderFrame();
  ASSERT_TRUE(g_use_present);
  ASSERT_EQ(present_w, 1000);
  ExpectOpaqueBlack("after a resize");
}

}  // namespace
