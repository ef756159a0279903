// libFuzzer target for the check of game paths sent from the network: any
// bytes must be judged without crashing, and an accepted path must hold no
// control character, no ".." component after normalisation, and lie inside
// "roms", "app/roms", "ports" or "app/ports" of the working folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "menu/menu_private.h"

namespace {

void FuzzCheck(bool ok, const char* what, const std::string& path) {
  if (!ok) {
    std::fprintf(stderr, "launch path fuzz invariant broken: %s [%s]\n", what, path.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string cwd = "/srv/quindral";
  if (!MenuIsPathInGameFolder(path, cwd)) return 0;
  FuzzCheck(!MenuPathHasControlCharacter(path), "control character accepted", path);
  namespace fs = std::filesystem;
  fs::path p = fs::path(path).lexically_normal();
  if (p.is_absolute()) p = p.lexically_relative(cwd);
  std::string first, second;
  int n = 0;
  for (const fs::path& part : p) {
    const std::string s = part.string();
    FuzzCheck(s != "..", "parent component accepted", path);
    if (s.empty() || s == ".") continue;
    if (n == 0) first = s;
    if (n == 1) second = s;
    ++n;
  }
  const std::string folder = first == "app" ? second : first;
  FuzzCheck(folder == "roms" || folder == "ports", "outside the game folders", path);
  FuzzCheck(n >= (first == "app" ? 3 : 2), "the game folder itself accepted", path);
  return 0;
}
