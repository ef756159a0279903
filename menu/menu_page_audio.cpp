// Audio and voice page (page 4): the game's mute, latency and volume (held by
// the core host) and the voice-chat options (held by voice chat); and the CRT
// shader list (page 13). Main thread.
#include <cstdio>
#include <string>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "social/voice_chat.h"

namespace {

// The shader page's short tag of each filter, in the order of kFilters.
struct FilterTag {
  const char* pt;
  const char* en;
};
// Entry i here belongs to kFilters[i], so both tables must be reordered together. A filter added
// without a tag here would leave null pointers in its entry.
const FilterTag kFilterTags[kFilterCount] = {
    {"Pixel Puro", "Pixel Raw"},     {"Scanlines", "Scanlines"},   {"TV Tubo", "CRT TV"},
    {"PVM 600TVL", "PVM 600TVL"},    {"Trinitron", "Trinitron"},   {"Shadow Mask", "Shadow Mask"},
    {"Grade 50%", "50% Grid"},       {"NTSC Composto", "Composite"}, {"Matriz LCD", "LCD Matrix"},
    {"Tubo Curvo", "Curved CRT"},
};

const char* OnOff(bool on) { return on ? Tr("Ligado", "On") : Tr("Desligado", "Off"); }

void AddRow(const std::string& label, const std::string& value, int action) {
  MenuAddRow(label, value, false, false, action);
}

// Steps through 0, 1, 2 with wrap-around. Adding 3 before the remainder keeps it from going
// negative: 0 with d = -1 gives 2, and 2 with d = +1 gives 0. A value out of range is clamped
// first.
int Cycle3(int value, int d) { return (ClampInt(value, 0, 2) + d + 3) % 3; }

// Rebuilding resets the cursor to the top, so it is put back on the changed row by its action. On
// any state other than 4 the change stands but the rows shown are left alone.
void RebuildAudioOn(int action) {
  if (current_state != 4) return;
  PopulateAudioSettings();
  SelectByAction(action, 0);
}

// The position of the current filter in kFilters, -1 when it is no table id.
int CurrentFilterPosition() {
  // The setting holds a filter id, not a table position, so it has to be searched for.
  const int id = setting_filter.load(std::memory_order_relaxed);
  for (int i = 0; i < kFilterCount; ++i) {
    if (kFilters[i].id == id) return i;
  }
  return -1;
}

// One voice or audio row changed by confirm (d = 0: the row's confirm
// step) or left/right (d = -1 or +1); false when the action is not one.
bool ChangeRow(int action, int d) {
  // On/off rows ignore d, so left, right and confirm all flip them. Latency and volume need a
  // direction and refuse d = 0, which leaves a confirm on them unhandled.
  switch (action) {
    case 401:
      CoreSetMute(!CoreGetMute());
      return true;
    case 402:
      if (d == 0) return false;
      // The setting is an index into the five latencies, not milliseconds; it wraps, so left from
      // 0 gives 4.
      setting_latency.store((ClampInt(setting_latency.load(), 0, 4) + d + 5) % 5, std::memory_order_relaxed);
      return true;
    case 403:
      if (d == 0) return false;
      // Volume moves by 5 and stops at the ends instead of wrapping: 98 plus one step gives 100.
      CoreSetVolume(ClampInt(CoreGetVolume() + 5 * d, 0, 100));
      return true;
    case 930:
      VoiceChatSetEnabled(!VoiceChatIsEnabled());
      return true;
    case 931:
      VoiceChatToggleMicMute();
      return true;
    case 932:
      // Confirm has no direction, so it steps forward like right.
      VoiceChatSetDenoiseEngine(static_cast<VoiceDenoiseEngine>(Cycle3(VoiceChatGetDenoiseEngine(), d == 0 ? 1 : d)));
      return true;
    case 933:
      VoiceChatSetVadEnabled(!VoiceChatGetVadEnabled());
      return true;
    case 934:
      VoiceChatSetVadSensitivity(
          static_cast<VoiceVadSensitivity>(Cycle3(VoiceChatGetVadSensitivity(), d == 0 ? 1 : d)));
      return true;
    case 935:
      VoiceChatSetAecEnabled(!VoiceChatGetAecEnabled());
      return true;
    case 936:
      VoiceChatSetAgcEnabled(!VoiceChatGetAgcEnabled());
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads every value afresh from its owner, so calling this after a change is enough to show it.
// The action numbers are the link to ChangeRow: a row whose number has no case there cannot be
// changed.
void PopulateAudioSettings() {
  items.clear();
  current_title = Tr("Audio & Voz", "Audio & Voice");
  char text[32];
  AddRow(Tr("Mudo", "Mute"), OnOff(CoreGetMute()), 401);
  // The clamp keeps a stored index outside 0 to 4 from reading past the latency table.
  snprintf(text, sizeof text, "%d ms", kAudioLatencyMs[ClampInt(setting_latency.load(), 0, 4)]);
  AddRow(Tr("Latencia", "Latency"), text, 402);
  snprintf(text, sizeof text, "%d%%", CoreGetVolume());
  AddRow("Volume", text, 403);
  AddRow(" ", "", 0);
  AddRow(Tr("Chat de Voz", "Voice Chat"), OnOff(VoiceChatIsEnabled()), 930);
  AddRow(Tr("Microfone", "Microphone"), VoiceChatIsMicMuted() ? Tr("Mutado", "Muted") : Tr("Ativo", "Active"), 931);
  AddRow(Tr("Reducao Ruido", "Noise Filter"), VoiceChatGetDenoiseEngineName(VoiceChatGetDenoiseEngine()), 932);
  AddRow(Tr("Corte de Som", "Silence Gate"), OnOff(VoiceChatGetVadEnabled()), 933);
  AddRow(Tr("Sensib. do Corte", "Gate Sens."), VoiceChatGetVadSensitivityName(VoiceChatGetVadSensitivity()), 934);
  AddRow(Tr("Cancelar Eco", "Echo Cancel"), OnOff(VoiceChatGetAecEnabled()), 935);
  AddRow(Tr("Ganho Auto", "Auto Gain"), OnOff(VoiceChatGetAgcEnabled()), 936);
  AddRow(" ", "", 0);
  MenuAddBackRow(999);
  selected_idx = 0;
  scroll_top = 0;
}

// False means nothing was changed here: latency, volume, blank rows and the back row all end that
// way, leaving the key to the caller.
bool MenuConfirmAudio(const MenuItem& row) {
  if (!ChangeRow(row.action, 0)) return false;
  RebuildAudioOn(row.action);
  return true;
}

bool MenuLeftRightAudio(int action, int direction) {
  if (!ChangeRow(action, direction)) return false;
  RebuildAudioOn(action);
  return true;
}

// Filter rows come first and in table order, so a filter's position is also its row index, and its
// action is 650 plus that position. MenuConfirmShaderList relies on the same numbering.
void PopulateShaderList() {
  items.clear();
  current_title = Tr("Shaders CRT", "CRT Shaders");
  const int current = CurrentFilterPosition();
  for (int i = 0; i < kFilterCount; ++i) {
    char label[32];
    // Mark and blank are both two characters wide, so the names stay aligned. Labels over 31 bytes
    // are cut.
    snprintf(label, sizeof label, "%s%s", i == current ? "* " : "  ", Tr(kFilters[i].name_pt, kFilters[i].name_en));
    MenuAddRow(label, Tr(kFilterTags[i].pt, kFilterTags[i].en), false, true, 650 + i);
  }
  MenuAddRow(" ", "", false, false, 0);
  MenuAddBackRow(699);
  // With an unknown filter id no row is marked and the cursor starts on the first filter.
  selected_idx = current < 0 ? 0 : current;
  scroll_top = 0;
}

bool MenuConfirmShaderList(const MenuItem& row) {
  if (row.action == 699) {
    MenuGoBack();
    return true;
  }
  // This check must come before the table lookup, which would otherwise read outside kFilters.
  // Action 653, for example, selects position 3.
  if (row.action < 650 || row.action >= 650 + kFilterCount) return false;
  const int id = kFilters[row.action - 650].id;
  // The id is stored before saving and rebuilding, because the rebuild reads it back to place the
  // mark and the cursor.
  setting_filter.store(id, std::memory_order_relaxed);
  char text[64];
  snprintf(text, sizeof text, "SHADER: %s", FilterLabel(id));
  CoreSetToast(text, 90);
  MenuSaveSettings();
  PopulateShaderList();
  return true;
}
