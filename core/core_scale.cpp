// Scaling and CRT filters: CoreRender draws the newest game frame into a
// caller's buffer with one of ten filters. Main thread only; its caches and
// tables are shared only with its own band threads, which it joins before
// returning.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

std::atomic<int32_t> g_vp_x{0}, g_vp_y{0}, g_vp_w{0}, g_vp_h{0}, g_vp_dest_w{0}, g_vp_dest_h{0};
std::atomic<bool> g_render_diag_done{false};

// Colour curves and beam profile, built on first use (main thread).
static uint16_t s_srgb_to_lin[256];
static uint8_t s_lin_to_srgb[4096];
static uint8_t s_beam[64][32];
static bool s_crt_tables_ready = false;

// Per destination column: the two source columns and the second one's share.
struct XSample {
  int32_t x0;
  int32_t x1;
  uint8_t sharp;
  uint8_t soft;
};

struct XSampleSlot {
  int target_w = -1;
  int source_w = -1;
  std::vector<XSample> samples;
};
static XSampleSlot s_xslots[2];
static int s_xslot_next = 0;

// Curved-tube mapping per picture pixel, keyed by the geometry it was built for.
struct CrtLutCache {
  std::vector<int32_t> index;  // -1 leave the pixel, -2 outside the tube
  std::vector<float> factor;
  int key[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
static CrtLutCache s_crt_lut;

// Test seams: band count override (0 = hardware threads) and forced thread
// start failure.
static int s_band_threads_override = 0;
static bool s_band_thread_fail = false;

void CoreRenderSetBandThreadsForTest(int threads) { s_band_threads_override = threads; }
void CoreRenderFailBandThreadsForTest(bool fail) { s_band_thread_fail = fail; }

static int64_t ScaleNowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// ---- Row bands -----------------------------------------------------------------

typedef void (*BandFn)(const void* ctx, int row_begin, int row_end);

// Rows 0..rows-1 in up to 8 bands; band 0 on the calling thread. A band whose
// thread cannot start is drawn here too, so the picture is always complete.
static void RenderRunBands(int rows, BandFn fn, const void* ctx) {
  int n = s_band_threads_override > 0 ? s_band_threads_override
                                      : static_cast<int>(std::thread::hardware_concurrency());
  if (n < 2 || rows < 64) {
    fn(ctx, 0, rows);
    return;
  }
  n = std::min(n, 8);
  int c = (rows + n - 1) / n;
  std::thread workers[8];
  int fallback_begin[8];
  int fallback_count = 0;
  for (int k = 1; k < n; ++k) {
    int b = k * c;
    int e = std::min((k + 1) * c, rows);
    if (b >= e) continue;
    bool started = false;
    if (!s_band_thread_fail) {
      try {
        workers[k] = std::thread(fn, ctx, b, e);
        started = true;
      } catch (const std::system_error&) {
        started = false;
      }
    }
    if (!started) fallback_begin[fallback_count++] = b;
  }
  fn(ctx, 0, std::min(c, rows));
  for (int i = 0; i < fallback_count; ++i) fn(ctx, fallback_begin[i], std::min(fallback_begin[i] + c, rows));
  for (int k = 1; k < n; ++k) {
    if (workers[k].joinable()) workers[k].join();
  }
}

// ---- Tables -------------------------------------------------------------------

static void ScaleBuildCrtTables() {
  if (s_crt_tables_ready) return;
  for (int i = 0; i < 256; ++i) {
    double v = i / 255.0;
    double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    s_srgb_to_lin[i] = static_cast<uint16_t>(static_cast<int>(l * 4095.0 + 0.5));
  }
  for (int j = 0; j < 4096; ++j) {
    double v = j / 4095.0;
    double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    s_lin_to_srgb[j] = static_cast<uint8_t>(static_cast<int>(s * 255.0 + 0.5));
  }
  for (int p = 0; p < 64; ++p) {
    for (int k = 0; k < 32; ++k) {
      double d = p / 63.0;
      double s = k / 31.0 * 0.55 + 0.62;
      s_beam[p][k] = static_cast<uint8_t>(static_cast<int>(std::exp(-(d / s) * (d / s) * 1.35) * 255.0 + 0.5));
    }
  }
  s_crt_tables_ready = true;
}

static uint8_t ScaleWeightByte(double v) {
  if (v < 0.0) return 0;
  if (v > 1.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(v * 255.0 + 0.5));
}

static const XSample* ScaleColumnTable(int w, int sw) {
  for (int s = 0; s < 2; ++s) {
    if (s_xslots[s].target_w == w && s_xslots[s].source_w == sw) return s_xslots[s].samples.data();
  }
  XSampleSlot& slot = s_xslots[s_xslot_next];
  s_xslot_next ^= 1;
  slot.samples.resize(static_cast<size_t>(w));
  double m = static_cast<double>(w) / sw;
  double m2 = std::max(1.0, 0.45 * m);
  for (int i = 0; i < w; ++i) {
    double j = (i + 0.5) * sw / w - 0.5;
    double l = std::floor(j);
    double f = j - l - 0.5;
    int li = static_cast<int>(l);
    XSample& x = slot.samples[static_cast<size_t>(i)];
    x.x0 = std::clamp(li, 0, sw - 1);
    x.x1 = std::clamp(li + 1, 0, sw - 1);
    x.sharp = ScaleWeightByte(f * m + 0.5);
    x.soft = ScaleWeightByte(f * m2 + 0.5);
  }
  slot.target_w = w;
  slot.source_w = sw;
  return slot.samples.data();
}

// ---- Interpolating path -------------------------------------------------------

struct InterpJob {
  uint32_t* dst;
  int width, height;    // destination
  int x, y, w, h;       // picture rectangle
  const uint32_t* src;
  int sw, sh;
  int filter;
  int cs, ce;           // columns written, relative to x
  double v;             // vertical magnification
  double strength;      // D
  long bright;          // F
  const XSample* xs;
};

// 0x00RRGGBB spread to 16-bit lanes 0x00RR00GG00BB, so one multiply weights
// all three channels at once without carries between them.
static inline uint64_t Spread(uint32_t p) {
  return (p & 0xFFu) | ((static_cast<uint64_t>(p) & 0xFF00u) << 8) | ((static_cast<uint64_t>(p) & 0xFF0000u) << 16);
}
static inline uint32_t Pack(uint64_t e) {
  return static_cast<uint32_t>((e & 0xFFu) | ((e >> 8) & 0xFF00u) | ((e >> 16) & 0xFF0000u));
}
static constexpr uint64_t kLaneMask = 0x00FF00FF00FFull;
static constexpr uint64_t kLaneHalf = 0x008000800080ull;

// (P1 x G + P0 x (255 - G) + 128) >> 8 per channel.
static inline uint64_t Lerp3(uint64_t a, uint64_t b, uint32_t wb) {
  return ((a * (255u - wb) + b * wb + kLaneHalf) >> 8) & kLaneMask;
}

static void InterpBand(const void* p, int a0, int a1) {
  const InterpJob& j = *static_cast<const InterpJob*>(p);
  const int filter = j.filter;
  const bool soft = filter == 9;
  const double vs = soft ? std::max(1.0, 0.45 * j.v) : j.v;
  const bool effects = filter == 6 || filter == 7 || (filter != 0 && j.strength > 0.0);
  for (int a = a0; a < a1; ++a) {
    int dy = j.y + a;
    if (dy < 0 || dy >= j.height) continue;
    double e = (a + 0.5) * j.sh / j.h - 0.5;
    double lf = std::floor(e);
    double f = e - lf - 0.5;
    int l = static_cast<int>(lf);
    int up = std::clamp(l, 0, j.sh - 1);
    int lo = std::clamp(l + 1, 0, j.sh - 1);
    const uint32_t* rowu = j.src + static_cast<size_t>(up) * j.sw;
    const uint32_t* rowl = j.src + static_cast<size_t>(lo) * j.sw;
    uint32_t* out = j.dst + static_cast<size_t>(dy) * j.width + j.x;

    if (filter == 0) {
      for (int c = j.cs; c < j.ce; ++c) out[c] = rowu[j.xs[c].x0] & 0xFFFFFFu;
      continue;
    }

    double vy = f * vs + 0.5;
    uint32_t o, t;
    if (vy < 0.0) {
      o = 0;
      t = 255;
    } else if (vy > 1.0) {
      o = 255;
      t = 0;
    } else {
      o = static_cast<uint32_t>(static_cast<int>(vy * 255.0 + 0.5));
      t = 255 - o;
    }

    if (!effects) {
      for (int c = j.cs; c < j.ce; ++c) {
        const XSample& s = j.xs[c];
        uint32_t g = soft ? s.soft : s.sharp;
        uint64_t top = Lerp3(Spread(rowu[s.x0]), Spread(rowu[s.x1]), g);
        uint64_t bottom = Lerp3(Spread(rowl[s.x0]), Spread(rowl[s.x1]), g);
        out[c] = Pack(((t * top + o * bottom + kLaneHalf) >> 8) & kLaneMask);
      }
      continue;
    }

    double af = 2.0 * std::fabs(f);
    int beam_row = af > 1.0 ? 63 : static_cast<int>(af * 63.0 + 0.5);
    const uint8_t* beam = s_beam[beam_row];
    int k = j.cs + ((a % 4 == 2 || a % 4 == 3) ? 1 : 0);
    for (int c = j.cs; c < j.ce; ++c, ++k) {
      const XSample& s = j.xs[c];
      uint32_t g = soft ? s.soft : s.sharp;
      uint64_t top = Lerp3(Spread(rowu[s.x0]), Spread(rowu[s.x1]), g);
      uint64_t bottom = Lerp3(Spread(rowl[s.x0]), Spread(rowl[s.x1]), g);
      uint32_t px = Pack(((t * top + o * bottom + kLaneHalf) >> 8) & kLaneMask);
      int r = static_cast<int>((px >> 16) & 0xFF), gr = static_cast<int>((px >> 8) & 0xFF),
          b = static_cast<int>(px & 0xFF);
      if (filter == 6 && s.x0 > 0) {
        uint32_t left = rowu[s.x0 - 1];
        r = (3 * r + static_cast<int>((left >> 16) & 0xFF)) >> 2;
        gr = (3 * gr + static_cast<int>((left >> 8) & 0xFF)) >> 2;
        b = (3 * b + static_cast<int>(left & 0xFF)) >> 2;
      } else if (filter == 7 && (a % 3 == 0 || c % 3 == 0)) {
        r = 2 * r / 3;
        gr = 2 * gr / 3;
        b = 2 * b / 3;
      }
      if (j.strength > 0.0) {
        int y = std::min(255, (77 * r + 151 * gr + 28 * b) >> 8);
        int bm = beam[y * 31 / 255];
        long sf = static_cast<int>(255.0 - (255 - bm) * j.strength);
        long mul = j.bright * sf;
        r = s_lin_to_srgb[std::min(4095L, (s_srgb_to_lin[r] * mul) >> 16)];
        gr = s_lin_to_srgb[std::min(4095L, (s_srgb_to_lin[gr] * mul) >> 16)];
        b = s_lin_to_srgb[std::min(4095L, (s_srgb_to_lin[b] * mul) >> 16)];
      }
      if (filter == 1) {
        switch (c % 3) {
          case 0: gr = gr * 7 >> 3; b = b * 7 >> 3; break;
          case 1: r = r * 7 >> 3; b = b * 7 >> 3; break;
          default: r = r * 7 >> 3; gr = gr * 7 >> 3; break;
        }
      } else if (filter == 2) {
        switch (k % 3) {
          case 0: gr = gr * 5 / 6; b = b * 5 / 6; break;
          case 1: r = r * 5 / 6; b = b * 5 / 6; break;
          default: r = r * 5 / 6; gr = gr * 5 / 6; break;
        }
      }
      out[c] = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(gr) << 8) | static_cast<uint32_t>(b);
    }
  }
}

static double ScaleBaseStrength(int filter) {
  switch (filter) {
    case 1: return 0.8;
    case 2: return 0.9;
    case 4:
    case 9: return 0.45;
    case 5: return 1.0;
    case 8: return 0.3;
    default: return 0.0;
  }
}

static void RenderInterpolated(uint32_t* dst, int width, int height, int x, int y, int w, int h,
                               const uint32_t* src, int sw, int sh, int filter) {
  ScaleBuildCrtTables();
  InterpJob j;
  j.dst = dst;
  j.width = width;
  j.height = height;
  j.x = x;
  j.y = y;
  j.w = w;
  j.h = h;
  j.src = src;
  j.sw = sw;
  j.sh = sh;
  j.filter = filter;
  j.xs = ScaleColumnTable(w, sw);
  j.cs = x < 0 ? -x : 0;
  j.ce = width < w + x ? width - x : w;
  j.v = static_cast<double>(h) / sh;
  double base = ScaleBaseStrength(filter);
  double g = (j.v - 1.6) / 1.8;
  j.strength = g < 0.0 ? 0.0 : (g > 1.0 ? base : base * g);
  j.bright = static_cast<long>(256.0 * (1.0 + 0.12 * j.strength) + 0.5);
  RenderRunBands(h, InterpBand, &j);
}

// ---- Curved tube ----------------------------------------------------------------

struct TubeJob {
  uint32_t* dst;
  int width, height, x, y, w, h;
  const uint32_t* src;
  int sw, sh;
};

static void TubeBuildBand(const void* p, int i0, int i1) {
  const TubeJob& j = *static_cast<const TubeJob*>(p);
  for (int i = i0; i < i1; ++i) {
    int dy = j.y + i;
    if (dy < 0 || dy >= j.height) continue;
    float ny = static_cast<float>(i) / static_cast<float>(j.h) * 2.0f - 1.0f;
    for (int c = 0; c < j.w; ++c) {
      int dx = j.x + c;
      if (dx < 0 || dx >= j.width) continue;
      float nx = static_cast<float>(c) / static_cast<float>(j.w) * 2.0f - 1.0f;
      float k = (nx * nx + ny * ny) * 0.08f + 1.0f;
      float cx = nx * k;
      float cy = ny * k;
      size_t e = static_cast<size_t>(i) * j.w + c;
      if (std::fabs(cx) > 1.02f || std::fabs(cy) > 1.02f) {
        s_crt_lut.index[e] = -2;
        continue;
      }
      float factor = (1.0f - 0.15f * cx * cx) * (1.0f - 0.15f * cy * cy);
      if (i & 1) factor *= 0.75f;
      int sx = std::clamp(static_cast<int>((cx + 1.0f) * 0.5f * j.sw), 0, j.sw - 1);
      int sy = static_cast<int>((cy + 1.0f) * 0.5f * j.sh);
      int32_t idx;
      if (sy < 0) idx = sx;
      else if (sy >= j.sh) idx = sx + (j.sh - 1) * j.sw;
      else idx = sx + sy * j.sw;
      s_crt_lut.index[e] = idx;
      s_crt_lut.factor[e] = factor;
    }
  }
}

static void TubeDrawBand(const void* p, int i0, int i1) {
  const TubeJob& j = *static_cast<const TubeJob*>(p);
  for (int i = i0; i < i1; ++i) {
    int dy = j.y + i;
    if (dy < 0 || dy >= j.height) continue;
    const int32_t* idx = s_crt_lut.index.data() + static_cast<size_t>(i) * j.w;
    const float* fac = s_crt_lut.factor.data() + static_cast<size_t>(i) * j.w;
    uint32_t* out = j.dst + static_cast<size_t>(dy) * j.width;
    for (int c = 0; c < j.w; ++c) {
      int dx = j.x + c;
      if (dx < 0 || dx >= j.width) continue;
      int32_t s = idx[c];
      if (s == -1) continue;
      if (s == -2) {
        out[dx] = 0x040404u;
        continue;
      }
      uint32_t px = j.src[s];
      float f = fac[c];
      uint32_t r = static_cast<uint32_t>(static_cast<int>(((px >> 16) & 0xFF) * f));
      uint32_t g = static_cast<uint32_t>(static_cast<int>(((px >> 8) & 0xFF) * f));
      uint32_t b = static_cast<uint32_t>(static_cast<int>((px & 0xFF) * f));
      out[dx] = (r << 16) | (g << 8) | b;
    }
  }
}

static void RenderTube(uint32_t* dst, int width, int height, int x, int y, int w, int h, const uint32_t* src,
                       int sw, int sh) {
  TubeJob j{dst, width, height, x, y, w, h, src, sw, sh};
  const int key[8] = {w, h, x, y, width, height, sw, sh};
  if (!std::equal(key, key + 8, s_crt_lut.key)) {
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    s_crt_lut.index.assign(n, -1);
    s_crt_lut.factor.assign(n, 1.0f);
    RenderRunBands(h, TubeBuildBand, &j);
    std::copy(key, key + 8, s_crt_lut.key);
  }
  RenderRunBands(h, TubeDrawBand, &j);
}

// ---- Entry ------------------------------------------------------------------------

void CoreRender(uint32_t* dst, int width, int height, int aspect_mode, int filter) {
  struct Timing {
    int64_t start = ScaleNowUs();
    ~Timing() {
      g_render_us_total.fetch_add(static_cast<double>(ScaleNowUs() - start), std::memory_order_relaxed);
      g_render_count.fetch_add(1, std::memory_order_relaxed);
    }
  } timing;

  if (!CoreIsRunning() || dst == nullptr || width <= 0 || height <= 0) return;
  if (core_fb_width.load(std::memory_order_relaxed) <= 0 || core_fb_height.load(std::memory_order_relaxed) <= 0)
    return;

  int x = 0, y = 0, w = width, h = height;
  ComputeViewport(aspect_mode, width, height, &x, &y, &w, &h);
  g_vp_x.exchange(x);
  g_vp_y.exchange(y);
  g_vp_w.exchange(w);
  g_vp_h.exchange(h);
  g_vp_dest_w.exchange(width);
  g_vp_dest_h.exchange(height);
  if (w <= 0 || h <= 0) return;

  if (x > 0 || y > 0) {
    for (int r = 0; r < height; ++r) {
      uint32_t* row = dst + static_cast<size_t>(r) * width;
      if (r < y || r >= y + h) {
        std::fill(row, row + width, 0u);
        continue;
      }
      if (x > 0) {
        std::fill(row, row + std::min(x, width), 0u);
        if (x + w < width) std::fill(row + x + w, row + width, 0u);
      }
    }
  }

  int sw = 0, sh = 0;
  const uint32_t* src = AcquireFrame(&sw, &sh);
  if (src == nullptr || sw <= 0 || sh <= 0) return;

  if (!g_render_diag_done.load(std::memory_order_relaxed) && g_video_diag_frames.load(std::memory_order_relaxed) > 2) {
    g_render_diag_done.store(true, std::memory_order_relaxed);
    CoreLogPrintf(1, "[RENDER] buf=%d src=%dx%d dest=%dx%d target=%dx%d off=%d,%d filter=%d centre=%06X",
                  CoreVideoFrontIndex(), sw, sh, width, height, w, h, x, y, filter,
                  src[static_cast<size_t>(sh / 2) * sw + sw / 2] & 0xFFFFFFu);
  }

  if (filter == 3) RenderTube(dst, width, height, x, y, w, h, src, sw, sh);
  else RenderInterpolated(dst, width, height, x, y, w, h, src, sw, sh, filter);
}
