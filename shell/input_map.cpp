// The binding table, the active and global binding sets, presets, display
// names and the capture helpers. The menu edits the sets on the main thread
// while the core thread reads them each frame; every entry is a relaxed atomic.
#include "shell/input_map.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "shell/gamepad_sdl.h"
#include "shell/input_map_private.h"
#include "shell/quindral_math.h"

namespace {

// Holds two full sets of row bindings, active and global, both seeded from one constant table,
// with lookup, editing, naming, presets and capture on top. The row number ties it all together:
// it indexes the table, both sets and the name buffers, and the preset code relies on the table's
// order. Edits change the active set alone. Loading a profile copies the active set into the
// global one if no profile was active, and the profile flag then tells the global getters which
// set to answer from. Capture returns key codes and pad bits in the encoding the setters take.
struct InputBindDef {
    const char* label;
    const char* key_setting;
    const char* pad_setting;
    int retro_id;     // libretro joypad id, -1 for analog rows
    int default_key;  // virtual-key code
    int default_pad;  // _XINPUT_STATE bits (+0x0400/0x0800 triggers)
    int stick;        // -1 digital, 0 left, 1 right
    int axis;         // 0 x, 1 y
    int sign;         // +1 / -1, 0 for digital rows
};

// The face buttons default by position: emulated B (bottom) on the pad's A,
// A (right) on B, Y (left) on X, X (top) on Y.
const InputBindDef s_defs[kInputBindCount] = {
    {"Cima", "key_up", "pad_up", 4, 38, 0x0001, -1, 0, 0},
    {"Baixo", "key_down", "pad_down", 5, 40, 0x0002, -1, 0, 0},
    {"Esquerda", "key_left", "pad_left", 6, 37, 0x0004, -1, 0, 0},
    {"Direita", "key_right", "pad_right", 7, 39, 0x0008, -1, 0, 0},
    {"Botao B", "key_b", "pad_b", 0, 90, 0x1000, -1, 0, 0},
    {"Botao A", "key_a", "pad_a", 8, 88, 0x2000, -1, 0, 0},
    {"Botao Y", "key_y", "pad_y", 1, 65, 0x4000, -1, 0, 0},
    {"Botao X", "key_x", "pad_x", 9, 83, 0x8000, -1, 0, 0},
    {"L (ombro)", "key_l", "pad_l", 10, 81, 0x0100, -1, 0, 0},
    {"R (ombro)", "key_r", "pad_r", 11, 87, 0x0200, -1, 0, 0},
    {"Start", "key_start", "pad_start", 3, 13, 0x0010, -1, 0, 0},
    {"Select", "key_select", "pad_select", 2, 32, 0x0020, -1, 0, 0},
    {"L2 (gatilho)", "key_l2", "pad_l2", 12, 69, 0x0400, -1, 0, 0},
    {"R2 (gatilho)", "key_r2", "pad_r2", 13, 82, 0x0800, -1, 0, 0},
    {"L3 (analog E)", "key_l3", "pad_l3", 14, 67, 0x0040, -1, 0, 0},
    {"R3 (analog D)", "key_r3", "pad_r3", 15, 86, 0x0080, -1, 0, 0},
    {"Analog E Cima", "key_lsu", "pad_lsu", -1, 38, 0, 0, 1, +1},
    {"Analog E Baixo", "key_lsd", "pad_lsd", -1, 40, 0, 0, 1, -1},
    {"Analog E Esq", "key_lsl", "pad_lsl", -1, 37, 0, 0, 0, -1},
    {"Analog E Dir", "key_lsr", "pad_lsr", -1, 39, 0, 0, 0, +1},
    {"Analog D Cima", "key_rsu", "pad_rsu", -1, 104, 0, 1, 1, +1},
    {"Analog D Baixo", "key_rsd", "pad_rsd", -1, 98, 0, 1, 1, -1},
    {"Analog D Esq", "key_rsl", "pad_rsl", -1, 100, 0, 1, 0, -1},
    {"Analog D Dir", "key_rsr", "pad_rsr", -1, 102, 0, 1, 0, +1},
};

// Active set (read by the core thread) and the global set saved while a
// per-system profile is active. Written on the main thread only.
struct AtomicSets {
    std::atomic<int> keys[kInputBindCount];
    std::atomic<int> pads[kInputBindCount];
    AtomicSets() {
        // The table holds only constants, so it is ready before these objects are constructed, and
        // both sets start out equal to the defaults.
        for (int i = 0; i < kInputBindCount; i++) {
            keys[i].store(s_defs[i].default_key, std::memory_order_relaxed);
            pads[i].store(s_defs[i].default_pad, std::memory_order_relaxed);
        }
    }
};
AtomicSets s_active;  // s_keys / s_pads
// Holds the values to go back to while a profile is active. Edits never reach it, so without a
// profile it may lag behind the active set and must not be taken for the current bindings.
AtomicSets s_global;  // s_global_keys / s_global_pads
std::atomic<bool> s_profile_active{false};
// Remembers the last number given to InputBindApplyPreset. Later edits and a reset leave it alone,
// so it does not prove that the pads still match that preset.
std::atomic<int> s_current_preset{0};

// One buffer per row, so the names of two different rows can be in use at the same time.
char s_key_names[kInputBindCount][32];  // main thread (menu, probe)

// Mouse buttons, generic Shift/Ctrl/Alt, the two logo keys and Caps Lock:
// never offered as a captured key.
const int kCaptureSkip[] = {1, 2, 4, 5, 6, 16, 17, 18, 91, 92, 20};

// Guards every table and set index that comes from a caller; the accessors below return their
// fallback value when it fails.
bool RowValid(int row) { return row >= 0 && row < kInputBindCount; }

// Relaxed order is enough because each entry stands alone and no other data is published through
// it. A reader on another thread may therefore see some rows new and others still old.
int Load(const std::atomic<int>& v) { return v.load(std::memory_order_relaxed); }
void Store(std::atomic<int>& v, int x) { v.store(x, std::memory_order_relaxed); }

bool CaptureSkipped(int vk) {
    for (int s : kCaptureSkip) {
        if (s == vk) return true;
    }
    return false;
}

// The shim returns a negative int16_t for a held key (-32768), which widens to 0xFFFF8000 as an
// int. Masking with 0x8000 tests just the held bit.
bool KeyHeld(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace

// ---- Private helpers for the profile file -------------------------------

void InputBindReadActiveSet(InputBindSet* out) {
    // Loads entry by entry, not as one snapshot. The copy is consistent only because the thread
    // that writes the sets is also the one that calls this.
    for (int i = 0; i < kInputBindCount; i++) {
        out->keys[i] = Load(s_active.keys[i]);
        out->pads[i] = Load(s_active.pads[i]);
    }
}

void InputBindReadGlobalSet(InputBindSet* out) {
    for (int i = 0; i < kInputBindCount; i++) {
        out->keys[i] = Load(s_global.keys[i]);
        out->pads[i] = Load(s_global.pads[i]);
    }
}

// Replaces every row without clearing duplicates or checking values, so the set must be validated
// beforehand, as the profile loader does for each line it accepts.
void InputBindWriteActiveSet(const InputBindSet& in) {
    for (int i = 0; i < kInputBindCount; i++) {
        Store(s_active.keys[i], in.keys[i]);
        Store(s_active.pads[i], in.pads[i]);
    }
}

void InputBindWriteGlobalSet(const InputBindSet& in) {
    for (int i = 0; i < kInputBindCount; i++) {
        Store(s_global.keys[i], in.keys[i]);
        Store(s_global.pads[i], in.pads[i]);
    }
}

// Escape and F12 belong to the menu and never reach a binding.
bool InputBindSavedKeyIsValid(int key) { return key >= 0 && key <= 255 && key != kVkEscape && key != kVkF12; }
// Zero passes because it means unassigned, while InputBindSetPad refuses it. There is no upper
// bound.
bool InputBindSavedPadIsValid(int value) { return value >= 0; }

// Tells only whether a profile is in force. The profile's name is kept by the profile code, which
// sets the name and this flag together.
bool InputBindProfileIsActive() { return s_profile_active.load(std::memory_order_relaxed); }
void InputBindSetProfileActive(bool active) { s_profile_active.store(active, std::memory_order_relaxed); }

// ---- Row accessors -------------------------------------------------------

const char* InputBindLabel(int row) { return RowValid(row) ? s_defs[row].label : "?"; }
// The fallback 0 is also the id of the "Botao B" row, so a caller cannot recognise a bad row from
// the result.
int InputBindRetroId(int row) { return RowValid(row) ? s_defs[row].retro_id : 0; }
// The stick column decides the kind: -1 is digital, anything else analog. The setters use this to
// choose which rows compete for a key or pad value.
bool InputBindIsAnalog(int row) { return RowValid(row) && s_defs[row].stick != -1; }
int InputBindAnalogStick(int row) { return RowValid(row) ? s_defs[row].stick : -1; }
int InputBindAnalogAxis(int row) { return RowValid(row) ? s_defs[row].axis : 0; }
int InputBindAnalogSign(int row) { return RowValid(row) ? s_defs[row].sign : 0; }
int InputBindGetKey(int row) { return RowValid(row) ? Load(s_active.keys[row]) : 0; }
int InputBindGetPad(int row) { return RowValid(row) ? Load(s_active.pads[row]) : 0; }
const char* InputBindConfigKey(int row) { return RowValid(row) ? s_defs[row].key_setting : ""; }
const char* InputBindPadConfigKey(int row) { return RowValid(row) ? s_defs[row].pad_setting : ""; }

int InputBindGetGlobalKey(int row) {
    if (!RowValid(row)) return 0;
    // Edits go to the active set only, so without a profile that set is the up-to-date global one.
    // Example: after row 4 changes from 90 to 70 with no profile, s_global still holds 90 and this
    // returns 70.
    return InputBindProfileIsActive() ? Load(s_global.keys[row]) : Load(s_active.keys[row]);
}

int InputBindGetGlobalPad(int row) {
    if (!RowValid(row)) return 0;
    return InputBindProfileIsActive() ? Load(s_global.pads[row]) : Load(s_active.pads[row]);
}

// Key and pad setting names are all distinct, so the profile loader can try this lookup first and
// the pad lookup second without ambiguity. The null test is needed because strcmp must not get a
// null pointer.
int InputBindFromConfigKey(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kInputBindCount; i++) {
        if (strcmp(s_defs[i].key_setting, name) == 0) return i;
    }
    return -1;
}

int InputBindFromPadConfigKey(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kInputBindCount; i++) {
        if (strcmp(s_defs[i].pad_setting, name) == 0) return i;
    }
    return -1;
}

// ---- Editing -------------------------------------------------------------

bool InputBindSetKey(int row, int key) {
    // Zero is refused here, so a row cannot be unassigned through this call. The check precedes
    // any store, so a refusal leaves all rows as they were.
    if (!RowValid(row) || key < 1 || key > 255 || key == kVkEscape || key == kVkF12) return false;
    // A key drives one digital row and one analog row at most, so the d-pad
    // and the left stick can share the arrows.
    bool analog = InputBindIsAnalog(row);
    for (int i = 0; i < kInputBindCount; i++) {
        // Only rows of the same kind lose the key. Example: with the defaults, giving key 38 to
        // row 4 clears row 0, a digital row, but row 16, an analog one, keeps 38.
        if (i != row && InputBindIsAnalog(i) == analog && Load(s_active.keys[i]) == key) {
            Store(s_active.keys[i], 0);
        }
    }
    Store(s_active.keys[row], key);
    return true;
}

bool InputBindSetPad(int row, int value) {
    if (!RowValid(row) || value <= 0) return false;
    bool analog = InputBindIsAnalog(row);
    for (int i = 0; i < kInputBindCount; i++) {
        // Compares whole values, not single bits: a row holding 0x0003 is not a duplicate of one
        // holding 0x0001.
        if (i != row && InputBindIsAnalog(i) == analog && Load(s_active.pads[i]) == value) {
            Store(s_active.pads[i], 0);
        }
    }
    Store(s_active.pads[row], value);
    return true;
}

bool InputBindStoreSavedKey(int row, int key) {
    // Unlike InputBindSetKey this leaves other rows alone, so rows can be restored in any order
    // without one wiping another.
    if (!RowValid(row) || !InputBindSavedKeyIsValid(key)) return false;
    Store(s_active.keys[row], key);
    return true;
}

bool InputBindStoreSavedPad(int row, int value) {
    if (!RowValid(row) || !InputBindSavedPadIsValid(value)) return false;
    Store(s_active.pads[row], value);
    return true;
}

// Also overwrites a loaded profile's values if one is active, while the flag and the global set
// stay, so InputBindRestoreGlobal can still bring the global bindings back.
void InputBindResetDefaults() {
    for (int i = 0; i < kInputBindCount; i++) {
        Store(s_active.keys[i], s_defs[i].default_key);
        Store(s_active.pads[i], s_defs[i].default_pad);
    }
}

// ---- Names ---------------------------------------------------------------

const char* InputBindKeyName(int row) {
    if (!RowValid(row)) return "?";
    char* buf = s_key_names[row];
    const size_t n = sizeof(s_key_names[row]);
    int vk = Load(s_active.keys[row]);
    const char* fixed = nullptr;
    // Codes without a fixed name fall through to the ranges below, which build the text from the
    // number.
    switch (vk) {
        case 0: fixed = "-"; break;
        case 8: fixed = "Backspace"; break;
        case 9: fixed = "Tab"; break;
        case 13: fixed = "Enter"; break;
        case 32: fixed = "Espaco"; break;
        case 37: fixed = "Esq"; break;
        case 38: fixed = "Cima"; break;
        case 39: fixed = "Dir"; break;
        case 40: fixed = "Baixo"; break;
        case 160: fixed = "Shift Esq"; break;
        case 161: fixed = "Shift Dir"; break;
        case 162: fixed = "Ctrl Esq"; break;
        case 163: fixed = "Ctrl Dir"; break;
        default: break;
    }
    if (fixed) {
        snprintf(buf, n, "%s", fixed);
    } else if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) {
        snprintf(buf, n, "%c", (char)vk);
    } else if (vk >= 96 && vk <= 105) {
        snprintf(buf, n, "Num %d", vk - 96);
    } else if (vk >= 112 && vk <= 135) {
        snprintf(buf, n, "F%d", vk - 111);
    } else {
        snprintf(buf, n, "VK %d", vk);
    }
    return buf;
}

const char* InputBindPadName(int row) {
    if (!RowValid(row)) return "?";
    // Matches exact values only, so a combination of bits such as 0x0003 is shown as "Pad ?".
    switch (Load(s_active.pads[row])) {
        case 0: return "-";
        case 0x0001: return "D-Pad Cima";
        case 0x0002: return "D-Pad Baixo";
        case 0x0004: return "D-Pad Esq";
        case 0x0008: return "D-Pad Dir";
        case 0x0010: return "Start";
        case 0x0020: return "Select/Back";
        case 0x0040: return "L3 (LS)";
        case 0x0080: return "R3 (RS)";
        case 0x0100: return "LB (L1)";
        case 0x0200: return "RB (R1)";
        case 0x0400: return "LT (L2)";
        case 0x0800: return "RT (R2)";
        case 0x1000: return "Pad A";
        case 0x2000: return "Pad B";
        case 0x4000: return "Pad X";
        case 0x8000: return "Pad Y";
        default: return "Pad ?";
    }
}

// ---- Presets -------------------------------------------------------------

void InputBindApplyPreset(int n) {
    // Stored before the range check on purpose of the contract: applying 7 makes
    // InputBindGetPreset return 7 and InputPresetName give "Custom", while the pads stay
    // unchanged.
    s_current_preset.store(n, std::memory_order_relaxed);
    if (n < 0 || n > 3) return;
    static const int kByPosition[4] = {0x1000, 0x2000, 0x4000, 0x8000};
    static const int kByLabel[4] = {0x2000, 0x1000, 0x8000, 0x4000};
    // Only preset 1 matches by label; 0, 2 and 3 write the same positional values.
    const int* face = (n == 1) ? kByLabel : kByPosition;
    // Rows 4 to 7 are emulated B, A, Y and X. With preset 1, row 4 gets 0x2000, which is the pad's
    // B; otherwise it gets 0x1000, the pad's A. Reordering the table would break these fixed
    // indexes.
    for (int i = 0; i < 4; i++) Store(s_active.pads[4 + i], face[i]);
    // Rows 8 and 9 are the shoulders, 12 and 13 the triggers. Keyboard keys, directions, Start,
    // Select, stick clicks and analog rows keep what they had.
    Store(s_active.pads[8], 0x0100);
    Store(s_active.pads[9], 0x0200);
    Store(s_active.pads[12], 0x0400);
    Store(s_active.pads[13], 0x0800);
}

int InputBindGetPreset() { return s_current_preset.load(std::memory_order_relaxed); }

const char* InputPresetName(int n) {
    switch (n) {
        case 0: return Tr("Nintendo (Posicao)", "Nintendo (Position)");
        case 1: return "Xbox Nativo";
        case 2: return "PlayStation";
        case 3: return "Arcade 6-Botoes";
        default: return "Custom";
    }
}

// ---- Capture -------------------------------------------------------------

void InputCaptureFlush() {
    for (int vk = 1; vk <= 255; vk++) (void)GetAsyncKeyState(vk);
}

bool InputCaptureIsAllReleased() {
    for (int vk = 1; vk <= 255; vk++) {
        // Skipped codes must be ignored here as in the scan, or a held mouse button or Caps Lock
        // would keep this false.
        if (!CaptureSkipped(vk) && KeyHeld(vk)) return false;
    }
    for (int slot = 0; slot < kGamepadSlots; slot++) {
        _XINPUT_STATE st;
        if (!GamepadGetState(slot, &st)) continue;
        // Uses the same trigger limit as InputCaptureScanPad: a reading of 50 counts as released
        // in both, 51 as pressed. Stick positions are not looked at.
        if (st.wButtons != 0 || st.bLeftTrigger > 50 || st.bRightTrigger > 50) return false;
    }
    return true;
}

int InputCaptureScanKey() {
    // The lowest code wins, so Left (37) beats A (65) when both are held. Skipping generic Shift
    // (16) lets the scan reach 160 or 161, which tell the sides apart. Escape and F12 can be
    // returned, but InputBindSetKey refuses them.
    for (int vk = 1; vk <= 255; vk++) {
        if (!CaptureSkipped(vk) && KeyHeld(vk)) return vk;
    }
    return 0;
}

int InputCaptureScanPad() {
    // The order sets priority within a pad: with A and Start both held, A is returned.
    static const uint16_t kOrder[] = {
        XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y,
        XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_START,
        XINPUT_GAMEPAD_BACK, XINPUT_GAMEPAD_LEFT_THUMB, XINPUT_GAMEPAD_RIGHT_THUMB,
        XINPUT_GAMEPAD_DPAD_UP, XINPUT_GAMEPAD_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_LEFT,
        XINPUT_GAMEPAD_DPAD_RIGHT,
    };
    // The first connected slot with any input wins. Within a slot the buttons come before the
    // triggers, and one bit is returned, never a combination.
    for (int slot = 0; slot < kGamepadSlots; slot++) {
        _XINPUT_STATE st;
        if (!GamepadGetState(slot, &st)) continue;
        for (uint16_t bit : kOrder) {
            if (st.wButtons & bit) return bit;
        }
        if (st.bLeftTrigger > 50) return XINPUT_GAMEPAD_LEFT_TRIGGER;
        if (st.bRightTrigger > 50) return XINPUT_GAMEPAD_RIGHT_TRIGGER;
    }
    return 0;
}

// ---- Pad as mouse --------------------------------------------------------

int InputEmulatedMouseButtons(bool enabled, int pad_buttons, bool host_flag1, bool host_flag2) {
    if (!enabled) return 0;
    int buttons = 0;
    // The triggers must already be folded into pad_buttons as bits, since no analog reading is
    // taken here. Both results can be set at once: A together with B gives 3.
    if ((pad_buttons & (XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_RIGHT_TRIGGER)) || host_flag1 || host_flag2) {
        buttons |= 1;
    }
    if (pad_buttons & (XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_LEFT_TRIGGER)) buttons |= 2;
    return buttons;
}
