// A virtual SDL gamepad driving the menu through the real gamepad registry and
// the main loop's pad polling (headless), with the loop's clock faked.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/gamepad_sdl.h"
#include "shell/main_private.h"

namespace {

// The hook lambdas capture nothing, so the clock, the key list and the menu flag they use live at
// namespace scope.
uint32_t g_now = 5000;
std::vector<int>* g_keys = nullptr;
bool g_shown = true;

class MainVirtualPad : public ::testing::Test {
 protected:
  // Runs in a fixed order: SDL first, because attaching a pad needs it, then clean hooks and pad
  // state, then the fakes, and the pad last.
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    MainResetHooks();
    MainResetPadState();
    g_now = 5000;
    g_shown = true;
    g_keys = &keys_;
    g_main_hooks.ticks = [] { return g_now; };
    g_main_hooks.menu_key = [](int k) { g_keys->push_back(k); };
    g_main_hooks.menu_shown = [] { return g_shown; };
    g_main_hooks.deadzone = [] { return 20; };
    g_main_hooks.pad_menu_toggle = [] { return 0; };
    g_main_hooks.game_running = [] { return false; };

    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Quindral test pad";
    id_ = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id_, 0u) << SDL_GetError();
    stick_ = SDL_OpenJoystick(id_);
    ASSERT_NE(stick_, nullptr);
    // Hands the pad's arrival event to the registry before the test body starts.
    Pump();
  }
  // The registry shuts down before the joystick is closed and SDL quits. g_keys is cleared after
  // the hooks are reset, because the menu_key hook writes through it.
  void TearDown() override {
    GamepadShutdown();
    if (stick_) SDL_CloseJoystick(stick_);
    if (id_) SDL_DetachVirtualJoystick(id_);
    Pump();
    SDL_Quit();
    MainResetHooks();
    MainResetPadState();
    g_keys = nullptr;
  }
  // As the main loop: events to the registry, then the pad poll.
  void Frame(uint32_t advance_ms) {
    // The clock moves before the poll, so the poll sees the button state and the new time
    // together.
    g_now += advance_ms;
    Pump();
    PollGamepad();
  }
  static void Pump() {
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) GamepadHandleDeviceEvent(&ev);
  }
  // SDL applies a virtual button on its next joystick update, so a change made here shows only
  // after the next Frame or loop iteration.
  void Button(SDL_GamepadButton b, bool down) { SDL_SetJoystickVirtualButton(stick_, b, down); }

  std::vector<int> keys_;
  SDL_JoystickID id_ = 0;
  SDL_Joystick* stick_ = nullptr;
};

TEST_F(MainVirtualPad, ButtonsAndDpadBecomeMenuKeys) {
  // The first poll at 5000 starts the pad's settling time; the next one, at 5600, is past it.
  Frame(0);
  Frame(600);  // past the half second a new pad is ignored
  ASSERT_TRUE(keys_.empty());
  Button(SDL_GAMEPAD_BUTTON_SOUTH, true);  // A: confirm
  Frame(16);
  Button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  Frame(16);
  Button(SDL_GAMEPAD_BUTTON_EAST, true);  // B: back
  Frame(16);
  Button(SDL_GAMEPAD_BUTTON_EAST, false);
  Frame(16);
  EXPECT_EQ(keys_, (std::vector<int>{9, 11}));

  keys_.clear();
  Button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
  Frame(16);   // down at once
  Frame(200);  // +200: still waiting
  Frame(100);  // +300: first repeat
  Frame(60);   // +360: too soon
  Frame(60);   // +420: second repeat
  // Repeats fall due at +300 and then 110 ms later at +410, so +360 adds nothing and +420 does.
  EXPECT_EQ(keys_, (std::vector<int>{2, 2, 2}));
  Button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);

  keys_.clear();
  // Plain negation of -32768 gives 32768, which does not fit a 16-bit axis, yet the push must
  // still arrive as up.
  SDL_SetJoystickVirtualAxis(stick_, SDL_GAMEPAD_AXIS_LEFTY, -32768);  // SDL y down is negative up
  Frame(16);
  EXPECT_EQ(keys_, std::vector<int>{1}) << "stick pushed up moves up";
  SDL_SetJoystickVirtualAxis(stick_, SDL_GAMEPAD_AXIS_LEFTY, 0);
  Frame(16);
}

TEST_F(MainVirtualPad, StartAndBackOpenTheMenuDuringAGame) {
  g_shown = false;
  g_main_hooks.game_running = [] { return true; };
  Frame(0);
  Frame(600);
  // Back alone must stay silent; Start joining it while it is held completes the pair and sends
  // 12.
  Button(SDL_GAMEPAD_BUTTON_BACK, true);
  Frame(16);
  EXPECT_TRUE(keys_.empty());
  Button(SDL_GAMEPAD_BUTTON_START, true);
  Frame(16);
  EXPECT_EQ(keys_, std::vector<int>{12});
}

TEST_F(MainVirtualPad, TheLoopItselfRegistersThePadAndTurnsItsButtonsIntoMenuKeys) {
  // Fresh registry: the pad must reach it through the loop's own event drain.
  GamepadShutdown();
  SDL_DetachVirtualJoystick(id_);
  SDL_CloseJoystick(stick_);
  // Cleared at once so that TearDown does not close the same joystick again if an assertion below
  // ends the test early.
  stick_ = nullptr;
  Pump();
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "Quindral loop pad";
  id_ = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id_, 0u) << SDL_GetError();
  stick_ = SDL_OpenJoystick(id_);
  ASSERT_NE(stick_, nullptr);

  MainRunState state;
  g_main_hooks.sleep_ms = [](uint32_t) {};
  auto iteration = [&](uint32_t advance_ms) {
    g_now += advance_ms;
    EXPECT_TRUE(MainLoopIteration(&state, nullptr));
  };
  // There is no Pump after the attach, so the arrival event is still queued for this iteration to
  // drain.
  iteration(0);
  _XINPUT_STATE pad;
  ASSERT_TRUE(GamepadGetState(0, &pad)) << "the loop handed the pad's arrival to the registry";
  iteration(600);
  Button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
  iteration(16);
  // The release of Down and the press of A land in the same iteration, and still only A adds a
  // key.
  Button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
  Button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  iteration(16);
  EXPECT_EQ(keys_, (std::vector<int>{2, 9}));
}

}  // namespace
