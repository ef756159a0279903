// The environment callback: every command it answers, checked against the
// test core's probe log and by direct calls, the option declaration and value
// lookup, the folders, the memory map and the timing update.
#include "tests/core/core_host_fixture.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Checks the host's environment callback along two routes. In one, the test core runs with a game
// and logs its commands as text lines, which are parsed back into a map after the stop; in the
// other, CB_Environment is called directly with hand-built structures. The outcome is read from
// return values, the host's getters and atomics, and its log. The QTC_ variables steer the test
// core, so they are set before StartGame. Options, the memory map and the loaded core path are
// host state that outlives a call, so several tests reset or release what they touch.
struct ProbeAnswer {
  int ok;
  std::string value;
};

// Splits each line into command, result and value: "9 1 /tmp/a b" gives entry 9 with ok 1 and the
// value "/tmp/a b". A line without a value leaves it empty, and a command logged twice keeps its
// last answer.
std::map<unsigned, ProbeAnswer> ReadProbe(const std::string& path) {
  std::map<unsigned, ProbeAnswer> out;
  std::istringstream in(TestReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned cmd = 0;
    ProbeAnswer a;
    fields >> cmd >> a.ok;
    // Takes the rest of the line rather than one word, because folder names may hold blanks, as
    // "saves/Snes Games" does.
    std::getline(fields >> std::ws, a.value);
    out[cmd] = a;
  }
  return out;
}

// Resolves against the current directory, so it matches the host's answer only while both use the
// same working folder.
std::string Absolute(const std::string& relative) { return std::filesystem::absolute(relative).string(); }

using CoreEnvironmentTest = CoreHostTest;

// Atomic because the frame hook counts on the core thread while the test polls from its own.
std::atomic<int> g_frames{0};
void CountFrames() { g_frames.fetch_add(1); }

TEST_F(CoreEnvironmentTest, ProbedCommandsAnswerAsTheHostPromises) {
  setenv("QTC_ENV_PROBE", "load", 1);
  setenv("QTC_ENV_LOG", "probe.txt", 1);
  StartGame();
  // Stopping first means the core has finished with the log before it is parsed.
  CoreShutdown(false);
  std::map<unsigned, ProbeAnswer> probe = ReadProbe("probe.txt");
  // The refusal loop below would pass on an empty map, so a log with too few entries must fail
  // here.
  ASSERT_GT(probe.size(), 30u) << TestReadFile("probe.txt");

  struct Case {
    unsigned cmd;
    const char* value;  // nullptr: not checked
  };
  // The commands the host answers among those the test core probes; every
  // other probed command must be refused.
  const Case answered[] = {
      {RETRO_ENVIRONMENT_GET_CAN_DUPE, "1"},
      {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, nullptr},
      {RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, nullptr},
      {RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, nullptr},
      {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, "1"},
      {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, nullptr},
      {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, "0"},
      {RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, nullptr},
      {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, "3"},
      {RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, nullptr},
      {RETRO_ENVIRONMENT_SET_GEOMETRY, nullptr},
      {RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, nullptr},
  };
  for (const Case& c : answered) {
    auto it = probe.find(c.cmd);
    ASSERT_NE(it, probe.end()) << "command " << c.cmd << " was not probed";
    EXPECT_EQ(it->second.ok, 1) << "command " << c.cmd << " must be answered";
    // Values are compared as logged text. The "3" for audio and video is the video bit 1 plus the
    // audio bit 2, both enabled.
    if (c.value) EXPECT_EQ(it->second.value, c.value) << "command " << c.cmd;
  }
  // The reverse check: a command that starts being answered without an entry in the table fails
  // here.
  for (const auto& [cmd, answer] : probe) {
    bool listed = false;
    for (const Case& c : answered) listed = listed || c.cmd == cmd;
    if (!listed) EXPECT_EQ(answer.ok, 0) << "command " << cmd << " must be refused";
  }
  // Indexing a map would create a blank entry for an absent command, but the first loop has
  // already asserted that these three are present.
  EXPECT_EQ(probe[RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY].value, Absolute("bios"));
  EXPECT_EQ(probe[RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY].value, Absolute("bios"));
  EXPECT_EQ(probe[RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY].value, Absolute("saves/qtc"));
  EXPECT_TRUE(std::filesystem::is_directory("saves/qtc")) << "the save folder is created on request";
  // The core's log lines go through the host's logger.
  EXPECT_TRUE(LogHas("[INFO] [QTC] probe log line 42"));
}

TEST_F(CoreEnvironmentTest, DirectCommandsAnswerAndRefuseMissingData) {
  // The flag is also the expected return value for a null data pointer.
  struct Case {
    unsigned cmd;
    bool with_null;
  };
  // Commands that answer true even without data, and those that need it.
  const Case cases[] = {
      {RETRO_ENVIRONMENT_GET_CAN_DUPE, true},
      {RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, true},
      {RETRO_ENVIRONMENT_SET_VARIABLES, true},
      {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, true},
      {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, true},
      {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, true},
      {RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, true},
      {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, false},
      {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, false},
      {RETRO_ENVIRONMENT_GET_VARIABLE, false},
      {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, false},
      {RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, false},
      {RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, false},
      {RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, false},
      {RETRO_ENVIRONMENT_SET_GEOMETRY, false},
      {RETRO_ENVIRONMENT_SET_MEMORY_MAPS, false},
      {RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, false},
      {RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, false},
      {RETRO_ENVIRONMENT_SET_ROTATION, false},
      {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, false},
      {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, false},
      {RETRO_ENVIRONMENT_GET_LANGUAGE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CB_Environment(c.cmd, nullptr), c.with_null) << "command " << c.cmd;

  int format = RETRO_PIXEL_FORMAT_RGB565;
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
  EXPECT_EQ(core_pixel_format.load(), RETRO_PIXEL_FORMAT_RGB565);
  format = 77;  // stored unchecked
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
  EXPECT_EQ(core_pixel_format.load(), 77);

  retro_game_geometry geometry = {};
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry));

  // The address passed is valid, so this refusal comes from the missing context and not from null
  // data as in the table above.
  const void* iface = reinterpret_cast<const void*>(1);
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &iface)) << "no live Vulkan context";

  retro_hw_render_context_negotiation_interface negotiation = {RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 2};
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &negotiation));
  EXPECT_TRUE(LogHas("[INFO] [HW] negociacao de contexto Vulkan aceita (interface v2)"));
  // Vulkan is interface type 0. The cast is needed because C++ does not convert an integer to an
  // enum implicitly.
  negotiation.interface_type = (retro_hw_render_context_negotiation_interface_type)1;
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &negotiation));
  EXPECT_TRUE(LogHas("[INFO] [HW] negociacao de contexto tipo 1 nao suportada (so Vulkan)"));

  // Both numbers are unknown commands, one plain and one carrying the experimental flag. The data
  // pointer is valid, so the number alone causes the refusal.
  EXPECT_FALSE(CB_Environment(32767, &format));
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_EXPERIMENTAL | 999, &format));
}

// Labels are stored per button or axis for port 0 alone. A later descriptor for the same button
// replaces the earlier one, and the entry with a null description ends the list.
TEST_F(CoreEnvironmentTest, InputDescriptorsKeepPortZeroLabels) {
  const retro_input_descriptor descs[] = {
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Jump"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "A label far longer than twenty-three characters"},
      {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Port one"},
      {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Camera"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Jump again"},
      {0, 0, 0, 0, nullptr},
  };
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, (void*)descs));
  EXPECT_TRUE(g_desc_present);
  EXPECT_STREQ(g_desc_button[RETRO_DEVICE_ID_JOYPAD_A], "Jump again");
  // The label is cut to its first 23 characters, which end exactly after "than".
  EXPECT_STREQ(g_desc_button[RETRO_DEVICE_ID_JOYPAD_B], "A label far longer than");
  // The only descriptor for this button belongs to port 1, so its slot stays empty.
  EXPECT_STREQ(g_desc_button[RETRO_DEVICE_ID_JOYPAD_X], "");
  // Slot 3 fits stick times two plus axis: the right stick is index 1 and Y is axis 1, so 1 * 2 +
  // 1.
  EXPECT_STREQ(g_desc_axis[3], "Camera");
}

TEST_F(CoreEnvironmentTest, MemoryMapIsCopiedAndAnEmptyOneRefused) {
  retro_memory_descriptor descs[2] = {};
  // Static, so the pointer held in the host's copy stays valid even when a failed assertion leaves
  // the test before the release.
  static uint8_t ram[64];
  descs[0].ptr = ram;
  descs[0].len = sizeof ram;
  // This descriptor has no pointer and no length, yet it counts as the second one and its start
  // address is preserved.
  descs[1].start = 0x10000;
  retro_memory_map map = {descs, 2};
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map));
  EXPECT_TRUE(LogHas("[INFO] [MEM] mapa recebido: 2 descritores"));
  descs[0].len = 1;  // the host keeps its own copy
  const retro_memory_map* held = CoreGetMemoryMap();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->num_descriptors, 2u);
  EXPECT_EQ(held->descriptors[0].len, sizeof ram);
  EXPECT_EQ(held->descriptors[1].start, 0x10000u);

  // The array is valid and only the count is zero, so the count decides the refusal.
  retro_memory_map empty = {descs, 0};
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &empty));
  ASSERT_NE(CoreGetMemoryMap(), nullptr) << "an empty map keeps the previous one";
  // No game was started whose unload would drop the map, so the test releases it and leaves none
  // for the next one.
  CoreReleaseMemoryMap();
  EXPECT_EQ(CoreGetMemoryMap(), nullptr);
}

TEST_F(CoreEnvironmentTest, MemoryMapWithAnAbsurdCountIsRefusedAndKeepsThePreviousOne) {
  retro_memory_descriptor one[1] = {};
  static uint8_t ram[16];
  one[0].ptr = ram;
  one[0].len = sizeof ram;
  retro_memory_map good = {one, 1};
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &good));
  // A broken core claims a billion descriptors behind a one-element array:
  // copying them would read far past it (or allocate 64 GiB).
  retro_memory_map lying = {one, 1u << 30};
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &lying));
  const retro_memory_map* held = CoreGetMemoryMap();
  ASSERT_NE(held, nullptr) << "a refused map keeps the previous one";
  // Count 1 and length 16 show that the refused call replaced neither the number of descriptors
  // nor their contents.
  EXPECT_EQ(held->num_descriptors, 1u);
  EXPECT_EQ(held->descriptors[0].len, sizeof ram);
  CoreReleaseMemoryMap();
}

TEST_F(CoreEnvironmentTest, MemoryMapLivesWithTheGameAndGoesAtUnload) {
  StartGame();
  const retro_memory_map* map = CoreGetMemoryMap();
  ASSERT_NE(map, nullptr) << "the map declared inside retro_load_game is kept";
  EXPECT_EQ(map->num_descriptors, 2u);
  CoreShutdown(false);
  EXPECT_EQ(CoreGetMemoryMap(), nullptr);
  // With the library gone the getter must answer null by itself instead of calling into the core.
  EXPECT_EQ(CoreGetMemoryData(RETRO_MEMORY_SYSTEM_RAM), nullptr) << "no core is loaded";
  EXPECT_STREQ(CoreGetGameName(), "game.bin") << "the name outlives the game";
}

// libretro lets a core declare its map in retro_init already; that map must
// still be there while the game runs (achievements read memory through it),
// and go with the game, also when the game fails to load.
TEST_F(CoreEnvironmentTest, MemoryMapDeclaredInInitLastsAsLongAsTheGame) {
  // Moves the declaration into retro_init, which runs before the game is handed over, so the load
  // that follows must not clear the map.
  setenv("QTC_MEMMAP_AT", "init", 1);
  StartGame();
  const retro_memory_map* map = CoreGetMemoryMap();
  ASSERT_NE(map, nullptr) << "the map declared in retro_init was thrown away";
  ASSERT_EQ(map->num_descriptors, 2u);
  // Compared while the game runs, since the getters answer null once no core is loaded. Equal
  // addresses show that the map describes the core's live memory and not a copy of it.
  EXPECT_EQ(map->descriptors[0].ptr, CoreGetMemoryData(RETRO_MEMORY_SYSTEM_RAM));
  EXPECT_EQ(map->descriptors[1].ptr, CoreGetMemoryData(RETRO_MEMORY_SAVE_RAM));
  CoreShutdown(false);
  EXPECT_EQ(CoreGetMemoryMap(), nullptr);

  // The map is still declared in retro_init because that variable stays set, so this load fails
  // with a map already held.
  setenv("QTC_FAIL_LOAD", "1", 1);
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0; }, 30000));
  EXPECT_TRUE(LogHas("[MEM] mapa recebido: 2 descritores"));
  EXPECT_EQ(CoreGetMemoryMap(), nullptr) << "a failed load keeps no map";
}

// A core may ask for its save folder in retro_init, before the game is
// handed over: it must get the game's folder already, not the top "saves/".
TEST_F(CoreEnvironmentTest, SaveFolderAskedInInitIsTheGamesFolder) {
  struct Case {
    const char* rom;
    const char* folder;
  };
  // The folder holding the game names the save folder, blanks included. A game lying directly in
  // "roms" has no such folder, so its own name without the extension is used: "solo.bin" gives
  // "saves/solo".
  const Case cases[] = {{"roms/qtc/game.bin", "saves/qtc"}, {"roms/Snes Games/x.bin", "saves/Snes Games"},
                        {"roms/solo.bin", "saves/solo"}};
  setenv("QTC_ENV_PROBE", "init", 1);
  setenv("QTC_ENV_LOG", "probe.txt", 1);
  for (const Case& c : cases) {
    // Removes the previous case's log, so a run that writes none cannot pass on old answers.
    std::remove("probe.txt");
    StartGame(WriteTestRom(c.rom));
    CoreShutdown(false);
    std::map<unsigned, ProbeAnswer> probe = ReadProbe("probe.txt");
    // A command missing from the log yields a fresh entry with ok 0, so this also fails when the
    // core did not ask.
    ASSERT_EQ(probe[RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY].ok, 1) << c.rom;
    EXPECT_EQ(probe[RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY].value, Absolute(c.folder)) << c.rom;
  }
}

TEST_F(CoreEnvironmentTest, MsxCoresGetTheSystemFolderWithABackslash) {
  struct Case {
    const char* core;
    bool backslash;
  };
  // The match is case sensitive: "msx.dll" gets the backslash and "MSX.dll" does not.
  const Case cases[] = {{"cores/msx.dll", true}, {"cores/MSX.dll", false}, {"cores/snes.dll", false}};
  for (const Case& c : cases) {
    // The host's record of the loaded core is set by hand, so the folder rule is tested without
    // loading any library.
    s_loaded_core_path = c.core;
    const char* dir = nullptr;
    ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir));
    ASSERT_NE(dir, nullptr);
    std::string text = dir;
    EXPECT_EQ(!text.empty() && text.back() == '\\', c.backslash) << c.core << " -> " << text;
    // The text must end in the folder name, 6 characters with the backslash and 5 without. For
    // "/t/bios" the find gives 2, which is 7 - 5. A missing name gives npos and fails.
    EXPECT_EQ(text.find(c.backslash ? "/bios\\" : "/bios"), text.size() - (c.backslash ? 6 : 5)) << text;
  }
  // Cleared so that later tests do not inherit a core path from this table.
  s_loaded_core_path.clear();
  // A path that already ends in a slash, or is empty, comes back unchanged.
  EXPECT_EQ(CoreMsxSystemDirectory("/x/bios/"), "/x/bios/");
  EXPECT_EQ(CoreMsxSystemDirectory(""), "");
}

TEST_F(CoreEnvironmentTest, TimingUpdateKeepsOnlyPlausibleRates) {
  // Known starting rates make it visible whether a call kept or replaced them.
  core_native_fps.store(60.0);
  core_native_sample_rate.store(48000.0);
  retro_system_av_info info = {};
  info.timing.fps = 0.0;
  info.timing.sample_rate = 0.0;
  // The command still answers true for zero rates; it just ignores them.
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info));
  EXPECT_EQ(core_native_fps.load(), 60.0);
  EXPECT_EQ(core_native_sample_rate.load(), 48000.0);
  // Must come before the second update, which writes this very line.
  EXPECT_FALSE(LogHas("nova taxa definida pelo core"));

  info.timing.fps = 50.0;
  info.timing.sample_rate = 32000.0;
  EXPECT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info));
  EXPECT_EQ(core_native_fps.load(), 50.0);
  EXPECT_EQ(core_native_sample_rate.load(), 32000.0);
  // The step is 32000 / 48000 = 0.66667.
  EXPECT_TRUE(LogHas("[INFO] [AUDIO] nova taxa definida pelo core: 32000 Hz, novo passo 0.66667"));
}

// ---- Option declarations and values ----------------------------------------

TEST_F(CoreEnvironmentTest, DeclarationTakesTheFirstChoiceAsDefault) {
  // The text before the semicolon is the label and the rest holds the choices, with blanks
  // trimmed. Text without a semicolon serves as the choice itself. Entries with no choice or a
  // null text are skipped without ending the list.
  const retro_variable vars[] = {
      {"opt_frameskip", "Frameskip; 0|1|2"},
      {"opt_blanks", "Label;  first |second"},
      {"opt_whole", "whole"},
      {"opt_empty", " ; "},
      {"opt_null", nullptr},
      {"opt_frameskip", "Frameskip again; 9|8"},
      {nullptr, nullptr},
  };
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_VARIABLES, (void*)vars));
  // Six entries, less the two skipped and the one repeated key, leave three.
  ASSERT_EQ(CoreOptionCount(), 3);
  EXPECT_STREQ(CoreOptionKey(0), "opt_frameskip");
  EXPECT_STREQ(CoreOptionKey(1), "opt_blanks");
  EXPECT_STREQ(CoreOptionKey(2), "opt_whole");
  // A repeated key keeps its place and takes its last texts.
  EXPECT_STREQ(CoreOptionLabel(0), "Frameskip again");

  struct Case {
    const char* key;
    const char* value;
  };
  // The repeated key gives "9" and not "0", so the later declaration replaces the default along
  // with the label.
  const Case defaults[] = {{"opt_frameskip", "9"}, {"opt_blanks", "first"}, {"opt_whole", "whole"}};
  for (const Case& c : defaults) {
    retro_variable var = {c.key, nullptr};
    ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var)) << c.key;
    EXPECT_STREQ(var.value, c.value) << c.key;
  }
  retro_variable skipped = {"opt_empty", nullptr};
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &skipped));
  EXPECT_TRUE(LogHas("[DEBUG] [OPT] opcao: opt_blanks = first"));
  EXPECT_TRUE(LogHas("[INFO] [OPT] 3 opcoes declaradas pelo core"));
}

TEST_F(CoreEnvironmentTest, DeclarationStoresAtMost512Variables) {
  std::vector<std::string> keys;
  std::vector<retro_variable> vars;
  // All keys are built before any pointer to them is taken, because a growing vector moves its
  // strings and would leave earlier c_str() pointers dangling.
  for (int i = 0; i < 600; ++i) keys.push_back("many_" + std::to_string(i));
  for (const std::string& k : keys) vars.push_back({k.c_str(), "Many; a|b"});
  vars.push_back({nullptr, nullptr});
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_VARIABLES, vars.data()));
  // The first 512 are kept in order and the other 88 are dropped, while the call still answers
  // true.
  EXPECT_EQ(CoreOptionCount(), 512);
  EXPECT_STREQ(CoreOptionKey(511), "many_511");
}

TEST_F(CoreEnvironmentTest, ValueLookupPrefersHostValuesThenPinnedThenDefaults) {
  const retro_variable vars[] = {{"ppsspp_frameskip", "Frameskip; 3|0"}, {"lookup_plain", "Plain; x|y"}, {nullptr, nullptr}};
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_VARIABLES, (void*)vars));
  struct Case {
    const char* key;
    const char* value;  // nullptr: refused
  };
  // Checked before any host value is set for these keys, so the answers come from the pinned
  // values or from the declared defaults.
  const Case before[] = {
      {"ppsspp_frameskip", "disabled"},  // pinned beats the core's default
      {"lookup_plain", "x"},
      {"geolith_system_type", "aes"},  // pinned even when never declared
      {"n64_ram_size", "8MByte"},
      {"play_presentation_mode", "Fit Screen"},
      {"pcsx2_renderer", "Auto"},  // no OpenGL probe here
      {"ppsspp_backend", "auto"},
      {"parallel-n64-gfxplugin", "angrylion"},
      {"mupen64plus-rsp-plugin", "cxd4"},
      {"quindral-n64-upscale", "0"},
      {"never_declared", nullptr},
  };
  for (const Case& c : before) {
    retro_variable var = {c.key, nullptr};
    bool ok = CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var);
    EXPECT_EQ(ok, c.value != nullptr) << c.key;
    // The text is compared only after a success, as a refused lookup may leave the pointer null.
    if (c.value && ok) EXPECT_STREQ(var.value, c.value) << c.key;
  }
  CoreSetOption("ppsspp_frameskip", "2");
  bool updated = false;
  // Setting the option raised the flag. Reading it also clears it, which the second call shows.
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated));
  EXPECT_TRUE(updated);
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated));
  EXPECT_FALSE(updated) << "the update flag is taken once";
  retro_variable var = {"ppsspp_frameskip", nullptr};
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var));
  EXPECT_STREQ(var.value, "2") << "a host value beats the pinned one";
  retro_variable no_key = {nullptr, nullptr};
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &no_key));
}

// The test core declares its options in each libretro version; the host
// answers version 0, so every one arrives as a variable declaration.
TEST_F(CoreEnvironmentTest, OptionsOfEveryDeclarationVersionAreListedSetAndReadBack) {
  struct Case {
    const char* version;
    const char* palette_choices[3];
    const char* gain_default;
    int pick;  // host values outlive the core, so each case picks anew
    const char* picked;
  };
  // The first choice listed is the default, so v0 starts at "red" and the other two at "green".
  // Neighbouring cases pick different colours, so a value left from the case before cannot pass
  // for the new one.
  const Case cases[] = {
      {"v0", {"red", "green", "blue"}, "0", 2, "blue"},
      {"v1", {"green", "red", "blue"}, "100", 1, "red"},
      {"v2", {"green", "red", "blue"}, "100", 2, "blue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    setenv("QTC_OPTIONS", c.version, 1);
    StartGame();
    ASSERT_EQ(CoreOptionCount(), 3);
    EXPECT_STREQ(CoreOptionKey(0), "qtc_speed");
    EXPECT_STREQ(CoreOptionKey(1), "qtc_palette");
    EXPECT_STREQ(CoreOptionKey(2), "qtc_audio_gain");
    EXPECT_STREQ(CoreOptionLabel(0), "Speed");
    ASSERT_EQ(CoreOptionChoiceCount(1), 3);
    for (int j = 0; j < 3; ++j) EXPECT_STREQ(CoreOptionChoiceAt(1, j), c.palette_choices[j]);
    EXPECT_STREQ(CoreOptionChoiceAt(2, 0), c.gain_default);

    CoreOptionSetChoiceIndex(1, c.pick);
    EXPECT_STREQ(CoreGetOption("qtc_palette"), c.picked);
    EXPECT_EQ(CoreOptionCurrentChoiceIndex(1), c.pick);
    // The core reads the new value within two frames: its RAM at 128 then
    // holds what GET_VARIABLE gave, as a save state shows.
    g_frames.store(0);
    // Hooked up after the new choice is set, so both counted frames run with it in place.
    CoreSetFrameHookForTest(CountFrames);
    ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 2; }, 30000));
    // The call only requests the state, so the test then polls for the file.
    ASSERT_TRUE(CoreSaveState(0));
    ASSERT_TRUE(WaitUntil([] { return std::filesystem::exists("saves/qtc/game.state0"); }, 30000));
    CoreShutdown(false);
    CoreSetFrameHookForTest(nullptr);
    std::string state = TestReadFile("saves/qtc/game.state0");
    // The core's memory begins 8 bytes into the file. The size check covers the text at 8 + 128 =
    // 136 before it is read.
    ASSERT_GT(state.size(), 8u + 160u);
    EXPECT_STREQ(state.c_str() + 8 + 128, c.picked);
    std::error_code ec;
    // Without this the next case's wait would be met at once by the old state file.
    std::filesystem::remove_all("saves", ec);
  }
}

// A core that starts reads every option itself: values chosen before it
// started (as a launch from the menu does) are no news to it, while a change
// during the game is. A needless update makes some cores redo settings that
// no save state holds, which sets two netplay machines apart.
TEST_F(CoreEnvironmentTest, OnlyOptionsChangedDuringTheGameRaiseAnUpdate) {
  // Reads the core's update counter from bytes 192 to 195 of the copied RAM. A copy shorter than
  // 196 bytes counts as 0, so a zero means something only after frames have run.
  auto updates = [] {
    const std::vector<unsigned char> ram = CoreRamCopy();
    uint32_t n = 0;
    if (ram.size() >= 196) memcpy(&n, ram.data() + 192, 4);
    return n;
  };
  CoreSetOption("qtc_palette", "blue");
  g_frames.store(0);
  ClearCoreRamCopy();
  // Installed before the start to catch the first frames. It copies before it counts, so a count
  // of 3 guarantees that a finished copy is there to read.
  CoreSetFrameHookForTest([] {
    CopyCoreRamOnCoreThread();
    CountFrames();
  });
  StartGame();
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 3; }, 30000));
  EXPECT_EQ(updates(), 0u);
  std::vector<unsigned char> ram = CoreRamCopy();
  ASSERT_GE(ram.size(), 160u);
  EXPECT_STREQ(reinterpret_cast<const char*>(ram.data() + 128), "blue");

  CoreSetOption("qtc_palette", "red");
  // Waits for exactly one: a change reported twice would pass 1 and could end in a timeout.
  EXPECT_TRUE(WaitUntil([&] { return updates() == 1u; }, 30000)) << updates();
  CoreShutdown(false);
  // Removed after the stop, when no core thread is left to call it.
  CoreSetFrameHookForTest(nullptr);
}

}  // namespace
