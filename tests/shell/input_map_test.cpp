// Input bindings: assignment rules, presets, display names, capture, the key
// shim and per-system controller profiles.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/core_runner.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "support/test_support.h"

namespace {

// A row of the binding table pairs a keyboard key, given as a Windows virtual-key code, with a pad
// value. Rows 0 to 15 are digital and 16 to 23 are analog, and assigning a value clears it only
// within the same group. The tests inject input through the keys_ array, a mouse mask and a probe
// pad, then read it back through the key shim and the capture scans. Profiles are text files under
// Config/remaps that replace the active bindings while the global set is kept aside.
const int kDefaultKeys[kInputBindCount] = {38, 40, 37, 39, 90, 88, 65, 83, 81, 87, 13, 32,
                                           69, 82, 67, 86, 38, 40, 37, 39, 104, 98, 100, 102};
// Values up to 0x8000 are XInput button bits, except 0x0400 and 0x0800: those stand for the left
// and right trigger, which XInput reports as amounts and not as buttons. Analog rows start with no
// pad value.
const int kDefaultPads[kInputBindCount] = {0x0001, 0x0002, 0x0004, 0x0008, 0x1000, 0x2000,
                                           0x4000, 0x8000, 0x0100, 0x0200, 0x0010, 0x0020,
                                           0x0400, 0x0800, 0x0040, 0x0080, 0, 0, 0, 0, 0, 0, 0, 0};

// The bindings are process-wide: every test starts from the defaults, no
// profile, a released keyboard and mouse and no probe pad.
class InputMapTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    void Reset() {
        // The global set comes back first. Done after the reset, it would put the set kept aside
        // when a profile was loaded over the fresh defaults. Preset 0 then restores the preset
        // number; the pad values it writes equal the defaults.
        InputBindRestoreGlobal();
        InputBindResetDefaults();
        InputBindApplyPreset(0);
        memset(keys_, 0, sizeof(keys_));
        InputMapSetKeyboardStateForTest(keys_, SDL_SCANCODE_COUNT);
        InputMapSetMouseButtons(0);
        GamepadSetProbeState(nullptr, 0);
        // A failed profile write puts its disk-error toast up for 4 s: it
        // must not reach the tests that follow in the same process.
        CoreSetToast("", 0);
    }
    void Hold(SDL_Scancode sc) {
        // Adds to the keys already down. A test that wants a single key has to clear keys_ first.
        keys_[sc] = true;
        InputMapSetKeyboardStateForTest(keys_, SDL_SCANCODE_COUNT);
    }

    bool keys_[SDL_SCANCODE_COUNT];
};

// A held key is a negative 16-bit number, so the high bit is masked out and not compared with 1.
bool Held(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// ---- Table and assignment rules -------------------------------------------

TEST_F(InputMapTest, StartsWithTheDefaultKeysAndPads) {
    for (int row = 0; row < kInputBindCount; row++) {
        EXPECT_EQ(InputBindGetKey(row), kDefaultKeys[row]) << row;
        EXPECT_EQ(InputBindGetPad(row), kDefaultPads[row]) << row;
        EXPECT_EQ(InputBindIsAnalog(row), row >= 16) << row;
    }
}

TEST_F(InputMapTest, OutOfRangeRowsGiveNeutralValues) {
    // 24 is the first row past the table. Both setters must refuse such a row, and the getters
    // must answer without reading outside it.
    for (int row : {-1, 24, 1000}) {
        EXPECT_STREQ(InputBindLabel(row), "?");
        EXPECT_EQ(InputBindRetroId(row), 0);
        EXPECT_FALSE(InputBindIsAnalog(row));
        EXPECT_EQ(InputBindAnalogStick(row), -1);
        EXPECT_EQ(InputBindAnalogAxis(row), 0);
        EXPECT_EQ(InputBindAnalogSign(row), 0);
        EXPECT_EQ(InputBindGetKey(row), 0);
        EXPECT_EQ(InputBindGetPad(row), 0);
        EXPECT_STREQ(InputBindConfigKey(row), "");
        EXPECT_STREQ(InputBindPadConfigKey(row), "");
        EXPECT_EQ(InputBindGetGlobalKey(row), 0);
        EXPECT_EQ(InputBindGetGlobalPad(row), 0);
        EXPECT_STREQ(InputBindKeyName(row), "?");
        EXPECT_STREQ(InputBindPadName(row), "?");
        EXPECT_FALSE(InputBindSetKey(row, 65));
        EXPECT_FALSE(InputBindSetPad(row, 1));
    }
}

TEST_F(InputMapTest, SettingNamesFindTheirRowExactly) {
    struct Case {
        const char* name;
        int key_row;
        int pad_row;
    };
    // Key and pad names are looked up apart, so key_up is no pad name. Neither case nor a trailing
    // blank is forgiven. Row 23 is the last one.
    const Case cases[] = {
        {"key_up", 0, -1}, {"pad_up", -1, 0},   {"key_rsr", 23, -1}, {"pad_l2", -1, 12},
        {"key_b", 4, -1},  {"KEY_UP", -1, -1}, {"key_up ", -1, -1}, {"", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InputBindFromConfigKey(c.name), c.key_row) << c.name;
        EXPECT_EQ(InputBindFromPadConfigKey(c.name), c.pad_row) << c.name;
    }
    EXPECT_EQ(InputBindFromConfigKey(nullptr), -1);
    EXPECT_EQ(InputBindFromPadConfigKey(nullptr), -1);
}

TEST_F(InputMapTest, SetKeyClearsTheKeyOnlyFromRowsOfTheSameKind) {
    // Key 38 is on row 0 (d-pad up) and row 16 (left stick up) by default. Row 4 is digital, so
    // only row 0 gives it up: the d-pad and the left stick are allowed to share the arrow keys.
    ASSERT_TRUE(InputBindSetKey(4, 38));  // Up on the B button
    EXPECT_EQ(InputBindGetKey(4), 38);
    EXPECT_EQ(InputBindGetKey(0), 0) << "the d-pad row loses Up";
    EXPECT_EQ(InputBindGetKey(16), 38) << "the left-stick up row keeps Up";

    // The same rule from the other side: 37 is on rows 2 and 18, row 20 is analog, so row 18 loses
    // it.
    ASSERT_TRUE(InputBindSetKey(20, 37));  // Left on right-stick up
    EXPECT_EQ(InputBindGetKey(18), 0) << "analog rows clear among themselves";
    EXPECT_EQ(InputBindGetKey(2), 37);
}

TEST_F(InputMapTest, SetKeyRefusesReservedAndInvalidKeys) {
    // 27 (Escape) and 123 (F12) are reserved; the others lie outside 1 to 255. A refused call must
    // leave the row with its old key.
    for (int key : {27, 123, 0, -5, 256}) {
        EXPECT_FALSE(InputBindSetKey(0, key)) << key;
        EXPECT_EQ(InputBindGetKey(0), 38) << key;
    }
    EXPECT_TRUE(InputBindSetKey(0, 255));
    EXPECT_TRUE(InputBindSetKey(0, 1));
}

TEST_F(InputMapTest, SetPadClearsSameValueAmongSameKindAndRefusesZero) {
    ASSERT_TRUE(InputBindSetPad(5, 0x1000));
    EXPECT_EQ(InputBindGetPad(4), 0) << "row 4 held 0x1000 before";
    EXPECT_EQ(InputBindGetPad(5), 0x1000);
    ASSERT_TRUE(InputBindSetPad(16, 0x0001));
    EXPECT_EQ(InputBindGetPad(0), 0x0001) << "digital rows keep a value an analog row takes";
    // A row can hold 0, by losing its value to another row or from a profile file, but the setter
    // does not take it as a value.
    EXPECT_FALSE(InputBindSetPad(6, 0));
    EXPECT_FALSE(InputBindSetPad(6, -1));
    EXPECT_EQ(InputBindGetPad(6), 0x4000);
}

TEST_F(InputMapTest, PresetsSetFaceShoulderAndTriggerPadsOnly) {
    struct Case {
        int preset;
        int face[4];  // rows 4..7
        bool changes;
    };
    // Only preset 1 differs in the face buttons: it swaps 0x1000 with 0x2000 and 0x4000 with
    // 0x8000. The last two numbers name no preset and must leave the pads alone.
    const Case cases[] = {
        {0, {0x1000, 0x2000, 0x4000, 0x8000}, true},
        {1, {0x2000, 0x1000, 0x8000, 0x4000}, true},
        {2, {0x1000, 0x2000, 0x4000, 0x8000}, true},
        {3, {0x1000, 0x2000, 0x4000, 0x8000}, true},
        {5, {}, false},
        {-1, {}, false},
    };
    // The scramble values start at 0x10000, above the real pad values, and differ from row to row.
    // No assignment clears another, and an untouched row is recognized by its own number.
    for (const Case& c : cases) {
        // Scramble every pad so the preset's own rows become visible.
        for (int row = 0; row < 16; row++) ASSERT_TRUE(InputBindSetPad(row, 0x10000 + row));
        InputBindApplyPreset(c.preset);
        // The number is stored even when it names no preset, so 5 and -1 are read back as given.
        EXPECT_EQ(InputBindGetPreset(), c.preset);
        for (int row = 0; row < kInputBindCount; row++) {
            // Analog rows were not scrambled and keep their default of 0. The lines below then
            // replace the expectation for the eight rows a known preset writes: 4 to 9, 12 and 13.
            int expected = row < 16 ? 0x10000 + row : 0;
            if (c.changes && row >= 4 && row <= 7) expected = c.face[row - 4];
            if (c.changes && row == 8) expected = 0x0100;
            if (c.changes && row == 9) expected = 0x0200;
            if (c.changes && row == 12) expected = 0x0400;
            if (c.changes && row == 13) expected = 0x0800;
            EXPECT_EQ(InputBindGetPad(row), expected) << "preset " << c.preset << " row " << row;
            EXPECT_EQ(InputBindGetKey(row), kDefaultKeys[row]) << "presets never change keys";
        }
    }
}

TEST_F(InputMapTest, PresetNames) {
    EXPECT_STREQ(InputPresetName(1), "Xbox Nativo");
    EXPECT_STREQ(InputPresetName(2), "PlayStation");
    EXPECT_STREQ(InputPresetName(3), "Arcade 6-Botoes");
    EXPECT_STRNE(InputPresetName(0), "Custom");
    EXPECT_STREQ(InputPresetName(4), "Custom");
    EXPECT_STREQ(InputPresetName(-1), "Custom");
}

TEST_F(InputMapTest, KeyNames) {
    struct Case {
        int key;
        const char* name;
    };
    // Names reach further than the key shim: 135 is called F24, although the shim answers function
    // keys only up to 123 (F12). A code without a name falls back to its number.
    const Case cases[] = {
        {8, "Backspace"}, {9, "Tab"},          {13, "Enter"},        {32, "Espaco"},
        {37, "Esq"},      {38, "Cima"},        {39, "Dir"},          {40, "Baixo"},
        {48, "0"},        {57, "9"},           {65, "A"},            {90, "Z"},
        {96, "Num 0"},    {105, "Num 9"},      {112, "F1"},          {135, "F24"},
        {160, "Shift Esq"}, {161, "Shift Dir"}, {162, "Ctrl Esq"},  {163, "Ctrl Dir"},
        {1, "VK 1"},      {200, "VK 200"},     {255, "VK 255"},
    };
    for (const Case& c : cases) {
        // Row 10 takes some of these keys away from other digital rows. That does no harm, as only
        // row 10 is read in the loop.
        ASSERT_TRUE(InputBindSetKey(10, c.key)) << c.key;
        EXPECT_STREQ(InputBindKeyName(10), c.name) << c.key;
    }
    ASSERT_TRUE(InputBindSetKey(1, 38));  // takes Up away from row 0
    EXPECT_STREQ(InputBindKeyName(0), "-");
}

TEST_F(InputMapTest, PadNames) {
    struct Case {
        int value;
        const char* name;
    };
    // A name belongs to one exact value. 0x1001 joins two buttons and 0x10000 is no button, so
    // both show a question mark.
    const Case cases[] = {
        {0x0001, "D-Pad Cima"}, {0x0002, "D-Pad Baixo"}, {0x0004, "D-Pad Esq"},
        {0x0008, "D-Pad Dir"},  {0x0010, "Start"},       {0x0020, "Select/Back"},
        {0x0040, "L3 (LS)"},    {0x0080, "R3 (RS)"},     {0x0100, "LB (L1)"},
        {0x0200, "RB (R1)"},    {0x0400, "LT (L2)"},     {0x0800, "RT (R2)"},
        {0x1000, "Pad A"},      {0x2000, "Pad B"},       {0x4000, "Pad X"},
        {0x8000, "Pad Y"},      {0x1001, "Pad ?"},       {0x10000, "Pad ?"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(InputBindSetPad(20, c.value));
        EXPECT_STREQ(InputBindPadName(20), c.name) << c.value;
    }
    EXPECT_STREQ(InputBindPadName(16), "-");
}

TEST(InputEmulatedMouse, PadButtonsStandForMouseButtons) {
    struct Case {
        bool enabled;
        int pad;
        bool flag1, flag2;
        int expected;
    };
    // Bit 0 of the result is the left mouse button and bit 1 the right. 0x1000, 0x0800 and either
    // flag give left, 0x2000 and 0x0400 give right; 0x1000 with 0x0400 gives 1 + 2 = 3. When
    // disabled, the result is 0 whatever is held.
    const Case cases[] = {
        {false, 0x1000 | 0x2000, true, true, 0},
        {true, 0, false, false, 0},
        {true, 0x1000, false, false, 1},
        {true, 0x0800, false, false, 1},
        {true, 0, true, false, 1},
        {true, 0, false, true, 1},
        {true, 0x2000, false, false, 2},
        {true, 0x0400, false, false, 2},
        {true, 0x1000 | 0x0400, false, false, 3},
        {true, 0x4000 | 0x8000 | 0x0001, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InputEmulatedMouseButtons(c.enabled, c.pad, c.flag1, c.flag2), c.expected)
            << "enabled " << c.enabled << " pad " << c.pad << " flags " << c.flag1 << c.flag2;
    }
}

// ---- Key shim -----------------------------------------------------------

TEST_F(InputMapTest, OnlyTheListedKeysAnswer) {
    std::set<int> listed = {8, 9, 13, 16, 17, 18, 20, 27, 32, 37, 38, 39, 40, 160, 161, 162, 163};
    for (int vk = 48; vk <= 57; vk++) listed.insert(vk);
    for (int vk = 65; vk <= 90; vk++) listed.insert(vk);
    for (int vk = 96; vk <= 105; vk++) listed.insert(vk);
    for (int vk = 112; vk <= 123; vk++) listed.insert(vk);
    // With every scancode down, an answer of 0 means that the shim does not know the key and not
    // that the key is up.
    for (int sc = 0; sc < SDL_SCANCODE_COUNT; sc++) Hold((SDL_Scancode)sc);
    for (int vk = 0; vk <= 300; vk++) {
        if (vk == 1 || vk == 2 || vk == 4) continue;  // mouse, released here
        // The whole value is compared, so the low bit, which Windows uses for a press since the
        // last call, has to stay 0 as well.
        int16_t v = GetAsyncKeyState(vk);
        EXPECT_EQ(v, listed.count(vk) ? (int16_t)0x8000 : 0) << "vk " << vk;
    }
    EXPECT_EQ(GetAsyncKeyState(-1), 0);
}

TEST_F(InputMapTest, EachVirtualKeyReadsItsPhysicalKey) {
    struct Case {
        SDL_Scancode held;
        std::set<int> answers;
    };
    // SDL places 0 after 9 while virtual keys start at 0, so the digits are probed at 0, 1 and 9
    // in both rows. A sided Shift or Ctrl answers under its own code and the generic one, Alt only
    // under 18. The keypad's Enter does not count as Enter.
    const Case cases[] = {
        {SDL_SCANCODE_A, {65}},
        {SDL_SCANCODE_Z, {90}},
        {SDL_SCANCODE_0, {48}},
        {SDL_SCANCODE_1, {49}},
        {SDL_SCANCODE_9, {57}},
        {SDL_SCANCODE_KP_0, {96}},
        {SDL_SCANCODE_KP_1, {97}},
        {SDL_SCANCODE_KP_9, {105}},
        {SDL_SCANCODE_F1, {112}},
        {SDL_SCANCODE_F12, {123}},
        {SDL_SCANCODE_RETURN, {13}},
        {SDL_SCANCODE_BACKSPACE, {8}},
        {SDL_SCANCODE_TAB, {9}},
        {SDL_SCANCODE_CAPSLOCK, {20}},
        {SDL_SCANCODE_ESCAPE, {27}},
        {SDL_SCANCODE_SPACE, {32}},
        {SDL_SCANCODE_LEFT, {37}},
        {SDL_SCANCODE_UP, {38}},
        {SDL_SCANCODE_RIGHT, {39}},
        {SDL_SCANCODE_DOWN, {40}},
        {SDL_SCANCODE_LSHIFT, {16, 160}},
        {SDL_SCANCODE_RSHIFT, {16, 161}},
        {SDL_SCANCODE_LCTRL, {17, 162}},
        {SDL_SCANCODE_RCTRL, {17, 163}},
        {SDL_SCANCODE_LALT, {18}},
        {SDL_SCANCODE_RALT, {18}},
        {SDL_SCANCODE_KP_ENTER, {}},
        {SDL_SCANCODE_F13, {}},
    };
    for (const Case& c : cases) {
        memset(keys_, 0, sizeof(keys_));
        Hold(c.held);
        for (int vk = 1; vk <= 255; vk++) {
            EXPECT_EQ(Held(vk), c.answers.count(vk) == 1) << "scancode " << (int)c.held << " vk " << vk;
        }
    }
}

TEST_F(InputMapTest, KeysBeyondTheLibrarysKeyCountReadReleased) {
    Hold(SDL_SCANCODE_A);      // 4
    Hold(SDL_SCANCODE_RIGHT);  // 79
    // The length given is 10: A is scancode 4 and within it, Right is 79 and beyond it. Right must
    // read as released although its entry is true, since a keyboard state may be shorter than the
    // shim's table.
    InputMapSetKeyboardStateForTest(keys_, 10);
    EXPECT_TRUE(Held(65));
    EXPECT_FALSE(Held(39));
}

TEST_F(InputMapTest, MouseButtonsAnswerFromTheMainLoopsCopy) {
    struct Case {
        uint32_t mask;
        bool left, right, middle;
    };
    const Case cases[] = {
        {0, false, false, false},
        {SDL_BUTTON_LMASK, true, false, false},
        {SDL_BUTTON_RMASK, false, true, false},
        {SDL_BUTTON_MMASK, false, false, true},
        {SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK, false, false, false},
        {SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK, true, true, true},
    };
    for (const Case& c : cases) {
        InputMapSetMouseButtons(c.mask);
        EXPECT_EQ(Held(1), c.left) << c.mask;
        EXPECT_EQ(Held(2), c.right) << c.mask;
        EXPECT_EQ(Held(4), c.middle) << c.mask;
        EXPECT_FALSE(Held(5)) << "X buttons are not answered";
        EXPECT_FALSE(Held(6));
    }
    // Mouse buttons still answer when there is no keyboard state at all.
    InputMapSetKeyboardStateForTest(keys_, 0);
    InputMapSetMouseButtons(SDL_BUTTON_LMASK);
    EXPECT_TRUE(Held(1));
    EXPECT_FALSE(Held(65));
}

TEST_F(InputMapTest, MouseCopyIsRefreshedFromSdlOnTheMainThread) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // A left button is set first, so a refresh that did nothing would leave it held and fail the
    // check below.
    InputMapSetMouseButtons(SDL_BUTTON_LMASK);
    InputMapSetKeyboardStateForTest(nullptr, 0);
    InputMapRefreshFromSdl();  // nothing is pressed under the dummy driver
    EXPECT_FALSE(Held(1));
    EXPECT_FALSE(Held(65));
    SDL_Quit();
}

// ---- Capture ------------------------------------------------------------

TEST_F(InputMapTest, CaptureScanKeySkipsGenericModifiersAndPicksTheLowest) {
    EXPECT_EQ(InputCaptureScanKey(), 0);
    EXPECT_TRUE(InputCaptureIsAllReleased());

    // The shim does answer for Caps Lock (20), but capture passes over it, and it does not count
    // as a key still waiting to be released.
    Hold(SDL_SCANCODE_CAPSLOCK);
    EXPECT_EQ(InputCaptureScanKey(), 0) << "Caps Lock is never captured";
    EXPECT_TRUE(InputCaptureIsAllReleased());

    // Right Shift answers as 16 and as 161. A scan from the lowest code would stop at 16, so the
    // generic codes have to be skipped for the side to be kept.
    Hold(SDL_SCANCODE_RSHIFT);
    EXPECT_EQ(InputCaptureScanKey(), 161) << "the sided Shift, not the generic 16";
    EXPECT_FALSE(InputCaptureIsAllReleased());

    // Caps Lock and right Shift are still down; of the two keys that can be captured, 83 and 161,
    // the lower wins.
    Hold(SDL_SCANCODE_S);
    EXPECT_EQ(InputCaptureScanKey(), 83);

    memset(keys_, 0, sizeof(keys_));
    InputMapSetKeyboardStateForTest(keys_, SDL_SCANCODE_COUNT);
    InputMapSetMouseButtons(SDL_BUTTON_LMASK | SDL_BUTTON_RMASK);
    EXPECT_EQ(InputCaptureScanKey(), 0) << "mouse buttons are never captured";
    EXPECT_TRUE(InputCaptureIsAllReleased());
    InputCaptureFlush();
}

TEST_F(InputMapTest, CaptureScanPadFollowsTheFixedOrder) {
    struct Case {
        uint16_t buttons;
        uint8_t lt, rt;
        int expected;
    };
    // When several inputs are down, face buttons come before shoulders, shoulders before Start,
    // Back and the stick click before the d-pad, and the d-pad before the triggers, left trigger
    // first. A full left trigger with 0x0008 therefore gives 0x0008.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 50, 50, 0},  // triggers must pass 50
        {0, 51, 0, 0x0400},
        {0, 0, 51, 0x0800},
        {0, 255, 255, 0x0400},
        {0x8000 | 0x0100, 0, 0, 0x8000},
        {0x0100 | 0x0010, 0, 0, 0x0100},
        {0x0020 | 0x0001, 0, 0, 0x0020},
        {0x0080 | 0x0001, 0, 0, 0x0080},
        {0x0008, 255, 0, 0x0008},
        {0x1000 | 0x2000 | 0x4000 | 0x8000, 0, 0, 0x1000},
    };
    for (const Case& c : cases) {
        _XINPUT_STATE pad = {};
        pad.wButtons = c.buttons;
        pad.bLeftTrigger = c.lt;
        pad.bRightTrigger = c.rt;
        // The probe sits in slot 3, so the scan must look beyond the first pad.
        GamepadSetProbeState(&pad, 3);
        EXPECT_EQ(InputCaptureScanPad(), c.expected) << "buttons " << c.buttons;
        // The release test must use the same trigger limit as the scan: at 50 and 50 nothing is
        // captured and the pad counts as released.
        EXPECT_EQ(InputCaptureIsAllReleased(), c.expected == 0) << "buttons " << c.buttons;
    }
}

// ---- Profiles -----------------------------------------------------------

TEST_F(InputMapTest, ProfileSaveLoadRoundTripAndRestoreGlobal) {
    ASSERT_TRUE(InputBindSetKey(4, 75));
    // This takes 0x0400 away from row 12, which leaves the profile with an unassigned L2.
    ASSERT_TRUE(InputBindSetPad(8, 0x0400));
    ASSERT_TRUE(InputBindSaveSystemProfile("Super Nintendo"));

    // The blank becomes an underscore in the file name only; the heading inside keeps the name as
    // given. Each row writes its key and then its pad value in decimal, so 0x1000 reads 4096.
    std::string text = TestReadFile("Config/remaps/Super_Nintendo.cfg");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("# Quindral - Controller Remap for Super Nintendo\nkey_up=38\npad_up=1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nkey_b=75\npad_b=4096\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nkey_rsr=102\npad_rsr=0\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists("Config/remaps/Super_Nintendo.cfg.tmp"));

    // With the defaults back in place, the changed values seen after the load can only come from
    // the file.
    InputBindResetDefaults();
    EXPECT_TRUE(InputBindHasSystemProfile("Super Nintendo"));
    EXPECT_EQ(InputBindActiveProfile(), nullptr);
    ASSERT_TRUE(InputBindLoadSystemProfile("Super Nintendo"));
    ASSERT_NE(InputBindActiveProfile(), nullptr);
    EXPECT_STREQ(InputBindActiveProfile(), "Super Nintendo");
    EXPECT_EQ(InputBindGetKey(4), 75);
    EXPECT_EQ(InputBindGetPad(8), 0x0400);
    EXPECT_EQ(InputBindGetPad(12), 0) << "the saved profile had L2's pad cleared";
    // While a profile is active the two sets differ: row 4 is 75 in the active one and 90 in the
    // global one.
    EXPECT_EQ(InputBindGetGlobalKey(4), 90) << "the settings file keeps storing the global set";
    EXPECT_EQ(InputBindGetGlobalPad(12), 0x0400);

    InputBindRestoreGlobal();
    EXPECT_EQ(InputBindActiveProfile(), nullptr);
    for (int row = 0; row < kInputBindCount; row++) {
        EXPECT_EQ(InputBindGetKey(row), kDefaultKeys[row]) << row;
        EXPECT_EQ(InputBindGetPad(row), kDefaultPads[row]) << row;
    }
}

TEST_F(InputMapTest, ProfileLoadSkipsReservedAndOutOfRangeValues) {
    ASSERT_TRUE(TestWriteFile("Config/remaps/Genesis.cfg",
                              "# comment key_down=1\n"
                              "\n"
                              "\r\n"
                              "key_up=27\n"
                              "key_down=300\n"
                              "key_left=123\n"
                              "key_right=-1\n"
                              "pad_l2=0\n"
                              "key_b=  75\n"
                              "key_a\n"
                              " key_y=70\n"
                              "key_x=abc\n"
                              "pad_up=99999999999999\n"
                              "pad_down=-3\n"
                              "pad_r=32\n"
                              "bogus=5\n"
                              "key_start=0\n"));
    // A bad line is skipped by itself: the load still succeeds, that row keeps its default and the
    // lines after it count. Zero is no bad value here; it unassigns row 12's pad and row 10's key,
    // although the setters refuse it.
    ASSERT_TRUE(InputBindLoadSystemProfile("Genesis"));
    EXPECT_EQ(InputBindGetKey(0), 38) << "Escape is reserved";
    EXPECT_EQ(InputBindGetKey(1), 40) << "300 is no key";
    EXPECT_EQ(InputBindGetKey(2), 37) << "F12 is reserved";
    EXPECT_EQ(InputBindGetKey(3), 39);
    EXPECT_EQ(InputBindGetPad(12), 0) << "0 unassigns";
    EXPECT_EQ(InputBindGetKey(4), 75) << "leading blanks before the value are allowed";
    EXPECT_EQ(InputBindGetKey(6), 65) << "the name is not trimmed";
    EXPECT_EQ(InputBindGetKey(7), 83) << "a value without digits is skipped";
    // The value exceeds the largest 32-bit int, 2147483647, and must not be cut down to some other
    // number.
    EXPECT_EQ(InputBindGetPad(0), 0x0001) << "an overflowing value is skipped";
    EXPECT_EQ(InputBindGetPad(1), 0x0002);
    EXPECT_EQ(InputBindGetPad(9), 32);
    EXPECT_EQ(InputBindGetKey(10), 0);
}

TEST_F(InputMapTest, SecondProfileStartsFromTheGlobalSet) {
    ASSERT_TRUE(TestWriteFile("Config/remaps/One.cfg", "key_b=75\n"));
    ASSERT_TRUE(TestWriteFile("Config/remaps/Two.cfg", "key_a=76\n"));
    ASSERT_TRUE(InputBindLoadSystemProfile("One"));
    EXPECT_EQ(InputBindGetKey(4), 75);
    // The second load starts from the global set, so row 4 falls back from 75 to 90 before Two's
    // single line changes row 5.
    ASSERT_TRUE(InputBindLoadSystemProfile("Two"));
    EXPECT_STREQ(InputBindActiveProfile(), "Two");
    EXPECT_EQ(InputBindGetKey(4), 90) << "nothing of profile One may leak into Two";
    EXPECT_EQ(InputBindGetKey(5), 76);
    // Two loads ran without a restore between them. What comes back must still be the set from
    // before the first one: 88 on row 5.
    InputBindRestoreGlobal();
    EXPECT_EQ(InputBindGetKey(5), 88);
}

TEST_F(InputMapTest, MissingProfileChangesNothing) {
    // An unsaved change is made first, to show that a failed load neither resets the bindings nor
    // marks a profile active.
    ASSERT_TRUE(InputBindSetKey(4, 75));
    EXPECT_FALSE(InputBindLoadSystemProfile("Nowhere"));
    EXPECT_EQ(InputBindActiveProfile(), nullptr);
    EXPECT_EQ(InputBindGetKey(4), 75);
    // The cast gives both elements one type, without which the list could not be deduced. An empty
    // name would otherwise lead to a file called just .cfg.
    for (const char* bad : {(const char*)nullptr, ""}) {
        EXPECT_FALSE(InputBindLoadSystemProfile(bad));
        EXPECT_FALSE(InputBindSaveSystemProfile(bad));
        EXPECT_FALSE(InputBindHasSystemProfile(bad));
        EXPECT_FALSE(InputBindDeleteSystemProfile(bad));
    }
    EXPECT_FALSE(std::filesystem::exists("Config/remaps/.cfg"));
}

TEST_F(InputMapTest, ProfileFileNameReplacesUnsafeCharacters) {
    // Each replaced character gives one underscore, with no merging: the eight between c and d
    // become eight.
    ASSERT_TRUE(InputBindSaveSystemProfile("a b/c\"*:<>?\\|d"));
    EXPECT_TRUE(std::filesystem::exists("Config/remaps/a_b_c________d.cfg"));
    EXPECT_TRUE(InputBindHasSystemProfile("a b/c\"*:<>?\\|d"));
    // The dots stay but the slashes go, so the name becomes a single file name and cannot climb
    // out of the remaps folder.
    ASSERT_TRUE(InputBindSaveSystemProfile("../../escape"));
    EXPECT_TRUE(std::filesystem::exists("Config/remaps/.._.._escape.cfg"));
    EXPECT_FALSE(std::filesystem::exists("../escape.cfg"));
}

TEST_F(InputMapTest, DeleteRemovesTheFileButKeepsTheActiveProfile) {
    ASSERT_TRUE(TestWriteFile("Config/remaps/NES.cfg", "key_b=75\n"));
    ASSERT_TRUE(InputBindLoadSystemProfile("NES"));
    EXPECT_TRUE(InputBindDeleteSystemProfile("NES"));
    EXPECT_FALSE(InputBindHasSystemProfile("NES"));
    EXPECT_FALSE(InputBindDeleteSystemProfile("NES")) << "nothing left to remove";
    // Deleting concerns the file alone. The bindings in use stay until another load or a restore.
    EXPECT_STREQ(InputBindActiveProfile(), "NES");
    EXPECT_EQ(InputBindGetKey(4), 75);
}

TEST_F(InputMapTest, ProfileWriteFailureKeepsOldFileAndLeavesNoTmp) {
    const std::string old_text = "# old\nkey_b=75\n";
    ASSERT_TRUE(TestWriteFile("Config/remaps/PS1.cfg", old_text));
    {
        // The disk fills up a few bytes into the temporary file.
        TestFileSizeLimit full(8);
        // The heading line alone is longer than 8 bytes, so the write cannot finish. The limit
        // ends with this block, before the files are examined.
        EXPECT_FALSE(InputBindSaveSystemProfile("PS1"));
    }
    EXPECT_EQ(TestReadFile("Config/remaps/PS1.cfg"), old_text);
    struct stat st;
    // lstat looks at the name itself, so even a link that leads nowhere would be noticed.
    EXPECT_NE(lstat("Config/remaps/PS1.cfg.tmp", &st), 0) << ".tmp left behind";
}

TEST_F(InputMapTest, ProfileWriteDoesNotFollowALinkAtTheTemporaryName) {
    ASSERT_TRUE(TestWriteFile("Config/remaps/GBA.cfg", "key_b=75\n"));
    ASSERT_TRUE(TestWriteFile("elsewhere.txt", "not a profile\n"));
    // The target is resolved from the link's own folder: two levels up from Config/remaps is the
    // working folder, where elsewhere.txt lies. Opening the temporary name through the link would
    // overwrite that file, so the save has to fail.
    ASSERT_EQ(symlink("../../elsewhere.txt", "Config/remaps/GBA.cfg.tmp"), 0);
    EXPECT_FALSE(InputBindSaveSystemProfile("GBA"));
    EXPECT_EQ(TestReadFile("elsewhere.txt"), "not a profile\n");
    EXPECT_EQ(TestReadFile("Config/remaps/GBA.cfg"), "key_b=75\n");
}

TEST_F(InputMapTest, ProfileWriteOverAFolderFailsAndLeavesNoTmp) {
    // A file cannot be renamed over a folder, so this save fails at its last step, when the
    // temporary file is already written and has to be removed again.
    std::filesystem::create_directories("Config/remaps/Saturn.cfg/inner");
    EXPECT_FALSE(InputBindSaveSystemProfile("Saturn"));
    EXPECT_TRUE(std::filesystem::is_directory("Config/remaps/Saturn.cfg/inner"));
    EXPECT_FALSE(std::filesystem::exists("Config/remaps/Saturn.cfg.tmp"));
}

TEST_F(InputMapTest, ProfileTmpNameTakenByAFolderFailsAndKeepsOldFile) {
    ASSERT_TRUE(TestWriteFile("Config/remaps/N64.cfg", "key_b=75\n"));
    // Here the failure comes at the first step: a folder cannot be opened for writing, and the old
    // profile has not been touched yet.
    std::filesystem::create_directories("Config/remaps/N64.cfg.tmp");
    EXPECT_FALSE(InputBindSaveSystemProfile("N64"));
    EXPECT_EQ(TestReadFile("Config/remaps/N64.cfg"), "key_b=75\n");
}

}  // namespace
