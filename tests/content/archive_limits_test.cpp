// Archives past the limits of their listing, generated here and listed by
// the real tools: more entries than allowed, a listing of too much text, a
// file bigger than the size cap, and one bigger than the free space of a
// small disk (a tmpfs the test mounts). Each is refused before anything is
// unpacked, with a log line naming the limit, nothing left under "cache/"
// and the program's memory barely moved; what fits is still unpacked. A zip
// whose listing lies about its size is stopped while unpacking, with the
// same log line and nothing left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "content/content_private.h"
#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/net_namespace.h"
#include "support/test_support.h"

QUINDRAL_TEST_PROGRAM_USES_PRIVATE_MOUNTS();

namespace fs = std::filesystem;

namespace {

// ---- Archives written byte by byte ---------------------------------------------------

void PutOctal(char* field, size_t width, unsigned long long value) {
  snprintf(field, width, "%0*llo", (int)width - 1, value);
}

// One ustar header block of an empty regular file (or of a GNU long-name
// record holding `size` bytes).
std::string TarHeader(const std::string& name, char type, unsigned long long size) {
  char h[512] = {};
  memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
  PutOctal(h + 100, 8, 0644);
  PutOctal(h + 108, 8, 0);
  PutOctal(h + 116, 8, 0);
  PutOctal(h + 124, 12, size);
  PutOctal(h + 136, 12, 0);
  h[156] = type;
  memcpy(h + 257, "ustar  ", 8);  // the GNU form, which knows long names
  memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(h + 148, 8, "%06o", sum);
  return std::string(h, sizeof h);
}

// A tar of empty files with these names (long ones through GNU records).
bool WriteTarOfEmptyFiles(const std::string& path, const std::vector<std::string>& names) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  for (const std::string& name : names) {
    std::string block;
    if (name.size() >= 100) {
      block += TarHeader("././@LongLink", 'L', name.size() + 1);
      std::string data = name + '\0';
      data.resize((data.size() + 511) / 512 * 512, '\0');
      block += data;
    }
    block += TarHeader(name, '0', 0);
    fwrite(block.data(), 1, block.size(), f);
  }
  const std::string end(1024, '\0');
  fwrite(end.data(), 1, end.size(), f);
  return fclose(f) == 0;
}

// ---- A zip whose listing lies ------------------------------------------------------
// Its local header and central directory declare `declared` bytes, while its
// deflate stream holds `holds` zeros: unzip writes what the stream holds. The
// stream uses deflate's fixed codes, written by hand: a literal zero, then
// copies of 258 bytes from one byte back (13 bits each), so 64 MiB pack into
// about 420 KB.

class BitWriter {
 public:
  void Bits(uint32_t value, int count) {  // plain fields go least significant bit first
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  std::string Finish() {
    if (used_) out_ += (char)cur_;
    return out_;
  }

 private:
  void Bit(uint32_t b) {
    cur_ |= b << used_;
    if (++used_ == 8) {
      out_ += (char)cur_;
      cur_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint32_t cur_ = 0;
  int used_ = 0;
};

std::string DeflateZeros(uint64_t size) {
  BitWriter w;
  w.Bits(1, 1);  // the last block
  w.Bits(1, 2);  // fixed codes
  uint64_t left = size;
  const auto zero = [&] { w.Code(0x30, 8); };  // literal 0
  if (left > 0) zero(), --left;
  for (; left >= 258; left -= 258) {
    w.Code(0xC5, 8);  // length 258 (code 285)
    w.Code(0, 5);     // distance 1
  }
  for (; left > 0; --left) zero();
  w.Code(0, 7);  // end of block
  return w.Finish();
}

uint32_t Crc32OfZeros(uint64_t size) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < size; ++i) crc = table[crc & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string* out, uint32_t v) {
  out->push_back((char)(v & 0xFF));
  out->push_back((char)((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool WriteLyingZip(const std::string& path, const std::string& name, uint32_t declared, uint64_t holds) {
  const std::string data = DeflateZeros(holds);
  const uint32_t crc = Crc32OfZeros(holds);
  const uint32_t dos_date = (44u << 9) | (1u << 5) | 1u;  // 2024-01-01
  std::string local;
  Put32(&local, 0x04034b50);
  Put16(&local, 20);  // version needed
  Put16(&local, 0);   // flags
  Put16(&local, 8);   // deflate
  Put16(&local, 0);   // time
  Put16(&local, dos_date);
  Put32(&local, crc);
  Put32(&local, (uint32_t)data.size());
  Put32(&local, declared);
  Put16(&local, (uint32_t)name.size());
  Put16(&local, 0);
  local += name;
  std::string central;
  Put32(&central, 0x02014b50);
  Put16(&central, 20);  // made by
  Put16(&central, 20);  // version needed
  Put16(&central, 0);
  Put16(&central, 8);
  Put16(&central, 0);
  Put16(&central, dos_date);
  Put32(&central, crc);
  Put32(&central, (uint32_t)data.size());
  Put32(&central, declared);
  Put16(&central, (uint32_t)name.size());
  Put16(&central, 0);  // extra
  Put16(&central, 0);  // comment
  Put16(&central, 0);  // disk
  Put16(&central, 0);  // internal attributes
  Put32(&central, 0);  // external attributes
  Put32(&central, 0);  // offset of the local header
  central += name;
  std::string end;
  Put32(&end, 0x06054b50);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, 1);
  Put16(&end, 1);
  Put32(&end, (uint32_t)central.size());
  Put32(&end, (uint32_t)(local.size() + data.size()));
  Put16(&end, 0);
  return TestWriteFile(path, local + data + central + end);
}

// ---- Memory --------------------------------------------------------------------------------

long StatusKiB(const char* key) {
  const std::string status = TestReadFile("/proc/self/status");
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen(key));
}

// Starts a new peak of the resident memory at the present size.
bool ResetPeakMemory() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

class ArchiveLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    quiet_ = fopen("/dev/null", "w");
    FreshLog();
    fs::create_directories("src");
  }
  // An empty "quindral.log" in the working folder, its echo silenced.
  void FreshLog() {
    CoreLogResetForTest();
    std::remove("quindral.log");
    CoreLogSetEchoStreamForTest(quiet_);
  }
  void TearDown() override {
    CoreLogResetForTest();
    if (quiet_) fclose(quiet_);
  }
  void Run(const std::string& command) {
    std::string out;
    ASSERT_EQ(TestRunCommand("cd src && " + command, &out), 0) << command << "\n" << out;
  }
  // Every entry under "cache", links not followed.
  static std::vector<std::string> CacheEntries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("cache", ec), end; it != end; it.increment(ec))
      out.push_back(it->path().string());
    return out;
  }
  FILE* quiet_ = nullptr;
};

// What the listings of each tool announce, in their real shapes and in
// shapes a hostile archive could give them.
TEST(ArchiveListingSizes, TableOfListings) {
  struct Case {
    const char* name;
    ArchiveSizeListing kind;
    uint64_t entries;  // from the name listing
    const char* text;
    bool readable;
    uint64_t bytes;
  } const cases[] = {
      {"7z", kSizesSevenZipTechnical, 2,
       "--\nPath = t.7z\nType = 7z\nPhysical Size = 209\nSize = 999\n----------\nPath = d\nSize = \n\n"
       "Path = d/a.nes\nSize = 6\n\nPath = b.nes\r\nSize = 18253611008\r\n",
       true, 18253611014ull},
      {"7z size not a number", kSizesSevenZipTechnical, 1, "Path = t.7z\n\nPath = a\nSize = lots\n", false, 0},
      {"7z sizes past 64 bits saturate", kSizesSevenZipTechnical, 2,
       "Path = t\nPath = a\nSize = 18446744073709551615\nPath = b\nSize = 99999999999999999999999\n", true,
       UINT64_MAX},
      {"zipinfo", kSizesZipInfo, 2,
       "Archive:  t.zip\nZip file size: 590 bytes, number of entries: 2\n"
       "-rw-r--r--  3.0 unx        6 tx        6 stor 26-Dec-16 17:25 a.nes\n"
       "-rw-r--r--  3.0 unx        3 tx        3 stor 26-Dec-16 17:25 9 files, 1 bytes uncompressed, x\n"
       "2 files, 3221225472 bytes uncompressed, 14 bytes compressed:  0.0%\n",
       true, 3221225472ull},
      {"zipinfo of one file", kSizesZipInfo, 1, "1 file, 5 bytes uncompressed, 7 bytes compressed:  -40.0%\n", true, 5},
      {"zipinfo without its closing line", kSizesZipInfo, 1, "-rw-r--r--  3.0 unx  6 tx  6 stor 26-Dec-16 17:25 a\n",
       false, 0},
      {"empty zip", kSizesZipInfo, 0, "Empty zipfile.\n", true, 0},
      {"tar", kSizesTar, 3,
       "-rw-r--r-- root/root         6 2026-12-16 17:25 a.nes\ndrwxr-xr-x root/root         0 2026-12-16 17:25 d/\n"
       "tar: Removing leading `/' from member names\ncrw-r--r-- root/root       1,3 2026-12-16 17:25 dev\n",
       true, 7},
      {"tar owner with a blank", kSizesTar, 1, "-rw-r--r-- evil user/root 6 2026-12-16 17:25 a.nes\n", false, 0},
      {"bsdtar", kSizesBsdtar, 2,
       "drwxr-xr-x  0 0      0           0 Dec 16 17:25 d/\n-rw-r--r--  0 0      0    17179869185 Dec 16 17:25 a\n",
       true, 17179869185ull},
      {"bsdtar column missing", kSizesBsdtar, 1, "-rw-r--r--  0 0\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveListingTotals totals;
    totals.entries = c.entries;
    ArchiveAddListingSizes(c.kind, c.text, &totals);
    EXPECT_EQ(totals.sizes_readable, c.readable);
    if (c.readable) EXPECT_EQ(totals.unpacked_bytes, c.bytes);
  }
  EXPECT_EQ(ArchiveCountNames("a\n\nb\r\nc"), 3u);
  EXPECT_EQ(ArchiveCountNames(""), 0u);
}

TEST_F(ArchiveLimits, ArchivesPastEachLimitAreRefusedBeforeAnythingIsUnpacked) {
  // 65,537 entries: one past the cap; the listing itself stays small.
  std::vector<std::string> many;
  for (int i = 0; i < 65537; ++i) many.push_back("e" + std::to_string(i) + ".nes");
  ASSERT_TRUE(WriteTarOfEmptyFiles("many.tar", many));
  // 4,300 names of 4,000 bytes: more than 16 MiB of listing, few entries.
  std::vector<std::string> longs;
  for (int i = 0; i < 4300; ++i) longs.push_back("d" + std::to_string(i) + "/" + std::string(3990, 'x') + ".nes");
  ASSERT_TRUE(WriteTarOfEmptyFiles("long.tar", longs));
  // 17 GiB of holes: past the size cap, a few kilobytes on the disk.
  Run("truncate -s 17G big.nes && tar -S -cf ../big.tar big.nes && rm big.nes");

  struct Case {
    const char* archive;
    const char* log;
  } const cases[] = {
      {"many.tar", "many.tar recusado antes de extrair: mais de 65536 entradas"},
      {"long.tar", "long.tar recusado antes de extrair: listagem com mais de 16 MiB de texto"},
      {"big.tar", "big.tar recusado antes de extrair: extraido ocuparia 18253611008 bytes, acima do limite de 16 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    FreshLog();
    const long start_kib = StatusKiB("VmRSS:");
    ASSERT_TRUE(ResetPeakMemory());
    std::string content = "unchanged", core = "unchanged";
    EXPECT_FALSE(ArchiveExtractRom(c.archive, content, core));
    const long peak_kib = StatusKiB("VmHWM:");
    EXPECT_EQ(content, "unchanged");
    EXPECT_EQ(CacheEntries(), std::vector<std::string>{}) << "something was unpacked";
    EXPECT_NE(TestReadFile("quindral.log").find(c.log), std::string::npos) << TestReadFile("quindral.log");
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer's shadow memory grows with every byte the program touches.)
    EXPECT_LT(peak_kib - start_kib, 64 * 1024) << "peak resident memory grew by " << (peak_kib - start_kib) << " KiB";
#endif
  }
}

TEST_F(ArchiveLimits, WhatDoesNotFitTheFreeSpaceIsRefusedAndWhatFitsIsUnpacked) {
  TestTmpfsMount disk("cache", 96ull << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs for the full-disk case: " << disk.error();
  // 48 MiB of zeros needs more than the 96 MiB disk less its 64 MiB reserve;
  // 16 MiB fits.
  Run("head -c 50331648 /dev/zero > big.nes && zip -q ../big.zip big.nes && rm big.nes");
  Run("head -c 16777216 /dev/zero > small.nes && zip -q ../small.zip small.nes && rm small.nes");

  std::string content, core;
  EXPECT_FALSE(ArchiveExtractRom("big.zip", content, core));
  EXPECT_EQ(CacheEntries(), std::vector<std::string>{}) << "something was unpacked";
  const std::string log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("big.zip recusado antes de extrair: extraido ocuparia 50331648 bytes e o disco de "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("livres (64 MiB ficam de reserva)"), std::string::npos) << log;

  ASSERT_TRUE(ArchiveExtractRom("small.zip", content, core));
  EXPECT_EQ(content, fs::absolute("cache/small/small.nes").string());
  EXPECT_EQ(fs::file_size(content), 16777216u);
}

// What an unpacking may write, as its watch judges it: the disk's reserve
// first, then the 16 GiB cap, then the declared total with its 1 MiB slack.
TEST(ArchiveUnpackLimits, TableOfWhatAToolHasWritten) {
  const uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  struct Case {
    const char* what;
    uint64_t declared, written;
    bool free_known;
    uint64_t free_bytes;
    const char* passed;  // a piece of the reason; "" while every limit holds
  } const cases[] = {
      {"within the slack", 1024, 1024 + MiB, true, GiB, ""},
      {"one byte past it", 1024, 1024 + MiB + 1, true, GiB,
       "extraido passou do limite de 1049600 bytes (1024 bytes declarados na listagem mais 1 MiB)"},
      {"nothing declared", 0, MiB + 1, true, GiB, "extraido passou do limite de 1048576 bytes"},
      {"the reserve left exactly", 1024, 10, true, 64 * MiB, ""},
      {"the reserve broken", 1024, 10, true, 64 * MiB - 1,
       "ficou com 67108863 bytes livres, abaixo da reserva de 64 MiB"},
      {"the reserve first", 1024, 2 * MiB, true, MiB, "abaixo da reserva de 64 MiB"},
      {"free space unknown", 1024, 10, false, 0, ""},
      {"near the cap", 16 * GiB - MiB, 16 * GiB, true, 100 * GiB, ""},
      {"past the cap", 16 * GiB - MiB, 16 * GiB + 1, true, 100 * GiB, "extraido passou do limite de 16 GiB"},
      {"declared past the cap", UINT64_MAX, 16 * GiB + 1, true, 100 * GiB, "extraido passou do limite de 16 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string passed = ArchiveUnpackLimitPassed("cache/g", c.declared, c.written, c.free_known, c.free_bytes);
    if (c.passed[0] == 0) EXPECT_EQ(passed, "");
    else EXPECT_NE(passed.find(c.passed), std::string::npos) << passed;
  }
}

// The end of a tool's error output that a log line carries.
TEST(ArchiveUnpackLimits, TableOfOutputTails) {
  const std::string long_line = std::string(1000, 'x') + "the end";
  struct Case {
    const char* what;
    std::string output;
    std::string tail;
  } const cases[] = {
      {"nothing", "", ""},
      {"the last three lines", "a\nb\nc\nd\n", "b | c | d"},
      {"blank lines and spaces", "  x  \r\n\n\t\n y\n\n", "x | y"},
      {"a progress line", "unpacking 10%\runpacking 20%\rERROR: no space\n", "ERROR: no space"},
      {"no final line feed", "first\nlast", "first | last"},
      {"one long line", long_line, "..." + long_line.substr(long_line.size() - 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArchiveOutputTail(c.output), c.tail);
  }
}

// A zip whose listing declares 1 KiB while its data holds 64 MiB: unzip
// writes what the data holds. It is stopped, its folder removed and the
// limit logged, on an ordinary disk (the declared total) and on a small one
// whose free space falls below the reserve first.
TEST_F(ArchiveLimits, AZipThatWritesMoreThanItsListingDeclaresIsStoppedAndLeavesNothing) {
  ASSERT_TRUE(WriteLyingZip("liar.zip", "game.nes", 1024, 64ull << 20));
  struct Case {
    const char* what;
    unsigned long long disk;  // a tmpfs of this size over "cache"; 0: the ordinary disk
    const char* log;
  } const cases[] = {
      {"ordinary disk", 0,
       "liar.zip recusado: extracao interrompida: extraido passou do limite de 1049600 bytes (1024 bytes declarados "
       "na listagem mais 1 MiB)"},
      // Room for the declared kilobyte and the reserve, not for the data.
      {"small disk", (64ull << 20) + (512ull << 10), "liar.zip recusado: extracao interrompida: o disco de "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshLog();
    std::unique_ptr<TestTmpfsMount> disk;
    if (c.disk) {
      disk = std::make_unique<TestTmpfsMount>("cache", c.disk);
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs for the full-disk case: " << disk->error();
    }
    std::string content = "unchanged", core = "unchanged";
    EXPECT_FALSE(ArchiveExtractRom("liar.zip", content, core));
    EXPECT_EQ(content, "unchanged");
    EXPECT_EQ(CacheEntries(), std::vector<std::string>{}) << "the unpacked data stayed";
    const std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    if (c.disk) EXPECT_NE(log.find("abaixo da reserva de 64 MiB"), std::string::npos) << log;
  }
}

}  // namespace
