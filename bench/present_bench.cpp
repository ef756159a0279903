// What a frame costs on screen, under Xvfb (the program re-runs itself under
// xvfb-run when no display is set). For a 1280 x 720 and a 1920 x 1080
// window, in rounds, each process measured alone, one after the other:
//  - the large floor, written here: a window-size streaming texture refilled
//    and presented 60 times a second;
//  - the small floor, written here: a 256 x 240 streaming texture refilled 60
//    times a second and scaled by the renderer (nearest) into the window's
//    4:3 picture;
//  - the real executable playing Debian's nestopia with the cc65 pad program
//    with filter 0 and with filter 1 ("Sony Trinitron"), and showing the menu
//    over the noise wallpaper (at 1920 x 1080 in full screen);
// each as a user would see it: CPU ticks of the whole process (utime + stime
// of /proc/<pid>/stat, every thread) over the run after a warm-up. Each
// program's figure is set against the floor of its own round; for the
// playing program also the share of its main thread and the renderer's
// threads, without the core thread's emulation and the sound.
// Then, with the same game running in this process, our own work per frame
// (composition with the upload or CoreRender, and the present step) and the
// core thread's CPU per second.
// Run it pinned, as `taskset -c 6,7 bench_present_bench`: every process it
// starts (Xvfb included) inherits the cores. Prints tables; asserts nothing.
//
//   bench_present_bench [seconds per run, default 10] [rounds, default 3]
// QUINDRAL_BENCH_EXE=<path> measures another build of the program in place of
// this one; QUINDRAL_BENCH_BASE=<path> measures that build too, beside this
// one, in the same rounds (before and after a change).
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_core_thread.h"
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- The floors ---------------------------------------------------------------

// A w x h window showing a tw x th streaming texture, refilled every frame
// with a picture that changes as a game's does, 60 times a second. A texture
// of the window's size covers it; a smaller one is scaled with nearest pixels
// into the window's 4:3 picture, on black.
int RunFloor(int w, int h, int tw, int th, double seconds) {
  if (!SDL_Init(SDL_INIT_VIDEO)) return 2;
  SDL_Window* window = SDL_CreateWindow("floor", w, h, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, nullptr) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th) : nullptr;
  if (!texture) return 3;
  SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
  SDL_SetRenderVSync(renderer, 1);
  SDL_FRect dst = {0, 0, (float)w, (float)h};
  if (tw != w || th != h) {
    const float pw = std::min((float)w, (float)h * 4 / 3);
    dst = {(w - pw) / 2, (h - pw * 3 / 4) / 2, pw, pw * 3 / 4};
  }
  std::vector<uint32_t> pixels((size_t)tw * th);
  const double start = NowSeconds();
  double next = start;
  int frames = 0;
  for (uint32_t n = 0; NowSeconds() - start < seconds; ++n) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint32_t)(i + n) * 0x010203u;
    SDL_UpdateTexture(texture, nullptr, pixels.data(), tw * 4);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderTexture(renderer, texture, nullptr, &dst);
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

// utime + stime of one task's stat file, in clock ticks; -1 when gone. comm
// gets the thread's name.
long TaskCpuTicks(const std::string& stat_path, std::string* comm) {
  FILE* f = fopen(stat_path.c_str(), "re");
  if (!f) return -1;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  // Fields after the command name, which may hold spaces: state is field 3,
  // utime 14 and stime 15.
  const char* open = strchr(buf, '(');
  const char* p = strrchr(buf, ')');
  if (!open || !p) return -1;
  if (comm) comm->assign(open + 1, p);
  unsigned long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return (long)(utime + stime);
}

// CPU ticks of a process: all of it, and its display work alone (the main
// thread and the renderer's threads, llvmpipe's under Mesa); the rest of a
// playing program is the core thread and the sound.
struct Ticks {
  long all = -1;
  long display = 0;
};

Ticks ProcessCpuTicks(pid_t pid) {
  Ticks t;
  const std::string base = "/proc/" + std::to_string(pid);
  t.all = TaskCpuTicks(base + "/stat", nullptr);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(base + "/task", ec)) {
    std::string comm;
    const long ticks = TaskCpuTicks(task.path().string() + "/stat", &comm);
    if (ticks < 0) continue;
    if (task.path().filename() == std::to_string(pid) || comm.rfind("llvmpipe", 0) == 0) t.display += ticks;
  }
  return t;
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

// CPU ticks of a child over `seconds`, after `warmup` seconds, scaled to
// exactly `seconds` of wall time; the child is then stopped (SIGTERM, SIGKILL
// after 10 s) and reaped. all is -1 when it could not be measured. Threads
// that end during the run drop out of the display share.
Ticks MeasureChild(pid_t pid, double warmup, double seconds) {
  Ticks out;
  if (pid <= 0) return out;
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  const Ticks c0 = ProcessCpuTicks(pid);
  const double t0 = NowSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Ticks c1 = ProcessCpuTicks(pid);
  const double t1 = NowSeconds();
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (c0.all < 0 || c1.all < 0) return out;
  const double scale = seconds / (t1 - t0);
  out.all = std::lround((double)(c1.all - c0.all) * scale);
  out.display = std::lround((double)(c1.display - c0.display) * scale);
  return out;
}

// A working folder for the real program: its copy, nestopia as "cores/nes.so",
// the pad program under "roms/nes" and a settings file.
bool PrepareProgramFolder(const std::string& dir, const std::string& exe, const std::string& build, int wallpaper,
                          int filter) {
  std::error_code ec;
  fs::create_directories(dir + "/cores", ec);
  fs::create_directories(dir + "/roms/nes", ec);
  fs::create_directories(dir + "/home", ec);
  fs::create_directories(dir + "/Config", ec);
  fs::copy_file(exe, dir + "/Quindral", fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::copy_file(kNestopia, dir + "/cores/nes.so", fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::copy_file(build + "/fixtures/nes/pad.nes", dir + "/roms/nes/pad.nes", fs::copy_options::overwrite_existing,
                ec);
  if (ec) return false;
  FILE* f = fopen((dir + "/Config/quindral.cfg").c_str(), "we");
  if (!f) return false;
  fprintf(f, "wallpaper=%d\nvsync=1\nfilter=%d\naspect=0\n", wallpaper, filter);
  fclose(f);
  return true;
}

// Makes the program's window w x h at the screen's top-left corner, as a user
// would drag it, once it has appeared (xdotool, up to 30 s); false on failure.
bool ResizeProgramWindow(int w, int h) {
  const pid_t pid = Spawn({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "Quindral Emulador",
                           "windowsize", "%1", std::to_string(w), std::to_string(h), "windowmove", "%1", "0", "0"},
                          "/tmp", "/dev/null");
  if (pid <= 0) return false;
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// The window size the program drew into, from its "[RENDER]" line; "" if none.
std::string RenderedSize(const std::string& dir) {
  FILE* f = fopen((dir + "/quindral.log").c_str(), "re");
  if (!f) return "";
  char line[512];
  std::string size;
  while (fgets(line, sizeof line, f)) {
    const char* d = strstr(line, "[RENDER]");
    if (d && (d = strstr(d, "dest=")) != nullptr) size = std::string(d + 5, strcspn(d + 5, " "));
  }
  fclose(f);
  return size;
}

// ---- Our own work per frame, in this process ------------------------------------

struct Work {
  bool game_frame = false;  // the game's own frame went to the renderer
  double compose_ms = 0, present_ms = 0, render_ms = 0;
};

Work MeasureWork(int w, int h, int filter) {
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
  MenuSetFilterMode(filter);
  std::vector<double> compose, present, render;
  for (int i = 0; i < 150; ++i) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    // A new game frame every time, as at 60 fps.
    const int64_t frames = CoreGetVideoFrameCount();
    for (int k = 0; k < 200 && CoreGetVideoFrameCount() == frames; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double us0 = g_render_us_total.load();
    const int64_t n0 = g_render_count.load();
    const double t0 = NowSeconds();
    RenderFrame();
    const double t1 = NowSeconds();
    MainPresentFrame();
    const double t2 = NowSeconds();
    const double us1 = g_render_us_total.load();
    const int64_t n1 = g_render_count.load();
    work.game_frame = g_use_game_frame;
    // The core thread's once-a-second report clears the render counters.
    if (i >= 30 && n1 == n0 + 1 && us1 >= us0) {
      compose.push_back(1000 * (t1 - t0));
      present.push_back(1000 * (t2 - t1));
      render.push_back((us1 - us0) / 1000);
    }
  }
  work.compose_ms = Median(compose);
  work.present_ms = Median(present);
  work.render_ms = Median(render);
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

struct Run {
  const char* name = "";
  int floor = 0;  // 0: the program; 1: the large floor; 2: the small floor
  int wallpaper = 0;
  int filter = 0;
  bool play = false;
  bool base = false;  // QUINDRAL_BENCH_BASE's build
  int against = 0;    // goal against the large (1) or the small (2) floor; 0 none
  double goal = 0;
  std::vector<double> ticks;    // per round
  std::vector<double> display;  // per round: main thread and renderer threads
  std::vector<double> ratio;  // per round, against its floor of that round
  std::string size;           // as the program drew it
};

Run MakeRun(const char* name, int floor, int wallpaper, int filter, bool play, bool base, int against, double goal) {
  Run r;
  r.name = name;
  r.floor = floor;
  r.wallpaper = wallpaper;
  r.filter = filter;
  r.play = play;
  r.base = base;
  r.against = against;
  r.goal = goal;
  return r;
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::string cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores += (cores.empty() ? "" : ",") + std::to_string(c);
  printf("[BENCH] %s: load average %.1f %.1f %.1f, pinned to cores %s\n", when, load[0], load[1], load[2],
         cores.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && strcmp(argv[1], "--floor") == 0)
    return RunFloor(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atof(argv[6]));
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (rounds <= 0) rounds = 3;

  const std::string self = ExePath();
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    // Run again under a virtual X server of our own (on the same cores).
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
  const char* exe_env = getenv("QUINDRAL_BENCH_EXE");
  const char* base_env = getenv("QUINDRAL_BENCH_BASE");
  const std::string exe = exe_env && exe_env[0] ? exe_env : build + "/bin/Quindral";
  const std::string base = base_env && base_env[0] ? base_env : "";
  if (!fs::exists(exe) || !fs::exists(kNestopia) || !fs::exists(build + "/fixtures/nes/pad.nes")) {
    fprintf(stderr, "[BENCH] faltam %s, %s ou o programa pad.nes (cc65)\n", exe.c_str(), kNestopia);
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

  printf("[BENCH] present: CPU ticks (1/%ld s) of the whole process per %.0f s, %d rounds, under DISPLAY=%s\n",
         sysconf(_SC_CLK_TCK), seconds, rounds, getenv("DISPLAY"));
  PrintLoad("start");
  const int sizes[][2] = {{1280, 720}, {1920, 1080}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    std::vector<Run> runs = {
        MakeRun("large floor (window-size texture)", 1, 0, 0, false, false, 0, 0),
        MakeRun("small floor (256x240 scaled)", 2, 0, 0, false, false, 0, 0),
        MakeRun("playing, filter 0", 0, 0, 0, true, false, 2, 1.1),
        MakeRun("playing, filter 1", 0, 0, 1, true, false, 1, 1.3),
        MakeRun("menu, noise wallpaper", 0, 1, 0, false, false, 0, 0),
    };
    if (!base.empty()) {
      runs.push_back(MakeRun("  before: playing, filter 0", 0, 0, 0, true, true, 2, 0));
      runs.push_back(MakeRun("  before: playing, filter 1", 0, 0, 1, true, true, 1, 0));
      runs.push_back(MakeRun("  before: menu, noise wallpaper", 0, 1, 0, false, true, 0, 0));
    }
    for (int round = 0; round < rounds; ++round) {
      int i = 0;
      for (Run& r : runs) {
        const std::string dir = root + "/run" + std::to_string(i++);
        fs::remove_all(dir, ec);
        pid_t pid = -1;
        if (r.floor > 0) {
          fs::create_directories(dir, ec);
          const int tw = r.floor == 1 ? w : 256, th = r.floor == 1 ? h : 240;
          pid = Spawn({self, "--floor", std::to_string(w), std::to_string(h), std::to_string(tw), std::to_string(th),
                       std::to_string(seconds + warmup + 5)},
                      dir, dir + "/out.log");
        } else if (PrepareProgramFolder(dir, r.base ? base : exe, build, r.wallpaper, r.filter)) {
          std::vector<std::string> args = {dir + "/Quindral"};
          if (r.play) args.push_back("roms/nes/pad.nes");
          pid = Spawn(args, dir, dir + "/out.log");
          // The program opens a 1280 x 720 window.
          if (pid > 0 && (w != 1280 || h != 720) && !ResizeProgramWindow(w, h))
            fprintf(stderr, "[BENCH] nao foi possivel mudar o tamanho da janela\n");
        }
        const Ticks t = MeasureChild(pid, warmup, seconds);
        r.ticks.push_back((double)t.all);
        r.display.push_back((double)t.display);
        if (r.play) r.size = RenderedSize(dir);
      }
      for (Run& r : runs) {
        const double floor = r.against > 0 ? runs[r.against - 1].ticks.back() : 0;
        r.ratio.push_back(floor > 0 && r.ticks.back() >= 0 ? r.ticks.back() / floor : 0);
      }
    }
    printf("\n[BENCH] %dx%d: ticks per %.0f s in rounds 1..%d (median); ratio to the floor of the same round\n", w, h,
           seconds, rounds);
    for (const Run& r : runs) {
      printf("  %-34s", r.name);
      for (double t : r.ticks) printf(" %5.0f", t);
      printf("  (%5.0f)", Median(r.ticks));
      if (r.against > 0) {
        printf("  x%s floor:", r.against == 1 ? "large" : "small");
        for (double q : r.ratio) printf(" %.2f", q);
        const double m = Median(r.ratio);
        printf(" (%.2f)", m);
        if (r.goal > 0) printf(" goal <= %.1f: %s", r.goal, m <= r.goal ? "met" : "NOT met");
      }
      if (!r.size.empty()) printf("  [drawn into %s]", r.size.c_str());
      printf("\n");
      if (r.play) {
        printf("  %-34s", "    main + renderer threads only");
        for (double t : r.display) printf(" %5.0f", t);
        printf("  (%5.0f)\n", Median(r.display));
      }
    }
    PrintLoad("after this size");
  }

  // Our own work per frame, with the game running in this process.
  fs::create_directories(root + "/work", ec);
  if (chdir((root + "/work").c_str()) == 0 && PrepareProgramFolder(root + "/work", exe, build, 0, 0)) {
    FILE* quiet = fopen("/dev/null", "we");
    if (quiet) CoreLogSetEchoStreamForTest(quiet);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) {
      MenuLoadSettings();
      OsdDisable();
      BenchCoreThreadInstall(100000);
      if (CoreRequestLoad("roms/nes/pad.nes", "cores/nes.dll")) {
        for (int k = 0; k < 500 && !CoreIsRunning(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        printf("\n[BENCH] our work per frame (medians, vsync off), the game running in this process:\n");
        BenchCoreThreadStart();
        for (const auto& size : sizes) {
          for (int filter : {0, 1}) {
            const Work wk = MeasureWork(size[0], size[1], filter);
            printf("  %dx%d filter %d: %s %.3f ms (render time as \"filtro=\" reports it %.3f ms), present step"
                   " %.3f ms\n",
                   size[0], size[1], filter,
                   wk.game_frame ? "frame hand-over and 256x240 upload" : "composition (CoreRender) into the texture",
                   wk.compose_ms, wk.render_ms, wk.present_ms);
          }
        }
        const BenchCoreThreadFigures core = BenchCoreThreadStop();
        printf("  core thread while playing: %.1f%% of a core (%.2f ms CPU per second), frame interval p50 %.3f ms,"
               " p99 %.3f ms over %zu frames\n",
               100 * core.cpu_per_second, 1000 * core.cpu_per_second, core.p50_ms, core.p99_ms, core.frames);
        CoreShutdown(false);
      } else {
        printf("[BENCH] the game did not load in this process\n");
      }
      CoreSetFrameHookForTest(nullptr);
      SDL_Quit();
    }
    CoreLogResetForTest();
    if (quiet) fclose(quiet);
  }
  PrintLoad("end");
  fs::current_path("/tmp", ec);
  if (getenv("QUINDRAL_BENCH_KEEP")) printf("[BENCH] kept %s\n", root.c_str());
  else fs::remove_all(root, ec);
  return 0;
}
