// The chat's actions over both roads: starting and stopping the network,
// posting and accepting netplay invitations, posting messages and the typed
// input line with its commands. Main thread (and the self-tests' loop); the
// model changes under g_chat_mutex, netplay, the tray and toasts are called
// without it.
#include <cstring>
#include <string>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"

namespace {

// Turns what the player does in the chat into work on two roads, LAN datagrams and the internet
// queue. A typed line enters at DesktopChatSubmitInput, which tries room codes, then commands, and
// posts whatever is left. Posts and LAN invitations follow one order: build the message, add it to
// the current room under the lock, release the lock, start the network, then send. Internet work
// is handed over through InternetEnqueue, whose first argument selects the job: 0 post, 1 match, 2
// report, 3 nickname.
constexpr const char* kNickPath = "Config/chat_nick.txt";
constexpr const char* kIgnoredPath = "Config/chat_ignored.txt";

// strncmp stops at the terminator, so a line shorter than the prefix gives false without being
// read past its end.
bool StartsWith(const char* line, const char* prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

// Loopback stands in when no local address is found, so an invitation still carries an address,
// though one that only reaches this same machine.
std::string LocalHostIp() {
  const std::string ip = NetplayGetLocalIp();
  return ip.empty() ? "127.0.0.1" : ip;
}

void SendOnLan(LiveChatRoom room, const LiveChatMessage& m) {
  NetSendDatagram(NetFrame('m', DesktopChatFormatWireMessage(room, m)));
}

bool ChangeNickname(const char* rest) {
  const std::string name = DesktopChatSanitizeText(rest, kChatNickFileLimit);
  if (name.empty()) return false;
  DesktopChatSetNickname(name.c_str());
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // Emptied before the note below asks for the tag, so the tag stored for the previous name is
    // not carried over.
    g_quindral_tag.clear();
  }
  ChatWriteSmallFile(kNickPath, name);
  InternetEnqueue(3, 0, name);
  ChatSystemNote(std::string(Tr("Agora voce e ", "You are now ")) + DesktopChatGetQuindralTag());
  return true;
}

void ToggleIgnored(const char* rest) {
  const std::string name = DesktopChatSanitizeText(rest, kChatCommandNameLimit);
  if (name.empty()) return;
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // The file is rewritten whole from the set, so saved names have to be loaded before the
    // toggle; otherwise the rewrite could drop them.
    InternetLoadIgnoredLocked();
    // erase returns how many entries went: 1 means the name was ignored and now is not, 0 means it
    // has to be added.
    if (g_inet_ignored.erase(name) > 0) {
      removed = true;
    } else {
      g_inet_ignored.insert(name);
    }
    std::string text;
    for (const std::string& tag : g_inet_ignored) text += tag + "\n";
    ChatWriteSmallFile(kIgnoredPath, text);
  }
  ChatSystemNote(std::string(removed ? Tr("Voltou a ver ", "Showing again ") : Tr("Ignorando ", "Ignoring ")) + name);
}

void Report(const char* rest) {
  const std::string tag = DesktopChatSanitizeText(rest, kChatCommandNameLimit);
  if (tag.empty()) return;
  // An empty internet tag means there is no internet identity to report under, so the player gets
  // a hint instead.
  if (!DesktopChatInternetGetTag().empty()) {
    InternetEnqueue(2, DesktopChatGetRoom(), tag);
    return;
  }
  ChatSystemNote(Tr("Denuncia so vale nas salas da internet. Digite /entrar.",
                    "Reports only work in the internet rooms. Type /login."));
}

}  // namespace

// ---- Network ---------------------------------------------------------------------------

bool DesktopChatStartNetwork(int port) {
  // Posting and inviting call this each time, so the permission is checked here rather than in the
  // callers. The result speaks for the LAN only; the internet resume does not affect it.
  if (!g_net_allowed.load()) return false;
  InternetResumeFromStoredSession();
  return LanStart(port);
}

void DesktopChatStopNetwork() {
  InternetStopThreads();
  LanStop();
}

void DesktopChatSetNetworkAllowed(bool allowed) {
  // The flag falls before the stop, so a post arriving afterwards cannot bring the network up
  // again.
  g_net_allowed.store(allowed);
  if (!allowed) DesktopChatStopNetwork();
}

bool DesktopChatIsNetworkRunning() { return LanRunning(); }

// ---- Invitations ---------------------------------------------------------------------------

bool DesktopChatSendChallenge(const char* game) {
  std::string name = DesktopChatSanitizeText(game ? game : "", kChatGameLimit);
  // Name fallbacks in order: the caller's text, the running game, then a fixed title. The name
  // must not stay empty, because accepting skips messages with an empty game_challenge.
  if (name.empty()) name = DesktopChatSanitizeText(CoreGetGameName(), kChatGameLimit);
  if (name.empty()) name = Tr("Partida Netplay", "Netplay Match");
  if (NetplayGetState() == 3) {
    ChatSystemNote(Tr("Voce ja esta em uma partida. Saia dela antes de convidar.",
                      "You are already in a match. Leave it before inviting."));
    return false;
  }
  // On the internet road true only means the request was queued; no local host is started and no
  // message is added here.
  if (!DesktopChatInternetGetTag().empty()) {
    InternetEnqueue(1, DesktopChatGetRoom(), name);
    ChatSystemNote(Tr("Criando a partida...", "Creating the match..."));
    return true;
  }
  // Hosting comes before the message is built, so a port that cannot be opened leaves no dead
  // invitation in the room.
  if (!NetplayStartHost(kChatNetplayPort)) {
    ChatSystemNote(Tr("Nao deu para abrir a partida: a porta 55435 esta em uso.",
                      "Could not open the match: port 55435 is in use."));
    return false;
  }
  const std::string host_ip = LocalHostIp();
  LiveChatMessage m;
  m.room_code = DesktopChatGenerateRoomCode(host_ip, kChatNetplayPort);
  m.text = std::string(Tr("Convite Netplay [", "Netplay Invite [")) + m.room_code + "]: " + name;
  m.game_challenge = name;
  m.host_ip = host_ip;
  m.host_port = kChatNetplayPort;
  m.timestamp = ChatNow();
  m.is_own = true;
  LiveChatRoom room;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    m.sender = g_nickname;
    // Read once and reused for the send, so the local copy and the datagram name the same room
    // even if the player switches in between.
    room = DesktopChatGetRoom();
    AppendRoomMessageLocked(room, m);
  }
  DesktopChatAnnouncePresence();
  DesktopChatStartNetwork(kChatLanPort);
  SendOnLan(room, m);
  TrayManagerSetStatus(kTrayPlaying, name.c_str());
  CoreSetToast(Tr("CONVITE NETPLAY ENVIADO NO CHAT!", "NETPLAY INVITE POSTED IN CHAT!"), 180);
  return true;
}

bool DesktopChatAcceptLastChallenge() {
  LiveChatMessage invite;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    const auto& list = g_room_messages[DesktopChatGetRoom()];
    // Searches from the back of the list. With peer invitation X, peer invitation Y, then an own
    // one, Y is chosen.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->is_own || it->game_challenge.empty() || (it->host_ip.empty() && it->room_code.empty())) continue;
      // Copied, because the list may change once the lock is released and the connection is made
      // without it.
      invite = *it;
      found = true;
      break;
    }
  }
  if (!found) {
    CoreSetToast(Tr("NENHUM CONVITE ATIVO NESTE CANAL", "NO ACTIVE INVITE IN THIS CHANNEL"), 150);
    return false;
  }
  if (NetplayGetState() == 3) {
    ChatSystemNote(Tr("Voce ja esta em uma partida. Saia dela antes de entrar em outra.",
                      "You are already in a match. Leave it before joining another."));
    return false;
  }
  ChatSystemNote(Tr("Conectando. O jogo do outro jogador abre aqui sozinho se voce tiver o mesmo arquivo em roms/.",
                    "Connecting. The other player's game opens here by itself if you have the same file in roms/."));
  // A known address is dialled directly; an invitation with only a room code goes through the code
  // path.
  if (!invite.host_ip.empty()) {
    const bool ok = NetplayStartClient(invite.host_ip.c_str(), invite.host_port);
    TrayManagerSetStatus(kTrayPlaying, invite.game_challenge.c_str());
    CoreSetToast(Tr("CONECTANDO A PARTIDA NETPLAY...", "CONNECTING TO NETPLAY MATCH..."), 180);
    return ok;
  }
  return DesktopChatJoinByRoomCode(invite.room_code.c_str());
}

// ---- Posting and the input line ---------------------------------------------------------------

bool DesktopChatPostMessage(const char* text) {
  if (!text) return false;
  const std::string clean = DesktopChatSanitizeText(text, kChatTextLimit);
  if (clean.empty()) return false;
  LiveChatMessage m;
  m.text = clean;
  m.host_port = kChatNetplayPort;
  m.timestamp = ChatNow();
  LiveChatRoom room;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    m.sender = g_nickname;
    room = DesktopChatGetRoom();
    // Added before the network starts, so the player's own line is kept even when networking is
    // not allowed.
    AppendRoomMessageLocked(room, m);
  }
  DesktopChatStartNetwork(kChatLanPort);
  SendOnLan(room, m);
  // This road gets the bare text and room, while the LAN gets the whole formatted message.
  InternetEnqueue(0, room, clean);
  return true;
}

bool DesktopChatSubmitInput(const char* line) {
  if (!line || !*line) return false;
  const size_t len = strlen(line);
  if (len > 3 && (StartsWith(line, "QDI-") || StartsWith(line, "qdi-"))) return InternetJoinMatchByCode(line);
  if (len > 3 && StartsWith(line, "QDL-")) return DesktopChatJoinByRoomCode(line);
  // Both spellings are six bytes with their space, hence the shared offset. A name that sanitizes
  // to nothing makes the whole call return false.
  if (StartsWith(line, "/nome ") || StartsWith(line, "/name ")) return ChangeNickname(line + 6);
  if (strcmp(line, "/entrar") == 0 || strcmp(line, "/login") == 0) {
    if (InternetThreadRunning()) {
      ChatSystemNote(Tr("Voce ja esta nas salas da internet.", "You are already in the internet rooms."));
    } else {
      DesktopChatInternetLogin();
    }
    return true;
  }
  if (strcmp(line, "/sair") == 0 || strcmp(line, "/logout") == 0) {
    DesktopChatInternetLogout();
    return true;
  }
  if (StartsWith(line, "/ignorar ")) {
    ToggleIgnored(line + 9);
    return true;
  }
  if (StartsWith(line, "/ignore ")) {
    // The offset is the prefix length including the space: "/ignore Bob#ABC123" passes on
    // "Bob#ABC123". Without the space, the line falls through to the unknown-command note.
    ToggleIgnored(line + 8);
    return true;
  }
  if (StartsWith(line, "/denunciar ")) {
    Report(line + 11);
    return true;
  }
  if (StartsWith(line, "/report ")) {
    Report(line + 8);
    return true;
  }
  // Must stay after the known commands; it keeps mistyped ones from being posted to the room as
  // chat.
  if (line[0] == '/') {
    ChatSystemNote(Tr("Comando desconhecido ou sem o nome. Use /entrar, /sair, /nome Fulano, /ignorar Nome#ABC123 "
                      "ou /denunciar Nome#ABC123.",
                      "Unknown command or missing name. Use /login, /logout, /name Someone, /ignore Name#ABC123 or "
                      "/report Name#ABC123."));
    return true;
  }
  return DesktopChatPostMessage(line);
}
