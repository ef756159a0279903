// Input bindings (24 rows, each a keyboard key and a pad assignment), the
// Windows-style key shim over SDL's keyboard/mouse state, presets, capture
// helpers and per-system controller profiles in "Config/remaps/".
//
// Threads: the menu (main thread) edits the bindings while the core thread
// reads them every frame; every binding entry is an atomic int, so a reader
// may see the new value one frame late but never a torn one. Profile, preset,
// name and capture functions are for the main thread.
#pragma once

#include <cstdint>

constexpr int kInputBindCount = 24;

// Virtual-key codes (Windows) the program names.
constexpr int kVkEscape = 27;
constexpr int kVkF12 = 123;

// ---- Row accessors (row 0..23; out of range gives the value noted) --------
const char* InputBindLabel(int row);       // Portuguese label; "?"
int InputBindRetroId(int row);             // libretro joypad id, -1 analog rows; 0
bool InputBindIsAnalog(int row);           // rows 16..23; false
int InputBindAnalogStick(int row);         // -1 digital, 0 left, 1 right; -1
int InputBindAnalogAxis(int row);          // 0 x, 1 y; 0
int InputBindAnalogSign(int row);          // +1/-1, 0 digital; 0
int InputBindGetKey(int row);              // active virtual key (0 none); 0
int InputBindGetPad(int row);              // active pad bits (0 none); 0
const char* InputBindConfigKey(int row);   // settings key, e.g. "key_up"; ""
const char* InputBindPadConfigKey(int row);// settings key, e.g. "pad_up"; ""
// The global value (what the settings file stores): the saved global set
// while a per-system profile is active, else the active value; 0.
int InputBindGetGlobalKey(int row);
int InputBindGetGlobalPad(int row);

// Row whose key (pad) setting name equals name exactly; -1 for null/no match.
int InputBindFromConfigKey(const char* name);
int InputBindFromPadConfigKey(const char* name);

// Assigns a key (1..255, not Escape 27 nor F12 123) to a row; any other row
// of the same kind (digital/analog) holding that key loses it. False when
// refused, nothing changed.
bool InputBindSetKey(int row, int key);
// Assigns pad bits (> 0) to a row with the same clearing; false when refused.
bool InputBindSetPad(int row, int value);
// Active set back to the defaults (preset, global set and profile untouched).
void InputBindResetDefaults();
// Stores a value read back from a saved file exactly as it was written: 0
// (unassigned) is kept and no other row is cleared, so a set saved after
// removals or a preset comes back identical. Only values no assignment can
// ever hold are refused (false): a key outside 0..255, Escape or F12, a
// negative pad value.
bool InputBindStoreSavedKey(int row, int key);
bool InputBindStoreSavedPad(int row, int value);

// Display names. KeyName writes into the row's 32-byte buffer (valid until
// the next call for that row); PadName returns static text.
const char* InputBindKeyName(int row);
const char* InputBindPadName(int row);

// Presets: 0 Nintendo layout (by position), 1 "Xbox Nativo", 2
// "PlayStation", 3 "Arcade 6-Botoes"; others are only stored.
void InputBindApplyPreset(int n);
int InputBindGetPreset();
const char* InputPresetName(int n);

// ---- Capture of a new assignment (menu, main thread) ---------------------
void InputCaptureFlush();            // query and drop every key once
bool InputCaptureIsAllReleased();    // no key (outside the skip list), no pad input
int InputCaptureScanKey();           // lowest held virtual key, 0 none
int InputCaptureScanPad();           // first held pad item, 0 none

// ---- Per-system controller profiles, "Config/remaps/<system>.cfg" --------
// Load puts the file's values over the global set (saving the global set
// first when no profile is active); false when there is no file.
bool InputBindLoadSystemProfile(const char* system);
// Writes the active set atomically (".tmp" then rename); false on any write
// failure, in which case the old file is kept and no ".tmp" is left.
bool InputBindSaveSystemProfile(const char* system);
bool InputBindHasSystemProfile(const char* system);
// True when a file was removed; an active profile stays active.
bool InputBindDeleteSystemProfile(const char* system);
// Leaves an active profile: the global set becomes the active set again.
void InputBindRestoreGlobal();
// Name of the active profile (valid until the profile changes), or null.
const char* InputBindActiveProfile();

// Mouse buttons that pad buttons stand for: bit 0 left (A, right trigger or
// either host flag), bit 1 right (B, left trigger); 0 when not enabled.
int InputEmulatedMouseButtons(bool enabled, int pad_buttons, bool host_flag1, bool host_flag2);

// ---- Key shim -------------------------------------------------------------
// 0x8000 (as int16_t) while the key or mouse button is held, else 0. Answers
// only: 1/2/4 mouse left/right/middle, Backspace, Tab, Enter, Shift, Ctrl,
// Alt, Caps Lock, Escape, Space, arrows, digits, letters, keypad digits,
// F1..F12 and left/right Shift and Ctrl. Any thread.
int16_t GetAsyncKeyState(int vk);

// SDL writes its keyboard state on the main thread and allows mouse-state
// reads only there, so the key shim answers from copies of both. The main
// loop calls InputMapRefreshFromSdl once per frame, after draining events;
// InputMapSetMouseButtons stores an SDL button mask (SDL_BUTTON_LMASK...).
void InputMapRefreshFromSdl();
void InputMapSetMouseButtons(uint32_t sdl_button_mask);

// Test seam: copies the given SDL_Scancode-indexed flags (numkeys entries) as
// the keyboard state and keeps the refresh from SDL off it; null goes back to
// SDL. Call it again after changing the array.
void InputMapSetKeyboardStateForTest(const bool* state, int numkeys);
