// Under Xvfb: with filter 0 and nothing drawn over the game, the window hands
// the game's own frame to the renderer to scale, and what the window shows is
// the picture CoreRender draws of the same frame, at whole, fractional and
// shrinking scales, with and without borders, with SDL's OpenGL, OpenGL ES,
// Vulkan and GPU renderers; SDL's software renderer keeps the full-window
// picture. The window is read back from the X server.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <libretro.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "social/desktop_chat.h"
#include "support/display_support.h"

namespace {

class GameFrameDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool or ImageMagick missing (tools/setup)";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    canvas_.assign((size_t)kCanvasWidth * kCanvasHeight, 0);
    pixel_buffer = canvas_.data();
    MainResetHooks();
    g_main_hooks.game_running = [] { return true; };
    g_main_hooks.game_loading = [] { return false; };
    g_main_hooks.menu_shown = [] { return false; };
    MenuResetForTest();
    MenuSetFilterMode(0);
    CoreSetToast("", 0);
    is_core_loaded.store(true);
    is_game_loaded.store(true);
  }
  void TearDown() override {
    is_core_loaded.store(false);
    is_game_loaded.store(false);
    CloseWindow();
    pixel_buffer = nullptr;
    SDL_Quit();
    MainResetHooks();
    MainResetRenderStateForTest();
    MenuResetForTest();
  }
  void OpenWindow(int w, int h, const char* renderer) {
    g_window = SDL_CreateWindow("Quindral frame test", w, h, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    g_renderer = SDL_CreateRenderer(g_window, renderer);
    ASSERT_NE(g_renderer, nullptr) << SDL_GetError();
    SDL_SetRenderVSync(g_renderer, 0);
    SDL_SyncWindow(g_window);
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, kCanvasWidth,
                                  kCanvasHeight);
    ASSERT_NE(g_texture, nullptr) << SDL_GetError();
  }
  void CloseWindow() {
    MainReleasePresent();
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
  }
  // A frame whose every pixel differs from its neighbours, so a sample one
  // source pixel off shows.
  static void PublishFrame(int sw, int sh) {
    std::vector<uint32_t> px((size_t)sw * sh);
    uint32_t x = 0x2468ACEu;
    for (uint32_t& p : px) {
      x = x * 1664525u + 1013904223u;
      p = x >> 8;
    }
    core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
    CB_VideoRefresh(px.data(), sw, sh, sw * 4);
  }
  std::string WindowId() const {
    const SDL_PropertiesID props = SDL_GetWindowProperties(g_window);
    return std::to_string((long long)SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  }
  std::vector<uint32_t> canvas_;
};

// Whether dest column (or row) i of a picture n pixels wide drawn from s
// source pixels samples exactly the edge between two source pixels:
// (i + 0.5) x s / n - 0.5 is a whole number above 0.
bool OnSourceEdge(int i, int s, int n) {
  const long long num = (2LL * i + 1) * s - n;
  return num > 0 && num % (2LL * n) == 0;
}

TEST_F(GameFrameDisplay, WindowShowsCoreRendersPictureAtWholeAndFractionalScales) {
  struct Case {
    const char* what;
    const char* renderer;  // null: SDL's choice (OpenGL under Xvfb)
    int sw, sh, w, h, aspect;
  };
  const Case cases[] = {
      {"2x", nullptr, 160, 120, 320, 240, 2},
      {"3x", nullptr, 160, 120, 480, 360, 2},
      {"3.75x", nullptr, 160, 120, 600, 450, 2},
      {"4x", nullptr, 160, 120, 640, 480, 2},
      {"3.75x by 3x, 4:3 between borders", nullptr, 256, 240, 1200, 720, 1},
      {"4x, black bands above and below", nullptr, 160, 120, 640, 560, 0},
      {"3.75x, OpenGL ES", "opengles2", 160, 120, 600, 450, 2},
      {"3.75x by 3x, Vulkan", "vulkan", 256, 240, 1200, 720, 1},
      {"3.75x by 3x, SDL GPU", "gpu", 256, 240, 1200, 720, 1},
      {"3x, SDL GPU", "gpu", 160, 120, 480, 360, 2},
      {"0.9375x, a frame larger than the window", nullptr, 640, 480, 600, 450, 2},
      {"3x, software renderer", SDL_SOFTWARE_RENDERER, 160, 120, 480, 360, 2},
      {"3.75x, software renderer", SDL_SOFTWARE_RENDERER, 160, 120, 600, 450, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(OpenWindow(c.w, c.h, c.renderer));
    const bool software = strcmp(SDL_GetRendererName(g_renderer), SDL_SOFTWARE_RENDERER) == 0;
    MenuSetAspectMode(c.aspect);
    PublishFrame(c.sw, c.sh);
    const int64_t renders = g_render_count.load();
    RenderFrame();
    EXPECT_EQ(g_use_game_frame, !software) << "the game's own frame goes to the renderer unless it is software";
    EXPECT_EQ(g_render_count.load(), renders + 1) << "the frame's hand-over counts as render time";
    ASSERT_TRUE(MainPresentFrame());
    RenderFrame();
    EXPECT_FALSE(MainPresentFrame()) << "no new game frame: nothing to present";
    // The same frame again (no new one was published) as CoreRender draws it;
    // both stored the same viewport for the mouse.
    const int vx = g_vp_x.load(), vy = g_vp_y.load(), vw = g_vp_w.load(), vh = g_vp_h.load();
    std::vector<uint32_t> want((size_t)c.w * c.h);
    ASSERT_TRUE(CoreRender(want.data(), c.w, c.h, c.aspect, 0));
    EXPECT_EQ(vx, g_vp_x.load());
    EXPECT_EQ(vy, g_vp_y.load());
    EXPECT_EQ(vw, g_vp_w.load());
    EXPECT_EQ(vh, g_vp_h.load());
    EXPECT_EQ(g_vp_dest_w.load(), c.w);
    EXPECT_EQ(g_vp_dest_h.load(), c.h);

    // The X server shows the presented picture once it has taken it, which
    // a loaded machine may delay: grab until the window shows it (a grab
    // taken before could show the window's earlier contents twice over).
    // Where CoreRender's sample falls exactly on the edge between two source
    // pixels, the renderer may take either: there the pixel left of (or
    // above) the one compared shows the other neighbour.
    const std::string id = WindowId();
    TestShot shot;
    TestWindowRect r;
    size_t bad = 0;
    std::string first_bad;
    auto compare = [&] {
      bad = 0;
      first_bad.clear();
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const uint32_t got = shot.At(r.x + x, r.y + y);
          auto want_at = [&](int dx, int dy) { return want[(size_t)(y - dy) * c.w + (x - dx)] & 0xFFFFFFu; };
          const bool edge_x = x > vx && x < vx + vw && OnSourceEdge(x - vx, c.sw, vw);
          const bool edge_y = y > vy && y < vy + vh && OnSourceEdge(y - vy, c.sh, vh);
          bool ok = got == want_at(0, 0);
          if (!ok && edge_x) ok = got == want_at(1, 0);
          if (!ok && edge_y) ok = got == want_at(0, 1);
          if (!ok && edge_x && edge_y) ok = got == want_at(1, 1);
          if (!ok && bad++ == 0) {
            char text[160];
            snprintf(text, sizeof text, "first at (%d, %d): window 0x%06X, CoreRender 0x%06X", x, y, got,
                     want_at(0, 0));
            first_bad = text;
          }
        }
      }
    };
    TestWaitFor(
        [&] {
          r = TestWindowGeometry(id);
          shot = TestScreenshot(TestWorkDir(), "frame");
          if (!shot.Valid() || r.w != c.w || r.h != c.h) return false;
          compare();
          return bad == 0;
        },
        30000, 100);
    ASSERT_TRUE(shot.Valid()) << "no screen grab";
    ASSERT_EQ(r.w, c.w);
    ASSERT_EQ(r.h, c.h);
    EXPECT_EQ(bad, 0u) << "pixels that differ from CoreRender's picture; " << first_bad;
    CloseWindow();
  }
}

bool Speaking() { return true; }

TEST_F(GameFrameDisplay, AnythingOverTheGameOrAnotherFilterKeepsTheFullWindowPicture) {
  struct Case {
    const char* what;
    int w, h, filter;
    const char* toast;
    bool voice;
    bool game_frame;
  };
  const Case cases[] = {
      {"filter 0, nothing over the game", 640, 480, 0, nullptr, false, true},
      {"filter 1", 640, 480, 1, nullptr, false, false},
      {"a toast", 640, 480, 0, "ESTADO SALVO [SLOT 1]", false, false},
      {"the chat overlay (someone speaks)", 640, 480, 0, nullptr, true, false},
      {"a window larger than 1920 x 1200", 2400, 1500, 0, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(OpenWindow(c.w, c.h, nullptr));
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
    ASSERT_EQ(pw, c.w);
    MenuSetFilterMode(c.filter);
    CoreSetToast(c.toast ? c.toast : "", c.toast ? 600 : 0);
    DesktopChatSetVoiceSpeakingForTest(c.voice ? Speaking : nullptr);
    PublishFrame(160, 120);
    RenderFrame();
    EXPECT_EQ(g_use_game_frame, c.game_frame);
    EXPECT_EQ(g_use_present, !c.game_frame) << "every other case draws the full-window picture as before";
    EXPECT_TRUE(MainPresentFrame());
    if (g_use_present) {
      // Drawn pixel for pixel, the full-window picture is sampled nearest
      // (each window pixel is a texel's centre: the same picture as linear, at
      // a fraction of a software rasteriser's cost); drawn smaller than a
      // window past 1920 x 1200, it is filtered.
      ASSERT_NE(g_present_texture, nullptr);
      SDL_ScaleMode mode = SDL_SCALEMODE_LINEAR;
      ASSERT_TRUE(SDL_GetTextureScaleMode(g_present_texture, &mode));
      const bool whole = present_w == c.w && present_h == c.h;
      EXPECT_EQ(whole, c.w <= 1920) << present_w << "x" << present_h;
      EXPECT_EQ(mode, whole ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
    }
    DesktopChatSetVoiceSpeakingForTest(nullptr);
    CoreSetToast("", 0);
    CloseWindow();
  }
}

}  // namespace
