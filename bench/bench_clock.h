// Clocks shared by the benchmark programs.
#pragma once

#include <time.h>

#include <chrono>

inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: a figure that other work on a busy machine
// does not inflate, so rates and ratios stay meaningful there.
inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
