// Small Win32-style thread and event shim over POSIX threads (8 MiB stacks,
// automatic-reset events, waits answering 0 / 258 / -1) and the recursive host
// locks. Handles are shared by their creator and the thread they describe; the
// reference count decides who frees them. All waits use CLOCK_MONOTONIC.
#include "core/core_private.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>

struct ShimHandle {
  int32_t kind;                 // 1 thread, 2 event
  std::atomic<int32_t> refs;    // threads only: creator + the thread itself
  pthread_t thread;
  bool joined;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool finished;                // threads: the entry has returned or unwound
  bool manual_reset;            // events
  bool signalled;               // events
};

namespace {

struct ShimStart {
  ShimEntry entry;
  void* arg;
  ShimHandle* handle;
};

constexpr int kShimHandleKindThread = 1;
constexpr int kShimHandleKindEvent = 2;
constexpr size_t kShimStackBytes = 8u * 1024u * 1024u;

std::atomic<bool> s_park_handler_installed{false};
// Raised by each thread as it parks, so the stop knows the thread has really
// stopped running host code before the host rebuilds the state it used.
std::atomic<uint32_t> s_parked_threads{0};
constexpr int kParkConfirmMs = 1000;

bool ShimIsHandle(ShimHandle* h) {
  return reinterpret_cast<uintptr_t>(h) >= 4096;
}

// Condition variables wait against the monotonic clock, so a change of the
// wall clock never stretches or cuts a stop.
void ShimInitSync(ShimHandle* h) {
  pthread_mutex_init(&h->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&h->cond, &attr);
  pthread_condattr_destroy(&attr);
}

void ShimDestroySync(ShimHandle* h) {
  pthread_cond_destroy(&h->cond);
  pthread_mutex_destroy(&h->mutex);
}

void ShimDropReference(ShimHandle* h) {
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ShimDestroySync(h);
    delete h;
  }
}

// Completion step of every shim thread, on return and on unwinding alike.
void ThreadCleanupHandler(void* p) {
  ShimHandle* h = static_cast<ShimHandle*>(p);
  pthread_mutex_lock(&h->mutex);
  h->finished = true;
  pthread_cond_broadcast(&h->cond);
  pthread_mutex_unlock(&h->mutex);
  ShimDropReference(h);
}

void* ThreadShimProc(void* p) {
  ShimStart* start = static_cast<ShimStart*>(p);
  ShimEntry entry = start->entry;
  void* arg = start->arg;
  ShimHandle* h = start->handle;
  delete start;
  pthread_cleanup_push(ThreadCleanupHandler, h);
  entry(arg);
  pthread_cleanup_pop(1);
  return nullptr;
}

// A parked thread blocks every signal and sleeps for the rest of the process.
void QuindralParkHandler(int) {
  s_parked_threads.fetch_add(1, std::memory_order_release);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) sigsuspend(&all);
}

timespec ShimDeadline(uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec > 999999999L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Waits on h->cond (mutex held) until *flag is set. 0, 258 or -1; the mutex
// is held again on return 0 and released otherwise.
int ShimWaitFlagLocked(ShimHandle* h, const bool* flag, uint32_t ms, const timespec& deadline) {
  while (!*flag) {
    if (ms == 0) {
      pthread_mutex_unlock(&h->mutex);
      return kShimWaitTimeout;
    }
    int rc = pthread_cond_timedwait(&h->cond, &h->mutex, &deadline);
    if (rc == ETIMEDOUT) {
      if (*flag) break;
      pthread_mutex_unlock(&h->mutex);
      return kShimWaitTimeout;
    }
    if (rc != 0) {
      pthread_mutex_unlock(&h->mutex);
      return kShimWaitFailed;
    }
  }
  return kShimWaitObject0;
}

}  // namespace

ShimHandle* ShimCreateThread(ShimEntry entry, void* arg) {
  ShimHandle* h = new (std::nothrow) ShimHandle();
  if (!h) return nullptr;
  h->kind = kShimHandleKindThread;
  h->refs.store(2);
  ShimInitSync(h);
  ShimStart* start = new (std::nothrow) ShimStart{entry, arg, h};
  if (!start) {
    ShimDestroySync(h);
    delete h;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kShimStackBytes);
  int rc = pthread_create(&h->thread, &attr, ThreadShimProc, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ShimDestroySync(h);
    delete start;
    delete h;
    return nullptr;
  }
  return h;
}

ShimHandle* ShimCreateEvent() {
  ShimHandle* h = new (std::nothrow) ShimHandle();
  if (!h) return nullptr;
  h->kind = kShimHandleKindEvent;
  ShimInitSync(h);
  return h;
}

void ShimSetEvent(ShimHandle* h) {
  if (!ShimIsHandle(h) || h->kind != kShimHandleKindEvent) return;
  pthread_mutex_lock(&h->mutex);
  h->signalled = true;
  if (h->manual_reset) pthread_cond_broadcast(&h->cond);
  else pthread_cond_signal(&h->cond);
  pthread_mutex_unlock(&h->mutex);
}

int WaitForSingleObject(ShimHandle* h, uint32_t ms) {
  if (!ShimIsHandle(h)) return kShimWaitFailed;
  if (h->kind != kShimHandleKindThread && h->kind != kShimHandleKindEvent) return kShimWaitFailed;
  timespec deadline = ShimDeadline(ms);
  if (h->kind == kShimHandleKindThread) {
    if (h->joined) return kShimWaitObject0;
    pthread_mutex_lock(&h->mutex);
    int rc = ShimWaitFlagLocked(h, &h->finished, ms, deadline);
    if (rc != kShimWaitObject0) return rc;
    pthread_mutex_unlock(&h->mutex);
    pthread_join(h->thread, nullptr);
    h->joined = true;
    return kShimWaitObject0;
  }
  pthread_mutex_lock(&h->mutex);
  int rc = ShimWaitFlagLocked(h, &h->signalled, ms, deadline);
  if (rc != kShimWaitObject0) return rc;
  if (!h->manual_reset) h->signalled = false;
  pthread_mutex_unlock(&h->mutex);
  return kShimWaitObject0;
}

void ShimCloseHandle(ShimHandle* h) {
  if (!ShimIsHandle(h)) return;
  if (h->kind == kShimHandleKindThread) {
    if (!h->joined) pthread_detach(h->thread);
    ShimDropReference(h);
  } else if (h->kind == kShimHandleKindEvent) {
    ShimDestroySync(h);
    delete h;
  }
}

void TerminateThread(ShimHandle* h) {
  if (!ShimIsHandle(h) || h->kind != kShimHandleKindThread) return;
  if (!s_park_handler_installed.exchange(true)) {
    struct sigaction sa = {};
    sa.sa_handler = QuindralParkHandler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGRTMIN + 4, &sa, nullptr);
  }
  uint32_t before = s_parked_threads.load(std::memory_order_acquire);
  if (pthread_kill(h->thread, SIGRTMIN + 4) != 0) return;
  // A bounded wait for the thread to enter the handler: the signal arrives
  // asynchronously, and until then the thread may still touch host state.
  for (int i = 0; i < kParkConfirmMs; ++i) {
    if (s_parked_threads.load(std::memory_order_acquire) != before) return;
    timespec ts = {0, 1000000L};
    nanosleep(&ts, nullptr);
  }
}

// ---- Recursive host locks ------------------------------------------------

pthread_mutex_t* InitializeCriticalSection() {
  pthread_mutex_t* m = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return m;
}

namespace {
// Swapped for fresh mutexes by the forced recovery; the old ones are leaked on
// purpose because the parked thread may still hold them. Function-local so
// that any static initialiser elsewhere finds them ready.
std::atomic<pthread_mutex_t*>& NameLockSlot() {
  static std::atomic<pthread_mutex_t*> slot{InitializeCriticalSection()};
  return slot;
}
std::atomic<pthread_mutex_t*>& ToastLockSlot() {
  static std::atomic<pthread_mutex_t*> slot{InitializeCriticalSection()};
  return slot;
}
std::atomic<pthread_mutex_t*>& OptionsLockSlot() {
  static std::atomic<pthread_mutex_t*> slot{InitializeCriticalSection()};
  return slot;
}
}  // namespace

pthread_mutex_t* CoreNameLock() { return NameLockSlot().load(std::memory_order_acquire); }
pthread_mutex_t* CoreToastLock() { return ToastLockSlot().load(std::memory_order_acquire); }
pthread_mutex_t* CoreOptionsLock() { return OptionsLockSlot().load(std::memory_order_acquire); }

void CoreRecreateHostLocks() {
  OptionsLockSlot().store(InitializeCriticalSection(), std::memory_order_release);
  NameLockSlot().store(InitializeCriticalSection(), std::memory_order_release);
  ToastLockSlot().store(InitializeCriticalSection(), std::memory_order_release);
}

CoreLockGuard::CoreLockGuard(pthread_mutex_t* m) : mutex_(m) { pthread_mutex_lock(mutex_); }
CoreLockGuard::~CoreLockGuard() { pthread_mutex_unlock(mutex_); }
