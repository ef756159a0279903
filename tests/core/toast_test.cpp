// The on-screen toast: duration in frames, expiry on a monotonic clock
// (replaced here by a test clock), length limit and what an expired toast reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

namespace {

// Milliseconds shared by the fixture and its tests. TestClock hands this value to the toast code,
// so a test reaches an expiry by adding to it instead of sleeping, and can also step time back.
int64_t g_now_ms = 0;
int64_t TestClock() { return g_now_ms; }

class ToastTest : public ::testing::Test {
 protected:
  // The reset has to come first, since it also drops an installed test clock.
  void SetUp() override {
    CoreLogResetForTest();
    null_ = fopen("/dev/null", "w");
    CoreLogSetEchoStreamForTest(null_);
    g_now_ms = 100000;
    CoreToastSetClockForTest(TestClock);
  }
  void TearDown() override {
    // Resetting before the close keeps the log from holding a closed echo stream.
    CoreLogResetForTest();
    if (null_) fclose(null_);
  }
  FILE* null_ = nullptr;
};

TEST_F(ToastTest, NinetyFramesLastExactly1500Ms) {
  CoreSetToast("ESTADO SALVO [SLOT 1]", 90);
  // At 60 frames per second, 90 frames are 1500 ms: still shown at 1499, gone at exactly 1500.
  g_now_ms += 1499;
  EXPECT_TRUE(CoreIsToastActive());
  EXPECT_STREQ(CoreGetToast(), "ESTADO SALVO [SLOT 1]");
  g_now_ms += 1;
  EXPECT_FALSE(CoreIsToastActive());
  EXPECT_STREQ(CoreGetToast(), "");
}

TEST_F(ToastTest, ZeroOrNegativeFramesShowNothing) {
  for (int frames : {0, -5}) {
    // OLD would last 10 seconds, so an empty reading proves the second call removed it rather than
    // being ignored.
    CoreSetToast("OLD", 600);
    CoreSetToast("NEW", frames);
    EXPECT_FALSE(CoreIsToastActive()) << frames;
    EXPECT_STREQ(CoreGetToast(), "") << frames;
  }
}

TEST_F(ToastTest, LongTextIsCutTo127Characters) {
  const std::string text(200, 'A');
  CoreSetToast(text.c_str(), 120);
  EXPECT_EQ(std::string(CoreGetToast()), std::string(127, 'A'));
}

TEST_F(ToastTest, ExpiredToastIsEmptiedSoItStaysInactive) {
  CoreSetToast("SOME TOAST", 60);
  g_now_ms += 1000;
  EXPECT_STREQ(CoreGetToast(), "");
  // Even with the clock seen before the expiry again, the text is gone.
  g_now_ms -= 500;
  EXPECT_FALSE(CoreIsToastActive());
  EXPECT_STREQ(CoreGetToast(), "");
}

TEST_F(ToastTest, UpdateAfterExpiryEmptiesTheText) {
  CoreSetToast("X", 60);
  CoreUpdateToast();
  g_now_ms -= 10;
  EXPECT_TRUE(CoreIsToastActive()) << "an unexpired toast survives the update";
  // With the 10 ms taken off above, this lands exactly 1000 ms after the start, when 60 frames
  // end.
  g_now_ms += 1010;
  CoreUpdateToast();
  // Back at 500 ms the toast would count as active again had the update not emptied it; no getter
  // ran in between.
  g_now_ms -= 500;
  EXPECT_FALSE(CoreIsToastActive());
}

TEST_F(ToastTest, NewToastReplacesShownOneAndRestartsTimer) {
  CoreSetToast("FIRST", 60);
  g_now_ms += 900;
  CoreSetToast("SECOND", 60);
  // 1800 ms after FIRST but only 900 after SECOND, so the old 1000 ms limit would already have
  // passed.
  g_now_ms += 900;
  EXPECT_TRUE(CoreIsToastActive());
  EXPECT_STREQ(CoreGetToast(), "SECOND");
}

TEST_F(ToastTest, ToastIsLoggedAndNullIsIgnoredSilently) {
  CoreSetToast("JOGO REINICIADO", 90);
  CoreSetToast(nullptr, 90);
  EXPECT_STREQ(CoreGetToast(), "JOGO REINICIADO");
  // The whole file is compared, so a line logged for the null call would fail here.
  EXPECT_EQ(TestReadFile("quindral.log"), "[INFO] [TOAST] JOGO REINICIADO\n");
}


TEST(ToastClock, RealMonotonicClockKeepsAFreshToastActive) {
  CoreLogResetForTest();  // no test clock
  FILE* null_stream = fopen("/dev/null", "w");
  CoreLogSetEchoStreamForTest(null_stream);
  // Ten seconds leave ample room for a slow machine before the checks.
  CoreSetToast("TEN SECONDS", 600);
  EXPECT_TRUE(CoreIsToastActive());
  EXPECT_STREQ(CoreGetToast(), "TEN SECONDS");
  CoreLogResetForTest();
  fclose(null_stream);
}

}  // namespace
