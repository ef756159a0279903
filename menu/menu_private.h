// State shared between the menu's own files; no other folder includes this.
// Settings are atomics because the core thread, the audio path and the web
// administration read them while the main thread changes them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "menu/menu.h"

// ---- Settings (menu_settings.cpp), named after their keys ------------------
extern std::atomic<int> setting_aspect;
extern std::atomic<int> setting_language;
extern std::atomic<int> setting_filter;
extern std::atomic<int> setting_pad_device;
extern std::atomic<int> setting_wallpaper;
extern std::atomic<int> setting_fullscreen;
extern std::atomic<int> setting_win_x;
extern std::atomic<int> setting_win_y;
extern std::atomic<int> setting_win_w;
extern std::atomic<int> setting_win_h;
extern std::atomic<int> setting_theme;
extern std::atomic<int> setting_deadzone;
extern std::atomic<int> setting_pad_mouse;
extern std::atomic<int> setting_pad_menu_toggle;
extern std::atomic<int> setting_latency;
extern std::atomic<int> setting_driver;
extern std::atomic<int> setting_sync;
extern std::atomic<int> setting_vsync;
extern std::atomic<int> setting_n64_core;
extern std::atomic<int> setting_n64_upscale;
extern std::atomic<int> setting_osd_timeout;
extern std::atomic<int> setting_name_scroll;
extern std::atomic<int> setting_sms_fm;
extern std::atomic<int> setting_nds_layout;
extern std::atomic<int> setting_nds_gap;
extern std::atomic<int> setting_nds_hybrid;
extern std::atomic<int> setting_citra_layout;
extern std::atomic<int> setting_cd_precache;
extern std::atomic<int> setting_cd_latency;
extern std::atomic<int> neo_sys;
extern std::atomic<int> neo_bios;
extern std::atomic<int> neo_cd_type;
extern std::atomic<int> neo_cd_region;
extern std::atomic<int> neo_memcard;
extern std::atomic<int> neo_dip_settings;
extern std::atomic<int> neo_dip_freeplay;

// The menu's own settings back to the defaults of the settings table (what
// the restore-defaults page resets: not the language, window, netplay
// address, core options or lists).
void MenuSettingsSetDefaults();

// Audio latencies in milliseconds by the `latency` step.
extern const int kAudioLatencyMs[5];

// ---- CRT filters (menu_filters.cpp) ---------------------------------------
struct FilterEntry {
  int id;              // the filter value the scaler draws
  const char* name_pt;
  const char* name_en;
};
constexpr int kFilterCount = 10;
extern const FilterEntry kFilters[kFilterCount];
bool MenuIsFilterId(int id);
// The filter's label in the menu language; "Desligado (Raw)" / "Off (Raw)"
// for an id outside the table.
const char* FilterLabel(int id);

// ---- Custom wallpapers (menu_wallpapers.cpp) -------------------------------
void ScanCustomWallpapers();

// ---- Text files ------------------------------------------------------------
enum class MenuReadResult { kOk, kMissing, kUnreadable };
// Reads a whole text file as lines of any length, split at line feeds, each
// with trailing carriage returns removed. kMissing when nothing exists at the
// path, kUnreadable when something exists but cannot be read as a file.
MenuReadResult MenuReadTextLines(const std::string& path, std::vector<std::string>* lines);
// The pieces below (menu_text.cpp) read the text of those files; no state.
// False when the text holds a carriage return or line feed: such a value
// would split into two lines of a settings or list file.
bool MenuIsSingleLine(const std::string& text);
// The text split at line feeds, each line without its trailing carriage
// returns; a final line feed ends the last line rather than starting one.
void MenuSplitTextLines(const std::string& data, std::vector<std::string>* lines);
// A settings line's key (the text before the first "=") and value (the rest);
// false for an empty line, a comment ("#" first) or a line without "=".
bool MenuSplitSettingLine(const std::string& line, std::string* key, std::string* value);
// A base-10 integer read from the start of the text (leading white space and
// a sign allowed, no digits gives 0), held to the 32-bit range.
int MenuParseSettingNumber(const std::string& text);
// The numbers above 0 of a comma-separated list, in order; empty pieces and
// other numbers are left out ("105,,abc,-3,112" gives 105 and 112).
std::vector<int> MenuParseIdList(const std::string& text);
// Whether a favorites or recent file line is an entry: not empty, not a
// comment, not only spaces (trailing spaces stay part of the entry).
bool MenuIsListEntryLine(const std::string& line);

// ---- Hidden systems (menu_hidden.cpp) --------------------------------------
// The set as the settings file writes it: ascending ids joined by ",".
std::string MenuHiddenSystemsText();
// Replaces the whole set (settings file reading).
void MenuHiddenSystemsLoad(const std::vector<int>& ids);
// Takes the changed flag (true once after any change); MenuRun saves and
// rebuilds the systems pages when it was raised.
bool MenuTakeSystemsDirty();

// ---- Persisted core options (menu_launch.cpp) ------------------------------
// The "coreopt:" lines of the settings file, in key order.
std::string MenuPersistedCoreOptionsText();
// Stores without saving (settings file reading); false when refused.
bool MenuStorePersistedCoreOption(const std::string& key, const std::string& value);
void MenuClearPersistedCoreOptions();

// ---- Registry ---------------------------------------------------------------
// The registry row with this id, or null.
const SystemRegistryEntry* MenuFindSystem(int id);

// ---- Page state (menu_model.cpp), main thread ------------------------------
struct MenuItem {
  std::string label;
  std::string value;
  bool is_dir = false;
  bool selectable = false;
  int action = 0;
};

extern std::vector<MenuItem> items;
extern int current_state;
extern std::string current_title;
extern int selected_idx;
extern int scroll_top;

// ---- Test seams of each file (MenuResetForTest calls them all) ---------------
void MenuResetSettingsStateForTest();
void MenuResetListsForTest();
void MenuResetCoreCacheForTest();
void MenuResetWallpapersForTest();
