// Browse page (page 1): one folder of games, or the native ports list, with
// the launch of a game file, the favorite key and the way up. The page's rows
// keep, beside them, what each row stands for, so a name on disk that itself
// begins with "* " is never mistaken for a favorite mark. Main thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace fs = std::filesystem;

namespace {

enum class RowKind { kParent, kFolder, kFile, kPort, kEmpty };

// What each row of the page shown stands for: the kind and, for folders,
// files and ports, the name on disk or the port id. Same length as `items`
// while the page is the one PopulateBrowse built.
struct BrowseRow {
  RowKind kind;
  std::string name;
};
std::vector<BrowseRow> s_rows;

const char* const kReservedNames[] = {"cache", "config", "scripts", "wallpapers", "bios", "cores", "saves", "cheats"};
const char* const kSkippedEndings[] = {".exe", ".pdb", ".dll", ".log", ".txt", ".nfo"};
const char* const kSkippedDocEndings[] = {".ini", ".cfg", ".pdf", ".doc", ".docx", ".png", ".jpg",
                                          ".jpeg", ".url", ".bat", ".json", ".xml"};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWith(const std::string& text, const char* ending) {
  const size_t n = strlen(ending);
  return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

template <size_t N>
bool EndsWithAny(const std::string& text, const char* const (&endings)[N]) {
  for (const char* ending : endings) {
    if (EndsWith(text, ending)) return true;
  }
  return false;
}

bool IsReserved(const std::string& lower) {
  for (const char* reserved : kReservedNames) {
    if (lower == reserved) return true;
  }
  return false;
}

// The page's path joined with a name, the text that launching, the favorite
// mark and the favorite key all use.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The last component of a path written in a sheet or playlist; such files
// also come from systems that separate folders with a backslash.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AddRow(RowKind kind, const std::string& name, const std::string& label, const std::string& value, bool is_dir,
            bool selectable, int action) {
  MenuItem row;
  row.label = label;
  row.value = value;
  row.is_dir = is_dir;
  row.selectable = selectable;
  row.action = action;
  items.push_back(std::move(row));
  s_rows.push_back({kind, name});
}

void AddParentRow() { AddRow(RowKind::kParent, "", "<..>", "", true, false, 0); }

void AddEmptyRow() {
  AddRow(RowKind::kEmpty, "", Tr("[Diretorio Vazio]", "[Empty Directory]"), "", false, false, 0);
}

// Files are opened close-on-exec so that no launched program inherits them.
FILE* OpenForReading(const std::string& path) { return fopen(path.c_str(), "rbe"); }

// Adds the quoted FILE names of a cue, gdi or toc sheet, then the sheet's
// own stem with the four image extensions (those also when it cannot be read).
void HideSheetFiles(const fs::path& sheet, std::unordered_set<std::string>* hidden) {
  if (FILE* file = OpenForReading(sheet.string())) {
    char line[1024];
    while (fgets(line, sizeof(line), file)) {
      const char* at = strstr(line, "FILE ");
      if (!at) continue;
      at += 5;
      while (*at == ' ' || *at == '\t') ++at;
      if (*at != '"') continue;
      const char* close = strchr(at + 1, '"');
      if (!close) continue;
      hidden->insert(Lower(LastComponent(std::string(at + 1, close))));
    }
    fclose(file);
  }
  const std::string stem = Lower(sheet.stem().string());
  for (const char* ext : {".bin", ".iso", ".img", ".raw"}) hidden->insert(stem + ext);
}

// Adds every entry of a playlist; blank lines and "#" comments are not entries.
void HidePlaylistFiles(const fs::path& playlist, std::unordered_set<std::string>* hidden) {
  FILE* file = OpenForReading(playlist.string());
  if (!file) return;
  char buffer[1024];
  while (fgets(buffer, sizeof(buffer), file)) {
    std::string line = buffer;
    while (!line.empty() && strchr("\n\r\t ", line.back())) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    hidden->insert(Lower(LastComponent(line.substr(start))));
  }
  fclose(file);
}

// A Mega Drive image carries "SEGA" in its header at 256 (or 257); any other
// ".md" file is taken for a text note.
bool IsMegaDriveImage(const fs::path& path) {
  FILE* file = OpenForReading(path.string());
  if (!file) return false;
  unsigned char header[261];
  const size_t got = fread(header, 1, sizeof(header), file);
  fclose(file);
  if (got != sizeof(header)) return false;
  return memcmp(header + 256, "SEGA", 4) == 0 || memcmp(header + 257, "SEGA", 4) == 0;
}

// An arcade set folder that holds a CHD disc is not listed as a folder.
bool FolderHoldsChd(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().extension().string() == ".chd") return true;
  }
  return false;
}

// The entry's type as the listing sees it: the cached type, followed through
// symbolic links. An error answers "not a directory".
bool EntryIsDirectory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

struct ListedRow {
  std::string label;
  std::string name;
};

bool LabelLess(const ListedRow& a, const ListedRow& b) { return a.label < b.label; }

// Reads the folder into folder and file rows; false when it cannot be read.
bool ListFolder(const std::string& path, std::vector<ListedRow>* folders, std::vector<ListedRow>* files) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    entries.push_back(*it);
  }

  std::unordered_set<std::string> hidden;
  for (const fs::directory_entry& entry : entries) {
    try {
      if (EntryIsDirectory(entry)) continue;
      const std::string ext = Lower(entry.path().extension().string());
      if (ext == ".cue" || ext == ".gdi" || ext == ".toc") {
        HideSheetFiles(entry.path(), &hidden);
      } else if (ext == ".m3u") {
        HidePlaylistFiles(entry.path(), &hidden);
      }
    } catch (...) {
      // One unreadable sheet only loses what it would have hidden.
    }
  }

  const std::vector<std::string> favorite_list = MenuGetFavorites();
  const std::unordered_set<std::string> favorites(favorite_list.begin(), favorite_list.end());
  const bool arcade = path.find("Arcade") != std::string::npos;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const std::string lower = Lower(name);
    if (hidden.count(lower) || IsReserved(lower) || EndsWithAny(lower, kSkippedEndings)) continue;
    if (EndsWith(lower, ".md") && !IsMegaDriveImage(entry.path())) continue;
    if (EndsWithAny(lower, kSkippedDocEndings)) continue;
    if (EntryIsDirectory(entry)) {
      if (arcade && FolderHoldsChd(entry.path())) continue;
      folders->push_back({name, name});
    } else {
      files->push_back({favorites.count(Join(path, name)) ? "* " + name : name, name});
    }
  }
  std::sort(folders->begin(), folders->end(), LabelLess);
  std::sort(files->begin(), files->end(), LabelLess);
  return true;
}

void PopulatePortsList() {
  current_title = "Ports & Recomp";
  AddParentRow();
  for (const PortGameInfo& port : PortGetAvailableList()) {
    const std::string label = MenuIsFavorite("port:" + port.id) ? "* " + port.display_name : port.display_name;
    AddRow(RowKind::kPort, port.id, label, "", false, true, 800);
  }
  if (items.size() == 1) {
    AddRow(RowKind::kEmpty, "", Tr("[Nenhum Port Encontrado]", "[No Ports Found]"), "", false, false, 0);
  }
  OsdSetSize(static_cast<int>(items.size()));
  SelectByAction(800, 1);
  scroll_top = 0;
}

bool IsPortsPath(const std::string& path) { return path == "ports" || Lower(path) == "ports"; }

// What the selected row stands for, when the page shown is the one
// PopulateBrowse built; null otherwise.
const BrowseRow* SelectedBrowseRow() {
  if (s_rows.size() != items.size()) return nullptr;
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) return nullptr;
  return &s_rows[selected_idx];
}

void ReturnHome() {
  current_state = 0;
  PopulateMainMenu();
  if (CoreIsRunning()) {
    SelectByAction(1, 0);
  } else {
    selected_idx =
        (main_menu_saved_idx < 0 || main_menu_saved_idx >= static_cast<int>(items.size())) ? 0 : main_menu_saved_idx;
  }
}

void LaunchFile(const std::string& name) {
  const std::string full = Join(current_dir, name);
  const std::string core = MenuResolveCoreForPath(full, current_dir);
  if (!core.empty() && core.find("msx.dll") != std::string::npos) {
    CoreSetOption("fmsx_mode", Lower(fs::path(full).extension().string()) == ".mx1" ? "MSX1" : "MSX2");
  }
  ApplyPersistedCoreOptions();
  // An empty core is handed on: the core host then picks one while it
  // prepares the content (archives and disc images).
  if (!CoreRequestLoad(full.c_str(), core.c_str())) return;
  MenuAddRecent(full);
  OsdDisable();
  current_state = 0;
  items.clear();
  s_rows.clear();
  selected_idx = 0;
  scroll_top = 0;
}

}  // namespace

void PopulateBrowse(const std::string& path) {
  items.clear();
  s_rows.clear();
  const std::string lower = Lower(path);
  if (lower.find("cache") != std::string::npos || lower == "." || lower == "app" ||
      (!path.empty() && lower.find("roms") == std::string::npos && lower.find("ports") == std::string::npos)) {
    current_state = 0;
    PopulateMainMenu();
    return;
  }
  current_dir = path;
  if (IsPortsPath(path)) {
    PopulatePortsList();
    return;
  }

  const std::string last = fs::path(path).filename().string();
  if (last.empty() || last == "." || last == "roms") {
    current_title = "Cores";
  } else if (last[0] == '_') {
    current_title = last.substr(1);
  } else {
    current_title = last;
  }
  OsdSetSize(12);

  const bool root = path == "roms" || path == "." || path == "/" || path == "\\";
  if (CoreIsRunning() || !root) AddParentRow();

  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<ListedRow> folders;
    std::vector<ListedRow> files;
    bool listed = false;
    try {
      listed = ListFolder(path, &folders, &files);
    } catch (...) {
      listed = false;
    }
    if (listed) {
      for (ListedRow& row : folders) AddRow(RowKind::kFolder, row.name, row.label, ">", true, false, 0);
      for (ListedRow& row : files) AddRow(RowKind::kFile, row.name, row.label, "", false, false, 0);
    } else {
      AddEmptyRow();
    }
  }
  if (items.empty()) AddEmptyRow();
  selected_idx = 0;
  scroll_top = 0;
}

void BrowseGoUp() {
  const std::string parent = fs::path(current_dir).parent_path().string();
  const std::string lowcur = Lower(current_dir);
  const std::string lowparent = Lower(parent);
  if (lowcur.find("ports") != std::string::npos || parent.empty() || parent == "roms" || parent == "." ||
      parent == "app" || lowcur == "roms" || lowcur.find("cache") != std::string::npos ||
      lowcur.find("roms") == std::string::npos ||
      (lowparent.find("roms") == std::string::npos && lowparent.find("ports") == std::string::npos)) {
    ReturnHome();
    return;
  }
  const std::string name = fs::path(current_dir).filename().string();
  PopulateBrowse(parent);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].label == name) {
      selected_idx = static_cast<int>(i);
      break;
    }
  }
}

void MenuConfirmBrowse(const MenuItem& row) {
  const BrowseRow* browse = SelectedBrowseRow();
  if (!browse || items[selected_idx].label != row.label) return;
  switch (browse->kind) {
    case RowKind::kParent:
      BrowseGoUp();
      return;
    case RowKind::kEmpty:
      return;
    case RowKind::kPort:
      // A fresh list: the port must still be there to be started.
      for (const PortGameInfo& port : PortGetAvailableList()) {
        if (port.id != browse->name) continue;
        const std::string id = port.id;
        MenuAddRecent("port:" + id);
        PortLaunch(id);
        return;
      }
      return;
    case RowKind::kFolder:
      PopulateBrowse(Join(current_dir, browse->name));
      return;
    case RowKind::kFile:
      LaunchFile(std::string(browse->name));
      return;
  }
}

void MenuFavoriteKeyBrowse() {
  const BrowseRow* browse = SelectedBrowseRow();
  if (!browse) return;
  std::string entry;
  if (browse->kind == RowKind::kFile) {
    entry = Join(current_dir, browse->name);
  } else if (browse->kind == RowKind::kPort) {
    for (const PortGameInfo& port : PortGetAvailableList()) {
      if (port.id == browse->name) entry = "port:" + port.id;
    }
  }
  if (entry.empty()) return;
  const int keep = selected_idx;
  MenuToggleFavorite(entry);
  PopulateBrowse(current_dir);
  selected_idx = keep;
}

void MenuResetPagesForTest() {
  s_rows.clear();
  current_dir = "roms";
  MenuResetListPagesForTest();
}
