// The chat's in-game overlay (a box in the top-left corner of the composed
// picture while the player has it on, a thin strip while someone speaks on
// the voice link), the software drawing primitives the chat window shares,
// and the chat's shut-down. Main thread; the overlay flag is an atomic.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/charrom.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "social/desktop_chat_view_private.h"
#include "social/voice_chat.h"

namespace {

std::atomic<bool> g_overlay_visible{false};

bool VoiceSomeoneSpeaks() { return VoiceChatIsLocalSpeaking() || VoiceChatIsPeerSpeaking(); }
// Tests make the voice link "speak" without a link.
bool (*g_voice_speaking)() = VoiceSomeoneSpeaks;

// Number of bytes a UTF-8 sequence with this lead byte claims.
int SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void DrawGlyph(uint32_t* pixels, int width, int height, int x, int y, const unsigned char* glyph, uint32_t colour) {
  for (int i = 0; i < 8; ++i) {
    const int px = x + i;
    if (px < 0 || px >= width) continue;
    const unsigned char column = glyph[i];
    if (!column) continue;
    for (int k = 0; k < 8; ++k) {
      const int py = y + k;
      if ((column >> k) & 1 && py >= 0 && py < height) pixels[(size_t)py * width + px] = colour;
    }
  }
}

}  // namespace

void ChatDrawRectBlend(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t fill,
                       uint32_t border) {
  if (!pixels || w <= 0 || h <= 0) return;
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  const int x1 = x + w > width ? width : x + w, y1 = y + h > height ? height : y + h;
  const uint32_t fr = (fill >> 16) & 0xFF, fg = (fill >> 8) & 0xFF, fb = fill & 0xFF;
  for (int py = y0; py < y1; ++py) {
    uint32_t* row = pixels + (size_t)py * width;
    const bool edge_row = py == y || py == y + h - 1;
    for (int px = x0; px < x1; ++px) {
      if (edge_row || px == x || px == x + w - 1) {
        row[px] = border & 0xFFFFFF;
        continue;
      }
      const uint32_t old = row[px];
      const uint32_t r = (3 * fr + ((old >> 16) & 0xFF)) / 4;
      const uint32_t g = (3 * fg + ((old >> 8) & 0xFF)) / 4;
      const uint32_t b = (3 * fb + (old & 0xFF)) / 4;
      row[px] = r << 16 | g << 8 | b;
    }
  }
}

void DesktopChatDrawText8x8(uint32_t* pixels, int width, int height, int x, int y, const char* text, uint32_t colour) {
  if (!pixels || !text) return;
  const unsigned char* p = (const unsigned char*)text;
  size_t left = strlen(text);
  while (left > 0 && x + 7 < width) {
    const unsigned char c = *p;
    if (c >= 0x80 && c <= 0xBF) {  // a continuation byte on its own
      ++p;
      --left;
      continue;
    }
    const int need = SequenceLength(c);
    if ((size_t)need > left) break;
    const unsigned char* glyph = charfont['?'];
    if (need == 1) {
      glyph = charfont[c];
    } else if (need == 2) {
      const unsigned code = (unsigned)(c & 0x1F) << 6 | (p[1] & 0x3F);
      if (code >= 0xC0 && code <= 0xFF) glyph = charfont_latin1[code - 0xC0];
    }
    DrawGlyph(pixels, width, height, x, y, glyph, colour);
    x += 8;
    // Only the lead byte is consumed here; the continuation bytes that follow
    // are skipped above without advancing.
    ++p;
    --left;
  }
}

void DesktopChatRenderOverlay(uint32_t* pixels, int width, int height) {
  if (!pixels || width < 320 || height < 200) return;
  int box_h = 0;
  if (g_overlay_visible) box_h = 96;
  else if (g_voice_speaking()) box_h = 20;
  if (!box_h) return;
  ChatDrawRectBlend(pixels, width, height, 8, 8, 260, box_h, kChatColourField, kChatColourBlue);
  char title[64];
  snprintf(title, sizeof title, "QUINDRAL %s", DesktopChatGetRoomName(DesktopChatGetRoom()));
  DesktopChatDrawText8x8(pixels, width, height, 14, 14, title, kChatColourBlue);
}

bool DesktopChatIsOverlayVisible() { return g_overlay_visible; }

bool DesktopChatToggleOverlay() {
  DesktopChatStartNetwork(kChatLanPort);
  return g_overlay_visible.exchange(!g_overlay_visible.load());
}

void DesktopChatSetOverlayVisible(bool visible) {
  if (visible) DesktopChatStartNetwork(kChatLanPort);
  g_overlay_visible = visible;
}

bool DesktopChatOverlayHasContent() { return g_overlay_visible || g_voice_speaking(); }

void DesktopChatRenderOverlayWin32(void*, int, int) {}

void DesktopChatShutdown() {
  DesktopChatStopNetwork();
  VoiceChatStopP2P();
  ChatWindowHideForShutdown();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  for (auto& room : g_room_messages) room.clear();
}

void DesktopChatSetVoiceSpeakingForTest(bool (*speaking)()) {
  g_voice_speaking = speaking ? speaking : VoiceSomeoneSpeaks;
}

void DesktopChatOverlayResetForTest() {
  g_overlay_visible = false;
  g_voice_speaking = VoiceSomeoneSpeaks;
}
