// Settings (page 2): the interface language, changed in place, and one row
// per settings page. Main thread.
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

// Builds the settings page from a table of rows and opens the page behind the confirmed row. Rows
// and destinations are held in two tables joined by the action number, so a new page needs an
// entry in both, or a case in MenuConfirmSettings if entering it takes extra steps. The language
// row stands apart: it changes its value in place and builds the page again.
struct SettingsRow {
  const char* label_pt;
  const char* label_en;
  int action;
};

// The rows after the language row, in page order.
static const SettingsRow kSettingsRows[] = {
    {"Video", "Video", 201},
    {"Audio & Voz", "Audio & Voice", 202},
    {"Controles", "Controller", 203},
    {"Netplay (Online)", "Netplay (Online)", 204},
    {"Quindral Cloud", "Quindral Cloud", 217},
    {"Quindral Live (Chat)", "Quindral Live (Chat)", 218},
    {"Web Admin (Wi-Fi)", "Web Admin (Wi-Fi)", 219},
    {"RetroAchievements", "RetroAchievements", 206},
    {"Gerenciar Sistemas", "Manage Systems", 225},
    {"Diagnostico & Falhas", "Diagnostics & Crash", 215},
    {"Sobre", "About", 205},
    {"Restaurar Padroes", "Restore Defaults", 210},
};

// The page and builder each opening row leads to (203, 210 and 225 have
// entry steps of their own).
struct SubPage {
  int action;
  // Value for current_state; actions 205 and 206 share page 7 and differ in their builder.
  int page;
  void (*populate)();
};
static const SubPage kSubPages[] = {
    {201, 3, PopulateVideoSettings},     {202, 4, PopulateAudioSettings},  {204, 6, PopulateNetplay},
    {205, 7, PopulateAbout},             {206, 7, PopulateRetroAchievements}, {215, 14, PopulateDiagnostics},
    {217, 18, PopulateCloudSettings},    {218, 20, PopulateLiveChatSettings}, {219, 19, PopulateWebAdminSettings},
};

void PopulateSettings() {
  items.clear();
  current_title = Tr("Configuracoes", "Settings");
  // One language row plus the twelve rows of the table.
  OsdSetSize(13);
  const int language = setting_language.load(std::memory_order_relaxed);
  MenuItem lang;
  lang.label = language == 1 ? "Language" : "Idioma";
  lang.value = language == 0 ? "Portugues" : "English";
  lang.action = 216;
  items.push_back(lang);
  for (const SettingsRow& r : kSettingsRows) {
    MenuItem row;
    row.label = Tr(r.label_pt, r.label_en);
    row.value = ">";
    row.action = r.action;
    items.push_back(row);
  }
  // The cursor is kept while it still points at a row, so a rebuild doesn't move it; otherwise
  // both cursor and scroll start at the top.
  if (selected_idx < 0 || selected_idx >= (int)items.size()) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

void MenuToggleLanguage() {
  const int language = setting_language.load(std::memory_order_relaxed);
  setting_language.store(language == 0 ? 1 : 0, std::memory_order_relaxed);
  // Saved before the rebuild, which then picks its labels in the new language.
  MenuSaveSettings();
  PopulateSettings();
  SelectByAction(216, 0);
}

void MenuOpenControllerPage(int previous_state) {
  // Remembers the page that opened this one; the settings page passes 2.
  controller_previous_state = previous_state;
  current_state = 5;
  ControllerPageOnEnter();
  PopulateControllerSettings();
  selected_idx = 1;
  scroll_top = 0;
}

void MenuConfirmSettings(const MenuItem& row) {
  switch (row.action) {
    case 216:
      MenuToggleLanguage();
      return;
    case 203:
      MenuOpenControllerPage(2);
      return;
    case 210:
      current_state = 10;
      PopulateResetConfirm();
      return;
    case 225:
      current_state = 21;
      PopulateManageSystems();
      // PopulateManageSystems leaves the cursor alone, so it's set here.
      selected_idx = 0;
      scroll_top = 0;
      return;
    default:
      break;
  }
  for (const SubPage& s : kSubPages) {
    if (s.action != row.action) continue;
    current_state = s.page;
    // Zeroed before the builder runs, because some builders choose a starting row themselves:
    // PopulateNetplay moves to Host, and zeroing afterwards would undo that.
    selected_idx = 0;
    scroll_top = 0;
    s.populate();
    // Leaves at once, since the builder may have cleared the list that row belongs to.
    return;
  }
}
