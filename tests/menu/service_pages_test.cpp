// The service pages of the menu: diagnostics, update, About, netplay, the
// achievements pages, cloud, web administration and chat. Each page's rows
// are compared in Portuguese and English with tables of the expected rows,
// with the services' stand-ins answering in the states injected here; the
// commands are driven with menu keys and checked where their values live.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "menu/menu_private.h"
#include "menu_rows_test_util.h"
#include "menu_test_util.h"
#include "service_seams_test_util.h"
#include "shell/osd.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat.h"
#include "cloud/cloud_sync.h"
#include "maintenance/crash_reporter.h"
#include "support/net_namespace.h"
#include "support/test_support.h"
#include "webadmin/web_admin.h"

namespace fs = std::filesystem;

// The chat page's invitation opens a netplay host and the chat's broadcasts.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace {

// One expected row: labels and values in Portuguese and English (an empty
// English text means the same as the Portuguese), the selectable flag and the
// action.
struct ExpectedRow {
  // The four texts are borrowed pointers. Rows built from a std::string's c_str() need that string
  // to stay alive and unchanged until ExpectPage returns, which is why the tests keep such texts
  // in named variables.
  const char* label_pt;
  const char* label_en;
  const char* value_pt;
  const char* value_en;
  // The flag does not tell whether a row has a command: the crash report switch is expected as not
  // selectable and still carries action 520, which answers keys once the selection stands on it.
  bool selectable;
  // 0 marks a row without a command, which is also why ShowPage can take 0 to mean that no row is
  // asked for.
  int action;
};

// Null and empty both fall back to the Portuguese text, so a table cannot express a row that has
// Portuguese text but is blank in English. Note the argument order, English first.
const char* En(const char* en, const char* pt) { return (en && *en) ? en : pt; }

// Builds the page in both languages and compares every row with the table.
void ExpectPage(void (*populate)(), const char* title_pt, const char* title_en, const std::vector<ExpectedRow>& rows) {
  // Portuguese is built first, then English, against one table, so the service state injected
  // before the call has to hold for both builds.
  for (int language = 0; language <= 1; ++language) {
    SCOPED_TRACE(language == 0 ? "Portuguese" : "English");
    // The language has to be set before populate, because the title and the row texts are chosen
    // while the page is built.
    setting_language.store(language);
    populate();
    EXPECT_EQ(current_title, language == 0 ? title_pt : En(title_en, title_pt));
    // The count is fatal because the loop below indexes both lists by the same number. The fatal
    // failure leaves ExpectPage only, and the calling test goes on.
    ASSERT_EQ(items.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      const ExpectedRow& r = rows[i];
      EXPECT_EQ(items[i].label, language == 0 ? r.label_pt : En(r.label_en, r.label_pt));
      EXPECT_EQ(items[i].value, language == 0 ? r.value_pt : En(r.value_en, r.value_pt));
      EXPECT_EQ(items[i].selectable, r.selectable);
      EXPECT_EQ(items[i].action, r.action);
      EXPECT_FALSE(items[i].is_dir);
    }
  }
  // Portuguese again, so that what a test builds after this call can be compared with Portuguese
  // texts.
  setting_language.store(0);
}

// Shows a page built by populate with the row of this action selected.
void ShowPage(int page, void (*populate)(), int select_action) {
  // The page number is set directly instead of pressing the key that opens the page, so whatever
  // opening does is not part of a test that starts here. The number has to belong to the populate
  // function passed with it, or the keys act for another page.
  current_state = page;
  selected_idx = 0;
  scroll_top = 0;
  // Some builders choose a row themselves, such as About (row 6) and Netplay (row 2). The zeros
  // above are therefore set before the build and the requested row after it.
  populate();
  // With 0 the selection stays where the builder put it, which the Netplay test uses to start on
  // the Host row.
  if (select_action) selected_idx = TestRowOfAction(select_action);
}

// The key goes straight to the menu's handler without running a frame, so a row that has changed
// right after a press was rebuilt by the handler itself.
void Press(MenuKey key) { MenuProcessKey(key); }

// The tests here start no game, so the fixture resets the menu and the services without shutting a
// core down first.
class ServicePagesTest : public ::testing::Test {
 protected:
  // The reset runs before each test as well as after it, so a test does not depend on what ran
  // earlier in the same process.
  void SetUp() override {
    ResetMenuWorld();
    OsdEnable(1);
    OsdSetSize(15);
  }
  void TearDown() override {
    ResetMenuWorld();
    OsdEnable(1);
  }
};

// ---- Diagnostics ------------------------------------------------------------------

TEST_F(ServicePagesTest, DiagnosticsRowsFollowTheCrashReportSwitch) {
  // The switch is set through the crash reporter and not by keys, so this test covers the drawing
  // alone; the next one covers the commands.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "enabled" : "disabled");
    CrashReporterSetEnabled(on);
    ExpectPage(PopulateDiagnostics, "Diagnostico", "Diagnostics",
               {
                   {"Relatorio de Falhas", "Crash Report", on ? "Ativado" : "Desativado", on ? "Enabled" : "Disabled",
                    false, 520},
                   {"[INFO] Envia falhas p/ correcao", "[INFO] Sends crash reports", "", "", false, 0},
                   {"[INFO] Se desligar nao envia", "[INFO] If disabled none sent", "", "", false, 0},
                   {"Testar Envio (Diagnostico)", "Test Send (Diagnostics)", ">", ">", true, 521},
                   {" ", " ", "", "", false, 0},
                   {"Voltar", "Back", "<", "<", true, 999},
               });
  }
}

// Expects the switch to start off, as the reset leaves it. Confirm, left and right then take it
// through on, off and on, and the row's text is read without building the page by hand.
TEST_F(ServicePagesTest, DiagnosticsSwitchFlipsOnConfirmLeftAndRightAndTestSendsOnce) {
  ShowPage(14, PopulateDiagnostics, 520);
  Press(kMenuKeyConfirm);
  EXPECT_TRUE(CrashReporterIsEnabled());
  EXPECT_EQ(items[0].value, "Ativado");
  EXPECT_EQ(selected_idx, 0);
  Press(kMenuKeyLeft);
  EXPECT_FALSE(CrashReporterIsEnabled());
  Press(kMenuKeyRight);
  EXPECT_TRUE(CrashReporterIsEnabled());
  EXPECT_EQ(items[0].value, "Ativado");
  // The crash reporter keeps the switch in its own file, not the settings file.
  EXPECT_FALSE(fs::exists("Config/quindral.cfg"));

  // Each press moves one row, and the two [INFO] rows are not skipped although they are not
  // selectable: 0 to 1 to 2 to 3, where the test send stands.
  Press(kMenuKeyDown);
  Press(kMenuKeyDown);
  Press(kMenuKeyDown);
  // Fatal, because the confirm below would otherwise run the command of some other row.
  ASSERT_EQ(items[selected_idx].action, 521);
  Press(kMenuKeyConfirm);
  EXPECT_STREQ(CoreGetToast(), "TESTE DE DIAGNOSTICO ENVIADO!");
  // Sending the test report leaves the user on the Diagnostics page.
  EXPECT_EQ(current_state, 14);

  // Back leads to Settings with the Diagnostics row selected.
  Press(kMenuKeyBack);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(selected_idx, 10);
}

// ---- Update -----------------------------------------------------------------------

struct UpdateCase {
  // Handed to the updater as it is. The table includes 9, which the page draws exactly like 0, so
  // a state it does not know still offers a check.
  int state;
  // Percent of the download. It is drawn in state 4 as a number and as a bar of 16 cells, rounded
  // down: 37 * 16 / 100 = 5.92 gives 5 filled cells, and 100 gives all 16.
  int progress;
  // Without the leading v, which the page adds. An empty version is shown as "...".
  const char* version;
  // Up to 24 characters are shown whole. A longer text keeps its first 22 and gets "..", so
  // "Correcoes de audio e video 123" becomes "Correcoes de audio e v..". Empty notes leave the row
  // out.
  const char* notes;
  // The error text, drawn in state 6 as a label of its own and cut by the same rule of 22
  // characters plus "..".
  const char* message;
  std::vector<ExpectedRow> rows;  // between the spacer after the versions and Back
};

// Each case lists just the rows that depend on the state; the loop below puts the two version rows
// and a spacer before them and Back after them. The downloading state has no spacer after its bar,
// so Back follows it directly.
TEST_F(ServicePagesTest, UpdateRowsFollowTheUpdaterState) {
  const ExpectedRow spacer = {" ", " ", "", "", false, 0};
  const std::vector<UpdateCase> cases = {
      {0, 0, "", "", "", {{"Status", "Status", "Pronto", "Ready", false, 0}, spacer,
                          {"Verificar Atualizacoes", "Check for Updates", ">", ">", true, 391}}},
      {9, 0, "", "", "", {{"Status", "Status", "Pronto", "Ready", false, 0}, spacer,
                          {"Verificar Atualizacoes", "Check for Updates", ">", ">", true, 391}}},
      {1, 0, "", "", "", {{"Status", "Status", "Verificando...", "Checking...", false, 0}, spacer}},
      {2, 0, "0.981", "", "", {{"Status", "Status", "Atualizado!", "Up to date!", false, 0}, spacer,
                               {"Verificar Novamente", "Check Again", ">", ">", true, 391}}},
      {3, 0, "0.990", "", "", {{"Status", "Status", "Nova Versao!", "New Version!", false, 0}, spacer,
                               {"Baixar e Atualizar", "Download & Update", ">", ">", true, 392}}},
      {3, 0, "0.990", "Correcoes de audio e vid", "",
       {{"Status", "Status", "Nova Versao!", "New Version!", false, 0},
        {"Novidades", "Changelog", "Correcoes de audio e vid", "Correcoes de audio e vid", false, 0}, spacer,
        {"Baixar e Atualizar", "Download & Update", ">", ">", true, 392}}},
      {3, 0, "0.990", "Correcoes de audio e video 123", "",
       {{"Status", "Status", "Nova Versao!", "New Version!", false, 0},
        {"Novidades", "Changelog", "Correcoes de audio e v..", "Correcoes de audio e v..", false, 0}, spacer,
        {"Baixar e Atualizar", "Download & Update", ">", ">", true, 392}}},
      {4, 37, "0.990", "", "",
       {{"Status", "Status", "Baixando...", "Downloading...", false, 0},
        {"Progresso", "Progress", "37%", "37%", false, 0},
        {"[=====           ]", "[=====           ]", "37%", "37%", false, 0}}},
      {4, 100, "0.990", "", "",
       {{"Status", "Status", "Baixando...", "Downloading...", false, 0},
        {"Progresso", "Progress", "100%", "100%", false, 0},
        {"[================]", "[================]", "100%", "100%", false, 0}}},
      {5, 100, "0.990", "", "",
       {{"Status", "Status", "Pronto!", "Ready!", false, 0},
        {"Download Concluido", "Download Complete", "", "", false, 0}, spacer,
        {"Reiniciar Agora", "Restart Now", ">", ">", true, 393}}},
      {6, 0, "", "", "Falha ao baixar o manifesto do servidor",
       {{"Status", "Status", "Erro de conexao", "Connection error", false, 0},
        {"Falha ao baixar o mani..", "Falha ao baixar o mani..", "", "", false, 0}, spacer,
        {"Tentar Novamente", "Try Again", ">", ">", true, 391}}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " notes '" + c.notes + "'");
    // A fresh value for each case, so that the notes of one case cannot show up in the next.
    UpdateInfo info;
    info.version = c.version;
    info.notes = c.notes;
    UpdaterSetStateForTest(c.state, c.progress, c.message, info);
    // A named string, because the version row keeps a pointer into it until ExpectPage has
    // compared both languages.
    const std::string remote = *c.version ? std::string("v") + c.version : "...";
    std::vector<ExpectedRow> rows = {
        {"Versao Atual", "Current Version", "v0.981", "v0.981", false, 0},
        {"Versao Remota", "Remote Version", remote.c_str(), remote.c_str(), false, 0},
        spacer,
    };
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    // Back has its own action here, 399 where the other service pages use 999, and no "<" as its
    // value. This page returns to the main menu and not to Settings.
    rows.push_back({"Voltar", "Back", "", "", true, 399});
    ExpectPage(PopulateUpdate, "Atualizacao", "Update", rows);
  }
}

// Opening the page asks for a check when the updater is idle (0) or its last attempt failed (6).
// In states 1, 2, 3 and 5 the page opens on what the updater already has.
TEST_F(ServicePagesTest, UpdatePageChecksOnOpeningOnlyWhenIdleOrInError) {
  struct Case {
    int state;
    int checks;
  };
  for (const Case& c : {Case{0, 1}, Case{6, 1}, Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{5, 0}}) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    // Repeated for each case, because the request counter is compared with exact values: without
    // it the second case would count the first one's check too.
    ResetMenuWorld();
    UpdaterSetStateForTest(c.state, 0, "", UpdateInfo{});
    // The page is opened from the main menu with a key, unlike in ShowPage, since the check
    // belongs to the opening.
    current_state = 0;
    PopulateMainMenu();
    const int row = TestRowOfAction(30);
    ASSERT_GE(row, 0);
    selected_idx = row;
    Press(kMenuKeyConfirm);
    EXPECT_EQ(current_state, 8);
    // Counter 0 holds the checks; the next test reads 1 for downloads and 2 for restarts.
    EXPECT_EQ(UpdaterRequestsForTest(0), c.checks);
    // Opening remembers the main menu's row, which Back uses to restore the selection.
    EXPECT_EQ(main_menu_saved_idx, row);
  }
}

TEST_F(ServicePagesTest, UpdateCommandsReachTheUpdaterAndBackReturnsHome) {
  current_state = 0;
  PopulateMainMenu();
  // The test does not open the page from the main menu, so it stores by hand the row that Back is
  // expected to return to.
  main_menu_saved_idx = TestRowOfAction(30);

  // State 2 draws "Check Again" with action 391. Each command below first needs the state in which
  // its row exists: 3 for the download, 5 for the restart.
  UpdaterSetStateForTest(2, 0, "", UpdateInfo{});
  ShowPage(8, PopulateUpdate, 391);
  Press(kMenuKeyConfirm);
  // Exactly one check: pressing the row asks once, and building the page with ShowPage asks for
  // none.
  EXPECT_EQ(UpdaterRequestsForTest(0), 1);

  UpdaterSetStateForTest(3, 0, "", UpdateInfo{"0.990", "", ""});
  ShowPage(8, PopulateUpdate, 392);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(UpdaterRequestsForTest(1), 1);

  UpdaterSetStateForTest(5, 100, "", UpdateInfo{"0.990", "", ""});
  ShowPage(8, PopulateUpdate, 393);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(UpdaterRequestsForTest(2), 1);
  EXPECT_STREQ(CoreGetToast(), "REINICIANDO PARA ATUALIZAR...");
  // A failed restart leaves the menu on the update page.
  EXPECT_EQ(current_state, 8);

  // Read before the press, so the comparison does not depend on what going back does to the
  // variable.
  const int saved = main_menu_saved_idx;
  selected_idx = TestRowOfAction(399);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 0);
  EXPECT_EQ(selected_idx, saved);
}

// The updater changes on its own while the page is open, so MenuRun has to redraw the rows without
// a key press and without moving the user's selection.
TEST_F(ServicePagesTest, UpdatePageFollowsTheUpdaterEveryFrameKeepingTheSelection) {
  UpdaterSetStateForTest(1, 0, "", UpdateInfo{});
  ShowPage(8, PopulateUpdate, 0);
  MenuRun();
  // Moved off the row the build left selected, so that a rebuild which resets the selection would
  // be noticed.
  selected_idx = 1;
  UpdaterSetStateForTest(4, 37, "", UpdateInfo{"0.990", "", ""});
  MenuRun();
  // Rows 0 to 2 are the two versions and the spacer, 3 the status, 4 the progress and 5 the bar.
  // The size check keeps the indexing below within the list.
  ASSERT_GE(items.size(), 6u);
  EXPECT_EQ(items[1].value, "v0.990");
  EXPECT_EQ(items[5].label, "[=====           ]");
  EXPECT_EQ(selected_idx, 1);
  UpdaterSetStateForTest(4, 50, "", UpdateInfo{"0.990", "", ""});
  MenuRun();
  // A change of progress alone, with the state still 4, is enough to refresh the row.
  EXPECT_EQ(items[4].value, "50%");
}

// ---- About -----------------------------------------------------------------------

std::vector<ExpectedRow> AboutRows(const std::string& ports_pt, const std::string& ports_en, bool ra_on) {
  // Static, because the returned rows point into these strings after the function has returned.
  // The next call overwrites them, so use one table before asking for another.
  static std::string pt, en;
  pt = ports_pt;
  en = ports_en;
  return {
      {"Quindral", "Quindral", "v0.981 x64", "v0.981 x64", false, 0},
      {"Autor", "Author", "Equipe Quindral", "Equipe Quindral", false, 0},
      {"YouTube", "YouTube", "@QuindralEmulador", "@QuindralEmulador", false, 0},
      {"Site", "Site", "quindral.example", "quindral.example", false, 0},
      {"Motor", "Engine", "Libretro", "Libretro", false, 0},
      {"Sistemas", "Systems", "37 Sistemas", "37 Systems", false, 0},
      {"Cores", "Cores", "42 Cores >", "42 Cores >", true, 209},
      {"Ports & Recomp", "Ports & Recomp", pt.c_str(), en.c_str(), true, 140},
      {"Netplay", "Netplay", "2P TCP/IP", "2P TCP/IP", false, 0},
      {"Conquistas", "Achievements", ra_on ? "Ativado" : "Desativado", ra_on ? "Enabled" : "Disabled", false, 0},
      {" ", " ", "", "", false, 0},
      {"Voltar", "Back", "", "", true, 999},
  };
}

TEST_F(ServicePagesTest, AboutRowsCountPortsAtEachBuildAndSelectTheCoresRow) {
  ExpectPage(PopulateAbout, "Sobre", "About", AboutRows("0 Jogos >", "0 Games >", false));
  // The build itself selects the Cores row, the first selectable one: the six rows above it are
  // information.
  EXPECT_EQ(selected_idx, 6);
  EXPECT_EQ(scroll_top, 0);

  // Three ports of the catalog with a Linux build: one listed but not
  // installed, and a hidden one that the count leaves out.
  PortCatalog catalog;
  // This catalog replaces the active one between two builds, so the new count shows that the page
  // reads the catalog at each build instead of keeping the first result.
  catalog.catalog_version = 1;
  for (const char* id : {"a", "b", "c", "d"}) {
    PortDefinition def;
    def.id = id;
    def.display_name = id;
    def.has_linux_build = true;
    // Four ports go in and "d" is hidden, so the page has to say 3.
    def.hidden = def.id == "d";
    catalog.ports.push_back(def);
  }
  PortCatalogSetActiveForTest(catalog);
  // The first flag switches the achievements service on. About shows "Enabled" from that alone,
  // though the next flag leaves the user logged out.
  RaSetStateForTest({true, false, false, false, 0, 0, "", ""}, {});
  ExpectPage(PopulateAbout, "Sobre", "About", AboutRows("3 Jogos >", "3 Games >", true));
}

// Follows the two selectable rows above Back. The cores list returns to About with its row still
// selected, while Back on About itself leads to Settings on the About row.
TEST_F(ServicePagesTest, AboutOpensTheCoresListAndThePortsList) {
  ShowPage(7, PopulateAbout, 209);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 11);
  Press(kMenuKeyBack);
  EXPECT_EQ(current_state, 7);
  EXPECT_EQ(items[selected_idx].action, 209);

  selected_idx = TestRowOfAction(140);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 1);

  // Shown afresh, because the ports list opened above has replaced the page and its rows.
  ShowPage(7, PopulateAbout, 999);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(items[selected_idx].action, 205);
}

// Counts the warnings in the log of the current directory. The search resumes one character after
// each hit, and since the tag cannot overlap itself, every warning is counted once.
int WarnLines() {
  const std::string log = TestReadFile("quindral.log");
  int n = 0;
  for (size_t at = log.find("[WARN] [ABOUT] "); at != std::string::npos; at = log.find("[WARN] [ABOUT] ", at + 1))
    ++n;
  return n;
}

TEST_F(ServicePagesTest, AboutWarnsInTheLogWhenTheCoreFilesDifferFromTheRelease) {
  PopulateAbout();
  // A missing folder is not taken as zero core files, which would differ from the release and
  // warn.
  EXPECT_EQ(WarnLines(), 0) << "no cores folder";

  // The files below fix the counting rule: extensions match in either case (14 of the 41 files end
  // in ".SO"), while the text file and the one in the subfolder are left out. Walking into the
  // subfolder would give 42.
  fs::create_directories("cores/sub");
  for (int i = 0; i < 41; ++i) TestWriteFile("cores/core" + std::to_string(i) + (i % 3 == 0 ? ".SO" : ".so"), "x");
  TestWriteFile("cores/readme.txt", "x");
  TestWriteFile("cores/sub/deep.so", "x");
  PopulateAbout();
  PopulateAbout();
  // Two builds give two lines: the warning is repeated each time the page is built while the count
  // differs.
  EXPECT_EQ(WarnLines(), 2);
  EXPECT_NE(TestReadFile("quindral.log")
                .find("[WARN] [ABOUT] cores/ tem 41 DLLs, mas APP_CORE_FILES diz 43 - atualize app_info e o site\n"),
            std::string::npos)
      << TestReadFile("quindral.log");

  // The ".dll" and ".dylib" endings count as core files as well, so 41 + 2 = 43 matches and the
  // next build adds no line.
  TestWriteFile("cores/extra.dll", "x");
  TestWriteFile("cores/extra.dylib", "x");
  PopulateAbout();
  EXPECT_EQ(WarnLines(), 2) << "43 core files match the release";
  // The page shows the fixed counts, not the files found.
  EXPECT_EQ(items[6].value, "42 Cores >");
}

// ---- Netplay -----------------------------------------------------------------------

TEST_F(ServicePagesTest, NetplayRowsShowTheSessionState) {
  // The role changes the text in state 3 alone, where 1 reads as host and 2 as client. State 7
  // stands for one the page does not know and is drawn as disconnected.
  struct Case {
    int state, role;
    const char* pt;
    const char* en;
  };
  for (const Case& c : {Case{0, 0, "Desconectado", "Disconnected"}, Case{1, 1, "Hospedando...", "Hosting..."},
                        Case{2, 2, "Conectando...", "Connecting..."}, Case{3, 1, "Conectado (Host)", "Connected (Host)"},
                        Case{3, 2, "Conectado (Cliente)", "Connected (Client)"}, Case{7, 0, "Desconectado", "Disconnected"}}) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " role " + std::to_string(c.role));
    NetplaySetStateForTest(c.state, c.role);
    // Asked from the same function the page can use, since the address depends on the machine, and
    // kept in a named string for the row's pointers.
    const std::string local_ip = NetplayGetLocalIp();
    ExpectPage(PopulateNetplay, "Netplay", "Netplay",
               {
                   {"Rede", "Network", c.pt, c.en, false, 0},
                   {"IP Local", "Local IP", local_ip.c_str(), local_ip.c_str(), false, 0},
                   {"Hospedar", "Host", "Porta 55435", "Port 55435", true, 601},
                   {"Conectar", "Connect", "127.0.0.1", "127.0.0.1", true, 602},
                   {"Desconectar Netplay", "Disconnect Netplay", "", "", true, 603},
                   {"Quindral Live (Chat)", "Quindral Live (Chat)", ">", ">", true, 218},
                   {"Porta Netplay", "Netplay Port", "55435", "55435", false, 0},
                   {"Voltar", "Back", "<", "<", true, 999},
               });
    // The Host row is selected by the build, so confirm on a freshly opened page hosts a match.
    EXPECT_EQ(selected_idx, 2);
  }
}

// Runs host, join and disconnect in one session, so it also covers joining while still hosting:
// the role goes from 1 to 2 without a disconnect between them.
TEST_F(ServicePagesTest, NetplayCommandsUseTheSettingsAddressAndPort) {
  // A loopback address where nothing listens: the join really starts.
  TestWriteFile("Config/quindral.cfg", "language=0\nnetplay_ip=127.0.0.2\n");
  // The address comes from the settings file, so it has to be loaded before the page is built.
  MenuLoadSettings();
  ShowPage(6, PopulateNetplay, 0);
  EXPECT_EQ(items[3].value, "127.0.0.2");

  Press(kMenuKeyConfirm);  // Host, selected by the build: listens on the netplay port
  // Listening needs a real port that another program may hold. The failure names that cause, and
  // the rest of the test still runs.
  if (NetplayGetState() == 1) {
    EXPECT_EQ(NetplayGetRole(), 1);
    EXPECT_EQ(items[0].value, "Hospedando...");
  } else {
    ADD_FAILURE() << "could not listen on the netplay port (another program holds it?)";
  }

  selected_idx = TestRowOfAction(602);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(NetplayGetRole(), 2);
  EXPECT_STREQ(NetplayGetPeerIp(), "127.0.0.2");

  selected_idx = TestRowOfAction(603);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(NetplayGetState(), 0);
  EXPECT_EQ(NetplayGetRole(), 0);
  EXPECT_EQ(items[0].value, "Desconectado");

  // Left and right do nothing here.
  const std::vector<MenuItem> before = items;
  Press(kMenuKeyLeft);
  Press(kMenuKeyRight);
  EXPECT_EQ(items.size(), before.size());

  // The chat row opens the chat page, whose back leads to Settings.
  selected_idx = TestRowOfAction(218);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(current_state, 20);
  Press(kMenuKeyBack);
  // Back from the chat leads to Settings even though the page was opened from Netplay. The
  // selected row there is the chat's own, 218.
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(items[selected_idx].action, 218);
}

// A settings file without the address line leaves the default in place, both in the row and in the
// join itself.
TEST_F(ServicePagesTest, NetplayAddressDefaultsWithoutTheSetting) {
  TestWriteFile("Config/quindral.cfg", "language=0\n");
  MenuLoadSettings();
  ShowPage(6, PopulateNetplay, 602);
  EXPECT_EQ(items[3].value, "127.0.0.1");
  Press(kMenuKeyConfirm);
  EXPECT_STREQ(NetplayGetPeerIp(), "127.0.0.1");
  // Ends the join started above, so that it does not run on after the test.
  NetplayDisconnect();
}

// ---- Achievements ----------------------------------------------------------------

const ExpectedRow kEditRows[] = {
    {"Editar em Config/", "Edit in Config/", "", "", false, 0},
    {"retroachievements.cfg", "retroachievements.cfg", "", "", false, 0},
    {"Trocar conta: apague", "Change acc: remove", "", "", false, 0},
    {"a linha token=", "token= line", "", "", false, 0},
};

// Appends the four fixed instruction rows and then one row for each status piece. The caller
// splits the status by hand, so the table also fixes where the page cuts it.
std::vector<ExpectedRow> WithEditRows(std::vector<ExpectedRow> head, const std::vector<const char*>& status) {
  head.insert(head.end(), std::begin(kEditRows), std::end(kEditRows));
  // The status text comes from the service and is not translated, so one piece serves for both
  // languages.
  for (const char* piece : status) head.push_back({piece, piece, "", "", false, 0});
  return head;
}

TEST_F(ServicePagesTest, AchievementsAccountPageFollowsTheService) {
  const ExpectedRow spacer = {" ", " ", "", "", false, 0};
  // Off: the state row directly followed by the instructions and the status.
  RaSetStateForTest({false, false, false, false, 0, 0, "", "RetroAchievements: desativado"}, {});
  // The 29 characters of the status are split after 24, in the middle of the word, and the rest
  // goes to a row of its own. Unlike the update notes, nothing is replaced by "..".
  ExpectPage(PopulateRetroAchievements, "RetroAchievements", "",
             WithEditRows({{"Estado", "Status", "Desativado", "Disabled", false, 0}},
                          {"RetroAchievements: desat", "ivado"}));
  // The page has no selectable row, so the selection rests at the top.
  EXPECT_EQ(selected_idx, 0);

  // On but logged out.
  RaSetStateForTest({true, false, false, false, 0, 0, "ana", "RA: conectando..."}, {});
  // The account name "ana" is known to the service here, but the page shows "-" until the login
  // has succeeded.
  ExpectPage(PopulateRetroAchievements, "RetroAchievements", "",
             WithEditRows({{"Usuario", "User", "-", "-", false, 0},
                           {"Modo", "Mode", "Softcore", "Softcore", false, 0},
                           spacer},
                          {"RA: conectando..."}));

  // Logged in, hardcore, a game with achievements and unlocks waiting.
  RaSetStateForTest({true, true, true, true, 12, 5, "ana", "RA: ana"}, {});
  // The state lists the total before the unlocked count, 12 and then 5, while the row shows them
  // as "5/12". The pending row appears because of the fourth flag.
  ExpectPage(PopulateRetroAchievements, "RetroAchievements", "",
             WithEditRows({{"Usuario", "User", "ana", "ana", false, 0},
                           {"Modo", "Mode", "Hardcore", "Hardcore", false, 0},
                           {"Conquistas", "Achievements", "5/12", "5/12", false, 0},
                           {"Pendentes", "Pending", "sem conexao", "offline", false, 0},
                           spacer},
                          {"RA: ana"}));
}

TEST_F(ServicePagesTest, AchievementsStatusLineIsCutWhenTheRowsRunOut) {
  // The text layer shows 15 rows: off leaves 10 rows for the status line.
  RaSetStateForTest({false, false, false, false, 0, 0, "", "012345678901234567890123456789"}, {});
  PopulateRetroAchievements();
  // One state row and four instruction rows make 5; the 30 characters of the status need two more,
  // of 24 and 6, which gives 7.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[5].label, "012345678901234567890123");
  EXPECT_EQ(items[6].label, "456789");

  // Signed in with a game and pending unlocks, 9 rows come first: a status
  // of 191 characters (8 pieces) is cut after 6.
  const std::string long_status = std::string(24 * 6, 'x') + std::string(47, 'y');
  RaSetStateForTest({true, true, false, true, 3, 1, "ana", long_status.c_str()}, {});
  PopulateRetroAchievements();
  // 9 rows plus 6 pieces fill the 15 that fit, so the last two pieces of the status are dropped.
  ASSERT_EQ(items.size(), 15u);
  // The first 144 characters are x, exactly six pieces, and the rest are y. A y on the page would
  // mean that the cut came too late or that a piece had the wrong length.
  EXPECT_EQ(items[14].label, std::string(24, 'x'));
}

// Builds one entry for the injected list. Title and progress are copied into the entry's own
// arrays, so the caller may pass the text of a temporary string.
RaAchievementInfo Achievement(const char* title, const char* progress, uint32_t points, bool unlocked) {
  // Zeroed first, so the fields not set below have a defined value.
  RaAchievementInfo a{};
  snprintf(a.title, sizeof a.title, "%s", title);
  snprintf(a.progress, sizeof a.progress, "%s", progress);
  a.points = points;
  a.unlocked = unlocked;
  return a;
}

TEST_F(ServicePagesTest, AchievementListShowsEveryAchievementWithItsState) {
  // With no achievements the page explains itself in two plain rows instead of staying blank.
  ExpectPage(PopulateAchievementList, "Conquistas", "Achievements",
             {{"Nenhuma conquista", "No achievements", "", "", false, 0},
              {"para este jogo", "for this game", "", "", false, 0}});

  RaSetStateForTest({true, true, false, false, 4, 1, "ana", ""},
                          {Achievement("Twenty characters ok", "", 10, true),
                           Achievement("Twenty-one characters", "3/10", 5, false),
                           Achievement("Plain", "", 25, false),
                           Achievement("Progress", "12345678901234567890123", 1, false)});
  // The value is "OK" with the points once unlocked, the progress text if a locked one has it, and
  // otherwise the points alone. Titles of up to 20 characters stay whole; the one of 21 keeps 18
  // and gets "..". The progress text is not cut, even at 23 characters.
  ExpectPage(PopulateAchievementList, "Conquistas", "Achievements",
             {{"Twenty characters ok", "", "OK 10", "", false, 0},
              {"Twenty-one charact..", "", "3/10", "", false, 0},
              {"Plain", "", "25 pts", "", false, 0},
              {"Progress", "", "12345678901234567890123", "", false, 0}});

  std::vector<RaAchievementInfo> many;
  for (int i = 0; i < 70; ++i) many.push_back(Achievement(("A" + std::to_string(i)).c_str(), "", 1, false));
  RaSetStateForTest({true, true, false, false, 70, 0, "ana", ""}, many);
  PopulateAchievementList();
  // The list stops at 64 rows, so the last 6 of the 70 achievements are not shown.
  EXPECT_EQ(items.size(), 64u);
}

TEST_F(ServicePagesTest, AchievementPagesHaveNoCommandsAndBackShowsTheAboutRow) {
  // Both builders run under page number 7, which About uses too. Back therefore selects the About
  // row in Settings for all three, also for the account page, whose own row there is 206.
  for (void (*populate)() : {PopulateRetroAchievements, PopulateAchievementList}) {
    ShowPage(7, populate, 0);
    const size_t rows = items.size();
    Press(kMenuKeyConfirm);
    Press(kMenuKeyLeft);
    Press(kMenuKeyRight);
    EXPECT_EQ(current_state, 7);
    EXPECT_EQ(items.size(), rows);
    Press(kMenuKeyBack);
    EXPECT_EQ(current_state, 2);
    EXPECT_EQ(items[selected_idx].action, 205);
  }
}

// ---- Cloud -----------------------------------------------------------------------

TEST_F(ServicePagesTest, CloudRowsFollowTheSignIn) {
  // The sign-in state decides just one command: the row at index 6 connects with action 903 or
  // disconnects with 904, and the rows around it keep their places.
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    // Status texts are chosen in the language of the moment they are set.
    const char* status = connected ? "Conectado (Google Drive)" : "Desconectado";
    CloudSyncSetStateForTest(connected ? 2 : 0, status, 7);
    ExpectPage(PopulateCloudSettings, "Quindral Cloud", "",
               {
                   {status, status, "", "", false, 0},
                   {"Arquivos Salvos", "Saved Files", "7", "7", false, 0},
                   {"Sync", "Sync", "Nunca", "Nunca", false, 0},
                   {"Sync Auto", "Auto Sync", "Ligado", "On", false, 901},
                   {" ", " ", "", "", false, 0},
                   {"Sincronizar Agora", "Sync Now", ">", ">", true, 902},
                   connected ? ExpectedRow{"Desconectar Google", "Disconnect Google", ">", ">", true, 904}
                             : ExpectedRow{"Conectar Google Drive", "Connect Google Drive", ">", ">", true, 903},
                   {" ", " ", "", "", false, 0},
                   {"Voltar", "Back", "<", "<", true, 999},
               });
    // Sync Now is selected by the build, the first selectable row of the page.
    EXPECT_EQ(selected_idx, 5);
  }
}

TEST_F(ServicePagesTest, CloudCommandsReachTheServiceAndKeepTheSettingsFileUntouched) {
  // The auto sync row is selected by its action although it is not marked selectable; it answers
  // keys all the same.
  ShowPage(18, PopulateCloudSettings, 901);
  Press(kMenuKeyConfirm);
  // Auto sync is on after the reset, so the first confirm switches it off.
  EXPECT_FALSE(CloudSyncGetAutoSync());
  EXPECT_EQ(items[3].value, "Desligado");
  EXPECT_EQ(selected_idx, 3);
  Press(kMenuKeyRight);
  EXPECT_TRUE(CloudSyncGetAutoSync());
  Press(kMenuKeyLeft);
  EXPECT_FALSE(CloudSyncGetAutoSync());
  EXPECT_FALSE(fs::exists("Config/quindral.cfg")) << "the flag lives in the cloud's own file";

  selected_idx = TestRowOfAction(902);
  // Left and right change the auto sync switch above, but on a row that starts something they must
  // not act, or a stray arrow key would begin a sync.
  Press(kMenuKeyLeft);
  Press(kMenuKeyRight);
  EXPECT_EQ(CloudSyncCallsForTest(0), 0) << "left and right do nothing on Sync Now";
  Press(kMenuKeyConfirm);
  // Counter 0 holds the sync requests; 1 is read below for disconnects and 2 for sign-ins.
  EXPECT_EQ(CloudSyncCallsForTest(0), 1);
  EXPECT_EQ(selected_idx, 5);
  // Signed out, the run only confirms it.
  ASSERT_TRUE(CloudSyncWaitIdleForTest(10000));
  EXPECT_EQ(CloudSyncCallsForTest(3), 1);
  // The work ends in the background after the key press has rebuilt the page. No frame runs here,
  // so the page is built again by hand to read the final status.
  PopulateCloudSettings();
  EXPECT_EQ(items[0].label, "Desconectado");

  selected_idx = TestRowOfAction(903);
  Press(kMenuKeyRight);
  EXPECT_EQ(CloudSyncCallsForTest(2), 0);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(CloudSyncCallsForTest(2), 1);
  // Without an OAuth client the sign-in opens no browser and says why.
  ASSERT_TRUE(CloudSyncWaitIdleForTest(10000));
  PopulateCloudSettings();
  EXPECT_EQ(items[0].label, "Sem resposta do servidor. Tente de novo.");
  EXPECT_EQ(items[6].action, 903);

  // After a sign-in the row disconnects.
  CloudSyncSetStateForTest(2, "Conectado (Google Drive)", 0);
  PopulateCloudSettings();
  selected_idx = TestRowOfAction(904);
  // The selection is used as an index on the next line, so a missing row has to stop the test
  // here.
  ASSERT_GE(selected_idx, 0);
  EXPECT_EQ(items[selected_idx].label, "Desconectar Google");
  Press(kMenuKeyConfirm);
  EXPECT_EQ(CloudSyncCallsForTest(1), 1);
  // Disconnecting takes effect within the key press: the row already offers the sign-in again
  // without a wait or another build.
  EXPECT_FALSE(CloudSyncIsConnected());
  EXPECT_EQ(items[6].label, "Conectar Google Drive");
  EXPECT_EQ(items[6].action, 903);

  Press(kMenuKeyBack);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(items[selected_idx].action, 217);
}

// ---- Web administration --------------------------------------------------------

TEST_F(ServicePagesTest, WebAdminRowsShowTheAddressPinAndWarningWhileRunning) {
  // Stopped comes first, because the second pass starts a real server that keeps running to the
  // end of the test.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    if (running) ASSERT_TRUE(WebAdminStart(8080, false));
    // PIN and address are read after the start and kept in named strings, since the rows below
    // point into them while the page is built twice.
    const std::string pin = WebAdminGetPin();
    const std::string url = WebAdminGetUrl();
    std::vector<ExpectedRow> rows = {
        {"Servidor", "Server", running ? "Ativo (LAN)" : "Desligado", running ? "Active (LAN)" : "Stopped", true, 910},
        {"Abrir no Navegador", "Open in Browser", ">", ">", true, 912},
        running ? ExpectedRow{url.c_str(), url.c_str(), "", "", false, 0}
                : ExpectedRow{"Endereco: servidor parado", "Address: server stopped", "", "", false, 0},
    };
    // The two warning rows exist just while the server runs and move the rows after them down by
    // two, which is why the next test looks rows up by their action.
    if (running) {
      rows.push_back({"[!] Qualquer um na rede", "[!] Anyone on the network", "", "", false, 0});
      rows.push_back({"[!] com o PIN tem acesso", "[!] with the PIN gets in", "", "", false, 0});
    }
    for (const ExpectedRow& r : std::vector<ExpectedRow>{
             {"PIN de Acesso", "Access PIN", pin.c_str(), pin.c_str(), false, 0},
             {" ", " ", "", "", false, 0},
             {"Gerar Novo PIN", "Regenerate PIN", ">", ">", true, 911},
             {" ", " ", "", "", false, 0},
             {"Voltar", "Back", "<", "<", true, 999},
         })
      rows.push_back(r);
    ExpectPage(PopulateWebAdminSettings, "Web Admin Wi-Fi", "", rows);
    EXPECT_EQ(selected_idx, 0);
    EXPECT_EQ(pin.size(), 4u);
    // At least 1000 with a length of 4 means that the PIN does not start with 0.
    EXPECT_GE(atoi(pin.c_str()), 1000);
  }
}

// Drives the page's three commands against a real server: start and stop on one row, opening the
// browser, and a new PIN. Counter 0 holds the starts, 1 the stops and 2 the requests to open the
// browser.
TEST_F(ServicePagesTest, WebAdminServerStartsOnAllInterfacesAndStopsAgain) {
  ShowPage(19, PopulateWebAdminSettings, 910);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(WebAdminCallsForTest(0), 1);
  EXPECT_EQ(WebAdminLastStartPortForTest(), 8080);
  EXPECT_FALSE(WebAdminLastStartLoopbackForTest()) << "the menu asks for every interface";
  EXPECT_TRUE(WebAdminIsRunning());
  EXPECT_EQ(items[0].value, "Ativo (LAN)");
  // Built from the port the server reports and not from the 8080 that was asked for, so the row
  // has to show where it really listens.
  const std::string url = "http://127.0.0.1:" + std::to_string(WebAdminGetPort());
  EXPECT_EQ(items[2].label, url);
  EXPECT_EQ(items[3].label, "[!] Qualquer um na rede");
  // The server answers on the address the page shows.
  const int fd = TestConnectLoopback(WebAdminGetPort());
  // Not fatal: a refused connection is reported and the commands below are still tried. The
  // descriptor is closed just if there is one.
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);

  // The same row stops a running server; the selection has stayed on it.
  Press(kMenuKeyConfirm);
  EXPECT_FALSE(WebAdminIsRunning());
  EXPECT_EQ(WebAdminCallsForTest(1), 1);
  EXPECT_EQ(items[2].label, "Endereco: servidor parado");
  EXPECT_EQ(selected_idx, 0);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg"));

  // Open in Browser starts the server the same way, then hands the local
  // address to the browser opener, which is reaped.
  const std::string opener = TestWorkDir() + "/opener.sh";
  // The opener is a small script that writes its arguments to this file, so the test sees the
  // exact address without starting a browser.
  const std::string seen = TestWorkDir() + "/opened.txt";
  TestWriteFile(opener, "#!/bin/sh\necho \"$@\" > '" + seen + "'\n");
  // The script is run as a program, so it needs the execute permission that a freshly written file
  // lacks.
  fs::permissions(opener, fs::perms::owner_all);
  WebAdminSetBrowserProgramForTest(opener.c_str());
  selected_idx = TestRowOfAction(912);
  // An arrow key on this row must not open a browser; the counter stays at 0 until the confirm.
  Press(kMenuKeyLeft);
  EXPECT_EQ(WebAdminCallsForTest(2), 0);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(WebAdminCallsForTest(2), 1);
  EXPECT_TRUE(WebAdminIsRunning());
  EXPECT_FALSE(WebAdminLastStartLoopbackForTest());
  EXPECT_EQ(items[2].label, "http://127.0.0.1:" + std::to_string(WebAdminGetPort()));
  EXPECT_EQ(selected_idx, 1);
  // The script runs as a separate process, so its file is polled for up to 1500 * 20 ms = 30 s.
  // The shell creates the file before echo writes to it, so the wait is for content and not for
  // the file to exist.
  for (int i = 0; i < 1500 && TestReadFile(seen).empty(); ++i) usleep(20000);
  EXPECT_EQ(TestReadFile(seen), "http://localhost:" + std::to_string(WebAdminGetPort()) + "\n");

  // A new PIN shows at once.
  const int pin_row = TestRowOfAction(911) - 2;
  // A copy, because the key press rebuilds the rows. The PIN stands two rows above the command
  // that renews it, with a spacer between them.
  const std::string old_pin = items[pin_row].value;
  selected_idx = TestRowOfAction(911);
  Press(kMenuKeyConfirm);
  EXPECT_NE(items[pin_row].value, old_pin);
  EXPECT_EQ(items[pin_row].value, WebAdminGetPin());
  // Looked up again after the rebuild, so this holds the selection to the command and not to a
  // remembered number.
  EXPECT_EQ(selected_idx, TestRowOfAction(911));

  Press(kMenuKeyBack);
  EXPECT_EQ(current_state, 2);
  EXPECT_EQ(items[selected_idx].action, 219);
}

// ---- Chat -----------------------------------------------------------------------------

TEST_F(ServicePagesTest, ChatRowsShowRoomPresenceAndOverlay) {
  struct Case {
    int room, presence;
    bool overlay;
    const char* room_name;
    const char* presence_pt;
    const char* presence_en;
  };
  for (const Case& c : {Case{0, kTrayAvailable, false, "# Arcade & Luta", "Disponivel", "Online"},
                        Case{1, kTrayPlaying, true, "# 16-Bit Classicos", "Jogando", "Playing"},
                        Case{2, kTrayBusy, false, "# Retro Racing", "Ocupado", "Busy"},
                        Case{3, kTrayAvailable, true, "# Papo Livre", "Disponivel", "Online"}}) {
    SCOPED_TRACE(c.room_name);
    DesktopChatSetRoom(c.room);
    TrayManagerSetStatus(c.presence, nullptr);
    // The overlay can be toggled but not set here, so its present state is compared first.
    if (DesktopChatIsOverlayVisible() != c.overlay) DesktopChatToggleOverlay();
    ExpectPage(PopulateLiveChatSettings, "Quindral Live", "",
               {
                   {"Sala", "Room", c.room_name, c.room_name, false, 920},
                   {"Status", "Status", c.presence_pt, c.presence_en, false, 921},
                   {"Overlay", "Overlay", c.overlay ? "Visivel [F10]" : "Oculto [F10]",
                    c.overlay ? "Visible [F10]" : "Hidden [F10]", true, 924},
                   {" ", " ", "", "", false, 0},
                   {"Abrir Janela Chat", "Open Chat Window", ">", ">", true, 923},
                   {"Convidar p/ Partida", "Invite to Match", ">", ">", true, 925},
                   {"Aceitar Convite", "Accept Invite", ">", ">", true, 926},
                   {" ", " ", "", "", false, 0},
                   {"Voltar", "Back", "<", "<", true, 999},
               });
    // The build selects Open Chat Window and not the first selectable row, which is the overlay at
    // index 2.
    EXPECT_EQ(selected_idx, 4);
  }
}

TEST_F(ServicePagesTest, ChatCommandsStepRoomsPresenceAndOverlay) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();  // the invitation hosts netplay and broadcasts
  // Starts in the last of the four rooms, so the first step already has to wrap round: 3 to 0
  // forwards, then 0 to 3 backwards.
  DesktopChatSetRoom(3);
  ShowPage(20, PopulateLiveChatSettings, 920);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(DesktopChatGetRoom(), 0) << "confirm from room 3 goes to room 0";
  EXPECT_EQ(items[0].value, "# Arcade & Luta");
  Press(kMenuKeyLeft);
  EXPECT_EQ(DesktopChatGetRoom(), 3) << "left from room 0 goes to room 3";
  Press(kMenuKeyRight);
  EXPECT_EQ(DesktopChatGetRoom(), 0);
  EXPECT_EQ(selected_idx, 0);

  Press(kMenuKeyDown);
  ASSERT_EQ(items[selected_idx].action, 921);
  Press(kMenuKeyConfirm);
  // Confirm and right step forwards through available, playing, busy and back to available; left
  // steps backwards. The reset leaves the presence at available.
  EXPECT_EQ(TrayManagerGetStatus(), kTrayPlaying);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(TrayManagerGetStatus(), kTrayBusy);
  Press(kMenuKeyRight);
  EXPECT_EQ(TrayManagerGetStatus(), kTrayAvailable);
  Press(kMenuKeyLeft);
  EXPECT_EQ(TrayManagerGetStatus(), kTrayBusy);
  EXPECT_EQ(items[1].value, "Ocupado");
  EXPECT_EQ(selected_idx, 1);

  Press(kMenuKeyDown);
  Press(kMenuKeyConfirm);
  EXPECT_TRUE(DesktopChatIsOverlayVisible());
  // The overlay has two states, so left hides what confirm has just shown.
  Press(kMenuKeyLeft);
  EXPECT_FALSE(DesktopChatIsOverlayVisible());
  EXPECT_EQ(items[2].value, "Oculto [F10]");
  EXPECT_EQ(selected_idx, 2);
  EXPECT_FALSE(fs::exists("Config/quindral.cfg")) << "room, presence and overlay are not settings";

  // Inviting hosts a netplay match and posts the invitation in the room.
  selected_idx = TestRowOfAction(925);
  Press(kMenuKeyConfirm);
  EXPECT_EQ(NetplayGetRole(), 1);
  EXPECT_EQ(NetplayGetState(), 1) << "listening for the invited player";
  EXPECT_TRUE(DesktopChatIsNetworkRunning());
  // The messages are read after the invitation is posted, and their number is compared again below
  // to show that an arrow key adds none.
  std::vector<LiveChatMessage> room = DesktopChatGetRoomMessages();
  ASSERT_FALSE(room.empty());
  EXPECT_TRUE(room.back().is_own);
  EXPECT_FALSE(room.back().game_challenge.empty());
  // Searching backwards from position 0 can match at the very start alone, so this tests for a
  // prefix; the code after it varies.
  EXPECT_EQ(room.back().text.rfind("Convite Netplay [QDL-", 0), 0u) << room.back().text;
  EXPECT_STREQ(CoreGetToast(), "CONVITE NETPLAY ENVIADO NO CHAT!");
  EXPECT_EQ(selected_idx, 5);
  // Accepting finds only the own invitation.
  selected_idx = TestRowOfAction(926);
  Press(kMenuKeyRight);
  EXPECT_EQ(DesktopChatGetRoomMessages().size(), room.size());
  // The player's own invitation does not count as one to accept, so the match hosted above goes on
  // unchanged.
  Press(kMenuKeyConfirm);
  EXPECT_STREQ(CoreGetToast(), "NENHUM CONVITE ATIVO NESTE CANAL");
  EXPECT_EQ(NetplayGetRole(), 1);
  EXPECT_EQ(selected_idx, 6);

  // Open Chat Window hides the menu and leaves the page as it was.
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  selected_idx = TestRowOfAction(923);
  const std::vector<MenuItem> before = items;
  Press(kMenuKeyConfirm);
  EXPECT_TRUE(DesktopChatIsWindowVisible());
  // The other menu tests run without video: leave none behind.
  DesktopChatWindowDestroyForTest();
  // Comes after the window has been destroyed, because the window belongs to the video subsystem
  // that ends here.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The menu is hidden, not left: page, rows and selection are kept for when it is shown again.
  EXPECT_FALSE(OsdIsEnabled());
  EXPECT_EQ(current_state, 20);
  EXPECT_EQ(items.size(), before.size());
  EXPECT_EQ(selected_idx, 4);
}

// ---- Opening the pages from Settings and the language ------------------------------

TEST_F(ServicePagesTest, SettingsRowsOpenEachServicePage) {
  struct Case {
    int action;
    int page;
    const char* title_pt;
  };
  // 205 and 206 both lead to page number 7, so the title is what tells About from the account
  // page.
  for (const Case& c : {Case{204, 6, "Netplay"}, Case{205, 7, "Sobre"}, Case{206, 7, "RetroAchievements"},
                        Case{215, 14, "Diagnostico"}, Case{217, 18, "Quindral Cloud"}, Case{218, 20, "Quindral Live"},
                        Case{219, 19, "Web Admin Wi-Fi"}}) {
    SCOPED_TRACE(c.title_pt);
    // Settings is built anew for each case, so a wrong way back in one case does not spoil the
    // next.
    current_state = 2;
    PopulateSettings();
    selected_idx = TestRowOfAction(c.action);
    Press(kMenuKeyConfirm);
    EXPECT_EQ(current_state, c.page);
    EXPECT_EQ(current_title, c.title_pt);
    Press(kMenuKeyBack);
    EXPECT_EQ(current_state, 2);
  }
}

TEST_F(ServicePagesTest, LanguageChosenInSettingsSurvivesARestartAndNamesThePages) {
  current_state = 2;
  PopulateSettings();
  // The language is the first row of Settings, and right takes it from 0 to 1.
  selected_idx = 0;
  Press(kMenuKeyRight);
  // The file is written by the key press itself, without leaving the page. Fatal, because the rest
  // of the test loads this file.
  ASSERT_NE(TestReadFile("Config/quindral.cfg").find("language=1\n"), std::string::npos);
  // Takes the place of the restart: the language in memory goes back to its start value, so the
  // English texts below can come from the settings file alone.
  ResetMenuWorld();
  MenuLoadSettings();
  ShowPage(7, PopulateAbout, 0);
  EXPECT_EQ(current_title, "About");
  EXPECT_EQ(items[1].label, "Author");
}

}  // namespace
