// The menu's page state and its machinery: the menu keys and their dispatch
// to the pages, the back map, type-to-jump, the capture of controller
// assignments, idle hiding and the per-frame step that writes the visible
// rows to the on-screen text layer. Main thread only; other threads reach the
// menu through the task queue (menu_webadmin.cpp) and the hidden-systems set.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "achievements/retroachievements.h"
#include "core/core_runner.h"
#include "maintenance/updater.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "social/netplay.h"
#include "social/voice_chat.h"

std::vector<MenuItem> items;
int current_state = 0;
std::string current_title = "Quindral";
int selected_idx = 0;
int scroll_top = 0;
std::string current_dir = "roms";
int main_menu_saved_idx = 0;
int controller_previous_state = 2;
int shader_list_previous_state = 3;

int capture_bind = -1;
bool capture_armed = false;
bool wizard_active = false;
int wizard_step = 0;

// Milliseconds of the last menu key or letter jump (0 until the first).
static uint32_t g_last_input_tick = 0;
// Long names scroll: when the selected row / the title started to be shown.
static uint32_t s_scroll_since = 0;
static uint32_t s_title_scroll_since = 0;
static int s_scroll_item_idx = -1;
static std::string s_scroll_item_label;
static std::string s_title_scroll_last;
// What MenuRun saw at the previous frame.
static bool s_was_core_active = false;
static bool s_was_core_running = false;
// The number of the last finished load request MenuRun took (core host).
static uint32_t s_finished_load_seen = 0;
static int s_last_updater_state = 0;
static int s_last_updater_progress = -1;
// The core host's count of save and load commands run, as MenuRun last saw it.
static uint32_t s_state_commands_seen = 0;

// Seconds before a long name scrolls, by `name_scroll` (0 never), and seconds
// without a menu key before the menu hides over a game, by `osd_timeout`.
static const int kScrollDelays[6] = {0, 2, 3, 5, 8, 10};
static const int kOsdTimeouts[6] = {0, 5, 10, 15, 30, 60};
// One step of a scrolling name, in milliseconds.
static const uint32_t kScrollStepMs = 180;

static uint32_t (*s_clock_for_test)() = nullptr;

uint32_t MenuNowMs() {
  if (s_clock_for_test) return s_clock_for_test();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void MenuSetClockForTest(uint32_t (*clock)()) { s_clock_for_test = clock; }

static int RowCount() { return (int)items.size(); }
static bool IsSpacer(const MenuItem& row) { return row.label == " "; }

static void BuildHomePage() {
  current_state = 0;
  PopulateMainMenu();
  selected_idx = 0;
  scroll_top = 0;
}

static int ScrollDelaySeconds() { return kScrollDelays[ClampInt(setting_name_scroll.load(), 0, 5)]; }

// ---- Capture of controller assignments ------------------------------------------

static void RebuildControllerPage() {
  // A capture starts on the controller page; when a stopped game took the
  // menu home meanwhile, that page is no longer the one shown.
  if (current_state == 5) PopulateControllerSettings();
}

void MenuStartCapture(int bind_index) {
  if (bind_index < 0 || bind_index >= kInputBindCount) return;
  wizard_active = false;
  capture_bind = bind_index;
  capture_armed = false;
}

void MenuStartWizard() {
  wizard_active = true;
  wizard_step = 0;
  capture_bind = 0;
  capture_armed = false;
}

static void CancelCapture() {
  // The wizard's accepted steps stay, in memory and in the files alike.
  const bool keep_accepted = wizard_active && wizard_step > 0;
  wizard_active = false;
  capture_bind = -1;
  if (keep_accepted) SaveBindings();
  RebuildControllerPage();
  CoreSetToast(Tr("CONFIGURACAO CANCELADA", "SETUP CANCELLED"), 90);
}

static void CaptureStep() {
  if (!capture_armed) {
    if (InputCaptureIsAllReleased()) {
      InputCaptureFlush();
      capture_armed = true;
    }
    return;
  }
  const int key = InputCaptureScanKey();
  const int pad = InputCaptureScanPad();
  bool by_pad = false;
  if (key == kVkEscape) {
    CancelCapture();
    return;
  } else if (pad != 0) {
    if (!InputBindSetPad(capture_bind, pad)) return;
    setting_pad_device.store(0, std::memory_order_relaxed);
    by_pad = true;
  } else if (key != 0) {
    if (!InputBindSetKey(capture_bind, key)) {
      CoreSetToast(Tr("ESSA TECLA E RESERVADA PARA O MENU", "THIS KEY IS RESERVED FOR THE MENU"), 120);
      // Wait for the reserved key to be let go, so the toast is not posted
      // again every frame it stays held.
      capture_armed = false;
      return;
    }
    setting_pad_device.store(1, std::memory_order_relaxed);
  } else {
    return;
  }

  if (!wizard_active) {
    const int captured = capture_bind;
    capture_bind = -1;
    RebuildControllerPage();
    SelectByAction(700 + captured, selected_idx);
    SaveBindings();
    return;
  }
  ++wizard_step;
  const int total = by_pad ? 16 : 24;
  if (wizard_step >= total) {
    wizard_active = false;
    capture_bind = -1;
    RebuildControllerPage();
    SaveBindings();
    if (by_pad) CoreSetToast(Tr("CONTROLE MAPEADO COM SUCESSO!", "GAMEPAD MAPPED SUCCESSFULLY!"), 150);
    else CoreSetToast(Tr("TECLADO MAPEADO COM SUCESSO!", "KEYBOARD MAPPED SUCCESSFULLY!"), 150);
    return;
  }
  capture_bind = wizard_step;
  capture_armed = false;
  char text[64];
  snprintf(text, sizeof text, "[%d/%d] %s: %s", wizard_step + 1, total, Tr("PRESSIONE", "PRESS"),
           InputBindLabel(wizard_step));
  CoreSetToast(text, 120);
  RebuildControllerPage();
  SelectByAction(700 + wizard_step, selected_idx);
}

// ---- Selection ------------------------------------------------------------------

void SelectByAction(int action, int fallback_index) {
  if (action != 0) {
    for (int i = 0; i < RowCount(); ++i) {
      if (items[i].action != action) continue;
      selected_idx = i;
      if (i < scroll_top) scroll_top = i;
      else if (i >= scroll_top + 12) scroll_top = i - 11;
      return;
    }
  }
  selected_idx = fallback_index;
  if (fallback_index < scroll_top) scroll_top = fallback_index;
}

// A row the Up and Down keys may stop on.
static bool IsStop(const MenuItem& row) {
  if (IsSpacer(row)) return false;
  // The restore-defaults question moves only between its command rows.
  if (current_state == 10 && !row.selectable && row.action == 0) return false;
  return true;
}

static void MoveSelection(int step) {
  const int n = RowCount();
  int idx = selected_idx;
  for (int tries = 0; tries < n; ++tries) {
    idx = (idx + step + n) % n;
    if (IsStop(items[idx])) break;
  }
  selected_idx = idx;
}

static void SelectHome() {
  for (int i = 0; i < RowCount(); ++i) {
    if (!IsSpacer(items[i])) {
      selected_idx = i;
      return;
    }
  }
  selected_idx = 0;
}

static void SelectEnd() {
  for (int i = RowCount() - 1; i >= 1; --i) {
    if (!IsSpacer(items[i])) {
      selected_idx = i;
      return;
    }
  }
  selected_idx = 0;
}

// ---- Back map ----------------------------------------------------------------------

// Over a running game the home page is the in-game menu, whose rows are not
// the systems list's: a row number saved on the systems list would land on
// save, load or reset there. So the in-game menu only finds the opener's row
// by its action, else takes its first row; the systems list keeps fallback.
static void GoHomeSelecting(int action, int fallback) {
  current_state = 0;
  PopulateMainMenu();
  SelectByAction(action, CoreIsRunning() ? 0 : fallback);
}

void MenuReturnHome(int action, int systems_row) {
  current_state = 0;
  PopulateMainMenu();
  if (CoreIsRunning()) {
    SelectByAction(action, 0);
  } else {
    selected_idx = systems_row >= 0 && systems_row < RowCount() ? systems_row : 0;
    if (selected_idx < scroll_top) scroll_top = selected_idx;
  }
}

static void GoSettingsSelecting(int action, int fallback) {
  current_state = 2;
  PopulateSettings();
  SelectByAction(action, fallback);
}

void MenuGoBack() {
  if (capture_bind >= 0 || wizard_active) {
    CancelCapture();
    return;
  }
  switch (current_state) {
    case 0:
      if (!CoreIsRunning()) return;
      current_state = 17;
      PopulateSystemsMenu();
      selected_idx = 0;
      scroll_top = 0;
      return;
    case 1:
      BrowseGoUp();
      return;
    case 2:
      GoHomeSelecting(20, main_menu_saved_idx);
      return;
    case 3:
      GoSettingsSelecting(201, 0);
      return;
    case 4:
      GoSettingsSelecting(202, 1);
      return;
    case 5:
      if (controller_previous_state == 0) GoHomeSelecting(203, 11);
      else GoSettingsSelecting(203, 3);
      return;
    case 6:
      GoSettingsSelecting(204, 4);
      return;
    case 7:
      GoSettingsSelecting(205, 5);
      return;
    case 8:
      GoHomeSelecting(30, main_menu_saved_idx);
      return;
    case 9:
      GoHomeSelecting(221, 5);
      return;
    case 10:
      GoSettingsSelecting(210, 6);
      return;
    case 11:
      current_state = 7;
      PopulateAbout();
      SelectByAction(209, 6);
      return;
    case 12:
      GoHomeSelecting(4, 10);
      return;
    case 13:
      if (shader_list_previous_state == 0) {
        GoHomeSelecting(302, 4);
      } else {
        current_state = 3;
        PopulateVideoSettings();
        SelectByAction(302, 1);
      }
      return;
    case 14:
      current_state = 2;
      PopulateSettings();
      selected_idx = 10;
      if (scroll_top > 10) scroll_top = 10;
      return;
    case 15:
      GoHomeSelecting(190, 0);
      return;
    case 16:
      GoHomeSelecting(191, 0);
      return;
    case 17:
      if (CoreIsRunning()) GoHomeSelecting(195, 1);
      return;
    case 18:
      GoSettingsSelecting(217, 7);
      return;
    case 19:
      GoSettingsSelecting(219, 9);
      return;
    case 20:
      GoSettingsSelecting(218, 8);
      return;
    case 21:
      GoSettingsSelecting(225, 11);
      return;
    default:
      return;
  }
}

// ---- Keys ----------------------------------------------------------------------------

static void ConfirmRow(const MenuItem& row) {
  switch (row.action) {
    case 99:
      MenuRequestQuit();
      return;
    case 997:
    case 999:
    case 898:
      MenuGoBack();
      return;
    default:
      break;
  }
  switch (current_state) {
    case 0:
    case 17:
      MenuConfirmHome(row);
      return;
    case 1:
      MenuConfirmBrowse(row);
      return;
    case 2:
      MenuConfirmSettings(row);
      return;
    case 15:
      MenuConfirmFavorites(row);
      return;
    case 16:
      MenuConfirmRecent(row);
      return;
    case 21:
      MenuConfirmManageSystems(row);
      return;
    case 9:
    case 11:
      return;
    default:
      if (current_state >= 3 && current_state <= 20) MenuConfirmPendingPage(row);
      return;
  }
}

static void LeftRight(const MenuItem& row, int direction) {
  const int action = row.action;
  if (action == 301) {
    setting_aspect.store((setting_aspect.load() + direction + 3) % 3);
    const int keep = selected_idx;
    if (CoreIsRunning() && current_state == 0) PopulateMainMenu();
    else if (current_state == 3) PopulateVideoSettings();
    selected_idx = keep;
  } else if (action == 5) {
    CoreSetSelectedSlot((CoreGetSelectedSlot() + direction + 10) % 10);
    const int keep = selected_idx;
    PopulateMainMenu();
    selected_idx = keep;
  } else if (current_state == 21 && action >= 8100 && action <= 8200) {
    const int id = action - 8000;
    MenuSetSystemVisible(id, !MenuIsSystemVisible(id));
    PopulateManageSystems();
    SelectByAction(action, selected_idx);
  } else if (current_state == 12 && action >= 850 && action <= 859) {
    CoreSetSelectedSlot(action - 850);
    PopulateSaveStates();
  } else if (action == 216) {
    MenuToggleLanguage();
  } else if (action >= 302 && action <= 542) {
    if (!MenuLeftRightHome(action, direction)) MenuLeftRightPendingPage(action, direction);
  } else if (action >= 800 && action <= 897) {
    if (current_state == 9) MenuLeftRightPendingPage(action, direction);
  } else if (action >= 901 && action <= 936) {
    MenuLeftRightPendingPage(action, direction);
  }
}

static void MenuProcessKeyImpl(MenuKey key) {
  const uint32_t now = MenuNowMs();
  g_last_input_tick = now;
  if (capture_bind >= 0) {
    if (key == kMenuKeyEscape || key == kMenuKeyBack) CancelCapture();
    return;
  }
  if (key == kMenuKeyToggle) {
    if (OsdIsEnabled()) {
      OsdDisable();
    } else {
      OsdEnable();
      s_scroll_since = now;
      s_title_scroll_since = now;
      if (items.empty()) BuildHomePage();
    }
    return;
  }
  if (!OsdIsEnabled()) return;
  if (items.empty()) BuildHomePage();
  if (items.empty()) return;
  selected_idx = ClampInt(selected_idx, 0, RowCount() - 1);

  switch (key) {
    case kMenuKeyUp:
      MoveSelection(-1);
      break;
    case kMenuKeyDown:
      MoveSelection(1);
      break;
    case kMenuKeyPageUp:
      selected_idx = selected_idx - 5 > 0 ? selected_idx - 5 : 0;
      break;
    case kMenuKeyPageDown:
      selected_idx = selected_idx + 5 < RowCount() ? selected_idx + 5 : RowCount() - 1;
      break;
    case kMenuKeyHome:
      SelectHome();
      break;
    case kMenuKeyEnd:
      SelectEnd();
      break;
    case kMenuKeyConfirm: {
      const MenuItem row = items[selected_idx];
      ConfirmRow(row);
      break;
    }
    case kMenuKeyEscape:
      if (wizard_active) CancelCapture();
      else if (CoreIsRunning()) OsdDisable();
      else MenuGoBack();
      break;
    case kMenuKeyBack:
      MenuGoBack();
      break;
    case kMenuKeyLeft:
    case kMenuKeyRight: {
      const MenuItem row = items[selected_idx];
      LeftRight(row, key == kMenuKeyLeft ? -1 : 1);
      break;
    }
    case kMenuKeyFavorite:
      if (current_state == 1) MenuFavoriteKeyBrowse();
      else if (current_state == 15) MenuFavoriteKeyFavorites();
      break;
    default:
      break;
  }
}

void MenuProcessKey(MenuKey key) {
  const std::string settings_before = SettingsSnapshot();
  const std::string bindings_before = CurrentBindingsSnapshot();
  const char* active = InputBindActiveProfile();
  const std::string profile_before = active ? active : "";

  MenuProcessKeyImpl(key);

  if (SettingsSnapshot() != settings_before) MenuSaveSettings();
  active = InputBindActiveProfile();
  if (active && *active && profile_before == active && CurrentBindingsSnapshot() != bindings_before) {
    const std::string name = active;
    InputBindSaveSystemProfile(name.c_str());
  }
}

// ---- Type-to-jump ---------------------------------------------------------------------

// The character a row's label is found by: past a favorite mark and leading
// blanks and opening brackets, upper-cased; 0 for rows that are never found.
static char JumpKeyOf(const std::string& label) {
  if (label.empty() || label == " " || label == "<..>") return 0;
  size_t i = label.compare(0, 2, "* ") == 0 ? 2 : 0;
  while (i < label.size()) {
    const char c = label[i];
    if (c != ' ' && c != '(' && c != '-' && c != '[' && c != '_' && c != '{') break;
    ++i;
  }
  if (i >= label.size()) return 0;
  const char c = label[i];
  return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

static int VisibleRows() {
  const int n = OsdGetSize();
  return n > 0 ? n : 8;
}

void MenuJumpToLetter(char c) {
  if (!OsdIsEnabled() || items.empty() || capture_bind >= 0) return;
  if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return;
  const int n = RowCount();
  const int start = ClampInt(selected_idx, 0, n - 1);
  for (int k = 1; k <= n; ++k) {
    const int r = (start + k) % n;
    if (JumpKeyOf(items[r].label) != c) continue;
    selected_idx = r;
    const int visible = VisibleRows();
    scroll_top = ClampInt(r - 1, 0, n > visible ? n - visible : 0);
    g_last_input_tick = MenuNowMs();
    s_scroll_since = g_last_input_tick;
    s_scroll_item_idx = -1;
    return;
  }
}

// ---- Per-frame step ----------------------------------------------------------------------

static const char kArrowChar = 22;

// Text folded to the font, with control bytes shown as "?": the text layer
// reads 10, 11, 12 and 13 as layout commands, and a file name may hold them.
static std::string RowText(const std::string& text) {
  std::string out = OsdDisplayText(text.c_str());
  for (char& c : out) {
    if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) c = '?';
  }
  return out;
}

// The menu panel shows 26 whole characters of a row; a 27th would be drawn
// under its right frame. A row is a blank and then at most 25 columns.
static const int kLabelColumns = 25;
// Label and value share 22 columns (a blank between them). A long value
// leaves the label at least its first 12 characters, so every row says what
// it is; such a value is cut at its end with "..".
static const int kSharedColumns = 22;
static const int kLabelKeeps = 12;

static void FormatLabelAndValue(const std::string& label, const std::string& value, char* text, size_t size) {
  const int keep = (int)label.size() < kLabelKeeps ? (int)label.size() : kLabelKeeps;
  const int w = kSharedColumns - (int)value.size();
  if (w >= keep) {
    snprintf(text, size, " %-*.*s %s", w, w, label.c_str(), value.c_str());
  } else {
    snprintf(text, size, " %-*.*s %.*s..", keep, keep, label.c_str(), kSharedColumns - keep - 2, value.c_str());
  }
}

// The text of row r as the text layer shows it (at most 255 bytes).
static std::string FormatRow(int r, uint32_t now, int delay_s) {
  const MenuItem& row = items[r];
  if (row.label.empty() || row.label == " ") return "";
  const std::string label = RowText(row.label);
  const bool arrow = row.value == ">" || (row.value.size() == 1 && (row.value[0] == 22 || row.value[0] == 16)) ||
                     (row.value.empty() && row.is_dir);
  const std::string value = arrow ? std::string() : RowText(row.value);
  char text[256];
  if (arrow) {
    snprintf(text, sizeof text, " %-22.22s %c", label.c_str(), kArrowChar);
  } else if (!value.empty()) {
    FormatLabelAndValue(label, value, text, sizeof text);
  } else if (r == selected_idx && delay_s > 0 && label.size() > kLabelColumns) {
    if (r != s_scroll_item_idx || row.label != s_scroll_item_label) {
      s_scroll_item_idx = r;
      s_scroll_item_label = row.label;
      s_scroll_since = now;
    }
    const uint32_t elapsed = now - s_scroll_since;
    const uint32_t wait = (uint32_t)delay_s * 1000u;
    if (elapsed > wait) {
      const size_t offset = ((elapsed - wait) / kScrollStepMs) % (label.size() - 13);
      const std::string padded = label + std::string(13, ' ');
      snprintf(text, sizeof text, " %-*.*s", kLabelColumns, kLabelColumns, padded.c_str() + offset);
    } else {
      snprintf(text, sizeof text, " %-*.*s", kLabelColumns, kLabelColumns, label.c_str());
    }
  } else {
    snprintf(text, sizeof text, " %-*.*s", kLabelColumns, kLabelColumns, label.c_str());
  }
  return text;
}

static std::string FormatTitle(uint32_t now, int delay_s) {
  if (current_title != s_title_scroll_last) {
    s_title_scroll_last = current_title;
    s_title_scroll_since = now;
  }
  const std::string title = RowText(current_title);
  const uint32_t elapsed = now - s_title_scroll_since;
  const uint32_t wait = (uint32_t)delay_s * 1000u;
  if (delay_s > 0 && title.size() > 14 && elapsed > wait) {
    const size_t offset = ((elapsed - wait) / kScrollStepMs) % (title.size() - 7);
    return (title + std::string(7, ' ')).substr(offset, 14);
  }
  return title;
}

// What the last frame wrote, for tests to read back as text.
static std::string s_drawn_title;
static std::vector<std::string> s_drawn_rows;

void MenuGetDrawnTextForTest(std::string* title, std::vector<std::string>* rows) {
  *title = s_drawn_title;
  *rows = s_drawn_rows;
}

static void DrawMenu() {
  if (items.empty()) BuildHomePage();
  OsdClear();
  const uint32_t now = MenuNowMs();
  const int delay_s = ScrollDelaySeconds();
  s_drawn_title = FormatTitle(now, delay_s);
  OsdSetTitle(s_drawn_title.c_str(), current_state == 0 ? 0 : 1);

  const int visible = VisibleRows();
  const int n = RowCount();
  selected_idx = n > 0 ? ClampInt(selected_idx, 0, n - 1) : 0;
  if (scroll_top < 0) scroll_top = 0;
  if (selected_idx < scroll_top) scroll_top = selected_idx;
  if (selected_idx >= scroll_top + visible) scroll_top = selected_idx - visible + 1;
  // A page shown after a longer one may inherit its scroll: never leave
  // rows hidden above while the space below stays empty.
  scroll_top = ClampInt(scroll_top, 0, n > visible ? n - visible : 0);
  s_drawn_rows.resize(visible);
  for (int i = 0; i < visible; ++i) {
    const int r = scroll_top + i;
    if (r >= n) {
      s_drawn_rows[i].clear();
      OsdWrite((unsigned char)i, "", 0);
      continue;
    }
    s_drawn_rows[i] = FormatRow(r, now, delay_s);
    OsdWrite((unsigned char)i, s_drawn_rows[i].c_str(), r == selected_idx ? 1 : 0, 0, 0, 31, 0);
  }
}

static void SaveAndRedrawHiddenSystems() {
  if (!MenuTakeSystemsDirty()) return;
  MenuSaveSettings();
  const int keep = selected_idx;
  if (current_state == 21) {
    PopulateManageSystems();
    selected_idx = keep;
  } else if (current_state == 17 || (current_state == 0 && !CoreIsRunning())) {
    PopulateSystemsMenu();
    selected_idx = keep;
  }
  if (!items.empty()) selected_idx = ClampInt(selected_idx, 0, RowCount() - 1);
}

static void FollowGameStartAndStop() {
  // A load that failed between two frames was never seen active: its own
  // outcome brings the menu back too, or no menu would follow a failed launch.
  bool ran = false;
  const uint32_t finished = CoreLastFinishedLoad(&ran);
  const bool load_ended = finished != s_finished_load_seen;
  if (load_ended) {
    s_finished_load_seen = finished;
    MenuTakeFinishedLoad(finished, ran);
  }
  const bool active = CoreIsRunning() || CoreIsLoading();
  if (!active && (s_was_core_active || load_ended)) {
    BuildHomePage();
    OsdEnable();
    InputBindRestoreGlobal();
  }
  s_was_core_active = active;

  const bool running = CoreIsRunning();
  if (running && !s_was_core_running) {
    InputBindRestoreGlobal();
    const char* name = CoreGetCoreName();
    if (name && *name && InputBindHasSystemProfile(name)) InputBindLoadSystemProfile(name);
  }
  s_was_core_running = running;
}

// A save from the State Slots page is only queued: the slot's file is
// written by the core thread later. Once a command has run the page reads
// its slots again, with the cursor left where the player has it.
static void FollowStateCommands() {
  const uint32_t run = CoreStateCommandsRun();
  if (run == s_state_commands_seen) return;
  s_state_commands_seen = run;
  if (current_state != 12) return;
  const int keep_selected = selected_idx;
  const int keep_top = scroll_top;
  PopulateSaveStates();
  selected_idx = keep_selected;
  scroll_top = keep_top;
}

static void HideWhenIdle() {
  if (!OsdIsEnabled() || !CoreIsRunning() || capture_bind >= 0) return;
  const int t = kOsdTimeouts[ClampInt(setting_osd_timeout.load(), 0, 5)];
  if (t <= 0) return;
  const uint32_t now = MenuNowMs();
  if (g_last_input_tick == 0) g_last_input_tick = now;
  if (now - g_last_input_tick >= (uint32_t)t * 1000u) {
    OsdDisable();
    g_last_input_tick = now;
  }
}

void MenuRun() {
  NetplayUpdate();
  const std::string peer = NetplayGetPeerIp();
  const bool connected = NetplayGetState() == 3;
  VoiceChatSyncWithNetplay(connected, peer.c_str());
  RaUpdate();
  MenuRunQueuedTasks();
  SaveAndRedrawHiddenSystems();
  FollowGameStartAndStop();
  HideWhenIdle();
  if (capture_bind >= 0) CaptureStep();
  if (!CoreIsRunning()) StarsUpdate(640, 360);
  if (current_state == 8) {
    const int state = (int)UpdaterGetState();
    const int progress = UpdaterGetProgress();
    if (state != s_last_updater_state || progress != s_last_updater_progress) {
      s_last_updater_state = state;
      s_last_updater_progress = progress;
      PopulateUpdate();
    }
  }
  FollowStateCommands();
  if (OsdIsEnabled()) DrawMenu();
}

// ---- Test seam ------------------------------------------------------------------------------

void MenuResetForTest() {
  MenuResetSettingsStateForTest();
  MenuClearPersistedCoreOptions();
  MenuHiddenSystemsLoad({});
  MenuTakeSystemsDirty();
  MenuResetListsForTest();
  MenuResetCoreCacheForTest();
  MenuResetWallpapersForTest();
  MenuResetTaskQueueForTest();
  items.clear();
  current_state = 0;
  current_title = "Quindral";
  selected_idx = 0;
  scroll_top = 0;
  main_menu_saved_idx = 0;
  controller_previous_state = 2;
  shader_list_previous_state = 3;
  capture_bind = -1;
  capture_armed = false;
  wizard_active = false;
  wizard_step = 0;
  g_last_input_tick = 0;
  s_scroll_since = 0;
  s_title_scroll_since = 0;
  s_scroll_item_idx = -1;
  s_scroll_item_label.clear();
  s_title_scroll_last.clear();
  s_was_core_active = false;
  s_was_core_running = false;
  s_finished_load_seen = CoreLastFinishedLoad(nullptr);
  MenuResetLaunchForTest();
  s_last_updater_state = 0;
  s_last_updater_progress = -1;
  s_state_commands_seen = CoreStateCommandsRun();
  s_clock_for_test = nullptr;
  s_drawn_title.clear();
  s_drawn_rows.clear();
  MenuResetPagesForTest();
}
