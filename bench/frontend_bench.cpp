// Front-end overhead: the same core and game run N frames (b) bare, calling
// retro_run with callbacks that do nothing, and (a) through the core host's
// real path: a load request starts the core thread, whose frame loop runs
// unpaced (a test-only switch), with video conversion and triple buffer, audio
// resampler, ring, audio thread and SDL's dummy output, while this process's
// main thread consumes frames with CoreRender at 1280 x 720 (filter 0).
// Prints frames per second of both and the ratio (a)/(b). Nothing is asserted.
//
//   bench_frontend_bench [frames, default 3000] [core.so game ...]
// Without core arguments it runs Debian's nestopia with the cc65 test ROM of
// the build and the project's test core.
#include "core/core_private.h"
#include "core/core_runner.h"

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <libretro.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_paths.h"

namespace fs = std::filesystem;

namespace {


struct Rate {
  double wall = 0;  // frames per second
  double cpu = 0;   // frames per CPU-second of the thread running the core
};

// ---- (b) bare ---------------------------------------------------------------
bool BareEnvironment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      return data != nullptr;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
      if (data) *static_cast<bool*>(data) = true;
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      if (data) *static_cast<const char**>(data) = ".";
      return true;
    default:
      return false;
  }
}
void BareVideo(const void*, unsigned, unsigned, size_t) {}
void BareAudio(int16_t, int16_t) {}
size_t BareAudioBatch(const int16_t*, size_t frames) { return frames; }
void BareInputPoll() {}
int16_t BareInputState(unsigned, unsigned, unsigned, unsigned) { return 0; }

template <typename T>
T Sym(void* dll, const char* name) {
  return reinterpret_cast<T>(dlsym(dll, name));
}

Rate RunBare(const std::string& core, const std::string& game, int frames) {
  void* dll = dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dll) {
    fprintf(stderr, "[BENCH] dlopen falhou: %s\n", dlerror());
    return Rate();
  }
  Sym<void (*)(retro_environment_t)>(dll, "retro_set_environment")(BareEnvironment);
  Sym<void (*)(retro_video_refresh_t)>(dll, "retro_set_video_refresh")(BareVideo);
  Sym<void (*)(retro_audio_sample_t)>(dll, "retro_set_audio_sample")(BareAudio);
  Sym<void (*)(retro_audio_sample_batch_t)>(dll, "retro_set_audio_sample_batch")(BareAudioBatch);
  Sym<void (*)(retro_input_poll_t)>(dll, "retro_set_input_poll")(BareInputPoll);
  Sym<void (*)(retro_input_state_t)>(dll, "retro_set_input_state")(BareInputState);
  Sym<void (*)()>(dll, "retro_init")();
  std::string data;
  if (FILE* f = fopen(game.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
  }
  std::string absolute = fs::absolute(game).string();
  retro_game_info info = {absolute.c_str(), data.data(), data.size(), nullptr};
  if (!Sym<bool (*)(const retro_game_info*)>(dll, "retro_load_game")(&info)) {
    fprintf(stderr, "[BENCH] retro_load_game falhou (bare)\n");
    return Rate();
  }
  auto run = Sym<void (*)()>(dll, "retro_run");
  for (int i = 0; i < 30; ++i) run();
  Rate rate;
  double start = NowSeconds(), cpu = ThreadCpuSeconds();
  for (int i = 0; i < frames; ++i) run();
  rate.wall = frames / (NowSeconds() - start);
  rate.cpu = frames / (ThreadCpuSeconds() - cpu);
  Sym<void (*)()>(dll, "retro_unload_game")();
  Sym<void (*)()>(dll, "retro_deinit")();
  dlclose(dll);
  return rate;
}

// ---- (a) through the core host -------------------------------------------------
// The frame hook runs on the core thread after every frame: it counts frames
// and takes the wall and thread-CPU clocks at the first measured frame and at
// the last one.
std::atomic<int64_t> s_host_frames{0};
std::atomic<int64_t> s_host_first{0}, s_host_last{0};
double s_host_wall0 = 0, s_host_cpu0 = 0, s_host_wall1 = 0, s_host_cpu1 = 0;  // core thread until s_host_done
std::atomic<bool> s_host_done{false};

void HostFrameHook() {
  int64_t n = s_host_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == s_host_first.load(std::memory_order_relaxed)) {
    s_host_wall0 = NowSeconds();
    s_host_cpu0 = ThreadCpuSeconds();
  } else if (n == s_host_last.load(std::memory_order_relaxed)) {
    s_host_wall1 = NowSeconds();
    s_host_cpu1 = ThreadCpuSeconds();
    s_host_done.store(true, std::memory_order_release);
  }
}

// The real path: CoreRequestLoad starts the core thread, which runs frames
// back to back (pacing off) with conversion, triple buffer, audio ring, audio
// thread and SDL's dummy output, while this thread consumes frames with
// CoreRender at 1280 x 720 (filter 0) at a 60 Hz display's pace.
Rate RunHost(const std::string& core, const std::string& game, int frames, double* render_ms) {
  // The host finds cores as "cores/<name>.so" under the working directory.
  std::error_code ec;
  fs::create_directories("cores", ec);
  fs::remove("cores/bench.so", ec);
  fs::create_symlink(fs::absolute(core), "cores/bench.so", ec);
  constexpr int kWarmUp = 30;
  s_host_frames.store(0);
  s_host_first.store(kWarmUp);
  s_host_last.store(kWarmUp + frames);
  s_host_done.store(false);
  CoreSetFrameHookForTest(HostFrameHook);
  CoreSetFramePacingForTest(false);
  Rate rate;
  if (!CoreRequestLoad(game.c_str(), "cores/bench.dll")) {
    fprintf(stderr, "[BENCH] CoreRequestLoad falhou\n");
    CoreSetFrameHookForTest(nullptr);
    return rate;
  }
  std::vector<uint32_t> canvas(1280 * 720);
  int renders = 0;
  double render_total = 0;
  double next = NowSeconds(), give_up = next + 600;
  while (!s_host_done.load(std::memory_order_acquire)) {
    double now = NowSeconds();
    if (now > give_up || (!CoreIsLoading() && !CoreIsRunning())) break;
    if (CoreIsRunning()) {
      CoreRender(canvas.data(), 1280, 720, 0, 0);
      render_total += NowSeconds() - now;
      ++renders;
    }
    next += 1.0 / 60.0;
    while (!s_host_done.load(std::memory_order_acquire) && NowSeconds() < next)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool done = s_host_done.load(std::memory_order_acquire);
  CoreShutdown(false);
  CoreSetFrameHookForTest(nullptr);
  CoreSetFramePacingForTest(true);
  if (!done) {
    fprintf(stderr, "[BENCH] o core parou antes de %d quadros\n", frames);
    return rate;
  }
  rate.wall = frames / (s_host_wall1 - s_host_wall0);
  rate.cpu = frames / (s_host_cpu1 - s_host_cpu0);
  *render_ms = renders > 0 ? 1000.0 * render_total / renders : 0;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 3000;
  if (frames <= 0) frames = 3000;
  std::vector<std::pair<std::string, std::string>> runs;
  for (int i = 2; i + 1 < argc; i += 2) runs.emplace_back(fs::absolute(argv[i]).string(), fs::absolute(argv[i + 1]).string());
  if (runs.empty()) {
    std::string build = fs::path(BenchExeDir()).parent_path().string();
    runs.emplace_back("/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so", build + "/fixtures/nes/tiny.nes");
    // The test core accepts any file as its game.
    runs.emplace_back(build + "/testcore/testcore.so", build + "/fixtures/nes/tiny.nes");
  }

  BenchScratch scratch;
  if (!BenchEnterScratch(&scratch)) return 1;

  printf("[BENCH] front-end overhead, %d frames per run, unpaced\n", frames);
  for (const auto& r : runs) {
    if (!fs::exists(r.first) || !fs::exists(r.second)) {
      printf("[BENCH] %s: missing (%s, %s)\n", fs::path(r.first).filename().c_str(), r.first.c_str(), r.second.c_str());
      continue;
    }
    // Alternating rounds, best of three each, to keep a busy machine's noise
    // out of the ratio.
    Rate bare, host;
    double render_ms = 0;
    for (int round = 0; round < 3; ++round) {
      Rate b = RunBare(r.first, r.second, frames);
      bare.wall = std::max(bare.wall, b.wall);
      bare.cpu = std::max(bare.cpu, b.cpu);
      double ms = 0;
      Rate h = RunHost(r.first, r.second, frames, &ms);
      if (h.wall > host.wall) render_ms = ms;
      host.wall = std::max(host.wall, h.wall);
      host.cpu = std::max(host.cpu, h.cpu);
    }
    printf("[BENCH] %-22s wall: bare %8.1f fps  host %8.1f fps  (a)/(b) %.3f | core-thread CPU: bare %8.1f  host %8.1f"
           "  (a)/(b) %.3f | CoreRender 1280x720 f0 %.2f ms\n",
           fs::path(r.first).filename().c_str(), bare.wall, host.wall, bare.wall > 0 ? host.wall / bare.wall : 0.0,
           bare.cpu, host.cpu, bare.cpu > 0 ? host.cpu / bare.cpu : 0.0, render_ms);
  }
  BenchLeaveScratch(&scratch);
  return 0;
}
