// Runs the external archive tools without a shell: argument vectors through
// posix_spawnp, standard input from "/dev/null", no other descriptor
// inherited, a time limit (and a stop of the calling thread's work) after
// which the child is killed, a cap on the output a listing may print, a
// watch on what an unpacking writes, and every child reaped before the call
// returns. Runs on the calling thread.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "content/content_private.h"

extern char** environ;

namespace {

constexpr int kDefaultExtractMs = 600000;
constexpr int kDefaultListWaitMs = 30000;
constexpr int kDefaultListReadMs = 120000;
// The waits wake this often to look for a stop request (and to measure what
// a watched unpacking wrote).
constexpr int kStopCheckMs = 50;
// A measure of a watched folder that took this long waits at least this many
// times as long before the next one.
constexpr int kWatchSpacing = 20;
// The end of what an unpacking tool printed, kept for the log line of its
// failure.
constexpr size_t kOutputTailBytes = 4096;

// Written by tests before any tool runs; relaxed is enough.
std::atomic<int> g_extract_limit_ms{kDefaultExtractMs};
std::atomic<int> g_list_wait_ms{kDefaultListWaitMs};
std::atomic<int> g_list_read_ms{kDefaultListReadMs};
// Asked by the waits on whichever thread runs a tool; set once by the caller
// that may stop a long unpacking (the core host).
std::atomic<bool (*)()> g_stop_check{nullptr};

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Which limit of the watch the destination has passed; empty while it keeps
// them all.
std::string WatchLimitPassed(const ArchiveUnpackWatch& watch) {
  const uint64_t now = FolderBytes(watch.destination);
  const uint64_t written = now > watch.base_bytes ? now - watch.base_bytes : 0;
  struct statvfs st;
  const bool free_known = statvfs(watch.destination.c_str(), &st) == 0;
  const uint64_t free_bytes = free_known ? (uint64_t)st.f_bavail * (uint64_t)st.f_frsize : 0;
  return ArchiveUnpackLimitPassed(watch.destination, watch.declared_bytes, written, free_known, free_bytes);
}

// What a wait watches besides the child and the clock.
struct WaitExtras {
  int out_fd = -1;            // the child's output, kept in *tail as it comes
  std::string* tail = nullptr;
  const ArchiveUnpackWatch* watch = nullptr;
  std::string* limit_passed = nullptr;  // set when the watch ended the child
  bool stopped = false;                 // out: killed for a stop request
  bool timed_out = false;               // out: killed at the time limit
};

// Appends what fd has to give to the end kept in *tail; false once it is at
// its end (or broken).
bool DrainIntoTail(int fd, std::string* tail) {
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  tail->append(chunk, (size_t)n);
  if (tail->size() > kOutputTailBytes) tail->erase(0, tail->size() - kOutputTailBytes);
  return true;
}

// Waits up to limit_ms for the child. True with its wait status when it
// ended; false when it was killed for time, for a stop or for what it wrote
// (and reaped) or cannot be waited for. A process descriptor wakes the wait
// the moment the child ends, so a quick tool costs no polling delay; without
// one, short growing sleeps. Either way the wait looks for a stop every
// 50 ms, and a watched unpacking is measured as often, unless measuring its
// folder takes long: then the next measure waits kWatchSpacing times as
// long, so a folder of many files costs the waiting thread a small share of
// one core. A watched child that ended is measured once more, so a tool
// quicker than the first measure keeps the limits too.
bool WaitChild(pid_t pid, int limit_ms, int* status, WaitExtras* extras) {
  WaitExtras none;
  WaitExtras& x = extras ? *extras : none;
  const int64_t deadline = NowMs() + limit_ms;
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
  int step_ms = 1;
  int64_t next_measure = NowMs() + kStopCheckMs;
  bool ended = false;
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const int64_t remaining = deadline - NowMs();
    if (remaining <= 0 || ArchiveStopRequested()) {
      x.timed_out = remaining <= 0;
      x.stopped = !x.timed_out;
      KillAndReap(pid);
      break;
    }
    if (x.watch && NowMs() >= next_measure) {
      const int64_t began = NowMs();
      std::string passed = WatchLimitPassed(*x.watch);
      if (!passed.empty()) {
        KillAndReap(pid);
        if (x.limit_passed) *x.limit_passed = std::move(passed);
        break;
      }
      const int64_t took = NowMs() - began;
      next_measure = NowMs() + std::max<int64_t>(kStopCheckMs, took * kWatchSpacing);
    }
    int wait_ms = (int)std::min<int64_t>(remaining, kStopCheckMs);
    if (x.watch) wait_ms = (int)std::max<int64_t>(1, std::min<int64_t>(wait_ms, next_measure - NowMs()));
    pollfd p[2];
    int n = 0;
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    else wait_ms = std::min(wait_ms, step_ms);
    if (x.out_fd >= 0) p[n++] = {x.out_fd, POLLIN, 0};
    if (n > 0) {
      if (poll(p, (nfds_t)n, wait_ms) > 0 && x.out_fd >= 0 && p[n - 1].revents != 0 && !DrainIntoTail(x.out_fd, x.tail))
        x.out_fd = -1;  // its end: only the child is waited for now
    } else {
      timespec ts = {wait_ms / 1000, (long)(wait_ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    if (pidfd < 0) step_ms = std::min(step_ms * 2, 50);
  }
  if (pidfd >= 0) close(pidfd);
  if (ended && x.watch) {
    std::string passed = WatchLimitPassed(*x.watch);
    if (!passed.empty()) {
      if (x.limit_passed) *x.limit_passed = std::move(passed);
      return false;
    }
  }
  return ended;
}

// Starts argv[0] through the search path. out_fd < 0 sends output and error
// to "/dev/null"; otherwise both go to out_fd, or with errors_only only the
// error stream (the output going to "/dev/null"). -1 when it cannot start.
pid_t SpawnTool(const std::vector<std::string>& argv, int out_fd, bool errors_only = false) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  if (out_fd < 0) {
    ok = ok && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  } else {
    if (errors_only) ok = ok && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
    else ok = ok && posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0;
    ok = ok && posix_spawn_file_actions_adddup2(&actions, out_fd, 2) == 0;
  }
  // Descriptors other subsystems or libraries opened without close-on-exec
  // must not leak into the tool.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  pid_t pid = -1;
  if (ok && posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return ok ? pid : -1;
}

}  // namespace

bool ArchiveStopRequested() {
  bool (*check)() = g_stop_check.load();
  return check && check();
}

void ArchiveSetStopCheck(bool (*stop_requested)()) { g_stop_check.store(stop_requested); }

void ArchiveSetTimeLimitsForTest(int extract_ms, int list_wait_ms, int list_read_ms) {
  g_extract_limit_ms.store(extract_ms > 0 ? extract_ms : kDefaultExtractMs);
  g_list_wait_ms.store(list_wait_ms > 0 ? list_wait_ms : kDefaultListWaitMs);
  g_list_read_ms.store(list_read_ms > 0 ? list_read_ms : kDefaultListReadMs);
}

bool RunHiddenCommand(const std::vector<std::string>& argv, const ArchiveUnpackWatch* watch, ArchiveToolRun* run) {
  ArchiveToolRun ignored;
  ArchiveToolRun& out = run ? *run : ignored;
  out = ArchiveToolRun();
  // The tools say why they fail on their error stream, which goes to a pipe
  // of which only the end is kept; the list of files they print as they go
  // goes to "/dev/null".
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.failure = "sem pipe: " + std::string(strerror(errno));
    return false;
  }
  const pid_t pid = SpawnTool(argv, fds[1], true);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    out.failure = "nao pode ser iniciado";
    return false;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  WaitExtras extras;
  extras.out_fd = fds[0];
  extras.tail = &out.output_tail;
  extras.watch = watch;
  extras.limit_passed = &out.limit_passed;
  int status = 0;
  const bool ended = WaitChild(pid, g_extract_limit_ms.load(std::memory_order_relaxed), &status, &extras);
  // What is still in the pipe once the tool ended (its last words); a child
  // it left behind holding the pipe open does not hold this up.
  if (extras.out_fd >= 0) {
    while (DrainIntoTail(fds[0], &out.output_tail)) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
    }
  }
  close(fds[0]);
  out.stopped = extras.stopped;
  if (!out.limit_passed.empty()) {
    out.failure = "interrompido: " + out.limit_passed;
  } else if (extras.stopped) {
    out.failure = "parado a pedido";
  } else if (extras.timed_out) {
    out.failure = "passou do tempo limite";
  } else if (!ended) {
    out.failure = "espera falhou";
  } else if (WIFSIGNALED(status)) {
    out.failure = "terminou pelo sinal " + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.failure = "saiu com status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  } else {
    out.ok = true;
  }
  return out.ok;
}

int RunHiddenCommandCaptureOutput(const std::vector<std::string>& argv, std::string& output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = SpawnTool(argv, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // The reading is bounded too: a tool (or a child it left behind) that keeps
  // the pipe open without writing must not hang a game load, and a listing
  // of a million entries must not fill the memory.
  const int64_t deadline = NowMs() + g_list_read_ms.load(std::memory_order_relaxed);
  const size_t start_size = output.size();
  int cut = 0;  // why the reading ended early: -1 time or stop, kToolOutputTooLarge
  char chunk[4096];
  for (;;) {
    const int64_t remaining = deadline - NowMs();
    if (remaining <= 0 || ArchiveStopRequested()) {
      cut = -1;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, (int)std::min<int64_t>(remaining, kStopCheckMs));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    if (output.size() - start_size + (size_t)n > kArchiveMaxListingBytes) {
      cut = kToolOutputTooLarge;
      break;
    }
    output.append(chunk, (size_t)n);
  }
  close(fds[0]);
  if (cut != 0) {
    KillAndReap(pid);
    return cut;
  }
  int status = 0;
  if (!WaitChild(pid, g_list_wait_ms.load(std::memory_order_relaxed), &status, nullptr)) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Walked a folder at a time through its descriptor, so a file costs one
// fstatat and no path lookup: the watch walks a folder of many files every
// few hundred milliseconds. What could be read counts, when part of it
// cannot; a folder given as a link is not entered, and the walk ends after
// more folders than an archive may hold entries, however the tool moves
// folders meanwhile.
uint64_t FolderBytes(const std::string& folder) {
  uint64_t total = 0;
  std::vector<std::string> todo = {folder};
  for (uint64_t folders = 0; !todo.empty() && folders <= kArchiveMaxEntries; ++folders) {
    const std::string dir = std::move(todo.back());
    todo.pop_back();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* d = fdopendir(fd);
    if (!d) {
      close(fd);
      continue;
    }
    while (const dirent* e = readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (e->d_type == DT_DIR) {
        todo.push_back(dir + "/" + name);
        continue;
      }
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += (uint64_t)st.st_size;
      else if (S_ISDIR(st.st_mode)) todo.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return total;
}
