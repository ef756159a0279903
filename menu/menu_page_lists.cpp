// Favorites (page 15) and recent games (page 16): one row per list entry,
// a game file or a native port, started from the page. Main thread.
#include <algorithm>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_private.h"
#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace {

// The entries shown, in row order: row i (i >= 1) shows entry i - 1.
std::vector<std::string> s_favorites_paths;
std::vector<std::string> s_recent_paths;

bool IsPortEntry(const std::string& entry) { return entry.size() > 4 && entry.compare(0, 5, "port:") == 0; }

// A game file shows its name without extension and, as value, the folder
// that holds it (usually the system's).
void AddGameRow(const std::string& path, int action) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  std::string folder;
  if (slash != std::string::npos) {
    const std::string parent = path.substr(0, slash);
    const size_t parent_slash = parent.rfind('/');
    folder = parent_slash == std::string::npos ? parent : parent.substr(parent_slash + 1);
  }
  MenuAddRow(dot == std::string::npos ? name : name.substr(0, dot), folder, false, true, action);
}

void BuildListPage(const char* title, const std::vector<std::string>& list, std::vector<std::string>* shown,
                   int action, const char* empty_label) {
  items.clear();
  current_title = title;
  LoadFavoritesAndRecent();
  shown->clear();
  MenuAddRow("<..>", "", true, false, 0);
  std::vector<PortGameInfo> ports;
  bool ports_read = false;
  for (const std::string& entry : list) {
    if (IsPortEntry(entry)) {
      // The port list reads the file system: once per page, only when needed.
      if (!ports_read) {
        ports = PortGetAvailableList();
        ports_read = true;
      }
      const std::string id = entry.substr(5);
      std::string label = id;
      for (const PortGameInfo& port : ports) {
        if (port.id == id) {
          label = port.display_name;
          break;
        }
      }
      MenuAddRow(label, "[Port]", false, true, action);
    } else {
      AddGameRow(entry, action);
    }
    shown->push_back(entry);
  }
  if (shown->empty()) MenuAddRow(empty_label, "", false, false, 0);
  OsdSetSize(std::min(static_cast<int>(items.size()), 12));
  scroll_top = 0;
  selected_idx = shown->empty() ? 0 : 1;
}

void ConfirmListRow(const std::vector<std::string>& shown, int opener_action) {
  // Row 0 is the parent row; on an empty list the only other row says so.
  if (selected_idx <= 0 || shown.empty()) {
    MenuReturnHome(opener_action, main_menu_saved_idx);
    return;
  }
  const size_t i = static_cast<size_t>(selected_idx - 1);
  if (i >= shown.size()) return;
  const std::string entry = shown[i];
  if (entry.compare(0, 5, "port:") == 0) {
    MenuAddRecent(entry);
    PortLaunch(entry.substr(5));
  } else {
    MenuLaunchGamePath(entry);
  }
}

}  // namespace

void PopulateFavoritesMenu() {
  BuildListPage(Tr("Favoritos", "Favorites"), MenuGetFavorites(), &s_favorites_paths, 1850,
                Tr("[Nenhum Favorito]", "[No Favorites]"));
}

void PopulateRecentMenu() {
  BuildListPage(Tr("Recentes", "Recent Games"), MenuGetRecent(), &s_recent_paths, 870,
                Tr("[Nenhum Jogo Recente]", "[No Recent Games]"));
}

void MenuConfirmFavorites(const MenuItem&) { ConfirmListRow(s_favorites_paths, 190); }

void MenuConfirmRecent(const MenuItem&) { ConfirmListRow(s_recent_paths, 191); }

void MenuFavoriteKeyFavorites() {
  if (selected_idx < 1 || static_cast<size_t>(selected_idx - 1) >= s_favorites_paths.size()) return;
  const int keep = selected_idx;
  MenuToggleFavorite(s_favorites_paths[selected_idx - 1]);
  PopulateFavoritesMenu();
  selected_idx = keep < static_cast<int>(items.size()) ? keep : static_cast<int>(items.size()) - 1;
}

void MenuResetListPagesForTest() {
  s_favorites_paths.clear();
  s_recent_paths.clear();
}
