// The core chosen for a file unpacked from an archive, against the menu's
// choice for the same file where the two differ on purpose.
#include <gtest/gtest.h>

#include <string>

#include "content/archive_helper.h"
#include "menu/menu.h"
#include "support/test_support.h"

namespace {

struct CoreCase {
  const char* content;
  const char* archive;
  const char* core;
};

TEST(ArchiveCoreChoice, TableOfFilesAndFolders) {
  const CoreCase cases[] = {
      {"cache/g/game.z64", "roms/Nintendo64/game.zip", "cores/n64.dll"},
      {"cache/g/GAME.V64", "", "cores/n64.dll"},
      {"cache/g/game.smd", "roms/x/g.zip", "cores/genesis.dll"},
      {"cache/g/game.cue", "roms/PC98 Towns/g.zip", "cores/fmtowns.dll"},
      {"cache/g/game.cue", "roms/FM-Towns/g.zip", "cores/fmtowns.dll"},
      {"cache/g/game.cue", "roms/PC-98/g.zip", "cores/pc98.dll"},
      {"cache/g/game.cue", "roms/Marty/g.zip", "cores/psx.dll"},
      {"cache/g/game.cue", "roms/PC-FX Towns/g.zip", "cores/pcfx.dll"},
      {"cache/g/game.bin", "roms/PC98/g.zip", "cores/genesis.dll"},
      {"cache/g/game.bin", "roms/FMTowns/g.zip", "cores/genesis.dll"},
      {"cache/g/game.bin", "roms/Atari7800/g.zip", "cores/atari7800.dll"},
      {"cache/g/game.bin", "roms/Coleco/g.zip", "cores/coleco.dll"},
      {"cache/g/game.bin", "roms/SNES/g.zip", "cores/nes.dll"},
      {"cache/g/game.bin", "roms/PlayStation2/g.7z", "cores/ps2.dll"},
      {"cache/g/game.gba", "roms/Genesis/g.zip", "cores/gba.dll"},
      {"cache/g/game.hdd", "roms/Towns/g.zip", "cores/fmtowns.dll"},
      {"cache/g/game.hdd", "roms/x/g.zip", "cores/pc98.dll"},
      {"cache/g/naomi_game.chd", "roms/Arcade/g.zip", "cores/dreamcast.dll"},
      {"cache/g/other.chd", "roms/Arcade/g.zip", "cores/arcade_fbneo.dll"},
      {"cache/g/disc.cue", "roms/x/g.zip", "cores/psx.dll"},
      {"cache/g/disc.chd", "roms/Saturn/g.zip", "cores/saturn.dll"},
      // The folder text is the archive's path, not the unpacked file's.
      {"cache/Saturn/disc.chd", "roms/x/g.zip", "cores/psx.dll"},
      {"cache/g/inner.zip", "roms/GBA/g.zip", ""},
      {"cache/g/readme.txt", "roms/NES/g.zip", ""},
      {"cache/g/noext", "roms/NES/g.zip", ""},
  };
  for (const CoreCase& c : cases) {
    EXPECT_EQ(ArchiveResolveCoreForPath(c.content, c.archive), c.core) << c.content << " from " << c.archive;
  }
}

TEST(ArchiveCoreChoice, DiffersFromTheMenuWhereIntended) {
  EXPECT_EQ(MenuResolveCoreForPath("roms/PC98 Towns/g.cue", "roms/PC98 Towns"), "cores/pc98.dll");
  EXPECT_EQ(ArchiveResolveCoreForPath("roms/PC98 Towns/g.cue", "roms/PC98 Towns"), "cores/fmtowns.dll");
  EXPECT_EQ(MenuResolveCoreForPath("g.smd", "x"), "");
  EXPECT_EQ(MenuResolveCoreForPath("roms/PC98/g.bin", "roms/PC98"), "cores/pc98.dll");
  EXPECT_EQ(MenuResolveCoreForPath("roms/Marty/g.cue", "roms/Marty"), "cores/fmtowns.dll");
}

}  // namespace

namespace {

TEST(ArchiveDetection, ByTheLastExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool archive;
  };
  const Case cases[] = {
      {"roms/NES/Game.ZIP", true}, {"a.7z", true},        {"a.RaR", true},          {"a.tar", true},
      {"a.tar.gz", true},          {"a.sfc.gz", true},    {"a.tgz", false},         {"a.zip.bak", false},
      {"roms/zip", false},         {"", false},           {"roms/.zip/game", false}, {".gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveIsCompressed(c.path), c.archive) << c.path;
}

}  // namespace
