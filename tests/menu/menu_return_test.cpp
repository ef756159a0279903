// Where the cursor stands when a page is entered and when it is left again,
// with and without a running game: every path back to the in-game menu
// lands on the row that opened the page or on its first row, never on a row
// that saves, loads, resets or closes the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class MenuReturnTest : public MenuWithCoreTest {};

// The first row the Up and Down keys stop on (the Home key's row).
constexpr int kFirstRow = -1;

struct Step {
  int action;      // the row confirmed on the page shown
  int page;        // the page it opens
  int entry;       // the action of the row selected there, or kFirstRow
};

struct Case {
  const char* name;
  std::vector<Step> steps;  // from the home page, in order
  int back_page;            // the page Back leads to from the last one
  int back_action;          // the action of the row selected there
};

// Rows that change or end the game, or delete something: Back must never
// land on one of them unless it came from it.
bool IsHarmfulRow(int action) {
  switch (action) {
    case 2:    // save state
    case 3:    // load state
    case 6:    // reset
    case 7:    // close game
    case 99:   // exit
    case 212:  // confirm restore defaults
    case 797:  // delete the system's controller profile
      return true;
    default:
      return false;
  }
}

int SelectedAction() {
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) return -999;
  return items[selected_idx].action;
}

int FirstStopAction() {
  for (const MenuItem& row : items) {
    if (row.label != " ") return row.action;
  }
  return -999;
}

std::string Shown() {
  std::string text = "page " + std::to_string(current_state) + ", row " + std::to_string(selected_idx) + ":\n";
  for (size_t i = 0; i < items.size(); ++i) {
    text += (static_cast<int>(i) == selected_idx ? "> " : "  ") + items[i].label + " | " + items[i].value + " | " +
            std::to_string(items[i].action) + "\n";
  }
  return text;
}

void StartGame() {
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), "cores/nes.so", fs::copy_options::overwrite_existing);
  TestWriteFile("roms/NES/game.nes", std::string(64, 'G'));
  setenv("QTC_OPTIONS", "v0", 1);
  const bool accepted = CoreRequestLoad("roms/NES/game.nes", "cores/nes.dll");
  if (accepted) MenuTestWaitForGameToRun();
  unsetenv("QTC_OPTIONS");  // read by the core while it loads
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(CoreIsRunning());
  ASSERT_GT(CoreOptionCount(), 0);
}

// Walks the steps of one case from the home page, checks the entry row of
// every page and the row Back selects from the last one.
void Walk(const Case& c) {
  SCOPED_TRACE(c.name);
  OsdEnable(1);
  current_state = 0;
  selected_idx = 0;
  scroll_top = 0;
  PopulateMainMenu();
  for (const Step& step : c.steps) {
    const int row = TestRowOfAction(step.action);
    ASSERT_GE(row, 0) << "no row " << step.action << " on\n" << Shown();
    selected_idx = row;
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(current_state, step.page) << "confirming " << step.action << "\n" << Shown();
    const int entry = step.entry == kFirstRow ? FirstStopAction() : step.entry;
    EXPECT_EQ(SelectedAction(), entry) << "entering page " << step.page << " from row " << step.action << "\n"
                                       << Shown();
  }
  const int came_from = c.steps.back().action;
  MenuProcessKey(kMenuKeyBack);
  ASSERT_EQ(current_state, c.back_page) << "back from page " << c.steps.back().page << "\n" << Shown();
  EXPECT_EQ(SelectedAction(), c.back_action) << "back from page " << c.steps.back().page << "\n" << Shown();
  if (SelectedAction() != came_from) {
    EXPECT_FALSE(IsHarmfulRow(SelectedAction())) << "back landed on a harmful row\n" << Shown();
  }
}

// The pages the systems list opens, and the pages Settings opens, entered
// from the systems list (page 17 over a running game, reached through
// "Browse Systems") and left with Back.
std::vector<Case> SystemsListCases(bool game) {
  // Over a running game the systems list is page 17, and leaving its pages
  // leads to the in-game menu, where only "Browse Systems" (195) or, when
  // the opener is not there, the first row ("Load Game", 1) may be selected.
  const std::vector<Step> to_list = game ? std::vector<Step>{{195, 17, 196}} : std::vector<Step>{};
  auto from_list = [&](std::vector<Step> steps) {
    steps.insert(steps.begin(), to_list.begin(), to_list.end());
    return steps;
  };
  auto home = [&](int opener) { return game ? 1 : opener; };
  std::vector<Case> cases = {
      {"favorites", from_list({{190, 15, 0}}), 0, home(190)},
      {"recent games", from_list({{191, 16, 0}}), 0, home(191)},
      {"a system's folder", from_list({{105, 1, 0}}), 0, game ? 1 : 105},
      {"ports", from_list({{140, 1, 0}}), 0, home(140)},
      {"settings", from_list({{20, 2, 216}}), 0, home(20)},
      {"update", from_list({{30, 8, kFirstRow}}), 0, home(30)},
  };
  struct SettingsPage {
    const char* name;
    int action, page, entry;
  };
  const SettingsPage settings_pages[] = {
      {"video", 201, 3, kFirstRow},         {"audio", 202, 4, kFirstRow},  {"controller", 203, 5, 500},
      {"netplay", 204, 6, 601},             {"cloud", 217, 18, 902},       {"chat", 218, 20, 923},
      {"web admin", 219, 19, 910},          {"achievements", 206, 7, kFirstRow}, {"manage systems", 225, 21, 1850},
      {"diagnostics", 215, 14, 520},        {"about", 205, 7, 209},        {"restore defaults", 210, 10, 211},
  };
  for (const SettingsPage& p : settings_pages) {
    // The achievements account page shares page 7 with About, whose row
    // Back selects.
    const int back = p.action == 206 ? 205 : p.action;
    cases.push_back({p.name, from_list({{20, 2, 216}, {p.action, p.page, p.entry}}), 2, back});
  }
  cases.push_back({"cores list", from_list({{20, 2, 216}, {205, 7, 209}, {209, 11, kFirstRow}}), 7, 209});
  cases.push_back({"shader list of video", from_list({{20, 2, 216}, {201, 3, kFirstRow}, {302, 13, 650}}), 3, 302});
  cases.push_back({"chat from netplay", from_list({{20, 2, 216}, {204, 6, 601}, {218, 20, 923}}), 2, 218});
  return cases;
}

TEST_F(MenuReturnTest, PagesOfTheSystemsListWithoutAGame) {
  TestWriteFile("cores/nes.so", "x");  // the NES row shows
  TestWriteFile("roms/NES/game.nes", "x");
  UpdaterSetStateForTest(2, 0, "", UpdateInfo{});  // the update page starts no check
  for (const Case& c : SystemsListCases(false)) Walk(c);
}

TEST_F(MenuReturnTest, PagesOfTheSystemsListOverARunningGame) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  UpdaterSetStateForTest(2, 0, "", UpdateInfo{});
  for (const Case& c : SystemsListCases(true)) Walk(c);
}

TEST_F(MenuReturnTest, PagesOfTheInGameMenu) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  // Achievements on: the in-game menu shows their row too.
  RaSetStateForTest({true, true, false, false, 1, 0, "player", ""}, {});
  const Case cases[] = {
      // The achievement list shares page 7 with About: Back goes to Settings.
      {"achievement list", {{207, 7, kFirstRow}}, 2, 205},
      {"game folder", {{1, 1, 0}}, 0, 1},
      {"systems list", {{195, 17, 196}}, 0, 195},
      {"core options", {{221, 9, kFirstRow}}, 0, 221},
      {"shader list", {{302, 13, 650}}, 0, 302},
      {"save states", {{4, 12, 850}}, 0, 4},
      {"controller", {{203, 5, 500}}, 0, 203},
  };
  for (const Case& c : cases) Walk(c);
}

// The parent row of favorites and recent games, confirmed over a running
// game, returns like Back: never onto "Reset" or another game command.
TEST_F(MenuReturnTest, ParentRowOfTheListsOverARunningGame) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  for (int opener : {190, 191}) {
    SCOPED_TRACE(opener);
    current_state = 0;
    PopulateMainMenu();
    selected_idx = TestRowOfAction(195);
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(current_state, 17);
    // The list's row number on the systems list is the in-game menu's
    // "Reset" row.
    selected_idx = TestRowOfAction(opener);
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(current_state, opener == 190 ? 15 : 16);
    selected_idx = 0;
    MenuProcessKey(kMenuKeyConfirm);
    ASSERT_EQ(current_state, 0);
    EXPECT_EQ(SelectedAction(), 1) << Shown();
  }
}

}  // namespace
