// A core stopped by force while the achievements client follows its game:
// the client lets that game go, so an answer still on its way reads nothing
// of the abandoned core's memory; and a core parked while it holds the
// client's lock leaves achievements switched off for the run, without
// freezing the threads that would wait for that lock. Every case runs in a
// child process of its own, since a parked thread never goes away.
#include "tests/achievements/ra_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

class RaForcedStopTest : public RaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShareTheTestFolderWithDeathTestChild());
    RaTest::SetUp();
    rom_ = WriteTestRom("roms/nes/blank.nes");
    // The fake service runs in the parent, whose environment leads the
    // children to it (the test main points their remote address nowhere at
    // start): one started in a child would outlive the child's immediate
    // exit, with its files and certificates.
    if (::testing::internal::InDeathTestChild()) {
      if (const char* site = getenv(kSiteVariable)) setenv("QUINDRAL_REMOTE_HOST", site, 1);
      return;
    }
    site_ = std::make_unique<FakeHttpsServer>();
    ASSERT_TRUE(site_->ok());
    site_->PointRemoteServicesHere();
    site_->RouteAchievements("/dorequest.php", RaFakeService(NesHash(rom_)));
    site_variable_ = std::make_unique<TestScopedEnv>(kSiteVariable, site_->HostPort().c_str());
  }
  void TearDown() override {
    RaTest::TearDown();
    site_variable_.reset();
    site_.reset();
  }
  static constexpr const char* kSiteVariable = "QUINDRAL_TEST_RA_SITE";
  std::unique_ptr<FakeHttpsServer> site_;
  std::unique_ptr<TestScopedEnv> site_variable_;
  std::string rom_;
};

std::atomic<int> g_reads{0};
uint32_t CountingRead(uint32_t address, uint8_t* buffer, uint32_t count, rc_client_t* client) {
  g_reads.fetch_add(1);
  return RaReadMemory(address, buffer, count, client);
}

int LoadState() {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  return g_client ? rc_client_get_load_game_state(g_client) : -1;
}

bool ClientHoldsAGame() {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  return g_client &&
         (rc_client_get_game_info(g_client) || rc_client_get_load_game_state(g_client) != RC_CLIENT_LOAD_GAME_STATE_NONE);
}

bool AnswerWaiting() {
  std::lock_guard<std::mutex> lock(g_http_lock);
  return !g_http_done.empty();
}

// What the core thread does between its frames: the answers that arrived go
// to the library.
void DeliverAsTheCoreThreadDoes() {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  RaPumpHttp();
}

// Logged in to the parent's fake service, which knows the game; the test
// core serves as "cores/nes.dll", so the game's memory is prepared before the
// service answers.
void LogIn() {
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok-ana-7731\n");
  InstallCoreAs("nes");
  RaInit();
  if (!RaPumpUntil([] { return RaIsLoggedIn(); }, 20000)) ExitWith(false, "no login");
}

size_t MemoryRegions() {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  return g_memory_regions.count;
}

constexpr const char* kHangMark = "hang.mark";

// The game's load is driven answer by answer (the hung core runs no frames
// that would deliver them) until the answer named by the case is the one on
// its way; then the core is stopped by force.
TEST_F(RaForcedStopTest, AnAnswerStillOnItsWayReadsNothingOfTheAbandonedCore) {
  struct Case {
    const char* what;
    int waiting_in;  // the library's load state while that answer is on its way
  } const cases[] = {
      {"the game's data", RC_CLIENT_LOAD_GAME_STATE_FETCHING_GAME_DATA},
      {"the session, whose answer activates the game", RC_CLIENT_LOAD_GAME_STATE_STARTING_SESSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = [&c, this] {
      LogIn();
      {
        std::lock_guard<std::recursive_mutex> lock(g_client_lock);
        rc_client_set_read_memory_function(g_client, CountingRead);
      }
      std::remove(kHangMark);  // the mark of the case before
      setenv("QTC_HANG", "run", 1);
      setenv("QTC_HANG_MARK", kHangMark, 1);
      CoreSetStopBoundsForTest(300, 300);
      if (!CoreRequestLoad(rom_.c_str(), "cores/nes.dll")) ExitWith(false, "load refused");
      if (!WaitUntil([] { return access(kHangMark, F_OK) == 0; }, 30000)) ExitWith(false, "the core never hung");
      if (MemoryRegions() == 0) ExitWith(false, "the game's memory was not prepared");
      const bool reached = WaitUntil(
          [&c] {
            if (!AnswerWaiting()) return false;
            if (LoadState() == c.waiting_in) return true;
            DeliverAsTheCoreThreadDoes();
            return false;
          },
          60000);
      if (!reached) ExitWith(false, "the load never reached the answer of the case");

      CoreShutdown(false);
      if (!CoreWasForceKilled()) ExitWith(false, "the core was not stopped by force");
      if (ClientHoldsAGame()) ExitWith(false, "the client still holds the abandoned game");
      if (g_memory_ready.load() || MemoryRegions() != 0) ExitWith(false, "the core's memory is still mapped");
      // The menu's frames (and the web administration's route) deliver the
      // answer that was on its way.
      if (!RaPumpUntil([] { return !AnswerWaiting(); }, 30000)) ExitWith(false, "the answer was never delivered");
      if (g_reads.load() != 0) ExitWith(false, "the abandoned core's memory was read");
      if (ClientHoldsAGame()) ExitWith(false, "the answer brought the abandoned game back");
      ExitWith(RaIsEnabled() && RaGetAchievementCount() == 0, "achievements switched off or counts kept");
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

std::atomic<bool> g_holding{false};

// On the core thread after a frame: as if parked inside the frame's
// evaluation, which holds the client's lock.
void HoldTheClientLockAndHang() {
  g_client_lock.lock();
  g_holding.store(true);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::atomic<bool> g_calls_returned{false};
std::atomic<bool> g_shutdown_returned{false};

TEST_F(RaForcedStopTest, ACoreParkedHoldingTheClientLockSwitchesAchievementsOff) {
  auto child = [this] {
    LogIn();
    CoreSetStopBoundsForTest(300, 300);
    CoreSetFrameHookForTest(HoldTheClientLockAndHang);
    if (!CoreRequestLoad(rom_.c_str(), "cores/nes.dll")) ExitWith(false, "load refused");
    if (!WaitUntil([] { return g_holding.load(); }, 30000)) ExitWith(false, "the core thread never took the lock");
    CoreShutdown(false);
    if (!CoreWasForceKilled()) ExitWith(false, "the core was not stopped by force");
    if (RaIsEnabled()) ExitWith(false, "achievements still switched on");
    if (!LogHas("[ERROR] [RA] core parado a forca com o cliente em uso - RetroAchievements desativado nesta sessao")) {
      ExitWith(false, "no log line");
    }

    // What the menu, the web administration and the next game call: none
    // of them may wait for the lock the parked thread keeps.
    CoreSetFrameHookForTest(nullptr);
    std::thread calls([] {
      RaUpdate();
      RaAchievementInfo list[4];
      RaGetAchievements(list, 4);
      RaGetGameTitle();
      RaHasToken();
      const bool refused = !RaSetCredentials("ana", "tok-ana-7731", true, false, false);
      g_calls_returned.store(refused);
    });
    calls.detach();
    if (!WaitUntil([] { return g_calls_returned.load(); }, 15000)) ExitWith(false, "a call waits for the lock");
    if (RaIsEnabled()) ExitWith(false, "new credentials switched achievements on again");
    // Another game, on a copy of the core (the parked thread sits in the
    // first one), loads, runs and stops, however long a loaded machine takes.
    CoreSetStopBoundsForTest(0, 0);
    std::error_code ec;
    std::filesystem::copy_file(TestCorePath(), "cores/second.so", ec);
    if (!CoreRequestLoad(WriteTestRom("roms/after/game.bin").c_str(), "cores/second.dll")) ExitWith(false, "reload");
    if (!WaitForGameRunning(30000)) ExitWith(false, "the next game did not run");
    CoreShutdown(false);
    if (CountInLog("[CoreShutdown] Core thread encerrou normalmente.") != 1) ExitWith(false, "the next game's stop");
    // The entry point's shut-down before its immediate exit.
    std::thread shutdown([] {
      RaShutdown();
      g_shutdown_returned.store(true);
    });
    shutdown.detach();
    ExitWith(WaitUntil([] { return g_shutdown_returned.load(); }, 30000), "shut-down waits for the lock");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
