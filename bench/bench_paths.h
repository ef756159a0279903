// Paths shared by the benchmark programs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

// The folder of the running benchmark (build/bench), "." when unknown.
inline std::string BenchExeDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}
