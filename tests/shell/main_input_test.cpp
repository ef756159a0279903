// Keyboard table, gamepad polling and pacing of the main loop, driven through
// the loop's hooks with a fake clock, fake pads and recorded actions.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/main_private.h"

namespace {

// Holds both sides of the loop's hooks: the values they answer with and the lists they record
// into. By default the menu is shown, no game runs and no pad is connected, so a test sets only
// what differs.
struct Fake {
  uint32_t now = 10000;
  bool running = false;
  bool shown = true;
  bool uses_keyboard = false;
  bool overlay = false;
  bool port_running = false;
  int deadzone = 20;
  int toggle_mode = 0;
  bool connected[4] = {false, false, false, false};
  _XINPUT_STATE pads[4] = {};
  bool guide[4] = {false, false, false, false};
  std::vector<int> keys;
  std::vector<char> letters;
  std::vector<int> actions;
  std::vector<uint32_t> sleeps;
};
// Points at the current test's Fake, because the hook lambdas capture nothing and cannot reach the
// fixture by themselves.
Fake* g_fake = nullptr;

class MainInputTest : public ::testing::Test {
 protected:
  // g_fake is set before any hook is installed, since each of the fakes reads through it. Hooks
  // and pad state are both reset so that nothing from an earlier test carries over.
  void SetUp() override {
    g_fake = &fake;
    MainResetHooks();
    MainResetPadState();
    g_main_hooks.ticks = [] { return g_fake->now; };
    g_main_hooks.sleep_ms = [](uint32_t ms) { g_fake->sleeps.push_back(ms); };
    g_main_hooks.menu_key = [](int k) { g_fake->keys.push_back(k); };
    g_main_hooks.jump_letter = [](char c) { g_fake->letters.push_back(c); };
    g_main_hooks.game_action = [](MainGameAction a) { g_fake->actions.push_back((int)a); };
    g_main_hooks.game_running = [] { return g_fake->running; };
    g_main_hooks.game_uses_keyboard = [] { return g_fake->uses_keyboard; };
    g_main_hooks.chat_overlay_visible = [] { return g_fake->overlay; };
    g_main_hooks.menu_shown = [] { return g_fake->shown; };
    // An absent slot returns false and leaves *st untouched; a connected one gets a copy of the
    // fake pad, so tests change fake.pads between polls.
    g_main_hooks.pad_state = [](int slot, _XINPUT_STATE* st) {
      if (slot < 0 || slot > 3 || !g_fake->connected[slot]) return false;
      *st = g_fake->pads[slot];
      return true;
    };
    g_main_hooks.pad_guide = [](int slot) { return slot >= 0 && slot < 4 && g_fake->guide[slot]; };
    g_main_hooks.deadzone = [] { return g_fake->deadzone; };
    g_main_hooks.pad_menu_toggle = [] { return g_fake->toggle_mode; };
    g_main_hooks.port_running = [] { return g_fake->port_running; };
  }
  // The hooks go back to their defaults before g_fake becomes null, so no fake is left installed
  // that would read through a null pointer.
  void TearDown() override {
    MainResetHooks();
    MainResetPadState();
    g_fake = nullptr;
  }
  // Plugs pad 0 in and lets it settle past the 500 ms a new pad is ignored.
  void SettledPad(uint16_t buttons = 0) {
    fake.connected[0] = true;
    fake.pads[0] = {};
    // This poll sees the pad for the first time with nothing pressed, which starts the settling
    // time and records an empty button state.
    PollGamepad();
    fake.now += 600;
    // Set after the poll and not polled here, so the caller's next PollGamepad sees these buttons
    // as a fresh press.
    fake.pads[0].wButtons = buttons;
  }
  Fake fake;
};

// ---- Keyboard ----------------------------------------------------------------

TEST_F(MainInputTest, KeyTableActsByMenuAndGameState) {
  struct Case {
    const char* what;
    bool running, shown;
    int scancode;
    unsigned mod;
    bool repeat;
    std::vector<int> keys;
    std::vector<int> actions;
  };
  // Each row names both the menu keys and the game actions it expects, so an empty list checks
  // that the other route stays silent. F2 shows why: the same key gives 13 with the menu shown and
  // a save with it hidden during a game.
  const std::vector<Case> cases = {
      {"F12 toggles the menu", false, true, SDL_SCANCODE_F12, 0, false, {12}, {}},
      {"F12 repeat ignored", false, true, SDL_SCANCODE_F12, 0, true, {}, {}},
      {"F11 fullscreen", false, true, SDL_SCANCODE_F11, 0, false, {}, {kActionToggleFullscreen}},
      {"F11 repeat ignored", true, false, SDL_SCANCODE_F11, 0, true, {}, {}},
      {"Alt+Enter fullscreen, no confirm", false, true, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false, {},
       {kActionToggleFullscreen}},
      {"right Alt+Enter repeat ignored", false, true, SDL_SCANCODE_RETURN, SDL_KMOD_RALT, true, {}, {}},
      {"Enter alone confirms", false, true, SDL_SCANCODE_RETURN, 0, false, {9}, {}},
      {"F2 marks a favorite in the menu", true, true, SDL_SCANCODE_F2, 0, false, {13}, {}},
      {"F2 saves during a game", true, false, SDL_SCANCODE_F2, 0, false, {}, {kActionSaveState}},
      {"F5 saves during a game", true, false, SDL_SCANCODE_F5, 0, false, {}, {kActionSaveState}},
      {"F4 loads", true, false, SDL_SCANCODE_F4, 0, false, {}, {kActionLoadState}},
      {"F8 loads", true, false, SDL_SCANCODE_F8, 0, false, {}, {kActionLoadState}},
      {"F6 previous slot", true, false, SDL_SCANCODE_F6, 0, false, {}, {kActionSlotPrev}},
      {"F7 next slot", true, false, SDL_SCANCODE_F7, 0, false, {}, {kActionSlotNext}},
      {"F9 screenshot", true, false, SDL_SCANCODE_F9, 0, false, {}, {kActionScreenshot}},
      {"F3 does nothing in game", true, false, SDL_SCANCODE_F3, 0, false, {}, {}},
      {"game hotkey repeat ignored", true, false, SDL_SCANCODE_F5, 0, true, {}, {}},
      {"arrows are ignored in game", true, false, SDL_SCANCODE_DOWN, 0, false, {}, {}},
      {"Down repeats in the menu", false, true, SDL_SCANCODE_DOWN, 0, true, {2}, {}},
      {"Up", false, true, SDL_SCANCODE_UP, 0, false, {1}, {}},
      {"Left", false, true, SDL_SCANCODE_LEFT, 0, false, {3}, {}},
      {"Right", false, true, SDL_SCANCODE_RIGHT, 0, false, {4}, {}},
      {"Page Up", false, true, SDL_SCANCODE_PAGEUP, 0, false, {5}, {}},
      {"Page Down", false, true, SDL_SCANCODE_PAGEDOWN, 0, false, {6}, {}},
      {"Home", false, true, SDL_SCANCODE_HOME, 0, false, {7}, {}},
      {"End", false, true, SDL_SCANCODE_END, 0, false, {8}, {}},
      {"Space confirms", false, true, SDL_SCANCODE_SPACE, 0, false, {9}, {}},
      {"Escape", false, true, SDL_SCANCODE_ESCAPE, 0, false, {10}, {}},
      {"Backspace back", false, true, SDL_SCANCODE_BACKSPACE, 0, false, {11}, {}},
      {"Tab toggles", false, true, SDL_SCANCODE_TAB, 0, false, {12}, {}},
      {"Insert marks a favorite", false, true, SDL_SCANCODE_INSERT, 0, false, {13}, {}},
      {"keypad Enter does nothing", false, true, SDL_SCANCODE_KP_ENTER, 0, false, {}, {}},
      {"menu hidden, no game: nothing", false, false, SDL_SCANCODE_DOWN, 0, false, {}, {}},
  };
  // The cases share one fixture, so the recorded lists are cleared and both state flags set before
  // each key. The overlay and keyboard-game flags keep their false defaults throughout.
  for (const Case& c : cases) {
    fake.keys.clear();
    fake.actions.clear();
    fake.running = c.running;
    fake.shown = c.shown;
    MainHandleKeyDown(c.scancode, c.mod, c.repeat);
    EXPECT_EQ(fake.keys, c.keys) << c.what;
    EXPECT_EQ(fake.actions, c.actions) << c.what;
  }
}

TEST_F(MainInputTest, LettersAndDigitsJumpOnlyWhileMenuShown) {
  MainHandleKeyDown(SDL_SCANCODE_M, 0, false);
  MainHandleKeyDown(SDL_SCANCODE_Z, 0, true);  // repeats count in the menu
  MainHandleKeyDown(SDL_SCANCODE_0, 0, false);
  MainHandleKeyDown(SDL_SCANCODE_7, 0, false);
  MainHandleKeyDown(SDL_SCANCODE_KP_3, 0, false);
  MainHandleKeyDown(SDL_SCANCODE_KP_0, 0, false);
  // The digit row and the keypad give the same characters, so 0, 7, keypad 3 and keypad 0 end the
  // string as 0730.
  EXPECT_EQ(std::string(fake.letters.begin(), fake.letters.end()), "MZ0730");
  fake.shown = false;
  fake.running = true;
  MainHandleKeyDown(SDL_SCANCODE_M, 0, false);
  // The count stays at the six letters from above: with the menu hidden and a game running, M must
  // not jump.
  EXPECT_EQ(fake.letters.size(), 6u);
}

TEST_F(MainInputTest, F10TogglesChatOverlayUnlessGameUsesKeyboard) {
  MainHandleKeyDown(SDL_SCANCODE_F10, 0, false);
  EXPECT_EQ(fake.actions, std::vector<int>{kActionToggleChatOverlay});
  fake.actions.clear();
  // fake.running stays false in this test, so the outcome changes only with the keyboard-game flag
  // and the overlay flag.
  fake.uses_keyboard = true;
  MainHandleKeyDown(SDL_SCANCODE_F10, 0, false);
  EXPECT_TRUE(fake.actions.empty()) << "a keyboard game keeps F10 while the overlay is off";
  fake.overlay = true;
  MainHandleKeyDown(SDL_SCANCODE_F10, 0, false);
  EXPECT_EQ(fake.actions, std::vector<int>{kActionToggleChatOverlay}) << "a visible overlay can always be closed";
  fake.actions.clear();
  // The overlay is still visible here, so only the repeat flag can be what stops this key.
  MainHandleKeyDown(SDL_SCANCODE_F10, 0, true);
  EXPECT_TRUE(fake.actions.empty());
}

// ---- Gamepads ------------------------------------------------------------------

TEST_F(MainInputTest, PadDirectionRepeatsAfter300ThenEvery110Ms) {
  SettledPad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_DPAD_DOWN;
  // Taken before the first poll that sees Down, so the offsets in the table count from the press
  // itself.
  const uint32_t t0 = fake.now;
  struct Step {
    uint32_t at;
    size_t keys_after;
  };
  // One press at once, nothing before 300 ms, then one every 110 ms at most
  // once per poll.
  const Step steps[] = {{0, 1},   {100, 1}, {299, 1}, {300, 2}, {350, 2},
                        {409, 2}, {410, 3}, {519, 3}, {520, 4}, {900, 5}};
  // The first repeat comes at 300, and the next ones are due at 410 and 520. By 900 the times 630,
  // 740 and 850 have passed as well, yet that single poll adds one key, not three: missed repeats
  // are not made up.
  for (const Step& s : steps) {
    fake.now = t0 + s.at;
    PollGamepad();
    EXPECT_EQ(fake.keys.size(), s.keys_after) << "at +" << s.at << " ms";
  }
  for (int k : fake.keys) EXPECT_EQ(k, 2);
  fake.pads[0].wButtons = 0;
  fake.now += 10;
  // The release needs a poll of its own; without it, the next poll would still see Down held and
  // no new press. The five keys so far then become six.
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_DPAD_DOWN;
  fake.now += 10;
  PollGamepad();
  EXPECT_EQ(fake.keys.size(), 6u) << "a release and a new press sends at once";
}

TEST_F(MainInputTest, ChangingDirectionSendsAtOnce) {
  SettledPad(XINPUT_GAMEPAD_DPAD_UP);
  PollGamepad();
  // Only 20 ms pass, far less than the 300 ms before a repeat, so the 4 can only come from the
  // change of direction.
  fake.now += 20;
  fake.pads[0].wButtons = XINPUT_GAMEPAD_DPAD_RIGHT;
  PollGamepad();
  EXPECT_EQ(fake.keys, (std::vector<int>{1, 4}));
}

TEST_F(MainInputTest, StickUsesDeadzoneAndStrongestPad) {
  // 20 percent of 32767 is 6553.4, cut to 6553, which is why the values 6553 and 6554 are tested
  // below.
  fake.deadzone = 20;  // threshold 6553
  fake.connected[0] = fake.connected[1] = true;
  // Both pads are seen in this poll, so the 600 ms that follow settle the two of them together.
  PollGamepad();
  fake.now += 600;
  fake.pads[0].sThumbLX = 20000;
  fake.pads[1].sThumbLX = -30000;
  PollGamepad();
  EXPECT_EQ(fake.keys, std::vector<int>{3}) << "-30000 outweighs +20000: left";
  fake.keys.clear();
  // Both sticks are centered and polled once so that the left direction ends and the checks on the
  // other axis start from rest.
  fake.pads[0] = fake.pads[1] = {};
  fake.now += 20;
  PollGamepad();
  // The stick has to go beyond the threshold, not just reach it: 6553 gives nothing and 6554 gives
  // up.
  fake.pads[0].sThumbLY = 6553;  // at the threshold: no direction
  fake.now += 20;
  PollGamepad();
  EXPECT_TRUE(fake.keys.empty());
  fake.pads[0].sThumbLY = 6554;  // y positive is up
  fake.now += 20;
  PollGamepad();
  EXPECT_EQ(fake.keys, std::vector<int>{1});
  fake.keys.clear();
  // The lowest 16-bit value, whose magnitude 32768 does not fit in an int16_t, must still count as
  // fully down. The stick jumps here straight from up, so the new direction is sent without a
  // wait.
  fake.pads[0].sThumbLY = -32768;
  fake.now += 20;
  PollGamepad();
  EXPECT_EQ(fake.keys, std::vector<int>{2});
}

TEST_F(MainInputTest, NewPadButtonsDoNotCountForHalfASecond) {
  fake.connected[0] = true;
  fake.pads[0].wButtons = XINPUT_GAMEPAD_A;
  fake.guide[0] = true;
  PollGamepad();
  // At 499 ms the pad is still inside the ignored half second, and the 2 ms added below take it to
  // 501, just past the end.
  fake.now += 499;
  PollGamepad();
  EXPECT_TRUE(fake.keys.empty()) << "A held while plugging in must not confirm; no guide edge";
  fake.now += 2;
  // Buttons are recorded even while they are ignored. A held button is therefore no new press once
  // the time is up, and A has to be released and pressed again before it sends 9.
  PollGamepad();
  EXPECT_TRUE(fake.keys.empty()) << "the held button was already seen";
  fake.pads[0].wButtons = 0;
  fake.now += 10;
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_A;
  fake.now += 10;
  PollGamepad();
  EXPECT_EQ(fake.keys, std::vector<int>{9});
}

TEST_F(MainInputTest, MenuButtonsInMenu) {
  struct Case {
    uint16_t button;
    int key;
  };
  const Case cases[] = {{XINPUT_GAMEPAD_START, 12}, {XINPUT_GAMEPAD_A, 9}, {XINPUT_GAMEPAD_X, 9},
                        {XINPUT_GAMEPAD_B, 11},     {XINPUT_GAMEPAD_Y, 13}};
  // Settling once is enough for all the cases, because the pad stays connected between them.
  SettledPad();
  for (const Case& c : cases) {
    fake.keys.clear();
    fake.pads[0].wButtons = c.button;
    fake.now += 20;
    PollGamepad();
    // The release is polled too, so the next case's button arrives as a new press and no key from
    // the release slips into its list.
    fake.pads[0].wButtons = 0;
    fake.now += 20;
    PollGamepad();
    EXPECT_EQ(fake.keys, std::vector<int>{c.key}) << "button 0x" << std::hex << c.button;
  }
}

TEST_F(MainInputTest, HotkeySettingsDuringGame) {
  struct Case {
    int mode;
    uint16_t buttons;
    bool guide;
    bool fires;
  };
  // Mode 0 accepts either Start with Back or the guide button, 1 only the pair, 2 only the guide
  // button and 3 both stick clicks. Mode 4 accepts neither trigger, and 7, a value without a
  // meaning of its own here, behaves the same.
  const Case cases[] = {
      {0, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, false, true},
      {0, 0, true, true},
      {1, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, false, true},
      {1, 0, true, false},
      {2, 0, true, true},
      {2, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, false, false},
      {3, XINPUT_GAMEPAD_LEFT_THUMB | XINPUT_GAMEPAD_RIGHT_THUMB, false, true},
      {3, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, false, false},
      {4, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, true, false},
      {7, XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, true, false},
  };
  for (const Case& c : cases) {
    // Forgetting the pad makes SettledPad start from a first sighting in each case, so buttons and
    // guide state of the previous case do not count as already held.
    MainResetPadState();
    fake.keys.clear();
    fake.actions.clear();
    fake.running = true;
    fake.shown = false;
    fake.toggle_mode = c.mode;
    // Released before the pad settles, so that setting it below is a change from up to down and
    // not a button held all along.
    fake.guide[0] = false;
    SettledPad();
    PollGamepad();  // the hidden menu becomes the known state
    fake.pads[0].wButtons = c.buttons;
    fake.guide[0] = c.guide;
    fake.now += 20;
    PollGamepad();
    // A case that fires must send exactly one 12, and one that does not must send no key at all.
    EXPECT_EQ(fake.keys, c.fires ? std::vector<int>{12} : std::vector<int>{})
        << "mode " << c.mode << " buttons 0x" << std::hex << c.buttons << " guide " << c.guide;
    EXPECT_TRUE(fake.actions.empty());
  }
}

TEST_F(MainInputTest, StartStillTogglesInMenuWithHotkeyOff) {
  // Mode 4 turns the hotkey off during a game, as the table above checks, but with the menu shown
  // Start alone still sends 12.
  fake.toggle_mode = 4;
  SettledPad();
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_START;
  fake.now += 20;
  PollGamepad();
  EXPECT_EQ(fake.keys, std::vector<int>{12});
}

TEST_F(MainInputTest, BackWithShouldersSavesAndLoadsInsteadOfHotkey) {
  fake.running = true;
  fake.shown = false;
  SettledPad();
  PollGamepad();
  // Back goes down first and alone, which must do nothing; the shoulder pressed while it is held
  // then triggers the action.
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK;
  fake.now += 20;
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK | XINPUT_GAMEPAD_RIGHT_SHOULDER;
  fake.now += 20;
  PollGamepad();
  // Letting go of the right shoulder while Back stays down shows that Back need not be pressed
  // again between a save and a load.
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK;
  fake.now += 20;
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK | XINPUT_GAMEPAD_LEFT_SHOULDER;
  fake.now += 20;
  PollGamepad();
  // The right shoulder saves and the left one loads, one action for each press.
  EXPECT_EQ(fake.actions, (std::vector<int>{kActionSaveState, kActionLoadState}));
  // Start pressed together with a shoulder: the save wins, the hotkey waits.
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK;
  fake.now += 20;
  PollGamepad();
  fake.pads[0].wButtons = XINPUT_GAMEPAD_BACK | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_RIGHT_SHOULDER;
  fake.now += 20;
  PollGamepad();
  // Toggle mode is the default 0, in which Back with Start alone would send 12. The third action
  // together with an empty key list shows that the shoulder took precedence.
  EXPECT_EQ(fake.actions.size(), 3u);
  EXPECT_TRUE(fake.keys.empty());
}

TEST_F(MainInputTest, ButtonsHeldAcrossMenuSwitchAreNotPresses) {
  SettledPad(XINPUT_GAMEPAD_A);
  fake.shown = false;
  // A is first seen while the menu is hidden and no game runs, so it is recorded as held without
  // sending anything.
  PollGamepad();
  fake.shown = true;  // the menu opens while A is still held
  fake.now += 20;
  PollGamepad();
  EXPECT_TRUE(fake.keys.empty());
}

TEST_F(MainInputTest, UnpluggingAllPadsForgetsTheDirection) {
  // fake.pads[0] keeps Down set while the pad is unplugged, so the button is already held when the
  // pad comes back.
  SettledPad(XINPUT_GAMEPAD_DPAD_DOWN);
  PollGamepad();
  fake.connected[0] = false;
  fake.now += 20;
  // The poll without any pad is what clears the remembered direction. Down is back 40 ms after the
  // first key, well short of the 300 ms repeat, so a second 2 can only be a fresh start.
  PollGamepad();
  fake.connected[0] = true;
  fake.now += 20;
  PollGamepad();
  EXPECT_EQ(fake.keys, (std::vector<int>{2, 2})) << "the direction starts over instead of waiting for a repeat";
}

// ---- Pacing ----------------------------------------------------------------------

TEST_F(MainInputTest, PacingSleepsByPortAndVsync) {
  struct Case {
    bool port;
    int vsync;
    uint32_t ms;
  };
  // A running port gives 30 ms whatever the vsync value. Without one, vsync 0 gives 1 ms and the
  // nonzero values 1 and 2 both give no delay.
  const Case cases[] = {{true, 1, 30}, {true, 0, 30}, {false, 0, 1}, {false, 1, 0}, {false, 2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(MainPacingDelayMs(c.port, c.vsync), c.ms) << "port " << c.port << " vsync " << c.vsync;
  }
}

TEST(MainTicks, GetTickCountFollowsMonotonicClock) {
  uint32_t a = MainMonotonicMs();
  uint32_t b = MainMonotonicMs();
  // Unsigned subtraction stays right when the 32-bit counter wraps: from 0xFFFFFFFF to 4 it gives
  // 5. A clock that stepped back would give a huge difference and fail the check.
  EXPECT_LT(b - a, 1000u);  // differences, never wall time
}

}  // namespace
