// Loading and unloading of a libretro core library: identifier resolution, the
// entry points, the host callbacks, the system name and the ordered teardown.
// Runs on the core thread; the entry points and loaded flags are atomics
// because the memory getters and the forced recovery read them elsewhere.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "core/hw_render_d3d11.h"
#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "menu/menu.h"
#include "shell/tray_manager.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

std::atomic<retro_init_t> p_retro_init{nullptr};
std::atomic<retro_deinit_t> p_retro_deinit{nullptr};
std::atomic<retro_get_system_info_t> p_retro_get_system_info{nullptr};
std::atomic<retro_get_system_av_info_t> p_retro_get_system_av_info{nullptr};
std::atomic<retro_set_environment_t> p_retro_set_environment{nullptr};
std::atomic<retro_set_video_refresh_t> p_retro_set_video_refresh{nullptr};
std::atomic<retro_set_audio_sample_t> p_retro_set_audio_sample{nullptr};
std::atomic<retro_set_audio_sample_batch_t> p_retro_set_audio_sample_batch{nullptr};
std::atomic<retro_set_input_poll_t> p_retro_set_input_poll{nullptr};
std::atomic<retro_set_input_state_t> p_retro_set_input_state{nullptr};
std::atomic<retro_set_controller_port_device_t> p_retro_set_controller_port_device{nullptr};
std::atomic<retro_reset_t> p_retro_reset{nullptr};
std::atomic<retro_run_t> p_retro_run{nullptr};
std::atomic<retro_serialize_size_t> p_retro_serialize_size{nullptr};
std::atomic<retro_serialize_t> p_retro_serialize{nullptr};
std::atomic<retro_unserialize_t> p_retro_unserialize{nullptr};
std::atomic<retro_load_game_t> p_retro_load_game{nullptr};
std::atomic<retro_unload_game_t> p_retro_unload_game{nullptr};
std::atomic<retro_get_memory_data_t> p_retro_get_memory_data{nullptr};
std::atomic<retro_get_memory_size_t> p_retro_get_memory_size{nullptr};
std::atomic<retro_set_n64_upscale_t> p_retro_set_n64_upscale{nullptr};

std::atomic<void*> h_core_dll{nullptr};
std::atomic<bool> is_core_loaded{false};
std::atomic<bool> is_game_loaded{false};
std::atomic<bool> s_core_faulted{false};
std::string s_loaded_core_path;
bool s_loaded_core_is_pcsx2 = false;
std::string loaded_core_name;
bool s_keypad_arrow_bridge = false;
std::atomic<int32_t> g_core_reads_mouse{0};
std::atomic<uint32_t> s_game_loaded_tick{0};

namespace {
std::atomic<std::mutex*>& OffThreadCallLockSlot() {
  static std::atomic<std::mutex*> slot{new std::mutex};
  return slot;
}
}  // namespace

std::mutex& CoreOffThreadCallLock() { return *OffThreadCallLockSlot().load(std::memory_order_acquire); }

void CoreRecreateOffThreadCallLock() { OffThreadCallLockSlot().store(new std::mutex, std::memory_order_release); }

namespace {

struct SystemNameRow {
  const char* first;
  const char* second;  // either substring names the system; may be null
  const char* name;
};

// Order matters: "genesis" before "nes", "neocd" before "neogeo", "gba" before "gb".
static const SystemNameRow kSystemNames[] = {
    {"n64", nullptr, "Nintendo 64"},
    {"snes", nullptr, "SNES"},
    {"genesis", nullptr, "Genesis"},
    {"nes", nullptr, "NES"},
    {"sms", nullptr, "Master System"},
    {"pce", nullptr, "TurboGrafx 16"},
    {"neocd", nullptr, "NeoGeo CD"},
    {"neogeo", nullptr, "NeoGeo"},
    {"psx", nullptr, "PlayStation"},
    {"ps2", nullptr, "PlayStation 2"},
    {"saturn", nullptr, "Saturn"},
    {"atari7800", nullptr, "Atari 7800"},
    {"atari5200", "a5200", "Atari 5200"},
    {"atari2600", "atari", "Atari 2600"},
    {"dreamcast", nullptr, "Dreamcast"},
    {"gamecube", nullptr, "GameCube"},
    {"3ds", nullptr, "Nintendo 3DS"},
    {"nds", nullptr, "Nintendo DS"},
    {"gba", nullptr, "Game Boy Advance"},
    {"gb", nullptr, "Game Boy"},
    {"psp", "ppsspp", "PSP"},
    {"dosbox", nullptr, "MS-DOS"},
    {"msx", nullptr, "MSX"},
    {"amiga", "puae", "Amiga"},
    {"c64", "vice", "Commodore 64"},
    {"spectrum", "fuse", "ZX Spectrum"},
    {"32x", "picodrive", "Sega 32X"},
    {"3do", "opera", "3DO"},
    {"jaguar", nullptr, "Atari Jaguar"},
    {"coleco", nullptr, "ColecoVision"},
    {"ngp", nullptr, "Neo Geo Pocket"},
    {"wswan", nullptr, "WonderSwan"},
    {"lynx", nullptr, "Atari Lynx"},
    {"pcfx", nullptr, "PC-FX"},
    {"fmtowns", nullptr, "FM Towns"},
    {"pc98", nullptr, "PC-98"},
    {"arcade", "fbneo", "Arcade"},
    {"mame", nullptr, "Arcade"},
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Lower(std::string text) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

bool PathEntryExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

template <typename T>
void Resolve(void* dll, std::atomic<T>& slot, const char* name) {
  slot.store(reinterpret_cast<T>(dlsym(dll, name)));
}

// Every library open and close is bracketed so that a waiting stop grants the
// extra grace while the thread is inside the loader.
void* OpenLibrary(const std::string& path) {
  g_core_in_module_op.store(1);
  void* dll = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  g_core_in_module_op.store(0);
  return dll;
}

void CloseLibrary(void* dll) {
  g_core_in_module_op.store(1);
  dlclose(dll);
  g_core_in_module_op.store(0);
}

// The entry points resolved so far, and the regions of a memory map declared
// during retro_set_environment or retro_init, point into the library being
// closed; the N64 upscale, the memory getters and the map may be used from
// other threads, so none of them may outlive it.
void FailLoadClose(void* dll) {
  ResetCoreFunctionPointers();
  CoreReleaseMemoryMap();
  CloseLibrary(dll);
  h_core_dll.store(nullptr);
}

// The entry points without which a library is no libretro core, in the
// order libretro lists them: the load and the check of a core file before
// a launch both name the first one missing.
const char* const kRequiredEntryPoints[] = {"retro_init", "retro_get_system_av_info", "retro_run",
                                            "retro_load_game"};

void LogLoadFailure(const char* id, const std::string& path, const std::string& error) {
  CoreLogPrintf(3, "[CoreRunner] falha ao carregar o core %s%s%s (%s)", id ? id : "(nenhum)",
                path.empty() ? "" : " -> ", path.c_str(), error.c_str());
}

void LogNotACore(const char* id, const std::string& path, const char* missing) {
  CoreLogPrintf(3, "[CoreRunner] %s -> %s nao e um core libretro: falta %s", id, path.c_str(), missing);
}

std::string MissingCoreFileError(const char* id) {
  return (id && *id && !CoreIdentifierIsValid(id)) ? "identificador de core invalido (use cores/<nome>.dll)"
                                                   : "arquivo .so nao encontrado em cores/";
}

void SetSkipContextDestroy(bool skip) {
  HwSetSkipContextDestroy(skip);
  VkHwSetSkipContextDestroy(skip);
  D3D11HwSetSkipContextDestroy(skip);
}

}  // namespace

bool CoreIdentifierIsValid(const char* id) {
  if (!id) return false;
  std::string text = id;
  const std::string prefix = "cores/";
  const std::string suffix = ".dll";
  if (text.size() <= prefix.size() + suffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < text.size() - suffix.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Only "cores/<short>.dll" is accepted, and it maps only to the ".so" beside it
// under "cores/" or "app/cores/": a core is code the program runs, so an
// identifier from a setting or a request must never reach an arbitrary path.
std::string CoreResolveBinaryPath(const char* id) {
  if (!id || !*id) return std::string();
  if (!CoreIdentifierIsValid(id)) return std::string();
  std::string base(id, strlen(id) - 4);
  std::string local = base + ".so";
  if (PathEntryExists(local)) return local;
  std::string app = "app/" + base + ".so";
  if (PathEntryExists(app)) return app;
  return std::string();
}

bool CoreBinaryExists(const char* id) { return !CoreResolveBinaryPath(id).empty(); }

// Read, never opened with the loader: the menu asks on its own thread before
// it stops a running game, and loading would run the library's constructors
// there.
bool CoreLibraryFileLoadable(const char* id) {
  const std::string path = CoreResolveBinaryPath(id);
  if (path.empty()) {
    LogLoadFailure(id, path, MissingCoreFileError(id));
    return false;
  }
  std::string detail;
  switch (CoreElfCheckFile(path.c_str(), kRequiredEntryPoints, std::size(kRequiredEntryPoints), &detail)) {
    case kCoreElfLoadable:
      return true;
    case kCoreElfMissingFunction:
      LogNotACore(id, path, detail.c_str());
      return false;
    default:
      LogLoadFailure(id, path, detail);
      return false;
  }
}

void ResetCoreFunctionPointers() {
  p_retro_init.store(nullptr);
  p_retro_deinit.store(nullptr);
  p_retro_get_system_info.store(nullptr);
  p_retro_get_system_av_info.store(nullptr);
  p_retro_set_environment.store(nullptr);
  p_retro_set_video_refresh.store(nullptr);
  p_retro_set_audio_sample.store(nullptr);
  p_retro_set_audio_sample_batch.store(nullptr);
  p_retro_set_input_poll.store(nullptr);
  p_retro_set_input_state.store(nullptr);
  p_retro_set_controller_port_device.store(nullptr);
  p_retro_reset.store(nullptr);
  p_retro_run.store(nullptr);
  p_retro_serialize_size.store(nullptr);
  p_retro_serialize.store(nullptr);
  p_retro_unserialize.store(nullptr);
  p_retro_load_game.store(nullptr);
  p_retro_unload_game.store(nullptr);
  p_retro_get_memory_data.store(nullptr);
  p_retro_get_memory_size.store(nullptr);
  p_retro_set_n64_upscale.store(nullptr);
}

std::string GetLoadedGameStemSafe() {
  CoreLockGuard lock(CoreNameLock());
  return loaded_game_stem;
}

void RetroUnloadGameGuarded() {
  auto unload = p_retro_unload_game.load();
  if (unload) {
    try {
      unload();
    } catch (...) {
      CoreLogPrintf(3, "[CoreUnload] excecao dentro de retro_unload_game do core - ignorada");
    }
  }
  CoreFreeLoadedRomData();
}

bool CoreLoad(const char* id) {
  CoreUnload();
  if (!s_load_phase_system_dir.empty()) {
    CoreLockGuard lock(CoreNameLock());
    loaded_system_dir = s_load_phase_system_dir;
  }
  CoreClearInputDescriptors();
  VkHwClearNegotiationInterface();

  std::string path = CoreResolveBinaryPath(id);
  std::string error;
  void* dll = nullptr;
  if (path.empty()) {
    error = MissingCoreFileError(id);
  } else {
    std::string open_path = path;
    if (open_path.compare(0, 1, "/") != 0 && open_path.compare(0, 2, "./") != 0) open_path = "./" + open_path;
    dll = OpenLibrary(open_path);
    if (!dll) {
      const char* msg = dlerror();
      error = msg ? msg : "dlopen falhou";
    }
  }
  if (!dll) {
    LogLoadFailure(id, path, error);
    return false;
  }
  h_core_dll.store(dll);

  std::string ident = id;
  s_loaded_core_path = ident;
  s_keypad_arrow_bridge = Contains(ident, "pc98") || Contains(ident, "fmtowns");
  g_core_reads_mouse.store(0);

  bool skip = false;
  if (Contains(ident, "pcsx2")) {
    s_loaded_core_is_pcsx2 = true;
    skip = true;
  } else if (Contains(ident, "ps2") && !Contains(ident, "play")) {
    s_loaded_core_is_pcsx2 = true;
    skip = true;
  } else {
    s_loaded_core_is_pcsx2 = false;
    skip = Contains(ident, "play");
  }
  SetSkipContextDestroy(skip);

  Resolve(dll, p_retro_init, "retro_init");
  Resolve(dll, p_retro_deinit, "retro_deinit");
  Resolve(dll, p_retro_get_system_info, "retro_get_system_info");
  Resolve(dll, p_retro_get_system_av_info, "retro_get_system_av_info");
  Resolve(dll, p_retro_set_environment, "retro_set_environment");
  Resolve(dll, p_retro_set_video_refresh, "retro_set_video_refresh");
  Resolve(dll, p_retro_set_audio_sample, "retro_set_audio_sample");
  Resolve(dll, p_retro_set_audio_sample_batch, "retro_set_audio_sample_batch");
  Resolve(dll, p_retro_set_input_poll, "retro_set_input_poll");
  Resolve(dll, p_retro_set_input_state, "retro_set_input_state");
  Resolve(dll, p_retro_set_controller_port_device, "retro_set_controller_port_device");
  Resolve(dll, p_retro_reset, "retro_reset");
  Resolve(dll, p_retro_run, "retro_run");
  Resolve(dll, p_retro_serialize_size, "retro_serialize_size");
  Resolve(dll, p_retro_serialize, "retro_serialize");
  Resolve(dll, p_retro_unserialize, "retro_unserialize");
  Resolve(dll, p_retro_load_game, "retro_load_game");
  Resolve(dll, p_retro_unload_game, "retro_unload_game");
  Resolve(dll, p_retro_get_memory_data, "retro_get_memory_data");
  Resolve(dll, p_retro_get_memory_size, "retro_get_memory_size");
  Resolve(dll, p_retro_set_n64_upscale, "retro_set_n64_upscale");
  if (auto upscale = p_retro_set_n64_upscale.load()) {
    try {
      upscale(MenuGetN64Upscale());
    } catch (...) {
    }
  }

  // A library without these is no libretro core (any shared library opens).
  const char* missing = nullptr;
  for (const char* name : kRequiredEntryPoints) {
    if (!dlsym(dll, name)) {
      missing = name;
      break;
    }
  }
  if (missing) {
    LogNotACore(ident.c_str(), path, missing);
    FailLoadClose(dll);
    return false;
  }

  CoreVideoOnCoreLoad();
  // A core that starts reads every option itself, so a change made before it
  // started is no news to it. Reporting one anyway makes some cores redo
  // settings that no save state holds, which sets two netplay machines apart.
  g_options_dirty.store(0);
  if (auto set_env = p_retro_set_environment.load()) {
    try {
      set_env(CB_Environment);
    } catch (...) {
      CoreLogPrintf(3, "[CoreRunner] retro_set_environment falhou: %s", ident.c_str());
      FailLoadClose(dll);
      return false;
    }
  }
  try {
    p_retro_init.load()();
  } catch (...) {
    CoreLogPrintf(3, "[CoreRunner] retro_init falhou: %s", ident.c_str());
    FailLoadClose(dll);
    return false;
  }

  if (auto f = p_retro_set_video_refresh.load()) f(CB_VideoRefresh);
  if (auto f = p_retro_set_audio_sample.load()) f(CB_AudioSample);
  if (auto f = p_retro_set_audio_sample_batch.load()) f(CB_AudioSampleBatch);
  if (auto f = p_retro_set_input_poll.load()) f(CB_InputPoll);
  if (auto f = p_retro_set_input_state.load()) f(CB_InputState);

  is_core_loaded.store(true);
  {
    // A core outside the table has no system name: the previous core's would
    // give it that core's save folder, BIOS hints and keep-mapped decision.
    CoreLockGuard lock(CoreNameLock());
    loaded_core_name.clear();
    for (const SystemNameRow& row : kSystemNames) {
      if (Contains(ident, row.first) || (row.second && Contains(ident, row.second))) {
        loaded_core_name = row.name;
        break;
      }
    }
  }
  return true;
}

void CoreStopAudio(bool forced) {
  if (audio_thread_running.load() || h_audio_thread) {
    if (!forced) CoreLogPrintf(1, "[CoreUnload] Parando audio thread...");
    audio_thread_running.store(false);
    ShimSetEvent(h_audio_event.load());
    if (WaitForSingleObject(h_audio_thread, 1000) == kShimWaitTimeout) {
      g_audio_stream_abandoned.store(true);
      if (forced) {
        CoreLogPrintf(2, "[CoreShutdown] audio thread nao respondeu em 1s (driver travado?) - abandonando thread e "
                         "stream (vazam ate fechar o app)");
      } else {
        CoreLogPrintf(2, "[CoreUnload] audio thread nao respondeu a tempo (driver travado?) - abandonando thread e "
                         "stream (vazam ate fechar o app)");
      }
    }
    ShimCloseHandle(h_audio_thread);
    h_audio_thread = nullptr;
    if (!forced) CoreLogPrintf(1, "[CoreUnload] Audio thread finalizada.");
  }
  // An abandoned thread may still wake up inside the driver: it must find a
  // newer generation, and the stream and event it holds must stay allocated.
  bool abandoned = g_audio_stream_abandoned.load();
  g_audio_thread_generation.fetch_add(1);
  if (SDL_AudioStream* stream = g_audio_stream.exchange(nullptr)) {
    if (!forced) CoreLogPrintf(1, "[CoreUnload] Fechando audio stream...");
    if (!abandoned) SDL_DestroyAudioStream(stream);
    audio_initialized.store(false);
    g_audio_stream_abandoned.store(false);
    if (!forced) CoreLogPrintf(1, "[CoreUnload] audio stream finalizado.");
  }
  audio_initialized.store(false);
  g_audio_stream_abandoned.store(false);
  ShimHandle* event = h_audio_event.exchange(nullptr);
  if (!abandoned) ShimCloseHandle(event);
  CoreAudioResetResampler();
}

void CoreUnload() {
  bool game = is_game_loaded.load();
  bool core = is_core_loaded.load();
  CoreLogPrintf(1, "[CoreUnload] Inicio: is_game_loaded=%d is_core_loaded=%d", game ? 1 : 0, core ? 1 : 0);
  if (game) {
    std::string ident_lower = Lower(s_loaded_core_path);
    if (p_retro_run.load() && !s_core_faulted.load() &&
        (Contains(ident_lower, "psp") || Contains(ident_lower, "ppsspp"))) {
      uint32_t elapsed = CoreMonotonicMs32() - s_game_loaded_tick.load();
      if (elapsed < 3000) {
        CoreLogPrintf(1, "[CoreUnload] PPSSPP aberto ha %lums - aguardando o carregador terminar",
                      (unsigned long)elapsed);
        while (CoreMonotonicMs32() - s_game_loaded_tick.load() < 3000) {
          if (!RunOneFrameGuarded()) break;
          SDL_Delay(16);
        }
      }
    }
    // Also after a fault: the write is skipped then, but a periodic write
    // still under way is waited for.
    CoreWriteBatterySave();

    uint32_t seconds = (CoreMonotonicMs32() - s_game_loaded_tick.load()) / 1000;
    std::string system_dir, stem;
    {
      CoreLockGuard lock(CoreNameLock());
      system_dir = loaded_system_dir;
      stem = loaded_game_stem;
    }
    CloudSyncOnGameUnload(system_dir.c_str(), stem.c_str(), (int)seconds);
    TrayManagerSetStatus(0, nullptr);
    RaOnGameUnload();
    CoreReleaseMemoryMap();
    CoreForgetOptionDeclarations();
    if (HwIsActive() && !HwMakeCurrent()) {
      CoreLogPrintf(2, "[CoreUnload] contexto GL nao pode ser ativado antes do unload");
    }
    CoreLogPrintf(1, "[CoreUnload] Chamando RetroUnloadGameGuarded...");
    RetroUnloadGameGuarded();
    CoreLogPrintf(1, "[CoreUnload] RetroUnloadGameGuarded concluido.");
    is_game_loaded.store(false);
  }
  // Also without a game: a map declared in retro_init points into the core
  // that is about to be de-initialised.
  CoreReleaseMemoryMap();

  std::string system_name;
  {
    CoreLockGuard lock(CoreNameLock());
    system_name = loaded_core_name;
  }
  SetSkipContextDestroy(s_loaded_core_is_pcsx2 || Contains(s_loaded_core_path, "play") ||
                        system_name == "PlayStation 2");

  CoreLogPrintf(1, "[CoreUnload] HwContextDestroy (GL)...");
  HwContextDestroy();
  CoreLogPrintf(1, "[CoreUnload] VkHwContextDestroy...");
  VkHwContextDestroy();
  // A context_destroy that missed its deadline still runs inside the core:
  // de-initialising or closing the library under it would crash the process.
  bool core_still_busy = VkHwLastDestroyTimedOut();
  VkHwClearNegotiationInterface();
  CoreLogPrintf(1, "[CoreUnload] D3D11HwContextDestroy...");
  D3D11HwContextDestroy();

  if (is_core_loaded.load()) {
    {
      // Waits for a memory getter or N64 upscale call running on another
      // thread; later ones see the flag and stay out of a core that is being
      // de-initialised and then closed.
      std::lock_guard<std::mutex> off_thread(CoreOffThreadCallLock());
      is_core_loaded.store(false);
    }
    CoreLogPrintf(1, "[CoreUnload] Chamando RetroDeinitGuarded...");
    auto deinit = core_still_busy ? nullptr : p_retro_deinit.load();
    if (deinit) {
      try {
        deinit();
      } catch (...) {
        CoreLogPrintf(3, "[CoreUnload] excecao dentro de retro_deinit do core - ignorada");
      }
    }
    CoreLogPrintf(1, "[CoreUnload] RetroDeinitGuarded concluido.");
  }

  CoreStopAudio(false);

  CoreLogPrintf(1, "[CoreUnload] HwReleaseCurrent...");
  HwReleaseCurrent();
  CoreLogPrintf(1, "[CoreUnload] teardown de video concluido.");

  {
    CoreLockGuard lock(CoreNameLock());
    loaded_system_dir.clear();
  }

  std::string ident_lower = Lower(s_loaded_core_path);
  bool keep = s_loaded_core_is_pcsx2 || system_name == "PlayStation 2" || system_name == "PSP" ||
              system_name == "GameCube" || Contains(ident_lower, "pcsx2") || Contains(ident_lower, "play") ||
              Contains(ident_lower, "ppsspp") || Contains(ident_lower, "psp");
  if (void* dll = h_core_dll.load()) {
    if (keep || core_still_busy) {
      CoreLogPrintf(1, "[CoreUnload] Mantendo DLL mapeada para evitar loader lock deadlock (%s)",
                    s_loaded_core_path.c_str());
    } else {
      CoreLogPrintf(1, "[CoreUnload] Chamando FreeLibrary(h_core_dll)...");
      CloseLibrary(dll);
      CoreLogPrintf(1, "[CoreUnload] FreeLibrary concluido.");
    }
    h_core_dll.store(nullptr);
  }
  ResetCoreFunctionPointers();
  s_loaded_core_path.clear();
  s_loaded_core_is_pcsx2 = false;
  CoreLogPrintf(1, "[CoreUnload] Concluido com sucesso.");
}
