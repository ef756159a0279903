// Drives the built test core through a tiny libretro host of its own, so that
// the core host's tests can rely on what the core promises in its README.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <libretro.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

// Loads the built core with dlopen, looks up its retro_ entry points by name and runs it against
// host callbacks that record what it sends. The callbacks and the tests share g_host: a test fills
// in option answers and input there before opening the core, then runs frames and compares the
// recorded picture, sound and options. Core settings travel through QTC_ environment variables,
// which are set before the core is opened. The fixture keeps the order open, load, run, unload,
// deinit and dlclose, and a test that tries several settings goes through that cycle once per
// setting.
extern char** environ;

namespace {

// The pointers lead into the library behind handle, so they hold only until dlclose; Close puts
// them all back to null.
struct CoreApi {
  void* handle = nullptr;
  void (*set_environment)(retro_environment_t) = nullptr;
  void (*set_video_refresh)(retro_video_refresh_t) = nullptr;
  void (*set_audio_sample)(retro_audio_sample_t) = nullptr;
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
  void (*set_input_poll)(retro_input_poll_t) = nullptr;
  void (*set_input_state)(retro_input_state_t) = nullptr;
  void (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*get_system_info)(retro_system_info*) = nullptr;
  void (*get_system_av_info)(retro_system_av_info*) = nullptr;
  void (*run)() = nullptr;
  size_t (*serialize_size)() = nullptr;
  bool (*serialize)(void*, size_t) = nullptr;
  bool (*unserialize)(const void*, size_t) = nullptr;
  bool (*load_game)(const retro_game_info*) = nullptr;
  void (*unload_game)() = nullptr;
  void* (*get_memory_data)(unsigned) = nullptr;
  size_t (*get_memory_size)(unsigned) = nullptr;
};

// What the fake frontend saw; the callbacks are plain C functions, so it is global.
struct HostState {
  // libretro's format for a core that sets none, which the "none" picture case depends on.
  int pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
  unsigned options_command = 0;
  std::vector<std::string> option_keys;
  std::vector<std::string> option_defaults;
  unsigned option_categories = 0;
  // The core receives pointers into these strings, so entries must stay unchanged while it may
  // still read them.
  std::map<std::string, std::string> answers;  // GET_VARIABLE replies
  unsigned memory_descriptors = 0;
  std::vector<uint32_t> picture;  // 0x00RRGGBB
  unsigned width = 0, height = 0, frames = 0, dupes = 0;
  std::vector<int16_t> audio;  // interleaved stereo
  // Joypad A on port 1 is 1 << 16 | 1 << 8 | 8 = 0x10108. Ids stored here must stay below 256, or
  // they run into the device bits.
  std::map<unsigned, int16_t> pressed;  // (port << 16 | device << 8 | id) -> value
  // The index takes the place the device has in pressed, so these keys would clash with those of
  // the other map if both shared one.
  std::map<unsigned, int16_t> analog;   // (port << 16 | index << 8 | id) -> value
  std::string system_dir = "/tmp/qtc-system";
};

HostState g_host;

// Repeating the top bits in the low ones makes full intensity exact: 31 becomes 248 | 7 = 255, and
// 0 stays 0. A plain shift would stop at 248.
uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// A false return tells the core that the command is refused, which is the answer for every command
// without a case here. Option keys and defaults are copied into strings, so they can still be
// compared whatever the core does with its tables.
bool HostEnvironment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      g_host.pixel_format = *(const retro_pixel_format*)data;
      return true;
    // Answering 2 is what leads the core's "auto" option mode to the v2 declaration.
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      *(unsigned*)data = 2;
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      *(const char**)data = g_host.system_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
      g_host.options_command = cmd;
      // The array has no count; an entry with a null key ends it.
      for (auto* v = (const retro_variable*)data; v->key; v++) {
        g_host.option_keys.push_back(v->key);
        // "Desc; first|second": the first value is the default.
        std::string s = v->value;
        // This form has no field for the default, so it is cut out of the text: "Speed; slow|fast"
        // gives "slow". The "; " must be present.
        size_t semi = s.find("; ");
        std::string values = s.substr(semi + 2);
        g_host.option_defaults.push_back(values.substr(0, values.find('|')));
      }
      return true;
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
      g_host.options_command = cmd;
      for (auto* d = (const retro_core_option_definition*)data; d->key; d++) {
        g_host.option_keys.push_back(d->key);
        g_host.option_defaults.push_back(d->default_value ? d->default_value : "");
      }
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
      g_host.options_command = cmd;
      auto* o = (const retro_core_options_v2*)data;
      // The category list may be null, unlike the definitions, which are walked without a check.
      for (auto* c = o->categories; c && c->key; c++) g_host.option_categories++;
      for (auto* d = o->definitions; d->key; d++) {
        g_host.option_keys.push_back(d->key);
        g_host.option_defaults.push_back(d->default_value ? d->default_value : "");
      }
      return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* var = (retro_variable*)data;
      auto it = g_host.answers.find(var->key);
      // A null value together with a false return marks an option as unanswered. Otherwise the
      // pointer goes straight into g_host.answers.
      var->value = it == g_host.answers.end() ? nullptr : it->second.c_str();
      return var->value != nullptr;
    }
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS:
      g_host.memory_descriptors = ((const retro_memory_map*)data)->num_descriptors;
      return true;
    default:
      return false;
  }
}

// Turns each supported format into 0x00RRGGBB, so tests compare pictures without caring how the
// core sent them. A null data pointer means the previous frame is repeated: it counts in both
// frames and dupes, and the last picture and size stay as they were.
void HostVideo(const void* data, unsigned width, unsigned height, size_t pitch) {
  g_host.frames++;
  if (!data) {
    g_host.dupes++;
    return;
  }
  g_host.width = width;
  g_host.height = height;
  // The copy is packed, without row padding, so a pixel is found at y * width + x.
  g_host.picture.assign((size_t)width * height, 0);
  for (unsigned y = 0; y < height; y++) {
    // The pitch is in bytes and can exceed the row's pixels, so rows must be stepped by it and not
    // by width.
    const uint8_t* row = (const uint8_t*)data + y * pitch;
    for (unsigned x = 0; x < width; x++) {
      uint32_t rgb = 0;
      if (g_host.pixel_format == RETRO_PIXEL_FORMAT_XRGB8888) {
        uint32_t w;
        // Copying the bytes out works at any alignment, which an odd row pitch could otherwise
        // upset.
        memcpy(&w, row + 4 * x, 4);
        // The top byte of XRGB8888 carries no colour, and leaving it in would break exact
        // comparisons.
        rgb = w & 0xFFFFFF;
      } else {
        uint16_t w;
        memcpy(&w, row + 2 * x, 2);
        // Yellow in RGB565 is 0xFFE0: red 31 and green 63 both widen to 255, blue is 0, giving
        // 0xFFFF00. In 0RGB1555 the mask on red drops the unused top bit.
        if (g_host.pixel_format == RETRO_PIXEL_FORMAT_RGB565)
          rgb = Expand5(w >> 11) << 16 | Expand6((w >> 5) & 63) << 8 | Expand5(w & 31);
        else
          rgb = Expand5((w >> 10) & 31) << 16 | Expand5((w >> 5) & 31) << 8 | Expand5(w & 31);
      }
      g_host.picture[(size_t)y * width + x] = rgb;
    }
  }
}

// Stores the pair in the order the batch callback delivers, so both audio modes fill the same
// layout.
void HostSample(int16_t left, int16_t right) {
  g_host.audio.push_back(left);
  g_host.audio.push_back(right);
}

// A frame is one left and one right sample, hence twice as many values. Returning frames reports
// everything as consumed.
size_t HostBatch(const int16_t* data, size_t frames) {
  g_host.audio.insert(g_host.audio.end(), data, data + 2 * frames);
  return frames;
}

// Nothing to fetch: the input maps are filled by the test beforehand.
void HostPoll() {}

// Input without an entry reads as 0, meaning released or centred. The index matters only for
// analog sticks and is ignored for other devices.
int16_t HostInput(unsigned port, unsigned device, unsigned index, unsigned id) {
  if (device == RETRO_DEVICE_ANALOG) {
    auto it = g_host.analog.find(port << 16 | index << 8 | id);
    return it == g_host.analog.end() ? 0 : it->second;
  }
  auto it = g_host.pressed.find(port << 16 | device << 8 | id);
  return it == g_host.pressed.end() ? 0 : it->second;
}

// Reads a value the core drew as one pixel per bit.
uint32_t PictureBits(unsigned row, unsigned x0, unsigned count) {
  // The leftmost pixel is bit 0, and a pixel counts as 1 when its green channel is above 127. Two
  // lit pixels followed by dark ones read as 3. At most 32 bits fit, and the span must lie inside
  // the picture.
  uint32_t v = 0;
  for (unsigned i = 0; i < count; i++)
    if ((g_host.picture[(size_t)row * g_host.width + x0 + i] >> 8 & 255) > 127) v |= 1u << i;
  return v;
}

// The pointer goes back through fn because ASSERT_NE needs a function returning void; T is deduced
// from the CoreApi field.
template <typename T>
void Resolve(void* handle, T& fn, const char* name) {
  fn = reinterpret_cast<T>(dlsym(handle, name));
  ASSERT_NE(fn, nullptr) << "the test core does not export " << name;
}

class TestCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start from a clean slate: no QTC_ setting left by an earlier test.
    std::vector<std::string> names;
    // Names are gathered first and removed afterwards, since unsetenv alters the very array this
    // loop walks.
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "QTC_", 4) == 0) names.push_back(std::string(*e, strchr(*e, '=') - *e));
    for (auto& n : names) unsetenv(n.c_str());
    g_host = HostState();
  }

  // Also runs after a failed ASSERT ends a test early, so tests may leave the core open at their
  // end.
  void TearDown() override { Close(); }

  // Callbacks are installed before init because the core may use the environment callback from
  // then on. Settings and g_host must therefore be ready before this call.
  void Open() {
    // RTLD_NOW makes unresolved functions fail here and not in the middle of a frame; RTLD_LOCAL
    // keeps the core's symbols from serving other libraries.
    core_.handle = dlopen(TestCorePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(core_.handle, nullptr) << dlerror();
    void* h = core_.handle;
    Resolve(h, core_.set_environment, "retro_set_environment");
    Resolve(h, core_.set_video_refresh, "retro_set_video_refresh");
    Resolve(h, core_.set_audio_sample, "retro_set_audio_sample");
    Resolve(h, core_.set_audio_sample_batch, "retro_set_audio_sample_batch");
    Resolve(h, core_.set_input_poll, "retro_set_input_poll");
    Resolve(h, core_.set_input_state, "retro_set_input_state");
    Resolve(h, core_.init, "retro_init");
    Resolve(h, core_.deinit, "retro_deinit");
    Resolve(h, core_.get_system_info, "retro_get_system_info");
    Resolve(h, core_.get_system_av_info, "retro_get_system_av_info");
    Resolve(h, core_.run, "retro_run");
    Resolve(h, core_.serialize_size, "retro_serialize_size");
    Resolve(h, core_.serialize, "retro_serialize");
    Resolve(h, core_.unserialize, "retro_unserialize");
    Resolve(h, core_.load_game, "retro_load_game");
    Resolve(h, core_.unload_game, "retro_unload_game");
    Resolve(h, core_.get_memory_data, "retro_get_memory_data");
    Resolve(h, core_.get_memory_size, "retro_get_memory_size");
    core_.set_environment(HostEnvironment);
    core_.set_video_refresh(HostVideo);
    core_.set_audio_sample(HostSample);
    core_.set_audio_sample_batch(HostBatch);
    core_.set_input_poll(HostPoll);
    core_.set_input_state(HostInput);
    core_.init();
    inited_ = true;
  }

  // If load_game throws, loaded_ keeps its false value, so Close does not unload a game that never
  // loaded.
  bool Load() {
    static const uint8_t kGame[] = {'Q', 'T', 'C', '!', 1, 2, 3, 4};
    retro_game_info info = {"game.qtc", kGame, sizeof kGame, nullptr};
    loaded_ = core_.load_game(&info);
    return loaded_;
  }

  void OpenAndLoad() {
    Open();
    ASSERT_TRUE(Load());
  }

  // Undoes only the steps that succeeded, in reverse order. Clearing the handle and flags makes a
  // second call harmless, which matters because TearDown follows the explicit calls.
  void Close() {
    if (loaded_) core_.unload_game();
    if (inited_) core_.deinit();
    if (core_.handle) dlclose(core_.handle);
    core_ = CoreApi();
    loaded_ = inited_ = false;
  }

  // The memory belongs to the core, so the pointer must not be used after Close.
  const uint8_t* Ram() { return (const uint8_t*)core_.get_memory_data(RETRO_MEMORY_SYSTEM_RAM); }

  CoreApi core_;
  bool loaded_ = false, inited_ = false;
};

TEST_F(TestCoreTest, PictureArrivesInEachPixelFormatAtChosenSize) {
  struct Case {
    const char* format;
    int expected_format;
    const char* width;
    const char* height;
    const char* pad;
  };
  const Case kCases[] = {
      {"XRGB8888", RETRO_PIXEL_FORMAT_XRGB8888, "320", "240", "0"},
      {"RGB565", RETRO_PIXEL_FORMAT_RGB565, "256", "224", "0"},
      {"0RGB1555", RETRO_PIXEL_FORMAT_0RGB1555, "64", "48", "6"},
      {"none", RETRO_PIXEL_FORMAT_0RGB1555, "40", "30", "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    // SetUp runs once per test, not per case, so the record of the previous case is cleared here.
    g_host = HostState();
    setenv("QTC_FORMAT", c.format, 1);
    setenv("QTC_WIDTH", c.width, 1);
    setenv("QTC_HEIGHT", c.height, 1);
    setenv("QTC_PITCH_PAD", c.pad, 1);
    OpenAndLoad();
    for (int i = 0; i < 3; i++) core_.run();
    EXPECT_EQ(g_host.pixel_format, c.expected_format);
    // Fatal, because the pixel reads below index the picture by this size. The narrowest case, 40
    // pixels, still holds the 32 counter bits.
    ASSERT_EQ(g_host.width, (unsigned)atoi(c.width));
    ASSERT_EQ(g_host.height, (unsigned)atoi(c.height));
    EXPECT_EQ(PictureBits(0, 0, 32), 3u) << "row 0 carries the frame counter";
    // Frame 3 is the fourth background colour, yellow, in every format.
    EXPECT_EQ(g_host.picture[(size_t)(g_host.height - 1) * g_host.width + g_host.width - 1], 0xFFFF00u);
    Close();
  }
}

TEST_F(TestCoreTest, AudioCallbackGetsNonSilentToneInBothModes) {
  for (const char* mode : {"batch", "single"}) {
    SCOPED_TRACE(mode);
    g_host = HostState();
    setenv("QTC_AUDIO", mode, 1);
    OpenAndLoad();
    // Each run should bring 48000 / 60 = 800 stereo frames, so 60 runs give 96000 values.
    for (int i = 0; i < 60; i++) core_.run();
    // One second at 48000 Hz, 60 fps.
    ASSERT_EQ(g_host.audio.size(), 2u * 48000u);
    int positive = 0, negative = 0;
    // The conditional picks which counter to raise; zero samples add 0 and count for neither.
    for (int16_t s : g_host.audio) (s > 0 ? positive : negative) += (s != 0);
    EXPECT_GT(positive, 40000);
    EXPECT_GT(negative, 40000);
    EXPECT_EQ(g_host.audio[0], 8000);
    Close();
  }
}

TEST_F(TestCoreTest, SerializeRoundTripReproducesTheSameFrame) {
  OpenAndLoad();
  // The state is taken at frame 5 and the reference at frame 8. Going back and running three
  // frames again must give the same result.
  for (int i = 0; i < 5; i++) core_.run();
  size_t size = core_.serialize_size();
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> state(size);
  ASSERT_TRUE(core_.serialize(state.data(), state.size()));
  for (int i = 0; i < 3; i++) core_.run();
  // Copies are needed, as the replay overwrites both the picture and the core's memory.
  std::vector<uint32_t> picture = g_host.picture;
  std::vector<uint8_t> ram(Ram(), Ram() + core_.get_memory_size(RETRO_MEMORY_SYSTEM_RAM));
  // Expects 8192 bytes of save RAM, the size with QTC_SRAM unset.
  std::vector<uint8_t> sram((uint8_t*)core_.get_memory_data(RETRO_MEMORY_SAVE_RAM),
                            (uint8_t*)core_.get_memory_data(RETRO_MEMORY_SAVE_RAM) + 8192);
  ASSERT_TRUE(core_.unserialize(state.data(), state.size()));
  EXPECT_EQ(core_.serialize_size(), size) << "the state size must not change";
  for (int i = 0; i < 3; i++) core_.run();
  EXPECT_EQ(g_host.picture, picture);
  EXPECT_EQ(std::vector<uint8_t>(Ram(), Ram() + ram.size()), ram);
  EXPECT_EQ(0, memcmp(core_.get_memory_data(RETRO_MEMORY_SAVE_RAM), sram.data(), sram.size()));
  EXPECT_FALSE(core_.unserialize(state.data(), state.size() - 1)) << "a short state is refused";
}

TEST_F(TestCoreTest, OptionsAreDeclaredInEachVersionAndReadBack) {
  struct Case {
    const char* version;
    unsigned command;
    const char* palette_default;
    unsigned categories;
  };
  // The v0 default is the first listed value, "red", while v1 and v2 name "green" in a field of
  // their own.
  const Case kCases[] = {
      {"v0", RETRO_ENVIRONMENT_SET_VARIABLES, "red", 0},
      {"v1", RETRO_ENVIRONMENT_SET_CORE_OPTIONS, "green", 0},
      {"v2", RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, "green", 2},
      {"auto", RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, "green", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    g_host = HostState();
    g_host.answers["qtc_speed"] = "fast";
    g_host.answers["qtc_palette"] = "blue";
    setenv("QTC_OPTIONS", c.version, 1);
    OpenAndLoad();
    EXPECT_EQ(g_host.options_command, c.command);
    // Fatal, so that index 1 below exists and is qtc_palette.
    ASSERT_EQ(g_host.option_keys, (std::vector<std::string>{"qtc_speed", "qtc_palette", "qtc_audio_gain"}));
    EXPECT_EQ(g_host.option_defaults[1], c.palette_default);
    EXPECT_EQ(g_host.option_categories, c.categories);
    core_.run();
    EXPECT_STREQ((const char*)Ram() + 96, "fast");
    EXPECT_STREQ((const char*)Ram() + 128, "blue");
    EXPECT_STREQ((const char*)Ram() + 160, "") << "an unanswered option reads as empty";
    // Three 4-bit fields holding 1, 2 and 15, together 0xF21.
    EXPECT_EQ(PictureBits(2, 0, 12), 1u | 2u << 4 | 15u << 8);
    Close();
  }
}

TEST_F(TestCoreTest, InputIsRecordedInRamAndPicture) {
  g_host.pressed[0 << 16 | RETRO_DEVICE_JOYPAD << 8 | RETRO_DEVICE_ID_JOYPAD_START] = 1;
  g_host.pressed[1 << 16 | RETRO_DEVICE_JOYPAD << 8 | RETRO_DEVICE_ID_JOYPAD_A] = 1;
  g_host.pressed[0 << 16 | RETRO_DEVICE_MOUSE << 8 | RETRO_DEVICE_ID_MOUSE_RIGHT] = 1;
  // Reported anew on each poll, so two frames add up to -10.
  g_host.pressed[0 << 16 | RETRO_DEVICE_MOUSE << 8 | RETRO_DEVICE_ID_MOUSE_X] = -5;
  g_host.pressed[0 << 16 | RETRO_DEVICE_KEYBOARD << 8 | RETROK_a] = 1;
  g_host.analog[0 << 16 | RETRO_DEVICE_INDEX_ANALOG_LEFT << 8 | RETRO_DEVICE_ID_ANALOG_X] = 1234;
  OpenAndLoad();
  core_.run();
  core_.run();
  EXPECT_EQ(PictureBits(1, 0, 16), 1u << RETRO_DEVICE_ID_JOYPAD_START);
  EXPECT_EQ(PictureBits(1, 16, 16), 1u << RETRO_DEVICE_ID_JOYPAD_A);
  // Bit 1 stands for the right button and bit 3 for the held key, giving 10.
  EXPECT_EQ(PictureBits(3, 0, 4), 2u | 8u) << "right mouse button and a held key";
  EXPECT_EQ(PictureBits(3, 16, 16), (uint32_t)RETROK_a);
  const uint8_t* ram = Ram();
  // Values in RAM are little-endian; START has id 3, so the word is 8.
  EXPECT_EQ(ram[8] | ram[9] << 8, 1 << RETRO_DEVICE_ID_JOYPAD_START);
  EXPECT_EQ((int16_t)(ram[12] | ram[13] << 8), 1234);
  // The top byte is widened to unsigned before the shift, so a set sign bit is well defined; -10
  // is stored as F6 FF FF FF.
  EXPECT_EQ((int32_t)(ram[40] | ram[41] << 8 | ram[42] << 16 | (uint32_t)ram[43] << 24), -10)
      << "mouse motion adds up over frames";
  // One bit per key: RETROK_a is 97, which lands in byte 48 + 12, bit 1.
  EXPECT_TRUE(ram[48 + RETROK_a / 8] & (1 << (RETROK_a % 8)));
}

TEST_F(TestCoreTest, MemoryRegionsAndMapFollowSettings) {
  setenv("QTC_SRAM", "2048", 1);
  OpenAndLoad();
  EXPECT_EQ(core_.get_memory_size(RETRO_MEMORY_SAVE_RAM), 2048u);
  EXPECT_EQ(core_.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 4096u);
  EXPECT_EQ(g_host.memory_descriptors, 2u);
  const uint8_t* sram = (const uint8_t*)core_.get_memory_data(RETRO_MEMORY_SAVE_RAM);
  // The fill pattern gives 66 here. It is checked before the first run because frames write to
  // save RAM.
  EXPECT_EQ(sram[5], (5 * 13 + 1) & 255);
  core_.run();
  EXPECT_EQ(sram[1], 1) << "frame 1 writes its number at offset 1";
  EXPECT_EQ(0, memcmp(Ram(), "QTC1", 4));
  EXPECT_EQ(0, memcmp(Ram() + 212, "QTC!", 4)) << "the game's first bytes are kept";
  EXPECT_STREQ((const char*)Ram() + 256, "game.qtc");
  Close();

  // g_host is not reset, but the descriptor count is overwritten on each load, so it reads 1 and
  // not 3.
  setenv("QTC_SRAM", "0", 1);
  OpenAndLoad();
  EXPECT_EQ(core_.get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
  EXPECT_EQ(core_.get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
  EXPECT_EQ(g_host.memory_descriptors, 1u);
}

TEST_F(TestCoreTest, SystemInfoAndGeometryFollowSettings) {
  setenv("QTC_WIDTH", "0", 1);
  setenv("QTC_RATE", "0", 1);
  setenv("QTC_FPS", "50", 1);
  setenv("QTC_MAX_WIDTH", "640", 1);
  Open();
  retro_system_info info;
  // Asked before any game is loaded, while the geometry and timing below are read after loading.
  core_.get_system_info(&info);
  EXPECT_STREQ(info.library_name, "QuindralTestCore");
  EXPECT_STREQ(info.valid_extensions, "bin|qtc|rom");
  EXPECT_FALSE(info.need_fullpath);
  EXPECT_FALSE(info.block_extract);
  ASSERT_TRUE(Load());
  retro_system_av_info av;
  core_.get_system_av_info(&av);
  // A zero setting must come through as zero and not fall back to the default, as the unset height
  // does with 240.
  EXPECT_EQ(av.geometry.base_width, 0u);
  EXPECT_EQ(av.geometry.base_height, 240u);
  EXPECT_EQ(av.geometry.max_width, 640u);
  EXPECT_EQ(av.timing.fps, 50.0);
  EXPECT_EQ(av.timing.sample_rate, 0.0);
  Close();

  setenv("QTC_FULLPATH", "1", 1);
  Open();
  core_.get_system_info(&info);
  EXPECT_TRUE(info.need_fullpath);
}

TEST_F(TestCoreTest, MisbehaviourIsSelectable) {
  setenv("QTC_FAIL_LOAD", "1", 1);
  Open();
  EXPECT_FALSE(Load());
  Close();
  // Left in place, this would make the next load fail too.
  unsetenv("QTC_FAIL_LOAD");

  setenv("QTC_THROW", "run", 1);
  // Two frames pass and the third throws. The game still counts as loaded, so Close unloads it.
  setenv("QTC_THROW_AFTER", "2", 1);
  OpenAndLoad();
  core_.run();
  core_.run();
  EXPECT_THROW(core_.run(), std::runtime_error);
  Close();

  setenv("QTC_THROW", "load", 1);
  Open();
  EXPECT_THROW(Load(), std::runtime_error);
}

TEST_F(TestCoreTest, DupeFramesComeWithoutData) {
  setenv("QTC_DUPE", "2", 1);
  OpenAndLoad();
  for (int i = 0; i < 4; i++) core_.run();
  EXPECT_EQ(g_host.frames, 4u);
  // With QTC_DUPE at 2, half of the four frames arrive without data.
  EXPECT_EQ(g_host.dupes, 2u);
}

TEST_F(TestCoreTest, EnvironmentProbeWritesOneLinePerCommand) {
  setenv("QTC_ENV_PROBE", "1", 1);
  setenv("QTC_ENV_LOG", "probe.txt", 1);
  OpenAndLoad();
  // Read while the core is still loaded, so the lines must have reached the file by the time
  // loading returns.
  std::string log = TestReadFile("probe.txt");
  // A line holds the command number, 1 or 0 for the host's answer, and the value. Command 9 asks
  // for the system directory, which HostEnvironment supplies.
  EXPECT_NE(log.find("9 1 /tmp/qtc-system\n"), std::string::npos) << log;
  EXPECT_NE(log.find("52 1 2\n"), std::string::npos) << "core options version";
  EXPECT_NE(log.find("31 0 (null)\n"), std::string::npos) << "save directory refused";
  EXPECT_NE(log.find("32767 0 -\n"), std::string::npos) << "unknown command refused";
  EXPECT_NE(log.find("37 0 320x240\n"), std::string::npos) << "set geometry";
}

}  // namespace
