// The core thread: load requests, the per-frame loop with its pacing, the one
// pending command word, reset, and the bounded stop with its forced recovery.
// Load, stop and off-thread reset are serialised by s_host_lock; the control
// words are atomics that any thread may read without waiting for the core.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "core/hw_render_d3d11.h"
#include "achievements/retroachievements.h"
#include "maintenance/crash_reporter.h"
#include "shell/quindral_math.h"
#include "social/netplay.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

std::atomic<int32_t> g_core_state{0};
std::atomic<int32_t> g_pending_cmd_packed{0};
std::atomic<int32_t> core_thread_running{0};
std::atomic<int32_t> g_core_in_module_op{0};

// Under name_lock.
std::string g_pending_rom;
std::string g_pending_core_hint;
static uint32_t s_pending_request_number = 0;
std::string s_active_rom_path;
std::string s_active_core_path;

// Lockstep result of the current frame (core thread only).
bool s_np_frame_ready = false;
NetInput s_np_port1 = {};
NetInput s_np_port2 = {};

namespace {

std::atomic<bool> s_core_force_killed{false};
// Written by the core thread as its first step. The identity is compared only
// while that thread lives: an ended thread's id may be handed to a new one.
std::atomic<pthread_t> s_core_thread_id{};
std::atomic<bool> s_core_thread_id_set{false};
// Only touched with s_host_lock held.
ShimHandle* h_core_thread = nullptr;
// Serialises CoreRequestLoad, CoreShutdown and an off-thread CoreReset so no
// thread handle is joined or closed twice and no thread is lost. Recursive:
// a reset reloads through CoreRequestLoad, which stops through CoreShutdown.
std::recursive_mutex s_host_lock;

// Called on the core thread after each frame's evaluation; tests only.
std::atomic<void (*)()> s_frame_hook_for_test{nullptr};
// Load requests are numbered as CoreRequestLoad accepts them. The outcome
// of the latest load that ended is published as one word, number << 1 |
// reached running, so a reader never sees the number of one load with the
// result of another.
std::atomic<uint32_t> s_load_requests{0};
std::atomic<uint64_t> s_finished_load{0};
// Save and load commands the core thread has run to their end, whatever
// their outcome: the slot files only change once a command is over, so a
// page that shows them reads them again when this moves.
std::atomic<uint32_t> s_state_commands_run{0};

void PublishFinishedLoad(uint32_t number, bool ran) {
  s_finished_load.store((uint64_t)number << 1 | (ran ? 1u : 0u));
}

// Frame pacing; only the front-end benchmark switches it off.
std::atomic<bool> s_frame_pacing{true};

// Stop bounds; only tests change them.
std::atomic<int> s_stop_wait_ms{8000};
std::atomic<int> s_stop_grace_ms{5000};

constexpr int64_t kDefaultFramePeriodNs = 16666666;

int64_t FramePeriodFromTarget() {
  return CoreFramePeriodNs(core_target_fps.load(std::memory_order_relaxed));
}

// The clock and the sleep of the pacing; only tests replace them (null: the
// monotonic clock and an absolute-deadline sleep on it).
std::atomic<int64_t (*)()> s_pace_now_for_test{nullptr};
std::atomic<void (*)(int64_t)> s_pace_sleep_for_test{nullptr};

int64_t PaceNow() {
  auto now = s_pace_now_for_test.load(std::memory_order_relaxed);
  return now ? now() : CoreMonotonicNs();
}

// Sleeps until the absolute monotonic time, however often a signal wakes it.
void PaceSleepUntil(int64_t when_ns) {
  if (auto sleep = s_pace_sleep_for_test.load(std::memory_order_relaxed)) {
    sleep(when_ns);
    return;
  }
  timespec ts;
  ts.tv_sec = when_ns / 1000000000LL;
  ts.tv_nsec = when_ns % 1000000000LL;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void RunSoftReset() {
  if (!is_core_loaded.load() || !is_game_loaded.load()) return;
  auto reset = p_retro_reset.load();
  if (!reset) return;
  try {
    reset();
    CoreSetToast(Tr("JOGO REINICIADO", "GAME RESTARTED"), 90);
  } catch (...) {
    CoreSetToast(Tr("ERRO AO REINICIAR", "ERROR RESTARTING GAME"), 120);
  }
}

void RunQueuedCommand(int32_t word) {
  int cmd = word & 0xFF;
  int slot = (word >> 8) & 0xFF;
  switch (cmd) {
    case 1: RunSoftReset(); break;
    case 2:
      DoSaveState(slot);
      s_state_commands_run.fetch_add(1);
      break;
    case 3:
      DoLoadState(slot);
      s_state_commands_run.fetch_add(1);
      break;
    default: break;
  }
}

void NetplayExchangeForFrame() {
  if (NetplayGetState() != 3) {
    s_np_frame_ready = false;
    return;
  }
  PollLocalInput();
  NetInput local = {};
  CoreFillLocalNetInput(&local);
  s_np_frame_ready = NetplayLockstepFrame(local, s_np_port1, s_np_port2);
}

// A command or a lockstep result left from the previous game must never reach
// the next one: a save queued while that game was unloading would otherwise
// overwrite the slot with the new game's first frame.
void ForgetPreviousGameRequests() {
  g_pending_cmd_packed.store(0);
  s_np_frame_ready = false;
}

void CoreExecutionThreadProc(void*) {
  // Faults inside a core are the usual crash; a stack overflow there must
  // still leave a dump.
  CrashReporterInstallThreadStack();
  s_core_thread_id.store(pthread_self());
  s_core_thread_id_set.store(true);
  ForgetPreviousGameRequests();

  std::string rom, hint;
  uint32_t request = 0;
  {
    CoreLockGuard lock(CoreNameLock());
    rom = g_pending_rom;
    hint = g_pending_core_hint;
    request = s_pending_request_number;
  }

  if (!CoreRunLoadPhase(rom, hint)) {
    g_core_state.store(0);
    PublishFinishedLoad(request, false);
    s_core_thread_id_set.store(false);
    return;
  }
  PublishFinishedLoad(request, true);

  int64_t period = FramePeriodFromTarget();
  int64_t deadline = CoreMonotonicNs();
  if (core_thread_running.load() != 0) {
    while (is_game_loaded.load()) {
      NetplayExchangeForFrame();
      if (!RunOneFrameGuarded()) {
        s_core_faulted.store(true);
        std::string core_id, rom_path;
        {
          CoreLockGuard lock(CoreNameLock());
          core_id = s_active_core_path;
          rom_path = s_active_rom_path;
        }
        CoreLogPrintf(3, "[CoreRunner] retro_run() excecao 0x%08lX no endereco %p (core=%s rom=%s) [%d/%d]",
                      0ul, (void*)nullptr, core_id.c_str(), rom_path.c_str(), 1, 1);
        CoreSetToast(Tr("ERRO: O CORE TRAVOU - JOGO ENCERRADO", "ERROR: CORE CRASHED - GAME CLOSED"), 300);
        break;
      }
      RaDoFrame();
      if (auto hook = s_frame_hook_for_test.load()) hook();
      CoreUpdateToast();
      int32_t word = g_pending_cmd_packed.exchange(0);
      if (word != 0) RunQueuedCommand(word);
      CoreBatterySaveTick();
      if (g_av_info_dirty.exchange(0) != 0) period = FramePeriodFromTarget();
      if (s_frame_pacing.load(std::memory_order_relaxed)) PaceFrame(&deadline, period);
      if (core_thread_running.load() == 0) break;
    }
  }

  CoreUnload();
  int32_t running = 2;
  g_core_state.compare_exchange_strong(running, 0);
  s_core_thread_id_set.store(false);
}

// Everything the parked thread held is left where it is; the host only stops
// looking at it and builds fresh state around it.
void ForcedRecovery(int32_t final_state) {
  h_core_thread = nullptr;
  s_core_force_killed.store(true);
  CoreFreeLoadedRomData();
  CoreRecreateHostLocks();
  CoreRecreateOffThreadCallLock();
  HwContextDestroy();
  VkHwContextDestroy();
  D3D11HwContextDestroy();
  is_game_loaded.store(false);
  is_core_loaded.store(false);
  ResetCoreFunctionPointers();
  h_core_dll.store(nullptr);
  RaOnCoreForcedStop();
  CoreStopAudio(true);
  CoreVideoClearFrames();
  CoreLogPrintf(3, "[CoreRunner] o core nao encerrou sozinho; estado recuperado a forca");
  g_core_state.store(final_state);
  CrashReporterSetLastGameInfo("Nenhum", "Nenhum");
  CoreLogPrintf(1, "[CoreShutdown] Finalizado apos recuperacao forcada.");
}

}  // namespace

int64_t CoreMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

uint32_t CoreMonotonicMs32() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

int64_t CoreFramePeriodNs(double fps) {
  if (fps > 1.0 && fps < 1000.0) return (int64_t)(1000000000.0 / fps);
  return kDefaultFramePeriodNs;
}

bool CoreIsCoreThread() {
  return s_core_thread_id_set.load() && pthread_equal(s_core_thread_id.load(), pthread_self());
}

void CoreSetStopBoundsForTest(int wait_ms, int grace_ms) {
  s_stop_wait_ms.store(wait_ms > 0 ? wait_ms : 8000);
  s_stop_grace_ms.store(grace_ms > 0 ? grace_ms : 5000);
}

void CoreSetFrameHookForTest(void (*hook)()) { s_frame_hook_for_test.store(hook); }

void CoreSetFramePacingForTest(bool on) { s_frame_pacing.store(on); }

// Sleeps on the absolute deadline minus kPaceSpinNs and spins only that last
// stretch, which absorbs the usual wake-up delay without burning the frame; a
// frame more than four periods late resets the schedule instead of bursting.
void PaceFrame(int64_t* deadline, int64_t period) {
  *deadline += period;
  const int64_t now = PaceNow();
  if (now >= *deadline) {
    if (now - *deadline > 4 * period) *deadline = now;
    return;
  }
  if (*deadline - now > kPaceSpinNs) PaceSleepUntil(*deadline - kPaceSpinNs);
  while (PaceNow() < *deadline) {
  }
}

void CoreSetPacingClockForTest(int64_t (*now_ns)(), void (*sleep_until_ns)(int64_t)) {
  s_pace_now_for_test.store(now_ns);
  s_pace_sleep_for_test.store(sleep_until_ns);
}

bool RunOneFrameGuarded() {
  auto run = p_retro_run.load();
  if (!run) return false;
  try {
    run();
  } catch (...) {
    return false;
  }
  return true;
}

bool CoreRequestLoad(const char* rom, const char* core) {
  if (!rom) return false;
  // From the core thread the stop below would wait for itself and end by
  // parking its own caller.
  if (CoreIsCoreThread()) return false;
  std::lock_guard<std::recursive_mutex> host(s_host_lock);
  bool auto_core = !core || !*core;
  CoreLogPrintf(1, "[CoreRequestLoad] rom=%s core=%s", rom, auto_core ? "(auto)" : core);
  g_core_state.store(1);
  g_pending_cmd_packed.store(0);
  CoreShutdown(true);
  ForgetPreviousGameRequests();
  const uint32_t request = ++s_load_requests;
  {
    CoreLockGuard lock(CoreNameLock());
    g_pending_rom = rom;
    g_pending_core_hint = auto_core ? "" : core;
    s_pending_request_number = request;
  }
  CoreVideoClearBuffers();
  g_core_state.store(1);
  core_thread_running.store(1);
  h_core_thread = ShimCreateThread(CoreExecutionThreadProc, nullptr);
  if (!h_core_thread) {
    core_thread_running.store(0);
    g_core_state.store(0);
    PublishFinishedLoad(request, false);
    return false;
  }
  return true;
}

uint32_t CoreLoadRequestNumber() { return s_load_requests.load(); }

uint32_t CoreStateCommandsRun() { return s_state_commands_run.load(); }

uint32_t CoreLastFinishedLoad(bool* ran) {
  const uint64_t word = s_finished_load.load();
  if (ran) *ran = (word & 1u) != 0;
  return (uint32_t)(word >> 1);
}

void CoreShutdown(bool leave_loading) {
  if (CoreIsCoreThread()) {
    // Waiting here would be waiting for ourselves: only end the frame loop.
    core_thread_running.store(0);
    return;
  }
  std::lock_guard<std::recursive_mutex> host(s_host_lock);
  int32_t final_state = leave_loading ? 1 : 0;
  CoreLogPrintf(1, "[CoreShutdown] Inicio do shutdown...");
  core_thread_running.store(0);
  if (h_core_thread) {
    int wait_ms = s_stop_wait_ms.load();
    CoreLogPrintf(1, "[CoreShutdown] Aguardando core thread encerrar (%dms)...", wait_ms);
    if (WaitForSingleObject(h_core_thread, (uint32_t)wait_ms) == kShimWaitObject0) {
      CoreLogPrintf(1, "[CoreShutdown] Core thread encerrou normalmente.");
      ShimCloseHandle(h_core_thread);
      h_core_thread = nullptr;
    } else {
      // From here on the thread counts as stuck, possibly inside a stream
      // call: the log must not wait for a stream lock it may hold.
      CoreLogAvoidStreamLocks();
      long module_op = g_core_in_module_op.load();
      CoreLogPrintf(2, "[CoreShutdown] Timeout aguardando core thread. Verificando module_op=%ld", module_op);
      int step_ms = s_stop_grace_ms.load() / 25;
      if (step_ms < 1) step_ms = 1;
      for (int i = 0; i < 25 && g_core_in_module_op.load() != 0; ++i) {
        if (WaitForSingleObject(h_core_thread, (uint32_t)step_ms) != kShimWaitTimeout) break;
      }
      if (WaitForSingleObject(h_core_thread, 0) == kShimWaitTimeout) {
        CoreLogPrintf(3, "[CoreShutdown] Matando core thread via TerminateThread...");
        TerminateThread(h_core_thread);
      }
      ShimCloseHandle(h_core_thread);
      ForcedRecovery(final_state);
      return;
    }
  }
  // No core thread runs now: the old game's last picture must not linger.
  CoreVideoClearFrames();
  g_core_state.store(final_state);
  CrashReporterSetLastGameInfo("Nenhum", "Nenhum");
  CoreLogPrintf(1, "[CoreShutdown] Shutdown concluido com sucesso.");
}

void CoreReset() {
  // Only a running game is reset: during a load (an arcade trial already has
  // a game loaded) the active request still names the previous game.
  if (g_core_state.load() != 2 || !is_core_loaded.load() || !is_game_loaded.load()) return;
  std::string rom, core;
  {
    CoreLockGuard lock(CoreNameLock());
    rom = s_active_rom_path;
    core = s_active_core_path;
  }
  if (!CoreIsCoreThread() && !rom.empty() && !core.empty()) {
    std::lock_guard<std::recursive_mutex> host(s_host_lock);
    CoreLogPrintf(1, "[CoreReset] Reiniciando limpo: %s com %s", rom.c_str(), core.c_str());
    CoreRequestLoad(rom.c_str(), core.c_str());
    CoreSetToast(Tr("JOGO REINICIADO", "GAME RESTARTED"), 90);
    return;
  }
  if (g_core_state.load() == 2 && is_core_loaded.load() && is_game_loaded.load()) g_pending_cmd_packed.exchange(1);
}

bool CoreAcceptsCommands() { return g_core_state.load() == 2 && CoreIsRunning(); }

bool CoreStopRequested() { return CoreIsCoreThread() && core_thread_running.load() == 0; }

bool CoreIsLoading() { return g_core_state.load(std::memory_order_relaxed) == 1; }

bool CoreIsRunning() { return is_core_loaded.load() && is_game_loaded.load(); }

bool CoreWasForceKilled() { return s_core_force_killed.load(); }

std::string CoreGetActiveRomPath() {
  CoreLockGuard lock(CoreNameLock());
  return s_active_rom_path;
}
