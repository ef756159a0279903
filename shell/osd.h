// On-screen text layer: the one-bit raster the menu writes its rows into, the
// vertical title strip, the scroll arrows, the shown/hidden flag of the menu,
// the star-field wallpaper and the folding of UTF-8 text to the 8 x 8 font.
// Everything is written on the main thread; only OsdIsEnabled is read elsewhere.
#pragma once

#include <string>

// Raster geometry: 32 text rows of 256 column bytes; bit k of a byte is pixel
// row k of that 8-pixel-high text row. Columns 0..21 hold the title strip cell.
constexpr int kOsdRasterRows = 32;
constexpr int kOsdRasterColumns = 256;
constexpr int kOsdStripColumns = 22;

// Arrow flags of OsdSetTitle / OsdSetArrow.
constexpr int kOsdArrowUp = 1;
constexpr int kOsdArrowDown = 2;

// The 64 plain letters that U+00C0..U+00FF fold to, in code-point order.
extern const char kLatin1Fold[65];

// Renders text into row (rows 32 and above wrap onto row mod 32 and leave the
// invert flags alone). When invert is set, character cells mininv..maxinv-1
// (cells are 8 columns counted from column 0) are drawn inverted. Bytes 10/13
// continue on the next raster row, 11 toggles stippling, 12 toggles inverse
// video. flag is accepted for callers' sake and not read.
void OsdWrite(unsigned char row, const char* text = "", unsigned char invert = 0,
              unsigned char stipple = 0, unsigned char flag = 0, int maxinv = 32, int mininv = 0);
// As OsdWrite, with the glyphs shifted down by offset pixels and, on the first
// and last visible rows, leftchar drawn in the strip cell instead of the title.
void OsdWriteOffset(unsigned char row, const char* text, unsigned char invert, unsigned char stipple,
                    unsigned char offset, unsigned char leftchar, unsigned char flag = 0,
                    int maxinv = 32, int mininv = 0);
// Zeroes the raster and the invert flags.
void OsdClear();
// Stores the arrow flags and renders title (null = empty) into the title strip,
// centred and turned to read upwards along the visible rows.
void OsdSetTitle(const char* title, int arrows);
void OsdSetArrow(int arrows);
// The visible row count is fixed at 15; n is ignored.
void OsdSetSize(int n);
int OsdGetSize();
// Shown flag of the menu ("enabled" = shown). OsdEnable ignores its argument.
void OsdEnable(unsigned char flag = 0);
void OsdDisable();
bool OsdIsEnabled();  // any thread
// kOsdRasterRows x kOsdRasterColumns bytes, row after row.
const unsigned char* OsdGetBuffer();
// kOsdRasterRows flags, one per raster row.
const bool* OsdGetInvertMap();
void OsdUpdate();
// text (null = empty) folded to the font's 8-bit set: ASCII copied, Latin-1
// letters to their plain letter, U+00A0 to a space, anything else to "?".
std::string OsdDisplayText(const char* text);

// ---- Star field ------------------------------------------------------------
constexpr int kOsdStarCount = 128;

struct OsdStar {
  int x;
  int y;
  int speed;       // 1..4 pixels per step
  int brightness;  // 138 + 38 * (speed - 1)
};

// Scatters the stars over a width x height field, seeding the field's own
// random generator from the current time in seconds.
void StarsInit(int width, int height);
// One step: every star moves left by its speed; one leaving the field
// re-enters at the right edge on a new row with a new speed.
void StarsUpdate(int width, int height);
// The kOsdStarCount records; count (when not null) receives kOsdStarCount.
const OsdStar* OsdGetStars(int* count);
// Test seam: a non-zero seed replaces the time seed of the next StarsInit
// calls; 0 goes back to the time.
void StarsSetSeedForTest(unsigned seed);
