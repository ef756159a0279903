// A frame whose picture cannot have changed is neither recomposed nor
// presented, and skipping never changes what the window shows (dummy video
// driver, software renderer; pixels read back from the renderer).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "shell/osd.h"

namespace {

bool g_running = false;
bool g_loading = false;
bool g_shown = true;

// Toasts here last for ten seconds of this clock, which stands still: a
// process held up that long on a crowded machine would otherwise see a toast
// end between two frames that must show the same picture.
int64_t StillToastClockMs() { return 1000000; }

// The menu shows the clock's minute, so a picture taken over the menu is only
// comparable with one taken in the same minute. Runs body, which records
// what it saw and asserts nothing, again when the minute turned over while it
// ran; the next turn-over is a minute away, so the third try cannot meet one.
// A try again starts from an invalidated frame: the first try's first frame
// was new by the test's own change.
template <typename Body>
void WithinOneMinute(Body body) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) MainInvalidateFrame();
    const time_t minute = time(nullptr) / 60;
    body();
    if (time(nullptr) / 60 == minute) return;
  }
}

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
    CoreToastSetClockForTest(StillToastClockMs);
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
    CoreToastSetClockForTest(nullptr);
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
  bool first_shown = false;
  std::vector<uint32_t> first, after_rewrites;
  int presented = 0;
  WithinOneMinute([&] {
    first_shown = Frame();
    first = Shown();
    // The menu clears and rewrites its rows every frame: the same text is no
    // change.
    presented = 0;
    for (int i = 0; i < 5; ++i) {
      OsdClear();
      OsdSetTitle("Quindral", 0);
      OsdWrite(0, "Sistemas", 1);
      OsdWrite(1, "Sair", 0);
      presented += Frame();
    }
    after_rewrites = Shown();
  });
  ASSERT_TRUE(first_shown) << "the first frame is always shown";
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(presented, 0) << "an unchanged menu over a still wallpaper was recomposed and presented";
  EXPECT_EQ(after_rewrites, first) << "the window keeps showing the same picture";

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
    bool composed = false, skipped = false, recomposed = false;
    std::vector<uint32_t> kept, shown_again;
    WithinOneMinute([&] {
      CoreSetToast("ESTADO SALVO [SLOT 1]", 600);
      composed = Frame();
      skipped = !Frame();
      kept = Shown();
      MainInvalidateFrame();
      recomposed = Frame();
      shown_again = Shown();
      CoreSetToast("", 0);
    });
    EXPECT_TRUE(composed) << c.what;
    EXPECT_TRUE(skipped) << c.what << ": nothing changed, nothing presented";
    EXPECT_TRUE(recomposed) << c.what << ": an invalidated frame is always presented";
    EXPECT_EQ(shown_again, kept) << c.what << ": a recomposition shows exactly what the skipped frames kept";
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
  bool grid_composed = false, grid_again = true;
  WithinOneMinute([&] {
    grid_composed = Frame();
    grid_again = Frame();
  });
  EXPECT_TRUE(grid_composed);
  EXPECT_FALSE(grid_again) << "the grid is still";
}

TEST_F(MainFrameChangeTest, LoadingScreenIsPresentedOnlyWhenItsDotsChange) {
  g_loading = true;
  int presented = 0;
  for (int i = 0; i < 59; ++i) presented += Frame();
  // Counter 1..59: one dot, two from 20, three from 40: three pictures.
  EXPECT_EQ(presented, 3);
}

}  // namespace
