// Menu keys: the navigation rules, the back map of every page, the Settings
// page, type-to-jump, and the settings file written only after a key that
// changed something.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Drives the menu mostly through MenuProcessKey and checks the globals it leaves behind:
// current_state for the page, items for the rows, selected_idx and scroll_top for the cursor. A
// test plants a page with TestShowPage or builds a real one with a Populate function, sends keys,
// then reads those globals. They are shared by the whole process, so the fixture resets them and
// turns the OSD on both before and after a test. The saving tests also read Config/quindral.cfg or
// its write time, once MenuLoadSettings has run.
class MenuKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMenuWorld();
    OsdEnable(1);
  }
  void TearDown() override {
    ResetMenuWorld();
    OsdEnable(1);
  }
};

// Builds a row with an empty value. The default action 0 means no command: the navigation cases
// use it with a blank label for spacers and with text for information rows.
MenuItem Row(const char* label, int action = 0, bool selectable = false) {
  return TestMenuRow(label, action, "", selectable);
}

// ---- Navigation ----------------------------------------------------------------

struct NavCase {
  const char* name;
  int page;
  std::vector<MenuItem> rows;
  // One case passes an index beyond the rows on purpose, to check the clamp that comes before the
  // move.
  int start;
  MenuKey key;
  int expected;
};

TEST_F(MenuKeysTest, NavigationKeysFollowTheRowRules) {
  // Indices: 0 A, 1 spacer, 2 B, 3 Info, 4 spacer, 5 C. Up and Down pass rows 1 and 4, but row 3
  // is a stop although it has no action.
  const std::vector<MenuItem> plain = {Row("A", 1), Row(" "), Row("B", 2), Row("Info"), Row(" "), Row("C", 3)};
  // On page 10 the action decides, not the label. Rows 0 and 1 have none, so the cursor alternates
  // between 2 and 3 in either direction, wrapping past the question.
  const std::vector<MenuItem> reset_page = {Row("Question?"), Row(" "), Row("Yes", 1), Row("No", 2, true)};
  // With no row to stop on, the search must still end. Three steps, one for each row, lead from 0
  // down through 1 and 2 back to 0, and from 1 up through 0 and 2 back to 1.
  const std::vector<MenuItem> spacers = {Row(" "), Row(" "), Row(" ")};
  // Paging moves five rows and is held at the ends: 0 + 5 in three rows gives 2, and 3 - 5 gives
  // 0. Unlike Down, it may rest on a spacer, as the seven-row case expects row 5. In the last case
  // 40 is clamped to 5, then Up passes the spacer at 4 and stops on 3.
  const std::vector<NavCase> cases = {
      {"down passes a spacer", 3, plain, 0, kMenuKeyDown, 2},
      {"down stops on an information row", 3, plain, 2, kMenuKeyDown, 3},
      {"down wraps from the last row to row 0", 3, plain, 5, kMenuKeyDown, 0},
      {"up wraps from row 0 to the last row", 3, plain, 0, kMenuKeyUp, 5},
      {"up passes a spacer", 3, plain, 2, kMenuKeyUp, 0},
      {"page 10 skips rows without action", 10, reset_page, 3, kMenuKeyDown, 2},
      {"page 10 moves between its commands", 10, reset_page, 2, kMenuKeyDown, 3},
      {"page 10 up skips question and blank", 10, reset_page, 2, kMenuKeyUp, 3},
      {"all spacers: stays on the last row tried", 3, spacers, 0, kMenuKeyDown, 0},
      {"all spacers upwards", 3, spacers, 1, kMenuKeyUp, 1},
      {"page down from row 0 of 3 rows", 3, {Row("A", 1), Row("B", 2), Row("C", 3)}, 0, kMenuKeyPageDown, 2},
      {"page down by five", 3, plain, 0, kMenuKeyPageDown, 5},
      {"page down lands on a spacer", 3, {Row("A", 1), Row("B", 1), Row("C", 1), Row("D", 1), Row("E", 1), Row(" "), Row("F", 1)}, 0, kMenuKeyPageDown, 5},
      {"page up from row 3", 3, plain, 3, kMenuKeyPageUp, 0},
      {"home skips leading spacers", 3, {Row(" "), Row("A", 1), Row("B", 2)}, 2, kMenuKeyHome, 1},
      {"end skips trailing spacers", 3, {Row("A", 1), Row("B", 2), Row(" ")}, 0, kMenuKeyEnd, 1},
      {"end on all spacers gives row 0", 3, spacers, 2, kMenuKeyEnd, 0},
      {"home on all spacers gives row 0", 3, spacers, 2, kMenuKeyHome, 0},
      {"a selection past the rows is clamped first", 3, plain, 40, kMenuKeyUp, 3},
  };
  // Each case plants its own page, so none depends on where the one before left the cursor.
  for (const NavCase& c : cases) {
    TestShowPage(c.page, c.rows, c.start);
    MenuProcessKey(c.key);
    EXPECT_EQ(selected_idx, c.expected) << c.name;
    EXPECT_EQ(current_state, c.page) << c.name;
  }
}

// While the OSD is off, Down and Confirm must not reach the rows. Toggle is the exception: it
// shows the menu with its old page, and a second Toggle hides it again even with no game running.
TEST_F(MenuKeysTest, KeysWhileHiddenOnlyToggleTheMenu) {
  TestShowPage(3, {Row("A", 1), Row("B", 2)}, 0);
  OsdDisable();
  MenuProcessKey(kMenuKeyDown);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(selected_idx, 0);
  EXPECT_EQ(current_state, 3);
  MenuProcessKey(kMenuKeyToggle);
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_EQ(current_state, 3) << "the page shown before is shown again";
  MenuProcessKey(kMenuKeyToggle);
  EXPECT_FALSE(OsdIsEnabled());
}

// Page 5 is set without rows to show that the empty list decides: Toggle then starts at page 0
// instead of rebuilding page 5.
TEST_F(MenuKeysTest, ToggleOnAnEmptyMenuBuildsTheHomePage) {
  items.clear();
  current_state = 5;
  OsdDisable();
  MenuProcessKey(kMenuKeyToggle);
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_EQ(current_state, 0);
  EXPECT_FALSE(items.empty());
}

// Page 16 is the recent-games list, so quitting from it shows that action 99 does not depend on
// the home page.
TEST_F(MenuKeysTest, ExitRowRequestsQuitOnAnyPage) {
  TestShowPage(16, {Row("Exit", 99, true)}, 0);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_TRUE(MenuIsQuitRequested());
}

// The casts give enum values on both sides of the valid keys, including zero. The cursor starts on
// row 1, so a stray move or a reset to row 0 would show.
TEST_F(MenuKeysTest, OutOfRangeKeyCodesDoNothing) {
  TestShowPage(3, {Row("A", 1), Row("B", 2)}, 1);
  MenuProcessKey((MenuKey)0);
  MenuProcessKey((MenuKey)14);
  MenuProcessKey((MenuKey)-3);
  EXPECT_EQ(selected_idx, 1);
  EXPECT_EQ(current_state, 3);
}

// ---- Back map ------------------------------------------------------------------

struct BackCase {
  int from;
  int previous;  // controller_previous_state or shader_list_previous_state
  int to;
  int action;    // the action of the row selected afterwards (0: by index)
  int index;     // expected selected_idx when action is 0
};

// Back must rebuild the parent page and also choose its row. Where the expected row is known by
// its action the check does not depend on its position; the other entries check a plain index.
TEST_F(MenuKeysTest, BackMapLeadsEveryPageToItsParent) {
  // Pages 5 and 13 appear twice because they have two parents and the remembered page decides.
  // Page 5 with 2 returns to Settings on the row with action 203; with 0 it returns home at index
  // 11.
  const std::vector<BackCase> cases = {
      {2, 0, 0, 20, 0},     {3, 0, 2, 201, 0},    {4, 0, 2, 202, 0},  {5, 2, 2, 203, 0},
      {5, 0, 0, 0, 11},     {6, 0, 2, 204, 0},    {7, 0, 2, 205, 0},  {8, 0, 0, 30, 0},
      {9, 0, 0, 0, 5},      {10, 0, 2, 210, 0},   {11, 0, 7, 209, 0}, {12, 0, 0, 0, 10},
      {13, 3, 3, 302, 0},   {13, 0, 0, 0, 4},     {14, 0, 2, 0, 10},  {15, 0, 0, 190, 0},
      {16, 0, 0, 191, 0},   {18, 0, 2, 217, 0},   {19, 0, 2, 219, 0}, {20, 0, 2, 218, 0},
      {21, 0, 2, 225, 0},
  };
  for (const BackCase& c : cases) {
    TestShowPage(c.from, {Row("row", 1)}, 0);
    scroll_top = 0;
    // Both variables are set for each case, so a value left by an earlier one cannot choose the
    // parent.
    controller_previous_state = c.previous;
    shader_list_previous_state = c.previous;
    MenuProcessKey(kMenuKeyBack);
    SCOPED_TRACE("from page " + std::to_string(c.from));
    EXPECT_EQ(current_state, c.to);
    ASSERT_FALSE(items.empty());
    // Action 0 is shared by spacers and information rows, so it cannot identify a row; those cases
    // compare the index instead.
    if (c.action != 0) {
      // The bounds are asserted first because indexing the vector with a bad selection would be
      // undefined behaviour rather than a test failure.
      ASSERT_GE(selected_idx, 0);
      ASSERT_LT(selected_idx, (int)items.size());
      EXPECT_EQ(items[selected_idx].action, c.action);
    } else {
      EXPECT_EQ(selected_idx, c.index);
    }
  }
}

TEST_F(MenuKeysTest, BackFromASystemsFolderReturnsHome) {
  fs::create_directories("roms/NES/Sub");
  TestShowPage(1, {Row("<..>")}, 0);
  // Back works from current_dir, not from the rows on show, so planting the path is enough. From
  // roms/NES/Sub one step gives roms/NES; the next leaves the browse page instead of listing roms.
  current_dir = "roms/NES/Sub";
  MenuProcessKey(kMenuKeyBack);
  EXPECT_EQ(current_state, 1) << "a sub-folder goes up to its parent";
  EXPECT_EQ(current_dir, "roms/NES");
  MenuProcessKey(kMenuKeyBack);
  EXPECT_EQ(current_state, 0) << "the system's own folder goes home";
}

// Without a game, pages 0 and 17 have nothing to return to, so both Back and Escape must leave the
// page and the menu as they are.
TEST_F(MenuKeysTest, BackOnTheSystemsListWithoutAGameDoesNothing) {
  for (int page : {0, 17}) {
    TestShowPage(page, {Row("A", 1), Row("B", 2)}, 1);
    MenuProcessKey(kMenuKeyBack);
    EXPECT_EQ(current_state, page);
    EXPECT_EQ(selected_idx, 1);
    MenuProcessKey(kMenuKeyEscape);
    EXPECT_EQ(current_state, page);
    EXPECT_TRUE(OsdIsEnabled()) << "escape hides the menu only over a running game";
  }
}

// Four action codes mean back. Three are tried on page 3, whose parent is 2, and 899 on page 12,
// whose parent is 0.
TEST_F(MenuKeysTest, BackRowsGoBack) {
  for (int action : {999, 997, 898}) {
    TestShowPage(3, {Row("Back", action, true)}, 0);
    MenuProcessKey(kMenuKeyConfirm);
    EXPECT_EQ(current_state, 2) << action;
  }
  TestShowPage(12, {Row("Back", 899, true)}, 0);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 0) << "the save-state page's own back row";
}

TEST_F(MenuKeysTest, BackFromDiagnosticsLowersTheScroll) {
  TestShowPage(14, {Row("row", 1)}, 0);
  // Row 10 would lie above a window that starts at 12, so going back must lower the top to 10,
  // which makes the selected row the first line.
  scroll_top = 12;
  MenuGoBack();
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(selected_idx, 10);
  EXPECT_EQ(scroll_top, 10);
}

TEST_F(MenuKeysTest, SelectByActionKeepsTheRowVisible) {
  std::vector<MenuItem> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(Row("r", 100 + i));
  TestShowPage(3, rows, 0);
  scroll_top = 0;
  // Row i carries action 100 + i, so 125 is index 25. It lies below the window, and the scroll
  // moves only until it is the last line: with top 14, row 25 is the twelfth line. A row above the
  // window, such as 3 with top 20, becomes the first line instead.
  SelectByAction(125, 0);
  EXPECT_EQ(selected_idx, 25);
  EXPECT_EQ(scroll_top, 14);
  scroll_top = 20;
  SelectByAction(103, 0);
  EXPECT_EQ(selected_idx, 3);
  EXPECT_EQ(scroll_top, 3);
  scroll_top = 9;
  SelectByAction(0, 4);
  EXPECT_EQ(selected_idx, 4) << "action 0 never matches: the fallback";
  EXPECT_EQ(scroll_top, 4);
}

// ---- Settings page --------------------------------------------------------------

TEST_F(MenuKeysTest, SettingsPageRowsAndSubPages) {
  current_state = 2;
  selected_idx = 0;
  PopulateSettings();
  ASSERT_EQ(items.size(), 13u);
  EXPECT_EQ(current_title, "Configuracoes");
  EXPECT_EQ(items[0].label, "Idioma");
  EXPECT_EQ(items[0].value, "Portugues");
  // The order matters beyond this check: the loop below opens rows by position, and the back map
  // expects page 14 to return to index 10, where action 215 stands.
  const int actions[] = {216, 201, 202, 203, 204, 217, 218, 219, 206, 225, 215, 205, 210};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(items[i].action, actions[i]) << i;
  EXPECT_EQ(items[9].label, "Gerenciar Sistemas");

  struct Open {
    int row, page;
  };
  // Row 0 is left out because confirming it flips the language instead of opening a page. Rows 8
  // and 11 both open page 7.
  for (const Open& o : {Open{1, 3}, Open{2, 4}, Open{4, 6}, Open{5, 18}, Open{6, 20}, Open{7, 19}, Open{8, 7},
                        Open{9, 21}, Open{10, 14}, Open{11, 7}, Open{12, 10}, Open{3, 5}}) {
    current_state = 2;
    PopulateSettings();
    selected_idx = o.row;
    MenuProcessKey(kMenuKeyConfirm);
    EXPECT_EQ(current_state, o.page) << "row " << o.row;
    ASSERT_FALSE(items.empty());
    MenuProcessKey(kMenuKeyBack);
    EXPECT_EQ(current_state, 2);
    // Page 7 returns to the About row whether it was About or the
    // achievements account page.
    EXPECT_EQ(selected_idx, o.row == 8 ? 11 : o.row) << "back selects the row of the page it came from";
  }
}

// Confirm and Right both flip the language, 0 to 1 and back to 0. The rows and title are rebuilt
// in the new language at once, and each flip is saved.
TEST_F(MenuKeysTest, LanguageRowFlipsAndWritesTheFileEachTime) {
  MenuLoadSettings();
  current_state = 2;
  PopulateSettings();
  selected_idx = 0;
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(MenuGetLanguage(), 1);
  EXPECT_EQ(items[0].label, "Language");
  EXPECT_EQ(items[0].value, "English");
  EXPECT_EQ(current_title, "Settings");
  // The newline in the search text stops language=1 from matching a longer number that begins with
  // 1.
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("language=1\n"), std::string::npos);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(MenuGetLanguage(), 0);
  EXPECT_EQ(selected_idx, 0);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("language=0\n"), std::string::npos);
}

// An index that still names a row survives the rebuild, here 12, the last of 13. One past the end
// falls back to 0, unlike the key handler, which clamps it to the last row.
TEST_F(MenuKeysTest, SettingsRebuildKeepsTheSelection) {
  current_state = 2;
  PopulateSettings();
  selected_idx = 12;
  PopulateSettings();
  EXPECT_EQ(selected_idx, 12);
  selected_idx = 40;
  PopulateSettings();
  EXPECT_EQ(selected_idx, 0);
}

// ---- Settings saved after a key that changed something -------------------------

TEST_F(MenuKeysTest, SettingsFileIsWrittenOnlyAfterAKeyThatChangedASetting) {
  MenuLoadSettings();
  const fs::path file = "Config/quindral.cfg";
  ASSERT_TRUE(fs::exists(file));
  // A time one day back makes any write visible. Without it, a save soon after loading could get
  // the same time stamp and go unnoticed.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, old_time);

  TestShowPage(3, {Row("Aspect", 301), Row("B", 2)}, 0);
  MenuProcessKey(kMenuKeyDown);
  MenuProcessKey(kMenuKeyUp);
  selected_idx = 1;  // left and right on a row that changes nothing
  MenuProcessKey(kMenuKeyLeft);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(fs::last_write_time(file), old_time) << "navigation keys do not write the file";

  // Action 301 steps the aspect mode, so this key does change a setting and the file must be
  // written, with the new value in it.
  TestShowPage(3, {Row("Aspect", 301)}, 0);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(MenuGetAspectMode(), 1);
  EXPECT_NE(fs::last_write_time(file), old_time);
  EXPECT_NE(TestReadFile(file).find("aspect=1\n"), std::string::npos);
}

// Game rows carry action numbers too, and Left or Right must not take them for a setting. The same
// number can mean different things by page: 1850 is a favorite on page 15 but a command on page
// 21.
TEST_F(MenuKeysTest, LeftAndRightDoNothingOnGameRows) {
  MenuLoadSettings();
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time("Config/quindral.cfg", old_time);
  struct Case {
    int page, action;
  };
  for (const Case& c : {Case{16, 870}, Case{1, 800}, Case{15, 1850}, Case{0, 140}}) {
    TestShowPage(c.page, {Row("<..>"), Row("game", c.action, true)}, 1);
    const std::vector<MenuItem> before = items;
    MenuProcessKey(kMenuKeyLeft);
    MenuProcessKey(kMenuKeyRight);
    EXPECT_EQ(current_state, c.page);
    EXPECT_EQ(selected_idx, 1);
    ASSERT_EQ(items.size(), before.size()) << "page " << c.page;
    EXPECT_EQ(items[1].label, "game");
  }
  EXPECT_EQ(fs::last_write_time("Config/quindral.cfg"), old_time);
}

// ---- Type-to-jump ----------------------------------------------------------------

TEST_F(MenuKeysTest, TypeToJumpCyclesThroughMatchingRows) {
  // Matching ignores case and skips leading blanks and signs, so rows 2, 3 and 4 all count as z.
  // The search starts after the current row and wraps, which gives 2, 3, 4 and then 2 again. The
  // blank and empty labels must be passed over without a match.
  TestShowPage(1, {Row("<..>"), Row("alpha"), Row("* Zelda"), Row("  [zapper]"), Row("(-_{zoo"), Row("Beta"),
               Row("2 Games"), Row(" "), Row("")},
           0);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    MenuJumpToLetter('z');
    seen.push_back(selected_idx);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 2}));
  MenuJumpToLetter('2');
  EXPECT_EQ(selected_idx, 6);
  MenuJumpToLetter('Q');
  EXPECT_EQ(selected_idx, 6) << "no match leaves the selection";
  MenuJumpToLetter('!');
  EXPECT_EQ(selected_idx, 6);
  // An upper-case letter finds the lower-case alpha, and the search wraps from row 6 past the end
  // to row 1.
  MenuJumpToLetter('A');
  EXPECT_EQ(selected_idx, 1);
  OsdDisable();
  MenuJumpToLetter('B');
  EXPECT_EQ(selected_idx, 1) << "nothing while the menu is hidden";
}

TEST_F(MenuKeysTest, TypeToJumpPutsTheMatchOnTheSecondLine) {
  std::vector<MenuItem> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Row(i == 10 ? "Match" : "other", 1));
  TestShowPage(1, rows, 0);
  // The top is set to the match minus one, 10 - 1 = 9, so one row stays visible above it. For row
  // 39 that would leave blank lines below the last row, hence the clamp checked at the end.
  MenuJumpToLetter('m');
  EXPECT_EQ(selected_idx, 10);
  EXPECT_EQ(scroll_top, 9);
  rows[10].label = "other";
  rows[39].label = "Match";
  TestShowPage(1, rows, 0);
  MenuJumpToLetter('m');
  EXPECT_EQ(selected_idx, 39);
  EXPECT_EQ(scroll_top, 40 - OsdGetSize()) << "clamped to the last full screen";
}

}  // namespace
