// Minimal stand-in for the menu model until its pages are built: a home page
// of a few rows drawn to the on-screen text layer, moved with the menu keys;
// confirming "Sair" asks the main loop to quit. Main thread.
#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

static int s_placeholder_selected = 0;

static const char* PlaceholderRow(int i) {
  switch (i) {
    case 0: return Tr("Sistemas", "Systems");
    case 1: return Tr("Favoritos", "Favorites");
    case 2: return Tr("Recentes", "Recent");
    case 3: return Tr("Configuracoes", "Settings");
    default: return Tr("Sair", "Exit");
  }
}
static const int kPlaceholderRows = 5;

void MenuInit() {
  MenuLoadSettings();
  LoadFavoritesAndRecent();
  StarsInit(640, 360);
  current_title = "Quindral";
  s_placeholder_selected = 0;
}

void MenuRun() {
  // Visibility changes made on the web administration's thread are saved here.
  if (MenuTakeSystemsDirty()) MenuSaveSettings();
  if (!CoreIsRunning() && !CoreIsLoading()) StarsUpdate(640, 360);
  OsdClear();
  OsdSetTitle(current_title.c_str(), 0);
  for (int i = 0; i < kPlaceholderRows; ++i)
    OsdWrite((unsigned char)i, PlaceholderRow(i), i == s_placeholder_selected ? 1 : 0);
}

void MenuProcessKey(MenuKey key) {
  switch (key) {
    case kMenuKeyUp:
      s_placeholder_selected = (s_placeholder_selected + kPlaceholderRows - 1) % kPlaceholderRows;
      break;
    case kMenuKeyDown:
      s_placeholder_selected = (s_placeholder_selected + 1) % kPlaceholderRows;
      break;
    case kMenuKeyConfirm:
      if (s_placeholder_selected == kPlaceholderRows - 1) MenuRequestQuit();
      break;
    case kMenuKeyToggle:
    case kMenuKeyEscape:
      if (CoreIsRunning()) {
        if (OsdIsEnabled()) OsdDisable();
        else OsdEnable(1);
      }
      break;
    default:
      break;
  }
}

void MenuJumpToLetter(char) {}
