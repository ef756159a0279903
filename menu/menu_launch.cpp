// Game launch from the lists, the command line, the web administration and
// netplay, the per-system options handed to cores, and the user's persisted
// core options. Launching runs on the main thread; the core thread reads the
// persisted options while a core declares its options, so the map is guarded
// by s_core_options_mutex and readers get copies.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

// The game whose load the menu asked for last and the number of that load
// request: it enters the recent games once the core host reports it running.
static std::string s_recent_pending;
static uint32_t s_recent_pending_request = 0;

static std::mutex s_core_options_mutex;
static std::map<std::string, std::string> s_persisted_core_options;  // byte-wise key order

const char* const kSmsFmGenesisVals[3] = {"auto", "disabled", "enabled"};
const char* const kSmsFmGearsystemVals[3] = {"Auto", "Disabled", "Auto"};
const char* const kNdsLayoutVals[8] = {"Top/Bottom", "Bottom/Top", "Left/Right", "Right/Left",
                                             "Top Only",   "Bottom Only", "Hybrid Top", "Hybrid Bottom"};
const char* const kNdsGapVals[10] = {"0", "8", "16", "24", "32", "48", "64", "80", "96", "126"};
const char* const kNdsHybridVals[3] = {"Bottom", "Top", "Duplicate"};
const char* const kCitraLayoutVals[4] = {"Default Top-Bottom Screen", "Single Screen Only",
                                               "Large Screen, Small Screen", "Side by Side"};
const char* const kNeoSysVals[3] = {"aes", "mvs", "uni"};
const char* const kNeoBiosVals[2] = {"aes", "mvs"};
const char* const kNeoCdTypeVals[4] = {"cdz", "cd_top", "cd_front", "cdz_unibios"};
const char* const kNeoRegionVals[4] = {"us", "jp", "as", "eu"};

// The settings are clamped when read and cycled within range by the pages;
// the clamp here only keeps a bad value from indexing past a table.
template <size_t N>
static const char* Pick(const char* const (&values)[N], const std::atomic<int>& setting) {
  return values[ClampInt(setting.load(std::memory_order_relaxed), 0, static_cast<int>(N) - 1)];
}

static bool Flag(const std::atomic<int>& setting) { return setting.load(std::memory_order_relaxed) != 0; }

void ApplyPersistedCoreOptions() {
  CoreSetOption("genesis_plus_gx_ym2413", Pick(kSmsFmGenesisVals, setting_sms_fm));
  CoreSetOption("gearsystem_ym2413", Pick(kSmsFmGearsystemVals, setting_sms_fm));
  CoreSetOption("melonds_screen_layout", Pick(kNdsLayoutVals, setting_nds_layout));
  CoreSetOption("melonds_screen_gap", Pick(kNdsGapVals, setting_nds_gap));
  CoreSetOption("melonds_hybrid_small_screen", Pick(kNdsHybridVals, setting_nds_hybrid));
  CoreSetOption("melonds_touch_mode", "Touch");
  CoreSetOption("citra_layout_option", Pick(kCitraLayoutVals, setting_citra_layout));
  CoreSetOption("genesis_plus_gx_cd_precache", Flag(setting_cd_precache) ? "enabled" : "disabled");
  CoreSetOption("genesis_plus_gx_cd_latency", Flag(setting_cd_latency) ? "disabled" : "enabled");
  CoreSetOption("geolith_system_type", Pick(kNeoSysVals, neo_sys));
  CoreSetOption("geolith_unibios_hw", Pick(kNeoBiosVals, neo_bios));
  CoreSetOption("geolith_cd_system_type", Pick(kNeoCdTypeVals, neo_cd_type));
  CoreSetOption("geolith_region", Pick(kNeoRegionVals, neo_cd_region));
  CoreSetOption("geolith_memcard", Flag(neo_memcard) ? "off" : "on");
  CoreSetOption("geolith_settingmode", Flag(neo_dip_settings) ? "on" : "off");
  CoreSetOption("geolith_freeplay", Flag(neo_dip_freeplay) ? "on" : "off");
}

bool MenuCoreFileReady(const std::string& path, const std::string& core) {
  if (!CoreLoadNamesItsCore(path.c_str(), core.c_str())) return true;
  if (!CoreBinaryExists(core.c_str())) {
    CoreShowMissingCoreToast(core.c_str());
    return false;
  }
  if (!CoreLibraryFileLoadable(core.c_str())) {
    CoreShowLoadFailedToast();
    return false;
  }
  return true;
}

void MenuAddRecentOnceRunning(const std::string& path) {
  if (path.empty()) return;
  s_recent_pending = path;
  s_recent_pending_request = CoreLoadRequestNumber();
}

void MenuTakeFinishedLoad(uint32_t request, bool ran) {
  // An older load ending (one stopped for the pending one) says nothing.
  if (s_recent_pending_request == 0 || request < s_recent_pending_request) return;
  if (request == s_recent_pending_request && ran) MenuAddRecent(s_recent_pending);
  s_recent_pending.clear();
  s_recent_pending_request = 0;
}

bool MenuLaunchGamePath(const std::string& path) {
  const std::string core = MenuResolveCoreForPath(path, path);
  if (core.empty()) return false;
  if (!MenuCoreFileReady(path, core)) return false;

  if (core.find("msx.dll") != std::string::npos) {
    std::string ext;
    try {
      ext = std::filesystem::path(path).extension().string();
    } catch (...) {
    }
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    CoreSetOption("fmsx_mode", ext == ".mx1" ? "MSX1" : "MSX2");
  }
  ApplyPersistedCoreOptions();

  const bool accepted = CoreRequestLoad(path.c_str(), core.c_str());
  if (accepted) {
    MenuAddRecentOnceRunning(path);
    OsdDisable();
    current_state = 0;
    items.clear();
    selected_idx = 0;
    scroll_top = 0;
  }
  return accepted;
}

// A key holding "=" or a line break, or a value holding a line break, would
// not read back as the same entry of the settings file.
static bool IsStorableOption(const std::string& key, const std::string& value) {
  return !key.empty() && key.find('=') == std::string::npos && MenuIsSingleLine(key) && MenuIsSingleLine(value);
}

bool MenuStorePersistedCoreOption(const std::string& key, const std::string& value) {
  if (!IsStorableOption(key, value)) return false;
  std::lock_guard<std::mutex> lock(s_core_options_mutex);
  s_persisted_core_options[key] = value;
  return true;
}

void MenuSetPersistedCoreOption(const char* key, const char* value) {
  if (!key || !value) return;
  if (!MenuStorePersistedCoreOption(key, value)) return;
  MenuSaveSettings();
}

std::string MenuGetPersistedCoreOption(const char* key) {
  if (!key) return "";
  std::lock_guard<std::mutex> lock(s_core_options_mutex);
  auto it = s_persisted_core_options.find(key);
  return it == s_persisted_core_options.end() ? std::string() : it->second;
}

std::string MenuPersistedCoreOptionsText() {
  std::lock_guard<std::mutex> lock(s_core_options_mutex);
  std::string text;
  for (const auto& [key, value] : s_persisted_core_options) text += "coreopt:" + key + "=" + value + "\n";
  return text;
}

void MenuResetLaunchForTest() {
  s_recent_pending.clear();
  s_recent_pending_request = 0;
}

void MenuClearPersistedCoreOptions() {
  std::lock_guard<std::mutex> lock(s_core_options_mutex);
  s_persisted_core_options.clear();
}
