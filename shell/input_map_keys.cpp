// Windows-style key shim: GetAsyncKeyState over copies of SDL's keyboard
// state and mouse buttons. Any thread may query. SDL updates its own state on
// the main thread while it pumps events (and lets only the main thread read
// the mouse), so the main loop refreshes the copies after draining events and
// the core thread never reads memory the main thread is writing.
#include <SDL3/SDL.h>

#include <atomic>

#include "shell/input_map.h"

namespace {

std::atomic<uint32_t> s_mouse_buttons{0};  // SDL button mask, set by the main thread

// Held flag per SDL scancode, written by the main thread (or a test), read by any.
std::atomic<bool> s_keys[SDL_SCANCODE_COUNT];
// While a test supplies the keyboard, the refresh from SDL leaves it alone.
std::atomic<bool> s_test_keys_active{false};

void StoreKeyboardCopy(const bool* state, int numkeys) {
    for (int i = 0; i < (int)SDL_SCANCODE_COUNT; ++i)
        s_keys[i].store(state && i < numkeys && state[i], std::memory_order_relaxed);
}

// Physical key (SDL scancode, the USB-HID usage) of a virtual key; for the
// generic Shift/Ctrl/Alt codes `alt` holds the right-hand key.
bool ScancodeOf(int vk, SDL_Scancode* sc, SDL_Scancode* alt) {
    *alt = SDL_SCANCODE_UNKNOWN;
    if (vk >= 'A' && vk <= 'Z') {
        *sc = (SDL_Scancode)(SDL_SCANCODE_A + (vk - 'A'));
        return true;
    }
    if (vk >= '1' && vk <= '9') {
        *sc = (SDL_Scancode)(SDL_SCANCODE_1 + (vk - '1'));
        return true;
    }
    if (vk >= 97 && vk <= 105) {  // keypad 1..9
        *sc = (SDL_Scancode)(SDL_SCANCODE_KP_1 + (vk - 97));
        return true;
    }
    if (vk >= 112 && vk <= 123) {  // F1..F12
        *sc = (SDL_Scancode)(SDL_SCANCODE_F1 + (vk - 112));
        return true;
    }
    switch (vk) {
        case '0': *sc = SDL_SCANCODE_0; return true;
        case 96: *sc = SDL_SCANCODE_KP_0; return true;
        case 8: *sc = SDL_SCANCODE_BACKSPACE; return true;
        case 9: *sc = SDL_SCANCODE_TAB; return true;
        case 13: *sc = SDL_SCANCODE_RETURN; return true;
        case 20: *sc = SDL_SCANCODE_CAPSLOCK; return true;
        case 27: *sc = SDL_SCANCODE_ESCAPE; return true;
        case 32: *sc = SDL_SCANCODE_SPACE; return true;
        case 37: *sc = SDL_SCANCODE_LEFT; return true;
        case 38: *sc = SDL_SCANCODE_UP; return true;
        case 39: *sc = SDL_SCANCODE_RIGHT; return true;
        case 40: *sc = SDL_SCANCODE_DOWN; return true;
        case 16: *sc = SDL_SCANCODE_LSHIFT; *alt = SDL_SCANCODE_RSHIFT; return true;
        case 17: *sc = SDL_SCANCODE_LCTRL; *alt = SDL_SCANCODE_RCTRL; return true;
        case 18: *sc = SDL_SCANCODE_LALT; *alt = SDL_SCANCODE_RALT; return true;
        case 160: *sc = SDL_SCANCODE_LSHIFT; return true;
        case 161: *sc = SDL_SCANCODE_RSHIFT; return true;
        case 162: *sc = SDL_SCANCODE_LCTRL; return true;
        case 163: *sc = SDL_SCANCODE_RCTRL; return true;
        default: return false;
    }
}

bool ScancodeHeld(SDL_Scancode sc) {
    if (sc == SDL_SCANCODE_UNKNOWN || (int)sc < 0 || (int)sc >= (int)SDL_SCANCODE_COUNT) return false;
    return s_keys[sc].load(std::memory_order_relaxed);
}

}  // namespace

int16_t GetAsyncKeyState(int vk) {
    constexpr int16_t kHeld = (int16_t)0x8000;
    uint32_t mask = 0;
    switch (vk) {
        case 1: mask = SDL_BUTTON_LMASK; break;
        case 2: mask = SDL_BUTTON_RMASK; break;
        case 4: mask = SDL_BUTTON_MMASK; break;
        default: break;
    }
    if (mask) return (s_mouse_buttons.load(std::memory_order_relaxed) & mask) ? kHeld : 0;

    SDL_Scancode sc, alt;
    if (!ScancodeOf(vk, &sc, &alt)) return 0;
    return (ScancodeHeld(sc) || ScancodeHeld(alt)) ? kHeld : 0;
}

void InputMapRefreshFromSdl() {
    float x, y;
    InputMapSetMouseButtons(SDL_GetMouseState(&x, &y));
    if (s_test_keys_active.load(std::memory_order_relaxed)) return;
    int numkeys = 0;
    const bool* state = SDL_GetKeyboardState(&numkeys);
    StoreKeyboardCopy(state, state ? numkeys : 0);
}

void InputMapSetMouseButtons(uint32_t sdl_button_mask) {
    s_mouse_buttons.store(sdl_button_mask, std::memory_order_relaxed);
}

void InputMapSetKeyboardStateForTest(const bool* state, int numkeys) {
    s_test_keys_active.store(state != nullptr, std::memory_order_relaxed);
    StoreKeyboardCopy(state, state ? numkeys : 0);
}
