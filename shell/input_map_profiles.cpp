// Per-system controller profiles: "Config/remaps/<system>.cfg", one
// "setting=value" line per key and pad assignment. Main thread only; the
// core thread sees the loaded set through the atomic binding entries.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/input_map.h"
#include "shell/input_map_private.h"

namespace {

std::string s_profile_name;  // system name as given to the last load

// "Config/remaps/<name>.cfg" with characters that are unsafe in file names
// (including "/", so a name can never leave the folder) replaced by "_".
bool ProfilePath(const char* system, std::string* path) {
    if (!system || !*system) return false;
    std::string name = system;
    for (char& c : name) {
        if (strchr(" \"*/:<>?\\|", c)) c = '_';
    }
    *path = "Config/remaps/" + name + ".cfg";
    return true;
}

// Base-10 value after the "=" (leading blanks allowed); false when there is
// no number at all or it does not fit an int.
bool ParseValue(const char* text, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = (int)v;
    return true;
}

}  // namespace

bool InputBindLoadSystemProfile(const char* system) {
    std::string path;
    if (!ProfilePath(system, &path)) return false;
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return false;

    if (!InputBindProfileIsActive()) {
        InputBindSet active;
        InputBindReadActiveSet(&active);
        InputBindWriteGlobalSet(active);
    }
    // Always start from the global set, so a second profile does not inherit
    // the first one's assignments.
    InputBindSet work;
    InputBindReadGlobalSet(&work);

    char line[256];
    while (fgets(line, sizeof(line), f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        int value = 0;
        if (!ParseValue(eq + 1, &value)) continue;
        int row = InputBindFromConfigKey(line);
        if (row >= 0) {
            if (InputBindSavedKeyIsValid(value)) work.keys[row] = value;
            continue;
        }
        row = InputBindFromPadConfigKey(line);
        if (row >= 0 && InputBindSavedPadIsValid(value)) work.pads[row] = value;
    }
    fclose(f);

    InputBindWriteActiveSet(work);
    s_profile_name = system;
    InputBindSetProfileActive(true);
    return true;
}

bool InputBindSaveSystemProfile(const char* system) {
    std::string path;
    if (!ProfilePath(system, &path)) return false;
    InputBindSet active;
    InputBindReadActiveSet(&active);
    std::string text = "# Quindral - Controller Remap for ";
    text += system;
    text += "\n";
    char buf[64];
    for (int i = 0; i < kInputBindCount; i++) {
        snprintf(buf, sizeof(buf), "%s=%d\n", InputBindConfigKey(i), active.keys[i]);
        text += buf;
        snprintf(buf, sizeof(buf), "%s=%d\n", InputBindPadConfigKey(i), active.pads[i]);
        text += buf;
    }

    // The menu's atomic writer: a full disk or a crash never leaves a
    // half-written profile in place of a good one.
    std::string error;
    if (WriteFileAtomic(path, text, &error)) return true;
    CoreReportWriteFailure(kCoreWriteProfile, path, error);
    return false;
}

bool InputBindHasSystemProfile(const char* system) {
    std::string path;
    if (!ProfilePath(system, &path)) return false;
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool InputBindDeleteSystemProfile(const char* system) {
    std::string path;
    if (!ProfilePath(system, &path)) return false;
    std::error_code ec;
    return std::filesystem::remove(path, ec);
}

void InputBindRestoreGlobal() {
    if (!InputBindProfileIsActive()) return;
    InputBindSet global;
    InputBindReadGlobalSet(&global);
    InputBindWriteActiveSet(global);
    s_profile_name.clear();
    InputBindSetProfileActive(false);
}

const char* InputBindActiveProfile() {
    return InputBindProfileIsActive() ? s_profile_name.c_str() : nullptr;
}
