// The system registry: the one constant table of the systems the front end
// knows, shared read-only by the menu, the core host and the web
// administration. Nothing writes it, so any thread may read it.
#include <string>

#include "menu/menu.h"

// Supplies the rows that id and folder-name lookups scan from top to bottom, giving up with null
// or false when nothing matches. One lookup hands back a pointer straight into this table, the
// other folds ASCII case and answers from the category column. The ids do not follow the row order
// (117 comes first, then 101), so an id can't serve as an index. The category texts are compared
// literally by the keyboard-computer check, so respelling "Computadores" here without changing it
// there would turn that answer false for those rows.
const SystemRegistryEntry kSystemRegistry[kSystemRegistryCount] = {
    {117, "Arcade", "Arcade", "roms/Arcade", "Arcade", "MAME 0.289 / 2003 / 2010", "Arcade e Ports"},
    {101, "Atari2600", "Atari 2600", "roms/Atari2600", "Atari2600", "Stella", "Consoles"},
    {129, "Atari5200", "Atari 5200", "roms/Atari5200", "Atari5200", "Atari800", "Consoles"},
    {130, "Atari7800", "Atari 7800", "roms/Atari7800", "Atari7800", "ProSystem", "Consoles"},
    {128, "Jaguar", "Atari Jaguar", "roms/Jaguar", "Jaguar", "Virtual Jaguar", "Consoles"},
    {134, "Lynx", "Atari Lynx", "roms/Lynx", "Lynx", "Handy", "Portateis"},
    {131, "ColecoVision", "ColecoVision", "roms/ColecoVision", "ColecoVision", "(nao identificado)", "Consoles"},
    {124, "C64", "Commodore 64", "roms/C64", "C64", "VICE", "Computadores"},
    {123, "Amiga", "Commodore Amiga", "roms/Amiga", "Amiga", "PUAE", "Computadores"},
    {112, "Dreamcast", "Dreamcast", "roms/Dreamcast", "Dreamcast", "Flycast", "Consoles"},
    {137, "FMTowns", "FM Towns / Marty", "roms/FMTowns", "FMTowns", "Geartowns", "Computadores"},
    {119, "GameBoy", "Game Boy / Color", "roms/GameBoy", "GB", "Gambatte", "Portateis"},
    {118, "GBA", "Game Boy Advance", "roms/GBA", "GBA", "mGBA", "Portateis"},
    {113, "GameCube", "GameCube", "roms/GameCube", "GameCube", "Dolphin", "Consoles"},
    {102, "Genesis", "Genesis / Mega Drive", "roms/Genesis", "Genesis", "Genesis Plus GX", "Consoles"},
    {103, "MasterSystem", "Master System", "roms/MasterSystem", "MasterSystem", "Gearsystem", "Consoles"},
    {104, "MegaCD", "Mega CD", "roms/MegaCD", "MegaCD", "Genesis Plus GX", "Consoles"},
    {121, "DOS", "MS-DOS", "roms/DOS", "DOS", "DOSBox Pure", "Computadores"},
    {122, "MSX", "MSX / MSX2", "roms/MSX", "MSX", "fMSX", "Computadores"},
    {136, "PC98", "NEC PC-98", "roms/PC98", "PC98", "NP2kai", "Computadores"},
    {105, "NES", "NES / Famicom", "roms/NES", "NES", "Mesen", "Consoles"},
    {132, "NGP", "Neo Geo Pocket", "roms/NGP", "NGP", "Beetle NeoPop", "Portateis"},
    {106, "NeoGeo", "NeoGeo / CD", "roms/NeoGeo", "NeoGeo", "Geolith / NeoCD", "Arcade e Ports"},
    {115, "3DS", "Nintendo 3DS", "roms/3DS", "3DS", "Citra", "Portateis"},
    {107, "Nintendo64", "Nintendo 64", "roms/Nintendo64", "N64", "ParaLLEl / Gopher64 / Mupen64Plus-Next", "Consoles"},
    {114, "NDS", "Nintendo DS", "roms/NDS", "NDS", "melonDS", "Portateis"},
    {127, "3DO", "Panasonic 3DO", "roms/3DO", "3DO", "Opera", "Consoles"},
    {135, "PCFX", "PC-FX", "roms/PCFX", "PCFX", "Beetle PC-FX", "Consoles"},
    {108, "PlayStation", "PlayStation 1", "roms/PlayStation", "PSX", "Beetle PSX", "Consoles"},
    {116, "PlayStation2", "PlayStation 2 (PS2)", "roms/PlayStation2", "PS2", "LRPS2 (PCSX2) / Play!", "Consoles"},
    {120, "PSP", "PlayStation Portable", "roms/PSP", "PSP", "PPSSPP", "Portateis"},
    {140, "Ports", "Ports & Recomp", "ports", "ports", "Ports nativos", "Arcade e Ports"},
    {110, "Saturn", "Saturn", "roms/Saturn", "Saturn", "Beetle Saturn", "Consoles"},
    {126, "32X", "Sega 32X", "roms/32X", "32X", "PicoDrive", "Consoles"},
    {109, "SNES", "Super Nintendo (SNES)", "roms/SNES", "SNES", "bsnes", "Consoles"},
    {111, "TurboGrafx16", "TurboGrafx 16 / PCE", "roms/TurboGrafx16", "PCEngine", "Beetle PCE", "Consoles"},
    {133, "WonderSwan", "WonderSwan", "roms/WonderSwan", "WonderSwan", "Beetle WonderSwan", "Portateis"},
    {125, "ZXSpectrum", "ZX Spectrum", "roms/ZXSpectrum", "ZXSpectrum", "Fuse", "Computadores"},
};

// Only A to Z are folded: folder names are ASCII and a locale-aware fold
// would make the answer depend on the user's environment.
static std::string AsciiLower(const char* text) {
  // A null pointer becomes an empty string here, because building a std::string from null is
  // undefined.
  std::string out = text ? text : "";
  for (char& c : out) {
    // The arithmetic is done in int, hence the cast back to char: 'G' gives 71 - 65 + 97 = 103,
    // which is 'g'. Digits and bytes outside A to Z pass through unchanged, so "PC98" becomes
    // "pc98".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts either of a row's two folder names in any ASCII case. "pc98" matches the PC98 row and
// gives true; "psx" matches PlayStation through its second name and gives false, its category
// being "Consoles". Null and unknown names also give false.
bool SystemIsKeyboardComputer(const char* system_folder) {
  if (!system_folder) return false;
  const std::string name = AsciiLower(system_folder);
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    // The first matching row decides and ends the search, so a name shared by two rows would take
    // the category of the upper one.
    if (AsciiLower(row.key) == name || AsciiLower(row.alt_dir) == name) {
      return std::string(row.category) == "Computadores";
    }
  }
  return false;
}

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. An id without a row, such as 138, gives null, which callers have to check before using
// the entry.
const SystemRegistryEntry* MenuFindSystem(int id) {
  for (const SystemRegistryEntry& row : kSystemRegistry) {
    // The loop variable is a reference, so this is the address of the table's own row; looping
    // over copies would return a pointer to a dead local.
    if (row.id == id) return &row;
  }
  return nullptr;
}
