// The achievements client against the fake service, end to end in one
// process: a password login that leaves only the token on disk, a restart
// that logs in with the token, Debian's Nestopia running a cc65 program whose
// frame counter unlocks an achievement (toast, award request, counts, the
// menu's list), hardcore mode refusing save states, a silent server that
// neither slows the game nor holds up shut-down, and a CHD identified by the
// same hash as its bin/cue.
#include "tests/achievements/ra_fixture.h"

#include <filesystem>

#include <rc_hash.h>

#include "menu/menu_private.h"
#include "support/cd_images.h"
#include "tests/webadmin/web_test_client.h"
#include "webadmin/web_admin.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every test here talks to the fake service.
class RaClientTest : public RaTest {
 protected:
  // Points the remote services at the fake and makes it answer as service.
  bool Serve(const FakeAchievementsService& service) {
    if (!site.ok()) return false;
    site.PointRemoteServicesHere();
    site.RouteAchievements("/dorequest.php", service);
    return true;
  }
  // The fake service knows the NES game rom; the test core serves as
  // "cores/nes.dll"; the client is logged in.
  void LogInWithTheServiceKnowing(const std::string& rom);
  FakeHttpsServer site;
};

bool LoggedIn() { return RaIsLoggedIn(); }

void RaClientTest::LogInWithTheServiceKnowing(const std::string& rom) {
  ASSERT_TRUE(Serve(RaFakeService(NesHash(rom))));
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  InstallCoreAs("nes");
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000));
}

bool AnyFileHolds(const std::string& folder, const std::string& text) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file(ec)) continue;
    if (TestReadFile(e.path().string()).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RaClientTest, PasswordLoginKeepsOnlyTheTokenAndARestartUsesIt) {
  const FakeAchievementsService service = RaFakeService("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(Serve(service));
  TestWriteFile(kRaConfig, "username=ana\npassword=" + service.password + "\n");

  RaInit();
  EXPECT_STREQ(RaGetStatus(), "RA: conectando...");
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  EXPECT_EQ(RaLastDeliveryThreadForTest(), std::this_thread::get_id()) << "the pumping thread delivers the answer";
  EXPECT_STREQ(RaGetStatus(), "RA: ana (1234 pontos)");
  EXPECT_STREQ(RaGetUserName(), "ana");
  EXPECT_EQ(RaGetScore(), 1234);
  EXPECT_TRUE(RaHasToken());
  EXPECT_TRUE(LogHas("[TOAST] RETROACHIEVEMENTS CONECTADO")) << ReadLog();
  const std::string file = TestReadFile(kRaConfig);
  EXPECT_NE(file.find("\npassword=\ntoken=" + service.token + "\nhardcore=0\n"), std::string::npos) << file;
  EXPECT_EQ(FileMode(kRaConfig), 0600);

  std::vector<FakeHttpsRequest> logins = site.AchievementsRequests("login2");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(FakeFormValue(logins[0].body, "p"), service.password);
  EXPECT_EQ(logins[0].Header("User-Agent").rfind("Quindral/2.0 ", 0), 0u) << logins[0].Header("User-Agent");

  // A restart logs in with the stored token.
  RaShutdown();
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  logins = site.AchievementsRequests("login2");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(FakeFormValue(logins[1].body, "t"), service.token);
  EXPECT_EQ(FakeFormValue(logins[1].body, "p"), "");
  RaShutdown();
  EXPECT_FALSE(AnyFileHolds(TestWorkDir(), service.password)) << "the password must be in no file";
}

TEST_F(RaClientTest, AWrongPasswordFromTheWebAdministrationIsDropped) {
  ASSERT_TRUE(Serve(RaFakeService("")));
  EXPECT_TRUE(RaSetCredentials("ana", "wrong-pw-55", false, false, false));
  ASSERT_TRUE(RaPumpUntil([] { return std::string(RaGetStatus()).find("falha no login") != std::string::npos; },
                          20000))
      << RaGetStatus();
  EXPECT_STREQ(RaGetStatus(), "RA: falha no login (Invalid User/Password combination. Please try again)");
  EXPECT_TRUE(LogHas("[TOAST] RETROACHIEVEMENTS: LOGIN FALHOU"));
  EXPECT_FALSE(RaIsLoggedIn());
  EXPECT_FALSE(AnyFileHolds(TestWorkDir(), "wrong-pw-55"));
  // Nothing is left to log in with.
  EXPECT_FALSE(RaSetCredentials("ana", nullptr, false, false, false));

  // The right one logs in; only the token reaches the file.
  EXPECT_TRUE(RaSetCredentials("ana", "pw-secret-41", false, false, false));
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  EXPECT_NE(TestReadFile(kRaConfig).find("token=tok-ana-7731\n"), std::string::npos);
  EXPECT_FALSE(AnyFileHolds(TestWorkDir(), "pw-secret-41"));
}

TEST_F(RaClientTest, ChangingCredentialsWhileALoginRunsLogsInWithTheNewOnes) {
  ASSERT_TRUE(Serve(RaFakeService("")));
  TestWriteFile(kRaConfig, "username=ana\ntoken=stale-token\n");
  RaInit();
  // The first login is still unanswered when the new credentials come.
  EXPECT_TRUE(RaSetCredentials("ana", "tok-ana-7731", true, false, false));
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  EXPECT_STREQ(RaGetStatus(), "RA: ana (1234 pontos)");
  EXPECT_FALSE(LogHas("LOGIN FALHOU"));
}

// Counts frames on the core thread.
std::atomic<int> g_frames{0};
void CountFrame() { g_frames.fetch_add(1); }

TEST_F(RaClientTest, NestopiaUnlocksAnAchievementWithItsToastAndAward) {
  std::string why;
  const std::string rom = InstallNesGame("counter", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  const FakeAchievementsService service = RaFakeService(NesHash(rom));
  ASSERT_TRUE(Serve(service));
  TestWriteFile(kRaConfig, "username=ana\ntoken=" + service.token + "\n");
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  // A slow service: the set arrives after the counter passed 60, so the
  // achievement waits for the counter to wrap before it can unlock.
  site.RouteDelay("*", "/dorequest.php", 700);

  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kNesCoreId));
  ASSERT_TRUE(WaitForGameRunning(20000)) << ReadLog();
  ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementsUnlocked() >= 1; }, 30000))
      << RaGetStatus() << "\n" << ReadLog();
  EXPECT_TRUE(LogHas("[INFO] [MEM] pre-load: console=7 mapa=")) << ReadLog();
  EXPECT_FALSE(LogHas("FALHOU")) << "Nestopia's RAM must be readable by the library:\n" << ReadLog();
  EXPECT_TRUE(LogHas("[TOAST] CONQUISTAS: 0/2 - Counter")) << ReadLog();
  EXPECT_TRUE(LogHas("[TOAST] CONQUISTA: Sixty frames")) << ReadLog();
  EXPECT_EQ(RaGetAchievementCount(), 2);
  EXPECT_EQ(RaGetAchievementsUnlocked(), 1);
  EXPECT_STREQ(RaGetGameTitle(), "Counter");

  ASSERT_TRUE(RaPumpUntil([&] { return !site.AchievementsRequests("awardachievement").empty(); }, 20000));
  const FakeHttpsRequest award = site.AchievementsRequests("awardachievement")[0];
  EXPECT_EQ(FakeFormValue(award.body, "a"), "101");
  EXPECT_EQ(FakeFormValue(award.body, "t"), service.token);
  EXPECT_EQ(FakeFormValue(award.body, "h"), "0");
  EXPECT_EQ(site.AchievementsRequests("gameid").size(), 1u);
  EXPECT_EQ(FakeFormValue(site.AchievementsRequests("gameid")[0].body, "m"), service.games[0].hash);
  EXPECT_EQ(site.AchievementsRequests("startsession").size(), 1u);

  RaAchievementInfo list[8];
  ASSERT_EQ(RaGetAchievements(list, 8), 2);
  bool seen_unlocked = false, seen_locked = false;
  for (const RaAchievementInfo& a : list) {
    if (!strcmp(a.title, "Sixty frames")) seen_unlocked = a.unlocked && a.points == 5;
    if (!strcmp(a.title, "Never")) seen_locked = !a.unlocked && a.points == 10;
  }
  EXPECT_TRUE(seen_unlocked);
  EXPECT_TRUE(seen_locked);

  // The menu's pages read the real client.
  PopulateAchievementList();
  ASSERT_EQ(items.size(), 2u);
  bool row_ok = false;
  for (const auto& row : items) row_ok |= row.label == "Sixty frames" && row.value == "OK 5";
  EXPECT_TRUE(row_ok);
  PopulateRetroAchievements();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].value, "ana");
  EXPECT_EQ(items[1].value, "Softcore");
  EXPECT_EQ(items[2].value, "1/2");

  CoreShutdown(false);
  EXPECT_EQ(RaGetAchievementCount(), 0) << "the counts end with the game";
}

TEST_F(RaClientTest, HardcoreRefusesSaveStatesOnlyWhileLoggedIn) {
  ASSERT_TRUE(Serve(RaFakeService("")));
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\nhardcore=1\n");
  RaInit();
  // Nothing delivers answers yet (no game's frames, no pumping): the login
  // is certainly unanswered.
  EXPECT_FALSE(RaIsHardcoreActive()) << "not before the login answer";
  StartGame();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000)) << RaGetStatus();
  EXPECT_TRUE(RaIsHardcoreActive());

  // The toasts are read from the log: the game's own identification may
  // replace the toast on screen at any frame.
  EXPECT_FALSE(CoreSaveState(0));
  EXPECT_EQ(CountInLog("[TOAST] SAVESTATE BLOQUEADO (RA HARDCORE)"), 1);
  EXPECT_FALSE(CoreLoadState(0));
  EXPECT_EQ(CountInLog("[TOAST] SAVESTATE BLOQUEADO (RA HARDCORE)"), 2);
  setting_language.store(1);
  EXPECT_FALSE(CoreSaveState(1));
  setting_language.store(0);
  EXPECT_EQ(CountInLog("[TOAST] SAVESTATE LOCKED (RA HARDCORE)"), 1);
  EXPECT_FALSE(fs::exists("saves/qtc/game.state0")) << "no state file may be written";

  EXPECT_TRUE(RaSetCredentials(nullptr, nullptr, false, false, true));
  EXPECT_TRUE(CoreSaveState(0)) << "after a logout save states work again";
}

TEST_F(RaClientTest, ASilentServerNeitherSlowsTheGameNorHoldsUpShutdown) {
  ASSERT_TRUE(Serve(RaFakeService("")));
  site.RouteDelay("*", "/dorequest.php", 600000);
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  RaSetShutdownWaitForTest(1500);
  RaInit();
  g_frames.store(0);
  CoreSetFrameHookForTest(CountFrame);
  StartGame();
  ASSERT_TRUE(site.WaitForRequests(1, 20000));
  // A frame that waited for the hung request would stop the game outright:
  // a second's worth of frames must run while the request hangs (the exact
  // rate is the benchmark's business).
  const int before = g_frames.load();
  EXPECT_TRUE(RaPumpUntil([before] { return g_frames.load() >= before + 60; }, 60000))
      << "the game must keep running while the server is silent";
  EXPECT_FALSE(RaIsLoggedIn()) << "the login is still unanswered";

  const auto stop = std::chrono::steady_clock::now();
  RaShutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
  // Curl itself would end the hung request only after 30 s: well under that
  // is the 1.5 s bound, with room for a loaded machine.
  EXPECT_LT(took, 20.0) << "shut-down must end within its bound";
  EXPECT_TRUE(CoreIsRunning()) << "the game outlives the achievements client";
}

TEST_F(RaClientTest, TheResetRequestIsRunByTheCoreThread) {
  ASSERT_TRUE(Serve(RaFakeService("")));
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000));
  CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  StartGame();
  ASSERT_TRUE(WaitUntil([] { return CoreRamCopy().size() > 200; }, 10000));
  {
    // As the library raises it: inside a call on this (non-core) thread.
    std::lock_guard<std::recursive_mutex> lock(g_client_lock);
    rc_client_event_t event;
    memset(&event, 0, sizeof event);
    event.type = RC_CLIENT_EVENT_RESET;
    RaEventHandler(&event, g_client);
  }
  EXPECT_TRUE(LogHas("[TOAST] RA: RESET EXIGIDO (HARDCORE)"));
  ASSERT_TRUE(WaitUntil([] { return CoreRamCopy().size() > 200 && CoreRamCopy()[196] == 1; }, 10000))
      << "the core's own reset runs on the core thread";
  EXPECT_EQ(CountInLog("[INFO] [CoreRequestLoad]"), 1) << "a reset, not a reload of the game";
}

TEST_F(RaClientTest, AnUnguessedSystemGetsTheMemoryOfTheReportedConsole) {
  const std::string rom = WriteTestRom("roms/nes/blank.nes");
  FakeAchievementsService service = RaFakeService(NesHash(rom));
  ASSERT_TRUE(Serve(service));
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  setenv("QTC_MEMMAP", "0", 1);
  InstallCoreAs("gb");  // a system the guess does not know: no memory before the answer
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000));
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/gb.dll"));
  ASSERT_TRUE(WaitForGameRunning());
  ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementCount() == 2; }, 20000)) << RaGetStatus();
  EXPECT_TRUE(LogHas("[INFO] [MEM] pos-load: console=7 mapa=inferido")) << ReadLog();
  EXPECT_FALSE(LogHas("[INFO] [MEM] pre-load")) << "no console was guessed";
  EXPECT_TRUE(LogHas("[TOAST] CONQUISTAS: 0/2 - Counter")) << ReadLog();
}

TEST_F(RaClientTest, NewCredentialsDuringAGameReloadItsAchievements) {
  const std::string rom = WriteTestRom("roms/nes/blank.nes");
  ASSERT_NO_FATAL_FAILURE(LogInWithTheServiceKnowing(rom));
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/nes.dll"));
  ASSERT_TRUE(WaitForGameRunning());
  ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementCount() == 2; }, 20000)) << RaGetStatus();

  EXPECT_TRUE(RaSetCredentials("ana", "tok-ana-7731", true, false, false));
  EXPECT_EQ(RaGetAchievementCount(), 0) << "the logout unloaded the game's set";
  EXPECT_TRUE(RaIsLoggedIn()) << "until the new login answers, the previous one still counts";
  ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementCount() == 2; }, 20000)) << RaGetStatus();
  EXPECT_STREQ(RaGetStatus(), "RA: Counter (0/2)");
  EXPECT_EQ(site.AchievementsRequests("patch").size(), 2u) << "the set is fetched again";
  EXPECT_EQ(site.AchievementsRequests("gameid").size(), 1u) << "the known hash is not looked up again";
  EXPECT_EQ(CountInLog("[INFO] [MEM] pre-load: console=7 mapa=do core"), 1) << ReadLog();
}

// The library reads the core's memory when it activates a game (the answer
// to the game's data brings the activation), at every evaluation and in the
// idle work; the core writes that memory during every frame. While the
// game is (re)activated many times, by new loads and by new credentials, the
// menu's per-frame step and the web administration's achievements route pump
// the client all along: the answers must still reach the library on the core
// thread, between its frames (under ThreadSanitizer a read from another
// thread is a reported race).
std::atomic<std::thread::id> g_core_thread_id{};
void NoteCoreThread() { g_core_thread_id.store(std::this_thread::get_id()); }

TEST_F(RaClientTest, GameActivationReadsTheCoresMemoryOnlyOnTheCoreThread) {
  const std::string rom = WriteTestRom("roms/nes/blank.nes");
  ASSERT_NO_FATAL_FAILURE(LogInWithTheServiceKnowing(rom));
  CoreSetFrameHookForTest(NoteCoreThread);

  WebAdminResetForTest();
  WebAdminHooks hooks{};
  MenuFillWebAdminHooks(&hooks);
  WebAdminRegisterHooks(hooks);
  ASSERT_TRUE(WebAdminStart(TestFreeLoopbackPort(), true));
  const std::string host = "127.0.0.1:" + std::to_string(WebAdminGetPort());
  const WebTestReply login = WebTestExchange(
      "127.0.0.1", WebAdminGetPort(),
      WebTestRequest("POST", "/api/login", host, "", "", std::string("{\"pin\":\"") + WebAdminGetPin() + "\"}"));
  ASSERT_EQ(login.status, 200) << login.raw;
  const std::string cookie = login.Header("Set-Cookie");
  const std::string session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0}, refused{0};
  std::thread poller([&] {
    while (!stop.load()) {
      const WebTestReply r =
          WebTestExchange("127.0.0.1", WebAdminGetPort(), WebTestRequest("GET", "/api/ra/status", host, session));
      (r.status == 200 ? polls : refused).fetch_add(1);
    }
  });

  const int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 2 == 0) {
      ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/nes.dll"));
      ASSERT_TRUE(WaitForGameRunning(30000)) << ReadLog();
    } else {
      ASSERT_TRUE(RaSetCredentials("ana", "tok-ana-7731", true, false, false));
    }
    ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementCount() == 2; }, 30000)) << RaGetStatus();
    EXPECT_EQ(RaLastDeliveryThreadForTest(), g_core_thread_id.load())
        << "the game's data reached the library off the core thread";
  }
  const int polled_while_running = polls.load();
  stop.store(true);
  poller.join();
  WebAdminStop();
  WebAdminResetForTest();
  WebAdminRegisterHooks(WebAdminHooks{});
  EXPECT_GT(polled_while_running, 0) << "the achievements route was never answered";
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(site.AchievementsRequests("patch").size(), (size_t)kRounds) << "each round activated the game anew";
}

TEST_F(RaClientTest, AChdIsIdentifiedByTheHashOfItsBinCue) {
  if (TestRunCommand("command -v chdman", nullptr) != 0) GTEST_SKIP() << "chdman (mame-tools) not installed";
  std::string hashed;
  TestWriteFile("discs/game.bin", CdPceDataTrack(0, 300, 20, 7, &hashed));
  TestWriteFile("discs/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  std::string out;
  ASSERT_EQ(TestRunCommand("chdman createcd -i discs/game.cue -o discs/game.chd", &out), 0) << out;
  const std::string expected = CdMd5Hex(hashed);

  ASSERT_TRUE(Serve(RaFakeService(expected)));
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  RaInit();
  ASSERT_TRUE(RaPumpUntil(LoggedIn, 20000));

  std::string hashes[2];
  const char* paths[2] = {"discs/game.cue", "discs/game.chd"};
  for (int i = 0; i < 2; ++i) {
    RaOnGameLoad(paths[i], "TurboGrafx-CD");
    ASSERT_TRUE(RaPumpUntil([] { return RaGetAchievementCount() == 2; }, 20000)) << paths[i] << " " << RaGetStatus();
    {
      std::lock_guard<std::recursive_mutex> lock(g_client_lock);
      const rc_client_game_t* game = rc_client_get_game_info(g_client);
      ASSERT_NE(game, nullptr);
      hashes[i] = game->hash ? game->hash : "";
    }
    RaOnGameUnload();
  }
  EXPECT_EQ(hashes[0], expected);
  EXPECT_EQ(hashes[1], expected) << "the CHD must be hashed exactly like its bin/cue";
  EXPECT_EQ(FakeFormValue(site.AchievementsRequests("gameid").back().body, "m"), expected);
}

}  // namespace
