// The settings and game pages: video and wallpapers, audio and voice, the
// shader list, controller, core options, save states, restore defaults and
// the cores list. Rows in both languages, every stored setting a key changes
// written at once and read back after a restart, the wizard, slot dates and
// the restore that leaves the defaults on disk.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_private.h"
#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "shell/osd.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Relative to the working directory, as are "cores", "roms" and "Wallpapers" below: fixture files
// and the menu's own file meet only while the process stands in one folder.
const char* const kSettingsFile = "Config/quindral.cfg";

// The menu keeps its state in globals (the setting_* values, items, current_state, selected_idx),
// so every test here starts and ends with a reset; without it a value changed by one test would
// show up as a wrong default in the next one run in the same process.
class SettingsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMenuWorld();
    OsdEnable(1);
  }
  void TearDown() override {
    // Undo what single tests install: the scripted keyboard state, a game started by RunTestGame
    // and the button names handed over through CB_Environment. The menu is reset after that, once
    // no game is running.
    InputMapSetKeyboardStateForTest(nullptr, 0);
    CoreShutdown(false);
    CoreClearInputDescriptors();
    ResetMenuWorld();
    OsdEnable(1);
  }
};

// One expected row with its text in both languages. The action number is the row's identity for
// the lookups below; blank rows, questions and plain information rows share action 0, so those can
// only be reached by position.
struct RowCase {
  std::string label_pt;
  std::string label_en;
  std::string value_pt;
  std::string value_en;
  int action;
};

// Builds the page in each language and compares every row with the table.
void ExpectRows(int page, void (*populate)(), const std::vector<RowCase>& rows, const char* title_pt,
                const char* title_en) {
  // Language 0 is Portuguese and 1 is English. The page is built anew in each pass, because rows
  // hold finished text: changing the setting alone would not change items.
  for (int language : {0, 1}) {
    setting_language.store(language);
    current_state = page;
    populate();
    SCOPED_TRACE("page " + std::to_string(page) + (language ? " in English" : " in Portuguese"));
    EXPECT_EQ(current_title, language ? title_en : title_pt);
    // The loop below indexes items by the table's size, so a page that is too short has to stop
    // here. The ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_EQ(items.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(items[i].label, language ? rows[i].label_en : rows[i].label_pt) << "row " << i;
      EXPECT_EQ(items[i].value, language ? rows[i].value_en : rows[i].value_pt) << "row " << i;
      EXPECT_EQ(items[i].action, rows[i].action) << "row " << i;
    }
  }
  // Callers go on in Portuguese, but items still holds the rows of the English pass. A caller that
  // wants to read a value in Portuguese has to populate the page again first.
  setting_language.store(0);
}

int RowOfAction(int action) { return TestRowOfAction(action); }
const MenuItem& Row(int action) { return TestRowByAction(action); }

// Opens a page as its parent row does and puts the cursor on a row.
void Show(int page, void (*populate)(), int action) {
  // The page number and the populate function have to belong together: the function fills items,
  // while current_state tells MenuProcessKey which page the next key is for.
  current_state = page;
  selected_idx = 0;
  populate();
  // Looked up after populate, since the position depends on which optional rows the page has.
  // RowOfAction gives -1 for a row that is not there, and the check below reports that instead of
  // sending keys to a wrong row.
  selected_idx = RowOfAction(action);
  ASSERT_GE(selected_idx, 0) << "no row " << action << " on page " << page;
}

// Polls every 10 ms and adds up the sleeps, not the clock, so on a loaded machine the real limit
// is longer than ms. The condition is asked once more at the end, which means it has to stay true
// once it is. It is a plain function pointer: only lambdas without captures fit.
bool WaitFor(bool (*done)(), int ms = 30000) {
  for (int waited = 0; waited < ms && !done(); waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Starts a game on the test core under the name the menu expects for a system, such as
// "cores/nes.so". The game file is just 64 bytes of 'G', enough for that core. On failure the
// ASSERTs leave this helper, not the test that called it.
void RunTestGame(const char* core, const std::string& game) {
  fs::create_directories("cores");
  fs::copy_file(TestCorePath(), std::string("cores/") + core + ".so", fs::copy_options::overwrite_existing);
  TestWriteFile(game, std::string(64, 'G'));
  // The core is asked for as ".dll" although the file copied above ends in ".so", so this passes
  // only while the loader maps the one name to the other. The request returns before the game
  // runs, hence the wait that follows.
  ASSERT_TRUE(CoreRequestLoad(game.c_str(), (std::string("cores/") + core + ".dll").c_str()));
  ASSERT_TRUE(MenuTestWaitForGameToRun()) << core;
}

std::string DisplayRate(bool english) {
  char text[64];
  snprintf(text, sizeof text, "%.2fHz (%s)", CoreGetDisplayFps(), english ? "no divisor" : "sem divisor");
  return text;
}

// ---- Rows in both languages ------------------------------------------------------

TEST_F(SettingsPagesTest, VideoPageRows) {
  // The page right after a reset. The rows stand in display order, which is not the order of their
  // action numbers (309 and 312 come before 308 and 307), and there is no row 310 as long as the
  // Gopher64 file is absent.
  const std::vector<RowCase> rows = {
      {"Proporcao", "Aspect Ratio", "Original", "Original", 301},
      {"Shader CRT", "CRT Shader", "Desligado (Raw)", "Off (Raw)", 302},
      {"Papel Parede", "Wallpaper", "Ruido Estatico", "Static Noise", 303},
      {"Modo de Tela", "Display", "Janela", "Windowed", 304},
      {"Cor do OSD", "OSD Color", "Vermelho", "Red", 305},
      {"Driver Video", "Video Driver", "Auto (GPU 3D)", "Auto (GPU 3D)", 306},
      {"Core do N64", "N64 Core", "ParaLLEl N64", "ParaLLEl N64", 309},
      {"Ocultar Menu", "Hide Menu", "Nunca", "Never", 312},
      {"V-Sync", "V-Sync", "Ativado", "Enabled", 308},
      {"Sincronizacao", "Display Sync", "Sinc. Monitor", "Sync to Display", 307},
      {"Monitor", "Display", DisplayRate(false), DisplayRate(true), 0},
      {"Rolagem Nome", "Name Scroll", "5s", "5s", 313},
  };
  ExpectRows(3, PopulateVideoSettings, rows, "Video", "Video");

  // Other values of each row, and the upscale row once Gopher64 is there.
  TestWriteFile("cores/n64_gopher.so", "x");
  // Set directly, without keys, because only the texts are checked here. The numbers are stored
  // ids and not always list positions: filter 3 is "Curved CRT 3D", the last shader in the list,
  // and driver 4 is the second of two drivers.
  setting_aspect = 2;
  setting_filter = 3;
  setting_wallpaper = 0;
  setting_fullscreen = 1;
  setting_theme = 5;
  setting_driver = 4;
  setting_n64_core = 2;
  setting_n64_upscale = 2;
  setting_osd_timeout = 5;
  setting_vsync = 0;
  setting_sync = 0;
  setting_name_scroll = 0;
  char rate[32];
  snprintf(rate, sizeof rate, "%.2f Hz", CoreGetDisplayFps());
  const std::vector<RowCase> changed = {
      {"Proporcao", "Aspect Ratio", "16:9", "16:9", 301},
      {"Shader CRT", "CRT Shader", "Tubo Curvado 3D", "Curved CRT 3D", 302},
      {"Papel Parede", "Wallpaper", "Nenhum", "None", 303},
      {"Modo de Tela", "Display", "Tela Cheia", "Fullscreen", 304},
      {"Cor do OSD", "OSD Color", "Escuro", "Dark", 305},
      {"Driver Video", "Video Driver", "Software (CPU)", "Software (CPU)", 306},
      {"Core do N64", "N64 Core", "Gopher64", "Gopher64", 309},
      {"Upscale Horiz", "Horiz Upscale", "4x (1280)", "4x (1280)", 310},
      {"Ocultar Menu", "Hide Menu", "60s", "60s", 312},
      {"V-Sync", "V-Sync", "Desativado", "Disabled", 308},
      {"Sincronizacao", "Display Sync", "Nativo (Jogo)", "Native (Game)", 307},
      {"Monitor", "Display", rate, rate, 0},
      {"Rolagem Nome", "Name Scroll", "Desativado", "Disabled", 313},
  };
  ExpectRows(3, PopulateVideoSettings, changed, "Video", "Video");
}

TEST_F(SettingsPagesTest, AudioPageRows) {
  // Both blank rows count in the table, so adding or removing a separator on the page changes the
  // expected size as well.
  const std::vector<RowCase> rows = {
      {"Mudo", "Mute", "Desligado", "Off", 401},
      {"Latencia", "Latency", "128 ms", "128 ms", 402},
      {"Volume", "Volume", "100%", "100%", 403},
      {" ", " ", "", "", 0},
      {"Chat de Voz", "Voice Chat", "Desligado", "Off", 930},
      {"Microfone", "Microphone", "Ativo", "Active", 931},
      {"Reducao Ruido", "Noise Filter", "Forte", "Strong", 932},
      {"Corte de Som", "Silence Gate", "Ligado", "On", 933},
      {"Sensib. do Corte", "Gate Sens.", "Media", "Medium", 934},
      {"Cancelar Eco", "Echo Cancel", "Ligado", "On", 935},
      {"Ganho Auto", "Auto Gain", "Ligado", "On", 936},
      {" ", " ", "", "", 0},
      {"Voltar", "Back", "<", "<", 999},
  };
  ExpectRows(4, PopulateAudioSettings, rows, "Audio & Voz", "Audio & Voice");
  EXPECT_EQ(selected_idx, 0);
}

TEST_F(SettingsPagesTest, ShaderPageRowsMarkTheCurrentFilter) {
  // Filter ids do not follow the order of the list: id 3 belongs to action 659 in row 9, id 5 to
  // action 656 and id 1 to action 654. The mark "* " is as wide as the two blanks of the other
  // rows, so the names stay aligned.
  setting_filter = 3;
  const std::vector<RowCase> rows = {
      {"  Desligado (Raw)", "  Off (Raw)", "Pixel Puro", "Pixel Raw", 650},
      {"  Scanlines Leve", "  Scanlines Light", "Scanlines", "Scanlines", 651},
      {"  CRT Suave (TV)", "  Soft CRT (TV)", "TV Tubo", "CRT TV", 652},
      {"  PVM Pro 600TVL", "  PVM Pro 600TVL", "PVM 600TVL", "PVM 600TVL", 653},
      {"  Sony Trinitron", "  Sony Trinitron", "Trinitron", "Trinitron", 654},
      {"  Arcade Shadow", "  Arcade Shadow", "Shadow Mask", "Shadow Mask", 655},
      {"  Scanlines 50%", "  Scanlines 50%", "Grade 50%", "50% Grid", 656},
      {"  NTSC Composto", "  NTSC Composite", "NTSC Composto", "Composite", 657},
      {"  Matriz LCD", "  LCD Matrix", "Matriz LCD", "LCD Matrix", 658},
      {"* Tubo Curvado 3D", "* Curved CRT 3D", "Tubo Curvo", "Curved CRT", 659},
      {" ", " ", "", "", 0},
      {"Voltar", "Back", "<", "<", 699},
  };
  ExpectRows(13, PopulateShaderList, rows, "Shaders CRT", "CRT Shaders");
  EXPECT_EQ(selected_idx, 9) << "the cursor starts on the current filter";

  // A filter that is no table id marks nothing; the cursor starts on top.
  setting_filter = 11;
  PopulateShaderList();
  EXPECT_EQ(selected_idx, 0);
  for (const MenuItem& row : items) EXPECT_NE(row.label.substr(0, 2), "* ") << row.label;
  // The same unknown filter seen from the video page: its row falls back to the text of "Off". The
  // Portuguese text is expected because ExpectRows has put the language back.
  current_state = 3;
  PopulateVideoSettings();
  EXPECT_EQ(Row(302).value, "Desligado (Raw)");
}

TEST_F(SettingsPagesTest, ControllerPageRowsWithoutAGame) {
  // A game that has ended left its core's button names behind: without a
  // running game the page names the bindings itself.
  static const retro_input_descriptor kEndedCoresNames[] = {
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "D-Pad Up"}, {0, 0, 0, 0, nullptr}};
  // The libretro environment callback takes a plain void* for each command, so the const is cast
  // away. The list ends at the entry whose description is null.
  CB_Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, (void*)kEndedCoresNames);
  setting_pad_device = 1;
  std::vector<RowCase> rows = {
      {"Gamepads", "Gamepads", "Nenhum", "None", 0},
      {"Dispositivo", "Device", "Teclado", "Keyboard", 500},
      {"Preset Botoes", "Button Preset", "Nintendo (Posicao)", "Nintendo (Position)", 530},
      {"Deadzone", "Deadzone", "10%", "10%", 508},
      {"Controle como Mouse", "Pad as Mouse", "Desligado", "Off", 541},
      {"Atalho Menu (OSD)", "Menu Hotkey (OSD)", "Home/Mode ou Start+Sel", "Home/Mode or Start+Sel", 542},
      {"Mapear Tudo (Passo a Passo)", "Map All (Step by Step)", ">", ">", 798},
  };
  // One row per binding, with action 700 + j for binding j. The same label is expected in both
  // languages, so InputBindLabel has to give a text that does not depend on the language. The
  // names come from the current bindings, not from a fixed list.
  for (int j = 0; j < kInputBindCount; ++j) {
    rows.push_back({InputBindLabel(j), InputBindLabel(j), InputBindKeyName(j), InputBindKeyName(j), 700 + j});
  }
  rows.push_back({"Restaurar", "Restore", "Padrao", "Default", 799});
  ExpectRows(5, PopulateControllerSettings, rows, "Controles", "Controller");
  // Row 0 only tells which gamepads are connected, so the cursor starts one row below it.
  EXPECT_EQ(selected_idx, 1) << "the device row is selected first";

  // The gamepad device names pad values; sticks without one read "Stick".
  setting_pad_device = 0;
  PopulateControllerSettings();
  EXPECT_EQ(Row(700).value, InputBindPadName(0));
  // Only bindings from 16 on that have no pad value are checked; one that has a value shows that
  // value's name instead and is passed over.
  for (int j = 16; j < kInputBindCount; ++j) {
    if (InputBindGetPad(j) == 0) EXPECT_EQ(Row(700 + j).value, "Stick");
  }
  // Opening the page without any pad switches to the keyboard.
  ControllerPageOnEnter();
  EXPECT_EQ(setting_pad_device.load(), 1);
}

// The profile rows exist only while a game runs, which is why the table of the test above has
// neither 796 nor 797. Saving a profile adds the delete row and deleting the profile takes it away
// again.
TEST_F(SettingsPagesTest, ControllerPageProfileRowsWhileAGameRuns) {
  RunTestGame("nes", "roms/NES/game.nes");
  current_state = 5;
  PopulateControllerSettings();
  EXPECT_EQ(Row(796).label, "Salvar p/ Sistema");
  // The row telling which bindings apply has no lookup of its own here; it is found as the one
  // directly above the save row. A row inserted between the two would break this check and the one
  // after saving.
  EXPECT_EQ(items[RowOfAction(796) - 1].value, "Padrao Global");
  EXPECT_EQ(RowOfAction(797), -1) << "no profile to delete yet";
  selected_idx = RowOfAction(796);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_STREQ(CoreGetToast(), "PERFIL SALVO PARA O SISTEMA");
  EXPECT_EQ(items[RowOfAction(796) - 1].value, "Personalizado");
  ASSERT_NE(RowOfAction(797), -1);
  selected_idx = RowOfAction(797);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_STREQ(CoreGetToast(), "PERFIL REMOVIDO");
  EXPECT_EQ(RowOfAction(797), -1);
  // The delete row under the cursor has just vanished, so the cursor cannot stay where it was; it
  // moves to the button preset row.
  EXPECT_EQ(items[selected_idx].action, 530);
}

TEST_F(SettingsPagesTest, CoreOptionsPageWithoutOptionsAndSaveStatesWithoutAGame) {
  ExpectRows(9, PopulateCoreOptionsSettings,
             {{"Sem opcoes para este core", "No options for this core", "", "", 0},
              {" ", " ", "", "", 0},
              {"Voltar", "Back", "", "", 898}},
             "Opcoes Core", "Core Options");
  // After a reset slot 0 is the selected one and carries the "> " mark. Slot s has action 850 + s,
  // so the ten slots use 850 to 859 and Back has 899. Without a game every slot reads as empty.
  std::vector<RowCase> slots;
  for (int s = 0; s < 10; ++s) {
    const std::string label = (s == 0 ? "> Slot " : "  Slot ") + std::to_string(s);
    slots.push_back({label, label, "Vazio", "Empty", 850 + s});
  }
  slots.push_back({" ", " ", "", "", 0});
  slots.push_back({"Voltar", "Back", "<", "<", 899});
  ExpectRows(12, PopulateSaveStates, slots, "Save States", "Save States");
}

TEST_F(SettingsPagesTest, RestorePageRowsAndCursor) {
  ExpectRows(10, PopulateResetConfirm,
             {{"Restaurar Padroes?", "Restore Defaults?", "", "", 0},
              {" ", " ", "", "", 0},
              {"Cancelar", "Cancel", ">", ">", 211},
              {"Confirmar Restauracao", "Confirm Restore", "", "", 212}},
             "Restaurar", "Restore");
  // The cursor starts on Cancel, so pressing Confirm twice from the settings page does not restore
  // anything.
  EXPECT_EQ(selected_idx, 2);
  MenuProcessKey(kMenuKeyDown);
  EXPECT_EQ(selected_idx, 3);
  MenuProcessKey(kMenuKeyDown);
  // Down from row 3 wraps past the end; rows 0 and 1 cannot be selected, so the cursor lands on
  // row 2 again.
  EXPECT_EQ(selected_idx, 2) << "the question and the blank row are passed over";
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 2);
  // Back on the settings page the cursor stands on the row that opened this one, not on the first
  // row.
  EXPECT_EQ(items[selected_idx].action, 210);
}

TEST_F(SettingsPagesTest, CoresPageListsInstalledCoresAsPresent) {
  const char* const nestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
  const char* const gambatte = "/usr/lib/x86_64-linux-gnu/libretro/gambatte_libretro.so";
  fs::create_directories("cores");
  // The real cores when Debian's packages are there; a file is enough.
  if (fs::exists(nestopia)) fs::copy_file(nestopia, "cores/nes.so");
  else TestWriteFile("cores/nes.so", "x");
  if (fs::exists(gambatte)) fs::copy_file(gambatte, "cores/gb.so");
  else TestWriteFile("cores/gb.so", "x");
  for (int language : {0, 1}) {
    setting_language = language;
    current_state = 11;
    PopulateCoresList();
    EXPECT_EQ(current_title, "Cores");
    // 42 core rows, a blank row and Back: 42 + 2 = 44. A core added to the list moves this number,
    // the loop's bound and the fixed row positions below.
    ASSERT_EQ(items.size(), 44u);
    const std::string missing = language ? "(Missing)" : "(Ausente)";
    int present = 0;
    for (size_t i = 0; i < 42; ++i) {
      const MenuItem& row = items[i];
      EXPECT_EQ(row.action, 0);
      EXPECT_FALSE(row.selectable);
      // A row counts as present when it shows anything but the word for missing; an installed core
      // shows its name, such as "Gambatte", even if the file holds a single "x".
      if (row.value != missing) ++present;
    }
    EXPECT_EQ(present, 2);
    EXPECT_EQ(items[12].label, "NES / Famicom");
    EXPECT_EQ(items[12].value, "Mesen / FCEU");
    EXPECT_EQ(items[14].label, "Game Boy / Color");
    EXPECT_EQ(items[14].value, "Gambatte");
    EXPECT_EQ(items[0].label, "Nintendo 64");
    EXPECT_EQ(items[0].value, missing);
    EXPECT_EQ(items[21].label, "Mega CD");
    EXPECT_EQ(items[21].value, missing);
    EXPECT_EQ(items[41].label, "WonderSwan");
    EXPECT_EQ(items[42].label, " ");
    EXPECT_EQ(items[43].label, language ? "Back" : "Voltar");
    EXPECT_EQ(items[43].action, 997);
    EXPECT_EQ(selected_idx, 0);
  }
}

// ---- Every stored setting is written at once and read after a restart -------------------

struct KeyCase {
  // Show stores this number in current_state and then calls populate, so both have to name the
  // same page.
  int page;
  void (*populate)();
  int action;
  MenuKey key;
  const char* line;  // the settings-file line afterwards
};

TEST_F(SettingsPagesTest, EveryChangeIsSavedAndSurvivesARestart) {
  // Each line is the result of one key on the defaults, so the table also pins the defaults and
  // the wrap: Left on the theme gives 5, the last one. Some keys change more than their own row.
  // The driver row is checked once through "driver=4" and once through "hw_render=0", and Left on
  // the upscale row (310) must leave "n64_core=2", which is Gopher64, although the default core is
  // ParaLLEl N64.
  const KeyCase cases[] = {
      {3, PopulateVideoSettings, 301, kMenuKeyRight, "aspect=1"},
      {3, PopulateVideoSettings, 302, kMenuKeyRight, "filter=8"},
      {3, PopulateVideoSettings, 303, kMenuKeyLeft, "wallpaper=0"},
      {3, PopulateVideoSettings, 304, kMenuKeyConfirm, "fullscreen=1"},
      {3, PopulateVideoSettings, 304, kMenuKeyLeft, "fullscreen=1"},
      {3, PopulateVideoSettings, 305, kMenuKeyConfirm, "theme=1"},
      {3, PopulateVideoSettings, 305, kMenuKeyLeft, "theme=5"},
      {3, PopulateVideoSettings, 306, kMenuKeyRight, "driver=4"},
      {3, PopulateVideoSettings, 306, kMenuKeyLeft, "hw_render=0"},
      {3, PopulateVideoSettings, 309, kMenuKeyRight, "n64_core=1"},
      {3, PopulateVideoSettings, 310, kMenuKeyRight, "n64_upscale=1"},
      {3, PopulateVideoSettings, 310, kMenuKeyLeft, "n64_core=2"},
      {3, PopulateVideoSettings, 312, kMenuKeyRight, "osd_timeout=1"},
      {3, PopulateVideoSettings, 308, kMenuKeyRight, "vsync=0"},
      {3, PopulateVideoSettings, 307, kMenuKeyLeft, "sync=0"},
      {3, PopulateVideoSettings, 313, kMenuKeyLeft, "name_scroll=2"},
      {4, PopulateAudioSettings, 401, kMenuKeyConfirm, "mute=1"},
      {4, PopulateAudioSettings, 401, kMenuKeyRight, "mute=1"},
      {4, PopulateAudioSettings, 402, kMenuKeyLeft, "latency=0"},
      {4, PopulateAudioSettings, 403, kMenuKeyLeft, "volume=95"},
      {4, PopulateAudioSettings, 930, kMenuKeyConfirm, "voice_enabled=1"},
      {4, PopulateAudioSettings, 932, kMenuKeyLeft, "voice_denoise=2"},
      {4, PopulateAudioSettings, 932, kMenuKeyConfirm, "voice_denoise=1"},
      {4, PopulateAudioSettings, 933, kMenuKeyRight, "voice_vad=0"},
      {4, PopulateAudioSettings, 934, kMenuKeyRight, "voice_vad_sens=2"},
      {4, PopulateAudioSettings, 934, kMenuKeyConfirm, "voice_vad_sens=2"},
      {4, PopulateAudioSettings, 935, kMenuKeyLeft, "voice_aec=0"},
      {4, PopulateAudioSettings, 936, kMenuKeyConfirm, "voice_agc=0"},
      {13, PopulateShaderList, 656, kMenuKeyConfirm, "filter=5"},
      {5, PopulateControllerSettings, 500, kMenuKeyConfirm, "pad_device=1"},
      {5, PopulateControllerSettings, 500, kMenuKeyLeft, "pad_device=1"},
      {5, PopulateControllerSettings, 508, kMenuKeyConfirm, "deadzone=2"},
      {5, PopulateControllerSettings, 508, kMenuKeyLeft, "deadzone=0"},
      {5, PopulateControllerSettings, 541, kMenuKeyRight, "pad_mouse=1"},
      {5, PopulateControllerSettings, 542, kMenuKeyLeft, "pad_menu_toggle=4"},
      {5, PopulateControllerSettings, 542, kMenuKeyConfirm, "pad_menu_toggle=1"},
  };
  // Written once ahead of the loop, so the reset between cases has to leave files on disk alone;
  // otherwise the two cases for action 310 would find no row.
  TestWriteFile("cores/n64_gopher.so", "x");  // shows the upscale row
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " from action " + std::to_string(c.action));
    ResetMenuWorld();
    // With the old file gone, the line looked for can only have been written by this case's key.
    fs::remove(kSettingsFile);
    Show(c.page, c.populate, c.action);
    MenuProcessKey(c.key);
    // The line breaks on both sides make the match exact: "sync=0" alone would also be found
    // inside "vsync=0", and "osd_timeout=1" inside a longer number.
    const std::string line = std::string("\n") + c.line + "\n";
    EXPECT_NE(TestReadFile(kSettingsFile).find(line), std::string::npos) << "written after the key";
    // Stands in for a restart: memory goes back to the defaults and the file is the only source
    // left. Without the reset the value would still be in memory, and the check would pass even if
    // loading ignored the key.
    ResetMenuWorld();
    MenuLoadSettings();
    // The snapshot gets a line break in front so that a setting on its very first line can match
    // too.
    EXPECT_NE(("\n" + SettingsSnapshot()).find(line), std::string::npos) << "read back at the next start";
  }
}

TEST_F(SettingsPagesTest, PresetRowChangesTheSavedBindings) {
  const std::string before = SettingsSnapshot();
  Show(5, PopulateControllerSettings, 530);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(InputBindGetPreset(), 1);
  EXPECT_EQ(Row(530).value, "Xbox Nativo");
  const std::string saved = TestReadFile(kSettingsFile);
  // The file's first line is cut off before the comparison, so that line alone cannot make the two
  // texts differ.
  EXPECT_NE(saved.substr(saved.find('\n') + 1), before) << "the preset's assignments were written";
  MenuProcessKey(kMenuKeyLeft);
  MenuProcessKey(kMenuKeyLeft);
  // There are four presets, 0 to 3. Right went from 0 to 1; the two Lefts go from 1 to 0 and then
  // round to 3.
  EXPECT_EQ(InputBindGetPreset(), 3) << "left wraps from the first preset to the last";
  EXPECT_EQ(Row(530).value, "Arcade 6-Botoes");
}

// ---- Edge cases of the video, audio and shader rows ---------------------------------------

TEST_F(SettingsPagesTest, CustomWallpapersAreListedSortedAndNamedByStem) {
  // Six entries, four of which count: the extension matches in either case, while notes.txt and
  // the folder named sub.raw are left out. The sizes are far too small for a picture, so listing
  // does not depend on the contents.
  TestWriteFile("Wallpapers/a.raw", std::string(16, '\1'));
  TestWriteFile("Wallpapers/b_day.RAW", std::string(16, '\2'));
  TestWriteFile("Wallpapers/notes.txt", "x");
  TestWriteFile("Wallpapers/quindral_chef.raw", "x");
  TestWriteFile("Wallpapers/twenty_characters_xy.raw", "x");
  fs::create_directories("Wallpapers/sub.raw");
  // An ASSERT, since the lines below build a std::string from each path and a null pointer must
  // not reach that constructor. Indexes outside 0 to 3 give null, as the last two checks show.
  ASSERT_EQ(MenuGetWallpaperCustomCount(), 4);
  EXPECT_EQ(std::string(MenuGetWallpaperCustomPath(0)), "Wallpapers/a.raw");
  EXPECT_EQ(std::string(MenuGetWallpaperCustomPath(1)), "Wallpapers/b_day.RAW");
  EXPECT_EQ(MenuGetWallpaperCustomPath(4), nullptr);
  EXPECT_EQ(MenuGetWallpaperCustomPath(-1), nullptr);
  // Values 0 to 3 are built in, and custom file i has the value 4 + i, so 8 is one past the last
  // of four and reads as none. Names are made from the file stem: "b_day" becomes "B day", the
  // prefix "quindral_" is dropped, and a long name is cut to 14 characters ("Twenty charact").
  const struct {
    int wallpaper;
    const char* pt;
    const char* en;
  } labels[] = {
      {0, "Nenhum", "None"},        {1, "Ruido Estatico", "Static Noise"}, {2, "Estrelas", "Parallax Stars"},
      {3, "Grade Cyber", "Cyber Grid"}, {4, "A", "A"},                      {5, "B day", "B day"},
      {6, "Chef", "Chef"},          {7, "Twenty charact", "Twenty charact"}, {8, "Nenhum", "None"},
  };
  for (const auto& c : labels) {
    setting_language = 0;
    EXPECT_EQ(WallpaperDisplayLabel(c.wallpaper), c.pt) << c.wallpaper;
    setting_language = 1;
    EXPECT_EQ(WallpaperDisplayLabel(c.wallpaper), c.en) << c.wallpaper;
  }
  setting_language = 0;
  // Left from "None" wraps to the last custom wallpaper.
  setting_wallpaper = 0;
  Show(3, PopulateVideoSettings, 303);
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(setting_wallpaper.load(), 7);
  EXPECT_EQ(Row(303).value, "Twenty charact");
  EXPECT_EQ(items[selected_idx].action, 303) << "the cursor stays on the changed row";
}

TEST_F(SettingsPagesTest, DriverListAndToastsOnAMachineWithoutGpuContexts) {
  const std::vector<VideoDriver> drivers = GetAvailableDrivers();
  // Holds only where no GPU context can be made; a machine that offers more drivers has a longer
  // list. Keys step through this list and not through the ids, so Right goes from 0 straight to 4
  // and then back to 0.
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0].id, 0);
  EXPECT_EQ(drivers[1].id, 4);
  Show(3, PopulateVideoSettings, 306);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(setting_driver.load(), 4);
  EXPECT_STREQ(CoreGetToast(), "DRIVER: SOFTWARE (CPU)");
  MenuProcessKey(kMenuKeyRight);
  EXPECT_STREQ(CoreGetToast(), "DRIVER: AUTO (DETECTA GPU CONFORME O JOGO)");
  // A driver the machine does not offer shows the first entry and steps from it.
  setting_driver = 2;
  PopulateVideoSettings();
  EXPECT_EQ(Row(306).value, "Auto (GPU 3D)");
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(setting_driver.load(), 4);
}

TEST_F(SettingsPagesTest, VideoRowToasts) {
  struct Case {
    int action;
    MenuKey key;
    int language;
    const char* toast;
  };
  // The cases build on each other, because nothing is reset between them. The name scroll goes
  // from 5s to 8s, 10s, back to 8s, 10s and then disabled; the menu timeout goes to 5s, back to
  // never and round to 60s. Inserting, removing or reordering a case changes the toasts expected
  // after it.
  const Case cases[] = {
      {312, kMenuKeyRight, 0, "MENU OCULTA APOS 5s SEM USO"},
      {312, kMenuKeyLeft, 1, "MENU: NEVER HIDES"},
      {312, kMenuKeyLeft, 1, "MENU HIDES AFTER 60s IDLE"},
      {308, kMenuKeyRight, 0, "V-SYNC: DESATIVADO"},
      {308, kMenuKeyRight, 1, "V-SYNC: ENABLED"},
      {307, kMenuKeyRight, 0, "SINCRONIZACAO: NATIVO"},
      {307, kMenuKeyRight, 1, "SYNC: DISPLAY"},
      {313, kMenuKeyRight, 0, "ROLAGEM DE NOME APOS 8s PARADO"},
      {313, kMenuKeyRight, 1, "NAME SCROLL AFTER 10s IDLE"},
      {313, kMenuKeyLeft, 0, "ROLAGEM DE NOME APOS 8s PARADO"},
      {313, kMenuKeyRight, 0, "ROLAGEM DE NOME APOS 10s PARADO"},
      {313, kMenuKeyRight, 1, "NAME SCROLL: DISABLED"},
      {309, kMenuKeyRight, 0, "N64: MUPEN64PLUS (NO GL!)"},
      {309, kMenuKeyRight, 0, "N64: GOPHER64 (VULKAN)"},
      {302, kMenuKeyLeft, 0, "SHADER: Tubo Curvado 3D"},
  };
  for (const Case& c : cases) {
    // Set before Show, so that both the rows and the toast use the case's language.
    setting_language = c.language;
    Show(3, PopulateVideoSettings, c.action);
    MenuProcessKey(c.key);
    EXPECT_STREQ(CoreGetToast(), c.toast) << c.action;
  }
}

TEST_F(SettingsPagesTest, N64CoreWithoutUpscaleSupportTurnsTheUpscaleOff) {
  TestWriteFile("cores/n64_gopher.so", "x");
  setting_n64_core = 2;
  setting_n64_upscale = 2;
  Show(3, PopulateVideoSettings, 309);
  // Left goes from core 2 (Gopher64) to core 1, and the upscale drops from 2 to 0 with it. Row 310
  // is still shown, since the Gopher64 file is still there.
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(setting_n64_core.load(), 1);
  EXPECT_EQ(setting_n64_upscale.load(), 0);
  EXPECT_EQ(Row(310).value, "Desligado");
  const std::string saved = TestReadFile(kSettingsFile);
  // One search for both lines together, so it also requires them to stand next to each other in
  // this order.
  EXPECT_NE(saved.find("\nn64_core=1\nn64_upscale=0\n"), std::string::npos) << saved;
}

TEST_F(SettingsPagesTest, AudioAndVoiceEdges) {
  // The volume moves in steps of 5 and stops at the ends: 98 + 5 would be 103 and becomes 100, and
  // 3 - 5 would be -2 and becomes 0. Unlike the lists, it does not wrap.
  CoreSetVolume(98);
  Show(4, PopulateAudioSettings, 403);
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(CoreGetVolume(), 100);
  EXPECT_EQ(Row(403).value, "100%");
  EXPECT_EQ(items[selected_idx].action, 403) << "the cursor goes back to the changed row";
  CoreSetVolume(3);
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(CoreGetVolume(), 0);

  Show(4, PopulateAudioSettings, 402);
  // Left from the first latency wraps to the last one, 1024 ms.
  setting_latency = 0;
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(Row(402).value, "1024 ms");

  Show(4, PopulateAudioSettings, 932);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    MenuProcessKey(kMenuKeyConfirm);
    names.push_back(Row(932).value);
  }
  // Three values in a ring, starting from "Forte": the fourth press repeats the first. This fits
  // the saved values in the table above, where one Confirm stores 1 (light) and Left from the same
  // start stores 2 (off).
  EXPECT_EQ(names, (std::vector<std::string>{"Leve", "Desligado", "Forte", "Leve"}));

  Show(4, PopulateAudioSettings, 931);
  MenuProcessKey(kMenuKeyRight);
  // Either key toggles the microphone. The result is checked through the row, the toast and the
  // voice chat itself, not through a line of the settings file.
  EXPECT_EQ(Row(931).value, "Mutado");
  EXPECT_STREQ(CoreGetToast(), "MICROFONE MUTADO");
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(Row(931).value, "Ativo");
  EXPECT_FALSE(VoiceChatIsMicMuted());
}

TEST_F(SettingsPagesTest, ShaderPageChoosesAFilterAndReturnsToItsOpener) {
  Show(3, PopulateVideoSettings, 302);
  MenuProcessKey(kMenuKeyConfirm);
  ASSERT_EQ(current_state, 13);
  // Confirm on the video page's shader row opens the list where Left and Right would step the
  // filter. The opener is noted here, and Back (699) uses it to find its way to page 3.
  EXPECT_EQ(shader_list_previous_state, 3);
  selected_idx = RowOfAction(654);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 13) << "the page stays open";
  EXPECT_EQ(setting_filter.load(), 1);
  // Choosing a filter has to rebuild the list, or the mark would stay on the old row. Action 654
  // is row 4 and stores filter id 1.
  EXPECT_EQ(items[4].label, "* Sony Trinitron");
  EXPECT_EQ(selected_idx, 4);
  EXPECT_STREQ(CoreGetToast(), "SHADER: Sony Trinitron");
  EXPECT_NE(TestReadFile(kSettingsFile).find("\nfilter=1\n"), std::string::npos);
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(setting_filter.load(), 1) << "left and right do nothing here";
  selected_idx = RowOfAction(699);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 3);
  EXPECT_EQ(items[selected_idx].action, 302);
  EXPECT_EQ(items[selected_idx].value, "Sony Trinitron");
}

// ---- Controller capture and wizard --------------------------------------------------------------

TEST_F(SettingsPagesTest, WizardStartedFromThePageEditsABindingThatIsSaved) {
  ScriptedKeyboard kb;
  // With the keyboard as device the bindings edited are keys; the gamepad device has its own set
  // of values.
  setting_pad_device = 1;
  Show(5, PopulateControllerSettings, 798);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_TRUE(wizard_active);
  // capture_bind is the index of the binding being asked for, or -1 when no capture runs. The
  // cursor follows it: binding 0 is the row with action 700.
  EXPECT_EQ(capture_bind, 0);
  EXPECT_EQ(items[selected_idx].action, 700);
  EXPECT_EQ(items[selected_idx].value, "<pressione>");
  EXPECT_EQ(std::string(CoreGetToast()), std::string("[1/24] PRESSIONE: ") + InputBindLabel(0));
  // One frame arms once nothing is held, the next takes the key.
  MenuRun();
  kb.Hold(SDL_SCANCODE_Q);
  MenuRun();
  kb.ReleaseAll();
  // Keys are kept as letter codes, not as SDL scancodes: 'Q' is 81, the number looked for in the
  // settings file below.
  EXPECT_EQ(InputBindGetKey(0), 'Q');
  EXPECT_EQ(capture_bind, 1);
  EXPECT_EQ(Row(700).value, InputBindKeyName(0));
  // Escape ends the wizard; the assignment taken stays and is saved.
  MenuProcessKey(kMenuKeyEscape);
  EXPECT_FALSE(wizard_active);
  EXPECT_EQ(capture_bind, -1);
  EXPECT_NE(TestReadFile(kSettingsFile).find(std::string("\n") + InputBindConfigKey(0) + "=81\n"), std::string::npos);
  ResetMenuWorld();
  MenuLoadSettings();
  EXPECT_EQ(InputBindGetKey(0), 'Q') << "the edited binding is read at the next start";

  // One assignment captured from its own row; Restore puts the defaults back.
  ScriptedKeyboard kb2;
  setting_pad_device = 1;
  Show(5, PopulateControllerSettings, 705);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(capture_bind, 5);
  EXPECT_EQ(Row(705).value, "<pressione>");
  MenuRun();
  kb2.Hold(SDL_SCANCODE_J);
  MenuRun();
  kb2.ReleaseAll();
  EXPECT_EQ(InputBindGetKey(5), 'J');
  // A capture started from a binding's own row ends after one key and leaves the cursor there,
  // where the wizard would go on to the next binding.
  EXPECT_EQ(items[selected_idx].action, 705);
  selected_idx = RowOfAction(799);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_NE(InputBindGetKey(5), 'J');
  EXPECT_STREQ(CoreGetToast(), "CONTROLES RESTAURADOS AO PADRAO");
}

// ---- Core options and save states of a running game ---------------------------------------------

TEST_F(SettingsPagesTest, CoreOptionsCycleReachTheCoreAndArePersisted) {
  // Set for this one load and removed as soon as the game runs, so that a game started later in
  // the same process does not see it. The unset is reached even if RunTestGame fails, because its
  // ASSERTs return only from that helper.
  setenv("QTC_OPTIONS", "v0", 1);
  RunTestGame("nes", "roms/NES/game.nes");
  unsetenv("QTC_OPTIONS");
  ASSERT_GT(CoreOptionCount(), 0);
  current_state = 9;
  selected_idx = 0;
  PopulateCoreOptionsSettings();
  // One row for each option, then a blank row and Back.
  ASSERT_EQ(items.size(), static_cast<size_t>(CoreOptionCount()) + 2);
  EXPECT_EQ(items[0].label, CoreOptionLabel(0));
  EXPECT_EQ(items[0].value, CoreOptionChoiceAt(0, 0));
  const int n = CoreOptionChoiceCount(0);
  // With a single choice Left would have nowhere to go, and the checks below would prove nothing.
  ASSERT_GT(n, 1);
  MenuProcessKey(kMenuKeyLeft);
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(0), n - 1) << "left from the first choice gives the last";
  const std::string key = CoreOptionKey(0);
  const std::string last = CoreOptionChoiceAt(0, n - 1);
  EXPECT_EQ(items[0].value, last);
  // The choice is followed to three places: the core's current choice, the menu's own store of
  // core options and the settings file.
  EXPECT_EQ(MenuGetPersistedCoreOption(key.c_str()), last);
  EXPECT_NE(TestReadFile(kSettingsFile).find("coreopt:" + key + "=" + last + "\n"), std::string::npos);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(0), n - 1) << "confirm changes nothing";
}

// Finds a slot's state file wherever the program puts it below the working directory, or gives an
// empty string. The suffix compared is 7 characters long, ".state" and one digit, so it works for
// slots 0 to 9. With states of several games around it would return whichever it meets first.
std::string FindStateFile(int slot) {
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    const std::string name = entry.path().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".state" + std::to_string(slot)) == 0) return name;
  }
  return "";
}

TEST_F(SettingsPagesTest, SaveStatePageSavesIntoEmptySlotsLoadsOccupiedOnesAndShowsDates) {
  RunTestGame("nes", "roms/NES/game.nes");
  CoreSetSelectedSlot(3);
  current_state = 0;
  PopulateMainMenu();
  selected_idx = RowOfAction(4);
  MenuProcessKey(kMenuKeyConfirm);
  ASSERT_EQ(current_state, 12);
  EXPECT_EQ(selected_idx, 3) << "the selected slot's row";
  EXPECT_EQ(items[3].label, "> Slot 3");
  EXPECT_EQ(items[3].value, "Vazio");

  // Right selects the row's slot; confirm on the empty slot saves and stays.
  selected_idx = 5;
  // Moving the cursor does not select a slot by itself; Right makes the row under it the core's
  // slot, and the "> " mark moves there.
  MenuProcessKey(kMenuKeyRight);
  EXPECT_EQ(CoreGetSelectedSlot(), 5);
  EXPECT_EQ(items[5].label, "> Slot 5");
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 12);
  // Written under another name and renamed: once there, it is whole.
  ASSERT_TRUE(WaitFor([] { return !FindStateFile(5).empty(); }));
  // Built again to read the file that has just appeared, since rows keep the text they were built
  // with.
  PopulateSaveStates();
  const std::regex dated(R"(\d\d/\d\d \d\d:\d\d \(\d+(B|KB|\.\dMB)\))");
  EXPECT_TRUE(std::regex_match(items[5].value, dated)) << items[5].value;

  // Sizes: bytes up to 1024, kilobytes rounded down, megabytes with a decimal.
  const std::string path = FindStateFile(5);
  const struct {
    uintmax_t size;
    const char* unit;
  } sizes[] = {{300, "(300B)"}, {1024, "(1024B)"}, {1536, "(1KB)"}, {2621440, "(2.5MB)"}};
  // The limits, worked out: 1024 still counts as bytes, 1536 / 1024 is 1.5 and rounds down to 1KB,
  // and 2621440 / 1048576 gives 2.5MB. Resizing changes the length on disk and leaves a file that
  // is no longer a usable state.
  for (const auto& s : sizes) {
    fs::resize_file(path, s.size);
    PopulateSaveStates();
    const std::string& value = items[5].value;
    EXPECT_EQ(value.substr(value.size() - strlen(s.unit)), s.unit) << value;
  }
  // An occupied slot loads and leaves for the in-game menu. Its toast stays
  // until replaced: on the real clock it would go after a second or two,
  // which a loaded machine may let pass before the wait below looks.
  CoreToastSetClockForTest([] { return (int64_t)1000000; });
  // The resized file has to go first: it cannot be loaded, and the wait below would find it at
  // once and not wait for the new one.
  fs::remove(path);
  CoreSaveState(5);
  // Written under another name and renamed: once there, it is whole.
  ASSERT_TRUE(WaitFor([] { return !FindStateFile(5).empty(); }));
  current_state = 12;
  PopulateSaveStates();
  selected_idx = 5;
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 0);
  EXPECT_NE(RowOfAction(7), -1) << "the in-game menu";
  // The load is carried out after the key has returned, so its toast is polled for and not read
  // straight away.
  EXPECT_TRUE(WaitFor([] { return std::string(CoreGetToast()).find("ESTADO CARREGADO") != std::string::npos; }))
      << CoreGetToast();
}

// ---- Restore defaults ---------------------------------------------------------------------------

TEST_F(SettingsPagesTest, RestoreLeavesTheDefaultFileExceptTheKeptKeys) {
  // The default file with the values a restore keeps.
  setting_language = 1;
  // Apart from the language, these are what a restore must not touch: the window's place and size,
  // the netplay address and the stored core options. The file saved here, from defaults plus these
  // values, is what the restored file has to equal byte for byte.
  MenuSetWindowRect(10, 20, 800, 600);
  MenuSetNetplayIp("192.168.0.7");
  MenuSetPersistedCoreOption("nestopia_blargg_ntsc_filter", "svideo");
  MenuSaveSettings();
  const std::string expected = TestReadFile(kSettingsFile);

  // Change everything a user can change elsewhere.
  setting_aspect = 2;
  setting_filter = 3;
  setting_wallpaper = 0;
  setting_fullscreen = 1;
  setting_theme = 4;
  setting_deadzone = 3;
  setting_pad_mouse = 1;
  setting_pad_menu_toggle = 2;
  setting_latency = 4;
  setting_driver = 4;
  setting_sync = 0;
  setting_vsync = 0;
  setting_n64_core = 2;
  setting_n64_upscale = 1;
  setting_osd_timeout = 3;
  setting_name_scroll = 0;
  setting_pad_device = 1;
  setting_sms_fm = 2;
  neo_cd_region = 3;
  // The preset comes before the single key, because applying a preset assigns the bindings and
  // would overwrite the 'Q'.
  InputBindApplyPreset(2);
  InputBindSetKey(0, 'Q');
  CoreSetVolume(40);
  CoreSetMute(true);
  VoiceChatSetEnabled(true);
  VoiceChatSetDenoiseEngine(kVoiceDenoiseOff);
  VoiceChatSetVadEnabled(false);
  VoiceChatSetVadSensitivity(kVoiceVadHigh);
  VoiceChatSetAecEnabled(false);
  VoiceChatSetAgcEnabled(false);
  TrayManagerSetEnabled(false);
  MenuSetSystemVisible(105, false);
  MenuSaveSettings();
  // Makes sure the changes reached the disk; otherwise the comparison after the restore could pass
  // without anything having been restored.
  ASSERT_NE(TestReadFile(kSettingsFile), expected);

  current_state = 2;
  PopulateSettings();
  selected_idx = RowOfAction(210);
  MenuProcessKey(kMenuKeyConfirm);
  ASSERT_EQ(current_state, 10);
  MenuProcessKey(kMenuKeyDown);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(items[selected_idx].action, 210);
  EXPECT_EQ(items[0].label, "Language") << "the language stays";
  EXPECT_STREQ(CoreGetToast(), "SETTINGS RESTORED TO DEFAULT");
  EXPECT_EQ(TestReadFile(kSettingsFile), expected);
  // No temporary file may be left beside the settings once they are written.
  EXPECT_FALSE(fs::exists(std::string(kSettingsFile) + ".tmp"));
  MenuRun();  // the hidden set changed: written once more, still the same
  EXPECT_EQ(TestReadFile(kSettingsFile), expected);
}

TEST_F(SettingsPagesTest, RestoreWhileAProfileIsActiveLeavesItUntilTheNextGame) {
  RunTestGame("nes", "roms/NES/game.nes");
  const std::string system = CoreGetCoreName();
  // The profile gets a key that differs from the default. Saving writes it and loading makes it
  // the active one, so the restore below runs with a profile in force.
  InputBindSetKey(0, 'Z');
  ASSERT_TRUE(InputBindSaveSystemProfile(system.c_str()));
  ASSERT_TRUE(InputBindLoadSystemProfile(system.c_str()));
  ASSERT_NE(InputBindActiveProfile(), nullptr);
  current_state = 10;
  PopulateResetConfirm();
  selected_idx = RowOfAction(212);
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(InputBindActiveProfile(), nullptr);
  // The bindings in use go back to the defaults at once, although the profile on disk still holds
  // 'Z'.
  EXPECT_NE(InputBindGetKey(0), 'Z');
  EXPECT_TRUE(InputBindHasSystemProfile(system.c_str())) << "the profile file stays for the next game";
}

TEST_F(SettingsPagesTest, CancelOnTheRestorePageChangesNothing) {
  // A value other than the default, so that a restore carried out by mistake would show in memory
  // and in the file.
  setting_theme = 3;
  MenuSaveSettings();
  const std::string before = TestReadFile(kSettingsFile);
  current_state = 10;
  PopulateResetConfirm();
  // No Down before it: the page opens with the cursor on Cancel.
  MenuProcessKey(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(setting_theme.load(), 3);
  EXPECT_EQ(TestReadFile(kSettingsFile), before);
}

}  // namespace
