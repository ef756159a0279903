// The settings, game and service pages whose rows are not offered yet: each
// opens under its own page number with its title and a back row, and keeps
// the rows that lead on to another page (About's cores row, the video page's
// shader row). Also the controller page's entry step and the assignments
// snapshot the key handling compares. Main thread.
#include <string>

#include "menu/menu_private.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/quindral_math.h"

static void AddBackRow(int action) {
  MenuItem back;
  back.label = Tr("Voltar", "Back");
  back.value = "<";
  back.selectable = true;
  back.action = action;
  items.push_back(back);
}

static void AddOpenRow(const char* label, int action) {
  MenuItem row;
  row.label = label;
  row.value = ">";
  row.selectable = true;
  row.action = action;
  items.push_back(row);
}

// A page of the given title holding only its back row (plus what the caller
// adds before it); the selection is kept when it still names a row.
static void BuildPendingPage(const char* title, int back_action, void (*extra_rows)() = nullptr) {
  items.clear();
  current_title = title;
  if (extra_rows) extra_rows();
  AddBackRow(back_action);
  if (selected_idx < 0 || selected_idx >= (int)items.size()) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

void PopulateVideoSettings() {
  BuildPendingPage("Video", 999, [] { AddOpenRow(Tr("Shader CRT", "CRT Shader"), 302); });
}
void PopulateAudioSettings() { BuildPendingPage(Tr("Audio & Voz", "Audio & Voice"), 999); }
void PopulateControllerSettings() { BuildPendingPage(Tr("Controles", "Controller"), 999); }
void PopulateNetplay() { BuildPendingPage("Netplay", 999); }
void PopulateAbout() {
  BuildPendingPage(Tr("Sobre", "About"), 999, [] { AddOpenRow("Cores", 209); });
}
void PopulateRetroAchievements() { BuildPendingPage("RetroAchievements", 999); }
void PopulateAchievementList() { BuildPendingPage(Tr("Conquistas", "Achievements"), 999); }
void PopulateUpdate() { BuildPendingPage(Tr("Atualizacao", "Update"), 999); }
void PopulateCoreOptionsSettings() { BuildPendingPage(Tr("Opcoes Core", "Core Options"), 898); }
void PopulateResetConfirm() {
  BuildPendingPage(Tr("Restaurar Padroes", "Restore Defaults"), 999);
  selected_idx = 0;
  scroll_top = 0;
}
void PopulateCoresList() { BuildPendingPage("Cores", 997); }
void PopulateSaveStates() { BuildPendingPage(Tr("Gerenciador Slots", "State Slots"), 899); }
void PopulateShaderList() { BuildPendingPage(Tr("Shader CRT", "CRT Shader"), 999); }
void PopulateDiagnostics() { BuildPendingPage(Tr("Diagnostico", "Diagnostics"), 999); }
void PopulateCloudSettings() { BuildPendingPage("Quindral Cloud", 999); }
void PopulateWebAdminSettings() { BuildPendingPage("Web Admin", 999); }
void PopulateLiveChatSettings() { BuildPendingPage("Quindral Live", 999); }

void MenuConfirmPendingPage(const MenuItem& row) {
  if (current_state == 12 && row.action == 899) {
    MenuGoBack();
  } else if (current_state == 7 && row.action == 209) {
    current_state = 11;
    selected_idx = 0;
    scroll_top = 0;
    PopulateCoresList();
  } else if (current_state == 3 && row.action == 302) {
    shader_list_previous_state = 3;
    current_state = 13;
    selected_idx = 0;
    scroll_top = 0;
    PopulateShaderList();
  }
}

void ControllerPageOnEnter() {
  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    _XINPUT_STATE pad;
    if (GamepadGetState(slot, &pad)) return;
  }
  setting_pad_device.store(1, std::memory_order_relaxed);
}

std::string CurrentBindingsSnapshot() {
  std::string text;
  text.reserve(kInputBindCount * 12);
  for (int i = 0; i < kInputBindCount; ++i) {
    text += std::to_string(InputBindGetKey(i));
    text += ',';
    text += std::to_string(InputBindGetPad(i));
    text += ';';
  }
  return text;
}

bool MenuLeftRightPendingPage(int, int) { return false; }
