// The sync worker and its hooks: start-up sync, one run for requests made at
// once, an unload that never waits, disconnect and shut-down that cancel a
// run in flight; the state, status texts and toasts in both languages; the
// profile manifest.
#include <chrono>
#include <thread>

#include "../core/core_host_fixture.h"
#include "cloud_test_util.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kT0 = 1700000000;

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Signed in at start-up: the token in its file and the fake Google ready.
class CloudWorkerTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(g_.Start(kT0));
    CloudSyncSaveSecret("Config/cloud_token.bin", g_.refresh);
    TestWriteFile("Config/cloud.cfg", "google_client_id=test-client\n");
  }
  size_t TokenRequests() const { return g_.Count("POST", "/token"); }
  CloudTestSite g_;
};

}  // namespace

// ---- State and texts ------------------------------------------------------------------

TEST_F(CloudTest, StateRecordStartsDisconnected) {
  EXPECT_EQ(CloudSyncGetState(), 0);
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");
  EXPECT_STREQ(CloudSyncGetLastSyncTimeStr(), "Nunca");
  EXPECT_EQ(CloudSyncGetSyncedFileCount(), 0);
  for (int state = 0; state <= 5; ++state) {
    CloudSyncSetStateForTest(state, "x", 0);
    EXPECT_EQ(CloudSyncIsConnected(), state >= 2 && state <= 4) << state;
  }
  const std::string longer(200, 'a');
  CloudSyncSetStateForTest(5, longer.c_str(), 0);
  EXPECT_EQ(std::string(CloudSyncGetStatusString()), longer.substr(0, 127));
}

TEST_F(CloudTest, LastSyncTextIsLocalDayMonthHoursMinutes) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_isdst = -1;
  const int64_t utc = (int64_t)mktime(&t);
  UpdateLastSyncTimestampStr(0);
  UpdateLastSyncTimestampStr(-5);
  EXPECT_STREQ(CloudSyncGetLastSyncTimeStr(), "Nunca");
  UpdateLastSyncTimestampStr(utc);
  EXPECT_STREQ(CloudSyncGetLastSyncTimeStr(), "03/03 14:05");
}

TEST_F(CloudTest, TextGettersKeepABufferPerThread) {
  CloudSyncSetStateForTest(2, "main text", 0);
  const char* mine = CloudSyncGetStatusString();
  std::thread([] {
    CloudSyncSetStateForTest(2, "other text", 0);
    EXPECT_STREQ(CloudSyncGetStatusString(), "other text");
  }).join();
  EXPECT_STREQ(mine, "main text");
}

TEST_F(CloudWorkerTest, StartUpSyncsByItselfOnlyWithAutomaticSync) {
  for (int language : {0, 1}) {
    SCOPED_TRACE(language ? "English" : "Portuguese");
    CloudSyncResetForTest();
    CloudSyncSetEndpointsForTest("", "", "", 0);
    setting_language.store(language);
    g_.site.SetFakeGoogleOption("delay_ms", "400");
    TestWriteFile("Config/cloud.cfg", "google_client_id=test-client\nauto_sync=0\n");
    CloudSyncInit();
    EXPECT_STREQ(CloudSyncGetStatusString(), language ? "Connected (Google Drive)" : "Conectado (Google Drive)");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CloudSyncCallsForTest(3), 0) << "automatic sync off: no run";
    EXPECT_EQ(CloudSyncGetState(), 2);

    CloudSyncResetForTest();
    // A save of this round's own: the run has a file to send (and the last
    // round's to fetch), and the fake holds its transfers, so the run stays
    // in the middle while its status is read.
    fs::remove_all("saves");
    CloudTestWriteSave("saves/NES/a" + std::to_string(language) + ".srm", "a", kT0 - 10);
    TestWriteFile("Config/cloud.cfg", "google_client_id=test-client\nauto_sync=1\n");
    const std::string hold = g_.HoldTransfers();
    auto transfers = [&] { return g_.Count("POST", "/upload/") + g_.Count("GET", "/drive/v3/files/"); };
    const size_t earlier = transfers();
    CloudSyncInit();
    EXPECT_EQ(CloudSyncGetSyncedFileCount(), 1) << "the local saves are counted before any run";
    ASSERT_TRUE(WaitFor([&] { return transfers() > earlier; }, 30000));
    EXPECT_EQ(CloudSyncGetState(), 3);
    EXPECT_STREQ(CloudSyncGetStatusString(), language ? "Syncing saves..." : "Sincronizando saves...");
    fs::remove(hold);
    ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
    EXPECT_EQ(CloudSyncGetState(), 2);
    EXPECT_STREQ(CloudSyncGetStatusString(), language ? "Synced" : "Sincronizado");
    g_.site.SetFakeGoogleOption("delay_ms", "0");
  }
}

TEST_F(CloudWorkerTest, RunOutcomesInBothLanguages) {
  struct Case {
    const char* name;
    std::function<void(CloudTestSite&)> arrange;
    int state;
    const char *status_pt, *status_en, *toast_pt, *toast_en;
  } cases[] = {
      {"nothing to do", [](CloudTestSite&) {}, 2, "Sincronizado", "Synced", "", ""},
      {"uploaded",
       [](CloudTestSite&) { CloudTestWriteSave("saves/NES/new.srm", "n" + std::to_string(rand()), kT0 - 5); }, 2,
       "Sincronizado", "Synced", "NUVEM: SAVES SINCRONIZADOS", "CLOUD: SAVES SYNCED"},
      {"listing fails", [](CloudTestSite& g) { g.site.Route("GET", "/drive/v3/files", 503, "{}"); }, 5,
       "Falha: lista HTTP 503", "Failed: lista HTTP 503", "NUVEM: FALHA AO SINCRONIZAR", "CLOUD: SYNC FAILED"},
      {"refresh refused", [](CloudTestSite& g) { g.site.Route("POST", "/token", 400, "{}"); }, 0,
       "Login expirado - conecte de novo", "Login expired - connect again", "NUVEM: LOGIN EXPIRADO, CONECTE DE NOVO",
       "CLOUD: LOGIN EXPIRED, CONNECT AGAIN"},
  };
  for (const Case& c : cases)
    for (int language : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (language ? " en" : " pt"));
      CloudSyncSetEndpointsForTest("", "", g_.refresh, kT0);
      CloudSyncSaveSecret("Config/cloud_token.bin", g_.refresh);
      CloudSyncSetStateForTest(2, "x", 0);
      setting_language.store(language);
      CoreSetToast("", 0);
      c.arrange(g_);
      CloudSyncTriggerAsync();
      ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
      EXPECT_EQ(CloudSyncGetState(), c.state);
      EXPECT_STREQ(CloudSyncGetStatusString(), language ? c.status_en : c.status_pt);
      EXPECT_STREQ(CoreGetToast(), language ? c.toast_en : c.toast_pt);
      if (c.state == 0) EXPECT_FALSE(fs::exists("Config/cloud_token.bin")) << "a refused login is forgotten";
      g_.site.RemoveRoute("GET", "/drive/v3/files");
      g_.site.RemoveRoute("POST", "/token");
    }
  // Signed out, a request only confirms it.
  for (int language : {0, 1}) {
    CloudSyncSetEndpointsForTest("", "", "", kT0);
    setting_language.store(language);
    CloudSyncTriggerAsync();
    ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
    EXPECT_EQ(CloudSyncGetState(), 0);
    EXPECT_STREQ(CloudSyncGetStatusString(), language ? "Disconnected" : "Desconectado");
  }
}

// ---- One run at a time, nobody waits ---------------------------------------------------

TEST_F(CloudWorkerTest, RequestsMadeAtOnceMakeOneRun) {
  CloudSyncInit();  // the start-up run comes first
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  const int runs_before = CloudSyncCallsForTest(3);
  const size_t tokens_before = TokenRequests();
  // The worker is held inside a run while the requests arrive.
  CloudTestWriteSave("saves/NES/first.srm", "first", kT0 - 100);
  const std::string hold = g_.HoldTransfers();
  CloudSyncTriggerAsync();
  ASSERT_TRUE(WaitFor([&] { return g_.Count("POST", "/upload/") >= 1; }, 20000));
  std::vector<std::thread> callers;
  std::atomic<bool> go{false};
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (i % 2) CloudSyncOnGameUnload("NES", "game", 10);  // the core thread's post-game sync
      else CloudSyncTriggerAsync();                          // the menu and the web administration
    });
  go = true;
  for (auto& t : callers) t.join();
  fs::remove(hold);
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_EQ(CloudSyncCallsForTest(3) - runs_before, 2) << "the run in flight, then one more for all six";
  EXPECT_EQ(TokenRequests() - tokens_before, 2u);
}

// The save a game wrote after a run's scan, with the post-game request met
// while that run goes on, goes up in one more run right after it.
TEST_F(CloudWorkerTest, ARequestDuringARunMarksOneMoreRun) {
  LoadCloudConfigAndTokens();
  CloudTestWriteSave("saves/NES/first.srm", "first", kT0 - 100);
  const std::string hold = g_.HoldTransfers();
  CloudSyncTriggerAsync();
  // The run has scanned the saves and sends the first one.
  ASSERT_TRUE(WaitFor([&] { return g_.Count("POST", "/upload/") >= 1; }, 20000));
  CloudTestWriteSave("saves/NES/later.srm", "written after the scan", kT0 - 50);
  CloudSyncOnGameUnload("NES", "later", 60);
  fs::remove(hold);
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_EQ(CloudSyncCallsForTest(3), 2);
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/later.srm").content, "written after the scan");
  EXPECT_EQ(CloudSyncGetState(), 2);
}

// A failed run says why in the log too: the reason shown in the menu, with
// the service's own error; no token, even one the service quotes.
TEST_F(CloudWorkerTest, AFailedRunLogsItsReasonWithoutTokens) {
  LoadCloudConfigAndTokens();
  g_.site.Route("GET", "/drive/v3/files", 403,
                "{\"error\":{\"code\":403,\"status\":\"PERMISSION_DENIED\",\"message\":\"quota of " + g_.refresh +
                    " exceeded\"}}");
  CloudSyncTriggerAsync();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_STREQ(CloudSyncGetStatusString(), "Falha: lista HTTP 403");
  EXPECT_NE(ReadLog().find("[ERROR] [CLOUD] sincronizacao falhou: lista HTTP 403 (PERMISSION_DENIED: quota of *** "
                           "exceeded)\n"),
            std::string::npos)
      << ReadLog();

  g_.site.Route("POST", "/token", 400,
                "{\"error\":\"invalid_grant\",\"error_description\":\"Token has been expired or revoked.\"}");
  CloudSyncTriggerAsync();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_EQ(CloudSyncGetState(), 0);
  EXPECT_NE(ReadLog().find("[ERROR] [CLOUD] sincronizacao falhou: login expirado (invalid_grant: Token has been "
                           "expired or revoked.)\n"),
            std::string::npos)
      << ReadLog();
  const std::string log = ReadLog();
  EXPECT_EQ(log.find(g_.refresh), std::string::npos) << log;
  EXPECT_EQ(log.find("at-"), std::string::npos) << log;
}

TEST_F(CloudWorkerTest, UnloadOfAGameNeverWaitsForASync) {
  LoadCloudConfigAndTokens();
  g_.site.SetFakeGoogleOption("never_answer", "true");
  ASSERT_TRUE(InstallTestCore());
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  ASSERT_TRUE(WaitForGameRunning());
  // A run hangs on the network while the game runs.
  CloudSyncTriggerAsync();
  ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() == 3; }, 30000));
  auto start = Clock::now();
  CoreShutdown(false);  // the core thread calls CloudSyncOnGameUnload
  // The hung request would hold a waiting unload for curl's 120 s: any time
  // well under that, on however busy a machine, is an unload that did not wait.
  EXPECT_LT(MsSince(start), 20000) << "the core thread's unload waited for the sync";
  // The hung run goes on: the unload neither waited for it nor ended it.
  EXPECT_EQ(CloudSyncGetState(), 3) << "the unload ended the run in flight or waited for its end";
  EXPECT_FALSE(CoreIsRunning());
  start = Clock::now();
  CloudSyncOnGameUnload("qtc", "game", 5);
  EXPECT_LT(MsSince(start), 20000);
  EXPECT_EQ(CloudSyncGetState(), 3) << "the request ended the run in flight or waited for its end";
  EXPECT_EQ(CloudSyncCallsForTest(3), 1);
  // The post-game run waits for the game to stop, then runs once.
  CloudSyncResetForTest();
  CloudSyncSetEndpointsForTest("", "", g_.refresh, kT0);
  CloudSyncSetStateForTest(2, "x", 0);
  g_.site.SetFakeGoogleOption("never_answer", "false");
  g_.site.SetFakeGoogleOption("delay_ms", "0");
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  ASSERT_TRUE(WaitForGameRunning());
  CoreShutdown(false);
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_EQ(CloudSyncCallsForTest(3), 1);
  EXPECT_EQ(CloudSyncGetState(), 2);
  EXPECT_EQ(g_.site.DriveFileNamed("saves/qtc/game.srm").content.size(), 8192u)
      << "the battery save written at the unload went up";
}

TEST_F(CloudWorkerTest, UnloadStartsNothingSignedOutOrWithAutomaticSyncOff) {
  CloudSyncSetStateForTest(0, "Desconectado", 0);
  CloudSyncOnGameUnload("NES", "g", 1);
  CloudSyncSetStateForTest(2, "Conectado (Google Drive)", 0);
  CloudSyncSetAutoSync(false);
  CloudSyncOnGameUnload("NES", "g", 1);
  EXPECT_TRUE(CloudSyncWaitIdleForTest(1000));
  EXPECT_EQ(CloudSyncCallsForTest(3), 0);
}

TEST_F(CloudWorkerTest, DisconnectCancelsARunInFlightAndForgetsTheToken) {
  LoadCloudConfigAndTokens();
  g_.site.SetFakeGoogleOption("never_answer", "true");
  CloudSyncTriggerAsync();
  ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() == 3; }, 30000));
  ASSERT_TRUE(g_.site.WaitForRequests(1, 30000));
  const auto start = Clock::now();
  CloudSyncDisconnect();
  // The silent service holds the request until curl's own limit (120 s):
  // well under that is a disconnect that did not wait for it.
  EXPECT_LT(MsSince(start), 20000) << "the menu froze until the hung request ended";
  EXPECT_FALSE(fs::exists("Config/cloud_token.bin"));
  EXPECT_EQ(CloudSyncGetState(), 0);
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");
  EXPECT_STREQ(CoreGetToast(), "CONTA GOOGLE DESCONECTADA");
  ASSERT_TRUE(CloudSyncWaitIdleForTest(kCloudHttpDefaultSeconds * 1000 / 2))
      << "the cancelled run waited for the silent service";
  // The run's request ends one look at the cancel flag after the disconnect:
  // that look's interval, not a loaded machine's clock, is what a user waits.
  EXPECT_LE(kCloudHttpCancelPollMs, 100) << "a disconnect leaves the request in flight running that long";
  EXPECT_EQ(CloudSyncGetState(), 0) << "the cancelled run reports nothing";
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");
  // The client and the settings stay; the next start-up is signed out.
  std::string id, secret;
  CloudSyncGetLocalClient(id, secret);
  EXPECT_EQ(id, "test-client");
  CloudSyncResetForTest();
  CloudSyncInit();
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");
}

TEST_F(CloudWorkerTest, ShutDownCancelsTheRunAndWaitsAtMostTwoSeconds) {
  const std::string tmp = TestWorkDir() + "/tmp";
  fs::create_directories(tmp);
  TestScopedEnv tmpdir("TMPDIR", tmp.c_str());
  // Silent from the start, so that the start-up run cannot pass by before
  // the test looks.
  g_.site.SetFakeGoogleOption("never_answer", "true");
  CloudSyncInit();  // automatic sync on: the start-up run begins
  ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() == 3; }, 30000));
  // Its curl runs once its request reached the service.
  ASSERT_TRUE(g_.site.WaitForRequests(1, 30000));
  const auto start = Clock::now();
  CloudSyncShutdown();
  EXPECT_LT(MsSince(start), 20000) << "shut-down waited for the hung request, not its 2 s";
  EXPECT_LE(kCloudShutdownWaitMs, 2000) << "quitting may wait that long for the cloud's threads";
  EXPECT_TRUE(CloudSyncWaitIdleForTest(100)) << "the worker ended with its cancelled request";
  EXPECT_TRUE(fs::is_empty(tmp)) << "curl was ended and its files removed";
  EXPECT_NE(TestReadFile("Config/cloud.cfg").find("auto_sync=1\n"), std::string::npos) << "configuration saved";
  // The exit's own unload starts no sync.
  CloudSyncSetStateForTest(2, "x", 0);
  CloudSyncOnGameUnload("NES", "g", 3);
  CloudSyncTriggerAsync();
  EXPECT_EQ(CloudSyncCallsForTest(3), 1);
}

TEST_F(CloudWorkerTest, ExitSkipsThePostGameSyncBeforeTheCoreStops) {
  LoadCloudConfigAndTokens();
  CloudSyncBeginShutdown();
  CloudSyncOnGameUnload("NES", "game", 30);
  EXPECT_TRUE(CloudSyncWaitIdleForTest(1000));
  EXPECT_EQ(CloudSyncCallsForTest(3), 0);
  EXPECT_EQ(TokenRequests(), 0u);
}

TEST_F(CloudWorkerTest, GameLoadRecountsTheLocalSaves) {
  CloudTestWriteSave("saves/NES/a.srm", "a", kT0);
  CloudTestWriteSave("saves/NES/b.srm", "b", kT0);
  CloudSyncOnGameLoad("NES", "a");
  EXPECT_EQ(CloudSyncGetSyncedFileCount(), 2);
}

// ---- Profile manifest ------------------------------------------------------------------------

TEST(CloudManifest, WriterLayoutAndRoundTrip) {
  CloudProfileManifest m;
  m.app_version = "0.981";
  m.device_name = "pc \"sala\"";
  m.updated_utc = 1700000001;
  CloudSaveEntry e;
  e.rel_path = "saves/NES/a.srm";
  e.system_dir = "NES";
  e.game_stem = "a";
  e.sha256 = std::string(64, 'f');
  e.size_bytes = 8192;
  e.modified_utc = 1700000000;
  e.playtime_sec = 0;
  m.entries = {e, e};
  m.entries[1].rel_path = "saves/NES/b.srm";
  const std::string text = CloudSyncSerializeManifest(m);
  EXPECT_EQ(text.substr(0, text.find("\"entries\"")),
            "{\n  \"schema_version\": 1,\n  \"app_version\": \"0.981\",\n  \"device_name\": \"pc \\\"sala\\\"\",\n"
            "  \"updated_utc\": 1700000001,\n  ");
  EXPECT_NE(text.find("    {\n      \"rel_path\": \"saves/NES/a.srm\",\n      \"system_dir\": \"NES\",\n"
                      "      \"game_stem\": \"a\",\n      \"sha256\": \"" +
                      std::string(64, 'f') +
                      "\",\n      \"size_bytes\": 8192,\n      \"modified_utc\": 1700000000,\n"
                      "      \"playtime_sec\": 0\n    },\n    {\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '\n');
  CloudProfileManifest back;
  ASSERT_TRUE(CloudSyncParseManifest(text, back));
  EXPECT_EQ(back.device_name, m.device_name);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[1].rel_path, "saves/NES/b.srm");
  EXPECT_EQ(back.entries[0].size_bytes, 8192);
}

TEST(CloudManifest, ReaderDropsUnsafeOrIncompleteEntries) {
  CloudProfileManifest m;
  m.device_name = "kept";
  EXPECT_FALSE(CloudSyncParseManifest("[]", m));
  EXPECT_FALSE(CloudSyncParseManifest("{", m));
  EXPECT_EQ(m.device_name, "kept");
  const std::string sha64(64, 'a'), sha63(63, 'a');
  ASSERT_TRUE(CloudSyncParseManifest(
      "{\"schema_version\":\"x\",\"updated_utc\":1e300,\"entries\":["
      "{\"rel_path\":\"saves/NES/ok.srm\",\"sha256\":\"" + sha64 + "\",\"size_bytes\":-5,\"playtime_sec\":-1},"
      "{\"rel_path\":\"saves/NES/short.srm\",\"sha256\":\"" + sha63 + "\"},"
      "{\"rel_path\":\"/saves/NES/abs.srm\",\"sha256\":\"" + sha64 + "\"},"
      "{\"rel_path\":\"saves/../x.srm\",\"sha256\":\"" + sha64 + "\"},3]}",
      m));
  EXPECT_EQ(m.schema_version, 1);
  EXPECT_EQ(m.device_name, "");
  EXPECT_EQ(m.updated_utc, 0);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].rel_path, "saves/NES/ok.srm");
  EXPECT_EQ(m.entries[0].size_bytes, 0);
  EXPECT_EQ(m.entries[0].playtime_sec, 0);
}
