// Netplay (page 6): the session's state as read when the page is built, and
// the commands that host, join the `netplay_ip` address or end a session.
// Main thread.
#include <string>

#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "social/netplay.h"

// Shows the netplay session as text rows and turns the command rows into session calls. The
// builder reads state, role and local address once, so the host, join and disconnect commands
// build the page again right after their call. A change that comes later, such as a pending
// connection being made, shows at the next build.
static const char* NetworkStateText() {
  switch (NetplayGetState()) {
    case 1:
      return Tr("Hospedando...", "Hosting...");
    case 2:
      return Tr("Conectando...", "Connecting...");
    case 3:
      return NetplayGetRole() == 1 ? Tr("Conectado (Host)", "Connected (Host)")
                                   : Tr("Conectado (Cliente)", "Connected (Client)");
    default:
      return Tr("Desconectado", "Disconnected");
  }
}

void PopulateNetplay() {
  items.clear();
  current_title = "Netplay";
  MenuAddRow(Tr("Rede", "Network"), NetworkStateText(), false, false, 0);
  const char* local_ip = NetplayGetLocalIp();
  MenuAddRow(Tr("IP Local", "Local IP"), local_ip ? local_ip : "", false, false, 0);
  MenuAddRow(Tr("Hospedar", "Host"), Tr("Porta 55435", "Port 55435"), false, true, 601);
  MenuAddRow(Tr("Conectar", "Connect"), MenuGetNetplayIp(), false, true, 602);
  MenuAddRow(Tr("Desconectar Netplay", "Disconnect Netplay"), "", false, true, 603);
  MenuAddRow("Quindral Live (Chat)", ">", false, true, 218);
  MenuAddRow(Tr("Porta Netplay", "Netplay Port"), "55435", false, false, 0);
  MenuAddRow(Tr("Voltar", "Back"), "<", false, true, 999);
  OsdSetSize(9);
  // Puts the cursor on Host, which is row 2, below the two information rows.
  SelectByAction(601, 2);
  scroll_top = 0;
}

bool MenuConfirmNetplay(const MenuItem& row) {
  // On another page the row isn't ours, and false lets the router ask the next handler.
  if (current_state != 6) return false;
  switch (row.action) {
    case 601:
      NetplayStartHost(kNetplayPort);
      PopulateNetplay();
      break;
    case 602:
      NetplayStartClient(MenuGetNetplayIp().c_str(), kNetplayPort);
      PopulateNetplay();
      break;
    case 603:
      NetplayDisconnect();
      PopulateNetplay();
      break;
    case 218:
      current_state = 20;
      PopulateLiveChatSettings();
      break;
    default:
      break;
  }
  // On page 6 an action without a case still counts as handled, so MenuConfirmAboutPages isn't
  // asked about it.
  return true;
}
