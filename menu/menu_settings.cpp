// The menu's settings, their file "Config/quindral.cfg" (read once by
// MenuInit, written whole on every change) and the atomic file writer. The
// main thread reads and writes the file; every setting is an atomic because
// the core thread, the audio path, Tr() and the web administration read them
// while the menu changes them (relaxed order is enough: a reader may see the
// old value one frame late, never a torn one).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/app_info.h"
#include "shell/input_map.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/voice_chat.h"

// 0 Portuguese (also the value before the settings file is read), 1 English.
std::atomic<int> setting_language{0};

int MenuGetLanguage() { return setting_language.load(std::memory_order_relaxed); }

// Anything but 1 is stored as 0, so an odd value falls back to Portuguese instead of being
// refused. The file is written even when the language did not change.
void MenuSetLanguage(int language) {
  setting_language.store(language == 1 ? 1 : 0, std::memory_order_relaxed);
  MenuSaveSettings();
}

// Returns one of the two pointers it was given, without copying, so the text lives only as long as
// the caller's arguments. The language is read on each call: text fetched before a change keeps
// the old language until it is asked for again.
const char* Tr(const char* pt, const char* en) {
  return setting_language.load(std::memory_order_relaxed) == 1 ? en : pt;
}

// ---- Settings, named after their keys (defaults of the settings table) ------
std::atomic<int> setting_aspect{0};
std::atomic<int> setting_filter{0};
std::atomic<int> setting_pad_device{0};
// The starting values from here on are repeated in MenuSettingsSetDefaults; a changed default has
// to be changed in both places, or a restore would differ from a first start.
std::atomic<int> setting_wallpaper{1};
std::atomic<int> setting_fullscreen{0};
std::atomic<int> setting_win_x{-1};
std::atomic<int> setting_win_y{-1};
// A width or height of 0 or less means no window size is stored, which MenuGetWindowRect reports
// as false.
std::atomic<int> setting_win_w{-1};
std::atomic<int> setting_win_h{-1};
std::atomic<int> setting_theme{0};
// A step, not a percentage or raw value: MenuGetDeadzone turns 1 into 5 + 5 * 1 = 10.
std::atomic<int> setting_deadzone{1};
std::atomic<int> setting_pad_mouse{0};
std::atomic<int> setting_pad_menu_toggle{0};
std::atomic<int> setting_latency{1};
// Value 4 is the one that turns hardware rendering off; see MenuGetHwRender and the hw_render line
// of the file.
std::atomic<int> setting_driver{0};
std::atomic<int> setting_sync{1};
std::atomic<int> setting_vsync{1};
std::atomic<int> setting_n64_core{0};
std::atomic<int> setting_n64_upscale{0};
std::atomic<int> setting_osd_timeout{0};
std::atomic<int> setting_name_scroll{3};
std::atomic<int> setting_sms_fm{0};
std::atomic<int> setting_nds_layout{0};
std::atomic<int> setting_nds_gap{0};
std::atomic<int> setting_nds_hybrid{0};
std::atomic<int> setting_citra_layout{0};
std::atomic<int> setting_cd_precache{0};
std::atomic<int> setting_cd_latency{0};
std::atomic<int> neo_sys{0};
std::atomic<int> neo_bios{0};
std::atomic<int> neo_cd_type{0};
std::atomic<int> neo_cd_region{0};
std::atomic<int> neo_memcard{0};
std::atomic<int> neo_dip_settings{0};
std::atomic<int> neo_dip_freeplay{0};

// Indexed by setting_latency, so its default step 1 means 128 ms. The length is tied to the 0 to 4
// range used when reading the file and in MenuGetAudioLatencyMs.
const int kAudioLatencyMs[5] = {64, 128, 256, 512, 1024};

static const char* const kDefaultNetplayIp = "127.0.0.1";
static const char* const kSettingsPath = "Config/quindral.cfg";
// Names the settings file had in earlier versions, tried in this order.
static const char* const kOlderSettingsPaths[] = {"Config/pindoroll.cfg", "Config/tavoline_mix.cfg",
                                                  "Config/rolimba_tav.cfg"};

// Far beyond any real settings or list file (each line a path or a setting).
static constexpr size_t kMaxTextFileBytes = 16u * 1024 * 1024;

static std::mutex s_text_mutex;                           // guards the texts below
static std::string s_netplay_ip = kDefaultNetplayIp;
static std::string s_status_msg = APP_NAME " " APP_VERSION;
static std::atomic<bool> s_quit_requested{false};
// Main thread: the settings file exists but could not be read at start, so
// no save replaces it during this run; the skip is logged once.
static bool s_settings_file_kept = false;
static bool s_kept_file_warned = false;

static int Get(const std::atomic<int>& setting) { return setting.load(std::memory_order_relaxed); }
static void Set(std::atomic<int>& setting, int value) { setting.store(value, std::memory_order_relaxed); }

// How reading treats a number of the file.
enum class ReadRule { kClamp, kSwitch, kRaw };

// Ties a key of the file to the atomic it fills. Only kClamp looks at low and high; the 0, 0 of
// the kRaw rows is a filler, not a range, and window positions may be negative.
struct IntSetting {
  const char* key;
  std::atomic<int>* value;
  ReadRule rule;
  int low;
  int high;
};

// The plainly clamped or switched settings of the menu itself. Settings with
// a rule of their own (filter, wallpaper, hw_render, volume, mute, voice,
// tray, bindings, hidden systems and texts) are handled by name.
static const IntSetting kIntSettings[] = {
    {"aspect", &setting_aspect, ReadRule::kClamp, 0, 2},
    {"language", &setting_language, ReadRule::kClamp, 0, 1},
    {"pad_device", &setting_pad_device, ReadRule::kClamp, 0, 1},
    {"fullscreen", &setting_fullscreen, ReadRule::kSwitch, 0, 1},
    {"win_x", &setting_win_x, ReadRule::kRaw, 0, 0},
    {"win_y", &setting_win_y, ReadRule::kRaw, 0, 0},
    {"win_w", &setting_win_w, ReadRule::kRaw, 0, 0},
    {"win_h", &setting_win_h, ReadRule::kRaw, 0, 0},
    {"theme", &setting_theme, ReadRule::kClamp, 0, 5},
    {"deadzone", &setting_deadzone, ReadRule::kClamp, 0, 3},
    {"pad_mouse", &setting_pad_mouse, ReadRule::kClamp, 0, 1},
    {"pad_menu_toggle", &setting_pad_menu_toggle, ReadRule::kClamp, 0, 4},
    {"latency", &setting_latency, ReadRule::kClamp, 0, 4},
    {"driver", &setting_driver, ReadRule::kClamp, 0, 4},
    {"sync", &setting_sync, ReadRule::kClamp, 0, 1},
    {"vsync", &setting_vsync, ReadRule::kClamp, 0, 1},
    {"n64_core", &setting_n64_core, ReadRule::kClamp, 0, 2},
    {"n64_upscale", &setting_n64_upscale, ReadRule::kClamp, 0, 2},
    {"osd_timeout", &setting_osd_timeout, ReadRule::kClamp, 0, 5},
    {"name_scroll", &setting_name_scroll, ReadRule::kClamp, 0, 5},
    {"sms_fm", &setting_sms_fm, ReadRule::kClamp, 0, 2},
    {"nds_layout", &setting_nds_layout, ReadRule::kClamp, 0, 7},
    {"nds_gap", &setting_nds_gap, ReadRule::kClamp, 0, 9},
    {"nds_hybrid", &setting_nds_hybrid, ReadRule::kClamp, 0, 2},
    {"citra_layout", &setting_citra_layout, ReadRule::kClamp, 0, 3},
    {"cd_precache", &setting_cd_precache, ReadRule::kClamp, 0, 1},
    {"cd_latency", &setting_cd_latency, ReadRule::kClamp, 0, 1},
    {"neo_sys", &neo_sys, ReadRule::kClamp, 0, 2},
    {"neo_bios", &neo_bios, ReadRule::kClamp, 0, 1},
    {"neo_cd_type", &neo_cd_type, ReadRule::kClamp, 0, 3},
    {"neo_cd_region", &neo_cd_region, ReadRule::kClamp, 0, 3},
    {"neo_memcard", &neo_memcard, ReadRule::kClamp, 0, 1},
    {"neo_dip_settings", &neo_dip_settings, ReadRule::kClamp, 0, 1},
    {"neo_dip_freeplay", &neo_dip_freeplay, ReadRule::kClamp, 0, 1},
};

// ---- Text files -----------------------------------------------------------------

MenuReadResult MenuReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  // The error_code overloads report trouble through their result instead of throwing. This status
  // follows links, so a link to a regular file is read like the file itself.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    // A dangling link or an unreachable path is still "something there".
    const std::filesystem::file_status own = std::filesystem::symlink_status(path, ec);
    return std::filesystem::exists(own) ? MenuReadResult::kUnreadable : MenuReadResult::kMissing;
  }
  // Only a regular file is read: a device or pipe put in its place could
  // never end, and anything far beyond any real settings or list file is
  // damage, not data.
  if (!std::filesystem::is_regular_file(status)) return MenuReadResult::kUnreadable;
  // The "e" opens the file close-on-exec, so a child process started meanwhile does not inherit
  // the descriptor.
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return MenuReadResult::kUnreadable;
  std::string data;
  char buffer[65536];
  size_t got;
  bool too_big = false;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    data.append(buffer, got);
    // Tested after the append, so the text can pass the limit by at most one buffer of 64 KiB
    // before reading stops; a file of exactly 16 MiB is still accepted.
    if (data.size() > kMaxTextFileBytes) {
      too_big = true;
      break;
    }
  }
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart, and
  // it has to be asked before fclose. A half-read file is reported as unreadable rather than
  // passed on as if complete.
  const bool failed = too_big || ferror(file) != 0;
  fclose(file);
  if (failed) return MenuReadResult::kUnreadable;

  // The caller's vector is touched only once the whole file has been read.
  MenuSplitTextLines(data, lines);
  return MenuReadResult::kOk;
}

// The failed step and the system's reason, for the caller's log line.
static bool WriteFailed(const char* step, int error, std::string* why) {
  // Returns false so that callers can report and leave in one statement. The error number comes in
  // as an argument because later calls may overwrite errno; a null why drops the text.
  if (why) *why = std::string(step) + ": " + std::generic_category().message(error);
  return false;
}

// Writes everything to "<path>.tmp" beside the target and then renames it over the target, which
// is atomic because both lie in the same folder. On failure the temporary file is removed, the old
// target stays as it was and error receives the step and reason. The temporary name is fixed, so
// two writes to the same path must not overlap.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A failure here is not checked: if the folder is really absent, the open below fails and
  // reports it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);

  // O_NOFOLLOW: a link planted at the temporary name must not turn this
  // write into one of whatever file it points at.
  const std::string tmp = path + ".tmp";
  // O_TRUNC drops what an interrupted earlier write may have left under this name. The mode 0666
  // is narrowed by the process's umask.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return WriteFailed("open", errno, error);
  const char* bytes = static_cast<const char*>(data);
  // Null while all has gone well. The first step to fail stores its name here and its error in
  // failure; the later steps test it, so they neither run needlessly nor hide the first cause.
  const char* step = nullptr;
  int failure = 0;
  size_t done = 0;
  while (!step && done < size) {
    // write may take fewer bytes than offered. With 10000 bytes and a first result of 4096, the
    // next round starts at offset 4096 and offers 5904.
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      // A signal arrived before any byte was written; the same piece is simply tried again.
      continue;
    } else {
      step = "write";
      // A result of 0 sets no errno, so a full disk is reported in its place; it also ends a loop
      // that would otherwise make no progress.
      failure = put < 0 ? errno : ENOSPC;
    }
  }
  // The bytes reach the disk before the rename makes them the file: after a
  // power cut the name holds either the old text or the whole new one.
  if (!step && fsync(fd) != 0) {
    step = "fsync";
    failure = errno;
  }
  // close stands first in the condition so that it runs even after a failed step; with the
  // operands swapped the descriptor would leak. Its own error counts only if nothing failed
  // before.
  if (close(fd) != 0 && !step) {
    step = "close";
    failure = errno;
  }
  if (!step) {
    if (rename(tmp.c_str(), path.c_str()) == 0) return true;
    step = "rename";
    failure = errno;
  }
  // Reached only on failure. The reason is already held in failure, so it does not matter if
  // unlink changes errno.
  unlink(tmp.c_str());
  return WriteFailed(step, failure, error);
}

bool WriteFileAtomic(const std::string& path, const std::string& text, std::string* error) {
  return WriteFileAtomic(path, text.data(), text.size(), error);
}

// Key, "=", number and line feed must fit in 127 characters. A number takes at most 11, leaving
// 114 for the key; a longer line would be cut and lose its line feed, running into the next
// setting.
void AppendSetting(std::string& text, const char* key, int value) {
  char line[128];
  snprintf(line, sizeof(line), "%s=%d\n", key, value);
  text += line;
}

// ---- Snapshot and saving --------------------------------------------------------

std::string SettingsSnapshot() {
  std::string text;
  AppendSetting(text, "aspect", Get(setting_aspect));
  AppendSetting(text, "language", Get(setting_language));
  AppendSetting(text, "filter", Get(setting_filter));
  AppendSetting(text, "pad_device", Get(setting_pad_device));
  // Both halves of each assignment come from the global getters; SaveBindings deals with the
  // active profile separately.
  for (int row = 0; row < kInputBindCount; ++row) {
    AppendSetting(text, InputBindConfigKey(row), InputBindGetGlobalKey(row));
    AppendSetting(text, InputBindPadConfigKey(row), InputBindGetGlobalPad(row));
  }
  AppendSetting(text, "wallpaper", Get(setting_wallpaper));
  AppendSetting(text, "fullscreen", Get(setting_fullscreen));
  AppendSetting(text, "win_x", Get(setting_win_x));
  AppendSetting(text, "win_y", Get(setting_win_y));
  AppendSetting(text, "win_w", Get(setting_win_w));
  AppendSetting(text, "win_h", Get(setting_win_h));
  AppendSetting(text, "theme", Get(setting_theme));
  AppendSetting(text, "deadzone", Get(setting_deadzone));
  AppendSetting(text, "pad_mouse", Get(setting_pad_mouse));
  AppendSetting(text, "pad_menu_toggle", Get(setting_pad_menu_toggle));
  AppendSetting(text, "latency", Get(setting_latency));
  AppendSetting(text, "driver", Get(setting_driver));
  AppendSetting(text, "sync", Get(setting_sync));
  AppendSetting(text, "vsync", Get(setting_vsync));
  AppendSetting(text, "n64_core", Get(setting_n64_core));
  AppendSetting(text, "n64_upscale", Get(setting_n64_upscale));
  AppendSetting(text, "osd_timeout", Get(setting_osd_timeout));
  AppendSetting(text, "name_scroll", Get(setting_name_scroll));
  // Derived from the driver and not stored on its own: driver 4 writes 0, the others write 1. It
  // has to follow the driver line, because lines are applied in file order and a 0 here overrides
  // the driver just read.
  AppendSetting(text, "hw_render", Get(setting_driver) == 4 ? 0 : 1);
  AppendSetting(text, "sms_fm", Get(setting_sms_fm));
  AppendSetting(text, "nds_layout", Get(setting_nds_layout));
  AppendSetting(text, "nds_gap", Get(setting_nds_gap));
  AppendSetting(text, "nds_hybrid", Get(setting_nds_hybrid));
  AppendSetting(text, "citra_layout", Get(setting_citra_layout));
  AppendSetting(text, "cd_precache", Get(setting_cd_precache));
  AppendSetting(text, "cd_latency", Get(setting_cd_latency));
  // Volume and mute, like the voice and tray values below, are held by their own modules and asked
  // for at the time of saving.
  AppendSetting(text, "volume", CoreGetVolume());
  AppendSetting(text, "mute", CoreGetMute() ? 1 : 0);
  AppendSetting(text, "neo_sys", Get(neo_sys));
  AppendSetting(text, "neo_bios", Get(neo_bios));
  AppendSetting(text, "neo_cd_type", Get(neo_cd_type));
  AppendSetting(text, "neo_cd_region", Get(neo_cd_region));
  AppendSetting(text, "neo_memcard", Get(neo_memcard));
  AppendSetting(text, "neo_dip_settings", Get(neo_dip_settings));
  AppendSetting(text, "neo_dip_freeplay", Get(neo_dip_freeplay));
  AppendSetting(text, "voice_enabled", VoiceChatIsEnabled() ? 1 : 0);
  AppendSetting(text, "voice_denoise", static_cast<int>(VoiceChatGetDenoiseEngine()));
  AppendSetting(text, "voice_vad", VoiceChatGetVadEnabled() ? 1 : 0);
  AppendSetting(text, "voice_vad_sens", static_cast<int>(VoiceChatGetVadSensitivity()));
  AppendSetting(text, "voice_aec", VoiceChatGetAecEnabled() ? 1 : 0);
  AppendSetting(text, "voice_agc", VoiceChatGetAgcEnabled() ? 1 : 0);
  AppendSetting(text, "tray_enabled", TrayManagerIsEnabled() ? 1 : 0);
  const std::string hidden = MenuHiddenSystemsText();
  // With nothing hidden the line is left out, and a load without it does not call
  // MenuHiddenSystemsLoad at all.
  if (!hidden.empty()) text += "hidden_systems=" + hidden + "\n";
  // The address can be joined in unescaped because MenuSetNetplayIp refuses line breaks, which
  // would otherwise start a new setting line.
  text += "netplay_ip=" + MenuGetNetplayIp() + "\n";
  text += MenuPersistedCoreOptionsText();
  return text;
}

// Rewrites the whole file from the values in memory, so hand-written comments and unknown keys do
// not survive a save. A failed write is reported, while the new values stay in effect for this
// run.
void MenuSaveSettings() {
  if (s_settings_file_kept) {
    // The file that exists could not be read at start: replacing it would
    // turn a permission or disk problem into lost settings.
    if (!s_kept_file_warned) {
      s_kept_file_warned = true;
      CoreLogPrintf(2, "[CONFIG] %s nao foi lido nesta sessao: alteracoes nao serao gravadas ate reiniciar",
                    kSettingsPath);
    }
    return;
  }
  std::string error;
  if (!WriteFileAtomic(kSettingsPath, "# Quindral - Configuration\n" + SettingsSnapshot(), &error)) {
    CoreReportWriteFailure(kCoreWriteSettings, kSettingsPath, error);
  }
}

void MenuSaveSettingsExport() { MenuSaveSettings(); }

// Saves the settings file first, then also the active system profile if there is one; a null
// profile means that only the global assignments are kept.
void SaveBindings() {
  MenuSaveSettings();
  if (const char* profile = InputBindActiveProfile()) InputBindSaveSystemProfile(profile);
}

// ---- Reading ----------------------------------------------------------------------

static void ApplySettingLine(const std::string& key, const std::string& value_text) {
  // Parsed for text values too, where the number goes unused. Text without leading digits gives 0,
  // which the rule of the setting then treats like any other 0.
  const int v = MenuParseSettingNumber(value_text);
  for (const IntSetting& setting : kIntSettings) {
    if (key != setting.key) continue;
    switch (setting.rule) {
      // Out-of-range numbers are pulled to the nearest bound instead of being dropped: a theme of
      // 9 becomes 5, and -3 becomes 0.
      case ReadRule::kClamp: Set(*setting.value, ClampInt(v, setting.low, setting.high)); break;
      case ReadRule::kSwitch: Set(*setting.value, v != 0 ? 1 : 0); break;
      case ReadRule::kRaw: Set(*setting.value, v); break;
    }
    return;
  }
  if (key == "filter") {
    const int id = ClampInt(v, 0, 9);
    // Clamping alone is not enough, since an id inside 0 to 9 must also be in the filter table;
    // one that is not falls back to 0.
    Set(setting_filter, MenuIsFilterId(id) ? id : 0);
  } else if (key == "wallpaper") {
    // The scan must come first because the upper bound depends on how many custom files it finds:
    // with two of them the highest value is 2 + 3 = 5. Without it a saved custom wallpaper could
    // be clamped to another one.
    ScanCustomWallpapers();
    Set(setting_wallpaper, ClampInt(v, 0, MenuGetWallpaperCustomCount() + 3));
  } else if (key == "hw_render") {
    // Only 0 has an effect. A 1 says nothing about which driver to use, so the driver line read
    // earlier stands: "driver=2" then "hw_render=1" stays 2, while "hw_render=0" makes it 4.
    if (v == 0) Set(setting_driver, 4);
  } else if (key == "volume") {
    CoreSetVolume(ClampInt(v, 0, 100));
  } else if (key == "mute") {
    CoreSetMute(v != 0);
  } else if (key == "voice_enabled") {
    VoiceChatSetEnabled(v != 0);
  } else if (key == "voice_denoise") {
    // Clamped before the cast so that a number from the file can't become an engine value outside
    // 0 to 2.
    VoiceChatSetDenoiseEngine(static_cast<VoiceDenoiseEngine>(ClampInt(v, 0, 2)));
  } else if (key == "voice_vad") {
    VoiceChatSetVadEnabled(v != 0);
  } else if (key == "voice_vad_sens") {
    VoiceChatSetVadSensitivity(static_cast<VoiceVadSensitivity>(ClampInt(v, 0, 2)));
  } else if (key == "voice_aec") {
    VoiceChatSetAecEnabled(v != 0);
  } else if (key == "voice_agc") {
    VoiceChatSetAgcEnabled(v != 0);
  } else if (key == "tray_enabled") {
    TrayManagerSetEnabled(v != 0);
  } else if (key == "hidden_systems") {
    MenuHiddenSystemsLoad(MenuParseIdList(value_text));
  } else if (key == "netplay_ip") {
    if (!value_text.empty()) MenuSetNetplayIp(value_text);
  } else if (key.rfind("coreopt:", 0) == 0) {
    // Drops the 8 characters of "coreopt:", leaving the option's own key. Entries with an empty
    // key or value are skipped.
    const std::string option = key.substr(8);
    if (!option.empty() && !value_text.empty()) MenuStorePersistedCoreOption(option, value_text);
  } else {
    // Bindings come back exactly as saved: going through the menu's setters
    // would refuse a removed assignment (0) and clear a pad button that a
    // preset left on two rows.
    const int key_row = InputBindFromConfigKey(key.c_str());
    if (key_row >= 0) {
      InputBindStoreSavedKey(key_row, v);
      return;
    }
    const int pad_row = InputBindFromPadConfigKey(key.c_str());
    // A key that matches neither kind of binding is ignored without a message.
    if (pad_row >= 0) InputBindStoreSavedPad(pad_row, v);
  }
}

// Tries the current name and then the older ones, and applies the first file that can be read.
// Values are applied on top of the defaults already in memory, so settings absent from the file
// keep them. It has to run before the first save, or that save would replace the stored settings
// with defaults.
void MenuLoadSettings() {
  const char* used = nullptr;
  std::vector<std::string> lines;
  std::vector<const char*> candidates = {kSettingsPath};
  for (const char* older : kOlderSettingsPaths) candidates.push_back(older);
  for (const char* candidate : candidates) {
    const MenuReadResult result = MenuReadTextLines(candidate, &lines);
    if (result == MenuReadResult::kMissing) continue;
    if (result == MenuReadResult::kUnreadable) {
      // Compares pointers, not text: the list holds kSettingsPath itself as its first entry, so
      // the same pointer means the current name. The test after the loop relies on this too.
      if (candidate == kSettingsPath) {
        // Writing now would destroy settings the user can still recover (a
        // permission or disk problem): run on defaults, and save nothing
        // over it for the rest of the run.
        CoreLogPrintf(2, "[CONFIG] nao foi possivel ler %s: usando os padroes sem regravar o arquivo", candidate);
        s_settings_file_kept = true;
        return;
      }
      // An older file is only a source to migrate from; the next one may do.
      CoreLogPrintf(2, "[CONFIG] nao foi possivel ler %s: tentando o proximo nome", candidate);
      continue;
    }
    used = candidate;
    break;
  }
  if (!used) {
    // No readable file under the names tried, as on a first start: one is created from the values
    // in memory.
    MenuSaveSettings();
    return;
  }
  std::string key, value;
  for (const std::string& line : lines) {
    // Lines are applied from top to bottom, so when a key occurs twice the last one wins.
    if (MenuSplitSettingLine(line, &key, &value)) ApplySettingLine(key, value);
  }
  // Settings that came from an older name are written at once under the current one, which the
  // next start then finds first. The older file is left in place.
  if (used != kSettingsPath) MenuSaveSettings();
}

// ---- Getters ------------------------------------------------------------------------

int MenuGetAspectMode() { return Get(setting_aspect); }
int MenuGetFilterMode() { return Get(setting_filter); }
int MenuGetVsync() { return Get(setting_vsync); }
int MenuGetWallpaperMode() { return Get(setting_wallpaper); }
int MenuGetOsdTheme() { return Get(setting_theme); }
bool MenuGetFullscreen() { return Get(setting_fullscreen) != 0; }

// Gives false and leaves the outputs untouched when no usable size is stored. The position is not
// tested, since negative coordinates can be real. Null outputs are skipped.
bool MenuGetWindowRect(int* x, int* y, int* w, int* h) {
  const int width = Get(setting_win_w);
  const int height = Get(setting_win_h);
  if (width <= 0 || height <= 0) return false;
  if (x) *x = Get(setting_win_x);
  if (y) *y = Get(setting_win_y);
  if (w) *w = width;
  if (h) *h = height;
  return true;
}

// Steps 0 to 3 give 5, 10, 15 and 20.
int MenuGetDeadzone() { return 5 + 5 * Get(setting_deadzone); }
bool MenuGetPadAsMouse() { return Get(setting_pad_mouse) != 0; }
int MenuGetPadMenuToggle() { return Get(setting_pad_menu_toggle); }
// Clamped again although file reading already does so, because the atomic is open to the other
// menu files and a wrong step would read outside the table.
int MenuGetAudioLatencyMs() { return kAudioLatencyMs[ClampInt(Get(setting_latency), 0, 4)]; }
int MenuGetVideoDriver() { return Get(setting_driver); }
bool MenuGetHwRender() { return Get(setting_driver) != 4; }
int MenuGetSyncMode() { return Get(setting_sync); }
int MenuGetN64Core() { return Get(setting_n64_core); }
int MenuGetN64Upscale() { return Get(setting_n64_upscale); }

// Returns a copy made under the lock, so the caller's text can't change while another thread sets
// a new status.
std::string MenuGetStatus() {
  std::lock_guard<std::mutex> lock(s_text_mutex);
  return s_status_msg;
}

void MenuSetStatus(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(s_text_mutex);
  s_status_msg = text;
}

// Unlike the status, current_title is a plain string without a lock, so this must be called on the
// main thread.
std::string MenuGetTitle() { return current_title; }
bool MenuIsQuitRequested() { return s_quit_requested.load(); }

std::string MenuGetNetplayIp() {
  std::lock_guard<std::mutex> lock(s_text_mutex);
  return s_netplay_ip;
}

// Refuses an empty address or one with a line break and keeps the previous one. It does not save,
// which lets the file reader use it; a caller that wants the change kept must call
// MenuSaveSettings.
bool MenuSetNetplayIp(const std::string& address) {
  if (address.empty() || !MenuIsSingleLine(address)) return false;
  std::lock_guard<std::mutex> lock(s_text_mutex);
  s_netplay_ip = address;
  return true;
}

// ---- Setters ------------------------------------------------------------------------

void MenuSetAspectMode(int mode) {
  Set(setting_aspect, ClampInt(mode, 0, 2));
  MenuSaveSettings();
}

// Applies the same clamp and table check as file reading, so the value saved is read back
// unchanged.
void MenuSetFilterMode(int filter) {
  const int id = ClampInt(filter, 0, 9);
  Set(setting_filter, MenuIsFilterId(id) ? id : 0);
  MenuSaveSettings();
}

void MenuSetVsync(int vsync) {
  Set(setting_vsync, ClampInt(vsync, 0, 1));
  MenuSaveSettings();
}

void MenuSetFullscreen(bool fullscreen) {
  const int value = fullscreen ? 1 : 0;
  // exchange stores the new value and returns the old one in a single step, so repeating the
  // current state does not rewrite the file.
  if (setting_fullscreen.exchange(value, std::memory_order_relaxed) != value) MenuSaveSettings();
}

void MenuSetWindowRect(int x, int y, int w, int h) {
  bool changed = false;
  // The |= form runs all four exchanges; joining them with || would stop at the first difference
  // and leave the remaining values unstored. Together they cause one save at most.
  changed |= setting_win_x.exchange(x, std::memory_order_relaxed) != x;
  changed |= setting_win_y.exchange(y, std::memory_order_relaxed) != y;
  changed |= setting_win_w.exchange(w, std::memory_order_relaxed) != w;
  changed |= setting_win_h.exchange(h, std::memory_order_relaxed) != h;
  if (changed) MenuSaveSettings();
}

// This setter and the three after it change only the value in memory; to keep it past this run,
// the caller has to save.
void MenuSetPadMenuToggle(int value) { Set(setting_pad_menu_toggle, ClampInt(value, 0, 4)); }
void MenuSetVideoDriverForSelftest(int driver) { Set(setting_driver, ClampInt(driver, 0, 4)); }
void MenuSetN64Core(int core) { Set(setting_n64_core, ClampInt(core, 0, 2)); }
void MenuSetN64Upscale(int upscale) { Set(setting_n64_upscale, ClampInt(upscale, 0, 2)); }
void MenuRequestQuit() { s_quit_requested.store(true); }

// Changes memory only and leaves saving to the caller. The values must match the initializers at
// the top: 0 for the first list, 1 for the second, and the name scroll on its own with 3. A new
// setting has to be added here, or a restore will pass it by.
void MenuSettingsSetDefaults() {
  Set(setting_fullscreen, 0);
  for (std::atomic<int>* zero : {&setting_aspect, &setting_filter, &setting_pad_device, &setting_theme,
                                 &setting_pad_mouse, &setting_pad_menu_toggle, &setting_driver, &setting_n64_core,
                                 &setting_n64_upscale, &setting_osd_timeout, &setting_sms_fm, &setting_nds_layout,
                                 &setting_nds_gap, &setting_nds_hybrid, &setting_citra_layout, &setting_cd_precache,
                                 &setting_cd_latency, &neo_sys, &neo_bios, &neo_cd_type, &neo_cd_region,
                                 &neo_memcard, &neo_dip_settings, &neo_dip_freeplay}) {
    Set(*zero, 0);
  }
  for (std::atomic<int>* one : {&setting_wallpaper, &setting_deadzone, &setting_latency, &setting_sync, &setting_vsync}) {
    Set(*one, 1);
  }
  Set(setting_name_scroll, 3);
}

// Adds what the defaults leave out: language, window, quit request, netplay address and the flags
// that block saving. Clearing those flags lets a later load and save behave as in a fresh process.
// The status text is not reset.
void MenuResetSettingsStateForTest() {
  MenuSettingsSetDefaults();
  Set(setting_language, 0);
  Set(setting_win_x, -1);
  Set(setting_win_y, -1);
  Set(setting_win_w, -1);
  Set(setting_win_h, -1);
  s_quit_requested.store(false);
  s_settings_file_kept = false;
  s_kept_file_warned = false;
  std::lock_guard<std::mutex> lock(s_text_mutex);
  s_netplay_ip = kDefaultNetplayIp;
}
