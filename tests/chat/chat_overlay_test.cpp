// The chat's in-game overlay drawn into a game frame, and the chat's text
// drawing with its Latin-1 glyphs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/charrom.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_private.h"
#include "social/desktop_chat_view_private.h"
#include "support/net_namespace.h"

namespace {

// Renders the overlay into plain pixel buffers and checks single pixels and whole glyph cells.
// This flag stands in for live voice: SetUp registers Speaking with the chat, and a test flips the
// flag to make the voice strip come and go. Frame owns the buffer and CellShows compares one
// character cell with the font. Rendering draws over what is there, so tests use a fresh Frame for
// each state they look at.
bool s_speaking = false;
bool Speaking() { return s_speaking; }

class ChatOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    DesktopChatResetForTest();
    DesktopChatOverlayResetForTest();
    // The flag is a static and keeps its value between tests, so it has to be cleared here.
    s_speaking = false;
    DesktopChatSetVoiceSpeakingForTest(Speaking);
  }
  void TearDown() override {
    DesktopChatOverlayResetForTest();
    DesktopChatResetForTest();
  }
};

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  // The cast comes before the multiplication, so the product is computed as size_t and not as int.
  Frame(int width, int height, uint32_t fill = 0) : w(width), h(height), px((size_t)width * height, fill) {}
  uint32_t At(int x, int y) const { return px[(size_t)y * w + x]; }
  void Render() { DesktopChatRenderOverlay(px.data(), w, h); }
  // fill must be the value the frame was built with, or an unpainted frame counts as painted.
  bool Untouched(uint32_t fill = 0) const {
    for (uint32_t p : px)
      if (p != fill) return false;
    return true;
  }
};

// Whether the 8 x 8 cell at (x, y) shows glyph in colour and nothing else.
bool CellShows(const Frame& f, int x, int y, const unsigned char* glyph, uint32_t colour) {
  // The font is stored by column: byte i is column i and bit k is row k, with bit 0 at the top. A
  // set bit must have the colour and a clear bit must not, so both missing and extra pixels fail.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k)
      if (((glyph[i] >> k) & 1) != (f.At(x + i, y + k) == colour)) return false;
  return true;
}

}  // namespace

TEST_F(ChatOverlay, SmallFramesGetNoBoxAndTheSmallestAllowedDoes) {
  DesktopChatSetOverlayVisible(true);
  EXPECT_TRUE(DesktopChatIsOverlayVisible());
  // Each size misses one limit by a single pixel while the other side is large enough, so both
  // limits are tested separately.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{319, 360}, {640, 199}}) {
    Frame f(w, h);
    f.Render();
    EXPECT_TRUE(f.Untouched()) << w << "x" << h;
  }
  // The box starts at (8, 8), so its last column is 8 + 260 - 1 = 267 and its last row 8 + 96 - 1
  // = 103. On this black frame the blended inside comes to 0x0F1218, since 3 * 0x14 / 4 is 15 in
  // whole numbers.
  Frame f(320, 200);
  f.Render();
  EXPECT_EQ(f.At(8, 8), kChatColourBlue);
  EXPECT_EQ(f.At(267, 103), kChatColourBlue) << "bottom-right corner of the 260 x 96 box";
  EXPECT_EQ(f.At(268, 50), 0u);
  EXPECT_EQ(f.At(50, 104), 0u);
  // Inside: three quarters field over the black game picture.
  EXPECT_EQ(f.At(200, 80), (3u * 0x14 / 4) << 16 | (3u * 0x18 / 4) << 8 | (3u * 0x21 / 4));
  DesktopChatRenderOverlay(nullptr, 640, 360);  // no buffer: nothing, no crash
}

TEST_F(ChatOverlay, BoxShowsTheCurrentRoomsName) {
  DesktopChatSetOverlayVisible(true);
  DesktopChatSetRoom(3);
  // A fill other than black lets the last check tell the untouched picture from a cleared one.
  Frame f(1280, 720, 0x00C0E0FF);
  f.Render();
  const std::string title = "QUINDRAL # Papo Livre";
  for (size_t i = 0; i < title.size(); ++i)
    EXPECT_TRUE(CellShows(f, 14 + 8 * (int)i, 14, charfont[(unsigned char)title[i]], kChatColourBlue)) << i;
  EXPECT_EQ(f.At(640, 360), 0x00C0E0FFu) << "the game picture outside the box is untouched";
}

TEST_F(ChatOverlay, VoiceStripAppearsOnlyWhileSomeoneSpeaks) {
  Frame quiet(640, 360);
  quiet.Render();
  EXPECT_TRUE(quiet.Untouched());
  EXPECT_FALSE(DesktopChatOverlayHasContent());
  s_speaking = true;
  EXPECT_TRUE(DesktopChatOverlayHasContent());
  Frame strip(640, 360);
  strip.Render();
  // The strip starts at row 8, so 20 rows end at 27 and row 28 must still be empty. It shows
  // although the overlay itself was never made visible.
  EXPECT_EQ(strip.At(8, 27), kChatColourBlue) << "the strip is 20 pixels high";
  EXPECT_EQ(strip.At(8, 28), 0u);
  s_speaking = false;
  Frame after(640, 360);
  after.Render();
  EXPECT_TRUE(after.Untouched());
}

TEST_F(ChatOverlay, ToggleStartsTheChatNetworkAndReturnsThePreviousFlag) {
  // False is the flag before the call, not a failure: the overlay is on afterwards.
  EXPECT_FALSE(DesktopChatToggleOverlay());
  EXPECT_TRUE(DesktopChatIsOverlayVisible());
  EXPECT_TRUE(DesktopChatIsNetworkRunning());
  EXPECT_TRUE(DesktopChatToggleOverlay());
  EXPECT_FALSE(DesktopChatIsOverlayVisible());
}

TEST_F(ChatOverlay, TextDrawsLatin1AndReplacesWhatTheFontLacks) {
  Frame f(64, 16);
  // "É" is U+00C9, "€" a three-byte sequence, then a lead byte cut short.
  DesktopChatDrawText8x8(f.px.data(), f.w, f.h, 0, 0, "\xC3\x89\xE2\x82\xAC" "A\xC3", 0xFFFFFF);
  EXPECT_TRUE(CellShows(f, 0, 0, charfont_latin1[0xC9 - 0xC0], 0xFFFFFF));
  EXPECT_TRUE(CellShows(f, 8, 0, charfont['?'], 0xFFFFFF));
  EXPECT_TRUE(CellShows(f, 16, 0, charfont['A'], 0xFFFFFF));
  for (int y = 0; y < 8; ++y)
    for (int x = 24; x < 64; ++x) EXPECT_EQ(f.At(x, y), 0u) << "drawing stops at the cut sequence";
  // A glyph that would pass the right edge is not drawn at all.
  Frame narrow(15, 8);
  DesktopChatDrawText8x8(narrow.px.data(), narrow.w, narrow.h, 0, 0, "WW", 0xFFFFFF);
  EXPECT_TRUE(CellShows(narrow, 0, 0, charfont['W'], 0xFFFFFF));
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 15; ++x) EXPECT_EQ(narrow.At(x, y), 0u);
  // Off the buffer, or with no text, nothing happens.
  DesktopChatDrawText8x8(f.px.data(), f.w, f.h, -4, 12, "abc", 0xFFFFFF);
  DesktopChatDrawText8x8(f.px.data(), f.w, f.h, 0, 0, nullptr, 0xFFFFFF);
  ChatDrawRectBlend(f.px.data(), f.w, f.h, -10, -10, 500, 500, 0x102030, 0x405060);
}

TEST_F(ChatOverlay, ShutdownStopsTheNetworkAndEmptiesEveryRoom) {
  ASSERT_TRUE(DesktopChatStartNetwork(47400));
  for (int room = 0; room < 4; ++room) {
    DesktopChatSetRoom(room);
    // Gives each room a message first, so the empty lists below are the work of the shutdown.
    ChatSystemNote("note");
  }
  DesktopChatShutdown();
  EXPECT_FALSE(DesktopChatIsNetworkRunning());
  for (int room = 0; room < 4; ++room) {
    DesktopChatSetRoom(room);
    EXPECT_TRUE(DesktopChatGetRoomMessages().empty()) << "room " << room << " gets no welcome again";
  }
}
