// Game-data preparation over fixture game folders: ROM rules by port, disc
// images by folder, extension, keywords and header, PSP images unpacked with
// the real tools, the Xbox image link, and packages whose links lead out of
// the port folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ports/port_catalog.h"
#include "ports/ports_private.h"
#include "ports/x360_dump.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds small trees under the relative folders roms, app/roms and ports, calls the real
// preparation functions and reads back the files they leave. ROM tests pass Def's definitions to
// UseCatalog and then call PortAutoSetupRom by id, while disc tests hand a definition straight to
// FindUserIso, PreparePspGame or SetupBlackGame. Many steps depend on files left by earlier steps
// of the same test, so their order matters. The tests also count on starting in an empty working
// folder, since several check that a folder does not exist.
PortDefinition Def(const std::string& id, std::vector<std::string> keywords, std::vector<std::string> exclude = {}) {
  PortDefinition d;
  d.id = id;
  d.display_name = id + " Name";
  d.needs_rom = true;
  d.rom_keywords = std::move(keywords);
  d.rom_exclude_keywords = std::move(exclude);
  return d;
}

class PortGameDataTest : public ::testing::Test {
 protected:
  // Also runs when an ASSERT has ended the test body early, so a catalog set by UseCatalog cannot
  // reach the next test in the same process.
  void TearDown() override { PortCatalogResetForTest(); }
  // PortAutoSetupRom gets only an id, so a definition has to be registered here before it can be
  // found. An id left out of defs, such as "Unknown" below, gives the not-found case.
  void UseCatalog(const std::vector<PortDefinition>& defs) {
    PortCatalog c;
    c.catalog_version = 1;
    c.ports = defs;
    PortCatalogSetActiveForTest(c);
  }
  // A failing ASSERT returns from Put alone, so the calling test goes on after a failed write.
  // Callers rely on the parent folders being created, and use the default content where only the
  // file's presence or name counts.
  static void Put(const std::string& path, const std::string& data = "rom") { ASSERT_TRUE(TestWriteFile(path, data)); }
};

// Tests the name rule alone, without files: an exclusion beats matching keywords, and the
// comparison is case sensitive.
TEST_F(PortGameDataTest, RomNameMatchesKeywordsAndExclusions) {
  const PortDefinition d = Def("x", {"mario", "kart"}, {"(beta)"});
  EXPECT_TRUE(RomNameMatches(d, "mario kart 64 (usa).z64"));
  EXPECT_FALSE(RomNameMatches(d, "mario kart 64 (beta).z64"));
  EXPECT_FALSE(RomNameMatches(d, "Mario Kart 64.z64"));  // callers lower-case the name
  // The empty string is found in any name, so {""} rejects "a.z64" although its keyword "a"
  // matches. To exclude nothing, the list itself must be empty.
  EXPECT_FALSE(RomNameMatches(Def("x", {"a"}, {""}), "a.z64"));  // an empty exclusion rejects all
  // With no keywords there is nothing to fail. Refusing a port that has none is left to
  // PortAutoSetupRom, as the next test shows.
  EXPECT_TRUE(RomNameMatches(Def("x", {}), "anything"));
}

// Three different refusals: a port without keywords although a set waits in roms/Arcade, a port
// with a matching ROM that needs none, and an id outside the catalog.
TEST_F(PortGameDataTest, NoRomWithoutKeywordsOrNeed) {
  Put("roms/Arcade/dino.zip");
  Put("roms/N64/game.z64");
  // Having a copy rule of its own does not help this id while its keyword list is empty; with
  // {"cps2"} the same dino.zip is copied in Cps2SetsAreCopiedTwice.
  PortDefinition cps = Def("CPS2Recomp", {});
  PortDefinition plain = Def("Plain", {"game"});
  plain.needs_rom = false;
  UseCatalog({cps, plain});
  EXPECT_FALSE(PortAutoSetupRom("CPS2Recomp"));
  EXPECT_FALSE(PortAutoSetupRom("Plain"));
  EXPECT_FALSE(PortAutoSetupRom("Unknown"));
  EXPECT_FALSE(fs::exists("ports"));  // nothing touched
}

// The .zip differs from the wanted file only in its extension and the Beta file only by an
// excluded word, so each one tests a single reason for being left out.
TEST_F(PortGameDataTest, N64RomIsCopiedUnderItsOwnName) {
  Put("roms/N64/Mario Kart 64 (USA).zip", "zip");
  Put("roms/N64/Mario Kart 64 (USA).z64", "mk64");
  Put("roms/N64/Mario Kart 64 (Beta).z64", "beta");
  Put("roms/Nintendo64/Super Mario 64.z64");
  // Keywords and exclusion are lower case while the file names are mixed, so this works only if
  // names are lower-cased before RomNameMatches sees them.
  UseCatalog({Def("KartPort", {"mario", "kart"}, {"beta"})});
  EXPECT_TRUE(PortAutoSetupRom("KartPort"));
  EXPECT_EQ(TestReadFile("ports/KartPort/Mario Kart 64 (USA).z64"), "mk64");
  EXPECT_FALSE(fs::exists("ports/KartPort/Mario Kart 64 (USA).zip"));
  EXPECT_FALSE(fs::exists("ports/KartPort/Mario Kart 64 (Beta).z64"));
  // The user's folder is left as it was.
  EXPECT_EQ(TestReadFile("roms/N64/Mario Kart 64 (USA).z64"), "mk64");
}

// Some ids need more than the ROM under its own name: rom.cfg holding that name and a newline, or
// a second copy under a fixed name (rom.z64, baserom.us.z64).
TEST_F(PortGameDataTest, N64PortSpecificCompanions) {
  // This name holds both keywords too, yet the file in app/roms/N64 must win, so keywords alone do
  // not settle the choice for this port.
  Put("roms/N64/Pokemon Stadium 2 (USA).z64", "two");
  Put("app/roms/N64/Pokemon Stadium (USA).z64", "one");
  Put("roms/Pokemon Snap.v64", "snap");
  Put("roms/N64/Legend of Dragoon.n64", "lod");
  Put("roms/N64/Wave Game 3D.z64", "wg");
  UseCatalog({Def("PokemonStadiumRecomp", {"pokemon", "stadium"}), Def("LodRecomp", {"dragoon"}),
              Def("WG3DRecomp", {"wave"})});
  EXPECT_TRUE(PortAutoSetupRom("PokemonStadiumRecomp"));
  EXPECT_EQ(TestReadFile("ports/PokemonStadiumRecomp/Pokemon Stadium (USA).z64"), "one");
  EXPECT_EQ(TestReadFile("ports/PokemonStadiumRecomp/rom.cfg"), "Pokemon Stadium (USA).z64\n");
  EXPECT_FALSE(fs::exists("ports/PokemonStadiumRecomp/Pokemon Stadium 2 (USA).z64"));

  EXPECT_TRUE(PortAutoSetupRom("LodRecomp"));
  // The source is a .n64 file and the companion is called .z64, but the bytes are the same: the
  // copy renames and does not convert.
  EXPECT_EQ(TestReadFile("ports/LodRecomp/rom.z64"), "lod");
  EXPECT_EQ(TestReadFile("ports/LodRecomp/Legend of Dragoon.n64"), "lod");

  EXPECT_TRUE(PortAutoSetupRom("WG3DRecomp"));
  EXPECT_EQ(TestReadFile("ports/WG3DRecomp/baserom.us.z64"), "wg");
}

// There is no roms folder here, and "whatever.z64" lacks the keyword "dragoon". A ROM already in
// the port folder counts whatever its name.
TEST_F(PortGameDataTest, N64PortWithAnyRomIsReadyAndGetsMissingCompanions) {
  Put("ports/LodRecomp/whatever.z64", "mine");
  Put("ports/PokemonStadiumRecomp/x.v64", "p");
  Put("ports/PokemonStadiumRecomp/rom.cfg", "keep\n");
  UseCatalog({Def("LodRecomp", {"dragoon"}), Def("PokemonStadiumRecomp", {"pokemon"})});
  EXPECT_TRUE(PortAutoSetupRom("LodRecomp"));
  EXPECT_EQ(TestReadFile("ports/LodRecomp/rom.z64"), "mine");
  // Changes the source to see whether the companion is rebuilt. Someone who swaps the ROM
  // therefore keeps the old rom.z64 until that file is deleted.
  Put("ports/LodRecomp/whatever.z64", "changed");
  EXPECT_TRUE(PortAutoSetupRom("LodRecomp"));
  EXPECT_EQ(TestReadFile("ports/LodRecomp/rom.z64"), "mine");  // only made when missing
  EXPECT_TRUE(PortAutoSetupRom("PokemonStadiumRecomp"));
  // The existing rom.cfg stays although it does not name x.v64, so a user's own setting is not
  // overwritten.
  EXPECT_EQ(TestReadFile("ports/PokemonStadiumRecomp/rom.cfg"), "keep\n");
}

// This false comes after the port folder was created, unlike the refusals in
// NoRomWithoutKeywordsOrNeed, which leave no ports folder at all.
TEST_F(PortGameDataTest, NoQualifyingRomIsFalse) {
  Put("roms/N64/Other Game.z64");
  UseCatalog({Def("KartPort", {"kart"})});
  EXPECT_FALSE(PortAutoSetupRom("KartPort"));
  EXPECT_TRUE(fs::is_directory("ports/KartPort"));  // the folder is made for the ROM
}

TEST_F(PortGameDataTest, SnesAndMegaDriveRulesFallBackToN64) {
  Put("roms/SNES/Jungle Strike (USA).sfc", "snes");
  Put("roms/N64/Star Fox 64 (USA).z64", "sf64");
  Put("roms/Genesis/Sonic The Hedgehog (USA).md", "sonic");
  Put("roms/MegaDrive/Sonic The Hedgehog 2 (USA).bin", "sonic2");
  // Both Mega Drive files contain "sonic"; only the exclusion "2" keeps the second one out.
  UseCatalog({Def("JungleStrikeSNES", {"jungle"}), Def("StarFoxSNES", {"star fox"}),
              Def("SonicPort", {"sonic"}, {"2"}), Def("SuperMetroidPort", {"metroid"})});
  EXPECT_TRUE(PortAutoSetupRom("JungleStrikeSNES"));
  EXPECT_EQ(TestReadFile("ports/JungleStrikeSNES/Jungle Strike (USA).sfc"), "snes");
  // This port gets the same ROM a second time, in a Rom subfolder.
  EXPECT_EQ(TestReadFile("ports/JungleStrikeSNES/Rom/Jungle Strike (USA).sfc"), "snes");

  // No SNES ROM for it, but an N64 file with its keywords.
  EXPECT_TRUE(PortAutoSetupRom("StarFoxSNES"));
  EXPECT_EQ(TestReadFile("ports/StarFoxSNES/Star Fox 64 (USA).z64"), "sf64");

  EXPECT_TRUE(PortAutoSetupRom("SonicPort"));
  EXPECT_EQ(TestReadFile("ports/SonicPort/Sonic The Hedgehog (USA).md"), "sonic");
  EXPECT_FALSE(fs::exists("ports/SonicPort/Sonic The Hedgehog 2 (USA).bin"));

  // A SNES port already holding any SNES ROM is ready.
  Put("ports/SuperMetroidPort/mine.SMC");
  // No file under roms has "metroid" in its name, so the result rests on mine.SMC: the extension
  // is compared without regard to case and the keyword is not asked for.
  EXPECT_TRUE(PortAutoSetupRom("SuperMetroidPort"));
}

// The keyword list only has to be non-empty here: neither dino.zip nor vsav.zip contains "cps2",
// yet both are copied.
TEST_F(PortGameDataTest, Cps2SetsAreCopiedTwice) {
  Put("roms/FBNeo/dino.zip", "dino");
  Put("roms/CPS2/vsav.zip", "vsav");
  Put("ports/CPS2Recomp/rom/sfa2.zip", "have");
  UseCatalog({Def("CPS2Recomp", {"cps2"})});
  EXPECT_TRUE(PortAutoSetupRom("CPS2Recomp"));
  EXPECT_EQ(TestReadFile("ports/CPS2Recomp/dino.zip"), "dino");
  EXPECT_EQ(TestReadFile("ports/CPS2Recomp/rom/dino.zip"), "dino");
  EXPECT_EQ(TestReadFile("ports/CPS2Recomp/rom/vsav.zip"), "vsav");
  // sfa2.zip was in rom/ beforehand and is not copied back up: sets come from the user's folders,
  // not from the port's own subfolder.
  EXPECT_FALSE(fs::exists("ports/CPS2Recomp/sfa2.zip"));

  // Removes both the installed sets and the sources, so nothing is left to copy or to count as
  // ready.
  fs::remove_all("ports/CPS2Recomp");
  fs::remove_all("roms");
  EXPECT_FALSE(PortAutoSetupRom("CPS2Recomp"));
}

// outrun.z64 matches the keyword and lies where the N64 rule searches, so the first false shows
// that this port stops at its own rule.
TEST_F(PortGameDataTest, OutrunSetForCannonball) {
  UseCatalog({Def("CannonballDX", {"outrun"})});
  Put("roms/N64/outrun.z64");
  EXPECT_FALSE(PortAutoSetupRom("CannonballDX"));  // never falls through to the N64 rule
  EXPECT_FALSE(fs::exists("ports/CannonballDX/outrun.z64"));
  // The source name may vary but the copy's name is fixed: "OutRun (Rev A).ZIP" becomes
  // roms/outrun.zip inside the port folder.
  Put("roms/MAME/OutRun (Rev A).ZIP", "set");
  EXPECT_TRUE(PortAutoSetupRom("CannonballDX"));
  EXPECT_EQ(TestReadFile("ports/CannonballDX/roms/outrun.zip"), "set");
  fs::remove_all("ports/CannonballDX");
  // With roms deleted as well, true can only come from the set already in place, whatever the case
  // of its name.
  Put("ports/CannonballDX/roms/OUTRUN.ZIP", "upper");
  fs::remove_all("roms");
  EXPECT_TRUE(PortAutoSetupRom("CannonballDX"));
}

TEST_F(PortGameDataTest, EachFolderIsListedOnceAndAppRomsCount) {
  // The SNES rule and the N64 rule both search "roms" and "app/roms".
  Put("roms/readme.txt");
  Put("app/roms/N64/Star Fox 64.z64", "app");
  UseCatalog({Def("StarFoxSNES", {"star fox"})});
  long folders = 0, entries = 0;
  // Called for its reset alone, with no outputs wanted, so the totals read below belong to the one
  // call in between.
  PortGameDataStatsForTest(nullptr, nullptr, true);
  EXPECT_TRUE(PortAutoSetupRom("StarFoxSNES"));
  PortGameDataStatsForTest(&folders, &entries, true);
  EXPECT_EQ(TestReadFile("ports/StarFoxSNES/Star Fox 64.z64"), "app");
  EXPECT_EQ(folders, 3);  // roms, app/roms and app/roms/N64, none twice
  // One entry per folder: readme.txt in roms, N64 in app/roms and the ROM in app/roms/N64. A
  // second listing of roms by the N64 rule would raise both totals.
  EXPECT_EQ(entries, 3);
}

// ---- Disc images ------------------------------------------------------------------

PortDefinition IsoDef(std::vector<std::string> keywords) {
  PortDefinition d;
  d.id = "IsoPort";
  d.display_name = "Iso Port";
  d.iso_keywords = std::move(keywords);
  // Stands for roms/GameCube and app/roms/GameCube; the search also covers roms itself.
  d.iso_dirs = {"GameCube"};
  return d;
}

// Each step adds one file or changes one setting while the earlier files stay, so every answer
// shows which rule or folder wins. The steps cannot be reordered.
TEST_F(PortGameDataTest, FindUserIsoByFolderExtensionAndWords) {
  PortDefinition d = IsoDef({"black"});
  // Starts as true so that the check below proves FindUserIso clears the flag itself, even when
  // there is nothing to find.
  bool wrong = true;
  EXPECT_EQ(FindUserIso(d, "", &wrong), "");
  EXPECT_FALSE(wrong);
  Put("roms/blackout.iso");
  Put("roms/Black (USA).chd");
  EXPECT_EQ(FindUserIso(d, ""), "roms/blackout.iso");
  d.iso_keywords_whole_word = true;
  // "black" inside "blackout" is followed by a letter and is no longer a match. The .chd has the
  // whole word, but not an accepted extension.
  EXPECT_EQ(FindUserIso(d, ""), "");
  Put("app/roms/GameCube/Black (USA).iso");
  EXPECT_EQ(FindUserIso(d, ""), "app/roms/GameCube/Black (USA).iso");
  // The hyphen counts as a word border, so this name passes the whole-word test.
  Put("roms/GameCube/x-black.iso");
  EXPECT_EQ(FindUserIso(d, ""), "roms/GameCube/x-black.iso");  // roms/D before app/roms/D
  Put("ports/IsoPort/black.iso");
  EXPECT_EQ(FindUserIso(d, "ports/IsoPort"), "ports/IsoPort/black.iso");  // the extra folder first
  // The new list hides the .iso files, even the one in the extra folder, so the .chd put in roms
  // near the start is the answer at last.
  d.iso_exts = {".chd"};
  EXPECT_EQ(FindUserIso(d, "ports/IsoPort"), "roms/Black (USA).chd");
  // Without keywords the disc search finds nothing, the reverse of RomNameMatches, where an empty
  // list accepts any name.
  d.iso_keywords.clear();
  EXPECT_EQ(FindUserIso(d, "ports/IsoPort"), "");
}

TEST_F(PortGameDataTest, DiscHeaderPicksTheRightDiscAndFlagsWrongOnes) {
  PortDefinition d = IsoDef({"zelda"});
  d.iso_exts = {".iso", ".rvz"};
  d.iso_disc_id = "GZLE01";
  d.iso_disc_rev = 1;
  // The explicit length 8 keeps the NUL at index 6, where a plain C string would end. The id fills
  // indexes 0 to 5 and the revision is at index 7. The revision here is the wanted 1, so this
  // image fails on its id alone.
  Put("roms/GameCube/a zelda (PAL).iso", std::string("GZLP01\0\1", 8) + "rest");
  // Five bytes cannot hold the six-character id, which tests a header that ends too soon.
  Put("roms/GameCube/b zelda short.iso", "GZLE0");
  Put("roms/zelda (USA).iso", std::string("GZLE01\0\1", 8));
  // The right id, but index 7 holds 0 while iso_disc_rev asks for 1.
  Put("roms/zelda rev0.iso", std::string("GZLE01\0\0", 8));
  bool wrong = false;
  // Directory order is the file system's: the right disc is found whatever
  // the order, and each wrong one met before it sets the flag.
  EXPECT_EQ(FindUserIso(d, "", &wrong), "roms/zelda (USA).iso");
  EXPECT_TRUE(wrong);  // roms/GameCube is searched before roms
  fs::remove("roms/zelda (USA).iso");
  EXPECT_EQ(FindUserIso(d, "", &wrong), "");
  // An empty path with the flag set means that images with the right name were there but none was
  // the right disc; with no images at all the flag is false.
  EXPECT_TRUE(wrong);
  Put("roms/GameCube/zelda.rvz", "compressed");  // no header test for other formats
  EXPECT_EQ(FindUserIso(d, "", &wrong), "roms/GameCube/zelda.rvz");
  // A negative revision turns only the revision test off: rev0 now qualifies, while the two images
  // in roms/GameCube still fail on their id although that folder is searched first.
  d.iso_disc_rev = -1;
  fs::remove("roms/GameCube/zelda.rvz");
  EXPECT_EQ(FindUserIso(d, "", &wrong), "roms/zelda rev0.iso");
}

// The shell's "command -v" succeeds only if the tool can be found, which lets tests that need an
// image skip instead of fail.
bool HaveXorriso() { return TestRunCommand("command -v xorriso", nullptr) == 0; }

// Builds an ISO 9660 image from a folder with the real disc-image tool.
void MakeIso(const std::string& folder, const std::string& iso) {
  fs::create_directories(fs::path(iso).parent_path());
  std::string out;
  // -R writes Rock Ridge data, which can store symbolic links; PspImageCarryingALinkIsNotUnpacked
  // depends on that. A failing ASSERT here leaves only MakeIso, not the calling test.
  ASSERT_EQ(TestRunCommand("xorriso -as mkisofs -quiet -R -o '" + iso + "' '" + folder + "'", &out), 0) << out;
}

// display_name turns up in the error texts, and psp_game_dir is relative to the port folder, so
// the disc's tree ends up in ports/PspPort/game/data.
PortDefinition PspDef() {
  PortDefinition d;
  d.id = "PspPort";
  d.display_name = "Psp Game";
  d.iso_keywords = {"psp game"};
  d.iso_dirs = {"PSP"};
  d.psp_game_dir = "game/data";
  return d;
}

TEST_F(PortGameDataTest, PspImageIsUnpackedIntoThePortFolder) {
  if (!HaveXorriso()) GTEST_SKIP() << "xorriso missing";
  const PortDefinition d = PspDef();
  std::string error;
  EXPECT_FALSE(PreparePspGame(d, "ports/PspPort", error));
  EXPECT_EQ(error, "COLOQUE SEU ISO DE Psp Game EM roms/PSP");

  // This path decides whether an image counts as a PSP disc; the failure text in the next test
  // names it.
  Put("disc/PSP_GAME/SYSDIR/BOOT.BIN", "boot");
  Put("disc/PSP_GAME/USRDIR/data.bin", "data");
  Put("disc/UMD_DATA.BIN", "umd");
  MakeIso("disc", "roms/PSP/My PSP Game (USA).iso");
  EXPECT_FALSE(PspGameReady(d, "ports/PspPort"));
  ASSERT_TRUE(PreparePspGame(d, "ports/PspPort", error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(PspGameReady(d, "ports/PspPort"));
  EXPECT_EQ(TestReadFile("ports/PspPort/game/data/PSP_GAME/USRDIR/data.bin"), "data");
  // The temporary unpacking folder lies inside the port folder and must be gone after success as
  // well as after failure.
  EXPECT_FALSE(fs::exists("ports/PspPort/_psp_extract"));
  // Ready: nothing is unpacked again.
  error = "x";
  // Success must also clear a text left by an earlier call, here "x".
  EXPECT_TRUE(PreparePspGame(d, "ports/PspPort", error));
  EXPECT_EQ(error, "");
}

// Two failures after the image was found by name: one that can be read but lacks BOOT.BIN, and one
// that cannot be read. Each has its own text, and neither may leave a partial game folder.
TEST_F(PortGameDataTest, ImageThatIsNotAPspDiscLeavesThePortFolderAlone) {
  if (!HaveXorriso()) GTEST_SKIP() << "xorriso missing";
  Put("disc/OTHER/file.bin", "x");
  MakeIso("disc", "roms/PSP/psp game.iso");
  Put("ports/PspPort/keep.txt", "keep");
  std::string error;
  EXPECT_FALSE(PreparePspGame(PspDef(), "ports/PspPort", error));
  EXPECT_EQ(error, "ISO SEM PSP_GAME/SYSDIR/BOOT.BIN - NAO E O DISCO DE Psp Game");
  EXPECT_FALSE(fs::exists("ports/PspPort/_psp_extract"));
  EXPECT_FALSE(fs::exists("ports/PspPort/game"));
  EXPECT_EQ(TestReadFile("ports/PspPort/keep.txt"), "keep");

  // Keeps the name and replaces the content, so the search still succeeds and unpacking is the
  // step that fails.
  Put("roms/PSP/psp game.iso", "not an image at all");
  EXPECT_FALSE(PreparePspGame(PspDef(), "ports/PspPort", error));
  EXPECT_EQ(error, "FALHA AO EXTRAIR O ISO DE Psp Game");
  EXPECT_FALSE(fs::exists("ports/PspPort/_psp_extract"));
}

TEST_F(PortGameDataTest, BlackImageIsLinkedIntoAssets) {
  PortDefinition d = IsoDef({"black"});
  d.id = "BlackRecomp";
  d.iso_dirs = {"Xbox"};
  d.iso_keywords_whole_word = true;
  std::string error;
  EXPECT_FALSE(SetupBlackGame(d, "", error));
  EXPECT_EQ(error, "diretorio do port invalido");
  EXPECT_FALSE(SetupBlackGame(d, "ports/BlackRecomp", error));
  EXPECT_EQ(error, "COLOQUE SEU ISO DE BLACK EM roms/Xbox");
  // The failed call has already made the assets folder, although there was no image to put in it.
  EXPECT_TRUE(fs::is_directory("ports/BlackRecomp/assets"));

  Put("roms/Xbox/Black (USA).iso", "image");
  ASSERT_TRUE(SetupBlackGame(d, "ports/BlackRecomp", error)) << error;
  EXPECT_EQ(error, "");
  // Reading the content works for a hard link, a symbolic link and a copy alike, so the test does
  // not fix which one was made.
  EXPECT_EQ(TestReadFile("ports/BlackRecomp/assets/Black (USA).iso"), "image");
  EXPECT_TRUE(SetupBlackGame(d, "ports/BlackRecomp", error));  // an image is there already

  // Link, symbolic link and copy all fail when the name is taken by a folder.
  fs::remove_all("ports/BlackRecomp/assets");
  // The folder carries the image's name and is not empty. It must neither count as an image
  // already there nor be replaced.
  fs::create_directories("ports/BlackRecomp/assets/Black (USA).iso/x");
  EXPECT_FALSE(SetupBlackGame(d, "ports/BlackRecomp", error));
  // rfind with position 0 tests for a prefix. What follows is the reason, whose wording may vary,
  // so the next line only asks that there is one.
  EXPECT_EQ(error.rfind("FALHA AO COPIAR ISO DE BLACK: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("FALHA AO COPIAR ISO DE BLACK: ").size());

  fs::remove_all("ports/BlackRecomp/assets");
  Put("ports/BlackRecomp/assets/default.xbe");
  EXPECT_TRUE(SetupBlackGame(d, "ports/BlackRecomp", error));
}

TEST_F(PortGameDataTest, Xbox360DataMustBePlacedByTheUser) {
  PortDefinition d;
  d.id = "X";
  // An empty x360_game_dir means that the port needs no such data, so it is ready without any
  // folder.
  EXPECT_TRUE(X360GameReady(d, "ports/X"));
  d.x360_game_dir = "game";
  EXPECT_FALSE(X360GameReady(d, "ports/X"));
  Put("ports/X/game/basefile.exe");
  // basefile.exe alone is not enough; only the step that adds _uncrypted.xex makes the folder
  // ready.
  EXPECT_FALSE(X360GameReady(d, "ports/X"));
  Put("ports/X/game/_uncrypted.xex");
  EXPECT_TRUE(X360GameReady(d, "ports/X"));

  std::string error;
  uint64_t offset = 0;
  // On this platform the extraction functions below must refuse with one common text. The error is
  // cleared between calls, so that a text left by the previous one cannot satisfy the check.
  EXPECT_FALSE(x360::XisoFindPartition("a.iso", offset, error));
  EXPECT_EQ(error, "somente Windows");
  error.clear();
  EXPECT_FALSE(x360::XisoExtract("a.iso", "out", error, nullptr));
  EXPECT_EQ(error, "somente Windows");
  std::vector<x360::XisoFile> files;
  error.clear();
  EXPECT_FALSE(x360::XisoListFromMemory({}, files, error));
  EXPECT_EQ(error, "somente Windows");
  x360::XexInfo info;
  error.clear();
  EXPECT_FALSE(x360::XexParse({}, info, error));
  EXPECT_EQ(error, "somente Windows");
  std::vector<uint8_t> image, config;
  error.clear();
  EXPECT_FALSE(x360::XexDecodeImage({}, image, offset, error));
  EXPECT_EQ(error, "somente Windows");
  std::string name;
  error.clear();
  EXPECT_FALSE(x360::X360BuildRecompInputs({}, {}, image, config, name, error));
  EXPECT_EQ(error, "somente Windows");
  // These two have no error text to give: the digest comes back empty and the lookup reports
  // nothing found.
  EXPECT_EQ(x360::Sha256Hex("abc", 3), "");
  EXPECT_FALSE(x360::FindEmbeddedSha256("default.xex"));
  EXPECT_FALSE(fs::exists("out"));
}

TEST_F(PortGameDataTest, PspImageCarryingALinkIsNotUnpacked) {
  if (!HaveXorriso()) GTEST_SKIP() << "xorriso missing";
  Put("outside/keep.cfg", "outside");
  Put("disc/PSP_GAME/SYSDIR/BOOT.BIN", "boot");
  // A link stores its target as text that is resolved from the link's own folder, so a relative
  // path would lead nowhere. Here the link takes the place of the USRDIR folder.
  fs::create_symlink(fs::absolute("outside/keep.cfg"), "disc/PSP_GAME/USRDIR");
  MakeIso("disc", "roms/PSP/psp game.iso");
  std::string error;
  EXPECT_FALSE(PreparePspGame(PspDef(), "ports/PspPort", error));
  EXPECT_EQ(error, "FALHA AO EXTRAIR O ISO DE Psp Game");
  EXPECT_FALSE(fs::exists("ports/PspPort/_psp_extract"));
  EXPECT_FALSE(fs::exists("ports/PspPort/game"));
  EXPECT_EQ(TestReadFile("outside/keep.cfg"), "outside");
}

// ---- Packages with links out of their folder ---------------------------------------

TEST_F(PortGameDataTest, LinksInAPortFolderNeverLeadWritesOutside) {
  Put("outside/keep.cfg", "outside");
  fs::create_directories("outside/dir");
  const std::string outside = fs::absolute("outside").string();
  // A package that carried links to a folder elsewhere.
  fs::create_directories("ports/PokemonStadiumRecomp");
  // The target exists, so writing rom.cfg through the link would overwrite keep.cfg; the final
  // content check would notice.
  fs::create_symlink(outside + "/keep.cfg", "ports/PokemonStadiumRecomp/rom.cfg");
  fs::create_directories("ports/CPS2Recomp");
  // This link replaces a whole folder: a copy to rom/dino.zip would land in outside/dir.
  fs::create_symlink(outside + "/dir", "ports/CPS2Recomp/rom");
  fs::create_directories("ports/PspPort");
  fs::create_symlink(outside + "/dir", "ports/PspPort/game");
  fs::create_directories("ports/BlackRecomp");
  fs::create_symlink(outside + "/dir", "ports/BlackRecomp/assets");
  Put("roms/N64/Pokemon Stadium.z64", "rom");
  Put("roms/Arcade/dino.zip", "dino");
  Put("roms/Xbox/black.iso", "image");
  UseCatalog({Def("PokemonStadiumRecomp", {"pokemon"}), Def("CPS2Recomp", {"cps"})});

  EXPECT_FALSE(PortAutoSetupRom("PokemonStadiumRecomp"));  // the ROM is copied, rom.cfg is refused
  EXPECT_EQ(TestReadFile("ports/PokemonStadiumRecomp/Pokemon Stadium.z64"), "rom");
  // Succeeds although the copy into rom/ is refused, because the copy in the port folder itself
  // went through. For the other port, a refused rom.cfg means failure.
  EXPECT_TRUE(PortAutoSetupRom("CPS2Recomp"));
  EXPECT_EQ(TestReadFile("ports/CPS2Recomp/dino.zip"), "dino");

  std::string error;
  PortDefinition black = IsoDef({"black"});
  black.id = "BlackRecomp";
  black.iso_dirs = {"Xbox"};
  EXPECT_FALSE(SetupBlackGame(black, "ports/BlackRecomp", error));
  EXPECT_EQ(error, "FALHA AO COPIAR ISO DE BLACK: caminho fora da pasta do port");
  if (HaveXorriso()) {
    Put("disc/PSP_GAME/SYSDIR/BOOT.BIN", "boot");
    MakeIso("disc", "roms/PSP/psp game.iso");
    EXPECT_FALSE(PreparePspGame(PspDef(), "ports/PspPort", error));
    // Not the text for a failed extraction: the image is sound, and the obstacle is that "game",
    // the first part of psp_game_dir, is a link.
    EXPECT_EQ(error, "FALHA AO PREPARAR Psp Game");
  }

  EXPECT_EQ(TestReadFile("outside/keep.cfg"), "outside");
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator("outside")) names.push_back(e.path().string());
  // The two entries are keep.cfg and the empty folder dir. A file written through one of the links
  // would make it three.
  EXPECT_EQ(names.size(), 2u) << "something was written outside the port folders";
}

}  // namespace
