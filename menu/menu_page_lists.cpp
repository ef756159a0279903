// Favorites and recent games pages. Main thread.
#include "menu/menu_private.h"

void PopulateFavoritesMenu() {}
void PopulateRecentMenu() {}
void MenuConfirmFavorites(const MenuItem&) {}
void MenuConfirmRecent(const MenuItem&) {}
void MenuFavoriteKeyFavorites() {}
