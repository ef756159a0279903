// The core self-test ("--core-selftest") and the stress test
// ("--core-stress"): load a core and a game through the core host, check that
// frames arrive, optionally run the input probe, stop, and report. They run on
// the main thread instead of the graphical start; the self-test's lock check
// is the only other thread, and it shares nothing but a flag.
#include <SDL3/SDL.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "menu/menu.h"
#include "shell/main_linux.h"
#include "shell/main_private.h"
#include "shell/osd.h"

namespace {

// Copy of the self-test's lines in the application log; null when
// "quindral.log" could not be opened.
FILE* s_selftest_log = nullptr;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The format attribute makes the compiler check each call's arguments against its format string,
// as it does for printf.
void SelftestLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one line to stdout and, while it is open, to the log. Text beyond 2047 characters is cut
// by vsnprintf. Both streams are flushed on every line, so the last step reached stays visible if
// a core then hangs or kills the process.
void SelftestLog(const char* format, ...) {
  char message[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  CoreLogReplaceControlBytes(message);  // core and game paths from the command line
  printf("[INFO] [CORE-SELFTEST] %s\n", message);
  fflush(stdout);
  if (s_selftest_log) {
    fprintf(s_selftest_log, "[INFO] [CORE-SELFTEST] %s\n", message);
    fflush(s_selftest_log);
  }
}

// Clearing the pointer makes a second call harmless and sends any later SelftestLog line to stdout
// alone.
void SelftestCloseLog() {
  if (s_selftest_log) fclose(s_selftest_log);
  s_selftest_log = nullptr;
}

}  // namespace

// Polls until the load settles or the sleeps add up to limit_ms; step_ms must be above zero for
// that sum to grow. waited_ms, which may be null, receives measured time, which can exceed the
// limit because sleeps overrun.
bool MainWaitForGameStart(int step_ms, int limit_ms, uint32_t* waited_ms) {
  const uint32_t start = GetTickCount();
  for (int waited = 0; waited < limit_ms; waited += step_ms) {
    const bool loading = CoreIsLoading(), running = CoreIsRunning();
    if (!loading && running) break;
    // The load has ended without a game: waiting longer cannot change that.
    if (!loading && !running) break;
    SleepMs(step_ms);
  }
  if (waited_ms) *waited_ms = GetTickCount() - start;
  // The state is read again here, so a load that finishes during the last sleep still counts as a
  // success.
  return CoreIsRunning() && !CoreIsLoading();
}

bool MainParseSelftestArgs(int argc, char** argv, MainSelftestArgs* out) {
  *out = MainSelftestArgs();
  // Parsing starts at index 2, after the program name and the tool's own switch. Options may stand
  // anywhere among the positional arguments.
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    if (strcasecmp(a, "--input-probe") == 0) {
      out->probe = true;
    } else if (strcasecmp(a, "--probe-delay") == 0 && i + 1 < argc && argv[i + 1]) {
      long seconds = strtol(argv[++i], nullptr, 10);
      if (seconds < 0) seconds = 0;
      // The cap keeps the product below within an int: 3600 seconds become 3,600,000 ms. Text that
      // is not a number gives 0, hence no delay.
      if (seconds > 3600) seconds = 3600;
      out->probe_delay_ms = (int)seconds * 1000;
    } else if (strcasecmp(a, "--driver") == 0 && i + 1 < argc && argv[i + 1]) {
      out->drivers.push_back((int)strtol(argv[++i], nullptr, 10));
    } else {
      out->positional.push_back(a);
    }
  }
  return out->positional.size() >= 2;
}

namespace {

struct LoadOutcome {
  bool started = false;
  bool video_ok = false;
};

// One load and its picture check, logged with the given prefix ("" or
// "recovery-check "); the game is left running when the check passed.
LoadOutcome SelftestLoad(const char* prefix, const std::string& core, const std::string& rom) {
  LoadOutcome out;
  const uint32_t tick = GetTickCount();
  // The request takes the game path first and the core path second, the reverse of this function's
  // parameters.
  out.started = CoreRequestLoad(rom.c_str(), core.c_str());
  // Allows 20 seconds in steps of 50 ms. The result is not needed, since the running state is read
  // again just below.
  if (out.started) MainWaitForGameStart(50, 400 * 50, nullptr);
  const bool running = CoreIsRunning();
  SelftestLog("%sload: dll=%s rom=%s started=%d running=%d load_ms=%u", prefix, core.c_str(), rom.c_str(),
              out.started ? 1 : 0, running ? 1 : 0, GetTickCount() - tick);
  if (!running) return out;

  // Waits up to 10 seconds for a fifth frame, and gives up early if the core stops running.
  for (int waited = 0; CoreGetVideoFrameCount() <= 4 && waited < 10000 && CoreIsRunning(); waited += 50) SleepMs(50);
  const long frames = (long)CoreGetVideoFrameCount();
  // A core that delivered its frames and then stopped still fails the check.
  out.video_ok = frames > 4 && CoreIsRunning();
  if (*prefix) SelftestLog("%svideo: frames=%ld running=%d", prefix, frames, out.video_ok ? 1 : 0);
  else SelftestLog("video: frames=%ld running=%d", frames, CoreIsRunning() ? 1 : 0);
  return out;
}

// Returns the probe's result: 0 for a pass, 1 for a leak, any other value for not tested. The
// on-screen layer's flag, which the core thread reads while polling input, is turned off first and
// stays off.
int SelftestRunProbe(int delay_ms) {
  OsdDisable();
  SleepMs(delay_ms);
  std::string report;
  const int result = CoreRunInputProbe(report);
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    // A last line without a newline runs to the end of the report; start then passes the size and
    // ends the loop.
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Every line without the prefix is logged as a leak.
    const bool summary = line.rfind("o core consultou", 0) == 0;
    SelftestLog("INPUT-PROBE %s%s", summary ? "" : "vazou: ", line.c_str());
    start = end + 1;
  }
  const char* verdict = result == 0   ? "ok - cada toque chegou so como deveria"
                        : result == 1 ? "FALHOU"
                                      : "NAO TESTADO - o core nao leu a entrada durante os toques";
  SelftestLog("INPUT-PROBE %s", verdict);
  return result;
}

// After a stop the host's locks must still be usable from another thread;
// a lock left held by the stop would hang this check, not the test.
void SelftestLockCheck() {
  // The detached thread holds its own reference to the flag, so a thread still stuck on a lock can
  // outlive this function without touching freed memory.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([flag] {
      CoreSetToast("core-selftest", 1);
      (void)CoreGetToast();
      (void)CoreIsToastActive();
      flag->store(true);
    }).detach();
  } catch (...) {
    // No thread: the check reports toast_ok=0.
  }
  int waited = 0;
  while (!flag->load() && waited < 2000) {
    SleepMs(20);
    waited += 20;
  }
  // The outcome is only logged; it does not change the test's result or exit status.
  SelftestLog("post-recovery lock check: toast_ok=%d (%ums)", flag->load() ? 1 : 0, (unsigned)waited);
}

int EndTool(int status) {
  if (CoreWasForceKilled()) {
    // A parked core thread may hold locks that destructors would need.
    fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace

// Exit status: 0 pass, 1 load or picture failure, 2 too few arguments, 5 input leak, 6 probe
// inconclusive. A load failure takes precedence over the probe's result.
int MainToolCoreSelfTest(int argc, char** argv) {
  s_selftest_log = fopen("quindral.log", "ae");
  (void)SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO);

  MainSelftestArgs args;
  const bool enough = MainParseSelftestArgs(argc, argv, &args);
  for (int driver : args.drivers) {
    MenuSetVideoDriverForSelftest(driver);
    SelftestLog("driver forcado para %d", driver);
  }
  if (!enough) {
    SelftestLog("uso: --core-selftest <core> <rom> [<core2> <rom2>] [--driver N] [--input-probe]");
    SelftestCloseLog();
    return 2;
  }

  HwIsAvailable();
  HwReleaseCurrent();
  VkHwIsAvailable();
  const LoadOutcome first = SelftestLoad("", args.positional[0], args.positional[1]);

  int probe = 0;
  // Without a picture the probe is skipped and its result stays 0, leaving the load failure to
  // decide the status.
  if (args.probe && first.video_ok) probe = SelftestRunProbe(args.probe_delay_ms);

  uint32_t tick = GetTickCount();
  CoreShutdown(false);
  SelftestLog("shutdown: ms=%u running_after=%d loading_after=%d", GetTickCount() - tick, CoreIsRunning() ? 1 : 0,
              CoreIsLoading() ? 1 : 0);
  SelftestLockCheck();

  bool passed = first.started && first.video_ok;
  // The second pair shows that the host can load again after a stop. A lone third argument is
  // ignored.
  if (args.positional.size() >= 4) {
    const LoadOutcome second = SelftestLoad("recovery-check ", args.positional[2], args.positional[3]);
    if (second.video_ok) {
      tick = GetTickCount();
      CoreShutdown(false);
      SelftestLog("recovery-check shutdown: ms=%u", GetTickCount() - tick);
    } else {
      CoreShutdown(false);
    }
    passed = passed && second.started && second.video_ok;
  }

  SelftestLog("RESULT=%s", !passed ? "FAIL" : probe == 1 ? "INPUT-LEAK" : "PASS");
  SelftestCloseLog();
  const int status = !passed ? 1 : probe == 1 ? 5 : probe == 2 ? 6 : 0;
  if (!CoreWasForceKilled()) SDL_Quit();
  return EndTool(status);
}

int MainToolCoreStress(int argc, char** argv) {
  const char* core = argv[2] ? argv[2] : "";
  const char* rom = argv[3] ? argv[3] : "";
  long cycles = argc >= 5 && argv[4] ? strtol(argv[4], nullptr, 10) : 0;
  // A missing, unreadable, zero or negative count becomes 20, and larger ones are capped at one
  // million, which also makes the casts to int lossless.
  if (cycles <= 0 || cycles > 1000000) cycles = cycles <= 0 ? 20 : 1000000;
  printf("[STRESS] Iniciando stress test de %d ciclos para o core: %s (ROM: %s)\n", (int)cycles, core, rom);
  fflush(stdout);

  const uint32_t start = GetTickCount();
  int ok = 0;
  for (int i = 1; i <= (int)cycles; ++i) {
    const uint32_t cycle_tick = GetTickCount();
    const bool started = CoreRequestLoad(rom, core);
    if (started) {
      uint32_t waited = 0;
      // Each cycle gets 5 seconds to start, then runs 40 ms before the stop. The first failed
      // cycle ends the whole run.
      if (MainWaitForGameStart(10, 5000, &waited)) {
        SleepMs(40);
        const uint32_t stop_tick = GetTickCount();
        CoreShutdown(false);
        const uint32_t now = GetTickCount();
        printf("  [Ciclo %2d/%d] OK: load=%ums shutdown=%ums total=%ums\n", i, (int)cycles, waited, now - stop_tick,
               now - cycle_tick);
        fflush(stdout);
        ++ok;
        continue;
      }
      CoreShutdown(false);
      printf("  [Ciclo %2d/%d] FALHA: started=%d running=%d waited=%ums\n", i, (int)cycles, 1, 0, waited);
      break;
    }
    // The request was refused, yet a game may still be running, so the host is stopped here as
    // well.
    const bool running = CoreIsRunning();
    if (running) SleepMs(40);
    CoreShutdown(false);
    printf("  [Ciclo %2d/%d] FALHA: started=%d running=%d waited=%ums\n", i, (int)cycles, 0, running ? 1 : 0, 0u);
    break;
  }
  const uint32_t elapsed = GetTickCount() - start;
  printf("[STRESS] Concluido: %d/%d ciclos com sucesso em %.2fs (media: %.1fms/ciclo)\n", ok, (int)cycles,
         elapsed / 1000.0, (double)elapsed / (double)cycles);
  return EndTool(ok == (int)cycles ? 0 : 1);
}
