// Helpers shared by every test program: paths of the built artefacts and of
// the per-test temporary working directory that the test main creates.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

// Absolute path of the built test core (a libretro shared library).
std::string TestCorePath();
// Absolute path of the built program.
std::string TestExePath();
// Absolute path of the source tree and of the build tree.
std::string TestSourceDir();
std::string TestBinaryDir();
// The Python that runs the tests' helper scripts: the system's own, which the
// setup installs; "python3" from PATH only where there is none. A python3
// found first on PATH may be a version manager's shim, costing seconds of
// CPU at every start.
std::string TestPython();
// The fresh working directory of the running test (also the current directory).
std::string TestWorkDir();
// Reads a whole file; empty when it cannot be read.
std::string TestReadFile(const std::string& path);
// Writes a whole file, creating parent folders; false on failure.
bool TestWriteFile(const std::string& path, const std::string& data);
// Polls done every step_ms until it holds or wait_ms of wall time have passed
// (the check itself may take a while); false on time-out. Waits for what a
// test is about to check are generous: only a real hang reaches them.
bool TestWaitFor(const std::function<bool()>& done, int wait_ms, int step_ms = 100);
// Runs a command line through /bin/sh as a helper process (support/
// test_process.h), capturing stdout+stderr; returns the exit status.
int TestRunCommand(const std::string& command, std::string* output);

// While alive, every write that would make a file of this process larger than
// `bytes` fails with EFBIG (SIGXFSZ ignored): a disk that fills up mid-write.
class TestFileSizeLimit {
 public:
  explicit TestFileSizeLimit(unsigned long bytes);
  ~TestFileSizeLimit();
  TestFileSizeLimit(const TestFileSizeLimit&) = delete;
  TestFileSizeLimit& operator=(const TestFileSizeLimit&) = delete;

 private:
  unsigned long old_soft_;
  void (*old_handler_)(int);
};

// Sets (or, with a null value, removes) an environment variable while alive;
// the old value comes back afterwards.
class TestScopedEnv {
 public:
  TestScopedEnv(const char* name, const char* value);
  ~TestScopedEnv();
  TestScopedEnv(const TestScopedEnv&) = delete;
  TestScopedEnv& operator=(const TestScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};
// A listening TCP socket on a free port of 127.0.0.1 (close-on-exec); -1 on
// failure. The port goes to *port.
int TestListenLoopback(int* port);
// A port of 127.0.0.1 that nothing listened on a moment ago.
int TestFreeLoopbackPort();
// A socket connected to that port of 127.0.0.1, or -1.
int TestConnectLoopback(int port);
// A UDP socket bound to the port on every interface (0: any free port), or
// -1 (for instance when the port is taken). Use it inside a private network
// namespace (support/net_namespace.h).
int TestBindUdpAnyAddress(int port);
// A UDP port that nothing had bound a moment ago.
int TestFreeUdpPort();

// Waits for a helper process (support/test_process.h) and reaps it; its exit
// status, or -1 when it did not exit normally.
int TestReapChild(pid_t pid);
// Reads a one-line "key=value key=value ..." report file (the self-tests' results).
std::map<std::string, std::string> TestReadKeyValueReport(const std::string& path);
