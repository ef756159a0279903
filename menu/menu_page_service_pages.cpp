// Diagnostics, update and About, netplay, achievements, cloud, web
// administration and chat pages. Main thread.
#include "menu/menu_private.h"
#include "shell/quindral_math.h"

// Builds the service pages through MenuBuildBackOnlyPage, which takes a title, the action of the
// Back row and an optional callback for further rows. About passes such a callback, and its row
// leads on to the core list through the confirm handler.
static void AddOpenRow(const char* label, int action) {
  MenuItem row;
  row.label = label;
  row.value = ">";
  row.selectable = true;
  row.action = action;
  items.push_back(row);
}

void PopulateNetplay() { MenuBuildBackOnlyPage("Netplay", 999, nullptr); }
// The callback adds the "Cores" row with action 209, which MenuConfirmServicePages looks for on
// page 7.
void PopulateAbout() {
  MenuBuildBackOnlyPage(Tr("Sobre", "About"), 999, [] { AddOpenRow("Cores", 209); });
}
void PopulateRetroAchievements() { MenuBuildBackOnlyPage("RetroAchievements", 999, nullptr); }
void PopulateAchievementList() { MenuBuildBackOnlyPage(Tr("Conquistas", "Achievements"), 999, nullptr); }
void PopulateUpdate() { MenuBuildBackOnlyPage(Tr("Atualizacao", "Update"), 999, nullptr); }
void PopulateDiagnostics() { MenuBuildBackOnlyPage(Tr("Diagnostico", "Diagnostics"), 999, nullptr); }
void PopulateCloudSettings() { MenuBuildBackOnlyPage("Quindral Cloud", 999, nullptr); }
void PopulateWebAdminSettings() { MenuBuildBackOnlyPage("Web Admin", 999, nullptr); }
void PopulateLiveChatSettings() { MenuBuildBackOnlyPage("Quindral Live", 999, nullptr); }

// Page and action must both match; anything else returns false and changes nothing.
bool MenuConfirmServicePages(const MenuItem& row) {
  if (current_state == 7 && row.action == 209) {
    current_state = 11;
    selected_idx = 0;
    scroll_top = 0;
    PopulateCoresList();
    return true;
  }
  return false;
}

// No row here has a value to step, so left/right is reported as not handled.
bool MenuLeftRightServicePages(int, int) { return false; }
