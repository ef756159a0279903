// The real program with the test core as its NES core: a game path that can
// never be read is refused at once, a core thread given up while it holds
// standard output's lock still lets the program quit with status 0, and save
// RAM changed at boot is on the disk before a kill -9 ends the program.
#include "tests/core/core_host_fixture.h"

#include "support/display_support.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class ProgramQuitTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    root_ = TestWorkDir();
    inst_ = root_ + "/inst";
    fs::create_directories(inst_ + "/roms/NES");
    fs::create_directories(inst_ + "/cores");
    fs::create_directories(root_ + "/home");
    fs::copy_file(TestExePath(), inst_ + "/Quindral");
    fs::permissions(inst_ + "/Quindral", fs::perms::owner_all);
    fs::copy_file(TestCorePath(), inst_ + "/cores/nes.so");
  }
  void TearDown() override {
    TestKillProgram(&pid_);
    CoreHostTest::TearDown();
  }

  void Start(const std::string& game, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"SDL_VIDEO_DRIVER", "dummy"});
    env.push_back({"SDL_AUDIO_DRIVER", "dummy"});
    env.push_back({"SDL_RENDER_DRIVER", "software"});
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {game}, inst_, root_ + "/home", env, root_ + "/out.log");
    ASSERT_GT(pid_, 0);
  }

  std::string ProgramLog() { return TestReadFile(inst_ + "/quindral.log"); }
  bool ProgramLogHas(const std::string& text) { return ProgramLog().find(text) != std::string::npos; }

  std::string root_, inst_;
  pid_t pid_ = -1;
};

TEST_F(ProgramQuitTest, FifoGameIsRefusedAtOnceAndTheProgramQuits) {
  ASSERT_EQ(mkfifo((inst_ + "/roms/NES/stream.nes").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(Start("roms/NES/stream.nes"));
  // The refusal's log line comes first, its toast's line a moment later.
  ASSERT_TRUE(WaitUntil([&] { return ProgramLogHas("nao e um arquivo comum nem uma pasta"); }, 60000))
      << ProgramLog() << TestReadFile(root_ + "/out.log");
  EXPECT_TRUE(WaitUntil([&] { return ProgramLogHas("[TOAST] FALHA AO CARREGAR - VEJA quindral.log"); }, 60000))
      << ProgramLog();
  kill(pid_, SIGTERM);
  EXPECT_EQ(TestWaitProgram(&pid_, 60000), 0) << TestReadFile(root_ + "/out.log");
  // Nothing is left to wait for: the quit's stop never runs into its own 8 s
  // bound, however long a loaded machine takes over the rest of the quit.
  EXPECT_FALSE(ProgramLogHas("Timeout aguardando core thread")) << ProgramLog();
  EXPECT_FALSE(ProgramLogHas("TerminateThread"));
}

// The core hangs in a frame and, once the stop waits for it, takes standard
// output's lock (as a thread parked inside a printf holds it). After the 8 s
// bound the thread is parked; the recovery, the remaining shut-down steps and
// the exit must not wait for that lock.
TEST_F(ProgramQuitTest, CoreParkedHoldingTheStdoutLockStillLetsTheProgramQuit) {
  TestWriteFile(inst_ + "/roms/NES/game.nes", std::string(1024, '\x5A'));
  const std::string hold = root_ + "/hold";
  const std::string mark = root_ + "/hang.mark";
  ASSERT_NO_FATAL_FAILURE(Start("roms/NES/game.nes", {{"QTC_HANG", "run"},
                                                      {"QTC_HANG_AFTER", "20"},
                                                      {"QTC_HANG_HOLDING", "stdout"},
                                                      {"QTC_HANG_HOLD_FILE", hold},
                                                      {"QTC_HANG_MARK", mark}}));
  ASSERT_TRUE(WaitUntil([&] { return ProgramLogHas("[CORE] 'QuindralTestCore'"); }, 60000)) << ProgramLog();
  // 20 frames ran and the core hangs in the next: a quit asked for before
  // that would find it between frames and end it cleanly.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(mark); }, 60000)) << ProgramLog();
  kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return ProgramLogHas("Aguardando core thread encerrar"); }, 60000)) << ProgramLog();
  TestWriteFile(hold, "1");
  EXPECT_EQ(TestWaitProgram(&pid_, 60000), 0) << ProgramLog();
  EXPECT_TRUE(ProgramLogHas("[INFO] [CoreShutdown] Finalizado apos recuperacao forcada.")) << ProgramLog();
  std::string out = TestReadFile(root_ + "/out.log");
  EXPECT_NE(out.find("[INFO] [SHUTDOWN] janela"), std::string::npos) << "every shut-down step ran:\n" << out;
}

// A game that changes its save RAM once at boot has it on the disk about 10 s
// later while it still runs, so a kill -9 (a crash, a power cut) no longer
// loses it.
TEST_F(ProgramQuitTest, SaveRamChangedAtBootSurvivesAKillDuringPlay) {
  TestWriteFile(inst_ + "/roms/NES/game.nes", std::string(1024, '\x5A'));
  ASSERT_NO_FATAL_FAILURE(Start("roms/NES/game.nes", {{"QTC_SRAM", "64"}, {"QTC_SRAM_WRITE", "once"}}));
  ASSERT_TRUE(WaitUntil([&] { return ProgramLogHas("[CORE] 'QuindralTestCore'"); }, 60000))
      << ProgramLog() << TestReadFile(root_ + "/out.log");
  // The first frame wrote 1 at offset 1 of the save RAM; nothing else changes it.
  std::string expected(64, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = (char)((i * 13 + 1) & 255);
  expected[1] = 1;
  const std::string srm = inst_ + "/saves/NES/game.srm";
  // Due 10 s after the load; the deadline only catches a write that never
  // comes. The writer logs its line after the rename, so the kill waits for
  // both.
  const std::string saved = "[INFO] [SRAM] Salvo 64 bytes em " + srm;
  ASSERT_TRUE(WaitUntil([&] { return TestReadFile(srm) == expected && ProgramLogHas(saved); }, 60000))
      << ProgramLog();
  ASSERT_EQ(kill(pid_, SIGKILL), 0);
  TestWaitProgram(&pid_, 60000);
  ASSERT_EQ(pid_, -1) << "the program did not end";
  EXPECT_EQ(TestReadFile(srm), expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(srm + ".tmp")));
  EXPECT_FALSE(ProgramLogHas("Chamando RetroUnloadGameGuarded")) << "the game was unloaded: " << ProgramLog();
}

}  // namespace
