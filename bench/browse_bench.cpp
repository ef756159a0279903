// Browse page listing: PopulateBrowse of one folder of game files, the work
// a user waits for on every folder opened, favorite toggled and back key.
// The folder holds N files (default 10,000): 200 cue sheets naming two
// tracks each (hidden by the listing), 20 favorites and the rest disc
// images. Prints milliseconds per call (median, p95, min; wall and CPU of
// the calling thread). Nothing is asserted.
//
//   bench_browse_bench [calls, default 50] [files, default 10000]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "menu/menu.h"
#include "menu/menu_private.h"

namespace fs = std::filesystem;

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (!file) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && ok;
}

// The fixture folder under the working directory; false when it cannot be made.
bool MakeFolder(const std::string& dir, int files) {
  fs::create_directories(dir);
  constexpr int kSheets = 200;
  int made = 0;
  char name[128];
  for (int i = 0; i < kSheets && made + 3 <= files; ++i) {
    snprintf(name, sizeof(name), "Disc Game %04d", i);
    const std::string stem = name;
    const std::string sheet = "FILE \"" + stem + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "FILE \"" + stem + " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    if (!WriteText(dir + "/" + stem + ".cue", sheet)) return false;
    if (!WriteText(dir + "/" + stem + " (Track 1).bin", "")) return false;
    if (!WriteText(dir + "/" + stem + " (Track 2).bin", "")) return false;
    made += 3;
  }
  for (int i = 0; made < files; ++i, ++made) {
    snprintf(name, sizeof(name), "%c Game Title Number %05d (USA).chd", 'A' + (i * 7) % 26, i);
    if (!WriteText(dir + "/" + name, "")) return false;
    if (i % 469 == 0) MenuToggleFavorite(dir + "/" + name);
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
  const int files = argc > 2 ? std::max(3, atoi(argv[2])) : 10000;

  char tmpl[] = "/tmp/quindral-browse-bench-XXXXXX";
  const char* work = mkdtemp(tmpl);
  if (!work || chdir(work) != 0) {
    fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string dir = "roms/PlayStation";
  if (!MakeFolder(dir, files)) {
    fprintf(stderr, "could not write the fixture folder under %s\n", work);
    return 1;
  }

  current_state = 1;
  PopulateBrowse(dir);  // warms the directory and file caches
  const size_t rows = items.size();
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
  for (int i = 0; i < calls; ++i) {
    const double wall0 = NowSeconds();
    const double cpu0 = ThreadCpuSeconds();
    PopulateBrowse(dir);
    cpu_ms.push_back((ThreadCpuSeconds() - cpu0) * 1000.0);
    wall_ms.push_back((NowSeconds() - wall0) * 1000.0);
  }

  printf("PopulateBrowse: %d files (200 cue sheets), %zu rows, %d calls\n", files, rows, calls);
  printf("%-6s %10s %10s %10s\n", "ms", "median", "p95", "min");
  printf("%-6s %10.2f %10.2f %10.2f\n", "wall", Percentile(wall_ms, 0.5), Percentile(wall_ms, 0.95),
         Percentile(wall_ms, 0.0));
  printf("%-6s %10.2f %10.2f %10.2f\n", "cpu", Percentile(cpu_ms, 0.5), Percentile(cpu_ms, 0.95),
         Percentile(cpu_ms, 0.0));

  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(work, ec);
  return 0;
}
