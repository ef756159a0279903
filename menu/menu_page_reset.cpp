// The restore-defaults confirmation (page 10) and the list of known cores
// with whether each is installed (page 11). Main thread.
#include <string>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/voice_chat.h"

namespace {

// Serves two separate pages: a confirmation that leads to a full reset, and a read-only list of
// cores. Confirming runs MenuRestoreDefaults, which resets the values in memory through
// MenuResetToDefaults and then saves them, and the handler goes back to the settings page. The
// core list is built from the fixed table below, with a check for the library file of each entry
// when the page is built.
struct KnownCore {
  const char* system;
  const char* name;
  // Path of the core's library, passed to CoreBinaryExists; it identifies the file, not the row,
  // since two systems can share one.
  const char* id;
};

// Every core the program knows, by system; Genesis Plus serves the Mega CD
// as well, so its file stands here twice.
const KnownCore kAllCores[] = {
    {"Nintendo 64", "ParaLLEl N64", "cores/n64_parallel.dll"},
    {"Nintendo 64", "Gopher64", "cores/n64_gopher.dll"},
    {"Nintendo 64", "Mupen64+ Next", "cores/n64_mupen.dll"},
    {"PlayStation 2", "PCSX2", "cores/ps2.dll"},
    {"PlayStation 2", "Play!", "cores/ps2_play.dll"},
    {"PlayStation Port.", "PPSSPP", "cores/psp.dll"},
    {"PlayStation 1", "Beetle PSX", "cores/psx.dll"},
    {"Dreamcast", "Flycast", "cores/dreamcast.dll"},
    {"GameCube", "Dolphin", "cores/gamecube.dll"},
    {"Nintendo 3DS", "Citra", "cores/3ds.dll"},
    {"Nintendo DS", "melonDS", "cores/nds.dll"},
    {"SNES", "Snes9x", "cores/snes.dll"},
    {"NES / Famicom", "Mesen / FCEU", "cores/nes.dll"},
    {"Game Boy Advance", "mGBA", "cores/gba.dll"},
    {"Game Boy / Color", "Gambatte", "cores/gb.dll"},
    {"Arcade", "FinalBurn Neo", "cores/arcade_fbneo.dll"},
    {"Arcade", "MAME 2003", "cores/mame2003.dll"},
    {"Arcade", "MAME 2010", "cores/mame2010.dll"},
    {"Genesis / MD", "Genesis Plus", "cores/genesis.dll"},
    {"Sega Saturn", "Beetle Saturn", "cores/saturn.dll"},
    {"Sega 32X", "PicoDrive", "cores/32x.dll"},
    {"Mega CD", "Genesis Plus", "cores/genesis.dll"},
    {"Master System", "Gearsystem", "cores/sms.dll"},
    {"NeoGeo / CD", "Geolith", "cores/neogeo.dll"},
    {"Neo Geo Pocket", "Beetle NeoPop", "cores/ngp.dll"},
    {"TurboGrafx-16", "Beetle PCE", "cores/pce.dll"},
    {"PC-FX", "Beetle PC-FX", "cores/pcfx.dll"},
    {"Panasonic 3DO", "Opera", "cores/3do.dll"},
    {"Atari 2600", "Stella", "cores/atari2600.dll"},
    {"Atari 5200", "Atari800", "cores/atari5200.dll"},
    {"Atari 7800", "ProSystem", "cores/atari7800.dll"},
    {"Atari Jaguar", "Virt. Jaguar", "cores/jaguar.dll"},
    {"Atari Lynx", "Handy", "cores/lynx.dll"},
    {"ColecoVision", "Gearcoleco", "cores/coleco.dll"},
    {"Commodore 64", "VICE x64", "cores/c64.dll"},
    {"Commodore Amiga", "PUAE", "cores/amiga.dll"},
    {"MS-DOS", "DOSBox-Pure", "cores/dosbox_pure.dll"},
    {"MSX / MSX2", "fMSX/BlueMSX", "cores/msx.dll"},
    {"NEC PC-98", "NP2kai", "cores/pc98.dll"},
    {"FM Towns", "Geartowns", "cores/fmtowns.dll"},
    {"ZX Spectrum", "Fuse", "cores/spectrum.dll"},
    {"WonderSwan", "Beetle Cygne", "cores/wswan.dll"},
};

}  // namespace

void PopulateResetConfirm() {
  items.clear();
  current_title = Tr("Restaurar", "Restore");
  OsdSetSize(5);
  MenuAddRow(Tr("Restaurar Padroes?", "Restore Defaults?"), "", false, false, 0);
  MenuAddRow(" ", "", false, false, 0);
  MenuAddRow(Tr("Cancelar", "Cancel"), ">", false, true, 211);
  MenuAddRow(Tr("Confirmar Restauracao", "Confirm Restore"), "", false, true, 212);
  // The cursor starts on Cancel, row 2, so that a second press of confirm on arriving here doesn't
  // wipe the settings.
  SelectByAction(211, 2);
  scroll_top = 0;
}

// Reaches beyond the menu's own settings: the hidden systems, input bindings, volume and mute,
// voice chat and the tray are each reset through their own setters. A default kept in another
// module needs its own call here. MenuSaveSettings isn't called here, so the caller does the
// saving.
void MenuResetToDefaults() {
  MenuSetAllSystemsVisible(true);
  MenuSettingsSetDefaults();
  InputBindRestoreGlobal();
  InputBindResetDefaults();
  CoreSetVolume(100);
  CoreSetMute(false);
  VoiceChatSetEnabled(false);
  VoiceChatSetDenoiseEngine(kVoiceDenoiseStrong);
  VoiceChatSetVadEnabled(true);
  VoiceChatSetVadSensitivity(kVoiceVadMedium);
  VoiceChatSetAecEnabled(true);
  VoiceChatSetAgcEnabled(true);
  TrayManagerSetEnabled(true);
}

void MenuRestoreDefaults() {
  // Everything is reset in memory first; the one write at the end replaces
  // the whole file at once, so no half-reset settings ever reach the disk.
  MenuResetToDefaults();
  MenuSaveSettings();
}

// Answers Cancel and Confirm; false for other rows lets the router go on to the service pages.
bool MenuConfirmResetPage(const MenuItem& row) {
  switch (row.action) {
    case 211:
      MenuGoBack();
      return true;
    case 212:
      MenuRestoreDefaults();
      // The page and the toast are built after the reset, so if it changed the language, both
      // texts already use the new one.
      current_state = 2;
      PopulateSettings();
      // Returns the cursor to the Restore Defaults row that opened the confirmation.
      SelectByAction(210, 6);
      CoreSetToast(Tr("CONFIGURACOES RESTAURADAS AO PADRAO", "SETTINGS RESTORED TO DEFAULT"), 180);
      return true;
    default:
      return false;
  }
}

// Adds one unselectable row per table entry, with the core's name if its file exists and
// "(Missing)" if not. Without cores/genesis.dll, for instance, both the Genesis / MD and the Mega
// CD rows read "(Missing)".
void PopulateCoresList() {
  items.clear();
  current_title = "Cores";
  OsdSetSize(15);
  for (const KnownCore& core : kAllCores) {
    MenuAddRow(core.system, CoreBinaryExists(core.id) ? core.name : Tr("(Ausente)", "(Missing)"), false, false, 0);
  }
  MenuAddRow(" ", "", false, false, 0);
  MenuAddBackRow(997);
  // MenuAddBackRow gives its row the value "<", which is emptied here; this must directly follow
  // that call, as back() means the row just added.
  items.back().value.clear();
  selected_idx = 0;
  scroll_top = 0;
}
