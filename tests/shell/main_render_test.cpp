// Frame composition: toast scale and clipping, the menu window painted from
// the on-screen text layer, wallpapers and the loading screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/main_private.h"
#include "shell/osd.h"

namespace {

constexpr int W = kCanvasWidth;
constexpr int H = kCanvasHeight;

uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[(size_t)y * W + x]; }

TEST(MainToast, ScaleFollowsHeightThenShrinksToFit) {
  struct Case {
    int width, height, length, scale;
  };
  const Case cases[] = {
      {640, 359, 5, 1},      // below 360 rows: always 1
      {640, 360, 5, 1},
      {1920, 1080, 10, 3},   // 1080 / 360
      {1920, 1200, 10, 3},   // the full-window buffer is at most 1200 rows high
      {1920, 1200, 100, 2},  // 8 * 103 * 3 = 2472 does not fit in 1920
      {4000, 2520, 10, 6},   // 7 capped at 6
      {8000, 4000, 10, 6},
      {700, 2520, 30, 2},    // 6 .. 3 too wide, 8 * 33 * 2 = 528 fits
      {640, 1080, 100, 1},   // nothing fits: 1 is always accepted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToastScale(c.width, c.height, c.length), c.scale)
        << c.width << "x" << c.height << " with " << c.length << " characters";
  }
}

TEST(MainToast, LongToastIsCentredWithNegativeLeftAndClipped) {
  // Guard words after the buffer catch a write past its end.
  std::vector<uint32_t> px((size_t)W * H + 64, 0x11111111u);
  const ThemeColor& theme = MainThemeFor(0);
  const std::string text(100, 'W');
  DrawToastText(px.data(), W, H, theme, text.c_str());
  // Scale 1, box 824 wide, left (640 - 824) / 2 = -92, top 360 / 24 = 15.
  EXPECT_EQ(At(px, 0, 14), theme.slot[2]) << "border row above the box";
  EXPECT_EQ(At(px, 639, 16), theme.slot[7]) << "fill reaches the right edge";
  EXPECT_EQ(At(px, 0, 33), theme.slot[2]) << "border row below the fill";
  EXPECT_EQ(At(px, 0, 34), 0x00020308u) << "shadow below the border";
  EXPECT_EQ(At(px, 0, 36), 0x11111111u) << "nothing below the shadow";
  int ink = 0;
  for (int y = 20; y < 28; ++y)
    for (int x = 0; x < W; ++x) ink += At(px, x, y) == (theme.slot[10] | 0xFF000000u);
  EXPECT_GT(ink, 100) << "the visible characters are drawn";
  for (size_t i = (size_t)W * H; i < px.size(); ++i) ASSERT_EQ(px[i], 0x11111111u) << "write past the buffer";
}

TEST(MainToast, EmptyTextDrawsNothing) {
  std::vector<uint32_t> px((size_t)W * H, 7);
  DrawToastText(px.data(), W, H, MainThemeFor(0), "");
  for (uint32_t v : px) ASSERT_EQ(v, 7u);
}

TEST(MainToast, ThemeOutsideRangeUsesRed) {
  EXPECT_EQ(MainThemeFor(9).slot[0], 0xFFDFC4C1u);
  EXPECT_EQ(MainThemeFor(-1).slot[0], 0xFFDFC4C1u);
  EXPECT_EQ(MainThemeFor(3).slot[0], 0xFFF8E8C8u);
}

TEST(MainMenuWindow, PaintsFramePanelRowsAndRasterText) {
  std::vector<uint32_t> px((size_t)W * H, 0xFF123456u);
  OsdClear();
  OsdWrite(0, "AB", 1);  // selected row: inverted
  OsdWrite(1, "X", 0);
  const ThemeColor& t = MainThemeFor(0);
  MainDrawMenuWindow(px.data(), t);
  const int top = 77, S = 103;
  EXPECT_EQ(At(px, 203, top - 1), t.slot[2]) << "title bar frame";
  EXPECT_EQ(At(px, 300, top + 1), t.slot[0]) << "title bar panel";
  EXPECT_EQ(At(px, 202, top + 1), 0xFF123456u) << "left of the window untouched";
  EXPECT_EQ(At(px, 222, S + 5), t.slot[2]) << "separator column";
  int strip_ink = 0;
  for (int y = S; y < S + 180; ++y)
    for (int x = 209; x < 217; ++x) strip_ink += At(px, x, y) == t.slot[1];
  EXPECT_GT(strip_ink, 20) << "the page title reads upwards in the strip";
  EXPECT_EQ(At(px, 400, S), t.slot[0]) << "inverted row 0 is a panel bar";
  EXPECT_EQ(At(px, 400, S + 12), t.slot[7]) << "row 1 shows the list background";
  // The text layer inverts the selected row's cells: the ink of "A" is clear
  // there and shows the list background, the rest of the cell stays panel.
  EXPECT_EQ(At(px, 224, S + 4), t.slot[7]) << "ink of an inverted row shows list background";
  EXPECT_EQ(At(px, 223, S + 4), t.slot[0]) << "blank column of an inverted cell stays panel";
  int text_pixels = 0;
  for (int y = S + 14; y < S + 22; ++y)
    for (int x = 223; x < 231; ++x) text_pixels += At(px, x, y) == t.slot[0];
  EXPECT_GT(text_pixels, 8) << "the X of row 1 is drawn in panel colour";
  EXPECT_EQ(At(px, 300, S + 15 * 12), t.slot[2]) << "frame below the last row";
  EXPECT_EQ(At(px, 300, S + 15 * 12 + 1), 0xFF123456u);
}

TEST(MainWallpaper, GridNoiseAndMissingCustomImage) {
  MainResetRenderStateForTest();
  std::vector<uint32_t> a((size_t)W * H), b((size_t)W * H);
  MainDrawWallpaper(a.data(), 3);
  EXPECT_EQ(At(a, 22, 180), 0xFF080814u) << "upper half is plain";
  EXPECT_EQ(At(a, 22, 181), 0xFF006080u) << "x + 2y a multiple of 32";
  EXPECT_EQ(At(a, 23, 181), 0xFF080814u);
  EXPECT_EQ(At(a, 5, 192), 0xFF006080u) << "y a multiple of 16";
  MainDrawWallpaper(a.data(), 1);
  MainDrawWallpaper(b.data(), 1);
  EXPECT_NE(a, b) << "the noise seed carries over to the next frame";
  for (uint32_t v : a) {
    uint32_t level = v & 0xFF;
    ASSERT_TRUE((v >> 24) == 0xFF && ((v >> 8) & 0xFF) == level && ((v >> 16) & 0xFF) == level);
  }
  // The noise is the xorshift sequence from the start seed, pixel by pixel.
  MainResetRenderStateForTest();
  MainDrawWallpaper(a.data(), 1);
  uint32_t seed = 0x12345678u;
  for (size_t i = 0; i < a.size(); ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const uint32_t level = (seed & 0xFF) > 130 ? ((seed >> 8) & 0xC0) : ((seed >> 16) & 0x30);
    ASSERT_EQ(a[i], 0xFF000000u | level << 16 | level << 8 | level) << "noise pixel " << i;
  }
  std::fill(a.begin(), a.end(), 0x42u);
  MainDrawWallpaper(a.data(), 4 + 999);  // no such custom image
  for (uint32_t v : a) ASSERT_EQ(v, 0xFF000000u);
  MainDrawWallpaper(a.data(), 0);
  EXPECT_EQ(At(a, 320, 200), 0xFF000000u);
}

// Counts accent-coloured pixels of the loading text in columns [x0, x1).
int LoadingInk(int x0, int x1) {
  int n = 0;
  const uint32_t accent = MainThemeFor(0).slot[10] | 0xFF000000u;
  for (int y = 176; y < 184; ++y)
    for (int x = x0; x < x1; ++x) n += pixel_buffer[(size_t)y * W + x] == accent;
  return n;
}

TEST(MainLoadingScreen, DotsFollowTheAnimationCounter) {
  std::vector<uint32_t> canvas((size_t)W * H);
  uint32_t* saved = pixel_buffer;
  pixel_buffer = canvas.data();
  MainResetHooks();
  MainResetRenderStateForTest();
  g_main_hooks.game_loading = [] { return true; };
  g_main_hooks.game_running = [] { return false; };
  RenderFrame();  // counter 1: "CARREGANDO." starts at x (80 - 11) * 4 = 276
  EXPECT_EQ(canvas[0], 0xFF020308u);
  EXPECT_EQ(LoadingInk(268, 276), 0);
  EXPECT_GT(LoadingInk(276, 284), 0);
  for (int i = 2; i <= 20; ++i) RenderFrame();  // counter 20: two dots, x 272
  EXPECT_GT(LoadingInk(272, 276), 0);
  EXPECT_EQ(LoadingInk(268, 272), 0);
  for (int i = 21; i <= 40; ++i) RenderFrame();  // three dots, x 268
  EXPECT_GT(LoadingInk(268, 272), 0);
  for (int i = 41; i <= 60; ++i) RenderFrame();  // one dot again
  EXPECT_EQ(LoadingInk(268, 276), 0);
  MainResetHooks();
  pixel_buffer = saved;
}

}  // namespace
