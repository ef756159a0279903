// MINIMAL game loading, enough for the core thread to run a plain game file:
// names and system folder, the direct core load, CoreLoadGame with an
// in-memory copy, timing, battery-save read and the post-load notifications.
// Archives, the arcade trial, Mega CD, hardware surfaces and the per-system
// failure toasts are not here yet. Core thread only; names under name_lock.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "maintenance/crash_reporter.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

std::string loaded_game_stem;
std::string loaded_game_name;
std::string loaded_rom_dir;
std::string loaded_system_dir;
std::atomic<bool> is_disc{false};

namespace {

void* g_loaded_rom_data = nullptr;
size_t g_loaded_rom_size = 0;

std::string LowerExt(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext;
}

void SetNamesFromPath(const std::string& path) {
  fs::path p(path);
  std::string system_dir = p.parent_path().filename().string();
  std::string stem = p.stem().string();
  if (system_dir.empty() || system_dir == "." || system_dir == "roms" || system_dir == "cache" || system_dir == "app") {
    system_dir = stem;
  }
  std::string core_name;
  {
    CoreLockGuard lock(CoreNameLock());
    loaded_game_stem = stem;
    loaded_game_name = p.filename().string();
    loaded_rom_dir = p.parent_path().string();
    loaded_system_dir = system_dir;
    core_name = loaded_core_name;
  }
  CrashReporterSetLastGameInfo(core_name.c_str(), stem.c_str());
}

bool ReadWholeFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
      void* data = malloc((size_t)size);
      if (data && fread(data, 1, (size_t)size, f) == (size_t)size) {
        g_loaded_rom_data = data;
        g_loaded_rom_size = (size_t)size;
        ok = true;
      } else {
        if (data) CoreLogPrintf(3, "[CoreRunner] leitura incompleta da ROM: %s", path.c_str());
        free(data);
      }
    }
  }
  fclose(f);
  return ok;
}

void ReadBatterySave() {
  auto get_size = p_retro_get_memory_size.load();
  auto get_data = p_retro_get_memory_data.load();
  if (!get_size || !get_data) return;
  size_t size = 0;
  void* data = nullptr;
  try {
    size = get_size(RETRO_MEMORY_SAVE_RAM);
    data = get_data(RETRO_MEMORY_SAVE_RAM);
  } catch (...) {
    return;
  }
  if (size < 1 || size > 16u * 1024u * 1024u || !data) return;
  std::string stem, system_dir;
  {
    CoreLockGuard lock(CoreNameLock());
    stem = loaded_game_stem;
    system_dir = loaded_system_dir;
  }
  if (stem.empty() || system_dir.empty()) return;
  std::error_code ec;
  fs::path path = fs::absolute(fs::path("saves") / system_dir / (stem + ".srm"), ec);
  if (ec || !fs::is_regular_file(path, ec)) return;
  FILE* f = fopen(path.string().c_str(), "rb");
  if (!f) return;
  size_t got = fread(data, 1, size, f);
  fclose(f);
  if (got > 0) CoreLogPrintf(1, "[SRAM] Carregado %zu bytes de %s", got, path.string().c_str());
}

}  // namespace

void CoreFreeLoadedRomData() {
  free(g_loaded_rom_data);
  g_loaded_rom_data = nullptr;
  g_loaded_rom_size = 0;
}

bool CoreIsDiscGame() { return is_disc.load(); }

bool CoreLoadGame(const char* path, bool quiet) {
  if (!is_core_loaded.load() || !path) return false;
  std::string game = path;
  std::string ext = LowerExt(game);

  retro_system_info info = {};
  if (auto get_info = p_retro_get_system_info.load()) {
    try {
      get_info(&info);
    } catch (...) {
    }
  }
  CoreLogPrintf(1, "[CORE] '%s' v%s ext=%s", info.library_name ? info.library_name : "?",
                info.library_version ? info.library_version : "?", info.valid_extensions ? info.valid_extensions : "?");
  static const char* const kDiscExts[] = {".chd", ".cue", ".iso", ".m3u", ".pbp", ".toc", ".gcm", ".rvz"};
  bool disc = info.need_fullpath;
  for (const char* e : kDiscExts) disc = disc || ext == e;
  is_disc.store(disc);

  SetNamesFromPath(game);

  std::error_code ec;
  std::string absolute = fs::absolute(game, ec).string();
  if (ec) absolute = game;
  CoreFreeLoadedRomData();
  if (!disc) ReadWholeFile(game);
  retro_game_info gi = {};
  gi.path = absolute.c_str();
  gi.data = g_loaded_rom_data;
  gi.size = g_loaded_rom_size;

  // The map is taken fresh from this load: the core may declare it inside
  // retro_load_game, so the old copy goes first.
  CoreReleaseMemoryMap();
  bool loaded = false;
  try {
    loaded = p_retro_load_game.load()(&gi);
  } catch (...) {
    loaded = false;
  }
  if (!loaded) {
    CoreFreeLoadedRomData();
    CoreLogPrintf(3, "[CoreRunner] Core failed to load game: %s", game.c_str());
    if (!quiet) CoreSetToast(Tr("FALHA AO CARREGAR - VEJA quindral.log", "LOAD FAILED - SEE quindral.log"), 240);
    CoreReleaseMemoryMap();
    return false;
  }

  if (auto set_port = p_retro_set_controller_port_device.load()) {
    try {
      set_port(0, RETRO_DEVICE_JOYPAD);
      set_port(1, RETRO_DEVICE_JOYPAD);
    } catch (...) {
      CoreLogPrintf(3, "[CoreRunner] set_controller_port_device falhou; core usa o padrao dele");
    }
  }

  retro_system_av_info av = {};
  try {
    p_retro_get_system_av_info.load()(&av);
  } catch (...) {
    CoreLogPrintf(3, "[CoreRunner] Core faulted inside retro_get_system_av_info: %s", game.c_str());
    if (!quiet) CoreSetToast(Tr("FALHA AO CARREGAR - VEJA quindral.log", "LOAD FAILED - SEE quindral.log"), 240);
    RetroUnloadGameGuarded();
    CoreReleaseMemoryMap();
    return false;
  }
  bool zero_geometry = av.geometry.base_width == 0 || av.geometry.base_height == 0;
  core_fb_width.store(zero_geometry ? 320 : (int32_t)av.geometry.base_width);
  core_fb_height.store(zero_geometry ? 240 : (int32_t)av.geometry.base_height);
  double fps = av.timing.fps > 0 ? av.timing.fps : 60.0;
  core_native_fps.store(fps);
  core_target_fps.store(fps);
  CoreLogPrintf(1, "[AV] geom=%ux%u fps=%.4f sample_rate=%.0f", av.geometry.base_width, av.geometry.base_height,
                av.timing.fps, av.timing.sample_rate);
  InitAudio((int)av.timing.sample_rate);
  core_native_sample_rate.store(av.timing.sample_rate > 0 ? av.timing.sample_rate : 48000.0);
  ApplyDisplaySync();
  CoreVideoOnGameLoad();

  is_game_loaded.store(true);
  s_game_loaded_tick.store(CoreMonotonicMs32());
  s_core_faulted.store(false);
  ReadBatterySave();
  return true;
}

bool CoreRunLoadPhase(const std::string& rom, const std::string& hint) {
  std::string request_dir = fs::path(rom).parent_path().string();
  SetNamesFromPath(rom);
  if (hint.empty() || !CoreBinaryExists(hint.c_str())) {
    char text[160];
    if (hint.empty()) {
      snprintf(text, sizeof text, Tr("CORE AUSENTE: %s", "CORE MISSING: %s"),
               Tr("nenhum core para este formato", "no core for this format"));
    } else {
      std::string shown = hint;
      if (shown.size() > 4 && shown.compare(shown.size() - 4, 4, ".dll") == 0) shown.replace(shown.size() - 4, 4, ".so");
      snprintf(text, sizeof text, Tr("CORE AUSENTE: %s", "CORE MISSING: %s"), shown.c_str());
    }
    if (!hint.empty() && !CoreIdentifierIsValid(hint.c_str())) {
      CoreLogPrintf(3, "[CoreRunner] identificador de core invalido: %s (use cores/<nome>.dll)", hint.c_str());
    } else {
      CoreLogPrintf(3, "[CoreRunner] core nao encontrado: %s", hint.empty() ? "(nenhum)" : hint.c_str());
    }
    CoreSetToast(text, 300);
    return false;
  }
  if (!CoreLoad(hint.c_str())) {
    CoreUnload();
    return false;
  }
  if (!CoreLoadGame(rom.c_str(), false)) {
    CoreUnload();
    return false;
  }
  std::string stem, system_dir, system_name;
  {
    CoreLockGuard lock(CoreNameLock());
    if (!request_dir.empty()) loaded_rom_dir = request_dir;
    stem = loaded_game_stem;
    system_dir = loaded_system_dir;
    system_name = loaded_core_name;
  }
  RaOnGameLoad(rom.c_str(), system_name.c_str());
  CloudSyncOnGameLoad(system_dir.c_str(), stem.c_str());
  TrayManagerSetStatus(1, stem.c_str());
  g_core_state.store(2);
  {
    CoreLockGuard lock(CoreNameLock());
    s_active_rom_path = rom;
    s_active_core_path = hint;
  }
  return true;
}
