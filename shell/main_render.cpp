// Frame composition: the full-window game picture, the loading screen, the
// 640 x 360 canvas with wallpaper or game, chat overlay, toast and the menu
// window painted from the on-screen text layer, then the present step.
// Main thread only; the statics below carry animations from frame to frame.
#include <SDL3/SDL.h>
#include <time.h>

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

  time_t now = time(nullptr);
  struct tm local;
  if (now != (time_t)-1 && localtime_r(&now, &local)) {
    const char* const* months = MenuGetLanguage() == 1 ? MONTHS_EN : MONTHS_PT;
    char clock_text[32];
    int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    snprintf(clock_text, sizeof clock_text, "%s %02d %02d:%02d", months[mon], local.tm_mday, local.tm_hour,
             local.tm_min);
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
      uint32_t level = (s & 0xFF) > 130 ? ((s >> 8) & 0xC0) : ((s >> 16) & 0x30);
      canvas[i] = 0xFF000000u | (level << 16) | (level << 8) | level;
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
}

// ---- Composition ------------------------------------------------------------------

void MainReleasePresent() {
  if (present_buffer) {
    free(present_buffer);
    present_buffer = nullptr;
  }
  if (g_present_texture) {
    SDL_DestroyTexture(g_present_texture);
    g_present_texture = nullptr;
  }
  present_w = present_h = 0;
}

// Makes the full-window buffer and texture match w x h; false when they
// cannot be made (the canvas is used for this frame).
static bool EnsurePresent(int w, int h) {
  if (present_buffer && g_present_texture && present_w == w && present_h == h) return true;
  MainReleasePresent();
  // Zeroed: until the core host has a frame it leaves the buffer as it is,
  // and that must read as black, not as leftover memory.
  present_buffer = (uint32_t*)calloc((size_t)w * h, sizeof(uint32_t));
  if (!present_buffer) return false;
  g_present_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!g_present_texture) {
    free(present_buffer);
    present_buffer = nullptr;
    return false;
  }
  SDL_SetTextureBlendMode(g_present_texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(g_present_texture, SDL_SCALEMODE_LINEAR);
  present_w = w;
  present_h = h;
  return true;
}

void RenderFrame() {
  if (!pixel_buffer) return;
  const ThemeColor& theme = MainThemeFor(MenuGetOsdTheme());
  g_use_present = false;
  const bool running = g_main_hooks.game_running();
  const bool loading = g_main_hooks.game_loading();
  const bool shown = g_main_hooks.menu_shown();

  if (running && !loading && !shown && g_window && g_renderer) {
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(g_window, &ww, &wh);
    if (ww >= 16 && wh >= 16) {
      const int tw = ww < kPresentMaxWidth ? ww : kPresentMaxWidth;
      const int th = wh < kPresentMaxHeight ? wh : kPresentMaxHeight;
      if (EnsurePresent(tw, th)) {
        CoreRender(present_buffer, present_w, present_h, MenuGetAspectMode(), MenuGetFilterMode());
        DesktopChatRenderOverlay(present_buffer, present_w, present_h);
        SetOpaque(present_buffer, (size_t)present_w * present_h);
        g_use_present = true;
        if (CoreIsToastActive()) DrawToast(present_buffer, present_w, present_h, theme);
        return;
      }
    }
  }

  const size_t count = (size_t)kCanvasWidth * kCanvasHeight;
  if (loading) {
    for (size_t i = 0; i < count; ++i) pixel_buffer[i] = 0xFF020308u;
    ++spin;
    const int k = spin / 20;
    const char* dots = k % 3 == 0 ? "." : (k % 3 == 1 ? ".." : "...");
    char text[64];
    snprintf(text, sizeof text, Tr("CARREGANDO%s", "LOADING%s"), dots);
    DrawString((80 - (int)strlen(text)) * 4, 176, text, theme.slot[kSlotAccent]);
    return;
  }

  if (running) {
    CoreRender(pixel_buffer, kCanvasWidth, kCanvasHeight, MenuGetAspectMode(), MenuGetFilterMode());
    SetOpaque(pixel_buffer, count);
  } else {
    MainDrawWallpaper(pixel_buffer, MenuGetWallpaperMode());
  }
  DesktopChatRenderOverlay(pixel_buffer, kCanvasWidth, kCanvasHeight);
  if (CoreIsToastActive()) DrawToast(pixel_buffer, kCanvasWidth, kCanvasHeight, theme);
  if (shown) MainDrawMenuWindow(pixel_buffer, theme);
}

void MainPresentFrame() {
  if (!g_renderer) return;
  if (g_use_present && g_present_texture && present_buffer) {
    int ww = 0, wh = 0;
    if (g_window) SDL_GetWindowSizeInPixels(g_window, &ww, &wh);
    if (ww <= 0 || wh <= 0) {
      ww = present_w;
      wh = present_h;
    }
    SDL_SetRenderLogicalPresentation(g_renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_UpdateTexture(g_present_texture, nullptr, present_buffer, present_w * 4);
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    SDL_FRect dst = {0.0f, 0.0f, (float)ww, (float)wh};
    SDL_RenderTexture(g_renderer, g_present_texture, nullptr, &dst);
    SDL_RenderPresent(g_renderer);
    return;
  }
  if (!g_texture || !pixel_buffer) return;
  SDL_SetRenderLogicalPresentation(g_renderer, kCanvasWidth, kCanvasHeight, SDL_LOGICAL_PRESENTATION_LETTERBOX);
  SDL_UpdateTexture(g_texture, nullptr, pixel_buffer, kCanvasWidth * 4);
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  SDL_FRect dst = {0.0f, 0.0f, (float)kCanvasWidth, (float)kCanvasHeight};
  SDL_RenderTexture(g_renderer, g_texture, nullptr, &dst);
  SDL_RenderPresent(g_renderer);
}
