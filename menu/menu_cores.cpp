// Choice of the core for a game file: by extension, then by system names in
// the folder text, then by arcade set name; plus the N64 core choice and the
// installed-core test of the systems page. Main thread only (the installed-
// core cache has no lock).
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"

namespace {

// Ties a registry id to the core that runs that system. SystemHasCore and MenuSystemCoreId walk
// these rows from the top and stop at the first one with the wanted id, so an id belongs in the
// table once.
struct SystemCoreRow {
  int id;
  const char* core;  // null: chosen by a rule (arcade, N64)
};

// Ids 101 to 137 have one row each; 140 has none, which its readers treat differently:
// SystemHasCore answers true for an id without a row, MenuSystemCoreId answers null. Systems may
// share a core, as 102 and 104 do.
const SystemCoreRow kSystemCores[] = {
    {101, "cores/atari2600.dll"}, {102, "cores/genesis.dll"},   {103, "cores/sms.dll"},
    {104, "cores/genesis.dll"},   {105, "cores/nes.dll"},       {106, "cores/neogeo.dll"},
    {107, nullptr},               {108, "cores/psx.dll"},       {109, "cores/snes.dll"},
    {110, "cores/saturn.dll"},    {111, "cores/pce.dll"},       {112, "cores/dreamcast.dll"},
    {113, "cores/gamecube.dll"},  {114, "cores/nds.dll"},       {115, "cores/3ds.dll"},
    {116, "cores/ps2.dll"},       {117, nullptr},               {118, "cores/gba.dll"},
    {119, "cores/gb.dll"},        {120, "cores/psp.dll"},       {121, "cores/dosbox_pure.dll"},
    {122, "cores/msx.dll"},       {123, "cores/amiga.dll"},     {124, "cores/c64.dll"},
    {125, "cores/spectrum.dll"},  {126, "cores/32x.dll"},       {127, "cores/3do.dll"},
    {128, "cores/jaguar.dll"},    {129, "cores/atari5200.dll"}, {130, "cores/atari7800.dll"},
    {131, "cores/coleco.dll"},    {132, "cores/ngp.dll"},       {133, "cores/wswan.dll"},
    {134, "cores/lynx.dll"},      {135, "cores/pcfx.dll"},      {136, "cores/pc98.dll"},
    {137, "cores/fmtowns.dll"},
};

// Set names are compared whole with a lower-cased file stem, so entries must be lower case and
// every variant needs its own entry: "cvs2gd" does not cover "cvs2gd-chd". This list is asked
// before the two MAME lists, so a name added here wins over the same name there.
const char* const kArcadeDreamcastSets[] = {
    "mvsc2",    "cvs2",     "cvs2mf",   "cvs2gd",   "cvs2gd-chd", "mslug6",   "slasho",   "hokuto",
    "fotns",    "ikaruga",  "dolphinblue", "kofnw", "kofxi",      "ngbc",     "ggx",      "ggxx",
    "ggxxac",   "monkeyba", "jambo",    "dybb99",   "samba",      "hotd2",    "csmash",   "senko",
    "radirgy",  "karous",   "underdef", "trizeal",  "mamoru",     "illvelo",  "spkrnch",  "virtuafg",
    "vf4",      "vf4evo",   "vf4tuned", "vf4final", "ctrhunt",    "gwing2",   "zerogun2", "spawn",
    "claychal", "heavybox", "deathcml", "smarine",  "alienfnt",   "pstone",   "pstone2",  "gundmvg",
    "gundmfl",  "meltyb",   "meltyba",  "capcsv",   "toukon",     "demolish", "dirtdvls", "slashout",
    "crzytaxi", "zombrvn",  "18wheel",  "airline",  "alpilot",    "clubk",    "wldkicks", "ringout",
    "giantgr",
};

const char* const kArcadeMame2003Sets[] = {
    "mk",        "mk2",      "mk2r14",   "mk2r20",   "mk2r21",     "mk2r30",   "mk2r31",   "mk2r32",
    "mk2r42",    "mk2r91",   "mk3",      "mk3r10",   "mk3r20",     "mk3r21",   "mk3r22",   "umk3",
    "umk3r10",   "umk3r11",  "umk3r12",  "nbajam",   "nbajamte",   "nbajamr1", "nbajamr2", "nbahangt",
    "kinst",     "kinst2",   "openice",  "wwfmania", "rampage",    "ramprt",   "tmnt",     "tmnt2",
    "trog",      "smash_tv", "smashtv",  "archrivl", "crusnusa",   "crusnwld", "crusnu40", "carnevil",
    "mace",      "wargods",  "nbaonfl",  "nflblitz", "nflblitz99", "hydro",    "offroad",  "paperboy",
    "gauntlet",  "gaunt2",   "marble",   "joust",    "defender",   "sinistar", "robotron", "tapper",
    "timber",    "rootbeer", "spyhunt",  "twotigers", "xenophobe", "pigskin",  "highimp",  "strkfc",
    "blasted",   "bmaster",  "clowns",
};

const char* const kArcadeMame2010Sets[] = {
    "tekken",   "tekken2",  "tekken3",  "tekkenub", "soulclbr", "souledge", "ridge4",   "pointblk",
    "pointbl2", "gunbarl",  "timecris", "timecrs2", "cryptkpr", "outfxies", "machbrkr", "sws97",
    "aquarush", "liblrn",   "tenkomor", "derbyqd",  "pacrev",   "ehrgeiz",  "dunkmnia",
};

using ExtensionRow = MenuExtensionCore;

// Plain extension -> core rows; the rows with a rule are handled in code.
const ExtensionRow kExtensionCores[] = {
    {".nes", "cores/nes.dll"},        {".fds", "cores/nes.dll"},
    {".sfc", "cores/snes.dll"},       {".smc", "cores/snes.dll"},
    {".md", "cores/genesis.dll"},     {".gen", "cores/genesis.dll"},
    {".sms", "cores/sms.dll"},        {".gg", "cores/sms.dll"},         {".sg", "cores/sms.dll"},
    {".pce", "cores/pce.dll"},        {".sgx", "cores/pce.dll"},
    {".neo", "cores/neogeo.dll"},
    {".a26", "cores/atari2600.dll"},  {".a52", "cores/atari5200.dll"},  {".a78", "cores/atari7800.dll"},
    {".nds", "cores/nds.dll"},
    {".3ds", "cores/3ds.dll"},        {".cia", "cores/3ds.dll"},
    {".gdi", "cores/dreamcast.dll"},  {".cdi", "cores/dreamcast.dll"},
    {".gcm", "cores/gamecube.dll"},   {".rvz", "cores/gamecube.dll"},   {".wbfs", "cores/gamecube.dll"},
    {".gba", "cores/gba.dll"},
    {".gb", "cores/gb.dll"},          {".gbc", "cores/gb.dll"},
    {".ngp", "cores/ngp.dll"},        {".ngc", "cores/ngp.dll"},
    {".ws", "cores/wswan.dll"},       {".wsc", "cores/wswan.dll"},
    {".lnx", "cores/lynx.dll"},
    {".32x", "cores/32x.dll"},
    {".j64", "cores/jaguar.dll"},     {".jag", "cores/jaguar.dll"},
    {".col", "cores/coleco.dll"},
    {".adf", "cores/amiga.dll"},      {".hdf", "cores/amiga.dll"},      {".lha", "cores/amiga.dll"},
    {".d64", "cores/c64.dll"},        {".t64", "cores/c64.dll"},        {".prg", "cores/c64.dll"},
    {".crt", "cores/c64.dll"},
    {".tzx", "cores/spectrum.dll"},   {".tap", "cores/spectrum.dll"},   {".z80", "cores/spectrum.dll"},
    {".sna", "cores/spectrum.dll"},
    {".pcfx", "cores/pcfx.dll"},
    {".cso", "cores/psp.dll"},
    {".mx1", "cores/msx.dll"},        {".mx2", "cores/msx.dll"},
    {".hdi", "cores/pc98.dll"},       {".nhd", "cores/pc98.dll"},       {".thd", "cores/pc98.dll"},
    {".fdi", "cores/pc98.dll"},       {".fdd", "cores/pc98.dll"},       {".d88", "cores/pc98.dll"},
    {".88d", "cores/pc98.dll"},       {".2hd", "cores/pc98.dll"},       {".tfd", "cores/pc98.dll"},
    {".hdm", "cores/pc98.dll"},       {".xdf", "cores/pc98.dll"},       {".dup", "cores/pc98.dll"},
    {".cmd", "cores/pc98.dll"},       {".d98", "cores/pc98.dll"},       {".98d", "cores/pc98.dll"},
    {".nfd", "cores/pc98.dll"},
    {".d77", "cores/fmtowns.dll"},    {".h0", "cores/fmtowns.dll"},     {".h1", "cores/fmtowns.dll"},
    {".h2", "cores/fmtowns.dll"},     {".h3", "cores/fmtowns.dll"},     {".h4", "cores/fmtowns.dll"},
    {".h5", "cores/fmtowns.dll"},     {".h6", "cores/fmtowns.dll"},
};

using KeywordRule = MenuKeywordRule;

// Naomi and Atomiswave discs run on the Dreamcast core; the name of the file
// itself tells them apart.
const char* const kArcadeDiscMarks[] = {"gdl-", "cvs2", "mvsc2", "naomi"};

// Row order is priority, and matching is by case-sensitive substring. Plain PlayStation has no row
// because the caller falls back to the psx core when nothing matches. MenuDiscChainTable hands out
// the same rows, so a change here also reaches its users.
const KeywordRule kDiscChain[] = {
    // "Arcade" is the arcade disc rule, handled before this table.
    {{"NeoGeo"}, "cores/neocd_alt.dll", 0},
    {{"Saturn"}, "cores/saturn.dll", 0},
    {{"MegaCD"}, "cores/genesis.dll", 0},
    {{"TurboGrafx", "PCE"}, "cores/pce.dll", 0},
    {{"Dreamcast"}, "cores/dreamcast.dll", 0},
    {{"GameCube"}, "cores/gamecube.dll", 0},
    {{"PlayStation2", "PS2"}, "cores/ps2.dll", 0},
    {{"PSP"}, "cores/psp.dll", 0},
    {{"3DO"}, "cores/3do.dll", 0},
    {{"Amiga", "CD32"}, "cores/amiga.dll", 0},
    {{"PCFX", "PC-FX"}, "cores/pcfx.dll", 0},
    {{"PC98", "PC-98"}, "cores/pc98.dll", 0},
    {{"FMTowns", "Towns", "Marty"}, "cores/fmtowns.dll", 0},
};

// Longer names must stay above the shorter ones they contain: "Atari5200" and "Atari7800" before
// "Atari", "PlayStation2" before "PlayStation". With "Atari" first, a .bin under "Atari7800" would
// get the atari2600 core.
const KeywordRule kCartridgeChain[] = {
    {{"NeoGeo"}, "cores/neogeo.dll", 0},
    {{"Atari5200"}, "cores/atari5200.dll", 0},
    {{"Atari7800"}, "cores/atari7800.dll", 0},
    {{"Atari"}, "cores/atari2600.dll", 0},
    {{"Genesis"}, "cores/genesis.dll", 0},
    {{"32X"}, "cores/32x.dll", 0},
    {{"NES"}, "cores/nes.dll", 0},
    {{"Saturn"}, "cores/saturn.dll", 0},
    {{"PlayStation2", "PS2"}, "cores/ps2.dll", 0},
    {{"PlayStation"}, "cores/psx.dll", 0},
    {{"Dreamcast"}, "cores/dreamcast.dll", 0},
    {{"MSX"}, "cores/msx.dll", 0},
    {{"Amiga"}, "cores/amiga.dll", 0},
    {{"3DO"}, "cores/3do.dll", 0},
    {{"Coleco"}, "cores/coleco.dll", 0},
    {{"PC98", "PC-98"}, "cores/pc98.dll", 0},
    {{"FMTowns", "Towns", "Marty"}, "cores/fmtowns.dll", 0},
};

// This chain carries the rows with a null core, which ApplyRule resolves through the arcade or N64
// choice. Order matters again: "NeoGeoPocket" before "NeoGeo", "SNES" before "NES", "GBA" before
// "GB", since each later keyword is also found inside the earlier one. For example
// "roms/SNES/x.zip" stops at the SNES row and never reaches NES.
const KeywordRule kArchiveChain[] = {
    {{"Arcade"}, nullptr, 2},
    {{"NGP", "NeoGeoPocket"}, "cores/ngp.dll", 0},
    {{"NeoGeo"}, "cores/neogeo.dll", 0},
    {{"Atari5200"}, "cores/atari5200.dll", 0},
    {{"Atari7800"}, "cores/atari7800.dll", 0},
    {{"Atari"}, "cores/atari2600.dll", 0},
    {{"Jaguar"}, "cores/jaguar.dll", 0},
    {{"Lynx"}, "cores/lynx.dll", 0},
    {{"Coleco"}, "cores/coleco.dll", 0},
    {{"MasterSystem"}, "cores/sms.dll", 0},
    {{"MegaCD"}, "cores/genesis.dll", 0},
    {{"32X"}, "cores/32x.dll", 0},
    {{"Genesis"}, "cores/genesis.dll", 0},
    {{"SNES"}, "cores/snes.dll", 0},
    {{"NES"}, "cores/nes.dll", 0},
    {{"Nintendo64", "N64"}, nullptr, 1},
    {{"GBA"}, "cores/gba.dll", 0},
    {{"GameBoy", "GB"}, "cores/gb.dll", 0},
    {{"NDS"}, "cores/nds.dll", 0},
    {{"3DS"}, "cores/3ds.dll", 0},
    {{"PSP"}, "cores/psp.dll", 0},
    {{"DOS", "MSDOS"}, "cores/dosbox_pure.dll", 0},
    {{"MSX"}, "cores/msx.dll", 0},
    {{"Amiga"}, "cores/amiga.dll", 0},
    {{"C64", "Commodore"}, "cores/c64.dll", 0},
    {{"Spectrum", "ZXSpectrum"}, "cores/spectrum.dll", 0},
    {{"3DO"}, "cores/3do.dll", 0},
    {{"WonderSwan", "WSwan"}, "cores/wswan.dll", 0},
    {{"PCFX", "PC-FX"}, "cores/pcfx.dll", 0},
    {{"Saturn"}, "cores/saturn.dll", 0},
    {{"TurboGrafx"}, "cores/pce.dll", 0},
    {{"Dreamcast"}, "cores/dreamcast.dll", 0},
    {{"GameCube"}, "cores/gamecube.dll", 0},
    {{"PlayStation2", "PS2"}, "cores/ps2.dll", 0},
    {{"PlayStation"}, "cores/psx.dll", 0},
    {{"PC98", "PC-98"}, "cores/pc98.dll", 0},
    {{"FMTowns", "Towns", "Marty"}, "cores/fmtowns.dll", 0},
};

// Answers of SystemHasCore per system id, kept for the run.
std::map<int, bool> s_system_core_cache;

// Works on its own copy and changes only the bytes A to Z, so the result does not depend on the
// locale and the bytes of UTF-8 letters pass through untouched.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Path parsing of user-given text must not throw.
std::string PathExtension(const std::string& path) {
  // The extension keeps its dot and is only the last one: "a.b.zip" gives ".zip". A name without a
  // dot gives an empty text, the same as a failed parse, and MenuResolveCoreForPath then reports
  // no core.
  try {
    return std::filesystem::path(path).extension().string();
  } catch (...) {
    return "";
  }
}

// Folder and last extension are dropped, so "roms/Arcade/mvsc2.zip" gives "mvsc2". A failed parse
// gives an empty stem, which equals no set name and so ends at the default arcade core.
std::string PathStem(const std::string& path) {
  try {
    return std::filesystem::path(path).stem().string();
  } catch (...) {
    return "";
  }
}

// Case counts here: "NES" is not found in "Genesis", which is why the Genesis folders do not fall
// to the NES row. The keyword must not be null.
bool Contains(const std::string& text, const char* keyword) {
  return text.find(keyword) != std::string::npos;
}

// Compares whole names, not prefixes: "mk2r14" is found only because it is listed itself, not
// through "mk2". The stem must already be lower case.
bool InSetList(const std::string& stem, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (stem == list[i]) return true;
  }
  return false;
}

// The first rule whose keyword occurs decides; null when none occurs.
const KeywordRule* FirstMatch(const KeywordRule* rules, size_t count, const std::string& folder) {
  // The order of the rows decides, not where a keyword stands in the text. The returned pointer
  // refers to the caller's table, so it stays valid as long as that table does.
  for (size_t i = 0; i < count; ++i) {
    for (const char* keyword : rules[i].keywords) {
      // Rows with fewer than three keywords leave the remaining slots null, and those must be
      // skipped before the search.
      if (keyword && Contains(folder, keyword)) return &rules[i];
    }
  }
  return nullptr;
}

// Rules 1 and 2 must be handled before the last return, because their rows have a null core and a
// std::string cannot be built from null. A row with rule 0 therefore needs a core name.
std::string ApplyRule(const KeywordRule& rule, const std::string& path) {
  if (rule.rule == 1) return GetN64CoreDll();
  if (rule.rule == 2) return GetArcadeCoreDll(path);
  return rule.core;
}

// Uses the same keywords as the FM Towns rows of the chains; keep them in step so that a folder
// gives the same system for every ambiguous extension.
bool IsTownsText(const std::string& folder) {
  return Contains(folder, "FMTowns") || Contains(folder, "Towns") || Contains(folder, "Marty");
}

}  // namespace

// Returns string literals, so the pointer stays valid and is never null. The choice goes by set
// name alone and does not test whether the core is installed: "Arcade/UMK3.zip" becomes "umk3" and
// gives mame2003, while an unlisted name gives FBNeo.
const char* GetArcadeCoreDll(const std::string& path) {
  // SystemHasCore passes an empty path to learn the default arcade core.
  if (path.empty()) return "cores/arcade_fbneo.dll";
  const std::string stem = LowerAscii(PathStem(path));
  if (InSetList(stem, kArcadeDreamcastSets, std::size(kArcadeDreamcastSets))) return "cores/dreamcast.dll";
  if (InSetList(stem, kArcadeMame2003Sets, std::size(kArcadeMame2003Sets))) return "cores/mame2003.dll";
  if (InSetList(stem, kArcadeMame2010Sets, std::size(kArcadeMame2010Sets))) return "cores/mame2010.dll";
  return "cores/arcade_fbneo.dll";
}

const char* GetN64CoreDll() {
  const int core = MenuGetN64Core();
  // A positive upscale setting outranks the chosen core, but only while the gopher core is
  // installed; otherwise the choice below applies as usual.
  if (MenuGetN64Upscale() > 0 && CoreBinaryExists("cores/n64_gopher.dll")) return "cores/n64_gopher.dll";
  if (core == 0 && CoreBinaryExists("cores/n64_parallel.dll")) return "cores/n64_parallel.dll";
  if (core == 1 && CoreBinaryExists("cores/n64_mupen.dll")) return "cores/n64_mupen.dll";
  if (core == 2 && CoreBinaryExists("cores/n64_gopher.dll")) return "cores/n64_gopher.dll";
  // Reached when the chosen core is missing or the setting is outside 0 to 2. With setting 2, no
  // gopher and no parallel core but mupen installed, the answer is mupen.
  for (const char* id : {"cores/n64_parallel.dll", "cores/n64_mupen.dll", "cores/n64.dll"}) {
    if (CoreBinaryExists(id)) return id;
  }
  // With nothing installed a name is still returned, so callers get no null and no sign of the
  // absence; SystemHasCore is the one that tests for it.
  return "cores/n64_parallel.dll";
}

std::string MenuResolveCoreForPath(const std::string& path, const std::string& folder_arg) {
  // Both operands are references to const strings, so this binds to one of the arguments without
  // copying it.
  const std::string& folder = folder_arg.empty() ? path : folder_arg;
  const std::string ext = LowerAscii(PathExtension(path));
  if (ext.empty()) return "";

  if (ext == ".z64" || ext == ".n64" || ext == ".v64") return GetN64CoreDll();
  // These extensions settle the core whatever the folder says, so only unambiguous ones belong in
  // the table. One that is also tested further down would never reach its folder rules.
  for (const ExtensionRow& row : kExtensionCores) {
    if (ext == row.ext) return row.core;
  }
  // Shared by two systems, so the folder text decides; PC-98 is the default.
  if (ext == ".hdd") return IsTownsText(folder) ? "cores/fmtowns.dll" : "cores/pc98.dll";

  if (ext == ".chd" || ext == ".cue" || ext == ".iso" || ext == ".m3u" || ext == ".pbp" || ext == ".toc") {
    // Must come before the chain, which has no "Arcade" row: without this test an arcade disc
    // would run on to the other keywords and usually end at psx.
    if (Contains(folder, "Arcade")) {
      // The marks are looked for in the path, not the folder.
      const std::string lower = LowerAscii(path);
      for (const char* mark : kArcadeDiscMarks) {
        if (Contains(lower, mark)) return "cores/dreamcast.dll";
      }
      return "cores/arcade_fbneo.dll";
    }
    const KeywordRule* rule = FirstMatch(kDiscChain, std::size(kDiscChain), folder);
    // No keyword found means a PlayStation disc.
    return rule ? ApplyRule(*rule, path) : "cores/psx.dll";
  }
  if (ext == ".bin" || ext == ".rom" || ext == ".dsk" || ext == ".cas") {
    const KeywordRule* rule = FirstMatch(kCartridgeChain, std::size(kCartridgeChain), folder);
    return rule ? ApplyRule(*rule, path) : "cores/genesis.dll";
  }
  if (ext == ".zip" || ext == ".7z" || ext == ".rar") {
    // An archive whose folder names no known system is taken for an arcade set and chosen by its
    // file name.
    const KeywordRule* rule = FirstMatch(kArchiveChain, std::size(kArchiveChain), folder);
    return rule ? ApplyRule(*rule, path) : GetArcadeCoreDll(path);
  }
  return "";
}

bool SystemHasCore(int id) {
  auto cached = s_system_core_cache.find(id);
  if (cached != s_system_core_cache.end()) return cached->second;

  // Stays true for an id without a row, so an unknown system counts as having its core.
  bool answer = true;
  if (id == 140) {
    answer = true;
  } else if (id == 107) {
    answer = false;
    // The same four files GetN64CoreDll can choose from; a core added there must be added here
    // too, or the system could be reported as having none.
    for (const char* core : {"cores/n64_gopher.dll", "cores/n64_parallel.dll", "cores/n64_mupen.dll", "cores/n64.dll"}) {
      if (CoreBinaryExists(core)) {
        answer = true;
        break;
      }
    }
  } else {
    for (const SystemCoreRow& row : kSystemCores) {
      if (row.id != id) continue;
      // The arcade row holds null, so the default arcade core stands for the system; the MAME and
      // Dreamcast cores are not looked at.
      const char* core = (id == 117) ? GetArcadeCoreDll("") : row.core;
      answer = core && CoreBinaryExists(core);
      break;
    }
  }
  // A negative answer is kept as well, so a core installed later in the run is not noticed until
  // the cache is cleared.
  s_system_core_cache[id] = answer;
  return answer;
}

const char* MenuSystemCoreId(int id) {
  for (const SystemCoreRow& row : kSystemCores) {
    if (row.id == id) return row.core;
  }
  // Null has two meanings the caller cannot tell apart: no row, as for 140, or a row left to a
  // rule, as for 107 and 117.
  return nullptr;
}

// The spans view the static tables without copying and take their length from the arrays, so added
// rows show up by themselves. The archive chain is not handed out.
std::span<const MenuExtensionCore> MenuExtensionCoreTable() { return kExtensionCores; }
std::span<const MenuKeywordRule> MenuDiscChainTable() { return kDiscChain; }
std::span<const MenuKeywordRule> MenuCartridgeChainTable() { return kCartridgeChain; }
std::span<const char* const> MenuArcadeDiscMarks() { return kArcadeDiscMarks; }

void MenuResetCoreCacheForTest() { s_system_core_cache.clear(); }
