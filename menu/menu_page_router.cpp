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

void MenuConfirmPendingPage(const MenuItem& row) {
  if (MenuConfirmSettingsPages(row)) return;
  MenuConfirmServicePages(row);
}

bool MenuLeftRightPendingPage(int action, int direction) {
  return MenuLeftRightSettingsPages(action, direction) || MenuLeftRightServicePages(action, direction);
}
