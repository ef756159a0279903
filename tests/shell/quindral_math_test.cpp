// Translation picker, integer clamp, viewport maths and refresh-rate snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "menu/menu.h"
#include "shell/quindral_math.h"

namespace {

// Restores the language so later tests in this program start in Portuguese.
struct LanguageGuard {
  // Read when the guard is declared, so declare it before a test's first MenuSetLanguage. The
  // restore also runs when a failed ASSERT returns early.
  int saved = MenuGetLanguage();
  ~LanguageGuard() { MenuSetLanguage(saved); }
};

TEST(QuindralMath, TrReturnsCallersOwnPointerForLanguage) {
  LanguageGuard guard;
  static const char pt[] = "SALVAR";
  static const char en[] = "SAVE";
  struct Case {
    int language;
    const char* expected;
  };
  // Of these values 1 alone picks English; 2 and -1 must end in Portuguese, as 0 does.
  const Case cases[] = {{0, pt}, {1, en}, {2, pt}, {-1, pt}};
  for (const Case& c : cases) {
    MenuSetLanguage(c.language);
    // EXPECT_EQ on two char pointers compares addresses, so a copy of the right word would fail.
    EXPECT_EQ(Tr(pt, en), c.expected) << "language " << c.language;
  }
}

TEST(QuindralMath, ClampIntKeepsClosedRange) {
  struct Case {
    int value, low, high, expected;
  };
  // The bounds belong to the range, and low equal to high leaves one possible answer. The smallest
  // int is written as a subtraction because 2147483648 does not fit an int. With low above high,
  // the test against low must come first: 5 with low 10 and high 0 gives 10, where testing high
  // first would give 0.
  const Case cases[] = {
      {-3, 0, 100, 0},   {0, 0, 100, 0},     {50, 0, 100, 50},   {100, 0, 100, 100},
      {101, 0, 100, 100}, {7, 7, 7, 7},      {-2147483647 - 1, -5, 5, -5}, {2147483647, -5, 5, 5},
      // Low above high: below low gives low, at or above low gives high.
      {5, 10, 0, 10},    {10, 10, 0, 0},     {15, 10, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampInt(c.value, c.low, c.high), c.expected)
        << "ClampInt(" << c.value << ", " << c.low << ", " << c.high << ")";
  }
}

TEST(QuindralMath, ComputeViewportCentresLargestFourByThree) {
  struct Case {
    int mode, width, height, x, y, w, h;
  };
  // The picture takes the full height if its 4:3 width fits, else the full width: 360 high gives
  // 360 * 4 / 3 = 480 wide and (640 - 480) / 2 = 80 on the left, while 400x600 gives 300 high with
  // 150 above. An odd remainder loses its half: (1001 - 4) / 2 is 498. Modes other than 0 and 1
  // fill the window.
  const Case cases[] = {
      {0, 640, 360, 80, 0, 480, 360},    {1, 400, 600, 0, 150, 400, 300},
      {0, 640, 480, 0, 0, 640, 480},     {1, 1920, 1080, 240, 0, 1440, 1080},
      {0, 1001, 3, 498, 0, 4, 3},        {1, 3, 1000, 0, 499, 3, 2},
      {2, 640, 360, 0, 0, 640, 360},     {-1, 640, 360, 0, 0, 640, 360},
      {7, 100, 900, 0, 0, 100, 900},     {0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects a negative number, so an output left unwritten shows up as -9.
    int x = -9, y = -9, w = -9, h = -9;
    // Without a game aspect (no game, no geometry) "Original" is 4:3 too.
    ComputeViewport(c.mode, c.width, c.height, 0.0, &x, &y, &w, &h);
    EXPECT_EQ(x, c.x) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(y, c.y) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(w, c.w) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(h, c.h) << "mode " << c.mode << " " << c.width << "x" << c.height;
  }
}

TEST(QuindralMath, ComputeViewportOriginalKeepsTheGamesOwnShape) {
  struct Case {
    const char* game;
    double aspect;
    int width, height, x, y, w, h;
  };
  const double kGameBoy = 10.0 / 9.0, kSnes = 8.0 / 7.0, kGba = 3.0 / 2.0, kNes = 4.0 / 3.0;
  // The computed side is rounded to the nearest integer, but the margin is cut: 720 * 8 / 7 =
  // 822.86 gives 823, then (1280 - 823) / 2 = 228.5 gives 228. The single-precision case needs
  // that rounding, since its aspect is slightly above 4/3 and 1000 divided by it falls just short
  // of 750.
  const Case cases[] = {
      {"10:9", kGameBoy, 640, 360, 120, 0, 400, 360},  {"10:9", kGameBoy, 1280, 720, 240, 0, 800, 720},
      {"10:9", kGameBoy, 1000, 2000, 0, 550, 1000, 900}, {"8:7", kSnes, 640, 360, 114, 0, 411, 360},
      {"8:7", kSnes, 1280, 720, 228, 0, 823, 720},       {"8:7", kSnes, 1000, 2000, 0, 562, 1000, 875},
      {"3:2", kGba, 640, 360, 50, 0, 540, 360},          {"3:2", kGba, 1280, 720, 100, 0, 1080, 720},
      {"3:2", kGba, 1000, 2000, 0, 666, 1000, 667},      {"4:3", kNes, 640, 360, 80, 0, 480, 360},
      {"4:3", kNes, 1280, 720, 160, 0, 960, 720},        {"4:3", kNes, 1000, 2000, 0, 625, 1000, 750},
      // A core's single-precision 4:3 gives the very rectangle of mode 1.
      {"4:3 float", (float)(4.0 / 3.0), 1000, 2000, 0, 625, 1000, 750},
  };
  for (const Case& c : cases) {
    int x = -9, y = -9, w = -9, h = -9;
    ComputeViewport(0, c.width, c.height, c.aspect, &x, &y, &w, &h);
    const std::string where = std::string(c.game) + " game in " + std::to_string(c.width) + "x" +
                              std::to_string(c.height);
    EXPECT_EQ(x, c.x) << where;
    EXPECT_EQ(y, c.y) << where;
    EXPECT_EQ(w, c.w) << where;
    EXPECT_EQ(h, c.h) << where;
  }
  // Only "Original" follows the game: 4:3 stays 4:3 and stretch fills; an
  // aspect that is no number counts as none.
  struct Other {
    int mode;
    double aspect;
    int x, y, w, h;
  };
  // At 640x360 an aspect of 10:9 would give a width of 400, so 480 and 640 show that modes 1 and 2
  // ignore it.
  const Other others[] = {{1, kGameBoy, 80, 0, 480, 360},
                          {2, kGameBoy, 0, 0, 640, 360},
                          {0, -1.5, 80, 0, 480, 360},
                          {0, std::nan(""), 80, 0, 480, 360},
                          {0, HUGE_VAL, 80, 0, 480, 360}};
  for (const Other& o : others) {
    int x = -9, y = -9, w = -9, h = -9;
    ComputeViewport(o.mode, 640, 360, o.aspect, &x, &y, &w, &h);
    EXPECT_EQ(x, o.x) << "mode " << o.mode << " aspect " << o.aspect;
    EXPECT_EQ(y, o.y) << "mode " << o.mode << " aspect " << o.aspect;
    EXPECT_EQ(w, o.w) << "mode " << o.mode << " aspect " << o.aspect;
    EXPECT_EQ(h, o.h) << "mode " << o.mode << " aspect " << o.aspect;
  }
}

TEST(QuindralMath, ComputeViewportSkipsNullOutputs) {
  int w = -1;
  // A null output must not stop the others from being written. The second call has no result to
  // check; it only has to return.
  ComputeViewport(0, 640, 360, 0.0, nullptr, nullptr, &w, nullptr);
  EXPECT_EQ(w, 480);
  ComputeViewport(0, 640, 360, 0.0, nullptr, nullptr, nullptr, nullptr);
}

TEST(QuindralMath, SnapToStandardRatePicksNearestWithinTwoPercent) {
  struct Case {
    double rate, expected;
  };
  // Doubles are compared exactly, so a snapped rate must be the listed value itself. 49.2 is 1.6
  // percent below 50 and snaps; 48.9 is 2.2 percent below and comes back unchanged, as do zero and
  // negative rates. 143.9 lies between two close standards and takes the nearer one, 0.04 away
  // rather than 0.1.
  const Case cases[] = {
      {59.95, 59.94005994}, {61.0, 60.0},   {30.0, 30.0},     {143.9, 143.8561439},
      {144.1, 144.0},       {49.2, 50.0},   {48.9, 48.9},     {360.0, 360.0},
      {370.0, 370.0},       {0.0, 0.0},     {-60.0, -60.0},   {74.9, 74.925},
  };
  for (const Case& c : cases) EXPECT_EQ(SnapToStandardRate(c.rate), c.expected) << c.rate;
}

TEST(QuindralMath, KnownRatesAreAscendingAndComplete) {
  EXPECT_EQ(kKnownRates[0], 50.0);
  EXPECT_EQ(kKnownRates[kKnownRateCount - 1], 360.0);
  // The strict comparison rejects duplicates too; the index printed is that of the later rate in
  // the pair.
  for (int i = 1; i < kKnownRateCount; i++) EXPECT_LT(kKnownRates[i - 1], kKnownRates[i]) << i;
}

}  // namespace
