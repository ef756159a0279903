// The port list: catalog rows with their installed state, folders the user
// placed under "ports" by hand, and the "--list-ports" tool of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ports/port_catalog.h"
#include "ports/port_install.h"
#include "ports/ports_private.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes 64 bytes, the four ELF magic bytes and 60 zeros, and sets the execute bits. The literal
// is split after \x7f because E is a hexadecimal digit and would otherwise join the escape. A
// failed ASSERT returns from this helper only, so the calling test carries on.
void PutElf(const std::string& path) {
  ASSERT_TRUE(TestWriteFile(path, std::string("\x7f" "ELF", 4) + std::string(60, '\0')));
  chmod(path.c_str(), 0755);
}

// The name ends in " Game", while a folder unknown to the catalog is listed with " (PC Port)", so
// an expected row shows which of the two sources it came from.
PortDefinition Entry(const char* id, bool linux_build) {
  PortDefinition d;
  d.id = id;
  d.display_name = std::string(id) + " Game";
  d.has_linux_build = linux_build;
  return d;
}

// The fixture catalog of these tests, in the format the program reads.
PortCatalog FixtureCatalog() {
  PortCatalog c;
  c.catalog_version = 50;
  c.ports.push_back(Entry("LinuxNotInstalled", true));
  // With two keywords the row's rom_hint is expected to be "mario", the first one.
  c.ports.back().rom_keywords = {"mario", "kart"};
  // No Linux build and no folder on disk, so this entry must give no row. HandUnpacked has the
  // same flag but gets a row through its program.
  c.ports.push_back(Entry("WindowsOnly", false));
  c.ports.push_back(Entry("HandUnpacked", false));
  c.ports.push_back(Entry("Hidden", true));
  c.ports.back().hidden = true;
  c.ports.push_back(Entry("HintFolder", false));
  // MakeFixtureFolders creates this hint as a folder, not a file. The list still takes it as the
  // program and reports the port as installed, while PortIsInstalled answers false.
  c.ports.back().exe_hint = "bin";
  c.ports.push_back(Entry("InApp", true));
  c.ports.push_back(Entry("BatchOnly", true));
  return c;
}

// All paths are relative, so the folders land in the current directory, where the list functions
// look for them too.
void MakeFixtureFolders() {
  PutElf("ports/HandUnpacked/game");
  PutElf("ports/Hidden/game");
  fs::create_directories("ports/HintFolder/bin");
  // The only port placed under app/ports instead of ports; its row must carry that folder in both
  // dir and exe.
  PutElf("app/ports/InApp/InApp.x86_64");
  ASSERT_TRUE(TestWriteFile("ports/BatchOnly/launch.bat", "start game.exe\r\n"));
  PutElf("ports/MyGame/MyGame");
  // A folder unknown to the catalog that holds only a Windows program gives no row, unlike
  // BatchOnly, which keeps its row because the catalog lists it.
  ASSERT_TRUE(TestWriteFile("ports/WinGame/Game.exe", "MZ"));
  // An empty folder and a plain file directly under ports must both be passed over.
  fs::create_directories("ports/Empty");
  ASSERT_TRUE(TestWriteFile("ports/loose-file", "x"));
}

struct Row {
  std::string id, display_name, exe, dir, rom_hint;
  bool installed;
};

class PortListTest : public ::testing::Test {
 protected:
  // The catalog set by a test is shared state that outlives it. BuiltInCatalogListsItsLinuxBuilds
  // sets none and would otherwise see the fixture when the tests run in one process.
  void TearDown() override { PortCatalogResetForTest(); }
};

TEST_F(PortListTest, CatalogRowsThenHandPlacedFolders) {
  PortCatalogSetActiveForTest(FixtureCatalog());
  MakeFixtureFolders();
  const std::vector<Row> expected = {
      {"LinuxNotInstalled", "LinuxNotInstalled Game", "", "ports/LinuxNotInstalled", "mario", false},
      {"HandUnpacked", "HandUnpacked Game", "ports/HandUnpacked/game", "ports/HandUnpacked", "", true},
      {"HintFolder", "HintFolder Game", "ports/HintFolder/bin", "ports/HintFolder", "", true},
      {"InApp", "InApp Game", "app/ports/InApp/InApp.x86_64", "app/ports/InApp", "", true},
      // A batch file cannot start here, but the port keeps its row; the
      // launcher says why it does not start.
      {"BatchOnly", "BatchOnly Game", "ports/BatchOnly/launch.bat", "ports/BatchOnly", "", true},
      {"MyGame", "MyGame (PC Port)", "ports/MyGame/MyGame", "ports/MyGame", "", true},
  };
  const std::vector<PortGameInfo> list = PortGetAvailableList();
  // Seven catalog entries less WindowsOnly and Hidden, plus MyGame, make six. The check must stop
  // the test on a mismatch, since the loop indexes both vectors with the same i.
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, expected[i].id) << i;
    EXPECT_EQ(list[i].display_name, expected[i].display_name) << i;
    EXPECT_EQ(list[i].exe, expected[i].exe) << i;
    EXPECT_EQ(list[i].dir, expected[i].dir) << i;
    EXPECT_EQ(list[i].rom_hint, expected[i].rom_hint) << i;
    EXPECT_EQ(list[i].installed, expected[i].installed) << i;
  }
  EXPECT_TRUE(PortIsInstalled("HandUnpacked"));
  EXPECT_FALSE(PortIsInstalled("LinuxNotInstalled"));
  EXPECT_FALSE(PortIsInstalled("HintFolder"));  // the search does not take a folder
}

TEST_F(PortListTest, HalfInstalledFolderHasNoProgram) {
  PortCatalogSetActiveForTest(FixtureCatalog());
  MakeFixtureFolders();
  ASSERT_TRUE(TestWriteFile(std::string("ports/HandUnpacked/") + kPortInstallingMarker, ""));
  ASSERT_TRUE(TestWriteFile(std::string("ports/MyGame/") + kPortInstallingMarker, ""));
  // Here program and marker are both present. The Linux build keeps the row in the list, but it
  // must read as not installed and show no program path.
  PutElf("ports/LinuxNotInstalled/game");
  ASSERT_TRUE(TestWriteFile(std::string("ports/LinuxNotInstalled/") + kPortInstallingMarker, ""));
  for (const PortGameInfo& row : PortGetAvailableList()) {
    EXPECT_NE(row.id, "HandUnpacked");  // no Linux build and no program: not listed
    EXPECT_NE(row.id, "MyGame");
    if (row.id == "LinuxNotInstalled") {
      EXPECT_FALSE(row.installed);
      EXPECT_EQ(row.exe, "");
    }
  }
  // Only the marker goes, the program was there all along. The row must come back on the next
  // call, so the state has to be read from disk each time.
  fs::remove(std::string("ports/HandUnpacked/") + kPortInstallingMarker);
  bool listed = false;
  for (const PortGameInfo& row : PortGetAvailableList()) listed = listed || (row.id == "HandUnpacked" && row.installed);
  EXPECT_TRUE(listed);
}

TEST_F(PortListTest, EmptyCatalogAndNoPortsFolderGiveNothing) {
  PortCatalogSetActiveForTest(PortCatalog{});
  EXPECT_TRUE(PortGetAvailableList().empty());
  // A plain file in the place of the folder must give an empty list, not an error.
  ASSERT_TRUE(TestWriteFile("ports", "not a folder"));
  EXPECT_TRUE(PortGetAvailableList().empty());
}

TEST_F(PortListTest, BuiltInCatalogListsItsLinuxBuilds) {
  const std::vector<PortGameInfo> list = PortGetAvailableList();
  size_t linux_builds = 0;
  // The && yields a bool, which adds 0 or 1, so this counts the visible entries with a Linux
  // build. No folder exists in this test, hence nothing else can add a row.
  for (const PortDefinition& def : ActiveCatalog().ports) linux_builds += def.has_linux_build && !def.hidden;
  EXPECT_EQ(list.size(), linux_builds);
  for (const PortGameInfo& row : list) EXPECT_FALSE(row.installed) << row.id;
}

// The tool of the real program in a folder of its own, with the fixture
// catalog as its downloaded catalog.
TEST_F(PortListTest, ListPortsToolPrintsTheList) {
  const std::string exe = TestWorkDir() + "/Quindral";
  fs::copy_file(TestExePath(), exe);
  // The catalog goes through JSON and back, so has_linux_build, hidden and exe_hint must all
  // survive the trip for the rows below to match.
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", PortCatalogToJson(FixtureCatalog())));
  MakeFixtureFolders();
  std::string out;
  ASSERT_EQ(TestRunCommand("'" + exe + "' --list-ports", &out), 0) << out;
  EXPECT_EQ(out,
            "[PORTS] Total: 6\n"
            "  - [LinuxNotInstalled] LinuxNotInstalled Game (installed=0, exe=)\n"
            "  - [HandUnpacked] HandUnpacked Game (installed=1, exe=ports/HandUnpacked/game)\n"
            "  - [HintFolder] HintFolder Game (installed=1, exe=ports/HintFolder/bin)\n"
            "  - [InApp] InApp Game (installed=1, exe=app/ports/InApp/InApp.x86_64)\n"
            "  - [BatchOnly] BatchOnly Game (installed=1, exe=ports/BatchOnly/launch.bat)\n"
            "  - [MyGame] MyGame (PC Port) (installed=1, exe=ports/MyGame/MyGame)\n");
  // Version 50 in the log line ties the printed list to the cache file written above and not to
  // the built-in catalog.
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [PORT-CATALOG] usando catalogo baixado v50"),
            std::string::npos);
}

}  // namespace
