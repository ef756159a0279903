// Public interface of the text chat: the in-game overlay, the separate chat
// window and the chat self-tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every window-system event (an SDL_Event), before the gamepad registry sees
// it; acts only on the chat window's own events. Main thread.
void DesktopChatProcessSdlEvent(const void* event);
bool DesktopChatIsOverlayVisible();
// Starts the chat network when needed and flips the overlay; the previous flag.
bool DesktopChatToggleOverlay();
// Redraws and presents the separate chat window when it is open.
void DesktopChatRenderSdlWindow();
// Draws the overlay box into an XRGB8888 buffer (nothing below 320 x 200).
void DesktopChatRenderOverlay(uint32_t* pixels, int width, int height);
// Creates or shows the separate chat window ("--chat", chat page).
void DesktopChatShowWindow();
// Stops the chat network and hides the window (shut-down); blocking.
void DesktopChatShutdown();

// Self-tests of the command line: 0 success, 1 failure.
int SocialSelfTest(const char* role, int port, int port2, const char* out);
int InternetChatSelfTest(const char* role, const char* server, const char* token, int port, const char* out);

// The chat's start-up (nickname, zoom, rooms, friends); no network (MenuInit).
void DesktopChatInit();

// ---- Chat page (main thread) -------------------------------------------------
// Chat room 0 to 3; other values are read as 0.
typedef int LiveChatRoom;
LiveChatRoom DesktopChatGetRoom();
// Stores 0 for 4 and above.
void DesktopChatSetRoom(LiveChatRoom room);
// "# Arcade & Luta", "# 16-Bit Classicos", "# Retro Racing", "# Papo Livre";
// room 0's name for any other value. Constant texts.
const char* DesktopChatGetRoomName(LiveChatRoom room);
// Posts a netplay invitation in the current room (null: the running game's
// name, "Netplay Match" when none); reports through notes and toasts.
bool DesktopChatSendChallenge(const char* game);
// Joins the newest invitation of the current room that is not the user's own.
bool DesktopChatAcceptLastChallenge();

// ---- Chat model, LAN road and network (desktop_chat_model/_wire/_lan/_net.cpp) ----
// One message of a room, copied by value.
struct LiveChatMessage {
  std::string sender;          // nickname (LAN), tag (internet) or "Quindral Live"
  std::string text;            // at most 200 bytes
  std::string game_challenge;  // invited game (at most 64 bytes); empty for a plain message
  std::string room_code;       // the match's room code (at most 16 bytes)
  std::string host_ip;         // LAN: the sender's address; own invitation: this machine's
  int32_t host_port = 55435;
  int64_t timestamp = 0;       // seconds since the epoch
  bool is_own = false;         // own invitations and own echoed messages: never offered for joining
  // The tag a LAN sender announces by presence from the same address, when
  // known at arrival (never sent on the wire): lets the views tell two
  // players of one nickname apart.
  std::string sender_tag;
};

// One entry of the friends list ("Config/friends.ini").
struct QuindralFriend {
  std::string tag;    // the key, exact comparison, at most 32 bytes
  std::string alias;  // shown name, the tag when none was given
  std::string game;   // refreshed from presence
  std::string room_code;
  int32_t status = 0;  // 0 offline, 1 online, 2 playing
  bool online = false;
  int64_t last_seen = 0;
  bool favorite = false;
};

// One player seen by presence (LAN, or internet peers).
struct LobbyPresencePeer {
  std::string tag;
  std::string game;
  std::string room_code;  // set while the player hosts a match
  std::string host_ip;    // empty for internet peers
  int32_t port = 55435;
  int32_t status = 1;     // 1 online, 2 playing
  int64_t last_seen = 0;
  bool challenge = false; // hosts a match and waits for a player
};

// Copy of the current room's messages, oldest first.
std::vector<LiveChatMessage> DesktopChatGetRoomMessages();
// Empties the current room and seeds its welcome message again.
void DesktopChatClearRoomMessages();
// A note from "Quindral Live" in the current room.
void ChatSystemNote(const std::string& text);

// The nickname (at most 31 bytes) in a buffer of the module, valid until the
// next call; main thread (chat window drawing).
const char* DesktopChatGetNickname();
void DesktopChatSetNickname(const char* nickname);
// The LAN tag ("Nick#1234"), derived from the nickname while unset.
std::string DesktopChatGetQuindralTag();
void DesktopChatSetQuindralTag(const char* tag);

// Drops control bytes, cuts to max_bytes on a character boundary, trims spaces.
std::string DesktopChatSanitizeText(const std::string& text, size_t max_bytes);
// Splits text into lines of at most width characters, at spaces where possible.
std::vector<std::string> DesktopChatWrapText(const std::string& text, int width);

void DesktopChatLoadFriends();
void DesktopChatSaveFriends();
std::vector<QuindralFriend> DesktopChatGetFriends();
bool DesktopChatIsFriend(const char* tag);
bool DesktopChatAddFriend(const char* tag, const char* alias);
bool DesktopChatRemoveFriend(const char* tag);
bool DesktopChatToggleFriendFavorite(const char* tag);

// Chat window zoom in percent (70..250); steps 0 resets to 100. Saved.
int DesktopChatGetZoomPercent();
int DesktopChatZoomStep(int steps);

// Presence: expires old records, refreshes the friends and returns a copy.
std::vector<LobbyPresencePeer> DesktopChatGetActivePeers();
void DesktopChatRegisterPeerPresence(const LobbyPresencePeer& peer);
void DesktopChatAnnouncePresence();

// "QDL-XXXXX-XXXXX" for an IPv4 address and port; empty when either is invalid.
std::string DesktopChatGenerateRoomCode(const std::string& ip, int port);
bool DesktopChatResolveRoomCode(const std::string& code, std::string& ip, int& port);
// Starts a netplay client from a room code, "a.b.c.d" or "a.b.c.d:port".
bool DesktopChatJoinByRoomCode(const char* code);

// The LAN road's socket and thread (port 55437 for the user interface) and the
// internet road when a session is stored. True when the LAN part runs.
bool DesktopChatStartNetwork(int port);
// Stops both roads and joins their threads; blocking.
void DesktopChatStopNetwork();
void DesktopChatSetNetworkAllowed(bool allowed);
bool DesktopChatIsNetworkRunning();
// Posts an ordinary message from this player in the current room.
bool DesktopChatPostMessage(const char* text);
// One line typed by the player: a message, a room or match code, or a command.
bool DesktopChatSubmitInput(const char* line);

// Self-tests only: one more unicast destination for every datagram.
void DesktopChatSetExtraPeer(const char* ip, int port);
int DesktopChatGetBroadcastCount();
// Test seam: the model and the LAN road back to process start (network stopped).
void DesktopChatResetForTest();

// ---- Internet chat service calls used by cloud sync --------------------------
// Asks the internet chat service for the OAuth client it hands out (a blocking
// request of a few seconds); false, outputs untouched, when it does not answer.
bool DesktopChatInternetFetchLoginConfig(std::string& client_id, std::string& client_secret);

// ---- Internet rooms (desktop_chat_internet*.cpp) -------------------------------
// Starts the browser sign-in on its own thread; false while the internet
// thread runs or a sign-in already waits.
bool DesktopChatInternetLogin();
// Signs out: queued while the internet thread runs, else at once.
void DesktopChatInternetLogout();
// A click on the window's internet status line: signs in when signed out,
// reminds how to leave when online; false otherwise.
bool DesktopChatInternetStatusClicked();
// "Internet: ..." in the interface language, for the current state.
std::string DesktopChatInternetStatus();
bool DesktopChatInternetIsOnline();
// The tag the service gave this player; empty when signed out.
std::string DesktopChatInternetGetTag();
// The code of the last internet match this player created; empty before.
std::string DesktopChatInternetMatchCode();
// Blocking sign-in with an identity token already obtained (the sign-in
// thread, the self-test); true when the service gave a session.
bool DesktopChatInternetLoginWithIdToken(const char* id_token);
// Overrides the service's base address; null: the setting and
// "Config/chat_server.txt" apply again at the next call.
void DesktopChatInternetSetServer(const char* address);

// ---- Overlay and chat window (desktop_chat_overlay.cpp, desktop_chat_window.cpp) --
// Starts the chat network when true; stores the flag.
void DesktopChatSetOverlayVisible(bool visible);
// The overlay is on, or someone speaks on the voice link: the frame changes.
bool DesktopChatOverlayHasContent();
// Does nothing on this platform.
void DesktopChatRenderOverlayWin32(void* target, int width, int height);
// One line of UTF-8 text in the 8 x 8 font (U+00C0..U+00FF from the Latin-1
// glyphs, other sequences as "?"), clipped to the buffer; colour 0xRRGGBB.
void DesktopChatDrawText8x8(uint32_t* pixels, int width, int height, int x, int y, const char* text, uint32_t colour);
// The chat window (main thread): show (starts the chat network), hide (text
// and position kept), visibility, toggle. The Sdl names do the same.
void DesktopChatShowWindowSdl();
void DesktopChatHideWindow();
void DesktopChatHideWindowSdl();
bool DesktopChatIsWindowVisible();
bool DesktopChatIsWindowVisibleSdl();
void DesktopChatToggleWindow();
void DesktopChatToggleWindowSdl();
// Test seams: who speaks on the voice link (null: the voice link itself), the
// overlay back to off, and what the chat window last drew.
void DesktopChatSetVoiceSpeakingForTest(bool (*speaking)());
void DesktopChatOverlayResetForTest();
int DesktopChatWindowFramesDrawnForTest();
int DesktopChatWindowLogicalWidthForTest();
int DesktopChatWindowLogicalHeightForTest();
float DesktopChatWindowScaleForTest();
std::string DesktopChatWindowInputForTest();
// The chat window's id in the windowing library (0 before it exists).
uint32_t DesktopChatWindowIdForTest();
// Destroys the chat window (the next show creates it again).
void DesktopChatWindowDestroyForTest();
