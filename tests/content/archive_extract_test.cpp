// Real archives built by the tests with Debian's zip, 7z, tar and python
// unpacked by the real tools: the right inner file and core are chosen, cue
// sheets are repaired on the way, and malicious archives are refused without
// anything outside "cache" being touched, each refusal logged with its reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Every test plays in <workdir>/play, so the folder above the working folder
// is the test's own and can be compared before and after.
class RealArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TestWorkDir();
    play_ = root_ + "/play";
    fs::create_directories(play_ + "/src");
    ASSERT_EQ(chdir(play_.c_str()), 0);
  }
  void TearDown() override {
    if (chdir(root_.c_str()) != 0) { /* the test main leaves it anyway */ }
  }
  // Files of the game's source folder, each holding its own name.
  void Files(const std::vector<std::string>& names) {
    fs::remove_all(play_ + "/src");
    for (const std::string& n : names) ASSERT_TRUE(TestWriteFile(play_ + "/src/" + n, n));
  }
  // Runs a command in the source folder; the archive path is absolute.
  void Pack(const std::string& command) {
    std::string out;
    ASSERT_EQ(TestRunCommand("cd '" + play_ + "/src' && " + command, &out), 0) << command << "\n" << out;
  }
  std::string root_, play_;
};

struct PlayCase {
  const char* archive;               // relative to the play folder
  std::vector<std::string> files;    // packed
  const char* pack;                  // command with %A for the archive
  const char* content;               // expected, relative to play/cache
  const char* core;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(RealArchives, UnpackedGamesGetTheirPlayableFileAndCore) {
  const PlayCase cases[] = {
      {"roms/NES/Game.zip", {"readme.txt", "game.nes"}, "zip -q %A readme.txt game.nes", "Game/game.nes", "cores/nes.dll"},
      {"roms/SNES/Pack.7z", {"notes.bin", "sub/x.SFC"}, "7z a -bd %A notes.bin sub >/dev/null", "Pack/sub/x.SFC",
       "cores/snes.dll"},
      {"roms/PlayStation/disc.tar.gz", {"disc.bin"}, "tar czf %A disc.bin disc.cue", "disc.tar/disc.cue",
       "cores/psx.dll"},
      {"roms/Atari7800/cart.tar", {"cart.bin"}, "tar cf %A cart.bin", "cart/cart.bin", "cores/atari7800.dll"},
      {"roms/Nintendo64/m.zip", {"m.z64", "m.smd"}, "zip -q %A m.z64 m.smd", "m/m.z64", "cores/n64.dll"},
  };
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(c.archive);
    Files(c.files);
    // Packed only where a case names it.
    TestWriteFile(play_ + "/src/disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const std::string archive = play_ + "/" + c.archive;
    fs::create_directories(fs::path(archive).parent_path());
    Pack(Replace(c.pack, "%A", "'" + archive + "'"));
    std::string content, core;
    ASSERT_TRUE(ArchiveExtractRom(c.archive, content, core));
    EXPECT_EQ(content, play_ + "/cache/" + c.content);
    EXPECT_EQ(core, c.core);
  }
}

TEST_F(RealArchives, BrokenSheetInAnArchiveIsRepairedAndNothingPlayableIsRefused) {
  Files({"track01.BIN"});
  TestWriteFile(play_ + "/src/game.cue", "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  Pack("zip -q '" + play_ + "/game.zip' game.cue track01.BIN");
  std::string content, core;
  ASSERT_TRUE(ArchiveExtractRom("game.zip", content, core));
  EXPECT_EQ(content, play_ + "/cache/game/quindral_fixed.cue");
  EXPECT_EQ(core, "cores/psx.dll");
  EXPECT_EQ(TestReadFile(content), "FILE \"track01.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");

  Files({"readme.txt", "cover.png"});
  Pack("zip -q '" + play_ + "/nothing.zip' readme.txt cover.png");
  EXPECT_FALSE(ArchiveExtractRom("nothing.zip", content, core));
}

TEST_F(RealArchives, SameStemFromTwoFoldersSharesOneFreshFolder) {
  Files({"a.gba"});
  fs::create_directories(play_ + "/one");
  Pack("zip -q '" + play_ + "/one/x.zip' a.gba");
  std::string content, core;
  ASSERT_TRUE(ArchiveExtractRom("one/x.zip", content, core));
  EXPECT_EQ(core, "cores/gba.dll");
  Files({"b.gb"});
  fs::create_directories(play_ + "/two");
  Pack("7z a -bd '" + play_ + "/two/x.7z' b.gb >/dev/null");
  ASSERT_TRUE(ArchiveExtractRom("two/x.7z", content, core));
  EXPECT_EQ(content, play_ + "/cache/x/b.gb");
  EXPECT_FALSE(fs::exists(play_ + "/cache/x/a.gba")) << "the first launch's files were not removed";
}

TEST_F(RealArchives, NeoGeoZipsAreHandedOverUnpacked) {
  Files({"mslug.bin"});
  fs::create_directories(play_ + "/roms/NeoGeo");
  Pack("zip -q '" + play_ + "/roms/NeoGeo/mslug.zip' mslug.bin");
  std::string content, core;
  ASSERT_TRUE(ArchiveExtractRom("roms/NeoGeo/mslug.zip", content, core));
  EXPECT_EQ(content, "roms/NeoGeo/mslug.zip");
  EXPECT_EQ(core, "cores/neogeo.dll");
  EXPECT_FALSE(fs::exists(play_ + "/cache/mslug"));
}

TEST_F(RealArchives, PlainGzipFileIsNotAGame) {
  Files({"game.sfc"});
  Pack("gzip -k game.sfc && mv game.sfc.gz '" + play_ + "/'");
  std::string content, core;
  EXPECT_FALSE(ArchiveExtractRom("game.sfc.gz", content, core));
}

// Every path under the folder (recursively, without following links) with
// its size, except what lies under skip.
std::vector<std::string> Snapshot(const std::string& folder, bool recursive, const std::string& skip) {
  std::vector<std::string> out;
  std::error_code ec;
  auto add = [&](const fs::directory_entry& e) {
    const std::string p = e.path().string();
    if (!skip.empty() && p.rfind(skip, 0) == 0) return;
    std::error_code size_ec;
    const auto size = e.is_regular_file(size_ec) ? e.file_size(size_ec) : 0;
    out.push_back(p + " " + std::to_string(size));
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) add(*it);
  } else {
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) add(*it);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RealArchives, MaliciousArchivesAreRefusedAndNothingOutsideCacheIsTouched) {
  TestWriteFile(play_ + "/keep.txt", "mine");
  TestWriteFile(root_ + "/outside.nes", "outside");
  const std::string py =
      "import zipfile, tarfile, io, sys\n"
      "def z(name, entry):\n"
      "    with zipfile.ZipFile(name, 'w') as f: f.writestr(entry, 'x')\n"
      "z('dotdot.zip', '../outside.nes')\n"
      "z('abs.zip', '/tmp/quindral-abs.nes')\n"
      "def t(name, info):\n"
      "    with tarfile.open(name, 'w') as f:\n"
      "        f.addfile(info, io.BytesIO(b'x' * info.size) if info.size else None)\n"
      "i = tarfile.TarInfo('../../outside.nes'); i.size = 1; t('dotdot.tar', i)\n"
      "i = tarfile.TarInfo('evil.nes'); i.type = tarfile.SYMTYPE; i.linkname = '../../outside.nes'; t('link.tar', i)\n"
      "i = tarfile.TarInfo('hard.nes'); i.type = tarfile.LNKTYPE; i.linkname = 'x'; t('hard.tar', i)\n";
  ASSERT_TRUE(TestWriteFile(play_ + "/src/make.py", py));
  Pack(TestPython() + " make.py && mv dotdot.zip abs.zip dotdot.tar link.tar hard.tar '" + play_ + "/'");
  Files({"game.nes"});
  Pack("ln -s ../../outside.nes evil.nes && zip -qy '" + play_ + "/link.zip' evil.nes && 7z a -snl -bd '" + play_ +
       "/link.7z' evil.nes >/dev/null && zip -q '" + play_ + "/..zip' game.nes && cp '" + play_ + "/..zip' '" + play_ +
       "/...zip' && rm evil.nes");
  fs::remove_all(play_ + "/src");

  const auto before_play = Snapshot(play_, true, play_ + "/cache");
  const auto before_root = Snapshot(root_, false, "");
  for (const char* archive : {"dotdot.zip", "abs.zip", "dotdot.tar", "link.tar", "hard.tar", "link.zip", "link.7z",
                              "..zip", "...zip"}) {
    SCOPED_TRACE(archive);
    std::string content = "unchanged", core = "unchanged";
    EXPECT_FALSE(ArchiveExtractRom(archive, content, core));
    EXPECT_EQ(content, "unchanged");
  }
  // Each refusal leaves its line in the program's own log, and nothing else.
  fs::remove(play_ + "/quindral.log");
  EXPECT_EQ(Snapshot(play_, true, play_ + "/cache"), before_play);
  EXPECT_EQ(Snapshot(root_, false, ""), before_root);
  EXPECT_FALSE(fs::exists("/tmp/quindral-abs.nes"));
  EXPECT_EQ(TestReadFile(root_ + "/outside.nes"), "outside");
  // Whatever "cache" holds, it holds no game and no link.
  for (const auto& e : fs::recursive_directory_iterator(play_ + "/cache")) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
}

TEST_F(RealArchives, ExtractionFolderThatLeadsOutOfCacheIsNeitherRemovedNorFilled) {
  // "cache/evil" replaced by a link to a folder of the user's: emptying it
  // for the next launch would delete what the link points at.
  fs::create_directories(root_ + "/victim");
  TestWriteFile(root_ + "/victim/precious.sav", "keep");
  fs::create_directories(play_ + "/cache");
  fs::create_directory_symlink(root_ + "/victim", play_ + "/cache/evil");
  Files({"game.nes"});
  Pack("zip -q '" + play_ + "/evil.zip' game.nes");
  std::string content, core;
  EXPECT_FALSE(ArchiveExtractRom("evil.zip", content, core));
  EXPECT_EQ(TestReadFile(root_ + "/victim/precious.sav"), "keep");
  EXPECT_FALSE(fs::exists(root_ + "/victim/game.nes"));
}

// Every archive refused, or unpacked without anything playable in it, says
// why in one log line that names it, and leaves no "cache/<stem>" behind.
TEST_F(RealArchives, EachRefusalIsLoggedWithItsReasonAndLeavesNoFolder) {
  FILE* quiet = fopen("/dev/null", "w");
  CoreLogResetForTest();
  CoreLogSetEchoStreamForTest(quiet);
  const std::string py =
      "import zipfile\n"
      "with zipfile.ZipFile('dotdot.zip', 'w') as f: f.writestr('../outside.nes', 'x')\n"
      "with zipfile.ZipFile('lost.zip', 'w') as f: f.writestr('game.m3u', 'disc1.chd\\ndisc2.chd\\n')\n";
  ASSERT_TRUE(TestWriteFile(play_ + "/src/make.py", py));
  Pack(TestPython() + " make.py && mv dotdot.zip lost.zip '" + play_ + "/'");
  Files({"game.nes", "readme.txt"});
  // A stored zip whose data no longer matches its checksum: both tools fail.
  Pack("ln -s game.nes link.nes && zip -qy '" + play_ + "/link.zip' link.nes && zip -q '" + play_ +
       "/docs.zip' readme.txt && zip -q -0 -X '" + play_ + "/crc.zip' game.nes && printf X | dd of='" + play_ +
       "/crc.zip' bs=1 seek=38 conv=notrunc 2>/dev/null && echo not an archive > '" + play_ + "/junk.7z'");
  struct Case {
    const char* archive;
    std::vector<const char*> log;  // pieces of its one line
  } const cases[] = {
      {"dotdot.zip", {"[ARCHIVE] dotdot.zip recusado antes de extrair: entrada insegura: ../outside.nes"}},
      {"link.zip", {"[ARCHIVE] link.zip recusado antes de extrair: entrada que e um link"}},
      {"lost.zip",
       {"[ARCHIVE] lost.zip recusado: sem jogo reconhecido - lista game.m3u sem nenhuma entrada presente na pasta"}},
      {"docs.zip", {"[ARCHIVE] docs.zip recusado: sem jogo reconhecido - nenhum arquivo com core conhecido"}},
      {"crc.zip", {"[ARCHIVE] crc.zip recusado: extracao falhou: unzip saiu com status 2: ", "bad CRC",
                   "; 7z saiu com status 2: ", "CRC Failed"}},
      {"junk.7z", {"[ARCHIVE] junk.7z recusado antes de extrair: listagem falhou: bsdtar saiu com status 1: ",
                   "Unrecognized archive format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove(play_ + "/quindral.log");
    CoreLogResetForTest();
    CoreLogSetEchoStreamForTest(quiet);
    std::string content, core;
    EXPECT_FALSE(ArchiveExtractRom(c.archive, content, core));
    EXPECT_FALSE(fs::exists(fs::symlink_status(play_ + "/cache/" + fs::path(c.archive).stem().string())))
        << "the unpacked folder stayed";
    const std::string log = TestReadFile(play_ + "/quindral.log");
    const size_t line = log.find(std::string("[ARCHIVE] ") + c.archive);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("[ARCHIVE]", line + 1), std::string::npos) << "more than one line:\n" << log;
    const std::string text = log.substr(line, log.find('\n', line) - line);
    for (const char* piece : c.log) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  CoreLogResetForTest();
  fclose(quiet);
}

}  // namespace
