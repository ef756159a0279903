// The arcade trial with the test core copied under the arcade cores' names:
// the candidate order, the 120-frame pass, the remembered winner, the quiet
// failures, the Naomi / Atomiswave set names and the Dreamcast companion set.
#include "tests/core/core_host_fixture.h"

namespace {

namespace fs = std::filesystem;

// The candidates in the order the log shows them tried.
std::vector<std::string> TriedCandidates() {
  std::vector<std::string> tried;
  std::string log = ReadLog();
  const std::string mark = "Tentando core de arcade: ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    // If the last line has no newline yet, end is npos and the length becomes huge, which substr
    // cuts to the rest of the log.
    size_t end = log.find('\n', at);
    tried.push_back(log.substr(at + mark.size(), end - at - mark.size()));
  }
  return tried;
}

std::string ActiveCore() {
  // The returned copy is made before the guard releases the lock, so the caller never holds a
  // reference to the shared string.
  CoreLockGuard lock(CoreNameLock());
  return s_active_core_path;
}

// Read from the copy the frame hook takes on the core thread.
uint32_t FramesRun() {
  std::vector<unsigned char> ram = CoreRamCopy();
  // Joins bytes 4 to 7 with the lowest first, so 120, 0, 0, 0 gives 120. The last byte is widened
  // before its shift to keep it out of the sign bit of an int. A copy shorter than 8 bytes counts
  // as no frames.
  return ram.size() >= 8 ? (uint32_t)(ram[4] | ram[5] << 8 | ram[6] << 16 | (uint32_t)ram[7] << 24) : 0;
}

class ArcadeTrialTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
    // The romset names are cached for the whole run, so without this a test could see the list
    // that an earlier one read.
    CoreArcadeForgetForTest();
    CoreSetToast("", 0);
    FreshLog();  // without the line of the cleared toast
  }
  void TearDown() override {
    CoreHostTest::TearDown();
    // Forgets again at the end, so that nothing cached here reaches tests outside this fixture.
    CoreArcadeForgetForTest();
  }
};

TEST_F(ArcadeTrialTest, CandidatesRunInOrderUntilOneSurvives120FramesAndItIsRemembered) {
  for (const char* name : {"arcade_fbneo", "mame2003", "mame2010"}) InstallCoreAs(name);
  // The variable carries the library's name, so only this core refuses the game. The next two make
  // mame2003 load and then throw in its run call after 50 frames, which leaves mame2010 as the one
  // that can pass.
  setenv("QTCLIB_arcade_fbneo_FAIL_LOAD", "1", 1);
  setenv("QTCLIB_mame2003_THROW", "run", 1);
  setenv("QTCLIB_mame2003_THROW_AFTER", "50", 1);
  std::string rom = WriteTestRom("roms/Arcade/sf2.zip");

  // The hint names mame2003, which moves it to the front. It is not tried a second time at its
  // place in the fixed list.
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/mame2003.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  // The hint first, then the fixed list; the archive goes to the cores as is.
  std::vector<std::string> expected = {"cores/mame2003.dll para 'roms/Arcade/sf2.zip'",
                                       "cores/arcade_fbneo.dll para 'roms/Arcade/sf2.zip'",
                                       "cores/mame2010.dll para 'roms/Arcade/sf2.zip'"};
  EXPECT_EQ(TriedCandidates(), expected);
  EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] cores/mame2003.dll travou no periodo de teste (frame 50/120) apos "
                     "carregar 'roms/Arcade/sf2.zip'; tentando proximo core"))
      << ReadLog();
  EXPECT_TRUE(LogHas("[INFO] [CoreRunner] Sucesso no carregamento de arcade com: cores/mame2010.dll"));
  EXPECT_EQ(ActiveCore(), "cores/mame2010.dll");
  // Polls for up to 30 seconds, because the count comes from a copy taken on the core thread and
  // may lag behind the running state.
  EXPECT_TRUE(WaitUntil([] { return FramesRun() >= 120u; }, 30000)) << "the winner ran its trial frames: " << FramesRun();
  EXPECT_EQ(CountInLog("[TOAST]"), 0) << "a quiet candidate showed a toast:\n" << ReadLog();
  EXPECT_FALSE(fs::exists("saves/Arcade/sf2.srm")) << "the crashed candidate's save RAM was written";

  // A second launch starts with the winner.
  CoreShutdown(false);
  // TriedCandidates reads the whole log, so the first launch's three lines must go before the
  // second launch is counted.
  FreshLog();
  // The hint is again the core that crashed, yet the single line expected below names mame2010:
  // the remembered winner goes ahead of the hint.
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/mame2003.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  std::vector<std::string> again = TriedCandidates();
  // Stops here on any other count, since the next check indexes the first entry.
  ASSERT_EQ(again.size(), 1u) << ReadLog();
  EXPECT_EQ(again[0], "cores/mame2010.dll para 'roms/Arcade/sf2.zip'");
}

TEST_F(ArcadeTrialTest, NoSurvivorEndsInStateZeroWithOnlyTheLastCandidatesToast) {
  for (const char* name : {"arcade_fbneo", "mame2003", "mame2010"}) InstallCoreAs(name);
  // Without a library name in the variable, the failure applies to all three installed cores.
  setenv("QTC_FAIL_LOAD", "1", 1);
  std::string rom = WriteTestRom("roms/neogeo/kof98.zip");

  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/arcade_fbneo.dll"));
  // Starts as true so that the later check proves the wait reported a load that ended without a
  // game.
  bool ran = true;
  ASSERT_TRUE(WaitForLoadToEnd(&ran)) << ReadLog();
  EXPECT_FALSE(ran);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_FALSE(is_core_loaded.load());
  EXPECT_EQ(h_core_dll.load(), nullptr);
  EXPECT_EQ(TriedCandidates().size(), 3u) << ReadLog();
  // Each of the three candidates logs its failure, while only one toast appears: the earlier ones
  // stay quiet because another candidate follows.
  EXPECT_EQ(CountInLog("Core failed to load game: roms/neogeo/kof98.zip"), 3);
  EXPECT_EQ(CountInLog("[TOAST]"), 1) << ReadLog();
  EXPECT_STREQ(CoreGetToast(), "BIOS AUSENTE EM bios/: naomi.zip / awbios.zip (Naomi/Atomiswave)");
}

TEST_F(ArcadeTrialTest, BrokenCoreFilesAreLoggedWithOnlyTheLastCandidatesToast) {
  // Three kinds of broken file: plain text, a real shared library that is no core, and an empty
  // file. The candidates keep their .dll names while the files on disk end in .so, and the log
  // lines checked below show both.
  TestWriteFile("cores/arcade_fbneo.so", "this is text\n");
  // libz opens as a library, so this candidate gets past loading and fails only at the search for
  // retro_init.
  std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", "cores/mame2003.so");
  TestWriteFile("cores/mame2010.so", "");
  std::string rom = WriteTestRom("roms/Arcade/sf2.bin");

  // With an empty hint the candidates come from the fixed list alone.
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), ""));
  bool ran = true;
  ASSERT_TRUE(WaitForLoadToEnd(&ran)) << ReadLog();
  EXPECT_FALSE(ran);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_EQ(TriedCandidates().size(), 3u) << ReadLog();
  // The match stops at the parenthesis, so the error text that follows it is not compared.
  EXPECT_TRUE(LogHas("falha ao carregar o core cores/arcade_fbneo.dll -> cores/arcade_fbneo.so (")) << ReadLog();
  EXPECT_TRUE(LogHas("cores/mame2003.dll -> cores/mame2003.so nao e um core libretro: falta retro_init"));
  EXPECT_TRUE(LogHas("falha ao carregar o core cores/mame2010.dll -> cores/mame2010.so ("));
  EXPECT_EQ(CountInLog("[TOAST]"), 1) << ReadLog();
  EXPECT_STREQ(CoreGetToast(), "FALHA AO CARREGAR - VEJA quindral.log");
}

// No core is installed here, and a candidate without a file is skipped before its log line. That
// separates this case from broken files, which are logged as tried and end in a toast.
TEST_F(ArcadeTrialTest, NoCandidateAtAllEndsInStateZeroWithoutToast) {
  std::string rom = WriteTestRom("roms/Arcade/sf2.bin");
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), ""));
  bool ran = true;
  ASSERT_TRUE(WaitForLoadToEnd(&ran)) << ReadLog();
  EXPECT_FALSE(ran);
  EXPECT_EQ(g_core_state.load(), 0);
  EXPECT_FALSE(is_core_loaded.load());
  EXPECT_TRUE(TriedCandidates().empty());
  EXPECT_EQ(CountInLog("[TOAST]"), 0) << ReadLog();
}

TEST_F(ArcadeTrialTest, RomsetNamesAreTheQuotedTextsOfTheShortnamesArray) {
  // This call also caches the empty result, so the forget on the next line is needed before the
  // file written below can be read.
  EXPECT_TRUE(NaomiAtomiswaveRomsets().empty()) << "no database file";
  CoreArcadeForgetForTest();
  TestWriteFile("gamedb/naomi_atomiswave.json",
                "{\"title\": [\"x\"], \"shortnames\" : [\"capsnk\", \"ggx15\",\"with space\", \"a\\\"\"],\n"
                " \"later\": [\"sf2\"]}");
  const auto& names = NaomiAtomiswaveRomsets();
  EXPECT_EQ(names.count("capsnk"), 1u);
  EXPECT_EQ(names.count("ggx15"), 1u);
  EXPECT_EQ(names.count("with space"), 1u);
  // The file holds a backslash and a quote inside this name. The name ends at that first quote, so
  // the backslash stays as its last character.
  EXPECT_EQ(names.count("a\\"), 1u) << "no escape processing";
  EXPECT_EQ(names.count("x"), 0u);
  EXPECT_EQ(names.count("sf2"), 0u);
  // Read once per run: a later change of the file is not seen.
  TestWriteFile("gamedb/naomi_atomiswave.json", "{\"shortnames\": [\"other\"]}");
  EXPECT_EQ(NaomiAtomiswaveRomsets().count("other"), 0u);
}

TEST_F(ArcadeTrialTest, NaomiSetTriesTheDreamcastCoreFirstWithTheArchive) {
  for (const char* name : {"dreamcast", "mame2003"}) InstallCoreAs(name);
  TestWriteFile("gamedb/naomi_atomiswave.json", "{\"shortnames\": [\"capsnk\"]}");
  std::string rom = WriteTestRom("roms/Arcade/capsnk.zip");
  // Both cores are installed and the hint asks for mame2003, so a single tried line with dreamcast
  // shows that the listed set name outranks the hint.
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/mame2003.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  std::vector<std::string> tried = TriedCandidates();
  ASSERT_EQ(tried.size(), 1u) << ReadLog();
  EXPECT_EQ(tried[0], "cores/dreamcast.dll para 'roms/Arcade/capsnk.zip'");
  EXPECT_EQ(ActiveCore(), "cores/dreamcast.dll");
  EXPECT_STREQ(CoreGetCoreName(), "Dreamcast");
}

TEST_F(ArcadeTrialTest, CapcomVsSnk2PlaysFromTheCompanionSetOnTheDreamcastCore) {
  for (const char* name : {"dreamcast", "mame2003"}) InstallCoreAs(name);
  // The Dreamcast core is made to fail so that the fallback shows too: the companion archive is
  // used for that core only, and mame2003 gets the archive that was requested.
  setenv("QTCLIB_dreamcast_FAIL_LOAD", "1", 1);
  WriteTestRom("roms/Arcade/cvs2mf.zip");
  std::string rom = WriteTestRom("roms/Arcade/cvs2gd.zip");
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), "cores/mame2003.dll"));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  std::vector<std::string> expected = {"cores/dreamcast.dll para 'roms/Arcade/cvs2mf.zip'",
                                       "cores/mame2003.dll para 'roms/Arcade/cvs2gd.zip'"};
  EXPECT_EQ(TriedCandidates(), expected);
  EXPECT_EQ(ActiveCore(), "cores/mame2003.dll");
  // Trying the companion first must not leave its path behind as the active ROM.
  EXPECT_EQ(CoreGetActiveRomPath(), rom);
}

}  // namespace
