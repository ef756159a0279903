// Input delivery: keyboard and pad through the bindings, sticks and the dead
// zone, the keyboard rules and bridges, the mouse, pad as mouse, the pointer,
// the menu-shown cut-off, netplay's NetInput hand-over, and the whole road to
// the test core on the real core thread.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/osd.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstring>

namespace {

// libretro ids used below.
constexpr unsigned kB = 0, kSelect = 2, kStart = 3, kUp = 4, kDown = 5, kLeft = 6, kRight = 7, kA = 8, kL2 = 12;

// Indexed by SDL scancode. Hold rewrites the whole table, so it describes exactly the keys held at
// that moment.
bool g_keys[SDL_SCANCODE_COUNT];

// With RETRO_DEVICE_ID_JOYPAD_MASK as the id, the answer is one bit per button id instead of 0 or
// 1.
int16_t Joy(unsigned port, unsigned id) { return CB_InputState(port, RETRO_DEVICE_JOYPAD, 0, id); }
// index 0 is the left stick and 1 the right; id 0 is X and 1 is Y.
int16_t Axis(unsigned port, unsigned index, unsigned id) { return CB_InputState(port, RETRO_DEVICE_ANALOG, index, id); }
// The id is a libretro key code (ASCII for letters and digits), not an SDL scancode as Hold takes.
int16_t Key(unsigned id) { return CB_InputState(0, RETRO_DEVICE_KEYBOARD, 0, id); }
int16_t Mouse(unsigned id) { return CB_InputState(0, RETRO_DEVICE_MOUSE, 0, id); }

// Replaces the set of held keys rather than adding to it, so Hold({}) releases everything. Joypad
// and mouse answers follow after the next PollLocalInput; the keyboard device shows the change
// without a poll.
void Hold(std::initializer_list<SDL_Scancode> keys) {
  memset(g_keys, 0, sizeof g_keys);
  for (SDL_Scancode k : keys) g_keys[k] = true;
  InputMapSetKeyboardStateForTest(g_keys, SDL_SCANCODE_COUNT);
}

// Stands in for a real controller. Slot 0 feeds port 0 and slot 1 feeds port 1; the joypad answers
// change at the next poll.
void Pad(int slot, const _XINPUT_STATE& state) { GamepadSetProbeState(&state, slot); }

// Values are raw pad units, -32768 to 32767, with positive Y meaning up. The core side has Y the
// other way round, so the expected values in the tables change sign.
_XINPUT_STATE Stick(int16_t lx, int16_t ly, int16_t rx = 0, int16_t ry = 0) {
  _XINPUT_STATE s = {};
  s.sThumbLX = lx;
  s.sThumbLY = ly;
  s.sThumbRX = rx;
  s.sThumbRY = ry;
  return s;
}

// bits use the pad's own button layout, not libretro ids: 0x1000 reaches the core as B (id 0)
// through the default bindings. Triggers run from 0 to 255.
_XINPUT_STATE Buttons(uint16_t bits, uint8_t lt = 0, uint8_t rt = 0) {
  _XINPUT_STATE s = {};
  s.wButtons = bits;
  s.bLeftTrigger = lt;
  s.bRightTrigger = rt;
  return s;
}

// Each test starts with the menu hidden, default bindings and settings, no
// key, no pad, no injection and a SNES-like core path.
class InputTest : public ::testing::Test {
 protected:
  // Input state is global and outlives a test, so every source is put back here. The order at the
  // end matters: the menu must be hidden before the last poll, because a poll under the menu
  // leaves mouse movement waiting.
  void SetUp() override {
    MenuResetForTest();
    InputBindResetDefaults();
    CoreInputClearInjection();
    Hold({});
    InputMapSetKeyboardStateForTest(g_keys, SDL_SCANCODE_COUNT);
    GamepadSetProbeState(nullptr, 0);
    // The path decides how bindings act: digital or analog core, and the MSX key rule. Tests
    // change it in place and then poll again.
    s_loaded_core_path = "cores/snes.dll";
    keyboard_bridge_active.store(false);
    s_keypad_arrow_bridge = false;
    s_np_frame_ready = false;
    OsdDisable();
    // This releases the mouse buttons but cannot cancel movement, since movement adds up between
    // polls. The poll below uses up what an earlier test left behind.
    CoreSetHostMouse(0, 0, 0);
    PollLocalInput();
  }
  void TearDown() override {
    OsdEnable();
    GamepadSetProbeState(nullptr, 0);
    // Withdraws the test's key table, so later tests do not see the keys held here.
    InputMapSetKeyboardStateForTest(nullptr, 0);
    CoreInputClearInjection();
    s_loaded_core_path.clear();
    keyboard_bridge_active.store(false);
    s_keypad_arrow_bridge = false;
    s_np_frame_ready = false;
    MenuResetForTest();
  }
  // Dead zone index (0..3 = 5..20 %) and pad as mouse through the settings file.
  void Settings(int deadzone, bool pad_mouse) {
    // The value goes through the real settings file, which stores an index and not a percentage:
    // index 3 becomes 5 + 5 * 3 = 20 %.
    TestWriteFile("Config/quindral.cfg", "# Quindral - Configuration\ndeadzone=" + std::to_string(deadzone) +
                                             "\npad_mouse=" + std::to_string(pad_mouse ? 1 : 0) + "\n");
    MenuLoadSettings();
    // The case tables are written against the default bindings, so these are put back after the
    // load.
    InputBindResetDefaults();
    ASSERT_EQ(MenuGetDeadzone(), 5 + 5 * deadzone);
    ASSERT_EQ(MenuGetPadAsMouse(), pad_mouse);
  }
};

// Each row holds one key and checks both what it must press and what it must leave alone, because
// the same arrow key acts differently on digital and analog cores.
TEST_F(InputTest, KeyboardBindingsPressJoypadButtonsOnPortZero) {
  struct Case {
    SDL_Scancode key;
    const char* core;
    int pressed;      // libretro id expected pressed, -1 none
    int not_pressed;  // libretro id expected released, -1 none
    int axis_slot;    // left-stick slot moved to +-32767, -1 none
  };
  const Case cases[] = {
      {SDL_SCANCODE_Z, "cores/snes.dll", kB, -1, -1},
      {SDL_SCANCODE_X, "cores/snes.dll", kA, -1, -1},
      {SDL_SCANCODE_RETURN, "cores/snes.dll", kStart, -1, -1},
      {SDL_SCANCODE_SPACE, "cores/snes.dll", kSelect, -1, -1},
      // Up is bound to the d-pad and to the left stick: on a digital core both
      // react, on an analog core only the stick.
      {SDL_SCANCODE_UP, "cores/snes.dll", kUp, -1, 1},
      {SDL_SCANCODE_UP, "cores/n64_parallel.dll", -1, kUp, 1},
      {SDL_SCANCODE_LEFT, "cores/PSX_hw.dll", -1, kLeft, 0},
  };
  for (const Case& c : cases) {
    s_loaded_core_path = c.core;
    Hold({c.key});
    PollLocalInput();
    if (c.pressed >= 0) EXPECT_EQ(Joy(0, c.pressed), 1) << c.core << " key " << c.key;
    if (c.not_pressed >= 0) EXPECT_EQ(Joy(0, c.not_pressed), 0) << c.core << " key " << c.key;
    if (c.axis_slot >= 0) {
      // Rows of the binding table, not libretro ids. Taking the sign from the row keeps the
      // expectation in step with the binding; a key has no travel, so it gives full deflection,
      // 32767 either way.
      int row = c.axis_slot == 1 ? 16 : 18;  // left stick up / left
      EXPECT_EQ(Axis(0, 0, c.axis_slot), InputBindAnalogSign(row) * 32767) << c.core << " key " << c.key;
    }
    // A row without an expected button has -1 here, which is no valid id, so button 0 is asked for
    // instead.
    EXPECT_EQ(Joy(1, c.pressed >= 0 ? c.pressed : 0), 0) << "the keyboard feeds port 0 only";
  }
  Hold({SDL_SCANCODE_Z, SDL_SCANCODE_RETURN});
  s_loaded_core_path = "cores/snes.dll";
  PollLocalInput();
  // The whole mask is compared, so an extra button would fail too: B is bit 0 and Start bit 3,
  // giving 1 + 8 = 9.
  EXPECT_EQ(Joy(0, RETRO_DEVICE_ID_JOYPAD_MASK), (1 << kB) | (1 << kStart));
}

TEST_F(InputTest, PadButtonsTriggersSticksAndDeadZone) {
  struct Case {
    const char* what;
    int deadzone;  // settings index
    const char* core;
    _XINPUT_STATE pad;
    int pressed;      // -1 none
    int not_pressed;  // -1 none
    int axis_slot;    // -1 none
    int axis_value;
  };
  // The dead zone is a share of 32767: 10 % is about 3276, so 3276 reads as 0 while 3277 passes
  // through unscaled; 20 % is about 6553 and swallows 3277. Stick down at -32768 would become
  // 32768 when the sign flips, which does not fit 16 bits, so 32767 is expected. The right stick
  // moves its axes but presses no direction.
  const Case cases[] = {
      {"A bit gives the bound B", 1, "cores/snes.dll", Buttons(0x1000), kB, -1, -1, 0},
      {"left trigger at 50 presses nothing", 1, "cores/snes.dll", Buttons(0, 50), -1, kL2, -1, 0},
      {"left trigger at 51 presses L2", 1, "cores/snes.dll", Buttons(0, 51), kL2, -1, -1, 0},
      {"full right on a digital core", 1, "cores/snes.dll", Stick(32767, 0), kRight, -1, 0, 32767},
      {"full right on an analog core", 1, "cores/psx.dll", Stick(32767, 0), -1, kRight, 0, 32767},
      {"full left", 1, "cores/snes.dll", Stick(-32768, 0), kLeft, -1, 0, -32768},
      {"3276 inside a 10% dead zone", 1, "cores/snes.dll", Stick(3276, 0), -1, kRight, 0, 0},
      {"3277 beyond a 10% dead zone", 1, "cores/snes.dll", Stick(3277, 0), kRight, -1, 0, 3277},
      {"3277 inside a 20% dead zone", 3, "cores/snes.dll", Stick(3277, 0), -1, kRight, 0, 0},
      {"stick up is negative Y", 1, "cores/snes.dll", Stick(0, 20000), kUp, -1, 1, -20000},
      {"stick fully down", 1, "cores/snes.dll", Stick(0, -32768), kDown, -1, 1, 32767},
      {"right stick X", 1, "cores/snes.dll", Stick(0, 0, -20000, 0), -1, kLeft, 2, -20000},
      {"right stick Y", 1, "cores/snes.dll", Stick(0, 0, 0, 20000), -1, kUp, 3, -20000},
  };
  for (const Case& c : cases) {
    // Reloaded for every row because the dead zone differs between rows.
    Settings(c.deadzone, false);
    s_loaded_core_path = c.core;
    Pad(0, c.pad);
    PollLocalInput();
    if (c.pressed >= 0) EXPECT_EQ(Joy(0, c.pressed), 1) << c.what;
    if (c.not_pressed >= 0) EXPECT_EQ(Joy(0, c.not_pressed), 0) << c.what;
    // Slots count left X, left Y, right X, right Y: slot 3 gives index 3 / 2 = 1 and id 3 % 2 = 1,
    // the right stick's Y.
    if (c.axis_slot >= 0) EXPECT_EQ(Axis(0, c.axis_slot / 2, c.axis_slot % 2), c.axis_value) << c.what;
  }
}

TEST_F(InputTest, SecondPadFeedsSecondPort) {
  Pad(1, Buttons(0x1000));
  PollLocalInput();
  EXPECT_EQ(Joy(1, kB), 1);
  EXPECT_EQ(Joy(0, kB), 0);
}

TEST_F(InputTest, KeyboardDeviceRules) {
  struct Case {
    const char* what;
    std::initializer_list<SDL_Scancode> held;
    bool arrow_bridge;
    unsigned id;
    int16_t expected;
  };
  // Codes 8 to 312 are accepted, and 7 and 313 mark the edges. The arrow bridge works in both
  // directions, and a keypad diagonal needs both of its arrows: 257 answers to Down with Left, not
  // to Down alone.
  const Case cases[] = {
      {"letter a", {SDL_SCANCODE_A}, false, 'a', 1},
      {"letter a released", {}, false, 'a', 0},
      {"digit 5", {SDL_SCANCODE_5}, false, '5', 1},
      {"Escape never", {SDL_SCANCODE_ESCAPE}, false, 27, 0},
      {"F12 never", {SDL_SCANCODE_F12}, false, 293, 0},
      {"F1", {SDL_SCANCODE_F1}, false, 282, 1},
      {"Backspace", {SDL_SCANCODE_BACKSPACE}, false, 8, 1},
      {"keypad 7", {SDL_SCANCODE_KP_7}, false, 263, 1},
      {"left Shift as left Shift", {SDL_SCANCODE_LSHIFT}, false, 304, 1},
      {"right Shift answers for any Shift", {SDL_SCANCODE_LSHIFT}, false, 303, 1},
      {"Down", {SDL_SCANCODE_DOWN}, false, 274, 1},
      {"keypad 2 without the arrow bridge", {SDL_SCANCODE_DOWN}, false, 258, 0},
      {"keypad 2 with the arrow bridge", {SDL_SCANCODE_DOWN}, true, 258, 1},
      {"Down from keypad 2 with the arrow bridge", {SDL_SCANCODE_KP_2}, true, 274, 1},
      {"keypad 1 from Down and Left", {SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT}, true, 257, 1},
      {"keypad 1 from Down alone", {SDL_SCANCODE_DOWN}, true, 257, 0},
      {"code below 8", {SDL_SCANCODE_A}, false, 7, 0},
      {"code above 312", {SDL_SCANCODE_A}, false, 313, 0},
  };
  for (const Case& c : cases) {
    s_keypad_arrow_bridge = c.arrow_bridge;
    Hold(c.held);
    // No poll comes between Hold and this read, so the keyboard device must answer from the
    // current key table.
    EXPECT_EQ(Key(c.id), c.expected) << c.what;
    EXPECT_EQ(CB_InputState(1, RETRO_DEVICE_KEYBOARD, 0, c.id), 0) << c.what << ": only port 0 has a keyboard";
  }
}

TEST_F(InputTest, KeyboardBridgeLetsThePadPressComputerKeys) {
  struct Case {
    uint16_t pad_bits;
    unsigned key;
  };
  // Default pad bindings: 0x1000 -> B, 0x2000 -> A, 0x0010 -> Start,
  // 0x0020 -> Select, 0x4000 -> Y, 0x0001 -> up.
  const Case cases[] = {{0x1000, 32}, {0x2000, 32}, {0x0010, 13}, {0x0020, 282}, {0x4000, 109}, {0x0001, 273}};
  for (const Case& c : cases) {
    Pad(0, Buttons(c.pad_bits));
    PollLocalInput();
    // The flag is switched after the poll and no new poll follows, so the bridge must be looked up
    // when the key is read.
    keyboard_bridge_active.store(false);
    EXPECT_EQ(Key(c.key), 0) << "no bridge, key " << c.key;
    keyboard_bridge_active.store(true);
    EXPECT_EQ(Key(c.key), 1) << "bridge, key " << c.key;
  }
  // The game's flags set the bridge both ways: a computer system turns it on, and the next game
  // must turn it off again.
  CoreInputSetGameFlags("C64");
  EXPECT_TRUE(keyboard_bridge_active.load());
  CoreInputSetGameFlags("snes");
  EXPECT_FALSE(keyboard_bridge_active.load());
}

TEST_F(InputTest, MsxSpacePressesAAndB) {
  s_loaded_core_path = "cores/msx.dll";
  // Space is bound to Select by default; on an MSX core it must press A and B as well.
  Hold({SDL_SCANCODE_SPACE});
  PollLocalInput();
  EXPECT_EQ(Joy(0, kA), 1);
  EXPECT_EQ(Joy(0, kB), 1);
  s_loaded_core_path = "cores/snes.dll";
  // Space is still held. Only the core path has changed, so the poll must look at the path again
  // each time.
  PollLocalInput();
  EXPECT_EQ(Joy(0, kA), 0);
  // The MSX keys test the path as written: upper-case "MSX" is another core.
  s_loaded_core_path = "cores/MSX.dll";
  PollLocalInput();
  EXPECT_EQ(Joy(0, kA), 0) << "the msx test is case-sensitive";
  EXPECT_EQ(Joy(0, kB), 0);
}

TEST_F(InputTest, HostMouseIsConsumedByEachPoll) {
  CoreSetHostMouse(5, -3, 2);
  // Movement adds up while buttons are replaced: X becomes 5 + 1 = 6 and Y stays -3. The button
  // bits 6 are right (2) plus middle (4), so left (1) is up.
  CoreSetHostMouse(1, 0, 6);
  PollLocalInput();
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), 6);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_Y), -3);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_LEFT), 0);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_RIGHT), 1);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_MIDDLE), 1);
  EXPECT_EQ(CB_InputState(3, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X), 6) << "every port sees the one mouse";
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_WHEELUP), 0);
  PollLocalInput();
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), 0) << "a second poll sees no movement";
  // Movement is used up by a poll, but a button stays down until the host reports otherwise.
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_RIGHT), 1);
}

TEST_F(InputTest, PadAsMouseMovesAndClicks) {
  struct Case {
    const char* what;
    _XINPUT_STATE pad;
    std::initializer_list<SDL_Scancode> keys;
    int dx, dy, buttons;
  };
  // Speeds are per poll: 3 for the d-pad, 6 for the arrow keys, 1 to 12 for a stick. The half-way
  // row lies (18022 - 3276) / (32767 - 3276), about 0.5, beyond the dead zone yet expects 4, so
  // speed grows slowly at first and is not proportional to travel.
  const Case cases[] = {
      {"left stick full right", Stick(32767, 0), {}, 12, 0, 0},
      {"left stick full up", Stick(0, 32767), {}, 0, -12, 0},
      {"right stick full left", Stick(0, 0, -32768, 0), {}, -12, 0, 0},
      {"stick just past the dead zone", Stick(3277, 0), {}, 1, 0, 0},
      {"stick half way", Stick(0, -18022), {}, 0, 4, 0},
      {"d-pad right and down", Buttons(0x0008 | 0x0002), {}, 3, 3, 0},
      {"A clicks left", Buttons(0x1000), {}, 0, 0, 1},
      {"left trigger clicks right", Buttons(0, 255), {}, 0, 0, 2},
      {"arrow keys", Buttons(0), {SDL_SCANCODE_LEFT, SDL_SCANCODE_UP}, -6, -6, 0},
      {"Space clicks left", Buttons(0), {SDL_SCANCODE_SPACE}, 0, 0, 1},
  };
  Settings(1, true);
  for (const Case& c : cases) {
    // Pad and keys are both replaced in every row, so nothing held in one row moves the mouse in
    // the next.
    Pad(0, c.pad);
    Hold(c.keys);
    PollLocalInput();
    EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), c.dx) << c.what;
    EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_Y), c.dy) << c.what;
    // Packed as in CoreSetHostMouse: bit 0 is left and bit 1 is right.
    int buttons = (Mouse(RETRO_DEVICE_ID_MOUSE_LEFT) ? 1 : 0) | (Mouse(RETRO_DEVICE_ID_MOUSE_RIGHT) ? 2 : 0);
    EXPECT_EQ(buttons, c.buttons) << c.what;
  }
  // Off, the same inputs leave the mouse alone.
  Settings(1, false);
  Pad(0, Buttons(0x1000));
  Hold({SDL_SCANCODE_LEFT, SDL_SCANCODE_SPACE});
  PollLocalInput();
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), 0);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_LEFT), 0);
}

TEST_F(InputTest, MenuShownLetsOnlyInjectedInputThrough) {
  // Injected input belongs to no local device, so the menu must not cut it off. Ports 2 and 1 are
  // used to keep it apart from the pad and keyboard on port 0.
  CoreSetButtonState(2, kStart, true);
  CoreSetAnalogState(1, 1, 0, -1234);
  Pad(0, Buttons(0x1000));
  Hold({SDL_SCANCODE_X, SDL_SCANCODE_A});
  CoreSetHostMouse(7, 7, 1);
  OsdEnable();
  PollLocalInput();
  EXPECT_EQ(Joy(2, kStart), 1);
  EXPECT_EQ(Axis(1, 1, 0), -1234);
  EXPECT_EQ(Joy(0, kB), 0) << "the pad reached the core under the menu";
  EXPECT_EQ(Joy(0, kA), 0) << "the keyboard reached the core under the menu";
  EXPECT_EQ(Key('a'), 0);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_LEFT), 0);
  OsdDisable();
  // Nothing was pressed again: pad and keys are still held from before the menu, and must reach
  // the core once it is hidden.
  PollLocalInput();
  EXPECT_EQ(Joy(0, kB), 1);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), 7) << "movement made under the menu waits for the next poll";
  // Injection is a held state, not a pulse: it lasts over polls until it is released here.
  CoreSetButtonState(2, kStart, false);
  PollLocalInput();
  EXPECT_EQ(Joy(2, kStart), 0);
}

TEST_F(InputTest, PointerMapsThePictureAndLetsGoInTheBorder) {
  // A 400 x 200 picture at (200, 100) of an 800 x 400 window.
  g_vp_x.store(200);
  g_vp_y.store(100);
  g_vp_w.store(400);
  g_vp_h.store(200);
  g_vp_dest_w.store(800);
  g_vp_dest_h.store(400);
  auto px = [] { return CB_InputState(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_X); };
  auto py = [] { return CB_InputState(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_Y); };
  auto down = [] { return CB_InputState(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_PRESSED); };
  // Positions are fractions of the window, not of the picture. 0.5 * 800 = 400 lies 200 into the
  // 400 wide picture, its middle, and reads 0; 0.25 gives 200, the left edge, and 0.75 gives 600,
  // the right edge.
  CoreSetPointer(0.5, 0.5, true);
  EXPECT_EQ(px(), 0);
  EXPECT_EQ(py(), 0);
  EXPECT_EQ(down(), 1);
  EXPECT_EQ(CB_InputState(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_COUNT), 1);
  CoreSetPointer(0.25, 0.25, false);
  EXPECT_EQ(px(), -32767);
  EXPECT_EQ(py(), -32767);
  EXPECT_EQ(down(), 0);
  CoreSetPointer(0.75, 0.75, true);
  EXPECT_EQ(px(), 32767);
  EXPECT_EQ(py(), 32767);
  CoreSetPointer(0.1, 0.5, true);  // left border
  EXPECT_EQ(down(), 0);
  // 0.1 * 800 = 80 lies left of the picture, which begins at 200. The press is dropped, and X
  // keeps the 32767 of the previous call.
  EXPECT_EQ(px(), 32767) << "the border must not move the pointer";
  EXPECT_EQ(CB_InputState(1, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_X), 0);
  g_vp_w.store(0);
  CoreSetPointer(0.5, 0.5, true);
  EXPECT_EQ(down(), 0) << "no viewport yet";
}

TEST_F(InputTest, NetInputIsFortyBytesButtonsThenAxes) {
  // 16 buttons and 4 axes of two bytes each: 32 + 8 = 40. Both ends of a netplay session must
  // agree on this layout, so a change here changes the protocol.
  static_assert(sizeof(NetInput) == 40, "40 bytes on the wire");
  EXPECT_EQ(offsetof(NetInput, buttons), 0u);
  EXPECT_EQ(offsetof(NetInput, axes), 32u);
  CoreSetButtonState(0, kStart, true);
  CoreSetButtonState(0, kA, true);
  // Port 1 must not leak into the local frame: B is id 0, and the loop below expects button 0 to
  // be 0.
  CoreSetButtonState(1, kB, true);
  CoreSetAnalogState(0, 0, 0, 1000);
  CoreSetAnalogState(0, 0, 1, -2000);
  CoreSetAnalogState(0, 1, 0, 3000);
  CoreSetAnalogState(0, 1, 1, -4000);
  PollLocalInput();
  NetInput local;
  // A non-zero fill makes a forgotten field visible: it would read 0x5555 instead of 0.
  memset(&local, 0x55, sizeof local);
  CoreFillLocalNetInput(&local);
  unsigned char bytes[40];
  memcpy(bytes, &local, sizeof bytes);
  for (int id = 0; id < 16; ++id) {
    // Put together byte by byte, low byte first, so the test fixes the byte order and not just the
    // field values.
    int16_t v = (int16_t)(bytes[2 * id] | bytes[2 * id + 1] << 8);
    EXPECT_EQ(v, (id == kStart || id == kA) ? 1 : 0) << "button " << id;
  }
  const int16_t axes[4] = {1000, -2000, 3000, -4000};
  for (int a = 0; a < 4; ++a) {
    int16_t v = (int16_t)(bytes[32 + 2 * a] | bytes[33 + 2 * a] << 8);
    EXPECT_EQ(v, axes[a]) << "axis " << a;
  }
}

TEST_F(InputTest, NetplayFrameReplacesPortsZeroAndOne) {
  // This local input on port 2, the keyboard, the mouse and the pointer must all vanish while a
  // netplay frame is in force; otherwise the two machines would feed their cores different input.
  CoreSetButtonState(2, kStart, true);
  Hold({SDL_SCANCODE_A});
  CoreSetHostMouse(4, 4, 1);
  CoreSetPointer(0.5, 0.5, true);
  NetInput host = {}, client = {};
  host.buttons[kUp] = 1;
  host.axes[0] = 111;
  client.buttons[kA] = 1;
  client.axes[3] = -222;
  s_np_port1 = host;
  s_np_port2 = client;
  s_np_frame_ready = true;
  // The core's own poll callback is used here instead of PollLocalInput, since it is the one that
  // takes the netplay frame when the ready flag is set.
  CB_InputPoll();
  EXPECT_EQ(Joy(0, kUp), 1);
  EXPECT_EQ(Joy(0, kA), 0);
  EXPECT_EQ(Axis(0, 0, 0), 111);
  EXPECT_EQ(Joy(1, kA), 1);
  // The axes are in the same order as in NetInput: axes[3] is index 1, id 1, the right stick's Y.
  EXPECT_EQ(Axis(1, 1, 1), -222);
  EXPECT_EQ(Joy(1, RETRO_DEVICE_ID_JOYPAD_MASK), 1 << kA);
  EXPECT_EQ(Joy(2, kStart), 0) << "ports 2 and 3 are empty in a netplay frame";
  EXPECT_EQ(Key('a'), 0);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_X), 0);
  EXPECT_EQ(Mouse(RETRO_DEVICE_ID_MOUSE_LEFT), 0);
  EXPECT_EQ(CB_InputState(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_PRESSED), 0);
  s_np_frame_ready = false;
}

TEST_F(InputTest, InjectedButtonsOutOfRangeAreIgnored) {
  // Valid are ports 0 to 3, buttons 0 to 15 and sticks 0 and 1; each call here steps just outside
  // one of these limits.
  CoreSetButtonState(4, 0, true);
  CoreSetButtonState(0, 16, true);
  CoreSetButtonState(-1, 0, true);
  CoreSetAnalogState(0, 2, 0, 500);
  PollLocalInput();
  // All four ports are read, so a write past the end of one port's buttons that lands in the next
  // would show as well.
  for (unsigned port = 0; port < 4; ++port) EXPECT_EQ(Joy(port, RETRO_DEVICE_ID_JOYPAD_MASK), 0) << port;
  EXPECT_EQ(Axis(0, 2, 0), 0);
}

TEST_F(InputTest, ButtonLabelsComeFromTheCoreDescriptors) {
  CoreClearInputDescriptors();
  EXPECT_EQ(CoreGetButtonLabel(0), nullptr);
  const retro_input_descriptor desc[] = {
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Jump"},
      {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Camera"},
      {0, 0, 0, 0, nullptr},
  };
  // The callback takes a plain void pointer for every command, hence the cast. The entry with a
  // null description ends the list.
  CB_Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, (void*)desc);
  ASSERT_NE(CoreGetButtonLabel(kA), nullptr);
  EXPECT_STREQ(CoreGetButtonLabel(kA), "Jump");
  EXPECT_EQ(CoreGetButtonLabel(kB), nullptr) << "an empty label is none";
  EXPECT_EQ(CoreGetButtonLabel(16), nullptr);
  EXPECT_STREQ(CoreGetAxisLabel(1, 1), "Camera");
  EXPECT_EQ(CoreGetAxisLabel(0, 0), nullptr);
  EXPECT_EQ(CoreGetAxisLabel(2, 0), nullptr);
  // Labels are global and would otherwise stay for the next test.
  CoreClearInputDescriptors();
}

// The whole road: bindings and an injected button reach the test core's
// retro_input_state on the core thread, as its system RAM shows.
class InputCoreTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    InputBindResetDefaults();
    CoreInputClearInjection();
    Hold({});
    InputMapSetKeyboardStateForTest(g_keys, SDL_SCANCODE_COUNT);
    OsdDisable();
  }
  void TearDown() override {
    CoreHostTest::TearDown();
    OsdEnable();
    GamepadSetProbeState(nullptr, 0);
    InputMapSetKeyboardStateForTest(nullptr, 0);
    CoreInputClearInjection();
  }
};

// The test core stores each port's button mask in its RAM from byte 8, two bytes per port with the
// low byte first: port 0 at 8 and 9, port 1 at 10 and 11, hence the check for 12. Without a RAM
// copy the answer is 0xFFFF, which matches none of the awaited masks, so a wait simply goes on.
uint16_t CorePad(int port) {
  std::vector<unsigned char> ram = CoreRamCopy();
  if (ram.size() < 12) return 0xFFFF;
  return (uint16_t)(ram[8 + 2 * port] | ram[9 + 2 * port] << 8);
}

TEST_F(InputCoreTest, KeysPadsAndInjectionReachTheCore) {
  // The hook copies the RAM on the core thread, and CorePad reads that copy, so the test thread
  // does not touch memory the running core is writing.
  CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  StartGame();
  Hold({SDL_SCANCODE_Z});
  // The core polls on its own thread, so the result is awaited, not read at once. Equality with
  // the whole mask also rules out stray buttons.
  ASSERT_TRUE(WaitUntil([] { return CorePad(0) == (1u << kB); }, 30000)) << CorePad(0);
  Hold({});
  Pad(1, Buttons(0x0010));
  // Waiting for port 0 to return to 0 as well shows that the key release arrived and that the
  // second pad does not feed the first port.
  ASSERT_TRUE(WaitUntil([] { return CorePad(1) == (1u << kStart) && CorePad(0) == 0; }, 30000)) << CorePad(1);
  GamepadSetProbeState(nullptr, 0);
  CoreSetButtonState(0, kRight, true);
  ASSERT_TRUE(WaitUntil([] { return CorePad(0) == (1u << kRight); }, 30000)) << CorePad(0);
  CoreSetButtonState(0, kRight, false);
  ASSERT_TRUE(WaitUntil([] { return CorePad(0) == 0; }, 30000)) << CorePad(0);
}

}  // namespace
