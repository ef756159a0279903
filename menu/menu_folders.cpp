// Game folders shared by the menu and the web administration: which folder
// holds a system's games, which folder entry counts as a game, and how many a
// folder holds. Stateless (file system and the constant registry only), so
// they run on the main thread and the web administration's thread alike;
// every file-system error counts as an absent entry.
#include <filesystem>
#include <string>
#include <system_error>

#include "menu/menu.h"

namespace fs = std::filesystem;

namespace {

// The 64 extensions that count as games.
const char* const kExts[] = {
    ".sfc", ".smc", ".nes", ".fds", ".md",  ".gen", ".smd", ".bin", ".32x", ".sms", ".gg",  ".gba", ".gb",
    ".gbc", ".z64", ".n64", ".v64", ".nds", ".3ds", ".cci", ".cxi", ".gcm", ".rvz", ".iso", ".chd", ".cue",
    ".pbp", ".cso", ".zip", ".7z",  ".rar", ".pce", ".rom", ".img", ".col", ".lnx", ".j64", ".jag", ".ws",
    ".wsc", ".ngp", ".ngc", ".mx1", ".mx2", ".dsk", ".adf", ".d64", ".prg", ".tap", ".tzx", ".z80", ".sna",
    ".hdi", ".fdi", ".d88", ".mec", ".nvm", ".wav", ".exe", ".com", ".bat", ".m3u", ".gdi", ".toc",
};

// Folders of the program's own that sit beside games and are never games.
const char* const kReservedNames[] = {"cache", "config", "scripts", "wallpapers", "bios", "cores", "saves", "cheats"};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsReservedName(const std::string& name) {
  const std::string lower = Lower(name);
  for (const char* reserved : kReservedNames) {
    if (lower == reserved) return true;
  }
  return false;
}

// An arcade set that has been given a CHD folder is shown through that
// folder's disc, not as a folder game of its own.
bool FolderHoldsChd(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (Lower(it->path().extension().string()) == ".chd") return true;
  }
  return false;
}

}  // namespace

std::string ResolveSystemRomDir(const std::string& name) {
  std::error_code ec;
  if (name == "Ports" || name == "ports") {
    if (fs::exists(fs::symlink_status("ports", ec))) return "ports";
    if (fs::exists(fs::symlink_status("app/ports", ec))) return "app/ports";
    return "ports";
  }
  if (IsDirectory("roms/" + name)) return "roms/" + name;
  if (IsDirectory("app/roms/" + name)) return "app/roms/" + name;
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    if (name != row.key && name != row.alt_dir && name != row.rom_dir) continue;
    const std::string rom_dir = row.rom_dir;
    const std::string alt_dir = row.alt_dir;
    if (IsDirectory(rom_dir)) return rom_dir;
    if (IsDirectory("app/" + rom_dir)) return "app/" + rom_dir;
    if (IsDirectory("roms/" + alt_dir)) return "roms/" + alt_dir;
    if (IsDirectory("app/roms/" + alt_dir)) return "app/roms/" + alt_dir;
    return rom_dir;
  }
  return "roms/" + name;
}

bool IsValidRomEntry(const fs::directory_entry& entry, bool ports) {
  try {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') return false;
    if (name == "desktop.ini" || name == "Thumbs.db" || name == "gamelist.xml" || name == "gamelist.json") return false;

    std::error_code ec;
    fs::file_status status = entry.symlink_status(ec);
    if (ec || status.type() == fs::file_type::unknown || status.type() == fs::file_type::symlink) {
      status = entry.status(ec);
      if (ec) return false;
    }

    if (fs::is_directory(status)) {
      if (IsReservedName(name)) return false;
      const std::string parent = entry.path().parent_path().filename().string();
      if (parent == "Arcade" || parent == "arcade") return !FolderHoldsChd(entry.path());
      return true;
    }
    if (!fs::is_regular_file(status)) return false;
    if (ports) return true;

    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = Lower(name.substr(dot));
    for (const char* known : kExts) {
      if (ext == known) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

int CountGamesInDirectory(const std::string& folder, bool ports) {
  if (!IsDirectory(folder)) return 0;
  int count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (IsValidRomEntry(*it, ports)) ++count;
  }
  return count;
}
