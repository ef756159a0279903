// A real core: Debian's Nestopia placed as "cores/nes.so" runs a tiny NES
// program (assembled with cc65 by the test build) for 300 frames and unloads
// cleanly through the same load request the menu uses.
#include "tests/core/core_host_fixture.h"

#include <atomic>
#include <filesystem>

namespace {

constexpr const char* kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

// Raised on the core thread by the frame hook and read by the test thread, hence atomic.
std::atomic<int> g_frames{0};
void CountFrames() { g_frames.fetch_add(1); }

using CoreNestopiaTest = CoreHostTest;

TEST_F(CoreNestopiaTest, RealCoreRuns300FramesAndUnloadsCleanly) {
  std::string rom_source = TestBinaryDir() + "/fixtures/nes/tiny.nes";
  // A missing core or rom fails the test and does not skip it, so an incomplete set-up cannot pass
  // for success.
  ASSERT_TRUE(std::filesystem::exists(kNestopia)) << "libretro-nestopia is not installed (tools/setup)";
  ASSERT_TRUE(std::filesystem::exists(rom_source)) << "the NES fixture was not built (cc65)";
  // A link is enough here, as this test loads the file under one name only.
  std::filesystem::create_symlink(kNestopia, "cores/nes.so");
  std::filesystem::create_directories("roms/nes");
  std::filesystem::copy_file(rom_source, "roms/nes/tiny.nes");

  g_frames.store(0);
  // Installed before the load so that counting starts with the first frame; the fixture's TearDown
  // takes the hook out again.
  CoreSetFrameHookForTest(CountFrames);
  ASSERT_TRUE(CoreRequestLoad("roms/nes/tiny.nes", "cores/nes.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  EXPECT_STREQ(CoreGetCoreName(), "NES");
  EXPECT_STREQ(CoreGetGameName(), "tiny.nes");
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 300; }, 60000)) << "frames: " << g_frames.load();
  EXPECT_TRUE(CoreIsRunning()) << "the game ended early:\n" << ReadLog();
  // Fewer than the 300 counted frames, which leaves room for up to 50 that publish no new picture.
  EXPECT_GE(CoreGetVideoFrameCount(), 250) << "the core published too few pictures";

  CoreShutdown(false);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_FALSE(CoreIsRunning());
  EXPECT_FALSE(CoreWasForceKilled());
  std::string log = ReadLog();
  EXPECT_NE(log.find("[INFO] [CoreRequestLoad] rom=roms/nes/tiny.nes core=cores/nes.dll"), std::string::npos);
  EXPECT_NE(log.find("[INFO] [CoreShutdown] Core thread encerrou normalmente."), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] [CoreUnload] FreeLibrary concluido."), std::string::npos);
  EXPECT_NE(log.find("[INFO] [CoreUnload] Concluido com sucesso."), std::string::npos);
  // The checks above look for single lines; this one searches the whole log, so an exception
  // reported at any stage fails the test.
  EXPECT_EQ(log.find("excecao"), std::string::npos) << log;
}

}  // namespace
