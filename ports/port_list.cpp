// The list of native ports a user can start: the visible catalog entries that
// have a Linux build or already have a program on disk, then folders the user
// put under "ports" by hand. Built anew from the catalog and the file system
// on each call (menu pages, "--list-ports"); main thread.
#include <filesystem>
#include <system_error>

#include "ports/port_install.h"
#include "ports/ports_private.h"

namespace fs = std::filesystem;

static bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<PortGameInfo> PortGetAvailableList() {
  std::vector<PortGameInfo> list;
  const PortCatalog& catalog = ActiveCatalog();
  for (const PortDefinition& def : catalog.ports) {
    if (def.hidden) continue;
    const std::string dir = ResolvePortDir(def.id);
    // A folder still being (or left half) installed has no program yet.
    const bool incomplete = !dir.empty() && PortInstallIncomplete(dir);
    std::string exe = incomplete ? std::string() : ResolvePortExe(&def, dir);
    // A hint naming something that exists counts, even a folder the search
    // would not take: the user unpacked the port the way its catalog says.
    if (exe.empty() && !incomplete && !dir.empty() && !def.exe_hint.empty() && def.exe_relpath.empty() &&
        Exists(dir + "/" + def.exe_hint))
      exe = dir + "/" + def.exe_hint;
    if (exe.empty() && !def.has_linux_build) continue;
    PortGameInfo row;
    row.id = def.id;
    row.display_name = def.display_name;
    row.exe = exe;
    row.dir = dir.empty() ? "ports/" + def.id : dir;
    row.rom_hint = def.rom_keywords.empty() ? std::string() : def.rom_keywords[0];
    row.installed = !exe.empty();
    list.push_back(std::move(row));
  }

  std::error_code ec;
  if (!fs::is_directory("ports", ec)) return list;
  fs::directory_iterator it("ports", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    const std::string name = it->path().filename().string();
    bool in_catalog = false;
    for (const PortDefinition& def : catalog.ports) in_catalog = in_catalog || def.id == name;
    if (in_catalog) continue;
    if (PortInstallIncomplete("ports/" + name)) continue;
    const std::string exe = FindBestExecutable("ports/" + name);
    if (exe.empty()) continue;
    PortGameInfo row;
    row.id = name;
    row.display_name = name + " (PC Port)";
    row.exe = exe;
    row.dir = "ports/" + name;
    row.installed = true;
    list.push_back(std::move(row));
  }
  return list;
}
