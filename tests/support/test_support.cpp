// Paths and small file helpers for the tests.
#include "support/test_support.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/test_process.h"

// Gives the tests their build paths, whole-file reads and writes, polling, shell commands,
// temporary process-wide settings and IPv4 sockets. Failures come back as plain values such as an
// empty string, false, -1 or port 0, so a caller has to check them. Commands start through
// TestStartProcess and are reaped through TestWaitProcess. The file-size limit and environment
// guards change state shared by the whole process, so nested guards must end in reverse order.
std::string TestCorePath() { return QUINDRAL_TESTCORE_PATH; }
std::string TestExePath() { return QUINDRAL_EXE_PATH; }
std::string TestSourceDir() { return QUINDRAL_SOURCE_DIR; }
std::string TestBinaryDir() { return QUINDRAL_BINARY_DIR; }
std::string TestPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string TestWorkDir() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return std::string();
  return buf;
}

std::string TestReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one both give an empty string, so callers cannot tell them apart.
  if (!in) return std::string();
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TestWriteFile(const std::string& path, const std::string& data) {
  std::error_code ec;
  std::filesystem::path p(path);
  // An error left in ec is not checked here: if the folder is still missing, the open below fails
  // and returns false.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), (std::streamsize)data.size());
  // Closing flushes the buffered bytes, so a full disk or a size limit may show up only here; the
  // stream state is therefore tested afterwards.
  out.close();
  return !out.fail();
}

bool TestWaitFor(const std::function<bool()>& done, int wait_ms, int step_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The condition is tested before the clock, so it runs at least once, even with a wait of 0.
  // With 250 ms and steps of 100, checks fall near 0, 100, 200 and 300 ms, and the last can still
  // succeed.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return true;
}

int TestRunCommand(const std::string& command, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  TestProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.output_fd = fds[1];
  const pid_t pid = TestStartProcess(spec);
  // The parent's write end must go before reading, or the loop below would never see end of file.
  // Output is drained before the wait, because a child blocked on a full pipe could not exit.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || !TestWaitProcess(pid, -1, &status)) return -1;
  if (output) *output = out;
  return TestExitCode(status);
}

TestFileSizeLimit::TestFileSizeLimit(unsigned long bytes) {
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error
  // instead.
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  old_soft_ = limit.rlim_cur;
  // Only the soft limit moves, since an unprivileged process could not raise a lowered hard limit
  // again.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TestFileSizeLimit::~TestFileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, old_handler_);
}

TestScopedEnv::TestScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // Copied before the change below, which may invalidate the pointer from getenv. had_ keeps a
  // variable set to empty apart from one not set.
  if (old) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

TestScopedEnv::~TestScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

int TestListenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // sin_port is still 0, so bind picks a free port and getsockname reads back which one.
  if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 4) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

int TestFreeLoopbackPort() {
  int port = 0;
  const int fd = TestListenLoopback(&port);
  if (fd >= 0) close(fd);
  // Still 0 when no socket could be opened, as the port is written only on success.
  return port;
}

int TestConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int TestBindUdpAnyAddress(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int TestFreeUdpPort() {
  const int fd = TestBindUdpAnyAddress(0);
  if (fd < 0) return 0;
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  getsockname(fd, (sockaddr*)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

int TestReapChild(pid_t pid) {
  int status = 0;
  return TestWaitProcess(pid, -1, &status) ? TestExitCode(status) : -1;
}

std::map<std::string, std::string> TestReadKeyValueReport(const std::string& path) {
  std::map<std::string, std::string> kv;
  std::istringstream in(TestReadFile(path));
  std::string pair;
  while (in >> pair) {
    const size_t eq = pair.find('=');
    // Splits at the first '=': "a=1 b=x=y junk" gives a → "1" and b → "x=y", and drops junk. A
    // repeated key keeps its last value.
    if (eq != std::string::npos) kv[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return kv;
}
