// The real program's "--install-port" and "--prepare-port" against a fake
// code host and download server on 127.0.0.1, with a fixture catalog given
// as a newer cached catalog beside the installed program.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "ports/port_catalog.h"
#include "support/fake_https.h"
#include "tests/ports/port_test_program.h"

namespace fs = std::filesystem;

namespace {

// Each test starts a copy of the real program as a child process and judges it by its exit status,
// its printed lines, the files under inst_ and the requests the fake server has received. SetUp
// makes the parts in order of need: the compiled payload, the package around it, the server's
// answers, then the catalog holding that package's digest. The three entries share one package and
// differ in the digest and in needing a ROM, so a different outcome comes from the entry and not
// from the download.
class PortToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    server_.PointRemoteServicesHere();
    // The payload is compiled at the first call and later calls return the same path. An empty
    // path would make copy_file below throw, so it is checked first, and a failed ASSERT in SetUp
    // keeps the test body from running.
    ASSERT_FALSE(PortTestProgramPath().empty()) << "the test program did not compile";
    inst_ = TestWorkDir() + "/inst";
    fs::create_directories(inst_ + "/roms");
    fs::copy_file(TestExePath(), inst_ + "/Quindral");

    // One package, served for every entry's release.
    const std::string src = TestWorkDir() + "/pkg/Game-1.0";
    // The archive holds the folder Game-1.0 at its top, yet the tests look for ports/Game/game:
    // the install has to drop that outer folder.
    fs::create_directories(src);
    fs::copy_file(PortTestProgramPath(), src + "/game");
    TestWriteFile(src + "/readme.txt", "new");
    package_ = TestWorkDir() + "/Game-Linux-x86_64.zip";
    ASSERT_TRUE(PortTestPack(package_, TestWorkDir() + "/pkg"));
    server_.RouteFile("GET", "/dl/Game-Linux-x86_64.zip", 200, package_);
    for (const char* repo : {"owner/game", "owner/bad", "owner/rom"})
      server_.Route("GET", std::string("/repos/") + repo + "/releases/tags/v1.0", 200,
                    FakeGithubReleaseJson("v1.0", {{"Game-Linux-x86_64.zip", server_.Url("/dl/Game-Linux-x86_64.zip")},
                                                   {"Game-Windows.zip", server_.Url("/dl/Game-Windows.zip")}}));

    PortCatalog catalog;
    catalog.catalog_version = 100000;
    catalog.ports.push_back(Entry("Game", "owner/game", PortTestSha256(package_)));
    // Sixty-four digits have the length of a real SHA-256, so this entry fails at the comparison
    // and not for a malformed digest.
    catalog.ports.push_back(Entry("Bad", "owner/bad", std::string(64, 'e')));
    PortDefinition rom = Entry("Rom", "owner/rom", PortTestSha256(package_));
    rom.needs_rom = true;
    rom.rom_keywords = {"mario"};
    catalog.ports.push_back(rom);
    TestWriteFile(inst_ + "/Config/ports_cache.json", PortCatalogToJson(catalog));
  }

  static PortDefinition Entry(const std::string& id, const std::string& repo, const std::string& digest) {
    PortDefinition d = PortTestEntry(id, repo);
    d.release_tag = "v1.0";
    // The key must equal the asset name in the release answer above, as the digest is found by
    // file name.
    d.asset_sha256 = {{"Game-Linux-x86_64.zip", digest}};
    return d;
  }

  // Runs the installed program with the arguments; its exit status and output.
  int Run(const std::string& args, std::string* out) {
    return TestRunCommand("cd '" + inst_ + "' && ./Quindral " + args + " 2>&1", out);
  }

  FakeHttpsServer server_;
  std::string inst_, package_;
};

TEST_F(PortToolsTest, InstallPortInstallsTheCatalogsRelease) {
  std::string out;
  EXPECT_EQ(Run("--install-port Game", &out), 0) << out;
  EXPECT_NE(out.find("[INFO] [PORT-INSTALL] Baixando e instalando port: Game ...\n"), std::string::npos) << out;
  // The blank after SUCESSO is part of the line: a failed run prints its reason at that place.
  EXPECT_NE(out.find("[INFO] [PORT-INSTALL] Resultado: SUCESSO \n"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_regular_file(inst_ + "/ports/Game/game"));
  EXPECT_EQ(TestReadFile(inst_ + "/ports/Game/readme.txt"), "new");
  EXPECT_NE(TestReadFile(inst_ + "/quindral.log").find("usando catalogo baixado v100000"), std::string::npos);

  // Installed: a second run downloads nothing.
  const size_t requests = server_.Requests().size();
  EXPECT_EQ(Run("--install-port Game", &out), 0) << out;
  // Counting requests covers the release lookup as well as the package itself.
  EXPECT_EQ(server_.Requests().size(), requests);
}

TEST_F(PortToolsTest, InstallPortRejectsAPackageWhoseDigestDiffers) {
  // What the folder held before stays as it was.
  TestWriteFile(inst_ + "/ports/Bad/readme.txt", "old");
  // The package has a readme.txt but no saves folder, so the two files show both an overwritten
  // and a wiped folder.
  TestWriteFile(inst_ + "/ports/Bad/saves/slot.sav", "progress");
  std::string out;
  EXPECT_EQ(Run("--install-port Bad", &out), 1) << out;
  EXPECT_NE(out.find("[INFO] [PORT-INSTALL] Resultado: FALHA arquivo baixado nao confere com o catalogo (SHA-256) - "
                     "nada foi instalado\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(TestReadFile(inst_ + "/ports/Bad/readme.txt"), "old");
  EXPECT_EQ(TestReadFile(inst_ + "/ports/Bad/saves/slot.sav"), "progress");
  EXPECT_FALSE(fs::exists(inst_ + "/ports/Bad/game"));
  // is_empty throws for a missing folder, so the run must have made cache and removed the rejected
  // download from it.
  EXPECT_TRUE(fs::is_empty(inst_ + "/cache"));

  EXPECT_EQ(Run("--install-port Nope", &out), 1);
  EXPECT_NE(out.find("[INFO] [PORT-INSTALL] Resultado: FALHA id de port desconhecido: Nope\n"), std::string::npos)
      << out;
}

TEST_F(PortToolsTest, PreparePortInstallsAndPlacesTheGameData) {
  TestWriteFile(inst_ + "/roms/N64/Super Mario 64 (USA).z64", "the user's rom");
  std::string out;
  EXPECT_EQ(Run("--prepare-port Rom", &out), 0) << out;
  EXPECT_NE(out.find("[INFO] [PORT-PREPARE] Resultado: SUCESSO \n"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_regular_file(inst_ + "/ports/Rom/game"));
  EXPECT_EQ(TestReadFile(inst_ + "/ports/Rom/Super Mario 64 (USA).z64"), "the user's rom");
  // The user's copy stays where it was.
  EXPECT_TRUE(fs::is_regular_file(inst_ + "/roms/N64/Super Mario 64 (USA).z64"));
}

TEST_F(PortToolsTest, APortToolWithoutAnIdPrintsItsUsageAndStartsNothing) {
  // The upper-case spelling shows that options match in either case. When the deadline strikes,
  // timeout exits with 124, which is not the 2 expected here.
  for (const char* tool : {"--install-port", "--prepare-port", "--INSTALL-PORT"}) {
    SCOPED_TRACE(tool);
    std::string out;
    // Without the check the whole program would start: the deadline ends it.
    EXPECT_EQ(TestRunCommand("cd '" + inst_ + "' && timeout 60 ./Quindral " + tool + " 2>&1", &out), 2) << out;
    std::string usage = tool;
    for (char& c : usage) c = (char)tolower((unsigned char)c);
    EXPECT_EQ(out, "Uso: ./Quindral " + usage + " <id>\n");
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(fs::exists(inst_ + "/ports"));
}

}  // namespace
