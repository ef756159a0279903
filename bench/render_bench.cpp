// Throughput of the picture and sound paths of the core host: CoreRender per
// filter into 1920 x 1080 (one band and the default banding) against a plain
// memcpy of the same output in the same run, the pixel-format conversion and
// the audio resampler. Prints one table; nothing is asserted.
//
//   bench_render_bench [seconds per measurement, default 0.4] [bands]
// With bands given, the "bands" column uses that many instead of one per
// hardware thread (run under "taskset -c 0,1 ... 0.4 2" for a 2-core machine).
#include "core/core_private.h"
#include "core/core_runner.h"

#include <libretro.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"

namespace {


// Runs fn until `seconds` have passed (at least 3 times); calls per second of
// wall time, or of this thread's CPU time when cpu is set.
template <typename Fn>
double CallsPerSecond(double seconds, Fn fn, bool cpu = false) {
  fn();  // warm caches and tables
  int calls = 0;
  double start = NowSeconds(), now = start;
  double cpu_start = ThreadCpuSeconds();
  while (calls < 3 || now - start < seconds) {
    fn();
    ++calls;
    now = NowSeconds();
  }
  return calls / (cpu ? ThreadCpuSeconds() - cpu_start : now - start);
}

void PublishPattern(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  uint32_t x = 1;
  for (uint32_t& p : px) {
    x = x * 1664525u + 1013904223u;
    p = x >> 8;
  }
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), w, h, w * 4);
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int64_t g_fake_ns = 1;
int64_t BenchClock() { return g_fake_ns; }
// A stream that plays instantly: empty before each pass, filled by its puts.
long g_bench_queued = 0;
long BenchQueued(void*) { return g_bench_queued; }
bool BenchPut(void*, const void*, int bytes) {
  g_bench_queued += bytes;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? atof(argv[1]) : 0.4;
  const int bands = argc > 2 ? atoi(argv[2]) : 0;
  const int W = 1920, H = 1080;
  const double out_mp = W * static_cast<double>(H) / 1e6;
  std::vector<uint32_t> dst(static_cast<size_t>(W) * H), copy_src(static_cast<size_t>(W) * H, 0x123456);

  is_core_loaded.store(true);
  is_game_loaded.store(true);
  const unsigned hw = std::thread::hardware_concurrency();

  double memcpy_mps = out_mp * CallsPerSecond(secs, [&] {
    memcpy(dst.data(), copy_src.data(), dst.size() * 4);
    copy_src[0] ^= 1;  // keep the copy from being folded away
  });
  printf("[BENCH] CoreRender into %dx%d (aspect 2), hardware threads %u, bands %d\n", W, H, hw,
         bands > 0 ? bands : static_cast<int>(std::min(hw, 8u)));
  printf("[BENCH] memcpy of the same output: %.0f MP/s (%.2f ms per frame)\n", memcpy_mps, 1000.0 * out_mp / memcpy_mps);
  printf("%-9s %-6s %12s %13s %12s %12s %10s\n", "source", "filter", "1band MP/s", "1band cpu ms", "bands MP/s", "bands ms",
         "vs memcpy");
  for (const int* size : {(const int[]){256, 240}, (const int[]){640, 480}}) {
    PublishPattern(size[0], size[1]);
    for (int filter = 0; filter <= 9; ++filter) {
      CoreRenderSetBandThreadsForTest(1);
      double one = out_mp * CallsPerSecond(secs, [&] { CoreRender(dst.data(), W, H, 2, filter); }, true);
      CoreRenderSetBandThreadsForTest(bands);
      double many = out_mp * CallsPerSecond(secs, [&] { CoreRender(dst.data(), W, H, 2, filter); });
      printf("%4dx%-4d %-6d %12.0f %13.2f %12.0f %12.2f %10.2f\n", size[0], size[1], filter, one, 1000.0 * out_mp / one,
             many, 1000.0 * out_mp / many, many / memcpy_mps);
    }
  }

  // Break-even of the row bands: each pass called the way a frame loop calls
  // it, with a pause between calls (so the band workers are parked and must
  // be woken), with one band and with the bands, per picture size. Medians of
  // the wall time per call and of this process's CPU time per call.
  {
    PublishPattern(256, 240);
    const int sizes[][2] = {{320, 180}, {480, 270}, {640, 360}, {800, 450}, {960, 540},
                            {1280, 720}, {1440, 1080}, {1920, 1080}, {1920, 1200}};
    const int calls = 300;
    std::vector<uint32_t> picture(static_cast<size_t>(1920) * 1200);
    std::vector<uint8_t> yuv(picture.size() * 2);
    printf("[BENCH] band break-even (256x240 source, aspect 2, %d calls 2 ms apart, bands %d):\n", calls,
           bands > 0 ? bands : static_cast<int>(std::min(hw, 8u)));
    printf("%-9s %-10s %9s %10s %9s %10s %7s\n", "pass", "picture", "1band ms", "1band cpu", "bands ms", "bands cpu",
           "faster");
    for (int pass : {0, 4, 1, -1}) {
      for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        double ms[2], cpu[2];
        for (int k = 0; k < 2; ++k) {
          CoreRenderSetBandThreadsForTest(k == 0 ? 1 : bands);
          std::vector<double> wall, used;
          for (int i = 0; i < calls; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double c0 = ProcessCpuSeconds(), t0 = NowSeconds();
            if (pass >= 0) CoreRender(picture.data(), w, h, 2, pass);
            else CoreConvertToYuv420(picture.data(), w, h, yuv.data());
            const double t1 = NowSeconds(), c1 = ProcessCpuSeconds();
            if (i >= 10) {
              wall.push_back(1000 * (t1 - t0));
              used.push_back(1000 * (c1 - c0));
            }
          }
          ms[k] = Median(wall);
          cpu[k] = Median(used);
        }
        char name[16];
        snprintf(name, sizeof name, pass >= 0 ? "filter %d" : "yuv420", pass);
        printf("%-9s %4dx%-5d %9.3f %10.3f %9.3f %10.3f %7s\n", name, w, h, ms[0], cpu[0], ms[1], cpu[1],
               ms[1] < ms[0] ? "bands" : "1band");
      }
    }
    CoreRenderSetBandThreadsForTest(0);
  }

  // Pixel-format conversion of a 640 x 480 frame.
  {
    const unsigned w = 640, h = 480;
    std::vector<uint32_t> src32(w * h, 0x00336699), out(w * h);
    std::vector<uint16_t> src16(w * h, 0x7BEF);
    const char* names[3] = {"0RGB1555", "XRGB8888", "RGB565"};
    for (int fmt = 0; fmt < 3; ++fmt) {
      const void* data = fmt == RETRO_PIXEL_FORMAT_XRGB8888 ? static_cast<const void*>(src32.data()) : src16.data();
      size_t pitch = fmt == RETRO_PIXEL_FORMAT_XRGB8888 ? w * 4 : w * 2;
      double mps = w * h / 1e6 * CallsPerSecond(secs, [&] { CoreConvertFrame(data, w, h, pitch, fmt, out.data()); });
      printf("[BENCH] conversion %-8s %8.0f MP/s\n", names[fmt], mps);
    }
  }

  // Resampler: 32000 Hz in, 48000 Hz out, batches of 534 frames; the ring is
  // drained by the audio thread's pass into a stream that swallows everything.
  {
    static const CoreAudioTestStream stream = {BenchQueued, BenchPut, nullptr};
    CoreAudioSetTestStream(&stream);
    CoreAudioSetClockForTest(BenchClock);
    CoreAudioSetThreadlessForTest(true);
    InitAudio(32000);
    std::vector<int16_t> batch(534 * 2);
    for (size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<int16_t>((i * 97) % 20000);
    double per_sec = CallsPerSecond(secs, [&] {
      CB_AudioSampleBatch(batch.data(), 534);
      g_bench_queued = 0;
      CoreAudioFillPass();
    });
    printf("[BENCH] resampler 32000->48000 Hz: %.1f M input frames/s (with the consumer pass)\n", per_sec * 534 / 1e6);
    audio_initialized.store(false);
  }
  is_game_loaded.store(false);
  is_core_loaded.store(false);
  return 0;
}
