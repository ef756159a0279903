// Cloud (page 18), web administration (page 19) and chat (page 20): each
// shows its service's state as read when the page is built and offers its
// commands; every command rebuilds the page. Also routes confirm and
// left/right to every service page. Main thread.
#include <cstdio>
#include <string>

#include "cloud/cloud_sync.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat.h"
#include "webadmin/web_admin.h"

// Builds three service pages from the live state of their services and carries out their commands.
// A builder reads the service once and turns the answers into text rows; most commands then call
// the service, run the builder again and put the cursor back on their row. Confirm is routed by
// the page showing, left/right by the action number alone. Both routes end in the same toggle and
// step functions, so a value changes the same way from either input.
static void AddRow(const std::string& label, const std::string& value, bool selectable, int action) {
  MenuAddRow(label, value, false, selectable, action);
}

// The label is one space, and action 0 matches no case in the handlers here.
static void AddSpacer() { AddRow(" ", "", false, 0); }

// Action 999 has no case in this file's confirm handlers, which leave it alone.
static void AddBack() { AddRow(Tr("Voltar", "Back"), "<", true, 999); }

// ---- Cloud -----------------------------------------------------------------------------

void PopulateCloudSettings() {
  items.clear();
  current_title = "Quindral Cloud";
  OsdSetSize(10);
  // The service may return null; the checks here put an empty text in its place, as a std::string
  // can't be built from a null pointer.
  const char* status = CloudSyncGetStatusString();
  AddRow(status ? status : "", "", false, 0);
  AddRow(Tr("Arquivos Salvos", "Saved Files"), std::to_string(CloudSyncGetSyncedFileCount()), false, 0);
  const char* last = CloudSyncGetLastSyncTimeStr();
  AddRow("Sync", last ? last : "", false, 0);
  AddRow(Tr("Sync Auto", "Auto Sync"), CloudSyncGetAutoSync() ? Tr("Ligado", "On") : Tr("Desligado", "Off"), false,
         901);
  AddSpacer();
  AddRow(Tr("Sincronizar Agora", "Sync Now"), ">", true, 902);
  // One of the two rows is added, always as row 6, so the rows below it don't move when the
  // connection changes.
  if (CloudSyncIsConnected()) AddRow(Tr("Desconectar Google", "Disconnect Google"), ">", true, 904);
  else AddRow(Tr("Conectar Google Drive", "Connect Google Drive"), ">", true, 903);
  AddSpacer();
  AddBack();
  // Sync Now is row 5: four information rows and a spacer come before it.
  SelectByAction(902, 5);
  scroll_top = 0;
}

// Flips the value the service reports now, not the text on the page, which may be older. The
// builder leaves the cursor on Sync Now, so it's moved back to row 3 afterwards.
static void ToggleAutoSync() {
  CloudSyncSetAutoSync(!CloudSyncGetAutoSync());
  PopulateCloudSettings();
  SelectByAction(901, 3);
}

static void ConfirmCloud(int action) {
  switch (action) {
    case 901:
      ToggleAutoSync();
      return;
    case 902:
      // The sync is only started here; the page rebuilt next shows the status of that moment, and
      // later progress appears at the next build.
      CloudSyncTriggerAsync();
      PopulateCloudSettings();
      SelectByAction(902, 5);
      return;
    case 903:
      CloudSyncStartOAuthFlow();
      // No cursor call follows here or after a disconnect: the confirmed row may have been
      // replaced by its opposite, so the cursor stays on Sync Now, where the builder puts it.
      PopulateCloudSettings();
      return;
    case 904:
      CloudSyncDisconnect();
      PopulateCloudSettings();
      return;
    default:
      return;
  }
}

// ---- Web administration --------------------------------------------------------------

void PopulateWebAdminSettings() {
  // Read once, so that the server row and the address rows below agree even if the server stops
  // while the page is being built.
  const bool running = WebAdminIsRunning();
  items.clear();
  current_title = "Web Admin Wi-Fi";
  // Ten is the row count with the server running: it adds an address and two warnings where the
  // stopped page has a single line and comes to eight.
  OsdSetSize(10);
  AddRow(Tr("Servidor", "Server"), running ? Tr("Ativo (LAN)", "Active (LAN)") : Tr("Desligado", "Stopped"), true,
         910);
  AddRow(Tr("Abrir no Navegador", "Open in Browser"), ">", true, 912);
  if (running) {
    const char* url = WebAdminGetUrl();
    AddRow(url ? url : "", "", false, 0);
    // The server listens on every interface: whoever holds the PIN gets in.
    AddRow(Tr("[!] Qualquer um na rede", "[!] Anyone on the network"), "", false, 0);
    AddRow(Tr("[!] com o PIN tem acesso", "[!] with the PIN gets in"), "", false, 0);
  } else {
    AddRow(Tr("Endereco: servidor parado", "Address: server stopped"), "", false, 0);
  }
  const char* pin = WebAdminGetPin();
  AddRow(Tr("PIN de Acesso", "Access PIN"), pin ? pin : "", false, 0);
  AddSpacer();
  // This is row 7 with the server running and row 5 with it stopped, which is why the cursor is
  // looked up by action.
  AddRow(Tr("Gerar Novo PIN", "Regenerate PIN"), ">", true, 911);
  AddSpacer();
  AddBack();
  SelectByAction(910, 0);
  scroll_top = 0;
}

// Decides by the server's present state, so a server that has stopped by itself is started, not
// stopped again.
static void ToggleServer() {
  if (WebAdminIsRunning()) WebAdminStop();
  else WebAdminStart(8080, false);
  PopulateWebAdminSettings();
  SelectByAction(910, 0);
}

static void ConfirmWebAdmin(int action) {
  switch (action) {
    case 910:
      ToggleServer();
      return;
    case 911:
      WebAdminRegeneratePin();
      // The builder asks for the PIN again, so the new one shows at once.
      PopulateWebAdminSettings();
      SelectByAction(911, 4);
      return;
    case 912:
      WebAdminOpenInBrowser();
      PopulateWebAdminSettings();
      SelectByAction(912, 1);
      return;
    default:
      return;
  }
}

// ---- Chat ------------------------------------------------------------------------------

void PopulateLiveChatSettings() {
  items.clear();
  current_title = "Quindral Live";
  OsdSetSize(11);
  const char* room = DesktopChatGetRoomName(DesktopChatGetRoom());
  AddRow(Tr("Sala", "Room"), room ? room : "", false, 920);
  const char* status = TrayManagerGetStatusName(TrayManagerGetStatus());
  AddRow("Status", status ? status : "", false, 921);
  AddRow("Overlay",
         DesktopChatIsOverlayVisible() ? Tr("Visivel [F10]", "Visible [F10]") : Tr("Oculto [F10]", "Hidden [F10]"),
         true, 924);
  AddSpacer();
  AddRow(Tr("Abrir Janela Chat", "Open Chat Window"), ">", true, 923);
  AddRow(Tr("Convidar p/ Partida", "Invite to Match"), ">", true, 925);
  AddRow(Tr("Aceitar Convite", "Accept Invite"), ">", true, 926);
  AddSpacer();
  AddBack();
  SelectByAction(923, 5);
  scroll_top = 0;
}

static void StepRoom(int direction) {
  // Adding 4 before the remainder keeps it from going negative, as -1 % 4 is -1 in C++. Left from
  // room 0 gives (0 - 1 + 4) % 4 = 3, and right from room 3 gives 8 % 4 = 0.
  DesktopChatSetRoom((DesktopChatGetRoom() + direction + 4) % 4);
  PopulateLiveChatSettings();
  SelectByAction(920, 0);
}

static void StepPresence(int direction) {
  // Wraps among three states in the same way: left from 0 gives 2, right from 2 gives 0.
  TrayManagerSetStatus((TrayManagerGetStatus() + direction + 3) % 3, nullptr);
  PopulateLiveChatSettings();
  SelectByAction(921, 1);
}

static void ToggleOverlay() {
  DesktopChatToggleOverlay();
  PopulateLiveChatSettings();
  SelectByAction(924, 3);
}

// Confirm on the room and status rows steps forward by one, just as right does.
static void ConfirmChat(int action) {
  switch (action) {
    case 920:
      StepRoom(1);
      return;
    case 921:
      StepPresence(1);
      return;
    case 923:
      DesktopChatShowWindow();
      // The one command here that doesn't rebuild the page: the chat window is shown first, then
      // the menu is turned off.
      OsdDisable();
      return;
    case 924:
      ToggleOverlay();
      return;
    case 925:
      DesktopChatSendChallenge(nullptr);
      PopulateLiveChatSettings();
      SelectByAction(925, 6);
      return;
    case 926:
      DesktopChatAcceptLastChallenge();
      PopulateLiveChatSettings();
      SelectByAction(926, 7);
      return;
    default:
      return;
  }
}

// ---- Routing ---------------------------------------------------------------------------

bool MenuConfirmServicePages(const MenuItem& row) {
  // Pages 18 to 20 claim any row while they are showing, so an action without a case still returns
  // true and goes no further.
  switch (current_state) {
    case 18:
      ConfirmCloud(row.action);
      return true;
    case 19:
      ConfirmWebAdmin(row.action);
      return true;
    case 20:
      ConfirmChat(row.action);
      return true;
    default:
      return MenuConfirmNetplay(row) || MenuConfirmAboutPages(row);
  }
}

// The page isn't checked, so these action numbers must not be used for other rows that take
// left/right. The three toggles ignore the direction; room and status pass it on.
bool MenuLeftRightServicePages(int action, int direction) {
  switch (action) {
    case 901:
      ToggleAutoSync();
      return true;
    case 910:
      ToggleServer();
      return true;
    case 920:
      StepRoom(direction);
      return true;
    case 921:
      StepPresence(direction);
      return true;
    case 924:
      ToggleOverlay();
      return true;
    default:
      return MenuLeftRightAboutPages(action, direction);
  }
}
