// QuindralTestCore: a small deterministic libretro core that the tests load in
// place of a real emulator. Everything it does is chosen by environment
// variables, so one shared library can play a well-behaved core, a broken one
// or a nosy one. All calls come from the frontend's core thread.
//
// Environment variables (read at retro_set_environment, retro_init,
// retro_get_system_info and retro_load_game; set them before loading):
//   QTC_FORMAT      XRGB8888 (default) | RGB565 | 0RGB1555 | none
//                   pixel format asked for with SET_PIXEL_FORMAT; "none" asks
//                   nothing, so frames come in libretro's default 0RGB1555.
//                   retro_load_game fails when the frontend refuses the format.
//   QTC_WIDTH, QTC_HEIGHT          base geometry (default 320 x 240; 0 allowed)
//   QTC_MAX_WIDTH, QTC_MAX_HEIGHT  maximum geometry (default: the base; 0 allowed)
//   QTC_ASPECT      aspect ratio reported (default 0 = width / height)
//   QTC_FPS         frame rate reported (default 60; 0 allowed)
//   QTC_RATE        audio sample rate reported (default 48000; 0 allowed; the
//                   tone is then generated as if at 48000)
//   QTC_PITCH_PAD   extra bytes at the end of every picture row (default 0)
//   QTC_COLOR       0xRRGGBB background instead of the per-frame colour
//   QTC_XBYTE       top byte written into XRGB8888 pixels (default 0)
//   QTC_DUPE=N      every Nth frame is a dupe (video callback with NULL data)
//   QTC_AUDIO       batch (default) | single | none
//   QTC_TONE        square-wave frequency in Hz (default 440)
//   QTC_VOLUME      square-wave amplitude (default 8000)
//   QTC_SRAM        battery RAM size in bytes (default 8192; 0 = none)
//   QTC_SRAM_WRITE=0  frames leave the battery RAM alone
//   QTC_SRAM_WRITE=once  only frame 1 writes it (1 at offset 1), as a game
//                   that saves once at boot
//   QTC_SYSRAM      system RAM size in bytes (default 4096, at least 1024)
//   QTC_MEMMAP=0    no SET_MEMORY_MAPS
//   QTC_MEMMAP_AT   load (default) | init: when the memory is made and the map
//                   declared (init: in retro_init, kept by retro_load_game)
//   QTC_SERIALIZE=0 no save states (serialize size 0)
//   QTC_OPTIONS     none (default) | v0 | v1 | v2 | auto
//                   v0 SET_VARIABLES, v1 SET_CORE_OPTIONS, v2
//                   SET_CORE_OPTIONS_V2 (with categories "video" and
//                   "audio"), auto picks by GET_CORE_OPTIONS_VERSION.
//                   When the frontend refuses v1 or v2, the same options are
//                   declared with SET_VARIABLES ("Label; default|others").
//   QTC_OPTIONS_AT  setenv (default) | init | load: when the options are declared
//   QTC_HANG        init | load | run | unload | deinit | serialize |
//                   memory (retro_get_memory_data / _size): never return
//   QTC_HANG_HOLDING=stdout  take standard output's stream lock before hanging
//                   (as a thread stopped inside a printf would hold it)
//   QTC_HANG_HOLD_FILE=path  with QTC_HANG_HOLDING: take the lock only once
//                   this file exists (the hang itself starts at once)
//   QTC_UNLOAD_HOLD_FILE=path  retro_unload_game returns only once this file
//                   exists
//   QTC_HANG_AFTER=N  with QTC_HANG=run: hang in the frame after N frames ran
//   QTC_HANG_MODE   sleep (default) | spin
//   QTC_THROW       init | load | run | unload | serialize | unserialize | reset |
//                   sysinfo | avinfo (retro_get_system_info / _av_info):
//                   throw std::runtime_error("QuindralTestCore: ...")
//   QTC_THROW_AFTER=N with QTC_THROW=run: throw after N frames ran
//   QTC_CRASH=run   raise SIGSEGV in retro_run (after QTC_THROW_AFTER frames)
//   QTC_FAIL_LOAD=1 retro_load_game returns false
//   QTC_NO_GAME=1   SET_SUPPORT_NO_GAME true; loading without content succeeds
//   QTC_FULLPATH=1  need_fullpath true in retro_get_system_info
//   QTC_REGION      ntsc (default) | pal
//   QTC_LOG=1       log a few lines through the frontend's log interface
//   QTC_ENV_PROBE   load | init | run (first frame) | 1 (= load): call a table of
//                   environment commands and write one line per command to the
//                   file QTC_ENV_LOG: "<cmd number> <0|1 returned> <value>",
//                   value "-" when there is nothing to show.
//   QTCLIB_<name>_<X>  overrides QTC_<X> when this library's file is
//                   <name>.so (copy the core under several names, e.g.
//                   QTCLIB_mame2003_FAIL_LOAD=1, to give each its own part).
//
// Picture: every pixel is black or white on rows 0..3 (a pixel counts as 1
// when its green channel is above half), one bit per pixel, least significant
// bit at x = 0; rows that do not fit are left out:
//   row 0: frame counter (32 bits)
//   row 1: joypad bits of port 0 (x 0..15) and port 1 (x 16..31)
//   row 2: value index of option 0, 1, 2 (4 bits each at x 0, 4, 8; 15 = unset)
//   row 3: mouse left/right/middle of port 0 (x 0..2), any key held (x 3),
//          lowest held RETROK code (x 16..31)
//   rows 4 and on: QTC_COLOR or kFrameColours[frame % 4].
// The frame counter counts retro_run calls since load (reset sets it to 0)
// and is the value shown in the frame being drawn.
//
// System RAM (little endian), also described by the memory map at address 0:
//   0 "QTC1"  4 frame counter u32  8 port 0 joypad u16  10 port 1 joypad u16
//   12 port 0 analog LX LY RX RY (4 x i16)  20 port 1 analog (4 x i16)
//   28 port 0 mouse dx dy (2 x i16), 32 buttons u8 (bit 0 left, 1 right, 2 middle)
//   34 port 1 mouse dx dy, 38 buttons   40 port 0 mouse x sum i32, 44 y sum i32
//   48..95 keyboard bitmap by RETROK code (bit k % 8 of byte 48 + k / 8)
//   96, 128, 160: values of options 0, 1, 2 as read by GET_VARIABLE (32 bytes,
//   "" when unset)   192 GET_VARIABLE_UPDATE true count u32   196 reset count u32
//   200 port 0 device u32  204 port 1 device u32   208 game size u32
//   212 first 16 bytes of the game data   228 FNV-1a of the game data u32
//   232 option declaration: version used (0,1,2; 255 none) u8, 233 its result u8
//   236 cheats set u32   240 last cheat code's first 15 characters + NUL
//   256..767 game path (NUL ended; "" when none)
//   768 port 0 joypad bits read in the first frame after load u16   the rest: zero.
// Battery RAM: byte i starts as (i * 13 + 1) & 255; frame n (n = 1, 2, ...)
// writes n & 255 at offset n % size. It is also in the memory map at 0x10000.
// Audio per frame: floor(n * rate / fps) - floor((n - 1) * rate / fps) stereo
// frames of a square wave, phase continuous across frames.
// Options: qtc_speed (normal|fast|slow, default normal), qtc_palette
// (red|green|blue, default green in v1/v2, red in v0, where the first value is
// the default), qtc_audio_gain (0|50|100, default 100 in v1/v2, 0 in v0).
#include <libretro.h>

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "testcore/testcore_hw.h"

namespace {

struct QtcConfig {
  int format = RETRO_PIXEL_FORMAT_XRGB8888;
  bool set_format = true;
  unsigned width = 320, height = 240, max_width = 320, max_height = 240;
  double aspect = 0.0, fps = 60.0, rate = 48000.0;
  unsigned pitch_pad = 0;
  bool fixed_colour = false;
  uint32_t colour = 0;
  uint32_t xbyte = 0;
  unsigned dupe = 0;
  int audio = 0;  // 0 batch, 1 single, 2 none
  double tone = 440.0;
  int volume = 8000;
  unsigned sram_size = 8192;
  bool sram_write = true;
  bool sram_write_once = false;
  unsigned sysram_size = 4096;
  bool memmap = true;
  bool memmap_at_init = false;
  char unload_hold_file[512] = "";
  bool hang_holding_stdout = false;
  char hold_file[512] = "";
  bool serialize = true;
  unsigned state_salt = 0;  // 0: none; else 8 extra state bytes that only this process writes
  char options[8] = "none";
  char options_at[8] = "setenv";
  char hang[16] = "";
  unsigned hang_after = 0;
  bool hang_spin = false;
  char throw_at[16] = "";
  unsigned throw_after = 0;
  bool crash_run = false;
  bool fail_load = false;
  bool no_input = false;  // never polls or reads input
  bool no_game = false;
  bool fullpath = false;
  bool pal = false;
  bool log = false;
  char probe[8] = "";
  char probe_log[512] = "";
};

const uint32_t kFrameColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
const char* const kOptionKeys[3] = {"qtc_speed", "qtc_palette", "qtc_audio_gain"};
const char* const kOptionValues[3][3] = {
    {"normal", "fast", "slow"}, {"red", "green", "blue"}, {"0", "50", "100"}};

const size_t kRamFrame = 4, kRamPad0 = 8, kRamPad1 = 10, kRamAnalog0 = 12, kRamAnalog1 = 20;
const size_t kRamMouse0 = 28, kRamMouse1 = 34, kRamMouseSum = 40, kRamKeys = 48;
const size_t kRamOptions = 96, kRamVarUpdates = 192, kRamResets = 196, kRamDevices = 200;
const size_t kRamGameSize = 208, kRamGameHead = 212, kRamGameHash = 228;
const size_t kRamOptVersion = 232, kRamOptResult = 233, kRamCheats = 236, kRamCheatCode = 240;
const size_t kRamPath = 256, kRamPathMax = 512, kRamFirstPad0 = 768;
const unsigned kKeyLimit = 384;  // bits in the keyboard bitmap (RETROK_LAST is below)

QtcConfig s_cfg;
retro_environment_t s_env = nullptr;
retro_video_refresh_t s_video = nullptr;
retro_audio_sample_t s_sample = nullptr;
retro_audio_sample_batch_t s_batch = nullptr;
retro_input_poll_t s_poll = nullptr;
retro_input_state_t s_input = nullptr;
retro_log_printf_t s_log = nullptr;

bool s_loaded = false;
uint32_t s_frame = 0;
uint8_t* s_sysram = nullptr;
uint8_t* s_sram = nullptr;
uint8_t* s_picture = nullptr;
size_t s_picture_bytes = 0;
int16_t* s_audio = nullptr;
size_t s_audio_frames = 0;
bool s_probed_run = false;
bool s_options_declared = false;
int s_opt_version = 255;  // options interface used: 0, 1, 2; 255 none
int s_opt_result = 0;

// ---- configuration ---------------------------------------------------------

// This library's file name without ".so" (the name it was loaded under).
const std::string& LibraryName() {
  static std::string name;
  static bool known = false;
  if (!known) {
    known = true;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&LibraryName), &info) && info.dli_fname) {
      name = info.dli_fname;
      size_t slash = name.rfind('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
    }
  }
  return name;
}

const char* Env(const char* name) {
  if (strncmp(name, "QTC_", 4) == 0 && !LibraryName().empty()) {
    std::string own = "QTCLIB_" + LibraryName() + "_" + (name + 4);
    const char* v = getenv(own.c_str());
    if (v && *v) return v;
  }
  const char* v = getenv(name);
  return (v && *v) ? v : nullptr;
}

unsigned EnvUnsigned(const char* name, unsigned fallback) {
  const char* v = Env(name);
  return v ? (unsigned)strtoul(v, nullptr, 0) : fallback;
}

double EnvDouble(const char* name, double fallback) {
  const char* v = Env(name);
  return v ? strtod(v, nullptr) : fallback;
}

void EnvText(const char* name, char* out, size_t size, const char* fallback) {
  const char* v = Env(name);
  snprintf(out, size, "%s", v ? v : fallback);
}

bool EnvFlag(const char* name) {
  const char* v = Env(name);
  return v && strcmp(v, "0") != 0;
}

void ReadConfig() {
  QtcConfig c;
  const char* f = Env("QTC_FORMAT");
  if (f) {
    if (!strcmp(f, "RGB565")) c.format = RETRO_PIXEL_FORMAT_RGB565;
    else if (!strcmp(f, "0RGB1555")) c.format = RETRO_PIXEL_FORMAT_0RGB1555;
    else if (!strcmp(f, "none")) { c.format = RETRO_PIXEL_FORMAT_0RGB1555; c.set_format = false; }
  }
  c.width = EnvUnsigned("QTC_WIDTH", 320);
  c.height = EnvUnsigned("QTC_HEIGHT", 240);
  c.max_width = EnvUnsigned("QTC_MAX_WIDTH", c.width);
  c.max_height = EnvUnsigned("QTC_MAX_HEIGHT", c.height);
  c.aspect = EnvDouble("QTC_ASPECT", 0.0);
  c.fps = EnvDouble("QTC_FPS", 60.0);
  c.rate = EnvDouble("QTC_RATE", 48000.0);
  c.pitch_pad = EnvUnsigned("QTC_PITCH_PAD", 0);
  if (Env("QTC_COLOR")) { c.fixed_colour = true; c.colour = EnvUnsigned("QTC_COLOR", 0) & 0xFFFFFF; }
  c.xbyte = EnvUnsigned("QTC_XBYTE", 0) & 0xFF;
  c.dupe = EnvUnsigned("QTC_DUPE", 0);
  const char* a = Env("QTC_AUDIO");
  if (a && !strcmp(a, "single")) c.audio = 1;
  else if (a && !strcmp(a, "none")) c.audio = 2;
  c.tone = EnvDouble("QTC_TONE", 440.0);
  c.volume = (int)EnvUnsigned("QTC_VOLUME", 8000);
  c.sram_size = EnvUnsigned("QTC_SRAM", 8192);
  c.sram_write = !Env("QTC_SRAM_WRITE") || EnvFlag("QTC_SRAM_WRITE");
  c.sram_write_once = Env("QTC_SRAM_WRITE") && !strcmp(Env("QTC_SRAM_WRITE"), "once");
  c.sysram_size = EnvUnsigned("QTC_SYSRAM", 4096);
  if (c.sysram_size < 1024) c.sysram_size = 1024;
  c.memmap = !Env("QTC_MEMMAP") || EnvFlag("QTC_MEMMAP");
  const char* mat = Env("QTC_MEMMAP_AT");
  c.memmap_at_init = mat && !strcmp(mat, "init");
  EnvText("QTC_UNLOAD_HOLD_FILE", c.unload_hold_file, sizeof c.unload_hold_file, "");
  const char* holding = Env("QTC_HANG_HOLDING");
  c.hang_holding_stdout = holding && !strcmp(holding, "stdout");
  EnvText("QTC_HANG_HOLD_FILE", c.hold_file, sizeof c.hold_file, "");
  c.serialize = !Env("QTC_SERIALIZE") || EnvFlag("QTC_SERIALIZE");
  c.state_salt = EnvUnsigned("QTC_STATE_SALT", 0);
  EnvText("QTC_OPTIONS", c.options, sizeof c.options, "none");
  EnvText("QTC_OPTIONS_AT", c.options_at, sizeof c.options_at, "setenv");
  EnvText("QTC_HANG", c.hang, sizeof c.hang, "");
  c.hang_after = EnvUnsigned("QTC_HANG_AFTER", 0);
  const char* hm = Env("QTC_HANG_MODE");
  c.hang_spin = hm && !strcmp(hm, "spin");
  EnvText("QTC_THROW", c.throw_at, sizeof c.throw_at, "");
  c.throw_after = EnvUnsigned("QTC_THROW_AFTER", 0);
  const char* cr = Env("QTC_CRASH");
  c.crash_run = cr && !strcmp(cr, "run");
  c.fail_load = EnvFlag("QTC_FAIL_LOAD");
  c.no_input = EnvFlag("QTC_NO_INPUT");
  c.no_game = EnvFlag("QTC_NO_GAME");
  c.fullpath = EnvFlag("QTC_FULLPATH");
  const char* r = Env("QTC_REGION");
  c.pal = r && !strcmp(r, "pal");
  c.log = EnvFlag("QTC_LOG");
  EnvText("QTC_ENV_PROBE", c.probe, sizeof c.probe, "");
  if (!strcmp(c.probe, "1")) snprintf(c.probe, sizeof c.probe, "load");
  EnvText("QTC_ENV_LOG", c.probe_log, sizeof c.probe_log, "");
  s_cfg = c;
}

// ---- misbehaviour ----------------------------------------------------------

void HangForever() {
  // Tells a test that the core is now inside the hanging call.
  if (const char* mark = getenv("QTC_HANG_MARK")) {
    if (FILE* f = fopen(mark, "we")) fclose(f);
  }
  if (s_cfg.hang_holding_stdout) {
    while (s_cfg.hold_file[0] && access(s_cfg.hold_file, F_OK) != 0) usleep(10000);
    flockfile(stdout);
  }
  if (s_cfg.hang_spin) {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  for (;;) sleep(1000);
}

void MaybeMisbehave(const char* where) {
  if (!strcmp(s_cfg.hang, where)) HangForever();
  if (!strcmp(s_cfg.throw_at, where)) {
    char what[96];
    snprintf(what, sizeof what, "QuindralTestCore: exception in %s", where);
    throw std::runtime_error(what);
  }
}

void Log(enum retro_log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(enum retro_log_level level, const char* format, ...) {
  if (!s_cfg.log || !s_log) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  s_log(level, "%s", line);
}

// ---- memory helpers --------------------------------------------------------

void Put16(size_t at, uint16_t v) {
  s_sysram[at] = (uint8_t)v;
  s_sysram[at + 1] = (uint8_t)(v >> 8);
}

void Put32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s_sysram[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t Get32(size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)s_sysram[at + i] << (8 * i);
  return v;
}

void FreeBuffers() {
  free(s_sysram);
  free(s_sram);
  free(s_picture);
  free(s_audio);
  s_sysram = s_sram = s_picture = nullptr;
  s_audio = nullptr;
  s_picture_bytes = s_audio_frames = 0;
}

void InitMemory() {
  FreeBuffers();
  s_sysram = (uint8_t*)calloc(s_cfg.sysram_size, 1);
  memcpy(s_sysram, "QTC1", 4);
  s_sysram[kRamOptVersion] = 255;
  if (s_cfg.sram_size) {
    s_sram = (uint8_t*)malloc(s_cfg.sram_size);
    for (unsigned i = 0; i < s_cfg.sram_size; i++) s_sram[i] = (uint8_t)((i * 13 + 1) & 255);
  }
}

void DeclareMemoryMap() {
  if (!s_cfg.memmap || !s_env) return;
  static retro_memory_descriptor descs[2];
  memset(descs, 0, sizeof descs);
  descs[0].flags = RETRO_MEMDESC_SYSTEM_RAM;
  descs[0].ptr = s_sysram;
  descs[0].start = 0;
  descs[0].len = s_cfg.sysram_size;
  descs[0].addrspace = "RAM";
  unsigned count = 1;
  if (s_sram) {
    descs[1].flags = RETRO_MEMDESC_SAVE_RAM;
    descs[1].ptr = s_sram;
    descs[1].start = 0x10000;
    descs[1].len = s_cfg.sram_size;
    descs[1].addrspace = "SRAM";
    count = 2;
  }
  static retro_memory_map map;
  map.descriptors = descs;
  map.num_descriptors = count;
  s_env(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

// ---- options ---------------------------------------------------------------

void DeclareOptions() {
  if (!s_env || s_options_declared) return;
  const char* which = s_cfg.options;
  if (!strcmp(which, "none")) return;
  s_options_declared = true;
  int version = 0;
  if (!strcmp(which, "v1")) version = 1;
  else if (!strcmp(which, "v2")) version = 2;
  else if (!strcmp(which, "auto")) {
    unsigned v = 0;
    if (!s_env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &v)) v = 0;
    version = v >= 2 ? 2 : (v == 1 ? 1 : 0);
  }
  static const retro_variable kVariables[] = {
      {"qtc_speed", "Speed; normal|fast|slow"},
      {"qtc_palette", "Palette; red|green|blue"},
      {"qtc_audio_gain", "Audio gain; 0|50|100"},
      {nullptr, nullptr}};
  static const retro_core_option_definition kV1[] = {
      {"qtc_speed", "Speed", "How fast the test core runs.",
       {{"normal", "Normal"}, {"fast", "Fast"}, {"slow", "Slow"}, {nullptr, nullptr}}, "normal"},
      {"qtc_palette", "Palette", "Background colours.",
       {{"red", nullptr}, {"green", nullptr}, {"blue", nullptr}, {nullptr, nullptr}}, "green"},
      {"qtc_audio_gain", "Audio gain", "Tone loudness in percent.",
       {{"0", "0%"}, {"50", "50%"}, {"100", "100%"}, {nullptr, nullptr}}, "100"},
      {nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr}};
  static retro_core_option_v2_category kCategories[] = {
      {"video", "Video", "Picture settings."},
      {"audio", "Audio", "Sound settings."},
      {nullptr, nullptr, nullptr}};
  static retro_core_option_v2_definition kV2[] = {
      {"qtc_speed", "Speed", nullptr, "How fast the test core runs.", nullptr, nullptr,
       {{"normal", "Normal"}, {"fast", "Fast"}, {"slow", "Slow"}, {nullptr, nullptr}}, "normal"},
      {"qtc_palette", "Video > Palette", "Palette", "Background colours.", nullptr, "video",
       {{"red", nullptr}, {"green", nullptr}, {"blue", nullptr}, {nullptr, nullptr}}, "green"},
      {"qtc_audio_gain", "Audio > Gain", "Gain", "Tone loudness in percent.", nullptr, "audio",
       {{"0", "0%"}, {"50", "50%"}, {"100", "100%"}, {nullptr, nullptr}}, "100"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr}};
  static retro_core_options_v2 kOptionsV2 = {kCategories, kV2};
  bool ok = false;
  if (version == 2) ok = s_env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &kOptionsV2);
  else if (version == 1) ok = s_env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS, (void*)kV1);
  else ok = s_env(RETRO_ENVIRONMENT_SET_VARIABLES, (void*)kVariables);
  if (!ok && version > 0) {
    // Like libretro's own options helper: a host that refuses the newer
    // interface gets the same options as variables, "Label; default|others".
    static char texts[3][128];
    static retro_variable converted[4];
    for (int i = 0; i < 3; i++) {
      const retro_core_option_definition& d = kV1[i];
      int n = snprintf(texts[i], sizeof texts[i], "%s; %s", d.desc, d.default_value);
      for (int j = 0; d.values[j].value; j++) {
        if (strcmp(d.values[j].value, d.default_value) != 0 && n > 0 && n < (int)sizeof texts[i])
          n += snprintf(texts[i] + n, sizeof texts[i] - (size_t)n, "|%s", d.values[j].value);
      }
      converted[i].key = d.key;
      converted[i].value = texts[i];
    }
    converted[3] = {nullptr, nullptr};
    ok = s_env(RETRO_ENVIRONMENT_SET_VARIABLES, converted);
    version = 0;
  }
  // The RAM does not exist yet when options are declared from
  // set_environment, so the outcome is kept until load copies it in.
  s_opt_version = version;
  s_opt_result = ok ? 1 : 0;
  if (s_sysram) {
    s_sysram[kRamOptVersion] = (uint8_t)s_opt_version;
    s_sysram[kRamOptResult] = (uint8_t)s_opt_result;
  }
  Log(RETRO_LOG_INFO, "[QTC] options v%d declared: %d\n", version, ok ? 1 : 0);
}


// Reads every option and stores the value text and its index.
void ReadOptions(unsigned indexes[3]) {
  bool updated = false;
  if (s_env && s_env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated)
    Put32(kRamVarUpdates, Get32(kRamVarUpdates) + 1);
  for (int i = 0; i < 3; i++) {
    indexes[i] = 15;
    char* slot = (char*)s_sysram + kRamOptions + 32 * i;
    memset(slot, 0, 32);
    if (!s_env) continue;
    retro_variable var = {kOptionKeys[i], nullptr};
    if (!s_env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) || !var.value) continue;
    snprintf(slot, 32, "%s", var.value);
    for (unsigned j = 0; j < 3; j++)
      if (!strcmp(var.value, kOptionValues[i][j])) indexes[i] = j;
  }
}

// ---- environment probe -----------------------------------------------------

void ProbeLine(FILE* f, unsigned cmd, bool ok, const char* value) {
  fprintf(f, "%u %d %s\n", cmd, ok ? 1 : 0, (value && *value) ? value : "-");
}

const char* TextOr(const char* s) { return s ? s : "(null)"; }

void FrameTimeCallback(retro_usec_t) {}

void RunEnvProbe() {
  if (!s_env || !s_cfg.probe_log[0]) return;
  FILE* f = fopen(s_cfg.probe_log, "w");
  if (!f) return;
  char v[1024];
  {
    bool b = false;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_CAN_DUPE, &b);
    snprintf(v, sizeof v, "%d", b ? 1 : 0);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_CAN_DUPE, ok, v);
    b = false;
    ok = s_env(RETRO_ENVIRONMENT_GET_OVERSCAN, &b);
    snprintf(v, sizeof v, "%d", b ? 1 : 0);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_OVERSCAN, ok, v);
  }
  const unsigned kTextCmds[] = {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY,
                                RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, RETRO_ENVIRONMENT_GET_LIBRETRO_PATH,
                                RETRO_ENVIRONMENT_GET_USERNAME};
  for (unsigned cmd : kTextCmds) {
    const char* s = nullptr;
    bool ok = s_env(cmd, &s);
    ProbeLine(f, cmd, ok, TextOr(s));
  }
  {
    retro_log_callback cb = {nullptr};
    bool ok = s_env(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &cb);
    snprintf(v, sizeof v, "%d", cb.log ? 1 : 0);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_LOG_INTERFACE, ok, v);
    if (ok && cb.log) cb.log(RETRO_LOG_INFO, "[QTC] probe log line %d\n", 42);
  }
  {
    retro_perf_callback perf;
    memset(&perf, 0, sizeof perf);
    bool ok = s_env(RETRO_ENVIRONMENT_GET_PERF_INTERFACE, &perf);
    snprintf(v, sizeof v, "%d", perf.get_time_usec ? 1 : 0);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_PERF_INTERFACE, ok, v);
  }
  {
    bool b = false;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &b);
    snprintf(v, sizeof v, "%d", b ? 1 : 0);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, ok, v);
  }
  {
    retro_variable var = {"qtc_probe_missing", nullptr};
    bool ok = s_env(RETRO_ENVIRONMENT_GET_VARIABLE, &var);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_VARIABLE, ok, TextOr(var.value));
  }
  const unsigned kUnsignedCmds[] = {RETRO_ENVIRONMENT_GET_LANGUAGE, RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION,
                                    RETRO_ENVIRONMENT_GET_INPUT_MAX_USERS,
                                    RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION,
                                    RETRO_ENVIRONMENT_GET_DISK_CONTROL_INTERFACE_VERSION,
                                    RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER};
  for (unsigned cmd : kUnsignedCmds) {
    unsigned u = 0xFFFFFFFFu;
    bool ok = s_env(cmd, &u);
    snprintf(v, sizeof v, "%u", u);
    ProbeLine(f, cmd, ok, v);
  }
  {
    bool b = false;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, &b);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, ok, b ? "1" : "0");
    b = false;
    ok = s_env(RETRO_ENVIRONMENT_GET_FASTFORWARDING, &b);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_FASTFORWARDING, ok, b ? "1" : "0");
  }
  {
    int i = -1;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, &i);
    snprintf(v, sizeof v, "%d", i);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, ok, v);
    i = -1;
    ok = s_env(RETRO_ENVIRONMENT_GET_SAVESTATE_CONTEXT, &i);
    snprintf(v, sizeof v, "%d", i);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_SAVESTATE_CONTEXT, ok, v);
  }
  {
    float rate = -1.0f;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE, &rate);
    snprintf(v, sizeof v, "%.3f", rate);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE, ok, v);
  }
  {
    uint64_t caps = 0;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_INPUT_DEVICE_CAPABILITIES, &caps);
    snprintf(v, sizeof v, "%llu", (unsigned long long)caps);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_INPUT_DEVICE_CAPABILITIES, ok, v);
  }
  {
    retro_rumble_interface rumble = {nullptr};
    bool ok = s_env(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, ok, rumble.set_rumble_state ? "1" : "0");
    retro_led_interface led = {nullptr};
    ok = s_env(RETRO_ENVIRONMENT_GET_LED_INTERFACE, &led);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_LED_INTERFACE, ok, led.set_led_state ? "1" : "0");
    retro_vfs_interface_info vfs = {3, nullptr};
    ok = s_env(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_VFS_INTERFACE, ok, vfs.iface ? "1" : "0");
  }
  {
    const retro_game_info_ext* ext = nullptr;
    bool ok = s_env(RETRO_ENVIRONMENT_GET_GAME_INFO_EXT, &ext);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_GAME_INFO_EXT, ok, ext ? TextOr(ext->full_path) : "(null)");
    retro_throttle_state throttle = {0xFFFFFFFFu, -1.0f};
    ok = s_env(RETRO_ENVIRONMENT_GET_THROTTLE_STATE, &throttle);
    snprintf(v, sizeof v, "%u %.3f", throttle.mode, throttle.rate);
    ProbeLine(f, RETRO_ENVIRONMENT_GET_THROTTLE_STATE, ok, v);
  }
  // Setters: the value column repeats what was handed over.
  {
    retro_message msg = {"QTC probe message", 60};
    ProbeLine(f, RETRO_ENVIRONMENT_SET_MESSAGE, s_env(RETRO_ENVIRONMENT_SET_MESSAGE, &msg), "QTC probe message");
    retro_message_ext ext = {"QTC probe message ext", 1000, 1, RETRO_LOG_INFO, RETRO_MESSAGE_TARGET_ALL,
                             RETRO_MESSAGE_TYPE_NOTIFICATION, -1};
    ProbeLine(f, RETRO_ENVIRONMENT_SET_MESSAGE_EXT, s_env(RETRO_ENVIRONMENT_SET_MESSAGE_EXT, &ext),
              "QTC probe message ext");
    unsigned level = 4;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL, s_env(RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL, &level), "4");
    unsigned rotation = 0;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_ROTATION, s_env(RETRO_ENVIRONMENT_SET_ROTATION, &rotation), "0");
    bool no_game = s_cfg.no_game;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, s_env(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game),
              no_game ? "1" : "0");
    bool achievements = true;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS,
              s_env(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &achievements), "1");
    uint64_t quirks = 0;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS,
              s_env(RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, &quirks), "0");
    unsigned latency = 0;
    ProbeLine(f, RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY,
              s_env(RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY, &latency), "0");
    ProbeLine(f, RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK,
              s_env(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, nullptr), "(null)");
    retro_frame_time_callback ftc = {FrameTimeCallback, 16667};
    ProbeLine(f, RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK, s_env(RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK, &ftc),
              "16667");
    static const retro_input_descriptor kDescriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "A"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Start"},
        {0, 0, 0, 0, nullptr}};
    ProbeLine(f, RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
              s_env(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, (void*)kDescriptors), "2");
    static const retro_controller_description kPads[] = {{"Joypad", RETRO_DEVICE_JOYPAD},
                                                         {"Mouse", RETRO_DEVICE_MOUSE}};
    static const retro_controller_info kPorts[] = {{kPads, 2}, {kPads, 2}, {nullptr, 0}};
    ProbeLine(f, RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, s_env(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, (void*)kPorts),
              "2");
    retro_system_av_info av;
    retro_get_system_av_info(&av);
    snprintf(v, sizeof v, "%ux%u", av.geometry.base_width, av.geometry.base_height);
    ProbeLine(f, RETRO_ENVIRONMENT_SET_GEOMETRY, s_env(RETRO_ENVIRONMENT_SET_GEOMETRY, &av.geometry), v);
    snprintf(v, sizeof v, "%ux%u %.3f %.1f", av.geometry.base_width, av.geometry.base_height, av.timing.fps,
             av.timing.sample_rate);
    ProbeLine(f, RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, s_env(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &av), v);
  }
  // Commands no frontend knows must be refused.
  const unsigned kUnknown[] = {0x7FFFu, RETRO_ENVIRONMENT_EXPERIMENTAL | 0x3E7u};
  for (unsigned cmd : kUnknown) {
    unsigned scratch[16] = {0};
    ProbeLine(f, cmd, s_env(cmd, scratch), "-");
  }
  fclose(f);
}

// ---- picture and sound -----------------------------------------------------

void PutPixel(uint8_t* row, unsigned x, uint32_t rgb) {
  uint32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  if (s_cfg.format == RETRO_PIXEL_FORMAT_XRGB8888) {
    uint32_t w = (s_cfg.xbyte << 24) | (r << 16) | (g << 8) | b;
    memcpy(row + 4 * x, &w, 4);
  } else if (s_cfg.format == RETRO_PIXEL_FORMAT_RGB565) {
    uint16_t w = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    memcpy(row + 2 * x, &w, 2);
  } else {
    uint16_t w = (uint16_t)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    memcpy(row + 2 * x, &w, 2);
  }
}

void DrawBits(uint8_t* row, unsigned x0, unsigned count, uint32_t bits) {
  for (unsigned i = 0; i < count && x0 + i < s_cfg.width; i++)
    PutPixel(row, x0 + i, ((bits >> i) & 1) ? 0xFFFFFF : 0x000000);
}

void DrawFrame(const uint16_t pads[2], const unsigned options[3], uint8_t mouse_buttons, int lowest_key) {
  unsigned w = s_cfg.width, h = s_cfg.height;
  if (!s_video) return;
  if (s_cfg.dupe && s_frame % s_cfg.dupe == 0) {
    s_video(nullptr, w, h, 0);
    return;
  }
  size_t bpp = s_cfg.format == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
  size_t pitch = w * bpp + s_cfg.pitch_pad;
  size_t need = pitch * h;
  if (need > s_picture_bytes) {
    free(s_picture);
    s_picture = (uint8_t*)calloc(need ? need : 1, 1);
    s_picture_bytes = need;
  }
  uint32_t bg = s_cfg.fixed_colour ? s_cfg.colour : kFrameColours[s_frame % 4];
  for (unsigned y = 0; y < h; y++) {
    uint8_t* row = s_picture + y * pitch;
    memset(row, 0xA5, pitch);  // padding bytes get a pattern a frontend must skip
    for (unsigned x = 0; x < w; x++) PutPixel(row, x, y < 4 ? 0 : bg);
    if (y == 0) DrawBits(row, 0, 32, s_frame);
    if (y == 1) { DrawBits(row, 0, 16, pads[0]); DrawBits(row, 16, 16, pads[1]); }
    if (y == 2) DrawBits(row, 0, 12, options[0] | (options[1] << 4) | (options[2] << 8));
    if (y == 3) {
      DrawBits(row, 0, 4, mouse_buttons | (lowest_key >= 0 ? 8u : 0u));
      DrawBits(row, 16, 16, lowest_key >= 0 ? (uint32_t)lowest_key : 0);
    }
  }
  s_video(s_picture, w, h, pitch);
}

int16_t ToneSample(uint64_t index, double rate, int gain_percent) {
  uint64_t half_periods = (uint64_t)floor((double)index * 2.0 * s_cfg.tone / rate);
  int amp = s_cfg.volume * gain_percent / 100;
  return (int16_t)((half_periods & 1) ? -amp : amp);
}

void PlayAudio(unsigned gain_index) {
  if (s_cfg.audio == 2) return;
  double rate = s_cfg.rate > 0 ? s_cfg.rate : 48000.0;
  double fps = s_cfg.fps > 0 ? s_cfg.fps : 60.0;
  uint64_t start = (uint64_t)floor((double)(s_frame - 1) * rate / fps);
  uint64_t end = (uint64_t)floor((double)s_frame * rate / fps);
  size_t frames = (size_t)(end - start);
  int gain = gain_index == 15 ? 100 : atoi(kOptionValues[2][gain_index]);
  if (s_cfg.audio == 1) {
    if (!s_sample) return;
    for (size_t i = 0; i < frames; i++) {
      int16_t s = ToneSample(start + i, rate, gain);
      s_sample(s, s);
    }
    return;
  }
  if (!s_batch || frames == 0) return;
  if (frames > s_audio_frames) {
    free(s_audio);
    s_audio = (int16_t*)malloc(frames * 2 * sizeof(int16_t));
    s_audio_frames = frames;
  }
  for (size_t i = 0; i < frames; i++) s_audio[2 * i] = s_audio[2 * i + 1] = ToneSample(start + i, rate, gain);
  size_t done = 0;
  while (done < frames) {
    size_t took = s_batch(s_audio + 2 * done, frames - done);
    if (took == 0) break;  // a frontend that takes nothing would spin us forever
    done += took;
  }
}

// ---- input -----------------------------------------------------------------

void ReadInput(uint16_t pads[2], uint8_t* mouse0_buttons, int* lowest_key) {
  if (s_cfg.no_input) {
    pads[0] = pads[1] = 0;
    return;
  }
  if (s_poll) s_poll();
  for (unsigned port = 0; port < 2; port++) {
    uint16_t mask = 0;
    int16_t axes[4] = {0, 0, 0, 0};
    int16_t mdx = 0, mdy = 0;
    uint8_t mb = 0;
    if (s_input) {
      for (unsigned id = 0; id < 16; id++)
        if (s_input(port, RETRO_DEVICE_JOYPAD, 0, id)) mask |= (uint16_t)(1u << id);
      axes[0] = s_input(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
      axes[1] = s_input(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y);
      axes[2] = s_input(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X);
      axes[3] = s_input(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y);
      mdx = s_input(port, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X);
      mdy = s_input(port, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y);
      if (s_input(port, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT)) mb |= 1;
      if (s_input(port, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_RIGHT)) mb |= 2;
      if (s_input(port, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_MIDDLE)) mb |= 4;
    }
    pads[port] = mask;
    Put16(port ? kRamPad1 : kRamPad0, mask);
    for (int a = 0; a < 4; a++) Put16((port ? kRamAnalog1 : kRamAnalog0) + 2 * a, (uint16_t)axes[a]);
    size_t m = port ? kRamMouse1 : kRamMouse0;
    Put16(m, (uint16_t)mdx);
    Put16(m + 2, (uint16_t)mdy);
    s_sysram[m + 4] = mb;
    if (port == 0) {
      *mouse0_buttons = mb;
      Put32(kRamMouseSum, Get32(kRamMouseSum) + (uint32_t)(int32_t)mdx);
      Put32(kRamMouseSum + 4, Get32(kRamMouseSum + 4) + (uint32_t)(int32_t)mdy);
    }
  }
  *lowest_key = -1;
  memset(s_sysram + kRamKeys, 0, kKeyLimit / 8);
  if (!s_input) return;
  for (unsigned k = 1; k < RETROK_LAST && k < kKeyLimit; k++) {
    if (!s_input(0, RETRO_DEVICE_KEYBOARD, 0, k)) continue;
    s_sysram[kRamKeys + k / 8] |= (uint8_t)(1u << (k % 8));
    if (*lowest_key < 0) *lowest_key = (int)k;
  }
}

size_t StateSize() {
  if (!s_cfg.serialize) return 0;
  return 8 + s_cfg.sysram_size + s_cfg.sram_size + (s_cfg.state_salt ? 8 : 0);
}

}  // namespace

const char* QtcEnv(const char* name) { return Env(name); }

// ---- libretro entry points -------------------------------------------------

RETRO_API void retro_set_environment(retro_environment_t cb) {
  s_env = cb;
  ReadConfig();
  if (s_cfg.no_game) {
    bool yes = true;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &yes);
  }
  if (!strcmp(s_cfg.options_at, "setenv")) DeclareOptions();
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { s_video = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) { s_sample = cb; }
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { s_batch = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { s_poll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { s_input = cb; }

RETRO_API void retro_init(void) {
  ReadConfig();
  s_loaded = false;
  s_frame = 0;
  s_probed_run = false;
  s_log = nullptr;
  if (s_env) {
    retro_log_callback cb = {nullptr};
    if (s_env(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &cb)) s_log = cb.log;
  }
  Log(RETRO_LOG_INFO, "[QTC] init\n");
  if (s_cfg.memmap_at_init) {
    InitMemory();
    DeclareMemoryMap();
  }
  if (!strcmp(s_cfg.options_at, "init")) DeclareOptions();
  if (!strcmp(s_cfg.probe, "init")) RunEnvProbe();
  MaybeMisbehave("init");
}

RETRO_API void retro_deinit(void) {
  MaybeMisbehave("deinit");
  FreeBuffers();
  s_loaded = false;
  s_options_declared = false;
  s_opt_version = 255;
  s_opt_result = 0;
}

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_get_system_info(struct retro_system_info* info) {
  ReadConfig();
  MaybeMisbehave("sysinfo");
  memset(info, 0, sizeof *info);
  info->library_name = "QuindralTestCore";
  info->library_version = "1.0";
  info->valid_extensions = "bin|qtc|rom";
  info->need_fullpath = s_cfg.fullpath;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info) {
  MaybeMisbehave("avinfo");
  memset(info, 0, sizeof *info);
  info->geometry.base_width = s_cfg.width;
  info->geometry.base_height = s_cfg.height;
  info->geometry.max_width = s_cfg.max_width;
  info->geometry.max_height = s_cfg.max_height;
  info->geometry.aspect_ratio = (float)s_cfg.aspect;
  info->timing.fps = s_cfg.fps;
  info->timing.sample_rate = s_cfg.rate;
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  if (s_sysram && port < 2) Put32(kRamDevices + 4 * port, device);
}

RETRO_API void retro_reset(void) {
  MaybeMisbehave("reset");
  if (!s_sysram) return;
  s_frame = 0;
  Put32(kRamFrame, 0);
  Put32(kRamResets, Get32(kRamResets) + 1);
}

RETRO_API void retro_run(void) {
  if (!s_loaded) return;
  if (!strcmp(s_cfg.probe, "run") && !s_probed_run) {
    s_probed_run = true;
    RunEnvProbe();
  }
  if (!strcmp(s_cfg.hang, "run") && s_frame >= s_cfg.hang_after) HangForever();
  if (!strcmp(s_cfg.throw_at, "run") && s_frame >= s_cfg.throw_after)
    throw std::runtime_error("QuindralTestCore: exception in run");
  if (s_cfg.crash_run && s_frame >= s_cfg.throw_after) raise(SIGSEGV);
  s_frame++;
  Put32(kRamFrame, s_frame);
  uint16_t pads[2];
  uint8_t mouse_buttons = 0;
  int lowest_key = -1;
  ReadInput(pads, &mouse_buttons, &lowest_key);
  if (s_frame == 1) Put16(kRamFirstPad0, pads[0]);
  unsigned options[3];
  ReadOptions(options);
  if (s_sram && s_cfg.sram_write && (!s_cfg.sram_write_once || s_frame == 1)) {
    s_sram[s_frame % s_cfg.sram_size] = (uint8_t)(s_frame & 255);
  }
  if (QtcHwActive()) {
    QtcHwDraw(s_video, s_cfg.width, s_cfg.height, s_cfg.fixed_colour ? s_cfg.colour : kFrameColours[s_frame % 4]);
  } else {
    DrawFrame(pads, options, mouse_buttons, lowest_key);
  }
  PlayAudio(options[2]);
}

RETRO_API size_t retro_serialize_size(void) { return StateSize(); }

RETRO_API bool retro_serialize(void* data, size_t size) {
  MaybeMisbehave("serialize");
  size_t need = StateSize();
  if (!s_loaded || need == 0 || !data || size < need) return false;
  uint8_t* p = (uint8_t*)data;
  memcpy(p, "QTCS", 4);
  memcpy(p + 4, &s_frame, 4);
  memcpy(p + 8, s_sysram, s_cfg.sysram_size);
  if (s_cfg.sram_size) memcpy(p + 8 + s_cfg.sysram_size, s_sram, s_cfg.sram_size);
  if (s_cfg.state_salt) {
    // Stable across saves, never loaded back: a word two machines disagree on.
    uint8_t* salt = p + 8 + s_cfg.sysram_size + s_cfg.sram_size;
    memset(salt, 0, 8);
    memcpy(salt, &s_cfg.state_salt, 4);
  }
  return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  MaybeMisbehave("unserialize");
  size_t need = StateSize();
  if (!s_loaded || need == 0 || !data || size < need) return false;
  const uint8_t* p = (const uint8_t*)data;
  if (memcmp(p, "QTCS", 4) != 0) return false;
  memcpy(&s_frame, p + 4, 4);
  memcpy(s_sysram, p + 8, s_cfg.sysram_size);
  if (s_cfg.sram_size) memcpy(s_sram, p + 8 + s_cfg.sysram_size, s_cfg.sram_size);
  return true;
}

RETRO_API void retro_cheat_reset(void) {
  if (!s_sysram) return;
  Put32(kRamCheats, 0);
  memset(s_sysram + kRamCheatCode, 0, 16);
}

RETRO_API void retro_cheat_set(unsigned, bool, const char* code) {
  if (!s_sysram) return;
  Put32(kRamCheats, Get32(kRamCheats) + 1);
  memset(s_sysram + kRamCheatCode, 0, 16);
  if (code) snprintf((char*)s_sysram + kRamCheatCode, 16, "%s", code);
}

RETRO_API bool retro_load_game(const struct retro_game_info* game) {
  ReadConfig();
  MaybeMisbehave("load");
  if (s_cfg.fail_load) return false;
  if (!game && !s_cfg.no_game) return false;
  if (game && !s_cfg.fullpath && !game->data && game->size) return false;
  if (game && s_cfg.fullpath && !game->path) return false;
  if (s_cfg.set_format && s_env) {
    retro_pixel_format fmt = (retro_pixel_format)s_cfg.format;
    if (!s_env(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &fmt)) return false;
  }
  // Memory made in retro_init (its map declared there) stays for the game.
  if (!s_cfg.memmap_at_init || !s_sysram) InitMemory();
  s_frame = 0;
  s_probed_run = false;
  if (!strcmp(s_cfg.options_at, "load")) DeclareOptions();
  s_sysram[kRamOptVersion] = (uint8_t)s_opt_version;
  s_sysram[kRamOptResult] = (uint8_t)s_opt_result;
  if (game) {
    const uint8_t* d = (const uint8_t*)game->data;
    size_t n = d ? game->size : 0;
    Put32(kRamGameSize, (uint32_t)game->size);
    for (size_t i = 0; i < 16 && i < n; i++) s_sysram[kRamGameHead + i] = d[i];
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ d[i]) * 16777619u;
    Put32(kRamGameHash, h);
    if (game->path) snprintf((char*)s_sysram + kRamPath, kRamPathMax, "%s", game->path);
  }
  if (!s_cfg.memmap_at_init) DeclareMemoryMap();
  QtcHwStart(s_env, s_cfg.width, s_cfg.height);
  s_loaded = true;
  Log(RETRO_LOG_INFO, "[QTC] game loaded (%u bytes)\n", game ? (unsigned)game->size : 0u);
  if (!strcmp(s_cfg.probe, "load")) RunEnvProbe();
  return true;
}

RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info*, size_t) { return false; }

RETRO_API void retro_unload_game(void) {
  MaybeMisbehave("unload");
  QtcHwStop();
  while (s_cfg.unload_hold_file[0] && access(s_cfg.unload_hold_file, F_OK) != 0) usleep(10000);
  s_loaded = false;
}

RETRO_API unsigned retro_get_region(void) { return s_cfg.pal ? RETRO_REGION_PAL : RETRO_REGION_NTSC; }

RETRO_API void* retro_get_memory_data(unsigned id) {
  MaybeMisbehave("memory");
  if (id == RETRO_MEMORY_SAVE_RAM) return s_sram;
  if (id == RETRO_MEMORY_SYSTEM_RAM) return s_sysram;
  return nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
  MaybeMisbehave("memory");
  if (id == RETRO_MEMORY_SAVE_RAM) return s_sram ? s_cfg.sram_size : 0;
  if (id == RETRO_MEMORY_SYSTEM_RAM) return s_sysram ? s_cfg.sysram_size : 0;
  return 0;
}
