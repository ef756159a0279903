// Starting ports in-process: the child's folder, arguments and descriptors,
// the watcher and the main loop's hand-over, the refusals and their toasts,
// and the download worker against a fake code host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "ports/port_install.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "shell/osd.h"
#include "support/fake_https.h"
#include "tests/ports/port_test_program.h"

namespace fs = std::filesystem;

namespace {

class PortLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PortTestProgramPath().empty()) << "the test program did not compile";
    PortLaunchResetForTest();
    CoreLogResetForTest();  // the log opens again in this test's folder
    CoreSetToast("", 0);
  }
  void TearDown() override {
    std::error_code ec;
    for (const char* dir : {"ports/Game", "ports/MyGame", "ports/Other"}) fs::remove(std::string(dir) + "/hold", ec);
    EXPECT_TRUE(PumpUntil([] { return PortLaunchIdleForTest(); }, 20000)) << "a port or worker was left running";
    PortLaunchResetForTest();
    PortCatalogResetForTest();
    CoreLogResetForTest();  // closed before the folder goes away
  }

  // Runs the main loop's hand-over step every 10 ms until pred holds.
  static bool PumpUntil(const std::function<bool()>& pred, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
      PortPumpPendingLaunch();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
  // Waits for the port to end and the hand-over to bring the menu back.
  static bool WaitForReturn() {
    return PumpUntil([] { return !PortIsRunning() && PortLaunchIdleForTest() && OsdIsEnabled(); }, 20000);
  }
  static void InstallProgram(const std::string& dir, const std::string& name = "game") {
    fs::create_directories(dir);
    fs::copy_file(PortTestProgramPath(), dir + "/" + name, fs::copy_options::overwrite_existing);
  }
  // The lines of a report starting with key=, values only.
  static std::vector<std::string> Report(const std::string& dir, const std::string& key) {
    std::vector<std::string> values;
    const std::string text = TestReadFile(dir + "/port_report.txt");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
      start = end + 1;
    }
    return values;
  }
  static void UseCatalog(const std::vector<PortDefinition>& entries) {
    PortCatalog catalog;
    catalog.catalog_version = 1;
    catalog.ports = entries;
    PortCatalogSetActiveForTest(catalog);
  }
  static PortDefinition Entry(const std::string& id) {
    PortDefinition d;
    d.id = id;
    d.display_name = id + " Port";
    d.has_linux_build = true;
    return d;
  }
  static std::string Abs(const std::string& p) { return fs::absolute(p).lexically_normal().string(); }
  // The last toast shown, read from the log: on the screen a toast lasts
  // seconds, which a loaded machine's download or start may outlast.
  static std::string LastToast() {
    const std::string log = TestReadFile("quindral.log");
    const size_t at = log.rfind("[TOAST] ");
    return at == std::string::npos ? "" : log.substr(at + 8, log.find('\n', at) - at - 8);
  }
  static bool ToastLogged(const std::string& text) {
    return TestReadFile("quindral.log").find("[TOAST] " + text + "\n") != std::string::npos;
  }
  // Points the remote services at server, whose latest release of
  // "owner/game" is one package (the test program, in folder top when not
  // empty) named asset.
  static bool ServeRelease(FakeHttpsServer& server, const std::string& asset, const std::string& top) {
    server.PointRemoteServicesHere();
    const std::string src = TestWorkDir() + "/pkg";
    InstallProgram(top.empty() ? src : src + "/" + top);
    const std::string package = TestWorkDir() + "/" + asset;
    if (!PortTestPack(package, src)) return false;
    server.RouteFile("GET", "/dl/" + asset, 200, package);
    server.Route("GET", "/repos/owner/game/releases/latest", 200,
                 FakeGithubReleaseJson("v1", {{asset, server.Url("/dl/" + asset)}}));
    return true;
  }
};

TEST_F(PortLaunchTest, APortRunsInItsFolderWithOnlyTheStandardDescriptorsAndTheMenuComesBack) {
  UseCatalog({Entry("Game")});
  InstallProgram("ports/Game");
  // Descriptors opened without close-on-exec, as a library might: the port
  // must see none of them.
  const int leaky_file = open("/dev/null", O_RDONLY);
  const int leaky_socket = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky_file, 0);
  ASSERT_GE(leaky_socket, 0);
  OsdDisable();

  EXPECT_TRUE(PortLaunch("Game"));
  close(leaky_file);
  close(leaky_socket);
  EXPECT_STREQ(CoreGetToast(), "INICIANDO PORT NATIVO...");
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(Report("ports/Game", "cwd"), std::vector<std::string>{Abs("ports/Game")});
  EXPECT_EQ(Report("ports/Game", "arg"), std::vector<std::string>{Abs("ports/Game/game")});
  EXPECT_EQ(Report("ports/Game", "fd"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(OsdIsEnabled());
}

TEST_F(PortLaunchTest, ASecondLaunchWhileAPortRunsIsRefused) {
  UseCatalog({Entry("Game")});
  InstallProgram("ports/Game");
  TestWriteFile("ports/Game/hold", "");
  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(PortIsRunning());
  EXPECT_FALSE(PortLaunch("Game"));
  EXPECT_STREQ(CoreGetToast(), "JA HA UM PORT ABERTO - FECHE-O PRIMEIRO");
  // Only the first child ever started.
  ASSERT_TRUE(PumpUntil([] { return fs::exists("ports/Game/port_report.txt"); }, 10000));
  fs::remove("ports/Game/hold");
  ASSERT_TRUE(WaitForReturn());
}

TEST_F(PortLaunchTest, RomPlaceholdersAndTheRomInTheWorkingFolder) {
  PortDefinition d = Entry("Game");
  d.rom_keywords = {"mario"};
  d.launch_args = {"--rom={rom}", "{rom}{rom}"};
  UseCatalog({d});
  InstallProgram("ports/Game");
  TestWriteFile("ports/Game/Mario.Z64", "rom");
  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(WaitForReturn());
  const std::string rom = Abs("ports/Game/Mario.Z64");
  // The ROM named in an argument is not handed over a second time; only the
  // first placeholder of an argument is filled.
  EXPECT_EQ(Report("ports/Game", "arg"),
            (std::vector<std::string>{Abs("ports/Game/game"), "--rom=" + rom, rom + "{rom}"}));

  // Without arguments the ROM of the working folder is the only argument.
  d.launch_args.clear();
  UseCatalog({d});
  fs::remove("ports/Game/port_report.txt");
  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(Report("ports/Game", "arg"), (std::vector<std::string>{Abs("ports/Game/game"), rom}));

  // An argument mentioning ".N64" in any case keeps it out.
  d.launch_args = {"--mode=.N64"};
  UseCatalog({d});
  fs::remove("ports/Game/port_report.txt");
  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(Report("ports/Game", "arg"), (std::vector<std::string>{Abs("ports/Game/game"), "--mode=.N64"}));
}

TEST_F(PortLaunchTest, AMissingRomIsAskedForAndNothingStarts) {
  PortDefinition d = Entry("Game");
  d.rom_keywords = {"mario"};
  d.launch_args = {"{rom}"};
  UseCatalog({d});
  InstallProgram("ports/Game");
  // An installed port takes the ROM from its own folder only.
  fs::create_directories("roms/N64");
  TestWriteFile("roms/N64/Mario.z64", "rom");
  EXPECT_FALSE(PortLaunch("Game"));
  EXPECT_STREQ(CoreGetToast(), "COLOQUE A ROM DE Game Port EM roms/Nintendo64");
  EXPECT_FALSE(PortIsRunning());
  EXPECT_FALSE(fs::exists("ports/Game/port_report.txt"));
}

TEST_F(PortLaunchTest, AFolderOutsideTheCatalogStartsWithoutArguments) {
  UseCatalog({});
  InstallProgram("ports/MyGame", "MyGame");
  TestWriteFile("ports/MyGame/notes.txt", "x");
  ASSERT_TRUE(PortLaunch("MyGame"));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(Report("ports/MyGame", "cwd"), std::vector<std::string>{Abs("ports/MyGame")});
  EXPECT_EQ(Report("ports/MyGame", "arg"), std::vector<std::string>{Abs("ports/MyGame/MyGame")});

  EXPECT_FALSE(PortLaunch("Missing"));
  EXPECT_STREQ(CoreGetToast(), "PORT NAO INSTALADO EM ports/");
}

TEST_F(PortLaunchTest, APortThatCannotRunComesBackWithoutAnErrorToast) {
  UseCatalog({});
  fs::create_directories("ports/Broken");
  // An ELF header and nothing else: chosen as a program, refused by exec.
  TestWriteFile("ports/Broken/broken", std::string("\x7f" "ELF", 4) + std::string(60, '\0'));
  fs::permissions("ports/Broken/broken", fs::perms(0755));
  OsdDisable();
  ASSERT_TRUE(PortLaunch("Broken"));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(LastToast(), "INICIANDO PORT NATIVO...");
}

TEST_F(PortLaunchTest, ABatchFileIsNeverStartedAndTheToastSaysWhy) {
  UseCatalog({});
  fs::create_directories("ports/Win");
  TestWriteFile("ports/Win/start.cmd", "@echo off\r\n");
  EXPECT_FALSE(PortLaunch("Win"));
  EXPECT_FALSE(PortIsRunning());
  EXPECT_STREQ(CoreGetToast(), "PORT SO TEM LAUNCHER .BAT/.CMD DO WINDOWS - NAO ABRE NO LINUX");
}

TEST_F(PortLaunchTest, ALauncherLinkingOutOfThePortIsNeitherMadeExecutableNorRun) {
  // A file elsewhere, readable by its owner only; run, it would leave a mark.
  fs::create_directories("elsewhere");
  const std::string secret = Abs("elsewhere/secret");
  TestWriteFile(secret, "#!/bin/sh\ntouch '" + Abs("elsewhere/ran") + "'\n");
  fs::permissions(secret, fs::perms(0600));
  const auto untouched = [&] {
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    EXPECT_FALSE(fs::exists("elsewhere/ran"));
    EXPECT_FALSE(PortIsRunning());
  };

  // The launch script of a folder without a catalog entry.
  UseCatalog({});
  fs::create_directories("ports/MyGame");
  fs::create_symlink(secret, "ports/MyGame/launch.sh");
  EXPECT_FALSE(PortLaunch("MyGame"));
  EXPECT_STREQ(CoreGetToast(), "PORT NAO INSTALADO EM ports/");
  untouched();

  // A helper script the launch code starts by its own name.
  UseCatalog({Entry("ProjectCane")});
  InstallProgram("ports/ProjectCane");
  fs::create_symlink(secret, "ports/ProjectCane/Run File Extractor.sh");
  EXPECT_FALSE(PortLaunch("ProjectCane"));
  EXPECT_STREQ(CoreGetToast(), "FALHA AO INICIAR PORT");
  untouched();
  EXPECT_NE(TestReadFile("quindral.log").find("port ProjectCane nao iniciado, leva para fora da pasta do port: "),
            std::string::npos);
}

TEST_F(PortLaunchTest, AnUninstalledPortIsDownloadedByTheWorkerAndThenStarted) {
  FakeHttpsServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(ServeRelease(server, "Game-Linux-x86_64.tar.gz", "Game-1.0"));
  PortDefinition game = Entry("Game");
  game.repo = "owner/game";
  PortDefinition other = Entry("Other");
  other.repo = "owner/other";
  PortDefinition mine = Entry("MyGame");
  UseCatalog({game, other, mine});
  InstallProgram("ports/MyGame");
  TestWriteFile("ports/MyGame/hold", "");
  // The download is slow, so the other launches happen while it runs.
  server.RouteDelay("GET", "/dl/Game-Linux-x86_64.tar.gz", 1500);

  ASSERT_TRUE(PortLaunch("Game"));
  EXPECT_STREQ(CoreGetToast(), "BAIXANDO Game Port...");
  EXPECT_FALSE(PortLaunch("Other"));
  EXPECT_STREQ(CoreGetToast(), "JA HA UM DOWNLOAD DE PORT EM ANDAMENTO");
  // An installed port starts meanwhile; the finished download then waits.
  ASSERT_TRUE(PortLaunch("MyGame"));
  ASSERT_TRUE(PumpUntil([] { return ToastLogged("DOWNLOAD CONCLUIDO - ABRA O PORT PELO MENU"); }, 60000));
  EXPECT_FALSE(fs::exists("ports/Game/port_report.txt"));
  fs::remove("ports/MyGame/hold");
  ASSERT_TRUE(WaitForReturn());

  // Installed now: the next launch starts it at once.
  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(Report("ports/Game", "arg"), std::vector<std::string>{Abs("ports/Game/game")});
}

TEST_F(PortLaunchTest, TheWorkerInstallsThenStartsAndReportsFailures) {
  FakeHttpsServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(ServeRelease(server, "Game-Linux.zip", ""));
  PortDefinition game = Entry("Game");
  game.repo = "owner/game";
  PortDefinition gone = Entry("Gone");
  gone.repo = "owner/gone";
  UseCatalog({game, gone});

  ASSERT_TRUE(PortLaunch("Game"));
  ASSERT_TRUE(PumpUntil([] { return fs::exists("ports/Game/port_report.txt"); }, 20000));
  ASSERT_TRUE(WaitForReturn());
  EXPECT_EQ(LastToast(), "INICIANDO PORT NATIVO...");

  ASSERT_TRUE(PortLaunch("Gone"));
  ASSERT_TRUE(PumpUntil([] { return PortLaunchIdleForTest(); }, 20000));
  EXPECT_EQ(LastToast(), "FALHA AO BAIXAR PORT: falha ao consultar o GitHub");
  EXPECT_FALSE(PortIsRunning());
}

TEST_F(PortLaunchTest, InitCreatesThePortsFolderOnlyWhenNothingIsThere) {
  PortInit();
  EXPECT_TRUE(fs::is_directory("ports"));
  fs::remove("ports");
  TestWriteFile("ports", "a file");
  PortInit();
  EXPECT_TRUE(fs::is_regular_file("ports"));
  fs::remove("ports");
}

}  // namespace
