// Paths and the scratch folder shared by the benchmark programs.
#pragma once

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/core_private.h"

// The folder of the running benchmark (build/bench), "." when unknown.
inline std::string BenchExeDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

// A fresh folder under /tmp to work in: the core host writes its log and
// looks for cores there. Its log lines are kept out of the printed table,
// and SDL's audio runs on the dummy driver.
struct BenchScratch {
  char dir[32] = "/tmp/quindral-bench-XXXXXX";
  FILE* quiet = nullptr;
};

inline bool BenchEnterScratch(BenchScratch* s) {
  if (!mkdtemp(s->dir) || chdir(s->dir) != 0) return false;
  setenv("SDL_AUDIO_DRIVER", "dummy", 0);
  s->quiet = fopen("/dev/null", "we");
  if (s->quiet) CoreLogSetEchoStreamForTest(s->quiet);
  if (!SDL_Init(SDL_INIT_AUDIO)) fprintf(stderr, "[BENCH] SDL_Init: %s\n", SDL_GetError());
  return true;
}

inline void BenchLeaveScratch(BenchScratch* s) {
  SDL_Quit();
  CoreLogResetForTest();  // closes the log before its folder goes away
  if (s->quiet) fclose(s->quiet);
  std::error_code ec;
  std::filesystem::current_path("/tmp", ec);
  std::filesystem::remove_all(s->dir, ec);
}
