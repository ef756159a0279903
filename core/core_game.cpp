// Game loading: turns a load request into a running game on the core thread
// (archive decision, names and system folder, the direct core load or the
// arcade trial, the game handed to the core, timing, hardware surfaces and the
// post-load notifications). Core thread only; the names live under name_lock.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_d3d11.h"
#include "core/hw_render_vulkan.h"
#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "content/archive_helper.h"
#include "maintenance/crash_reporter.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace fs = std::filesystem;

std::string loaded_game_stem;
std::string loaded_game_name;
std::string loaded_rom_dir;
std::string loaded_system_dir;
std::atomic<bool> is_disc{false};
std::string s_load_phase_system_dir;

namespace {

// Atomic because the forced recovery of a hung core frees it from the main
// thread; the size is only read next to a pointer this thread just stored.
std::atomic<void*> g_loaded_rom_data{nullptr};
size_t g_loaded_rom_size = 0;

// A bigger game goes to the core by its path: reading gigabytes into memory
// would keep the core thread (and a stop) waiting for a long time.
constexpr int64_t kInMemoryGameLimit = 512LL * 1024 * 1024;
// The read checks for a stop between chunks of this size.
constexpr size_t kGameReadChunk = 1024 * 1024;
std::atomic<void (*)()> s_game_read_hook_for_test{nullptr};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Lower(std::string text) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

std::string LowerExt(const std::string& path) { return Lower(fs::path(path).extension().string()); }

// Folders that say nothing about the system; ".." counts too, so that a path
// such as "roms/x/../game.sfc" never names a folder outside "saves/".
bool IsUninformativeFolder(const std::string& dir) {
  return dir.empty() || dir == "." || dir == ".." || dir == "roms" || dir == "cache" || dir == "app";
}

std::string SystemNameNow() {
  CoreLockGuard lock(CoreNameLock());
  return loaded_core_name;
}

void SetMsxMode(const std::string& content) {
  CoreSetOption("fmsx_mode", LowerExt(content) == ".mx1" ? "MSX1" : "MSX2");
}

// The provisional names of the load phase: the system folder falls back to
// the stem. Returns the system folder.
std::string SetLoadPhaseNames(const std::string& content) {
  fs::path p(content);
  std::string stem = p.stem().string();
  std::string system_dir = p.parent_path().filename().string();
  if (IsUninformativeFolder(system_dir)) system_dir = stem;
  std::string system_name;
  {
    CoreLockGuard lock(CoreNameLock());
    loaded_game_stem = stem;
    loaded_game_name = p.filename().string();
    loaded_rom_dir = p.parent_path().string();
    loaded_system_dir = system_dir;
    system_name = loaded_core_name;
  }
  // The core load's unload clears the folder again; it is set back from here
  // before the core's retro_init can ask for its save folder.
  s_load_phase_system_dir = system_dir;
  CrashReporterSetLastGameInfo(system_name.c_str(), stem.c_str());
  return system_dir;
}

// The names of the game handed to the core, with the Mega CD rule: a Genesis
// core running a disc, or a game from a MegaCD folder, saves as "MegaCD".
void SetGameNames(const std::string& path, bool disc) {
  fs::path p(path);
  std::string stem = p.stem().string();
  std::string folder_name = p.parent_path().filename().string();
  std::string system_dir = folder_name;
  std::string system_name;
  {
    CoreLockGuard lock(CoreNameLock());
    if (loaded_core_name == "Genesis" &&
        (disc || folder_name == "MegaCD" || folder_name == "megacd" || Contains(path, "MegaCD") ||
         Contains(path, "megacd"))) {
      loaded_core_name = "Mega CD";
      system_dir = "MegaCD";
    }
    if (IsUninformativeFolder(system_dir)) system_dir = loaded_core_name == "Mega CD" ? "MegaCD" : loaded_core_name;
    loaded_game_stem = stem;
    loaded_game_name = p.filename().string();
    loaded_rom_dir = p.parent_path().string();
    loaded_system_dir = system_dir;
    system_name = loaded_core_name;
  }
  CrashReporterSetLastGameInfo(system_name.c_str(), stem.c_str());
}

// Only a regular file or a folder can be a game: a FIFO or a device would
// block or never end the read. stat() itself never blocks on them.
bool IsFileOrFolder(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;  // missing: the core says so
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

void RefuseSpecialFile(const std::string& path, bool quiet) {
  CoreLogPrintf(3, "[CoreRunner] nao e um arquivo comum nem uma pasta: %s", path.c_str());
  if (!quiet) CoreShowLoadFailedToast();
}

enum class GameRead { kInMemory, kPathOnly, kStopped };

// Reads the whole game into memory in chunks, giving up as soon as a stop is
// asked for. kPathOnly (nothing kept) when it cannot or should not: the core
// then gets the path only. Plain descriptor reads, so a thread given up in
// here holds no stream lock.
GameRead ReadWholeFile(const std::string& path) {
  // O_NONBLOCK: a FIFO put there after the check must not block the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return GameRead::kPathOnly;
  // Only a regular file has a length to measure: a folder opens too, and
  // seeking to its end may report 8 EiB.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return GameRead::kPathOnly;
  }
  if ((int64_t)st.st_size > kInMemoryGameLimit) {
    CoreLogPrintf(1, "[CoreRunner] ROM com %lld bytes passa de %lld; o core recebe so o caminho: %s",
                  (long long)st.st_size, (long long)kInMemoryGameLimit, path.c_str());
    close(fd);
    return GameRead::kPathOnly;
  }
  size_t size = (size_t)st.st_size;
  auto* data = static_cast<unsigned char*>(malloc(size));
  if (!data) {
    close(fd);
    return GameRead::kPathOnly;
  }
  size_t got = 0;
  while (got < size) {
    if (CoreStopRequested()) {
      CoreLogPrintf(1, "[CoreRunner] leitura da ROM interrompida: parada pedida (%s)", path.c_str());
      free(data);
      close(fd);
      return GameRead::kStopped;
    }
    size_t want = std::min(kGameReadChunk, size - got);
    ssize_t n = read(fd, data + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
    if (auto hook = s_game_read_hook_for_test.load()) hook();
  }
  close(fd);
  if (got != size) {
    CoreLogPrintf(3, "[CoreRunner] leitura incompleta da ROM: %s", path.c_str());
    free(data);
    return GameRead::kPathOnly;
  }
  g_loaded_rom_size = size;
  g_loaded_rom_data.store(data);
  return GameRead::kInMemory;
}

bool WantsInMemoryCopy(const std::string& ext, bool need_fullpath, bool disc, const std::string& system_name) {
  static const char* const kArchiveExts[] = {".zip", ".7z", ".rar", ".tar", ".gz"};
  static const char* const kPathOnlySystems[] = {"Arcade", "MS-DOS", "Dreamcast", "GameCube", "PlayStation 2", "PSP"};
  if (need_fullpath || disc) return false;
  for (const char* e : kArchiveExts) {
    if (ext == e) return false;
  }
  for (const char* s : kPathOnlySystems) {
    if (system_name == s) return false;
  }
  return true;
}

struct BiosHint {
  const char* system;  // substring of the system name
  const char* pt;
  const char* en;
};

// Tested in this order; "PlayStation" also covers "PlayStation 2", and
// "NeoGeo CD" must come before "NeoGeo".
static const BiosHint kBiosHints[] = {
    {"TurboGrafx", "syscard3.pce", "syscard3.pce"},
    {"PC Engine", "syscard3.pce", "syscard3.pce"},
    {"PlayStation", "scph5501.bin (ou 5500/5502)", "scph5501.bin (or 5500/5502)"},
    {"Saturn", "sega_101.bin / mpr-17933.bin", "sega_101.bin / mpr-17933.bin"},
    {"NeoGeo CD", "bios/neocd/*.rom", "bios/neocd/*.rom"},
    {"NeoGeo", "neogeo.zip", "neogeo.zip"},
    {"Arcade", "naomi.zip / awbios.zip (Naomi/Atomiswave)", "naomi.zip / awbios.zip (Naomi/Atomiswave)"},
};

const char* BiosHintFor(const std::string& system_name, const std::string& ext) {
  if (Contains(system_name, "Mega CD") ||
      (Contains(system_name, "Genesis") && ext != ".md" && ext != ".gen" && ext != ".bin")) {
    return Tr("bios_CD_U.bin (ou _E/_J)", "bios_CD_U.bin (or _E/_J)");
  }
  for (const BiosHint& h : kBiosHints) {
    if (Contains(system_name, h.system)) return Tr(h.pt, h.en);
  }
  return nullptr;
}

// The toast of a game the core refused, chosen from the system name.
void ShowLoadFailureToast(const std::string& system_name, const std::string& ext) {
  const char* kOpenGl = Tr("MUDE O DRIVER DE VIDEO PARA OPENGL EM CONFIGURACOES > VIDEO",
                           "SWITCH VIDEO DRIVER TO OPENGL IN SETTINGS > VIDEO");
  if (Contains(system_name, "Dreamcast") || Contains(system_name, "GameCube")) {
    CoreSetToast(kOpenGl, 300);
    return;
  }
  if (Contains(system_name, "Nintendo 3DS")) {
    std::error_code ec;
    if (fs::exists("saves/3DS/Citra/sysdata/aes_keys.txt", ec)) {
      CoreSetToast(Tr("3DS: FALHA AO CARREGAR (chaves presentes) - VEJA quindral.log",
                      "3DS: LOAD FAILED (keys present) - SEE quindral.log"),
                   300);
    } else {
      CoreSetToast(Tr("3DS CIFRADO: falta saves/3DS/Citra/sysdata/aes_keys.txt",
                      "ENCRYPTED 3DS: missing saves/3DS/Citra/sysdata/aes_keys.txt"),
                   360);
    }
    return;
  }
  if (const char* hint = BiosHintFor(system_name, ext)) {
    char text[192];
    snprintf(text, sizeof text, Tr("BIOS AUSENTE EM bios/: %s", "MISSING BIOS IN bios/: %s"), hint);
    CoreSetToast(text, 360);
    return;
  }
  CoreShowLoadFailedToast();
}

void SetControllerPorts() {
  auto set_port = p_retro_set_controller_port_device.load();
  if (!set_port) return;
  bool msx = Contains(s_loaded_core_path, "msx");
  bool fmtowns = Contains(s_loaded_core_path, "fmtowns");
  try {
    set_port(0, msx ? RETRO_DEVICE_KEYBOARD : RETRO_DEVICE_JOYPAD);
    set_port(1, fmtowns && !msx ? RETRO_DEVICE_MOUSE : RETRO_DEVICE_JOYPAD);
  } catch (...) {
    CoreLogPrintf(3, "[CoreRunner] set_controller_port_device falhou; core usa o padrao dele");
  }
}

// Sizes the active hardware context's surface and hands the core its
// context. False only when a Vulkan or Direct3D 11 reset failed.
bool PrepareHardwareSurface(const retro_system_av_info& av, const std::string& system_name, bool quiet) {
  bool d3d = D3D11HwIsActive();
  bool vk = !d3d && VkHwIsActive();
  bool gl = !d3d && !vk && HwIsActive();
  if (!d3d && !vk && !gl) return true;
  unsigned w = av.geometry.max_width ? av.geometry.max_width : core_fb_width.load();
  unsigned h = av.geometry.max_height ? av.geometry.max_height : core_fb_height.load();
  w = std::min(w, kCoreFbMaxW);
  h = std::min(h, kCoreFbMaxH);
  CoreLogPrintf(1, "[HW] geometria do core: base=%ux%u max=%ux%u -> superficie %ux%u", av.geometry.base_width,
                av.geometry.base_height, av.geometry.max_width, av.geometry.max_height, w, h);
  bool surface = d3d ? D3D11HwEnsureSurface(w, h) : vk ? VkHwEnsureSurface(w, h) : HwEnsureSurface(w, h);
  if (!surface) return true;
  if (gl) {
    HwContextReset();
    return true;
  }
  if (d3d ? D3D11HwContextReset() : VkHwContextReset()) return true;
  CoreLogPrintf(3, "[HW] context_reset falhou/crashou para '%s'", system_name.c_str());
  if (!quiet) {
    CoreSetToast(Tr("MUDE O DRIVER DE VIDEO PARA OPENGL EM CONFIGURACOES > VIDEO",
                    "SWITCH VIDEO DRIVER TO OPENGL IN SETTINGS > VIDEO"),
                 300);
  }
  return false;
}

void ShowCoreMissingToast(const std::string& id) {
  char text[160];
  if (id.empty()) {
    snprintf(text, sizeof text, Tr("CORE AUSENTE: %s", "CORE MISSING: %s"),
             Tr("nenhum core para este formato", "no core for this format"));
  } else {
    std::string shown = id;
    if (shown.size() > 4 && shown.compare(shown.size() - 4, 4, ".dll") == 0) shown.replace(shown.size() - 4, 4, ".so");
    snprintf(text, sizeof text, Tr("CORE AUSENTE: %s", "CORE MISSING: %s"), shown.c_str());
  }
  if (!id.empty() && !CoreIdentifierIsValid(id.c_str())) {
    CoreLogPrintf(3, "[CoreRunner] identificador de core invalido: %s (use cores/<nome>.dll)", id.c_str());
  } else {
    CoreLogPrintf(3, "[CoreRunner] core nao encontrado: %s", id.empty() ? "(nenhum)" : id.c_str());
  }
  CoreSetToast(text, 300);
}

// Cores that open archives themselves, unless the set is a CHD variant.
bool CoreTakesArchive(const std::string& content, const std::string& core_id) {
  std::string stem = Lower(fs::path(content).stem().string());
  if (Contains(stem, "-chd") || Contains(stem, "_chd") || core_id.empty()) return false;
  static const char* const kArchiveCores[] = {"arcade_fbneo", "mame2003", "mame2010", "dreamcast", "dosbox"};
  for (const char* c : kArchiveCores) {
    if (Contains(core_id, c)) return true;
  }
  return false;
}

// Arcade sets go through the trial, which picks the core that runs them.
bool IsArcadeLoad(const std::string& request_path, const std::string& content, const std::string& core_id) {
  return Contains(request_path, "Arcade") || Contains(content, "Arcade") || Contains(core_id, "arcade_fbneo") ||
         Contains(core_id, "mame2003") || Contains(core_id, "mame2010");
}

}  // namespace

void CoreShowMissingCoreToast(const char* id) { ShowCoreMissingToast(id ? id : ""); }

bool CoreLoadNamesItsCore(const char* rom, const char* core) {
  if (!rom || !core || !*core) return false;
  const std::string path = rom, id = core;
  if (!CoreTakesArchive(path, id) && ArchiveIsCompressed(path)) return false;
  return !IsArcadeLoad(path, path, id);
}

void CoreFreeLoadedRomData() { free(g_loaded_rom_data.exchange(nullptr)); }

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
      info = retro_system_info{};
      CoreLogPrintf(3, "[CoreRunner] Core faulted inside retro_get_system_info: %s", game.c_str());
    }
  }
  CoreLogPrintf(1, "[CORE] '%s' v%s ext=%s", info.library_name ? info.library_name : "?",
                info.library_version ? info.library_version : "?", info.valid_extensions ? info.valid_extensions : "?");
  static const char* const kDiscExts[] = {".chd", ".cue", ".iso", ".m3u", ".pbp", ".toc", ".gcm", ".rvz"};
  bool disc = info.need_fullpath;
  for (const char* e : kDiscExts) disc = disc || ext == e;
  is_disc.store(disc);

  SetGameNames(game, disc);
  std::string system_name = SystemNameNow();

  if (!IsFileOrFolder(game)) {
    RefuseSpecialFile(game, quiet);
    CoreReleaseMemoryMap();
    return false;
  }
  std::error_code ec;
  std::string absolute = fs::absolute(game, ec).string();
  if (ec) absolute = game;
  CoreFreeLoadedRomData();
  if (WantsInMemoryCopy(ext, info.need_fullpath, disc, system_name) && ReadWholeFile(game) == GameRead::kStopped) {
    CoreReleaseMemoryMap();
    return false;
  }
  retro_game_info gi = {};
  gi.path = absolute.c_str();
  gi.data = g_loaded_rom_data.load();
  gi.size = gi.data ? g_loaded_rom_size : 0;

  // A map the core declared in retro_init stays: the previous game's map was
  // released when that game was unloaded.
  bool loaded = false;
  try {
    loaded = p_retro_load_game.load()(&gi);
  } catch (...) {
    loaded = false;
  }
  if (!loaded) {
    CoreFreeLoadedRomData();
    CoreLogPrintf(3, "[CoreRunner] Core failed to load game: %s", game.c_str());
    if (!quiet) ShowLoadFailureToast(system_name, ext);
    CoreReleaseMemoryMap();
    return false;
  }

  SetControllerPorts();

  retro_system_av_info av = {};
  try {
    p_retro_get_system_av_info.load()(&av);
  } catch (...) {
    CoreLogPrintf(3, "[CoreRunner] Core faulted inside retro_get_system_av_info: %s", game.c_str());
    if (!quiet) CoreShowLoadFailedToast();
    RetroUnloadGameGuarded();
    CoreReleaseMemoryMap();
    return false;
  }
  bool zero_geometry = av.geometry.base_width == 0 || av.geometry.base_height == 0;
  core_fb_width.store(zero_geometry ? 320 : (int32_t)av.geometry.base_width);
  core_fb_height.store(zero_geometry ? 240 : (int32_t)av.geometry.base_height);
  // The shape "Original" shows: the core's own aspect, else its base size's.
  double aspect = av.geometry.aspect_ratio;
  if (!(aspect > 0.0) && !zero_geometry) aspect = (double)av.geometry.base_width / av.geometry.base_height;
  core_game_aspect.store(aspect > 0.0 ? aspect : 0.0);
  double fps = av.timing.fps > 0 ? av.timing.fps : 60.0;
  core_native_fps.store(fps);
  core_target_fps.store(fps);
  CoreLogPrintf(1, "[AV] geom=%ux%u fps=%.4f sample_rate=%.0f", av.geometry.base_width, av.geometry.base_height,
                av.timing.fps, av.timing.sample_rate);

  // A rate no int can hold (or NaN) is no rate; converting it would be
  // undefined, so it goes in as 0 and the audio takes its default.
  double rate = av.timing.sample_rate;
  InitAudio(rate > 0.0 && rate < 1e9 ? (int)rate : 0);
  core_native_sample_rate.store(g_core_sample_rate.load());
  ApplyDisplaySync();
  CoreVideoOnGameLoad();

  if (!PrepareHardwareSurface(av, system_name, quiet)) {
    RetroUnloadGameGuarded();
    CoreReleaseMemoryMap();
    return false;
  }

  is_game_loaded.store(true);
  s_game_loaded_tick.store(CoreMonotonicMs32());
  s_core_faulted.store(false);
  CoreReadBatterySave();
  CoreWatchBatterySave();
  return true;
}

static bool RunLoadPhaseSteps(const std::string& rom, const std::string& hint) {
  const std::string request_path = rom;
  const std::string request_dir = fs::path(rom).parent_path().string();
  std::string content = rom;
  std::string core_id = hint;

  // Refused before anything opens it: opening a FIFO blocks until a writer
  // comes, reading a device may never end.
  if (!IsFileOrFolder(request_path)) {
    RefuseSpecialFile(request_path, false);
    return false;
  }

  if (!CoreTakesArchive(content, core_id) && ArchiveIsCompressed(content)) {
    // A stop while the tools unpack kills them at once, so the core thread
    // ends within the stop's bound and no tool outlives the program.
    ArchiveSetStopCheck(CoreStopRequested);
    std::string file, archive_core;
    if (!ArchiveExtractRom(content, file, archive_core)) {
      // A stop that cut the unpacking short says nothing about the archive.
      if (!CoreStopRequested()) CoreSetToast(Tr("ARQUIVO SEM JOGO RECONHECIDO", "NO RECOGNIZED GAME IN ARCHIVE"), 240);
      return false;
    }
    content = file;
    if (!archive_core.empty()) {
      bool same_family = !core_id.empty() && CoreFamily(core_id.c_str()) == CoreFamily(archive_core.c_str());
      if (!same_family) core_id = archive_core;
    }
    if (Contains(core_id, "msx")) SetMsxMode(content);
  }

  CoreInputSetGameFlags(SetLoadPhaseNames(content));

  if (IsArcadeLoad(request_path, content, core_id)) {
    if (!CoreRunArcadeTrial(request_path, &content, &core_id)) {
      CoreUnload();
      return false;
    }
  } else {
    if (core_id.empty() || !CoreBinaryExists(core_id.c_str())) {
      ShowCoreMissingToast(core_id);
      return false;
    }
    if (!CoreLoad(core_id.c_str())) {
      // The log says why: the loader's error, the missing entry point or the
      // core's own failure to start.
      CoreShowLoadFailedToast();
      CoreUnload();
      return false;
    }
    if (Contains(core_id, "3ds")) {
      CoreSetOption("citra_touch_touchscreen", "enabled");
      CoreSetOption("citra_render_touchscreen", "enabled");
    }
    if (Contains(core_id, "msx")) SetMsxMode(content);
    if (!CoreLoadGame(content.c_str(), false)) {
      CoreUnload();
      return false;
    }
  }

  std::string stem, system_dir, system_name;
  {
    CoreLockGuard lock(CoreNameLock());
    if (!request_dir.empty()) loaded_rom_dir = request_dir;
    stem = loaded_game_stem;
    system_dir = loaded_system_dir;
    system_name = loaded_core_name;
  }
  RaOnGameLoad(content.c_str(), system_name.c_str());
  CloudSyncOnGameLoad(system_dir.c_str(), stem.c_str());
  TrayManagerSetStatus(1, stem.c_str());
  {
    CoreLockGuard lock(CoreNameLock());
    s_active_rom_path = request_path;
    s_active_core_path = core_id;
  }
  g_core_state.store(2);
  return true;
}

bool CoreRunLoadPhase(const std::string& rom, const std::string& hint) {
  s_load_phase_system_dir.clear();
  bool ok = RunLoadPhaseSteps(rom, hint);
  s_load_phase_system_dir.clear();
  return ok;
}

void CoreSetGameReadHookForTest(void (*hook)()) { s_game_read_hook_for_test.store(hook); }
