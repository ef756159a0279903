// CHD images made with chdman from bin/cue discs the test writes: the
// achievements library's hash of the CHD through the installed reader equals
// its own hash of the same disc as bin/cue, and both equal the hash of what
// the disc's boot header names. That proves the track, pregap and sector
// arithmetic; broken CHD files give an error, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <rc_hash.h>

#include "content/chd_reader.h"
#include "content/content_private.h"
#include "support/cd_images.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct DiscFile {
  std::string name;
  std::string bytes;
};

struct Disc {
  std::vector<DiscFile> files;
  std::string cue;
  uint32_t console;
  std::string expected;  // md5 of what the library hashes
};

class ChdDiscs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v chdman", nullptr) != 0) GTEST_SKIP() << "chdman (mame-tools) not installed";
    ChdReaderInstall();
    dir_ = TestWorkDir() + "/discs/";
    fs::create_directories(dir_);
  }

  // Writes the disc as bin/cue and as CHD; returns the CHD path.
  std::string Make(const std::string& name, const Disc& disc) {
    for (const DiscFile& f : disc.files) EXPECT_TRUE(TestWriteFile(dir_ + f.name, f.bytes));
    EXPECT_TRUE(TestWriteFile(dir_ + name + ".cue", disc.cue));
    std::string out;
    EXPECT_EQ(TestRunCommand("chdman createcd -c cdzl -i '" + dir_ + name + ".cue' -o '" + dir_ + name + ".chd'", &out),
              0)
        << out;
    return dir_ + name + ".chd";
  }

  static std::string Hash(uint32_t console, const std::string& path) {
    char hash[33] = "";
    if (!rc_hash_generate_from_file(hash, console, path.c_str())) return "(failed)";
    return hash;
  }

  std::string dir_;
};

std::string PceHashed, PcfxHashed;

// Single-track data disc.
Disc SingleTrack() {
  Disc d;
  d.console = RC_CONSOLE_PC_ENGINE_CD;
  d.files = {{"single.bin", CdPceDataTrack(0, 300, 20, 7, &d.expected)}};
  d.expected = CdMd5Hex(d.expected);
  d.cue = "FILE \"single.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  return d;
}

// Audio, data, audio; one file per track, the pregaps given by PREGAP lines
// (not stored in the files).
Disc PregapLines(bool pcfx) {
  Disc d;
  std::string hashed;
  d.files.push_back({"p1.bin", CdAudioSectors(30, 1)});
  if (pcfx) {
    d.console = RC_CONSOLE_PCFX;
    d.files.push_back({"p2.bin", CdPlainDataTrack(180, 20, 50)});
    d.files.push_back({"p3.bin", CdPcfxDataTrack(350, 60, 40, 9, &hashed)});
    d.cue = "FILE \"p1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"p2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
            "FILE \"p3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n";
  } else {
    d.console = RC_CONSOLE_PC_ENGINE_CD;
    d.files.push_back({"p2.bin", CdPceDataTrack(180, 40, 30, 3, &hashed)});
    d.files.push_back({"p3.bin", CdAudioSectors(20, 2)});
    d.cue = "FILE \"p1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"p2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
            "FILE \"p3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n";
  }
  d.expected = CdMd5Hex(hashed);
  return d;
}

// One file; the data tracks' pregaps are in the file between INDEX 00 and
// INDEX 01 (with data of their own, so reading them by mistake shows).
Disc Index00(bool pcfx) {
  Disc d;
  std::string hashed;
  std::string bin = CdAudioSectors(30, 4) + CdPlainDataTrack(30, 150, 900);
  std::string cue = "FILE \"i.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 MODE1/2352\n    INDEX 00 00:00:30\n    INDEX 01 00:02:30\n";
  if (pcfx) {
    d.console = RC_CONSOLE_PCFX;
    bin += CdPlainDataTrack(180, 20, 60) + CdPlainDataTrack(200, 75, 1200) + CdPcfxDataTrack(275, 200, 30, 11, &hashed);
    // Track 3 starts at 200, its data at 275 (00:03:50).
    cue += "  TRACK 03 MODE1/2352\n    INDEX 00 00:02:50\n    INDEX 01 00:03:50\n";
  } else {
    d.console = RC_CONSOLE_PC_ENGINE_CD;
    bin += CdPceDataTrack(180, 40, 25, 5, &hashed) + CdAudioSectors(22, 6);
    cue += "  TRACK 03 AUDIO\n    INDEX 00 00:02:70\n    INDEX 01 00:02:72\n";
  }
  d.files = {{"i.bin", bin}};
  d.cue = cue;
  d.expected = CdMd5Hex(hashed);
  return d;
}

TEST_F(ChdDiscs, HashThroughTheReaderEqualsTheBinCueHash) {
  struct Case {
    const char* name;
    Disc disc;
  };
  const Case cases[] = {
      {"single", SingleTrack()},        {"pregap", PregapLines(false)}, {"pregapfx", PregapLines(true)},
      {"index00", Index00(false)},      {"index00fx", Index00(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chd = Make(c.name, c.disc);
    EXPECT_EQ(Hash(c.disc.console, dir_ + c.name + ".cue"), c.disc.expected) << "bin/cue through the default reader";
    EXPECT_EQ(Hash(c.disc.console, chd), c.disc.expected) << "CHD through the installed reader";
    // The same file under an upper-case extension is still a CHD.
    fs::copy_file(chd, dir_ + c.name + "_UP.CHD");
    EXPECT_EQ(Hash(c.disc.console, dir_ + c.name + "_UP.CHD"), c.disc.expected);
  }
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [CHD] " + dir_ + "index00.chd: 3 faixas, usando faixa 2 (setor 2048 bytes, offset 16)"),
            std::string::npos)
      << TestReadFile("quindral.log");
}

// A PC Engine CD found by its ISO 9660 volume, which names sectors by their
// disc address: audio track 1, then data track 2 after a 3-second pregap. As
// commonly dumped (raw sectors that carry their address, the pregap kept in
// the track's file) the library's own bin/cue reader hashes BOOT.BIN. The
// same disc with the data track stored cooked and the pregap as a PREGAP line
// hashes the same through its CHD, whose track metadata keeps the pregap;
// through the sheet the library alone would number the track 225 sectors
// early (it counts the files only) and miss the volume.
TEST_F(ChdDiscs, ACookedDataTrackAfterAPregapLineHashesAsTheDiscAsCommonlyDumped) {
  const uint32_t audio = 300, pregap = 225;
  std::string hashed;
  const std::string raw = CdPceIsoDataTrack(audio + pregap, 60, false, &hashed);
  const std::string expected = CdMd5Hex(hashed);
  std::string gap;
  for (uint32_t i = 0; i < pregap; ++i) gap += CdMode1Sector(audio + i, std::string(2048, '\0'));
  Disc common;
  common.files = {{"common1.bin", CdAudioSectors(audio, 1)}, {"common2.bin", gap + raw}};
  common.cue = "FILE \"common1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"common2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:03:00\n";
  Disc cooked;
  cooked.files = {{"cooked1.bin", CdAudioSectors(audio, 1)},
                  {"cooked2.iso", CdPceIsoDataTrack(audio + pregap, 60, true, &hashed)}};
  cooked.cue = "FILE \"cooked1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"cooked2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    PREGAP 00:03:00\n    INDEX 01 00:00:00\n";
  const std::string common_chd = Make("common", common), cooked_chd = Make("cooked", cooked);
  EXPECT_EQ(Hash(RC_CONSOLE_PC_ENGINE_CD, dir_ + "common.cue"), expected) << "the disc as commonly dumped";
  EXPECT_EQ(Hash(RC_CONSOLE_PC_ENGINE_CD, common_chd), expected);
  EXPECT_EQ(Hash(RC_CONSOLE_PC_ENGINE_CD, cooked_chd), expected) << "the CHD keeps the pregap in its metadata";
  EXPECT_EQ(Hash(RC_CONSOLE_PC_ENGINE_CD, dir_ + "cooked.cue"), expected) << "the sheet's PREGAP line counts";
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [CHD] " + dir_ +
                                              "cooked.cue: faixa de dados sem enderecos de setor; 225 setores"),
            std::string::npos)
      << TestReadFile("quindral.log");
}

TEST(CueGaps, OnlyGapsTheFilesDoNotHoldBeforeACookedDataTrack) {
  const std::string pce =
      "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "FILE \"b.iso\" BINARY\n  track 02 MODE1/2048\n    pregap 00:03:00\n    INDEX 01 00:00:00\n"
      "FILE \"c.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n"
      "FILE \"d.iso\" BINARY\n  TRACK 04 MODE2/2336\n    INDEX 01 00:00:00\n";
  struct Case {
    std::string sheet;
    int track;
    uint32_t gap;
  };
  const Case cases[] = {
      {pce, kCueFirstDataTrack, 225},
      {pce, 2, 225},
      {pce, 1, 0},                    // audio
      {pce, 3, 0},
      {pce, 4, 225 + 150 + 10},       // every gap before it
      {pce, kCueLastTrack, 385},
      {pce, 5, 0},                    // no such track
      {"  TRACK 01 MODE1/2352\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n", 1, 0},  // raw: addressed
      {"  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n", kCueFirstDataTrack, 0},
      {"  TRACK 01 MODE1/2048\n    PREGAP 00:61:00\n", 1, 0},  // not a time
      {"  TRACK 01 MODE1/2048\n    PREGAP -1:00:00\n", 1, 0},
      {"  TRACK x MODE1/2048\n    PREGAP 00:02:00\n", 1, 0},
      {"PREGAP 00:02:00\n  TRACK 01 MODE1/2048\n", 1, 0},  // a gap before any track belongs to none
      {"", kCueFirstDataTrack, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CueUncountedGapBefore(c.sheet, c.track), c.gap) << c.track << "\n" << c.sheet;
}

// A Dreamcast GD-ROM as a .gdi: the high-density area starts at sector 45000
// (track 3 with IP.BIN and the ISO 9660 volume); the boot file lies in the
// last track, which the hash finds through the volume's absolute sector
// numbers, so every track's address must be the disc's own.
Disc GdRom() {
  Disc d;
  d.console = RC_CONSOLE_DREAMCAST;
  std::string ip(2048, ' ');
  memcpy(&ip[0], "SEGA SEGAKATANA ", 16);
  memcpy(&ip[96], "1ST_READ.BIN", 12);
  std::string pvd(2048, '\0');
  memcpy(&pvd[0], "\x01" "CD001", 6);
  pvd[128] = 0x00;  // logical block size 2048, little-endian
  pvd[129] = 0x08;
  const uint32_t root = 45020, boot = 46002, size = 5000;
  auto le = [](std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
  };
  le(pvd, 156 + 2, root, 3);
  le(pvd, 156 + 10, 2048, 4);
  std::string dir(2048, '\0');
  dir[0] = 48;
  le(dir, 2, boot, 3);
  le(dir, 10, size, 4);
  dir[32] = 14;
  memcpy(&dir[33], "1ST_READ.BIN;1", 14);
  const std::string program = CdPayload(77, size);
  std::string t3;
  for (uint32_t i = 0; i < 400; ++i) {
    const std::string user = i == 0 ? ip : i == 16 ? pvd : i == 20 ? dir : CdPayload(300 + i, 2048);
    t3 += CdMode1Sector(45000 + i, user);
  }
  std::string t5;
  for (uint32_t i = 0; i < 400; ++i) {
    const size_t at = i >= 2 ? (size_t)(i - 2) * 2048 : size;
    t5 += CdMode1Sector(46000 + i, at < size ? program.substr(at, 2048) : CdPayload(500 + i, 2048));
  }
  d.files = {{"gd1.bin", CdPlainDataTrack(0, 300, 20)}, {"gd2.raw", CdAudioSectors(300, 21)}, {"gd3.bin", t3},
             {"gd4.raw", CdAudioSectors(300, 22)}, {"gd5.bin", t5}};
  d.cue = "5\n1 0 4 2352 gd1.bin 0\n2 450 0 2352 gd2.raw 0\n3 45000 4 2352 gd3.bin 0\n"
          "4 45550 0 2352 gd4.raw 0\n5 46000 4 2352 gd5.bin 0\n";
  d.expected = CdMd5Hex(ip.substr(0, 256) + program);
  return d;
}

TEST_F(ChdDiscs, GdRomHashesLikeItsGdiWithTheBootFileInTheLastTrack) {
  const Disc disc = GdRom();
  for (const DiscFile& f : disc.files) ASSERT_TRUE(TestWriteFile(dir_ + f.name, f.bytes));
  ASSERT_TRUE(TestWriteFile(dir_ + "gd.gdi", disc.cue));
  std::string out;
  ASSERT_EQ(TestRunCommand("chdman createcd -c cdzl -i '" + dir_ + "gd.gdi' -o '" + dir_ + "gd.chd'", &out), 0) << out;
  EXPECT_EQ(Hash(disc.console, dir_ + "gd.gdi"), disc.expected) << "gdi through the default reader";
  EXPECT_EQ(Hash(disc.console, dir_ + "gd.chd"), disc.expected) << "CHD through the installed reader";
}

TEST_F(ChdDiscs, SecondSessionIsNotOfferedAndBrokenFilesFailCleanly) {
  const std::string chd = Make("pregap", PregapLines(false));
  // A CHD records no sessions: the Jaguar CD hash (first track of the second
  // session) fails as it does for a single-session cue sheet.
  EXPECT_EQ(Hash(RC_CONSOLE_ATARI_JAGUAR_CD, chd), "(failed)");
  EXPECT_EQ(Hash(RC_CONSOLE_ATARI_JAGUAR_CD, dir_ + "pregap.cue"), "(failed)");

  const std::string good = TestReadFile(chd);
  ASSERT_GT(good.size(), 4096u);
  struct Broken {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  for (size_t i = 200; i < flipped.size(); i += 97) flipped[i] = (char)~flipped[i];
  const Broken broken[] = {
      {"half.chd", good.substr(0, good.size() / 2)},
      {"header.chd", good.substr(0, 124)},
      {"empty.chd", ""},
      {"garbage.chd", CdPayload(99, 50000)},
      {"flipped.chd", flipped},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    TestWriteFile(dir_ + b.name, b.bytes);
    const std::string h = Hash(RC_CONSOLE_PC_ENGINE_CD, dir_ + b.name);
    EXPECT_NE(h, PregapLines(false).expected);
  }
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [CHD] nao consegui abrir: " + dir_ + "garbage.chd"),
            std::string::npos)
      << TestReadFile("quindral.log");
}

}  // namespace
