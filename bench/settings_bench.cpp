// Cost of one settings save: MenuSaveSettings (snapshot of every setting,
// then WriteFileAtomic: write the ".tmp", fsync, rename), which runs once for
// every menu key that changes a setting. Beside it, the snapshot alone and the
// same write and rename without the fsync, to show what the flush to disk
// costs. Prints median, p95 and max in milliseconds. Nothing is asserted.
//
//   bench_settings_bench [saves, default 200] [folder]
// The saves land in a fresh folder created inside `folder` (default: the
// folder of this program, so the build's disk) and removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "menu/menu.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
  double max_ms = 0;
};

Figures Summarise(std::vector<double> seconds) {
  Figures f;
  if (seconds.empty()) return f;
  std::sort(seconds.begin(), seconds.end());
  const size_t n = seconds.size();
  f.median_ms = seconds[n / 2] * 1000.0;
  f.p95_ms = seconds[std::min(n - 1, (n * 95) / 100)] * 1000.0;
  f.max_ms = seconds.back() * 1000.0;
  return f;
}

template <typename Step>
Figures Measure(int count, Step step) {
  std::vector<double> seconds;
  seconds.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double start = NowSeconds();
    step(i);
    seconds.push_back(NowSeconds() - start);
  }
  return Summarise(std::move(seconds));
}

// The writer's steps without the fsync: what a save would cost without it.
void WriteAndRenameWithoutSync(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) == 0 && ok) rename(tmp.c_str(), path.c_str());
}

void Print(const char* what, const Figures& f) {
  printf("%-44s %10.3f %10.3f %10.3f\n", what, f.median_ms, f.p95_ms, f.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  std::error_code ec;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (base.empty()) base = ".";
  std::string pattern = (base / "settings-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const fs::path home = fs::current_path(ec);
  fs::current_path(folder, ec);
  if (ec) {
    fprintf(stderr, "cannot enter %s\n", folder.c_str());
    return 1;
  }

  MenuSaveSettings();  // the folder and a first file, as after start-up
  const std::string text = "# Quindral - Configuration\n" + SettingsSnapshot();

  printf("settings save, %d runs each, in %s (%zu bytes)\n", saves, folder.c_str(), text.size());
  printf("%-44s %10s %10s %10s\n", "", "median ms", "p95 ms", "max ms");
  // Each key that changes a setting saves once; alternate a value as the
  // menu would so that every save writes a changed file.
  Print("MenuSaveSettings (snapshot + atomic write)", Measure(saves, [](int i) {
          MenuSetAspectMode(i % 3);  // saves
        }));
  Print("SettingsSnapshot alone", Measure(saves, [](int) { (void)SettingsSnapshot(); }));
  Print("write + rename without fsync", Measure(saves, [&](int) {
          WriteAndRenameWithoutSync("Config/quindral.cfg", text);
        }));

  fs::current_path(home, ec);
  fs::remove_all(folder, ec);
  return 0;
}
