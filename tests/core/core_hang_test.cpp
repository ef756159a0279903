// A core that never returns: the stop gives up after its (test-shortened)
// bound, parks the thread with the real-time signal, rebuilds the host's state
// by force and the process then leaves with an immediate exit. Every case runs
// in a child process of its own, since a parked thread never goes away.
#include "tests/core/core_host_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

std::atomic<int> g_frames{0};
void CountFrames() { g_frames.fetch_add(1); }

class CoreHangTest : public CoreHostTest {
 protected:
  // The child process re-runs the test from the start but without the test
  // main's listeners, so it would sit in the build folder: it takes the
  // parent's fresh folder instead, named through the environment.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!::testing::internal::InDeathTestChild()) {
      setenv("QUINDRAL_DEATH_TEST_DIR", TestWorkDir().c_str(), 1);
    } else if (const char* dir = getenv("QUINDRAL_DEATH_TEST_DIR")) {
      ASSERT_EQ(chdir(dir), 0);
    }
    CoreHostTest::SetUp();
  }
};

// The child's verdict: exit status 0 only when every check held. Reasons go to
// standard error, which the parent prints on failure.
[[noreturn]] void ExitWith(bool ok, const char* why) {
  if (!ok) fprintf(stderr, "%s\n%s\n", why, ReadLog().c_str());
  fflush(stdout);
  fflush(stderr);
  _exit(ok ? 0 : 1);
}

void CheckForcedStop(const char* where, int64_t max_ms) {
  auto t0 = std::chrono::steady_clock::now();
  CoreShutdown(false);
  int64_t took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  if (!CoreWasForceKilled()) ExitWith(false, where);
  if (took > max_ms) ExitWith(false, "the stop overran its bound");
  if (g_core_state.load() != 0 || CoreIsRunning()) ExitWith(false, "state not rebuilt");
  if (!LogHas("[ERROR] [CoreShutdown] Matando core thread via TerminateThread...")) ExitWith(false, "not parked");
  if (!LogHas("[ERROR] [CoreRunner] o core nao encerrou sozinho; estado recuperado a forca")) {
    ExitWith(false, "no recovery line");
  }
  if (!LogHas("[INFO] [CoreShutdown] Finalizado apos recuperacao forcada.")) ExitWith(false, "no final line");
}

TEST_F(CoreHangTest, CoreHungInRunIsParkedAndTheHostRecovers) {
  auto child = [] {
    setenv("QTC_HANG", "run", 1);
    setenv("QTC_HANG_AFTER", "3", 1);
    CoreSetStopBoundsForTest(400, 400);
    CoreSetFrameHookForTest(CountFrames);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitUntil([] { return g_frames.load() >= 3; }, 10000)) ExitWith(false, "no frames");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckForcedStop("hung run was not force-stopped", 3000);
    if (LogHas("Timeout aguardando core thread. Verificando module_op=1")) ExitWith(false, "module op left set");

    // With fresh locks and state a new game still loads, runs and stops. It
    // uses a copy of the core: the parked thread still sits in the first one.
    unsetenv("QTC_HANG");
    g_frames.store(0);
    std::error_code ec;
    std::filesystem::copy_file(TestCorePath(), "cores/second.so", ec);
    if (!CoreRequestLoad(WriteTestRom("roms/after/game.bin").c_str(), "cores/second.dll")) ExitWith(false, "reload");
    if (!WaitForGameRunning()) ExitWith(false, "second game did not run");
    if (!WaitUntil([] { return g_frames.load() >= 3; }, 10000)) ExitWith(false, "second game ran no frames");
    CoreShutdown(false);
    if (CountInLog("[CoreShutdown] Core thread encerrou normalmente.") != 1) ExitWith(false, "second stop");
    // What the entry point does after a forced stop: leave at once.
    ExitWith(CoreWasForceKilled(), "flag cleared");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CoreHangTest, CoreHungInUnloadIsParked) {
  auto child = [] {
    setenv("QTC_HANG", "unload", 1);
    CoreSetStopBoundsForTest(300, 300);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitForGameRunning()) ExitWith(false, "game did not run");
    CheckForcedStop("hung unload was not force-stopped", 3000);
    if (!LogHas("[CoreUnload] Chamando RetroUnloadGameGuarded...")) ExitWith(false, "unload never started");
    ExitWith(true, "");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CoreHangTest, StopWaitsForAHungLoadThenParksIt) {
  auto child = [] {
    setenv("QTC_HANG", "load", 1);
    CoreSetStopBoundsForTest(300, 300);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitUntil([] { return LogHas("[CORE] 'QuindralTestCore'"); }, 10000)) ExitWith(false, "load not reached");
    CheckForcedStop("hung load was not force-stopped", 3000);
    ExitWith(true, "");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A thread inside the library loader gets the extra grace: here the flag is
// raised by hand while the core hangs, and the stop waits the grace out.
TEST_F(CoreHangTest, ModuleOperationGetsTheExtraGrace) {
  auto child = [] {
    setenv("QTC_HANG", "run", 1);
    CoreSetStopBoundsForTest(200, 600);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitForGameRunning()) ExitWith(false, "game did not run");
    g_core_in_module_op.store(1);
    auto t0 = std::chrono::steady_clock::now();
    CheckForcedStop("hung module operation was not force-stopped", 5000);
    int64_t took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (took < 700) ExitWith(false, "the grace was not granted");
    if (!LogHas("[WARN] [CoreShutdown] Timeout aguardando core thread. Verificando module_op=1")) {
      ExitWith(false, "module op not reported");
    }
    ExitWith(true, "");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
