// Helper processes of the tests: fake servers, copies of the program, tools,
// a second copy of a test program. Start every one through here, never with a
// bare fork/exec: a helper started here ends when the test that started it
// ends, however that test ends.
//   - It dies with this process (parent-death signal SIGKILL): a test program
//     ended by a sanitizer, a crash or ctest's time-out takes it along, so it
//     never keeps ctest's output pipe open behind a finished test.
//   - It leads a process group of its own. Waiting for it or killing it here
//     also kills whatever it left running in that group, and a watchdog
//     process kills the groups still alive once this process is gone.
//   - One still running when its test ends is killed then (the test main
//     calls TestEndProcessesOfTest), with a line on standard error.
// Any thread may start a helper; the fork then happens on a thread that lives
// as long as the process, since the parent-death signal follows the thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct rusage;

// Where a helper's standard output and error go when output_fd says so.
inline constexpr int kTestProcessInheritOutput = -2;

struct TestProcessSpec {
  // The program and its arguments; an argv[0] without '/' is looked up in PATH.
  std::vector<std::string> argv;
  // The file run instead of argv[0] ("/proc/self/exe": this test program).
  std::string exec_path;
  // Its working folder; empty: this process's.
  std::string cwd;
  // Changes to this process's environment: each pair sets a variable, or
  // removes it when the value is empty; the last pair of a name wins.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output and error: into this file (created or emptied), else
  // into output_fd (kTestProcessInheritOutput: this process's own), else to
  // /dev/null.
  std::string output_path;
  int output_fd = -1;
  // Standard input: input_fd, else /dev/null.
  int input_fd = -1;
  // Runs in the child just before the program starts (one thread only: no
  // locks, no allocation); false ends the child with status 119.
  std::function<bool()> before_exec;
};

// Starts the helper; its pid, or -1 when it could not be started.
pid_t TestStartProcess(const TestProcessSpec& spec);
// fork() for a child that runs test code and ends with _exit (a crash on
// purpose, a restart): 0 in the child, its pid here, -1 on failure. The
// child is a helper like the others. Call it from the test's own thread.
pid_t TestForkProcess();
// Waits up to timeout_ms (negative: as long as it takes) for a helper to
// end; then reaps it and kills what it left in its group. True when it
// ended: *wait_status gets its waitpid status, *usage its resource use.
bool TestWaitProcess(pid_t pid, int timeout_ms, int* wait_status = nullptr, struct rusage* usage = nullptr);
// Kills a helper and its group and reaps it; nothing for pid <= 0.
void TestKillProcess(pid_t pid);
// The exit code in a waitpid status; -1 when the process died of a signal.
int TestExitCode(int wait_status);

// ---- For the test main -------------------------------------------------------
// A test starts: helpers started from now on belong to it.
void TestBeginProcessesOfTest();
// The test ended: its helpers still alive are killed and reaped, each named on
// standard error; the number that were still running.
int TestEndProcessesOfTest();
// Every helper left (the end of the program).
void TestEndAllProcesses();
