// The command-line tools' costs, with Debian's nestopia and the cc65 tone
// program of the build. Prints a table; nothing is asserted.
//
// 1. "--core-stress": the built program run with 2 and with 20 cycles; the
//    time per open/load/close cycle (its own summary line) and its peak
//    resident memory (from wait4).
// 2. Recording of a 60 fps game for [seconds] (default 10): in this process,
//    a loop paced at 60 Hz takes the game's frame for a 1280 x 720 window as
//    the main loop would with filter 0, first only playing, then with the
//    recording step; frames due, written and skipped, the share of
//    frames the encoder's pipe took before the next one was due, and this
//    process's CPU (all threads) per second in both phases, plus ffmpeg's.
//
//   bench_tools_bench [seconds]
#include <SDL3/SDL.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "core/core_runner.h"
#include "shell/main_private.h"
#include "shell/osd.h"

namespace fs = std::filesystem;

namespace {

const char kNestopia[] = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

double ProcessCpuSeconds(int who) {
  struct rusage u = {};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct StressRun {
  bool ok = false;
  double ms_per_cycle = 0;
  long peak_kb = 0;
};

StressRun RunStress(const std::string& exe, const std::string& dir, int cycles) {
  StressRun r;
  const std::string out = dir + "/stress.out";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(out.c_str(), "w", stdout)) _exit(120);
    const std::string n = std::to_string(cycles);
    execl(exe.c_str(), exe.c_str(), "--core-stress", "cores/nes.dll", "roms/tone.nes", n.c_str(), (char*)nullptr);
    _exit(121);
  }
  int status = 0;
  struct rusage u = {};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peak_kb = u.ru_maxrss;
  FILE* f = fopen(out.c_str(), "re");
  char line[512];
  while (f && fgets(line, sizeof line, f)) {
    const char* m = strstr(line, "(media: ");
    if (m) r.ms_per_cycle = atof(m + 8);
  }
  if (f) fclose(f);
  return r;
}

// The window's share of a frame with filter 0: the game's frame handed over
// and copied as its upload would copy it.
void CopyFrame(const CoreFrameView* view, void* out) {
  std::vector<uint32_t>* frame = static_cast<std::vector<uint32_t>*>(out);
  frame->assign(view->pixels, view->pixels + (size_t)view->width * view->height);
}

// Runs the 60 Hz loop for seconds (record: with the recording step until it
// completes); process CPU seconds used.
double PacedLoop(double seconds, MainRunState* record) {
  std::vector<uint32_t> frame;
  const double cpu0 = ProcessCpuSeconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  for (long frame_no = 1;; ++frame_no) {
    CoreRenderHandOver(1280, 720, 0, CopyFrame, &frame);
    if (record) {
      if (MainRecordStep(record)) break;
    } else if (frame_no >= (long)(seconds * 60)) {
      break;
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(frame_no * 1000000 / 60));
  }
  return ProcessCpuSeconds(RUSAGE_SELF) - cpu0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::string exe = (bin / "bin/Quindral").string();
  const std::string rom = (bin / "fixtures/nes/tone.nes").string();
  if (!fs::exists(kNestopia) || !fs::exists(rom) || !fs::exists(exe)) {
    printf("needs libretro-nestopia, %s and %s\n", rom.c_str(), exe.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/quindral-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directories(dir + "/cores");
  fs::create_directories(dir + "/roms");
  fs::copy_file(kNestopia, dir + "/cores/nes.so");
  fs::copy_file(rom, dir + "/roms/tone.nes");
  // The program works in its own folder: a copy there finds the core.
  fs::copy_file(exe, dir + "/Quindral");

  printf("--core-stress, nestopia + tone.nes\n");
  printf("  %-8s %14s %14s\n", "cycles", "ms per cycle", "peak RSS KiB");
  for (int cycles : {2, 20}) {
    StressRun r = RunStress(dir + "/Quindral", dir, cycles);
    printf("  %-8d %14.1f %14ld%s\n", cycles, r.ms_per_cycle, r.peak_kb, r.ok ? "" : "  (failed)");
  }

  setenv("SDL_AUDIO_DRIVER", "dummy", 0);
  if (chdir(dir.c_str()) != 0) return 1;
  SDL_Init(SDL_INIT_AUDIO);
  if (!CoreRequestLoad("roms/tone.nes", "cores/nes.dll")) return 1;
  for (int i = 0; i < 500 && !(CoreIsRunning() && !CoreIsLoading()); ++i) SDL_Delay(10);
  OsdDisable();
  fflush(stdout);

  const double play_cpu = PacedLoop(seconds, nullptr);
  MainRunState state;
  state.record_path = "bench.mp4";
  state.record_seconds = seconds;
  const double rec_start = NowSeconds();
  const double children0 = ProcessCpuSeconds(RUSAGE_CHILDREN);
  const double rec_cpu = PacedLoop(seconds, &state);
  const double rec_wall = NowSeconds() - rec_start;
  const double ffmpeg_cpu = ProcessCpuSeconds(RUSAGE_CHILDREN) - children0;
  const MainRecordStats stats = MainRecordGetStats();
  CoreShutdown(false);

  printf("\n--record, %d s of a 60 fps game (1440 x 1080 yuv420p from the program, libx264 superfast)\n", seconds);
  printf("  frames due %lld, written %lld, skipped %lld; taken on time %lld = %.1f %%\n",
         (long long)(stats.frames + stats.dropped), (long long)stats.frames, (long long)stats.dropped,
         (long long)stats.on_time, 100.0 * (double)stats.on_time / (double)std::max<int64_t>(1, stats.frames + stats.dropped));
  double load[1] = {0};
  getloadavg(load, 1);
  printf("  recording took %.2f s of wall time (exit status %d): the encoder took %.1f frames/s; load average %.1f\n",
         rec_wall, state.exit_status, (double)stats.frames / rec_wall, load[0]);
  printf("  program CPU: playing %.1f %%, recording %.1f %% of one core; ffmpeg (encoder + mux) %.1f %%\n",
         100.0 * play_cpu / seconds, 100.0 * rec_cpu / rec_wall, 100.0 * ffmpeg_cpu / rec_wall);
  printf("  CPU seconds per recorded second: program %.2f, ffmpeg %.2f\n", rec_cpu / seconds, ffmpeg_cpu / seconds);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
