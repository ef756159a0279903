// Core choice for a file unpacked from an archive. It walks the menu's own
// tables, with the differences the archive side keeps: N64 files always get
// "cores/n64.dll" (no settings, no file-system test), ".smd" is a Genesis
// file, FM Towns is tested before PC-98 in the disc chain and the cartridge
// chain has neither. Pure text decisions; any thread.
#include <string>

#include "content/archive_helper.h"
#include "content/content_private.h"
#include "menu/menu.h"

namespace {

bool Contains(const std::string& text, const char* keyword) { return text.find(keyword) != std::string::npos; }

bool IsPc98OrTowns(const MenuKeywordRule& rule) {
  const std::string core = rule.core ? rule.core : "";
  return core == "cores/pc98.dll" || core == "cores/fmtowns.dll";
}

// The first rule of the chain whose keyword occurs, leaving out the PC-98
// and FM Towns rows; empty when none occurs.
std::string WalkChain(std::span<const MenuKeywordRule> chain, const std::string& folder, const std::string& path) {
  for (const MenuKeywordRule& rule : chain) {
    if (IsPc98OrTowns(rule)) continue;
    for (const char* keyword : rule.keywords) {
      if (!keyword || !Contains(folder, keyword)) continue;
      if (rule.rule == 1) return "cores/n64.dll";
      if (rule.rule == 2) return GetArcadeCoreDll(path);
      return rule.core;
    }
  }
  return "";
}

}  // namespace

std::string ArchiveResolveCoreForPath(const std::string& content, const std::string& archive) {
  const std::string& folder = archive.empty() ? content : archive;
  const std::string ext = ContentLowerExtension(content);
  if (ext.empty()) return "";

  if (ext == ".z64" || ext == ".n64" || ext == ".v64") return "cores/n64.dll";
  if (ext == ".smd") return "cores/genesis.dll";
  for (const MenuExtensionCore& row : MenuExtensionCoreTable()) {
    if (ext == row.ext) return row.core ? row.core : "";
  }
  if (ext == ".hdd") {
    const bool towns = Contains(folder, "FMTowns") || Contains(folder, "Towns") || Contains(folder, "Marty");
    return towns ? "cores/fmtowns.dll" : "cores/pc98.dll";
  }
  if (ext == ".chd" || ext == ".cue" || ext == ".iso" || ext == ".m3u" || ext == ".pbp" || ext == ".toc") {
    if (Contains(folder, "Arcade")) {
      const std::string lower = ContentLowerAscii(content);
      for (const char* mark : MenuArcadeDiscMarks()) {
        if (Contains(lower, mark)) return "cores/dreamcast.dll";
      }
      return "cores/arcade_fbneo.dll";
    }
    std::string core = WalkChain(MenuDiscChainTable(), folder, content);
    if (!core.empty()) return core;
    if (Contains(folder, "FMTowns") || Contains(folder, "FM-Towns") || Contains(folder, "Towns"))
      return "cores/fmtowns.dll";
    if (Contains(folder, "PC98") || Contains(folder, "PC-98")) return "cores/pc98.dll";
    return "cores/psx.dll";
  }
  if (ext == ".bin" || ext == ".rom" || ext == ".dsk" || ext == ".cas") {
    std::string core = WalkChain(MenuCartridgeChainTable(), folder, content);
    return core.empty() ? "cores/genesis.dll" : core;
  }
  return "";
}
