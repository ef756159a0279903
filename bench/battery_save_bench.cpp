// Cost of the battery save's periodic check on the core thread, every 10 s of
// play: the hash of the save RAM (every check) and the copy handed to the
// writer (only when it changed), beside the write itself (WriteFileAtomic
// with its fsync), which the writer thread does and the core thread no
// longer waits for. Save RAM sizes from a Game Boy cartridge's 8 KiB to the
// 16 MiB limit. The hash and the copy are timed in CPU time of this thread
// (rounds, median), the write in wall time. Nothing is asserted.
//
//   bench_battery_save_bench [rounds, default 50] [folder]
// The writes land in a fresh folder created inside `folder` (default: the
// folder of this program, so the build's disk) and removed at the end.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "core/core_private.h"
#include "menu/menu.h"

namespace fs = std::filesystem;

namespace {

template <typename Step>
double MedianMs(int rounds, double (*clock)(), Step step) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const double start = clock();
    step(i);
    ms.push_back((clock() - start) * 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
  std::error_code ec;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (base.empty()) base = ".";
  std::string pattern = (base / "battery-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;

  printf("battery save check, %d rounds each, writes in %s\n", rounds, folder.c_str());
  printf("%10s %16s %16s %18s\n", "save RAM", "hash cpu ms", "copy cpu ms", "write+fsync ms");
  for (size_t size : {(size_t)8 << 10, (size_t)128 << 10, (size_t)2 << 20, (size_t)16 << 20}) {
    std::vector<unsigned char> ram(size);
    for (size_t i = 0; i < size; ++i) ram[i] = (unsigned char)(i * 13 + 1);
    std::vector<unsigned char> copy(size);
    volatile uint64_t sink = 0;
    const double hash_ms = MedianMs(rounds, ThreadCpuSeconds, [&](int i) {
      ram[(size_t)i % size] ^= 1;  // a change, as a game makes it
      sink = sink + CoreHashSaveRam(ram.data(), size);
    });
    const double copy_ms = MedianMs(rounds, ThreadCpuSeconds, [&](int) { memcpy(copy.data(), ram.data(), size); });
    const std::string path = (folder / "game.srm").string();
    const double write_ms = MedianMs(rounds, NowSeconds, [&](int) { WriteFileAtomic(path, copy.data(), size); });
    printf("%7zu KiB %16.4f %16.4f %18.3f\n", size >> 10, hash_ms, copy_ms, write_ms);
  }
  fs::remove_all(folder, ec);
  return 0;
}
