// The game's sound as the echo reference, with the real core host and the
// test core: fed only while a voice link runs, and resampled to 16 kHz from
// whatever rate the core plays, so the canceller sees the game's tone at its
// true pitch.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "social/voice_chat.h"
#include "support/net_namespace.h"
#include "tests/core/core_host_fixture.h"

namespace {

class VoiceReferenceTest : public CoreHostTest {
 protected:
  void TearDown() override {
    VoiceChatStopP2P();
    VoiceChatUseTestMicrophoneForTest(false);
    CoreHostTest::TearDown();
  }
};

TEST_F(VoiceReferenceTest, GameSoundFeedsTheReferenceAtSixteenKilohertzFromAnyCoreRate) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  for (const char* rate : {"48000", "32000", "22050"}) {
    SCOPED_TRACE(rate);
    setenv("QTC_RATE", rate, 1);
    setenv("QTC_TONE", "500", 1);
    StartGame();
    // No link: the core host hands nothing over.
    const uint32_t idle = VoiceChatGetReferencePositionForTest();
    const int64_t f_idle = CoreGetVideoFrameCount();
    ASSERT_TRUE(WaitUntil([&] { return CoreGetVideoFrameCount() >= f_idle + 10; }, 10000));
    EXPECT_EQ(VoiceChatGetReferencePositionForTest(), idle);

    VoiceChatUseTestMicrophoneForTest(true);
    ASSERT_TRUE(VoiceChatStartP2P("127.0.0.1", TestFreeUdpPort()));
    int64_t f0 = CoreGetVideoFrameCount();
    ASSERT_TRUE(WaitUntil([&] { return CoreGetVideoFrameCount() >= f0 + 5; }, 10000));
    f0 = CoreGetVideoFrameCount();
    const uint32_t p0 = VoiceChatGetReferencePositionForTest();
    ASSERT_TRUE(WaitUntil([&] { return CoreGetVideoFrameCount() >= f0 + 120; }, 20000));
    const int64_t f1 = CoreGetVideoFrameCount();
    const uint32_t p1 = VoiceChatGetReferencePositionForTest();
    // 60 frames a second: 16000 / 60 reference samples per frame.
    EXPECT_NEAR(static_cast<double>(p1 - p0) / static_cast<double>(f1 - f0), 16000.0 / 60.0, 16000.0 / 60.0 * 0.04);

    int16_t newest[1600];
    VoiceChatCopyReferenceForTest(newest, 1600);
    int crossings = 0;
    for (size_t i = 1; i < 1600; ++i) crossings += (newest[i - 1] < 0) != (newest[i] < 0);
    EXPECT_NEAR(crossings, 100, 6) << "the game's 500 Hz tone, 0.1 s of it";
    VoiceChatStopP2P();
    CoreShutdown(false);
  }
}

}  // namespace
