// Custom wallpapers: the ".raw" files of the first wallpaper folder, scanned
// once per run. The scan and the getters run on the main thread (start-up,
// settings reading, the video page and the frame composition).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_private.h"

static std::vector<std::string> g_wallpaper_custom_files;  // sorted full paths
static bool g_wallpaper_scanned = false;

void ScanCustomWallpapers() {
  if (g_wallpaper_scanned) return;
  g_wallpaper_scanned = true;
  namespace fs = std::filesystem;
  for (const char* folder : {"Wallpapers", "wallpapers", "app/Wallpapers"}) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      std::string ext = it->path().extension().string();
      for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (ext == ".raw") g_wallpaper_custom_files.push_back(it->path().string());
    }
    break;
  }
  std::sort(g_wallpaper_custom_files.begin(), g_wallpaper_custom_files.end());
}

int MenuGetWallpaperCustomCount() {
  ScanCustomWallpapers();
  return static_cast<int>(g_wallpaper_custom_files.size());
}

const char* MenuGetWallpaperCustomPath(int n) {
  ScanCustomWallpapers();
  if (n < 0 || n >= static_cast<int>(g_wallpaper_custom_files.size())) return nullptr;
  return g_wallpaper_custom_files[static_cast<size_t>(n)].c_str();
}

void MenuResetWallpapersForTest() {
  g_wallpaper_scanned = false;
  g_wallpaper_custom_files.clear();
}
