// The menu's page state: the rows of the page shown, its number, title and
// selection. Main thread only.
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_private.h"

std::vector<MenuItem> items;
int current_state = 0;
std::string current_title = "Quindral";
int selected_idx = 0;
int scroll_top = 0;
std::string current_dir;
int main_menu_saved_idx = 0;
int controller_previous_state = 2;
int shader_list_previous_state = 3;

void MenuResetForTest() {
  MenuResetSettingsStateForTest();
  MenuClearPersistedCoreOptions();
  MenuHiddenSystemsLoad({});
  MenuTakeSystemsDirty();
  MenuResetListsForTest();
  MenuResetCoreCacheForTest();
  MenuResetWallpapersForTest();
  items.clear();
  current_state = 0;
  current_title = "Quindral";
  selected_idx = 0;
  scroll_top = 0;
}
