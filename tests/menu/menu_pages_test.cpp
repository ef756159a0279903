// The menu's pages: the systems list, the in-game menu and its quick options,
// folder browsing and launch, favorites, recent games and manage systems.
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

// Checks what the menu's pages list and what their rows do, calling the page functions directly
// instead of sending keys. A Populate function rebuilds the global items, title and selection; a
// test then selects a row, hands it to the page's confirm function or calls its favorite function,
// and reads the globals, the saved lists or the core's state. The pages depend on the disk, so
// tests first create their own roms and cores folders: a dummy file is enough for a system to be
// listed, but running a game needs the project's test core under that system's name.
class MenuPagesTest : public MenuWithCoreTest {};

// Copies the labels in page order, so that one comparison catches missing, extra and misplaced
// rows together.
std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  for (const MenuItem& row : items) labels.push_back(row.label);
  return labels;
}

// Spacers and information rows appear as 0, so the list also shows where the groups of a page are
// separated.
std::vector<int> Actions() {
  std::vector<int> actions;
  for (const MenuItem& row : items) actions.push_back(row.action);
  return actions;
}

// The first match wins, and -1 means the label is not on the page. Labels change with the language
// and the favorite mark, so tests that cross those changes look rows up by action.
int RowOf(const std::string& label) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].label == label) return static_cast<int>(i);
  }
  return -1;
}

int RowOfAction(int action) { return TestRowOfAction(action); }
const MenuItem& Row(int action) { return TestRowByAction(action); }

// A core file that only has to exist for the systems list.
void InstallFakeCore(const char* name) { TestWriteFile(std::string("cores/") + name + ".so", "x"); }

// The project's test core under a system's core name, so the running game
// reports that system.
void InstallTestCoreAs(const char* name) {
  // Without overwrite_existing, copy_file would throw when a core of that name was already
  // installed.
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), std::string("cores/") + name + ".so", fs::copy_options::overwrite_existing);
}

// Starts a game on the test core installed as `core` and waits for it.
void RunGameOn(const char* core, const std::string& game) {
  // The request names a .dll while the installed file ends in .so, so the load relies on the core
  // runner mapping one to the other. The request only starts the load, which is why the helper
  // waits until the game runs.
  InstallTestCoreAs(core);
  TestWriteFile(game, std::string(64, 'G'));
  ASSERT_TRUE(CoreRequestLoad(game.c_str(), (std::string("cores/") + core + ".dll").c_str()));
  ASSERT_TRUE(MenuTestWaitForGameToRun()) << core;
}

// Turns the -1 of a failed row lookup into a test failure before it can reach selected_idx; the
// selection then stays as it was.
void Select(int row) {
  ASSERT_GE(row, 0);
  selected_idx = row;
}

// Overwrites four zero bytes, so the length stays at size as long as sega_offset + 4 fits in it.
// The image with offset 257 and size 261 is an exact fit.
std::string MegaDriveImage(int sega_offset, size_t size) {
  std::string data(size, '\0');
  data.replace(sega_offset, 4, "SEGA");
  return data;
}

// ---- Browse page --------------------------------------------------------------

TEST_F(MenuPagesTest, BrowseHidesSheetTracksNotesAndReservedNamesAndSortsBytewise) {
  // Only FILE followed by a space and a quoted name hides a track. The second such line hides GAME
  // (TRACK 2).BIN, so the folder part and the case are ignored. A tab directly after FILE or a
  // name without quotes does not count, so Other.bin and Unquoted.bin stay listed.
  TestWriteFile("roms/SNES/Game.cue",
                "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\nFILE \t\"sub/Game (Track 2).bin\" BINARY\nFILE\t\"Other.bin\"\n"
                "FILE Unquoted.bin BINARY\n");
  TestWriteFile("roms/SNES/Game (Track 1).bin", "t1");
  TestWriteFile("roms/SNES/GAME (TRACK 2).BIN", "t2");
  TestWriteFile("roms/SNES/Other.bin", "named after \"FILE\" and a tab, which is not a FILE line");
  TestWriteFile("roms/SNES/Unquoted.bin", "u");
  // The playlist hides Disc 1 and Disc 2: blanks around a name, a folder part, the case and the
  // carriage return are ignored. Disc 3 stays listed because its line begins with # and is a
  // comment.
  TestWriteFile("roms/SNES/Disc.m3u", "# Disc 3.chd\n\n  sub/Disc 1.chd\nDisc 2.chd \t\r\n");
  TestWriteFile("roms/SNES/DISC 1.CHD", "1");
  TestWriteFile("roms/SNES/disc 2.chd", "2");
  TestWriteFile("roms/SNES/Disc 3.chd", "3");
  // A .md file is listed only if it holds SEGA at offset 256 or 257, as sonic.md and knux.md do.
  // The other two are too short to reach those offsets, so the check must cope with a short file
  // and treat it as a note.
  TestWriteFile("roms/SNES/readme.md", "# notes\n");
  TestWriteFile("roms/SNES/sonic.md", MegaDriveImage(256, 512));
  TestWriteFile("roms/SNES/knux.md", MegaDriveImage(257, 261));
  TestWriteFile("roms/SNES/short.md", std::string(200, 'S'));
  // Extensions are compared without case, as notes.TXT and cover.PNG show. The name cache has no
  // extension and is hidden as a whole name, and .hidden.sfc is hidden for its leading dot despite
  // a game extension.
  for (const char* hidden : {"cache", "notes.TXT", "cover.PNG", "setup.EXE", "run.bat", ".hidden.sfc", "a.json"})
    TestWriteFile(std::string("roms/SNES/") + hidden, "x");
  // Saves, BIOS and Cheats are reserved folder names and must not be listed; Zelda and alpha are
  // ordinary ones, chosen with different case to show the sort order.
  for (const char* folder : {"Saves", "BIOS", "Cheats", "Zelda", "alpha"}) fs::create_directories(std::string("roms/SNES/") + folder);
  TestWriteFile("roms/SNES/Alpha.sfc", "x");
  TestWriteFile("roms/SNES/beta.sfc", "x");
  TestWriteFile("roms/SNES/zeta.sfc", "x");
  MenuToggleFavorite("roms/SNES/zeta.sfc");

  current_state = 1;
  PopulateBrowse("roms/SNES");
  EXPECT_EQ(current_title, "SNES");
  EXPECT_EQ(current_dir, "roms/SNES");
  // The order is parent row, folders, favorites, other files. Within a group bytes are compared,
  // so capitals come before small letters: Zelda precedes alpha, and beta.sfc follows
  // Unquoted.bin. Disc 3.chd precedes Disc.m3u because a space is less than a dot.
  const std::vector<std::string> expected = {"<..>",      "Zelda",     "alpha",    "* zeta.sfc",
                                             "Alpha.sfc", "Disc 3.chd", "Disc.m3u", "Game.cue",
                                             "Other.bin", "Unquoted.bin", "beta.sfc", "knux.md",  "sonic.md"};
  EXPECT_EQ(Labels(), expected);
  EXPECT_EQ(selected_idx, 0);
  EXPECT_TRUE(items[0].is_dir);
  EXPECT_TRUE(items[1].is_dir);
  EXPECT_EQ(items[1].value, ">");
  EXPECT_FALSE(items[3].is_dir);
  EXPECT_EQ(items[3].value, "");
  // Game rows have action 0, like the spacers of other pages, so on this page a file cannot be
  // told from its action.
  EXPECT_EQ(items[3].action, 0);
}

TEST_F(MenuPagesTest, SheetHidesItsStemImagesEvenWhenUnreadable) {
  fs::create_directories("roms/PlayStation");
  // The link has no target, so the sheet cannot be read for FILE lines. Its name alone must hide
  // bin, iso, img and raw files of the same stem, whatever their case. The chd file stays, since
  // it is not one of the images a sheet hides by stem.
  fs::create_symlink("missing-target.cue", "roms/PlayStation/game.CUE");
  for (const char* name : {"GAME.BIN", "game.iso", "Game.Img", "game.raw", "game.chd"})
    TestWriteFile(std::string("roms/PlayStation/") + name, "x");
  PopulateBrowse("roms/PlayStation");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "game.CUE", "game.chd"}));
}

TEST_F(MenuPagesTest, ArcadeSetFoldersWithChdAreHiddenOnlyUnderArcade) {
  // The same three sets go under two spellings, which are separate folders on a case-sensitive
  // file system. Only sf3, which holds sf3.chd, is hidden, and only under roms/Arcade. kof has
  // just a zip, and the disc.CHD in mvs neither matches the folder's name nor has a lower-case
  // extension.
  for (const char* base : {"roms/Arcade", "roms/arcade"}) {
    TestWriteFile(std::string(base) + "/sf3/sf3.chd", "x");
    TestWriteFile(std::string(base) + "/kof/kof.zip", "x");
    TestWriteFile(std::string(base) + "/mvs/disc.CHD", "x");
  }
  PopulateBrowse("roms/Arcade");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "kof", "mvs"}));
  PopulateBrowse("roms/arcade");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "kof", "mvs", "sf3"}));
}

TEST_F(MenuPagesTest, BrowseRootsMissingFoldersAndFallBacks) {
  struct Case {
    const char* path;
    int state;  // page after the call
    std::vector<std::string> labels;  // empty: the systems list, not compared
    const char* title;
  };
  const std::string empty_row = "[Diretorio Vazio]";
  // An empty roms folder shows the notice without a parent row, while a missing folder below it
  // shows just the parent row. A leading underscore is dropped from the title, and a path with a
  // trailing slash gets the title Cores. The ports list is recognised in capitals too. The last
  // four paths are not browsable and lead to the systems list on page 0.
  const Case cases[] = {
      {"roms", 1, {empty_row}, "Cores"},
      {"roms/Missing", 1, {"<..>"}, "Missing"},
      {"roms/_Hacks", 1, {"<..>"}, "Hacks"},
      {"roms/SNES/", 1, {"<..>"}, "Cores"},
      {"ports", 1, {"<..>", "[Nenhum Port Encontrado]"}, "Ports & Recomp"},
      {"PORTS", 1, {"<..>", "[Nenhum Port Encontrado]"}, "Ports & Recomp"},
      {"roms/cache", 0, {}, "Quindral"},
      {"Config", 0, {}, "Quindral"},
      {".", 0, {}, "Quindral"},
      {"APP", 0, {}, "Quindral"},
  };
  for (const Case& c : cases) {
    current_state = 1;
    PopulateBrowse(c.path);
    EXPECT_EQ(current_state, c.state) << c.path;
    EXPECT_EQ(current_title, c.title) << c.path;
    if (c.state == 0) {
      // Action 99 is the exit row of the systems list. Finding it shows that the rows were
      // rebuilt, not just that the page number changed.
      EXPECT_NE(RowOfAction(99), -1) << c.path << ": the systems list";
    } else {
      EXPECT_EQ(Labels(), c.labels) << c.path;
    }
  }
  PopulateBrowse("ports");
  EXPECT_EQ(selected_idx, 1) << "the ports list selects its first row after the parent row";
  MenuSetLanguage(1);
  PopulateBrowse("roms");
  EXPECT_EQ(Labels(), std::vector<std::string>{"[Empty Directory]"});
}

TEST_F(MenuPagesTest, RootShowsParentRowOnlyWhileAGameRuns) {
  TestWriteFile("roms/NES/x.nes", "x");
  PopulateBrowse("roms");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"NES"}));
  // The helper writes its game into roms/NES, a folder already listed, so the parent row is the
  // only difference between the two listings.
  RunGameOn("nes", "roms/NES/game.nes");
  PopulateBrowse("roms");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "NES"}));
}

// Two ways of restoring the cursor are checked. Going up inside a system finds the row of the
// folder just left by its name, while leaving the system's own folder uses main_menu_saved_idx,
// which MenuConfirmHome stored on the way in.
TEST_F(MenuPagesTest, FoldersOpenAndParentRowsReturnToTheRowThatWasLeft) {
  // With a second system installed, SNES is not the first system row, so a cursor that merely fell
  // back to the first one would be noticed.
  InstallFakeCore("nes");
  InstallFakeCore("snes");
  fs::create_directories("roms/SNES/Hacks/Deep");
  TestWriteFile("roms/SNES/a.sfc", "x");
  current_state = 0;
  PopulateMainMenu();
  Select(RowOfAction(109));
  const int snes_row = selected_idx;
  MenuConfirmHome(items[selected_idx]);
  ASSERT_EQ(current_state, 1);
  EXPECT_EQ(main_menu_saved_idx, snes_row);
  EXPECT_EQ(current_dir, "roms/SNES");

  Select(RowOf("Hacks"));
  MenuConfirmBrowse(items[selected_idx]);
  EXPECT_EQ(current_dir, "roms/SNES/Hacks");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "Deep"}));
  Select(0);
  MenuConfirmBrowse(items[0]);
  EXPECT_EQ(current_dir, "roms/SNES");
  EXPECT_EQ(items[selected_idx].label, "Hacks");

  BrowseGoUp();
  EXPECT_EQ(current_state, 0);
  EXPECT_EQ(selected_idx, snes_row) << "back on the system's row of the systems list";

  current_state = 1;
  PopulateBrowse("ports");
  BrowseGoUp();
  EXPECT_EQ(current_state, 0);
}

// The notice is a real entry in items, so without a check it could be launched or marked like a
// file. The absence of Config/favorites.txt shows that nothing was even saved.
TEST_F(MenuPagesTest, EmptyFolderRowIgnoresConfirmAndFavorite) {
  PopulateBrowse("roms");
  ASSERT_EQ(Labels(), std::vector<std::string>{"[Diretorio Vazio]"});
  MenuConfirmBrowse(items[0]);
  MenuFavoriteKeyBrowse();
  EXPECT_EQ(current_state, 0) << "unchanged: the caller had not set page 1";
  EXPECT_TRUE(MenuGetFavorites().empty());
  EXPECT_TRUE(MenuGetRecent().empty());
  EXPECT_FALSE(CoreIsLoading() || CoreIsRunning());
  EXPECT_FALSE(fs::exists("Config/favorites.txt"));
}

TEST_F(MenuPagesTest, FavoriteKeyMarksTheFileAndTheCursorFollowsIt) {
  TestWriteFile("roms/NES/b.nes", "x");
  TestWriteFile("roms/NES/c.nes", "x");
  // This file's real name begins with the same two characters that mark a favorite, so the label
  // alone does not say whether the mark is present.
  TestWriteFile("roms/NES/* star.nes", "x");
  fs::create_directories("roms/NES/Sub");
  current_state = 1;
  PopulateBrowse("roms/NES");
  ASSERT_EQ(Labels(), (std::vector<std::string>{"<..>", "Sub", "* star.nes", "b.nes", "c.nes"}));

  for (int row : {0, 1}) {
    Select(row);
    MenuFavoriteKeyBrowse();
    EXPECT_TRUE(MenuGetFavorites().empty()) << "row " << row << " is no game";
  }
  Select(4);
  MenuFavoriteKeyBrowse();
  EXPECT_EQ(MenuGetFavorites(), std::vector<std::string>{"roms/NES/c.nes"});
  // Favorites come before plain files, so c.nes moves from row 4 to row 2. Row 3 only looks
  // marked: there the leading star belongs to the file name.
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "Sub", "* c.nes", "* star.nes", "b.nes"}));
  EXPECT_EQ(selected_idx, 2) << "the selection follows the game to its new row";

  Select(3);  // a file whose own name begins with "* "
  MenuFavoriteKeyBrowse();
  EXPECT_EQ(MenuGetFavorites(), (std::vector<std::string>{"roms/NES/c.nes", "roms/NES/* star.nes"}));
  // The marked row shows the star twice, once for the mark and once from the name. It sorts before
  // c.nes because a star is a smaller byte than a letter.
  ASSERT_EQ(Labels(), (std::vector<std::string>{"<..>", "Sub", "* * star.nes", "* c.nes", "b.nes"}));
  // Row 3 is now the marked c.nes. Removing it must take off exactly one mark to get the path
  // back, and must leave the other entry alone.
  Select(3);
  MenuFavoriteKeyBrowse();
  EXPECT_EQ(MenuGetFavorites(), std::vector<std::string>{"roms/NES/* star.nes"});
}

TEST_F(MenuPagesTest, OddNamesAndLinksAreListedWithoutHarm) {
  fs::create_directories("roms/NES");
  TestWriteFile("roms/NES/two\nlines.nes", "x");
  TestWriteFile("roms/NES/caf\xc3\xa9.nes", "x");
  TestWriteFile("roms/NES/bad\xff.nes", "x");
  // A link to itself cannot be resolved, and the next one has no target. Asking for their type
  // fails, and that must not end the listing: both are expected as ordinary file rows.
  fs::create_symlink("self", "roms/NES/self");      // a loop
  fs::create_symlink("gone.nes", "roms/NES/dangling");
  // This link resolves to a folder, so it is listed before the files. Each time it is opened the
  // path grows by one part, and going up must drop just that part instead of resolving the link.
  fs::create_symlink(".", "roms/NES/again");        // a folder that is itself
  current_state = 1;
  PopulateBrowse("roms/NES");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "again", "bad\xff.nes", "caf\xc3\xa9.nes", "dangling", "self",
                                                 "two\nlines.nes"}));
  Select(RowOf("two\nlines.nes"));
  MenuFavoriteKeyBrowse();
  EXPECT_TRUE(MenuGetFavorites().empty()) << "an entry of two lines would not read back from the list file";
  Select(RowOf("again"));
  MenuConfirmBrowse(items[selected_idx]);
  EXPECT_EQ(current_dir, "roms/NES/again");
  BrowseGoUp();
  EXPECT_EQ(current_dir, "roms/NES");
  EXPECT_EQ(items[selected_idx].label, "again");
}

// Confirming only starts the launch. The menu hides, returns to page 0 and drops its rows at once,
// while the game loads in the background.
TEST_F(MenuPagesTest, ConfirmOnAGameFileLaunchesIt) {
  InstallTestCoreAs("nes");
  TestWriteFile("roms/NES/game.nes", std::string(16, 'N'));
  current_state = 1;
  PopulateBrowse("roms/NES");
  Select(RowOf("game.nes"));
  MenuConfirmBrowse(items[selected_idx]);
  EXPECT_FALSE(OsdIsEnabled());
  EXPECT_EQ(current_state, 0);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(MenuGetRecent().empty()) << "not before the game runs";
  EXPECT_TRUE(MenuTestWaitForGameToRun());
  EXPECT_STREQ(CoreGetCoreName(), "NES");
  // The recent list is still empty up to here; this step lets the menu see that the load succeeded
  // and add the entry.
  MenuRun();
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"roms/NES/game.nes"});
}

// ---- Systems list and in-game menu ----------------------------------------------

TEST_F(MenuPagesTest, SystemsListShowsInstalledVisibleSystemsInOrder) {
  // The cores are installed in no particular order, yet the rows come out sorted by display name.
  // The actions 105, 120, 140 and 109 show that the order is not by id either. Ports & Recomp is
  // listed without any core file.
  InstallFakeCore("snes");
  InstallFakeCore("nes");
  InstallFakeCore("psp");
  PopulateMainMenu();
  EXPECT_EQ(current_title, "Quindral");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Favoritos", "Recentes", " ", "NES / Famicom",
                                                 "PlayStation Portable (PSP)", "Ports & Recomp",
                                                 "SNES / Super Famicom", " ", "Configuracoes", "Atualizacao",
                                                 "Sair do Quindral"}));
  EXPECT_EQ(Actions(), (std::vector<int>{190, 191, 0, 105, 120, 140, 109, 0, 20, 30, 99}));
  EXPECT_TRUE(Row(105).is_dir && Row(105).selectable);
  EXPECT_EQ(Row(105).value, ">");

  MenuSetSystemVisible(105, false);
  MenuSetSystemVisible(140, false);
  MenuSetLanguage(1);
  PopulateMainMenu();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Favorites", "Recent Games", " ", "PlayStation Portable (PSP)",
                                                 "SNES / Super Famicom", " ", "Settings", "Update", "Exit Quindral"}));

  // With no system left, the two spacers become neighbours, and a notice and a row with action
  // 225, which opens Manage Systems, are added after the exit row.
  MenuSetAllSystemsVisible(false);
  PopulateMainMenu();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Favorites", "Recent Games", " ", " ", "Settings", "Update",
                                                 "Exit Quindral", "(All systems hidden)",
                                                 "Configure Manage Systems"}));
  EXPECT_EQ(items.back().action, 225);
}

TEST_F(MenuPagesTest, SystemsListRowsOpenTheirPages) {
  struct Case {
    int action;
    int page;
  };
  // The order matters at the end: 105 must stay last, because the check after the loop expects
  // current_dir to be the NES folder that it opened. 140 opens the browse page as well, for the
  // ports.
  const Case cases[] = {{190, 15}, {191, 16}, {20, 2}, {30, 8}, {140, 1}, {105, 1}};
  InstallFakeCore("nes");
  for (const Case& c : cases) {
    current_state = 0;
    PopulateMainMenu();
    Select(RowOfAction(c.action));
    const int row = selected_idx;
    MenuConfirmHome(items[row]);
    EXPECT_EQ(current_state, c.page) << c.action;
    EXPECT_EQ(main_menu_saved_idx, row) << c.action;
  }
  EXPECT_EQ(current_dir, "roms/NES");
  // The row with action 225 exists only while no system is visible, so they must be hidden before
  // it can be selected.
  MenuSetAllSystemsVisible(false);
  current_state = 0;
  PopulateMainMenu();
  Select(RowOfAction(225));
  MenuConfirmHome(items[selected_idx]);
  EXPECT_EQ(current_state, 21);
  EXPECT_EQ(items[0].action, 1850);
}

TEST_F(MenuPagesTest, InGameMenuRowsFollowTheRunningSystem) {
  RunGameOn("nes", "roms/NES/game.nes");
  current_state = 0;
  PopulateMainMenu();
  EXPECT_EQ(current_title, "NES");
  // The expected page has 15 rows, with a spacer at 3, 6 and 13. Close Game, action 7, is
  // therefore at index 14, which matters when the shorter systems list replaces this page at the
  // end.
  EXPECT_EQ(Actions(), (std::vector<int>{1, 195, 6, 0, 301, 302, 0, 5, 2, 3, 4, 203, 8, 0, 7}));
  EXPECT_EQ(Labels()[0], "Carregar Jogo");
  EXPECT_EQ(Row(301).value, "Original");
  EXPECT_EQ(Row(302).value, FilterLabel(0));
  EXPECT_EQ(Row(5).value, "< 0: Vazio >");
  EXPECT_EQ(Row(3).value, "-");
  EXPECT_EQ(Row(7).label, "Fechar Jogo");

  // Row 5 steps the slot on confirm, from 9 round to 0.
  CoreSetSelectedSlot(9);
  PopulateMainMenu();
  Select(RowOfAction(5));
  MenuConfirmHome(items[selected_idx]);
  EXPECT_EQ(CoreGetSelectedSlot(), 0);
  // The step rebuilds the rows to show the new slot, so the row under the cursor is checked again
  // by its action.
  EXPECT_EQ(items[selected_idx].action, 5);

  // The systems list over the game starts with the way back to it.
  Select(RowOfAction(195));
  MenuConfirmHome(items[selected_idx]);
  EXPECT_EQ(current_state, 17);
  EXPECT_EQ(items[0].label, "< Voltar ao Core (NES)");
  EXPECT_EQ(items[0].action, 196);
  EXPECT_EQ(items[1].label, " ");

  // Load Game opens the running game's folder, with a parent row.
  current_state = 0;
  PopulateMainMenu();
  Select(RowOfAction(1));
  MenuConfirmHome(items[selected_idx]);
  EXPECT_EQ(current_state, 1);
  // The helper put its game in roms/NES, and that folder is opened instead of the roms root.
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "game.nes"}));
  BrowseGoUp();
  EXPECT_EQ(current_state, 0);
  EXPECT_EQ(items[selected_idx].action, 1) << "back on Load Game";

  // Close Game stops it and leaves the systems list.
  Select(RowOfAction(7));
  MenuConfirmHome(items[selected_idx]);
  EXPECT_FALSE(CoreIsRunning());
  EXPECT_NE(RowOfAction(99), -1);
  // The cursor stood on index 14, and with one core installed the systems list has fewer rows than
  // that, so closing the game must also bring the selection back into range.
  EXPECT_LT(selected_idx, static_cast<int>(items.size()));
}

TEST_F(MenuPagesTest, InGameRowsOpenTheirPagesOrReturnToTheGame) {
  RunGameOn("nes", "roms/NES/game.nes");
  struct Case {
    int action;
    int page;       // page after confirm
    bool shown;     // the menu still shown
  };
  // Actions 3, 8 and 6 hide the menu and the others keep it on screen. Action 6 must stay last,
  // since the check for empty rows after the loop looks at what it left behind.
  const Case cases[] = {{4, 12, true},   {203, 5, true}, {221, 9, true}, {207, 7, true},
                        {302, 13, true}, {2, 0, true},   {3, 0, false},  {8, 0, false}, {6, 0, false}};
  for (const Case& c : cases) {
    OsdEnable(1);
    current_state = 0;
    // Both start at a value other than 0, so the checks after the loop prove that MenuConfirmHome
    // stored the page it was called from.
    controller_previous_state = 2;
    shader_list_previous_state = 3;
    PopulateMainMenu();
    // The row holds nothing but an action, and selected_idx does not point to it. That also allows
    // 221 and 207, which the NES page does not list.
    MenuItem row;
    row.action = c.action;
    MenuConfirmHome(row);
    EXPECT_EQ(current_state, c.page) << c.action;
    EXPECT_EQ(OsdIsEnabled(), c.shown) << c.action;
  }
  EXPECT_TRUE(items.empty()) << "reset leaves the rows to be rebuilt when the menu is next used";
  current_state = 0;
  PopulateMainMenu();
  MenuItem controller;
  controller.action = 203;
  MenuConfirmHome(controller);
  EXPECT_EQ(controller_previous_state, 0);
  PopulateMainMenu();
  MenuItem shader;
  shader.action = 302;
  current_state = 0;
  MenuConfirmHome(shader);
  EXPECT_EQ(shader_list_previous_state, 0);
}

TEST_F(MenuPagesTest, QuickOptionRowsAppearForTheirSystems) {
  struct Case {
    const char* core;
    const char* title;
    std::vector<int> present;
    std::vector<int> absent;
  };
  // Each system is checked for its own rows and for the absence of some that belong to others, so
  // a row shown for the wrong system fails as well.
  const Case cases[] = {
      {"neogeo", "NeoGeo", {501, 502, 503, 504, 505, 506, 507}, {509, 510, 515}},
      {"sms", "Master System", {509}, {501, 510}},
      {"nds", "Nintendo DS", {510, 511}, {512, 515}},
      {"3ds", "Nintendo 3DS", {515}, {510, 511}},
  };
  for (const Case& c : cases) {
    // The folder is the same for all four systems, so the title and rows can only come from the
    // core that is running.
    RunGameOn(c.core, std::string("roms/X/") + c.core + ".bin");
    current_state = 0;
    PopulateMainMenu();
    EXPECT_EQ(current_title, c.title);
    for (int action : c.present) EXPECT_NE(RowOfAction(action), -1) << c.core << " " << action;
    for (int action : c.absent) EXPECT_EQ(RowOfAction(action), -1) << c.core << " " << action;
    if (std::string(c.core) == "nds") {
      // Action 512 was just checked as absent with the layout at its start value. Layout 6 is a
      // hybrid one, and rebuilding the page must then add the row.
      setting_nds_layout.store(6);
      PopulateMainMenu();
      EXPECT_EQ(Row(512).value, "Inferior") << "a hybrid layout shows the small-screen row";
    }
    if (std::string(c.core) == "neogeo") {
      EXPECT_EQ(Row(501).value, "Console(AES)");
      EXPECT_EQ(Row(504).value, "EUA");
      EXPECT_EQ(Row(505).value, "Inserido");
    }
    // The next case needs another core, so this game is closed before the next load is requested.
    CoreShutdown(false);
  }
}

TEST_F(MenuPagesTest, QuickOptionsStepSettingsAndTellTheCore) {
  struct Case {
    int action;
    int direction;
    std::atomic<int>* setting;
    int start;
    int expected;
    const char* key;
    const char* value;
    const char* toast;
  };
  // Most cases start at an end of the range to check the wrap: 0 - 1 gives 2 for neo_sys and 7 for
  // the layout, and 9 + 1 gives 0 for the gap. Action 509 appears twice because one setting must
  // reach two cores under different option names, as Auto and as enabled. Some option texts run
  // against the number: 1 sends off for the memory card and disabled for the CD latency.
  const Case cases[] = {
      {501, -1, &neo_sys, 0, 2, "geolith_system_type", "uni", ""},
      {505, +1, &neo_memcard, 0, 1, "geolith_memcard", "off", ""},
      {504, +1, &neo_cd_region, 3, 0, "geolith_region", "us", ""},
      {509, +1, &setting_sms_fm, 1, 2, "gearsystem_ym2413", "Auto", "FM AUDIO: LIGADO (recarregue o jogo)"},
      {509, +1, &setting_sms_fm, 1, 2, "genesis_plus_gx_ym2413", "enabled", "FM AUDIO: LIGADO (recarregue o jogo)"},
      {510, -1, &setting_nds_layout, 0, 7, "melonds_screen_layout", "Hybrid Bottom", "LAYOUT: Hibrido B"},
      {511, +1, &setting_nds_gap, 9, 0, "melonds_screen_gap", "0", "ESPACO: 0"},
      {512, +1, &setting_nds_hybrid, 1, 2, "melonds_hybrid_small_screen", "Duplicate", "TELA PEQUENA: Duplicar"},
      {513, +1, &setting_cd_precache, 0, 1, "genesis_plus_gx_cd_precache", "enabled",
       "CACHE DO CD: LIGADO (recarregue o jogo)"},
      {514, -1, &setting_cd_latency, 0, 1, "genesis_plus_gx_cd_latency", "disabled",
       "ACESSO DO CD: RAPIDO (pode falhar)"},
      {515, +1, &setting_citra_layout, 3, 0, "citra_layout_option", "Default Top-Bottom Screen", "LAYOUT: Cima/Baixo"},
  };
  for (const Case& c : cases) {
    c.setting->store(c.start);
    // Clears the message of the case before, so that the comparison below can only be met by a new
    // one. An empty toast in the table means that the message is not checked.
    CoreSetToast("", 0);
    EXPECT_TRUE(MenuLeftRightHome(c.action, c.direction)) << c.action;
    EXPECT_EQ(c.setting->load(), c.expected) << c.action;
    EXPECT_STREQ(CoreGetOption(c.key), c.value) << c.action;
    if (*c.toast) EXPECT_STREQ(CoreGetToast(), c.toast) << c.action;
  }
  // A false result means that this function has nothing to step for the action. That includes 5
  // and 301, although the in-game page lists both.
  for (int action : {0, 5, 99, 301, 508, 800, 870, 1850}) EXPECT_FALSE(MenuLeftRightHome(action, 1)) << action;
}

TEST_F(MenuPagesTest, ShaderRowWrapsThroughTheFilterTable) {
  // The setting stores a filter id, but stepping goes by position in kFilters. Left from the first
  // entry must give the id of the last one, and Right must lead back to the first.
  setting_filter.store(kFilters[0].id);
  ASSERT_TRUE(MenuLeftRightHome(302, -1));
  EXPECT_EQ(setting_filter.load(), kFilters[kFilterCount - 1].id);
  EXPECT_EQ(std::string(CoreGetToast()), std::string("SHADER: ") + FilterLabel(kFilters[kFilterCount - 1].id));
  ASSERT_TRUE(MenuLeftRightHome(302, +1));
  EXPECT_EQ(setting_filter.load(), kFilters[0].id);
}

TEST_F(MenuPagesTest, N64UpscaleChoosesGopherAndSaysSoWithoutAGame) {
  // Turning the upscale on also switches the N64 core setting to 2, which the message names as
  // Gopher64. The file is checked without any key having passed through MenuProcessKey, so this
  // function must save by itself.
  ASSERT_TRUE(MenuLeftRightHome(310, +1));
  EXPECT_EQ(MenuGetN64Upscale(), 1);
  EXPECT_EQ(MenuGetN64Core(), 2);
  EXPECT_STREQ(CoreGetToast(), "Upscale Horiz: 2x (640x240) (Gopher64)");
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("n64_upscale=1"), std::string::npos);
  ASSERT_TRUE(MenuLeftRightHome(310, -1));
  EXPECT_EQ(MenuGetN64Upscale(), 0);
  EXPECT_STREQ(CoreGetToast(), "Upscale Horiz: Desligado");
}

// ---- Favorites and recent games -------------------------------------------------

TEST_F(MenuPagesTest, ListPagesShowNamesFoldersPortsAndEmptyRows) {
  current_state = 15;
  PopulateFavoritesMenu();
  EXPECT_EQ(current_title, "Favoritos");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "[Nenhum Favorito]"}));
  EXPECT_EQ(selected_idx, 0);
  // The page was not opened from the home page here, so the saved row is set by hand. The parent
  // row must restore exactly that index.
  main_menu_saved_idx = 1;
  MenuConfirmFavorites(items[0]);
  EXPECT_EQ(current_state, 0);
  EXPECT_EQ(selected_idx, 1);

  // The label is the file name without its last extension, so game.v2.nes becomes game.v2, and the
  // value is the folder that holds the file. The entry ending in a slash has no name but must
  // still get a row, the port entry has a tag instead of a folder, and the last has no folder at
  // all.
  for (const char* entry : {"roms/SNES/Super Game (USA).sfc", "roms/NES/noext", "roms/NES/", "port:abc", "game.v2.nes"})
    MenuToggleFavorite(entry);
  current_state = 15;
  PopulateFavoritesMenu();
  struct Expect {
    const char* label;
    const char* value;
  };
  const Expect rows[] = {{"Super Game (USA)", "SNES"}, {"noext", "NES"}, {"", "NES"}, {"abc", "[Port]"}, {"game.v2", ""}};
  ASSERT_EQ(items.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i + 1].label, rows[i].label) << i;
    EXPECT_EQ(items[i + 1].value, rows[i].value) << i;
    EXPECT_EQ(items[i + 1].action, 1850) << i;
    EXPECT_TRUE(items[i + 1].selectable);
  }
  // With entries present the first game is selected, whereas the empty list left the cursor on the
  // parent row.
  EXPECT_EQ(selected_idx, 1);

  MenuSetLanguage(1);
  current_state = 16;
  PopulateRecentMenu();
  EXPECT_EQ(current_title, "Recent Games");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "[No Recent Games]"}));
}

TEST_F(MenuPagesTest, RecentRowsLaunchThroughTheLaunchPath) {
  InstallTestCoreAs("nes");
  TestWriteFile("roms/NES/a.nes", std::string(16, 'A'));
  TestWriteFile("roms/NES/b.nes", std::string(16, 'B'));
  // The newest entry is listed first, so adding a, the port and b gives the rows b, abc, a after
  // the parent row.
  MenuAddRecent("roms/NES/a.nes");
  MenuAddRecent("port:abc");
  MenuAddRecent("roms/NES/b.nes");
  current_state = 16;
  PopulateRecentMenu();
  ASSERT_EQ(Labels(), (std::vector<std::string>{"<..>", "b", "abc", "a"}));
  EXPECT_EQ(items[1].action, 870);

  Select(2);
  MenuConfirmRecent(items[2]);
  // The port moves to the front although it could not be started. A game, by contrast, is entered
  // only once it runs.
  EXPECT_EQ(MenuGetRecent()[0], "port:abc");
  EXPECT_STREQ(CoreGetToast(), "PORT NAO INSTALADO EM ports/");

  // The rebuilt rows are abc, b, a, so a is still row 3. Launching it must then move it ahead of
  // the port without adding a second entry.
  PopulateRecentMenu();
  Select(3);
  MenuConfirmRecent(items[3]);
  EXPECT_FALSE(OsdIsEnabled());
  EXPECT_TRUE(MenuTestWaitForGameToRun());
  // The load's outcome reaches the menu at one of its next steps.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The menu is stepped at least once and then until the entry arrives. After 60 seconds the loop
  // gives up, and the comparison below reports the list as it stands.
  do {
    MenuRun();
    if (!MenuGetRecent().empty() && MenuGetRecent()[0] == "roms/NES/a.nes") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(MenuGetRecent(), (std::vector<std::string>{"roms/NES/a.nes", "port:abc", "roms/NES/b.nes"}));
}

TEST_F(MenuPagesTest, FavoriteKeyOnFavoritesRemovesAndClampsTheSelection) {
  for (const char* entry : {"roms/NES/a.nes", "roms/NES/b.nes", "roms/NES/c.nes"}) MenuToggleFavorite(entry);
  current_state = 15;
  PopulateFavoritesMenu();
  Select(0);
  MenuFavoriteKeyFavorites();
  EXPECT_EQ(MenuGetFavorites().size(), 3u) << "the parent row removes nothing";
  // Row n shows favorite n - 1, because row 0 is the parent row. Removing the last of three leaves
  // rows 0 to 2, so a cursor on 3 must be pulled back to 2.
  Select(3);
  MenuFavoriteKeyFavorites();
  EXPECT_EQ(MenuGetFavorites(), (std::vector<std::string>{"roms/NES/a.nes", "roms/NES/b.nes"}));
  EXPECT_EQ(selected_idx, 2) << "the new last row";
  Select(1);
  MenuFavoriteKeyFavorites();
  // The remaining favorite has moved up to row 1, so the same row is used again. Once it is gone
  // the cursor rests on the notice, which takes that place.
  Select(1);
  MenuFavoriteKeyFavorites();
  EXPECT_TRUE(MenuGetFavorites().empty());
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<..>", "[Nenhum Favorito]"}));
  EXPECT_EQ(selected_idx, 1);
  MenuFavoriteKeyFavorites();  // the empty-list row
  EXPECT_TRUE(MenuGetFavorites().empty());
}

// ---- Manage systems ---------------------------------------------------------------

TEST_F(MenuPagesTest, ManageSystemsRowsAndCommands) {
  current_state = 21;
  PopulateManageSystems();
  // The 45 rows are four commands, a spacer, 38 systems at indices 5 to 42, a spacer and the back
  // row. Adding a system to the registry changes this count and the last two indices.
  ASSERT_EQ(items.size(), 45u);
  EXPECT_EQ(current_title, "Gerenciar Sistemas");
  EXPECT_EQ(items[0].label, "Exibir Todos os Sistemas");
  EXPECT_EQ(items[4].label, " ");
  EXPECT_EQ(items[5].label, kSystemRegistry[0].display_name);
  EXPECT_EQ(items[5].value, "[Visivel]");
  // A system's row uses 8000 plus its id, so NES with id 105 is 8105 and the ports with id 140 are
  // 8140.
  EXPECT_EQ(items[5].action, 8000 + kSystemRegistry[0].id);
  EXPECT_EQ(items[43].label, " ");
  EXPECT_EQ(items[44].label, "< Voltar");
  EXPECT_EQ(items[44].action, 999);

  Select(RowOfAction(1853));
  MenuConfirmManageSystems(items[selected_idx]);
  for (const SystemRegistryEntry& system : kSystemRegistry) EXPECT_FALSE(MenuIsSystemVisible(system.id));
  EXPECT_EQ(selected_idx, 3);
  EXPECT_EQ(Row(8140).value, "[Oculto]");

  Select(RowOfAction(1850));
  MenuConfirmManageSystems(items[selected_idx]);
  EXPECT_EQ(MenuHiddenSystemsText(), "");

  // NES is hidden beforehand to show that the category command only hides the computers and does
  // not first make the other systems visible again.
  MenuSetSystemVisible(105, false);
  Select(RowOfAction(1852));
  MenuConfirmManageSystems(items[selected_idx]);
  // Counting the matches keeps the loop from passing when no system has this category name.
  int computers = 0;
  for (const SystemRegistryEntry& system : kSystemRegistry) {
    if (std::string(system.category) == "Computadores") {
      ++computers;
      EXPECT_FALSE(MenuIsSystemVisible(system.id)) << system.key;
    }
  }
  EXPECT_EQ(computers, 7);
  EXPECT_FALSE(MenuIsSystemVisible(105)) << "hiding a category shows nothing";

  // The row is a switch: the first confirm hides the system and the second shows it again. The
  // cursor must stay on it, so that the second press meets the same system.
  Select(RowOfAction(8109));
  const int snes_row = selected_idx;
  MenuConfirmManageSystems(items[snes_row]);
  EXPECT_FALSE(MenuIsSystemVisible(109));
  EXPECT_EQ(selected_idx, snes_row);
  MenuConfirmManageSystems(items[snes_row]);
  EXPECT_TRUE(MenuIsSystemVisible(109));

  MenuSetAllSystemsVisible(true);
  MenuSetSystemVisible(140, false);
  // The command hides systems that have nothing to play. A text file does not count as a game, so
  // NES is hidden, while a sub-folder, even an empty one, keeps SNES visible. The ports were
  // hidden just before, so a command that reset them would be noticed.
  TestWriteFile("roms/NES/readme.txt", "x");
  fs::create_directories("roms/SNES/Sub");
  Select(RowOfAction(1851));
  MenuConfirmManageSystems(items[selected_idx]);
  EXPECT_FALSE(MenuIsSystemVisible(105));
  EXPECT_TRUE(MenuIsSystemVisible(109));
  EXPECT_FALSE(MenuIsSystemVisible(140)) << "the native ports keep their state";
  EXPECT_EQ(selected_idx, 1);
}

}  // namespace
