// The separate, resizable and zoomable chat window: rooms or friends on the
// left, the current room's conversation, the invite and join buttons, the
// internet status line and the input field, drawn in software into a
// logical buffer and stretched over the window. Main thread only.
#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/quindral_math.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "social/desktop_chat_view_private.h"

namespace {

constexpr const char* kChatWindowTitle = "Quindral Live - Bate-Papo & Desafio";
// Measured in bytes, since the text input case compares it with std::string::size(); an accented
// letter in UTF-8 uses up two or more.
constexpr int kInputLimit = 180;

SDL_Window* g_chat_sdl_win = nullptr;
SDL_Renderer* g_chat_sdl_ren = nullptr;
SDL_Texture* g_chat_sdl_tex = nullptr;
// Logical size of the picture, not of the window: drawing and hit-testing both work in this space.
// It changes together with the texture and the pixel buffer, because each upload reads w * h
// pixels from that buffer.
int32_t g_chat_sdl_w = 820, g_chat_sdl_h = 540;
// Window units per logical pixel. HandleClick divides by it to bring the mouse into the space the
// buttons were drawn in.
float g_chat_sdl_scale = 1.0f;
std::vector<uint32_t> g_chat_sdl_pixels;
// Set while the conversation is drawn and read by HandleClick, so the join button takes clicks
// according to the last drawn frame, not to messages that arrived since.
bool g_chat_sdl_has_invite = false;
std::string g_input_text;
// 0 shows the rooms, 1 the friends. The tab also decides which list TakeView fetches and whether
// clicks can pick a room.
std::atomic<int32_t> g_sidebar_tab{0};

// What the last presented frame showed, so that an unchanged window is
// neither redrawn nor presented again; cleared by anything that may have
// spoiled the picture on screen (exposure, resizing, showing).
uint64_t g_drawn_signature = 0;
bool g_drawn_valid = false;
// Counts presented frames. A render call that stops at the signature test leaves it alone, so a
// test can tell a redraw from a skipped one.
int g_frames_drawn = 0;

// Order-dependent running hash, taking one byte at a time by xor and multiply. Equal frames give
// equal values, so a different value proves that something shown has changed.
struct Signature {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* data, size_t n) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  void Add(const std::string& s) {
    Add(s.data(), s.size());
    // Closes each string, so that "ab" followed by "c" feeds other bytes than "a" followed by
    // "bc". Without it, text moving between neighbouring fields could leave the hash unchanged.
    Add("\x1F", 1);
  }
  void Add(int64_t v) { Add(&v, sizeof v); }
};

// A window that was not created yet counts as hidden, so the toggle creates it and the renderer
// returns at once.
bool WindowShown() {
  return g_chat_sdl_win && (SDL_GetWindowFlags(g_chat_sdl_win) & SDL_WINDOW_HIDDEN) == 0;
}

void Text(int x, int y, const std::string& text, uint32_t colour) {
  DesktopChatDrawText8x8(g_chat_sdl_pixels.data(), g_chat_sdl_w, g_chat_sdl_h, x, y, text.c_str(), colour);
}

void Rect(int x, int y, int w, int h, uint32_t fill, uint32_t border) {
  ChatDrawRectBlend(g_chat_sdl_pixels.data(), g_chat_sdl_w, g_chat_sdl_h, x, y, w, h, fill, border);
}

// Scale = min(H / 420, W / 700), at least 1, at most zoom / 100; the logical
// size follows, and with it the texture.
void UpdateScaleAndSize() {
  int W = 0, H = 0;
  SDL_GetWindowSize(g_chat_sdl_win, &W, &H);
  // Keeps the previous scale and size rather than deriving an empty picture from a window without
  // area.
  if (W < 1 || H < 1) return;
  float scale = std::min((float)H / 420.0f, (float)W / 700.0f);
  if (scale < 1.0f) scale = 1.0f;
  const float zoom = (float)DesktopChatGetZoomPercent() / 100.0f;
  // Applied after the floor of 1, so a zoom below 100 would win over it. A 1640 x 1080 window
  // gives min(2.57, 2.34) = 2.34; a zoom of 200 caps that at 2, and the logical size becomes 820 x
  // 540.
  if (scale > zoom) scale = zoom;
  g_chat_sdl_scale = scale;
  const int w = (int)((float)W / scale + 0.5f), h = (int)((float)H / scale + 0.5f);
  if (w == g_chat_sdl_w && h == g_chat_sdl_h) return;
  // The replacement is made before the old texture goes, so a failure here still leaves a texture
  // and a buffer of matching size.
  SDL_Texture* tex = SDL_CreateTexture(g_chat_sdl_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!tex) return;  // keep drawing at the old size
  // The blend mode belongs to the texture, so every replacement needs it set again; with NONE the
  // alpha byte of the pixels has no effect.
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
  SDL_DestroyTexture(g_chat_sdl_tex);
  g_chat_sdl_tex = tex;
  g_chat_sdl_w = w;
  g_chat_sdl_h = h;
  g_chat_sdl_pixels.assign((size_t)w * h, kChatColourBackground);
}

// Everything a frame shows, copied from the model once per frame.
struct WindowView {
  std::string nickname, lan_tag, status;
  int room = 0;
  int tab = 0;
  std::vector<LobbyPresencePeer> peers;
  std::vector<QuindralFriend> friends;
  std::vector<LiveChatMessage> messages;
  bool joining = false;
};

WindowView TakeView() {
  WindowView v;
  v.nickname = DesktopChatGetNickname();
  v.lan_tag = DesktopChatGetQuindralTag();
  v.status = DesktopChatInternetStatus();
  v.room = DesktopChatGetRoom();
  // Read once per frame, so that the list fetched below, the signature and the drawing agree on
  // the same tab.
  v.tab = g_sidebar_tab;
  if (v.tab == 0) v.peers = DesktopChatGetActivePeers();
  else v.friends = DesktopChatGetFriends();
  v.messages = DesktopChatGetRoomMessages();
  v.joining = InternetJoinState() == 1;
  return v;
}

// Must cover whatever the drawing functions read: a value drawn but not added here stays stale on
// screen until something else changes. The logical size, the language and the input field come
// from outside the view.
uint64_t SignatureOf(const WindowView& v) {
  Signature s;
  s.Add(g_chat_sdl_w);
  s.Add(g_chat_sdl_h);
  s.Add(std::string(Tr("pt", "en")));  // the interface language
  s.Add(v.nickname);
  s.Add(v.lan_tag);
  s.Add(v.status);
  s.Add(v.room);
  s.Add(v.tab);
  s.Add(v.joining);
  s.Add(g_input_text);
  for (const LobbyPresencePeer& p : v.peers) {
    s.Add(p.tag);
    s.Add(p.game);
    s.Add(p.challenge);
  }
  for (const QuindralFriend& f : v.friends) {
    s.Add(f.alias);
    s.Add(f.tag);
    s.Add(f.status);
    s.Add(f.favorite);
  }
  for (const LiveChatMessage& m : v.messages) {
    s.Add(m.sender);
    s.Add(m.text);
    s.Add(m.game_challenge);
    s.Add(m.is_own);
  }
  return s.h;
}

void DrawSidebar(const WindowView& v) {
  const int w = g_chat_sdl_w, h = g_chat_sdl_h;
  (void)w;
  Text(16, 16, v.nickname, kChatColourWhite);
  Text(16, 28, v.lan_tag, kChatColourBlue);
  Text(16, 42, "Online", kChatColourGreen);
  const bool rooms = v.tab == 0;
  Rect(10, 68, 112, 26, rooms ? kChatColourButton : kChatColourPanel, kChatColourBlue);
  Text(20, 77, Tr("SALAS", "ROOMS"), rooms ? kChatColourWhite : kChatColourGrey);
  Rect(130, 68, 114, 26, rooms ? kChatColourPanel : kChatColourButton, kChatColourBlue);
  Text(142, 77, "AMIGOS", rooms ? kChatColourGrey : kChatColourWhite);
  if (rooms) {
    for (int room = 0; room < 4; ++room) {
      // Row tops fall at 104, 139, 174 and 209. HandleClick finds the row again by dividing by the
      // same pitch of 35, so the two must change together.
      const int y = 104 + 35 * room;
      const bool current = room == v.room;
      Rect(10, y, 234, 30, current ? kChatColourButton : kChatColourIdleRoom,
           current ? kChatColourBlue : kChatColourEdge);
      Text(18, y + 11, DesktopChatGetRoomName(room), kChatColourWhite);
    }
    Text(16, 250, "ONLINE:", kChatColourGrey);
    int y = 264;
    bool any = false;
    for (const LobbyPresencePeer& p : v.peers) {
      // Stops before an entry would run off the bottom. At h = 540 the tops run from 264 to 498 in
      // steps of 26, which makes ten peers; the next, at 524, is past 511.
      if (y >= h - 29) break;
      // The peer list may contain this machine's own tag, which is already shown at the top of the
      // sidebar.
      if (p.tag == v.lan_tag) continue;
      Text(16, y, p.tag.substr(0, 26), kChatColourWhite);
      const std::string line = p.challenge ? std::string(Tr("Convidando", "Inviting"))
                               : !p.game.empty() ? p.game.substr(0, 26)
                                                 : std::string("Online");
      Text(16, y + 10, line, kChatColourGreen);
      y += 26;
      any = true;
    }
    // Tests what was drawn, not whether the list is empty: a list holding nothing but the own tag
    // must show this line too.
    if (!any) Text(16, 264, Tr("Ninguem por aqui.", "No one here."), kChatColourGrey);
    return;
  }
  Text(16, 104, Tr("AMIGOS:", "FRIENDS:"), kChatColourGrey);
  int y = 120;
  for (const QuindralFriend& f : v.friends) {
    if (y >= h - 20) break;
    Text(16, y, (f.favorite ? "* " : "") + f.alias, kChatColourWhite);
    // Status 2 is playing and 1 is online; any other value reads as offline.
    const char* word = f.status == 2 ? "Jogando" : f.status == 1 ? "Online" : "Offline";
    Text(16, y + 10, f.tag + " (" + word + ")", f.status >= 1 ? kChatColourGreen : kChatColourGrey);
    y += 26;
  }
}

void DrawConversation(const WindowView& v) {
  const int w = g_chat_sdl_w, h = g_chat_sdl_h;
  Text(270, 26, DesktopChatGetRoomName(v.room), kChatColourWhite);
  // Cuts the status to the room left of the join button. At w = 820 that is 250 / 8 = 31
  // characters, ending at x = 518, before the button at 530. Below 578 not even one character
  // would fit, and the subtraction could turn negative.
  if (w >= 578) Text(270, 44, v.status.substr(0, (size_t)((w - 570) / 8)), kChatColourBlue);
  Rect(w - 180, 16, 164, 30, kChatColourButton, kChatColourBlue);
  Text(w - 168, 27, "DESAFIAR NETPLAY", kChatColourWhite);

  // Worked out afresh for each drawn frame, so the flag falls again when the messages shown hold
  // no invitation from someone else. The signature includes both fields tested here, so a change
  // in them forces this code to run.
  g_chat_sdl_has_invite = false;
  for (const LiveChatMessage& m : v.messages)
    if (!m.game_challenge.empty() && !m.is_own) g_chat_sdl_has_invite = true;
  if (g_chat_sdl_has_invite) {
    Rect(w - 290, 16, 100, 30, kChatColourJoin, kChatColourGreen);
    Text(w - 276, 27, Tr("ENTRAR", "JOIN"), kChatColourWhite);
  }

  struct Line {
    std::string text;
    uint32_t colour;
  };
  std::vector<Line> lines;
  // Characters per line: (820 - 286) / 8 = 66 at the default width. The fixed 10 keeps narrow
  // windows from reaching zero or a negative count.
  const int width = w <= 373 ? 10 : (w - 286) / 8;
  for (const LiveChatMessage& m : v.messages) {
    lines.push_back({m.sender, m.game_challenge.empty() ? kChatColourBlue : kChatColourGreen});
    for (std::string& part : DesktopChatWrapText(m.text, width)) lines.push_back({std::move(part), kChatColourWhite});
  }
  // Lines that fit above the input bar: (540 - 152) / 11 = 35 at the default height, and at least
  // one however low the window. The surplus is dropped from the front, so the newest lines stay
  // visible.
  const size_t visible = h > 173 ? (size_t)((h - 152) / 11) : 1;
  const size_t first = lines.size() > visible ? lines.size() - visible : 0;
  int y = 74;
  for (size_t i = first; i < lines.size(); ++i, y += 11) Text(270, y, lines[i].text, lines[i].colour);

  Rect(270, h - 48, w - 380, 34, kChatColourField, kChatColourEdge);
  if (v.joining && g_input_text.empty())
    Text(280, h - 35, Tr("Entrando na partida, aguarde...", "Joining the match, please wait..."), kChatColourGrey);
  else if (g_input_text.empty())
    Text(280, h - 35, Tr("Mensagem ou codigo QDL-...", "Message or QDL-... room code"), kChatColourGrey);
  else
    Text(280, h - 35, g_input_text, kChatColourWhite);
  Rect(w - 96, h - 48, 80, 34, kChatColourButton, kChatColourBlue);
  Text(w - 78, h - 35, "ENVIAR", kChatColourWhite);
}

void SubmitInputField() {
  if (g_input_text.empty()) return;
  const std::string line = g_input_text;
  // Cleared before the call, from a copy, so the field is already empty while the line is being
  // handled.
  g_input_text.clear();
  DesktopChatSubmitInput(line.c_str());
}

// Removes one whole UTF-8 character: first its continuation bytes (10xxxxxx), then the lead byte.
// For C3 A9 the loop takes A9 and the last line takes C3; an ASCII letter skips the loop. Empty
// input is left alone.
void RemoveLastCharacter() {
  while (!g_input_text.empty() && ((unsigned char)g_input_text.back() & 0xC0) == 0x80) g_input_text.pop_back();
  if (!g_input_text.empty()) g_input_text.pop_back();
}

// Takes window coordinates and repeats the rectangles of the drawing functions as plain numbers;
// moving a button there means moving its test here.
void HandleClick(float fx, float fy) {
  const int x = (int)(fx / g_chat_sdl_scale), y = (int)(fy / g_chat_sdl_scale);
  const int w = g_chat_sdl_w, h = g_chat_sdl_h;
  bool room_area = false;
  if (y >= 68 && y <= 94) {
    if (x >= 10 && x <= 122) g_sidebar_tab = 0;
    else if (x >= 130 && x <= 244) g_sidebar_tab = 1;
  } else if (g_sidebar_tab == 0 && x <= 249 && y >= 100 && y <= 249) {
    room_area = true;
    const int room = (y - 100) / 35;
    // The band ends at 249, below the last row, so y = 245 gives (245 - 100) / 35 = 4, which is no
    // room and is ignored.
    if (room < 4) DesktopChatSetRoom(room);
  }
  if (!room_area) {
    if (x >= w - 180 && x < w - 19 && y >= 16 && y <= 46) DesktopChatSendChallenge(nullptr);
    else if (x > 261 && x < w - 300 && y >= 16 && y <= 60) DesktopChatInternetStatusClicked();
  }
  if (g_chat_sdl_has_invite && x >= w - 290 && x < w - 189 && y >= 16 && y <= 46) DesktopChatAcceptLastChallenge();
  if (x >= w - 100 && y >= h - 50) SubmitInputField();
}

bool ZoomModifier(SDL_Keymod mod) { return (mod & (SDL_KMOD_CTRL | SDL_KMOD_GUI)) != 0; }

void CreateWindowOnce() {
  if (g_chat_sdl_win) return;
  // Hidden until the renderer exists: an OpenGL renderer makes SDL replace
  // the window with one of its own kind, so a window shown at once would
  // flash and vanish, and whoever found it (a window tool, a test) would
  // hold a window that is gone. The caller shows it.
  g_chat_sdl_win = SDL_CreateWindow(kChatWindowTitle, 820, 540, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!g_chat_sdl_win) return;  // the next show tries again
  g_chat_sdl_ren = SDL_CreateRenderer(g_chat_sdl_win, nullptr);
  if (g_chat_sdl_ren) {
    g_chat_sdl_tex = SDL_CreateTexture(g_chat_sdl_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 820, 540);
    if (g_chat_sdl_tex) SDL_SetTextureBlendMode(g_chat_sdl_tex, SDL_BLENDMODE_NONE);
  }
  // Back to the size of the texture just made; UpdateScaleAndSize compares against these values to
  // decide whether a new one is needed.
  g_chat_sdl_w = 820;
  g_chat_sdl_h = 540;
  g_chat_sdl_pixels.assign((size_t)820 * 540, kChatColourBackground);
}

}  // namespace

// The network is started first and on every show, even if no window can be made afterwards.
void DesktopChatShowWindowSdl() {
  DesktopChatStartNetwork(kChatLanPort);
  CreateWindowOnce();
  if (!g_chat_sdl_win) return;
  SDL_ShowWindow(g_chat_sdl_win);
  // SDL sends text input events only after this call; without it the field would receive Enter and
  // Backspace but no letters.
  SDL_StartTextInput(g_chat_sdl_win);
  g_drawn_valid = false;
}

void DesktopChatShowWindow() { DesktopChatShowWindowSdl(); }

// Keeps the window, its renderer and the half-typed input, so the next show carries on where the
// user stopped.
void DesktopChatHideWindowSdl() {
  if (g_chat_sdl_win) SDL_HideWindow(g_chat_sdl_win);
}
void DesktopChatHideWindow() { DesktopChatHideWindowSdl(); }
void ChatWindowHideForShutdown() { DesktopChatHideWindowSdl(); }

bool DesktopChatIsWindowVisibleSdl() { return WindowShown(); }
bool DesktopChatIsWindowVisible() { return WindowShown(); }

void DesktopChatToggleWindowSdl() {
  if (WindowShown()) DesktopChatHideWindowSdl();
  else DesktopChatShowWindowSdl();
}
void DesktopChatToggleWindow() { DesktopChatToggleWindowSdl(); }

// One frame: fit the logical size, copy the model, compare signatures, then draw and present if
// they differ. Meant to be called repeatedly, since an unchanged window costs the copy and the
// hash but no drawing.
void DesktopChatRenderSdlWindow() {
  if (!WindowShown() || !g_chat_sdl_ren || !g_chat_sdl_tex) return;
  // Comes before the signature, which includes the logical size, and before any drawing into the
  // buffer it may reallocate.
  UpdateScaleAndSize();
  const WindowView view = TakeView();
  const uint64_t signature = SignatureOf(view);
  if (g_drawn_valid && signature == g_drawn_signature) return;

  const int w = g_chat_sdl_w, h = g_chat_sdl_h;
  std::fill(g_chat_sdl_pixels.begin(), g_chat_sdl_pixels.end(), kChatColourBackground);
  // The three background areas go down first; the sidebar and the conversation are drawn over
  // them.
  Rect(0, 0, 254, h, kChatColourPanel, kChatColourEdge);
  Rect(254, 0, w - 254, 62, kChatColourBar, kChatColourEdge);
  Rect(254, h - 60, w - 254, 60, kChatColourBar, kChatColourEdge);
  DrawSidebar(view);
  DrawConversation(view);

  // The pitch is in bytes: 820 pixels of 4 bytes make 3280 per row.
  SDL_UpdateTexture(g_chat_sdl_tex, nullptr, g_chat_sdl_pixels.data(), w * (int)sizeof(uint32_t));
  // Repeated for each frame because w and h may have changed; it stretches the logical picture
  // over the whole window.
  SDL_SetRenderLogicalPresentation(g_chat_sdl_ren, w, h, SDL_LOGICAL_PRESENTATION_STRETCH);
  SDL_SetRenderDrawColor(g_chat_sdl_ren, 23, 26, 33, 255);
  SDL_RenderClear(g_chat_sdl_ren);
  SDL_RenderTexture(g_chat_sdl_ren, g_chat_sdl_tex, nullptr, nullptr);
  SDL_RenderPresent(g_chat_sdl_ren);
  // Recorded after presenting, so the remembered signature belongs to a picture that was handed to
  // the screen.
  g_drawn_signature = signature;
  g_drawn_valid = true;
  ++g_frames_drawn;
}

// The pointer must refer to an SDL_Event. Events of other windows are dropped by their window ID,
// so the caller may pass on everything it polls.
void DesktopChatProcessSdlEvent(const void* event) {
  if (!event || !g_chat_sdl_win) return;
  const SDL_Event& ev = *(const SDL_Event*)event;
  const SDL_WindowID id = SDL_GetWindowID(g_chat_sdl_win);
  if (ev.type >= SDL_EVENT_WINDOW_FIRST && ev.type <= SDL_EVENT_WINDOW_LAST) {
    if (ev.window.windowID != id) return;
    g_drawn_valid = false;  // exposed, resized, shown: draw again
    // Closing merely hides: the window object lives on, and with it the chat state.
    if (ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) DesktopChatHideWindowSdl();
    return;
  }
  switch (ev.type) {
    case SDL_EVENT_KEY_DOWN: {
      if (ev.key.windowID != id) return;
      // A held Ctrl or GUI key claims the whole key press, so Ctrl+Enter sends nothing and
      // Ctrl+Backspace deletes nothing.
      if (ZoomModifier(ev.key.mod)) {
        // Scancodes name physical keys, so the zoom keys keep their position on every keyboard
        // layout.
        const SDL_Scancode sc = ev.key.scancode;
        if (sc == SDL_SCANCODE_0 || sc == SDL_SCANCODE_KP_0) DesktopChatZoomStep(0);
        else if (sc == SDL_SCANCODE_MINUS || sc == SDL_SCANCODE_KP_MINUS) DesktopChatZoomStep(-1);
        else if (sc == SDL_SCANCODE_EQUALS || sc == SDL_SCANCODE_KP_PLUS) DesktopChatZoomStep(+1);
        return;
      }
      if (ev.key.key == SDLK_RETURN || ev.key.key == SDLK_KP_ENTER) SubmitInputField();
      else if (ev.key.key == SDLK_BACKSPACE) RemoveLastCharacter();
      else if (ev.key.key == SDLK_ESCAPE) DesktopChatHideWindowSdl();
      return;
    }
    case SDL_EVENT_TEXT_INPUT:
      if (ev.text.windowID != id || !ev.text.text) return;
      // Decides whether an event is taken, not how much of it: at 179 bytes the whole text is
      // still appended, at 180 none is. No character is therefore split.
      if (g_input_text.size() <= (size_t)kInputLimit - 1) g_input_text += ev.text.text;
      return;
    case SDL_EVENT_MOUSE_WHEEL:
      // The wheel event carries no modifier state, so it is asked for here; a plain wheel turn
      // does nothing.
      if (ev.wheel.windowID != id || !ZoomModifier(SDL_GetModState())) return;
      if (ev.wheel.y > 0) DesktopChatZoomStep(+1);
      else if (ev.wheel.y < 0) DesktopChatZoomStep(-1);
      return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      if (ev.button.windowID != id) return;
      HandleClick(ev.button.x, ev.button.y);
      return;
    default:
      return;
  }
}

// ---- Test seams ------------------------------------------------------------------
int DesktopChatWindowFramesDrawnForTest() { return g_frames_drawn; }
int DesktopChatWindowLogicalWidthForTest() { return g_chat_sdl_w; }
int DesktopChatWindowLogicalHeightForTest() { return g_chat_sdl_h; }
float DesktopChatWindowScaleForTest() { return g_chat_sdl_scale; }
std::string DesktopChatWindowInputForTest() { return g_input_text; }
const std::vector<uint32_t>& DesktopChatWindowPixelsForTest() { return g_chat_sdl_pixels; }
uint32_t DesktopChatWindowIdForTest() { return g_chat_sdl_win ? SDL_GetWindowID(g_chat_sdl_win) : 0; }

// Destroys the window and its drawing objects (a later show makes new ones),
// so that a test may shut the video subsystem down behind it.
void DesktopChatWindowDestroyForTest() {
  // Texture, renderer, window, in that order: destroying a renderer frees its textures too, which
  // would leave the texture pointer dangling.
  if (g_chat_sdl_tex) SDL_DestroyTexture(g_chat_sdl_tex);
  if (g_chat_sdl_ren) SDL_DestroyRenderer(g_chat_sdl_ren);
  if (g_chat_sdl_win) SDL_DestroyWindow(g_chat_sdl_win);
  g_chat_sdl_tex = nullptr;
  g_chat_sdl_ren = nullptr;
  g_chat_sdl_win = nullptr;
  g_chat_sdl_w = 820;
  g_chat_sdl_h = 540;
  g_chat_sdl_scale = 1.0f;
  g_chat_sdl_pixels.clear();
  g_chat_sdl_has_invite = false;
  g_input_text.clear();
  g_sidebar_tab = 0;
  // Forces the first frame of a new window to be drawn. The frame counter is not reset, so tests
  // should compare differences.
  g_drawn_valid = false;
}
