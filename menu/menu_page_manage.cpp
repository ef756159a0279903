// Manage-systems page (page 21): four commands over all systems, then one
// row per registry system that shows and hides it. The hidden set and its
// operations live in menu_hidden.cpp. Main thread.
#include <string>

#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace {

// Builds the page from the system registry and the current hidden set, and turns a confirmed row
// back into a change of that set. A system row's action is 8000 plus the system's id, so the
// number alone tells the confirm handler which system to flip. The state texts are fixed when the
// page is built, so a change is followed by a full rebuild, and the cursor is then put back by
// action.
void AddRow(const std::string& label, const char* value, bool selectable, int action) {
  MenuAddRow(label, value, false, selectable, action);
}

}  // namespace

void PopulateManageSystems() {
  items.clear();
  current_title = Tr("Gerenciar Sistemas", "Manage Systems");
  AddRow(Tr("Exibir Todos os Sistemas", "Show All Systems"), ">", true, 1850);
  AddRow(Tr("Ocultar Sistemas Sem Jogos", "Hide Empty Systems"), ">", true, 1851);
  AddRow(Tr("Ocultar Computadores", "Hide Computers"), ">", true, 1852);
  AddRow(Tr("Ocultar Todos os Sistemas", "Hide All Systems"), ">", true, 1853);
  AddRow(" ", "", false, 0);
  for (const SystemRegistryEntry& system : kSystemRegistry) {
    const char* state = MenuIsSystemVisible(system.id) ? Tr("[Visivel]", "[Visible]") : Tr("[Oculto]", "[Hidden]");
    AddRow(system.display_name, state, true, 8000 + system.id);
  }
  AddRow(" ", "", false, 0);
  AddRow(std::string("< ") + Tr("Voltar", "Back"), "", true, 999);
  OsdSetSize(static_cast<int>(items.size()));
}

void MenuConfirmManageSystems(const MenuItem& row) {
  // Copied first, because the rebuild below clears items and row may refer to an element in it.
  const int action = row.action;
  int fallback = 0;
  switch (action) {
    case 1850:
      MenuSetAllSystemsVisible(true);
      break;
    case 1851:
      MenuHideEmptySystems();
      fallback = 1;
      break;
    case 1852:
      MenuHideCategory("Computadores");
      fallback = 2;
      break;
    case 1853:
      MenuSetAllSystemsVisible(false);
      fallback = 3;
      break;
    default:
      // Ids 100 to 200 pass: action 8105 flips system 105, while Back's 999 and a spacer's 0 leave
      // without a rebuild.
      if (action < 8100 || action > 8200) return;
      MenuSetSystemVisible(action - 8000, !MenuIsSystemVisible(action - 8000));
      break;
  }
  PopulateManageSystems();
  SelectByAction(action, fallback);
}
