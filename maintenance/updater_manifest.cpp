// The update manifest "version.json", read by key search rather than as
// JSON, and the version comparison. Pure functions; any thread.
#include <cstring>

#include "maintenance/maintenance_private.h"

std::string ExtractJsonString(const std::string& json, const std::string& key) {
  const size_t k = json.find("\"" + key + "\"");
  if (k == std::string::npos) return std::string();
  const size_t colon = json.find(':', k + key.size() + 2);
  if (colon == std::string::npos) return std::string();
  const size_t open = json.find('"', colon + 1);
  if (open == std::string::npos) return std::string();
  const size_t close = json.find('"', open + 1);
  if (close == std::string::npos) return std::string();
  return json.substr(open + 1, close - open - 1);
}

// Position just after the colon that follows "key", or npos.
static size_t ValueStart(const std::string& json, const std::string& key) {
  const size_t k = json.find("\"" + key + "\"");
  if (k == std::string::npos) return std::string::npos;
  const size_t colon = json.find(':', k + key.size() + 2);
  return colon == std::string::npos ? std::string::npos : colon + 1;
}

static bool ExtractFlag(const std::string& json, const std::string& key) {
  const size_t v = ValueStart(json, key);
  if (v == std::string::npos) return false;
  const size_t word = json.find("true", v);
  if (word == std::string::npos) return false;
  const size_t end = json.find_first_of("},\n", v);
  return end == std::string::npos || word < end;
}

// The first run of digits after the colon; a run too long for 64 bits
// saturates instead of wrapping.
static uint64_t ExtractSize(const std::string& json, const std::string& key) {
  const size_t v = ValueStart(json, key);
  if (v == std::string::npos) return 0;
  size_t i = json.find_first_of("0123456789", v);
  if (i == std::string::npos) return 0;
  uint64_t n = 0;
  for (; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) {
    const uint64_t d = (uint64_t)(json[i] - '0');
    n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
  }
  return n;
}

bool UpdaterParseManifest(const std::string& json, const char* platform, UpdateInfo& info) {
  info = UpdateInfo();
  info.version = ExtractJsonString(json, "version");
  if (info.version.empty()) return false;
  info.title = ExtractJsonString(json, "title");
  info.release_date = ExtractJsonString(json, "release_date");
  info.notes = ExtractJsonString(json, "notes");
  info.force_full_package = ExtractFlag(json, "force_full_package");
  std::string bin = "exe", pkg = "zip_url";
  if (platform && strcmp(platform, "linux") == 0) {
    bin = "linux_bin";
    pkg = "linux_tar_url";
  } else if (platform && strcmp(platform, "macos") == 0) {
    bin = "macos_bin";
    pkg = "macos_tar_url";
  }
  const std::string platform_version = ExtractJsonString(json, bin + "_version");
  if (!platform_version.empty()) info.version = platform_version;
  info.exe_url = ExtractJsonString(json, bin + "_url");
  info.sha256 = ExtractJsonString(json, bin + "_sha256");
  info.size = ExtractSize(json, bin + "_size");
  info.package_url = ExtractJsonString(json, pkg);
  return true;
}

// Components are compared as digit texts (leading zeros dropped), so a digit
// run of any length compares by value without overflowing an integer; the
// int list below saturates for the same reason.
static std::vector<std::string> VersionPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::string cur;
  bool any = false;
  auto flush = [&] {
    if (any) {
      const size_t nz = cur.find_first_not_of('0');
      pieces.push_back(nz == std::string::npos ? "0" : cur.substr(nz));
    }
    cur.clear();
    any = false;
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      cur += c;
      any = true;
    } else if (c == '.') {
      flush();
    }
  }
  flush();
  while (pieces.size() < 4) pieces.push_back("0");
  return pieces;
}

std::vector<int> ParseVersionComponents(const std::string& text) {
  std::vector<int> out;
  for (const std::string& p : VersionPieces(text)) {
    long long v = 0;
    for (char c : p) {
      v = v * 10 + (c - '0');
      if (v > 0x7fffffff) {
        v = 0x7fffffff;
        break;
      }
    }
    out.push_back((int)v);
  }
  return out;
}

// -1, 0 or 1 for two digit texts without leading zeros.
static int CompareDigits(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool UpdaterIsNewerVersion(const std::string& current, const std::string& candidate) {
  const std::vector<std::string> a = VersionPieces(current);
  const std::vector<std::string> b = VersionPieces(candidate);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = CompareDigits(a[i], b[i]);
    if (c != 0) return c < 0;
  }
  return false;
}
