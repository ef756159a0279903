// The application log ("quindral.log", capped per run, echoed to standard
// output) and the single on-screen toast. Any thread may log or set a toast;
// the core thread expires the toast after each frame and the main thread
// draws it.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

const char* const kLogFile = "quindral.log";
const char* const kOldLogFile = "quindral.old.log";
// A log bigger than this at start is moved aside; a run writes at most this much.
const int64_t kLogRotateBytes = 33554432;
const int64_t kLogCapBytes = 33554431;
const char* const kCapLine = "[INFO] log cortado aqui: passou do limite desta sessao\n";
const char* const lvl_names[] = {"DEBUG", "INFO", "WARN", "ERROR"};

// Opened once by the first logged line and kept open for the whole run. Lines
// go to it with write(2), one call per line: no stream lock is ever held, so
// a core thread parked in the middle of a line cannot block anyone else's.
std::atomic<int> f{-1};
std::mutex s_log_open_lock;  // only guards the first-use step
std::atomic<bool> s_log_ready{false};
std::atomic<int64_t> written{0};
std::atomic<bool> s_cap_line_written{false};
std::atomic<FILE*> s_echo{nullptr};  // test seam; nullptr means stdout
// Set once a core thread had to be given up: from then on the echo goes to the
// standard output descriptor directly, since the stuck thread may hold the
// lock of the stdout stream.
std::atomic<bool> s_raw_echo{false};

// The toast: text under toast_lock (CoreToastLock(), which the forced recovery
// of a hung core replaces), expiry as monotonic milliseconds (0 = none).
char toast_message[128] = "";
std::atomic<int64_t> toast_expires_ms{0};
thread_local char toast_readback[128];
std::atomic<int64_t (*)()> s_toast_clock{nullptr};  // test seam

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t ToastNowMs() {
  int64_t (*clock)() = s_toast_clock.load();
  return clock ? clock() : MonotonicMs();
}

// First use in a process: move an oversized log aside, then open for append.
void LogOpenOnce() {
  if (s_log_ready.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(s_log_open_lock);
  if (s_log_ready.load(std::memory_order_relaxed)) return;
  struct stat st;
  if (stat(kLogFile, &st) == 0 && (int64_t)st.st_size > kLogRotateBytes) {
    remove(kOldLogFile);
    rename(kLogFile, kOldLogFile);
  }
  f.store(open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  s_log_ready.store(true, std::memory_order_release);
}

// The whole buffer, or as much as the descriptor takes; bytes written.
size_t WriteAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  return done;
}

// Flushes a stream only when nobody holds its lock (a parked thread may, for
// good); what it still buffers is then lost rather than waited for.
void FlushIfFree(FILE* stream) {
  if (ftrylockfile(stream) != 0) return;
  fflush_unlocked(stream);
  funlockfile(stream);
}

const char* LevelName(int level) { return (level >= 0 && level <= 3) ? lvl_names[level] : "LOG"; }

constexpr int kDiskErrorToastFrames = 240;
constexpr int kLoadFailedToastFrames = 240;
// A full disk fails every save of a kind in a row; its toast comes back at
// most once a minute so that it does not cover the game for good.
constexpr int64_t kDiskErrorToastRepeatMs = 60000;
constexpr int64_t kNeverShown = INT64_MIN;

// One row per CoreWriteKind, in its order.
struct WriteFailureKind {
  const char* tag;
  const char* toast_pt;
  const char* toast_en;
  bool toast_every_time;
};
const WriteFailureKind kWriteFailureKinds[] = {
    {"[ESTADO]", "ERRO DE DISCO AO SALVAR ESTADO", "DISK ERROR WHILE SAVING STATE", true},
    {"[CONFIG]", "ERRO DE DISCO AO SALVAR CONFIGURACOES", "DISK ERROR WHILE SAVING SETTINGS", false},
    {"[LISTAS]", "ERRO DE DISCO AO SALVAR LISTAS", "DISK ERROR WHILE SAVING LISTS", false},
    {"[PERFIL]", "ERRO DE DISCO AO SALVAR PERFIL", "DISK ERROR WHILE SAVING PROFILE", false},
    {"[SRAM]", "ERRO DE DISCO AO SALVAR JOGO (SRM)", "DISK ERROR WHILE SAVING GAME (SRM)", false},
    {"[CAPTURA]", "ERRO DE DISCO AO SALVAR CAPTURA", "DISK ERROR WHILE SAVING SCREENSHOT", false},
};
constexpr int kWriteFailureKindCount = (int)(sizeof kWriteFailureKinds / sizeof kWriteFailureKinds[0]);
// Toast-clock time of each kind's last disk-error toast.
std::atomic<int64_t> s_disk_error_shown_ms[kWriteFailureKindCount];

// Claims the kind's toast for now unless it was shown less than a minute ago.
bool ClaimDiskErrorToast(int kind) {
  const int64_t now = ToastNowMs();
  int64_t last = s_disk_error_shown_ms[kind].load();
  do {
    if (last != kNeverShown && now - last < kDiskErrorToastRepeatMs) return false;
  } while (!s_disk_error_shown_ms[kind].compare_exchange_weak(last, now));
  return true;
}

void ForgetDiskErrorToasts() {
  for (std::atomic<int64_t>& shown : s_disk_error_shown_ms) shown.store(kNeverShown);
}

const bool s_disk_error_toasts_ready = (ForgetDiskErrorToasts(), true);

// A formatted message made fit for one log line: the line break a core ends
// its messages with goes (the log adds its own), other control bytes become "?".
void CleanMessage(char* message) {
  size_t n = strlen(message);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = '\0';
  CoreLogReplaceControlBytes(message);
}

}  // namespace

void CoreLogReplaceControlBytes(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if ((unsigned char)*text < 0x20 || *text == 0x7F) *text = '?';
  }
}

void CoreLogPrintf(int level, const char* format, ...) {
  if (!format) return;
  LogOpenOnce();
  char message[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  CleanMessage(message);
  char line[2048 + 16];
  snprintf(line, sizeof line, "[%s] %s\n", LevelName(level), message);
  size_t length = strlen(line);

  int fd = f.load();
  if (fd >= 0 && written.load() <= kLogCapBytes) {
    size_t put = WriteAll(fd, line, length);
    int64_t total = written.fetch_add((int64_t)put) + (int64_t)put;
    if (total > kLogCapBytes && !s_cap_line_written.exchange(true)) WriteAll(fd, kCapLine, strlen(kCapLine));
  }
  FILE* echo = s_echo.load();
  if (s_raw_echo.load() && !echo) {
    WriteAll(STDOUT_FILENO, line, length);
    return;
  }
  fputs(line, echo ? echo : stdout);
}

void CoreLogAvoidStreamLocks() {
  if (s_raw_echo.exchange(true)) return;
  // What standard output still buffers goes out first, so the lines keep
  // their order, unless the stuck thread holds that stream.
  FlushIfFree(stdout);
  FlushIfFree(stderr);
}

void CoreWriteStdoutLine(const char* text) {
  if (!text) return;
  if (!s_raw_echo.load()) {
    fputs(text, stdout);
    fflush(stdout);
    return;
  }
  WriteAll(STDOUT_FILENO, text, strlen(text));
}

void CoreExitImmediately(int status) {
  FlushIfFree(stdout);
  FlushIfFree(stderr);
  // The system call itself: a wrapped _exit (a sanitizer's, for one) may
  // flush every stream first and wait for the lock a parked thread holds.
  syscall(SYS_exit_group, status);
  _exit(status);
}

void CoreLogAppendLine(const char* level, const char* tag, const char* format, ...) {
  if (!level || !tag || !format) return;
  char message[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  CleanMessage(message);
  FILE* out = fopen(kLogFile, "ae");
  if (!out) return;
  fprintf(out, "[%s] [%s] %s\n", level, tag, message);
  fclose(out);
}

void CoreReportWriteFailure(CoreWriteKind kind, const std::string& path, const std::string& error) {
  if ((int)kind < 0 || (int)kind >= kWriteFailureKindCount) return;
  const WriteFailureKind& row = kWriteFailureKinds[kind];
  CoreLogPrintf(2, "%s falha ao gravar %s: %s", row.tag, path.c_str(), error.c_str());
  if (row.toast_every_time || ClaimDiskErrorToast(kind)) {
    CoreSetToast(Tr(row.toast_pt, row.toast_en), kDiskErrorToastFrames);
  }
}

void CoreShowLoadFailedToast() {
  CoreSetToast(Tr("FALHA AO CARREGAR - VEJA quindral.log", "LOAD FAILED - SEE quindral.log"), kLoadFailedToastFrames);
}

void CoreSetToast(const char* text, int frames) {
  if (!text) return;
  CoreLogPrintf(1, "[TOAST] %s", text);
  CoreLockGuard guard(CoreToastLock());
  snprintf(toast_message, sizeof toast_message, "%s", text);
  toast_expires_ms.exchange(frames > 0 ? ToastNowMs() + (int64_t)frames * 1000 / 60 : 0);
}

const char* CoreGetToast() {
  CoreLockGuard guard(CoreToastLock());
  if (ToastNowMs() >= toast_expires_ms.load()) toast_message[0] = '\0';
  snprintf(toast_readback, sizeof toast_readback, "%s", toast_message);
  return toast_readback;
}

bool CoreIsToastActive() {
  if (ToastNowMs() >= toast_expires_ms.load()) return false;
  CoreLockGuard guard(CoreToastLock());
  return toast_message[0] != '\0';
}

void CoreUpdateToast() {
  // The check runs under the lock so that a toast set meanwhile by another
  // thread is never wiped by the old expiry.
  CoreLockGuard guard(CoreToastLock());
  if (toast_message[0] != '\0' && ToastNowMs() >= toast_expires_ms.load()) toast_message[0] = '\0';
}

// ---- test seams --------------------------------------------------------------

void CoreLogResetForTest() {
  std::lock_guard<std::mutex> guard(s_log_open_lock);
  int fd = f.exchange(-1);
  if (fd >= 0) close(fd);
  s_raw_echo.store(false);
  written.store(0);
  s_cap_line_written.store(false);
  s_echo.store(nullptr);
  s_log_ready.store(false);
  s_toast_clock.store(nullptr);
  ForgetDiskErrorToasts();
  CoreLockGuard toast_guard(CoreToastLock());
  toast_message[0] = '\0';
  toast_expires_ms.store(0);
}

void CoreLogSetEchoStreamForTest(FILE* stream) { s_echo.store(stream); }

void CoreToastSetClockForTest(int64_t (*now_ms)()) { s_toast_clock.store(now_ms); }
