// Video, audio and shader, controller, core options and save states,
// restore-defaults and cores pages. Main thread.
#include <cstring>
#include <string>

#include "menu/menu_private.h"
#include "shell/quindral_math.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"

static void AddOpenRow(const char* label, int action) {
  MenuItem row;
  row.label = label;
  row.value = ">";
  row.selectable = true;
  row.action = action;
  items.push_back(row);
}

void PopulateVideoSettings() {
  MenuBuildBackOnlyPage("Video", 999, [] { AddOpenRow(Tr("Shader CRT", "CRT Shader"), 302); });
}
void PopulateAudioSettings() { MenuBuildBackOnlyPage(Tr("Audio & Voz", "Audio & Voice"), 999, nullptr); }
void PopulateControllerSettings() { MenuBuildBackOnlyPage(Tr("Controles", "Controller"), 999, nullptr); }
void PopulateCoreOptionsSettings() { MenuBuildBackOnlyPage(Tr("Opcoes Core", "Core Options"), 898, nullptr); }
void PopulateResetConfirm() {
  MenuBuildBackOnlyPage(Tr("Restaurar Padroes", "Restore Defaults"), 999, nullptr);
  selected_idx = 0;
  scroll_top = 0;
}
void PopulateCoresList() { MenuBuildBackOnlyPage("Cores", 997, nullptr); }
void PopulateSaveStates() { MenuBuildBackOnlyPage(Tr("Gerenciador Slots", "State Slots"), 899, nullptr); }
void PopulateShaderList() { MenuBuildBackOnlyPage(Tr("Shader CRT", "CRT Shader"), 999, nullptr); }

bool MenuConfirmSettingsPages(const MenuItem& row) {
  if (current_state == 12 && row.action == 899) {
    MenuGoBack();
    return true;
  }
  if (current_state == 3 && row.action == 302) {
    shader_list_previous_state = 3;
    current_state = 13;
    selected_idx = 0;
    scroll_top = 0;
    PopulateShaderList();
    return true;
  }
  return false;
}

bool MenuLeftRightSettingsPages(int, int) { return false; }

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
