// The menu's per-frame step and key handling: MenuRun on a page of 40 rows
// (15 visible, the selected one a long scrolling name), and MenuProcessKey
// with a navigation key, which snapshots the settings text before and after.
// Prints microseconds per call (wall and CPU of the calling thread). Nothing
// is asserted.
//
//   bench_menu_frame_bench [calls, default 20000]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_clock.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 20000;
  char dir_template[] = "/tmp/quindral-menu-bench-XXXXXX";
  if (!mkdtemp(dir_template) || chdir(dir_template) != 0) return 1;
  MenuLoadSettings();
  OsdEnable(1);
  current_state = 1;
  items.clear();
  for (int i = 0; i < 40; ++i) {
    MenuItem row;
    row.label = i == 5 ? "A long game name that scrolls along its row (Europe) (Rev 2).nes"
                       : "Game number " + std::to_string(i) + ".nes";
    row.action = 1;
    items.push_back(row);
  }
  selected_idx = 5;

  double wall = NowSeconds(), cpu = ThreadCpuSeconds();
  for (int i = 0; i < calls; ++i) MenuRun();
  wall = NowSeconds() - wall;
  cpu = ThreadCpuSeconds() - cpu;
  printf("MenuRun, 15 rows drawn:          %8.2f us wall  %8.2f us cpu per frame\n", wall * 1e6 / calls,
         cpu * 1e6 / calls);

  wall = NowSeconds();
  cpu = ThreadCpuSeconds();
  for (int i = 0; i < calls; ++i) MenuProcessKey(i % 2 ? kMenuKeyUp : kMenuKeyDown);
  wall = NowSeconds() - wall;
  cpu = ThreadCpuSeconds() - cpu;
  printf("MenuProcessKey, navigation key:  %8.2f us wall  %8.2f us cpu per key\n", wall * 1e6 / calls,
         cpu * 1e6 / calls);

  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir_template, ec);
  return 0;
}
