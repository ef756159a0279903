// The catalog text built into the program, in exactly the layout the
// catalog writer produces (reading and writing it gives the same bytes).
// It lists ports whose public repositories are known; the project's site
// serves newer catalogs that replace it from the next start on.
#include "ports/port_catalog.h"

// Supplies the fallback catalog as one raw string, which PortCatalogEmbeddedJson copies out and
// LoadActiveCatalog parses before it looks at the cache. The CATALOG delimiter is needed because
// names such as "(Diablo)" put a parenthesis right before a quote, which would end a plain raw
// string. To keep the writer's bytes, an edit must follow PutEntry's key order and leave out
// empty, false and default values. The version matters as well: a cached version 2 still replaces
// this text after an edit that leaves it at 1.
static const char kBuiltinCatalog[] = R"CATALOG({
  "catalog_version": 1,
  "ports": [
    {
      "id": "Shipwright",
      "display_name": "Ship of Harkinian (Ocarina of Time)",
      "repo": "HarbourMasters/Shipwright",
      "needs_rom": true,
      "rom_keywords": ["zelda", "ocarina"],
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "o primeiro inicio gera oot.o2r a partir da ROM N64 na pasta do port"
    },
    {
      "id": "2Ship2Harkinian",
      "display_name": "2 Ship 2 Harkinian (Majora's Mask)",
      "repo": "HarbourMasters/2ship2harkinian",
      "needs_rom": true,
      "rom_keywords": ["majora"],
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "o primeiro inicio gera mm.o2r a partir da ROM N64 na pasta do port"
    },
    {
      "id": "Starship",
      "display_name": "Starship (Star Fox 64)",
      "repo": "HarbourMasters/Starship",
      "needs_rom": true,
      "rom_keywords": ["star fox", "64"],
      "has_linux_build": true,
      "has_macos_build": true
    },
    {
      "id": "SpaghettiKart",
      "display_name": "SpaghettiKart (Mario Kart 64)",
      "repo": "HarbourMasters/SpaghettiKart",
      "needs_rom": true,
      "rom_keywords": ["mario", "kart"],
      "has_linux_build": true,
      "has_macos_build": true
    },
    {
      "id": "Zelda64Recomp",
      "display_name": "Zelda 64: Recompiled (Majora's Mask)",
      "repo": "Zelda64Recomp/Zelda64Recomp",
      "has_linux_build": true,
      "notes": "o port pede a ROM N64 na primeira execucao"
    },
    {
      "id": "sm64coopdx",
      "display_name": "sm64coopdx (Super Mario 64)",
      "repo": "coop-deluxe/sm64coopdx",
      "needs_rom": true,
      "rom_keywords": ["mario", "64"],
      "has_linux_build": true,
      "has_macos_build": true,
      "rom_exclude_keywords": ["kart", "party", "tennis", "golf", "dr. mario"]
    },
    {
      "id": "UnleashedRecomp",
      "display_name": "Unleashed Recompiled (Sonic Unleashed)",
      "repo": "hedge-dev/UnleashedRecomp",
      "has_linux_build": true,
      "notes": "o instalador do proprio port pede os arquivos do jogo de Xbox 360"
    },
    {
      "id": "OpenGOAL",
      "display_name": "OpenGOAL (Jak and Daxter)",
      "repo": "open-goal/launcher",
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "o launcher do port extrai o ISO de PS2 do usuario"
    },
    {
      "id": "DevilutionX",
      "display_name": "DevilutionX (Diablo)",
      "repo": "diasurgical/devilutionX",
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "precisa de DIABDAT.MPQ do usuario na pasta do port"
    },
    {
      "id": "OpenRCT2",
      "display_name": "OpenRCT2 (RollerCoaster Tycoon 2)",
      "repo": "OpenRCT2/OpenRCT2",
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "precisa dos dados do RollerCoaster Tycoon 2 do usuario"
    },
    {
      "id": "Fallout2CE",
      "display_name": "Fallout 2 Community Edition",
      "repo": "alexbatalov/fallout2-ce",
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "precisa de master.dat, critter.dat e da pasta data do usuario"
    },
    {
      "id": "Jazz2Resurrection",
      "display_name": "Jazz Jackrabbit 2 Resurrection",
      "repo": "deathkiller/jazz2-native",
      "has_linux_build": true,
      "has_macos_build": true,
      "notes": "precisa dos arquivos do Jazz Jackrabbit 2 do usuario em Source"
    }
  ]
}
)CATALOG";

// The array's size includes the terminating zero, so one is subtracted: a text of 3 characters
// fills 4 bytes and gives a string of 3. Without that the result would end in a zero byte and no
// longer equal what PortCatalogToJson writes. The size is known only because kBuiltinCatalog is an
// array; declared as a pointer, sizeof would give the pointer's size and cut the text short. Each
// call builds a new string that the caller owns.
std::string PortCatalogEmbeddedJson() { return std::string(kBuiltinCatalog, sizeof kBuiltinCatalog - 1); }
