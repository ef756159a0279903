// Helper processes of the tests: starting them, the table of those alive, the
// watchdog that outlives this process, and their end with their test (see
// test_process.h). The table is shared by every thread under its lock; the
// forks of helpers started off the main thread run on one spawner thread.
#include "support/test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

struct Helper {
  std::string name;
  bool of_test = false;  // started while a test ran: ends with that test
};

// Never destroyed: atexit handlers and late threads still reach it.
struct Table {
  std::mutex lock;
  std::map<pid_t, Helper> helpers;
  bool in_test = false;
  pid_t owner = 0;        // the process the helpers belong to (a fork of it owns none)
  int watchdog_fd = -1;   // our end of the watchdog's socket; -1 before the first helper
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// The watchdog: a shell that reads "+pid" and "-pid" lines (helper groups
// born and reaped) and, once every copy of this process has closed its end
// of the socket (exited, crashed or killed), kills the groups still listed.
// It ignores the signals a terminal or a time-out sends to a whole session.
const char kWatchdogScript[] =
    "trap '' INT TERM HUP\n"
    "groups=' '\n"
    "while read -r line; do\n"
    "  case $line in\n"
    "    +*) groups=\"$groups${line#+} \" ;;\n"
    "    -*) p=${line#-}\n"
    "        case $groups in *\" $p \"*) groups=\"${groups%% $p *} ${groups#* $p }\" ;; esac ;;\n"
    "  esac\n"
    "done\n"
    "for p in $groups; do kill -s KILL -- \"-$p\" 2>/dev/null; done\n";

void TellWatchdog(int fd, char sign, pid_t pid) {
  if (fd < 0) return;
  char line[32];
  const int n = snprintf(line, sizeof line, "%c%d\n", sign, (int)pid);
  (void)!send(fd, line, (size_t)n, MSG_NOSIGNAL);
}

// Everything a child needs, made before the fork: after it only system
// calls run, since the other threads' locks stay taken in the child.
struct Prepared {
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
  std::string file;  // what execve runs; empty: look argv[0] up in PATH
  std::string cwd;
  int in_fd = -1, out_fd = -1;
  bool close_in = false, close_out = false;
  std::function<bool()> before_exec;
};

bool Prepare(const TestProcessSpec& spec, Prepared* p) {
  if (spec.argv.empty()) return false;
  p->argv_text = spec.argv;
  for (std::string& a : p->argv_text) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) {
    const size_t name_length = strcspn(*e, "=");
    bool changed = false;
    for (const auto& kv : spec.env)
      changed |= kv.first.size() == name_length && strncmp(*e, kv.first.c_str(), name_length) == 0;
    if (!changed) p->env_text.emplace_back(*e);
  }
  // The last change of a name wins.
  for (size_t i = 0; i < spec.env.size(); ++i) {
    bool later = false;
    for (size_t k = i + 1; k < spec.env.size(); ++k) later |= spec.env[k].first == spec.env[i].first;
    if (!later && !spec.env[i].second.empty()) p->env_text.push_back(spec.env[i].first + "=" + spec.env[i].second);
  }
  for (std::string& e : p->env_text) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);
  if (!spec.exec_path.empty()) p->file = spec.exec_path;
  else if (spec.argv[0].find('/') != std::string::npos) p->file = spec.argv[0];
  p->cwd = spec.cwd;
  p->before_exec = spec.before_exec;
  p->in_fd = spec.input_fd;
  if (p->in_fd < 0) {
    p->in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    p->close_in = true;
  }
  if (!spec.output_path.empty()) {
    p->out_fd = open(spec.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    p->close_out = true;
  } else if (spec.output_fd >= 0 || spec.output_fd == kTestProcessInheritOutput) {
    p->out_fd = spec.output_fd;
  } else {
    p->out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    p->close_out = true;
  }
  return p->in_fd >= 0 && p->out_fd != -1;
}

void Release(Prepared* p) {
  if (p->close_in && p->in_fd >= 0) close(p->in_fd);
  if (p->close_out && p->out_fd >= 0) close(p->out_fd);
}

// In the child: a group of its own, death with the parent, clean signals,
// the descriptors, then the program. Never returns.
[[noreturn]] void BecomeChild(const Prepared& p, pid_t parent, bool dies_with_parent) {
  setpgid(0, 0);
  if (dies_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (getppid() != parent) _exit(118);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (!p.cwd.empty() && chdir(p.cwd.c_str()) != 0) _exit(120);
  if (dup2(p.in_fd, 0) < 0) _exit(121);
  if (p.out_fd != kTestProcessInheritOutput && (dup2(p.out_fd, 1) < 0 || dup2(p.out_fd, 2) < 0)) _exit(121);
  if (p.before_exec && !p.before_exec()) _exit(119);
  syscall(SYS_close_range, 3u, ~0u, 0u);
  if (!p.file.empty()) execve(p.file.c_str(), p.argv.data(), p.envp.data());
  else execvpe(p.argv[0], p.argv.data(), p.envp.data());
  _exit(127);
}

void EndAtExit() {
  if (TheTable().owner == getpid()) TestEndAllProcesses();
}

void StartWatchdogLocked(Table& t) {
  if (t.watchdog_fd >= 0 && t.owner == getpid()) return;
  if (t.watchdog_fd >= 0) close(t.watchdog_fd);  // a fork's copy of its parent's
  t.watchdog_fd = -1;
  t.owner = getpid();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  TestProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", kWatchdogScript, "quindral-test-watchdog"};
  spec.input_fd = pair[1];
  Prepared p;
  pid_t pid = -1;
  if (Prepare(spec, &p)) {
    pid = fork();
    // Not dying with us: its work starts when we are gone.
    if (pid == 0) BecomeChild(p, 0, false);
  }
  Release(&p);
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return;
  }
  t.watchdog_fd = pair[0];
  static const bool ends_at_exit = atexit(EndAtExit) == 0;
  (void)ends_at_exit;
}

pid_t ForkAndRegister(const Prepared& p, const std::string& name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  StartWatchdogLocked(t);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) BecomeChild(p, parent, true);
  if (pid < 0) return -1;
  setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  t.helpers[pid] = Helper{name, t.in_test};
  TellWatchdog(t.watchdog_fd, '+', pid);
  return pid;
}

// ---- The spawner thread ----------------------------------------------------------
// The parent-death signal fires when the thread that forked ends: helpers
// asked for by short-lived threads are forked here instead.

struct SpawnRequest {
  const Prepared* prepared;
  const std::string* name;
  pid_t pid = -1;
  bool done = false;
};

struct Spawner {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<SpawnRequest*> requests;
  bool started = false;
};

Spawner& TheSpawner() {
  static Spawner* s = new Spawner;  // never destroyed: its thread never ends
  return *s;
}

void SpawnerLoop() {
  Spawner& s = TheSpawner();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.requests.empty(); });
    SpawnRequest* r = s.requests.front();
    s.requests.pop_front();
    lock.unlock();
    const pid_t pid = ForkAndRegister(*r->prepared, *r->name);
    lock.lock();
    r->pid = pid;
    r->done = true;
    s.wake.notify_all();
  }
}

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

pid_t ForkOnLongLivedThread(const Prepared& p, const std::string& name) {
  if (OnMainThread()) return ForkAndRegister(p, name);
  Spawner& s = TheSpawner();
  SpawnRequest request{&p, &name};
  std::unique_lock<std::mutex> lock(s.lock);
  if (!s.started) {
    std::thread(SpawnerLoop).detach();
    s.started = true;
  }
  s.requests.push_back(&request);
  s.wake.notify_all();
  s.wake.wait(lock, [&] { return request.done; });
  return request.pid;
}

// 1: our child has ended (still unreaped); 0: it runs; -1: no child of ours.
int Exited(pid_t pid) {
  siginfo_t info = {};
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == EINTR ? 0 : -1;
  return info.si_pid == pid ? 1 : 0;
}

// Kills the group of a helper that is still our child (so its id cannot have
// been handed to another process), reaps it and forgets it. One that a test
// reaped behind our back is only forgotten.
void FinishLocked(Table& t, pid_t pid, int* wait_status, struct rusage* usage, bool kill_leader) {
  if (Exited(pid) >= 0) {
    if (kill_leader) kill(pid, SIGKILL);
    kill(-pid, SIGKILL);
    int status = 0;
    struct rusage use = {};
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    if (wait_status) *wait_status = status;
    if (usage) *usage = use;
  }
  t.helpers.erase(pid);
  TellWatchdog(t.watchdog_fd, '-', pid);
}

// Waits until the child has ended (left unreaped), at most timeout_ms
// (negative: no limit). A pidfd wakes the wait at once; without one the
// child is looked at every few milliseconds.
bool WaitForExit(pid_t pid, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  for (;;) {
    if (Exited(pid) != 0) break;
    int wait_ms = 10;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      wait_ms = (int)std::min<long long>(left, pidfd >= 0 ? 1000 : 10);
    } else if (pidfd >= 0) {
      wait_ms = 1000;
    }
    if (pidfd >= 0) {
      pollfd pfd = {pidfd, POLLIN, 0};
      poll(&pfd, 1, wait_ms);
    } else {
      usleep((useconds_t)wait_ms * 1000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return Exited(pid) == 1;
}

}  // namespace

pid_t TestStartProcess(const TestProcessSpec& spec) {
  Prepared p;
  pid_t pid = -1;
  if (Prepare(spec, &p)) pid = ForkOnLongLivedThread(p, spec.argv[0]);
  Release(&p);
  return pid;
}

pid_t TestForkProcess() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  StartWatchdogLocked(t);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(118);
    return 0;
  }
  if (pid < 0) return -1;
  setpgid(pid, pid);
  t.helpers[pid] = Helper{"a fork of this test program", t.in_test};
  TellWatchdog(t.watchdog_fd, '+', pid);
  return pid;
}

bool TestWaitProcess(pid_t pid, int timeout_ms, int* wait_status, struct rusage* usage) {
  if (pid <= 0) return false;
  if (!WaitForExit(pid, timeout_ms)) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  if (t.helpers.count(pid)) {
    FinishLocked(t, pid, wait_status, usage, false);
    return true;
  }
  // Not one of ours (started elsewhere): reaped all the same.
  int status = 0;
  struct rusage use = {};
  if (wait4(pid, &status, 0, &use) != pid) return false;
  if (wait_status) *wait_status = status;
  if (usage) *usage = use;
  return true;
}

void TestKillProcess(pid_t pid) {
  if (pid <= 0) return;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  if (t.helpers.count(pid)) {
    FinishLocked(t, pid, nullptr, nullptr, true);
    return;
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int TestExitCode(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

void TestBeginProcessesOfTest() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  t.in_test = true;
}

int TestEndProcessesOfTest() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  t.in_test = false;
  int running = 0;
  std::vector<pid_t> ended;
  for (const auto& h : t.helpers)
    if (h.second.of_test) ended.push_back(h.first);
  for (pid_t pid : ended) {
    if (Exited(pid) == 0) {
      ++running;
      fprintf(stderr, "[test helper] %s (pid %d) was still running when its test ended: killed\n",
              t.helpers[pid].name.c_str(), (int)pid);
    }
    FinishLocked(t, pid, nullptr, nullptr, true);
  }
  return running;
}

void TestEndAllProcesses() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  if (t.owner != 0 && t.owner != getpid()) return;
  std::vector<pid_t> all;
  for (const auto& h : t.helpers) all.push_back(h.first);
  for (pid_t pid : all) FinishLocked(t, pid, nullptr, nullptr, true);
}
