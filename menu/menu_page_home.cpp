// Home page (systems list or in-game menu) and the systems list. Main thread.
#include "menu/menu_private.h"

void PopulateMainMenu() {}
void PopulateSystemsMenu() {}
void MenuConfirmHome(const MenuItem&) {}
bool MenuLeftRightHome(int, int) { return false; }
