// Hidden systems: the set of registry ids the systems list leaves out. The
// menu (main thread) and the web administration (its server thread) both
// change it, so every access takes s_hidden_mutex; s_systems_dirty tells the
// next menu frame to save the settings and rebuild the page showing systems.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_private.h"

static std::set<int> s_hidden_systems;   // guarded by s_hidden_mutex
static std::mutex s_hidden_mutex;        // no other lock is taken while held
static std::atomic<bool> s_systems_dirty{false};

static bool IsRegistryId(int id) { return MenuFindSystem(id) != nullptr; }

bool MenuIsSystemVisible(int id) {
  std::lock_guard<std::mutex> lock(s_hidden_mutex);
  return s_hidden_systems.count(id) == 0;
}

void MenuSetSystemVisible(int id, bool visible) {
  // Only systems the program knows can be hidden; anything else from the web
  // administration would be stored and written back with no visible effect.
  if (!IsRegistryId(id)) return;
  {
    std::lock_guard<std::mutex> lock(s_hidden_mutex);
    if (visible) {
      s_hidden_systems.erase(id);
    } else {
      s_hidden_systems.insert(id);
    }
  }
  s_systems_dirty.exchange(true);
}

void MenuSetAllSystemsVisible(bool visible) {
  {
    std::lock_guard<std::mutex> lock(s_hidden_mutex);
    s_hidden_systems.clear();
    if (!visible) {
      for (const SystemRegistryEntry& row : kSystemRegistry) s_hidden_systems.insert(row.id);
    }
  }
  s_systems_dirty.exchange(true);
}

void MenuHideCategory(const char* category) {
  if (!category) return;
  const std::string wanted = category;
  {
    std::lock_guard<std::mutex> lock(s_hidden_mutex);
    for (const SystemRegistryEntry& row : kSystemRegistry) {
      if (wanted == row.category) s_hidden_systems.insert(row.id);
    }
  }
  s_systems_dirty.exchange(true);
}

void MenuHideEmptySystems() {
  // The folder scans can be slow; they run before the lock is taken so that
  // other users of the set are not held up.
  std::vector<int> show;
  std::vector<int> hide;
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    if (row.id == 140) continue;  // native ports have no game folder to count
    const int games = CountGamesInDirectory(ResolveSystemRomDir(row.key), false);
    (games > 0 ? show : hide).push_back(row.id);
  }
  {
    std::lock_guard<std::mutex> lock(s_hidden_mutex);
    for (int id : hide) s_hidden_systems.insert(id);
    for (int id : show) s_hidden_systems.erase(id);
  }
  s_systems_dirty.exchange(true);
}

std::string MenuHiddenSystemsText() {
  std::lock_guard<std::mutex> lock(s_hidden_mutex);
  std::string text;
  for (int id : s_hidden_systems) {  // std::set iterates in ascending order
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

void MenuHiddenSystemsLoad(const std::vector<int>& ids) {
  std::lock_guard<std::mutex> lock(s_hidden_mutex);
  s_hidden_systems.clear();
  for (int id : ids) s_hidden_systems.insert(id);
}

bool MenuTakeSystemsDirty() { return s_systems_dirty.exchange(false); }

bool MenuTakeSystemsDirtyForTest() { return MenuTakeSystemsDirty(); }
