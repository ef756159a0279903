// Gamepad registry: up to four SDL gamepads kept in fixed slots 0..3 and read
// as XInput-style pad records. Device events and shut-down run on the main
// thread; GamepadGetState may be called from any thread (main and core).
#pragma once

#include <cstdint>

union SDL_Event;

// One pad's state in the layout of the Windows XInput pad record (16 bytes).
// Stick y is positive upwards. Triggers are 0..255.
struct _XINPUT_STATE {
    uint32_t dwPacketNumber;  // always 0
    uint16_t wButtons;        // XINPUT_GAMEPAD_* bits below
    uint8_t bLeftTrigger;
    uint8_t bRightTrigger;
    int16_t sThumbLX;
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
};
static_assert(sizeof(_XINPUT_STATE) == 16, "pad record must stay 16 bytes");

// Button bits of _XINPUT_STATE::wButtons. The input bindings also use 0x0400
// (left trigger) and 0x0800 (right trigger); the registry never sets those.
constexpr uint16_t XINPUT_GAMEPAD_DPAD_UP = 0x0001;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_DOWN = 0x0002;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_LEFT = 0x0004;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008;
constexpr uint16_t XINPUT_GAMEPAD_START = 0x0010;
constexpr uint16_t XINPUT_GAMEPAD_BACK = 0x0020;
constexpr uint16_t XINPUT_GAMEPAD_LEFT_THUMB = 0x0040;
constexpr uint16_t XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080;
constexpr uint16_t XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100;
constexpr uint16_t XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200;
constexpr uint16_t XINPUT_GAMEPAD_LEFT_TRIGGER = 0x0400;   // bindings only
constexpr uint16_t XINPUT_GAMEPAD_RIGHT_TRIGGER = 0x0800;  // bindings only
constexpr uint16_t XINPUT_GAMEPAD_A = 0x1000;
constexpr uint16_t XINPUT_GAMEPAD_B = 0x2000;
constexpr uint16_t XINPUT_GAMEPAD_X = 0x4000;
constexpr uint16_t XINPUT_GAMEPAD_Y = 0x8000;

constexpr int kGamepadSlots = 4;

// Main loop: hand every drained SDL event here. Only gamepad-added and
// gamepad-removed events act (open into the lowest free slot / close); a
// pad keeps its slot while connected. Null is ignored. Main thread only.
void GamepadHandleDeviceEvent(const SDL_Event* event);

// Fills *state for slot 0..3 and returns true; false (state untouched) for an
// empty slot, a slot out of range or a null state. While the input probe's
// override is on, only the probe slot answers (with the probe's record).
// Any thread.
bool GamepadGetState(int slot, _XINPUT_STATE* state);

// True while the slot's guide, first misc or touchpad button is held; false
// for an empty or invalid slot and whenever the probe override is on.
bool GamepadGetGuideButton(int slot);

// Input probe override: with a state, every GamepadGetState answers only
// `slot` with a copy of *state; with null the real pads answer again.
void GamepadSetProbeState(const _XINPUT_STATE* state, int slot);

// Display name of the pad family in the slot ("Xbox 360", "DualShock 4"...);
// "Gamepad" for an empty or invalid slot. Static or owned by SDL (valid
// while the pad stays open). Main thread.
const char* GamepadGetDeviceTypeName(int slot);
// SDL's name of the pad in the slot, or null for an empty/invalid slot.
const char* GamepadGetDeviceName(int slot);
// SDL_GamepadType number of the slot's pad; 0 for an empty/invalid slot.
int GamepadGetDeviceType(int slot);

// Closes every open pad and empties the slots (shut-down, main thread).
void GamepadShutdown();

// Axis conversions from SDL gamepad axis readings to the pad record.
// Trigger 0..32767 (negative read as 0) to 0..255.
uint8_t GamepadConvertTrigger(int16_t sdl_value);
// Stick y: SDL is positive downwards, the record positive upwards.
int16_t GamepadConvertStickY(int16_t sdl_value);
