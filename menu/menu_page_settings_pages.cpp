// Hands confirm and left/right on the settings and game pages (video, audio
// and shader list, controller, core options, save states, restore defaults)
// to the file of the page. Main thread.
#include "menu/menu_private.h"

bool MenuConfirmSettingsPages(const MenuItem& row) {
  switch (current_state) {
    case 3:
      return MenuConfirmVideo(row);
    case 4:
      return MenuConfirmAudio(row);
    case 5:
      return MenuConfirmController(row);
    case 10:
      return MenuConfirmResetPage(row);
    case 12:
      return MenuConfirmSaveStates(row);
    case 13:
      return MenuConfirmShaderList(row);
    default:
      return false;
  }
}

bool MenuLeftRightSettingsPages(int action, int direction) {
  if (direction != -1 && direction != 1) return false;
  if (action >= 800 && action <= 897) return current_state == 9 && MenuLeftRightCoreOption(action, direction);
  return MenuLeftRightVideo(action, direction) || MenuLeftRightAudio(action, direction) ||
         MenuLeftRightController(action, direction);
}
