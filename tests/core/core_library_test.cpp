// Core library loading: identifier resolution (only "cores/<name>.dll" under
// "cores/" and "app/cores/"), refused libraries, the system-name table, the
// keep-mapped rule and the core family.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>
#include <filesystem>
#include <thread>

namespace {

using CoreLibraryTest = CoreHostTest;

// The planted files hold one byte of text, so a path is expected for the right name and place, not
// for a library that would really load. Both CoreResolveBinaryPath and CoreBinaryExists get each
// identifier and have to agree: a path goes with true, an empty text with false.
TEST_F(CoreLibraryTest, IdentifiersResolveOnlyToSharedObjectsUnderTheCoreFolders) {
  TestWriteFile("cores/snes.so", "x");
  TestWriteFile("app/cores/gba.so", "x");
  TestWriteFile("cores/psx.dylib", "x");
  TestWriteFile("cores/raw.dll", "x");
  TestWriteFile("cores/n64_parallel-2.so", "x");
  // Sits in the working folder so that "evil.dll" and "cores/../evil.dll" have a real file to
  // find. Their empty answers then show a refusal and not merely an absent file.
  TestWriteFile("evil.so", "x");
  // The same name in both folders settles the search order: "cores/both.dll" must give
  // "cores/both.so", so "cores/" goes before "app/cores/".
  TestWriteFile("cores/both.so", "x");
  TestWriteFile("app/cores/both.so", "x");
  struct Case {
    const char* id;
    const char* path;
  };
  const Case cases[] = {
      {"cores/snes.dll", "cores/snes.so"},
      {"cores/gba.dll", "app/cores/gba.so"},
      {"cores/both.dll", "cores/both.so"},
      {"cores/n64_parallel-2.dll", "cores/n64_parallel-2.so"},
      {"cores/missing.dll", ""},
      {"cores/psx.dll", ""},  // no ".dylib" on this platform
      {"cores/raw.dll", ""},  // the identifier itself is never loaded
      {"", ""},
      {nullptr, ""},
      {"cores/snes.so", ""},
      {"cores/../evil.dll", ""},
      {"../cores/snes.dll", ""},
      {"/tmp/cores/snes.dll", ""},
      {"app/cores/gba.dll", ""},
      {"cores/.dll", ""},
      {"cores/sn es.dll", ""},
      {"cores/sub/snes.dll", ""},
      {"evil.dll", ""},
  };
  for (const Case& c : cases) {
    const char* shown = c.id ? c.id : "(null)";
    EXPECT_EQ(CoreResolveBinaryPath(c.id), c.path) << shown;
    // "cores/raw.dll" is the telling case: a file of exactly that name is on disk, yet its
    // expected path is empty, so it must count as not existing.
    EXPECT_EQ(CoreBinaryExists(c.id), *c.path != '\0') << shown;
  }
}

// The toast shows the identifier with a final ".dll" turned into ".so", even for a malformed one:
// "../../etc/evil.dll" becomes "../../etc/evil.so". The libz path ends in ".so.1", so it appears
// unchanged.
TEST_F(CoreLibraryTest, UnknownOrMalformedIdentifierIsLoggedAndToasted) {
  struct Case {
    const char* id;
    const char* log;
    const char* toast;
  };
  const Case cases[] = {
      {"cores/nothere.dll", "[ERROR] [CoreRunner] core nao encontrado: cores/nothere.dll",
       "CORE AUSENTE: cores/nothere.so"},
      {"../../etc/evil.dll", "[ERROR] [CoreRunner] identificador de core invalido: ../../etc/evil.dll",
       "CORE AUSENTE: ../../etc/evil.so"},
      {"/usr/lib/x86_64-linux-gnu/libz.so.1", "identificador de core invalido: /usr/lib/x86_64-linux-gnu/libz.so.1",
       "CORE AUSENTE: /usr/lib/x86_64-linux-gnu/libz.so.1"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty log, so a matching line can only come from its own request.
    FreshLog();
    // A true return only means that the request was taken. The bad identifier shows up afterwards,
    // when the state falls back to 0 with a log line and a toast.
    ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), c.id));
    ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
    CoreShutdown(false);
    EXPECT_FALSE(CoreIsRunning());
    EXPECT_TRUE(LogHas(c.log)) << ReadLog();
    EXPECT_STREQ(CoreGetToast(), c.toast);
  }
}

// CoreLoad runs here on the test thread, without a game or a core thread. The three files fail at
// different points: libz opens but lacks an entry point, the text file cannot be opened, and the
// last one is not there at all.
TEST_F(CoreLibraryTest, LibrariesThatAreNotCoresAreRefused) {
  // Opens, but has none of the libretro entry points.
  std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", "cores/notacore.so");
  // Not a library at all.
  TestWriteFile("cores/junk.so", "this is text");
  ASSERT_TRUE(CoreLoad("cores/notacore.dll") == false);
  EXPECT_FALSE(is_core_loaded.load());
  // A refused library must not leave its handle behind, or later code would take it for a loaded
  // core.
  EXPECT_EQ(h_core_dll.load(), nullptr);
  EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] cores/notacore.dll -> cores/notacore.so nao e um core libretro: falta "
                     "retro_init"))
      << ReadLog();

  // The expected text stops at the bracket because the reason that follows is not fixed by this
  // test.
  ASSERT_FALSE(CoreLoad("cores/junk.dll"));
  EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] falha ao carregar o core cores/junk.dll -> cores/junk.so (")) << ReadLog();
  ASSERT_FALSE(CoreLoad("cores/absent.dll"));
  EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] falha ao carregar o core cores/absent.dll (arquivo .so nao encontrado em "
                     "cores/)"));
  // Has to read 0 after all three refusals: no failing path may return and leave it set.
  EXPECT_EQ(g_core_in_module_op.load(), 0);
}

// A game started with a core file that is no libretro core says so: the log
// tells why and the load-failure toast shows for 240 frames.
TEST_F(CoreLibraryTest, BrokenCoreFileIsLoggedAndToasted) {
  struct Case {
    const char* what;
    const char* id;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*install)();
    // Handed to MenuSetLanguage before the load: 0 goes with the Portuguese toast, 1 with the
    // English one.
    int language;
    const char* log;
    const char* toast;
  };
  const Case cases[] = {
      {"text file", "cores/nes.dll", [] { TestWriteFile("cores/nes.so", "this is text\n"); }, 0,
       "[ERROR] [CoreRunner] falha ao carregar o core cores/nes.dll -> cores/nes.so (./cores/nes.so: ",
       "FALHA AO CARREGAR - VEJA quindral.log"},
      {"library that is no core", "cores/snes.dll",
       [] { std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", "cores/snes.so"); }, 1,
       "[ERROR] [CoreRunner] cores/snes.dll -> cores/snes.so nao e um core libretro: falta retro_init",
       "LOAD FAILED - SEE quindral.log"},
      {"core whose init throws", kTestCoreId, [] { setenv("QTC_THROW", "init", 1); }, 0,
       "[ERROR] [CoreRunner] retro_init falhou: cores/testcore.dll", "FALHA AO CARREGAR - VEJA quindral.log"},
  };
  for (const Case& c : cases) {
    FreshLog();
    // Must be in place before the request, because ToastShownForFrames counts from the fake time
    // at which the toast was set. That clock stands still while the test waits for the load, so
    // the wait uses up none of the toast's time.
    CoreToastSetClockForTest(FakeToastNowMs);
    c.install();
    MenuSetLanguage(c.language);
    ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), c.id));
    ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000)) << c.what;
    CoreShutdown(false);
    EXPECT_FALSE(CoreIsRunning()) << c.what;
    EXPECT_TRUE(LogHas(c.log)) << c.what << ":\n" << ReadLog();
    // 240 frames are 240 * 1000 / 60 = 4000 ms: the toast has to be there 3999 ms after it was set
    // and gone at 4000 ms.
    EXPECT_TRUE(ToastShownForFrames(c.toast, 240)) << c.what;
    // SetUp clears the QTC switches once per test, not once per case, so a switch set by install()
    // is taken back inside the loop.
    unsetenv("QTC_THROW");
  }
  // The language outlives the test and the fixture's TearDown does not reset it.
  MenuSetLanguage(0);
}

// A core outside the system-name table (a user's own core) has no system
// name: nothing of the core before it may decide its save folder, its BIOS
// hint or whether it stays mapped.
TEST_F(CoreLibraryTest, CoreOutsideTheTableTakesNoNameFromThePreviousCore) {
  MenuSetLanguage(0);
  // The same test core under another file name, so any difference in system name comes from the
  // identifier and not from the library's code.
  InstallCoreAs("psx");
  // Leaves a finished PlayStation game behind, the state whose traces the next core must not pick
  // up. The rom lies directly in "roms", so no system folder in its path can supply a name either.
  auto run_psx_game = [] {
    ASSERT_TRUE(CoreRequestLoad(WriteTestRom("roms/game.bin").c_str(), "cores/psx.dll"));
    ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
    EXPECT_STREQ(CoreGetCoreName(), "PlayStation");
    CoreShutdown(false);
  };
  run_psx_game();
  std::error_code ec;
  // With the folder emptied, a "saves/PlayStation" found later can only have been made by the
  // second game.
  std::filesystem::remove_all("saves", ec);  // the PlayStation game's own battery save

  FreshLog();
  StartGame(WriteTestRom("roms/game.bin"));
  EXPECT_STREQ(CoreGetCoreName(), "");
  ASSERT_TRUE(CoreSaveState(0));
  // CoreSaveState returns before the file is sure to exist, so the test waits for it. Without a
  // system name the folder is named after the rom: "roms/game.bin" gives "saves/game/game.state0".
  ASSERT_TRUE(WaitUntil([] { return std::filesystem::exists("saves/game/game.state0"); }, 30000))
      << "the stem names the save folder of a game in \"roms\"";
  CoreShutdown(false);
  EXPECT_FALSE(std::filesystem::exists("saves/PlayStation")) << "saves landed in the previous core's folder";
  EXPECT_TRUE(LogHas("[INFO] [CoreUnload] FreeLibrary concluido.")) << "closed, not kept for another system";

  // The failing load below has to follow a PlayStation game again, since the test core has run in
  // between.
  run_psx_game();
  FreshLog();
  // Set only after the PlayStation run, which has to succeed. The next test's SetUp removes it, as
  // its name starts with "QTC".
  setenv("QTC_FAIL_LOAD", "1", 1);
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom("roms/qtc/game.bin").c_str(), kTestCoreId));
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
  EXPECT_STREQ(CoreGetToast(), "FALHA AO CARREGAR - VEJA quindral.log") << "no PlayStation BIOS hint";
}

// Every entry is the same test core copied under another name, so the short name alone has to lead
// to the system name. Several names may share a system, as the four "n64" entries do.
TEST_F(CoreLibraryTest, EveryCoreIdentifierGetsItsSystemName) {
  struct Case {
    const char* short_name;
    const char* system;
  };
  const Case cases[] = {
      {"32x", "Sega 32X"},          {"3do", "3DO"},
      {"3ds", "Nintendo 3DS"},      {"amiga", "Amiga"},
      {"arcade_fbneo", "Arcade"},   {"atari2600", "Atari 2600"},
      {"atari5200", "Atari 5200"},  {"atari7800", "Atari 7800"},
      {"c64", "Commodore 64"},      {"coleco", "ColecoVision"},
      {"dosbox_pure", "MS-DOS"},    {"dreamcast", "Dreamcast"},
      {"fmtowns", "FM Towns"},      {"gamecube", "GameCube"},
      {"gb", "Game Boy"},           {"gba", "Game Boy Advance"},
      {"genesis", "Genesis"},       {"jaguar", "Atari Jaguar"},
      {"lynx", "Atari Lynx"},       {"mame2003", "Arcade"},
      {"mame2010", "Arcade"},       {"msx", "MSX"},
      {"n64", "Nintendo 64"},       {"n64_gopher", "Nintendo 64"},
      {"n64_mupen", "Nintendo 64"}, {"n64_parallel", "Nintendo 64"},
      {"nds", "Nintendo DS"},       {"neocd_alt", "NeoGeo CD"},
      {"neogeo", "NeoGeo"},         {"nes", "NES"},
      {"ngp", "Neo Geo Pocket"},    {"pc98", "PC-98"},
      {"pce", "TurboGrafx 16"},     {"pcfx", "PC-FX"},
      {"ps2", "PlayStation 2"},     {"ps2_play", "PlayStation 2"},
      {"psp", "PSP"},               {"psx", "PlayStation"},
      {"saturn", "Saturn"},         {"sms", "Master System"},
      {"snes", "SNES"},             {"spectrum", "ZX Spectrum"},
      {"wswan", "WonderSwan"},
  };
  // Guards against a lost row; adding a core to the table means raising this number too.
  ASSERT_EQ(sizeof cases / sizeof cases[0], 43u);
  for (const Case& c : cases) {
    ASSERT_TRUE(InstallTestCore(c.short_name));
    std::string id = std::string("cores/") + c.short_name + ".dll";
    {
      // Clearing the name keeps a leftover from passing as a result: "mame2010" follows "mame2003"
      // and both expect "Arcade", so a load that set no name would go unnoticed. The inner block
      // gives the lock back before CoreLoad is called.
      CoreLockGuard lock(CoreNameLock());
      loaded_core_name.clear();
    }
    ASSERT_TRUE(CoreLoad(id.c_str())) << id;
    EXPECT_STREQ(CoreGetCoreName(), c.system) << id;
    CoreUnload();
  }
}

TEST_F(CoreLibraryTest, SomeCoresStayMappedAfterUnload) {
  struct Case {
    const char* short_name;
    bool pcsx2;
    bool kept;
  };
  // "ps2" and "ps2_play" both stay mapped, but only "ps2" raises the pcsx2 flag, so that flag
  // alone cannot decide what is kept. "snes" is the counter-example that gets closed.
  const Case cases[] = {
      {"ps2_play", false, true},
      {"ps2", true, true},
      {"psp", false, true},
      {"gamecube", false, true},
      {"snes", false, false},
  };
  for (const Case& c : cases) {
    FreshLog();
    ASSERT_TRUE(InstallTestCore(c.short_name));
    std::string id = std::string("cores/") + c.short_name + ".dll";
    ASSERT_TRUE(CoreLoad(id.c_str()));
    EXPECT_EQ(s_loaded_core_is_pcsx2, c.pcsx2) << id;
    CoreUnload();
    // This line and the next check form a pair: an unload logs either that it keeps the library or
    // that it closed it, never both.
    EXPECT_EQ(LogHas("[INFO] [CoreUnload] Mantendo DLL mapeada para evitar loader lock deadlock (" + id + ")"), c.kept)
        << id;
    EXPECT_EQ(LogHas("[INFO] [CoreUnload] FreeLibrary concluido."), !c.kept) << id;
    // Without a game, the unload skips the game steps but still de-initialises.
    EXPECT_FALSE(LogHas("RetroUnloadGameGuarded"));
    EXPECT_TRUE(LogHas("[INFO] [CoreUnload] RetroDeinitGuarded concluido."));
    EXPECT_TRUE(LogHas("[INFO] [CoreUnload] Concluido com sucesso."));
    EXPECT_FALSE(is_core_loaded.load());
    // Cleared for the kept libraries as well: still being mapped does not make a core callable
    // after its unload.
    EXPECT_EQ(p_retro_run.load(), nullptr);
  }
}

TEST_F(CoreLibraryTest, RefusedCoreLeavesNoEntryPointIntoTheClosedLibrary) {
  // Exports the N64 upscale call but lacks retro_get_system_av_info: it opens,
  // is refused and closed. The menu may still hand an upscale factor over.
  const char* source =
      "void retro_init(void) {}\n"
      "void retro_run(void) {}\n"
      "int retro_load_game(const void* g) { (void)g; return 1; }\n"
      "void* retro_get_memory_data(unsigned id) { (void)id; return 0; }\n"
      "unsigned long retro_get_memory_size(unsigned id) { (void)id; return 1; }\n"
      "int g_upscale = -1;\n"
      "void retro_set_n64_upscale(int f) { g_upscale = f; }\n";
  if (!BuildCoreLibrary("n64_half", source)) GTEST_SKIP() << "no C compiler";
  ASSERT_FALSE(CoreLoad("cores/n64_half.dll"));
  EXPECT_TRUE(LogHas("[ERROR] [CoreRunner] cores/n64_half.dll -> cores/n64_half.so nao e um core libretro: falta "
                     "retro_get_system_av_info"))
      << ReadLog();
  // The source does export these three functions, so null here means that pointers into the
  // library are dropped when it is refused.
  EXPECT_EQ(p_retro_set_n64_upscale.load(), nullptr);
  EXPECT_EQ(p_retro_get_memory_size.load(), nullptr);
  EXPECT_EQ(p_retro_init.load(), nullptr);
  CoreSetN64Upscale(2);  // must not reach the unmapped library
  // The library's own retro_get_memory_size answers 1 for every id, so 0 shows that the call did
  // not reach it.
  EXPECT_EQ(CoreGetMemorySize(0), 0u);
  // An unload after a refused load has nothing to close and must still be harmless.
  CoreUnload();
}

TEST_F(CoreLibraryTest, CoreThatFailsItsInitLeavesNoMemoryMapBehind) {
  // A core may declare its map while it initialises; when retro_init then
  // throws, the library is closed and the map's regions point nowhere.
  static uint8_t ram[16];
  retro_memory_descriptor desc = {};
  desc.ptr = ram;
  desc.len = sizeof ram;
  retro_memory_map map = {&desc, 1};
  // The test plays the core's part and declares the map itself, ahead of the load whose init then
  // throws.
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map));
  setenv("QTC_THROW", "init", 1);
  ASSERT_FALSE(CoreLoad(kTestCoreId));
  EXPECT_FALSE(is_core_loaded.load());
  EXPECT_EQ(h_core_dll.load(), nullptr);
  // The map must be gone although the load failed, for whoever asks next would follow its
  // pointers.
  EXPECT_EQ(CoreGetMemoryMap(), nullptr);
  EXPECT_EQ(p_retro_run.load(), nullptr);
  CoreUnload();
}

// Whether a thread of this process sleeps (blocked, as on a lock) right now.
bool ThreadSleeps(pid_t tid) {
  // The stat line reads "tid (name) state ...". The name may itself hold blanks and brackets, so
  // the state is looked for after the last ")": in "12 (a) b) S 1" that is the one before " S ".
  const std::string stat = TestReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren + 1, 3, " S ") == 0;
}

TEST_F(CoreLibraryTest, UnloadWaitsForAMemoryQueryFromAnotherThread) {
  // retro_get_memory_size stays inside the library until the test lets it
  // go; the unload must not close the library while another thread (the
  // achievements client) is still in there.
  const char* source =
      "#include <time.h>\n"
      "int slow_entered = 0;\n"
      "int slow_release = 0;\n"
      "void retro_init(void) {}\n"
      "void retro_deinit(void) {}\n"
      "void retro_run(void) {}\n"
      "void retro_get_system_av_info(void* i) { (void)i; }\n"
      "int retro_load_game(const void* g) { (void)g; return 1; }\n"
      "void* retro_get_memory_data(unsigned id) { (void)id; return 0; }\n"
      "unsigned long retro_get_memory_size(unsigned id) {\n"
      "  (void)id;\n"
      "  __atomic_store_n(&slow_entered, 1, __ATOMIC_SEQ_CST);\n"
      "  struct timespec ts = {0, 1000000};\n"
      "  while (!__atomic_load_n(&slow_release, __ATOMIC_SEQ_CST)) nanosleep(&ts, 0);\n"
      "  return 77;\n"
      "}\n";
  if (!BuildCoreLibrary("slowmem", source)) GTEST_SKIP() << "no C compiler";
  ASSERT_TRUE(CoreLoad("cores/slowmem.dll"));
  // The flags live inside the library, so the test reaches them through dlsym, and these pointers
  // are good only as long as it stays mapped.
  auto* entered = static_cast<int*>(dlsym(h_core_dll.load(), "slow_entered"));
  auto* release = static_cast<int*>(dlsym(h_core_dll.load(), "slow_release"));
  ASSERT_NE(entered, nullptr);
  ASSERT_NE(release, nullptr);
  std::atomic<size_t> answer{0};
  std::thread query([&] { answer.store(CoreGetMemorySize(0)); });
  // The unload may start only when the query is really inside the library; otherwise there would
  // be nothing to wait for and the test would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return __atomic_load_n(entered, __ATOMIC_SEQ_CST) != 0; }, 30000));
  // The query is let go once the unload sleeps between its last line before
  // the wait for off-thread calls and its first line after it: waiting for
  // the query. An unload that went on instead closes the library under it.
  const pid_t unloading = (pid_t)gettid();
  const char* const kBeforeWait = "[CoreUnload] D3D11HwContextDestroy...";
  const int earlier = CountInLog(kBeforeWait);  // the load's own unload of nothing
  std::atomic<bool> unload_waited{false};
  std::thread releaser([&] {
    // Three signs together mean "waiting": this unload has written its last line before the wait,
    // no RetroDeinitGuarded line follows the newest such line, and the thread is asleep. Sleep
    // alone could be some other short block.
    unload_waited.store(WaitUntil(
        [&] {
          const std::string log = ReadLog();
          const size_t before = log.rfind(kBeforeWait);
          return CountInLog(kBeforeWait) > earlier &&
                 log.find("[CoreUnload] Chamando RetroDeinitGuarded...", before) == std::string::npos &&
                 ThreadSleeps(unloading);
        },
        30000));
    // Runs even when the 30 seconds passed in vain, so that the query can end and the test fails
    // on unload_waited instead of hanging.
    __atomic_store_n(release, 1, __ATOMIC_SEQ_CST);
  });
  CoreUnload();  // closes the library: only once the query has left it
  releaser.join();
  query.join();
  EXPECT_TRUE(unload_waited.load()) << "the unload went on while the query was inside the library:\n" << ReadLog();
  // 77 is returned after the library's waiting loop, so the query left through the library's own
  // code with its answer intact.
  EXPECT_EQ(answer.load(), 77u);
  EXPECT_TRUE(LogHas("[INFO] [CoreUnload] FreeLibrary concluido."));
  EXPECT_EQ(CoreGetMemorySize(0), 0u);
}

// The folder and ".dll" are dropped, the rest is cut at the underscore and put in lower case:
// "cores/N64_Parallel.dll" gives "n64". Without an underscore the whole short name is the family,
// and an empty or null identifier gives an empty one.
TEST_F(CoreLibraryTest, CoreFamilyIsTheLowerCaseShortNameBeforeTheUnderscore) {
  struct Case {
    const char* id;
    const char* family;
  };
  const Case cases[] = {
      {"cores/n64_parallel.dll", "n64"}, {"cores/n64_mupen.dll", "n64"}, {"cores/n64.dll", "n64"},
      {"cores/N64_Parallel.dll", "n64"}, {"cores/ps2_play.dll", "ps2"},   {"cores/arcade_fbneo.dll", "arcade"},
      {"cores/snes.dll", "snes"},        {"", ""},                        {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CoreFamily(c.id), c.family) << (c.id ? c.id : "(null)");
}

}  // namespace
