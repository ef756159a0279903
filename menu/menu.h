// Public interface of the menu module.
#pragma once

// Interface language setting: 0 Portuguese (default), 1 English. Safe to read
// from any thread; Tr() in shell/quindral_math.h picks texts by it.
int MenuGetLanguage();
void MenuSetLanguage(int language);

// ---- Menu data layer --------------------------------------------------------
// Settings file, favorites and recent games, system registry, core choice,
// game launch with persisted core options, hidden systems and game folders.
// Main thread unless a declaration says otherwise.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// ---- System registry (constant; any thread) ---------------------------------
struct SystemRegistryEntry {
  int id;                    // 101..137 and 140; also the systems-page action
  const char* key;           // short name and folder name under "roms"
  const char* display_name;
  const char* rom_dir;       // game folder relative to the working directory
  const char* alt_dir;       // second folder name tried when key's is missing
  const char* emulator;      // for display only
  const char* category;      // "Consoles", "Portateis", "Computadores", "Arcade e Ports"
};
constexpr int kSystemRegistryCount = 38;
extern const SystemRegistryEntry kSystemRegistry[kSystemRegistryCount];
// Whether the system named by its folder (key or alternative folder, ASCII
// letters folded) is a computer whose games expect the keyboard.
bool SystemIsKeyboardComputer(const char* system_folder);

// ---- Settings file "Config/quindral.cfg" -------------------------------------
// Reads the settings file once at start-up (MenuInit): falls back to the three
// older names when it does not exist, writes the defaults when none exists,
// and never rewrites a file that exists but cannot be read.
void MenuLoadSettings();
// Writes the whole file (header plus SettingsSnapshot); a failure keeps the
// old file and is reported (log line, toast at most once a minute).
void MenuSaveSettings();
void MenuSaveSettingsExport();
// MenuSaveSettings, then the active per-system controller profile, if any.
void SaveBindings();
// The file text without the header line.
std::string SettingsSnapshot();
// Appends "key=value\n".
void AppendSetting(std::string& text, const char* key, int value);
// Writes the bytes to path + ".tmp" (never through a link), flushes them to
// the disk and renames the file over path only when every byte was written,
// flushed and closed; otherwise removes the temporary file it made and leaves
// the old file as it was. Creates the parent folders. True when path was
// replaced; on false *error (when given) names the failed step and the
// system's reason ("write: No space left on device"). Any thread.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
bool WriteFileAtomic(const std::string& path, const std::string& text, std::string* error = nullptr);

// Getters (any thread).
int MenuGetAspectMode();
int MenuGetFilterMode();
int MenuGetVsync();
int MenuGetWallpaperMode();
int MenuGetOsdTheme();
bool MenuGetFullscreen();
bool MenuGetWindowRect(int* x, int* y, int* w, int* h);
int MenuGetDeadzone();          // 5, 10, 15 or 20
bool MenuGetPadAsMouse();
int MenuGetPadMenuToggle();
int MenuGetAudioLatencyMs();    // 64..1024
int MenuGetVideoDriver();       // 0 auto, 1 OpenGL, 2 Vulkan, 3 D3D11, 4 software
bool MenuGetHwRender();
int MenuGetSyncMode();
int MenuGetN64Core();
int MenuGetN64Upscale();
std::string MenuGetStatus();
void MenuSetStatus(const char* text);
std::string MenuGetTitle();
bool MenuIsQuitRequested();
// The address the netplay client joins ("127.0.0.1" by default). The setter
// refuses an empty text or one with a line break.
std::string MenuGetNetplayIp();
bool MenuSetNetplayIp(const std::string& address);

// Setters (main thread).
void MenuSetAspectMode(int mode);
void MenuSetFilterMode(int filter);
void MenuSetVsync(int vsync);
void MenuSetFullscreen(bool fullscreen);
void MenuSetWindowRect(int x, int y, int w, int h);
void MenuSetPadMenuToggle(int value);
void MenuSetVideoDriverForSelftest(int driver);
void MenuSetN64Core(int core);
void MenuSetN64Upscale(int upscale);
void MenuRequestQuit();

// Custom wallpapers ("Wallpapers", "wallpapers" or "app/Wallpapers", ".raw"
// files), scanned once per run. The path stays valid for the run; null when n
// is out of range.
int MenuGetWallpaperCustomCount();
const char* MenuGetWallpaperCustomPath(int n);

// ---- Favorites and recent games ("Config/favorites.txt", "Config/recent.txt")
void LoadFavoritesAndRecent();
void SaveFavorites();
// Adds or removes the entry, saves, and shows a toast.
void MenuToggleFavorite(const std::string& entry);
bool MenuIsFavorite(const std::string& entry);
// Moves or inserts the entry at the front (at most 15 kept) and saves.
void MenuAddRecent(const std::string& entry);
// Copies; any thread.
std::vector<std::string> MenuGetFavorites();
std::vector<std::string> MenuGetRecent();

// ---- Core choice ---------------------------------------------------------------
// Core identifier ("cores/<name>.dll") for a game file; system names are
// searched in folder (the path itself when folder is empty). Empty: no core.
std::string MenuResolveCoreForPath(const std::string& path, const std::string& folder);
const char* GetN64CoreDll();
const char* GetArcadeCoreDll(const std::string& path);
// Whether the system's core is installed; answers are kept for the run.
bool SystemHasCore(int system_id);
// The tables behind MenuResolveCoreForPath, shared with the archive side's
// own core choice (which differs in a few rows, so it walks them itself).
struct MenuExtensionCore {
  const char* ext;
  const char* core;  // null: one of the rules in MenuResolveCoreForPath
};
// One step of a keyword chain: the first keyword found in the folder text
// decides. A null core means "ask the given rule" (N64 or arcade set lists).
struct MenuKeywordRule {
  const char* keywords[3];
  const char* core;
  int rule;  // 0 plain core, 1 GetN64CoreDll, 2 GetArcadeCoreDll(path)
};
// Plain extension rows (the N64, ".hdd", disc, cartridge and archive rules
// are not in it).
std::span<const MenuExtensionCore> MenuExtensionCoreTable();
// The disc chain after its leading "Arcade" rule, and the cartridge chain.
std::span<const MenuKeywordRule> MenuDiscChainTable();
std::span<const MenuKeywordRule> MenuCartridgeChainTable();
// Lower-case marks of the arcade disc rule, looked for in the lower-cased path.
std::span<const char* const> MenuArcadeDiscMarks();
// The core of kSystemCores for a system id, or null (no row, or chosen by the
// arcade or N64 rule).
const char* MenuSystemCoreId(int system_id);

// ---- Game launch and persisted core options ------------------------------------
// Chooses the core, applies the per-system core options and asks the core
// host to load; on acceptance hides the menu and goes back to the home page
// (the game enters the recent games once the core host reports it running).
// False when no core is known or refused.
bool MenuLaunchGamePath(const std::string& path);
void ApplyPersistedCoreOptions();
// Stores (replacing) and saves; null arguments or a line break do nothing.
void MenuSetPersistedCoreOption(const char* key, const char* value);
// A copy of the stored value; empty when the key is null or has no entry.
// Safe on the core thread while the main thread stores options.
std::string MenuGetPersistedCoreOption(const char* key);

// ---- Hidden systems (any thread; only registry ids are accepted) --------------
bool MenuIsSystemVisible(int id);
void MenuSetSystemVisible(int id, bool visible);
void MenuSetAllSystemsVisible(bool visible);
void MenuHideCategory(const char* category);
void MenuHideEmptySystems();

// ---- Game folders (stateless; any thread) ----------------------------------------
// The folder holding the games of a system named by key, folder or "Ports".
std::string ResolveSystemRomDir(const std::string& name);
bool IsValidRomEntry(const std::filesystem::directory_entry& entry, bool ports);
int CountGamesInDirectory(const std::string& folder, bool ports);

// ---- Test seams -------------------------------------------------------------------
// Back to the state of process start: every setting, the netplay address,
// the persisted core options, the hidden set, the lists (read again on next
// use), the installed-core cache and the page state.
void MenuResetForTest();
// Takes the hidden-systems changed flag, as MenuRun does.
bool MenuTakeSystemsDirtyForTest();

// ---- Menu model: keys, start-up and the per-frame work --------------------------
// Menu key codes; 0 and codes above 13 do nothing.
enum MenuKey : int {
  kMenuKeyNone = 0,
  kMenuKeyUp = 1,
  kMenuKeyDown = 2,
  kMenuKeyLeft = 3,
  kMenuKeyRight = 4,
  kMenuKeyPageUp = 5,
  kMenuKeyPageDown = 6,
  kMenuKeyHome = 7,
  kMenuKeyEnd = 8,
  kMenuKeyConfirm = 9,
  kMenuKeyEscape = 10,
  kMenuKeyBack = 11,
  kMenuKeyToggle = 12,
  kMenuKeyFavorite = 13,
};
// Starts the services the menu owns, reads settings and lists, shows the home
// page (graphical start-up). Main thread.
void MenuInit();
// The menu's per-frame work; writes its rows to the on-screen text layer.
void MenuRun();
// The only entry for menu keys (keyboard, gamepads, web administration).
void MenuProcessKey(MenuKey key);
// Type-to-jump for letter and digit keys while the menu is shown.
void MenuJumpToLetter(char c);
// Queues a task for the main thread's next MenuRun (any thread). An empty
// task is ignored; false when refused because the queue is full.
bool MenuEnqueueTask(std::function<void()> task);
