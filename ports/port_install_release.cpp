// Reading what the code host and a port's own server answer: the files of a
// release, the choice of the Linux build among them, and the "linux" address
// of a downloads document. Pure text work, no state; any thread.
#include <algorithm>
#include <cstdint>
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

namespace {

// What an asset entry's "digest" member says.
enum class DigestKind { kNone, kSha256, kMalformed };

struct UrlKeyDigest {
  size_t url_key;  // position of the quoted "browser_download_url" key
  DigestKind kind;
  std::string sha256;  // lower-case, for kSha256
  uint64_t size;       // the "size" member, 0 when none
};

// The end of the JSON string that opens at text[open] (the position of its
// closing quote), or npos when the text ends first.
size_t StringEnd(const std::string& text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i;
  }
  return std::string::npos;
}

size_t SkipBlanks(const std::string& text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The value of a "digest" member starting at text[at]: null, "sha256:" and
// 64 hexadecimal digits, or anything else (malformed).
DigestKind ReadDigestValue(const std::string& text, size_t at, std::string* sha256) {
  if (text.compare(at, 4, "null") == 0) return DigestKind::kNone;
  if (at >= text.size() || text[at] != '"') return DigestKind::kMalformed;
  const size_t end = StringEnd(text, at);
  static const char kPrefix[] = "sha256:";
  const size_t prefix = sizeof kPrefix - 1;
  if (end == std::string::npos || end - at - 1 != prefix + 64 || text.compare(at + 1, prefix, kPrefix) != 0)
    return DigestKind::kMalformed;
  std::string hex = text.substr(at + 1 + prefix, 64);
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = (char)(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return DigestKind::kMalformed;
  }
  *sha256 = std::move(hex);
  return DigestKind::kSha256;
}

// The value of a "size" member starting at text[at]: a plain decimal
// number of bytes; 0 for anything else (or one past 64 bits).
uint64_t ReadSizeValue(const std::string& text, size_t at) {
  uint64_t value = 0;
  size_t i = at;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = (uint64_t)(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (i == at || (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'))) return 0;
  return value;
}

// For every "browser_download_url" key, the "digest" and "size" members of
// the same object, wherever they stand among the members. One pass that
// follows strings and braces (the answer may be cut short, and is not
// otherwise checked as JSON); the first of each member in an object counts.
// Sorted by key position.
std::vector<UrlKeyDigest> DigestsByUrlKey(const std::string& text) {
  struct Object {
    std::vector<size_t> url_keys;
    bool has_digest = false;
    DigestKind kind = DigestKind::kNone;
    std::string sha256;
    bool has_size = false;
    uint64_t size = 0;
  };
  std::vector<Object> open;
  std::vector<UrlKeyDigest> out;
  const auto close = [&] {
    for (size_t key : open.back().url_keys)
      out.push_back({key, open.back().kind, open.back().sha256, open.back().size});
    open.pop_back();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      open.emplace_back();
    } else if (c == '}') {
      if (!open.empty()) close();
    } else if (c == '"') {
      const size_t end = StringEnd(text, i);
      if (end == std::string::npos) break;
      const size_t after = SkipBlanks(text, end + 1);
      if (!open.empty() && after < text.size() && text[after] == ':') {
        Object& object = open.back();
        const auto key_is = [&](const char* name) { return text.compare(i + 1, end - i - 1, name) == 0; };
        if (key_is("browser_download_url")) {
          object.url_keys.push_back(i);
        } else if (key_is("digest") && !object.has_digest) {
          object.has_digest = true;
          object.kind = ReadDigestValue(text, SkipBlanks(text, after + 1), &object.sha256);
        } else if (key_is("size") && !object.has_size) {
          object.has_size = true;
          object.size = ReadSizeValue(text, SkipBlanks(text, after + 1));
        }
      }
      i = end;
    }
  }
  while (!open.empty()) close();
  std::sort(out.begin(), out.end(), [](const UrlKeyDigest& a, const UrlKeyDigest& b) { return a.url_key < b.url_key; });
  return out;
}

}  // namespace

std::vector<GhAsset> ParseReleaseAssets(const std::string& text) {
  static const char kUrlKey[] = "\"browser_download_url\"";
  static const char kNameKey[] = "\"name\"";
  const size_t url_key_len = sizeof kUrlKey - 1;
  const std::vector<UrlKeyDigest> digests = DigestsByUrlKey(text);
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
    const auto digest = std::lower_bound(digests.begin(), digests.end(), key,
                                         [](const UrlKeyDigest& d, size_t k) { return d.url_key < k; });
    if (digest != digests.end() && digest->url_key == key) {
      asset.sha256 = digest->sha256;
      asset.digest_malformed = digest->kind == DigestKind::kMalformed;
      asset.size = digest->size;
    }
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
