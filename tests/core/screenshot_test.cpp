// Screenshots: the BMP bytes (headers, bottom-up rows, padding), the refusal
// without a game, and a failed write that must leave no file and no toast.
#include <gtest/gtest.h>
#include <libretro.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

uint32_t U32(const std::string& s, size_t at) {
  return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
         (uint32_t)(uint8_t)s[at + 3] << 24;
}
uint32_t U16(const std::string& s, size_t at) { return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8; }

class ScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    {
      CoreLockGuard lock(CoreNameLock());
      loaded_game_stem = "Jogo Teste";
    }
    is_core_loaded.store(true);
    is_game_loaded.store(true);
    CoreSetToast("", 0);
  }
  void TearDown() override {
    is_core_loaded.store(false);
    is_game_loaded.store(false);
  }
  static std::vector<fs::path> Shots() {
    std::vector<fs::path> v;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("screenshots", ec)) v.push_back(e.path());
    return v;
  }
};

TEST_F(ScreenshotTest, WritesBottomUp24BitBmpWithRowPadding) {
  // 257 x 3: 771 bytes of pixels plus 1 padding byte per row.
  const int w = 257, h = 3;
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = 0xAA000000u | (uint32_t)(y + 1) << 16 | (uint32_t)(x & 0xFF) << 8 | 0x7F;
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), w, h, w * 4);

  ASSERT_TRUE(CoreTakeScreenshot());
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  std::string name = shots[0].filename().string();
  // "Jogo Teste_YYYYMMDD_HHMMSS.bmp"
  ASSERT_EQ(name.size(), std::string("Jogo Teste_20240131_235959.bmp").size()) << name;
  EXPECT_EQ(name.rfind("Jogo Teste_", 0), 0u);
  EXPECT_EQ(name[19], '_');

  std::string b = TestReadFile(shots[0].string());
  const uint32_t row = 772;
  ASSERT_EQ(b.size(), 54 + 3 * row);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(U32(b, 2), 54 + 3 * row);
  EXPECT_EQ(U32(b, 6), 0u);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 257u);
  EXPECT_EQ(U32(b, 22), 3u);
  EXPECT_EQ(U16(b, 26), 1u);
  EXPECT_EQ(U16(b, 28), 24u);
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32(b, at), 0u) << at;
  // First stored row is the frame's bottom row (y = 2, red 3), blue first.
  EXPECT_EQ((uint8_t)b[54], 0x7F);
  EXPECT_EQ((uint8_t)b[55], 0x00);
  EXPECT_EQ((uint8_t)b[56], 0x03);
  EXPECT_EQ((uint8_t)b[54 + 3 * 5 + 1], 0x05);  // green of x = 5
  EXPECT_EQ((uint8_t)b[54 + 771], 0x00);        // padding
  EXPECT_EQ((uint8_t)b[54 + 2 * row + 2], 0x01);  // top row last
  EXPECT_EQ(std::string(CoreGetToast()), "CAPTURA DE TELA SALVA");
}

TEST_F(ScreenshotTest, FileSizeFor320x240Frame) {
  std::vector<uint16_t> px(320 * 240, 0xFFFF);
  core_pixel_format.store(RETRO_PIXEL_FORMAT_RGB565);
  CB_VideoRefresh(px.data(), 320, 240, 640);
  ASSERT_TRUE(CoreTakeScreenshot());
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(fs::file_size(shots[0]), 54u + 240u * 960u);
}

TEST_F(ScreenshotTest, RefusedWithoutRunningGame) {
  is_game_loaded.store(false);
  EXPECT_FALSE(CoreTakeScreenshot());
  EXPECT_TRUE(Shots().empty());
  EXPECT_STREQ(CoreGetToast(), "");
}

TEST_F(ScreenshotTest, FailedWriteRemovesFileAndShowsNoToast) {
  std::vector<uint32_t> px(320 * 240, 0x123456);
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), 320, 240, 1280);
  // Every name the next few seconds can produce points at a full device.
  fs::create_directories("screenshots");
  time_t now = time(nullptr);
  std::vector<std::string> links;
  for (int d = 0; d < 5; ++d) {
    time_t t = now + d;
    struct tm local;
    localtime_r(&t, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    std::string link = std::string("screenshots/Jogo Teste_") + stamp + ".bmp";
    fs::create_symlink("/dev/full", link);
    links.push_back(link);
  }
  EXPECT_FALSE(CoreTakeScreenshot());
  EXPECT_STREQ(CoreGetToast(), "");
  // The target that was written to is gone; the others are untouched.
  EXPECT_EQ(Shots().size(), links.size() - 1);
}

}  // namespace
