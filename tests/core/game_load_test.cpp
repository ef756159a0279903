// Game loading with the test core: the failure paths (each ends in state 0
// with nothing loaded and its own toast), the names and system folder (Mega
// CD included), the in-memory copy, the controller ports, the archive
// decision and the timing fallbacks.
#include "tests/core/core_host_fixture.h"

#include <cstring>

namespace {

namespace fs = std::filesystem;

// "K=V" or "K=V K2=V2".
void SetEnvList(const char* list) {
  if (!list) return;
  std::string text = list;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    at = end + 1;
  }
}

// Waits for the load phase to end without a running game.
bool WaitForLoadToFail() {
  bool ran = true;
  return WaitForLoadToEnd(&ran) && !ran && g_core_state.load() == 0;
}

std::string SystemDir() {
  CoreLockGuard lock(CoreNameLock());
  return loaded_system_dir;
}

// Reads go to the copy the frame hook takes on the core thread, never to the
// memory the running core writes.
uint32_t Ram32(unsigned at) {
  std::vector<unsigned char> r = CoreRamCopy();
  if (r.size() < at + 4) return 0xFFFFFFFFu;
  uint32_t v;
  memcpy(&v, r.data() + at, 4);
  return v;
}

std::string RamText(unsigned at) {
  std::vector<unsigned char> r = CoreRamCopy();
  if (r.size() <= at) return std::string();
  const char* p = reinterpret_cast<const char*>(r.data() + at);
  return std::string(p, strnlen(p, r.size() - at));
}

// The test core's frame counter has passed 5 (an empty copy, 0xFFFFFFFF,
// does not count).
bool FramesPassFive() {
  uint32_t frames = Ram32(4);
  return frames > 5 && frames != 0xFFFFFFFFu;
}

class GameLoadTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  }
};

TEST_F(GameLoadTest, EveryFailureEndsInStateZeroWithNothingLoadedAndItsToast) {
  struct Case {
    const char* core_file;  // copied as cores/<name>.so; null: none
    const char* hint;
    const char* rom;
    const char* env;
    const char* toast;  // "" none
    const char* log;    // a line the log must hold; null: none
  };
  const Case cases[] = {
      {nullptr, "cores/nothere.dll", "roms/snes/game.sfc", nullptr, "CORE AUSENTE: cores/nothere.so", nullptr},
      {nullptr, "", "roms/snes/game.sfc", nullptr, "CORE AUSENTE: nenhum core para este formato", nullptr},
      {"snes", "cores/snes.dll", "roms/snes/game.sfc", "QTC_FAIL_LOAD=1", "FALHA AO CARREGAR - VEJA quindral.log",
       "[ERROR] [CoreRunner] Core failed to load game: roms/snes/game.sfc"},
      {"snes", "cores/snes.dll", "roms/snes/game.sfc", "QTC_THROW=load", "FALHA AO CARREGAR - VEJA quindral.log",
       "[ERROR] [CoreRunner] Core failed to load game: roms/snes/game.sfc"},
      {"snes", "cores/snes.dll", "roms/snes/game.sfc", "QTC_THROW=avinfo", "FALHA AO CARREGAR - VEJA quindral.log",
       "[ERROR] [CoreRunner] Core faulted inside retro_get_system_av_info: roms/snes/game.sfc"},
      {"snes", "cores/snes.dll", "roms/snes/game.sfc", "QTC_THROW=init", "FALHA AO CARREGAR - VEJA quindral.log",
       "[ERROR] [CoreRunner] retro_init falhou: cores/snes.dll"},
      {"snes", "cores/snes.dll", "roms/snes/game.zip", nullptr, "ARQUIVO SEM JOGO RECONHECIDO", nullptr},
      // A CHD set is unpacked even for a core that opens archives itself.
      {"dosbox", "cores/dosbox.dll", "roms/dos/game-chd.zip", nullptr, "ARQUIVO SEM JOGO RECONHECIDO", nullptr},
      {"psx", "cores/psx.dll", "roms/psx/game.cue", "QTC_FAIL_LOAD=1",
       "BIOS AUSENTE EM bios/: scph5501.bin (ou 5500/5502)", nullptr},
      {"genesis", "cores/genesis.dll", "roms/genesis/game.cue", "QTC_FAIL_LOAD=1",
       "BIOS AUSENTE EM bios/: bios_CD_U.bin (ou _E/_J)", nullptr},
      {"genesis", "cores/genesis.dll", "roms/genesis/game.md", "QTC_FAIL_LOAD=1",
       "FALHA AO CARREGAR - VEJA quindral.log", nullptr},
      {"pce", "cores/pce.dll", "roms/pce/game.pce", "QTC_FAIL_LOAD=1", "BIOS AUSENTE EM bios/: syscard3.pce", nullptr},
      {"neocd", "cores/neocd.dll", "roms/neocd/game.cue", "QTC_FAIL_LOAD=1", "BIOS AUSENTE EM bios/: bios/neocd/*.rom",
       nullptr},
      {"dreamcast", "cores/dreamcast.dll", "roms/dc/game.gdi", "QTC_FAIL_LOAD=1",
       "MUDE O DRIVER DE VIDEO PARA OPENGL EM CONFIGURACOES > VIDEO", nullptr},
      {"3ds", "cores/3ds.dll", "roms/3ds/game.3ds", "QTC_FAIL_LOAD=1",
       "3DS CIFRADO: falta saves/3DS/Citra/sysdata/aes_keys.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rom) + " with " + c.hint + " " + (c.env ? c.env : ""));
    FreshLog();
    CoreSetToast("", 0);
    unsetenv("QTC_FAIL_LOAD");
    unsetenv("QTC_THROW");
    SetEnvList(c.env);
    if (c.core_file) InstallCoreAs(c.core_file);
    WriteTestRom(c.rom);
    ASSERT_TRUE(CoreRequestLoad(c.rom, c.hint));
    ASSERT_TRUE(WaitForLoadToFail()) << ReadLog();
    EXPECT_FALSE(CoreIsRunning());
    EXPECT_FALSE(is_core_loaded.load());
    EXPECT_FALSE(is_game_loaded.load());
    EXPECT_EQ(h_core_dll.load(), nullptr) << "the core library stayed open";
    EXPECT_STREQ(CoreGetToast(), c.toast);
    if (c.log) EXPECT_TRUE(LogHas(c.log)) << ReadLog();
    if (c.core_file) EXPECT_FALSE(fs::exists("saves")) << "a failed load wrote a save";
  }
}

TEST_F(GameLoadTest, NamesSystemFolderMemoryCopyAndControllerPorts) {
  struct Case {
    const char* core;
    const char* rom;
    const char* env;
    const char* system_name;
    const char* system_dir;
    bool in_memory;
    bool disc;
    unsigned port0, port1;
  };
  const Case cases[] = {
      {"snes", "roms/snes/game.sfc", nullptr, "SNES", "snes", true, false, 1, 1},
      {"snes", "roms/game.sfc", nullptr, "SNES", "SNES", true, false, 1, 1},
      {"snes", "roms/snes/game.sfc", "QTC_FULLPATH=1", "SNES", "snes", false, true, 1, 1},
      {"genesis", "roms/genesis/game.md", nullptr, "Genesis", "genesis", true, false, 1, 1},
      {"genesis", "roms/genesis/game.cue", nullptr, "Mega CD", "MegaCD", false, true, 1, 1},
      {"genesis", "roms/MegaCD/game.md", nullptr, "Mega CD", "MegaCD", true, false, 1, 1},
      {"genesis", "roms/sega/MegaCD-hits.md", nullptr, "Mega CD", "MegaCD", true, false, 1, 1},
      {"msx", "roms/msx/game.rom", nullptr, "MSX", "msx", true, false, RETRO_DEVICE_KEYBOARD, 1},
      {"fmtowns", "roms/fmtowns/game.bin", nullptr, "FM Towns", "fmtowns", true, false, 1, RETRO_DEVICE_MOUSE},
      // A core that opens archives itself is handed the archive, by path.
      {"dosbox", "roms/dos/game.zip", nullptr, "MS-DOS", "dos", false, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.core) + " " + c.rom);
    CoreShutdown(false);
    ClearCoreRamCopy();
    unsetenv("QTC_FULLPATH");
    SetEnvList(c.env);
    InstallCoreAs(c.core);
    WriteTestRom(c.rom);
    std::string hint = std::string("cores/") + c.core + ".dll";
    ASSERT_TRUE(CoreRequestLoad(c.rom, hint.c_str()));
    ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
    EXPECT_STREQ(CoreGetCoreName(), c.system_name);
    EXPECT_EQ(SystemDir(), c.system_dir);
    EXPECT_EQ(CoreIsDiscGame(), c.disc);
    EXPECT_EQ(CoreGetActiveRomPath(), c.rom);
    EXPECT_EQ(std::string(CoreGetRomDir()), fs::path(c.rom).parent_path().string());
    ASSERT_TRUE(WaitUntil([] { return !CoreRamCopy().empty(); }, 30000)) << "no frame ran";
    EXPECT_EQ(Ram32(208), c.in_memory ? 1024u : 0u) << "size of the game data the core received";
    EXPECT_EQ(RamText(256), fs::absolute(c.rom).string());
    EXPECT_EQ(Ram32(200), c.port0);
    EXPECT_EQ(Ram32(204), c.port1);
  }
}

TEST_F(GameLoadTest, ZeroGeometryAndRatesFallBackTo320x240At60) {
  setenv("QTC_WIDTH", "0", 1);
  setenv("QTC_HEIGHT", "0", 1);
  setenv("QTC_FPS", "0", 1);
  setenv("QTC_RATE", "0", 1);
  StartGame();
  EXPECT_EQ(core_fb_width.load(), 320);
  EXPECT_EQ(core_fb_height.load(), 240);
  EXPECT_DOUBLE_EQ(core_native_fps.load(), 60.0);
  EXPECT_DOUBLE_EQ(core_native_sample_rate.load(), 48000.0);
  EXPECT_TRUE(LogHas("[INFO] [AV] geom=0x0 fps=0.0000 sample_rate=0")) << ReadLog();
  EXPECT_TRUE(WaitUntil(FramesPassFive, 30000)) << "the game does not run";
}

// "Original" shows the game in its own shape: the core's aspect when above
// 0, else its base size's; nothing (4:3) without geometry or without a game.
TEST_F(GameLoadTest, GameAspectComesFromTheGeometry) {
  struct Case {
    const char *width, *height, *aspect;
    double expected;
  };
  const Case cases[] = {
      {"160", "144", "0", 160.0 / 144.0},   {"256", "224", "1.142857", (float)1.142857},
      {"240", "160", "1.5", 1.5},           {"160", "144", "-2", 160.0 / 144.0},
      {"0", "0", "0", 0.0},                 {"0", "0", "1.25", 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height + " aspect " + c.aspect);
    setenv("QTC_WIDTH", c.width, 1);
    setenv("QTC_HEIGHT", c.height, 1);
    setenv("QTC_ASPECT", c.aspect, 1);
    ClearCoreRamCopy();
    StartGame();
    EXPECT_NEAR(CoreGetGameAspect(), c.expected, 1e-9);
    CoreShutdown(false);
    EXPECT_EQ(CoreGetGameAspect(), 0.0) << "no game, no aspect";
  }
  unsetenv("QTC_WIDTH");
  unsetenv("QTC_HEIGHT");
  unsetenv("QTC_ASPECT");
}

TEST_F(GameLoadTest, SampleRateNoIntCanHoldFallsBackTo48000) {
  struct Case {
    const char* rate;
  };
  const Case cases[] = {{"1e30"}, {"nan"}, {"-5"}};
  for (const Case& c : cases) {
    setenv("QTC_AUDIO", "none", 1);  // the test core would try to make 1e30 samples
    setenv("QTC_RATE", c.rate, 1);
    ClearCoreRamCopy();
    StartGame();
    EXPECT_DOUBLE_EQ(core_native_sample_rate.load(), 48000.0) << "reported rate " << c.rate;
    EXPECT_TRUE(WaitUntil(FramesPassFive, 30000)) << "the game does not run, rate " << c.rate;
    CoreShutdown(false);
  }
}

TEST_F(GameLoadTest, FolderGivenAsGameIsHandedByPathOnly) {
  // A folder opens like a file, and seeking to its end can report 8 EiB: it
  // must never be measured and allocated as a game image.
  ASSERT_TRUE(fs::create_directories("roms/qtc/folder.bin"));
  ClearCoreRamCopy();
  StartGame("roms/qtc/folder.bin");
  ASSERT_TRUE(WaitUntil(FramesPassFive, 30000)) << ReadLog();
  EXPECT_EQ(Ram32(208), 0u) << "size of the game data the core received";
  EXPECT_EQ(RamText(256), fs::absolute("roms/qtc/folder.bin").string());
}

// A game file above 512 MiB (a sparse file here: no disk space used) is not
// read into memory: the core gets its path. Reading gigabytes would hold the
// core thread far beyond a stop's bound. (A small file still comes whole.)
TEST_F(GameLoadTest, GameAbove512MiBIsHandedByPathOnly) {
  struct Case {
    uint64_t size;
    bool in_memory;
  };
  const Case cases[] = {{4096, true}, {(512ull << 20) + 1, false}, {3ull << 30, false}};
  for (const Case& c : cases) {
    FreshLog();
    fs::create_directories("roms/qtc");
    {
      FILE* f = fopen("roms/qtc/huge.bin", "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    fs::resize_file("roms/qtc/huge.bin", c.size);
    ClearCoreRamCopy();
    StartGame("roms/qtc/huge.bin");
    ASSERT_TRUE(WaitUntil(FramesPassFive, 30000)) << ReadLog();
    EXPECT_EQ(Ram32(208), c.in_memory ? (uint32_t)c.size : 0u) << "bytes handed to the core, file of " << c.size;
    EXPECT_EQ(RamText(256), fs::absolute("roms/qtc/huge.bin").string());
    EXPECT_EQ(LogHas("o core recebe so o caminho: roms/qtc/huge.bin"), !c.in_memory) << ReadLog();
    CoreShutdown(false);
    fs::remove("roms/qtc/huge.bin");
  }
}

TEST_F(GameLoadTest, ThrowingSystemInfoIsCaughtAndTheGameStillLoads) {
  setenv("QTC_THROW", "sysinfo", 1);
  StartGame();
  EXPECT_TRUE(LogHas("[INFO] [CORE] '?' v? ext=?")) << ReadLog();
  EXPECT_TRUE(LogHas("retro_get_system_info")) << ReadLog();
}

TEST_F(GameLoadTest, ShortBatterySaveFillsOnlyTheStartOfSaveRam) {
  TestWriteFile("saves/qtc/game.srm", "ABCD");
  setenv("QTC_SRAM_WRITE", "0", 1);
  StartGame();
  auto* sram = static_cast<const unsigned char*>(CoreGetMemoryData(RETRO_MEMORY_SAVE_RAM));
  ASSERT_NE(sram, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sram), 4), "ABCD");
  for (unsigned i = 4; i < 16; ++i) EXPECT_EQ(sram[i], (i * 13 + 1) & 255) << "byte " << i;
  EXPECT_TRUE(LogHas("[INFO] [SRAM] Carregado 4 bytes de ")) << ReadLog();
}

}  // namespace
