// Video frame exchange: every core frame is converted to 0x00RRGGBB words in one
// of three fixed buffers and handed lock-free to the main thread; plus the
// display-sync rate choice. CB_VideoRefresh runs on the core thread (it owns
// g_fb_back); AcquireFrame runs on the main thread (it owns g_fb_front).
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"

#include <libretro.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ctime>

// ---- Frame store ----------------------------------------------------------
// 3 x 5 MiB, allocated with the program so a frame never allocates.
alignas(64) static uint32_t g_triple_fb[3][kCoreFbMaxW * kCoreFbMaxH];
static int32_t g_fb_dim_w[3] = {320, 320, 320};
static int32_t g_fb_dim_h[3] = {240, 240, 240};
static int32_t g_fb_back = 0;   // core thread only
static int32_t g_fb_front = 2;  // main thread only
// Index of the newest published buffer, with kFbNewFrame set while the main
// thread has not taken it. Keeping the flag in the same word as the index means
// a consumer can only ever swap in the buffer the flag announced, never an
// older one left behind by a half-seen publish.
static constexpr int32_t kFbNewFrame = 4;
static std::atomic<int32_t> g_fb_ready{1};

std::atomic<int32_t> core_fb_width{320};
std::atomic<int32_t> core_fb_height{240};
// The loaded game's picture aspect (width / height) from its geometry; 0
// when the core gave none. Written by the game load, read by the scaler.
std::atomic<double> core_game_aspect{0.0};
std::atomic<int32_t> core_pixel_format{RETRO_PIXEL_FORMAT_0RGB1555};

// Field blend of 448-line hardware frames (core thread only).
alignas(64) static uint32_t g_deinterlace_prev[kCoreFbMaxW * kCoreFbMaxH];
static int32_t g_deinterlace_field = 0;
static bool g_deinterlace_have_prev = false;

// Counters.
std::atomic<int64_t> g_video_diag_frames{0};
std::atomic<double> g_render_us_total{0.0};
std::atomic<int64_t> g_render_count{0};
std::atomic<int32_t> g_audio_underrun_count{0};
std::atomic<bool> g_net_video_hash_on{false};
std::atomic<uint32_t> g_net_video_hash{0};
// Lines reporting a non-black frame, for the whole process.
static int s_video_nonblack_lines = 0;

// ---- Display sync -----------------------------------------------------------
std::atomic<int32_t> g_sync_to_display{0};
std::atomic<double> g_display_fps{60.0};
std::atomic<double> core_native_fps{60.0};
std::atomic<double> core_native_sample_rate{48000.0};
std::atomic<double> core_target_fps{60.0};
std::atomic<double> g_core_sample_rate{48000.0};
std::atomic<int32_t> g_av_info_dirty{0};

static constexpr auto kRelaxed = std::memory_order_relaxed;

static int64_t VideoNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// ---- Conversion --------------------------------------------------------------

// Channel expansion c x 255 / 31 (5 bits) and c x 255 / 63 (6 bits), integer
// division, already shifted into place for 0x00RRGGBB.
struct VideoChannelTables {
  uint32_t r5[32], g5[32], b5[32], g6[64];
  VideoChannelTables() {
    for (uint32_t c = 0; c < 32; ++c) {
      r5[c] = (c * 255u / 31u) << 16;
      g5[c] = (c * 255u / 31u) << 8;
      b5[c] = c * 255u / 31u;
    }
    for (uint32_t c = 0; c < 64; ++c) g6[c] = (c * 255u / 63u) << 8;
  }
};
static const VideoChannelTables kVideoChannels;

static void VideoConvertRow1555(const uint16_t* src, uint32_t* dst, unsigned w) {
  const VideoChannelTables& t = kVideoChannels;
  for (unsigned x = 0; x < w; ++x) {
    uint32_t p = src[x];
    dst[x] = t.r5[(p >> 10) & 31u] | t.g5[(p >> 5) & 31u] | t.b5[p & 31u];
  }
}

static void VideoConvertRow565(const uint16_t* src, uint32_t* dst, unsigned w) {
  const VideoChannelTables& t = kVideoChannels;
  for (unsigned x = 0; x < w; ++x) {
    uint32_t p = src[x];
    dst[x] = t.r5[p >> 11] | t.g6[(p >> 5) & 63u] | t.b5[p & 31u];
  }
}

void CoreConvertFrame(const void* data, unsigned w, unsigned h, size_t pitch, int format,
                      uint32_t* dst) {
  const uint8_t* row = static_cast<const uint8_t*>(data);
  for (unsigned y = 0; y < h; ++y, row += pitch, dst += w) {
    switch (format) {
      case RETRO_PIXEL_FORMAT_XRGB8888:
        memcpy(dst, row, static_cast<size_t>(w) * 4);
        break;
      case RETRO_PIXEL_FORMAT_RGB565:
        VideoConvertRow565(reinterpret_cast<const uint16_t*>(row), dst, w);
        break;
      case RETRO_PIXEL_FORMAT_0RGB1555:
        VideoConvertRow1555(reinterpret_cast<const uint16_t*>(row), dst, w);
        break;
      default:
        return;  // unknown format: the buffer keeps what it held
    }
  }
}

// FNV-1a over the delivered rows. A row counts 4 bytes per pixel only for a
// 32-bit frame: a 16-bit frame with a wide pitch would otherwise be read past
// its last row's pixels.
static uint32_t VideoHashFrame(const uint8_t* data, unsigned w, unsigned h, size_t pitch) {
  uint32_t hash = 0x811C9DC5u;
  const bool wide = pitch >= static_cast<size_t>(w) * 4 &&
                    core_pixel_format.load(kRelaxed) == RETRO_PIXEL_FORMAT_XRGB8888;
  size_t row_bytes = static_cast<size_t>(w) * (wide ? 4 : 2);
  for (unsigned y = 0; y < h; ++y) {
    const uint8_t* p = data + static_cast<size_t>(y) * pitch;
    for (size_t i = 0; i < row_bytes; ++i) {
      hash ^= p[i];
      hash *= 16777619u;
    }
  }
  return hash;
}

// Averages every other row with the previous frame to hide interlace flicker.
static void VideoFieldBlend(uint32_t* frame, unsigned w) {
  if (g_deinterlace_have_prev) {
    for (unsigned i = 0; i < 448; ++i) {
      if (((i ^ static_cast<unsigned>(g_deinterlace_field)) & 1u) == 0) continue;
      uint32_t* a = frame + static_cast<size_t>(i) * w;
      const uint32_t* b = g_deinterlace_prev + static_cast<size_t>(i) * w;
      for (unsigned x = 0; x < w; ++x) {
        uint32_t pa = a[x], pb = b[x];
        uint32_t g = (((pa & 0xFF00u) + (pb & 0xFF00u)) >> 1) & 0xFF00u;
        uint32_t rb = (((pa & 0xFF00FFu) + (pb & 0xFF00FFu)) >> 1) & 0xFF00FFu;
        a[x] = g | rb;
      }
    }
  }
  memcpy(g_deinterlace_prev, frame, static_cast<size_t>(w) * 448 * 4);
  g_deinterlace_field ^= 1;
  g_deinterlace_have_prev = true;
}

static void VideoPerfReport() {
  static int64_t s_last_ns = 0;
  static int64_t s_calls = 0;
  int64_t now = VideoNowNs();
  ++s_calls;
  if (s_last_ns == 0) {
    s_last_ns = now;
    return;
  }
  double elapsed = static_cast<double>(now - s_last_ns) / 1e9;
  if (elapsed < 1.0) return;
  double render_us = g_render_us_total.exchange(0.0);
  int64_t render_count = g_render_count.exchange(0);
  double filter_ms = render_count > 0 ? render_us / static_cast<double>(render_count) / 1000.0 : 0.0;
  long ring = CoreAudioRingFill();
  long queued_ms = (ring + CoreAudioStreamQueuedBytes() / 4) * 1000L / kCoreAudioOutputRate;
  long underruns = g_audio_underrun_count.exchange(0);
  CoreLogPrintf(1, "[PERF] core=%.1f fps  filtro=%.2f ms/quadro  alvo=%.1f  buf=%ld  fila=%ldms  underrun=%ld",
                static_cast<double>(s_calls) / elapsed, filter_ms, core_target_fps.load(kRelaxed), ring,
                queued_ms, underruns);
  s_last_ns = now;
  s_calls = 0;
}

static void VideoDiagnostics(const uint32_t* frame, unsigned w, unsigned h, size_t pitch) {
  int64_t n = g_video_diag_frames.load(kRelaxed);
  if (n >= 300 || s_video_nonblack_lines >= 5) return;
  uint32_t bits = 0;
  for (unsigned y = 0; y < h; y += 4) {
    const uint32_t* row = frame + static_cast<size_t>(y) * w;
    for (unsigned x = 0; x < w; x += 4) bits |= row[x];
  }
  bool nonblack = (bits & 0xFFFFFFu) != 0;
  if (n >= 5 && !nonblack) return;
  if (nonblack) ++s_video_nonblack_lines;
  CoreLogPrintf(1, "[VIDEO] f=%ld %ux%u pitch=%u fmt=%d nonblack=%s", static_cast<long>(n), w, h,
                static_cast<unsigned>(pitch), core_pixel_format.load(kRelaxed), nonblack ? "SIM" : "nao");
}

void CB_VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch) {
  bool hw_frame = data == RETRO_HW_FRAME_BUFFER_VALID;
  if (g_net_video_hash_on.load(kRelaxed) && data != nullptr && !hw_frame && width != 0 && height != 0) {
    g_net_video_hash.store(VideoHashFrame(static_cast<const uint8_t*>(data), width, height, pitch));
  }
  VideoPerfReport();
  if (width == 0 || height == 0 || data == nullptr || data == reinterpret_cast<const void*>(1)) return;

  unsigned w = width > kCoreFbMaxW ? kCoreFbMaxW : width;
  unsigned h = height > kCoreFbMaxH ? kCoreFbMaxH : height;
  core_fb_width.store(static_cast<int32_t>(w), kRelaxed);
  core_fb_height.store(static_cast<int32_t>(h), kRelaxed);
  uint32_t* target = g_triple_fb[g_fb_back];

  if (hw_frame) {
    // Direct3D 11 never runs on this platform: Vulkan when live, else OpenGL.
    bool ok = VkHwIsActive() ? VkHwReadPixels(target, w, h) : HwReadPixels(target, w, h);
    if (!ok) return;
    if (!s_loaded_core_is_pcsx2 && height == 448 && width >= 512) VideoFieldBlend(target, w);
  } else {
    CoreConvertFrame(data, w, h, pitch, core_pixel_format.load(kRelaxed), target);
  }

  VideoDiagnostics(target, w, h, pitch);

  g_video_diag_frames.fetch_add(1, kRelaxed);
  g_fb_dim_w[g_fb_back] = static_cast<int32_t>(w);
  g_fb_dim_h[g_fb_back] = static_cast<int32_t>(h);
  int32_t old = g_fb_ready.exchange(g_fb_back | kFbNewFrame, std::memory_order_acq_rel);
  g_fb_back = old & 3;
}

// ---- Taking a frame (main thread) -------------------------------------------

const uint32_t* AcquireFrame(int* w, int* h) {
  if (g_fb_ready.load(std::memory_order_acquire) & kFbNewFrame) {
    int32_t old = g_fb_ready.exchange(g_fb_front, std::memory_order_acq_rel);
    g_fb_front = old & 3;
  }
  if (w) *w = g_fb_dim_w[g_fb_front];
  if (h) *h = g_fb_dim_h[g_fb_front];
  return g_triple_fb[g_fb_front];
}

const uint32_t* CoreAcquireRawFrame(int* w, int* h) { return AcquireFrame(w, h); }

int CoreVideoFrontIndex() { return g_fb_front; }

int64_t CoreGetVideoFrameCount() { return g_video_diag_frames.load(kRelaxed); }

// Game loads and buffer clears, counted so that a fresh game's frame count
// (or a cleared buffer) cannot pass for what was drawn before.
static std::atomic<uint32_t> s_video_resets{0};

uint64_t CoreVideoFrameStamp() {
  const uint64_t published = static_cast<uint64_t>(g_video_diag_frames.load(kRelaxed));
  const uint64_t resets = s_video_resets.load(kRelaxed);
  return (resets << 44) ^ (published << 2) ^ static_cast<uint64_t>(g_fb_front & 3);
}

// Only while no core thread runs (every stop): the sizes stay as they were.
void CoreVideoClearFrames() {
  s_video_resets.fetch_add(1, kRelaxed);
  memset(g_triple_fb, 0, sizeof(g_triple_fb));
  g_fb_ready.fetch_and(3, std::memory_order_acq_rel);
}

// Only while no core thread runs (load request): three black frames of
// 320 x 240 and no pending new frame, so nothing of the old game shows.
void CoreVideoClearBuffers() {
  CoreVideoClearFrames();
  for (int i = 0; i < 3; ++i) {
    g_fb_dim_w[i] = 320;
    g_fb_dim_h[i] = 240;
  }
  core_fb_width.store(320, kRelaxed);
  core_fb_height.store(240, kRelaxed);
  core_game_aspect.store(0.0, kRelaxed);
}

double CoreGetGameAspect() { return CoreIsRunning() ? core_game_aspect.load(kRelaxed) : 0.0; }

void CoreVideoOnCoreLoad() {
  // libretro's default; a previous core's format must never leak into the next.
  core_pixel_format.store(RETRO_PIXEL_FORMAT_0RGB1555, kRelaxed);
}

void CoreVideoOnGameLoad() {
  s_video_resets.fetch_add(1, kRelaxed);
  g_video_diag_frames.store(0, kRelaxed);
  g_render_diag_done.store(false, kRelaxed);
  g_deinterlace_field = 0;
  g_deinterlace_have_prev = false;
}

// ---- Display sync -----------------------------------------------------------

// The main thread (sync setting changed) and the core thread (game load, new
// timing) both apply the sync; one at a time, so the last to run always works
// from the newest native rate and a stale result never overwrites a fresh one.
static std::mutex s_display_sync_lock;

void ApplyDisplaySync() {
  std::lock_guard<std::mutex> guard(s_display_sync_lock);
  double native = core_native_fps.load(kRelaxed);
  double display = g_display_fps.load(kRelaxed);
  double target = native;
  if (g_sync_to_display.load(kRelaxed) != 0 && display > 20.0 && native > 1.0) {
    int k = static_cast<int>(display / native + 0.5);
    if (k < 1) k = 1;
    double candidate = display / k;
    if (std::fabs(candidate - native) / native <= 0.06) target = candidate;
  }
  core_target_fps.store(target, kRelaxed);
  g_core_sample_rate.store(target / native * core_native_sample_rate.load(kRelaxed), kRelaxed);
  g_av_info_dirty.exchange(1);
}

void CoreSetDisplaySync(bool on, double display_fps) {
  if (display_fps > 20.0 && display_fps < 400.0) g_display_fps.store(display_fps, kRelaxed);
  g_sync_to_display.exchange(on ? 1 : 0);
  ApplyDisplaySync();
  CoreLogPrintf(1, "[SYNC] modo=%s monitor=%.3fHz jogo=%.3ffps rodando=%.3ffps audio=%.0fHz",
                on ? "monitor" : "nativa", g_display_fps.load(kRelaxed), core_native_fps.load(kRelaxed),
                core_target_fps.load(kRelaxed), g_core_sample_rate.load(kRelaxed));
}

bool CoreDisplaySyncActive() {
  return g_sync_to_display.load(kRelaxed) != 0 &&
         std::fabs(core_target_fps.load(kRelaxed) - core_native_fps.load(kRelaxed)) > 0.0001;
}

double CoreGetDisplayFps() { return g_display_fps.load(kRelaxed); }
