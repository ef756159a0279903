// System registry, game folders and the hidden-systems set.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "menu_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The tests use relative paths such as roms/SNES and change one shared hidden set, so the world is
// reset on both sides of each test; a leftover folder or hidden id would change another test's
// counts.
class SystemsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMenuWorld(); }
  void TearDown() override { ResetMenuWorld(); }
};

TEST_F(SystemsTest, RegistryHasUniqueIdsAndFourCategories) {
  std::set<int> ids;
  int consoles = 0, handhelds = 0, computers = 0, arcade = 0;
  // The ids 101 to 137 plus 140 make 38 values. Unique ids in that range and a total of 38
  // together mean that no id is missing. The category counts add up to the same 38 (20 + 8 + 7 +
  // 3), so a row with a misspelt category fails here too.
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_TRUE((row.id >= 101 && row.id <= 137) || row.id == 140) << row.id;
    const std::string category = row.category;
    consoles += category == "Consoles";
    handhelds += category == "Portateis";
    computers += category == "Computadores";
    arcade += category == "Arcade e Ports";
    // Row 140 is exempt because its folder does not follow the roms/ plus key pattern.
    if (row.id != 140) EXPECT_EQ(std::string("roms/") + row.key, row.rom_dir);
  }
  EXPECT_EQ(ids.size(), 38u);
  EXPECT_EQ(consoles, 20);
  EXPECT_EQ(handhelds, 8);
  EXPECT_EQ(computers, 7);
  EXPECT_EQ(arcade, 3);
  // Position matters as well as content: these two checks pin the first and last rows, so
  // reordering the table fails even when the ids stay the same.
  EXPECT_EQ(kSystemRegistry[0].id, 117);
  EXPECT_EQ(kSystemRegistry[37].id, 125);
}

TEST_F(SystemsTest, KeyboardComputers) {
  struct Case {
    const char* name;
    bool keyboard;
  };
  // Letter case is ignored but the rest of the name must match exactly: "MSX " with a trailing
  // space is refused, and so are the empty name and a null pointer.
  const Case cases[] = {
      {"MSX", true},      {"msx", true},        {"mSx", true},     {"dos", true},   {"C64", true},
      {"amiga", true},    {"FMTowns", true},    {"pc98", true},    {"ZXSpectrum", true},
      {"GB", false},      {"gameboy", false},   {"psx", false},    {"ports", false}, {"Ports", false},
      {"", false},        {"cache", false},     {"roms", false},   {"SNES", false}, {"MSX ", false},
      {"M\xc3\x9eX", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemIsKeyboardComputer(c.name), c.keyboard) << c.name;
  EXPECT_FALSE(SystemIsKeyboardComputer(nullptr));
}

TEST_F(SystemsTest, ResolveSystemRomDirTriesTheCandidateFolders) {
  // With no folder on disk the result is still a usable path, roms/ plus the name, except that
  // Ports gives plain ports.
  EXPECT_EQ(ResolveSystemRomDir("GameBoy"), "roms/GameBoy");
  EXPECT_EQ(ResolveSystemRomDir("Nowhere"), "roms/Nowhere");
  EXPECT_EQ(ResolveSystemRomDir("Ports"), "ports");

  // Folders appear from least to most preferred and the earlier ones stay, so each step proves
  // precedence: roms/GameBoy beats app/roms/GameBoy, which beats the alternative name roms/GB.
  fs::create_directories("roms/GB");
  EXPECT_EQ(ResolveSystemRomDir("GameBoy"), "roms/GB");
  fs::create_directories("app/roms/GameBoy");
  EXPECT_EQ(ResolveSystemRomDir("GameBoy"), "app/roms/GameBoy");
  fs::create_directories("roms/GameBoy");
  EXPECT_EQ(ResolveSystemRomDir("GameBoy"), "roms/GameBoy");

  fs::create_directories("app/roms/PCEngine");
  EXPECT_EQ(ResolveSystemRomDir("TurboGrafx16"), "app/roms/PCEngine");
  EXPECT_EQ(ResolveSystemRomDir("roms/TurboGrafx16"), "app/roms/PCEngine") << "the ROM folder names the row too";

  fs::create_directories("app/ports");
  EXPECT_EQ(ResolveSystemRomDir("ports"), "app/ports");
  TestWriteFile("ports", "a file still counts");
  EXPECT_EQ(ResolveSystemRomDir("Ports"), "ports");
}

TEST_F(SystemsTest, CountGamesUsesTheGameRules) {
  TestWriteFile("roms/SNES/a.sfc", "x");
  TestWriteFile("roms/SNES/b.txt", "x");
  TestWriteFile("roms/SNES/c", "x");
  TestWriteFile("roms/SNES/.hidden.sfc", "x");
  TestWriteFile("roms/SNES/desktop.ini", "x");
  fs::create_directories("roms/SNES/Sub");
  fs::create_directories("roms/SNES/Saves");
  fs::create_symlink("missing.sfc", "roms/SNES/broken.sfc");
  // The two counted here are a.sfc and the folder Sub. Passing true lets in two more of the same
  // entries. A missing path, or a path that is a file, gives 0.
  EXPECT_EQ(CountGamesInDirectory("roms/SNES", false), 2);
  EXPECT_EQ(CountGamesInDirectory("roms/SNES", true), 4);
  EXPECT_EQ(CountGamesInDirectory("roms/none", false), 0);
  EXPECT_EQ(CountGamesInDirectory("roms/SNES/a.sfc", false), 0);

  // An arcade set folder that holds a CHD is not a game of its own.
  TestWriteFile("roms/Arcade/sf3/sf3.CHD", "x");
  // The kof folder holds only a zip, so it counts, as does mk2.ZIP; sf3 is left out because of its
  // CHD, whose upper-case extension is still recognised. That makes 2.
  TestWriteFile("roms/Arcade/kof/kof.zip", "x");
  TestWriteFile("roms/Arcade/mk2.ZIP", "x");
  EXPECT_EQ(CountGamesInDirectory("roms/Arcade", false), 2);
  TestWriteFile("roms/SNES/Sub/disc.chd", "x");
  EXPECT_EQ(CountGamesInDirectory("roms/SNES", false), 2) << "the CHD rule holds only under Arcade";
}

TEST_F(SystemsTest, HiddenSystemOperations) {
  EXPECT_TRUE(MenuIsSystemVisible(109));
  // Hidden in the order 112, 105 but written as 105,112: the saved list is sorted by id, not by
  // time of change.
  MenuSetSystemVisible(112, false);
  MenuSetSystemVisible(105, false);
  EXPECT_FALSE(MenuIsSystemVisible(105));
  EXPECT_NE(SettingsSnapshot().find("hidden_systems=105,112\n"), std::string::npos);

  // Toggling twice returns the set to what it was.
  MenuSetSystemVisible(109, !MenuIsSystemVisible(109));
  MenuSetSystemVisible(109, !MenuIsSystemVisible(109));
  EXPECT_TRUE(MenuIsSystemVisible(109));
  EXPECT_NE(SettingsSnapshot().find("hidden_systems=105,112\n"), std::string::npos);

  // Only registry ids are accepted.
  MenuTakeSystemsDirtyForTest();
  MenuSetSystemVisible(999, false);
  MenuSetSystemVisible(-1, false);
  // An id outside the registry reads as visible, and trying to hide it leaves the saved list
  // untouched.
  EXPECT_TRUE(MenuIsSystemVisible(999));
  EXPECT_NE(SettingsSnapshot().find("hidden_systems=105,112\n"), std::string::npos);

  MenuSetAllSystemsVisible(false);
  for (const SystemRegistryEntry& row : kSystemRegistry) EXPECT_FALSE(MenuIsSystemVisible(row.id)) << row.id;
  MenuSetAllSystemsVisible(true);
  // When nothing is hidden the setting is left out altogether, not written with an empty list.
  EXPECT_EQ(SettingsSnapshot().find("hidden_systems"), std::string::npos);

  MenuSetSystemVisible(109, false);
  MenuHideCategory("Computadores");
  MenuHideCategory(nullptr);
  int hidden = 0;
  for (const SystemRegistryEntry& row : kSystemRegistry) hidden += !MenuIsSystemVisible(row.id);
  // Hiding a category adds to the set: 109 from the line above plus the 7 computers gives 8. The
  // null category adds nothing.
  EXPECT_EQ(hidden, 8);
  EXPECT_FALSE(MenuIsSystemVisible(122));
}

TEST_F(SystemsTest, HideEmptySystemsLeavesPortsAlone) {
  TestWriteFile("roms/SNES/a.sfc", "x");
  TestWriteFile("roms/NES/readme.txt", "x");
  fs::create_directories("roms/GB/Collection");
  // Both start hidden to show the two outcomes: 109 has a game and is brought back, while 140 is
  // skipped and stays as it was. The second run below checks 140 from the visible side.
  MenuSetSystemVisible(109, false);
  MenuSetSystemVisible(140, false);
  MenuHideEmptySystems();
  EXPECT_TRUE(MenuIsSystemVisible(109)) << "a system with games is shown";
  EXPECT_TRUE(MenuIsSystemVisible(119)) << "a sub-folder counts as a game";
  EXPECT_FALSE(MenuIsSystemVisible(105)) << "a folder with only a text file is empty";
  EXPECT_FALSE(MenuIsSystemVisible(140)) << "native ports keep their state";
  MenuSetSystemVisible(140, true);
  MenuHideEmptySystems();
  EXPECT_TRUE(MenuIsSystemVisible(140));
}

TEST_F(SystemsTest, ChangesRaiseTheDirtyFlagOnce) {
  // Taking the flag also clears it, so this first call drains whatever the reset left behind.
  MenuTakeSystemsDirtyForTest();
  EXPECT_FALSE(MenuTakeSystemsDirtyForTest());
  // The flag goes up even when the category matches no row and the set does not change.
  MenuHideCategory("nothing matches");
  EXPECT_TRUE(MenuTakeSystemsDirtyForTest());
  EXPECT_FALSE(MenuTakeSystemsDirtyForTest());
}

TEST_F(SystemsTest, WebThreadChangesWhileMainThreadReadsAndSaves) {
  // What the web thread's changes leave, worked out here in order.
  std::set<int> expected_hidden;
  // Even passes over the 38 rows hide and odd passes show. The last category hide comes at i =
  // 250, in pass 6; pass 7 runs from i = 266 to 299 and shows rows 0 to 33 again, so only rows 34
  // to 37 end up hidden.
  for (int i = 0; i < 300; ++i) {
    const int id = kSystemRegistry[i % 38].id;
    if ((i / 38) % 2 == 1) expected_hidden.erase(id);
    else expected_hidden.insert(id);
    // This must follow the single change, as it does in the thread: where both touch the same row,
    // the category hide wins.
    if (i % 50 == 0) {
      for (const SystemRegistryEntry& row : kSystemRegistry) {
        if (std::string(row.category) == "Portateis") expected_hidden.insert(row.id);
      }
    }
  }

  std::atomic<bool> stop{false};
  std::thread web([&] {
    for (int i = 0; i < 300; ++i) {
      MenuSetSystemVisible(kSystemRegistry[i % 38].id, (i / 38) % 2 == 1);
      if (i % 50 == 0) MenuHideCategory("Portateis");
    }
    stop = true;
  });
  // The flag is taken before saving, so a change that lands during a save raises it again for a
  // later turn.
  while (!stop.load()) {
    (void)MenuIsSystemVisible(109);
    // As the menu's frame does: a change raised by the web thread saves.
    if (MenuTakeSystemsDirtyForTest()) MenuSaveSettings();
  }
  web.join();
  // A change may come after the loop's last look at the flag but before stop is seen. Once the
  // thread is joined no more can arrive, so this last save catches it.
  if (MenuTakeSystemsDirtyForTest()) MenuSaveSettings();

  std::string expected_text;
  // The set iterates in ascending order, which matches the sorted order of the saved list.
  for (int id : expected_hidden) expected_text += (expected_text.empty() ? "" : ",") + std::to_string(id);
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    EXPECT_EQ(MenuIsSystemVisible(row.id), expected_hidden.count(row.id) == 0) << row.id;
  }
  // The newlines on both sides make the whole line match, so a longer list that merely begins with
  // these ids fails.
  const std::string line = "\nhidden_systems=" + expected_text + "\n";
  EXPECT_NE(SettingsSnapshot().find(line), std::string::npos);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find(line), std::string::npos) << "the last save holds the last change";
}

}  // namespace
