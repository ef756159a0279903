// Disc images unpacked with the external tools: GNU tar reads an ISO 9660
// image as an empty archive and succeeds, so the unpacking goes on to 7z, and
// an image holding a link is refused like any other archive with one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/archive_helper.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

bool MakeIso(const std::string& folder, const std::string& iso) {
  return TestRunCommand("xorriso -as mkisofs -quiet -R -o '" + iso + "' '" + folder + "'", nullptr) == 0;
}

TEST(ArchiveDiscImage, IsoIsUnpackedAndIsoWithALinkIsRefused) {
  if (TestRunCommand("command -v xorriso && command -v 7z", nullptr) != 0) GTEST_SKIP() << "xorriso or 7z missing";
  ASSERT_TRUE(TestWriteFile("disc/DATA/FILE.BIN", "payload"));
  ASSERT_TRUE(MakeIso("disc", "plain.iso"));
  ASSERT_TRUE(ArchiveExtractAll("plain.iso", "out"));
  EXPECT_EQ(TestReadFile("out/DATA/FILE.BIN"), "payload");

  ASSERT_TRUE(TestWriteFile("outside.txt", "keep"));
  fs::create_symlink(fs::absolute("outside.txt"), "disc/DATA/LINK");
  ASSERT_TRUE(MakeIso("disc", "linked.iso"));
  EXPECT_FALSE(ArchiveExtractAll("linked.iso", "out2"));
  EXPECT_FALSE(fs::exists("out2/DATA/LINK"));
  EXPECT_EQ(TestReadFile("outside.txt"), "keep");

  // Not an image at all: nothing to unpack.
  ASSERT_TRUE(TestWriteFile("zeros.iso", std::string(4096, '\0')));
  EXPECT_FALSE(ArchiveExtractAll("zeros.iso", "out3"));
}

}  // namespace
