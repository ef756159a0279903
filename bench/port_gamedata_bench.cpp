// Game-data preparation over a large ROM library: the work a user waits for
// before a native port starts. The library holds 20,000 files in 40 system
// folders under "roms" (500 each). Each case prepares one port from scratch
// (its folder removed first) and prints milliseconds per call (median and
// min; wall and CPU of the calling thread), the folders listed and the
// directory entries read. Nothing is asserted.
//
//   bench_port_gamedata_bench [calls, default 20]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "ports/port_catalog.h"
#include "ports/ports_private.h"

namespace fs = std::filesystem;

namespace {

// True only if every byte was written and the close succeeded, since buffered data may fail as
// late as fclose. fclose stands first in the last test, so the file is closed even after a short
// write. Empty text makes an empty file and counts as success.
bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (!file) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && ok;
}

// 40 system folders of 500 files; the wanted ROM of each case is the last
// file made in its folder.
bool MakeLibrary() {
  // N64, Arcade and PSP must stay in this list: the wanted files are written into those folders at
  // the end, and WriteText does not create folders.
  static const char* const systems[] = {
      "NES",      "SNES",     "N64",     "GameBoy", "GBA",     "GBC",      "Genesis",  "MasterSystem",
      "GameGear", "PSX",      "PS2",     "PSP",     "NDS",     "3DS",      "GameCube", "Wii",
      "Saturn",   "Dreamcast", "Arcade", "MAME",    "FBNeo",   "CPS1",     "CPS2",     "NeoGeo",
      "PCEngine", "PCFX",     "Lynx",    "Jaguar",  "Atari2600", "Atari7800", "Vectrex", "ColecoVision",
      "MSX",      "Amiga",    "C64",     "DOS",     "3DO",     "WonderSwan", "NGP",    "VirtualBoy"};
  char name[128];
  for (const char* system : systems) {
    const std::string dir = std::string("roms/") + system;
    fs::create_directories(dir);
    for (int i = 0; i < 500; ++i) {
      // Odd numbers get .zip and even ones .z64, 250 of each per folder. For NES, i = 7 gives
      // "roms/NES/Some Game Title 007 (USA).zip". The titles contain none of the keywords the
      // cases search for.
      snprintf(name, sizeof(name), "/Some Game Title %03d (USA).%s", i, i % 2 ? "zip" : "z64");
      if (!WriteText(dir + name, "")) return false;
    }
  }
  return WriteText("roms/N64/Wanted Kart 64 (USA).z64", "rom") && WriteText("roms/Arcade/outrun.zip", "set") &&
         WriteText("roms/PSP/Wanted PSP Game (USA).iso", "iso");
}

PortDefinition Port(const char* id, std::vector<std::string> keywords) {
  PortDefinition d;
  d.id = id;
  d.display_name = id;
  d.needs_rom = true;
  d.rom_keywords = std::move(keywords);
  return d;
}

// The body returns true for the expected outcome, so a case that should find nothing negates its
// result. id names the folder under ports/ that is removed before each call.
void RunCase(const char* what, int calls, const std::function<bool()>& body, const char* id) {
  std::vector<double> wall, cpu;
  long folders = 0, entries = 0;
  bool ok = true;
  for (int i = 0; i < calls; ++i) {
    std::error_code ec;
    // Done before the clocks start. A folder left by the previous call could otherwise spare the
    // next one its search.
    fs::remove_all(std::string("ports/") + id, ec);
    PortGameDataStatsForTest(nullptr, nullptr, true);
    const double w0 = NowSeconds(), c0 = ThreadCpuSeconds();
    // body() stands on the left so that it runs even after a failure, while one failed call keeps
    // the whole case at FAIL.
    ok = body() && ok;
    wall.push_back((NowSeconds() - w0) * 1000.0);
    cpu.push_back((ThreadCpuSeconds() - c0) * 1000.0);
    PortGameDataStatsForTest(&folders, &entries, true);
  }
  // Sorting puts the minimum at index 0. The median is the element at size / 2, so 20 calls print
  // the 11th smallest. At least one call is needed, which main ensures.
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  printf("%-44s %s  wall median %7.2f ms min %7.2f ms  cpu median %7.2f ms  folders %ld  entries %ld\n", what,
         ok ? "ok  " : "FAIL", wall[wall.size() / 2], wall[0], cpu[cpu.size() / 2], folders, entries);
}

}  // namespace

int main(int argc, char** argv) {
  // A count of zero, a negative one or text that is not a number becomes 1 call.
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  char tmpl[] = "/tmp/quindral-port-gamedata-XXXXXX";
  // The library and the ports folders use relative paths, so the change of directory must come
  // before MakeLibrary.
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  const double t0 = NowSeconds();
  if (!MakeLibrary()) {
    fprintf(stderr, "could not make the library\n");
    return 1;
  }
  printf("library: 20,003 files in 40 folders under roms/ (made in %.1f s)\n", NowSeconds() - t0);

  PortCatalog catalog;
  catalog.catalog_version = 1;
  catalog.ports = {Port("KartRecomp", {"wanted", "kart"}), Port("StarFoxSNES", {"wanted", "kart"}),
                   Port("MissingRecomp", {"not there"}), Port("CannonballDX", {"outrun"}),
                   Port("CPS2Recomp", {"cps2"})};
  PortCatalogSetActiveForTest(catalog);
  // This port is not in the catalog; FindUserIso receives the definition itself, so its case
  // captures psp instead of passing an id.
  PortDefinition psp;
  psp.id = "PspPort";
  psp.display_name = "Psp";
  psp.iso_keywords = {"wanted psp"};
  psp.iso_dirs = {"PSP"};

  RunCase("N64 ROM found in roms/N64", calls, [] { return PortAutoSetupRom("KartRecomp"); }, "KartRecomp");
  RunCase("SNES rule falling back to the N64 rule", calls, [] { return PortAutoSetupRom("StarFoxSNES"); },
          "StarFoxSNES");
  RunCase("N64 ROM missing (every folder searched)", calls, [] { return !PortAutoSetupRom("MissingRecomp"); },
          "MissingRecomp");
  RunCase("outrun.zip set", calls, [] { return PortAutoSetupRom("CannonballDX"); }, "CannonballDX");
  RunCase("CPS2 sets (none present)", calls, [] { return !PortAutoSetupRom("CPS2Recomp"); }, "CPS2Recomp");
  RunCase("PSP disc image by folder and keywords", calls, [&] { return !FindUserIso(psp, "ports/PspPort").empty(); },
          "PspPort");

  std::error_code ec;
  // tmpl is an absolute path, so it still names the folder while the process is inside it. A
  // failed removal is ignored and does not change the exit code.
  fs::remove_all(tmpl, ec);
  return 0;
}
