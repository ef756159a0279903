// The 8 x 8 font: the fixed glyphs keep their exact bytes, every printable
// character has ink, and nothing else does.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "shell/charrom.h"

namespace {

using GlyphBytes = std::array<unsigned char, 8>;

// Glyphs are compared as values: eight raw bytes are copied into an array, which brings the
// equality and ordering that EXPECT_EQ and std::set need, while IsBlank looks for a set bit in the
// table itself. The tests walk charfont by character code and charfont_latin1 by an index that
// starts at U+00C0.
GlyphBytes Glyph(const unsigned char* g) {
  GlyphBytes out;
  memcpy(out.data(), g, 8);
  return out;
}

bool IsBlank(const unsigned char* g) {
  for (int i = 0; i < 8; ++i) {
    if (g[i]) return false;
  }
  return true;
}

}  // namespace

TEST(Charrom, FixedGlyphsHaveTheirExactColumns) {
  struct Case {
    int code;
    GlyphBytes bytes;
  };
  const Case cases[] = {
      {16, {0x18, 0x18, 0x3C, 0x3C, 0x7E, 0x7E, 0xFF, 0xFF}},
      {17, {0xFF, 0xFF, 0x7E, 0x7E, 0x3C, 0x3C, 0x18, 0x18}},
      {20, {0x08, 0x04, 0x02, 0x01, 0x01, 0x02, 0x04, 0x08}},
      {21, {0x10, 0x20, 0x40, 0x80, 0x80, 0x40, 0x20, 0x10}},
      {22, {0xFF, 0xFF, 0x7E, 0x7E, 0x3C, 0x3C, 0x18, 0x18}},
      {'A', {0x00, 0x7C, 0x7E, 0x13, 0x13, 0x7E, 0x7C, 0x00}},
      {'0', {0x00, 0x3E, 0x7F, 0x49, 0x45, 0x7F, 0x3E, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glyph(charfont[c.code]), c.bytes) << "glyph " << c.code;
  }
}

TEST(Charrom, OnlyPrintableAndMenuGlyphsHaveInk) {
  const std::set<int> special = {16, 17, 20, 21, 22};
  for (int code = 0; code < 256; ++code) {
    // Ink must match in both directions, so the space (32), 127 and the codes from 128 up have to
    // be blank.
    const bool inked = special.count(code) || (code >= 33 && code <= 126);
    EXPECT_EQ(!IsBlank(charfont[code]), inked) << "glyph " << code;
  }
}

TEST(Charrom, PrintableGlyphsAreAllDifferent) {
  std::set<GlyphBytes> seen;
  // Glyphs 17 and 22 have equal bytes, so the menu glyphs are left out of this comparison.
  for (int code = 33; code <= 126; ++code) {
    EXPECT_TRUE(seen.insert(Glyph(charfont[code])).second) << "glyph " << code << " repeats another";
  }
}

TEST(Charrom, EveryLatin1GlyphHasInkAndIsDistinct) {
  std::set<GlyphBytes> seen;
  // Index 0 is U+00C0 and index 63 is U+00FF.
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(IsBlank(charfont_latin1[i])) << "U+00" << std::hex << (0xC0 + i);
    EXPECT_TRUE(seen.insert(Glyph(charfont_latin1[i])).second) << "U+00" << std::hex << (0xC0 + i);
  }
}
