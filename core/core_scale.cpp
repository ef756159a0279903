// Scaling and CRT filters: CoreRender draws the newest game frame into a
// caller's buffer with one of ten filters. Main thread only; its caches and
// tables are shared only with its own band threads, which it joins before
// returning.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <emmintrin.h>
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
  // The same shares as four 16-bit lanes per column (second column's share for
  // blue, green and red, 0 for the top byte), for the vector path.
  std::vector<uint16_t> sharp_lanes;
  std::vector<uint16_t> soft_lanes;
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

// Test seams: band count override (0 = hardware threads and the break-even
// below) and forced thread start failure; passes that woke band workers.
static int s_band_threads_override = 0;
static bool s_band_thread_fail = false;
static int64_t s_banded_passes = 0;

void CoreRenderSetBandThreadsForTest(int threads) { s_band_threads_override = threads; }
void CoreRenderFailBandThreadsForTest(bool fail) { s_band_thread_fail = fail; }
int64_t CoreRenderBandedPassesForTest() { return s_banded_passes; }

// Below these picture sizes (rows x width of a pass) the calling thread does
// the whole pass: waking the parked band workers and waiting for the last of
// them costs more than the rows they would take over, and always costs more
// CPU time. bench_render_bench's break-even table, on an idle machine: with
// two hardware threads, interpolation and the CRT effects gained from about
// 1.2 million pixels (1440 x 1080 did, 1280 x 720 did not); with six, from
// about half a million. Nearest-pixel passes, little more than copies of rows,
// gained nothing on two threads and a fifth of a millisecond on six for twice
// the CPU time: they stay on the calling thread at every size the program
// draws (the window's picture is at most 1920 x 1200).
constexpr int64_t kBandMinPixelsNearest = 2400000;
constexpr int64_t kBandMinPixelsFewThreads = 1200000;
constexpr int64_t kBandMinPixelsManyThreads = 500000;

static int64_t ScaleNowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// ---- Row bands -----------------------------------------------------------------

typedef void (*BandFn)(const void* ctx, int row_begin, int row_end);

// Band workers are started on first need and then kept for the life of the
// process, parked on a condition variable between passes: starting seven
// threads per pass would cost more than drawing a small picture. The pool is
// never freed, so no destructor runs while a worker waits.
struct BandPool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable done;
  uint64_t generation = 0;
  BandFn fn = nullptr;
  const void* ctx = nullptr;
  int begin[8] = {};
  int end[8] = {};
  int pending = 0;
  int workers = 0;  // workers 1..workers are running
};
static BandPool* s_band_pool = nullptr;

// seen: the generation in force when the worker was started (no pass runs
// then), so its first pass is the next one posted.
static void BandWorker(int index, uint64_t seen) {
  BandPool* pool = s_band_pool;
  std::unique_lock<std::mutex> lk(pool->lock);
  for (;;) {
    pool->work.wait(lk, [&] { return pool->generation != seen; });
    seen = pool->generation;
    BandFn fn = pool->fn;
    const void* ctx = pool->ctx;
    int b = pool->begin[index], e = pool->end[index];
    lk.unlock();
    if (b < e) fn(ctx, b, e);
    lk.lock();
    if (--pool->pending == 0) pool->done.notify_one();
  }
}

// Starts workers up to `wanted`; a worker that cannot start leaves its band
// to the calling thread. Returns the number running.
static int BandPoolEnsure(int wanted) {
  if (s_band_thread_fail) return 0;
  if (s_band_pool == nullptr) s_band_pool = new BandPool;
  while (s_band_pool->workers < wanted) {
    int index = s_band_pool->workers + 1;
    try {
      std::thread(BandWorker, index, s_band_pool->generation).detach();
    } catch (const std::system_error&) {
      break;
    }
    std::lock_guard<std::mutex> lk(s_band_pool->lock);
    s_band_pool->workers = index;
  }
  return s_band_pool->workers;
}

// Rows 0..rows-1 of a pass width pixels wide (nearest: a nearest-pixel
// pass): below its break-even size, under 64 rows or with one hardware
// thread all on the calling thread; otherwise in up to 8 bands of
// ceil(rows / n) rows, band 0 on the calling thread and the others on the
// band workers, all finished before return. The test override forces its
// band count at any size.
static void RenderRunBands(int rows, int width, bool nearest, BandFn fn, const void* ctx) {
  const bool forced = s_band_threads_override > 0;
  int n = forced ? s_band_threads_override : static_cast<int>(std::thread::hardware_concurrency());
  const int64_t min_pixels = nearest ? kBandMinPixelsNearest
                             : n < 4 ? kBandMinPixelsFewThreads
                                     : kBandMinPixelsManyThreads;
  if (n < 2 || (!forced && (rows < 64 || static_cast<int64_t>(rows) * width < min_pixels))) {
    fn(ctx, 0, rows);
    return;
  }
  ++s_banded_passes;
  n = std::min(n, 8);
  const int c = (rows + n - 1) / n;
  const int running = BandPoolEnsure(n - 1);
  if (running > 0) {
    BandPool* pool = s_band_pool;
    {
      std::lock_guard<std::mutex> lk(pool->lock);
      pool->fn = fn;
      pool->ctx = ctx;
      for (int k = 1; k <= running; ++k) {
        pool->begin[k] = k < n ? std::min(k * c, rows) : 0;
        pool->end[k] = k < n ? std::min((k + 1) * c, rows) : 0;
      }
      pool->pending = running;
      ++pool->generation;
    }
    pool->work.notify_all();
  }
  fn(ctx, 0, std::min(c, rows));
  for (int k = running + 1; k < n; ++k) {
    int b = k * c, e = std::min((k + 1) * c, rows);
    if (b < e) fn(ctx, b, e);
  }
  if (running > 0) {
    std::unique_lock<std::mutex> lk(s_band_pool->lock);
    s_band_pool->done.wait(lk, [] { return s_band_pool->pending == 0; });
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

static const XSampleSlot& ScaleColumnTable(int w, int sw) {
  for (int s = 0; s < 2; ++s) {
    if (s_xslots[s].target_w == w && s_xslots[s].source_w == sw) return s_xslots[s];
  }
  XSampleSlot& slot = s_xslots[s_xslot_next];
  s_xslot_next ^= 1;
  slot.samples.resize(static_cast<size_t>(w));
  slot.sharp_lanes.assign(static_cast<size_t>(w) * 4, 0);
  slot.soft_lanes.assign(static_cast<size_t>(w) * 4, 0);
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
    for (int k = 0; k < 3; ++k) {
      slot.sharp_lanes[static_cast<size_t>(i) * 4 + k] = x.sharp;
      slot.soft_lanes[static_cast<size_t>(i) * 4 + k] = x.soft;
    }
  }
  slot.target_w = w;
  slot.source_w = sw;
  return slot;
}

// ---- Interpolating path -------------------------------------------------------

// Scanline brightness per (beam row, luminance bucket, channel value), built
// for one (strength, brightness) pair and kept until they change, so the inner
// loop does one look-up per channel instead of two curves and a multiply.
static uint8_t s_scan_tab[64][32][256];
static double s_scan_tab_strength = -1.0;
static long s_scan_tab_bright = -1;
static uint8_t s_luma_bucket[256];

static void ScaleBuildScanTable(double strength, long bright) {
  if (s_scan_tab_strength == strength && s_scan_tab_bright == bright) return;
  for (int y = 0; y < 256; ++y) s_luma_bucket[y] = static_cast<uint8_t>(y * 31 / 255);
  for (int p = 0; p < 64; ++p) {
    for (int k = 0; k < 32; ++k) {
      long sf = static_cast<int>(255.0 - (255 - s_beam[p][k]) * strength);
      long mul = bright * sf;
      for (int c = 0; c < 256; ++c) s_scan_tab[p][k][c] = s_lin_to_srgb[std::min(4095L, (s_srgb_to_lin[c] * mul) >> 16)];
    }
  }
  s_scan_tab_strength = strength;
  s_scan_tab_bright = bright;
}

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
  const uint16_t* lanes;  // xs's shares of this filter in 16-bit lanes
};

// Per channel (p1 x wb + p0 x (255 - wb) + 128) >> 8, red and blue in one
// 32-bit multiply (16-bit lanes cannot carry: 255 x 255 + 128 < 65536).
static inline uint32_t Lerp32(uint32_t p0, uint32_t p1, uint32_t wb) {
  uint32_t wa = 255u - wb;
  uint32_t rb = (((p0 & 0xFF00FFu) * wa + (p1 & 0xFF00FFu) * wb + 0x800080u) >> 8) & 0xFF00FFu;
  uint32_t g = (((p0 & 0xFF00u) * wa + (p1 & 0xFF00u) * wb + 0x8000u) >> 8) & 0xFF00u;
  return rb | g;
}

// Horizontal pass of one source row over the written columns: Lerp32 on two
// pixels per 16-bit vector half. The top-byte lanes carry a zero share and a
// zero first-pixel share (255 - 0 is masked off), so they come out 0.
static void InterpRow(const InterpJob& j, int row, uint32_t* out) {
  const uint32_t* s = j.src + static_cast<size_t>(row) * j.sw;
  const bool soft = j.filter == 9;
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_setr_epi16(255, 255, 255, 0, 255, 255, 255, 0);
  const __m128i half = _mm_set1_epi16(128);
  const XSample* xs = j.xs;
  int c = j.cs;
  for (; c + 4 <= j.ce; c += 4) {
    __m128i p0 = _mm_setr_epi32(static_cast<int>(s[xs[c].x0]), static_cast<int>(s[xs[c + 1].x0]),
                                static_cast<int>(s[xs[c + 2].x0]), static_cast<int>(s[xs[c + 3].x0]));
    __m128i p1 = _mm_setr_epi32(static_cast<int>(s[xs[c].x1]), static_cast<int>(s[xs[c + 1].x1]),
                                static_cast<int>(s[xs[c + 2].x1]), static_cast<int>(s[xs[c + 3].x1]));
    __m128i wb_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.lanes + static_cast<size_t>(c) * 4));
    __m128i wb_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.lanes + static_cast<size_t>(c) * 4 + 8));
    __m128i wa_lo = _mm_sub_epi16(full, wb_lo);
    __m128i wa_hi = _mm_sub_epi16(full, wb_hi);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p0, zero), wa_lo),
                                             _mm_mullo_epi16(_mm_unpacklo_epi8(p1, zero), wb_lo)), half);
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p0, zero), wa_hi),
                                             _mm_mullo_epi16(_mm_unpackhi_epi8(p1, zero), wb_hi)), half);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  for (; c < j.ce; ++c) {
    const XSample& x = xs[c];
    out[c] = Lerp32(s[x.x0], s[x.x1], soft ? x.soft : x.sharp);
  }
}

// Vertical pass of n pixels: per channel (t x top + (255 - t) x bottom + 128)
// >> 8, four pixels at a time in 16-bit lanes (no lane can overflow:
// 255 x 255 + 128 < 65536). Inputs have a zero top byte, so the output has too.
static void VLerpRow(const uint32_t* top, const uint32_t* bot, uint32_t t, uint32_t* out, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vt = _mm_set1_epi16(static_cast<short>(t));
  const __m128i vo = _mm_set1_epi16(static_cast<short>(255 - t));
  const __m128i half = _mm_set1_epi16(128);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bot + i));
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), vt),
                                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), vo)), half);
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), vt),
                                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), vo)), half);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  for (; i < n; ++i) out[i] = Lerp32(bot[i], top[i], t);
}

// Phase p keeps red (0), green (1) or blue (2) and scales the other two
// channels by 7/8 (stripes) or 5/6 (triads), integer arithmetic per channel.
static inline uint32_t MaskPixel(uint32_t px, int phase, bool triad) {
  uint32_t ch[3] = {(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF};
  for (int k = 0; k < 3; ++k) {
    if (k == phase) continue;
    ch[k] = triad ? ch[k] * 5 / 6 : ch[k] * 7 >> 3;
  }
  return ch[0] << 16 | ch[1] << 8 | ch[2];
}

// The mask over n pixels whose first has phase `phase`, four pixels at a time
// in 16-bit lanes: x 7 >> 3 exactly, and x 5 / 6 as (x x 5 x 10923) >> 16,
// exact for x x 5 <= 1275.
static void MaskRow(uint32_t* px, int n, int phase, bool triad) {
  // Lane multipliers for a pixel pair starting at each phase, memory order
  // B, G, R, 0 per pixel.
  __m128i mul[3];
  for (int q = 0; q < 3; ++q) {
    short m[8];
    for (int i = 0; i < 2; ++i) {
      int ph = (q + i) % 3;
      short keep = triad ? 6 : 8, part = triad ? 5 : 7;
      m[i * 4 + 0] = ph == 2 ? keep : part;  // blue
      m[i * 4 + 1] = ph == 1 ? keep : part;  // green
      m[i * 4 + 2] = ph == 0 ? keep : part;  // red
      m[i * 4 + 3] = 0;
    }
    mul[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i sixth = _mm_set1_epi16(10923);
  int i = 0;
  int q = phase;
  // Three steps of four pixels bring the phase back round: unrolled so every
  // step has its multipliers fixed.
  auto step = [&](int at, const __m128i& m_lo, const __m128i& m_hi) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + at));
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), m_lo);
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), m_hi);
    if (triad) {
      lo = _mm_mulhi_epu16(lo, sixth);
      hi = _mm_mulhi_epu16(hi, sixth);
    } else {
      lo = _mm_srli_epi16(lo, 3);
      hi = _mm_srli_epi16(hi, 3);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + at), _mm_packus_epi16(lo, hi));
  };
  const __m128i m0 = mul[q], m1 = mul[(q + 1) % 3], m2 = mul[(q + 2) % 3];
  for (; i + 12 <= n; i += 12) {
    step(i, m0, m2);
    step(i + 4, m1, m0);
    step(i + 8, m2, m1);
  }
  for (; i + 4 <= n; i += 4) {
    step(i, mul[q], mul[(q + 2) % 3]);
    q = (q + 1) % 3;
  }
  for (; i < n; ++i, q = (q + 1) % 3) px[i] = MaskPixel(px[i], q, triad);
}

// Scanline shading of n pixels: the luminance bucket of each pixel picks the
// row of the table that shades its three channels. For four pixels at once the
// luminance (77 r + 151 g + 28 b) >> 8 is summed in 32-bit lanes and turned
// into its bucket y x 31 / 255 (as (k + 1 + (k >> 8)) >> 8 with k = y x 31,
// exact below 65535), so only the three channel look-ups stay scalar.
static void ScanRow(const uint32_t* v, const uint8_t (*scan)[256], uint32_t* out, int n) {
  const __m128i weights = _mm_setr_epi16(28, 151, 77, 0, 28, 151, 77, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi32(1);
  const uint8_t* base = scan[0];
  auto shade = [](const uint8_t* tab, uint32_t px) {
    return static_cast<uint32_t>(tab[(px >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(tab[(px >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(tab[px & 0xFF]);
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    // Per pixel two 32-bit partial sums (28 b + 151 g, 77 r); add each pair.
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(p, zero), weights);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(p, zero), weights);
    lo = _mm_add_epi32(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_add_epi32(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128i y = _mm_srli_epi32(
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0))), 8);
    __m128i k = _mm_sub_epi32(_mm_slli_epi32(y, 5), y);
    __m128i bucket = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(k, one), _mm_srli_epi32(k, 8)), 8);
    alignas(16) int32_t offset[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(offset), _mm_slli_epi32(bucket, 8));
    out[i] = shade(base + offset[0], v[i]);
    out[i + 1] = shade(base + offset[1], v[i + 1]);
    out[i + 2] = shade(base + offset[2], v[i + 2]);
    out[i + 3] = shade(base + offset[3], v[i + 3]);
  }
  for (; i < n; ++i) {
    uint32_t px = v[i];
    int y = static_cast<int>((77 * ((px >> 16) & 0xFF) + 151 * ((px >> 8) & 0xFF) + 28 * (px & 0xFF)) >> 8);
    out[i] = shade(scan[s_luma_bucket[std::min(255, y)]], px);
  }
}

// Composite blur, LCD grid, scanlines and phosphor masks over one row of
// interpolated pixels v (indexed like out). Compiled once per filter so the
// inner loop carries no filter tests.
template <int kFilter, bool kScan>
static void EffectsRow(const InterpJob& j, int a, const uint32_t* v, const uint32_t* rowu,
                       const uint8_t (*scan)[256], uint32_t* out) {
  const bool grid_row = a % 3 == 0;
  int c3 = j.cs % 3;
  const int k3 = (j.cs + ((a % 4 == 2 || a % 4 == 3) ? 1 : 0)) % 3;
  const uint32_t* shade_from = v;
  if constexpr (kFilter == 6 || kFilter == 7) {
    for (int c = j.cs; c < j.ce; ++c) {
      uint32_t px = v[c];
      int r = static_cast<int>((px >> 16) & 0xFF), g = static_cast<int>((px >> 8) & 0xFF),
          b = static_cast<int>(px & 0xFF);
      if (kFilter == 6) {
        int x0 = j.xs[c].x0;
        if (x0 > 0) {
          uint32_t left = rowu[x0 - 1];
          r = (3 * r + static_cast<int>((left >> 16) & 0xFF)) >> 2;
          g = (3 * g + static_cast<int>((left >> 8) & 0xFF)) >> 2;
          b = (3 * b + static_cast<int>(left & 0xFF)) >> 2;
        }
      }
      if (kFilter == 7 && (grid_row || c3 == 0)) {
        r = 2 * r / 3;
        g = 2 * g / 3;
        b = 2 * b / 3;
      }
      out[c] = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
      if (++c3 == 3) c3 = 0;
    }
    shade_from = out;  // shaded in place below
  }
  // Scanlines shade the finished pixel (in place after the blur or grid).
  if constexpr (kScan) ScanRow(shade_from + j.cs, scan, out + j.cs, j.ce - j.cs);
  // Phosphor masks over the finished row: stripes by column (filter 1), a
  // triad staggered every other pair of rows (filter 2).
  if (kFilter == 1) MaskRow(out + j.cs, j.ce - j.cs, j.cs % 3, false);
  if (kFilter == 2) MaskRow(out + j.cs, j.ce - j.cs, k3, true);
}

static void InterpBand(const void* p, int a0, int a1) {
  const InterpJob& j = *static_cast<const InterpJob*>(p);
  const int filter = j.filter;
  const double vs = filter == 9 ? std::max(1.0, 0.45 * j.v) : j.v;
  const bool effects = filter == 6 || filter == 7 || (filter != 0 && j.strength > 0.0);
  // Horizontally interpolated source rows, reused while the rows stay the
  // same; the buffers belong to the drawing thread and only ever grow.
  thread_local std::vector<uint32_t> hbuf[2];
  thread_local std::vector<uint32_t> vrow;
  int hrow[2] = {-1, -1};
  if (filter != 0) {
    for (std::vector<uint32_t>& b : hbuf)
      if (b.size() < static_cast<size_t>(j.w)) b.resize(static_cast<size_t>(j.w));
    if (effects && vrow.size() < static_cast<size_t>(j.w)) vrow.resize(static_cast<size_t>(j.w));
  }
  // Both rows of an output row, interpolating only the ones not cached.
  auto horizontal = [&](int up, int lo, const uint32_t** hu, const uint32_t** hl) {
    int ku = hrow[0] == up ? 0 : (hrow[1] == up ? 1 : -1);
    int kl = hrow[0] == lo ? 0 : (hrow[1] == lo ? 1 : -1);
    if (ku < 0) {
      ku = kl == 0 ? 1 : 0;
      InterpRow(j, up, hbuf[ku].data());
      hrow[ku] = up;
      if (lo == up) kl = ku;
    }
    if (kl < 0) {
      kl = ku == 0 ? 1 : 0;
      InterpRow(j, lo, hbuf[kl].data());
      hrow[kl] = lo;
    }
    *hu = hbuf[ku].data();
    *hl = hbuf[kl].data();
  };
  // The previous destination row of this band and what it was made from: an
  // identical row is copied instead of drawn again.
  const uint32_t* prev_out = nullptr;
  int prev_up = -1, prev_lo = -1;
  uint32_t prev_o = 256;

  for (int a = a0; a < a1; ++a) {
    int dy = j.y + a;
    if (dy < 0 || dy >= j.height) continue;
    double e = (a + 0.5) * j.sh / j.h - 0.5;
    double lf = std::floor(e);
    double f = e - lf - 0.5;
    int l = static_cast<int>(lf);
    int up = std::clamp(l, 0, j.sh - 1);
    int lo = std::clamp(l + 1, 0, j.sh - 1);
    uint32_t* out = j.dst + static_cast<size_t>(dy) * j.width + j.x;

    if (filter == 0) {
      if (prev_out != nullptr && up == prev_up) {
        std::copy(prev_out + j.cs, prev_out + j.ce, out + j.cs);
      } else {
        const uint32_t* rowu = j.src + static_cast<size_t>(up) * j.sw;
        const XSample* xs = j.xs;
        const __m128i rgb = _mm_set1_epi32(0xFFFFFF);
        int c = j.cs;
        for (; c + 4 <= j.ce; c += 4) {
          __m128i px = _mm_setr_epi32(static_cast<int>(rowu[xs[c].x0]), static_cast<int>(rowu[xs[c + 1].x0]),
                                      static_cast<int>(rowu[xs[c + 2].x0]), static_cast<int>(rowu[xs[c + 3].x0]));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_and_si128(px, rgb));
        }
        for (; c < j.ce; ++c) out[c] = rowu[xs[c].x0] & 0xFFFFFFu;
      }
      prev_out = out;
      prev_up = up;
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
      if (prev_out != nullptr && up == prev_up && lo == prev_lo && o == prev_o) {
        std::copy(prev_out + j.cs, prev_out + j.ce, out + j.cs);
      } else {
        const uint32_t *hu, *hl;
        horizontal(up, lo, &hu, &hl);
        VLerpRow(hu + j.cs, hl + j.cs, t, out + j.cs, j.ce - j.cs);
      }
      prev_out = out;
      prev_up = up;
      prev_lo = lo;
      prev_o = o;
      continue;
    }

    const uint32_t *hu, *hl;
    horizontal(up, lo, &hu, &hl);
    VLerpRow(hu + j.cs, hl + j.cs, t, vrow.data() + j.cs, j.ce - j.cs);
    const uint32_t* rowu = j.src + static_cast<size_t>(up) * j.sw;
    double af = 2.0 * std::fabs(f);
    int beam_row = af > 1.0 ? 63 : static_cast<int>(af * 63.0 + 0.5);
    const uint8_t(*scan)[256] = s_scan_tab[beam_row];
    const uint32_t* v = vrow.data();
    const bool sc = j.strength > 0.0;
    switch (filter) {
      case 1: EffectsRow<1, true>(j, a, v, rowu, scan, out); break;
      case 2: EffectsRow<2, true>(j, a, v, rowu, scan, out); break;
      case 6: sc ? EffectsRow<6, true>(j, a, v, rowu, scan, out) : EffectsRow<6, false>(j, a, v, rowu, scan, out); break;
      case 7: sc ? EffectsRow<7, true>(j, a, v, rowu, scan, out) : EffectsRow<7, false>(j, a, v, rowu, scan, out); break;
      default: EffectsRow<0, true>(j, a, v, rowu, scan, out); break;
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
  const XSampleSlot& columns = ScaleColumnTable(w, sw);
  j.xs = columns.samples.data();
  j.lanes = (filter == 9 ? columns.soft_lanes : columns.sharp_lanes).data();
  j.cs = x < 0 ? -x : 0;
  j.ce = width < w + x ? width - x : w;
  j.v = static_cast<double>(h) / sh;
  double base = ScaleBaseStrength(filter);
  double g = (j.v - 1.6) / 1.8;
  j.strength = g < 0.0 ? 0.0 : (g > 1.0 ? base : base * g);
  j.bright = static_cast<long>(256.0 * (1.0 + 0.12 * j.strength) + 0.5);
  if (j.strength > 0.0) ScaleBuildScanTable(j.strength, j.bright);
  RenderRunBands(h, w, filter == 0, InterpBand, &j);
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
    RenderRunBands(h, w, false, TubeBuildBand, &j);
    std::copy(key, key + 8, s_crt_lut.key);
  }
  RenderRunBands(h, w, false, TubeDrawBand, &j);
}

// ---- Recording picture --------------------------------------------------------

// BT.601 limited range in 15-bit fixed point: Y = 16 + 0.256788 R + 0.504129 G
// + 0.097906 B, U = 128 - 0.148223 R - 0.290993 G + 0.439216 B and V = 128 +
// 0.439216 R - 0.367788 G - 0.071427 B; the chroma weights of each row sum to
// zero, so every grey keeps U = V = 128. U and V take the sums of a 2 x 2
// block, hence two more bits of shift. The vector and the scalar paths use
// the same weights, so they give the same bytes.
constexpr int kYr = 8414, kYg = 16519, kYb = 3208;
constexpr int kUr = -4857, kUg = -9535, kUb = 14392;
constexpr int kVr = 14392, kVg = -12051, kVb = -2341;

struct YuvJob {
  const uint32_t* src;
  int width, height;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

static inline uint8_t YuvLuma(uint32_t px) {
  const int r = static_cast<int>((px >> 16) & 0xFF), g = static_cast<int>((px >> 8) & 0xFF),
            b = static_cast<int>(px & 0xFF);
  return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + (16 << 15) + (1 << 14)) >> 15);
}

// The four pixels' sums of (B, G, R, 0) x weights, as four 32-bit lanes: the
// 16-bit multiply-add gives each pixel two partial sums, added pairwise.
static inline __m128i YuvDot4(__m128i lo16, __m128i hi16, __m128i weights) {
  __m128i lo = _mm_madd_epi16(lo16, weights);
  __m128i hi = _mm_madd_epi16(hi16, weights);
  lo = _mm_add_epi32(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_add_epi32(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}

static void YuvLumaRow(const uint32_t* src, uint8_t* out, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m128i offset = _mm_set1_epi32((16 << 15) + (1 << 14));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4));
    const __m128i ya = _mm_srai_epi32(_mm_add_epi32(YuvDot4(_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero),
                                                            weights), offset), 15);
    const __m128i yb = _mm_srai_epi32(_mm_add_epi32(YuvDot4(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero),
                                                            weights), offset), 15);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ya, yb), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), bytes);
  }
  for (; x < n; ++x) out[x] = YuvLuma(src[x]);
}

static inline uint8_t YuvChromaByte(int r4, int g4, int b4, int kr, int kg, int kb) {
  return static_cast<uint8_t>((kr * r4 + kg * g4 + kb * b4 + (128 << 17) + (1 << 16)) >> 17);
}

// One chroma row from the two picture rows it covers: each sample from the
// sums of its 2 x 2 block (the last column and row repeated at odd sizes).
static void YuvChromaRow(const uint32_t* top, const uint32_t* bot, int width, uint8_t* urow, uint8_t* vrow) {
  const int cw = (width + 1) / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wu = _mm_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m128i wv = _mm_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  const __m128i offset = _mm_set1_epi32((128 << 17) + (1 << 16));
  int k = 0;
  // Four blocks (eight pixels a row) at a time: 16-bit sums of the two rows,
  // then of each pixel pair.
  for (; 2 * k + 8 <= width; k += 4) {
    __m128i sums[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * k + 4 * h));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bot + 2 * k + 4 * h));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
      // Block sums (B, G, R, 0) of pixels 0+1 and 2+3 in the low halves.
      sums[h] = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
    }
    const __m128i u = _mm_srai_epi32(_mm_add_epi32(YuvDot4(sums[0], sums[1], wu), offset), 17);
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(YuvDot4(sums[0], sums[1], wv), offset), 17);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(u, v), zero);
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
    memcpy(urow + k, &both, 4);
    const uint32_t vbytes = static_cast<uint32_t>(both >> 32);
    memcpy(vrow + k, &vbytes, 4);
  }
  for (; k < cw; ++k) {
    const int x0 = 2 * k, x1 = std::min(2 * k + 1, width - 1);
    const uint32_t q[4] = {top[x0], top[x1], bot[x0], bot[x1]};
    int r = 0, g = 0, b = 0;
    for (uint32_t px : q) {
      r += static_cast<int>((px >> 16) & 0xFF);
      g += static_cast<int>((px >> 8) & 0xFF);
      b += static_cast<int>(px & 0xFF);
    }
    urow[k] = YuvChromaByte(r, g, b, kUr, kUg, kUb);
    vrow[k] = YuvChromaByte(r, g, b, kVr, kVg, kVb);
  }
}

// Chroma rows c0..c1-1, each with the two picture rows it covers.
static void YuvBand(const void* p, int c0, int c1) {
  const YuvJob& j = *static_cast<const YuvJob*>(p);
  const int cw = (j.width + 1) / 2;
  for (int c = c0; c < c1; ++c) {
    const int r0 = 2 * c, r1 = std::min(2 * c + 1, j.height - 1);
    const uint32_t* top = j.src + static_cast<size_t>(r0) * j.width;
    const uint32_t* bot = j.src + static_cast<size_t>(r1) * j.width;
    YuvLumaRow(top, j.y + static_cast<size_t>(r0) * j.width, j.width);
    if (r1 != r0) YuvLumaRow(bot, j.y + static_cast<size_t>(r1) * j.width, j.width);
    YuvChromaRow(top, bot, j.width, j.u + static_cast<size_t>(c) * cw, j.v + static_cast<size_t>(c) * cw);
  }
}

void CoreConvertToYuv420(const uint32_t* src, int width, int height, uint8_t* out) {
  if (src == nullptr || out == nullptr || width <= 0 || height <= 0) return;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  YuvJob j{src, width, height, out, out + luma, out + luma + chroma};
  // Each chroma row covers two picture rows.
  RenderRunBands((height + 1) / 2, 2 * width, false, YuvBand, &j);
}

// ---- Entry ------------------------------------------------------------------------

// Adds the time from its construction to its end to the render time that the
// "[PERF]" line reports, whichever way the call returns.
struct RenderTiming {
  int64_t start = ScaleNowUs();
  ~RenderTiming() {
    g_render_us_total.fetch_add(static_cast<double>(ScaleNowUs() - start), std::memory_order_relaxed);
    g_render_count.fetch_add(1, std::memory_order_relaxed);
  }
};

// The viewport of a width x height destination, stored for the mouse mapping;
// false when no game frame can be drawn into it.
static bool RenderViewport(int width, int height, int aspect_mode, int* vx, int* vy, int* vw, int* vh) {
  if (!CoreIsRunning() || width <= 0 || height <= 0) return false;
  if (core_fb_width.load(std::memory_order_relaxed) <= 0 || core_fb_height.load(std::memory_order_relaxed) <= 0)
    return false;

  int x = 0, y = 0, w = width, h = height;
  ComputeViewport(aspect_mode, width, height, CoreGetGameAspect(), &x, &y, &w, &h);
  g_vp_x.exchange(x);
  g_vp_y.exchange(y);
  g_vp_w.exchange(w);
  g_vp_h.exchange(h);
  g_vp_dest_w.exchange(width);
  g_vp_dest_h.exchange(height);
  *vx = x;
  *vy = y;
  *vw = w;
  *vh = h;
  return w > 0 && h > 0;
}

// Takes the newest frame (and the new-frame flag) and writes the "[RENDER]"
// line once per game; null when there is no frame.
static const uint32_t* RenderTakeFrame(int width, int height, int x, int y, int w, int h, int filter, int* sw,
                                       int* sh) {
  const uint32_t* src = AcquireFrame(sw, sh);
  if (src == nullptr || *sw <= 0 || *sh <= 0) return nullptr;
  if (!g_render_diag_done.load(std::memory_order_relaxed) && g_video_diag_frames.load(std::memory_order_relaxed) > 2) {
    g_render_diag_done.store(true, std::memory_order_relaxed);
    CoreLogPrintf(1, "[RENDER] buf=%d src=%dx%d dest=%dx%d target=%dx%d off=%d,%d filter=%d centre=%06X",
                  CoreVideoFrontIndex(), *sw, *sh, width, height, w, h, x, y, filter,
                  src[static_cast<size_t>(*sh / 2) * *sw + *sw / 2] & 0xFFFFFFu);
  }
  return src;
}

bool CoreRender(uint32_t* dst, int width, int height, int aspect_mode, int filter) {
  RenderTiming timing;
  int x = 0, y = 0, w = 0, h = 0;
  if (dst == nullptr || !RenderViewport(width, height, aspect_mode, &x, &y, &w, &h)) return false;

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
  const uint32_t* src = RenderTakeFrame(width, height, x, y, w, h, filter, &sw, &sh);
  if (src == nullptr) return false;  // only the borders were drawn

  if (filter == 3) RenderTube(dst, width, height, x, y, w, h, src, sw, sh);
  else RenderInterpolated(dst, width, height, x, y, w, h, src, sw, sh, filter);
  return true;
}

bool CoreRenderHandOver(int width, int height, int aspect_mode, void (*upload)(const CoreFrameView* view, void* user),
                        void* user) {
  RenderTiming timing;
  CoreFrameView view;
  if (upload == nullptr || !RenderViewport(width, height, aspect_mode, &view.x, &view.y, &view.w, &view.h))
    return false;
  view.pixels = RenderTakeFrame(width, height, view.x, view.y, view.w, view.h, 0, &view.width, &view.height);
  if (view.pixels == nullptr) return false;
  upload(&view, user);
  return true;
}
