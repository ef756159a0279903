// The fatal-signal handler and its dump "crash_dump.txt". The handler runs on
// whichever thread faulted, possibly inside malloc or holding a lock, so it
// only reads fixed buffers, formats by hand and writes with write(2). The
// context setter runs on the core and main threads.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "maintenance/crash_reporter.h"
#include "maintenance/maintenance_private.h"
#include "shell/app_info.h"

std::mutex g_crash_context_lock;
std::string g_last_core_name = "Nenhum";
std::string g_last_game_stem = "Nenhum";
std::atomic<bool> g_transient_disabled{false};

// Copies of the context that the handler reads without a lock: the setter
// fills the slot not in use and then publishes its index.
namespace {
struct ContextSlot {
  char core[128];
  char game[256];
};
ContextSlot s_context_slots[2] = {{"Nenhum", "Nenhum"}, {"Nenhum", "Nenhum"}};
std::atomic<int> s_context_index{0};

// The handler sends each frame's text through this pipe and reads it back to
// clean it before it reaches the dump. Made with the handler; both ends
// non-blocking, so a frame longer than the pipe holds is cut, never waited
// for.
int s_frame_pipe[2] = {-1, -1};
}  // namespace

static void CopyBounded(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

void CrashReporterSetLastGameInfo(const char* core, const char* game) {
  const char* c = core && core[0] ? core : "Nenhum";
  const char* g = game && game[0] ? game : "Nenhum";
  std::lock_guard<std::mutex> lock(g_crash_context_lock);
  g_last_core_name = c;
  g_last_game_stem = g;
  const int next = 1 - s_context_index.load();
  CopyBounded(s_context_slots[next].core, sizeof s_context_slots[next].core, c);
  CopyBounded(s_context_slots[next].game, sizeof s_context_slots[next].game, g);
  s_context_index.store(next);
}

void CrashReporterSetTransientDisable(bool flag) {
  if (flag) g_transient_disabled.store(true);
}

size_t FindNoCase(const std::string& text, const std::string& needle, size_t start) {
  if (start > text.size() || text.size() - start < needle.size()) return std::string::npos;
  for (size_t i = start; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && tolower((unsigned char)text[i + k]) == tolower((unsigned char)needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// ---- Async-signal-safe formatting ---------------------------------------------------

namespace {
bool IsControlByte(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

struct Line {
  char buf[512];
  size_t len = 0;
  void Add(const char* s) {
    while (*s && len < sizeof buf) buf[len++] = *s++;
  }
  // An outside text (a game or core name): a line break or other control
  // byte in it would start a line of its own, so each becomes "?".
  void AddOutside(const char* s) {
    for (; *s && len < sizeof buf; ++s) buf[len++] = IsControlByte(*s) ? '?' : *s;
  }
  void AddHex(unsigned long long v, int min_digits) {
    char tmp[32];
    int n = 0;
    do {
      tmp[n++] = "0123456789ABCDEF"[v & 15];
      v >>= 4;
    } while (v);
    while (n < min_digits) tmp[n++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = tmp[--n];
  }
  void AddDec(long long v, int width) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width) tmp[n++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = tmp[--n];
  }
};
}  // namespace

static void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

// "%Y-%m-%d %H:%M:%S UTC" of the real-time clock, by hand (gmtime may lock).
static void AddUtcTime(Line* line) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long long secs = ts.tv_sec;
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  line->AddDec(y, 4);
  line->Add("-");
  line->AddDec(m, 2);
  line->Add("-");
  line->AddDec(d, 2);
  line->Add(" ");
  line->AddDec(rem / 3600, 2);
  line->Add(":");
  line->AddDec(rem / 60 % 60, 2);
  line->Add(":");
  line->AddDec(rem % 60, 2);
  line->Add(" UTC");
}

static const char* FaultTypeText(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (Segmentation Fault)";
    case SIGBUS: return "SIGBUS (Bus Error)";
    case SIGABRT: return "SIGABRT (Abort)";
    case SIGFPE: return "SIGFPE (Arithmetic Exception)";
    case SIGILL: return "SIGILL (Illegal Instruction)";
    default: return "SIGSEGV";
  }
}

// One line per frame as the platform describes it (module path, symbol,
// address). A path is outside text too: a line break in a folder's name would
// start a line of its own, so every control byte but the frame's own final
// line break becomes "?". Frame by frame through the pipe: building the whole
// stack as one text would allocate, and each frame is read back whole before
// the next is written, so the pipe never fills.
static void WriteStackFrames(int fd, void* const* frames, int frame_count) {
  if (s_frame_pipe[0] < 0) return;
  char buf[512];
  for (int i = 0; i < frame_count; ++i) {
    backtrace_symbols_fd(&frames[i], 1, s_frame_pipe[1]);
    bool wrote = false;
    bool held_break = false;  // the last byte read: final only when nothing follows
    for (;;) {
      const ssize_t n = read(s_frame_pipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (held_break) WriteAll(fd, "?", 1);
      size_t len = (size_t)n;
      held_break = buf[len - 1] == '\n';
      if (held_break) --len;
      for (size_t k = 0; k < len; ++k)
        if (IsControlByte(buf[k])) buf[k] = '?';
      WriteAll(fd, buf, len);
      wrote = true;
    }
    if (wrote) WriteAll(fd, "\n", 1);
  }
}

// Writes the log line and, unless this is a test run, the dump.
static void CrashReporterWriteDump(const char* fault_type, unsigned long code, const char* module, unsigned long long fault_addr,
                      void* const* frames, int frame_count) {
  const ContextSlot& ctx = s_context_slots[s_context_index.load() & 1];
  const bool transient = g_transient_disabled.load();
  Line log;
  log.Add("[ERROR] [CRASH-REPORTER] Falha detectada: tipo=");
  log.Add(fault_type ? fault_type : "UNKNOWN");
  log.Add(" codigo=0x");
  log.AddHex(code, 8);
  log.Add(" core=");
  log.AddOutside(ctx.core);
  log.Add(" game=");
  log.AddOutside(ctx.game);
  if (transient) log.Add(" (ignorado para relatorio de crash por modo de teste/selftest)");
  log.Add("\n");
  const int log_fd = open("quindral.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd >= 0) {
    WriteAll(log_fd, log.buf, log.len);
    close(log_fd);
  }
  if (transient) return;
  const int fd = open("crash_dump.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  Line head;
  head.Add("version=" APP_VERSION "\nos=Linux x64\ntimestamp=");
  AddUtcTime(&head);
  head.Add("\ncore=");
  head.AddOutside(ctx.core);
  head.Add("\ngame=");
  head.AddOutside(ctx.game);
  head.Add("\nfault_type=");
  head.Add(fault_type);
  head.Add("\ncode=0x");
  head.AddHex(code, 8);
  head.Add("\nmodule=");
  head.Add(module);
  head.Add("\nfault_addr=0x");
  head.AddHex(fault_addr, 1);
  head.Add("\nstack_trace_begin\n");
  WriteAll(fd, head.buf, head.len);
  WriteStackFrames(fd, frames, frame_count);
  WriteAll(fd, "\nstack_trace_end\n", 17);
  close(fd);
}

static void FatalSignalHandler(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  void* frames[64];
  const int count = backtrace(frames, 64);
  // Only a fault carries an address; a signal sent by a process (abort) does not.
  const unsigned long long addr = info && info->si_code > 0 ? (unsigned long long)(uintptr_t)info->si_addr : 0;
  CrashReporterWriteDump(FaultTypeText(sig), (unsigned long)sig, "Quindral", addr, frames, count);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  raise(sig);
}

// ---- Alternate signal stacks ----------------------------------------------------------

namespace {
// Frees the thread's alternate stack when the thread ends.
struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off;
    memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};
thread_local AltStack t_alt_stack;
}  // namespace

void CrashReporterInstallThreadStack() {
  if (t_alt_stack.base) return;
  // Room for backtrace and its unwinder besides the handler's buffers.
  const size_t size = 256 * 1024;
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = base;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(base, size);
    return;
  }
  t_alt_stack.base = base;
  t_alt_stack.size = size;
}

void CrashReporterInit() {
  LoadDiagnosticsSettings();
  // backtrace loads the unwinder on its first call, which allocates: do that
  // now, not inside the handler.
  void* warm[2];
  backtrace(warm, 2);
  if (s_frame_pipe[0] < 0 && pipe2(s_frame_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    s_frame_pipe[0] = -1;
    s_frame_pipe[1] = -1;
  }
  CrashReporterInstallThreadStack();
  static const int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
  for (int sig : kSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = FatalSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
  }
}
