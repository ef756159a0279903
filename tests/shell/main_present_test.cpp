// The full-window picture of a running game (dummy video driver, software
// renderer): its size limit, the canvas fallback for a tiny window, and a
// black picture while the core host has no frame to show yet.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core_runner.h"
#include "shell/main_private.h"
#include "shell/quindral_math.h"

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
    // A game runs (no core is loaded, so the core host draws nothing), the
    // menu is hidden and no toast is up (an earlier test's would still be).
    CoreSetToast("", 0);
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
  static void ExpectBlack(const char* what) {
    ASSERT_NE(present_buffer, nullptr);
    size_t wrong = 0;
    // The texture is XRGB8888: its top byte is not part of the picture.
    for (size_t i = 0; i < (size_t)present_w * present_h; ++i) wrong += (present_buffer[i] & 0xFFFFFFu) != 0;
    EXPECT_EQ(wrong, 0u) << what << ": without a game frame the picture is black, not leftover memory";
  }
  std::vector<uint32_t> canvas_;
};

TEST_F(MainPresentTest, LargeWindowRendersAtMost1920x1200InItsShapeAndTinyWindowUsesTheCanvas) {
  int pw = 0, ph = 0;
  SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
  ASSERT_EQ(pw, 3840);
  ASSERT_EQ(ph, 2160);
  RenderFrame();
  EXPECT_TRUE(g_use_present);
  EXPECT_EQ(present_w, 1920);
  EXPECT_EQ(present_h, 1080) << "halved on both sides: the buffer keeps the window's shape";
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

TEST_F(MainPresentTest, FullWindowPictureKeepsTheAspectSettingOnEveryWindowSize) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1280, 720}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {3440, 1440},
                        {3840, 2160}, {1000, 2000}, {2000, 300},  {5120, 1440}, {16, 16}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Resize(c.w, c.h));
    RenderFrame();
    ASSERT_TRUE(g_use_present) << c.w << "x" << c.h;
    EXPECT_LE(present_w, kPresentMaxWidth) << c.w << "x" << c.h;
    EXPECT_LE(present_h, kPresentMaxHeight) << c.w << "x" << c.h;
    EXPECT_TRUE(present_w == kPresentMaxWidth || present_h == kPresentMaxHeight ||
                (present_w == c.w && present_h == c.h))
        << c.w << "x" << c.h << ": a window that fits is drawn at its own size, a larger one as large as allowed";
    // The renderer stretches the buffer over the window; the picture of the
    // aspect settings 0 (a 10:9 game, and one without geometry) and 1 must
    // keep its shape there.
    struct Shape {
      int mode;
      double game_aspect, shown;
    };
    for (const Shape& shape : {Shape{0, 10.0 / 9.0, 10.0 / 9.0}, Shape{0, 0.0, 4.0 / 3.0}, Shape{1, 10.0 / 9.0, 4.0 / 3.0}}) {
      int x = 0, y = 0, vw = present_w, vh = present_h;
      ComputeViewport(shape.mode, present_w, present_h, shape.game_aspect, &x, &y, &vw, &vh);
      const double shown_w = (double)vw * c.w / present_w;
      const double shown_h = (double)vh * c.h / present_h;
      // 1 %, and the rounding to whole pixels of a small buffer.
      EXPECT_NEAR(shown_w / shown_h, shape.shown, shape.shown * (0.01 + 1.0 / std::min(vw, vh)))
          << c.w << "x" << c.h << " window, buffer " << present_w << "x" << present_h << ", aspect mode "
          << shape.mode;
    }
    // Stretch mode fills the window whatever its shape: buffer and window
    // have the same shape.
    EXPECT_NEAR((double)present_w / present_h, (double)c.w / c.h, (double)c.w / c.h * 0.01) << c.w << "x" << c.h;
    MainPresentFrame();
  }
}

TEST_F(MainPresentTest, PictureWithoutAGameFrameIsBlack) {
  ASSERT_NO_FATAL_FAILURE(Resize(1280, 720));
  RenderFrame();
  ASSERT_TRUE(g_use_present);
  ExpectBlack("first full-window frame");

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
  ExpectBlack("after a resize");
}

}  // namespace
