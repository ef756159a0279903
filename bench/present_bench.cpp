// What a frame costs on screen, under Xvfb (the program re-runs itself under
// xvfb-run when no display is set). In one run:
//  - the bare SDL floor, written here: a 1280 x 720 window presenting a 1280 x
//    720 streaming texture, refilled every frame, 60 times a second (vsync);
//  - the real executable (a) playing the cc65 tone program with Debian's
//    nestopia, (b) showing the menu over the plain wallpaper and (c) over the
//    star field (the "wallpaper" key of Config/quindral.cfg);
// each measured as a user would: CPU time per second of the whole process
// (utime + stime of /proc/<pid>/stat, every thread), after a short warm-up.
// Then our own work per frame in this process, with the same game running:
// composition (RenderFrame, which holds CoreRender), CoreRender alone and the
// texture upload, in milliseconds, at 1280 x 720 and 1920 x 1080.
// Prints a table; asserts nothing.
//
//   bench_present_bench [seconds per run, default 10] [rounds, default 3]
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/main_private.h"
#include "shell/osd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kNestopia[] = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

std::string ExePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

// ---- The floor --------------------------------------------------------------

int RunFloor(int w, int h, double seconds) {
  if (!SDL_Init(SDL_INIT_VIDEO)) return 2;
  SDL_Window* window = SDL_CreateWindow("floor", w, h, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, nullptr) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
  if (!texture) return 3;
  SDL_SetRenderVSync(renderer, 1);
  std::vector<uint32_t> pixels((size_t)w * h);
  const double start = NowSeconds();
  double next = start;
  int frames = 0;
  for (uint32_t n = 0; NowSeconds() - start < seconds; ++n) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    // A picture that changes every frame, as a game's does.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint32_t)(i + n) * 0x010203u;
    SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
    SDL_RenderClear(renderer);
    SDL_RenderTexture(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    ++frames;
    // 60 a second even where the present does not wait.
    next += 1.0 / 60.0;
    double now = NowSeconds();
    if (next > now) SDL_DelayPrecise((Uint64)((next - now) * 1e9));
    else next = now;
  }
  printf("%d\n", frames);
  SDL_Quit();
  return 0;
}

// ---- Processes measured from outside -------------------------------------------

double ProcessCpuSeconds(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  // Fields after the command name, which may hold spaces: state is field 3,
  // utime 14 and stime 15.
  const char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// CPU seconds per second of a child over `seconds`, after `warmup` seconds;
// the child is then stopped (SIGTERM, SIGKILL after 10 s) and reaped.
double MeasureChild(pid_t pid, double warmup, double seconds) {
  if (pid <= 0) return -1;
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  const double c0 = ProcessCpuSeconds(pid), t0 = NowSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double c1 = ProcessCpuSeconds(pid), t1 = NowSeconds();
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (c0 < 0 || c1 < 0) return -1;
  return (c1 - c0) / (t1 - t0);
}

// A working folder for the real program: its copy, nestopia as "cores/nes.so",
// the tone program under "roms/nes" and a settings file with the wallpaper.
bool PrepareProgramFolder(const std::string& dir, const std::string& build, int wallpaper) {
  std::error_code ec;
  fs::create_directories(dir + "/cores", ec);
  fs::create_directories(dir + "/roms/nes", ec);
  fs::create_directories(dir + "/home", ec);
  fs::create_directories(dir + "/Config", ec);
  // QUINDRAL_BENCH_EXE measures another build of the program (before/after).
  const char* exe = getenv("QUINDRAL_BENCH_EXE");
  fs::copy_file(exe && exe[0] ? exe : build + "/bin/Quindral", dir + "/Quindral", fs::copy_options::overwrite_existing,
                ec);
  if (ec) return false;
  fs::copy_file(kNestopia, dir + "/cores/nes.so", fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::copy_file(build + "/fixtures/nes/tone.nes", dir + "/roms/nes/tone.nes", fs::copy_options::overwrite_existing,
                ec);
  if (ec) return false;
  FILE* f = fopen((dir + "/Config/quindral.cfg").c_str(), "we");
  if (!f) return false;
  fprintf(f, "wallpaper=%d\nvsync=1\n", wallpaper);
  fclose(f);
  return true;
}

// ---- Our own work per frame, in this process ------------------------------------

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Work {
  double compose_ms = 0, render_ms = 0, upload_ms = 0, update_ms = 0;
};

Work MeasureWork(int w, int h) {
  Work work;
  g_window = SDL_CreateWindow("work", w, h, 0);
  g_renderer = g_window ? SDL_CreateRenderer(g_window, nullptr) : nullptr;
  if (!g_renderer) return work;
  SDL_SetRenderVSync(g_renderer, 0);  // time our work, not the display
  SDL_SyncWindow(g_window);
  g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, kCanvasWidth,
                                kCanvasHeight);
  std::vector<uint32_t> canvas((size_t)kCanvasWidth * kCanvasHeight);
  pixel_buffer = canvas.data();
  std::vector<double> compose, render, upload, update;
  std::vector<uint32_t> own((size_t)w * h);
  for (int i = 0; i < 150; ++i) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    // A new game frame every time, as at 60 fps.
    const int64_t frames = CoreGetVideoFrameCount();
    for (int k = 0; k < 200 && CoreGetVideoFrameCount() == frames; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double t0 = NowSeconds();
    RenderFrame();
    double t1 = NowSeconds();
    if (!g_use_present) break;
    // The present step's upload: unlocking the texture we drew into.
    MainPresentFrame();
    double t2 = NowSeconds();
    // Upload alone: lock, unlock (what the present step adds before drawing).
    void* px = nullptr;
    int pitch = 0;
    double t3 = NowSeconds();
    if (SDL_LockTexture(g_present_texture, nullptr, &px, &pitch)) SDL_UnlockTexture(g_present_texture);
    double t4 = NowSeconds();
    // The former way: a buffer of our own handed to SDL_UpdateTexture (with
    // the software renderer one more copy; with OpenGL the same upload).
    SDL_UpdateTexture(g_present_texture, nullptr, own.data(), present_w * 4);
    double t5 = NowSeconds();
    CoreRender(own.data(), present_w, present_h, MenuGetAspectMode(), MenuGetFilterMode());
    double t6 = NowSeconds();
    (void)t2;
    if (i >= 30) {
      compose.push_back(1000 * (t1 - t0));
      upload.push_back(1000 * (t4 - t3));
      update.push_back(1000 * (t5 - t4));
      render.push_back(1000 * (t6 - t5));
    }
  }
  work.compose_ms = Median(compose);
  work.render_ms = Median(render);
  work.upload_ms = Median(upload);
  work.update_ms = Median(update);
  MainReleasePresent();
  pixel_buffer = nullptr;
  SDL_DestroyTexture(g_texture);
  SDL_DestroyRenderer(g_renderer);
  SDL_DestroyWindow(g_window);
  g_texture = nullptr;
  g_renderer = nullptr;
  g_window = nullptr;
  return work;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && strcmp(argv[1], "--floor") == 0) return RunFloor(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (rounds <= 0) rounds = 3;

  const std::string self = ExePath();
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    // Run again under a virtual X server of our own.
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset", self,
                                     std::to_string(seconds), std::to_string(rounds)};
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execvp("xvfb-run", av.data());
    fprintf(stderr, "[BENCH] sem DISPLAY e sem xvfb-run\n");
    return 1;
  }

  const std::string build = fs::path(self).parent_path().parent_path().string();
  if (!fs::exists(build + "/bin/Quindral") || !fs::exists(kNestopia) ||
      !fs::exists(build + "/fixtures/nes/tone.nes")) {
    fprintf(stderr, "[BENCH] faltam %s/bin/Quindral, %s ou o programa tone.nes (cc65)\n", build.c_str(), kNestopia);
    return 1;
  }
  char tmpl[] = "/tmp/quindral-present-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  unsetenv("SDL_VIDEO_DRIVER");
  unsetenv("SDL_RENDER_DRIVER");
  const double warmup = 3.0;
  std::error_code ec;

  printf("[BENCH] present: %.0f s per run, best of %d rounds, under DISPLAY=%s; CPU time per second of the whole"
         " process\n",
         seconds, rounds, getenv("DISPLAY"));
  struct Run {
    const char* name;
    int wallpaper;  // -1: the floor
    bool play;
    double goal;  // at most this times the floor (0: under 10% of a core)
    double best = -1;
  };
  Run runs[] = {
      {"floor: SDL 1280x720 streaming texture, 60/s", -1, false, 0},
      {"(a) playing the cc65 program with nestopia", 0, true, 1.2},
      {"(b) menu, plain wallpaper", 0, false, 0},
      {"(c) menu, star field", 2, false, 0.8},
      {"(c) menu, noise", 1, false, 0.8},
  };
  // Rounds of every run in turn, the least CPU of each kept: other load on
  // the machine only ever adds, and it comes and goes between the runs.
  for (int round = 0; round < rounds; ++round) {
    int i = 0;
    for (Run& r : runs) {
      const std::string dir = root + "/run" + std::to_string(i++);
      pid_t pid = -1;
      if (r.wallpaper < 0) {
        fs::create_directories(dir, ec);
        pid = Spawn({self, "--floor", "1280", "720", std::to_string(seconds + warmup + 5)}, dir, dir + "/out.log");
      } else if (PrepareProgramFolder(dir, build, r.wallpaper)) {
        std::vector<std::string> args = {dir + "/Quindral"};
        if (r.play) args.push_back("roms/nes/tone.nes");
        pid = Spawn(args, dir, dir + "/out.log");
      }
      const double cpu = MeasureChild(pid, warmup, seconds);
      if (cpu >= 0 && (r.best < 0 || cpu < r.best)) r.best = cpu;
    }
  }
  const double floor = runs[0].best;
  for (const Run& r : runs) {
    if (r.best < 0) {
      printf("[BENCH] %-44s not measured\n", r.name);
      continue;
    }
    if (r.wallpaper < 0) {
      printf("[BENCH] %-44s %6.1f%% of a core\n", r.name, 100 * r.best);
      continue;
    }
    const double ratio = floor > 0 ? r.best / floor : 0;
    char goal[64];
    if (r.goal > 0) snprintf(goal, sizeof goal, "goal <= %.1fx: %s", r.goal, ratio <= r.goal ? "met" : "NOT met");
    else snprintf(goal, sizeof goal, "goal < 10%%: %s", r.best < 0.10 ? "met" : "NOT met");
    printf("[BENCH] %-44s %6.1f%% of a core  %.2fx floor  %s\n", r.name, 100 * r.best, ratio, goal);
  }

  // Our own work per frame, with the game running in this process.
  fs::create_directories(root + "/work", ec);
  if (chdir((root + "/work").c_str()) == 0 && PrepareProgramFolder(root + "/work", build, 0)) {
    FILE* quiet = fopen("/dev/null", "we");
    if (quiet) CoreLogSetEchoStreamForTest(quiet);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) {
      MenuLoadSettings();
      OsdDisable();
      if (CoreRequestLoad("roms/nes/tone.nes", "cores/nes.dll")) {
        for (int k = 0; k < 500 && !CoreIsRunning(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& size : {std::make_pair(1280, 720), std::make_pair(1920, 1080)}) {
          Work wk = MeasureWork(size.first, size.second);
          printf("[BENCH] per frame at %dx%d: composition %.2f ms (CoreRender %.2f ms), texture upload %.2f ms"
                 " (SDL_UpdateTexture from a buffer of our own: %.2f ms)\n",
                 size.first, size.second, wk.compose_ms, wk.render_ms, wk.upload_ms, wk.update_ms);
        }
        CoreShutdown(false);
      } else {
        printf("[BENCH] the game did not load in this process\n");
      }
      SDL_Quit();
    }
    CoreLogResetForTest();
    if (quiet) fclose(quiet);
  }
  fs::current_path("/tmp", ec);
  if (getenv("QUINDRAL_BENCH_KEEP")) printf("[BENCH] kept %s\n", root.c_str());
  else fs::remove_all(root, ec);
  return 0;
}
