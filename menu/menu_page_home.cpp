// Home page (page 0): the systems list while no game runs, the in-game menu
// with its per-system quick options while one runs; the systems list is also
// page 17 when opened over a running game. Main thread.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "achievements/retroachievements.h"
#include "core/core_runner.h"
#include "maintenance/updater.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace {

// The systems list's own labels (two differ from the registry's display
// names) and the folder each opens, in the list's order.
struct SystemRow {
  // The id doubles as the row's menu action and as the key for SystemHasCore and
  // MenuIsSystemVisible. MenuConfirmHome takes only 101 to 137 and 140 for systems, so an id
  // outside those values would need that test widened too.
  int id;
  const char* label;
  // Passed to PopulateBrowse as it stands, so the whole relative path belongs here; no "roms/"
  // prefix is added later, and the row for id 140 does without one.
  const char* folder;
};
// PopulateSystemsMenu walks this table from top to bottom and does not sort, so a new entry
// appears where it is inserted. The ids are out of order, which is why FindSystemRow scans.
const SystemRow kSystemRows[] = {
    {117, "Arcade", "roms/Arcade"},
    {101, "Atari 2600", "roms/Atari2600"},
    {129, "Atari 5200", "roms/Atari5200"},
    {130, "Atari 7800", "roms/Atari7800"},
    {128, "Atari Jaguar", "roms/Jaguar"},
    {134, "Atari Lynx", "roms/Lynx"},
    {131, "ColecoVision", "roms/ColecoVision"},
    {124, "Commodore 64", "roms/C64"},
    {123, "Commodore Amiga", "roms/Amiga"},
    {112, "Dreamcast", "roms/Dreamcast"},
    {137, "FM Towns / Marty", "roms/FMTowns"},
    {119, "Game Boy / Color", "roms/GameBoy"},
    {118, "Game Boy Advance", "roms/GBA"},
    {113, "GameCube", "roms/GameCube"},
    {102, "Genesis / Mega Drive", "roms/Genesis"},
    {103, "Master System", "roms/MasterSystem"},
    {104, "Mega CD", "roms/MegaCD"},
    {121, "MS-DOS", "roms/DOS"},
    {122, "MSX / MSX2", "roms/MSX"},
    {136, "NEC PC-98", "roms/PC98"},
    {105, "NES / Famicom", "roms/NES"},
    {132, "Neo Geo Pocket", "roms/NGP"},
    {106, "NeoGeo / CD", "roms/NeoGeo"},
    {115, "Nintendo 3DS", "roms/3DS"},
    {107, "Nintendo 64", "roms/Nintendo64"},
    {114, "Nintendo DS", "roms/NDS"},
    {127, "Panasonic 3DO", "roms/3DO"},
    {135, "PC-FX", "roms/PCFX"},
    {108, "PlayStation 1", "roms/PlayStation"},
    {116, "PlayStation 2 (PS2)", "roms/PlayStation2"},
    {120, "PlayStation Portable (PSP)", "roms/PSP"},
    {140, "Ports & Recomp", "ports"},
    {110, "Saturn", "roms/Saturn"},
    {126, "Sega 32X", "roms/32X"},
    {109, "SNES / Super Famicom", "roms/SNES"},
    {111, "TurboGrafx 16 / PCE", "roms/TurboGrafx16"},
    {133, "WonderSwan", "roms/WonderSwan"},
    {125, "ZX Spectrum", "roms/ZXSpectrum"},
};

// Value texts of the in-game rows, indexed like their settings. Where a
// Portuguese and an English list differ both are given.
const char* const kNeoSysText[] = {"Console(AES)", "Arcade(MVS)", "UniBIOS"};
const char* const kNeoBiosText[] = {"AES", "MVS"};
const char* const kNeoCdTypeText[] = {"CDZ", "Top-Loading", "Front-Loading", "CDZ UniBIOS"};
const char* const kNeoRegionPt[] = {"EUA", "Japao", "Asia", "Europa"};
const char* const kNeoRegionEn[] = {"US", "Japan", "Asia", "Europe"};
// Index 0 means plugged, the reverse of kOffOn, and kMemcardVals follows the same order with "on"
// first. Reordering one list alone would send the core the opposite of what the row shows.
const char* const kMemcardPt[] = {"Inserido", "Removido"};
const char* const kMemcardEn[] = {"Plugged", "Unplugged"};
const char* const kOffOn[] = {"OFF", "ON"};
const char* const kAspectText[] = {"Original", "4:3", "16:9"};
const char* const kSmsFmPt[] = {"Auto", "Desligado", "Ligado"};
const char* const kSmsFmEn[] = {"Auto", "Disabled", "Enabled"};
// BuildInGameMenu counts on the two hybrid layouts being indices 6 and 7, the last ones: it adds
// the small-screen row for values above 5. An entry inserted before them would shift that limit.
const char* const kNdsLayoutText[] = {"Cima/Baixo", "Baixo/Cima", "Esq/Dir",   "Dir/Esq",
                                      "So Cima",    "So Baixo",   "Hibrido C", "Hibrido B"};
const char* const kNdsGapText[] = {"0", "8", "16", "24", "32", "48", "64", "80", "96", "126"};
const char* const kNdsHybridText[] = {"Inferior", "Superior", "Duplicar"};
const char* const kCitraLayoutText[] = {"Cima/Baixo", "So Uma Tela", "Grande/Peq", "Lado a Lado"};
const char* const kDisabledEnabledPt[] = {"Desligado", "Ligado"};
const char* const kDisabledEnabledEn[] = {"Disabled", "Enabled"};
// Index 0 is the real access time. StepQuickOption sends "enabled" for it and "disabled" for index
// 1, because the core's option names the latency and not the speed.
const char* const kCdLatencyPt[] = {"Real", "Rapido"};
const char* const kCdLatencyEn[] = {"Real", "Fast"};
const char* const kUpscalePt[] = {"Desligado", "2x (640)", "4x (1280)"};
const char* const kUpscaleEn[] = {"Disabled", "2x (640)", "4x (1280)"};
const char* const kUpscaleToast[] = {"Desligado", "2x (640x240)", "4x (1280x240)"};
const char* const kSmsFmToast[] = {"AUTO", "DESLIGADO", "LIGADO"};

// The settings are clamped when read and stepped within range here; the
// clamp only keeps a bad value from indexing past a table.
template <size_t N>
int Index(const std::atomic<int>& setting) {
  // With a table of three texts, a stored 7 reads as 2 and a stored -1 as 0. The stored setting
  // itself is not corrected here. Relaxed order is enough, since the load stands alone and orders
  // no other data.
  return ClampInt(setting.load(std::memory_order_relaxed), 0, static_cast<int>(N) - 1);
}
// N is deduced from the array reference, so the clamp follows the table's real length. A plain
// pointer would not compile here.
template <size_t N>
const char* Pick(const char* const (&values)[N], const std::atomic<int>& setting) {
  return values[Index<N>(setting)];
}
// Both lists share one N, so a translation with a missing or extra entry fails to compile. Both
// texts are looked up before Tr chooses between them.
template <size_t N>
const char* PickTr(const char* const (&pt)[N], const char* const (&en)[N], const std::atomic<int>& setting) {
  return Tr(Pick(pt, setting), Pick(en, setting));
}

// Steps a setting of n values in the key's direction and returns the new value.
int Step(std::atomic<int>& setting, int n, int direction) {
  // Adding n keeps the left side of % from going negative, as C++ gives the remainder the
  // dividend's sign. With n = 3, going left from 0 gives (0 - 1 + 3) % 3 = 2, and right from 2
  // gives (2 + 1 + 3) % 3 = 0. It needs n above 0 and a direction of -1 or 1.
  const int value = (ClampInt(setting.load(std::memory_order_relaxed), 0, n - 1) + direction + n) % n;
  setting.store(value, std::memory_order_relaxed);
  return value;
}

// The match is case-sensitive and may fall anywhere in the text, so a core name with more words
// around the part still counts.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void AddRow(std::string label, std::string value, bool is_dir, bool selectable, int action) {
  MenuAddRow(std::move(label), std::move(value), is_dir, selectable, action);
}

// Action 0 matches no case in MenuConfirmHome or MenuLeftRightHome, so a spacer does nothing if
// either is called for it.
void AddSpacer() { AddRow(" ", "", false, false, 0); }

// A null name becomes an empty string, since building a std::string from null is undefined. With
// an empty name the name-dependent rows of the in-game menu drop out and the title falls back to
// the program's own.
std::string SystemName() {
  const char* name = CoreGetCoreName();
  return name ? name : "";
}

// The login is tested before the count, so a session still connecting is not reported as a game
// without achievements. Otherwise the value reads like "12/40", or "12/40 !" while unlocks are
// pending.
std::string AchievementsValue() {
  if (!RaIsLoggedIn()) return Tr("Conectando...", "Connecting...");
  const int count = RaGetAchievementCount();
  if (count < 1) return Tr("Sem conquistas", "No achievements");
  char text[64];
  snprintf(text, sizeof(text), "%d/%d%s", RaGetAchievementsUnlocked(), count, RaHasPendingUnlocks() ? " !" : "");
  return text;
}

// Appends to items without clearing it or setting the OSD size; PopulateMainMenu does both around
// this call. Which rows appear depends on the core's name, its files and some settings, so a row's
// number is not fixed and rows are told apart by action.
void BuildInGameMenu() {
  const std::string name = SystemName();
  current_title = name.empty() ? "Quindral" : name;

  AddRow(Tr("Carregar Jogo", "Load Game"), ">", true, true, 1);
  AddRow(Tr("Navegar Sistemas", "Browse Systems"), ">", true, true, 195);
  AddRow(Tr("Reiniciar", "Reset"), "", false, true, 6);
  AddSpacer();

  if (name == "NeoGeo" || Contains(name, "Neo")) {
    // Actions 501 to 507 are answered by StepNeoRow. The texts shown here and the values sent
    // there are separate tables read with the same index, so their order and length must agree.
    AddRow(Tr("Tipo de Sistema", "System Type"), Pick(kNeoSysText, neo_sys), false, false, 501);
    AddRow(Tr("Hardware UniBIOS", "UniBIOS HW"), Pick(kNeoBiosText, neo_bios), false, false, 502);
    AddRow(Tr("Tipo de CD", "CD Type"), Pick(kNeoCdTypeText, neo_cd_type), false, false, 503);
    AddRow(Tr("Regiao CD", "CD Region"), PickTr(kNeoRegionPt, kNeoRegionEn, neo_cd_region), false, false, 504);
    AddRow(Tr("Cartao Memoria", "Memory Card"), PickTr(kMemcardPt, kMemcardEn, neo_memcard), false, false, 505);
    AddRow(Tr("[DIP] Ajustes", "[DIP] Settings"), Pick(kOffOn, neo_dip_settings), false, false, 506);
    AddRow("[DIP] Freeplay", Pick(kOffOn, neo_dip_freeplay), false, false, 507);
  }
  AddRow(Tr("Proporcao", "Aspect Ratio"), Pick(kAspectText, setting_aspect), false, false, 301);
  // This row answers in two ways: confirming it opens the shader list, while left and right step
  // through the filters in place with StepShader.
  AddRow(Tr("Shader CRT", "CRT Shader"), FilterLabel(setting_filter.load(std::memory_order_relaxed)), false, true,
         302);
  if (Contains(name, "Master System")) {
    AddRow(Tr("Audio FM SMS", "FM Audio (YM2413)"), PickTr(kSmsFmPt, kSmsFmEn, setting_sms_fm), false, false, 509);
  }
  if (Contains(name, "Nintendo DS")) {
    AddRow(Tr("Layout Telas", "Screen Layout"), Pick(kNdsLayoutText, setting_nds_layout), false, false, 510);
    AddRow(Tr("Espaco Telas", "Screen Gap"), Pick(kNdsGapText, setting_nds_gap), false, false, 511);
    // The extra row sits below the layout row that controls it. Stepping the layout from 5 to 6
    // adds it without moving the layout row, so MenuLeftRightHome can restore the selection by
    // number.
    if (setting_nds_layout.load(std::memory_order_relaxed) > 5) {
      AddRow(Tr("Tela Pequena", "Small Screen"), Pick(kNdsHybridText, setting_nds_hybrid), false, false, 512);
    }
  }
  if (Contains(name, "Nintendo 3DS")) {
    AddRow(Tr("Layout Telas", "Screen Layout"), Pick(kCitraLayoutText, setting_citra_layout), false, false, 515);
  }
  if (Contains(name, "Genesis") && CoreIsDiscGame()) {
    AddRow(Tr("Cache do CD", "CD Precache"), PickTr(kDisabledEnabledPt, kDisabledEnabledEn, setting_cd_precache),
           false, false, 513);
    AddRow(Tr("Acesso do CD", "CD Access"), PickTr(kCdLatencyPt, kCdLatencyEn, setting_cd_latency), false, false,
           514);
  }
  // The file test comes first, and && skips the name tests when that core is not installed.
  // Several names are accepted because the row is offered for more than one core of the same
  // system.
  if (CoreBinaryExists("cores/n64_gopher.dll") &&
      (Contains(name, "Gopher") || Contains(name, "N64") || Contains(name, "Nintendo 64") ||
       Contains(name, "ParaLLEl") || Contains(name, "Mupen"))) {
    AddRow(Tr("Upscale Horiz", "Horiz Upscale"), PickTr(kUpscalePt, kUpscaleEn, setting_n64_upscale), false, false,
           310);
  }
  if (CoreOptionCount() > 0) AddRow(Tr("Opcoes Core", "Core Options"), ">", false, true, 221);
  if (RaIsEnabled()) AddRow(Tr("Conquistas", "Achievements"), AchievementsValue(), false, true, 207);
  AddSpacer();

  const int slot = CoreGetSelectedSlot();
  bool exists = false;
  char slot_text[64] = "";
  uint64_t size = 0;
  // Both a failed call and an empty text end in the "Empty" label, so the row never shows a blank
  // slot. The separate exists flag starts false and decides the "OK" or "-" of the load row below.
  if (!CoreGetStateSlotInfo(slot, &exists, slot_text, sizeof(slot_text), &size) || !slot_text[0]) {
    snprintf(slot_text, sizeof(slot_text), "%s", Tr("Vazio", "Empty"));
  }
  // The buffer holds the longest case: 63 characters of slot text, up to 11 for the number and 6
  // around them make 80, plus the terminator.
  char slot_value[96];
  snprintf(slot_value, sizeof(slot_value), "< %d: %s >", slot, slot_text);
  AddRow(Tr("Slot de Save", "Save Slot"), slot_value, false, false, 5);
  AddRow(Tr("Salvar Estado (F2)", "Save State (F2)"), "", false, true, 2);
  AddRow(Tr("Carregar Estado (F4)", "Load State (F4)"), exists ? "OK" : "-", false, true, 3);
  AddRow(Tr("Gerenciador Slots", "State Slots"), ">", false, true, 4);
  AddRow(Tr("Definir Botoes", "Define Buttons"), ">", false, true, 203);
  AddRow("Screenshot (F9)", "", false, true, 8);
  AddSpacer();
  AddRow(Tr("Fechar Jogo", "Close Game"), "", false, true, 7);
}

// Returns a pointer into the constant table, valid for the whole run, or null for an id that has
// no row.
const SystemRow* FindSystemRow(int id) {
  for (const SystemRow& row : kSystemRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool IsDirectory(const std::string& path) {
  // The error_code overload returns false for a missing or unreadable path instead of throwing, so
  // the caller needs no try block.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The pages whose rows show the shared video settings: the in-game menu over
// a running game, the video page elsewhere.
void RebuildVideoRowsPage() {
  // Both tests are needed: page 0 without a game is the systems list, which has no video rows to
  // refresh.
  if (current_state == 0 && CoreIsRunning()) {
    PopulateMainMenu();
  } else {
    PopulateVideoSettings();
  }
}

// The format must hold exactly one %s, also in each translation passed through Tr. Longer results
// are cut at 127 characters.
void ShowToast(const char* format, const char* value, int frames) {
  char text[128];
  snprintf(text, sizeof(text), format, value);
  CoreSetToast(text, frames);
}

// Left/right on a Neo Geo row: the setting steps and the core gets the
// matching option value at once (no toast).
struct NeoRow {
  int action;
  // A pointer, because an atomic cannot be copied into the table; Step changes the shared setting
  // through it.
  std::atomic<int>* setting;
  // Must equal the length of the values table. That table is held as a bare pointer, so nothing
  // else limits the index, and Step wraps by this number.
  int count;
  const char* key;
  const char* const* values;
};
const char* const kMemcardVals[] = {"on", "off"};
const char* const kOffOnVals[] = {"off", "on"};

bool StepNeoRow(int action, int direction) {
  const NeoRow rows[] = {
      {501, &neo_sys, 3, "geolith_system_type", kNeoSysVals},
      {502, &neo_bios, 2, "geolith_unibios_hw", kNeoBiosVals},
      {503, &neo_cd_type, 4, "geolith_cd_system_type", kNeoCdTypeVals},
      {504, &neo_cd_region, 4, "geolith_region", kNeoRegionVals},
      {505, &neo_memcard, 2, "geolith_memcard", kMemcardVals},
      {506, &neo_dip_settings, 2, "geolith_settingmode", kOffOnVals},
      {507, &neo_dip_freeplay, 2, "geolith_freeplay", kOffOnVals},
  };
  for (const NeoRow& row : rows) {
    if (row.action != action) continue;
    // For action 504 with the setting at 3, a step right gives (3 + 1 + 4) % 4 = 0, and the first
    // region value is sent under that row's key.
    const int value = Step(*row.setting, row.count, direction);
    CoreSetOption(row.key, row.values[value]);
    return true;
  }
  // False lets StepQuickOption go on to its own switch.
  return false;
}

void StepShader(int direction) {
  const int filter = setting_filter.load(std::memory_order_relaxed);
  // The setting stores a filter's id, not its place in kFilters, so the place has to be searched
  // first. An id not found there counts as the first entry, and a step right then lands on the
  // second.
  int index = 0;
  for (int i = 0; i < kFilterCount; ++i) {
    if (kFilters[i].id == filter) {
      index = i;
      break;
    }
  }
  index = (index + direction + kFilterCount) % kFilterCount;
  setting_filter.store(kFilters[index].id, std::memory_order_relaxed);
  ShowToast("SHADER: %s", FilterLabel(kFilters[index].id), 90);
}

void StepN64Upscale(int direction) {
  const int value = Step(setting_n64_upscale, 3, direction);
  // A nonzero upscale also sets the core choice to 2. Switching the upscale off leaves that choice
  // as it is.
  if (value > 0) setting_n64_core.store(2, std::memory_order_relaxed);
  CoreSetN64Upscale(value);
  RebuildVideoRowsPage();
  // The row is found again by its action, since it can stand on the in-game menu or on the video
  // page, at a different number in each. This must follow the rebuild, which replaces the rows.
  SelectByAction(310, 7);
  MenuSaveSettings();
  // A running game gets the restart notice for every value, including off. The other two messages
  // are for changes made with no game running.
  if (CoreIsRunning()) {
    ShowToast(Tr("%s (REINICIE O JOGO)", "%s (RESTART GAME)"), kUpscaleToast[value], 90);
  } else if (value > 0) {
    ShowToast("Upscale Horiz: %s (Gopher64)", kUpscaleToast[value], 90);
  } else {
    CoreSetToast("Upscale Horiz: Desligado", 90);
  }
}

// The quick options of the in-game menu; true when the action is one of them.
bool StepQuickOption(int action, int direction) {
  // Each case below steps its setting, sends the matching core option and shows a toast, but
  // leaves the rows stale. Returning true is what makes MenuLeftRightHome rebuild the page.
  if (StepNeoRow(action, direction)) return true;
  switch (action) {
    // One setting serves two cores that name the option differently, so it is sent under both
    // keys, each with its own value table in the same order.
    case 509: {
      const int value = Step(setting_sms_fm, 3, direction);
      CoreSetOption("genesis_plus_gx_ym2413", kSmsFmGenesisVals[value]);
      CoreSetOption("gearsystem_ym2413", kSmsFmGearsystemVals[value]);
      ShowToast(Tr("FM AUDIO: %s (recarregue o jogo)", "FM AUDIO: %s (reload the game)"), kSmsFmToast[value], 120);
      return true;
    }
    case 510: {
      const int value = Step(setting_nds_layout, 8, direction);
      CoreSetOption("melonds_screen_layout", kNdsLayoutVals[value]);
      ShowToast("LAYOUT: %s", kNdsLayoutText[value], 120);
      return true;
    }
    case 511: {
      const int value = Step(setting_nds_gap, 10, direction);
      CoreSetOption("melonds_screen_gap", kNdsGapVals[value]);
      ShowToast(Tr("ESPACO: %s", "GAP: %s"), kNdsGapText[value], 120);
      return true;
    }
    case 512: {
      const int value = Step(setting_nds_hybrid, 3, direction);
      CoreSetOption("melonds_hybrid_small_screen", kNdsHybridVals[value]);
      ShowToast(Tr("TELA PEQUENA: %s", "SMALL SCREEN: %s"), kNdsHybridText[value], 120);
      return true;
    }
    case 513: {
      // With two values either direction toggles: from 0, both (0 + 1 + 2) % 2 and (0 - 1 + 2) % 2
      // give 1.
      const bool on = Step(setting_cd_precache, 2, direction) != 0;
      CoreSetOption("genesis_plus_gx_cd_precache", on ? "enabled" : "disabled");
      CoreSetToast(on ? Tr("CACHE DO CD: LIGADO (recarregue o jogo)", "CD PRECACHE: ON (reload game)")
                      : Tr("CACHE DO CD: DESLIGADO", "CD PRECACHE: OFF"),
                   180);
      return true;
    }
    case 514: {
      const bool fast = Step(setting_cd_latency, 2, direction) != 0;
      // The option is the inverse of the setting: fast access means the latency emulation is
      // "disabled".
      CoreSetOption("genesis_plus_gx_cd_latency", fast ? "disabled" : "enabled");
      CoreSetToast(fast ? Tr("ACESSO DO CD: RAPIDO (pode falhar)", "CD ACCESS: FAST (may fail in games)")
                        : Tr("ACESSO DO CD: REAL", "CD ACCESS: REAL"),
                   200);
      return true;
    }
    case 515: {
      const int value = Step(setting_citra_layout, 4, direction);
      CoreSetOption("citra_layout_option", kCitraLayoutVals[value]);
      ShowToast("LAYOUT: %s", kCitraLayoutText[value], 120);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Both texts are taken by value and moved into the row, so temporaries cost no further copy. The
// OSD size is not touched; each page sets it once its rows are complete.
void MenuAddRow(std::string label, std::string value, bool is_dir, bool selectable, int action) {
  MenuItem row;
  row.label = std::move(label);
  row.value = std::move(value);
  row.is_dir = is_dir;
  row.selectable = selectable;
  row.action = action;
  items.push_back(std::move(row));
}

// Serves page 0 when no game runs and page 17 over a running one, where the row leading back to
// the game comes first. It does not check selected_idx against the new row count, which is left to
// the callers.
void PopulateSystemsMenu() {
  items.clear();
  current_title = "Quindral";
  if (CoreIsRunning()) {
    std::string back = std::string("< ") + Tr("Voltar ao Core", "Back to Core");
    const std::string name = SystemName();
    if (!name.empty()) back += " (" + name + ")";
    AddRow(back, "", false, true, 196);
    AddSpacer();
  }
  AddRow(Tr("Favoritos", "Favorites"), ">", true, true, 190);
  AddRow(Tr("Recentes", "Recent Games"), ">", true, true, 191);
  AddSpacer();
  bool any_system = false;
  for (const SystemRow& system : kSystemRows) {
    // A system needs both an available core and a visible setting; failing either one hides its
    // row.
    if (!SystemHasCore(system.id) || !MenuIsSystemVisible(system.id)) continue;
    AddRow(system.label, ">", true, true, system.id);
    any_system = true;
  }
  AddSpacer();
  AddRow(Tr("Configuracoes", "Settings"), ">", false, true, 20);
  AddRow(Tr("Atualizacao", "Update"), ">", false, true, 30);
  AddRow(std::string(Tr("Sair do ", "Exit ")) + "Quindral", "", false, true, 99);
  // Added after the fixed rows, so Settings, Update and Exit stay in place when no system is
  // listed. The second row leads straight to the page that manages the systems.
  if (!any_system) {
    AddRow(Tr("(Todos sistemas ocultos)", "(All systems hidden)"), "", false, false, 0);
    AddRow(Tr("Configurar Gerenciar Sistemas", "Configure Manage Systems"), ">", false, true, 225);
  }
  OsdSetSize(static_cast<int>(items.size()));
}

void PopulateMainMenu() {
  items.clear();
  current_title = "Quindral";
  if (!CoreIsRunning()) {
    PopulateSystemsMenu();
  } else {
    BuildInGameMenu();
    OsdSetSize(static_cast<int>(items.size()));
  }
  // A valid selection is kept, so a rebuild does not move the cursor. Only when the new page is
  // shorter does it return to the top: row 20 on a page of 12 rows becomes row 0.
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

void MenuConfirmHome(const MenuItem& row) {
  // Copied before anything else, because the cases below rebuild items, and a row that refers to
  // an entry there would no longer exist afterwards.
  const int action = row.action;
  // The gap at 138 and 139 matches kSystemRows, which has no such ids. The null test below covers
  // an id in range that has no row.
  if ((action >= 101 && action <= 137) || action == 140) {
    const SystemRow* system = FindSystemRow(action);
    if (!system) return;
    main_menu_saved_idx = selected_idx;
    current_state = 1;
    PopulateBrowse(system->folder);
    return;
  }
  switch (action) {
    case 190:
      current_state = 15;
      // Saved before the page is built, because BuildListPage moves selected_idx to its own first
      // entry. ConfirmListRow hands the saved number to MenuReturnHome on the way back.
      main_menu_saved_idx = selected_idx;
      PopulateFavoritesMenu();
      break;
    case 191:
      current_state = 16;
      main_menu_saved_idx = selected_idx;
      PopulateRecentMenu();
      break;
    case 196:
      MenuGoBack();
      break;
    case 20:
      current_state = 2;
      main_menu_saved_idx = selected_idx;
      // The systems list's row number means nothing on Settings.
      selected_idx = 0;
      scroll_top = 0;
      PopulateSettings();
      break;
    case 30: {
      current_state = 8;
      main_menu_saved_idx = selected_idx;
      selected_idx = 0;
      scroll_top = 0;
      const int state = (int)UpdaterGetState();
      // Only states 0 and 6 start a new check; in any other state the page shows the updater as it
      // stands. The request comes before PopulateUpdate, so the page is built after it.
      if (state == 0 || state == 6) UpdaterCheckAsync(true);
      PopulateUpdate();
      break;
    }
    case 225:
      current_state = 21;
      PopulateManageSystems();
      selected_idx = 0;
      scroll_top = 0;
      break;
    case 1: {
      const char* dir = CoreGetRomDir();
      const std::string folder = dir ? dir : "";
      // A missing or empty folder never reaches the browser; the OSD is closed instead.
      if (!folder.empty() && IsDirectory(folder)) {
        current_state = 1;
        PopulateBrowse(folder);
      } else {
        OsdDisable();
      }
      break;
    }
    case 195:
      // Page 17 is needed because page 0 shows the in-game menu while a game runs. For the same
      // reason PopulateSystemsMenu is called directly: PopulateMainMenu would build the in-game
      // menu again.
      current_state = 17;
      PopulateSystemsMenu();
      selected_idx = 0;
      scroll_top = 0;
      break;
    case 6:
      CoreReset();
      OsdDisable();
      items.clear();
      break;
    case 5: {
      // Wraps over the ten slots, so 9 is followed by 0. The page is then rebuilt to read the new
      // slot's details, with the cursor kept on this row.
      CoreSetSelectedSlot((CoreGetSelectedSlot() + 1) % 10);
      const int keep = selected_idx;
      PopulateMainMenu();
      selected_idx = keep;
      break;
    }
    case 2:
      CoreSaveState(CoreGetSelectedSlot());
      // Saving stays in the menu, and the rebuild reads the slot again so its rows show the new
      // state. Loading, below, closes the menu instead.
      PopulateMainMenu();
      break;
    case 3:
      CoreLoadState(CoreGetSelectedSlot());
      OsdDisable();
      break;
    case 4:
      current_state = 12;
      // No selection is set here, because PopulateSaveStates puts the cursor on the selected slot
      // itself.
      PopulateSaveStates();
      break;
    case 203:
      MenuOpenControllerPage(0);
      break;
    case 8:
      CoreTakeScreenshot();
      OsdDisable();
      break;
    case 7:
      // The shutdown must come first: PopulateMainMenu asks CoreIsRunning which of its two menus
      // to build.
      CoreShutdown(false);
      PopulateMainMenu();
      break;
    case 207:
      current_state = 7;
      PopulateAchievementList();
      break;
    case 221:
      current_state = 9;
      // Needed before the call, since PopulateCoreOptionsSettings keeps any selection that is
      // still in range and would otherwise open on this menu's row number.
      selected_idx = 0;
      scroll_top = 0;
      PopulateCoreOptionsSettings();
      break;
    case 302:
      current_state = 13;
      shader_list_previous_state = 0;
      PopulateShaderList();
      break;
    default:
      break;
  }
}

bool MenuLeftRightHome(int action, int direction) {
  // Step and StepShader add the count only once before taking the remainder, so a larger negative
  // step could give a negative index.
  if (direction != -1 && direction != 1) return false;
  if (action == 302) {
    StepShader(direction);
    // StepShader changes the setting but not the rows, so the page is rebuilt here.
    // StepN64Upscale, in the next branch, rebuilds and selects its row by itself.
    const int keep = selected_idx;
    RebuildVideoRowsPage();
    selected_idx = keep;
    return true;
  }
  if (action == 310) {
    StepN64Upscale(direction);
    return true;
  }
  // False means the action is none of this page's left/right rows, and nothing has been changed.
  if (!StepQuickOption(action, direction)) return false;
  const int keep = selected_idx;
  PopulateMainMenu();
  selected_idx = keep;
  return true;
}
