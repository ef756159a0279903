// The user's walk through the menu with a gamepad alone, in process: an SDL
// virtual gamepad feeds the real main loop (its event drain, pad polling and
// MenuRun) with Debian's nestopia as "cores/nes.so" and a cc65 NES program in
// "roms/NES". Open NES, launch, bring the menu back with Start+Back, mark the
// game favorite, close it, find it in Favorites and Recent, launch it from
// Recent and quit from the menu.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "menu_test_util.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/main_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char* const kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
uint32_t g_pad_now = 5000;

class MenuPadWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string rom = TestBinaryDir() + "/fixtures/nes/tiny.nes";
    if (!fs::exists(kNestopia)) GTEST_SKIP() << "nestopia core not installed";
    if (!fs::exists(rom)) GTEST_SKIP() << "the NES fixture was not built (cc65)";
    fs::create_directories("cores");
    fs::create_directories("roms/NES");
    fs::copy_file(kNestopia, "cores/nes.so");
    fs::copy_file(rom, "roms/NES/alpha.nes");
    fs::copy_file(rom, "roms/NES/beta.nes");

    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    ResetMenuWorld();
    OsdEnable(1);
    MainResetHooks();
    MainResetPadState();
    g_pad_now = 5000;
    g_main_hooks.ticks = [] { return g_pad_now; };
    g_main_hooks.sleep_ms = [](uint32_t) {};
    MenuInit();

    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Quindral walk pad";
    id_ = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id_, 0u) << SDL_GetError();
    stick_ = SDL_OpenJoystick(id_);
    ASSERT_NE(stick_, nullptr);
    Iterate(0);
    Iterate(600);  // past the settling time of a newly seen pad
  }

  void TearDown() override {
    CoreShutdown(false);
    if (stick_) SDL_CloseJoystick(stick_);
    if (id_) SDL_DetachVirtualJoystick(id_);
    GamepadShutdown();
    MainResetHooks();
    MainResetPadState();
    ResetMenuWorld();
    OsdEnable(1);
  }

  bool Iterate(uint32_t advance_ms) {
    g_pad_now += advance_ms;
    bool quit = false;
    const bool go_on = MainLoopIteration(&state_, &quit);
    quit_ = quit_ || quit;
    return go_on;
  }

  void Press(std::initializer_list<SDL_GamepadButton> buttons) {
    for (SDL_GamepadButton b : buttons) SDL_SetJoystickVirtualButton(stick_, b, true);
    Iterate(16);
    for (SDL_GamepadButton b : buttons) SDL_SetJoystickVirtualButton(stick_, b, false);
    Iterate(16);
  }

  std::string Selected() const {
    return selected_idx >= 0 && selected_idx < (int)items.size() ? items[selected_idx].label : "";
  }

  // D-pad down until the row with this label is selected.
  void DownTo(const std::string& label) {
    for (int i = 0; i < 40 && Selected() != label; ++i) Press({SDL_GAMEPAD_BUTTON_DPAD_DOWN});
    ASSERT_EQ(Selected(), label) << "page " << current_state << " \"" << current_title << "\"";
  }

  // Runs the loop in real time until the game shows its light-blue picture.
  bool GameShown() {
    for (int i = 0; i < 600; ++i) {
      Iterate(16);
      SDL_Delay(10);
      if (!CoreIsRunning() || CoreGetVideoFrameCount() < 30) continue;
      int w = 0, h = 0;
      const uint32_t* frame = CoreAcquireRawFrame(&w, &h);
      if (!frame || w <= 0 || h <= 0) continue;
      const uint32_t rgb = frame[(h / 2) * w + w / 2];
      const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
      if (b >= 180 && b > r + 60 && g > r) return true;
    }
    return false;
  }

  MainRunState state_;
  SDL_JoystickID id_ = 0;
  SDL_Joystick* stick_ = nullptr;
  bool quit_ = false;
};

TEST_F(MenuPadWalk, GamepadAloneLaunchesFavoritesRecentsAndQuits) {
  ASSERT_EQ(current_state, 0);
  ASSERT_NO_FATAL_FAILURE(DownTo("NES / Famicom"));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  ASSERT_EQ(current_state, 1);
  ASSERT_NO_FATAL_FAILURE(DownTo("alpha.nes"));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  ASSERT_TRUE(GameShown()) << "the game runs and shows its picture";
  EXPECT_FALSE(OsdIsEnabled());

  Press({SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_BACK});
  ASSERT_TRUE(OsdIsEnabled()) << "Start+Back brings the menu over the game";
  EXPECT_EQ(current_state, 0);
  Press({SDL_GAMEPAD_BUTTON_SOUTH});  // "Load Game": the game's folder
  ASSERT_EQ(current_state, 1);
  ASSERT_NO_FATAL_FAILURE(DownTo("alpha.nes"));
  Press({SDL_GAMEPAD_BUTTON_NORTH});  // Y marks the favorite
  ASSERT_EQ(MenuGetFavorites().size(), 1u);
  EXPECT_NE(MenuGetFavorites()[0].find("alpha.nes"), std::string::npos);

  Press({SDL_GAMEPAD_BUTTON_EAST});  // B: back to the in-game menu
  ASSERT_EQ(current_state, 0);
  ASSERT_NO_FATAL_FAILURE(DownTo(Tr("Fechar Jogo", "Close Game")));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  EXPECT_FALSE(CoreIsRunning());
  Iterate(16);

  ASSERT_NO_FATAL_FAILURE(DownTo("Favoritos"));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  ASSERT_EQ(current_state, 15);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1].label, "alpha");
  Press({SDL_GAMEPAD_BUTTON_EAST});
  ASSERT_EQ(current_state, 0);

  ASSERT_NO_FATAL_FAILURE(DownTo("Recentes"));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  ASSERT_EQ(current_state, 16);
  ASSERT_EQ(Selected(), "alpha");
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  ASSERT_TRUE(GameShown()) << "launched again from Recent";

  Press({SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_BACK});
  ASSERT_TRUE(OsdIsEnabled());
  Press({SDL_GAMEPAD_BUTTON_EAST});  // the systems list over the game
  ASSERT_EQ(current_state, 17);
  ASSERT_NO_FATAL_FAILURE(DownTo("Sair do Quindral"));
  Press({SDL_GAMEPAD_BUTTON_SOUTH});
  EXPECT_TRUE(MenuIsQuitRequested());
  EXPECT_TRUE(quit_) << "the main loop leaves on the quit request";
  EXPECT_TRUE(fs::exists("Config/quindral.cfg"));
}

TEST_F(MenuPadWalk, PadWizardMapsSixteenAssignments) {
  MenuLoadSettings();
  current_state = 5;
  PopulateControllerSettings();
  MenuStartWizard();
  for (int step = 0; step < 16; ++step) {
    Iterate(16);  // nothing held: the capture arms
    ASSERT_TRUE(capture_armed) << step;
    // A, the confirm button of the menu, is ignored as a key while capturing.
    Press({SDL_GAMEPAD_BUTTON_SOUTH});
    if (step < 15) ASSERT_EQ(wizard_step, step + 1);
  }
  EXPECT_FALSE(wizard_active);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_STREQ(CoreGetToast(), "CONTROLE MAPEADO COM SUCESSO!");
  EXPECT_EQ(setting_pad_device.load(), 0) << "the pad is the device now";
  EXPECT_EQ(InputBindGetPad(15), XINPUT_GAMEPAD_A) << "the last step took the button";
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find(std::string(InputBindPadConfigKey(15)) + "=" +
                                                        std::to_string(XINPUT_GAMEPAD_A) + "\n"),
            std::string::npos);
}

}  // namespace
