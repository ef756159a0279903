// What the watch on an unpacking costs: a 1 GiB game zip unpacked by unzip
// through the tool runner with the watch the program keeps on it (the
// folder's size and the disk's free space, measured every 50 ms) and
// without it, the two alternating over N rounds; then the same for a zip of
// 20,000 small files, where every measure walks the whole folder. Prints the
// median wall time of each, their ratio and the waiting thread's own CPU
// time; nothing asserted.
//
//   bench_archive_watch_bench [rounds, default 5] [folder, default /tmp]
// Works in a fresh folder inside the given one, removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_process.h"
#include "content/content_private.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;

namespace {

// One unpacking of zip into "out" through the runner; its wall and the
// calling thread's CPU seconds. False when unzip failed.
bool Unpack(const std::string& zip, uint64_t declared, bool watched, double* wall, double* cpu) {
  fs::remove_all("out");
  fs::create_directories("out");
  ArchiveUnpackWatch watch;
  watch.destination = "out";
  watch.declared_bytes = declared;
  const double t0 = NowSeconds(), c0 = ThreadCpuSeconds();
  ArchiveToolRun run;
  const bool ok = RunHiddenCommand({"unzip", "-o", zip, "-d", "out"}, watched ? &watch : nullptr, &run);
  *wall = NowSeconds() - t0;
  *cpu = ThreadCpuSeconds() - c0;
  if (!ok) printf("unzip failed: %s %s\n", run.failure.c_str(), ArchiveOutputTail(run.output_tail).c_str());
  return ok;
}

void Compare(const char* label, const std::string& zip, uint64_t declared, int rounds) {
  std::vector<double> bare, watched, bare_cpu, watched_cpu;
  for (int i = 0; i < rounds; ++i) {
    // Alternating which goes first, so neither always finds the other's
    // pages still being written back.
    for (int k = 0; k < 2; ++k) {
      const bool watch = (i + k) % 2 == 1;
      double wall = 0, cpu = 0;
      if (!Unpack(zip, declared, watch, &wall, &cpu)) return;
      (watch ? watched : bare).push_back(wall);
      (watch ? watched_cpu : bare_cpu).push_back(cpu);
    }
  }
  const double b = BenchMedian(bare) * 1000, w = BenchMedian(watched) * 1000;
  printf("%-22s without the watch %8.1f ms   with it %8.1f ms   ratio %.3f   waiting thread's CPU %6.1f / %6.1f ms\n",
         label, b, w, w / b, BenchMedian(bare_cpu) * 1000, BenchMedian(watched_cpu) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string tmpl = base + "/quindral-archive-watch-bench-XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) return 1;

  // 1 GiB: 4 MiB pieces of half noise, half repeats, each piece's noise its
  // own, so the zip holds about 512 MiB as game zips hold their data.
  const uint64_t game_bytes = 1ull << 30;
  FILE* f = fopen("Game.sfc", "wbe");
  if (!f) return 1;
  for (uint32_t piece = 0; piece < game_bytes >> 22; ++piece) {
    const std::string data = CdPayload(piece + 1, 2 << 20) + std::string(2 << 20, '\x5a');
    if (fwrite(data.data(), 1, data.size(), f) != data.size()) return 1;
  }
  fclose(f);
  if (!BenchRunQuiet({"zip", "-q", "-1", "game.zip", "Game.sfc"})) {
    printf("zip missing\n");
    return 1;
  }
  fs::remove("Game.sfc");

  // 20,000 files of 4 KiB in 100 folders.
  const int files = 20000;
  for (int i = 0; i < files; ++i) {
    const std::string dir = "many/d" + std::to_string(i % 100);
    if (i < 100) fs::create_directories(dir);
    FILE* g = fopen((dir + "/f" + std::to_string(i) + ".bin").c_str(), "wbe");
    if (!g) return 1;
    const std::string data = CdPayload(i + 7, 4096);
    fwrite(data.data(), 1, data.size(), g);
    fclose(g);
  }
  if (!BenchRunQuiet({"zip", "-q", "-r", "-1", "many.zip", "many"})) return 1;
  fs::remove_all("many");

  printf("median of %d rounds each, unzip through the tool runner\n", rounds);
  Compare("1 GiB game zip", "game.zip", game_bytes, rounds);
  Compare("20,000 files of 4 KiB", "many.zip", (uint64_t)files * 4096, rounds);
  if (chdir(base.c_str()) == 0) fs::remove_all(tmpl);
  return 0;
}
