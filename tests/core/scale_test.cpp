// CoreRender: every filter against a slow per-channel model of its formulas at
// 1x, 1.5x and 3x, a few hand-worked pixels, the viewport borders, and the row
// bands (1 band, 8 bands and failed band threads draw the same picture).
#include <gtest/gtest.h>
#include <libretro.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

namespace {

// ---- Model of the filters, one pixel at a time ---------------------------
struct Model {
  uint16_t to_lin[256];
  uint8_t to_srgb[4096];
  uint8_t beam[64][32];
  Model() {
    for (int i = 0; i < 256; ++i) {
      double v = i / 255.0;
      double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      to_lin[i] = (uint16_t)(int)(l * 4095 + 0.5);
    }
    for (int j = 0; j < 4096; ++j) {
      double v = j / 4095.0;
      double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      to_srgb[j] = (uint8_t)(int)(s * 255 + 0.5);
    }
    for (int p = 0; p < 64; ++p)
      for (int k = 0; k < 32; ++k) {
        double d = p / 63.0, s = k / 31.0 * 0.55 + 0.62;
        beam[p][k] = (uint8_t)(int)(std::exp(-std::pow(d / s, 2) * 1.35) * 255 + 0.5);
      }
  }
};

int WeightByte(double v) { return v < 0 ? 0 : v > 1 ? 255 : (int)(v * 255 + 0.5); }
int Ch(uint32_t p, int shift) { return (int)((p >> shift) & 0xFF); }

// Picture pixel (a, j) of a w x h picture from an sw x sh source.
uint32_t ModelPixel(const Model& m, const std::vector<uint32_t>& src, int sw, int sh, int w, int h, int filter,
                    int a, int j) {
  double mag = (double)w / sw;
  double J = (j + 0.5) * sw / w - 0.5;
  double L = std::floor(J);
  double fx = J - L - 0.5;
  int c0 = std::clamp((int)L, 0, sw - 1), c1 = std::clamp((int)L + 1, 0, sw - 1);
  int sharp = WeightByte(fx * mag + 0.5), soft = WeightByte(fx * std::max(1.0, 0.45 * mag) + 0.5);
  double e = (a + 0.5) * sh / h - 0.5;
  double l = std::floor(e);
  double f = e - l - 0.5;
  int up = std::clamp((int)l, 0, sh - 1), lo = std::clamp((int)l + 1, 0, sh - 1);
  auto S = [&](int row, int col) { return src[(size_t)row * sw + col]; };
  if (filter == 0) return S(up, c0) & 0xFFFFFF;

  double base = filter == 1 ? 0.8 : filter == 2 ? 0.9 : (filter == 4 || filter == 9) ? 0.45 : filter == 5 ? 1.0
                : filter == 8 ? 0.3 : 0.0;
  double v = (double)h / sh;
  double g = (v - 1.6) / 1.8;
  double D = g < 0 ? 0 : g > 1 ? base : base * g;
  long F = (long)(256 * (1 + 0.12 * D) + 0.5);
  double s = filter == 9 ? std::max(1.0, 0.45 * v) : v;
  double vy = f * s + 0.5;
  int o, t;
  if (vy < 0) { o = 0; t = 255; } else if (vy > 1) { o = 255; t = 0; } else { o = (int)(vy * 255 + 0.5); t = 255 - o; }
  int p = 2 * std::fabs(f) > 1 ? 63 : (int)(2 * std::fabs(f) * 63 + 0.5);
  int G = filter == 9 ? soft : sharp;
  int ch[3];
  for (int k = 0; k < 3; ++k) {
    int shift = 16 - 8 * k;
    int top = (Ch(S(up, c1), shift) * G + Ch(S(up, c0), shift) * (255 - G) + 128) >> 8;
    int bot = (Ch(S(lo, c1), shift) * G + Ch(S(lo, c0), shift) * (255 - G) + 128) >> 8;
    ch[k] = (t * top + o * bot + 128) >> 8;
  }
  bool effects = filter == 6 || filter == 7 || D > 0;
  if (effects) {
    if (filter == 6 && c0 > 0)
      for (int k = 0; k < 3; ++k) ch[k] = (3 * ch[k] + Ch(S(up, c0 - 1), 16 - 8 * k)) >> 2;
    if (filter == 7 && (a % 3 == 0 || j % 3 == 0))
      for (int k = 0; k < 3; ++k) ch[k] = 2 * ch[k] / 3;
    if (D > 0) {
      int Y = std::min(255, (77 * ch[0] + 151 * ch[1] + 28 * ch[2]) >> 8);
      int bm = m.beam[p][Y * 31 / 255];
      int Sf = (int)(255 - (255 - bm) * D);
      for (int k = 0; k < 3; ++k) ch[k] = m.to_srgb[std::min<long>(4095, (m.to_lin[ch[k]] * F * Sf) >> 16)];
    }
    if (filter == 1)
      for (int k = 0; k < 3; ++k)
        if (k != j % 3) ch[k] = ch[k] * 7 >> 3;
    if (filter == 2) {
      int kk = j + ((a % 4 == 2 || a % 4 == 3) ? 1 : 0);
      for (int k = 0; k < 3; ++k)
        if (k != kk % 3) ch[k] = ch[k] * 5 / 6;
    }
  }
  return (uint32_t)(ch[0] << 16 | ch[1] << 8 | ch[2]);
}

uint32_t ModelTubePixel(const std::vector<uint32_t>& src, int sw, int sh, int w, int h, int i, int j) {
  float ny = (float)i / (float)h * 2.0f - 1.0f, nx = (float)j / (float)w * 2.0f - 1.0f;
  float k = (nx * nx + ny * ny) * 0.08f + 1.0f;
  float cx = nx * k, cy = ny * k;
  if (std::fabs(cx) > 1.02f || std::fabs(cy) > 1.02f) return 0x040404;
  float fac = (1.0f - 0.15f * cx * cx) * (1.0f - 0.15f * cy * cy);
  if (i % 2 == 1) fac *= 0.75f;
  int sx = std::clamp((int)((cx + 1.0f) * 0.5f * sw), 0, sw - 1);
  int sy = (int)((cy + 1.0f) * 0.5f * sh);
  sy = std::clamp(sy, 0, sh - 1);
  uint32_t px = src[(size_t)sy * sw + sx];
  return (uint32_t)((int)(Ch(px, 16) * fac) << 16 | (int)(Ch(px, 8) * fac) << 8 | (int)(Ch(px, 0) * fac));
}

// ---- Fixture ------------------------------------------------------------------
class CoreRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    is_core_loaded.store(true);
    is_game_loaded.store(true);
    CoreRenderSetBandThreadsForTest(0);
    CoreRenderFailBandThreadsForTest(false);
  }
  void TearDown() override {
    is_core_loaded.store(false);
    is_game_loaded.store(false);
    CoreRenderSetBandThreadsForTest(0);
    CoreRenderFailBandThreadsForTest(false);
  }
  // Publishes a deterministic sw x sh frame (random top bytes included).
  std::vector<uint32_t> Publish(int sw, int sh, uint32_t seed = 12345) {
    std::vector<uint32_t> px((size_t)sw * sh);
    uint32_t x = seed;
    for (uint32_t& p : px) {
      x = x * 1664525u + 1013904223u;
      p = x;
    }
    core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
    CB_VideoRefresh(px.data(), sw, sh, sw * 4);
    for (uint32_t& p : px) p &= 0xFFFFFF;  // what the model sees as channels
    return px;
  }
  std::vector<uint32_t> Render(int w, int h, int aspect, int filter) {
    std::vector<uint32_t> out((size_t)w * h, 0xDEADBEEF);
    CoreRender(out.data(), w, h, aspect, filter);
    return out;
  }
};

struct ScaleCase {
  const char* name;
  int sw, sh, w, h;
};

TEST_F(CoreRenderTest, EveryFilterMatchesItsFormulasAt1x15xAnd3x) {
  static const Model model;
  const ScaleCase cases[] = {
      {"1x", 40, 30, 40, 30},
      {"1.5x", 40, 48, 60, 72},
      {"3x", 40, 30, 120, 90},
      {"3x odd width", 13, 10, 39, 30},
      {"2.4x", 25, 20, 61, 48},
  };
  for (const ScaleCase& c : cases) {
    auto src = Publish(c.sw, c.sh);
    for (int filter = 0; filter <= 10; ++filter) {
      SCOPED_TRACE(testing::Message() << c.name << " filter " << filter);
      auto out = Render(c.w, c.h, 2, filter);
      int bad = 0;
      for (int a = 0; a < c.h && bad < 3; ++a)
        for (int j = 0; j < c.w && bad < 3; ++j) {
          uint32_t want = filter == 3 ? ModelTubePixel(src, c.sw, c.sh, c.w, c.h, a, j)
                                      : ModelPixel(model, src, c.sw, c.sh, c.w, c.h, filter, a, j);
          uint32_t got = out[(size_t)a * c.w + j];
          if (got != want) {
            ++bad;
            ADD_FAILURE() << "pixel row " << a << " col " << j << ": got 0x" << std::hex << got << " want 0x" << want;
          }
        }
    }
  }
}

TEST_F(CoreRenderTest, EveryWrittenPixelHasTopByteZero) {
  Publish(32, 24);
  for (int filter = 0; filter <= 9; ++filter) {
    auto out = Render(96, 72, 1, filter);
    for (uint32_t p : out) ASSERT_EQ(p >> 24, 0u) << "filter " << filter;
  }
}

TEST_F(CoreRenderTest, NearestAtExactly2xRepeatsFirstColumnThreeTimes) {
  auto src = Publish(8, 4);
  auto out = Render(16, 8, 2, 0);
  EXPECT_EQ(out[0], src[0]);
  EXPECT_EQ(out[1], src[0]);
  EXPECT_EQ(out[2], src[0]);
  EXPECT_EQ(out[3], src[1]);
  EXPECT_EQ(out[4], src[1]);
  EXPECT_EQ(out[5], src[2]);
}

TEST_F(CoreRenderTest, HandWorkedPlainInterpolationPixel) {
  // Two roundings per channel: horizontal (P1 x G + P0 x (255 - G) + 128) >> 8,
  // then vertical (t x top + o x bottom + 128) >> 8, here with t = 255, o = 0.
  auto mix = [](int p0, int p1, int g) { return (p1 * g + p0 * (255 - g) + 128) >> 8; };
  auto vert = [](int c) { return (255 * c + 128) >> 8; };
  // 2 x 1 black | white into 4 x 1. Column 1: J = 0.25, f = -0.25, m = 2,
  // weight byte(0) = 0 -> black. Column 2: J = 0.75, f = 0.25, weight
  // byte(1.0) = 255 -> white 255 becomes 254, then 253.
  uint32_t px[2] = {0x000000, 0xFFFFFF};
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px, 2, 1, 8);
  auto out = Render(4, 1, 2, 4);
  EXPECT_EQ(out[1], 0x000000u);
  EXPECT_EQ(out[2], 0xFDFDFDu);
  // 4 x 1 into 6 x 1 (1.5x). Column 1: J = 0.5, f = 0, weight byte(0.5) = 128,
  // between source columns 0 and 1. Column 2: J = 1.1667, f = -0.3333,
  // weight byte(-0.5 + 0.5) = 0 -> source column 1.
  uint32_t px4[4] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  CB_VideoRefresh(px4, 4, 1, 16);
  out = Render(6, 1, 2, 4);
  EXPECT_EQ(out[1], (uint32_t)(vert(mix(0x10, 0x40, 128)) << 16 | vert(mix(0x20, 0x50, 128)) << 8 |
                               vert(mix(0x30, 0x60, 128))));
  EXPECT_EQ(out[1], 0x283848u);
  EXPECT_EQ(out[2], 0x405060u);
}

TEST_F(CoreRenderTest, MasksAndScanlinesStayOffBelow16xVertical) {
  Publish(40, 30);
  auto plain = Render(60, 45, 2, 4);
  EXPECT_EQ(Render(60, 45, 2, 1), plain);
  EXPECT_EQ(Render(60, 45, 2, 2), plain);
  EXPECT_EQ(Render(60, 45, 2, 42), plain);  // unknown filter: plain interpolation
}

TEST_F(CoreRenderTest, ScanlinesDarkenRowsOnSourceRowCentres) {
  // White 4 x 4 source at 3x with filter 5: row 1 of each triple samples the
  // source row centre (f = -0.5... ) and the brightest and darkest rows differ.
  std::vector<uint32_t> px(16, 0xFFFFFF);
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), 4, 4, 16);
  auto out = Render(12, 12, 2, 5);
  uint32_t lo = 0xFFFFFFFF, hi = 0;
  for (int a = 0; a < 12; ++a) {
    lo = std::min(lo, out[(size_t)a * 12 + 5] & 0xFF);
    hi = std::max(hi, out[(size_t)a * 12 + 5] & 0xFF);
  }
  EXPECT_LT(lo, hi);
}

TEST_F(CoreRenderTest, AspectModeCentresPictureAndBlacksBorders) {
  Publish(320, 240);
  std::vector<uint32_t> out((size_t)1280 * 720, 0xFFFFFFFF);
  CoreRender(out.data(), 1280, 720, 1, 0);
  EXPECT_EQ(g_vp_x.load(), 160);
  EXPECT_EQ(g_vp_y.load(), 0);
  EXPECT_EQ(g_vp_w.load(), 960);
  EXPECT_EQ(g_vp_h.load(), 720);
  EXPECT_EQ(g_vp_dest_w.load(), 1280);
  EXPECT_EQ(g_vp_dest_h.load(), 720);
  for (int y : {0, 359, 719}) {
    for (int x : {0, 159, 1120, 1279}) EXPECT_EQ(out[(size_t)y * 1280 + x], 0u) << x << "," << y;
    EXPECT_NE(out[(size_t)y * 1280 + 160], 0xFFFFFFFFu);
  }
  // Mode 2 writes every pixel through the filter.
  std::fill(out.begin(), out.end(), 0xFFFFFFFF);
  CoreRender(out.data(), 1280, 720, 2, 0);
  for (uint32_t p : out) ASSERT_NE(p, 0xFFFFFFFFu);
}

// A Game Boy picture (10:9) under "Original" keeps its shape in the window
// and in the recorder's 1440 x 1080 canvas, and the pointer maps through the
// same rectangle; "4:3" stays 4:3.
TEST_F(CoreRenderTest, OriginalModeKeepsTheGamesOwnAspect) {
  Publish(160, 144);
  core_game_aspect.store(10.0 / 9.0);
  struct Case {
    int mode, w, h, x, y, vw, vh;
  };
  const Case cases[] = {{0, 1440, 1080, 120, 0, 1200, 1080},
                        {0, 1280, 720, 240, 0, 800, 720},
                        {1, 1280, 720, 160, 0, 960, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " + std::to_string(c.mode));
    std::vector<uint32_t> out((size_t)c.w * c.h, 0xFFFFFFFF);
    CoreRender(out.data(), c.w, c.h, c.mode, 0);
    EXPECT_EQ(g_vp_x.load(), c.x);
    EXPECT_EQ(g_vp_y.load(), c.y);
    EXPECT_EQ(g_vp_w.load(), c.vw);
    EXPECT_EQ(g_vp_h.load(), c.vh);
    const int mid = c.h / 2;
    EXPECT_EQ(out[(size_t)mid * c.w + c.x - 1], 0u) << "black border left of the picture";
    EXPECT_NE(out[(size_t)mid * c.w + c.x], 0xFFFFFFFFu) << "the picture starts at its left edge";
    EXPECT_EQ(out[(size_t)mid * c.w + c.x + c.vw], 0u) << "black border right of the picture";
  }
  core_game_aspect.store(0.0);
}

TEST_F(CoreRenderTest, CurvedTubeCornersAreDarkGrey) {
  Publish(64, 48);
  auto out = Render(200, 150, 2, 3);
  EXPECT_EQ(out[0], 0x040404u);
  EXPECT_EQ(out[199], 0x040404u);
  EXPECT_EQ(out[149 * 200], 0x040404u);
  EXPECT_NE(out[75 * 200 + 100], 0x040404u);
  // A new size rebuilds the table; drawing the old size again still matches.
  auto other = Render(100, 75, 2, 3);
  EXPECT_EQ(Render(200, 150, 2, 3), out);
}

TEST_F(CoreRenderTest, OneBandEightBandsAndFailedThreadsDrawTheSame) {
  Publish(256, 240);
  for (int filter = 0; filter <= 9; ++filter) {
    SCOPED_TRACE(testing::Message() << "filter " << filter);
    CoreRenderSetBandThreadsForTest(1);
    auto one = Render(640, 480, 1, filter);
    CoreRenderSetBandThreadsForTest(8);
    auto eight = Render(640, 480, 1, filter);
    EXPECT_TRUE(one == eight);
    CoreRenderFailBandThreadsForTest(true);
    auto failed = Render(640, 480, 1, filter);
    CoreRenderFailBandThreadsForTest(false);
    EXPECT_TRUE(one == failed);
    // Fewer than 64 rows, bands forced on them: same picture.
    CoreRenderSetBandThreadsForTest(1);
    auto small1 = Render(300, 63, 2, filter);
    CoreRenderSetBandThreadsForTest(8);
    EXPECT_TRUE(small1 == Render(300, 63, 2, filter));
  }
}

// Left to itself the scaler wakes its band workers only for pictures where
// that pays (large ones, filters that cost more than a copy per pixel); the
// calling thread draws the others alone, and the picture is the same either
// way.
TEST_F(CoreRenderTest, BandsAreWokenOnlyAboveTheBreakEvenAndDrawTheSamePicture) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread: never bands";
  Publish(256, 240);
  struct Case {
    int w, h, filter;
    bool bands;
  };
  const Case cases[] = {
      {640, 360, 0, false},  {1280, 720, 0, false},  {1920, 1200, 0, false}, {640, 360, 1, false},
      {480, 270, 4, false},  {1440, 1080, 1, true},  {1920, 1080, 4, true},  {1920, 1080, 3, true},
      {2560, 1440, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filter " << c.filter);
    CoreRenderSetBandThreadsForTest(0);
    const int64_t before = CoreRenderBandedPassesForTest();
    auto chosen = Render(c.w, c.h, 2, c.filter);
    EXPECT_EQ(CoreRenderBandedPassesForTest() > before, c.bands);
    CoreRenderSetBandThreadsForTest(c.bands ? 1 : 8);
    EXPECT_TRUE(chosen == Render(c.w, c.h, 2, c.filter)) << "drawn the other way, the picture differs";
  }
  // The recorder's conversion at its own size shares its rows; a small one not.
  std::vector<uint32_t> picture((size_t)1440 * 1080, 0x336699);
  std::vector<uint8_t> yuv(picture.size() * 3 / 2);
  CoreRenderSetBandThreadsForTest(0);
  int64_t before = CoreRenderBandedPassesForTest();
  CoreConvertToYuv420(picture.data(), 1440, 1080, yuv.data());
  EXPECT_GT(CoreRenderBandedPassesForTest(), before);
  before = CoreRenderBandedPassesForTest();
  CoreConvertToYuv420(picture.data(), 320, 240, yuv.data());
  EXPECT_EQ(CoreRenderBandedPassesForTest(), before);
}

TEST_F(CoreRenderTest, NothingIsDrawnWithoutARunningGame) {
  Publish(16, 16);
  is_game_loaded.store(false);
  auto out = Render(32, 32, 2, 0);
  for (uint32_t p : out) ASSERT_EQ(p, 0xDEADBEEFu);
  is_game_loaded.store(true);
  CoreRender(nullptr, 32, 32, 2, 0);  // a null destination is ignored
  auto zero = Render(0, 32, 2, 0);
  EXPECT_TRUE(zero.empty());
}

// Odd sizes never read outside the frame or write outside the destination:
// one-pixel frames and destinations, a frame at the size limit into tiny
// destinations, each filter and aspect mode, with guard words around dst.
TEST_F(CoreRenderTest, OddSizesStayInsideFrameAndDestination) {
  struct Size { int w, h; };
  const Size sources[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {1280, 1024}};
  const Size dests[] = {{1, 1}, {1, 2}, {2, 1}, {5, 3}, {63, 64}, {130, 1}, {1, 130}, {67, 65}};
  const uint32_t kGuard = 0xA5A5A5A5u;
  for (const Size& s : sources) {
    std::vector<uint32_t> px((size_t)s.w * s.h, 0xFF808080u);
    core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
    CB_VideoRefresh(px.data(), s.w, s.h, s.w * 4);
    for (const Size& d : dests)
      for (int aspect = 0; aspect <= 2; ++aspect)
        for (int filter = 0; filter <= 10; ++filter) {
          SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " into " << d.w << "x" << d.h << " aspect "
                                          << aspect << " filter " << filter);
          std::vector<uint32_t> buf((size_t)d.w * d.h + 32, kGuard);
          CoreRender(buf.data() + 16, d.w, d.h, aspect, filter);
          for (int g = 0; g < 16; ++g) {
            ASSERT_EQ(buf[g], kGuard);
            ASSERT_EQ(buf[buf.size() - 1 - g], kGuard);
          }
          for (size_t i = 16; i < buf.size() - 16; ++i)
            if (buf[i] != kGuard) ASSERT_EQ(buf[i] >> 24, 0u) << "pixel " << i - 16;
        }
  }
}

struct HandOver {
  int calls = 0;
  CoreFrameView view;
  std::vector<uint32_t> pixels;
};

void KeepHandOver(const CoreFrameView* view, void* user) {
  HandOver* h = static_cast<HandOver*>(user);
  ++h->calls;
  h->view = *view;
  // The frame's top bytes are not part of the picture.
  h->pixels.assign(view->pixels, view->pixels + (size_t)view->width * view->height);
  for (uint32_t& p : h->pixels) p &= 0xFFFFFF;
}

// The hand-over to a renderer that scales the frame itself does everything
// CoreRender does but drawing: the same frame and viewport, the new-frame flag
// taken, the viewport stored for the mouse, render time counted and one
// "[RENDER]" line per game.
TEST_F(CoreRenderTest, HandOverGivesTheFrameAndViewportCoreRenderWouldDraw) {
  FILE* quiet = fopen("/dev/null", "w");
  CoreLogResetForTest();
  std::remove("quindral.log");
  CoreLogSetEchoStreamForTest(quiet);
  CoreVideoOnGameLoad();
  for (int i = 0; i < 3; ++i) Publish(256, 240, 100 + i);
  auto src = Publish(256, 240, 7);
  HandOver got;
  const uint64_t stamp = CoreVideoFrameStamp();
  const int64_t renders = g_render_count.load();
  ASSERT_TRUE(CoreRenderHandOver(1280, 720, 1, KeepHandOver, &got));
  EXPECT_EQ(got.calls, 1);
  EXPECT_NE(CoreVideoFrameStamp(), stamp) << "the new-frame flag was taken";
  EXPECT_EQ(g_render_count.load(), renders + 1);
  EXPECT_EQ(got.view.width, 256);
  EXPECT_EQ(got.view.height, 240);
  EXPECT_EQ(got.pixels, src);
  EXPECT_EQ(got.view.x, 160);
  EXPECT_EQ(got.view.y, 0);
  EXPECT_EQ(got.view.w, 960);
  EXPECT_EQ(got.view.h, 720);
  EXPECT_EQ(g_vp_x.load(), 160);
  EXPECT_EQ(g_vp_w.load(), 960);
  EXPECT_EQ(g_vp_h.load(), 720);
  EXPECT_EQ(g_vp_dest_w.load(), 1280);
  EXPECT_EQ(g_vp_dest_h.load(), 720);
  const std::string log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("[RENDER] buf="), std::string::npos) << log;
  EXPECT_NE(log.find("src=256x240 dest=1280x720 target=960x720 off=160,0 filter=0"), std::string::npos) << log;
  // CoreRender of the same frame afterwards neither logs again nor differs.
  std::vector<uint32_t> out((size_t)1280 * 720);
  ASSERT_TRUE(CoreRender(out.data(), 1280, 720, 1, 0));
  EXPECT_EQ(out[(size_t)360 * 1280 + 160 + 480], src[(size_t)119 * 256 + 127]);
  EXPECT_TRUE(CoreRenderHandOver(1280, 720, 1, KeepHandOver, &got));
  EXPECT_EQ(got.pixels, src) << "without a new frame the same one again";
  const std::string again = TestReadFile("quindral.log");
  size_t lines = 0;
  for (size_t at = again.find("[RENDER]"); at != std::string::npos; at = again.find("[RENDER]", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << "one [RENDER] line per game";
  CoreLogResetForTest();
  if (quiet) fclose(quiet);
}

TEST_F(CoreRenderTest, HandOverCallsNothingWithoutAGameOrAViewport) {
  Publish(16, 16);
  HandOver got;
  is_game_loaded.store(false);
  EXPECT_FALSE(CoreRenderHandOver(64, 64, 2, KeepHandOver, &got));
  is_game_loaded.store(true);
  EXPECT_FALSE(CoreRenderHandOver(0, 64, 2, KeepHandOver, &got));
  EXPECT_FALSE(CoreRenderHandOver(64, 64, 2, nullptr, nullptr));
  EXPECT_EQ(got.calls, 0);
  EXPECT_TRUE(CoreRenderHandOver(64, 64, 2, KeepHandOver, &got));
  EXPECT_EQ(got.calls, 1);
}

// The recorder's YUV 4:2:0 against BT.601 limited range worked out in double
// precision: every luma sample and every chroma sample (the mean of its 2 x 2
// block) within one step, the pure colours exactly, odd sizes included; one
// band and eight draw the same planes.
TEST_F(CoreRenderTest, Yuv420MatchesBt601LimitedRangeForEveryPlane) {
  auto luma = [](double r, double g, double b) { return 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255; };
  auto cb = [](double r, double g, double b) { return 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255; };
  auto cr = [](double r, double g, double b) { return 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255; };
  struct Size {
    int w, h;
  };
  for (const Size& size : {Size{1440, 1080}, Size{21, 5}, Size{7, 5}, Size{1, 1}, Size{2, 3}}) {
    const int w = size.w, h = size.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint32_t> src((size_t)w * h);
    uint32_t x = 99;
    for (uint32_t& p : src) {
      x = x * 1664525u + 1013904223u;
      p = x;  // the top byte is no part of the colour
    }
    std::vector<uint8_t> out((size_t)w * h + 2 * (size_t)cw * ch, 0xEE);
    CoreRenderSetBandThreadsForTest(1);
    CoreConvertToYuv420(src.data(), w, h, out.data());
    int bad = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint32_t p = src[(size_t)r * w + c];
        const double want = luma(Ch(p, 16), Ch(p, 8), Ch(p, 0));
        if (std::fabs(out[(size_t)r * w + c] - want) > 0.51 && bad++ < 3)
          ADD_FAILURE() << "Y at " << c << "," << r << ": " << (int)out[(size_t)r * w + c] << " want " << want;
      }
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        double R = 0, G = 0, B = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const uint32_t p = src[(size_t)std::min(2 * r + dy, h - 1) * w + std::min(2 * c + dx, w - 1)];
            R += Ch(p, 16) / 4.0;
            G += Ch(p, 8) / 4.0;
            B += Ch(p, 0) / 4.0;
          }
        const uint8_t u = out[(size_t)w * h + (size_t)r * cw + c];
        const uint8_t v = out[(size_t)w * h + (size_t)cw * ch + (size_t)r * cw + c];
        if ((std::fabs(u - cb(R, G, B)) > 0.51 || std::fabs(v - cr(R, G, B)) > 0.51) && bad++ < 6)
          ADD_FAILURE() << "U,V at " << c << "," << r << ": " << (int)u << "," << (int)v << " want " << cb(R, G, B)
                        << "," << cr(R, G, B);
      }
    CoreRenderSetBandThreadsForTest(8);
    std::vector<uint8_t> banded(out.size(), 0x11);
    CoreConvertToYuv420(src.data(), w, h, banded.data());
    EXPECT_TRUE(banded == out) << "eight bands give the same planes";
  }
  // Whole-colour pictures land on the exact studio levels.
  struct Pure {
    uint32_t rgb;
    int y, u, v;
  };
  const Pure pures[] = {{0x000000, 16, 128, 128}, {0xFFFFFF, 235, 128, 128}, {0xFF0000, 81, 90, 240},
                        {0x00FF00, 145, 54, 34},  {0x0000FF, 41, 240, 110}};
  for (const Pure& p : pures) {
    std::vector<uint32_t> src(4 * 2, p.rgb);
    std::vector<uint8_t> out(4 * 2 + 2 * 2);
    CoreConvertToYuv420(src.data(), 4, 2, out.data());
    EXPECT_EQ(out[0], p.y) << std::hex << p.rgb;
    EXPECT_EQ(out[8], p.u) << std::hex << p.rgb;
    EXPECT_EQ(out[10], p.v) << std::hex << p.rgb;
  }
}

}  // namespace
