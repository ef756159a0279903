// Browse page (page 1): one folder of games, or the native ports list, with
// the launch of a game file, the favorite key and the way up. The page's rows
// keep, beside them, what each row stands for, so a name on disk that itself
// begins with "* " is never mistaken for a favorite mark. Main thread.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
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

// What each row of the page shown stands for: the kind, whether a file's
// label carries the favorite mark and, for ports, the port id. Same length
// as `items` while the page is the one PopulateBrowse built.
struct BrowseRow {
  RowKind kind;
  bool favorite;
  std::string port_id;
};
std::vector<BrowseRow> s_rows;

constexpr std::string_view kReservedNames[] = {"cache", "config", "scripts", "wallpapers",
                                               "bios",  "cores",  "saves",   "cheats"};
constexpr std::string_view kSkippedEndings[] = {".exe", ".pdb", ".dll", ".log", ".txt", ".nfo"};
constexpr std::string_view kSkippedDocEndings[] = {".ini", ".cfg", ".pdf", ".doc", ".docx", ".png", ".jpg",
                                                   ".jpeg", ".url", ".bat", ".json", ".xml"};

void LowerInPlace(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string Lower(std::string text) {
  LowerInPlace(&text);
  return text;
}

template <size_t N>
bool IsOneOf(std::string_view text, const std::string_view (&list)[N]) {
  for (std::string_view entry : list) {
    if (text == entry) return true;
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

void AddRow(RowKind kind, std::string label, const char* value, bool is_dir, bool selectable, int action,
            bool favorite = false, std::string port_id = std::string()) {
  MenuAddRow(std::move(label), value, is_dir, selectable, action);
  s_rows.push_back({kind, favorite, std::move(port_id)});
}

void AddParentRow() { AddRow(RowKind::kParent, "<..>", "", true, false, 0); }

void AddEmptyRow() {
  AddRow(RowKind::kEmpty, Tr("[Diretorio Vazio]", "[Empty Directory]"), "", false, false, 0);
}

// Files are opened close-on-exec so that no launched program inherits them.
FILE* OpenForReading(const std::string& path) { return fopen(path.c_str(), "rbe"); }

// The extension of a name from its last "." (none for a name that only
// begins with one) and the name before it.
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name.size() : dot;
}

// Adds the quoted FILE names of a cue, gdi or toc sheet, then the sheet's
// own stem with the four image extensions (those also when it cannot be read).
void HideSheetFiles(const std::string& path, const std::string& name, std::unordered_set<std::string>* hidden) {
  if (FILE* file = OpenForReading(path)) {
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
  const std::string stem = Lower(name.substr(0, ExtensionStart(name)));
  for (const char* ext : {".bin", ".iso", ".img", ".raw"}) hidden->insert(stem + ext);
}

// Adds every entry of a playlist; blank lines and "#" comments are not entries.
void HidePlaylistFiles(const std::string& path, std::unordered_set<std::string>* hidden) {
  FILE* file = OpenForReading(path);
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
bool IsMegaDriveImage(const std::string& path) {
  FILE* file = OpenForReading(path);
  if (!file) return false;
  unsigned char header[261];
  const size_t got = fread(header, 1, sizeof(header), file);
  fclose(file);
  if (got != sizeof(header)) return false;
  return memcmp(header + 256, "SEGA", 4) == 0 || memcmp(header + 257, "SEGA", 4) == 0;
}

// An arcade set folder that holds a CHD disc is not listed as a folder.
bool FolderHoldsChd(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().extension().string() == ".chd") return true;
  }
  return false;
}

// One entry of the folder: its name as stored and its type, taken from the
// listing and, for links and types the listing does not give, from the
// entry the link leads to (an error answers "not a directory").
struct FolderEntry {
  std::string name;
  bool is_dir;
};

// Reads the folder's entries in the file system's order; false on an error.
// opendir opens close-on-exec.
bool ReadFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  const std::string prefix = Join(path, "");
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      is_dir = stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({name, is_dir});
  }
  closedir(dir);
  return ok;
}

// A folder or file kept by the listing; its label is the name, with "* "
// in front for a favorite.
struct ListedRow {
  std::string name;
  bool favorite;
};

// Orders "* " + marked against plain as whole labels compare, byte by byte,
// without building the marked label.
int CompareMarked(const std::string& marked, const std::string& plain) {
  constexpr std::string_view kMark = "* ";
  const size_t head = std::min(plain.size(), kMark.size());
  const int c = kMark.substr(0, head).compare(std::string_view(plain).substr(0, head));
  if (c != 0) return c;
  if (plain.size() < kMark.size()) return 1;
  return marked.compare(0, std::string::npos, plain, kMark.size());
}

bool LabelLess(const ListedRow& a, const ListedRow& b) {
  if (a.favorite == b.favorite) return a.name < b.name;
  return a.favorite ? CompareMarked(a.name, b.name) < 0 : CompareMarked(b.name, a.name) > 0;
}

// The names in this folder that the favorites list holds: the favorite
// entries that are the folder's path joined with a name.
std::unordered_set<std::string> FavoriteNamesIn(const std::string& path) {
  const std::string prefix = Join(path, "");
  std::unordered_set<std::string> names;
  for (const std::string& entry : MenuGetFavorites()) {
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0) {
      names.insert(entry.substr(prefix.size()));
    }
  }
  return names;
}

// Reads the folder into sorted folder and file rows; false when it cannot
// be read.
bool ListFolder(const std::string& path, std::vector<ListedRow>* folders, std::vector<ListedRow>* files) {
  std::vector<FolderEntry> entries;
  entries.reserve(1024);
  if (!ReadFolder(path, &entries)) return false;
  const std::string prefix = Join(path, "");

  std::unordered_set<std::string> hidden;
  for (const FolderEntry& entry : entries) {
    if (entry.is_dir) continue;
    const std::string ext = Lower(entry.name.substr(ExtensionStart(entry.name)));
    if (ext == ".cue" || ext == ".gdi" || ext == ".toc") {
      HideSheetFiles(prefix + entry.name, entry.name, &hidden);
    } else if (ext == ".m3u") {
      HidePlaylistFiles(prefix + entry.name, &hidden);
    }
  }

  const std::unordered_set<std::string> favorites = FavoriteNamesIn(path);
  const bool arcade = path.find("Arcade") != std::string::npos;
  std::string lower;
  for (FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name.empty() || name[0] == '.') continue;
    lower.assign(name);
    LowerInPlace(&lower);
    // Every skipped ending holds one dot, at its start: a name ends with it
    // exactly when its text from the last dot equals it.
    const size_t dot = lower.rfind('.');
    const std::string_view ending = dot == std::string::npos ? std::string_view() : std::string_view(lower).substr(dot);
    if (hidden.count(lower) || IsOneOf(lower, kReservedNames) || IsOneOf(ending, kSkippedEndings)) continue;
    if (ending == ".md" && !IsMegaDriveImage(prefix + name)) continue;
    if (IsOneOf(ending, kSkippedDocEndings)) continue;
    if (entry.is_dir) {
      if (arcade && FolderHoldsChd(prefix + name)) continue;
      folders->push_back({std::move(entry.name), false});
    } else {
      const bool favorite = !favorites.empty() && favorites.count(name);
      files->push_back({std::move(entry.name), favorite});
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
    AddRow(RowKind::kPort, label, "", false, true, 800, false, port.id);
  }
  if (items.size() == 1) {
    AddRow(RowKind::kEmpty, Tr("[Nenhum Port Encontrado]", "[No Ports Found]"), "", false, false, 0);
  }
  OsdSetSize(static_cast<int>(items.size()));
  SelectByAction(800, 1);
  scroll_top = 0;
}

bool IsPortsPath(const std::string& path) { return path == "ports" || Lower(path) == "ports"; }

// The name on disk of a folder or file row.
std::string RowName(int index) {
  const std::string& label = items[index].label;
  return s_rows[index].favorite ? label.substr(2) : label;
}

// What the selected row stands for, when the page shown is the one
// PopulateBrowse built; null otherwise.
const BrowseRow* SelectedBrowseRow() {
  if (s_rows.size() != items.size()) return nullptr;
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) return nullptr;
  return &s_rows[selected_idx];
}

void ReturnHome() { MenuReturnHome(1, main_menu_saved_idx); }

void LaunchFile(const std::string& name) {
  const std::string full = Join(current_dir, name);
  const std::string core = MenuResolveCoreForPath(full, current_dir);
  // An empty core is handed on: the core host then picks one while it
  // prepares the content (archives and disc images). A core chosen here
  // must exist and be loadable before the running game is stopped for it.
  if (!MenuCoreFileReady(full, core)) return;
  if (!core.empty() && core.find("msx.dll") != std::string::npos) {
    CoreSetOption("fmsx_mode", Lower(fs::path(full).extension().string()) == ".mx1" ? "MSX1" : "MSX2");
  }
  ApplyPersistedCoreOptions();
  if (!CoreRequestLoad(full.c_str(), core.c_str())) return;
  MenuAddRecentOnceRunning(full);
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
      items.reserve(items.size() + folders.size() + files.size());
      s_rows.reserve(items.capacity());
      for (ListedRow& row : folders) AddRow(RowKind::kFolder, std::move(row.name), ">", true, false, 0);
      for (ListedRow& row : files) {
        AddRow(RowKind::kFile, row.favorite ? "* " + row.name : std::move(row.name), "", false, false, 0, row.favorite);
      }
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
        if (port.id != browse->port_id) continue;
        const std::string id = port.id;
        MenuAddRecent("port:" + id);
        PortLaunch(id);
        return;
      }
      return;
    case RowKind::kFolder:
      PopulateBrowse(Join(current_dir, RowName(selected_idx)));
      return;
    case RowKind::kFile:
      LaunchFile(RowName(selected_idx));
      return;
  }
}

void MenuFavoriteKeyBrowse() {
  const BrowseRow* browse = SelectedBrowseRow();
  if (!browse) return;
  const RowKind kind = browse->kind;
  std::string entry;
  std::string name;  // the file's name on disk, or the port's id
  if (kind == RowKind::kFile) {
    name = RowName(selected_idx);
    entry = Join(current_dir, name);
  } else if (kind == RowKind::kPort) {
    for (const PortGameInfo& port : PortGetAvailableList()) {
      if (port.id == browse->port_id) {
        name = port.id;
        entry = "port:" + port.id;
      }
    }
  }
  if (entry.empty()) return;
  const int keep = selected_idx;
  MenuToggleFavorite(entry);
  PopulateBrowse(current_dir);
  // The mark is part of the sort, so the row may have moved: the cursor
  // follows the game, or the next Enter would start whatever took its place.
  selected_idx = keep;
  for (size_t i = 0; i < s_rows.size(); ++i) {
    const bool same = s_rows[i].kind == kind &&
                      (kind == RowKind::kPort ? s_rows[i].port_id == name : RowName(static_cast<int>(i)) == name);
    if (same) {
      selected_idx = static_cast<int>(i);
      break;
    }
  }
}

void MenuResetPagesForTest() {
  s_rows.clear();
  current_dir = "roms";
  MenuResetListPagesForTest();
}
