// The menu's per-frame step: row formatting and scrolling names at fixed
// clock values, the hidden-systems redraw, idle hiding over a running game,
// the capture of assignments and the mapping wizard with a scripted
// keyboard, and the queued operations of the web administration's table.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "shell/osd.h"
#include "support/test_support.h"
#include "webadmin/web_admin.h"

namespace fs = std::filesystem;

namespace {

// FakeClock takes no arguments, so the time it returns has to live outside the fixture. Time
// stands still until a test writes a new value, through Frame or directly.
std::atomic<uint32_t> g_fake_now{0};
uint32_t FakeClock() { return g_fake_now.load(); }

// Each test starts with the on-screen menu enabled and the clock at 1000. Nothing is drawn until
// the test calls Frame, so a test can set up page, selection and scroll position first and then
// look at the result of a single step.
class MenuRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMenuWorld();
    OsdEnable(1);
    g_fake_now = 1000;
    MenuSetClockForTest(FakeClock);
  }
  void TearDown() override {
    // A ScriptedKeyboard local to the test body is gone by now and has no destructor that hands
    // the state back, so the key shim must leave its array here.
    InputMapSetKeyboardStateForTest(nullptr, 0);
    // The game is stopped before the menu's state is reset, so the next test does not start with a
    // core still running.
    CoreShutdown(false);
    ResetMenuWorld();
    OsdEnable(1);
  }

public:
  // One frame at the given clock value; the title and rows it wrote.
  void Frame(uint32_t now) {
    // The clock is set before MenuRun, so timers in that frame see the new value. Calls a test
    // makes after the frame, such as MenuProcessKey, also run at this time until the clock is
    // written again.
    g_fake_now = now;
    MenuRun();
    MenuGetDrawnTextForTest(&title_, &rows_);
  }

  // Both hold what the last Frame wrote; changing items or selected_idx has no effect on them
  // until the next one.
  std::string title_;
  std::vector<std::string> rows_;
};

// The value comes before the action here, the other way round from TestMenuRow. A spacer has to
// pass action 0 itself, as the default is 1.
MenuItem Row(const std::string& label, const std::string& value = "", int action = 1, bool is_dir = false) {
  return TestMenuRow(label, action, value, false, is_dir);
}

// ---- Rows and names ---------------------------------------------------------------

TEST_F(MenuRunTest, RowsAreFormattedByTheirValue) {
  // Thirteen rows, one for each formatting case. The selected one, "Volume", is short, so no
  // scrolling mixes into the expected texts.
  TestShowPage(3,
           {Row("Video", ">"), Row("Volume", "80"), Row("Folder", "", 1, true), Row(" ", "", 0),
            Row("Plain label"), Row("Label long enough to be cut at twenty-six"),
            Row("Name", "A value far too wide for the row"), Row("Pokémon Ação", "Sí"), Row("a\nb\x0b\x0c\rc\x7f"),
            Row("Atalho Menu (OSD)", "Home/Mode ou Start+Sel"), Row("Slot de Save", "< 0: Vazio >"),
            Row("> Slot 3", "16/12 15:44 (4KB)"), Row("Relatorio de Falhas", "Ativado")},
           1);
  Frame(1000);
  // Row 13 is read below although the page ends at row 12, so the text must have at least one row
  // more than the page.
  ASSERT_GE(rows_.size(), 14u);
  const std::string arrow(1, '\x16');
  EXPECT_EQ(rows_[0], " Video                  " + arrow);
  EXPECT_EQ(rows_[1], " Volume               80");
  EXPECT_EQ(rows_[2], " Folder                 " + arrow) << "a folder row without value gets the arrow";
  EXPECT_EQ(rows_[3], "") << "spacer";
  EXPECT_EQ(rows_[4], " Plain label              ") << "26 columns: the panel shows no more";
  EXPECT_EQ(rows_[5], " Label long enough to be c");
  // "Name" takes 4 of the 22 shared columns, which leaves 18 for the value: 16 characters and the
  // two dots.
  EXPECT_EQ(rows_[6], " Name A value far too ..") << "a long value is cut, the label stays";
  // In UTF-8 the label is 15 bytes long but 12 columns wide once folded. Padding by the byte count
  // would put the value three columns off.
  EXPECT_EQ(rows_[7], " Pokemon Acao         Si") << "folded before it is measured";
  // Each control byte becomes one question mark, so the text keeps its length and the padding
  // still fits.
  EXPECT_EQ(rows_[8], " a?b???c?                 ") << "control bytes never reach the text layer";
  // Label and value share the Part's 22 columns; the label keeps at least
  // its first 12 characters, a value that does not fit ends in "..".
  EXPECT_EQ(rows_[9], " Atalho Menu  Home/Mod..");
  // The 12-character label stays whole and leaves 22 - 12 = 10 columns: 8 characters of the value
  // and the dots.
  EXPECT_EQ(rows_[10], " Slot de Save < 0: Vaz..");
  EXPECT_EQ(rows_[11], " > Slot 3 16/12 15:44 ..") << "the slot number stays";
  // "Ativado" needs 7 columns, so the label gets 15 of its 19 characters, more than the guaranteed
  // 12.
  EXPECT_EQ(rows_[12], " Relatorio de Fa Ativado") << "a short value leaves the label its room";
  EXPECT_EQ(rows_[13], "") << "past the last row";
  EXPECT_EQ(title_, "Quindral");
  for (const std::string& row : rows_) EXPECT_LE(row.size(), 26u) << "|" << row << "|";
}

// The offset is (time since the row was first shown - 2000) / 180, modulo 30 - 13 = 17. It
// therefore runs from 0 to 16, and step 17 is back at the start.
TEST_F(MenuRunTest, LongSelectedNameScrollsAfterTheDelay) {
  setting_name_scroll = 1;  // 2 s
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
  TestShowPage(3, {Row("short"), Row(name)}, 1);
  Frame(5000);
  EXPECT_EQ(rows_[1], " " + name.substr(0, 25)) << "first shown: cut, the wait starts";
  Frame(7000);
  EXPECT_EQ(rows_[1], " " + name.substr(0, 25)) << "exactly the delay: not yet";
  // The wait ended at 7000; 541 ms later three full steps of 180 ms have passed, so the text
  // starts at its fourth character.
  Frame(7000 + 180 * 3 + 1);
  EXPECT_EQ(rows_[1], " " + name.substr(3, 25));
  // The offset runs modulo (length - 13), past the end into 13 blanks.
  Frame(7000 + 180 * 16 + 1);
  EXPECT_EQ(rows_[1], " " + (name + std::string(13, ' ')).substr(16, 25));
  Frame(7000 + 180 * 17 + 1);
  EXPECT_EQ(rows_[1], " " + name.substr(0, 25)) << "wraps to the start";
  EXPECT_EQ(rows_[0], " short                    ") << "rows that are not selected never scroll";

  // The row above becomes long and is selected for one frame. Without a restart, the time since
  // 7000 would give 13001 / 180 = 72 steps, offset 72 mod 17 = 4, and the last check would see the
  // name shifted.
  items[0].label = std::string(30, 's');
  selected_idx = 0;
  Frame(20000);
  selected_idx = 1;
  Frame(20001);
  EXPECT_EQ(rows_[1], " " + name.substr(0, 25)) << "another long row in between restarts the wait";
}

// The first half lets 59 seconds pass with the setting at 0. The second turns scrolling on, with a
// name of exactly 25 characters and a title of exactly 14, the largest that fit.
TEST_F(MenuRunTest, NothingScrollsWithTheSettingOffOrShortNames) {
  setting_name_scroll = 0;
  TestShowPage(5, {Row(std::string(40, 'x'))}, 0);
  current_title = "A title longer than fourteen";
  Frame(1000);
  Frame(60000);
  EXPECT_EQ(rows_[0], " " + std::string(25, 'x'));
  EXPECT_EQ(title_, "A title longer than fourteen");
  setting_name_scroll = 5;
  TestShowPage(5, {Row(std::string(25, 'y'))}, 0);
  current_title = "Exactly14chars";
  Frame(61000);
  Frame(200000);
  EXPECT_EQ(rows_[0], " " + std::string(25, 'y'));
  EXPECT_EQ(title_, "Exactly14chars");
}

// Until the wait is over the title is written whole, all 22 characters. From then on it is a
// window of 14 characters whose offset runs modulo 22 - 7 = 15.
TEST_F(MenuRunTest, LongTitleScrollsFourteenCharacters) {
  setting_name_scroll = 1;
  const std::string title = "Nintendo Entertainment";  // 22 characters
  TestShowPage(1, {Row("game")}, 0);
  current_title = title;
  Frame(1000);
  EXPECT_EQ(title_, title);
  Frame(3000 + 180 * 2 + 5);
  EXPECT_EQ(title_, title.substr(2, 14));
  Frame(3000 + 180 * 15 + 5);  // offset (15 mod 15) = 0
  EXPECT_EQ(title_, title.substr(0, 14));
  // The clock goes back one step here. That works because the offset is computed from the time
  // since the title was first shown, not added up frame by frame. Offset 14 is the last one: 8
  // characters are left and blanks fill the other 6.
  Frame(3000 + 180 * 14 + 5);
  EXPECT_EQ(title_, (title + std::string(7, ' ')).substr(14, 14));
}

TEST_F(MenuRunTest, ScrollTimersSurviveTheClockWrapping) {
  setting_name_scroll = 1;
  std::string label = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // 32
  TestShowPage(3, {Row(label)}, 0);
  Frame(0xFFFFFF00u);
  // The sum is 2721 ms after the first frame but wraps to 2465. Unsigned subtraction still gives
  // 2721, and (2721 - 2000) / 180 = 4 steps; comparing the two clock values directly would take
  // the later one for the earlier.
  const uint32_t later = 0xFFFFFF00u + 2000u + 180u * 4u + 1u;  // wraps past zero
  Frame(later);
  EXPECT_EQ(rows_[0], " " + label.substr(4, 25));
}

TEST_F(MenuRunTest, SelectionAndScrollAreBroughtIntoView) {
  std::vector<MenuItem> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Row("row " + std::to_string(i)));
  TestShowPage(3, rows, 39);
  // A negative scroll position with the selection on the last row: one frame has to correct it so
  // that row 39 ends up on the bottom line.
  scroll_top = -4;
  Frame(1000);
  EXPECT_EQ(scroll_top, 40 - OsdGetSize());
  EXPECT_EQ(rows_.back(), " row 39                   ");
  selected_idx = 77;
  Frame(1001);
  EXPECT_EQ(selected_idx, 39) << "a selection past the rows is clamped every frame";
  selected_idx = 2;
  Frame(1002);
  // The view moves up just far enough to make the selected row the first visible one, instead of
  // going back to the top.
  EXPECT_EQ(scroll_top, 2);
}

TEST_F(MenuRunTest, EmptyPageIsReplacedByTheHomePage) {
  TestShowPage(7, {}, 0);
  Frame(1000);
  EXPECT_EQ(current_state, 0);
  EXPECT_FALSE(items.empty());
}

TEST_F(MenuRunTest, HiddenSystemChangeIsSavedAndRedrawnNextFrame) {
  MenuLoadSettings();
  TestShowPage(21, {Row("a"), Row("b"), Row("c")}, 2);
  // This marks the systems as changed; the next frame does the saving.
  MenuSetSystemVisible(105, false);
  Frame(1000);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("105"), std::string::npos) << "the hidden set was saved";
  EXPECT_EQ(current_state, 21);
  // Had the frame left the flag set, later frames would find it again and repeat the save and the
  // redraw.
  EXPECT_FALSE(MenuTakeSystemsDirtyForTest()) << "the flag was taken";
}

// ---- Idle hiding over a running game -----------------------------------------------

bool StartTestGame() {
  // The paths are relative to the current directory. The test core takes the place of the NES
  // core, and overwriting lets the helper run where a core was already copied.
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), "cores/nes.so", fs::copy_options::overwrite_existing);
  TestWriteFile("roms/NES/game.nes", std::string(16, 'N'));
  // An accepted launch is not yet a running game, so the result depends on the wait as well.
  if (!MenuLaunchGamePath("roms/NES/game.nes")) return false;
  return MenuTestWaitForGameToRun();
}

// The timeout counts from the last menu key, not from the last frame, and acts as soon as 5000 ms
// are reached. The name scroll differs: at exactly its delay it still waits.
TEST_F(MenuRunTest, IdleMenuHidesOverARunningGameOnly) {
  setting_osd_timeout = 1;  // 5 s
  TestShowPage(3, {Row("a"), Row("b")}, 0);
  MenuProcessKey(kMenuKeyDown);  // at 1000
  Frame(20000);
  EXPECT_TRUE(OsdIsEnabled()) << "never while no game runs";

  ASSERT_TRUE(StartTestGame());
  Frame(20001);  // the menu notices the game
  MenuProcessKey(kMenuKeyToggle);
  ASSERT_TRUE(OsdIsEnabled());
  // Written directly, because the key must be stamped with 30000 without a frame running first.
  g_fake_now = 30000;
  MenuProcessKey(kMenuKeyDown);
  Frame(34999);
  EXPECT_TRUE(OsdIsEnabled());
  Frame(35000);
  EXPECT_FALSE(OsdIsEnabled()) << "hidden 5 s after the last menu key";

  // A key while hidden (here Down) still counts as input.
  g_fake_now = 0xFFFFF000u;
  MenuProcessKey(kMenuKeyToggle);
  ASSERT_TRUE(OsdIsEnabled());
  // The counter wraps 4096 ms after the key, so this frame runs at clock value 903 and the next at
  // 904. A comparison of absolute times would go wrong for both.
  Frame(0xFFFFF000u + 4999u);
  EXPECT_TRUE(OsdIsEnabled());
  Frame(0xFFFFF000u + 5000u);  // past the 32-bit wrap
  EXPECT_FALSE(OsdIsEnabled());

  setting_osd_timeout = 0;
  MenuProcessKey(kMenuKeyToggle);
  Frame(1000000);
  EXPECT_TRUE(OsdIsEnabled()) << "setting 0 never hides";
}

TEST_F(MenuRunTest, GameStopBringsTheMenuHome) {
  ASSERT_TRUE(StartTestGame());
  // The menu learns of a started or stopped game in its frame, so one has to run before the keys
  // below act on the in-game menu.
  Frame(1000);
  MenuProcessKey(kMenuKeyToggle);
  ASSERT_TRUE(OsdIsEnabled());
  MenuProcessKey(kMenuKeyBack);  // the in-game menu's back opens the systems list
  EXPECT_EQ(current_state, 17);
  EXPECT_EQ(selected_idx, 0);
  MenuProcessKey(kMenuKeyBack);  // and back from there returns to it
  EXPECT_EQ(current_state, 0);
  // Stops the test before the next line could index past the rows.
  ASSERT_LT(selected_idx, (int)items.size());
  EXPECT_EQ(items[selected_idx].action, 195) << "on its Browse Systems row";
  MenuProcessKey(kMenuKeyBack);
  EXPECT_EQ(current_state, 17);
  MenuProcessKey(kMenuKeyEscape);
  EXPECT_FALSE(OsdIsEnabled()) << "escape over a running game hides the menu";
  // Stopping the core leaves the hidden menu on the systems list; the frame after it sees that the
  // game is gone, goes home and shows the menu again.
  CoreShutdown(false);
  Frame(1001);
  EXPECT_EQ(current_state, 0);
  EXPECT_TRUE(OsdIsEnabled());
  EXPECT_EQ(selected_idx, 0);
}

TEST_F(MenuRunTest, RunningGameGetsItsSystemProfileAndStopRestoresTheGlobalSet) {
  ASSERT_TRUE(StartTestGame());
  const std::string name = CoreGetCoreName();
  ASSERT_FALSE(name.empty());
  const int global_key = InputBindGetKey(0);
  // 'Z' is set just long enough to be saved in the profile, then the global key is put back.
  // Reading 'Z' after the frame therefore proves that the profile was loaded.
  InputBindSetKey(0, 'Z');
  ASSERT_TRUE(InputBindSaveSystemProfile(name.c_str()));
  InputBindSetKey(0, global_key);
  Frame(1000);  // the menu notices the game start
  ASSERT_NE(InputBindActiveProfile(), nullptr);
  EXPECT_EQ(std::string(InputBindActiveProfile()), name);
  EXPECT_EQ(InputBindGetKey(0), 'Z');
  CoreShutdown(false);
  Frame(1001);
  // A null profile means that the global set is in use.
  EXPECT_EQ(InputBindActiveProfile(), nullptr);
  EXPECT_EQ(InputBindGetKey(0), global_key);
}

// ---- Capture and wizard ----------------------------------------------------------------

TEST_F(MenuRunTest, CaptureWaitsForReleaseThenTakesAKey) {
  MenuLoadSettings();
  ScriptedKeyboard kb;
  current_state = 5;
  PopulateControllerSettings();
  // If the capture accepted keys at once, this Return would become the assignment. It stays
  // unarmed until a frame finds no key held.
  kb.Hold(SDL_SCANCODE_RETURN);  // the key that started the capture is still held
  MenuStartCapture(4);
  Frame(1000);
  EXPECT_FALSE(capture_armed);
  EXPECT_EQ(capture_bind, 4);
  kb.ReleaseAll();
  Frame(1016);
  EXPECT_TRUE(capture_armed);
  kb.Hold(SDL_SCANCODE_F12);
  Frame(1032);
  EXPECT_STREQ(CoreGetToast(), "ESSA TECLA E RESERVADA PARA O MENU");
  EXPECT_EQ(capture_bind, 4) << "a reserved key keeps the capture running";
  kb.ReleaseAll();
  Frame(1048);
  kb.Hold(SDL_SCANCODE_K);
  Frame(1064);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_EQ(InputBindGetKey(4), 'K');
  EXPECT_EQ(setting_pad_device.load(), 1);
  // 'K' is 75 in ASCII, the form in which keys are stored. The newline in the search text keeps a
  // longer number beginning with 75 from matching.
  const std::string key = std::string(InputBindConfigKey(4)) + "=75\n";
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find(key), std::string::npos) << "assignment saved";
}

TEST_F(MenuRunTest, OnlyEscapeAndBackActDuringACapture) {
  ScriptedKeyboard kb;
  current_state = 5;
  PopulateControllerSettings();
  MenuStartCapture(2);
  const int page = current_state;
  for (MenuKey k : {kMenuKeyDown, kMenuKeyConfirm, kMenuKeyToggle, kMenuKeyFavorite}) MenuProcessKey(k);
  // Letter jumps do not go through MenuProcessKey, so they need a check of their own during a
  // capture.
  MenuJumpToLetter('V');
  EXPECT_EQ(capture_bind, 2);
  EXPECT_EQ(current_state, page);
  EXPECT_TRUE(OsdIsEnabled());
  MenuProcessKey(kMenuKeyBack);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_EQ(current_state, page) << "back only cancels the capture";
  EXPECT_STREQ(CoreGetToast(), "CONFIGURACAO CANCELADA");

  // An Escape key held on the keyboard cancels an armed capture too.
  MenuStartCapture(2);
  // The scripted keyboard holds nothing, so this one frame arms the capture.
  Frame(1000);
  ASSERT_TRUE(capture_armed);
  kb.Hold(SDL_SCANCODE_ESCAPE);
  // The toast is cleared because the first half left the same message; otherwise the last check
  // could pass without a second cancel.
  CoreSetToast("", 0);
  Frame(1016);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_STREQ(CoreGetToast(), "CONFIGURACAO CANCELADA");
}

// The controller page with the wizard started; each step lets every key go
// (arming), then holds the next key of the script, one frame each.
class WizardScript {
 public:
  // The member kb_ is built before this body runs, so the wizard starts with a scripted keyboard
  // that holds no key. The test's Frame does the stepping, which is why it is public.
  explicit WizardScript(MenuRunTest* test) : test_(test) {
    MenuLoadSettings();
    current_state = 5;
    PopulateControllerSettings();
    MenuStartWizard();
  }
  // Two frames per assignment: the first, with no key held, arms the capture, and the second takes
  // the key. Holding the next key without the release in between would leave the capture unarmed.
  void Step(SDL_Scancode key) {
    kb_.ReleaseAll();
    test_->Frame(now_ += 16);
    // Read between the two frames, since the second one accepts the key and moves the wizard on.
    armed_ = capture_armed;
    kb_.Hold(key);
    test_->Frame(now_ += 16);
  }
  bool armed_ = false;

 private:
  MenuRunTest* test_;
  ScriptedKeyboard kb_;
  uint32_t now_ = 1000;
};

TEST_F(MenuRunTest, KeyboardWizardMapsAllTwentyFourAssignments) {
  WizardScript wizard(this);
  for (int step = 0; step < 24; ++step) {
    // The letter scancodes follow one another, so steps 0 to 23 press A to X, a different key for
    // each assignment.
    wizard.Step((SDL_Scancode)(SDL_SCANCODE_A + step));
    ASSERT_TRUE(wizard.armed_) << step;
    // After the last key there is no next assignment to announce. Before that, the message counts
    // from one: once step 0 is done it reads [2/24] with the label of assignment 1.
    if (step < 23) {
      EXPECT_EQ(wizard_step, step + 1);
      EXPECT_EQ(capture_bind, step + 1);
      char expected[64];
      snprintf(expected, sizeof expected, "[%d/24] PRESSIONE: %s", step + 2, InputBindLabel(step + 1));
      EXPECT_STREQ(CoreGetToast(), expected);
    }
  }
  EXPECT_FALSE(wizard_active);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_STREQ(CoreGetToast(), "TECLADO MAPEADO COM SUCESSO!");
  for (int i = 0; i < 24; ++i) EXPECT_EQ(InputBindGetKey(i), 'A' + i) << i;
  // Assignment 23 got 'X', which is 88.
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find(std::string(InputBindConfigKey(23)) + "=88\n"),
            std::string::npos);
}

TEST_F(MenuRunTest, CancelledWizardKeepsAndSavesWhatItAccepted) {
  WizardScript wizard(this);
  for (int step = 0; step < 3; ++step) wizard.Step((SDL_Scancode)(SDL_SCANCODE_Q + step));
  // Three keys, Q, R and S, are accepted and the fourth assignment is waiting when Escape arrives.
  ASSERT_EQ(wizard_step, 3);
  MenuProcessKey(kMenuKeyEscape);
  EXPECT_FALSE(wizard_active);
  EXPECT_EQ(capture_bind, -1);
  // No frame runs between the Escape and this read, so the accepted keys must be in the file by
  // the time MenuProcessKey returns.
  const std::string file = TestReadFile("Config/quindral.cfg");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(InputBindGetKey(i), 'Q' + i);
    EXPECT_NE(file.find(std::string(InputBindConfigKey(i)) + "=" + std::to_string('Q' + i) + "\n"), std::string::npos)
        << i;
  }
}

// ---- Start-up -----------------------------------------------------------------------

TEST_F(MenuRunTest, StartUpReadsALegacySettingsFileAndShowsTheSystemsList) {
  // The settings are written under the old file name alone, so the values checked below can come
  // from nowhere else.
  TestWriteFile("Config/tavoline_mix.cfg", "# old\nlanguage=1\naspect=2\n");
  TestWriteFile("Config/favorites.txt", "# Quindral - Favorites\nroms/NES/a.nes\n");
  MenuInit();
  EXPECT_EQ(MenuGetLanguage(), 1);
  EXPECT_EQ(MenuGetAspectMode(), 2);
  const std::string written = TestReadFile("Config/quindral.cfg");
  EXPECT_NE(written.find("aspect=2\n"), std::string::npos) << "migrated under the current name";
  EXPECT_TRUE(fs::exists("Config/tavoline_mix.cfg")) << "the legacy file stays";
  // The heading line starting with # is skipped and does not turn into a favorite.
  EXPECT_EQ(MenuGetFavorites(), std::vector<std::string>{"roms/NES/a.nes"});
  EXPECT_EQ(current_state, 0);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(current_title, "Quindral");
  Frame(1000);
  EXPECT_EQ(title_, "Quindral");
  EXPECT_EQ(rows_[0], " Favorites              \x16");
}

// ---- The web administration's operations ---------------------------------------------

WebAdminHooks Hooks() {
  // Starting from zeroed entries leaves a null wherever MenuFillWebAdminHooks sets nothing, which
  // is what the next test looks for.
  WebAdminHooks h{};
  MenuFillWebAdminHooks(&h);
  return h;
}

TEST_F(MenuRunTest, AllFortyOneOperationsAreFilled) {
  const WebAdminHooks h = Hooks();
  // Walks the table as a run of pointers, so this relies on its entries being pointers and nothing
  // else, kWebAdminHookCount of them.
  void* const* slots = reinterpret_cast<void* const*>(&h);
  for (int i = 0; i < kWebAdminHookCount; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(MenuRunTest, TasksFromAnotherThreadRunInOrderOnTheNextFrame) {
  std::vector<int> ran;
  std::thread producer([&] {
    // Each task holds its own copy of i but shares the vector. The vector needs no lock: the
    // producer only queues, and the tasks run later on the thread that calls Frame.
    for (int i = 0; i < 100; ++i) MenuEnqueueTask([&ran, i] { ran.push_back(i); });
  });
  producer.join();
  EXPECT_TRUE(ran.empty()) << "nothing runs before the frame";
  Frame(1000);
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);

  // A task queued by a running task waits for the next frame.
  ran.clear();
  // If a frame kept going until the queue was empty, a task that queues itself again would never
  // let it end. Here the inner task is left for the frame at 1002.
  MenuEnqueueTask([&ran] {
    ran.push_back(1);
    MenuEnqueueTask([&ran] { ran.push_back(2); });
  });
  Frame(1001);
  EXPECT_EQ(ran, std::vector<int>{1});
  Frame(1002);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(MenuRunTest, ConcurrentProducersAndTheMainThreadShareTheQueue) {
  std::atomic<int> count{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 3; ++t) {
    producers.emplace_back([&] {
      // 3 x 80 stays below the queue's bound even if no frame ran between.
      for (int i = 0; i < 80; ++i) EXPECT_TRUE(MenuEnqueueTask([&count] { count.fetch_add(1); }));
    });
  }
  // Frames run while the producers queue, as the main loop runs while the
  // web administration queues.
  uint32_t now = 1000;
  // The upper limit ends the loop if a task gets lost, so the test fails on the count instead of
  // hanging.
  for (int i = 0; i < 200000 && count.load() < 240; ++i) Frame(++now);
  for (std::thread& p : producers) p.join();
  // A task may have been queued after the loop's last frame; with the producers joined, one more
  // frame takes what is left.
  Frame(++now);
  EXPECT_EQ(count.load(), 240);
}

TEST_F(MenuRunTest, FullQueueRefusesAndLogs) {
  int ran = 0;
  // 256 tasks are the queue's bound. The refused 257th is dropped, not held back: the count after
  // the frame is 256.
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(MenuEnqueueTask([&ran] { ++ran; }));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MenuEnqueueTask([&ran] { ++ran; }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[WARN] [MENU] fila de tarefas cheia"), std::string::npos);
  Frame(1000);
  EXPECT_EQ(ran, 256);
  EXPECT_TRUE(MenuEnqueueTask([] {})) << "room again after the frame";
}

// Setters and the save go through the same queue, so the save stores the values set before it.
// Out-of-range values are brought to the nearest limit: filter 12 to 9, aspect 5 to 2, vsync 7 to
// 1, and negative ones to 0.
TEST_F(MenuRunTest, QueuedSettersClampAndSaveInOrder) {
  MenuLoadSettings();
  const WebAdminHooks h = Hooks();
  h.set_filter(12);
  h.set_aspect(5);
  h.set_vsync(7);
  h.set_volume(30);
  h.set_mute(true);
  h.save_settings();
  EXPECT_EQ(MenuGetFilterMode(), 0) << "queued: nothing changes before the frame";
  Frame(1000);
  EXPECT_EQ(h.get_filter(), 9);
  EXPECT_EQ(h.get_aspect(), 2);
  EXPECT_EQ(h.get_vsync(), 1);
  EXPECT_EQ(h.get_volume(), 30);
  EXPECT_TRUE(h.get_mute());
  const std::string file = TestReadFile("Config/quindral.cfg");
  EXPECT_NE(file.find("filter=9\n"), std::string::npos);
  EXPECT_NE(file.find("volume=30\n"), std::string::npos) << "the save queued after the volume stores it";
  EXPECT_NE(file.find("mute=1\n"), std::string::npos);
  h.set_filter(-1);
  h.set_aspect(-3);
  h.set_vsync(-1);
  Frame(1001);
  EXPECT_EQ(h.get_filter(), 0);
  EXPECT_EQ(h.get_aspect(), 0);
  EXPECT_EQ(h.get_vsync(), 0);
}

TEST_F(MenuRunTest, QueuedKeyActsLikeAKeyboardKey) {
  MenuLoadSettings();
  // Action 301 makes this the aspect row, where Right moves from mode 0 to mode 1. The new value
  // reaches the file without a queued save.
  TestShowPage(3, {Row("Aspect", "", 301)}, 0);
  const WebAdminHooks h = Hooks();
  h.send_menu_key(kMenuKeyRight);
  EXPECT_EQ(MenuGetAspectMode(), 0);
  Frame(1000);
  EXPECT_EQ(MenuGetAspectMode(), 1);
  EXPECT_NE(TestReadFile("Config/quindral.cfg").find("aspect=1\n"), std::string::npos);
}

TEST_F(MenuRunTest, LaunchOperationAcceptsOnlyGamesOfTheGameFoldersAndTheLists) {
  fs::create_directories("roms/NES");
  fs::create_directories("outside");
  TestWriteFile("outside/real.nes", "x");
  // The link lies under roms but its target does not. It counts as allowed, since the path is
  // judged as written and not by where it leads. The target is absolute because a relative one
  // would be resolved from roms/NES.
  fs::create_symlink(fs::absolute("outside/real.nes"), "roms/NES/linked.nes");
  // These two paths lie outside the game folders and are accepted because they stand in the recent
  // games and in the favorites.
  MenuAddRecent("/media/usb/elsewhere/started.nes");
  MenuToggleFavorite("/media/usb/fav.nes");
  const std::string cwd = fs::current_path().string();

  struct Case {
    std::string path;
    bool allowed;
  };
  // Dots are resolved before the folder is compared: "./roms/NES/../NES/game.nes" becomes
  // "roms/NES/game.nes" and passes, while "roms/NES/../../../x.nes" becomes "../x.nes" and is
  // refused. The folder must match as a whole name, hence "romsx", and something must follow it,
  // hence "roms/". A control character refuses a path even inside a game folder. The files need
  // not exist.
  const std::vector<Case> cases = {
      {"roms/NES/game.nes", true},
      {"roms/NES/linked.nes", true},
      {"app/roms/SNES/x.sfc", true},
      {"ports/doom/doom.x86_64", true},
      {"app/ports/a/b", true},
      {"./roms/NES/../NES/game.nes", true},
      {cwd + "/roms/NES/game.nes", true},
      {"/media/usb/elsewhere/started.nes", true},
      {"/media/usb/fav.nes", true},
      {"", false},
      {"roms", false},
      {"roms/", false},
      {"app/roms", false},
      {"../roms/NES/game.nes", false},
      {"roms/../../etc/passwd", false},
      {"roms/../Config/quindral.cfg", false},
      {"roms/NES/../../../x.nes", false},
      {"app/../roms/../../x", false},
      {"/etc/passwd", false},
      {"/tmp/roms/NES/game.nes", false},
      {cwd + "/Config/quindral.cfg", false},
      {cwd + "/../roms/x.nes", false},
      {"romsx/NES/game.nes", false},
      {"Config/quindral.cfg", false},
      {"roms/NES/a\nb.nes", false},
      {"roms/NES/a\rb.nes", false},
      {std::string("roms/NES/\x1b[2J.nes"), false},
      {std::string("roms/NES/del\x7f.nes"), false},
      {"/media/usb/elsewhere/started.nes\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MenuIsLaunchPathAllowed(c.path), c.allowed) << "[" << c.path << "]";

  const WebAdminHooks h = Hooks();
  testing::internal::CaptureStdout();
  // The path is checked in the call itself, so the refusal comes back without a frame. In the log
  // the escape byte is replaced by a question mark, which keeps terminal sequences out of the
  // output.
  EXPECT_FALSE(h.launch_game("roms/../../etc/\x1b[2Jpasswd"));
  const std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("caminho recusado para iniciar: roms/../../etc/?[2Jpasswd"), std::string::npos) << logged;
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), "cores/nes.so", fs::copy_options::overwrite_existing);
  const uint32_t requests = CoreLoadRequestNumber();
  // True means accepted and queued; the request number changes when the task runs.
  EXPECT_TRUE(h.launch_game("roms/NES/linked.nes"));
  int ran = 0;
  MenuEnqueueTask([&ran] { ++ran; });
  EXPECT_EQ(CoreLoadRequestNumber(), requests) << "queued, not run yet";
  Frame(1000);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(CoreLoadRequestNumber(), requests + 1) << "the launch ran on the frame";
  // The frame only starts the load, so the test waits for it before looking at the core.
  ASSERT_TRUE(MenuTestWaitForLoadToEnd());
  ASSERT_TRUE(CoreIsRunning());
  // The recent games are updated when a frame notices the running game. It goes to the front,
  // ahead of the entry added at the start of the test.
  Frame(1001);
  EXPECT_EQ(MenuGetRecent().front(), "roms/NES/linked.nes") << "the running game entered the recent games";
}

}  // namespace
