// Controller page (page 5): device, button preset, the running system's
// controller profile, dead zone, pad as mouse, the menu hotkey and the 24
// assignments, each captured from the next key or button (the capture itself
// runs in MenuRun, menu_model.cpp). Main thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace {

// The core's own button names shown as row labels (at most 27 characters).
char bind_labels[kInputBindCount][28];

// Indexed by setting_pad_menu_toggle, 0 to 4. Both languages must keep the same order and length,
// as one index picks from both.
const char* const kHotkeyPt[] = {"Home/Mode ou Start+Sel", "Start + Select", "Home / Guide apenas", "L3 + R3",
                                 "Desativado"};
const char* const kHotkeyEn[] = {"Home/Mode or Start+Sel", "Start + Select", "Home / Guide only", "L3 + R3",
                                 "Disabled"};
// Indexed by setting_deadzone, 0 to 3; a new step here also needs the clamp and the cycle counts
// below changed.
const char* const kDeadzoneText[] = {"5%", "10%", "15%", "20%"};

int Get(const std::atomic<int>& setting) { return setting.load(std::memory_order_relaxed); }
void Set(std::atomic<int>& setting, int value) { setting.store(value, std::memory_order_relaxed); }
// Clamps value to 0..n-1, then steps with wrap-around. Adding n keeps a step left from going
// negative: value 0, n = 4, d = -1 gives 3.
int Cycle(int value, int n, int d) { return (ClampInt(value, 0, n - 1) + d + n) % n; }

// Asks every slot rather than stopping at the first empty one, since connected pads need not
// occupy neighbouring slots.
int PadCount() {
  int count = 0;
  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    _XINPUT_STATE pad;
    if (GamepadGetState(slot, &pad)) ++count;
  }
  return count;
}

// Preset 0 and any unknown number share the default branch, so an out-of-range preset still gets a
// name.
const char* PresetText(int preset) {
  switch (preset) {
    case 1: return Tr("Xbox Nativo", "Xbox Native");
    case 2: return "PlayStation";
    case 3: return Tr("Arcade 6-Botoes", "Arcade 6-Button");
    default: return InputPresetName(0);
  }
}

// The result is also the key of the system's profile. A null name becomes an empty string, which
// callers check before touching a profile.
std::string RunningSystem() {
  const char* name = CoreGetCoreName();
  return name ? name : "";
}

void AddRow(const std::string& label, const std::string& value, bool selectable, int action) {
  MenuAddRow(label, value, false, selectable, action);
}

// Label of assignment j: the running core's description of its button, when
// it gave one, for the digital assignments. A core that has ended keeps its
// descriptions until the next one loads; they name nothing then.
std::string BindingLabel(int j) {
  // Only the first 16 assignments ask the core; the rest use the fixed label.
  if (j < 16 && CoreIsRunning()) {
    const char* described = CoreGetButtonLabel(InputBindRetroId(j));
    if (described && *described) {
      // Copying cuts a long description to 27 characters plus the terminator.
      snprintf(bind_labels[j], sizeof bind_labels[j], "%s", described);
      return bind_labels[j];
    }
  }
  bind_labels[j][0] = '\0';
  return InputBindLabel(j);
}

// The order of the tests decides: a pending capture hides the current binding, keyboard mode shows
// keys only, and "Stick" stands for an analog assignment with no pad button of its own.
std::string BindingValue(int j) {
  if (capture_bind == j) return Tr("<pressione>", "<press key>");
  if (Get(setting_pad_device) == 1) return InputBindKeyName(j);
  if (InputBindIsAnalog(j) && InputBindGetPad(j) == 0) return "Stick";
  return InputBindPadName(j);
}

// Rows are rebuilt first, because the search for the action runs over the new list.
void Rebuild(int action, int fallback) {
  PopulateControllerSettings();
  SelectByAction(action, fallback);
}

}  // namespace

// Falls back to the keyboard when no pad answers. It never switches back to the gamepad when one
// is found.
void ControllerPageOnEnter() {
  if (PadCount() == 0) Set(setting_pad_device, 1);
}

// Writes each assignment as "key,pad;", so key 88 with pad 4096 gives "88,4096;". Equal strings
// therefore mean equal assignments, in the same order.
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

// Unlike the other settings pages, this one keeps the cursor where it was, so a rebuild does not
// throw the user to the top. Rows are found by action, since their positions depend on whether a
// core runs and has a profile.
void PopulateControllerSettings() {
  items.clear();
  current_title = Tr("Controles", "Controller");
  OsdSetSize(16);
  const int pads = PadCount();
  char text[96];
  if (pads == 0) {
    snprintf(text, sizeof text, "%s", Tr("Nenhum", "None"));
  } else {
    snprintf(text, sizeof text, "%d (%s)", pads, GamepadGetDeviceTypeName(0));
  }
  AddRow("Gamepads", text, false, 0);
  AddRow(Tr("Dispositivo", "Device"), Get(setting_pad_device) == 1 ? Tr("Teclado", "Keyboard") : "Gamepad", false, 500);
  AddRow(Tr("Preset Botoes", "Button Preset"), PresetText(InputBindGetPreset()), false, 530);
  // A running core adds two rows, or three when its system has a profile, and moves everything
  // below them down.
  if (CoreIsRunning()) {
    const std::string system = RunningSystem();
    const bool has_profile = !system.empty() && InputBindHasSystemProfile(system.c_str());
    AddRow(Tr("Perfil Remap", "Remap Profile"),
           has_profile ? Tr("Personalizado", "Custom") : Tr("Padrao Global", "Default Global"), false, 0);
    // Only the shown name is shortened, to 10 characters plus ".."; saving uses the full name.
    AddRow(Tr("Salvar p/ Sistema", "Save for System"), system.size() > 10 ? system.substr(0, 10) + ".." : system,
           true, 796);
    if (has_profile) AddRow(Tr("Apagar Perfil Sistema", "Delete System Profile"), "", true, 797);
  }
  AddRow("Deadzone", kDeadzoneText[ClampInt(Get(setting_deadzone), 0, 3)], false, 508);
  AddRow(Tr("Controle como Mouse", "Pad as Mouse"), Get(setting_pad_mouse) ? Tr("Ligado", "On") : Tr("Desligado", "Off"),
         false, 541);
  const int hotkey = ClampInt(Get(setting_pad_menu_toggle), 0, 4);
  AddRow(Tr("Atalho Menu (OSD)", "Menu Hotkey (OSD)"), Tr(kHotkeyPt[hotkey], kHotkeyEn[hotkey]), false, 542);
  AddRow(Tr("Mapear Tudo (Passo a Passo)", "Map All (Step by Step)"), ">", true, 798);
  // Assignment j gets action 700 + j, which MenuConfirmController turns back into j.
  for (int j = 0; j < kInputBindCount; ++j) AddRow(BindingLabel(j), BindingValue(j), true, 700 + j);
  AddRow(Tr("Restaurar", "Restore"), Tr("Padrao", "Default"), true, 799);
  // Row 0 only reports the connected pads, so the cursor starts on the device row. During a
  // capture it is left untouched.
  if (capture_bind < 0 && selected_idx <= 0) selected_idx = 1;
  scroll_top = 0;
}

bool MenuConfirmController(const MenuItem& row) {
  const int action = row.action;
  // With 24 assignments this covers 700 to 723, clear of the profile, wizard and restore actions
  // from 796 up.
  if (action >= 700 && action < 700 + kInputBindCount) {
    // The capture starts before the rebuild because BindingValue looks at capture_bind while the
    // rows are made.
    MenuStartCapture(action - 700);
    Rebuild(action, 0);
    return true;
  }
  switch (action) {
    case 500:
      Set(setting_pad_device, Cycle(Get(setting_pad_device), 2, 1));
      Rebuild(500, 1);
      return true;
    case 530:
      // Confirm goes forward through the four presets, and 3 returns to 0.
      InputBindApplyPreset((InputBindGetPreset() + 1) % 4);
      MenuSaveSettings();
      Rebuild(530, 2);
      return true;
    case 508:
      Set(setting_deadzone, Cycle(Get(setting_deadzone), 4, 1));
      Rebuild(508, 2);
      MenuSaveSettings();
      return true;
    case 541:
      Set(setting_pad_mouse, Get(setting_pad_mouse) ? 0 : 1);
      Rebuild(541, 3);
      MenuSaveSettings();
      return true;
    case 542:
      Set(setting_pad_menu_toggle, Cycle(Get(setting_pad_menu_toggle), 5, 1));
      Rebuild(542, 4);
      MenuSaveSettings();
      return true;
    case 796: {
      // The rows may date from when a core was still running. The key counts as handled, but no
      // profile is touched.
      if (!CoreIsRunning()) return true;
      const std::string system = RunningSystem();
      if (!system.empty() && InputBindSaveSystemProfile(system.c_str())) {
        CoreSetToast(Tr("PERFIL SALVO PARA O SISTEMA", "REMAP SAVED FOR SYSTEM"), 90);
      }
      Rebuild(796, 3);
      return true;
    }
    case 797: {
      if (!CoreIsRunning()) return true;
      const std::string system = RunningSystem();
      if (!system.empty() && InputBindDeleteSystemProfile(system.c_str())) {
        // The global assignments come back only after the profile was really deleted; on failure
        // the current ones stay.
        InputBindRestoreGlobal();
        CoreSetToast(Tr("PERFIL REMOVIDO", "SYSTEM REMAP DELETED"), 90);
      }
      // The delete row disappears along with the profile, so the cursor goes to the preset row
      // instead.
      Rebuild(530, 2);
      return true;
    }
    case 798: {
      MenuStartWizard();
      char text[64];
      // The wizard's count depends on the device: it opens with "[1/16]" for a gamepad and
      // "[1/24]" for the keyboard.
      snprintf(text, sizeof text, "[1/%d] %s: %s", Get(setting_pad_device) == 0 ? 16 : 24, Tr("PRESSIONE", "PRESS"),
               InputBindLabel(0));
      CoreSetToast(text, 120);
      Rebuild(700, 0);
      return true;
    }
    case 799:
      // Defaults are restored before the rebuild and the save, so both see the new assignments.
      // The cursor stays on its row.
      InputBindResetDefaults();
      PopulateControllerSettings();
      MenuSaveSettings();
      CoreSetToast(Tr("CONTROLES RESTAURADOS AO PADRAO", "CONTROLS RESTORED TO DEFAULT"), 120);
      return true;
    default:
      return false;
  }
}

// Handles just the rows with a set of values to step through; assignments, profile actions, wizard
// and restore return false and need confirm.
bool MenuLeftRightController(int action, int direction) {
  switch (action) {
    case 500:
      Set(setting_pad_device, Cycle(Get(setting_pad_device), 2, direction));
      Rebuild(500, 1);
      return true;
    case 508:
      Set(setting_deadzone, Cycle(Get(setting_deadzone), 4, direction));
      Rebuild(508, 2);
      return true;
    case 530:
      // The clamp covers a preset outside 0 to 3, and adding 4 lets left from 0 reach 3.
      InputBindApplyPreset((ClampInt(InputBindGetPreset(), 0, 3) + direction + 4) % 4);
      MenuSaveSettings();
      Rebuild(530, 2);
      return true;
    case 541:
      // With two states, left and right do the same, so the direction is not used.
      Set(setting_pad_mouse, Get(setting_pad_mouse) ? 0 : 1);
      Rebuild(541, 3);
      return true;
    case 542:
      // Left from 0 wraps to 4, the disabled hotkey, and right from there returns to 0.
      Set(setting_pad_menu_toggle, Cycle(Get(setting_pad_menu_toggle), 5, direction));
      Rebuild(542, 4);
      MenuSaveSettings();
      return true;
    default:
      return false;
  }
}
