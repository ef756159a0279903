// A real core end to end: Debian's Nestopia as "cores/nes.so" runs NES
// programs built with cc65. Buttons pressed through the keyboard bindings
// reach the game, a save state brings the saved picture back, and the
// battery RAM of a cartridge survives the unload and the next load.
#include "tests/core/core_host_fixture.h"
#include "tests/core/nes_fixture.h"

#include "shell/input_map.h"
#include "shell/osd.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace {

bool g_keys[SDL_SCANCODE_COUNT];

void Hold(std::initializer_list<SDL_Scancode> keys) {
  memset(g_keys, 0, sizeof g_keys);
  for (SDL_Scancode k : keys) g_keys[k] = true;
  InputMapSetKeyboardStateForTest(g_keys, SDL_SCANCODE_COUNT);
}

// Bytes of the programs' zero page (see pad.s and battery.s).
// Read from the copy the frame hook takes on the core thread.
int Ram(unsigned address) {
  std::vector<unsigned char> ram = CoreRamCopy();
  if (ram.size() <= address) return -1;
  return ram[address];
}

// The colour in the middle of the newest picture (the test thread stands in
// for the main thread).
uint32_t MiddleColour() {
  int w = 0, h = 0;
  const uint32_t* px = CoreAcquireRawFrame(&w, &h);
  if (!px || w <= 0 || h <= 0) return 0xFFFFFFFFu;
  return px[(h / 2) * w + w / 2] & 0xFFFFFFu;
}

class NesRealCoreTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
    InputBindResetDefaults();
    CoreInputClearInjection();
    Hold({});
    InputMapSetKeyboardStateForTest(g_keys, SDL_SCANCODE_COUNT);
    OsdDisable();  // the game, not the menu, has the keyboard
  }
  void TearDown() override {
    CoreHostTest::TearDown();
    InputMapSetKeyboardStateForTest(nullptr, 0);
    OsdEnable();
  }
  std::string Install(const std::string& name) {
    std::string why;
    std::string rom = InstallNesGame(name, &why);
    EXPECT_FALSE(rom.empty()) << why;
    return rom;
  }
};

TEST_F(NesRealCoreTest, BoundKeysReachTheGameAndSlotThreeBringsTheSavedPictureBack) {
  std::string rom = Install("pad");
  ASSERT_FALSE(rom.empty());
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kNesCoreId));
  ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  ASSERT_TRUE(WaitUntil([] { return CoreGetVideoFrameCount() > 10; }, 30000));
  ASSERT_EQ(Ram(0x11), 0) << "the press count starts at zero";
  uint32_t colour0 = MiddleColour();

  // X is bound to the joypad's A, Z to B.
  Hold({SDL_SCANCODE_X});
  ASSERT_TRUE(WaitUntil([] { return Ram(0x10) == 0x80 && Ram(0x11) == 1; }, 30000))
      << "pad byte " << Ram(0x10) << ", presses " << Ram(0x11);
  Hold({SDL_SCANCODE_Z});
  ASSERT_TRUE(WaitUntil([] { return Ram(0x10) == 0x40; }, 30000)) << "pad byte " << Ram(0x10);
  Hold({});
  ASSERT_TRUE(WaitUntil([] { return Ram(0x10) == 0; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return MiddleColour() != colour0; }, 30000)) << "the picture did not follow the press";
  uint32_t colour1 = MiddleColour();

  ASSERT_TRUE(CoreSaveState(3));
  ASSERT_TRUE(WaitUntil([] { return std::filesystem::exists("saves/nes/pad.state3"); }, 30000)) << ReadLog();

  Hold({SDL_SCANCODE_X});
  ASSERT_TRUE(WaitUntil([] { return Ram(0x11) == 2; }, 30000)) << "presses " << Ram(0x11);
  Hold({});
  ASSERT_TRUE(WaitUntil([&] { return MiddleColour() != colour1; }, 30000));
  EXPECT_NE(MiddleColour(), colour0);

  ASSERT_TRUE(CoreLoadState(3));
  ASSERT_TRUE(WaitUntil([] { return Ram(0x11) == 1; }, 30000)) << "presses " << Ram(0x11);
  ASSERT_TRUE(WaitUntil([&] { return MiddleColour() == colour1; }, 30000))
      << std::hex << MiddleColour() << " instead of " << colour1;
  EXPECT_TRUE(CoreIsRunning());
}

TEST_F(NesRealCoreTest, BatteryRamSurvivesUnloadAndNextLoad) {
  std::string rom = Install("battery");
  ASSERT_FALSE(rom.empty());
  const char* srm = "saves/nes/battery.srm";

  for (int boot = 1; boot <= 2; ++boot) {
    ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kNesCoreId));
    ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
    ASSERT_GT(CoreGetMemorySize(RETRO_MEMORY_SAVE_RAM), 4u) << "Nestopia exposes no save RAM for the cartridge";
    ASSERT_TRUE(WaitUntil([boot] { return Ram(0x10) == boot; }, 30000))
        << "boot " << boot << " counted " << Ram(0x10);
    CoreShutdown(false);
    ASSERT_EQ(g_core_state.load(), 0);
    std::string saved = TestReadFile(srm);
    ASSERT_GE(saved.size(), 5u) << ReadLog();
    EXPECT_EQ((unsigned char)saved[0], boot) << "boot count in the battery save";
    EXPECT_EQ(saved.substr(1, 4), "QBAT");
  }
  EXPECT_TRUE(LogHas("[SRAM] Carregado")) << ReadLog();
}

}  // namespace
