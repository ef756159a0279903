// End to end with the real program under Xvfb and the fake Google on
// 127.0.0.1: "--cloud-login" signs in through a fake browser that follows the
// sign-in address, the saves go up, the cloud page shows it and disconnects;
// and a program killed in the middle of a download keeps the old save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cloud_test_util.h"
#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class CloudProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    TestInstallProgram(inst_);
    fs::create_directories(inst_ + "/roms");
    ASSERT_TRUE(site_.ok());
    site_.EnableFakeGoogle();
    fs::create_directories(TestWorkDir() + "/tmp");
  }
  void TearDown() override { TestKillProgram(&pid_); }

  // The program's environment: every remote address at the fake, its CA, a
  // temporary folder of the test's own and, first on PATH, a fake browser.
  std::vector<std::pair<std::string, std::string>> Env() {
    CloudTestFakeBrowser browser(true);  // writes the script; PATH is set below
    const char* path = getenv("PATH");
    return {{"SDL_AUDIO_DRIVER", "dummy"},
            {"QUINDRAL_REMOTE_HOST", site_.HostPort()},
            {"CURL_CA_BUNDLE", FakeHttpsServer::CaBundlePath()},
            {"TMPDIR", TestWorkDir() + "/tmp"},
            {"QUINDRAL_GOOGLE_CLIENT_ID", "desktop.apps.example"},
            {"PATH", TestWorkDir() + "/fakebin:" + (path ? path : "/usr/bin:/bin")}};
  }

  std::string Start(const std::vector<std::string>& args) {
    pid_ = TestLaunchProgram(inst_ + "/Quindral", args, inst_, TestWorkDir() + "/home", Env(), Log());
    if (pid_ < 0) return "";
    const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    if (!TestWaitForFileText(Log(), "laco principal iniciado", 60000)) return "";
    return window;
  }

  std::string Log() const { return TestWorkDir() + "/out.log"; }

  // How many times the program's log shows the toast: each sync run that
  // ends with it writes it once, after its status.
  int ToastsLogged(const std::string& toast) const {
    const std::string log = TestReadFile(inst_ + "/quindral.log"), line = "[TOAST] " + toast + "\n";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  bool WaitForRows(const std::string& window, const std::vector<std::string>& expected, std::string* seen) {
    return TestWaitFor([&] { return TestMenuRowsMatch(window, expected, seen); }, 30000, 300);
  }

  // The cloud page shows the state as it was when built: leaves it for
  // Settings (which keeps its row) and opens it again, each key sent once the
  // screen shows what the one before did, so that the page read is the new
  // one and not the old one drawn still.
  bool Reopen(const std::string& window, const std::vector<std::string>& expected, std::string* seen) {
    TestSendKeys(window, "BackSpace");
    if (!WaitForRows(window, {TestMenuRowText("Idioma", "Portugues")}, seen)) return false;
    TestSendKeys(window, "Return");
    return WaitForRows(window, expected, seen);
  }

  FakeHttpsServer site_;
  std::string inst_;
  pid_t pid_ = -1;
};

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) { return TestWaitFor(done, timeout_ms); }

}  // namespace

TEST_F(CloudProgramTest, CloudLoginBacksUpSyncsBothWaysKeepsAConflictCopyAndDisconnects) {
  TestWriteFile(inst_ + "/saves/NES/pad.srm", "nes battery");
  TestWriteFile(inst_ + "/saves/GBA/zelda.sav", "gba battery");
  const std::string window = Start({"--cloud-login"});
  ASSERT_FALSE(window.empty()) << TestReadFile(Log());
  ASSERT_TRUE(WaitUntil([&] { return site_.DriveFiles().size() == 2; }, 60000)) << TestReadFile(Log());
  // The run has ended, its status set, before the page that shows it opens.
  ASSERT_TRUE(WaitUntil([&] { return ToastsLogged("NUVEM: SAVES SINCRONIZADOS") >= 1; }, 60000))
      << TestReadFile(inst_ + "/quindral.log");
  EXPECT_EQ(site_.DriveFileNamed("saves/NES/pad.srm").content, "nes battery");
  EXPECT_EQ(site_.DriveFileNamed("saves/GBA/zelda.sav").content, "gba battery");
  const std::string token = TestReadFile(inst_ + "/Config/cloud_token.bin");
  EXPECT_FALSE(token.empty());
  EXPECT_NE(TestReadFile(TestWorkDir() + "/xdg-open.page").find("QUINDRAL CLOUD CONECTADO!"), std::string::npos);

  // Settings (two rows above the systems list's last), then Quindral Cloud,
  // the sixth row of Settings; the walk begins once the menu answers keys.
  ASSERT_TRUE(TestWaitUntilMenuTakesKeys(window)) << "the menu never answered a key";
  TestSendKeys(window, "End Up Up Return");
  TestSendKeys(window, "Home Down Down Down Down Down Return");
  std::string seen;
  ASSERT_TRUE(WaitForRows(window,
                          {TestMenuRowText("Sincronizado", ""), TestMenuRowText("Arquivos Salvos", "2"), "*",
                           TestMenuRowText("Sync Auto", "Ligado"), "", TestMenuRowText("Sincronizar Agora", ">"),
                           TestMenuRowText("Desconectar Google", ">"), "", TestMenuRowText("Voltar", "<")},
                          &seen))
      << seen << TestReadFile(Log());
  // One save changes here, the other on another machine; Sync Now (the
  // selected row) brings both sides to the newer copies.
  const std::string cfg = TestReadFile(inst_ + "/Config/cloud.cfg");
  const size_t at = cfg.find("last_sync_utc=");
  ASSERT_NE(at, std::string::npos) << cfg;
  const int64_t last_sync = atoll(cfg.c_str() + at + 14);
  ASSERT_GT(last_sync, 0);
  // Neither change is after the last sync, so no conflict: the newer wins.
  TestWriteFile(inst_ + "/saves/NES/pad.srm", "nes battery, level 2");
  CloudTestSetMtime(inst_ + "/saves/NES/pad.srm", last_sync);
  CloudTestSetMtime(inst_ + "/saves/GBA/zelda.sav", last_sync - 100);
  const auto zelda = site_.DriveFileNamed("saves/GBA/zelda.sav");
  site_.UpdateDriveFile(zelda.id, "gba battery from the laptop", CloudTestSha("gba battery from the laptop"),
                        std::to_string(last_sync));
  TestSendKeys(window, "Return");
  ASSERT_TRUE(WaitUntil([&] { return TestReadFile(inst_ + "/saves/GBA/zelda.sav") == "gba battery from the laptop"; },
                        60000));
  ASSERT_TRUE(WaitUntil([&] { return site_.DriveFileNamed("saves/NES/pad.srm").content == "nes battery, level 2"; },
                        60000));
  // The run has ended before both sides change again.
  ASSERT_TRUE(WaitUntil([&] { return ToastsLogged("NUVEM: SAVES SINCRONIZADOS") >= 2; }, 60000))
      << TestReadFile(inst_ + "/quindral.log");
  ASSERT_TRUE(Reopen(window, {TestMenuRowText("Sincronizado", ""), TestMenuRowText("Arquivos Salvos", "2")}, &seen))
      << seen;
  // Both sides change the same save after that sync: the laptop's copy is
  // kept beside as ".conflito" and the Drive gets this machine's.
  TestWriteFile(inst_ + "/saves/NES/pad.srm", "nes battery, level 3 here");
  CloudTestSetMtime(inst_ + "/saves/NES/pad.srm", time(nullptr) + 100);
  const auto pad = site_.DriveFileNamed("saves/NES/pad.srm");
  site_.UpdateDriveFile(pad.id, "nes battery, level 3 on the laptop",
                        CloudTestSha("nes battery, level 3 on the laptop"), std::to_string(time(nullptr) + 200));
  TestSendKeys(window, "Return");
  ASSERT_TRUE(WaitUntil([&] { return site_.DriveFileNamed("saves/NES/pad.srm").content == "nes battery, level 3 here"; },
                        60000));
  ASSERT_TRUE(
      WaitUntil([&] { return ToastsLogged("NUVEM: SAVE ALTERADO EM 2 PCS - COPIA .conflito CRIADA") >= 1; }, 60000))
      << TestReadFile(inst_ + "/quindral.log");
  EXPECT_TRUE(Reopen(window,
                     {TestMenuRowText("Conflito: copia salva como .conflito", ""),
                      TestMenuRowText("Arquivos Salvos", "2"), "*", "*", "",
                      TestMenuRowText("Sincronizar Agora", ">")},
                     &seen))
      << seen;
  EXPECT_EQ(TestReadFile(inst_ + "/saves/NES/pad.srm.conflito"), "nes battery, level 3 on the laptop");
  EXPECT_EQ(site_.DriveFileNamed("saves/NES/pad.srm").content, "nes battery, level 3 here");

  // The row below Sync Now disconnects.
  TestSendKeys(window, "Down Return");
  EXPECT_TRUE(WaitForRows(window,
                          {TestMenuRowText("Desconectado", ""), TestMenuRowText("Arquivos Salvos", "2"), "*",
                           TestMenuRowText("Sync Auto", "Ligado"), "", TestMenuRowText("Sincronizar Agora", ">"),
                           TestMenuRowText("Conectar Google Drive", ">")},
                          &seen))
      << seen;
  EXPECT_FALSE(fs::exists(inst_ + "/Config/cloud_token.bin"));
  EXPECT_NE(TestReadFile(inst_ + "/Config/cloud.cfg").find("google_client_id=desktop.apps.example\n"),
            std::string::npos);
}

TEST_F(CloudProgramTest, AKilledDownloadLeavesTheOldSaveIntact) {
  // Signed in earlier; another machine changed the save since.
  const std::string refresh = site_.IssueFakeRefreshToken();
  TestWriteFile(inst_ + "/Config/cloud_token.bin", refresh);
  TestWriteFile(inst_ + "/Config/cloud.cfg", "google_client_id=desktop.apps.example\nauto_sync=1\n");
  TestWriteFile(inst_ + "/saves/NES/pad.srm", "old local save");
  CloudTestSetMtime(inst_ + "/saves/NES/pad.srm", 1600000000);
  const std::string remote(200000, 'R');
  site_.AddDriveFile("saves/NES/pad.srm", remote, CloudTestSha(remote), "1700000000");
  site_.SetFakeGoogleOption("stall_download_after", "100000");
  const std::string window = Start({});
  ASSERT_FALSE(window.empty()) << TestReadFile(Log());
  // The start-up sync is in the middle of the download: half the bytes came
  // (curl writes through a buffer, so a little less shows on disk).
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& e : fs::directory_iterator(TestWorkDir() + "/tmp"))
          if (e.path().extension() == ".out" && fs::file_size(e.path()) >= 50000) return true;
        return false;
      },
      60000))
      << TestReadFile(Log());
  TestKillProgram(&pid_);
  EXPECT_EQ(TestReadFile(inst_ + "/saves/NES/pad.srm"), "old local save");
  for (const auto& e : fs::recursive_directory_iterator(inst_ + "/saves"))
    EXPECT_EQ(e.path().filename().string().find("pad.srm."), std::string::npos) << e.path();
}
