// A core that never returns: the stop gives up after its (test-shortened)
// bound, parks the thread with the real-time signal, rebuilds the host's state
// by force and the process then leaves with an immediate exit. Every case runs
// in a child process of its own, since a parked thread never goes away.
#include "tests/core/core_host_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

std::atomic<int> g_frames{0};
void CountFrames() { g_frames.fetch_add(1); }

class CoreHangTest : public CoreHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShareTheTestFolderWithDeathTestChild());
    CoreHostTest::SetUp();
  }
};

// A fresh "quindral.log" inside a child (the fixture's own is a member).
void FreshLogInChild() {
  FILE* quiet = fopen("/dev/null", "w");
  CoreLogResetForTest();
  std::remove("quindral.log");
  CoreLogSetEchoStreamForTest(quiet);
}

// The test core marks the moment it enters its hanging call. A stop asked for
// before that would find the core between two frames (or still loading) and
// end it cleanly, so each hang test waits for the mark, never for a time.
constexpr const char* kHangMark = "hang.mark";
void MarkTheHang() { setenv("QTC_HANG_MARK", kHangMark, 1); }
bool WaitForTheHang() {
  return WaitUntil([] { return access(kHangMark, F_OK) == 0; }, 30000);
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
    MarkTheHang();
    CoreSetStopBoundsForTest(400, 400);
    CoreSetFrameHookForTest(CountFrames);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitUntil([] { return g_frames.load() >= 3; }, 30000)) ExitWith(false, "no frames");
    if (!WaitForTheHang()) ExitWith(false, "the hanging frame was never reached");
    CheckForcedStop("hung run was not force-stopped", 3000);
    if (LogHas("Timeout aguardando core thread. Verificando module_op=1")) ExitWith(false, "module op left set");

    // With fresh locks and state a new game still loads, runs and stops. It
    // uses a copy of the core: the parked thread still sits in the first one.
    unsetenv("QTC_HANG");
    unsetenv("QTC_HANG_MARK");
    g_frames.store(0);
    std::error_code ec;
    std::filesystem::copy_file(TestCorePath(), "cores/second.so", ec);
    if (!CoreRequestLoad(WriteTestRom("roms/after/game.bin").c_str(), "cores/second.dll")) ExitWith(false, "reload");
    if (!WaitForGameRunning()) ExitWith(false, "second game did not run");
    if (!WaitUntil([] { return g_frames.load() >= 3; }, 30000)) ExitWith(false, "second game ran no frames");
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
    MarkTheHang();
    CoreSetStopBoundsForTest(300, 300);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    // Stop only once the core is inside its load: a stop that came during the
    // host's read of the game file would end the load cleanly instead.
    if (!WaitForTheHang()) ExitWith(false, "load not reached");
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
    MarkTheHang();
    CoreSetStopBoundsForTest(200, 600);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitForTheHang()) ExitWith(false, "the game's first frame was never reached");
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

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::atomic<int> g_chunks{0};
void SlowChunk() {
  g_chunks.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// A game file that takes long to read (a slow disk, a network folder): a stop
// asked for meanwhile ends the load between two chunks, well inside the
// bound, instead of giving up on the thread.
TEST_F(CoreHangTest, StopDuringALongGameReadEndsTheLoadInTime) {
  auto child = [] {
    // The read takes 10 s, the stop's bound 8 s: a stop between two chunks
    // is far inside both, even on a loaded machine.
    CoreSetStopBoundsForTest(8000, 300);
    CoreSetGameReadHookForTest(SlowChunk);
    TestWriteFile("roms/qtc/big.bin", std::string(40u << 20, '\x33'));  // 40 chunks, 10 s
    if (!CoreRequestLoad("roms/qtc/big.bin", kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitUntil([] { return g_chunks.load() >= 2; }, 30000)) ExitWith(false, "the read never started");
    auto t0 = std::chrono::steady_clock::now();
    CoreShutdown(false);
    int64_t took = MsSince(t0);
    if (CoreWasForceKilled()) ExitWith(false, "the stop had to give up on the thread");
    if (took > 4000) ExitWith(false, "the stop waited for the read");
    if (g_core_state.load() != 0 || CoreIsRunning()) ExitWith(false, "a game runs");
    if (!LogHas("[INFO] [CoreRunner] leitura da ROM interrompida: parada pedida (roms/qtc/big.bin)")) {
      ExitWith(false, "no log line");
    }
    if (LogHas("[TOAST]")) ExitWith(false, "a stop the user asked for is no failure");
    ExitWith(true, "");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Opening a FIFO blocks until someone writes, reading a device may never
// end: such a path is refused at once, like a game the core refused.
TEST_F(CoreHangTest, FifoOrDeviceAsGameIsRefusedAtOnce) {
  auto child = [] {
    CoreSetStopBoundsForTest(300, 300);
    std::filesystem::create_directories("roms/qtc");
    if (mkfifo("roms/qtc/stream.bin", 0600) != 0) ExitWith(false, "mkfifo");
    for (const char* path : {"roms/qtc/stream.bin", "/dev/zero"}) {
      FreshLogInChild();
      if (!CoreRequestLoad(path, kTestCoreId)) ExitWith(false, "load refused");
      // A refusal takes no time; the deadline only tells it from a load
      // blocked in the open, which never ends.
      if (!WaitUntil([] { return g_core_state.load() == 0; }, 30000)) ExitWith(false, path);
      if (strcmp(CoreGetToast(), "FALHA AO CARREGAR - VEJA quindral.log") != 0) ExitWith(false, "toast");
      std::string line = std::string("[ERROR] [CoreRunner] nao e um arquivo comum nem uma pasta: ") + path;
      if (!LogHas(line)) ExitWith(false, "log line");
      if (LogHas("[CORE] 'QuindralTestCore'")) ExitWith(false, "the core was loaded");
      CoreShutdown(false);
    }
    ExitWith(!CoreWasForceKilled(), "forced stop");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

std::atomic<bool> g_getter_returned{false};

// The thread is parked inside a memory getter, so it holds the lock that
// every call into the core from another thread takes: the recovery makes a
// new lock, and an achievements query afterwards still returns.
TEST_F(CoreHangTest, ParkedInsideAMemoryGetterLeavesTheGettersUsable) {
  auto child = [] {
    setenv("QTC_HANG", "memory", 1);
    MarkTheHang();
    CoreSetStopBoundsForTest(300, 300);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) ExitWith(false, "load refused");
    if (!WaitForTheHang()) ExitWith(false, "the memory getter was never reached");
    CheckForcedStop("hung memory getter was not force-stopped", 3000);
    std::thread query([] {
      CoreGetMemorySize(RETRO_MEMORY_SAVE_RAM);
      CoreGetMemoryData(RETRO_MEMORY_SYSTEM_RAM);
      g_getter_returned.store(true);
    });
    query.detach();
    ExitWith(WaitUntil([] { return g_getter_returned.load(); }, 30000), "the getter waits for the parked thread");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The thread is parked while it holds standard output's stream lock (as when
// the park lands inside a printf): the stop, its recovery and the immediate
// exit still finish, writing their lines past the stream.
TEST_F(CoreHangTest, ParkedHoldingTheStdoutLockStillStopsAndExits) {
  auto child = [] {
    alarm(60);  // a deadlock ends the child instead of the whole test run
    CoreLogSetEchoStreamForTest(nullptr);  // the echo goes to the real stdout
    setenv("QTC_HANG", "run", 1);
    setenv("QTC_HANG_AFTER", "3", 1);
    setenv("QTC_HANG_HOLDING", "stdout", 1);
    setenv("QTC_HANG_HOLD_FILE", "hold", 1);
    MarkTheHang();
    // The stop waits long enough for the core to take the lock meanwhile,
    // however late the holder below gets to run.
    CoreSetStopBoundsForTest(5000, 300);
    CoreSetFrameHookForTest(CountFrames);
    if (!CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId)) CoreExitImmediately(2);
    if (!WaitUntil([] { return g_frames.load() >= 3; }, 30000)) CoreExitImmediately(3);
    if (!WaitForTheHang()) CoreExitImmediately(4);
    std::thread holder([] {
      // The lock is taken once the stop is under way and already waits.
      if (WaitUntil([] { return LogHas("Aguardando core thread encerrar"); }, 60000)) TestWriteFile("hold", "1");
    });
    holder.detach();
    CoreShutdown(false);
    // The parked thread holds the lock: the case this test is about.
    const bool held = ftrylockfile(stdout) != 0;
    if (!held) funlockfile(stdout);
    bool ok = held && CoreWasForceKilled() && LogHas("[INFO] [CoreShutdown] Finalizado apos recuperacao forcada.");
    CoreWriteStdoutLine("[INFO] [SHUTDOWN] core\n");
    CoreExitImmediately(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
