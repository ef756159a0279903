// The settings file "Config/quindral.cfg": defaults, clamps on reading, the
// round trip, the older names, unreadable files and the atomic writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Started with QUINDRAL_TRACE_ATOMIC_WRITE=<path>, this test program only
// writes that file with WriteFileAtomic and ends, before any test runs: the
// fsync test watches that one write under strace.
[[maybe_unused]] const bool s_trace_child_ran = [] {
  // This initializer runs during static initialization, before main, so gtest has not started when
  // the variable is set. In a normal run the variable is absent, the lambda returns false and
  // startup goes on.
  const char* path = getenv("QUINDRAL_TRACE_ATOMIC_WRITE");
  if (!path) return false;
  // _exit ends the process without atexit handlers or static destructors, so nothing after the
  // write adds calls to the trace. The exit status carries the result: 0 when the write succeeded,
  // which the fsync test asserts.
  _exit(WriteFileAtomic(path, "traced\n") ? 0 : 1);
}();

// Lines of the log that hold the text.
int CountLogLines(const std::string& text) {
  // Counts occurrences, which equals the number of lines as long as the text appears once per
  // line. Each search restarts one character past the last hit.
  const std::string log = TestReadFile("quindral.log");
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Start of the warning logged when the settings file exists but cannot be read. One test expects
// it exactly once per run, and the failed-save test expects it zero times, so a change to the
// logged wording must be made here too.
const char* const kKeptFileWarning = "[WARN] [CONFIG] Config/quindral.cfg nao foi lido nesta sessao";

// Compared byte for byte with the file written on a first start, so the order of the lines counts
// as much as the values: a new setting, a moved line or a changed default must be repeated here.
// There are no hidden_systems or coreopt: lines because an empty list writes none. driver=0 and
// hw_render=1 belong together, since hw_render is written as 0 for driver 4.
const char* const kDefaultSettingsFile =
    "# Quindral - Configuration\n"
    "aspect=0\n"
    "language=0\n"
    "filter=0\n"
    "pad_device=0\n"
    "key_up=38\npad_up=1\n"
    "key_down=40\npad_down=2\n"
    "key_left=37\npad_left=4\n"
    "key_right=39\npad_right=8\n"
    "key_b=90\npad_b=4096\n"
    "key_a=88\npad_a=8192\n"
    "key_y=65\npad_y=16384\n"
    "key_x=83\npad_x=32768\n"
    "key_l=81\npad_l=256\n"
    "key_r=87\npad_r=512\n"
    "key_start=13\npad_start=16\n"
    "key_select=32\npad_select=32\n"
    "key_l2=69\npad_l2=1024\n"
    "key_r2=82\npad_r2=2048\n"
    "key_l3=67\npad_l3=64\n"
    "key_r3=86\npad_r3=128\n"
    "key_lsu=38\npad_lsu=0\n"
    "key_lsd=40\npad_lsd=0\n"
    "key_lsl=37\npad_lsl=0\n"
    "key_lsr=39\npad_lsr=0\n"
    "key_rsu=104\npad_rsu=0\n"
    "key_rsd=98\npad_rsd=0\n"
    "key_rsl=100\npad_rsl=0\n"
    "key_rsr=102\npad_rsr=0\n"
    "wallpaper=1\n"
    "fullscreen=0\n"
    "win_x=-1\n"
    "win_y=-1\n"
    "win_w=-1\n"
    "win_h=-1\n"
    "theme=0\n"
    "deadzone=1\n"
    "pad_mouse=0\n"
    "pad_menu_toggle=0\n"
    "latency=1\n"
    "driver=0\n"
    "sync=1\n"
    "vsync=1\n"
    "n64_core=0\n"
    "n64_upscale=0\n"
    "osd_timeout=0\n"
    "name_scroll=3\n"
    "hw_render=1\n"
    "sms_fm=0\n"
    "nds_layout=0\n"
    "nds_gap=0\n"
    "nds_hybrid=0\n"
    "citra_layout=0\n"
    "cd_precache=0\n"
    "cd_latency=0\n"
    "volume=100\n"
    "mute=0\n"
    "neo_sys=0\n"
    "neo_bios=0\n"
    "neo_cd_type=0\n"
    "neo_cd_region=0\n"
    "neo_memcard=0\n"
    "neo_dip_settings=0\n"
    "neo_dip_freeplay=0\n"
    "voice_enabled=0\n"
    "voice_denoise=0\n"
    "voice_vad=1\n"
    "voice_vad_sens=1\n"
    "voice_aec=1\n"
    "voice_agc=1\n"
    "tray_enabled=1\n"
    "netplay_ip=127.0.0.1\n";

// Resets the settings in memory around each test. ResetMenuWorld leaves saved settings files on
// disk, and the round-trip tests depend on that: they save, reset, and load their own file again.
// Tests that loop over several files therefore remove the Config folder themselves.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMenuWorld(); }
  void TearDown() override { ResetMenuWorld(); }
};

// Loads a settings file holding these lines and returns what would be saved.
std::string LoadAndSnapshot(const std::string& lines) {
  // The reset comes first so that a value loaded by an earlier call cannot pass for one read from
  // these lines. The lines must bring their own line ends. The returned snapshot has no header
  // line, unlike the saved file.
  ResetMenuWorld();
  TestWriteFile("Config/quindral.cfg", "# Quindral - Configuration\n" + lines);
  MenuLoadSettings();
  return SettingsSnapshot();
}

// Loading with no file at all also saves, so the full default file exists right after the first
// start, and the temporary name used for writing is gone.
TEST_F(SettingsFileTest, MissingFileWritesExactDefaults) {
  MenuLoadSettings();
  EXPECT_EQ(TestReadFile("Config/quindral.cfg"), kDefaultSettingsFile);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg.tmp"));
}

// Each row loads a small file and looks for text in the resulting snapshot. A value outside its
// range moves to the nearest limit, while an unknown key or an impossible binding is dropped and
// the default stays.
TEST_F(SettingsFileTest, ReadingClampsAndAppliesEachKeyRule) {
  struct Case {
    const char* lines;     // file body after the header
    const char* present;   // a line the snapshot must hold
    const char* absent;    // a line it must not hold (or null)
  };
  // Numbers are read from their leading part: "  4xyz" gives 4 and "abc" gives 0. A number too
  // large for an int still ends at the upper limit, so sms_fm=99999999999999 becomes 2. In
  // hidden_systems the empty, non-numeric and negative entries are dropped, so 105,,abc,-3,112
  // leaves 105,112. Loading key_b=38 does not take 38 away from key_up, whereas InputBindSetKey
  // does take a key from another row.
  const Case cases[] = {
      {"aspect=7\n", "aspect=2\n", nullptr},
      {"aspect=-4\n", "aspect=0\n", nullptr},
      {"latency=-3\n", "latency=0\n", nullptr},
      {"latency=9\n", "latency=4\n", nullptr},
      {"theme=abc\n", "theme=0\n", nullptr},
      {"theme=  4xyz\n", "theme=4\n", nullptr},
      {"volume=250\n", "volume=100\n", nullptr},
      {"volume=-1\n", "volume=0\n", nullptr},
      {"mute=7\n", "mute=1\n", nullptr},
      {"filter=12\n", "filter=9\n", nullptr},
      {"filter=-2\n", "filter=0\n", nullptr},
      {"filter=3\n", "filter=3\n", nullptr},
      {"language=5\n", "language=1\n", nullptr},
      {"fullscreen=-9\n", "fullscreen=1\n", nullptr},
      {"win_x=-500\nwin_w=99999\n", "win_x=-500\nwin_y=-1\nwin_w=99999\n", nullptr},
      {"deadzone=8\n", "deadzone=3\n", nullptr},
      {"pad_menu_toggle=5\n", "pad_menu_toggle=4\n", nullptr},
      {"name_scroll=6\n", "name_scroll=5\n", nullptr},
      {"nds_gap=10\n", "nds_gap=9\n", nullptr},
      {"nds_layout=8\n", "nds_layout=7\n", nullptr},
      {"neo_cd_region=4\n", "neo_cd_region=3\n", nullptr},
      {"wallpaper=99\n", "wallpaper=3\n", nullptr},
      {"voice_denoise=7\n", "voice_denoise=2\n", nullptr},
      {"voice_vad_sens=-1\n", "voice_vad_sens=0\n", nullptr},
      {"voice_enabled=3\n", "voice_enabled=1\n", nullptr},
      {"tray_enabled=0\n", "tray_enabled=0\n", nullptr},
      {"sms_fm=99999999999999\n", "sms_fm=2\n", nullptr},
      // hw_render=0 means the software driver; any other value is ignored.
      {"driver=2\nhw_render=0\n", "driver=4\n", nullptr},
      {"driver=2\nhw_render=1\n", "driver=2\n", nullptr},
      {"driver=4\n", "hw_render=0\n", nullptr},
      {"hw_render=0\ndriver=1\n", "driver=1\n", nullptr},  // the later line wins
      {"aspect=1\naspect=2\n", "aspect=2\n", nullptr},
      {"hidden_systems=105,,abc,-3,112\n", "hidden_systems=105,112\n", nullptr},
      {"hidden_systems=\n", "netplay_ip=", "hidden_systems="},
      {"netplay_ip=\n", "netplay_ip=127.0.0.1\n", nullptr},
      {"netplay_ip=10.0.0.7  \r\n", "netplay_ip=10.0.0.7  \n", nullptr},
      {"coreopt:melonds_screen_gap=8\n", "coreopt:melonds_screen_gap=8\n", nullptr},
      {"coreopt:=8\n", "netplay_ip=", "coreopt:"},
      {"coreopt:x=\n", "netplay_ip=", "coreopt:"},
      {"coreopt:b=2\ncoreopt:a=1\n", "coreopt:a=1\ncoreopt:b=2\n", nullptr},
      {"aspect =1\n", "aspect=0\n", nullptr},  // key with a trailing space is unknown
      {"key_up=65\npad_up=4096\n", "key_up=65\npad_up=4096\n", nullptr},
      // Bindings are stored as written: a removed assignment stays removed,
      // a button on two rows stays on both; values no assignment can hold
      // keep the default.
      {"key_up=0\npad_up=0\n", "key_up=0\npad_up=0\n", nullptr},
      {"pad_b=16\npad_start=16\n", "pad_b=16\n", nullptr},
      {"pad_b=16\npad_start=16\n", "pad_start=16\n", nullptr},
      {"key_b=38\n", "key_up=38\n", nullptr},
      {"key_up=27\nkey_down=123\nkey_left=256\npad_a=-1\n", "key_up=38\npad_up=1\nkey_down=40\n", nullptr},
      {"key_left=256\npad_a=-1\n", "key_left=37\n", "pad_a=-1"},
      {"# aspect=2\nnonsense\nunknown=5\n", "aspect=0\n", "unknown"},
  };
  // The expected texts end in a line break where the whole value matters, so "aspect=2\n" cannot
  // match a longer number. A text of several lines also checks that those lines follow each other
  // in that order.
  for (const Case& c : cases) {
    const std::string snapshot = LoadAndSnapshot(c.lines);
    EXPECT_NE(snapshot.find(c.present), std::string::npos) << "file: " << c.lines << "snapshot:\n" << snapshot;
    // The null check is needed because std::string::find must not be given a null pointer.
    if (c.absent) EXPECT_EQ(snapshot.find(c.absent), std::string::npos) << "file: " << c.lines;
  }
}

// Some settings are stored as an index and reported as a real value: deadzone=2 reads back as 15
// and latency=3 as 512 ms. driver=4 is the software driver, so MenuGetHwRender turns false without
// any hw_render line in the file.
TEST_F(SettingsFileTest, GettersReportTheReadValues) {
  LoadAndSnapshot("deadzone=2\nlatency=3\ndriver=4\npad_mouse=1\nwin_x=10\nwin_y=20\nwin_w=0\nwin_h=300\n");
  EXPECT_EQ(MenuGetDeadzone(), 15);
  EXPECT_EQ(MenuGetAudioLatencyMs(), 512);
  EXPECT_EQ(MenuGetVideoDriver(), 4);
  EXPECT_FALSE(MenuGetHwRender());
  EXPECT_TRUE(MenuGetPadAsMouse());
  // The 7s are markers: when MenuGetWindowRect returns false it must leave the caller's variables
  // alone, so x is still 7 afterwards even though the file holds win_x=10.
  int x = 7, y = 7, w = 7, h = 7;
  EXPECT_FALSE(MenuGetWindowRect(&x, &y, &w, &h)) << "win_w 0 means no saved window";
  EXPECT_EQ(x, 7);
  // Setting the rectangle saves at once, as the file check below shows without a call to
  // MenuSaveSettings.
  MenuSetWindowRect(10, 20, 800, 600);
  ASSERT_TRUE(MenuGetWindowRect(&x, &y, &w, &h));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(h, 600);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("win_w=800\nwin_h=600\n"), std::string::npos);
}

TEST_F(SettingsFileTest, ReadWriteReadKeepsEveryValue) {
  // Every value here differs from its default, so a key that is not written or not read back shows
  // up as a difference. hidden_systems is given out of order on purpose: 140,101 comes back sorted
  // as 101,140.
  const std::string body =
      "aspect=1\nlanguage=1\nfilter=7\nkey_a=70\npad_a=16\nwallpaper=2\nfullscreen=1\nwin_x=3\nwin_y=4\n"
      "win_w=640\nwin_h=480\ntheme=5\ndeadzone=3\nlatency=4\ndriver=2\nsync=0\nvsync=0\nn64_core=2\n"
      "n64_upscale=1\nosd_timeout=4\nname_scroll=0\nsms_fm=2\nnds_layout=6\nnds_gap=9\nnds_hybrid=2\n"
      "citra_layout=3\ncd_precache=1\ncd_latency=1\nvolume=35\nmute=1\nneo_sys=2\nneo_bios=1\n"
      "neo_cd_type=3\nneo_cd_region=2\nneo_memcard=1\nneo_dip_settings=1\nneo_dip_freeplay=1\n"
      "voice_enabled=1\nvoice_denoise=2\nvoice_vad=0\nvoice_vad_sens=2\nvoice_aec=0\nvoice_agc=0\n"
      "tray_enabled=0\nhidden_systems=140,101\nnetplay_ip=192.168.1.9\ncoreopt:zz=last\n"
      "coreopt:long=" + std::string(5000, 'v') + "\n";
  const std::string first = LoadAndSnapshot(body);
  MenuSaveSettings();
  const std::string written = TestReadFile("Config/quindral.cfg");
  // The saved file is the header line followed by exactly the snapshot text, which is why the
  // other tests can use SettingsSnapshot in place of the file.
  EXPECT_EQ(written, "# Quindral - Configuration\n" + first);

  ResetMenuWorld();
  // Guards the comparison below: if the reset had left the loaded values in memory, the final
  // check would pass without the file being read.
  ASSERT_NE(SettingsSnapshot(), first);
  MenuLoadSettings();
  EXPECT_EQ(SettingsSnapshot(), first);
  EXPECT_NE(first.find("hidden_systems=101,140\n"), std::string::npos);
  EXPECT_NE(first.find("coreopt:long=" + std::string(5000, 'v') + "\n"), std::string::npos)
      << "a line longer than any buffer must be read whole";
  EXPECT_EQ(MenuGetLanguage(), 1);
}

// Builds a set of bindings that no preset gives: a row without a key, and buttons shared by two
// rows. Loading must not repair any of it, so rows are restored as written and not passed through
// the rule that takes an assignment from its former row.
TEST_F(SettingsFileTest, BindingsComeBackExactlyAsSavedAfterRemovalsAndPresets) {
  ASSERT_TRUE(InputBindSetKey(4, 38));        // Up on B: the d-pad row loses Up (0)
  ASSERT_TRUE(InputBindSetKey(19, 102));      // keypad 6 on the left stick: right stick's row loses it
  ASSERT_TRUE(InputBindSetPad(10, 0x1000));   // pad A on Start: B loses it ...
  InputBindApplyPreset(0);                    // ... and the preset puts it back on B: two rows, one button
  ASSERT_TRUE(InputBindSetPad(16, 0x0001));   // an analog row shares the d-pad's up
  // Proves the unusual state was reached before it is saved. Row 0 still has no key after the
  // preset, so the preset left the keyboard side alone, and rows 4 (B) and 10 (Start) hold the
  // same button.
  ASSERT_EQ(InputBindGetKey(0), 0);
  ASSERT_EQ(InputBindGetPad(4), InputBindGetPad(10));
  // A copy of all rows, taken before ResetMenuWorld puts the bindings back to their defaults.
  std::vector<int> keys, pads;
  for (int row = 0; row < kInputBindCount; ++row) {
    keys.push_back(InputBindGetKey(row));
    pads.push_back(InputBindGetPad(row));
  }
  MenuSaveSettings();
  const std::string saved = TestReadFile("Config/quindral.cfg");

  ResetMenuWorld();
  MenuLoadSettings();
  for (int row = 0; row < kInputBindCount; ++row) {
    EXPECT_EQ(InputBindGetKey(row), keys[row]) << InputBindConfigKey(row);
    EXPECT_EQ(InputBindGetPad(row), pads[row]) << InputBindPadConfigKey(row);
  }
  // Saving the reloaded state would give the same bytes, so repeated loads and saves do not drift.
  EXPECT_EQ("# Quindral - Configuration\n" + SettingsSnapshot(), saved);
}

TEST_F(SettingsFileTest, EachOlderNameIsMigratedOnce) {
  for (const char* older : {"Config/pindoroll.cfg", "Config/tavoline_mix.cfg", "Config/rolimba_tav.cfg"}) {
    ResetMenuWorld();
    // The current file saved in the previous round would otherwise be found first, and the older
    // name would not be looked at.
    fs::remove_all("Config");
    // The older file has no header line; the reader does not need one.
    TestWriteFile(older, "aspect=2\ntheme=3\n");
    MenuLoadSettings();
    EXPECT_EQ(MenuGetAspectMode(), 2) << older;
    const std::string migrated = TestReadFile("Config/quindral.cfg");
    EXPECT_NE(migrated.find("theme=3\n"), std::string::npos) << older;
    EXPECT_TRUE(fs::exists(older)) << "the older file stays in place";

    // From now on the current name is read; the older file no longer counts.
    TestWriteFile(older, "aspect=1\ntheme=1\n");
    ResetMenuWorld();
    MenuLoadSettings();
    // 2 comes from the migrated file; 1 would mean the rewritten older file had been read again.
    EXPECT_EQ(MenuGetAspectMode(), 2) << older;
    EXPECT_EQ(TestReadFile("Config/quindral.cfg"), migrated);
  }
}

TEST_F(SettingsFileTest, OlderNamesAreTriedInOrder) {
  // Both older files exist with different values, so the value loaded tells which was taken: 1 is
  // this one, 2 would be the other.
  TestWriteFile("Config/tavoline_mix.cfg", "aspect=1\n");
  TestWriteFile("Config/rolimba_tav.cfg", "aspect=2\n");
  MenuLoadSettings();
  EXPECT_EQ(MenuGetAspectMode(), 1);
}

TEST_F(SettingsFileTest, UnreadableOlderNameFallsThroughToTheNext) {
  // Contrast with the current name: an unreadable older file is passed over and the search goes
  // on, while an unreadable "Config/quindral.cfg" ends the search and blocks saving.
  fs::create_directories("Config/pindoroll.cfg/keep");  // exists, cannot be read
  TestWriteFile("Config/tavoline_mix.cfg", "aspect=1\n");
  MenuLoadSettings();
  EXPECT_EQ(MenuGetAspectMode(), 1);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("aspect=1\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory("Config/pindoroll.cfg/keep"));
}

// If something sits at the settings path but cannot be read, its contents are unknown, so
// replacing it with defaults could destroy the user's settings. The program runs on defaults,
// keeps changes in memory and logs once that it does not save.
TEST_F(SettingsFileTest, UnreadableSettingsFileIsNeverReplacedDuringTheRun) {
  struct Case {
    const char* name;
    void (*make)();                  // puts the unreadable thing at the settings path
    bool (*unchanged)();             // it is still there as it was
  };
  const Case cases[] = {
      {"a folder", [] { fs::create_directories("Config/quindral.cfg/keep"); },
       [] { return fs::is_directory("Config/quindral.cfg/keep"); }},
      {"a link to nowhere",
       [] {
         // Renaming a new file over the path would replace the link itself, so the check asks both
         // that it is still a link and that it still points to the same place.
         fs::create_directories("Config");
         fs::create_symlink("/nonexistent/quindral.cfg", "Config/quindral.cfg");
       },
       [] { return fs::is_symlink("Config/quindral.cfg") && fs::read_symlink("Config/quindral.cfg") == "/nonexistent/quindral.cfg"; }},
      // A device is not read at all (it would never end).
      {"a link to a device",
       [] {
         fs::create_directories("Config");
         fs::create_symlink("/dev/zero", "Config/quindral.cfg");
       },
       [] { return fs::is_symlink("Config/quindral.cfg") && fs::read_symlink("Config/quindral.cfg") == "/dev/zero"; }},
      {"a file without read permission",
       [] {
         TestWriteFile("Config/quindral.cfg", "aspect=2\n");
         // With mode 0 the contents cannot be compared, but the size can still be asked for:
         // "aspect=2\n" is 9 bytes, and a saved settings file would be far longer.
         chmod("Config/quindral.cfg", 0);
       },
       [] { return TestReadFile("Config/quindral.cfg").empty() && fs::file_size("Config/quindral.cfg") == 9u; }},
  };
  for (const Case& c : cases) {
    if (geteuid() == 0 && std::string(c.name) == "a file without read permission") continue;  // root reads it
    ResetMenuWorld();
    // Clears what the previous case left at the path. remove_all deletes a link and does not
    // follow it, so the link's target is not touched.
    fs::remove_all("Config");
    // A fresh log per case, so that the count of one warning below belongs to this case alone.
    fs::remove("quindral.log");
    c.make();
    // A readable older file as bait: aspect 1 after loading would mean the search had gone on to
    // the older names, and 0 is the default.
    TestWriteFile("Config/pindoroll.cfg", "aspect=1\n");
    MenuLoadSettings();
    EXPECT_EQ(MenuGetAspectMode(), 0) << c.name << ": an unreadable file means defaults, not an older name";

    // Every later change leaves it alone too; the skip is logged once.
    MenuSetAspectMode(2);
    MenuSetLanguage(1);
    SaveBindings();
    EXPECT_TRUE(c.unchanged()) << c.name;
    // symlink_status looks at the name itself. A plain exists() follows links and would report a
    // dangling link as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status("Config/quindral.cfg.tmp"))) << c.name;
    // Loading and three saving calls have gone by, yet the warning must appear once.
    EXPECT_EQ(CountLogLines(kKeptFileWarning), 1) << c.name << "\n" << TestReadFile("quindral.log");
    EXPECT_EQ(MenuGetAspectMode(), 2) << c.name << ": the setting in memory keeps the change";
    chmod("Config/quindral.cfg", 0644);
  }
}

TEST_F(SettingsFileTest, SettersClampAndSave) {
  MenuSetAspectMode(9);
  EXPECT_EQ(MenuGetAspectMode(), 2);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("aspect=2\n"), std::string::npos);
  MenuSetFilterMode(42);
  EXPECT_EQ(MenuGetFilterMode(), 9);
  MenuSetVsync(-3);
  EXPECT_EQ(MenuGetVsync(), 0);
  // The setter treats an unknown language differently from the reader: 7 becomes 0 here, while
  // language=5 in a file becomes 1.
  MenuSetLanguage(7);
  EXPECT_EQ(MenuGetLanguage(), 0);
  MenuSetLanguage(1);
  EXPECT_EQ(MenuGetLanguage(), 1);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("language=1\n"), std::string::npos);

  // These do not save by themselves; the next save keeps them.
  fs::remove("Config/quindral.cfg");
  // The values are still clamped: 5 becomes 2, -1 becomes 0, and 8 and 9 both become 4.
  MenuSetN64Core(5);
  MenuSetN64Upscale(-1);
  MenuSetPadMenuToggle(8);
  MenuSetVideoDriverForSelftest(9);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg"));
  EXPECT_EQ(MenuGetN64Core(), 2);
  EXPECT_EQ(MenuGetN64Upscale(), 0);
  EXPECT_EQ(MenuGetPadMenuToggle(), 4);
  EXPECT_EQ(MenuGetVideoDriver(), 4);

  // Fullscreen saves only when it changes.
  MenuSetFullscreen(false);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg"));
  MenuSetFullscreen(true);
  // A save writes all settings, so the n64_core value set earlier without saving reaches the disk
  // here.
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("n64_core=2\n"), std::string::npos);
}

TEST_F(SettingsFileTest, TextValuesWithLineBreaksAreRefused) {
  // Settings are stored one per line, so this address would add a line "volume=0" that the next
  // load would take as a setting. Refusing it returns false and keeps the old address.
  EXPECT_FALSE(MenuSetNetplayIp("10.0.0.1\nvolume=0"));
  EXPECT_FALSE(MenuSetNetplayIp(""));
  EXPECT_EQ(MenuGetNetplayIp(), "127.0.0.1");
  EXPECT_TRUE(MenuSetNetplayIp("10.0.0.1"));

  MenuSetPersistedCoreOption("opt", "a\rb");
  MenuSetPersistedCoreOption("bad\nkey", "v");
  // An equals sign in the name is refused because "coreopt:a=b=v" would no longer show where the
  // name ends.
  MenuSetPersistedCoreOption("a=b", "v");
  EXPECT_EQ(MenuGetPersistedCoreOption("opt"), "");
  // This also covers the accepted address above: MenuSetNetplayIp changes the value in memory,
  // seen in the snapshot below, but does not save by itself.
  EXPECT_FALSE(fs::exists("Config/quindral.cfg")) << "a refused value does not save";
  const std::string snapshot = SettingsSnapshot();
  EXPECT_EQ(snapshot.find("coreopt:"), std::string::npos);
  EXPECT_NE(snapshot.find("netplay_ip=10.0.0.1\n"), std::string::npos);

  // A carriage return inside a line of the file is refused the same way.
  const std::string loaded = LoadAndSnapshot("coreopt:k=a\rb\nnetplay_ip=1.2.3.4\rx\n");
  EXPECT_EQ(loaded.find("coreopt:"), std::string::npos);
  EXPECT_NE(loaded.find("netplay_ip=127.0.0.1\n"), std::string::npos);
}

TEST_F(SettingsFileTest, PersistedCoreOptionsStoreAndSave) {
  // A null name or a null value is ignored and saves nothing; reading with a null or unknown name
  // gives an empty string.
  MenuSetPersistedCoreOption(nullptr, "x");
  MenuSetPersistedCoreOption("x", nullptr);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg"));
  EXPECT_EQ(MenuGetPersistedCoreOption(nullptr), "");
  EXPECT_EQ(MenuGetPersistedCoreOption("never"), "");

  MenuSetPersistedCoreOption("melonds_screen_gap", "8");
  MenuSetPersistedCoreOption("melonds_screen_gap", "16");
  MenuSetPersistedCoreOption("empty", "");
  EXPECT_EQ(MenuGetPersistedCoreOption("melonds_screen_gap"), "16");
  // The getter gives the same answer for an empty option and for one that was not set; the file
  // tells them apart, with a line "coreopt:empty=". The loader drops such a line, as the
  // "coreopt:x=" case shows.
  EXPECT_EQ(MenuGetPersistedCoreOption("empty"), "");
  const std::string file = TestReadFile("Config/quindral.cfg");
  EXPECT_NE(file.find("coreopt:empty=\ncoreopt:melonds_screen_gap=16\n"), std::string::npos) << file;
}

TEST_F(SettingsFileTest, PersistedCoreOptionReadsSafelyFromAnotherThread) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string value = MenuGetPersistedCoreOption("k");
      // The option is unset at first and then always 64 characters long, so any other size would
      // mean the reader saw a half-replaced string.
      EXPECT_TRUE(value.empty() || value.size() == 64u);
      (void)MenuGetDeadzone();
      (void)MenuGetAudioLatencyMs();
      (void)MenuGetN64Upscale();
    }
  });
  for (int i = 0; i < 200; ++i) {
    MenuSetPersistedCoreOption("k", std::string(64, static_cast<char>('a' + i % 26)).c_str());
    MenuSetN64Upscale(i % 3);
  }
  // The flag must be set before join, because the reader's loop ends on nothing else.
  stop = true;
  reader.join();
}

TEST_F(SettingsFileTest, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
  MenuSetAspectMode(1);
  const std::string before = TestReadFile("Config/quindral.cfg");
  ASSERT_FALSE(before.empty());
  {
    // The limit covers this one save. The complete file is much longer than 64 bytes, so the write
    // breaks off partway and must be abandoned before the rename.
    TestFileSizeLimit full(64);  // the disk fills up in the middle of the file
    MenuSetAspectMode(2);
  }
  EXPECT_EQ(TestReadFile("Config/quindral.cfg"), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status("Config/quindral.cfg.tmp")));
  EXPECT_EQ(MenuGetAspectMode(), 2) << "the setting in memory keeps the change";
  EXPECT_EQ(CountLogLines(kKeptFileWarning), 0) << "a failed write does not stop later saves";
  MenuSetAspectMode(1);
  EXPECT_EQ(TestReadFile("Config/quindral.cfg"), before);
}

TEST_F(SettingsFileTest, WriteFileAtomicFailuresKeepOldFile) {
  struct Case {
    const char* name;
    const char* target;
    void (*prepare)();  // puts something in the way of the write
    bool tmp_remains;   // the obstacle itself sits at the temporary name
    unsigned long size_limit;  // 0: none; else the disk is full past this many bytes
  };
  // In the link case "../elsewhere" is resolved from inside dir, so it names the file "elsewhere"
  // written below. In the full-disk case "new contents\n" is 13 bytes, so the limit of 6 stops the
  // write midway. In the last case the temporary file is written completely and the rename fails
  // because the target is a folder that is not empty, so the temporary file must still be removed.
  const Case cases[] = {
      {"temporary name is a folder", "dir/target", [] { fs::create_directories("dir/target.tmp/x"); }, true, 0},
      {"temporary name is a link", "dir/target", [] { fs::create_symlink("../elsewhere", "dir/target.tmp"); }, true,
       0},
      {"disk fills up", "dir/target", [] {}, false, 6},
      {"rename over a folder fails", "dir/folder", [] { fs::create_directories("dir/folder/inside"); }, false, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all("dir");
    fs::create_directories("dir");
    TestWriteFile("dir/target", "old contents\n");
    TestWriteFile("elsewhere", "not ours\n");
    c.prepare();
    if (c.size_limit) {
      TestFileSizeLimit full(c.size_limit);
      EXPECT_FALSE(WriteFileAtomic(c.target, "new contents\n")) << c.name;
    } else {
      EXPECT_FALSE(WriteFileAtomic(c.target, "new contents\n")) << c.name;
    }
    EXPECT_EQ(TestReadFile("dir/target"), "old contents\n") << c.name;
    EXPECT_EQ(TestReadFile("elsewhere"), "not ours\n") << c.name << ": a link at the temporary name is not followed";
    // Reads as a condition: when the target is dir/folder, that folder must still be there; for
    // the other targets the check passes.
    EXPECT_TRUE(fs::is_directory("dir/folder") || std::string(c.target) != "dir/folder") << c.name;
    // An obstacle that was there before the call must stay, since it does not belong to the
    // writer; a temporary file the writer made itself must be gone.
    EXPECT_EQ(fs::exists(fs::symlink_status(std::string(c.target) + ".tmp")), c.tmp_remains) << c.name;
  }
}

TEST_F(SettingsFileTest, WriteFileAtomicFlushesToDiskBeforeTheRename) {
  std::string output;
  if (TestRunCommand("strace -V", &output) != 0) GTEST_SKIP() << "strace is not available";
  char self[4096];
  // readlink does not end the text with a null byte, so one byte is kept free for the terminator
  // added below.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  // Runs this same program again with the variable that makes it do a single write and exit. The
  // quotes keep a path with spaces in one piece for the shell.
  const std::string command = "QUINDRAL_TRACE_ATOMIC_WRITE=traced.txt strace -f -qq -o trace.txt "
                              "-e trace=write,fsync,fdatasync,sync_file_range,rename,renameat,renameat2 '" +
                              std::string(self) + "'";
  const int status = TestRunCommand(command, &output);
  // An empty trace together with a failure means tracing did not work, for example where ptrace is
  // forbidden, so the test is skipped. A failure with a trace present is a real one and reaches
  // the assert below.
  if (status != 0 && TestReadFile("trace.txt").empty()) GTEST_SKIP() << "strace cannot trace here: " << output;
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(TestReadFile("traced.txt"), "traced\n");

  // The order of the calls on the temporary file: its bytes, their flush to
  // the disk, then the rename over the target.
  const std::string trace = TestReadFile("trace.txt");
  const size_t write_at = trace.find("write(");
  // npos is the largest size_t, so min picks whichever call was found, and stays npos when neither
  // was, which is caught below. Either call is accepted as the flush.
  const size_t sync_at = std::min(trace.find("fsync("), trace.find("fdatasync("));
  // The temporary name followed by a comma is the source argument of the rename; opening the file
  // is not in the list of traced calls, so it cannot match first.
  const size_t rename_at = trace.find("traced.txt.tmp\", ");
  ASSERT_NE(write_at, std::string::npos) << trace;
  ASSERT_NE(rename_at, std::string::npos) << trace;
  ASSERT_NE(sync_at, std::string::npos) << "no flush to disk:\n" << trace;
  EXPECT_LT(write_at, sync_at) << trace;
  EXPECT_LT(sync_at, rename_at) << trace;
}

TEST_F(SettingsFileTest, WriteFileAtomicCreatesFoldersAndReplaces) {
  // Neither a nor a/b exists yet, so the first call has to create both; the second has to replace
  // the existing file.
  EXPECT_TRUE(WriteFileAtomic("a/b/c.txt", "one"));
  EXPECT_TRUE(WriteFileAtomic("a/b/c.txt", "two"));
  EXPECT_EQ(TestReadFile("a/b/c.txt"), "two");
  EXPECT_FALSE(fs::exists("a/b/c.txt.tmp"));
}

TEST_F(SettingsFileTest, ReadOnlyConfigFolderKeepsOldFileAndSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  MenuSetAspectMode(1);
  const std::string before = TestReadFile("Config/quindral.cfg");
  // Without write permission on the folder no temporary file can be created, so the save fails at
  // its first step, open, although the settings file itself may still be writable.
  chmod("Config", 0555);
  // Empties the toast so that the text checked at the end must come from the failed save.
  CoreSetToast("", 0);
  MenuSetAspectMode(2);
  // Permission comes back before the checks, so that the folder can be cleaned up whatever their
  // outcome.
  chmod("Config", 0755);
  EXPECT_EQ(TestReadFile("Config/quindral.cfg"), before);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg.tmp"));
  EXPECT_EQ(CountLogLines("[WARN] [CONFIG] falha ao gravar Config/quindral.cfg: open: Permission denied"), 1);
  EXPECT_STREQ(CoreGetToast(), "ERRO DE DISCO AO SALVAR CONFIGURACOES");
}

}  // namespace
