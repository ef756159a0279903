// Gamepad registry: four fixed slots of SDL gamepads read as XInput-style
// records. The main thread opens and closes pads (device events, shut-down);
// the main and core threads read them under the reader/writer locks below.
#include "shell/gamepad_sdl.h"

#include "core/core_runner.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// The registry owns these handles from HandleAdded until HandleRemoved or GamepadShutdown closes
// them. Closing happens under the exclusive lock, so a reader holding the shared lock cannot have
// its handle closed midway.
SDL_Gamepad* s_pads[kGamepadSlots] = {};  // null = empty slot
std::shared_mutex s_pads_lock;

// Input probe override: while on, only s_probe_slot answers, with s_probe_state.
bool s_probe_on = false;
// Stored without a range check; a value outside the slots makes every GamepadGetState fail while
// the override is on.
int s_probe_slot = 0;
_XINPUT_STATE s_probe_state = {};
// Never held together with s_pads_lock: each reader drops this one first, so the two locks need no
// fixed order.
std::shared_mutex s_probe_lock;

// One "[INFO] [GAMEPAD] ..." line in the application log; the message is
// cut at 255 characters (pad names come from the device).
void GamepadLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void GamepadLog(const char* format, ...) {
    char msg[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof(msg), format, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in a device name is not read as a
    // format.
    CoreLogAppendLine("INFO", "GAMEPAD", "%s", msg);
}

bool SlotValid(int slot) { return slot >= 0 && slot < kGamepadSlots; }

// The answer is a snapshot, since the lock is released on return. GamepadGetState instead tests
// the flag and copies the record under one hold, so that flag, slot and record match.
bool ProbeOverrideOn() {
    std::shared_lock<std::shared_mutex> lock(s_probe_lock);
    return s_probe_on;
}

void HandleAdded(SDL_JoystickID id) {
    // Only the main thread writes the slots, so the free slot found under the
    // read lock is still free after the open. The device is opened outside
    // the registry's locks: the core thread reads pads under the read lock
    // every frame and must not wait for a device open (which can take long).
    int slot = -1;
    {
        std::shared_lock<std::shared_mutex> lock(s_pads_lock);
        for (int i = 0; i < kGamepadSlots; i++) {
            // A repeated added event for an open pad ends here. Otherwise the pad would fill two
            // slots, and HandleRemoved, which stops at its first match, would free only one.
            if (s_pads[i] && SDL_GetGamepadID(s_pads[i]) == id) return;
        }
        // The lowest gap wins: with slots 0 and 2 taken, the new pad gets slot 1, and the others
        // keep their places.
        for (int i = 0; i < kGamepadSlots; i++) {
            if (!s_pads[i]) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0) {
        GamepadLog("conectado mas os 4 slots ja estao ocupados - ignorado");
        return;
    }
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    if (!pad) {
        GamepadLog("slot %d: SDL_OpenGamepad falhou - %s", slot, SDL_GetError());
        return;
    }
    {
        // The exclusive lock covers only the pointer store, so readers see either an empty slot or
        // a fully opened pad.
        std::unique_lock<std::shared_mutex> lock(s_pads_lock);
        s_pads[slot] = pad;
    }
    const char* name = SDL_GetGamepadName(pad);
    GamepadLog("slot %d: %s (tipo=%d)", slot, name ? name : "", (int)SDL_GetGamepadType(pad));
}

void HandleRemoved(SDL_JoystickID id) {
    int slot = -1;
    {
        std::unique_lock<std::shared_mutex> lock(s_pads_lock);
        for (int i = 0; i < kGamepadSlots; i++) {
            if (s_pads[i] && SDL_GetGamepadID(s_pads[i]) == id) {
                // Close and clear share one exclusive hold; releasing the lock between them would
                // let a reader pick up a closed handle. An id that matches no slot, such as a pad
                // ignored when all were full, changes nothing.
                SDL_CloseGamepad(s_pads[i]);
                s_pads[i] = nullptr;
                slot = i;
                break;
            }
        }
    }
    if (slot >= 0) GamepadLog("slot %d desconectado", slot);
}

}  // namespace

uint8_t GamepadConvertTrigger(int16_t sdl_value) {
    // Trigger axes rest at 0 and only reach 32767; anything negative is noise.
    int t = sdl_value < 0 ? 0 : sdl_value;
    // The product is computed in int (at most 8355585), so it cannot overflow. Division truncates:
    // 32767 gives 255, 16384 gives 127, and readings up to 128 give 0.
    return (uint8_t)(t * 255 / 32767);
}

int16_t GamepadConvertStickY(int16_t sdl_value) {
    // Full upward deflection is therefore clamped: -32768 and -32767 both become 32767.
    if (sdl_value == -32768) return 32767;  // -(-32768) does not fit
    return (int16_t)-sdl_value;
}

void GamepadHandleDeviceEvent(const SDL_Event* event) {
    if (!event) return;
    // The event is a union, so gdevice is read only once the type shows that it is the active
    // member.
    if (event->type == SDL_EVENT_GAMEPAD_ADDED) {
        HandleAdded(event->gdevice.which);
    } else if (event->type == SDL_EVENT_GAMEPAD_REMOVED) {
        HandleRemoved(event->gdevice.which);
    }
}

bool GamepadGetState(int slot, _XINPUT_STATE* state) {
    if (!SlotValid(slot) || !state) return false;
    {
        std::shared_lock<std::shared_mutex> lock(s_probe_lock);
        // The override is settled before any real pad is looked at, so a probe slot answers even
        // with no device connected.
        if (s_probe_on) {
            if (slot != s_probe_slot) return false;
            *state = s_probe_state;
            return true;
        }
    }
    std::shared_lock<std::shared_mutex> lock(s_pads_lock);
    SDL_Gamepad* pad = s_pads[slot];
    if (!pad) return false;

    // SDL names the face buttons by position, so the south button sets the A bit whatever label is
    // printed on the pad.
    static const struct {
        SDL_GamepadButton button;
        uint16_t bit;
    } kButtons[] = {
        {SDL_GAMEPAD_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
        {SDL_GAMEPAD_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_GAMEPAD_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, XINPUT_GAMEPAD_RIGHT_THUMB},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_GAMEPAD_BUTTON_SOUTH, XINPUT_GAMEPAD_A},
        {SDL_GAMEPAD_BUTTON_EAST, XINPUT_GAMEPAD_B},
        {SDL_GAMEPAD_BUTTON_WEST, XINPUT_GAMEPAD_X},
        {SDL_GAMEPAD_BUTTON_NORTH, XINPUT_GAMEPAD_Y},
    };
    // Clearing comes after the last failure exit and before the button loop, which only ORs bits
    // in; without it, bits from the caller's previous reading would stay set.
    memset(state, 0, sizeof(*state));
    for (const auto& b : kButtons) {
        if (SDL_GetGamepadButton(pad, b.button)) state->wButtons |= b.bit;
    }
    state->bLeftTrigger = GamepadConvertTrigger(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    state->bRightTrigger = GamepadConvertTrigger(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    state->sThumbLX = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    state->sThumbLY = GamepadConvertStickY(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY));
    state->sThumbRX = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX);
    state->sThumbRY = GamepadConvertStickY(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY));
    return true;
}

bool GamepadGetGuideButton(int slot) {
    if (!SlotValid(slot) || ProbeOverrideOn()) return false;
    std::shared_lock<std::shared_mutex> lock(s_pads_lock);
    SDL_Gamepad* pad = s_pads[slot];
    if (!pad) return false;
    return SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_GUIDE) ||
           SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_MISC1) ||
           SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_TOUCHPAD);
}

void GamepadSetProbeState(const _XINPUT_STATE* state, int slot) {
    std::unique_lock<std::shared_mutex> lock(s_probe_lock);
    s_probe_slot = slot;
    if (state) {
        // The record is copied, so the caller's may go away after the call. Passing null leaves
        // the old copy in place, but it is not read while the flag is off.
        s_probe_state = *state;
        s_probe_on = true;
    } else {
        s_probe_on = false;
    }
}

const char* GamepadGetDeviceTypeName(int slot) {
    if (!SlotValid(slot)) return "Gamepad";
    std::shared_lock<std::shared_mutex> lock(s_pads_lock);
    SDL_Gamepad* pad = s_pads[slot];
    if (!pad) return "Gamepad";
    // The cases are SDL_GamepadType numbers. Unknown (0) and any number above 11 fall to the
    // default, which uses the device's own name unless it is null or empty.
    switch ((int)SDL_GetGamepadType(pad)) {
        case 1: return "Padrao";
        case 2: return "Xbox 360";
        case 3: return "Xbox One/Series";
        case 4: return "DualShock 3";
        case 5: return "DualShock 4";
        case 6: return "DualSense (PS5)";
        case 7: return "Switch Pro";
        case 8: return "Joy-Con (E)";
        case 9: return "Joy-Con (D)";
        case 10: return "Joy-Con Par";
        case 11: return "GameCube";
        default: {
            const char* name = SDL_GetGamepadName(pad);
            return (name && *name) ? name : "Gamepad";
        }
    }
}

// The text belongs to SDL and the lock ends with the call, so use or copy it before the pad is
// closed.
const char* GamepadGetDeviceName(int slot) {
    if (!SlotValid(slot)) return nullptr;
    std::shared_lock<std::shared_mutex> lock(s_pads_lock);
    return s_pads[slot] ? SDL_GetGamepadName(s_pads[slot]) : nullptr;
}

// SDL also uses 0 for an unknown type, so 0 alone does not prove that the slot is empty.
int GamepadGetDeviceType(int slot) {
    if (!SlotValid(slot)) return 0;
    std::shared_lock<std::shared_mutex> lock(s_pads_lock);
    return s_pads[slot] ? (int)SDL_GetGamepadType(s_pads[slot]) : 0;
}

// Call it while SDL's gamepad subsystem is still up, since the handles belong to it. Cleared slots
// make later reads report no pad and a second call do nothing.
void GamepadShutdown() {
    std::unique_lock<std::shared_mutex> lock(s_pads_lock);
    for (int i = 0; i < kGamepadSlots; i++) {
        if (s_pads[i]) SDL_CloseGamepad(s_pads[i]);
        s_pads[i] = nullptr;
    }
}
