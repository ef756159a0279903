// Launch cost of a zipped (and a 7z) 4 MiB game: ArchiveExtractRom (listing,
// type listing, unpacking, walk and core choice) against running the same
// unpacking tool by hand ("unzip -o", "7z x -y") on the same archive. Prints
// the median wall time of each over N runs and their ratio; nothing asserted.
//
//   bench_archive_bench [runs, default 15]
// Works in a fresh folder under /tmp, removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_process.h"
#include "content/archive_helper.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;

namespace {

void Compare(const char* label, const std::string& archive, const std::vector<std::string>& by_hand, int runs) {
  std::vector<double> hand, ours;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all("byhand");
    fs::create_directories("byhand");
    double t0 = NowSeconds();
    if (!BenchRunQuiet(by_hand)) {
      printf("%s: the tool by hand failed\n", label);
      return;
    }
    hand.push_back(NowSeconds() - t0);
    std::string content, core;
    t0 = NowSeconds();
    if (!ArchiveExtractRom(archive, content, core)) {
      printf("%s: ArchiveExtractRom failed\n", label);
      return;
    }
    ours.push_back(NowSeconds() - t0);
  }
  const double h = BenchMedian(hand) * 1000, o = BenchMedian(ours) * 1000;
  printf("%-4s by hand %7.1f ms   ArchiveExtractRom %7.1f ms   ratio %.2f   runner's own cost %+.1f ms\n", label, h, o,
         o / h, o - h);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/quindral-archive-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  fs::create_directories("roms/SNES");
  // Half noise, half repeats: a ROM compresses about as well as real ones.
  std::string rom = CdPayload(1, 2 << 20) + std::string(2 << 20, '\x5a');
  FILE* f = fopen("Game.sfc", "wbe");
  if (!f || fwrite(rom.data(), 1, rom.size(), f) != rom.size()) return 1;
  fclose(f);
  if (!BenchRunQuiet({"zip", "-q", "roms/SNES/Game.zip", "Game.sfc"}) ||
      !BenchRunQuiet({"7z", "a", "-bd", "roms/SNES/Game.7z", "Game.sfc"})) {
    printf("zip or 7z missing\n");
    return 1;
  }
  printf("4 MiB game, median of %d runs\n", runs);
  Compare("zip", "roms/SNES/Game.zip", {"unzip", "-o", "roms/SNES/Game.zip", "-d", "byhand"}, runs);
  Compare("7z", "roms/SNES/Game.7z", {"7z", "x", "-y", "-obyhand", "roms/SNES/Game.7z"}, runs);
  if (chdir("/tmp") == 0) fs::remove_all(tmpl);
  return 0;
}
