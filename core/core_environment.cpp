// The libretro environment callback: folders, pixel format, input labels,
// option declarations and values, timing, hardware rendering, memory map and
// the logger. Runs on whichever thread the core calls from (mostly the core
// thread); only the option tables are locked, the rest is core-thread state.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "core/hw_render_d3d11.h"
#include "menu/menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Written by the core thread (environment callback, unload), read by the menu
// on the main thread through the label getters: both sides take g_desc_lock.
std::mutex g_desc_lock;
// Row = joypad button id 0 to 15, for port 0. A label holds at most 23 characters plus the
// terminator; an empty row means the core named no such button.
char g_desc_button[16][24];
// Row = stick index * 2 + axis id: stick 1 with axis 0 lands in row 2.
char g_desc_axis[4][24];
bool g_desc_present = false;

retro_memory_map g_memory_map = {};
// Owns the block that g_memory_map.descriptors also points to. SetMemoryMaps allocates it with
// calloc and CoreReleaseMemoryMap frees it, so the two pointers must change together.
retro_memory_descriptor* g_memory_descriptors = nullptr;
// Raised after the map is filled and lowered before it is freed.
std::atomic<bool> g_has_memory_map{false};

namespace {

constexpr int kMaxParsedOptions = 512;
constexpr unsigned kMaxMemoryDescriptors = 65536;

// One accepted declaration in fixed buffers; longer texts are cut to fit. FirstChoice relies on
// first_choice holding 400 bytes.
struct ParsedOption {
  char key[80];
  char first_choice[400];
  char raw[600];
};

// Scratch for DeclareVariables, refilled from index 0 on each call; only the first count records
// belong to the current declaration. At 1080 bytes a record the table takes about 540 KB, a lot to
// put on a thread's stack.
ParsedOption s_parsed[kMaxParsedOptions];

// The system folder is chosen once per run (the working folder never changes).
std::string s_sys_dir;
std::string s_msx_sys_dir;

// Copies src and cuts it to dst_size - 1 characters, so dst ends in a zero. dst_size must be at
// least 1, since 0 - 1 would wrap to a huge length.
void CopyCut(char* dst, size_t dst_size, const char* src) {
  size_t n = strlen(src);
  if (n > dst_size - 1) n = dst_size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The first choice of "Label; a|b|c": after the first ';', blanks skipped, up
// to the first '|', cut at 399 characters, trailing blanks and newlines dropped.
void FirstChoice(const char* decl, char* out) {
  const char* start = strchr(decl, ';');
  // Without a ';' the whole text is taken as the list of choices.
  start = start ? start + 1 : decl;
  while (*start == ' ') ++start;
  const char* end = strchr(start, '|');
  // "Speed; 1x|2x" leaves start at "1x|2x" and end two characters on, so n = 2 and the result is
  // "1x". A single choice without '|' runs to the end of the text.
  size_t n = end ? (size_t)(end - start) : strlen(start);
  if (n > 399) n = 399;
  memcpy(out, start, n);
  out[n] = '\0';
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = '\0';
}

// Replaces the declared options in three passes: parse into s_parsed, publish the defaults under
// the lock, then bring in persisted values for keys that have none yet. A null list is accepted
// and leaves the tables as they were.
bool DeclareVariables(const retro_variable* vars) {
  if (!vars) return true;
  int count = 0;
  // The null key ends the list. i is bounded as well as count because skipped entries do not raise
  // count.
  for (int i = 0; vars[i].key && count < kMaxParsedOptions && i < kMaxParsedOptions; ++i) {
    if (!vars[i].value) continue;
    ParsedOption& rec = s_parsed[count];
    FirstChoice(vars[i].value, rec.first_choice);
    // An option with no usable first choice is dropped; count stays put, so the next entry reuses
    // this record.
    if (rec.first_choice[0] == '\0') continue;
    CopyCut(rec.key, sizeof rec.key, vars[i].key);
    CopyCut(rec.raw, sizeof rec.raw, vars[i].value);
    ++count;
  }
  unsigned distinct = 0;
  {
    // Clearing and refilling happen under one hold of the lock, so a reader that takes it never
    // meets a half-filled list.
    CoreLockGuard lock(CoreOptionsLock());
    g_core_defaults.clear();
    g_core_defaults_order.clear();
    g_core_option_raw.clear();
    for (int i = 0; i < count; ++i) {
      const ParsedOption& rec = s_parsed[i];
      // A key declared twice keeps its first place in the order but takes the last default and raw
      // text. This is why distinct can be smaller than count.
      if (g_core_defaults.find(rec.key) == g_core_defaults.end()) g_core_defaults_order.push_back(rec.key);
      g_core_defaults[rec.key] = rec.first_choice;
      g_core_option_raw[rec.key] = rec.raw;
    }
    distinct = (unsigned)g_core_defaults_order.size();
  }
  for (int i = 0; i < count; ++i) {
    const ParsedOption& rec = s_parsed[i];
    bool has_value;
    {
      CoreLockGuard lock(CoreOptionsLock());
      has_value = g_core_options.find(rec.key) != g_core_options.end();
    }
    // A value already set for this run wins over the persisted one.
    if (has_value) continue;
    std::string persisted = MenuGetPersistedCoreOption(rec.key);
    if (!persisted.empty()) CoreSetOption(rec.key, persisted.c_str());
  }
  for (int i = 0; i < count; ++i) CoreLogPrintf(0, "[OPT] opcao: %s = %s", s_parsed[i].key, s_parsed[i].first_choice);
  CoreLogPrintf(1, "[OPT] %u opcoes declaradas pelo core", distinct);
  return true;
}

// Needs both the user's hardware rendering setting and a successful GL probe.
bool GlTestPasses() { return MenuGetHwRender() && HwGlProbed(); }

// Values pinned for well-known cores; a host value still wins over them.
const char* PinnedOptionValue(const std::string& key) {
  static const struct {
    const char* key;
    const char* value;
  } kPinned[] = {
      {"geolith_system_type", "aes"},
      {"geolith_cd_system_type", "cdz"},
      {"geolith_cd_speed_hack", "enabled"},
      {"play_limit_framerate", "enabled"},
      {"play_fastboot", "enabled"},
      {"pcsx2_fastboot", "enabled"},
      {"pcsx2_fastmem", "enabled"},
      {"pcsx2_mtvu", "enabled"},
      {"pcsx2_instant_vu1", "enabled"},
      {"ppsspp_ignore_bad_memory_access", "enabled"},
      {"geolith_cd_skip_loading", "disabled"},
      {"play_widescreen_hack", "disabled"},
      {"ppsspp_fast_memory", "disabled"},
      {"ppsspp_skip_buffer_effects", "disabled"},
      {"ppsspp_skip_gpu_readbacks", "disabled"},
      {"ppsspp_auto_frameskip", "disabled"},
      {"ppsspp_frameskip", "disabled"},
      {"n64_ram_size", "8MByte"},
      {"parallel-n64-cpucore", "dynamic_recompiler"},
      {"parallel-n64-pak1", "memory"},
      {"mupen64plus-pak1", "memory"},
      {"play_bilinear_filtering", "true"},
      {"play_presentation_mode", "Fit Screen"},
      {"play_res_multi", "1x"},
      {"ppsspp_io_timing_method", "Simulate UMD delays"},
      {"mgba_idle_optimization", "ignore"},
      {"geartowns_buzzer_volume", "0"},
      {"geartowns_save_disk", "Enabled"},
      {"np2kai_joymode", "Keypad"},
  };
  for (const auto& row : kPinned) {
    if (key == row.key) return row.value;
  }
  // The graphics and RSP choices ask the same test, so they change as a pair: gliden64 with hle,
  // or angrylion with cxd4.
  if (key == "parallel-n64-gfxplugin" || key == "mupen64plus-rdp-plugin") {
    return GlTestPasses() ? "gliden64" : "angrylion";
  }
  if (key == "parallel-n64-rspplugin" || key == "mupen64plus-rsp-plugin") {
    return GlTestPasses() ? "hle" : "cxd4";
  }
  if (key == "pcsx2_bios") {
    // Static because the returned pointer must outlive this call. A found name is kept for the
    // rest of the run; an empty result is looked up again at the next query.
    static std::string s_pcsx2_bios;
    if (s_pcsx2_bios.empty()) s_pcsx2_bios = ResolveAndPreparePs2Bios();
    return s_pcsx2_bios.c_str();
  }
  if (key == "pcsx2_renderer") {
    int driver = MenuGetVideoDriver();
    // Each driver choice counts only if its backend is available, otherwise control falls to the
    // last line. Driver 2 without Vulkan, for example, gives "OpenGL" when the GL test passes and
    // "Auto" when it does not.
    if (driver == 2 && VkHwIsAvailable()) return "Vulkan";
    if (driver == 3 && D3D11HwIsAvailable()) return "Direct3D11";
    if (driver == 1 && HwGlProbed()) return "OpenGL";
    if (driver == 4) return "Software";
    return GlTestPasses() ? "OpenGL" : "Auto";
  }
  if (key == "ppsspp_backend") {
    int driver = MenuGetVideoDriver();
    if (driver == 2 && VkHwIsAvailable()) return "vulkan";
    if (driver == 3 && D3D11HwIsAvailable()) return "direct3d11";
    if (driver == 1 && HwGlProbed()) return "opengl";
    return GlTestPasses() ? "opengl" : "auto";
  }
  return nullptr;
}

// Looks for a value in a fixed order: the menu's own upscale key, the host's options, the pinned
// values, then the core's declared default. False means that none of them knows the key.
bool GetVariable(retro_variable* var) {
  if (!var || !var->key) return false;
  std::string key = var->key;
  if (key == "quindral-n64-upscale") {
    int factor = MenuGetN64Upscale();
    // Factors other than 1 and 2 become "0".
    var->value = factor == 2 ? "2" : factor == 1 ? "1" : "0";
    return true;
  }
  {
    CoreLockGuard lock(CoreOptionsLock());
    auto it = g_core_options.find(key);
    if (it != g_core_options.end()) {
      // The core reads this pointer after the lock is released, when a change to the option could
      // already have replaced the map's own string.
      var->value = StableOptionValue(it->second.c_str());
      return true;
    }
  }
  // Runs with the options lock released, as a pinned value may need menu, backend or BIOS lookups.
  if (const char* pinned = PinnedOptionValue(key)) {
    var->value = pinned;
    return true;
  }
  CoreLockGuard lock(CoreOptionsLock());
  auto it = g_core_defaults.find(key);
  if (it != g_core_defaults.end()) {
    var->value = StableOptionValue(it->second.c_str());
    return true;
  }
  return false;
}

// Replaces the stored labels with those of the new list, which ends at a null description. A null
// list keeps the old labels.
void StoreInputDescriptors(const retro_input_descriptor* desc) {
  if (!desc) return;
  // Must come before the guard below: it takes g_desc_lock itself, and locking a std::mutex twice
  // on one thread would deadlock.
  CoreClearInputDescriptors();
  std::lock_guard<std::mutex> guard(g_desc_lock);
  for (; desc->description; ++desc) {
    if (desc->port != 0) continue;
    if (desc->device == RETRO_DEVICE_JOYPAD && desc->id < 16) {
      CopyCut(g_desc_button[desc->id], sizeof g_desc_button[0], desc->description);
      g_desc_present = true;
    } else if (desc->device == RETRO_DEVICE_ANALOG && desc->index < 2 && desc->id < 2) {
      // index and id are both below 2, so the row stays within 0 to 3.
      CopyCut(g_desc_axis[desc->index * 2 + desc->id], sizeof g_desc_axis[0], desc->description);
      g_desc_present = true;
    }
  }
}

// Takes over the core's new frame and sample rates. Each is judged on its own, so an implausible
// value leaves the previous one in place while the other still applies.
void UpdateTiming(const retro_system_av_info* info) {
  double fps = info->timing.fps;
  double rate = info->timing.sample_rate;
  if (fps > 1.0 && fps < 1000.0) core_native_fps.store(fps);
  if (rate > 1000.0) core_native_sample_rate.store(rate);
  ApplyDisplaySync();
  if (rate > 1000.0) {
    ResetAudioRateController();
    // Read back after the display sync and the controller reset, instead of using the rate the
    // core reported.
    double effective = g_core_sample_rate.load();
    // Core samples consumed per output sample: 32000 Hz into 48000 Hz gives a step of about
    // 0.66667.
    double step = effective / (double)CoreGetAudioSampleRate();
    CoreAudioSetResampleStep(step);
    if (FILE* f = fopen("quindral.log", "ae")) {
      fprintf(f, "[INFO] [AUDIO] nova taxa definida pelo core: %.0f Hz, novo passo %.5f\n", effective, step);
      fclose(f);
    }
  }
}

// Keeps a private copy of the descriptor array, as the core's own may be gone after the call. A
// map refused by the checks leaves the earlier one in place.
bool SetMemoryMaps(const retro_memory_map* map) {
  if (!map || !map->descriptors || map->num_descriptors == 0) return false;
  // Real cores declare a few dozen regions; a count past this is a broken
  // core, and copying it would read far beyond its array.
  if (map->num_descriptors > kMaxMemoryDescriptors) return false;
  // The old map goes before the new block is allocated, so a failed allocation leaves no map at
  // all.
  CoreReleaseMemoryMap();
  size_t count = map->num_descriptors;
  auto* copy = static_cast<retro_memory_descriptor*>(calloc(count, sizeof(retro_memory_descriptor)));
  if (!copy) return false;
  // A shallow copy: the pointers inside the descriptors still lead to the core's memory and are
  // valid only as long as that is.
  memcpy(copy, map->descriptors, count * sizeof(retro_memory_descriptor));
  g_memory_descriptors = copy;
  g_memory_map.descriptors = copy;
  g_memory_map.num_descriptors = (unsigned)count;
  // Set last, once pointer and count are both in place.
  g_has_memory_map.store(true);
  CoreLogPrintf(1, "[MEM] mapa recebido: %u descritores", (unsigned)count);
  return true;
}

// Works for paths that do not exist yet; if the working folder cannot be read, the relative path
// comes back unchanged.
std::string AbsolutePath(const std::string& relative) {
  std::error_code ec;
  fs::path p = fs::absolute(relative, ec);
  return ec ? relative : p.string();
}

}  // namespace

void CoreClearInputDescriptors() {
  std::lock_guard<std::mutex> guard(g_desc_lock);
  g_desc_present = false;
  memset(g_desc_button, 0, sizeof g_desc_button);
  memset(g_desc_axis, 0, sizeof g_desc_axis);
}

// Can be called with no map held, since free accepts null, and again after a release because the
// pointers are reset.
void CoreReleaseMemoryMap() {
  g_has_memory_map.store(false);
  free(g_memory_descriptors);
  g_memory_descriptors = nullptr;
  g_memory_map.descriptors = nullptr;
  g_memory_map.num_descriptors = 0;
}

// The return value tells the core whether the command is supported and was carried out. Strings
// handed out through data live in static storage, because the core reads them after this returns.
bool CB_Environment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
      if (data) *static_cast<bool*>(data) = true;
      return true;
    case RETRO_ENVIRONMENT_SHUTDOWN:
      // Only lowers the running flag; control goes back to the core, which is still inside its own
      // call.
      core_thread_running.exchange(0);
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY: {
      if (!data) return false;
      std::string& sys_dir = s_sys_dir;
      std::string& msx_sys_dir = s_msx_sys_dir;
      if (sys_dir.empty()) sys_dir = CoreChooseSystemDirectory();
      if (s_loaded_core_path.find("msx") != std::string::npos) {
        // Derived from sys_dir, so that one has to be chosen first.
        if (msx_sys_dir.empty()) msx_sys_dir = CoreMsxSystemDirectory(sys_dir);
        *static_cast<const char**>(data) = msx_sys_dir.c_str();
      } else {
        *static_cast<const char**>(data) = sys_dir.c_str();
      }
      return true;
    }
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      if (!data) return false;
      core_pixel_format.store((int32_t) * static_cast<const int*>(data));
      return true;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
      StoreInputDescriptors(static_cast<const retro_input_descriptor*>(data));
      return true;
    case RETRO_ENVIRONMENT_SET_HW_RENDER: {
      // Checked before any backend sees the request, so the Off setting refuses all context types
      // alike.
      if (!MenuGetHwRender()) {
        CoreLogPrintf(1, "[HW] core pediu render por hardware; recusado (3D Acceleration esta Off em Settings > Video)");
        return false;
      }
      auto* cb = static_cast<retro_hw_render_callback*>(data);
      if (cb && cb->context_type == RETRO_HW_CONTEXT_DIRECT3D) return D3D11HwSetRenderCallback(cb);
      if (cb && cb->context_type == RETRO_HW_CONTEXT_VULKAN) return VkHwSetRenderCallback(cb);
      // Takes the remaining context types, and a null callback too.
      return HwSetRenderCallback(cb);
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE:
      return GetVariable(static_cast<retro_variable*>(data));
    case RETRO_ENVIRONMENT_SET_VARIABLES:
      return DeclareVariables(static_cast<const retro_variable*>(data));
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      // Reads and clears the flag in one step: a change is reported once, and one made just after
      // the exchange shows up at the next query.
      if (data) *static_cast<bool*>(data) = g_options_dirty.exchange(0) != 0;
      return true;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      if (!data) return false;
      static_cast<retro_log_callback*>(data)->log = reinterpret_cast<retro_log_printf_t>(CoreLogPrintf);
      return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY: {
      if (!data) return false;
      // Rebuilt at each query, since the loaded game may differ; a pointer given out earlier may
      // no longer be valid after that.
      static std::string save_dir;
      std::string system_dir, stem;
      {
        // Both names are copied under one hold of the lock so they belong to the same game, and
        // the disk work runs after it is released.
        CoreLockGuard lock(CoreNameLock());
        system_dir = loaded_system_dir;
        stem = loaded_game_stem;
      }
      // The folder the battery saves and states use: never "." or ".." or a
      // path, which would reach outside "saves/".
      save_dir = AbsolutePath("saves/" + CoreSaveFolderName(system_dir, stem));
      std::error_code ec;
      // A creation error does not change the answer: the core still receives the path.
      fs::create_directories(save_dir, ec);
      *static_cast<const char**>(data) = save_dir.c_str();
      return true;
    }
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
      if (!data) return false;
      UpdateTiming(static_cast<const retro_system_av_info*>(data));
      return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
      // Acknowledged without using the new geometry.
      return data != nullptr;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      // Version 0 makes cores declare options through SET_VARIABLES, whose "Label; a|b|c" form is
      // the one DeclareVariables parses.
      if (data) *static_cast<unsigned*>(data) = 0;
      return true;
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS:
      return SetMemoryMaps(static_cast<const retro_memory_map*>(data));
    case RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE: {
      if (!data) return false;
      const void* iface = D3D11HwGetRenderInterface();
      // Vulkan is asked only when Direct3D 11 has no interface to give; with neither, the core is
      // told there is none.
      if (!iface) iface = VkHwGetRenderInterface();
      if (!iface) return false;
      *static_cast<const void**>(data) = iface;
      return true;
    }
    case RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE: {
      if (!data) return false;
      auto* iface = static_cast<const retro_hw_render_context_negotiation_interface*>(data);
      if (iface->interface_type == RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN) {
        VkHwSetNegotiationInterface(data);
        CoreLogPrintf(1, "[HW] negociacao de contexto Vulkan aceita (interface v%u)", iface->interface_version);
        return true;
      }
      CoreLogPrintf(1, "[HW] negociacao de contexto tipo %d nao suportada (so Vulkan)", (int)iface->interface_type);
      return false;
    }
    case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE:
      // Bit 0 asks for video and bit 1 for audio: 1 + 2 = 3 enables both.
      if (data) *static_cast<int*>(data) = 3;
      return true;
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS:
      // Returning true is the whole answer: the core may ask for all buttons as one bitmask.
      return true;
    default:
      return false;
  }
}

// Empties both cached folders, so the next directory query chooses them again.
void CoreEnvironmentForgetForTest() {
  s_sys_dir.clear();
  s_msx_sys_dir.clear();
}
