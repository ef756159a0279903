// On-screen text layer: row rendering (cut-off, inverted cells, wrap, arrows,
// title strip), the UTF-8 folding and the star field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/charrom.h"
#include "shell/osd.h"

namespace {

class OsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OsdClear();
    OsdSetTitle("", 0);
  }
  void TearDown() override {
    OsdSetTitle("", 0);
    OsdClear();
    StarsSetSeedForTest(0);
  }
};

unsigned char Col(int row, int col) { return OsdGetBuffer()[row * kOsdRasterColumns + col]; }

// Expects the 8 columns at col of raster row to be glyph c XOR xorValue.
void ExpectGlyphAt(int row, int col, unsigned char c, unsigned char xorValue = 0) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Col(row, col + i), charfont[c][i] ^ xorValue)
        << "raster row " << row << " column " << col + i << " should show glyph " << (int)c;
  }
}

void ExpectFill(int row, int from, int to, unsigned char value) {
  for (int col = from; col < to; ++col) {
    EXPECT_EQ(Col(row, col), value) << "raster row " << row << " column " << col;
  }
}

// Strip-cell columns 3..18 (the doubled glyph source) of a raster row.
std::vector<unsigned char> StripGlyphColumns(int row) {
  std::vector<unsigned char> out;
  for (int col = 3; col < 19; ++col) out.push_back(Col(row, col));
  return out;
}

// The strip columns a block of 8 columns gives: turned a quarter (output byte i
// has bit 7 - k when bit i of column k is set), inverted and doubled.
std::vector<unsigned char> ExpectedStripColumns(const unsigned char* block) {
  std::vector<unsigned char> out;
  for (int i = 0; i < 8; ++i) {
    unsigned char turned = 0;
    for (int k = 0; k < 8; ++k) {
      if ((block[k] >> i) & 1) turned |= (unsigned char)(0x80 >> k);
    }
    out.push_back((unsigned char)~turned);
    out.push_back((unsigned char)~turned);
  }
  return out;
}

bool StripIsEmpty(int row) {
  for (unsigned char v : StripGlyphColumns(row)) {
    if (v != 0xFF) return false;
  }
  return true;
}

const char kDistinctText[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";

}  // namespace

TEST_F(OsdTest, LongRowKeepsOnlyCharactersStartingBeforeTheLineEnd) {
  struct Case {
    int row;
    int arrows;
    int firstColumn;  // where the text starts
    int lastStart;    // start column of the last character that fits
    int lineWidth;
  };
  const Case cases[] = {
      {0, 0, 22, 246, 256},   // strip cell, then up to column 248
      {20, 0, 0, 240, 256},   // no strip cell past the visible rows
      {14, 2, 22, 222, 234},  // last row with a down arrow stops before 226
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    OsdClear();
    OsdSetArrow(c.arrows);
    OsdWrite((unsigned char)c.row, kDistinctText);
    const int written = (c.lastStart - c.firstColumn) / 8 + 1;
    ExpectGlyphAt(c.row, c.firstColumn, kDistinctText[0]);
    ExpectGlyphAt(c.row, c.lastStart, kDistinctText[written - 1]);
    ExpectFill(c.row, c.lastStart + 8, c.lineWidth, 0x00);
  }
}

TEST_F(OsdTest, DownArrowCellOccupiesTheLastTwentyTwoColumns) {
  OsdSetArrow(kOsdArrowDown);
  OsdWrite(14, "Hi");
  ExpectFill(14, 234, 237, 0x00);
  ExpectGlyphAt(14, 237, 21);
  ExpectGlyphAt(14, 245, 17);
  ExpectFill(14, 253, 256, 0x00);
}

TEST_F(OsdTest, InvertFillsOnlyTheChosenCellsAndNeverTheStrip) {
  OsdWrite(0, "ABCD");
  const std::vector<unsigned char> plainStrip = StripGlyphColumns(0);
  struct Case {
    int mininv;
    int maxinv;
    bool inverted[4];  // A, B, C, D
    unsigned char tail;
  };
  const Case cases[] = {
      {0, 3, {true, false, false, false}, 0x00},
      {3, 5, {false, true, true, false}, 0x00},
      {0, 32, {true, true, true, true}, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cells " + std::to_string(c.mininv) + ".." + std::to_string(c.maxinv));
    OsdClear();
    OsdWrite(0, "ABCD", 1, 0, 0, c.maxinv, c.mininv);
    EXPECT_TRUE(OsdGetInvertMap()[0]);
    EXPECT_EQ(StripGlyphColumns(0), plainStrip);
    EXPECT_EQ(Col(0, 0), 0xFF);
    for (int i = 0; i < 4; ++i) {
      ExpectGlyphAt(0, 22 + 8 * i, (unsigned char)("ABCD"[i]), c.inverted[i] ? 0xFF : 0x00);
    }
    ExpectFill(0, 54, 256, c.tail);
  }
}

TEST_F(OsdTest, RowsPastTheVisibleAreaHaveNoStripAndWrapWithoutTouchingInvertFlags) {
  OsdSetTitle("TITLE", 0);
  OsdWrite(15, "A");
  ExpectGlyphAt(15, 0, 'A');

  OsdWrite(8, "x", 1);
  OsdWrite(40, "B");
  ExpectGlyphAt(8, 0, 'B');
  ExpectFill(8, 8, 256, 0x00);
  EXPECT_TRUE(OsdGetInvertMap()[8]) << "row 40 must not change the invert flag of row 8";
}

TEST_F(OsdTest, LastRowWithBothArrowsDrawsStripUpArrowTextAndDownArrow) {
  OsdSetTitle("", kOsdArrowUp | kOsdArrowDown);
  OsdWrite(14, " abcXYZ");
  EXPECT_TRUE(StripIsEmpty(14));
  EXPECT_EQ(Col(14, 0), 0xFF);
  EXPECT_EQ(Col(14, 21), 0x00);
  ExpectGlyphAt(14, 22, 20);  // the up arrow takes the row's leading blank
  ExpectGlyphAt(14, 30, 'a');  // and no character of the row
  ExpectGlyphAt(14, 38, 'b');
  ExpectGlyphAt(14, 46, 'c');
  ExpectGlyphAt(14, 54, 'X');
  ExpectGlyphAt(14, 62, 'Y');
  ExpectGlyphAt(14, 70, 'Z');
  ExpectFill(14, 78, 234, 0x00);
  ExpectGlyphAt(14, 237, 21);
  ExpectGlyphAt(14, 245, 17);

  // A row without the leading blank moves one cell right; an empty row
  // still shows the arrow, and the down arrow still closes the row.
  OsdClear();
  OsdWrite(14, "ab");
  ExpectGlyphAt(14, 22, 20);
  ExpectGlyphAt(14, 30, 'a');
  ExpectGlyphAt(14, 38, 'b');
  ExpectFill(14, 46, 234, 0x00);
  ExpectGlyphAt(14, 245, 17);
  OsdClear();
  OsdWrite(14, "", 1, 0, 0, 31, 0);
  ExpectGlyphAt(14, 22, 20, 0xFF);
  ExpectFill(14, 30, 234, 0xFF);
}

TEST_F(OsdTest, LeftCharacterReplacesTheTitleOnlyOnFirstAndLastRows) {
  OsdSetTitle(" ", 0);
  OsdWriteOffset(0, "", 0, 0, 0, 'L');
  EXPECT_EQ(StripGlyphColumns(0), ExpectedStripColumns(charfont['L']));
  OsdWriteOffset(5, "", 0, 0, 0, 'L');
  EXPECT_TRUE(StripIsEmpty(5));
  OsdWriteOffset(14, "", 0, 0, 0, 'L');
  EXPECT_EQ(StripGlyphColumns(14), StripGlyphColumns(0));
}

TEST_F(OsdTest, OffsetStippleAndLineFeedShapeTheGlyphs) {
  OsdWriteOffset(20, "A", 0, 0, 2, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Col(20, i), (unsigned char)(charfont['A'][i] << 2));

  OsdWrite(21, "A", 0, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Col(21, i), charfont['A'][i] & (i % 2 ? 0xAA : 0x55));

  OsdWrite(22, "A\nB");
  ExpectGlyphAt(22, 0, 'A');
  ExpectGlyphAt(23, 0, 'B');
}

TEST_F(OsdTest, ShortTitleIsCentredAndReadsFromTheBottomRow) {
  // "A" packs to 8 columns (blank, six inked, blank) shifted right by
  // (120 - 8 - 1) / 2 = 55: strip group 7 (columns 56..63) holds the six
  // inked columns and two blanks, and row 15 - 1 - 7 shows it.
  OsdSetTitle("A", 0);
  const unsigned char group7[8] = {0x7C, 0x7E, 0x13, 0x13, 0x7E, 0x7C, 0x00, 0x00};
  for (int row = 0; row < 15; ++row) {
    OsdWrite((unsigned char)row, "");
    if (row == 7) {
      EXPECT_EQ(StripGlyphColumns(row), ExpectedStripColumns(group7));
    } else {
      EXPECT_TRUE(StripIsEmpty(row)) << "row " << row;
    }
  }
}

TEST_F(OsdTest, LongTitleStartsAtTheBottomRowUncentred) {
  OsdSetTitle("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0);
  OsdWrite(14, "");
  const std::vector<unsigned char> titleStrip = StripGlyphColumns(14);
  // The first packed group is exactly the glyph "A" (blank, six inked columns, blank).
  OsdWriteOffset(14, "", 0, 0, 0, 'A');
  EXPECT_EQ(titleStrip, StripGlyphColumns(14));
}

TEST_F(OsdTest, BlankOrEmptyTitleLeavesTheStripEmpty) {
  OsdSetTitle("Jogos", 0);
  bool anyInk = false;
  for (int row = 0; row < 15; ++row) {
    OsdWrite((unsigned char)row, "");
    anyInk = anyInk || !StripIsEmpty(row);
  }
  ASSERT_TRUE(anyInk);
  for (const char* title : {" ", "", (const char*)nullptr}) {
    OsdSetTitle(title, 0);
    for (int row = 0; row < 15; ++row) {
      OsdWrite((unsigned char)row, "");
      EXPECT_TRUE(StripIsEmpty(row)) << "row " << row;
    }
  }
}

TEST_F(OsdTest, ClearEmptiesRasterAndInvertFlags) {
  OsdWrite(3, "abc", 1);
  OsdClear();
  for (int i = 0; i < kOsdRasterRows * kOsdRasterColumns; ++i) ASSERT_EQ(OsdGetBuffer()[i], 0) << i;
  for (int r = 0; r < kOsdRasterRows; ++r) EXPECT_FALSE(OsdGetInvertMap()[r]);
}

TEST_F(OsdTest, SizeStaysFifteenAndShownFlagToggles) {
  OsdSetSize(30);
  EXPECT_EQ(OsdGetSize(), 15);
  OsdDisable();
  EXPECT_FALSE(OsdIsEnabled());
  OsdEnable(0);
  EXPECT_TRUE(OsdIsEnabled());
}

TEST(OsdDisplayText, FoldsUtf8ToTheFontSet) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\xC3\xA7\xC3\xA3o", "acao"},        // "ação"
      {"A\xC3\x87\xC3\x83O", "ACAO"},        // "AÇÃO"
      {"5 \xE2\x82\xAC", "5 ?"},             // euro sign
      {"\xF0\x9F\x98\x80!", "?!"},           // 4-byte emoji
      {"Caf\xC3", "CafA"},                   // lone 0xC3 at the end
      {"\xC3" "x", "Ax"},                    // lead byte with a bad continuation
      {"a\xC2\xA0" "b", "a b"},              // no-break space
      {"\xA0", " "},                         // stray 0xA0
      {"\x80\xBF", "??"},                    // stray continuation bytes
      {"\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF", "ouuuuyty"},
      {"\xC3\x97\xC3\xB7", "x/"},            // multiplication and division signs
      {"\xC3\x9F\xC3\xBF", "sy"},            // sharp s, y with diaeresis
      {"\xC0\x80", "?"},                     // overlong NUL never ends the text
      {"plain\ttext\n", "plain\ttext\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsdDisplayText(c.in), c.out) << "input \"" << c.in << "\"";
  }
  EXPECT_EQ(OsdDisplayText(nullptr), "");
}

TEST(OsdStars, InitPlacesEveryStarInTheFieldWithMatchingBrightness) {
  StarsSetSeedForTest(12345);
  StarsInit(640, 360);
  int count = 0;
  const OsdStar* stars = OsdGetStars(&count);
  ASSERT_EQ(count, 128);
  bool speedSeen[5] = {};
  for (int i = 0; i < count; ++i) {
    EXPECT_GE(stars[i].x, 0);
    EXPECT_LT(stars[i].x, 640);
    EXPECT_GE(stars[i].y, 0);
    EXPECT_LT(stars[i].y, 360);
    ASSERT_GE(stars[i].speed, 1);
    ASSERT_LE(stars[i].speed, 4);
    EXPECT_EQ(stars[i].brightness, 138 + 38 * (stars[i].speed - 1));
    speedSeen[stars[i].speed] = true;
  }
  EXPECT_TRUE(speedSeen[1] && speedSeen[2] && speedSeen[3] && speedSeen[4]);
  EXPECT_EQ(OsdGetStars(nullptr), stars);
  StarsSetSeedForTest(0);
}

TEST(OsdStars, UpdateMovesLeftAndReentersAtTheRightEdge) {
  StarsSetSeedForTest(99);
  StarsInit(640, 360);
  std::vector<OsdStar> before(OsdGetStars(nullptr), OsdGetStars(nullptr) + kOsdStarCount);
  int reentries = 0;
  for (int step = 0; step < 400; ++step) {
    StarsUpdate(320, 200);
    const OsdStar* now = OsdGetStars(nullptr);
    for (int i = 0; i < kOsdStarCount; ++i) {
      const int moved = before[i].x - before[i].speed;
      if (moved >= 0) {
        ASSERT_EQ(now[i].x, moved);
        ASSERT_EQ(now[i].y, before[i].y);
        ASSERT_EQ(now[i].speed, before[i].speed);
      } else {
        ++reentries;
        ASSERT_EQ(now[i].x, 319);
        ASSERT_GE(now[i].y, 0);
        ASSERT_LT(now[i].y, 200);
        ASSERT_GE(now[i].speed, 1);
        ASSERT_LE(now[i].speed, 4);
        ASSERT_EQ(now[i].brightness, 138 + 38 * (now[i].speed - 1));
      }
      before[i] = now[i];
    }
  }
  EXPECT_GT(reentries, 128);
  StarsSetSeedForTest(0);
}

TEST(OsdStars, FieldUsesItsOwnRandomGenerator) {
  // The same seed gives the same sky, and drawing the sky leaves the
  // process-wide rand() sequence alone.
  srand(5);
  const int expected = rand();
  srand(5);
  StarsSetSeedForTest(777);
  StarsInit(640, 360);
  std::vector<OsdStar> first(OsdGetStars(nullptr), OsdGetStars(nullptr) + kOsdStarCount);
  EXPECT_EQ(rand(), expected);
  StarsInit(640, 360);
  const OsdStar* second = OsdGetStars(nullptr);
  for (int i = 0; i < kOsdStarCount; ++i) {
    EXPECT_EQ(first[i].x, second[i].x);
    EXPECT_EQ(first[i].y, second[i].y);
    EXPECT_EQ(first[i].speed, second[i].speed);
  }
  StarsSetSeedForTest(0);
}
