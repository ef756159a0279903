// Public interface of the text chat: the in-game overlay, the separate chat
// window and the chat self-tests.
#pragma once

#include <cstdint>
#include <string>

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

// ---- Internet chat service calls used by cloud sync --------------------------
// Asks the internet chat service for the OAuth client it hands out (a blocking
// request of a few seconds); false, outputs untouched, when it does not answer.
bool DesktopChatInternetFetchLoginConfig(std::string& client_id, std::string& client_secret);
