// Manage-systems page. Main thread.
#include "menu/menu_private.h"

void PopulateManageSystems() {}
void MenuConfirmManageSystems(const MenuItem&) {}
