// Input delivery to the loaded core: one snapshot of four ports per poll from
// the bindings, the gamepads and injected inputs, the core's mouse, pointer
// and keyboard, and netplay's agreed inputs in place of ports 0 and 1. The
// poll and the state callback run on the core thread; the setters run on the
// main thread or a test thread and only store atomics.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "social/netplay.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// PollLocalInput passes gamepad slot numbers on as port numbers without a check, so kGamepadSlots
// must not exceed this.
constexpr int kPorts = 4;
// Sixteen buttons fill the 16-bit joypad mask exactly; another button would no longer fit in the
// int16_t answer.
constexpr int kButtons = 16;
constexpr int kAxes = 4;

// libretro joypad ids.
constexpr int kIdB = 0, kIdY = 1, kIdSelect = 2, kIdStart = 3, kIdUp = 4, kIdDown = 5, kIdLeft = 6, kIdRight = 7,
              kIdA = 8, kIdX = 9;

// The snapshot is written by the poll; the injection setters also write a
// button or axis into it at once outside netplay, hence relaxed atomics.
std::atomic<int16_t> joypad_buttons[kPorts][kButtons];
std::atomic<int16_t> analog_sticks[kPorts][kAxes];  // LX, LY, RX, RY; Y positive down

// Injected by tests and the netplay self-test; non-zero = pressed / use value.
std::atomic<int16_t> s_injected_buttons[kPorts][kButtons];
// Zero means "not injected", so a test cannot hold a stick at centre against a real one:
// LocalState then falls back to the snapshot.
std::atomic<int16_t> s_injected_analog[kPorts][kAxes];

// Host mouse from the main loop, and the movement the poll hands the core.
std::atomic<int32_t> s_host_mouse_dx{0};
std::atomic<int32_t> s_host_mouse_dy{0};
// Latest button state, replaced on each call, while the two movement counters above add up until a
// poll takes them.
std::atomic<int32_t> s_host_mouse_btns{0};
std::atomic<int32_t> g_mouse_rel_x{0};
std::atomic<int32_t> g_mouse_rel_y{0};
std::atomic<int32_t> g_mouse_buttons{0};
// Pointer: X in the high 16 bits, Y in the low 16 bits.
std::atomic<int32_t> g_pointer_xy{0};
std::atomic<int32_t> g_pointer_down{0};

// Cores whose games read the sticks themselves: a stick there must not also
// press the d-pad.
const char* const kAnalogCoreNames[] = {"n64", "psx", "ps2", "saturn", "dreamcast", "gamecube", "psp", "3ds"};

// libretro key code -> Windows virtual key.
struct KeyPair {
  int retro;
  int vk;
};
// Letters and digits are absent because KeyboardState converts them by arithmetic. Several retro
// codes may share one virtual key: both 13 and 271 give 13.
static const KeyPair kKeyTable[] = {
    {8, 8},     {9, 9},     {12, 12},   {13, 13},   {19, 19},   {27, 27},   {32, 32},   {39, 222},  {44, 188},
    {45, 189},  {46, 190},  {47, 191},  {59, 186},  {61, 187},  {91, 219},  {92, 220},  {93, 221},  {96, 192},
    {127, 46},  {256, 96},  {257, 97},  {258, 98},  {259, 99},  {260, 100}, {261, 101}, {262, 102}, {263, 103},
    {264, 104}, {265, 105}, {266, 110}, {267, 111}, {268, 106}, {269, 109}, {270, 107}, {271, 13},  {273, 38},
    {274, 40},  {275, 39},  {276, 37},  {277, 45},  {278, 36},  {279, 35},  {280, 33},  {281, 34},  {282, 112},
    {283, 113}, {284, 114}, {285, 115}, {286, 116}, {287, 117}, {288, 118}, {289, 119}, {290, 120}, {291, 121},
    {292, 122}, {293, 123}, {300, 144}, {301, 20},  {302, 145}, {303, 161}, {304, 160}, {305, 163}, {306, 162},
    {307, 165}, {308, 164}, {311, 91},  {312, 92},
};
static_assert(sizeof(kKeyTable) / sizeof(kKeyTable[0]) == 67, "67 key pairs");

// Returns 0 for a code outside the table, which KeyboardState takes as "no host key".
int TranslateKey(int retro) {
  for (const KeyPair& p : kKeyTable) {
    if (p.retro == retro) return p.vk;
  }
  return 0;
}

// Bit 15 alone says that the key is down now; the other bits of the state are ignored.
bool Held(int vk) { return (ProbeAwareKeyState(vk) & 0x8000) != 0; }

// Widens to int before negating, so -32768 gives 32768 instead of overflowing 16 bits.
int Magnitude(int16_t v) { return v < 0 ? -(int)v : (int)v; }

// The negative of -32768 does not fit in an int16_t, so that one value becomes 32767.
int16_t NegateAxis(int16_t v) { return v == -32768 ? (int16_t)32767 : (int16_t)-v; }

int16_t ClampAxis(int v) { return (int16_t)(v < -32767 ? -32767 : (v > 32767 ? 32767 : v)); }

// Fast mouse movement saturates here: 40000 becomes 32767, where a plain cast would wrap it to
// -25536 and reverse the direction.
int16_t ClampToInt16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// An id outside 0 to 15 is dropped, but the port is not checked and must be valid. This can press
// a button and never release one; releases come from the clearing at the start of each poll.
void SetButton(int port, int id) {
  if (id >= 0 && id < kButtons) joypad_buttons[port][id].store(1, std::memory_order_relaxed);
}

// Adds a full deflection to the axis instead of replacing it, so opposite bindings held together
// cancel: -32767 + 32767 = 0. Two bindings in the same direction sum to 65534 and are clamped to
// 32767.
void AddAxis(int port, int row) {
  int slot = InputBindAnalogStick(row) * 2 + InputBindAnalogAxis(row);
  if (slot < 0 || slot >= kAxes) return;
  int v = analog_sticks[port][slot].load(std::memory_order_relaxed) + InputBindAnalogSign(row) * 32767;
  analog_sticks[port][slot].store(ClampAxis(v), std::memory_order_relaxed);
}

bool Pressed(int port, int id) { return joypad_buttons[port][id].load(std::memory_order_relaxed) != 0; }

// Folds the analogue triggers into the button mask so that a binding can name a trigger like any
// button. A trigger value of 50 is still released, 51 is pressed.
int PadBits(const _XINPUT_STATE& pad) {
  int bits = pad.wButtons;
  if (pad.bLeftTrigger > 50) bits |= XINPUT_GAMEPAD_LEFT_TRIGGER;
  if (pad.bRightTrigger > 50) bits |= XINPUT_GAMEPAD_RIGHT_TRIGGER;
  return bits;
}

// Rebuilds the whole snapshot from the injected values. It must come first in a poll: the later
// steps add presses and deflections, and without the reset a released button would stay down and
// key deflections would pile up.
void ClearAndMergeInjection() {
  for (int p = 0; p < kPorts; ++p) {
    for (int i = 0; i < kButtons; ++i) {
      int16_t v = s_injected_buttons[p][i].load(std::memory_order_relaxed) != 0 ? 1 : 0;
      joypad_buttons[p][i].store(v, std::memory_order_relaxed);
    }
    for (int a = 0; a < kAxes; ++a) analog_sticks[p][a].store(s_injected_analog[p][a].load(), std::memory_order_relaxed);
  }
}

// Bindings go first and the sticks second, since a stick beyond the dead zone overwrites its axis
// while SetButton presses simply join those already made.
void ApplyGamepad(int port, const _XINPUT_STATE& pad, int dz, bool analog_core) {
  int bits = PadBits(pad);
  for (int row = 0; row < kInputBindCount; ++row) {
    int assigned = InputBindGetPad(row);
    // Zero or a negative value counts as unbound; otherwise one shared bit between the binding and
    // the pad is enough.
    if (assigned <= 0 || (assigned & bits) == 0) continue;
    if (InputBindIsAnalog(row)) {
      AddAxis(port, row);
    } else {
      SetButton(port, InputBindRetroId(row));
    }
  }
  // Sticks beyond the dead zone replace what the bindings gave; inside it
  // the bindings' values stay.
  if (Magnitude(pad.sThumbLX) > dz) {
    // The raw value is stored without rescaling, so with a dead zone of 6553 the axis jumps from
    // the bindings' value straight to 6554.
    analog_sticks[port][0].store(pad.sThumbLX, std::memory_order_relaxed);
    if (!analog_core) {
      if (pad.sThumbLX > dz) SetButton(port, kIdRight);
      if (pad.sThumbLX < -dz) SetButton(port, kIdLeft);
    }
  }
  // The pad record's Y points up, libretro's down.
  if (Magnitude(pad.sThumbLY) > dz) {
    analog_sticks[port][1].store(NegateAxis(pad.sThumbLY), std::memory_order_relaxed);
    if (!analog_core) {
      // Tests the pad's own Y, where positive is up, not the negated value stored above. Both axes
      // are tested separately, so a diagonal presses two directions.
      if (pad.sThumbLY > dz) SetButton(port, kIdUp);
      if (pad.sThumbLY < -dz) SetButton(port, kIdDown);
    }
  }
  if (Magnitude(pad.sThumbRX) > dz) analog_sticks[port][2].store(pad.sThumbRX, std::memory_order_relaxed);
  if (Magnitude(pad.sThumbRY) > dz) analog_sticks[port][3].store(NegateAxis(pad.sThumbRY), std::memory_order_relaxed);
}

// Keys act on port 0 alone and run after the gamepads, so an analogue key adds to the stick: a
// stick at 20000 plus a key to the left gives 20000 - 32767 = -12767.
void ApplyKeyboard(bool analog_core) {
  for (int row = 0; row < kInputBindCount; ++row) {
    int key = InputBindGetKey(row);
    if (key <= 0 || !Held(key)) continue;
    if (InputBindIsAnalog(row)) {
      AddAxis(0, row);
      continue;
    }
    // On an analog core a key that is both a d-pad direction and the same
    // left-stick direction moves only the stick.
    if (analog_core && row < 4 && key == InputBindGetKey(row + 16)) continue;
    SetButton(0, InputBindRetroId(row));
  }
}

// Turns a deflection into 1 to 12 mouse steps per poll on a curve that is gentle near the centre.
// Callers must have checked that the magnitude exceeds dz. Halfway between dead zone and full, t =
// 0.5 gives 2.25 + 1.5 + 0.5 = 4.25, so 4.
int StickSpeed(int16_t value, int dz) {
  float t = (float)(Magnitude(value) - dz) / (float)(32767 - dz);
  if (t > 1.0f) return 12;
  int speed = (int)(9.0f * t * t + 3.0f * t + 0.5f);
  // Just past the dead zone the formula truncates to 0; the minimum of 1 makes the slightest
  // accepted push move the mouse.
  return speed < 1 ? 1 : speed;
}

// Pad 0 and the arrow keys move the core's mouse.
void ApplyPadAsMouse(int dz, int32_t* dx, int32_t* dy, int32_t* buttons) {
  _XINPUT_STATE pad = {};
  if (GamepadGetState(0, &pad)) {
    int bits = PadBits(pad);
    // Both sticks add up, so two at full deflection move 24 steps per poll.
    for (int16_t x : {pad.sThumbLX, pad.sThumbRX}) {
      if (Magnitude(x) > dz) *dx += x < 0 ? -StickSpeed(x, dz) : StickSpeed(x, dz);
    }
    for (int16_t y : {pad.sThumbLY, pad.sThumbRY}) {
      // The pad's Y points up and the mouse's down, hence the opposite sign to the X loop.
      if (Magnitude(y) > dz) *dy += y > 0 ? -StickSpeed(y, dz) : StickSpeed(y, dz);
    }
    if (bits & XINPUT_GAMEPAD_DPAD_LEFT) *dx -= 3;
    if (bits & XINPUT_GAMEPAD_DPAD_RIGHT) *dx += 3;
    if (bits & XINPUT_GAMEPAD_DPAD_UP) *dy -= 3;
    if (bits & XINPUT_GAMEPAD_DPAD_DOWN) *dy += 3;
    *buttons |= InputEmulatedMouseButtons(true, bits, false, false);
  }
  // Virtual keys 37 to 40 are left, up, right and down. They stand outside the pad test so that
  // they work with no pad connected, and opposite keys cancel.
  if (Held(37)) *dx -= 6;
  if (Held(39)) *dx += 6;
  if (Held(38)) *dy -= 6;
  if (Held(40)) *dy += 6;
}

// The keys a computer game expects, answered from port 0 of the snapshot so
// that a gamepad also presses them.
int16_t KeyboardBridge(unsigned id) {
  if (!keyboard_bridge_active.load(std::memory_order_relaxed)) return 0;
  switch (id) {
    case 273: return Pressed(0, kIdUp) ? 1 : 0;
    case 274: return Pressed(0, kIdDown) ? 1 : 0;
    case 275: return Pressed(0, kIdRight) ? 1 : 0;
    case 276: return Pressed(0, kIdLeft) ? 1 : 0;
    // Codes 32, 13, 282 and 109 are Space, Return, F1 and M.
    case 32: return (Pressed(0, kIdB) || Pressed(0, kIdA)) ? 1 : 0;
    case 13: return Pressed(0, kIdStart) ? 1 : 0;
    case 282: return Pressed(0, kIdSelect) ? 1 : 0;
    case 109: return (Pressed(0, kIdY) || Pressed(0, kIdX)) ? 1 : 0;
    default: return 0;
  }
}

// PC-98 and FM Towns games read the keypad for movement: the arrows and the
// keypad directions stand in for each other there.
bool ArrowBridgeHeld(unsigned id) {
  switch (id) {
    case 258: case 274: return Held(40) || Held(98);
    case 260: case 276: return Held(37) || Held(100);
    case 262: case 275: return Held(39) || Held(102);
    case 264: case 273: return Held(38) || Held(104);
    // The keypad corners also answer to two arrows held together: 257, keypad 1, is down plus
    // left.
    case 257: return Held(97) || (Held(40) && Held(37));
    case 259: return Held(99) || (Held(40) && Held(39));
    case 263: return Held(103) || (Held(38) && Held(37));
    case 265: return Held(105) || (Held(38) && Held(39));
    // KeyboardState sends just the keypad digits 1 to 9 and the arrows here, so this is reached
    // for keypad 5 (261).
    default: return Held(TranslateKey((int)id));
  }
}

int16_t KeyboardState(unsigned id) {
  if (OsdIsEnabled()) return 0;
  // The front end keeps Escape and F12 for itself.
  if (id == 27 || id == 293) return 0;
  // Libretro uses lower-case codes for letters and Windows upper-case ones, 32 lower: 97 becomes
  // 65. Digits have the same codes in both.
  if (id >= 97 && id <= 122) return Held((int)id - 32) ? 1 : KeyboardBridge(id);
  if (id >= 48 && id <= 57) return Held((int)id) ? 1 : KeyboardBridge(id);
  if (id < 8 || id > 312) return 0;
  bool keypad_or_arrow = (id >= 257 && id <= 265) || (id >= 273 && id <= 276);
  if (keypad_or_arrow) {
    bool held = s_keypad_arrow_bridge ? ArrowBridgeHeld(id) : Held(TranslateKey((int)id));
    if (held) return 1;
    // Arrows can still be answered by the gamepad through the bridge; keypad codes, all below 273,
    // cannot.
    return (id >= 273) ? KeyboardBridge(id) : 0;
  }
  int vk = TranslateKey((int)id);
  if (vk == 0) return KeyboardBridge(id);
  bool held = Held(vk);
  // If the side-specific key is not reported, the generic Shift, Ctrl or Alt code counts for it,
  // and then both the left and the right key read as held.
  if (!held && (vk == 160 || vk == 161)) held = Held(16);
  if (!held && (vk == 162 || vk == 163)) held = Held(17);
  if (!held && (vk == 164 || vk == 165)) held = Held(18);
  return held ? 1 : KeyboardBridge(id);
}

// Answers from the agreed snapshot alone. Injected values are not consulted, and mouse, keyboard
// and pointer read 0, because they exist on this machine only and would set the two players' cores
// apart.
int16_t NetplayFrameState(unsigned port, unsigned device, unsigned index, unsigned id) {
  if (port >= (unsigned)kPorts) return 0;
  if (device == RETRO_DEVICE_JOYPAD) {
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) {
      int mask = 0;
      for (int i = 0; i < kButtons; ++i) {
        // Bit i stands for button id i: B (0) and A (8) together give 1 + 256 = 257. With button
        // 15 held the int16_t answer is negative, but its bits are intact.
        if (Pressed((int)port, i)) mask |= 1 << i;
      }
      return (int16_t)mask;
    }
    return (id < (unsigned)kButtons && Pressed((int)port, (int)id)) ? 1 : 0;
  }
  if (device == RETRO_DEVICE_ANALOG && index < 2 && id < 2) {
    return analog_sticks[port][index * 2 + id].load(std::memory_order_relaxed);
  }
  return 0;
}

int16_t LocalState(unsigned port, unsigned device, unsigned index, unsigned id) {
  switch (device) {
    case RETRO_DEVICE_JOYPAD: {
      if (port >= (unsigned)kPorts) return 0;
      if (id == RETRO_DEVICE_ID_JOYPAD_MASK) {
        int mask = 0;
        for (int i = 0; i < kButtons; ++i) {
          // Injection is merged here as well as in the poll, so a press counts even when
          // CoreSetButtonState has left the snapshot alone.
          if (Pressed((int)port, i) || s_injected_buttons[port][i].load(std::memory_order_relaxed) != 0) mask |= 1 << i;
        }
        return (int16_t)mask;
      }
      if (id >= (unsigned)kButtons) return 0;
      if (Pressed((int)port, (int)id)) return 1;
      return s_injected_buttons[port][id].load(std::memory_order_relaxed) != 0 ? 1 : 0;
    }
    case RETRO_DEVICE_MOUSE: {
      if (port >= (unsigned)kPorts || OsdIsEnabled()) return 0;
      int32_t buttons = g_mouse_buttons.load(std::memory_order_relaxed);
      switch (id) {
        // Reading does not use the movement up: repeated queries between two polls get the same
        // value, and ports 0 to 3 share the one mouse.
        case RETRO_DEVICE_ID_MOUSE_X: return ClampToInt16(g_mouse_rel_x.load(std::memory_order_relaxed));
        case RETRO_DEVICE_ID_MOUSE_Y: return ClampToInt16(g_mouse_rel_y.load(std::memory_order_relaxed));
        case RETRO_DEVICE_ID_MOUSE_LEFT: return (buttons & 1) ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_RIGHT: return (buttons & 2) ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_MIDDLE: return (buttons & 4) ? 1 : 0;
        default: return 0;
      }
    }
    case RETRO_DEVICE_KEYBOARD:
      return port == 0 ? KeyboardState(id) : 0;
    case RETRO_DEVICE_ANALOG: {
      if (port >= (unsigned)kPorts || index >= 2 || id >= 2) return 0;
      int16_t injected = s_injected_analog[port][index * 2 + id].load(std::memory_order_relaxed);
      // A non-zero injected value replaces the stick and the bindings' deflection altogether.
      if (injected != 0) return injected;
      return analog_sticks[port][index * 2 + id].load(std::memory_order_relaxed);
    }
    case RETRO_DEVICE_POINTER: {
      if (port != 0 || index != 0) return 0;
      int32_t xy = g_pointer_xy.load(std::memory_order_relaxed);
      int32_t down = g_pointer_down.load(std::memory_order_relaxed);
      switch (id) {
        // The shift is done unsigned and the cast back to int16_t restores the sign: a stored
        // 0xFFFF reads as -1.
        case RETRO_DEVICE_ID_POINTER_X: return (int16_t)(uint16_t)((uint32_t)xy >> 16);
        case RETRO_DEVICE_ID_POINTER_Y: return (int16_t)(uint16_t)((uint32_t)xy & 0xFFFFu);
        case RETRO_DEVICE_ID_POINTER_PRESSED: return (int16_t)down;
        case RETRO_DEVICE_ID_POINTER_COUNT: return down ? 1 : 0;
        default: return 0;
      }
    }
    default:
      return 0;
  }
}

void CopyNetInputToPort(const NetInput& in, int port) {
  for (int i = 0; i < kButtons; ++i) joypad_buttons[port][i].store(in.buttons[i], std::memory_order_relaxed);
  for (int a = 0; a < kAxes; ++a) analog_sticks[port][a].store(in.axes[a], std::memory_order_relaxed);
}

void ClearPort(int port) {
  for (int i = 0; i < kButtons; ++i) joypad_buttons[port][i].store(0, std::memory_order_relaxed);
  for (int a = 0; a < kAxes; ++a) analog_sticks[port][a].store(0, std::memory_order_relaxed);
}

}  // namespace

std::atomic<bool> keyboard_bridge_active{false};
std::atomic<bool> game_uses_keyboard{false};

void PollLocalInput() {
  s_probe_polls.fetch_add(1);
  ClearAndMergeInjection();
  // With the menu shown only injected inputs reach the core, and the mouse
  // keeps what the previous poll gave.
  if (OsdIsEnabled()) return;

  // Converts a percentage to stick units: 15 gives 491520 / 100 = 4915.
  int dz = MenuGetDeadzone() * 32768 / 100;
  std::string core_path = s_loaded_core_path;
  for (char& c : core_path) c = (char)std::tolower((unsigned char)c);
  bool analog_core = false;
  for (const char* name : kAnalogCoreNames) analog_core = analog_core || core_path.find(name) != std::string::npos;

  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    _XINPUT_STATE pad = {};
    // A slot without a pad leaves its port with the injected values alone.
    if (GamepadGetState(slot, &pad)) ApplyGamepad(slot, pad, dz, analog_core);
  }
  ApplyKeyboard(analog_core);
  // Unlike the analog-core test, the MSX keys follow the path as written.
  if (s_loaded_core_path.find("msx") != std::string::npos) {
    if (Held(32)) {
      SetButton(0, kIdA);
      SetButton(0, kIdB);
    }
    if (Held(13)) SetButton(0, kIdStart);
  }

  // Taking and zeroing in one step means movement is neither counted twice nor lost: what arrives
  // after the exchange waits for the next poll.
  int32_t dx = s_host_mouse_dx.exchange(0);
  int32_t dy = s_host_mouse_dy.exchange(0);
  int32_t buttons = 0;
  if (s_probe_on.load()) {
    if (Held(1)) buttons |= 1;
    if (Held(2)) buttons |= 2;
  } else {
    buttons = s_host_mouse_btns.load();
  }
  bool pad_as_mouse = MenuGetPadAsMouse();
  if (pad_as_mouse) ApplyPadAsMouse(dz, &dx, &dy, &buttons);
  buttons |= InputEmulatedMouseButtons(pad_as_mouse, 0, Held(32), Held(13));

  // The movement is replaced, not added to, so a poll without movement hands the core 0.
  g_mouse_rel_x.exchange(dx);
  g_mouse_rel_y.exchange(dy);
  g_mouse_buttons.exchange(buttons);
}

void CB_InputPoll() {
  // The local poll runs first even in netplay; run after the copy, it would overwrite the agreed
  // inputs.
  PollLocalInput();
  if (!s_np_frame_ready) return;
  CopyNetInputToPort(s_np_port1, 0);
  CopyNetInputToPort(s_np_port2, 1);
  // Local pads on ports 2 and 3 are unknown to the other player, so the core must not see them.
  ClearPort(2);
  ClearPort(3);
}

int16_t CB_InputState(unsigned port, unsigned device, unsigned index, unsigned id) {
  int16_t answer = s_np_frame_ready ? NetplayFrameState(port, device, index, id) : LocalState(port, device, index, id);
  if (s_probe_on.load(std::memory_order_relaxed)) ProbeRecordQuery(port, device, id, answer);
  return answer;
}

// Reads port 0 of the snapshot, so it yields this machine's input only after PollLocalInput and
// before CB_InputPoll has copied the agreed input over that port.
void CoreFillLocalNetInput(NetInput* out) {
  if (!out) return;
  for (int i = 0; i < kButtons; ++i) out->buttons[i] = joypad_buttons[0][i].load(std::memory_order_relaxed);
  for (int a = 0; a < kAxes; ++a) out->axes[a] = analog_sticks[0][a].load(std::memory_order_relaxed);
}

void CoreInputSetGameFlags(const std::string& system_dir) {
  std::string lower = system_dir;
  for (char& c : lower) c = (char)std::tolower((unsigned char)c);
  // The whole name must match, ignoring case: "MSX" turns the bridge on, "msx2" does not.
  bool bridge = lower == "msx" || lower == "c64" || lower == "zxspectrum" || lower == "dos" || lower == "amiga";
  keyboard_bridge_active.store(bridge);
  game_uses_keyboard.store(SystemIsKeyboardComputer(system_dir.c_str()));
}

// Leaves the snapshot as it is; the released inputs disappear from it at the next poll.
void CoreInputClearInjection() {
  for (int p = 0; p < kPorts; ++p) {
    for (int i = 0; i < kButtons; ++i) s_injected_buttons[p][i].store(0);
    for (int a = 0; a < kAxes; ++a) s_injected_analog[p][a].store(0);
  }
}

void CoreSetHostMouse(int32_t dx, int32_t dy, int32_t buttons) {
  // Movement adds up until the next poll: calls with 3 and 4 deliver 7.
  s_host_mouse_dx.fetch_add(dx);
  s_host_mouse_dy.fetch_add(dy);
  s_host_mouse_btns.store(buttons);
}

void CoreSetPointer(double x, double y, bool pressed) {
  int32_t vx = g_vp_x.load(), vy = g_vp_y.load(), vw = g_vp_w.load(), vh = g_vp_h.load();
  int32_t dw = g_vp_dest_w.load(), dh = g_vp_dest_h.load();
  if (vw > 0 && vh > 0 && dw > 0 && dh > 0) {
    double fx = (x * dw - vx) / vw;
    double fy = (y * dh - vy) / vh;
    if (fx >= 0.0 && fx <= 1.0 && fy >= 0.0 && fy <= 1.0) {
      // Maps 0 to -32767, 0.5 to 0 and 1 to 65534 - 32767 = 32767.
      int px = ClampAxis((int)std::trunc(fx * 65534.0) - 32767);
      int py = ClampAxis((int)std::trunc(fy * 65534.0) - 32767);
      // Packing both halves into one store keeps a reader from pairing a new X with an old Y. The
      // uint16_t cast stops a negative Y from spreading its sign bits over X.
      g_pointer_xy.store((int32_t)(((uint32_t)(uint16_t)px << 16) | (uint32_t)(uint16_t)py));
      g_pointer_down.store(pressed ? 1 : 0);
      return;
    }
  }
  // In a black border (or before any frame was drawn) the pointer lets go
  // where it was.
  g_pointer_down.store(0);
}

void CoreSetButtonState(int port, int id, bool pressed) {
  if (port < 0 || port >= kPorts || id < 0 || id >= kButtons) return;
  s_injected_buttons[port][id].store(pressed ? 1 : 0);
  // Writing the snapshot too makes the change visible before the next poll. In netplay state 3 it
  // must stay as the poll left it.
  if (NetplayGetState() != 3) joypad_buttons[port][id].store(pressed ? 1 : 0, std::memory_order_relaxed);
}

void CoreSetAnalogState(int port, int stick_index, int axis_id, int16_t value) {
  if (port < 0 || port >= kPorts || stick_index < 0 || stick_index > 1 || axis_id < 0 || axis_id > 1) return;
  int slot = stick_index * 2 + axis_id;
  // Storing 0 ends the injection for this axis.
  s_injected_analog[port][slot].store(value);
  if (NetplayGetState() != 3) analog_sticks[port][slot].store(value, std::memory_order_relaxed);
}

// Nothing here resets the flag when a game ends, so it counts only while a core is running.
bool CoreGameUsesKeyboard() { return CoreIsRunning() && game_uses_keyboard.load(); }

// The labels are copied under g_desc_lock into a buffer of the calling thread
// (valid until that thread asks again): the core thread may rewrite them.
const char* CoreGetButtonLabel(int id) {
  thread_local char label[sizeof g_desc_button[0]];
  if (id < 0 || id >= kButtons) return nullptr;
  std::lock_guard<std::mutex> guard(g_desc_lock);
  if (!g_desc_present || g_desc_button[id][0] == '\0') return nullptr;
  memcpy(label, g_desc_button[id], sizeof label);
  return label;
}

const char* CoreGetAxisLabel(int stick_index, int axis_id) {
  // Separate from the button label's buffer, so a caller may hold one of each; a second axis label
  // overwrites the first.
  thread_local char label[sizeof g_desc_axis[0]];
  if (stick_index < 0 || stick_index > 1 || axis_id < 0 || axis_id > 1) return nullptr;
  std::lock_guard<std::mutex> guard(g_desc_lock);
  const char* stored = g_desc_axis[stick_index * 2 + axis_id];
  if (!g_desc_present || stored[0] == '\0') return nullptr;
  memcpy(label, stored, sizeof label);
  return label;
}
