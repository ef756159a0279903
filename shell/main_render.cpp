// Frame composition: the full-window game picture, the loading screen, the
// 640 x 360 canvas with wallpaper or game, chat overlay, toast and the menu
// window painted from the on-screen text layer, then the present step.
// Main thread only; the statics below carry animations from frame to frame.
#include <SDL3/SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/charrom.h"
#include "shell/main_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "social/desktop_chat.h"

SDL_Texture* g_present_texture = nullptr;
uint32_t* present_buffer = nullptr;
int present_w = 0;
int present_h = 0;
bool g_use_present = false;
bool g_use_game_frame = false;

// Slots read: 0 panel, 1 panel text, 2 frame, 7 list background, 10 accent text.
const ThemeColor THEMES[kThemeCount] = {
    {{0xFFDFC4C1, 0xFF1E0808, 0xFF000000, 0, 0, 0, 0, 0xFF1E0808, 0, 0, 0xFFDFC4C1, 0}},  // red
    {{0xFFD0DEF4, 0xFF0E1428, 0xFF000000, 0, 0, 0, 0, 0xFF0E1428, 0, 0, 0xFFD0DEF4, 0}},  // blue
    {{0xFFD0F4D8, 0xFF082010, 0xFF000000, 0, 0, 0, 0, 0xFF082010, 0, 0, 0xFFD0F4D8, 0}},  // green
    {{0xFFF8E8C8, 0xFF281808, 0xFF000000, 0, 0, 0, 0, 0xFF281808, 0, 0, 0xFFF8E8C8, 0}},  // amber
    {{0xFFE0E0E0, 0xFF181818, 0xFF000000, 0, 0, 0, 0, 0xFF181818, 0, 0, 0xFFE0E0E0, 0}},  // gray
    {{0xFFC8C8D4, 0xFF0E0E14, 0xFF000000, 0, 0, 0, 0, 0xFF0E0E14, 0, 0, 0xFFC8C8D4, 0}},  // dark
};

enum { kSlotPanel = 0, kSlotPanelText = 1, kSlotFrame = 2, kSlotListBg = 7, kSlotAccent = 10 };

static const char* const MONTHS_PT[12] = {"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                          "Jul", "Ago", "Set", "Out", "Nov", "Dez"};
static const char* const MONTHS_EN[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Animation and wallpaper statics.
static int spin = 0;
static uint32_t noise_seed = 0x12345678u;
static int loaded_custom_mode = -1;
static uint32_t custom_wall[kCanvasWidth * kCanvasHeight];

const ThemeColor& MainThemeFor(int theme) { return THEMES[(theme >= 0 && theme < kThemeCount) ? theme : 0]; }

static inline void PutPixel(uint32_t* pixels, int width, int height, int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[(size_t)y * width + x] = colour;
}

static void FillRect(uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1, uint32_t colour) {
  // Inclusive corners, clipped.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 >= width) x1 = width - 1;
  if (y1 >= height) y1 = height - 1;
  for (int y = y0; y <= y1; ++y) {
    uint32_t* row = pixels + (size_t)y * width;
    for (int x = x0; x <= x1; ++x) row[x] = colour;
  }
}

static void SetOpaque(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
}

static void DrawStringInto(uint32_t* pixels, int x, int y, const char* text, uint32_t colour) {
  if (!pixels || !text) return;
  const uint32_t c = colour | 0xFF000000u;
  for (size_t k = 0; text[k]; ++k) {
    const unsigned char* glyph = charfont[(unsigned char)text[k]];
    int cx = x + (int)k * 8;
    for (int i = 0; i < 8; ++i) {
      for (int b = 0; b < 8; ++b) {
        if (glyph[i] & (1u << b)) PutPixel(pixels, kCanvasWidth, kCanvasHeight, cx + i, y + b, c);
      }
    }
  }
}

void DrawString(int x, int y, const char* text, uint32_t colour) { DrawStringInto(pixel_buffer, x, y, text, colour); }

// ---- Toast ---------------------------------------------------------------------

int ToastScale(int width, int height, int length) {
  if (height < 360) return 1;
  int s = height / 360;
  if (s > 6) s = 6;
  const int cells = length + 3;
  while (s > 1 && 8 * cells * s > width) --s;
  return s;
}

void DrawToastText(uint32_t* pixels, int width, int height, const ThemeColor& theme, const char* text) {
  if (!pixels || width <= 0 || height <= 0 || !text) return;
  const int len = (int)strlen(text);
  if (len == 0) return;
  const int s = ToastScale(width, height, len);
  const int box_w = 8 * (len + 3) * s;
  const int top = height / 24;
  const int left = (width - box_w) / 2;
  FillRect(pixels, width, height, left + 2 * s, top + 2 * s, left + 2 * s + box_w - 1, top + 2 * s + 18 * s - 1,
           0x00020308u);
  FillRect(pixels, width, height, left - s, top - s, left + box_w + s - 1, top + 19 * s - 1,
           theme.slot[kSlotFrame]);
  FillRect(pixels, width, height, left, top, left + box_w - 1, top + 18 * s - 1, theme.slot[kSlotListBg]);
  const uint32_t ink = theme.slot[kSlotAccent] | 0xFF000000u;
  for (int k = 0; k < len; ++k) {
    const unsigned char* glyph = charfont[(unsigned char)text[k]];
    const int x = left + 12 * s + k * 8 * s;
    for (int i = 0; i < 8; ++i) {
      for (int m = 0; m < 8; ++m) {
        if (!(glyph[i] & (1u << m))) continue;
        const int bx = x + i * s;
        const int by = top + 5 * s + m * s;
        FillRect(pixels, width, height, bx, by, bx + s - 1, by + s - 1, ink);
      }
    }
  }
}

void DrawToast(uint32_t* pixels, int width, int height, const ThemeColor& theme) {
  const char* text = CoreGetToast();
  if (!text || !text[0]) return;
  DrawToastText(pixels, width, height, theme, text);
}

// ---- Menu window -----------------------------------------------------------------

// The menu window's clock, "Mon DD HH:MM" in local time; false (out = "")
// when the local time is unavailable.
static bool MenuClockText(char* out, size_t size) {
  out[0] = '\0';
  time_t now = time(nullptr);
  struct tm local;
  if (now == (time_t)-1 || !localtime_r(&now, &local)) return false;
  const char* const* months = MenuGetLanguage() == 1 ? MONTHS_EN : MONTHS_PT;
  int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  snprintf(out, size, "%s %02d %02d:%02d", months[mon], local.tm_mday, local.tm_hour, local.tm_min);
  return true;
}

void MainDrawMenuWindow(uint32_t* canvas, const ThemeColor& theme) {
  if (!canvas) return;
  const int W = kCanvasWidth, Ht = kCanvasHeight;
  int n = OsdGetSize();
  if (n < 1) n = 15;
  const int H = 12 * n;
  const int top = (334 - H) / 2;
  const int S = top + 26;
  const uint32_t panel = theme.slot[kSlotPanel], text_c = theme.slot[kSlotPanelText];
  const uint32_t frame = theme.slot[kSlotFrame], list_bg = theme.slot[kSlotListBg];

  FillRect(canvas, W, Ht, 203, top - 1, 436, top + 14, frame);
  FillRect(canvas, W, Ht, 204, top, 435, top + 13, panel);
  DrawStringInto(canvas, 210, top + 3, "Quindral", text_c);

  char clock_text[32];
  if (MenuClockText(clock_text, sizeof clock_text)) {
    const int x = 430 - 8 * (int)strlen(clock_text);
    if (x > 278) DrawStringInto(canvas, x, top + 3, clock_text, text_c);
  }

  FillRect(canvas, W, Ht, 203, top + 25, 436, S + H, frame);
  const bool* inverted = OsdGetInvertMap();
  for (int l = 0; l < H; ++l) {
    const int y = S + l;
    if (y < 0 || y >= Ht) continue;
    const int r = l / 12;
    const bool inv = r < kOsdRasterRows && inverted && inverted[r];
    uint32_t* row = canvas + (size_t)y * W;
    for (int x = 204; x <= 221; ++x) row[x] = panel;
    row[222] = frame;
    const uint32_t fill = inv ? panel : list_bg;
    for (int x = 223; x <= 435; ++x) row[x] = fill;
  }

  std::string title = MenuGetTitle();
  if (title.empty()) title = "Quindral";
  const int L = (int)title.size();
  const int y0 = S + (H - 8 * L) / 2;
  for (int k = 0; k < L; ++k) {
    const unsigned char* glyph = charfont[(unsigned char)title[k]];
    for (int j = 0; j < 8; ++j) {
      const int y = y0 + 8 * (L - k) - 1 - j;
      if (y < 0 || y >= Ht) continue;
      for (int b = 0; b < 8; ++b) {
        if (glyph[j] & (1u << b)) canvas[(size_t)y * W + 209 + b] = text_c;
      }
    }
  }

  const unsigned char* raster = OsdGetBuffer();
  if (!raster) return;
  for (int r = 0; r < n && r < kOsdRasterRows; ++r) {
    const bool inv = inverted && inverted[r];
    const unsigned char* cols = raster + (size_t)r * kOsdRasterColumns;
    for (int b = 0; b < 8; ++b) {
      const int y = S + 12 * r + 2 + b;
      if (y < 0 || y >= Ht) continue;
      uint32_t* row = canvas + (size_t)y * W;
      for (int c = 22; c <= 233; ++c) {
        const bool set = (cols[c] >> b) & 1u;
        if (inv && !set) row[c + 201] = list_bg;
        else if (!inv && set) row[c + 201] = panel;
      }
    }
  }
}

// ---- Wallpapers -----------------------------------------------------------------

void MainDrawWallpaper(uint32_t* canvas, int mode) {
  const int W = kCanvasWidth, Ht = kCanvasHeight;
  const size_t count = (size_t)W * Ht;
  if (mode == 1) {
    uint32_t s = noise_seed;
    for (size_t i = 0; i < count; ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // Chosen by a mask, not a branch: the test is random by design, and a
      // mispredicted jump per pixel cost more than the generator itself.
      const uint32_t pick = 0u - (uint32_t)((s & 0xFF) > 130);
      const uint32_t level = (((s >> 8) & 0xC0) & pick) | (((s >> 16) & 0x30) & ~pick);
      canvas[i] = 0xFF000000u | level * 0x010101u;
    }
    noise_seed = s;
  } else if (mode == 2) {
    for (size_t i = 0; i < count; ++i) canvas[i] = 0xFF040710u;
    int n = 0;
    const OsdStar* stars = OsdGetStars(&n);
    for (int i = 0; stars && i < n; ++i) {
      const OsdStar& st = stars[i];
      if (st.x < 0 || st.x >= W || st.y < 0 || st.y >= Ht) continue;
      const uint32_t b = (uint32_t)st.brightness & 0xFF;
      const uint32_t blue = st.brightness > 219 ? 255u : (uint32_t)(st.brightness + 25) & 0xFF;
      const uint32_t c = 0xFF000000u | (b << 16) | (b << 8) | blue;
      canvas[(size_t)st.y * W + st.x] = c;
      if (st.speed > 2 && st.x != W - 1) canvas[(size_t)st.y * W + st.x + 1] = c;
    }
  } else if (mode == 3) {
    for (int y = 0; y < Ht; ++y) {
      uint32_t* row = canvas + (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        bool line = y > 180 && (y % 16 == 0 || (x + 2 * y) % 32 == 0);
        row[x] = line ? 0xFF006080u : 0xFF080814u;
      }
    }
  } else if (mode >= 4) {
    if (mode != loaded_custom_mode) {
      memset(custom_wall, 0, sizeof custom_wall);
      const char* path = MenuGetWallpaperCustomPath(mode - 4);
      if (path && path[0]) {
        if (FILE* f = fopen(path, "rbe")) {
          size_t got = fread(custom_wall, sizeof(uint32_t), count, f);
          (void)got;  // a short file leaves the rest black
          fclose(f);
        }
      }
      loaded_custom_mode = mode;
    }
    for (size_t i = 0; i < count; ++i) canvas[i] = custom_wall[i] | 0xFF000000u;
  } else {
    for (size_t i = 0; i < count; ++i) canvas[i] = 0xFF000000u;
  }
}

void MainResetRenderStateForTest() {
  spin = 0;
  noise_seed = 0x12345678u;
  loaded_custom_mode = -1;
  MainInvalidateFrame();
}

// ---- Composition ------------------------------------------------------------------

// The full-window picture is drawn straight into the locked streaming texture
// (no buffer of our own copied into it afterwards); present_buffer points at
// the locked pixels from RenderFrame until the present step unlocks them.
// s_present_own is the fallback for a renderer whose locked rows are not
// packed at the picture's width.
static bool s_present_locked = false;
static uint32_t* s_present_own = nullptr;

// Whether RenderFrame composed a picture that the present step must show.
static bool s_frame_composed = false;

// The game's own frame, handed to the renderer to scale with nearest pixels
// when nothing is drawn over it: a streaming texture of the frame's size, and
// the viewport it goes to (s_frame_shown false: this frame is all black).
static SDL_Texture* s_frame_texture = nullptr;
static int s_frame_w = 0, s_frame_h = 0;
static CoreFrameView s_frame_view;
static bool s_frame_shown = false;

// Everything a composed picture was made of. A frame whose inputs equal the
// last presented one's shows exactly the same pixels, so it is neither
// recomposed nor presented. Pointers are part of it: a new canvas, texture or
// renderer starts empty.
enum FramePath : int { kPathNone = 0, kPathFullWindow, kPathLoading, kPathCanvas, kPathGameFrame };
struct FrameInputs {
  int path = kPathNone;
  const void* renderer = nullptr;
  const void* texture = nullptr;
  const void* canvas = nullptr;
  int window_w = 0, window_h = 0;
  int target_w = 0, target_h = 0;
  int theme = 0, aspect = 0, filter = 0, wallpaper = 0, custom_loaded = -1;
  bool game = false;
  uint64_t video_stamp = 0;
  bool toast_active = false;
  std::string toast;
  std::string loading_text;
  bool menu = false;
  int menu_rows = 0;
  std::string title;
  std::string clock;
  unsigned char raster[kOsdRasterRows * kOsdRasterColumns] = {};
  bool inverted[kOsdRasterRows] = {};
};
static FrameInputs s_last_frame;
static FrameInputs s_this_frame;
static bool s_last_frame_valid = false;

void MainInvalidateFrame() { s_last_frame_valid = false; }

static bool SameFrame(const FrameInputs& a, const FrameInputs& b) {
  return a.path == b.path && a.renderer == b.renderer && a.texture == b.texture && a.canvas == b.canvas &&
         a.window_w == b.window_w && a.window_h == b.window_h && a.target_w == b.target_w &&
         a.target_h == b.target_h && a.theme == b.theme && a.aspect == b.aspect && a.filter == b.filter &&
         a.wallpaper == b.wallpaper && a.custom_loaded == b.custom_loaded && a.game == b.game &&
         a.video_stamp == b.video_stamp && a.toast_active == b.toast_active && a.toast == b.toast &&
         a.loading_text == b.loading_text && a.menu == b.menu && a.menu_rows == b.menu_rows && a.title == b.title &&
         a.clock == b.clock && memcmp(a.raster, b.raster, sizeof a.raster) == 0 &&
         memcmp(a.inverted, b.inverted, sizeof a.inverted) == 0;
}

// Gathers the inputs the picture of this frame depends on into s_this_frame;
// false when the picture may change every frame whatever they are (an
// animated wallpaper, the chat overlay, which draws what it likes).
static bool GatherFrameInputs(int path, int window_w, int window_h, int target_w, int target_h, bool running,
                              bool shown, int theme) {
  FrameInputs& f = s_this_frame;
  f.path = path;
  f.renderer = g_renderer;
  f.texture = path == kPathFullWindow  ? (const void*)g_present_texture
              : path == kPathGameFrame ? (const void*)s_frame_texture
                                       : (const void*)g_texture;
  f.canvas = pixel_buffer;
  f.window_w = window_w;
  f.window_h = window_h;
  f.target_w = target_w;
  f.target_h = target_h;
  f.theme = theme;
  f.game = running;
  f.aspect = running ? MenuGetAspectMode() : 0;
  f.filter = running ? MenuGetFilterMode() : 0;
  f.video_stamp = running ? CoreVideoFrameStamp() : 0;
  f.wallpaper = running || path != kPathCanvas ? 0 : MenuGetWallpaperMode();
  f.custom_loaded = loaded_custom_mode;
  f.toast_active = path != kPathLoading && CoreIsToastActive();
  f.toast = f.toast_active ? CoreGetToast() : "";
  f.loading_text.clear();
  f.menu = path == kPathCanvas && shown;
  f.menu_rows = f.menu ? OsdGetSize() : 0;
  f.title.clear();
  f.clock.clear();
  if (f.menu) {
    f.title = MenuGetTitle();
    char clock_text[32];
    MenuClockText(clock_text, sizeof clock_text);
    f.clock = clock_text;
    const unsigned char* raster = OsdGetBuffer();
    const bool* inverted = OsdGetInvertMap();
    if (raster) memcpy(f.raster, raster, sizeof f.raster);
    if (inverted) memcpy(f.inverted, inverted, sizeof f.inverted);
  } else {
    memset(f.raster, 0, sizeof f.raster);
    memset(f.inverted, 0, sizeof f.inverted);
  }
  // The overlay (or the voice strip) may change from one frame to the next.
  if (path != kPathLoading && DesktopChatOverlayHasContent()) return false;
  // Noise changes every frame; the stars move at every step of the menu.
  if (f.wallpaper == 1 || f.wallpaper == 2) return false;
  return true;
}

// Decides whether this frame must be composed: true unless its inputs equal
// the last presented frame's.
static bool FrameNeedsComposing(bool stable) {
  return !(stable && s_last_frame_valid && SameFrame(s_this_frame, s_last_frame));
}

static void UnlockPresent() {
  if (s_present_locked && g_present_texture) SDL_UnlockTexture(g_present_texture);
  s_present_locked = false;
  present_buffer = s_present_own;
}

void MainReleasePresent() {
  if (s_frame_texture) SDL_DestroyTexture(s_frame_texture);
  s_frame_texture = nullptr;
  s_frame_w = s_frame_h = 0;
  UnlockPresent();
  free(s_present_own);
  s_present_own = nullptr;
  present_buffer = nullptr;
  if (g_present_texture) {
    SDL_DestroyTexture(g_present_texture);
    g_present_texture = nullptr;
  }
  present_w = present_h = 0;
  s_last_frame_valid = false;
  s_frame_composed = false;
}

void MainPresentTargetSize(int window_w, int window_h, int* w, int* h) {
  int tw = window_w, th = window_h;
  if (tw > kPresentMaxWidth || th > kPresentMaxHeight) {
    // One factor for both sides: the buffer keeps the window's shape, so the
    // renderer's stretch back to the window scales both sides alike and the
    // aspect setting holds on every window size. 64-bit products, rounded.
    const int64_t ww = window_w, wh = window_h;
    if (ww * kPresentMaxHeight > wh * kPresentMaxWidth) {
      tw = kPresentMaxWidth;
      th = (int)((wh * kPresentMaxWidth + ww / 2) / ww);
    } else {
      th = kPresentMaxHeight;
      tw = (int)((ww * kPresentMaxHeight + wh / 2) / wh);
    }
    if (tw < 1) tw = 1;
    if (th < 1) th = 1;
  }
  *w = tw;
  *h = th;
}

// Makes the full-window texture match w x h; false when it cannot be made
// (the canvas is used for this frame).
static bool EnsurePresent(int w, int h) {
  if (g_present_texture && present_w == w && present_h == h) return true;
  MainReleasePresent();
  g_present_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!g_present_texture) return false;
  SDL_SetTextureBlendMode(g_present_texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(g_present_texture, SDL_SCALEMODE_LINEAR);
  present_w = w;
  present_h = h;
  return true;
}

// Where this frame's full-window picture is drawn: the locked texture when
// its rows are packed at the picture's width, else a buffer of our own that
// the present step uploads. Null when neither can be had.
static uint32_t* PresentTarget() {
  if (s_present_locked) return present_buffer;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(g_present_texture, nullptr, &pixels, &pitch)) {
    if (pixels && pitch == present_w * 4) {
      s_present_locked = true;
      present_buffer = (uint32_t*)pixels;
      return present_buffer;
    }
    SDL_UnlockTexture(g_present_texture);
  }
  if (!s_present_own) s_present_own = (uint32_t*)calloc((size_t)present_w * present_h, sizeof(uint32_t));
  present_buffer = s_present_own;
  return present_buffer;
}

// Composes the full-window picture; false when it cannot be had (the canvas
// is used for this frame).
static bool ComposeFullWindow(const ThemeColor& theme) {
  uint32_t* dst = PresentTarget();
  if (!dst) {
    MainReleasePresent();
    return false;
  }
  const size_t count = (size_t)present_w * present_h;
  // Until the core host has a frame it draws nothing, and that must read as
  // black, never as whatever the texture's memory held.
  if (!CoreRender(dst, present_w, present_h, MenuGetAspectMode(), MenuGetFilterMode()))
    memset(dst, 0, count * sizeof(uint32_t));
  DesktopChatRenderOverlay(dst, present_w, present_h);
  // No pass setting the top byte to 0xFF here: the texture is XRGB8888, whose
  // X byte every SDL renderer ignores (its shaders force alpha to 1), and at
  // up to 1920 x 1200 that pass is a full read and write of the picture.
  if (CoreIsToastActive()) DrawToast(dst, present_w, present_h, theme);
  return true;
}

// The game's frame goes to the renderer as it is only where the renderer's
// nearest scaling can show exactly the picture CoreRender would draw: filter
// 0, nothing over it (toast, chat overlay), a window that the full-window
// picture would fill at its own size, and a renderer that samples where the
// graphics hardware does (SDL's software renderer rounds its rectangles).
static bool GameFrameTextureFits(int window_w, int window_h, int target_w, int target_h) {
  if (MenuGetFilterMode() != 0 || target_w != window_w || target_h != window_h) return false;
  if (CoreIsToastActive() || DesktopChatOverlayHasContent()) return false;
  const char* name = SDL_GetRendererName(g_renderer);
  return name && strcmp(name, SDL_SOFTWARE_RENDERER) != 0;
}

// CoreRenderHandOver's upload: the frame into a texture of its own size.
static void UploadGameFrame(const CoreFrameView* view, void* uploaded) {
  if (!s_frame_texture || s_frame_w != view->width || s_frame_h != view->height) {
    if (s_frame_texture) SDL_DestroyTexture(s_frame_texture);
    s_frame_w = s_frame_h = 0;
    s_frame_texture =
        SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, view->width, view->height);
    if (!s_frame_texture) return;
    SDL_SetTextureBlendMode(s_frame_texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(s_frame_texture, SDL_SCALEMODE_NEAREST);
    s_frame_w = view->width;
    s_frame_h = view->height;
  }
  *(bool*)uploaded = SDL_UpdateTexture(s_frame_texture, nullptr, view->pixels, view->width * 4);
  s_frame_view = *view;
  s_frame_view.pixels = nullptr;  // valid only during the upload
}

// Takes the game's frame into its texture; false when the texture cannot be
// had (the full-window picture is used for this frame).
static bool ComposeGameFrame(int window_w, int window_h) {
  bool uploaded = false;
  s_frame_shown = CoreRenderHandOver(window_w, window_h, MenuGetAspectMode(), UploadGameFrame, &uploaded);
  return !s_frame_shown || uploaded;
}

// The renderer's nearest sampling of a stretched texture takes, for window
// pixel i of the picture, source column floor((i + 0.5) x sw / w), half a
// source pixel right of CoreRender's floor((i + 0.5) x sw / w - 0.5). The
// picture is therefore drawn half a source pixel right and down, and the
// strips that leaves at the left and top repeat the first column and row, as
// CoreRender's clamp to the frame does; the last half pixel falls outside the
// viewport and is not drawn. The strips reach a quarter of a window pixel
// (at most a quarter of a source pixel) into the picture, where CoreRender
// still takes the first column or row, so that no window pixel samples the
// texture on its very edge, where a renderer that wraps coordinates around
// (SDL's GPU renderer) would take the opposite edge.
static void DrawGameFrame() {
  const CoreFrameView& v = s_frame_view;
  const float sw = (float)v.width, sh = (float)v.height, w = (float)v.w, h = (float)v.h;
  const float dx = std::min(0.25f, 0.25f * w / sw), dy = std::min(0.25f, 0.25f * h / sh);
  // Width and height of the strips, and where the picture starts in the frame.
  const float lw = 0.5f * w / sw + dx, th = 0.5f * h / sh + dy;
  const float u0 = dx * sw / w, v0 = dy * sh / h;
  const float x = (float)v.x, y = (float)v.y;
  const SDL_FRect src[4] = {{u0, v0, sw - 0.5f - u0, sh - 0.5f - v0},
                            {0.25f, v0, 0.5f, sh - 0.5f - v0},
                            {u0, 0.25f, sw - 0.5f - u0, 0.5f},
                            {0.25f, 0.25f, 0.5f, 0.5f}};
  const SDL_FRect dst[4] = {{x + lw, y + th, w - lw, h - th},
                            {x, y + th, lw, h - th},
                            {x + lw, y, w - lw, th},
                            {x, y, lw, th}};
  for (int i = 0; i < 4; ++i) SDL_RenderTexture(g_renderer, s_frame_texture, &src[i], &dst[i]);
}

void RenderFrame() {
  s_frame_composed = false;
  if (!pixel_buffer) return;
  const int theme_index = MenuGetOsdTheme();
  const ThemeColor& theme = MainThemeFor(theme_index);
  g_use_present = false;
  g_use_game_frame = false;
  const bool running = g_main_hooks.game_running();
  const bool loading = g_main_hooks.game_loading();
  const bool shown = g_main_hooks.menu_shown();

  if (running && !loading && !shown && g_window && g_renderer) {
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(g_window, &ww, &wh);
    if (ww >= 16 && wh >= 16) {
      int tw = 0, th = 0;
      MainPresentTargetSize(ww, wh, &tw, &th);
      if (GameFrameTextureFits(ww, wh, tw, th)) {
        g_use_game_frame = true;
        const bool stable = GatherFrameInputs(kPathGameFrame, ww, wh, tw, th, true, false, theme_index);
        if (!FrameNeedsComposing(stable)) return;
        if (ComposeGameFrame(ww, wh)) {
          s_this_frame.video_stamp = CoreVideoFrameStamp();
          s_this_frame.texture = s_frame_texture;
          s_frame_composed = true;
          return;
        }
        g_use_game_frame = false;
      }
      if (EnsurePresent(tw, th)) {
        g_use_present = true;
        const bool stable = GatherFrameInputs(kPathFullWindow, ww, wh, tw, th, true, false, theme_index);
        if (!FrameNeedsComposing(stable)) return;
        if (ComposeFullWindow(theme)) {
          // CoreRender took the newest frame: remember the stamp it leaves.
          s_this_frame.video_stamp = CoreVideoFrameStamp();
          s_frame_composed = true;
          return;
        }
        g_use_present = false;
      }
    }
  }

  const size_t count = (size_t)kCanvasWidth * kCanvasHeight;
  if (loading) {
    // The animation counts iterations, composed or not.
    ++spin;
    const int k = spin / 20;
    const char* dots = k % 3 == 0 ? "." : (k % 3 == 1 ? ".." : "...");
    char text[64];
    snprintf(text, sizeof text, Tr("CARREGANDO%s", "LOADING%s"), dots);
    const bool stable = GatherFrameInputs(kPathLoading, 0, 0, 0, 0, false, false, theme_index);
    s_this_frame.loading_text = text;
    if (!FrameNeedsComposing(stable)) return;
    for (size_t i = 0; i < count; ++i) pixel_buffer[i] = 0xFF020308u;
    DrawString((80 - (int)strlen(text)) * 4, 176, text, theme.slot[kSlotAccent]);
    s_frame_composed = true;
    return;
  }

  const bool stable = GatherFrameInputs(kPathCanvas, 0, 0, 0, 0, running, shown, theme_index);
  if (!FrameNeedsComposing(stable)) return;
  if (running) {
    if (!CoreRender(pixel_buffer, kCanvasWidth, kCanvasHeight, MenuGetAspectMode(), MenuGetFilterMode()))
      memset(pixel_buffer, 0, count * sizeof(uint32_t));
    s_this_frame.video_stamp = CoreVideoFrameStamp();
    SetOpaque(pixel_buffer, count);
  } else {
    MainDrawWallpaper(pixel_buffer, MenuGetWallpaperMode());
    s_this_frame.custom_loaded = loaded_custom_mode;
  }
  DesktopChatRenderOverlay(pixel_buffer, kCanvasWidth, kCanvasHeight);
  if (CoreIsToastActive()) DrawToast(pixel_buffer, kCanvasWidth, kCanvasHeight, theme);
  if (shown) MainDrawMenuWindow(pixel_buffer, theme);
  s_frame_composed = true;
}

// Switches the renderer's logical presentation only when it differs: setting
// it recomputes the view and is not free, and the picture path rarely changes.
static void UseLogicalPresentation(int w, int h, SDL_RendererLogicalPresentation mode) {
  int cw = -1, ch = -1;
  SDL_RendererLogicalPresentation cm = SDL_LOGICAL_PRESENTATION_DISABLED;
  if (SDL_GetRenderLogicalPresentation(g_renderer, &cw, &ch, &cm) && cm == mode &&
      (mode == SDL_LOGICAL_PRESENTATION_DISABLED || (cw == w && ch == h)))
    return;
  SDL_SetRenderLogicalPresentation(g_renderer, w, h, mode);
}

bool MainPresentFrame() {
  if (!g_renderer || !s_frame_composed) return false;
  s_frame_composed = false;
  if (g_use_game_frame) {
    UseLogicalPresentation(0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    if (s_frame_shown && s_frame_texture) DrawGameFrame();
    SDL_RenderPresent(g_renderer);
    s_last_frame = s_this_frame;
    s_last_frame_valid = true;
    return true;
  }
  if (g_use_present && g_present_texture && present_buffer) {
    int ww = 0, wh = 0;
    if (g_window) SDL_GetWindowSizeInPixels(g_window, &ww, &wh);
    if (ww <= 0 || wh <= 0) {
      ww = present_w;
      wh = present_h;
    }
    UseLogicalPresentation(0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    if (s_present_locked) UnlockPresent();  // uploads what was drawn into it
    else SDL_UpdateTexture(g_present_texture, nullptr, present_buffer, present_w * 4);
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    // Drawn pixel for pixel, nearest sampling gives the same picture as
    // linear (every sample lands on a texel's centre) and is far cheaper in a
    // software rasteriser; only a picture drawn smaller than the window needs
    // the linear filter.
    const SDL_ScaleMode wanted =
        (present_w == ww && present_h == wh) ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR;
    SDL_ScaleMode current = SDL_SCALEMODE_LINEAR;
    if (SDL_GetTextureScaleMode(g_present_texture, &current) && current != wanted)
      SDL_SetTextureScaleMode(g_present_texture, wanted);
    SDL_FRect dst = {0.0f, 0.0f, (float)ww, (float)wh};
    SDL_RenderTexture(g_renderer, g_present_texture, nullptr, &dst);
    SDL_RenderPresent(g_renderer);
    s_last_frame = s_this_frame;
    s_last_frame_valid = true;
    return true;
  }
  if (!g_texture || !pixel_buffer) return false;
  UseLogicalPresentation(kCanvasWidth, kCanvasHeight, SDL_LOGICAL_PRESENTATION_LETTERBOX);
  SDL_UpdateTexture(g_texture, nullptr, pixel_buffer, kCanvasWidth * 4);
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  SDL_FRect dst = {0.0f, 0.0f, (float)kCanvasWidth, (float)kCanvasHeight};
  SDL_RenderTexture(g_renderer, g_texture, nullptr, &dst);
  SDL_RenderPresent(g_renderer);
  s_last_frame = s_this_frame;
  s_last_frame_valid = true;
  return true;
}
