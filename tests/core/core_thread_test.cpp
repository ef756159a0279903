// The core thread with the test core: load requests, paced frames, the one
// pending command word, resets on and off the core thread, a core throwing out
// of a frame, and the thread shim's waits.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace {

std::atomic<int> g_frames{0};
std::atomic<int> g_hook_step{0};

void CountFrames() { g_frames.fetch_add(1); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads one little-endian u32 of the test core's system RAM from a save-state
// file ("QTCS", the frame counter, then the RAM).
uint32_t StateRam32(const std::string& path, size_t offset) {
  std::string data = TestReadFile(path);
  if (data.size() < 8 + offset + 4) return 0xFFFFFFFFu;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + 8 + offset;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

class CoreThreadTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    g_frames.store(0);
    g_hook_step.store(0);
    MenuSetLanguage(0);
  }
};

TEST_F(CoreThreadTest, GameRunsAtTheCoreRateAndStopsCleanly) {
  setenv("QTC_FPS", "30", 1);
  CoreSetFrameHookForTest(CountFrames);
  StartGame();
  EXPECT_EQ(g_core_state.load(), 2);
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 3; }, 30000));
  int c1 = g_frames.load();
  int64_t t1 = NowMs();
  // Frames go on: fifteen more come (half a second at the core's rate; a
  // loaded machine may take longer, never less).
  EXPECT_TRUE(WaitUntil([c1] { return g_frames.load() >= c1 + 15; }, 30000)) << "the core thread stopped running frames";
  int c2 = g_frames.load();
  int64_t t2 = NowMs();
  // Pacing can only slow frames down: never more than the core's rate allows.
  EXPECT_LE(c2 - c1, (t2 - t1) * 30 / 1000 + 2) << "frames ran faster than 30 per second";
  EXPECT_GT(CoreGetVideoFrameCount(), 0);

  CoreShutdown(false);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_FALSE(CoreIsRunning());
  EXPECT_TRUE(LogHas("[INFO] [CoreShutdown] Core thread encerrou normalmente.")) << ReadLog();
  EXPECT_TRUE(LogHas("[INFO] [CoreUnload] FreeLibrary concluido."));
  EXPECT_TRUE(LogHas("[INFO] [CoreUnload] Concluido com sucesso."));
  EXPECT_TRUE(LogHas("[INFO] [CoreShutdown] Shutdown concluido com sucesso."));
  // A clean stop writes the battery save under the game's folder name.
  EXPECT_TRUE(std::filesystem::is_regular_file("saves/qtc/game.srm"));
  EXPECT_EQ(CoreGetActiveRomPath(), "roms/qtc/game.bin");
  EXPECT_STREQ(CoreGetGameName(), "game.bin");
}

TEST_F(CoreThreadTest, FramePeriodFollowsTheCoreRateWithinItsRange) {
  struct Case {
    double fps;
    int64_t period_ns;
  };
  const Case cases[] = {
      {0.0, 16666666}, {1.0, 16666666}, {1000.0, 16666666}, {-60.0, 16666666},
      {59.94, 16683350}, {30.0, 33333333}, {999.0, 1001001},
  };
  for (const Case& c : cases) EXPECT_EQ(CoreFramePeriodNs(c.fps), c.period_ns) << "fps " << c.fps;
}

// A fake clock for the pacing: every read moves it on by kRead; a sleep
// wakes wake_late after the time it asked for.
struct FakePace {
  int64_t now = 0;
  int64_t wake_late = 0;
  int sleeps = 0;
  int64_t slept_until = -1;
  int64_t woke_at = -1;
};
FakePace g_pace;
constexpr int64_t kRead = 1000;

int64_t FakePaceNow() {
  const int64_t t = g_pace.now;
  g_pace.now += kRead;
  return t;
}

void FakePaceSleep(int64_t until) {
  ++g_pace.sleeps;
  g_pace.slept_until = until;
  if (until > g_pace.now) g_pace.now = until;
  g_pace.now += g_pace.wake_late;
  g_pace.woke_at = g_pace.now;
}

TEST(Pacing, SleepsOnTheDeadlineAndSpinsAtMostItsLast200Microseconds) {
  const int64_t period = 16666666, start = 5000000000;
  struct Case {
    const char* what;
    int64_t now;        // when the frame's work ended
    int64_t wake_late;  // the sleep's own delay
    bool sleeps;
    int64_t deadline_after;
  };
  const Case cases[] = {
      {"a whole frame early", start, 0, true, start + period},
      {"a millisecond early", start + period - 1000000, 0, true, start + period},
      {"150 us early: spins only", start + period - 150000, 0, false, start + period},
      {"woken 300 us late: no spin", start, 300000, true, start + period},
      {"a period late: next frame at once", start + 2 * period, 0, false, start + period},
      {"five periods late: schedule reset", start + 6 * period, 0, false, start + 6 * period},
  };
  CoreSetPacingClockForTest(FakePaceNow, FakePaceSleep);
  for (const Case& c : cases) {
    g_pace = FakePace();
    g_pace.now = c.now;
    g_pace.wake_late = c.wake_late;
    int64_t deadline = start;
    PaceFrame(&deadline, period);
    EXPECT_EQ(deadline, c.deadline_after) << c.what;
    EXPECT_EQ(g_pace.sleeps, c.sleeps ? 1 : 0) << c.what;
    if (c.sleeps) {
      EXPECT_EQ(g_pace.slept_until, c.deadline_after - kPaceSpinNs) << c.what << ": an absolute deadline";
      EXPECT_LE(g_pace.now - g_pace.woke_at, kPaceSpinNs + 2 * kRead) << c.what << ": spun too long";
    }
    if (c.now < c.deadline_after) EXPECT_GE(g_pace.now, c.deadline_after) << c.what << ": left before the deadline";
    else EXPECT_LE(g_pace.now - c.now, kRead) << c.what << ": a late frame waits for nothing";
  }
  CoreSetPacingClockForTest(nullptr, nullptr);
}

TEST_F(CoreThreadTest, NullRomIsRefusedAndLeavesTheRunningGameAlone) {
  StartGame();
  EXPECT_FALSE(CoreRequestLoad(nullptr, kTestCoreId));
  EXPECT_TRUE(CoreIsRunning());
  EXPECT_EQ(CountInLog("[CoreRequestLoad]"), 1);
  EXPECT_EQ(CountInLog("[CoreShutdown] Inicio"), 1) << "only the first load stops";
}

TEST_F(CoreThreadTest, EmptyOrNullCoreIdentifierIsAnAutomaticChoice) {
  const char* hints[] = {"", nullptr};
  for (const char* hint : hints) {
    FreshLog();
    ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), hint));
    ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
    CoreShutdown(false);
    EXPECT_TRUE(LogHas("[INFO] [CoreRequestLoad] rom=roms/qtc/game.bin core=(auto)")) << ReadLog();
    {
      CoreLockGuard lock(CoreNameLock());
      EXPECT_EQ(g_pending_core_hint, "");
    }
    // Nothing chooses a core for a plain file yet: the user is told.
    EXPECT_STREQ(CoreGetToast(), "CORE AUSENTE: nenhum core para este formato");
  }
}

TEST_F(CoreThreadTest, StopWithoutGameOnlyStoresTheState) {
  CoreShutdown(true);
  EXPECT_EQ(g_core_state.load(), 1);
  CoreShutdown(false);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_FALSE(LogHas("Aguardando core thread"));
  EXPECT_EQ(CountInLog("[CoreShutdown] Shutdown concluido com sucesso."), 2);
}

TEST_F(CoreThreadTest, LoadRequestWhileRunningStopsThePreviousGameFirst) {
  StartGame(WriteTestRom("roms/first/one.bin"));
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom("roms/second/two.bin").c_str(), kTestCoreId));
  EXPECT_NE(g_core_state.load(), 0);
  ASSERT_TRUE(WaitForGameRunning());
  EXPECT_STREQ(CoreGetGameName(), "two.bin");
  std::string log = ReadLog();
  size_t saved = log.find("[SRAM] Salvo");
  size_t second = log.find("[CoreRequestLoad] rom=roms/second/two.bin");
  size_t second_loaded = log.find("[CORE] 'QuindralTestCore'", second);
  ASSERT_NE(saved, std::string::npos) << log;
  EXPECT_NE(log.find("saves/first/one.srm", saved), std::string::npos);
  EXPECT_LT(saved, second_loaded) << "the first game must be saved before the second loads";
}

// Posted from the core thread right before it takes the command word, so both
// land in the same frame deterministically.
void PostTwoSavesOnce() {
  if (g_hook_step.fetch_add(1) != 2) return;
  CoreSaveState(2);
  CoreSaveState(3);
}

void PostSaveThenLoadOnce() {
  if (g_hook_step.fetch_add(1) != 2) return;
  CoreSaveState(5);
  CoreLoadState(5);
}

TEST_F(CoreThreadTest, OnlyTheNewestPendingCommandRuns) {
  struct Case {
    void (*hook)();
    const char* must_exist;
    const char* must_not_exist;
  };
  const Case cases[] = {
      {PostTwoSavesOnce, "saves/qtc/game.state3", "saves/qtc/game.state2"},
      {PostSaveThenLoadOnce, nullptr, "saves/qtc/game.state5"},
  };
  for (const Case& c : cases) {
    g_hook_step.store(0);
    CoreSetFrameHookForTest(c.hook);
    StartGame();
    ASSERT_TRUE(WaitUntil([] { return g_hook_step.load() >= 6; }, 30000));
    CoreShutdown(false);
    CoreSetFrameHookForTest(nullptr);
    if (c.must_exist) EXPECT_TRUE(std::filesystem::exists(c.must_exist)) << c.must_exist;
    EXPECT_FALSE(std::filesystem::exists(c.must_not_exist)) << c.must_not_exist << " was replaced, yet it ran";
  }
}

// Asks for a reset on the core thread (as an achievements reset would) and,
// a few frames later, a save state that shows what the core saw.
void ResetOnCoreThreadThenSave() {
  int step = g_hook_step.fetch_add(1);
  if (step == 3) CoreReset();
  if (step == 6) CoreSaveState(0);
}

TEST_F(CoreThreadTest, ResetOnTheCoreThreadQueuesTheCoresOwnReset) {
  CoreSetFrameHookForTest(ResetOnCoreThreadThenSave);
  StartGame();
  ASSERT_TRUE(WaitUntil([] { return g_hook_step.load() >= 9; }, 30000));
  CoreShutdown(false);
  EXPECT_EQ(StateRam32("saves/qtc/game.state0", 196), 1u) << "retro_reset ran once";
  EXPECT_EQ(CountInLog("[CoreRequestLoad]"), 1) << "a reset on the core thread must not reload";
  EXPECT_TRUE(LogHas("[TOAST] JOGO REINICIADO"));
  EXPECT_FALSE(LogHas("[CoreReset] Reiniciando limpo"));
}

TEST_F(CoreThreadTest, ResetFromTheMainThreadReloadsTheGame) {
  StartGame();
  CoreReset();
  EXPECT_STREQ(CoreGetToast(), "JOGO REINICIADO");
  ASSERT_TRUE(WaitForGameRunning());
  std::string log = ReadLog();
  EXPECT_NE(log.find("[INFO] [CoreReset] Reiniciando limpo: roms/qtc/game.bin com cores/testcore.dll"),
            std::string::npos)
      << log;
  EXPECT_EQ(CountInLog("[CoreRequestLoad] rom=roms/qtc/game.bin core=cores/testcore.dll"), 2);
  // The battery save is written by the stop and read back by the fresh load.
  size_t saved = log.find("[SRAM] Salvo");
  ASSERT_NE(saved, std::string::npos);
  EXPECT_NE(log.find("[SRAM] Carregado", saved), std::string::npos);
}

TEST_F(CoreThreadTest, ResetWithoutGameDoesNothing) {
  CoreReset();
  EXPECT_EQ(g_pending_cmd_packed.load(), 0);
  EXPECT_FALSE(LogHas("[CoreRequestLoad]"));
}

TEST_F(CoreThreadTest, ExceptionOutOfRunEndsTheGameWithoutBatterySave) {
  struct Case {
    int language;
    const char* toast;
  };
  const Case cases[] = {{0, "ERRO: O CORE TRAVOU - JOGO ENCERRADO"}, {1, "ERROR: CORE CRASHED - GAME CLOSED"}};
  for (const Case& c : cases) {
    FreshLog();
    std::error_code ec;
    std::filesystem::remove_all("saves", ec);
    MenuSetLanguage(c.language);
    setenv("QTC_THROW", "run", 1);
    setenv("QTC_THROW_AFTER", "5", 1);
    ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
    ASSERT_TRUE(WaitUntil([] { return LogHas("[CoreUnload] Concluido com sucesso."); }, 30000)) << ReadLog();
    ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
    EXPECT_FALSE(CoreIsRunning());
    EXPECT_STREQ(CoreGetToast(), c.toast);
    EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] retro_run() excecao 0x00000000 no endereco (nil) "
                       "(core=cores/testcore.dll rom=roms/qtc/game.bin) [1/1]"))
        << ReadLog();
    EXPECT_FALSE(LogHas("[SRAM] Salvo"));
    EXPECT_FALSE(std::filesystem::exists("saves/qtc/game.srm"));
    CoreShutdown(false);
  }
  MenuSetLanguage(0);
}

void AskForShutdownFromTheCore() {
  if (g_hook_step.fetch_add(1) == 2) CB_Environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

TEST_F(CoreThreadTest, CoreShutdownRequestEndsTheGameAfterTheFrame) {
  CoreSetFrameHookForTest(AskForShutdownFromTheCore);
  ASSERT_NO_FATAL_FAILURE(StartGameThatEndsByItself());
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
  EXPECT_EQ(g_hook_step.load(), 3) << "no frame may run after the request";
  EXPECT_FALSE(CoreIsRunning());
  EXPECT_TRUE(LogHas("[SRAM] Salvo"));
}

std::atomic<int> g_load_from_core{-1};
void StopAndLoadFromTheCoreThread() {
  if (g_hook_step.fetch_add(1) != 2) return;
  g_load_from_core.store(CoreRequestLoad("roms/qtc/game.bin", kTestCoreId) ? 1 : 0);
  CoreShutdown(false);
}

TEST_F(CoreThreadTest, LoadOrStopFromTheCoreThreadNeverWaitsForItself) {
  CoreSetFrameHookForTest(StopAndLoadFromTheCoreThread);
  ASSERT_NO_FATAL_FAILURE(StartGameThatEndsByItself());
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
  EXPECT_EQ(g_load_from_core.load(), 0) << "a load asked on the core thread is refused";
  EXPECT_EQ(g_hook_step.load(), 3) << "the stop ended the frame loop after that frame";
  EXPECT_FALSE(CoreWasForceKilled());
  EXPECT_EQ(CountInLog("[CoreRequestLoad]"), 1);
}

TEST_F(CoreThreadTest, NetplayWaitStopsOnceAStopIsAsked) {
  StartGame();
  EXPECT_TRUE(CoreNetKeepWaiting());
  core_thread_running.store(0);
  EXPECT_FALSE(CoreNetKeepWaiting());
}

std::atomic<bool> g_end_game{false};
void EndGameFromTheCoreWhenAsked() {
  g_frames.fetch_add(1);
  if (g_end_game.exchange(false)) CB_Environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

// The game ends by itself and its unload waits until the test has asked; a
// save or load asked for while it unloads (the game still counts as loaded
// then) must die with it, never run in the next game's first frame: a save
// would overwrite the slot with that frame, a load would throw the new game
// back to an old state.
TEST_F(CoreThreadTest, CommandQueuedDuringTheUnloadNeverRunsInTheNextGame) {
  struct Case {
    const char* what;
    bool (*ask)(int slot);
    const char* toast_of_the_command;
  };
  const Case cases[] = {
      {"save", CoreSaveState, "[TOAST] ESTADO SALVO [SLOT 1]"},
      {"load", CoreLoadState, "[TOAST] ESTADO CARREGADO [SLOT 1]"},
  };
  for (const Case& c : cases) {
    FreshLog();
    std::error_code ec;
    std::filesystem::remove_all("saves", ec);
    const std::string unloaded = TestWorkDir() + "/unload_" + c.what;
    setenv("QTC_UNLOAD_HOLD_FILE", unloaded.c_str(), 1);
    // Whatever fails below, the unload is let go before the stop waits for it.
    struct LetUnloadEnd {
      const std::string& file;
      ~LetUnloadEnd() { TestWriteFile(file, ""); }
    } let_unload_end{unloaded};
    CoreSetFrameHookForTest(EndGameFromTheCoreWhenAsked);
    StartGame();
    ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 5; }, 30000));
    ASSERT_TRUE(CoreSaveState(1));
    ASSERT_TRUE(WaitUntil([] { return std::filesystem::exists("saves/qtc/game.state1"); }, 30000)) << ReadLog();
    ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 10; }, 30000));
    const std::string before = TestReadFile("saves/qtc/game.state1");

    g_end_game.store(true);
    const bool unloading = WaitUntil([] { return LogHas("[CoreUnload] Chamando RetroUnloadGameGuarded..."); }, 30000);
    const bool queued = unloading && c.ask(1);
    TestWriteFile(unloaded, "");  // the unload may end now
    ASSERT_TRUE(unloading) << ReadLog();
    EXPECT_TRUE(queued) << c.what << " asked during the unload was refused: nothing to test";
    ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));

    unsetenv("QTC_UNLOAD_HOLD_FILE");
    g_frames.store(0);
    StartGame();
    ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 10; }, 30000));
    CoreShutdown(false);
    std::string log = ReadLog();
    size_t second = log.rfind("[CoreRequestLoad]");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find(c.toast_of_the_command, second), std::string::npos) << c.what << " ran in the next game:\n"
                                                                         << log.substr(second);
    EXPECT_TRUE(TestReadFile("saves/qtc/game.state1") == before) << c.what << ": the slot was overwritten";
    EXPECT_EQ(g_pending_cmd_packed.load(), 0);
  }
}

// Arcade candidates run their trial frames before the frame loop exchanges
// anything with a netplay peer: those frames must read the local pads, not
// the last lockstep frame of an earlier game.
TEST_F(CoreThreadTest, TrialFramesNeverSeeAnEarlierGamesNetplayFrame) {
  InstallCoreAs("mame2003");
  CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  NetInput stale = {};
  stale.buttons[RETRO_DEVICE_ID_JOYPAD_UP] = 1;
  s_np_port1 = stale;
  s_np_frame_ready = true;
  std::string rom = WriteTestRom("roms/Arcade/sf2.zip");
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/mame2003.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  ASSERT_TRUE(WaitUntil([] { return CoreRamCopy().size() > 770; }, 30000));
  std::vector<unsigned char> ram = CoreRamCopy();
  EXPECT_EQ(ram[768] | ram[769] << 8, 0) << "the first trial frame read the old netplay frame";
  s_np_port1 = NetInput{};
}

// ---- Thread shim ---------------------------------------------------------

std::atomic<bool> g_release{false};
void WaitForRelease(void*) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ShimTest, WaitsAnswerZeroTimeoutOrFailure) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 10), -1);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<ShimHandle*>(4095), 10), -1);

  g_release.store(false);
  ShimHandle* thread = ShimCreateThread(WaitForRelease, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), 258) << "a running thread times out at once with 0 ms";
  EXPECT_EQ(WaitForSingleObject(thread, 20), 258);
  g_release.store(true);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), 0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), 0) << "a joined thread stays ended";
  ShimCloseHandle(thread);

  ShimHandle* event = ShimCreateEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), 258);
  ShimSetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 1000), 0);
  EXPECT_EQ(WaitForSingleObject(event, 10), 258) << "events reset themselves after one wait";
  ShimCloseHandle(event);
  ShimCloseHandle(nullptr);
}

void Finish(void*) {}

TEST(ShimTest, FinishedThreadIsJoinedByAZeroWait) {
  ShimHandle* thread = ShimCreateThread(Finish, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(thread, 0) == 0; }, 30000));
  ShimCloseHandle(thread);
}

void ThrowAndUnwind(void*) {
  // The thread's completion step must run even when its entry unwinds.
  pthread_exit(nullptr);
}

TEST(ShimTest, ThreadThatUnwindsStillCompletes) {
  ShimHandle* thread = ShimCreateThread(ThrowAndUnwind, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), 0);
  ShimCloseHandle(thread);
}

}  // namespace
