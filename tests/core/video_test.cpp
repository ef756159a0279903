// Video frame exchange: pixel-format conversion, size limits, the triple
// buffer between one producer and one consumer, the netplay hash and the
// display-sync rate choice.
#include <gtest/gtest.h>
#include <libretro.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "tests/core/core_host_fixture.h"

namespace {

// Publishes one frame of w x h 32-bit pixels, all equal to value.
void PublishSolid32(uint32_t value, unsigned w, unsigned h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, value);
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), w, h, w * 4);
}

struct ConvertCase {
  int format;
  uint32_t in;  // one pixel, 16 or 32 bits
  uint32_t expected;
};

TEST(CoreVideo, ConvertsEachPixelFormat) {
  const ConvertCase cases[] = {
      {RETRO_PIXEL_FORMAT_RGB565, 0xFFFF, 0x00FFFFFF},
      {RETRO_PIXEL_FORMAT_RGB565, 0x0821, 0x00080408},  // red 1, green 1, blue 1
      {RETRO_PIXEL_FORMAT_RGB565, 0xF800, 0x00FF0000},
      {RETRO_PIXEL_FORMAT_RGB565, 0x07E0, 0x0000FF00},
      {RETRO_PIXEL_FORMAT_RGB565, 0x001F, 0x000000FF},
      {RETRO_PIXEL_FORMAT_RGB565, 0x8410, 0x00838183},  // 16, 32, 16
      {RETRO_PIXEL_FORMAT_0RGB1555, 0x8000, 0x00000000},  // bit 15 ignored
      {RETRO_PIXEL_FORMAT_0RGB1555, 0x7FFF, 0x00FFFFFF},
      {RETRO_PIXEL_FORMAT_0RGB1555, 0x0421, 0x00080808},
      {RETRO_PIXEL_FORMAT_0RGB1555, 0x7C00, 0x00FF0000},
      {RETRO_PIXEL_FORMAT_0RGB1555, 0x03E0, 0x0000FF00},
      {RETRO_PIXEL_FORMAT_XRGB8888, 0x00123456, 0x00123456},
      {RETRO_PIXEL_FORMAT_XRGB8888, 0xFFABCDEF, 0xFFABCDEF},  // copied unchanged
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " pixel 0x" << std::hex << c.in);
    core_pixel_format.store(c.format);
    // 256 x 224 frame with a wider pitch than needed: the padding must not leak.
    const unsigned w = 256, h = 224;
    const size_t bpp = c.format == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
    const size_t pitch = w * bpp + 64;
    std::vector<uint8_t> data(pitch * h, 0xEE);
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        uint8_t* p = data.data() + y * pitch + x * bpp;
        if (bpp == 2) {
          uint16_t v = static_cast<uint16_t>(c.in);
          memcpy(p, &v, 2);
        } else {
          memcpy(p, &c.in, 4);
        }
      }
    }
    CB_VideoRefresh(data.data(), w, h, pitch);
    int fw = 0, fh = 0;
    const uint32_t* f = AcquireFrame(&fw, &fh);
    ASSERT_EQ(fw, 256);
    ASSERT_EQ(fh, 224);
    EXPECT_EQ(f[0], c.expected);
    EXPECT_EQ(f[w * h - 1], c.expected);
    EXPECT_EQ(f[100 * w + 255], c.expected);
  }
}

TEST(CoreVideo, CoreLoadResetsPixelFormatToLibretroDefault) {
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CoreVideoOnCoreLoad();
  EXPECT_EQ(core_pixel_format.load(), RETRO_PIXEL_FORMAT_0RGB1555);
  // A 16-bit frame of the next core is read as 16 bits, not past its buffer.
  std::vector<uint16_t> px(4 * 2, 0x7C00);
  CB_VideoRefresh(px.data(), 4, 2, 8);
  int w = 0, h = 0;
  const uint32_t* f = AcquireFrame(&w, &h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(f[7], 0x00FF0000u);
}

TEST(CoreVideo, LargeFrameIsCutToTopLeft1280x1024) {
  const unsigned w = 1920, h = 1080;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) px[y * w + x] = (y << 12) | x;
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), w, h, w * 4);
  EXPECT_EQ(core_fb_width.load(), 1280);
  EXPECT_EQ(core_fb_height.load(), 1024);
  int fw = 0, fh = 0;
  const uint32_t* f = AcquireFrame(&fw, &fh);
  ASSERT_EQ(fw, 1280);
  ASSERT_EQ(fh, 1024);
  // Rows are packed at the new width.
  EXPECT_EQ(f[0], 0u);
  EXPECT_EQ(f[1279], 1279u);
  EXPECT_EQ(f[1280], 1u << 12);
  EXPECT_EQ(f[1023 * 1280 + 1279], (1023u << 12) | 1279u);
}

TEST(CoreVideo, DuplicateAndEmptyFramesPublishNothing) {
  CoreVideoOnGameLoad();
  PublishSolid32(0x111111, 8, 8);
  int64_t count = CoreGetVideoFrameCount();
  EXPECT_EQ(count, 1);
  CB_VideoRefresh(nullptr, 8, 8, 32);  // duplicate
  uint32_t dummy[64] = {};
  CB_VideoRefresh(dummy, 0, 8, 32);
  CB_VideoRefresh(dummy, 8, 0, 32);
  CB_VideoRefresh(RETRO_HW_FRAME_BUFFER_VALID, 8, 8, 0);  // no context: read-back fails
  EXPECT_EQ(CoreGetVideoFrameCount(), count);
  const uint32_t* f = AcquireFrame(nullptr, nullptr);
  EXPECT_EQ(f[0], 0x111111u);
}

TEST(CoreVideo, AcquireReturnsNewestThenSameBufferAgain) {
  PublishSolid32(0x000001, 16, 16);
  PublishSolid32(0x000002, 16, 16);
  int w = 0, h = 0;
  const uint32_t* a = AcquireFrame(&w, &h);
  EXPECT_EQ(a[0], 0x000002u);
  const uint32_t* b = AcquireFrame(&w, &h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b[0], 0x000002u);
  EXPECT_EQ(CoreAcquireRawFrame(nullptr, nullptr), b);
}

TEST(CoreVideo, ClearBuffersShowsBlackAndDropsPendingFrame) {
  PublishSolid32(0x00FF00, 64, 32);
  CoreVideoClearBuffers();
  int w = 0, h = 0;
  const uint32_t* f = AcquireFrame(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(f[0], 0u);
  EXPECT_EQ(f[320 * 240 - 1], 0u);
}

// One producer publishing numbered frames, one consumer taking them: every
// frame the consumer sees is whole (all pixels the same number) and the
// numbers never go down.
TEST(CoreVideo, TripleBufferNeverTornNeverBackwards) {
  const unsigned w = 64, h = 16;
  // Start from black: an earlier test's picture is neither whole nor newer.
  CoreVideoClearBuffers();
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  uint32_t last = 0;
  uint64_t torn = 0, backwards = 0;
  // Takes the newest frame; its number.
  auto take = [&] {
    const uint32_t* f = AcquireFrame(nullptr, nullptr);
    const uint32_t seq = f[0];
    for (unsigned i = 1; i < w * h; ++i) {
      if (f[i] != seq) {
        ++torn;
        break;
      }
    }
    if (seq < last) ++backwards;
    last = seq;
    return seq;
  };
  auto publish = [&](std::vector<uint32_t>& px, uint32_t seq) {
    std::fill(px.begin(), px.end(), seq);
    CB_VideoRefresh(px.data(), w, h, w * 4);
  };

  // Free running: however the two threads interleave (the producer may well
  // publish every frame before the consumer takes one), what is taken is a
  // whole frame, never older than one taken before, and the newest is there
  // to be taken at the end.
  const uint32_t frames = 40000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<uint32_t> px(w * h);
    for (uint32_t seq = 1; seq <= frames; ++seq) publish(px, seq);
    done.store(true);
  });
  while (!done.load()) take();
  producer.join();
  take();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_EQ(last, frames);

  // Hand over hand: the producer publishes the next frame only once the
  // consumer took the previous one, so every frame must arrive, whole and in
  // order, through all three buffers many times over.
  const uint32_t first = frames + 1, handed = 3000;
  std::atomic<uint32_t> taken{frames};
  std::atomic<bool> gave_up{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto wait_for = [&](const std::function<bool()>& done_now) {
    while (!done_now()) {
      if (gave_up.load() || std::chrono::steady_clock::now() > deadline) {
        gave_up.store(true);
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  };
  std::thread hand([&] {
    std::vector<uint32_t> px(w * h);
    for (uint32_t seq = first; seq < first + handed; ++seq) {
      publish(px, seq);
      if (!wait_for([&] { return taken.load() == seq; })) return;
    }
  });
  uint32_t in_order = 0;
  for (uint32_t want = first; want < first + handed; ++want) {
    uint32_t seq = 0;
    if (!wait_for([&] { return (seq = take()) != want - 1; })) break;
    if (seq == want) ++in_order;
    taken.store(seq);
  }
  hand.join();
  EXPECT_FALSE(gave_up.load()) << "a published frame never reached the consumer";
  EXPECT_EQ(in_order, handed) << "frames were lost or repeated";
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(backwards, 0u);
}

TEST(CoreVideo, NetplayHashIsFnv1aOfDeliveredRows) {
  // 2 x 2 RGB565 frame with a pitch of 6 bytes: only 4 bytes of each row count.
  const uint8_t data[12] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
  core_pixel_format.store(RETRO_PIXEL_FORMAT_RGB565);
  g_net_video_hash_on.store(true);
  CB_VideoRefresh(data, 2, 2, 6);
  uint32_t hsh = 0x811C9DC5u;
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) {
    hsh ^= b;
    hsh *= 16777619u;
  }
  EXPECT_EQ(g_net_video_hash.load(), hsh);

  // A 16-bit frame whose pitch is wide enough for 32-bit pixels still hashes
  // only its own 2 bytes per pixel (never past the last row's pixels).
  std::vector<uint8_t> wide(3 * 16 + 4, 0);
  wide[3 * 16 + 0] = 9;
  wide[3 * 16 + 1] = 8;
  wide[3 * 16 + 2] = 7;
  wide[3 * 16 + 3] = 6;
  CB_VideoRefresh(wide.data(), 2, 4, 16);
  uint32_t h2 = 0x811C9DC5u;
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) {
      h2 ^= wide[row * 16 + i];
      h2 *= 16777619u;
    }
  EXPECT_EQ(g_net_video_hash.load(), h2);
  g_net_video_hash_on.store(false);
}

struct SyncCase {
  bool on;
  double display;
  double native;
  double expected_target;
};

TEST(CoreVideo, DisplaySyncChoosesTargetRate) {
  const SyncCase cases[] = {
      {true, 60.0, 60.0988, 60.0},     // within 6 %: locked to the display
      {true, 60.0, 30.0, 30.0},        // a divisor of the display
      {true, 60.0, 50.0, 50.0},        // 20 % off: own rate
      {true, 144.0, 60.0, 60.0},       // 72 is 20 % off
      {true, 59.94, 60.0, 59.94},
      {false, 59.94, 60.0, 60.0},      // sync off
      {true, 120.0, 59.94, 60.0},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "display " << c.display << " native " << c.native << " on " << c.on);
    core_native_fps.store(c.native);
    core_native_sample_rate.store(32000.0);
    g_av_info_dirty.store(0);
    CoreSetDisplaySync(c.on, c.display);
    EXPECT_NEAR(core_target_fps.load(), c.expected_target, 1e-9);
    EXPECT_NEAR(g_core_sample_rate.load(), c.expected_target / c.native * 32000.0, 1e-6);
    EXPECT_EQ(g_av_info_dirty.load(), 1);
    EXPECT_EQ(CoreDisplaySyncActive(), c.on && std::fabs(c.expected_target - c.native) > 0.0001);
  }
}

// A stop leaves nothing of the game on screen: the frame the main thread holds
// and the one published but not yet taken both turn black, at the last size.
using CoreVideoStop = CoreHostTest;

TEST_F(CoreVideoStop, StopBlanksEveryBufferAndKeepsLastSize) {
  setenv("QTC_WIDTH", "256", 1);
  setenv("QTC_HEIGHT", "224", 1);
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_TRUE(WaitUntil([] { return CoreGetVideoFrameCount() > 3; }, 30000));
  int w = 0, h = 0;
  const uint32_t* f = AcquireFrame(&w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  EXPECT_NE(f[100 * 256 + 100], 0u) << "the test core draws a coloured background";
  int64_t taken = CoreGetVideoFrameCount();
  ASSERT_TRUE(WaitUntil([taken] { return CoreGetVideoFrameCount() > taken + 2; }, 30000));

  CoreShutdown(false);
  f = AcquireFrame(&w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  size_t lit = 0;
  for (int i = 0; i < 256 * 224; ++i) lit += f[i] != 0;
  EXPECT_EQ(lit, 0u) << "pixels of the stopped game still shown";
  // Nothing was left pending either: acquiring again gives the same black frame.
  EXPECT_EQ(AcquireFrame(nullptr, nullptr), f);
}

TEST(CoreVideo, DisplayRateOutsideRangeIsIgnoredButModeApplies) {
  core_native_fps.store(60.0);
  CoreSetDisplaySync(false, 75.0);
  EXPECT_EQ(CoreGetDisplayFps(), 75.0);
  CoreSetDisplaySync(true, 10.0);
  EXPECT_EQ(CoreGetDisplayFps(), 75.0);
  EXPECT_EQ(g_sync_to_display.load(), 1);
  CoreSetDisplaySync(true, 400.0);
  EXPECT_EQ(CoreGetDisplayFps(), 75.0);
}

}  // namespace
