// Remote service addresses and the INI lookup behind their settings. No
// state of its own: every call reads the environment and the file afresh,
// so tests and users may change either between calls. Any thread.
#include "shell/remote_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static bool FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string IniSettingsPathForReading() {
  // With both files present the one in Config wins. With neither, its path is still returned, and
  // ReadSmallFile turns the failed open into an empty text, the same as no setting.
  if (!FileExists("Config/quindral.ini") && FileExists("quindral.ini")) return "quindral.ini";
  return "Config/quindral.ini";
}

static bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IniFindValue(const std::string& text, const char* section, const char* key, std::string* value) {
  if (!section || !key) return false;
  const std::string section_line = std::string("[") + section + "]";
  bool in_section = false;
  bool found = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t a = pos, b = end;
    // Advanced before the first continue below; a skipped line would otherwise be read again
    // without end.
    pos = end + 1;
    while (a < b && IsTrimmed(text[a])) ++a;
    while (b > a && IsTrimmed(text[b - 1])) --b;
    if (a == b || text[a] == ';' || text[a] == '#') continue;
    if (text[a] == '[') {
      in_section = text.compare(a, b - a, section_line) == 0;
      continue;
    }
    if (!in_section) continue;
    // The search runs to the end of the whole text, so an "=" of a later line can turn up; the
    // test against b rejects it.
    const size_t eq = text.find('=', a);
    if (eq == std::string::npos || eq >= b) continue;
    size_t key_end = eq;
    while (key_end > a && (text[key_end - 1] == ' ' || text[key_end - 1] == '\t')) --key_end;
    if (text.compare(a, key_end - a, key) != 0 || strlen(key) != key_end - a) continue;
    size_t v = eq + 1;
    while (v < b && (text[v] == ' ' || text[v] == '\t')) ++v;
    // No break follows, so a later line with the same key overwrites this value. "key=" counts as
    // found with an empty value, which is why RemoteServiceUrl tests for emptiness itself.
    if (value) value->assign(text, v, b - v);
    found = true;
  }
  return found;
}

static std::string ReadSmallFile(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return text;
  char buf[4096];
  size_t n;
  // Settings files are small; a huge one is read only in part.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  fclose(f);
  return text;
}

std::string RemoteServiceUrl(const char* key, const char* default_url) {
  std::string url = default_url ? default_url : "";
  if (key && key[0]) {
    std::string configured;
    // The file is asked before the environment, so a configured address wins over
    // QUINDRAL_REMOTE_HOST.
    if (IniFindValue(ReadSmallFile(IniSettingsPathForReading()), "Remote", key, &configured) && !configured.empty())
      return configured;
  }
  const char* host = getenv("QUINDRAL_REMOTE_HOST");
  if (host && host[0]) {
    size_t start = url.find("://");
    // Skips the scheme, whose own slashes would otherwise be taken for the start of the path. From
    // a default ending in host, port and "/v1" only "/v1" is kept; without a slash after the host
    // nothing is appended.
    start = start == std::string::npos ? 0 : start + 3;
    const size_t path = url.find('/', start);
    url = std::string("https://") + host + (path == std::string::npos ? std::string() : url.substr(path));
  }
  return url;
}
