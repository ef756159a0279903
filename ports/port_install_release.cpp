// Reading what the code host and a port's own server answer: the files of a
// release, the choice of the Linux build among them, and the "linux" address
// of a downloads document. Pure text work, no state; any thread.
#include <cstring>

#include "ports/port_install.h"

bool ContainsAny(const std::string& text, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (text.find(n) != std::string::npos) return true;
  return false;
}

static bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// From key_pos, the text between the first double quote after the next ":"
// and the double quote after it; false when any of them is missing.
static bool QuotedValueAfter(const std::string& text, size_t key_end, size_t* open, size_t* close) {
  const size_t colon = text.find(':', key_end);
  if (colon == std::string::npos) return false;
  const size_t q1 = text.find('"', colon + 1);
  if (q1 == std::string::npos) return false;
  const size_t q2 = text.find('"', q1 + 1);
  if (q2 == std::string::npos) return false;
  *open = q1;
  *close = q2;
  return true;
}

std::vector<GhAsset> ParseReleaseAssets(const std::string& text) {
  static const char kUrlKey[] = "\"browser_download_url\"";
  static const char kNameKey[] = "\"name\"";
  const size_t url_key_len = sizeof kUrlKey - 1;
  std::vector<GhAsset> assets;
  size_t pos = 0;
  for (;;) {
    const size_t key = text.find(kUrlKey, pos);
    if (key == std::string::npos || text.size() - key < url_key_len) break;
    size_t q1 = 0, q2 = 0;
    if (!QuotedValueAfter(text, key + url_key_len, &q1, &q2)) break;
    GhAsset asset;
    asset.url = text.substr(q1 + 1, q2 - q1 - 1);
    const size_t name_key = key == 0 ? std::string::npos : text.rfind(kNameKey, key - 1);
    size_t n1 = 0, n2 = 0;
    if (name_key != std::string::npos && QuotedValueAfter(text, name_key + sizeof kNameKey - 1, &n1, &n2))
      asset.name = text.substr(n1 + 1, n2 - n1 - 1);
    assets.push_back(std::move(asset));
    pos = q2 + 1;
  }
  return assets;
}

int ArchPreferenceRank(const std::string& l) {
  if (ContainsAny(l, {"x86_64", "x86-64"})) return 0;
  if (ContainsAny(l, {"arm64", "aarch64"})) return 2;
  if (ContainsAny(l, {"i686", "x86", "32bit", "win32"})) return 1;
  return 0;
}

bool ReleaseAssetIsLinuxCandidate(const std::string& l) {
  const bool package = EndsWith(l, ".zip") || EndsWith(l, ".rar") || EndsWith(l, ".7z") || EndsWith(l, ".tar.gz") ||
                       EndsWith(l, ".tar.xz") || EndsWith(l, ".appimage");
  if (!package) {
    // A bare file is a program only when it says it is for Linux and is not
    // a distribution package, a checksum, a signature or a text.
    if (l.find("linux") == std::string::npos) return false;
    if (ContainsAny(l, {".apk", ".deb", ".rpm", "flatpak"})) return false;
    if (ContainsAny(l, {".txt", ".sha256", ".sha512", ".md5", ".sig", ".asc", ".json", ".md", ".yml"})) return false;
  }
  if (ContainsAny(l, {"windows", "win64", "win32", "win-x64", "win-x86", "-win.", "_win.", ".exe", ".msi", "msvc",
                      "mingw", "macos", "osx", "darwin", "apple", ".dmg", ".pkg", "switch", "android", "source"}))
    return false;
  if (!ContainsAny(l, {"linux", ".deb", ".rpm", "appimage", "flatpak", ".tar.gz", ".tar.xz"})) return false;
  if (ContainsAny(l, {"assetbuilder", "asset-builder", "toolkit", "buildtools", "build-tools", "sdk", "debug-symbols",
                      "debug_symbols", "-pdb", "_pdb", "symbols", "-mods", "_mods", "mods.zip"}))
    return false;
  return true;
}

static std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

int ChooseReleaseAsset(const std::vector<GhAsset>& assets) {
  int best = -1;
  int best_score = 0;
  for (size_t i = 0; i < assets.size(); ++i) {
    const std::string l = Lower(assets[i].name);
    if (!ReleaseAssetIsLinuxCandidate(l)) continue;
    const int score = 100 * ArchPreferenceRank(l) + (l.find("linux") == std::string::npos ? 10 : 0);
    if (best < 0 || score < best_score) {
      best = (int)i;
      best_score = score;
      if (score == 0) break;
    }
  }
  return best;
}

bool ParseDownloadsDocument(const std::string& text, std::string& url) {
  static const char kDownloads[] = "\"downloads\"";
  static const char kLinux[] = "\"linux\"";
  url.clear();
  const size_t key = text.find(kDownloads);
  if (key == std::string::npos) return false;
  const size_t open = text.find('{', key + sizeof kDownloads - 1);
  const size_t close = text.find('}', key + sizeof kDownloads - 1);
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const size_t linux_key = text.find(kLinux, open);
  if (linux_key == std::string::npos || linux_key >= close) return false;
  size_t q1 = 0, q2 = 0;
  if (!QuotedValueAfter(text, linux_key + sizeof kLinux - 1, &q1, &q2) || q2 >= close) return false;
  std::string value;
  for (size_t i = q1 + 1; i < q2; ++i) {
    if (text[i] == '\\' && i + 1 < q2) ++i;
    else if (text[i] == '\\') continue;
    value += text[i];
  }
  if (value.rfind("https://", 0) != 0) return false;
  url = value;
  return true;
}
