// Browse page: one folder of games or the native ports list. Main thread.
#include "menu/menu_private.h"

void PopulateBrowse() {}
void BrowseGoUp() {}
void MenuConfirmBrowse(const MenuItem&) {}
void MenuFavoriteKeyBrowse() {}
