// Core choice for a game file: extension table, folder keyword chains and
// their order, arcade set lists, the N64 choice and the installed-core test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "menu_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Pins down which core a game path resolves to, mostly through tables of path, search folder and
// expected core name. An extension that belongs to one system decides alone; disc images, generic
// dumps and archives go through chains of folder keywords, where the first match wins, and arcade
// archives through lists of set names. The last two tests add files under "cores/", because the
// N64 choice and SystemHasCore depend on what is installed. Menu state outlives a single call, so
// the fixture resets it around each test.
class CoreChoiceTest : public ::testing::Test {
 protected:
  // The tables count on the default N64 settings: a .z64 row expects n64_parallel, while a core
  // setting of 2 with n64_gopher installed would give n64_gopher.
  void SetUp() override { ResetMenuWorld(); }
  void TearDown() override { ResetMenuWorld(); }
};

// Writes a one-byte file, so a core counts as installed by its presence, not by being loadable.
// The file ends in ".so" although the expected names end in ".dll": the installed check has to map
// one to the other, so "n64_mupen" here makes "cores/n64_mupen.dll" eligible.
void InstallCore(const char* short_name) { TestWriteFile(std::string("cores/") + short_name + ".so", "x"); }

struct Case {
  const char* path;
  // When given, it takes the place of the path in the keyword search. The path still supplies the
  // extension and, for arcade games, the name: "x/naomi.chd" in "roms/Arcade" gives the Dreamcast
  // core.
  const char* folder;  // "" = search the path itself
  // An empty string means that no core is chosen.
  const char* core;
};

// Extensions match in either case ("g.N64", "g.H6"). A dot in a folder name or at the start of a
// file name does not begin an extension, so "roms/SNES.dir/noext" and "roms/NES/.nes" give no
// core. The .hdd rows are the exception to a fixed answer: they give pc98 unless the folder names
// FMTowns or Marty.
TEST_F(CoreChoiceTest, ExtensionTable) {
  const Case cases[] = {
      {"g.z64", "", "cores/n64_parallel.dll"}, {"g.N64", "", "cores/n64_parallel.dll"},
      {"g.v64", "", "cores/n64_parallel.dll"}, {"g.nes", "", "cores/nes.dll"},
      {"g.fds", "", "cores/nes.dll"},          {"g.sfc", "", "cores/snes.dll"},
      {"g.SMC", "", "cores/snes.dll"},         {"g.md", "", "cores/genesis.dll"},
      {"g.gen", "", "cores/genesis.dll"},      {"g.sms", "", "cores/sms.dll"},
      {"g.gg", "", "cores/sms.dll"},           {"g.sg", "", "cores/sms.dll"},
      {"g.pce", "", "cores/pce.dll"},          {"g.sgx", "", "cores/pce.dll"},
      {"g.neo", "", "cores/neogeo.dll"},       {"g.a26", "", "cores/atari2600.dll"},
      {"g.a52", "", "cores/atari5200.dll"},    {"g.a78", "", "cores/atari7800.dll"},
      {"g.nds", "", "cores/nds.dll"},          {"g.3ds", "", "cores/3ds.dll"},
      {"g.cia", "", "cores/3ds.dll"},          {"g.gdi", "", "cores/dreamcast.dll"},
      {"g.cdi", "", "cores/dreamcast.dll"},    {"g.gcm", "", "cores/gamecube.dll"},
      {"g.rvz", "", "cores/gamecube.dll"},     {"g.wbfs", "", "cores/gamecube.dll"},
      {"g.gba", "", "cores/gba.dll"},          {"g.gb", "", "cores/gb.dll"},
      {"g.gbc", "", "cores/gb.dll"},           {"g.ngp", "", "cores/ngp.dll"},
      {"g.ngc", "", "cores/ngp.dll"},          {"g.ws", "", "cores/wswan.dll"},
      {"g.wsc", "", "cores/wswan.dll"},        {"g.lnx", "", "cores/lynx.dll"},
      {"g.32x", "", "cores/32x.dll"},          {"g.j64", "", "cores/jaguar.dll"},
      {"g.jag", "", "cores/jaguar.dll"},       {"g.col", "", "cores/coleco.dll"},
      {"g.adf", "", "cores/amiga.dll"},        {"g.hdf", "", "cores/amiga.dll"},
      {"g.lha", "", "cores/amiga.dll"},        {"g.d64", "", "cores/c64.dll"},
      {"g.t64", "", "cores/c64.dll"},          {"g.prg", "", "cores/c64.dll"},
      {"g.crt", "", "cores/c64.dll"},          {"g.tzx", "", "cores/spectrum.dll"},
      {"g.tap", "", "cores/spectrum.dll"},     {"g.z80", "", "cores/spectrum.dll"},
      {"g.sna", "", "cores/spectrum.dll"},     {"g.pcfx", "", "cores/pcfx.dll"},
      {"g.cso", "", "cores/psp.dll"},          {"g.mx1", "", "cores/msx.dll"},
      {"g.mx2", "", "cores/msx.dll"},          {"g.hdd", "", "cores/pc98.dll"},
      {"roms/FMTowns/g.hdd", "", "cores/fmtowns.dll"},
      {"g.hdd", "roms/Marty", "cores/fmtowns.dll"},
      {"g.hdi", "", "cores/pc98.dll"},         {"g.nhd", "", "cores/pc98.dll"},
      {"g.thd", "", "cores/pc98.dll"},         {"g.fdi", "", "cores/pc98.dll"},
      {"g.fdd", "", "cores/pc98.dll"},         {"g.d88", "", "cores/pc98.dll"},
      {"g.88d", "", "cores/pc98.dll"},         {"g.2hd", "", "cores/pc98.dll"},
      {"g.tfd", "", "cores/pc98.dll"},         {"g.hdm", "", "cores/pc98.dll"},
      {"g.xdf", "", "cores/pc98.dll"},         {"g.dup", "", "cores/pc98.dll"},
      {"g.cmd", "", "cores/pc98.dll"},         {"g.d98", "", "cores/pc98.dll"},
      {"g.98d", "", "cores/pc98.dll"},         {"g.nfd", "", "cores/pc98.dll"},
      {"g.d77", "", "cores/fmtowns.dll"},      {"g.h0", "", "cores/fmtowns.dll"},
      {"g.h3", "", "cores/fmtowns.dll"},       {"g.H6", "", "cores/fmtowns.dll"},
      // Extensions that the table does not know give no core.
      {"g.txt", "", ""},                       {"g.smd", "", ""},
      {"noextension", "", ""},                 {"roms/SNES.dir/noext", "", ""},
      {"", "", ""},                            {"roms/NES/.nes", "", ""},
      // The extension wins over any folder name.
      {"roms/PlayStation/g.nes", "", "cores/nes.dll"},
      {"g.sfc", "roms/Genesis", "cores/snes.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuResolveCoreForPath(c.path, c.folder), c.core) << c.path << " in " << c.folder;
  }
}

// Many systems share .cue, .chd and .iso, so the folder decides, and psx is the answer when no
// keyword matches. PlayStation2 has to be tested before PlayStation, which is contained in it. The
// .gdi row shows that an extension with one owner skips the chain even in a PCEngine folder.
TEST_F(CoreChoiceTest, DiscChain) {
  // With an empty folder the file name is searched too: "Arcade Classics.cue" under PlayStation
  // matches Arcade and goes to FBNeo, while the same path with the folder "roms/PlayStation" gives
  // psx.
  const Case cases[] = {
      {"roms/PlayStation/g.cue", "", "cores/psx.dll"},
      {"g.cue", "", "cores/psx.dll"},
      {"g.iso", "roms/NeoGeo", "cores/neocd_alt.dll"},
      {"g.chd", "roms/Saturn", "cores/saturn.dll"},
      {"g.cue", "roms/MegaCD", "cores/genesis.dll"},
      {"g.cue", "roms/TurboGrafx16", "cores/pce.dll"},
      {"g.cue", "roms/PCEngine", "cores/pce.dll"},
      {"g.gdi", "roms/PCEngine", "cores/dreamcast.dll"},
      {"g.chd", "roms/Dreamcast", "cores/dreamcast.dll"},
      {"g.iso", "roms/GameCube", "cores/gamecube.dll"},
      {"g.iso", "roms/PlayStation2", "cores/ps2.dll"},
      {"g.chd", "roms/PS2", "cores/ps2.dll"},
      {"g.iso", "roms/PSP", "cores/psp.dll"},
      {"g.pbp", "roms/PSP", "cores/psp.dll"},
      {"g.iso", "roms/3DO", "cores/3do.dll"},
      {"g.cue", "roms/Amiga", "cores/amiga.dll"},
      {"g.cue", "roms/CD32", "cores/amiga.dll"},
      {"g.cue", "roms/PCFX", "cores/pcfx.dll"},
      {"g.cue", "roms/PC-FX", "cores/pcfx.dll"},
      {"g.m3u", "roms/PC98", "cores/pc98.dll"},
      {"g.toc", "roms/PC-98", "cores/pc98.dll"},
      {"g.cue", "roms/FMTowns", "cores/fmtowns.dll"},
      {"g.cue", "roms/Towns", "cores/fmtowns.dll"},
      // Order traps: the first keyword of the chain decides.
      {"g.cue", "roms/NeoGeo/Saturn", "cores/neocd_alt.dll"},
      {"g.cue", "roms/PlayStation2", "cores/ps2.dll"},
      {"g.cue", "roms/PSP/PCE", "cores/pce.dll"},
      {"g.cue", "roms/playstation2", "cores/psx.dll"},  // keywords are case-sensitive
      // The arcade disc rule looks at the lower-cased path for board names.
      {"roms/Arcade/naomi_game.chd", "", "cores/dreamcast.dll"},
      {"roms/Arcade/NAOMI2.chd", "", "cores/dreamcast.dll"},
      {"roms/Arcade/gdl-0001.chd", "", "cores/dreamcast.dll"},
      {"roms/Arcade/CVS2.chd", "", "cores/dreamcast.dll"},
      {"roms/Arcade/mvsc2.cue", "", "cores/dreamcast.dll"},
      {"roms/Arcade/kof.chd", "", "cores/arcade_fbneo.dll"},
      {"x/naomi.chd", "roms/Arcade", "cores/dreamcast.dll"},
      {"roms/PlayStation/Arcade Classics.cue", "", "cores/arcade_fbneo.dll"},
      {"roms/PlayStation/Arcade Classics.cue", "roms/PlayStation", "cores/psx.dll"},
  };
  for (const Case& c : cases) {
    // Both inputs are printed because a name such as "g.cue" occurs in many rows and only the
    // folder tells them apart.
    EXPECT_EQ(MenuResolveCoreForPath(c.path, c.folder), c.core) << c.path << " in " << c.folder;
  }
}

// Covers .bin, .rom, .dsk and .cas, with genesis as the answer when no keyword matches, as for
// "roms/Games". This chain has its own order: "roms/Atari5200/NeoGeo" gives neogeo, so NeoGeo is
// tested first. In "roms/SNES/Genesis Hits.bin" Genesis must be tested before NES, because "SNES"
// would otherwise match NES.
TEST_F(CoreChoiceTest, CartridgeAndTapeChain) {
  const Case cases[] = {
      {"Game.bin", "roms/PlayStation", "cores/psx.dll"},
      {"Game.bin", "roms/PlayStation2", "cores/ps2.dll"},
      {"Game.bin", "roms/PS2", "cores/ps2.dll"},
      {"Game.bin", "roms/SNES", "cores/nes.dll"},  // "NES" occurs inside "SNES"
      {"Game.bin", "roms/NES", "cores/nes.dll"},
      {"Game.bin", "roms/Atari5200", "cores/atari5200.dll"},
      {"Game.bin", "roms/Atari7800", "cores/atari7800.dll"},
      {"Game.bin", "roms/Atari2600", "cores/atari2600.dll"},
      {"Game.bin", "roms/NeoGeo", "cores/neogeo.dll"},
      {"Game.bin", "roms/Genesis", "cores/genesis.dll"},
      {"Game.bin", "roms/32X", "cores/32x.dll"},
      {"Game.bin", "roms/Saturn", "cores/saturn.dll"},
      {"Game.bin", "roms/Dreamcast", "cores/dreamcast.dll"},
      {"Game.rom", "roms/MSX", "cores/msx.dll"},
      {"Game.dsk", "roms/MSX", "cores/msx.dll"},
      {"Game.cas", "roms/MSX", "cores/msx.dll"},
      {"Game.dsk", "roms/Amiga", "cores/amiga.dll"},
      {"Game.bin", "roms/3DO", "cores/3do.dll"},
      {"Game.rom", "roms/ColecoVision", "cores/coleco.dll"},
      {"Game.bin", "roms/PC98", "cores/pc98.dll"},
      {"Game.bin", "roms/PC-98", "cores/pc98.dll"},
      {"Game.bin", "roms/FMTowns", "cores/fmtowns.dll"},
      {"Game.bin", "roms/Games", "cores/genesis.dll"},
      {"Game.bin", "roms/playstation", "cores/genesis.dll"},
      {"Game.bin", "roms/MegaCD", "cores/genesis.dll"},
      {"Game.bin", "roms/MasterSystem", "cores/genesis.dll"},  // no MasterSystem test in this chain
      {"Game.bin", "roms/Atari5200/NeoGeo", "cores/neogeo.dll"},
      {"roms/SNES/Genesis Hits.bin", "", "cores/genesis.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuResolveCoreForPath(c.path, c.folder), c.core) << c.path << " in " << c.folder;
  }
}

// Archives have a longer chain than .bin files, and the two disagree: SNES is tested before NES
// here, so a zip in "roms/SNES" gets snes while a .bin there gets nes. An Arcade folder, or one
// without a known keyword, leads to the set lists, and a set in none of them falls to FBNeo.
TEST_F(CoreChoiceTest, ArchiveChainAndArcadeSets) {
  // The arcade rows leave the folder empty, so one path supplies both the Arcade keyword and the
  // set name. Set names match in either case: "TEKKEN3.ZIP" is found as tekken3.
  const Case cases[] = {
      {"roms/Arcade/mk2.zip", "", "cores/mame2003.dll"},
      {"roms/Arcade/TEKKEN3.ZIP", "", "cores/mame2010.dll"},
      {"roms/Arcade/sf2.zip", "", "cores/arcade_fbneo.dll"},
      {"roms/Arcade/mvsc2.7z", "", "cores/dreamcast.dll"},
      {"roms/Arcade/cvs2gd-chd.zip", "", "cores/dreamcast.dll"},
      {"roms/Arcade/smash_tv.rar", "", "cores/mame2003.dll"},
      {"roms/Arcade/clowns.zip", "", "cores/mame2003.dll"},
      {"roms/Arcade/giantgr.zip", "", "cores/dreamcast.dll"},
      {"roms/Arcade/dunkmnia.zip", "", "cores/mame2010.dll"},
      {"g.zip", "roms/GBA", "cores/gba.dll"},
      {"g.zip", "roms/GameBoy", "cores/gb.dll"},
      {"g.zip", "roms/GB", "cores/gb.dll"},
      {"g.zip", "roms/NGP", "cores/ngp.dll"},
      {"g.zip", "roms/NeoGeoPocket", "cores/ngp.dll"},
      {"g.zip", "roms/NeoGeo", "cores/neogeo.dll"},
      {"g.zip", "roms/Atari5200", "cores/atari5200.dll"},
      {"g.zip", "roms/Atari7800", "cores/atari7800.dll"},
      {"g.zip", "roms/Atari2600", "cores/atari2600.dll"},
      {"g.zip", "roms/Jaguar", "cores/jaguar.dll"},
      {"g.zip", "roms/Lynx", "cores/lynx.dll"},
      {"g.zip", "roms/ColecoVision", "cores/coleco.dll"},
      {"g.zip", "roms/MasterSystem", "cores/sms.dll"},
      {"g.zip", "roms/MegaCD", "cores/genesis.dll"},
      {"g.zip", "roms/32X", "cores/32x.dll"},
      {"g.zip", "roms/Genesis", "cores/genesis.dll"},
      {"g.zip", "roms/SNES", "cores/snes.dll"},
      {"g.zip", "roms/NES", "cores/nes.dll"},
      {"g.zip", "roms/Nintendo64", "cores/n64_parallel.dll"},
      {"g.zip", "roms/N64", "cores/n64_parallel.dll"},
      {"g.zip", "roms/NDS", "cores/nds.dll"},
      {"g.zip", "roms/3DS", "cores/3ds.dll"},
      {"g.zip", "roms/PSP", "cores/psp.dll"},
      {"g.zip", "roms/DOS", "cores/dosbox_pure.dll"},
      {"g.zip", "roms/MSX", "cores/msx.dll"},
      {"g.zip", "roms/Amiga", "cores/amiga.dll"},
      {"g.zip", "roms/C64", "cores/c64.dll"},
      {"g.zip", "roms/Commodore", "cores/c64.dll"},
      {"g.zip", "roms/ZXSpectrum", "cores/spectrum.dll"},
      {"g.zip", "roms/3DO", "cores/3do.dll"},
      {"g.zip", "roms/WonderSwan", "cores/wswan.dll"},
      {"g.zip", "roms/WSwan", "cores/wswan.dll"},
      {"g.zip", "roms/PCFX", "cores/pcfx.dll"},
      {"g.zip", "roms/Saturn", "cores/saturn.dll"},
      {"g.zip", "roms/TurboGrafx16", "cores/pce.dll"},
      {"g.zip", "roms/Dreamcast", "cores/dreamcast.dll"},
      {"g.zip", "roms/GameCube", "cores/gamecube.dll"},
      {"g.zip", "roms/PlayStation2", "cores/ps2.dll"},
      {"g.zip", "roms/PlayStation", "cores/psx.dll"},
      {"g.zip", "roms/PC98", "cores/pc98.dll"},
      {"g.zip", "roms/FMTowns", "cores/fmtowns.dll"},
      // Order traps of the archive chain.
      {"g.zip", "roms/NeoGeoPocket", "cores/ngp.dll"},   // before NeoGeo
      {"g.zip", "roms/GBA", "cores/gba.dll"},            // GBA before "GB"
      {"g.zip", "roms/MSDOS", "cores/dosbox_pure.dll"},  // "DOS" occurs first
      {"g.zip", "roms/NDS/N64", "cores/n64_parallel.dll"},
      {"g.zip", "roms/PCEngine", "cores/arcade_fbneo.dll"},  // no PCE test here
      // A folder that names no system goes through the set lists.
      {"roms/misc/mk3.zip", "roms/misc", "cores/mame2003.dll"},
      {"roms/misc/unknown.7z", "roms/misc", "cores/arcade_fbneo.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuResolveCoreForPath(c.path, c.folder), c.core) << c.path << " in " << c.folder;
  }
  EXPECT_STREQ(GetArcadeCoreDll(""), "cores/arcade_fbneo.dll");
  // Folder and extension are cut off and the case is ignored, which leaves "pstone2" to look up.
  EXPECT_STREQ(GetArcadeCoreDll("x/Pstone2.zip"), "cores/dreamcast.dll");
  // The dot belongs to the folder. Cutting the extension at the last dot of the whole path would
  // lose "mk" and miss the list.
  EXPECT_STREQ(GetArcadeCoreDll("a.b/mk"), "cores/mame2003.dll");
}

// The settings name a preferred core, but an installed one is taken when the preferred one is
// absent. With setting 1 and no n64_mupen, n64_parallel comes before n64; with setting 2 and no
// n64_gopher, n64_mupen is used. When nothing is installed, the default settings still answer
// n64_parallel.
TEST_F(CoreChoiceTest, N64CoreFollowsSettingsAndInstalledCores) {
  struct N64Case {
    int core;
    // With core setting 0 and both cores installed, a value of 1 moves the choice from
    // n64_parallel to n64_gopher; if n64_gopher is absent, n64_parallel stays.
    int upscale;
    // Entries that a row does not list are null, so "{}" means that no core is installed.
    const char* installed[4];
    const char* expected;
  };
  const N64Case cases[] = {
      {0, 0, {}, "cores/n64_parallel.dll"},
      {1, 0, {"n64"}, "cores/n64.dll"},
      {1, 0, {"n64_mupen", "n64_parallel"}, "cores/n64_mupen.dll"},
      {2, 0, {"n64_gopher", "n64_parallel"}, "cores/n64_gopher.dll"},
      {2, 0, {"n64_mupen"}, "cores/n64_mupen.dll"},
      {0, 1, {"n64_gopher", "n64_parallel"}, "cores/n64_gopher.dll"},
      {0, 2, {"n64_parallel"}, "cores/n64_parallel.dll"},
      {1, 0, {"n64_parallel", "n64"}, "cores/n64_parallel.dll"},
  };
  for (const N64Case& c : cases) {
    // Files of the previous row must go first: an n64_gopher left from the fourth row would win in
    // the fifth, which expects n64_mupen.
    fs::remove_all("cores");
    for (const char* name : c.installed) {
      if (name) InstallCore(name);
    }
    MenuSetN64Core(c.core);
    MenuSetN64Upscale(c.upscale);
    EXPECT_STREQ(GetN64CoreDll(), c.expected) << "core " << c.core << " upscale " << c.upscale;
    // The path lookup must give the same answer as the direct call for every row, so the N64
    // extension cannot map to a fixed name, and neither result may be kept from an earlier row.
    EXPECT_EQ(MenuResolveCoreForPath("roms/N64/g.Z64", ""), c.expected);
  }
}

// Runs in three phases that depend on their order: ask with the cores absent, install them and ask
// again, then reset and ask once more. An id's first answer is stored, so the point at which it is
// first asked matters.
TEST_F(CoreChoiceTest, SystemHasCoreChecksTheSystemsCoreOnceAndKeepsTheAnswer) {
  EXPECT_TRUE(SystemHasCore(140));
  EXPECT_TRUE(SystemHasCore(999)) << "an id without a core row answers true";
  // This and the next call store false for their ids, which the checks after the installs rely on.
  EXPECT_FALSE(SystemHasCore(109));
  EXPECT_FALSE(SystemHasCore(107));
  // Installed before 117 is asked for the first time, so the false below comes from mame2003 not
  // counting and not from a stored answer.
  InstallCore("mame2003");
  EXPECT_FALSE(SystemHasCore(117)) << "only the FBNeo core counts for the arcade row";

  InstallCore("snes");
  InstallCore("n64");
  EXPECT_FALSE(SystemHasCore(109)) << "the first answer stays for the run";
  EXPECT_FALSE(SystemHasCore(107));

  // Drops the stored answers but must leave the files in "cores/": the true results for 109 and
  // 107 rest on the snes and n64 files written above.
  MenuResetForTest();
  InstallCore("arcade_fbneo");
  EXPECT_TRUE(SystemHasCore(109));
  EXPECT_TRUE(SystemHasCore(107));
  EXPECT_TRUE(SystemHasCore(117));
  // First asked here, with none of the four installed files being its core, so it shows that the
  // reset does not simply turn every answer true.
  EXPECT_FALSE(SystemHasCore(105));
}

}  // namespace
