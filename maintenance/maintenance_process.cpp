// Child processes of the updater and the crash reporter ("curl",
// "sha256sum"): always an argument list, never a shell; no descriptor of the
// program leaks into them. Stateless; any thread.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "maintenance/maintenance_private.h"
#include "maintenance/maintenance_process.h"

// MaintSpawn sets up the pipes and stream redirections, starts the child and hands back its id
// and, when asked, the read end of its output. The caller then drains that end with MaintReadAll,
// closes it itself and reaps the child with MaintWait; draining comes first, since a child that
// fills the pipe blocks until it is read. MaintUrlAllowed and MaintCurlBaseArgs consult the same
// test switch, one for the starting URL and the other for curl's own protocol lists.
extern char** environ;

pid_t MaintSpawn(const std::vector<std::string>& args, const std::string* stdin_text, int* out_fd,
                 bool share_streams) {
  if (args.empty()) return -1;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps both ends out of children that other threads start meanwhile; the
  // duplicate made on descriptor 0 or 1 does not carry the flag, so this child keeps it.
  if (stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (out_fd && pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (stdin_text) {
      close(in_pipe[0]);
      close(in_pipe[1]);
    }
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  bool ok = true;
  if (stdin_text) ok = ok && posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0) == 0;
  else ok = ok && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  if (out_fd) ok = ok && posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) == 0;
  else if (!share_streams) ok = ok && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
  if (!share_streams) ok = ok && posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  // Libraries may open descriptors without close-on-exec; none is inherited.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // These pointers borrow the strings in args, which outlive the spawn call; the list must end in
  // a null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (ok && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_text) {
    close(in_pipe[0]);
    if (pid > 0) {
      // Small texts only (a header or two): they fit the pipe's buffer.
      const char* p = stdin_text->data();
      size_t left = stdin_text->size();
      while (left > 0) {
        const ssize_t n = write(in_pipe[1], p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= (size_t)n;
      }
    }
    // Closing the write end is what gives the child its end of input.
    close(in_pipe[1]);
  }
  if (out_fd) {
    // While the parent held this write end, MaintReadAll would never see the end of the output.
    close(out_pipe[1]);
    if (pid > 0) *out_fd = out_pipe[0];
    else close(out_pipe[0]);
  }
  return pid;
}

int MaintWait(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal gives -1 too, so 0 alone means success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MaintReadAll(int fd, std::string* out, size_t limit) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // The chunk that would pass the limit is dropped whole: with limit 10000 and full reads, 8192
    // bytes are kept and the third read returns false.
    if (out->size() + (size_t)n > limit) return false;
    out->append(buf, (size_t)n);
  }
}

// Test-only: lets curl speak plain http to 127.0.0.1 (never anything else).
static bool HttpLoopbackAllowed() {
  const char* v = getenv("QUINDRAL_TEST_ALLOW_HTTP_LOOPBACK");
  return v && strcmp(v, "1") == 0;
}

bool MaintUrlAllowed(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return true;
  // The colon in the prefix demands an explicit port and rejects longer host names such as
  // "127.0.0.1.example".
  return HttpLoopbackAllowed() && url.rfind("http://127.0.0.1:", 0) == 0;
}

std::vector<std::string> MaintCurlBaseArgs(int max_seconds) {
  const char* proto = HttpLoopbackAllowed() ? "=https,http" : "=https";
  // "--fail" turns an HTTP error status into a non-zero exit, which MaintWait then reports.
  return {"curl", "-sL", "--fail", "--proto", proto, "--proto-redir", proto, "--connect-timeout", "15",
          "--speed-limit", "1", "--speed-time", "60", "--max-time", std::to_string(max_seconds)};
}
