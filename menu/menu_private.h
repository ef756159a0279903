// State shared between the menu's own files; no other folder includes this.
// Settings are atomics because the core thread, the audio path and the web
// administration read them while the main thread changes them.
#pragma once

#include <atomic>
#include <cstdint>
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

// The core option values of the per-system settings, indexed like the
// settings; the launch and the in-game quick options hand the same texts.
extern const char* const kSmsFmGenesisVals[3];
extern const char* const kSmsFmGearsystemVals[3];
extern const char* const kNdsLayoutVals[8];
extern const char* const kNdsGapVals[10];
extern const char* const kNdsHybridVals[3];
extern const char* const kCitraLayoutVals[4];
extern const char* const kNeoSysVals[3];
extern const char* const kNeoBiosVals[2];
extern const char* const kNeoCdTypeVals[4];
extern const char* const kNeoRegionVals[4];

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

// ---- Menu state shared by the pages (menu_model.cpp), main thread ----------
extern std::string current_dir;        // folder shown by the browse page
extern int main_menu_saved_idx;        // home page selection to return to
extern int controller_previous_state;  // page that opened the controller page
extern int shader_list_previous_state; // page that opened the shader list

// Leaves the shown page for its parent (back key, escape, back rows).
void MenuGoBack();
// Selects the first row with this action, else the fallback row.
void SelectByAction(int action, int fallback_index);
// Shows the home page again. Over a running game (the in-game menu) the
// first row with action is selected, else row 0; on the systems list row
// systems_row, else row 0 when it is not one of the list's rows.
void MenuReturnHome(int action, int systems_row);

// ---- Game launch (menu_launch.cpp)
// False when the menu chose the core for path itself and its file is
// missing (the "CORE AUSENTE" toast) or is no library the core host can load
// as a core (logged, the load-failure toast): the running game must not be
// stopped for a load that cannot start. True when the core host will choose.
bool MenuCoreFileReady(const std::string& path, const std::string& core);
// The game of the load request just accepted enters the recent games once
// the core host reports it running (MenuTakeFinishedLoad, from MenuRun).
void MenuAddRecentOnceRunning(const std::string& path);
void MenuTakeFinishedLoad(uint32_t request, bool ran);
void MenuResetLaunchForTest();

// ---- Home, systems, browse, favorites, recent and manage-systems pages -----
// (menu_page_home.cpp, menu_page_browse.cpp, menu_page_lists.cpp,
// menu_page_manage.cpp). The dispatcher calls these for its pages.
void PopulateMainMenu();
void PopulateSystemsMenu();
void PopulateBrowse(const std::string& path);
void BrowseGoUp();
void PopulateFavoritesMenu();
void PopulateRecentMenu();
void PopulateManageSystems();
// Confirm on a row of page 0 or 17 (the same handling), 1, 15, 16 and 21.
void MenuConfirmHome(const MenuItem& row);
void MenuConfirmBrowse(const MenuItem& row);
void MenuConfirmFavorites(const MenuItem& row);
void MenuConfirmRecent(const MenuItem& row);
void MenuConfirmManageSystems(const MenuItem& row);
// The favorite key on the browse page and on the favorites page.
void MenuFavoriteKeyBrowse();
void MenuFavoriteKeyFavorites();
// Left/right on an in-game quick-option row (501..515 and the other rows of
// the in-game menu that the home page handles itself); false when the action
// is not one of them.
bool MenuLeftRightHome(int action, int direction);
// Appends one row to the page being built (menu_page_home.cpp).
void MenuAddRow(std::string label, std::string value, bool is_dir, bool selectable, int action);
// Page-file state back to process start (MenuResetForTest); the browse
// file's reset also calls the list pages' one.
void MenuResetPagesForTest();
void MenuResetListPagesForTest();

// ---- Settings root page (menu_page_settings.cpp) ----------------------------
void PopulateSettings();
void MenuConfirmSettings(const MenuItem& row);
// The language flips (0 to 1, anything else to 0), the settings file is
// written and Settings rebuilt with the language row selected.
void MenuToggleLanguage();
// Opens the controller page from Settings (2) or the in-game menu (0), the
// page back returns to.
void MenuOpenControllerPage(int previous_state);

// ---- Pages of the settings, game and service screens
// Each shows its rows (for now only the back row) under its own page number.
void PopulateVideoSettings();        // page 3
void PopulateAudioSettings();        // page 4
void PopulateControllerSettings();   // page 5
void PopulateNetplay();              // page 6
void PopulateAbout();                // page 7
void PopulateRetroAchievements();    // page 7
void PopulateAchievementList();      // page 7
void PopulateUpdate();               // page 8
void PopulateCoreOptionsSettings();  // page 9
void PopulateResetConfirm();         // page 10, selects its cancel row itself
void PopulateCoresList();            // page 11
void PopulateSaveStates();           // page 12
void PopulateShaderList();           // page 13
void PopulateDiagnostics();          // page 14
void PopulateCloudSettings();        // page 18
void PopulateWebAdminSettings();     // page 19
void PopulateLiveChatSettings();     // page 20
// Run by the rows that open the controller page, before its first build: with
// no pad connected the page starts on the keyboard.
void ControllerPageOnEnter();
// All 24 assignments as "key,pad;" in order; a changed text after a key means
// the assignments changed.
std::string CurrentBindingsSnapshot();
// Confirm on a row of pages 3..8, 10, 12..14, 18..20, by action (the back
// rows are handled before the pages are asked): tries the settings pages,
// then the service pages (menu_page_router.cpp).
void MenuConfirmPendingPage(const MenuItem& row);
// Settings pages: video, audio and shader, controller, core options, save
// states, restore defaults, cores (menu_page_settings_pages.cpp). Service
// pages: diagnostics, update, About, netplay, achievements, cloud, web
// administration, chat (menu_page_services.cpp, which routes to
// menu_page_about.cpp and menu_page_netplay.cpp). Each returns false when the
// row or action is not one of its pages'.
bool MenuConfirmSettingsPages(const MenuItem& row);
bool MenuConfirmServicePages(const MenuItem& row);
bool MenuLeftRightSettingsPages(int action, int direction);
bool MenuLeftRightServicePages(int action, int direction);
// Service pages' own routing: diagnostics, update and About
// (menu_page_about.cpp), netplay (menu_page_netplay.cpp).
bool MenuConfirmAboutPages(const MenuItem& row);
bool MenuLeftRightAboutPages(int action, int direction);
bool MenuConfirmNetplay(const MenuItem& row);
// Appends the "Voltar" / "Back" row with the given back action.
void MenuAddBackRow(int action);

// ---- Settings pages, one file each: video and wallpapers
// (menu_page_video.cpp), audio, voice and shader list (menu_page_audio.cpp),
// controller (menu_page_controller.cpp), core options and save states
// (menu_page_game.cpp), restore defaults and cores list (menu_page_reset.cpp).
// Each confirm or left/right handler returns false when the row is not its.
struct VideoDriver {
  int id;                   // the `driver` setting
  const char* long_label;   // shown on the video page
  const char* short_label;  // in the toast
};
// The drivers this machine offers, in menu order (a new list each call).
std::vector<VideoDriver> GetAvailableDrivers();
// The wallpaper's name as the video page shows it (custom files by stem).
std::string WallpaperDisplayLabel(int wallpaper);
bool MenuConfirmVideo(const MenuItem& row);
bool MenuLeftRightVideo(int action, int direction);
bool MenuConfirmAudio(const MenuItem& row);
bool MenuLeftRightAudio(int action, int direction);
bool MenuConfirmShaderList(const MenuItem& row);
bool MenuConfirmController(const MenuItem& row);
bool MenuLeftRightController(int action, int direction);
bool MenuLeftRightCoreOption(int action, int direction);
bool MenuConfirmSaveStates(const MenuItem& row);
bool MenuConfirmResetPage(const MenuItem& row);
// Every setting the restore-defaults page resets: the menu's settings, the
// hidden systems, the controls (leaving a system's profile), volume, mute,
// voice and tray; in memory only.
void MenuResetToDefaults();
// MenuResetToDefaults, then one write of the settings file.
void MenuRestoreDefaults();

// ---- Engine state the pages may read or set (menu_model.cpp) ----------------
// Index of the assignment being captured (-1 none), whether the capture waits
// for all keys to be released first, and the mapping wizard.
extern int capture_bind;
extern bool capture_armed;
extern bool wizard_active;
extern int wizard_step;
// Starts capturing one assignment (0..23), or the wizard over all of them.
void MenuStartCapture(int bind_index);
void MenuStartWizard();
// Monotonic milliseconds on a 32-bit clock (a test may fix it).
uint32_t MenuNowMs();
void MenuSetClockForTest(uint32_t (*clock)());
// Left/right on the rows of the pages above (video, audio, controller,
// diagnostics, core options, cloud, web administration, chat and voice);
// false when the action is not theirs.
bool MenuLeftRightPendingPage(int action, int direction);

// ---- Start-up and the web administration's table (menu_webadmin.cpp) --------
struct WebAdminHooks;
// The 41 operations MenuInit hands to the web administration.
void MenuFillWebAdminHooks(WebAdminHooks* hooks);
// Runs the tasks queued before this call, in order, outside the queue's lock.
void MenuRunQueuedTasks();
void MenuResetTaskQueueForTest();
// Whether a path sent from the network may be launched: no control
// characters and, without any ".." component, under "roms/", "app/roms/",
// "ports/" or "app/ports/", or an entry of the recent or favorites list.
bool MenuIsLaunchPathAllowed(const std::string& path);
// The lexical part of that check (menu_launch_path.cpp): cwd turns an
// absolute path into one relative to the working folder.
bool MenuIsPathInGameFolder(const std::string& path, const std::string& cwd);
bool MenuPathHasControlCharacter(const std::string& text);
// The title and rows the last MenuRun wrote to the text layer.
void MenuGetDrawnTextForTest(std::string* title, std::vector<std::string>* rows);
