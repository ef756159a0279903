// Runs the external archive tools without a shell: argument vectors through
// posix_spawnp, standard input from "/dev/null", no other descriptor
// inherited, a time limit (and a stop of the calling thread's work) after
// which the child is killed, a cap on the output a listing may print, and
// every child reaped before the call returns. Runs on the calling thread.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
// The waits wake this often to look for a stop request.
constexpr int kStopCheckMs = 50;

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

// Waits up to limit_ms for the child. True with its wait status when it
// ended; false when it was killed for time or for a stop (and reaped) or
// cannot be waited for. A process descriptor wakes the wait the moment the
// child ends, so a quick tool costs no polling delay; without one, short
// growing sleeps. Either way the wait looks for a stop every 50 ms.
bool WaitChild(pid_t pid, int limit_ms, int* status) {
  const int64_t deadline = NowMs() + limit_ms;
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
  int step_ms = 1;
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
      KillAndReap(pid);
      break;
    }
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, (int)std::min<int64_t>(remaining, kStopCheckMs));
    } else {
      const int ms = (int)std::min<int64_t>({remaining, (int64_t)step_ms, 50});
      timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
      step_ms = std::min(step_ms * 2, 50);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return ended;
}

// Starts argv[0] through the search path. out_fd < 0 sends output and error
// to "/dev/null"; otherwise both go to out_fd. -1 when it cannot start.
pid_t SpawnTool(const std::vector<std::string>& argv, int out_fd) {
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
    ok = ok && posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0;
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

bool RunHiddenCommand(const std::vector<std::string>& argv) {
  const pid_t pid = SpawnTool(argv, -1);
  if (pid < 0) return false;
  int status = 0;
  if (!WaitChild(pid, g_extract_limit_ms.load(std::memory_order_relaxed), &status)) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  if (!WaitChild(pid, g_list_wait_ms.load(std::memory_order_relaxed), &status)) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ContentLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return text;
}

std::string ContentLowerExtension(const std::string& path) {
  try {
    return ContentLowerAscii(std::filesystem::path(path).extension().string());
  } catch (...) {
    return "";
  }
}

std::vector<std::string> ContentSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}
