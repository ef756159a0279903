// The core thread's frame pacing with a real game: Debian's nestopia running
// the cc65 pad program at its own 60 frames a second through the core host,
// while this process's main thread takes every frame with CoreRender into the
// 640 x 360 canvas at 60 Hz. For each round prints the time between frames
// (median, 99th percentile, largest) and the core thread's CPU seconds per
// second. Nothing is asserted.
//
//   bench_pacing_bench [seconds per round, default 10] [rounds, default 3]
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_core_thread.h"
#include "bench/bench_paths.h"
#include "core/core_runner.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (rounds <= 0) rounds = 3;
  const char kNestopia[] = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
  const std::string rom = fs::path(BenchExeDir()).parent_path().string() + "/fixtures/nes/pad.nes";
  if (!fs::exists(kNestopia) || !fs::exists(rom)) {
    fprintf(stderr, "[BENCH] faltam %s ou %s (cc65)\n", kNestopia, rom.c_str());
    return 1;
  }
  BenchScratch scratch;
  if (!BenchEnterScratch(&scratch)) return 1;
  std::error_code ec;
  fs::create_directories("cores", ec);
  fs::copy_file(kNestopia, "cores/nes.so", ec);
  fs::copy_file(rom, "pad.nes", ec);

  BenchCoreThreadInstall((size_t)(seconds * 120) + 100);
  if (!CoreRequestLoad("pad.nes", "cores/nes.dll")) return 1;
  for (int i = 0; i < 500 && !CoreIsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!CoreIsRunning()) {
    fprintf(stderr, "[BENCH] o jogo nao iniciou\n");
    return 1;
  }
  double load[1] = {0};
  getloadavg(load, 1);
  printf("[BENCH] pacing: nestopia + pad.nes at 60 fps, %.0f s per round; load average %.1f\n", seconds, load[0]);
  printf("%-6s %8s %10s %10s %10s %14s\n", "round", "frames", "p50 ms", "p99 ms", "max ms", "core cpu/s");
  std::vector<uint32_t> canvas(640 * 360);
  const auto tick = std::chrono::microseconds(16667);
  for (int round = 0; round <= rounds; ++round) {
    // Round 0 is the warm-up and is not printed.
    if (round > 0) BenchCoreThreadStart();
    auto next = std::chrono::steady_clock::now();
    for (const double end = NowSeconds() + (round == 0 ? 2.0 : seconds); NowSeconds() < end;) {
      CoreRender(canvas.data(), 640, 360, 0, 0);
      next += tick;
      std::this_thread::sleep_until(next);
    }
    if (round == 0) continue;
    const BenchCoreThreadFigures f = BenchCoreThreadStop();
    printf("%-6d %8zu %10.3f %10.3f %10.3f %13.1f%%\n", round, f.frames, f.p50_ms, f.p99_ms, f.max_ms,
           100 * f.cpu_per_second);
  }
  getloadavg(load, 1);
  printf("[BENCH] load average at the end %.1f\n", load[0]);
  CoreShutdown(false);
  CoreSetFrameHookForTest(nullptr);
  BenchLeaveScratch(&scratch);
  return 0;
}
