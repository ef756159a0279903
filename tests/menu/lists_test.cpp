// Favorites and recent games: order, limits, files and reading rules.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Checks the favorites and recent games lists through the menu's functions and through the text
// files behind them, so both the list in memory and the bytes on disk are pinned down. New recent
// games go to the front and favorites to the end, and a change is written to the list's file at
// once. The files are read only once, so a test that writes a list file by hand does it before the
// first call that loads the lists. ResetMenuWorld runs before and after each test to keep one
// test's lists out of the next.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMenuWorld(); }
  void TearDown() override { ResetMenuWorld(); }
};

TEST_F(ListsTest, RecentKeepsFifteenNewestFirst) {
  for (int i = 1; i <= 16; ++i) MenuAddRecent("roms/NES/game" + std::to_string(i) + ".nes");
  std::string expected = "# Quindral - Recent Games\n";
  // Sixteen additions pass the limit of 15 by one, so the oldest, game1, drops out and the file
  // runs from game16 down to game2.
  for (int i = 16; i >= 2; --i) expected += "roms/NES/game" + std::to_string(i) + ".nes\n";
  EXPECT_EQ(TestReadFile("Config/recent.txt"), expected);
  EXPECT_EQ(MenuGetRecent().size(), 15u);

  // Launching one already listed moves it to the front, without a duplicate.
  MenuAddRecent("roms/NES/game5.nes");
  const std::vector<std::string> recent = MenuGetRecent();
  ASSERT_EQ(recent.size(), 15u);
  EXPECT_EQ(recent[0], "roms/NES/game5.nes");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "roms/NES/game5.nes"), 1);
  // The former first entry moves down one place; the size stays 15 because game5 only changed its
  // position.
  EXPECT_EQ(recent[1], "roms/NES/game16.nes");
}

TEST_F(ListsTest, HandEditedLongRecentFileIsCutAtNextAddition) {
  std::string file = "# Quindral - Recent Games\n";
  for (int i = 0; i < 20; ++i) file += "g" + std::to_string(i) + "\n";
  TestWriteFile("Config/recent.txt", file);
  // Reading does not apply the limit: all 20 lines are kept until the list next changes.
  EXPECT_EQ(MenuGetRecent().size(), 20u);
  MenuAddRecent("new");
  const std::vector<std::string> recent = MenuGetRecent();
  ASSERT_EQ(recent.size(), 15u);
  EXPECT_EQ(recent.front(), "new");
  // "new" takes one of the 15 places, which leaves g0 to g13; g14 to g19 are cut from the end.
  EXPECT_EQ(recent.back(), "g13");
}

TEST_F(ListsTest, EmptyRecentEntryChangesNothing) {
  MenuAddRecent("");
  EXPECT_FALSE(fs::exists("Config/recent.txt"));
  EXPECT_TRUE(MenuGetRecent().empty());
}

TEST_F(ListsTest, EntriesWithLineBreaksAreRefused) {
  // The files hold one entry per line, so a path with a break inside would come back as two
  // entries, here "a.nes" and "b.nes".
  MenuAddRecent("a.nes\nb.nes");
  MenuToggleFavorite("a.nes\r");
  EXPECT_TRUE(MenuGetRecent().empty());
  EXPECT_TRUE(MenuGetFavorites().empty());
  EXPECT_FALSE(fs::exists("Config/recent.txt"));
  EXPECT_FALSE(fs::exists("Config/favorites.txt"));

  // Each refusal leaves a line in the log, the breaks shown as \n and \r.
  const std::string log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("[WARN] [MENU] entrada recusada em recentes (quebra de linha no caminho): a.nes\\nb.nes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARN] [MENU] entrada recusada em favoritos (quebra de linha no caminho): a.nes\\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ListsTest, ToggleTwiceRestoresListFileAndShowsBothToasts) {
  MenuToggleFavorite("roms/SNES/a.sfc");
  MenuToggleFavorite("roms/SNES/b.sfc");
  const std::string before = TestReadFile("Config/favorites.txt");
  EXPECT_EQ(before, "# Quindral - Favorites\nroms/SNES/a.sfc\nroms/SNES/b.sfc\n");

  MenuToggleFavorite("roms/SNES/c.sfc");
  EXPECT_STREQ(CoreGetToast(), "ADICIONADO AOS FAVORITOS");
  EXPECT_TRUE(MenuIsFavorite("roms/SNES/c.sfc"));
  MenuToggleFavorite("roms/SNES/c.sfc");
  EXPECT_STREQ(CoreGetToast(), "REMOVIDO DOS FAVORITOS");
  EXPECT_FALSE(MenuIsFavorite("roms/SNES/c.sfc"));
  // Favorites are appended, so adding and then removing c leaves a and b in place and the file
  // identical byte for byte.
  EXPECT_EQ(TestReadFile("Config/favorites.txt"), before);

  // Removing from the middle keeps the order of the others.
  MenuToggleFavorite("roms/SNES/a.sfc");
  EXPECT_EQ(MenuGetFavorites(), std::vector<std::string>{"roms/SNES/b.sfc"});

  MenuSetLanguage(1);
  MenuToggleFavorite("x");
  EXPECT_STREQ(CoreGetToast(), "ADDED TO FAVORITES");
  MenuToggleFavorite("x");
  EXPECT_STREQ(CoreGetToast(), "REMOVED FROM FAVORITES");
}

TEST_F(ListsTest, ReadingSkipsCommentsAndBlankLinesAndKeepsTrailingSpaces) {
  // The first path ends in a space before its CRLF: only the line ending is removed, the space
  // belongs to the name. A line of nothing but spaces counts as blank, yet leading spaces before a
  // path are kept. The 3000-character name must arrive whole, not split or cut by a line buffer,
  // and the last line counts without a newline.
  TestWriteFile("Config/favorites.txt",
                "# Quindral - Favorites\n"
                "#roms/skip.nes\n"
                "roms/NES/space at end.nes \r\n"
                "   \n"
                "\n"
                "  roms/NES/leading.nes\n"
                "roms/NES/tab.nes\t\n"
                "port:sm64\n"
                "roms/NES/" + std::string(3000, 'z') + ".nes\n"
                "roms/NES/last-no-newline.nes");
  const std::vector<std::string> favorites = MenuGetFavorites();
  const std::vector<std::string> expected = {
      "roms/NES/space at end.nes ",  "  roms/NES/leading.nes", "roms/NES/tab.nes\t", "port:sm64",
      "roms/NES/" + std::string(3000, 'z') + ".nes", "roms/NES/last-no-newline.nes"};
  EXPECT_EQ(favorites, expected);
}

TEST_F(ListsTest, ListFileThatIsNoRegularFileReadsAsEmpty) {
  fs::create_directories("Config");
  // Reading /dev/zero never reaches an end, so the file's type has to be checked before its
  // contents are read.
  fs::create_symlink("/dev/zero", "Config/favorites.txt");
  fs::create_directories("Config/recent.txt");
  EXPECT_TRUE(MenuGetFavorites().empty());
  EXPECT_TRUE(MenuGetRecent().empty());
}

TEST_F(ListsTest, FilesAreReadOnceAndNotWrittenUntilAChange) {
  TestWriteFile("Config/recent.txt", "# Quindral - Recent Games\na\n");
  LoadFavoritesAndRecent();
  TestWriteFile("Config/recent.txt", "# Quindral - Recent Games\nb\n");
  LoadFavoritesAndRecent();
  // The second load did not reread the file, so "b" is not seen.
  EXPECT_EQ(MenuGetRecent(), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists("Config/favorites.txt"));
  // The next save of the list replaces the file with the list in memory.
  MenuAddRecent("c");
  EXPECT_EQ(TestReadFile("Config/recent.txt"), "# Quindral - Recent Games\nc\na\n");
}

TEST_F(ListsTest, RecentCopyIsSafeWhileMainThreadAdds) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::vector<std::string> copy = MenuGetRecent();
      // A copy taken between inserting an entry and trimming the list would hold 16, so both steps
      // must appear to the reader as one.
      EXPECT_LE(copy.size(), 15u);
    }
  });
  // Twenty names rotate through 15 places, so a name has already dropped out when its turn comes
  // again, and each addition past the fifteenth both inserts and trims. The last one is 99 % 20,
  // g19.
  for (int i = 0; i < 100; ++i) MenuAddRecent("g" + std::to_string(i % 20));
  stop = true;
  reader.join();
  EXPECT_EQ(MenuGetRecent().front(), "g19");
}

}  // namespace
