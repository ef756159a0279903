// The running game's pages: its core options (page 9), each change sent to
// the core at once and remembered for later launches, and its ten save-state
// slots (page 12). Main thread.
#include <cstdio>
#include <string>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

// Options past this many are not listed (actions 800..897).
static const int kMaxListedOptions = 98;

void PopulateCoreOptionsSettings() {
  items.clear();
  current_title = Tr("Opcoes Core", "Core Options");
  const int count = CoreOptionCount();
  const int listed = count < kMaxListedOptions ? count : kMaxListedOptions;
  for (int i = 0; i < listed; ++i) {
    const char* label = CoreOptionLabel(i);
    const std::string label_text = label ? label : "";
    const int current = CoreOptionCurrentChoiceIndex(i);
    const char* value = CoreOptionChoiceAt(i, current < 0 ? 0 : current);
    MenuAddRow(label_text, value ? value : "", false, false, 800 + i);
  }
  if (listed <= 0) MenuAddRow(Tr("Sem opcoes para este core", "No options for this core"), "", false, false, 0);
  MenuAddRow(" ", "", false, false, 0);
  MenuAddBackRow(898);
  items.back().value.clear();
  OsdSetSize(static_cast<int>(items.size()));
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

bool MenuLeftRightCoreOption(int action, int direction) {
  if (action < 800 || action >= 800 + kMaxListedOptions) return false;
  const int i = action - 800;
  const int n = CoreOptionChoiceCount(i);
  if (n > 0) {
    const int current = ClampInt(CoreOptionCurrentChoiceIndex(i), 0, n - 1);
    const int j = (current + direction + n) % n;
    CoreOptionSetChoiceIndex(i, j);
    // Copies: both texts come from the calling thread's short-lived ring.
    const char* key = CoreOptionKey(i);
    const char* choice = CoreOptionChoiceAt(i, j);
    const std::string key_text = key ? key : "";
    const std::string choice_text = choice ? choice : "";
    if (!key_text.empty()) MenuSetPersistedCoreOption(key_text.c_str(), choice_text.c_str());
  }
  const int keep = selected_idx;
  PopulateCoreOptionsSettings();
  selected_idx = keep;
  return true;
}

// The value of a slot row: the file's time and size, or "Vazio" / "Empty".
static std::string SlotValue(int slot) {
  bool exists = false;
  char when[32];
  snprintf(when, sizeof when, "%s", Tr("Vazio", "Empty"));
  uint64_t size = 0;
  CoreGetStateSlotInfo(slot, &exists, when, sizeof when, &size);
  if (!exists) return Tr("Vazio", "Empty");
  if (!when[0]) snprintf(when, sizeof when, "%s", Tr("Salvo", "Saved"));
  char text[80];
  if (size > 1048576) {
    snprintf(text, sizeof text, "%s (%.1fMB)", when, static_cast<double>(size) / 1048576.0);
  } else if (size > 1024) {
    snprintf(text, sizeof text, "%s (%dKB)", when, static_cast<int>(size / 1024));
  } else {
    snprintf(text, sizeof text, "%s (%dB)", when, static_cast<int>(size));
  }
  return text;
}

void PopulateSaveStates() {
  items.clear();
  current_title = "Save States";
  OsdSetSize(12);
  const int selected_slot = CoreGetSelectedSlot();
  for (int s = 0; s < 10; ++s) {
    char label[32];
    snprintf(label, sizeof label, "%sSlot %d", s == selected_slot ? "> " : "  ", s);
    MenuAddRow(label, SlotValue(s), false, true, 850 + s);
  }
  MenuAddRow(" ", "", false, false, 0);
  MenuAddBackRow(899);
  scroll_top = 0;
  selected_idx = ClampInt(selected_slot, 0, 9);
}

bool MenuConfirmSaveStates(const MenuItem& row) {
  if (row.action == 899) {
    MenuGoBack();
    return true;
  }
  if (row.action < 850 || row.action > 859) return false;
  const int slot = row.action - 850;
  CoreSetSelectedSlot(slot);
  bool exists = false;
  char when[32] = "";
  uint64_t size = 0;
  CoreGetStateSlotInfo(slot, &exists, when, sizeof when, &size);
  if (exists) {
    // Loading takes the player back to the game's menu, on the row that
    // opened this page as Back does: the slot's number as a row would be
    // Reset or Save State there. Saving never overwrites an occupied slot
    // from this page.
    CoreLoadState(slot);
    MenuReturnHome(4, 10);
  } else {
    CoreSaveState(slot);
    PopulateSaveStates();
  }
  return true;
}
