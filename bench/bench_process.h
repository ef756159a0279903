// Small helpers of the benchmarks that run external tools: a tool run to its
// end with its output thrown away, and the median of a series of timings.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

// Runs argv[0] (found through PATH) with standard output and error on
// "/dev/null" and waits for it; true when it exits with status 0.
inline bool BenchRunQuiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
  pid_t pid;
  const bool started = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double BenchMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
