// Screenshots: the BMP bytes (headers, bottom-up rows, padding), the refusal
// without a game, and failed writes that leave no file behind and say so.
#include <gtest/gtest.h>
#include <libretro.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "tests/support/full_disk.h"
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
    quiet_ = fopen("/dev/null", "w");
    CoreLogResetForTest();  // a fresh "quindral.log" in this test's folder
    CoreLogSetEchoStreamForTest(quiet_);
    // A toast read after the checks of a file stays until replaced: on the
    // real clock it goes after a couple of seconds, which a loaded machine
    // may let pass first.
    CoreToastSetClockForTest([] { return (int64_t)1000000; });
    CoreSetToast("", 0);
  }
  void TearDown() override {
    is_core_loaded.store(false);
    is_game_loaded.store(false);
    CoreLogResetForTest();
    if (quiet_) fclose(quiet_);
  }
  static int CountInLog(const std::string& text) {
    const std::string log = TestReadFile("quindral.log");
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  FILE* quiet_ = nullptr;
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

// A full disk: the picture cannot be written, nothing half-written stays,
// the screenshots already there are untouched, every failure is logged and
// the toast shows at most once a minute.
TEST_F(ScreenshotTest, FullDiskLeavesNoFileAndSaysSoOnceAMinute) {
  TestFullDisk disk("screenshots");
  QUINDRAL_REQUIRE_FULL_DISK(disk);
  ASSERT_TRUE(TestWriteFile("screenshots/earlier.bmp", "an earlier screenshot"));
  ASSERT_TRUE(disk.Fill());
  static std::atomic<int64_t> now_ms{5000000};
  CoreToastSetClockForTest([] { return now_ms.load(); });
  std::vector<uint32_t> px(320 * 240, 0x123456);
  core_pixel_format.store(RETRO_PIXEL_FORMAT_XRGB8888);
  CB_VideoRefresh(px.data(), 320, 240, 1280);
  const char* toast = "ERRO DE DISCO AO SALVAR CAPTURA";

  EXPECT_FALSE(CoreTakeScreenshot());
  EXPECT_STREQ(CoreGetToast(), toast);
  now_ms.fetch_add(240 * 1000 / 60 - 1);
  EXPECT_STREQ(CoreGetToast(), toast) << "shown for 240 frames";
  now_ms.fetch_add(1);
  EXPECT_STREQ(CoreGetToast(), "");
  EXPECT_EQ(CountInLog("[WARN] [CAPTURA] falha ao gravar screenshots/Jogo Teste_"), 1);
  EXPECT_EQ(CountInLog(".bmp: write: No space left on device"), 1) << TestReadFile("quindral.log");

  CB_VideoRefresh(px.data(), 320, 240, 1280);
  EXPECT_FALSE(CoreTakeScreenshot());
  EXPECT_STREQ(CoreGetToast(), "") << "the toast came back within a minute";
  EXPECT_EQ(CountInLog("[WARN] [CAPTURA] falha ao gravar "), 2) << "every failure is logged";

  now_ms.fetch_add(60000);
  CB_VideoRefresh(px.data(), 320, 240, 1280);
  EXPECT_FALSE(CoreTakeScreenshot());
  EXPECT_STREQ(CoreGetToast(), toast) << "a minute later the toast shows again";

  std::vector<std::string> left;
  for (const fs::path& p : Shots()) left.push_back(p.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".filler", "earlier.bmp"})) << "a partial picture stayed";
  EXPECT_EQ(TestReadFile("screenshots/earlier.bmp"), "an earlier screenshot");
}

}  // namespace
