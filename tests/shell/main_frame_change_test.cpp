// A frame whose picture cannot have changed is neither recomposed nor
// presented, and skipping never changes what the window shows (dummy video
// driver, software renderer; pixels read back from the renderer).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "shell/osd.h"

namespace {

bool g_running = false;
bool g_loading = false;
bool g_shown = true;

class MainFrameChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_window = SDL_CreateWindow("frames", 1280, 720, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    g_renderer = SDL_CreateRenderer(g_window, nullptr);
    ASSERT_NE(g_renderer, nullptr) << SDL_GetError();
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, kCanvasWidth,
                                  kCanvasHeight);
    ASSERT_NE(g_texture, nullptr) << SDL_GetError();
    SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(g_texture, SDL_SCALEMODE_NEAREST);
    canvas_.assign((size_t)kCanvasWidth * kCanvasHeight, 0);
    pixel_buffer = canvas_.data();
    MainResetHooks();
    g_running = false;
    g_loading = false;
    g_shown = true;
    g_main_hooks.game_running = [] { return g_running; };
    g_main_hooks.game_loading = [] { return g_loading; };
    g_main_hooks.menu_shown = [] { return g_shown; };
    MenuResetForTest();
    SetWallpaper(0);
    MainResetRenderStateForTest();
    CoreSetToast("", 0);
    OsdClear();
    OsdSetTitle("Quindral", 0);
    OsdWrite(0, "Sistemas", 1);
    OsdWrite(1, "Sair", 0);
  }
  void TearDown() override {
    CoreSetToast("", 0);
    MainReleasePresent();
    pixel_buffer = nullptr;
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
    SDL_Quit();
    MainResetHooks();
    MainResetRenderStateForTest();
    OsdClear();
    OsdEnable();
    std::error_code ec;
    std::filesystem::remove_all("Config", ec);
    MenuResetForTest();
  }
  static void SetWallpaper(int mode) {
    std::filesystem::create_directories("Config");
    FILE* f = fopen("Config/quindral.cfg", "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "wallpaper=%d\n", mode);
    fclose(f);
    MenuLoadSettings();
    ASSERT_EQ(MenuGetWallpaperMode(), mode);
  }
  // One frame as the loop makes it; true when something was presented.
  static bool Frame() {
    RenderFrame();
    return MainPresentFrame();
  }
  // What the window shows now, 0xRRGGBB per pixel.
  static std::vector<uint32_t> Shown() {
    std::vector<uint32_t> out;
    SDL_Surface* s = SDL_RenderReadPixels(g_renderer, nullptr);
    if (!s) return out;
    SDL_Surface* c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(s);
    if (!c) return out;
    out.resize((size_t)c->w * c->h);
    for (int y = 0; y < c->h; ++y) {
      const uint32_t* row = (const uint32_t*)((const uint8_t*)c->pixels + (size_t)y * c->pitch);
      for (int x = 0; x < c->w; ++x) out[(size_t)y * c->w + x] = row[x] & 0xFFFFFFu;
    }
    SDL_DestroySurface(c);
    return out;
  }
  std::vector<uint32_t> canvas_;
};

TEST_F(MainFrameChangeTest, MenuRewrittenWithTheSameTextIsNotRecomposedButAChangedRowIs) {
  ASSERT_TRUE(Frame()) << "the first frame is always shown";
  const std::vector<uint32_t> first = Shown();
  ASSERT_FALSE(first.empty());

  // The menu clears and rewrites its rows every frame: the same text is no
  // change (unless the clock's minute turns over in between: then one more).
  int presented = 0;
  for (int i = 0; i < 5; ++i) {
    OsdClear();
    OsdSetTitle("Quindral", 0);
    OsdWrite(0, "Sistemas", 1);
    OsdWrite(1, "Sair", 0);
    presented += Frame();
  }
  EXPECT_LE(presented, 1) << "an unchanged menu over a still wallpaper was recomposed and presented";
  EXPECT_EQ(Shown(), first) << "the window keeps showing the same picture";

  // The selection moves: composed and presented, and the picture differs.
  OsdClear();
  OsdSetTitle("Quindral", 0);
  OsdWrite(0, "Sistemas", 0);
  OsdWrite(1, "Sair", 1);
  EXPECT_TRUE(Frame());
  EXPECT_NE(Shown(), first);
}

TEST_F(MainFrameChangeTest, SkippedFramesShowTheSamePictureAsAFullRecomposition) {
  struct Case {
    const char* what;
    bool running, loading, shown;
  };
  // A game "runs" without a core here: the core host draws black.
  const Case cases[] = {
      {"menu over the wallpaper", false, false, true},
      {"wallpaper with the menu hidden", false, false, false},
      {"menu over a running game", true, false, true},
      {"full-window game picture", true, false, false},
      {"loading screen", false, true, true},
  };
  for (const Case& c : cases) {
    g_running = c.running;
    g_loading = c.loading;
    g_shown = c.shown;
    CoreSetToast("ESTADO SALVO [SLOT 1]", 600);
    EXPECT_TRUE(Frame()) << c.what;
    EXPECT_FALSE(Frame()) << c.what << ": nothing changed, nothing presented";
    const std::vector<uint32_t> kept = Shown();
    MainInvalidateFrame();
    EXPECT_TRUE(Frame()) << c.what << ": an invalidated frame is always presented";
    EXPECT_EQ(Shown(), kept) << c.what << ": a recomposition shows exactly what the skipped frames kept";
    CoreSetToast("", 0);
  }
}

TEST_F(MainFrameChangeTest, ToastWindowSizeAndAnimatedWallpapersComposeNewFrames) {
  g_shown = false;
  ASSERT_TRUE(Frame());
  EXPECT_FALSE(Frame());
  CoreSetToast("JOGO SALVO", 600);
  EXPECT_TRUE(Frame()) << "a new toast is shown";
  EXPECT_FALSE(Frame());
  CoreSetToast("", 0);
  EXPECT_TRUE(Frame()) << "a toast that ends is taken away";

  g_running = true;  // the full-window path
  EXPECT_TRUE(Frame());
  EXPECT_FALSE(Frame());
  SDL_SetWindowSize(g_window, 1000, 700);
  SDL_SyncWindow(g_window);
  EXPECT_TRUE(Frame()) << "a new window size is a new picture";
  EXPECT_FALSE(Frame());
  MenuSetAspectMode(MenuGetAspectMode() == 2 ? 1 : 2);
  EXPECT_TRUE(Frame()) << "a new aspect setting is a new picture";

  g_running = false;
  g_shown = true;
  for (int mode : {1, 2}) {
    ASSERT_NO_FATAL_FAILURE(SetWallpaper(mode));
    for (int i = 0; i < 3; ++i) {
      StarsUpdate(kCanvasWidth, kCanvasHeight);  // as the menu steps the stars
      EXPECT_TRUE(Frame()) << "wallpaper " << mode << " animates every frame";
    }
  }
  ASSERT_NO_FATAL_FAILURE(SetWallpaper(3));
  EXPECT_TRUE(Frame());
  EXPECT_FALSE(Frame()) << "the grid is still";
}

TEST_F(MainFrameChangeTest, LoadingScreenIsPresentedOnlyWhenItsDotsChange) {
  g_loading = true;
  int presented = 0;
  for (int i = 0; i < 59; ++i) presented += Frame();
  // Counter 1..59: one dot, two from 20, three from 40: three pictures.
  EXPECT_EQ(presented, 3);
}

}  // namespace
