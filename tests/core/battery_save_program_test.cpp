// The real program with the test core as its NES core: a game that changes
// its save RAM once at boot has it on the disk about 10 s later while it
// still runs, so a kill -9 (a crash, a power cut) no longer loses it.
#include "tests/core/core_host_fixture.h"

#include "support/display_support.h"

namespace {

namespace fs = std::filesystem;

class BatterySaveProgramTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    root_ = TestWorkDir();
    inst_ = root_ + "/inst";
    fs::create_directories(inst_ + "/roms/NES");
    fs::create_directories(inst_ + "/cores");
    fs::create_directories(root_ + "/home");
    fs::copy_file(TestExePath(), inst_ + "/Quindral");
    fs::copy_file(TestCorePath(), inst_ + "/cores/nes.so");
  }
  void TearDown() override {
    TestKillProgram(&pid_);
    CoreHostTest::TearDown();
  }

  std::string ProgramLog() { return TestReadFile(inst_ + "/quindral.log"); }

  std::string root_, inst_;
  pid_t pid_ = -1;
};

TEST_F(BatterySaveProgramTest, SaveRamChangedAtBootSurvivesAKillDuringPlay) {
  TestWriteFile(inst_ + "/roms/NES/game.nes", std::string(1024, '\x5A'));
  pid_ = TestLaunchProgram(inst_ + "/Quindral", {"roms/NES/game.nes"}, inst_, root_ + "/home",
                           {{"SDL_VIDEO_DRIVER", "dummy"},
                            {"SDL_AUDIO_DRIVER", "dummy"},
                            {"SDL_RENDER_DRIVER", "software"},
                            {"QTC_SRAM", "64"},
                            {"QTC_SRAM_WRITE", "once"}},
                           root_ + "/out.log");
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitUntil([&] { return ProgramLog().find("[CORE] 'QuindralTestCore'") != std::string::npos; }, 20000))
      << ProgramLog() << TestReadFile(root_ + "/out.log");
  // The first frame wrote 1 at offset 1 of the save RAM; nothing else changes it.
  std::string expected(64, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = (char)((i * 13 + 1) & 255);
  expected[1] = 1;
  const std::string srm = inst_ + "/saves/NES/game.srm";
  // Due 10 s after the load; the deadline only catches a write that never comes.
  ASSERT_TRUE(WaitUntil([&] { return TestReadFile(srm) == expected; }, 60000)) << ProgramLog();
  ASSERT_EQ(kill(pid_, SIGKILL), 0);
  TestWaitProgram(&pid_, 10000);
  ASSERT_EQ(pid_, -1) << "the program did not end";
  EXPECT_EQ(TestReadFile(srm), expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(srm + ".tmp")));
  const std::string log = ProgramLog();
  EXPECT_NE(log.find("[INFO] [SRAM] Salvo 64 bytes em " + srm), std::string::npos) << log;
  EXPECT_EQ(log.find("Chamando RetroUnloadGameGuarded"), std::string::npos) << "the game was unloaded: " << log;
}

}  // namespace
