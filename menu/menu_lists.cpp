// Favorites and recent games, kept in memory and in "Config/favorites.txt"
// and "Config/recent.txt". Changes happen on the main thread; the web
// administration copies the recent list from its server thread, so both
// lists are guarded by s_lists_mutex (never held while writing files).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/quindral_math.h"

static constexpr size_t kRecentMax = 15;

static std::mutex s_lists_mutex;
static bool s_lists_loaded = false;             // guarded by s_lists_mutex
static std::vector<std::string> s_favorites;    // oldest first
static std::vector<std::string> s_recent;       // newest first

static void ReadListFile(const char* path, std::vector<std::string>* out) {
  std::vector<std::string> lines;
  if (MenuReadTextLines(path, &lines) != MenuReadResult::kOk) return;
  for (const std::string& line : lines) {
    if (MenuIsListEntryLine(line)) out->push_back(line);
  }
}

// A line break inside an entry would split it into two entries on disk, so
// such an entry is refused; the log says so, with the breaks made visible.
static bool EntryFitsOneLine(const std::string& entry, const char* list_name) {
  if (MenuIsSingleLine(entry)) return true;
  std::string shown;
  for (char c : entry) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  CoreLogPrintf(2, "[MENU] entrada recusada em %s (quebra de linha no caminho): %s", list_name, shown.c_str());
  return false;
}

static void LoadListsLocked() {
  if (s_lists_loaded) return;
  s_lists_loaded = true;
  s_favorites.clear();
  s_recent.clear();
  ReadListFile("Config/favorites.txt", &s_favorites);
  ReadListFile("Config/recent.txt", &s_recent);
}

// Writes one list file; a failure keeps the old file and is reported.
static void WriteListFile(const char* path, const std::string& text) {
  std::string error;
  if (!WriteFileAtomic(path, text, &error)) CoreReportWriteFailure(kCoreWriteLists, path, error);
}

static std::string ListText(const char* header, const std::vector<std::string>& list) {
  std::string text = header;
  text += '\n';
  for (const std::string& entry : list) {
    text += entry;
    text += '\n';
  }
  return text;
}

void LoadFavoritesAndRecent() {
  std::lock_guard<std::mutex> lock(s_lists_mutex);
  LoadListsLocked();
}

void SaveFavorites() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(s_lists_mutex);
    LoadListsLocked();
    text = ListText("# Quindral - Favorites", s_favorites);
  }
  WriteListFile("Config/favorites.txt", text);
}

void MenuToggleFavorite(const std::string& entry) {
  if (!EntryFitsOneLine(entry, "favoritos")) return;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(s_lists_mutex);
    LoadListsLocked();
    auto it = std::find(s_favorites.begin(), s_favorites.end(), entry);
    if (it == s_favorites.end()) {
      s_favorites.push_back(entry);
      added = true;
    } else {
      s_favorites.erase(it);
    }
  }
  if (added) {
    CoreSetToast(Tr("ADICIONADO AOS FAVORITOS", "ADDED TO FAVORITES"), 90);
  } else {
    CoreSetToast(Tr("REMOVIDO DOS FAVORITOS", "REMOVED FROM FAVORITES"), 90);
  }
  // After the toast of the change, so that a disk error replaces it.
  SaveFavorites();
}

bool MenuIsFavorite(const std::string& entry) {
  std::lock_guard<std::mutex> lock(s_lists_mutex);
  LoadListsLocked();
  return std::find(s_favorites.begin(), s_favorites.end(), entry) != s_favorites.end();
}

void MenuAddRecent(const std::string& entry) {
  if (entry.empty() || !EntryFitsOneLine(entry, "recentes")) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(s_lists_mutex);
    LoadListsLocked();
    s_recent.erase(std::remove(s_recent.begin(), s_recent.end(), entry), s_recent.end());
    s_recent.insert(s_recent.begin(), entry);
    if (s_recent.size() > kRecentMax) s_recent.resize(kRecentMax);
    text = ListText("# Quindral - Recent Games", s_recent);
  }
  WriteListFile("Config/recent.txt", text);
}

std::vector<std::string> MenuGetFavorites() {
  std::lock_guard<std::mutex> lock(s_lists_mutex);
  LoadListsLocked();
  return s_favorites;
}

std::vector<std::string> MenuGetRecent() {
  std::lock_guard<std::mutex> lock(s_lists_mutex);
  LoadListsLocked();
  return s_recent;
}

void MenuResetListsForTest() {
  std::lock_guard<std::mutex> lock(s_lists_mutex);
  s_lists_loaded = false;
  s_favorites.clear();
  s_recent.clear();
}
