// The chat window under SDL's dummy video driver: its scale and logical size
// for window sizes and zooms, the input field's editing, clicks on rooms,
// tabs and the join button, and that an unchanged window is not redrawn.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "support/net_namespace.h"

namespace {

// Drives the real chat window without a user: the helpers build SDL events and hand them to the
// chat's own handler, then the tests read the outcome through its getters. The chat's state is
// global to the process rather than held in this fixture, so each test starts from a reset chat, a
// visible 820 x 540 window and an empty field.
class ChatWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    DesktopChatResetForTest();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    DesktopChatShowWindow();
    // SDL window ids are never 0 for a real window. The helpers below stamp this id on their
    // events, so the tests need it to exist.
    ASSERT_NE(DesktopChatWindowIdForTest(), 0u);
    SetSize(820, 540);
    Clear();
  }
  // The order matters: Clear addresses its backspaces to the window, so it runs while the window
  // still exists, and the window is destroyed before the video subsystem it belongs to shuts down.
  // Hiding alone would leave the typed text in the field.
  void TearDown() override {
    Clear();
    DesktopChatHideWindow();
    if (DesktopChatGetZoomPercent() != 100) DesktopChatZoomStep(0);
    DesktopChatResetForTest();
    DesktopChatWindowDestroyForTest();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void SetSize(int w, int h) {
    SDL_Window* win = SDL_GetWindowFromID(DesktopChatWindowIdForTest());
    SDL_SetWindowSize(win, w, h);
    // SDL may apply a resize asynchronously; this waits for it, so that the render after it works
    // with the new size.
    SDL_SyncWindow(win);
    DesktopChatRenderSdlWindow();
  }
  // Bypasses SDL's event queue, so the effect of an event can be checked as soon as the call
  // returns.
  void Send(SDL_Event ev) { DesktopChatProcessSdlEvent(&ev); }
  // The whole string travels as one text event, which makes it one piece for the field's length
  // limit. The event only borrows the pointer, which stays valid for the synchronous Send.
  void Type(const char* text) {
    SDL_Event ev = {};
    ev.type = SDL_EVENT_TEXT_INPUT;
    ev.text.windowID = DesktopChatWindowIdForTest();
    ev.text.text = text;
    Send(ev);
  }
  void Key(SDL_Keycode key, SDL_Scancode sc = SDL_SCANCODE_UNKNOWN, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event ev = {};
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.windowID = DesktopChatWindowIdForTest();
    ev.key.key = key;
    ev.key.scancode = sc;
    ev.key.mod = mod;
    Send(ev);
  }
  void Click(float x, float y) {
    SDL_Event ev = {};
    ev.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    ev.button.windowID = DesktopChatWindowIdForTest();
    ev.button.x = x;
    ev.button.y = y;
    Send(ev);
  }
  // Ends only when the field is empty, so it relies on backspace events reaching the window.
  void Clear() {
    while (!DesktopChatWindowInputForTest().empty()) Key(SDLK_BACKSPACE);
  }
};

}  // namespace

TEST_F(ChatWindow, ScaleAndLogicalSizeFollowTheWindowAndTheZoom) {
  // One zoom step is 10 points. In the second case 15 steps ask for 2.5, but 840 / 2.5 would leave
  // only 336 logical rows, so the scale stops at 840 / 420 = 2.0 and the width becomes 1400 / 2 =
  // 700. In the third, 600 / 0.7 = 857.1 and 400 / 0.7 = 571.4 are cut to 857 and 571.
  struct Case {
    int w, h, zoom_steps;
    float scale;
    int lw, lh;
  } cases[] = {
      {1400, 840, 0, 1.0f, 1400, 840},
      {1400, 840, 15, 2.0f, 700, 420},  // zoom 250, limited by 840 / 420
      {600, 400, -3, 0.7f, 857, 571},   // zoom 70: a logical area larger than the window
  };
  for (const Case& c : cases) {
    // Back to 100 first, so each case counts its steps from there and not from the previous case's
    // zoom.
    DesktopChatZoomStep(0);
    for (int i = 0; i < c.zoom_steps; ++i) DesktopChatZoomStep(+1);
    for (int i = 0; i < -c.zoom_steps; ++i) DesktopChatZoomStep(-1);
    SetSize(c.w, c.h);
    EXPECT_FLOAT_EQ(DesktopChatWindowScaleForTest(), c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(DesktopChatWindowLogicalWidthForTest(), c.lw);
    EXPECT_EQ(DesktopChatWindowLogicalHeightForTest(), c.lh);
  }
}

TEST_F(ChatWindow, InputFieldTakesTextUpToItsLimitAndErasesWholeCharacters) {
  Type("ol");
  Type("\xC3\xA1");  // a two-byte character
  EXPECT_EQ(DesktopChatWindowInputForTest(), "ol\xC3\xA1");
  // One backspace removes both bytes of the accented letter; removing one would leave broken
  // UTF-8.
  Key(SDLK_BACKSPACE);
  EXPECT_EQ(DesktopChatWindowInputForTest(), "ol");
  Clear();
  for (int i = 0; i < 200; ++i) Type("x");
  EXPECT_EQ(DesktopChatWindowInputForTest().size(), 180u) << "typing beyond 180 bytes is refused piece by piece";
  Clear();
  // The limit looks at the length before the piece is added: at 179 bytes there is still room, so
  // all three bytes of "abc" go in and the field ends at 182.
  for (int i = 0; i < 179; ++i) Type("y");
  Type("abc");
  EXPECT_EQ(DesktopChatWindowInputForTest().size(), 182u) << "a piece may carry it past 180";
  // Other windows' events are not the chat's.
  SDL_Event ev = {};
  ev.type = SDL_EVENT_TEXT_INPUT;
  ev.text.windowID = DesktopChatWindowIdForTest() + 1000;
  ev.text.text = "zzz";
  Send(ev);
  EXPECT_EQ(DesktopChatWindowInputForTest().size(), 182u);
}

TEST_F(ChatWindow, ReturnSubmitsTheLineAndEscapeHides) {
  const size_t before = DesktopChatGetRoomMessages().size();
  Key(SDLK_RETURN);
  EXPECT_EQ(DesktopChatGetRoomMessages().size(), before) << "Return on an empty field does nothing";
  Type("bom dia");
  Key(SDLK_RETURN);
  EXPECT_EQ(DesktopChatWindowInputForTest(), "");
  EXPECT_EQ(DesktopChatGetRoomMessages().back().text, "bom dia");
  Type("/entrar");
  Key(SDLK_RETURN);
  EXPECT_EQ(DesktopChatWindowInputForTest(), "");
  EXPECT_NE(g_inet_state.load(), 3) << "the sign-in started (and, with no service, ends signed out)";
  Type("kept");
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(DesktopChatIsWindowVisible());
  DesktopChatShowWindow();
  EXPECT_TRUE(DesktopChatIsWindowVisible());
  EXPECT_EQ(DesktopChatWindowInputForTest(), "kept") << "hiding keeps the input";
  // A close request hides the window just as Escape does, and the toggle can bring it back.
  SDL_Event close = {};
  close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  close.window.windowID = DesktopChatWindowIdForTest();
  Send(close);
  EXPECT_FALSE(DesktopChatIsWindowVisible());
  DesktopChatToggleWindow();
  EXPECT_TRUE(DesktopChatIsWindowVisible());
}

TEST_F(ChatWindow, ZoomKeysAndClicksOnRoomsTabsAndTheJoinButton) {
  Key(SDLK_EQUALS, SDL_SCANCODE_EQUALS, SDL_KMOD_LCTRL);
  EXPECT_EQ(DesktopChatGetZoomPercent(), 110);
  // Keypad and main-row minus both count, with either Ctrl or the GUI key held: 110 goes to 100,
  // then to 90.
  Key(SDLK_MINUS, SDL_SCANCODE_KP_MINUS, SDL_KMOD_RCTRL);
  Key(SDLK_MINUS, SDL_SCANCODE_MINUS, SDL_KMOD_GUI);
  EXPECT_EQ(DesktopChatGetZoomPercent(), 90);
  Key(SDLK_0, SDL_SCANCODE_0, SDL_KMOD_CTRL);
  EXPECT_EQ(DesktopChatGetZoomPercent(), 100);
  // Draws again at zoom 100, where the scale is 1 and the click coordinates below equal logical
  // pixels.
  SetSize(820, 540);

  // Room buttons start at y 104 and are 35 apart; the extra 5 lands inside the button, so y 179 is
  // room 2.
  Click(100, 104 + 35 * 2 + 5);
  EXPECT_EQ(DesktopChatGetRoom(), 2);
  Click(150, 80);  // the friends tab
  Click(100, 104 + 35 * 3 + 5);
  EXPECT_EQ(DesktopChatGetRoom(), 2) << "room buttons belong to the rooms tab only";
  // Returns to the rooms tab, without which the next click could not choose room 0, where the
  // invitation below is put.
  Click(20, 80);
  Click(100, 104 + 5);
  EXPECT_EQ(DesktopChatGetRoom(), 0);

  // No join button until someone else's invitation is in the room.
  DesktopChatRenderSdlWindow();
  Click(820 - 250, 30);
  {
    // The room lists are shared under this mutex, and the append expects it to be held; the block
    // releases it before the window is used again.
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    LiveChatMessage invite;
    invite.sender = "Caio";
    invite.text = "Convite Netplay [QDL-AAAAA-AAAAA]: Game";
    invite.game_challenge = "Game";
    invite.host_ip = "10.77.0.2";
    invite.timestamp = ChatNow();
    AppendRoomMessageLocked(0, invite);
  }
  // Counted after the invitation went in, so only a message added by the click can raise the
  // number.
  size_t notes = DesktopChatGetRoomMessages().size();
  DesktopChatRenderSdlWindow();
  Click(820 - 250, 30);
  EXPECT_GT(DesktopChatGetRoomMessages().size(), notes) << "joining posts its note";
}

TEST_F(ChatWindow, UnchangedWindowIsNotDrawnAgain) {
  // Uses up any redraw still pending from SetUp, so the count taken next is a steady baseline.
  DesktopChatRenderSdlWindow();
  const int drawn = DesktopChatWindowFramesDrawnForTest();
  for (int i = 0; i < 20; ++i) DesktopChatRenderSdlWindow();
  EXPECT_EQ(DesktopChatWindowFramesDrawnForTest(), drawn);
  Type("a");
  DesktopChatRenderSdlWindow();
  EXPECT_EQ(DesktopChatWindowFramesDrawnForTest(), drawn + 1);
  // A change that comes from the chat and not from an input event must also cause a redraw, but
  // just one: the second of the two renders adds no frame, giving drawn + 2.
  ChatSystemNote("something new");
  DesktopChatRenderSdlWindow();
  DesktopChatRenderSdlWindow();
  EXPECT_EQ(DesktopChatWindowFramesDrawnForTest(), drawn + 2);
  SDL_Event exposed = {};
  exposed.type = SDL_EVENT_WINDOW_EXPOSED;
  exposed.window.windowID = DesktopChatWindowIdForTest();
  Send(exposed);
  DesktopChatRenderSdlWindow();
  EXPECT_EQ(DesktopChatWindowFramesDrawnForTest(), drawn + 3) << "an exposed window is drawn again";
}
