// Video page (page 3): aspect, CRT shader, wallpaper, screen mode, menu
// colours, video driver, N64 core and upscale, idle hiding, vertical sync,
// display sync and name scrolling, and the labels of the custom wallpapers.
// Main thread; the settings are atomics the core thread and the frame
// composition read.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_d3d11.h"
#include "core/hw_render_vulkan.h"
#include "menu/menu_private.h"
#include "shell/quindral_math.h"

namespace {

// Shows the video settings as rows and changes them on confirm or left/right. Most settings are
// stored as small indexes into the tables below, and the atomics are the single source: the
// builder turns them into text, the step functions write them, and RebuildOn then refreshes the
// page with the cursor on the changed row. Stored values are clamped before they index a table.
// Some steps also tell the core directly or show a toast.
const char* const kAspectText[] = {"Original", "4:3", "16:9"};
// Each Portuguese table and its English partner are read with the same index, so they must keep
// the same order and length.
const char* const kThemePt[] = {"Vermelho", "Azul", "Verde", "Ambar", "Cinza", "Escuro"};
const char* const kThemeEn[] = {"Red", "Blue", "Green", "Amber", "Gray", "Dark"};
const char* const kN64CoreText[] = {"ParaLLEl N64", "Mupen64+ Next", "Gopher64"};
// Runs parallel to kN64CoreText; index 2 is Gopher64, which StepN64Core tests for by number.
const char* const kN64CoreToast[] = {"PARALLEL-N64", "MUPEN64PLUS", "GOPHER64 (VULKAN)"};
const char* const kUpscalePt[] = {"Desligado", "2x (640)", "4x (1280)"};
const char* const kUpscaleEn[] = {"Disabled", "2x (640)", "4x (1280)"};
const char* const kWallpaperPt[] = {"Nenhum", "Ruido Estatico", "Estrelas", "Grade Cyber"};
const char* const kWallpaperEn[] = {"None", "Static Noise", "Parallax Stars", "Cyber Grid"};
// The setting holds the position in this table, not the seconds: a stored 3 means 15 seconds, and
// 0 means the menu never hides.
const int kOsdTimeoutSeconds[] = {0, 5, 10, 15, 30, 60};
const int kScrollDelaySeconds[] = {0, 2, 3, 5, 8, 10};

// Relaxed order makes a single load or store atomic but promises nothing about two settings:
// another thread may see a later change before an earlier one.
int Get(const std::atomic<int>& setting) { return setting.load(std::memory_order_relaxed); }
void Set(std::atomic<int>& setting, int value) { setting.store(value, std::memory_order_relaxed); }

// A value of n choices stepped by d with wrap-around; a stored value out of
// range steps from the nearest end.
int Cycle(int value, int n, int d) { return (ClampInt(value, 0, n - 1) + d + n) % n; }

void AddRow(const std::string& label, const std::string& value, int action) {
  MenuAddRow(label, value, false, false, action);
}

std::string Seconds(int seconds) {
  // Sixteen bytes hold any int with its "s": the longest, -2147483648s, takes 13 with the
  // terminator.
  char text[16];
  snprintf(text, sizeof text, "%ds", seconds);
  return text;
}

std::string DisplayRateText() {
  char text[64];
  const double fps = CoreGetDisplayFps();
  // Sync can be switched on without being active in the core; the row then reads, say, "59.94Hz
  // (no divisor)" instead of "59.94 Hz".
  if (Get(setting_sync) == 1 && !CoreDisplaySyncActive()) {
    snprintf(text, sizeof text, "%.2fHz (%s)", fps, Tr("sem divisor", "no divisor"));
  } else {
    snprintf(text, sizeof text, "%.2f Hz", fps);
  }
  return text;
}

const char* DriverLongLabel() {
  const std::vector<VideoDriver> drivers = GetAvailableDrivers();
  const int id = Get(setting_driver);
  for (const VideoDriver& driver : drivers) {
    if (driver.id == id) return driver.long_label;
  }
  // A stored driver that isn't available now is shown as Auto, the first entry; front() is valid
  // because the list is never empty.
  return drivers.front().long_label;
}

// Lets the compiler check the arguments, from the third on, against the format string in the
// second.
void ShowToast(int frames, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShowToast(int frames, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  // Text beyond 127 characters is cut off, not written past the buffer.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CoreSetToast(text, frames);
}

// Steps through the drivers available now by position, since ids can have gaps. With only OpenGL
// present the ids are 0, 1 and 4: right from Software (position 2) gives (2 + 1 + 3) % 3 = 0,
// Auto, and left from Auto gives position 2 again.
void StepDriver(int direction) {
  const std::vector<VideoDriver> drivers = GetAvailableDrivers();
  const int n = static_cast<int>(drivers.size());
  // Stays 0 when the stored driver isn't in the list, so stepping then starts from Auto.
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (drivers[i].id == Get(setting_driver)) position = i;
  }
  const VideoDriver& chosen = drivers[(position + direction + n) % n];
  Set(setting_driver, chosen.id);
  // Software and Auto have toasts of their own, as the general text says that the GPU is enabled.
  if (chosen.id == 4) {
    CoreSetToast("DRIVER: SOFTWARE (CPU)", 90);
  } else if (chosen.id == 0) {
    CoreSetToast(Tr("DRIVER: AUTO (DETECTA GPU CONFORME O JOGO)", "DRIVER: AUTO (PICKS THE GPU PER GAME)"), 90);
  } else {
    ShowToast(90, Tr("DRIVER: %s (3D GPU ATIVADO)", "DRIVER: %s (3D GPU ENABLED)"), chosen.short_label);
  }
}

void StepN64Core(int direction) {
  const int core = Cycle(Get(setting_n64_core), 3, direction);
  Set(setting_n64_core, core);
  if (core != 2 && Get(setting_n64_upscale) > 0) {
    // Only Gopher64 can upscale; the running core is told at once.
    Set(setting_n64_upscale, 0);
    CoreSetN64Upscale(0);
  }
  MenuSaveSettings();
  // The two cores other than Gopher64 get a warning in the toast when HwIsAvailable reports false;
  // the choice is stored all the same.
  ShowToast(150, "N64: %s%s", kN64CoreToast[core], core != 2 && !HwIsAvailable() ? " (NO GL!)" : "");
}

// Stores the table position and announces its seconds. Right from position 5 (60 seconds) wraps to
// 0, which has its own text because "after 0s" would say the opposite of never.
void StepOsdTimeout(int direction) {
  const int step = Cycle(Get(setting_osd_timeout), 6, direction);
  Set(setting_osd_timeout, step);
  if (step == 0) {
    CoreSetToast(Tr("MENU: NAO OCULTA SOZINHO", "MENU: NEVER HIDES"), 150);
  } else {
    ShowToast(150, "%s %ds %s", Tr("MENU OCULTA APOS", "MENU HIDES AFTER"), kOsdTimeoutSeconds[step],
              Tr("SEM USO", "IDLE"));
  }
}

// Works as StepOsdTimeout does, with its own table: position 1 is 2 seconds and position 0 turns
// scrolling off.
void StepNameScroll(int direction) {
  const int step = Cycle(Get(setting_name_scroll), 6, direction);
  Set(setting_name_scroll, step);
  if (step == 0) {
    CoreSetToast(Tr("ROLAGEM DE NOME: DESATIVADA", "NAME SCROLL: DISABLED"), 150);
  } else {
    ShowToast(150, "%s %ds %s", Tr("ROLAGEM DE NOME APOS", "NAME SCROLL AFTER"), kScrollDelaySeconds[step],
              Tr("PARADO", "IDLE"));
  }
}

void ToggleVsync() {
  // Any stored value other than 1 counts as off, so the first press turns it on.
  const int vsync = Get(setting_vsync) == 1 ? 0 : 1;
  Set(setting_vsync, vsync);
  CoreSetToast(vsync ? Tr("V-SYNC: ATIVADO", "V-SYNC: ENABLED") : Tr("V-SYNC: DESATIVADO", "V-SYNC: DISABLED"), 120);
}

void ToggleDisplaySync() {
  const int sync = Get(setting_sync) == 1 ? 0 : 1;
  Set(setting_sync, sync);
  // The core is told as well as the setting, together with the display rate it has at this moment.
  CoreSetDisplaySync(sync == 1, CoreGetDisplayFps());
  CoreSetToast(sync ? Tr("SINCRONIZACAO: MONITOR", "SYNC: DISPLAY") : Tr("SINCRONIZACAO: NATIVO", "SYNC: NATIVE"), 120);
}

// Rebuilds the video page after a change with the cursor on the changed row.
void RebuildOn(int action) {
  // Left/right is routed by action and not by page, so this keeps a change made elsewhere from
  // replacing another page's rows.
  if (current_state != 3) return;
  // Taken before the build, which may reset the cursor; it's the position to fall back on if the
  // row is gone.
  const int keep = selected_idx;
  PopulateVideoSettings();
  SelectByAction(action, keep);
}

}  // namespace

// Lists the drivers usable now, in the order StepDriver walks them. Auto and Software are added
// without a test, so the list has at least two entries and Auto comes first, which DriverLongLabel
// relies on. The ids are what is stored, so they must keep their meaning when a driver is missing.
std::vector<VideoDriver> GetAvailableDrivers() {
  std::vector<VideoDriver> drivers;
  drivers.push_back({0, "Auto (GPU 3D)", "Auto"});
  if (HwIsAvailable()) drivers.push_back({1, "OpenGL (GPU 3D)", "OpenGL"});
  if (VkHwIsAvailable()) drivers.push_back({2, "Vulkan (GPU 3D)", "Vulkan"});
  if (D3D11HwIsAvailable()) drivers.push_back({3, "DirectX 11 (GPU)", "DirectX 11"});
  drivers.push_back({4, "Software (CPU)", "Software (CPU)"});
  return drivers;
}

// Numbers 0 to 3 are the built-in wallpapers; from 4 on, the number less 4 is the position among
// the custom files, so 6 is the third. A file name becomes a label: "night_sky_over_city.png"
// turns into "Night sky over".
std::string WallpaperDisplayLabel(int wallpaper) {
  if (wallpaper >= 0 && wallpaper < 4) return Tr(kWallpaperPt[wallpaper], kWallpaperEn[wallpaper]);
  // Scanned here as well, so the label doesn't depend on the video page having been built first.
  ScanCustomWallpapers();
  const char* path = MenuGetWallpaperCustomPath(wallpaper - 4);
  if (!path) return Tr("Nenhum", "None");
  std::string stem = path;
  const size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  // Searched after the folder is gone, so a dot in a folder name can't cut the path short.
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos) stem.erase(dot);
  // The two wallpapers that ship with the program keep short names.
  if (stem == "quindral_chef") return "Chef";
  // Both shipped names are compared before underscores become spaces, or they would no longer
  // match.
  if (stem == "quindral_arcade") return "Arcade";
  for (char& c : stem) {
    if (c == '_') c = ' ';
  }
  // The empty test must come first, since stem[0] is read next; just a to z are raised to
  // capitals.
  if (!stem.empty() && stem[0] >= 'a' && stem[0] <= 'z') stem[0] = static_cast<char>(stem[0] - 'a' + 'A');
  // At most 14 characters are kept; a shorter name comes back whole.
  return stem.substr(0, 14);
}

void PopulateVideoSettings() {
  // Brings the custom wallpapers up to date; MenuLeftRightVideo later uses their count without
  // scanning again.
  ScanCustomWallpapers();
  items.clear();
  current_title = "Video";
  // The clamp keeps a stored value out of range from reading past the table: a stored 7 would show
  // as "16:9".
  AddRow(Tr("Proporcao", "Aspect Ratio"), kAspectText[ClampInt(Get(setting_aspect), 0, 2)], 301);
  AddRow(Tr("Shader CRT", "CRT Shader"), FilterLabel(Get(setting_filter)), 302);
  AddRow(Tr("Papel Parede", "Wallpaper"), WallpaperDisplayLabel(Get(setting_wallpaper)), 303);
  AddRow(Tr("Modo de Tela", "Display"),
         Get(setting_fullscreen) ? Tr("Tela Cheia", "Fullscreen") : Tr("Janela", "Windowed"), 304);
  const int theme = ClampInt(Get(setting_theme), 0, 5);
  AddRow(Tr("Cor do OSD", "OSD Color"), Tr(kThemePt[theme], kThemeEn[theme]), 305);
  AddRow(Tr("Driver Video", "Video Driver"), DriverLongLabel(), 306);
  AddRow(Tr("Core do N64", "N64 Core"), kN64CoreText[ClampInt(Get(setting_n64_core), 0, 2)], 309);
  // The upscale row is there just when the Gopher64 library is. Hide Menu is then row 8, otherwise
  // row 7, so rows are found by action and not by position.
  if (CoreBinaryExists("cores/n64_gopher.dll")) {
    const int upscale = ClampInt(Get(setting_n64_upscale), 0, 2);
    AddRow(Tr("Upscale Horiz", "Horiz Upscale"), Tr(kUpscalePt[upscale], kUpscaleEn[upscale]), 310);
  }
  const int timeout = kOsdTimeoutSeconds[ClampInt(Get(setting_osd_timeout), 0, 5)];
  AddRow(Tr("Ocultar Menu", "Hide Menu"), timeout == 0 ? Tr("Nunca", "Never") : Seconds(timeout), 312);
  AddRow("V-Sync", Get(setting_vsync) == 1 ? Tr("Ativado", "Enabled") : Tr("Desativado", "Disabled"), 308);
  AddRow(Tr("Sincronizacao", "Display Sync"),
         Get(setting_sync) == 1 ? Tr("Sinc. Monitor", "Sync to Display") : Tr("Nativo (Jogo)", "Native (Game)"), 307);
  // Action 0 marks a row for reading; neither handler of this page has a case for it.
  AddRow(Tr("Monitor", "Display"), DisplayRateText(), 0);
  const int delay = kScrollDelaySeconds[ClampInt(Get(setting_name_scroll), 0, 5)];
  AddRow(Tr("Rolagem Nome", "Name Scroll"), delay == 0 ? Tr("Desativado", "Disabled") : Seconds(delay), 313);
  // Reached when a shorter list leaves the cursor past its end; a cursor still in range is kept.
  if (selected_idx < 0 || selected_idx >= static_cast<int>(items.size())) {
    selected_idx = 0;
    scroll_top = 0;
  }
}

bool MenuConfirmVideo(const MenuItem& row) {
  switch (row.action) {
    case 302:
      // Notes that the shader list was opened from page 3 before the page changes.
      shader_list_previous_state = 3;
      current_state = 13;
      PopulateShaderList();
      return true;
    case 304:
      Set(setting_fullscreen, Get(setting_fullscreen) ? 0 : 1);
      RebuildOn(304);
      return true;
    case 305:
      // Confirm has no direction, so it steps forward: from the last of the six colours it wraps
      // to the first.
      Set(setting_theme, Cycle(Get(setting_theme), 6, 1));
      RebuildOn(305);
      return true;
    default:
      // The other rows aren't handled here, and false passes them on to the next handler.
      return false;
  }
}

bool MenuLeftRightVideo(int action, int direction) {
  switch (action) {
    case 303:
      // The number of choices grows with the custom files: with three of them there are seven, and
      // right from 6 gives (6 + 1 + 7) % 7 = 0, no wallpaper.
      Set(setting_wallpaper, Cycle(Get(setting_wallpaper), 4 + MenuGetWallpaperCustomCount(), direction));
      break;
    case 304:
      // Two states, so left and right both flip it.
      Set(setting_fullscreen, Get(setting_fullscreen) ? 0 : 1);
      break;
    case 305:
      Set(setting_theme, Cycle(Get(setting_theme), 6, direction));
      break;
    case 306:
      StepDriver(direction);
      break;
    case 307:
      ToggleDisplaySync();
      break;
    case 308:
      ToggleVsync();
      break;
    case 309:
      StepN64Core(direction);
      break;
    case 312:
      StepOsdTimeout(direction);
      break;
    case 313:
      StepNameScroll(direction);
      break;
    default:
      return false;
  }
  // Reached after any handled change; the rebuild refreshes rows that depend on another one, such
  // as the upscale row after a change of N64 core.
  RebuildOn(action);
  return true;
}
