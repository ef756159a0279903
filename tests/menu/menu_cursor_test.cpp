// Where the cursor stands when the page shown changes under it: a favorite
// mark that sorts the folder again, a save that the core thread writes after
// the page was built, a load that returns to the in-game menu, and a page
// shown after a longer, scrolled one. Which game the next Enter starts is
// read from the log line of its load request.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "ports/port_catalog.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class MenuCursorTest : public MenuWithCoreTest {};

std::string Shown() {
  std::string text = "page " + std::to_string(current_state) + ", row " + std::to_string(selected_idx) +
                     ", top " + std::to_string(scroll_top) + ":\n";
  for (size_t i = 0; i < items.size(); ++i) {
    text += (static_cast<int>(i) == selected_idx ? "> " : "  ") + items[i].label + " | " + items[i].value + " | " +
            std::to_string(items[i].action) + "\n";
  }
  return text;
}

std::string SelectedLabel() {
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) return "(no row)";
  return items[selected_idx].label;
}

int SelectedAction() {
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) return -999;
  return items[selected_idx].action;
}

int RowOfLabel(const std::string& label) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].label == label) return static_cast<int>(i);
  }
  return -1;
}

// The game named by the log's latest load request; "" when none was made.
std::string LastRequestedGame() {
  static const std::string kLine = "[CoreRequestLoad] rom=";
  const std::string log = TestReadFile("quindral.log");
  const size_t at = log.rfind(kLine);
  if (at == std::string::npos) return "";
  const size_t from = at + kLine.size();
  return log.substr(from, log.find(" core=", from) - from);
}

void InstallTestCoreAsNes() {
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), "cores/nes.so", fs::copy_options::overwrite_existing);
}

// The test core as the NES core, running roms/NES/game.nes with core
// options declared, so the in-game menu has the rows a real NES core gives it.
void StartGameWithOptions() {
  InstallTestCoreAsNes();
  TestWriteFile("roms/NES/game.nes", std::string(64, 'G'));
  TestScopedEnv options("QTC_OPTIONS", "v0");  // read by the core while it loads
  ASSERT_TRUE(CoreRequestLoad("roms/NES/game.nes", "cores/nes.dll"));
  ASSERT_TRUE(MenuTestWaitForLoadToEnd());
  ASSERT_TRUE(CoreIsRunning());
  ASSERT_GT(CoreOptionCount(), 0);
}

// Until the core thread has run a state command past `before`.
bool WaitForStateCommandAfter(uint32_t before) {
  return TestWaitFor([before] { return CoreStateCommandsRun() != before; }, 60000, 5);
}

// Confirms the row with the action on the page shown; it opens `page`.
void ConfirmRowOf(int action, int page) {
  selected_idx = TestRowOfAction(action);
  ASSERT_GE(selected_idx, 0) << Shown();
  MenuProcessKey(kMenuKeyConfirm);
  ASSERT_EQ(current_state, page) << Shown();
}

// The home page, shown afresh (the in-game menu over a running game).
void ShowHomePage() {
  OsdEnable(1);
  current_state = 0;
  PopulateMainMenu();
}

void OpenStateSlotsPage() {
  ShowHomePage();
  ConfirmRowOf(4, 12);
}

// ---- The favorite key ---------------------------------------------------------------

struct FavoriteCase {
  const char* name;
  int page;                            // 1 (a folder or the ports list) or 15 (favorites)
  const char* dir;                     // the folder shown on page 1
  std::vector<std::string> favorites;  // before the key, oldest first
  std::string on;                      // the row the key is pressed on
  std::string selected;                // the row selected after the key
  std::string started;                 // the game the next Enter starts; "" on a port row
};

TEST_F(MenuCursorTest, FavoriteKeyLeavesTheCursorOnTheGameOnBrowseAndOnTheRowOnFavorites) {
  InstallTestCoreAsNes();
  for (const char* game : {"Alpha Game.nes", "Bravo Game.nes", "Charlie Game.nes"}) {
    TestWriteFile(std::string("roms/NES/") + game, std::string(64, 'G'));
  }
  // Ports the list shows without being installed.
  PortCatalog catalog;
  catalog.catalog_version = 1;
  const char* const ports[][2] = {{"alpha", "Alpha Port"}, {"bravo", "Bravo Port"}, {"charlie", "Charlie Port"}};
  for (const auto& entry : ports) {
    PortDefinition port;
    port.id = entry[0];
    port.display_name = entry[1];
    port.has_linux_build = true;
    catalog.ports.push_back(port);
  }
  PortCatalogSetActiveForTest(catalog);

  const std::string a = "roms/NES/Alpha Game.nes";
  const std::string b = "roms/NES/Bravo Game.nes";
  const std::string c = "roms/NES/Charlie Game.nes";
  const FavoriteCase cases[] = {
      // The marked game moves to the top; the row it left holds another game.
      {"browse: mark a file", 1, "roms/NES", {}, "Charlie Game.nes", "* Charlie Game.nes", c},
      {"browse: unmark a file", 1, "roms/NES", {c}, "* Charlie Game.nes", "Charlie Game.nes", c},
      {"browse: unmark the first of two", 1, "roms/NES", {a, c}, "* Alpha Game.nes", "Alpha Game.nes", a},
      {"browse: mark a port", 1, "ports", {}, "Bravo Port", "* Bravo Port", ""},
      {"browse: unmark a port", 1, "ports", {"port:bravo"}, "* Bravo Port", "Bravo Port", ""},
      // The favorites page keeps the row number, or takes the new last row.
      {"favorites: unmark a file", 15, "", {a, b, c}, "Bravo Game", "Charlie Game", c},
      {"favorites: unmark the last file", 15, "", {a, b, c}, "Charlie Game", "Bravo Game", b},
      {"favorites: unmark a port", 15, "", {"port:bravo", a}, "Bravo Port", "Alpha Game", a},
  };
  for (const FavoriteCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    for (const std::string& entry : MenuGetFavorites()) MenuToggleFavorite(entry);
    for (const std::string& entry : fc.favorites) MenuToggleFavorite(entry);
    OsdEnable(1);
    current_state = fc.page;
    if (fc.page == 1) PopulateBrowse(fc.dir);
    else PopulateFavoritesMenu();
    selected_idx = RowOfLabel(fc.on);
    ASSERT_GE(selected_idx, 0) << Shown();

    MenuProcessKey(kMenuKeyFavorite);
    ASSERT_EQ(current_state, fc.page);
    EXPECT_EQ(SelectedLabel(), fc.selected) << Shown();
    if (fc.started.empty()) continue;

    const uint32_t requests = CoreLoadRequestNumber();
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(CoreLoadRequestNumber(), requests + 1) << "Enter started no game\n" << Shown();
    EXPECT_EQ(LastRequestedGame(), fc.started);
    ASSERT_TRUE(MenuTestWaitForLoadToEnd());
  }
}

// ---- The State Slots page -------------------------------------------------------------

TEST_F(MenuCursorTest, SavedSlotShowsItsFileOnceTheCoreThreadWroteItWithTheCursorKept) {
  ASSERT_NO_FATAL_FAILURE(StartGameWithOptions());
  ASSERT_NO_FATAL_FAILURE(OpenStateSlotsPage());
  ASSERT_EQ(SelectedAction(), 850) << Shown();
  ASSERT_EQ(TestRowByAction(850).value, "Vazio");

  const uint32_t before = CoreStateCommandsRun();
  MenuProcessKey(kMenuKeyConfirm);  // an empty slot: the save is queued
  EXPECT_EQ(current_state, 12);
  // The player moves on before the core thread has written the file.
  MenuProcessKey(kMenuKeyDown);
  MenuProcessKey(kMenuKeyDown);
  ASSERT_EQ(SelectedAction(), 852);
  ASSERT_TRUE(WaitForStateCommandAfter(before));
  EXPECT_STREQ(CoreGetToast(), "ESTADO SALVO [SLOT 0]");

  MenuRun();
  ASSERT_EQ(current_state, 12);
  const std::string value = TestRowByAction(850).value;
  const std::regex dated(R"(\d\d/\d\d \d\d:\d\d \(\d+(B|KB|\.\dMB)\))");
  EXPECT_TRUE(std::regex_match(value, dated)) << "the file's time and size\n" << Shown();
  EXPECT_EQ(SelectedAction(), 852) << "the cursor stays where the player has it\n" << Shown();
  EXPECT_EQ(TestRowByAction(851).value, "Vazio");

  // So a second Enter on the slot now loads it instead of saving again.
  selected_idx = TestRowOfAction(850);
  const uint32_t saved = CoreStateCommandsRun();
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 0);
  ASSERT_TRUE(WaitForStateCommandAfter(saved));
  EXPECT_STREQ(CoreGetToast(), "ESTADO CARREGADO [SLOT 0]");
}

TEST_F(MenuCursorTest, LoadFromTheSlotsPageSelectsTheStateSlotsRow) {
  ASSERT_NO_FATAL_FAILURE(StartGameWithOptions());
  for (int slot : {2, 9}) {
    const uint32_t before = CoreStateCommandsRun();
    ASSERT_TRUE(CoreSaveState(slot));
    ASSERT_TRUE(WaitForStateCommandAfter(before));
  }
  for (int slot : {2, 9}) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    ASSERT_NO_FATAL_FAILURE(OpenStateSlotsPage());
    selected_idx = TestRowOfAction(850 + slot);
    ASSERT_GE(selected_idx, 0);
    ASSERT_NE(TestRowByAction(850 + slot).value, "Vazio");

    const uint32_t before = CoreStateCommandsRun();
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(current_state, 0);
    EXPECT_EQ(SelectedAction(), 4) << Shown();
    ASSERT_TRUE(WaitForStateCommandAfter(before));
    char loaded[64];
    snprintf(loaded, sizeof loaded, "ESTADO CARREGADO [SLOT %d]", slot);
    EXPECT_STREQ(CoreGetToast(), loaded);
    MenuRun();
    EXPECT_EQ(SelectedAction(), 4) << Shown();
  }
}

// ---- Scrolling ------------------------------------------------------------------------

struct ScrollCase {
  const char* name;
  int opener;  // the Settings row that opens the long page
  int page;    // that page
};

// Settings: the language row, its first, and twelve pages.
constexpr int kSettingsRows = 13;
constexpr int kLanguageRow = 216;

TEST_F(MenuCursorTest, PageShownAfterAScrolledOneShowsItsTopRow) {
  const ScrollCase cases[] = {
      {"controller", 203, 5},
      {"manage systems", 225, 21},
  };
  for (const ScrollCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    ShowHomePage();
    ASSERT_NO_FATAL_FAILURE(ConfirmRowOf(20, 2));
    ASSERT_NO_FATAL_FAILURE(ConfirmRowOf(sc.opener, sc.page));
    // Down to the end and up again onto one of the rows Settings has, each
    // step drawn as the player sees it: the page stays scrolled.
    MenuProcessKey(kMenuKeyEnd);
    MenuRun();
    while (selected_idx >= kSettingsRows) {
      MenuProcessKey(kMenuKeyUp);
      MenuRun();
    }
    ASSERT_GT(scroll_top, 0) << "the long page scrolled\n" << Shown();

    MenuProcessKey(kMenuKeyBack);
    ASSERT_EQ(current_state, 2);
    ASSERT_EQ(static_cast<int>(items.size()), kSettingsRows);
    ASSERT_LE(kSettingsRows, OsdGetSize()) << "Settings fits\n" << Shown();
    MenuRun();
    EXPECT_EQ(scroll_top, 0) << Shown();
    EXPECT_EQ(SelectedAction(), sc.opener);
    std::string title;
    std::vector<std::string> rows;
    MenuGetDrawnTextForTest(&title, &rows);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find(TestRowByAction(kLanguageRow).label), std::string::npos) << rows[0];
  }
}

}  // namespace
