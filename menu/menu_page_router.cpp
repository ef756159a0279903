// Routes confirm and left/right on the settings, game and service pages to
// the file of the page that owns the row. Main thread.
#include "menu/menu_private.h"
#include "shell/quindral_math.h"

void MenuAddBackRow(int action) {
  MenuItem back;
  back.label = Tr("Voltar", "Back");
  back.value = "<";
  back.selectable = true;
  back.action = action;
  items.push_back(back);
}

void MenuBuildBackOnlyPage(const char* title, int back_action, void (*extra_rows)()) {
  items.clear();
  current_title = title;
  if (extra_rows) extra_rows();
  MenuAddBackRow(back_action);
  if (selected_idx < 0 || selected_idx >= (int)items.size()) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

void MenuConfirmPendingPage(const MenuItem& row) {
  if (MenuConfirmSettingsPages(row)) return;
  MenuConfirmServicePages(row);
}

bool MenuLeftRightPendingPage(int action, int direction) {
  return MenuLeftRightSettingsPages(action, direction) || MenuLeftRightServicePages(action, direction);
}
