// Helpers shared by the input-map files (bindings in input_map.cpp, profiles
// in input_map_profiles.cpp). Only shell/input_map*.cpp include this.
#pragma once

#include "shell/input_map.h"

// One full binding set: the keyboard key and the pad value of every row.
struct InputBindSet {
    int keys[kInputBindCount];
    int pads[kInputBindCount];
};

// Copies of the active and saved-global sets, and replacement of the active
// set; each entry is an atomic store, so the core thread never sees a torn one.
void InputBindReadActiveSet(InputBindSet* out);
void InputBindReadGlobalSet(InputBindSet* out);
void InputBindWriteActiveSet(const InputBindSet& in);
void InputBindWriteGlobalSet(const InputBindSet& in);
// The values a saved file (settings or profile) may give a row: 0 keeps the
// row unassigned.
bool InputBindSavedKeyIsValid(int key);
bool InputBindSavedPadIsValid(int value);
bool InputBindProfileIsActive();
void InputBindSetProfileActive(bool active);
