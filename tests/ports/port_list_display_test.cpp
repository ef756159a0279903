// End to end under Xvfb: the real program, given a downloaded catalog and a
// "ports" folder, shows the same ports in its menu's ports list as
// "--list-ports" prints, read back from the screen; its graphical start
// fetches a newer catalog from the (fake) project site for the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/fake_https.h"

namespace fs = std::filesystem;

namespace {

const char kCatalog[] = R"({
  "catalog_version": 900,
  "ports": [
    {"id": "Alpha", "display_name": "Alpha Port", "repo": "example/alpha", "has_linux_build": true},
    {"id": "Bravo", "display_name": "Bravo Port", "repo": "example/bravo"},
    {"id": "Charlie", "display_name": "Charlie Port", "repo": "example/charlie"},
    {"id": "Delta", "display_name": "Delta Port", "repo": "example/delta", "has_linux_build": true, "hidden": true}
  ]
}
)";

void PutElf(const std::string& path) {
  ASSERT_TRUE(TestWriteFile(path, std::string("\x7f" "ELF", 4) + std::string(60, '\0')));
  chmod(path.c_str(), 0755);
}

class PortListWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    TestInstallProgram(inst_);
    fs::create_directories(inst_ + "/roms");
    ASSERT_TRUE(TestWriteFile(inst_ + "/Config/ports_cache.json", kCatalog));
    PutElf(inst_ + "/ports/Charlie/charlie.x86_64");  // no Linux build listed, but unpacked by hand
    PutElf(inst_ + "/ports/Delta/delta");             // hidden: never listed
    PutElf(inst_ + "/ports/Echo/echo");               // a folder the catalog does not know
  }
  void TearDown() override { TestKillProgram(&pid_); }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(PortListWalk, MenuShowsTheListThatTheToolPrints) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  const std::string newer =
      "{\"catalog_version\": 901, \"ports\": [{\"id\": \"Foxtrot\", \"display_name\": \"Foxtrot Port\", "
      "\"has_linux_build\": true}]}\n";
  site.Route("GET", "/downloads/ports.json", 200, newer);
  std::string out;
  ASSERT_EQ(TestRunCommand("cd '" + inst_ + "' && ./Quindral --list-ports", &out), 0) << out;
  EXPECT_EQ(out,
            "[PORTS] Total: 3\n"
            "  - [Alpha] Alpha Port (installed=0, exe=)\n"
            "  - [Charlie] Charlie Port (installed=1, exe=ports/Charlie/charlie.x86_64)\n"
            "  - [Echo] Echo (PC Port) (installed=1, exe=ports/Echo/echo)\n");

  window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
  ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << TestReadFile(TestWorkDir() + "/out.log");
  // Settings, then About, whose "Ports & Recomp" row (below the selected
  // Cores row) counts the ports and opens their list.
  TestSendKeys(window_, "End Up Up Return");
  TestSendKeys(window_, "End Up Return");
  const std::vector<std::string> expected = {TestMenuRowText("<..>", ">"), TestMenuRowText("Alpha Port", ""),
                                             TestMenuRowText("Charlie Port", ""),
                                             TestMenuRowText("Echo (PC Port)", ""), ""};
  std::string seen;
  const bool counted = TestWaitFor(
      [&] {
        for (const std::string& row : TestReadMenuRows(window_, TestWorkDir()))
          if (row == TestMenuRowText("Ports & Recomp", "3 Jogos >")) return true;
        return false;
      },
      30000, 300);
  EXPECT_TRUE(counted) << "About does not count the three ports";
  TestSendKeys(window_, "Down Return");
  EXPECT_TRUE(TestWaitForMenuRows(window_, expected, &seen)) << seen;
  EXPECT_NE(TestReadFile(inst_ + "/quindral.log").find("[INFO] [PORT-CATALOG] usando catalogo baixado v900"),
            std::string::npos);

  // The start fetched the site's newer catalog; it counts from the next start.
  TestWaitFor([&] { return TestReadFile(inst_ + "/Config/ports_cache.json") == newer; }, 60000, 200);
  EXPECT_EQ(TestReadFile(inst_ + "/Config/ports_cache.json"), newer);
  TestKillProgram(&pid_);
  ASSERT_EQ(TestRunCommand("cd '" + inst_ + "' && ./Quindral --list-ports", &out), 0) << out;
  // The folders of the old catalog's ports are now folders it does not know.
  EXPECT_EQ(out.rfind("[PORTS] Total: 4\n  - [Foxtrot] Foxtrot Port (installed=0, exe=)\n", 0), 0u) << out;
  EXPECT_NE(out.find("  - [Delta] Delta (PC Port) (installed=1, exe=ports/Delta/delta)\n"), std::string::npos);
}

}  // namespace
