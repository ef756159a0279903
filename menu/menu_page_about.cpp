// Diagnostics (page 14), update (page 8) and About (page 7): the crash
// reporting switch, the self-updater's state and commands, and the product's
// facts with the check of the core files shipped in "cores/". Main thread.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "achievements/retroachievements.h"
#include "core/core_runner.h"
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"
#include "menu/menu_private.h"
#include "ports/port_catalog.h"
#include "shell/app_info.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

// The About page's fixed facts: its counts are the release's, not a scan.
static const int kAboutSystemCount = 37;
// Only the text of the Cores row uses this count; the check of the shipped files in PopulateAbout
// compares against APP_CORE_FILES.
static const int kAboutCoreCount = 42;
static const char* const kAboutAuthor = "Equipe Quindral";
static const char* const kAboutChannel = "@QuindralEmulador";
static const char* const kAboutSite = "quindral.example";

static void AddRow(const std::string& label, const std::string& value, bool selectable, int action) {
  MenuAddRow(label, value, false, selectable, action);
}

// The label must be exactly one blank: IsSpacer, JumpKeyOf and FormatRow compare against that
// string to skip the row or draw it empty.
static void AddSpacer() { AddRow(" ", "", false, 0); }

static const char* OnOff(bool on) { return on ? Tr("Ativado", "Enabled") : Tr("Desativado", "Disabled"); }

// ---- Diagnostics -------------------------------------------------------------------

void PopulateDiagnostics() {
  // Rebuilds the rows only; current_state stays as the caller set it. The six rows fill the
  // requested panel size.
  items.clear();
  current_title = Tr("Diagnostico", "Diagnostics");
  OsdSetSize(6);
  // Confirm and left/right go by action 520, so the switch answers although the row is marked not
  // selectable.
  AddRow(Tr("Relatorio de Falhas", "Crash Report"), OnOff(CrashReporterIsEnabled()), false, 520);
  AddRow(Tr("[INFO] Envia falhas p/ correcao", "[INFO] Sends crash reports"), "", false, 0);
  AddRow(Tr("[INFO] Se desligar nao envia", "[INFO] If disabled none sent"), "", false, 0);
  AddRow(Tr("Testar Envio (Diagnostico)", "Test Send (Diagnostics)"), ">", true, 521);
  AddSpacer();
  AddRow(Tr("Voltar", "Back"), "<", true, 999);
  // A selection still in range is kept, so a rebuild does not move the cursor; one inherited from
  // a longer page falls back to the top.
  if (selected_idx < 0 || selected_idx >= (int)items.size()) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

static void ToggleCrashReport() {
  const int keep = selected_idx;
  CrashReporterSetEnabled(!CrashReporterIsEnabled());
  PopulateDiagnostics();
  selected_idx = keep;
}

// ---- Update ----------------------------------------------------------------------------

// Notes and status texts longer than 24 characters show their first 22 and "..".
static std::string CutUpdateText(const std::string& text) {
  // Exactly 24 characters pass whole; 25 become 22 plus "..", so the result never exceeds 24.
  return text.size() > 24 ? text.substr(0, 22) + ".." : text;
}

static void AddCommand(const char* pt, const char* en, int action) { AddRow(Tr(pt, en), ">", true, action); }

// Runs on opening and after commands, and MenuRun calls it again whenever the updater's state or
// progress changes while page 8 is current. The number of rows depends on the state, so the cursor
// is kept by number and clamped at the end.
void PopulateUpdate() {
  const int state = (int)UpdaterGetState();
  const UpdateInfo info = UpdaterGetInfo();
  items.clear();
  current_title = Tr("Atualizacao", "Update");
  OsdSetSize(10);
  AddRow(Tr("Versao Atual", "Current Version"), "v" APP_VERSION, false, 0);
  AddRow(Tr("Versao Remota", "Remote Version"), info.version.empty() ? "..." : "v" + info.version, false, 0);
  AddSpacer();
  switch (state) {
    case 1:
      AddRow("Status", Tr("Verificando...", "Checking..."), false, 0);
      AddSpacer();
      break;
    case 2:
      AddRow("Status", Tr("Atualizado!", "Up to date!"), false, 0);
      AddSpacer();
      AddCommand("Verificar Novamente", "Check Again", 391);
      break;
    case 3:
      AddRow("Status", Tr("Nova Versao!", "New Version!"), false, 0);
      if (!info.notes.empty()) AddRow(Tr("Novidades", "Changelog"), CutUpdateText(info.notes), false, 0);
      AddSpacer();
      AddCommand("Baixar e Atualizar", "Download & Update", 392);
      break;
    case 4: {
      // Read once, so that both percentages and the bar agree within one rebuild.
      const int p = UpdaterGetProgress();
      const std::string percent = std::to_string(p) + "%";
      AddRow("Status", Tr("Baixando...", "Downloading..."), false, 0);
      AddRow(Tr("Progresso", "Progress"), percent, false, 0);
      std::string bar = "[";
      // Integer division rounds down: 50 fills 8 cells, 6 fills none and 100 fills all 16. With
      // its brackets the bar is 18 columns, which together with "100%" exactly uses the 22 columns
      // FormatLabelAndValue shares out; a wider bar would lose its closing bracket.
      for (int i = 0; i < 16; ++i) bar += i < p * 16 / 100 ? '=' : ' ';
      bar += "]";
      AddRow(bar, percent, false, 0);
      break;
    }
    case 5:
      AddRow("Status", Tr("Pronto!", "Ready!"), false, 0);
      AddRow(Tr("Download Concluido", "Download Complete"), "", false, 0);
      AddSpacer();
      AddCommand("Reiniciar Agora", "Restart Now", 393);
      break;
    case 6:
      AddRow("Status", Tr("Erro de conexao", "Connection error"), false, 0);
      AddRow(CutUpdateText(UpdaterGetStatusMessage()), "", false, 0);
      AddSpacer();
      AddCommand("Tentar Novamente", "Try Again", 391);
      break;
    default:
      AddRow("Status", Tr("Pronto", "Ready"), false, 0);
      AddSpacer();
      AddCommand("Verificar Atualizacoes", "Check for Updates", 391);
      break;
  }
  // Unlike 999, which ConfirmRow turns into MenuGoBack for every page, 399 is left to this page's
  // own confirm code.
  AddRow(Tr("Voltar", "Back"), "", true, 399);
  // After "Check Again" at index 5 of seven rows, the checking state has six rows, so index 5 is
  // then Back.
  selected_idx = ClampInt(selected_idx, 0, (int)items.size() - 1);
}

// ---- About ---------------------------------------------------------------------------------

// Core files in "cores/" (not recursive; an unreadable folder counts as empty).
static int CountCoreFiles() {
  namespace fs = std::filesystem;
  // The error_code forms keep a missing folder from throwing while the menu is being drawn up.
  std::error_code ec;
  fs::directory_iterator it("cores", ec);
  if (ec) return 0;
  int count = 0;
  // A range-for would advance with the throwing operator; this way a failure midway ends the loop
  // with the files counted so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string ext = it->path().extension().string();
    // Lower-cased so that ".DLL" counts like ".dll"; only ASCII letters change.
    for (char& c : ext) c = (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (ext == ".dll" || ext == ".dylib" || ext == ".so") ++count;
  }
  return count;
}

void PopulateAbout() {
  const int core_files = CountCoreFiles();
  // Zero also stands for a missing or unreadable folder, so it gives no warning. A mismatch is
  // only logged, and the page still shows its fixed count.
  if (core_files > 0 && core_files != APP_CORE_FILES)
    CoreLogAppendLine("WARN", "ABOUT", "cores/ tem %d DLLs, mas APP_CORE_FILES diz %d - atualize app_info e o site",
                      core_files, APP_CORE_FILES);

  items.clear();
  current_title = Tr("Sobre", "About");
  OsdSetSize(10);
  char text[64];
  AddRow("Quindral", "v" APP_VERSION " x64", false, 0);
  AddRow(Tr("Autor", "Author"), kAboutAuthor, false, 0);
  AddRow("YouTube", kAboutChannel, false, 0);
  AddRow("Site", kAboutSite, false, 0);
  AddRow(Tr("Motor", "Engine"), "Libretro", false, 0);
  // The buffer is reused for three rows; each AddRow call makes a string from it before the next
  // snprintf overwrites it.
  snprintf(text, sizeof text, "%d %s", kAboutSystemCount, Tr("Sistemas", "Systems"));
  AddRow(Tr("Sistemas", "Systems"), text, false, 0);
  snprintf(text, sizeof text, "%d Cores >", kAboutCoreCount);
  AddRow("Cores", text, true, 209);
  snprintf(text, sizeof text, "%d %s >", (int)PortGetAvailableList().size(), Tr("Jogos", "Games"));
  AddRow("Ports & Recomp", text, true, 140);
  AddRow("Netplay", "2P TCP/IP", false, 0);
  AddRow(Tr("Conquistas", "Achievements"), OnOff(RaIsEnabled()), false, 0);
  AddSpacer();
  AddRow(Tr("Voltar", "Back"), "", true, 999);
  // Cores is row 6, so the fallback names the same row as the action. It lies within the first ten
  // rows, so the scroll can start at the top.
  SelectByAction(209, 6);
  scroll_top = 0;
}

// ---- Confirm and left/right ------------------------------------------------------------

bool MenuConfirmAboutPages(const MenuItem& row) {
  // True means the current page is one of these three, even when the row has no command; false
  // leaves the row to other pages.
  if (current_state == 14) {
    if (row.action == 520) ToggleCrashReport();
    else if (row.action == 521) CrashReporterSendTest();
    return true;
  }
  if (current_state == 8) {
    switch (row.action) {
      case 391:
        UpdaterCheckAsync(true);
        // Shows the state as it is right after the call; later changes reach the page through
        // MenuRun.
        PopulateUpdate();
        break;
      case 392:
        UpdaterStartDownload();
        PopulateUpdate();
        break;
      case 393:
        CoreSetToast(Tr("REINICIANDO PARA ATUALIZAR...", "RESTARTING TO UPDATE..."), 300);
        UpdaterApplyAndRestart();
        break;
      case 399:
        MenuReturnHome(30, main_menu_saved_idx);
        break;
      default:
        break;
    }
    return true;
  }
  if (current_state == 7) {
    if (row.action == 209) {
      current_state = 11;
      PopulateCoresList();
    } else if (row.action == 140) {
      // This leaves About for the browse page, where Back runs BrowseGoUp instead of returning
      // here as it does from the cores list.
      current_state = 1;
      PopulateBrowse("ports");
    }
    return true;
  }
  return false;
}

// The direction is ignored because the switch has two states: left and right both flip it.
bool MenuLeftRightAboutPages(int action, int) {
  if (action != 520) return false;
  ToggleCrashReport();
  return true;
}
