// The lexical check of a game path that arrives from the network: which
// paths the web administration may ask the menu to launch. Stateless; any
// thread.
#include <filesystem>
#include <string>
#include <vector>

#include "menu/menu_private.h"

namespace fs = std::filesystem;

bool MenuPathHasControlCharacter(const std::string& text) {
  for (char c : text) {
    const unsigned char u = (unsigned char)c;
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// Whether the lexically normal relative path lies strictly inside one of the
// game folders ("roms", "app/roms", "ports", "app/ports").
static bool IsUnderGameFolder(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (s == "..") return false;
    if (!s.empty() && s != ".") parts.push_back(s);
  }
  size_t first = 0;
  if (!parts.empty() && parts[0] == "app") first = 1;
  if (parts.size() < first + 2) return false;
  return parts[first] == "roms" || parts[first] == "ports";
}

bool MenuIsPathInGameFolder(const std::string& path, const std::string& cwd) {
  if (path.empty() || MenuPathHasControlCharacter(path)) return false;
  fs::path p = fs::path(path).lexically_normal();
  if (p.is_absolute()) {
    // Links are not followed: a path counts by how it is written, and the
    // links the user placed under the game folders work as everywhere else.
    if (cwd.empty()) return false;
    p = p.lexically_relative(fs::path(cwd).lexically_normal());
    if (p.empty()) return false;
  }
  return IsUnderGameFolder(p);
}
