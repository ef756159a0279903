// What the core thread does while a game plays, seen from the frame hook the
// core host calls on that thread after every frame: the time between frames
// and the thread's own CPU time. Shared by the benchmark programs.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/core_private.h"

struct BenchCoreThreadSample {
  int64_t wall_ns;
  int64_t cpu_ns;
};

// Filled by the hook on the core thread while s_bench_core_recording is set;
// read by the main thread once recording has stopped.
inline std::vector<BenchCoreThreadSample> s_bench_core_samples;
inline std::atomic<bool> s_bench_core_recording{false};
inline std::atomic<size_t> s_bench_core_count{0};

inline int64_t BenchClockNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline void BenchCoreThreadHook() {
  if (!s_bench_core_recording.load(std::memory_order_acquire)) return;
  const size_t n = s_bench_core_count.load(std::memory_order_relaxed);
  if (n >= s_bench_core_samples.size()) return;
  s_bench_core_samples[n] = {BenchClockNs(CLOCK_MONOTONIC), BenchClockNs(CLOCK_THREAD_CPUTIME_ID)};
  s_bench_core_count.store(n + 1, std::memory_order_release);
}

// Installs the hook with room for max_frames; call before the game starts.
inline void BenchCoreThreadInstall(size_t max_frames) {
  s_bench_core_samples.assign(max_frames, BenchCoreThreadSample{0, 0});
  CoreSetFrameHookForTest(BenchCoreThreadHook);
}

inline void BenchCoreThreadStart() {
  s_bench_core_count.store(0);
  s_bench_core_recording.store(true, std::memory_order_release);
}

struct BenchCoreThreadFigures {
  size_t frames = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;  // time between frames
  double cpu_per_second = 0;                  // core thread CPU seconds per second
};

inline BenchCoreThreadFigures BenchCoreThreadStop() {
  s_bench_core_recording.store(false, std::memory_order_release);
  BenchCoreThreadFigures f;
  const size_t n = s_bench_core_count.load(std::memory_order_acquire);
  if (n < 3) return f;
  std::vector<double> gaps;
  for (size_t i = 1; i < n; ++i)
    gaps.push_back((double)(s_bench_core_samples[i].wall_ns - s_bench_core_samples[i - 1].wall_ns) / 1e6);
  std::sort(gaps.begin(), gaps.end());
  f.frames = n;
  f.p50_ms = gaps[gaps.size() / 2];
  f.p99_ms = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
  f.max_ms = gaps.back();
  const double wall = (double)(s_bench_core_samples[n - 1].wall_ns - s_bench_core_samples[0].wall_ns);
  const double cpu = (double)(s_bench_core_samples[n - 1].cpu_ns - s_bench_core_samples[0].cpu_ns);
  f.cpu_per_second = wall > 0 ? cpu / wall : 0;
  return f;
}
