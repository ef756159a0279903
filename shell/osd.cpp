// On-screen text layer: renders menu rows, the title strip and the scroll
// arrows into a one-bit raster that the frame composition paints, and keeps
// the star field. All state is owned by the main thread except s_enabled,
// which the core thread reads while polling input.
#include "shell/osd.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "shell/charrom.h"

const char kLatin1Fold[65] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";

namespace {

constexpr int kTitleStripBytes = 256;

unsigned char s_raster[kOsdRasterRows][kOsdRasterColumns];
bool s_rowInverted[kOsdRasterRows];
unsigned char s_titleStrip[kTitleStripBytes];  // one 8-byte group per visible row
int s_visibleRows = 15;
int s_arrowFlags = 0;
std::atomic<bool> s_enabled{true};  // read by the core thread without a lock

OsdStar s_stars[kOsdStarCount];
int s_fieldWidth = 640;
int s_fieldHeight = 360;
// The star field has its own generator so that it neither disturbs nor is
// disturbed by anything else in the process that uses rand().
uint32_t s_starRandom = 1;
unsigned s_starTestSeed = 0;

// Turns an 8 x 8 block a quarter turn: output byte i gets bit 7 - k for every
// source column k whose bit i is set.
void RotateQuarter(const unsigned char* in, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    unsigned char v = 0;
    for (int k = 0; k < 8; ++k) {
      if ((in[k] >> i) & 1) v |= (unsigned char)(0x80 >> k);
    }
    out[i] = v;
  }
}

unsigned char ShiftDown(unsigned char column, unsigned char offset) {
  if (offset >= 8) return 0;
  return (unsigned char)((unsigned)column << offset);
}

// Output cursor over one raster row; writes past the row's end are dropped.
struct RowCursor {
  unsigned char* row;
  int col;
  void Put(unsigned char v) {
    if (col < kOsdRasterColumns) row[col] = v;
    ++col;
  }
};

// Fill columns, the two glyphs (shifted down by offset, XOR fill), then the
// trailing fill columns. Returns the number of columns emitted.
int EmitArrowCell(RowCursor& out, unsigned char first, unsigned char second, int trailing,
                  unsigned char fill, unsigned char offset) {
  for (int i = 0; i < 3; ++i) out.Put(fill);
  for (int i = 0; i < 8; ++i) out.Put(ShiftDown(charfont[first][i], offset) ^ fill);
  for (int i = 0; i < 8; ++i) out.Put(ShiftDown(charfont[second][i], offset) ^ fill);
  for (int i = 0; i < trailing; ++i) out.Put(fill);
  return 3 + 16 + trailing;
}

uint32_t StarRandomNext() {
  // xorshift32; the state is never zero.
  uint32_t x = s_starRandom;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s_starRandom = x;
  return x >> 1;  // non-negative as an int, like rand()
}

void StarSeed(uint32_t seed) {
  // Spread nearby seeds (consecutive seconds) apart before the xorshift.
  uint32_t z = seed + 0x9E3779B9u;
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  z ^= z >> 16;
  s_starRandom = z ? z : 1;
}

int StarRandomMod(int n) { return n > 0 ? (int)(StarRandomNext() % (uint32_t)n) : 0; }

void StarNewSpeed(OsdStar& star) {
  int r = (int)(StarRandomNext() % 4);
  star.speed = r + 1;
  star.brightness = r * 38 + 138;
}

}  // namespace

void OsdWrite(unsigned char row, const char* text, unsigned char invert, unsigned char stipple,
              unsigned char flag, int maxinv, int mininv) {
  OsdWriteOffset(row, text, invert, stipple, 0, 0, flag, maxinv, mininv);
}

void OsdWriteOffset(unsigned char row, const char* text, unsigned char invert, unsigned char stipple,
                    unsigned char offset, unsigned char leftchar, unsigned char flag, int maxinv,
                    int mininv) {
  (void)flag;
  const unsigned char* s = (const unsigned char*)(text ? text : "");
  const int visible = s_visibleRows;
  const int last = visible - 1;

  if (row < kOsdRasterRows) s_rowInverted[row] = invert != 0;

  const bool downArrow = row == last && (s_arrowFlags & kOsdArrowDown);
  bool upArrow = row == last && (s_arrowFlags & kOsdArrowUp);
  const int lineWidth = downArrow ? 234 : 256;
  if (row >= 1 && row < last) leftchar = 0;

  unsigned char stippleMask = stipple ? 0x55 : 0xFF;
  unsigned char stippleToggle = stipple ? 0xFF : 0x00;
  unsigned char inverseToggle = 0x00;
  unsigned char fill = 0x00;
  int h = 0;
  int outRow = row;
  RowCursor out{s_raster[outRow % kOsdRasterRows], 0};

  for (;;) {
    if (invert) {
      if (h / 8 >= mininv) fill = 0xFF;
      if (h / 8 >= maxinv) fill = 0x00;
    }

    if (h == 0 && row < visible) {
      unsigned char source[8];
      if (leftchar) {
        RotateQuarter(charfont[leftchar], source);
      } else {
        memcpy(source, &s_titleStrip[(visible - 1 - row) * 8], 8);
      }
      for (int i = 0; i < 3; ++i) out.Put(0xFF);
      for (int i = 0; i < 8; ++i) {
        out.Put((unsigned char)~source[i]);
        out.Put((unsigned char)~source[i]);
      }
      out.Put(0xFF);
      out.Put(0x00);
      out.Put(0x00);
      h = kOsdStripColumns;
      continue;
    }

    if (upArrow) {
      // The arrow sits in the row's left margin, the leading blank of every
      // menu row, so no character of the row is lost under it; a row
      // without that blank moves one cell to the right instead.
      for (int i = 0; i < 8; ++i) out.Put((unsigned char)(ShiftDown(charfont[20][i], offset) ^ fill));
      h += 8;
      upArrow = false;
      if (*s == ' ') ++s;
      continue;
    }

    unsigned char c = *s++;
    if (c == 0) break;
    if (c == 10 || c == 13) {
      ++outRow;
      if (outRow >= lineWidth) outRow = 0;
      out = RowCursor{s_raster[outRow % kOsdRasterRows], 0};
    } else if (c == 11) {
      stippleMask ^= 0xAA;
      stippleToggle ^= 0xFF;
    } else if (c == 12) {
      inverseToggle ^= 0xFF;
    } else if (h < lineWidth - 8) {
      for (int i = 0; i < 8; ++i) {
        unsigned char v = ShiftDown(charfont[c][i], offset);
        out.Put((unsigned char)((v & stippleMask) ^ inverseToggle ^ fill));
        stippleMask ^= stippleToggle;
      }
      h += 8;
    }
  }

  for (; h < lineWidth; ++h) out.Put(fill);

  if (downArrow) EmitArrowCell(out, 21, 17, 3, fill, offset);
}

void OsdClear() {
  memset(s_raster, 0, sizeof(s_raster));
  memset(s_rowInverted, 0, sizeof(s_rowInverted));
}

void OsdSetTitle(const char* title, int arrows) {
  s_arrowFlags = arrows;
  const std::string folded = OsdDisplayText(title);
  const int area = 8 * s_visibleRows;

  // Pack the glyph columns: keep every inked column, at most one blank column
  // after ink, and up to five for a space.
  int length = 0;
  int blanks = 0;
  for (size_t n = 0; n < folded.size(); ++n) {
    const unsigned char c = (unsigned char)folded[n];
    for (int i = 0; i < 8 && length < kTitleStripBytes; ++i) {
      const unsigned char column = charfont[c][i];
      if (column) {
        s_titleStrip[length++] = column;
        blanks = 0;
      } else if (blanks == 0 || (c == ' ' && blanks <= 4)) {
        s_titleStrip[length++] = 0;
        ++blanks;
      }
    }
    if (area - length < 8) break;
  }

  if (length < area) {
    memset(&s_titleStrip[length], 0, (size_t)(area - length));
    const int shift = (area - length - 1) / 2;
    if (shift > 0) {
      memmove(&s_titleStrip[shift], &s_titleStrip[0], (size_t)length);
      memset(&s_titleStrip[0], 0, (size_t)shift);
    }
  }

  for (int g = 0; g < area; g += 8) {
    unsigned char block[8];
    memcpy(block, &s_titleStrip[g], 8);
    RotateQuarter(block, &s_titleStrip[g]);
  }
}

void OsdSetArrow(int arrows) { s_arrowFlags = arrows; }

void OsdSetSize(int n) {
  (void)n;
  s_visibleRows = 15;
}

int OsdGetSize() { return s_visibleRows; }

void OsdEnable(unsigned char flag) {
  (void)flag;
  s_enabled.store(true, std::memory_order_relaxed);
}

void OsdDisable() { s_enabled.store(false, std::memory_order_relaxed); }

bool OsdIsEnabled() { return s_enabled.load(std::memory_order_relaxed); }

const unsigned char* OsdGetBuffer() { return &s_raster[0][0]; }

const bool* OsdGetInvertMap() { return s_rowInverted; }

void OsdUpdate() {}

std::string OsdDisplayText(const char* text) {
  std::string out;
  if (!text) return out;
  const unsigned char* s = (const unsigned char*)text;
  auto foldCodePoint = [&out](uint32_t cp) {
    if (cp >= 0xC0 && cp <= 0xFF) {
      out += kLatin1Fold[cp - 0xC0];
    } else if (cp == 0xA0) {
      out += ' ';
    } else {
      out += '?';
    }
  };
  while (*s) {
    const unsigned char b = *s;
    if (b < 0x80) {
      out += (char)b;
      ++s;
      continue;
    }
    int follow = 0;
    uint32_t cp = 0;
    if (b >= 0xC0 && b <= 0xDF) {
      follow = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF7) {
      follow = 3;
      cp = b & 0x07;
    }
    if (follow == 0) {
      // A stray continuation byte or 0xF8..0xFF stands for itself.
      foldCodePoint(b);
      ++s;
      continue;
    }
    bool complete = true;
    for (int i = 1; i <= follow; ++i) {
      // The NUL terminator fails this test, so a cut sequence stops here.
      if (s[i] < 0x80 || s[i] > 0xBF) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (complete) {
      foldCodePoint(cp);
      s += 1 + follow;
    } else {
      out += kLatin1Fold[b - 0xC0];
      ++s;
    }
  }
  return out;
}

void StarsInit(int width, int height) {
  s_fieldWidth = width;
  s_fieldHeight = height;
  StarSeed(s_starTestSeed ? s_starTestSeed : (uint32_t)time(nullptr));
  for (OsdStar& star : s_stars) {
    star.x = StarRandomMod(width);
    star.y = StarRandomMod(height);
    StarNewSpeed(star);
  }
}

void StarsUpdate(int width, int height) {
  s_fieldWidth = width;
  s_fieldHeight = height;
  for (OsdStar& star : s_stars) {
    star.x -= star.speed;
    if (star.x < 0) {
      star.x = width - 1;
      star.y = StarRandomMod(height);
      StarNewSpeed(star);
    }
  }
}

const OsdStar* OsdGetStars(int* count) {
  if (count) *count = kOsdStarCount;
  return s_stars;
}

void StarsSetSeedForTest(unsigned seed) { s_starTestSeed = seed; }
