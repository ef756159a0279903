// The parsers and checks of outside input in cloud sync, kept apart from
// the network and file code so that the fuzz target reaches them alone: the
// syncable-path rule, Drive file ids and listing pages, the profile
// manifest, and the browser's redirect to the sign-in listener. Stateless.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cloud/cloud_private.h"
#include "shell/json_mini.h"

namespace {

// The checks here act as gates for the parsers: a manifest entry is kept only if its path passes
// the path rule, and a listing entry only if its id passes the id check. Both parsers fail as a
// whole only for a body that is not a JSON object; an unusable element inside is dropped and the
// rest kept. The two redirect functions share one query lookup, and service errors pass through
// the log cleaner before they are returned.
const char* const kSaveExtensions[] = {".srm", ".sav", ".eep", ".fla", ".sra", ".mcr",
                                       ".mcd", ".vms", ".bin", ".nv",  ".rtc", ".ps2"};

// The cast matters: tolower is undefined for a negative char, which a byte above 0x7f can be.
std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

}  // namespace

// Cheap refusals come first, then three exact configuration names, then the shape
// "saves/<folder>/<name><extension>". For "saves/snes/Game.SRM" the second slash is at 10, the
// name is "Game.SRM" and the lowered extension ".srm" is in the list.
bool CloudSyncIsAllowedSyncPath(const std::string& rel_path) {
  if (rel_path.empty() || rel_path.size() > 240) return false;
  if (rel_path[0] == '/' || rel_path[0] == '\\') return false;
  // Two dots are refused anywhere, not just as a whole path component, so "saves/snes/a..srm"
  // fails too.
  if (rel_path.find("..") != std::string::npos || rel_path.find(':') != std::string::npos ||
      rel_path.find('\\') != std::string::npos)
    return false;
  // Testing c < 0x20 first also keeps a zero byte from strchr, which would match it against the
  // terminator. Bytes from 0x80 up pass, so UTF-8 names are accepted.
  for (unsigned char c : rel_path)
    if (c < 0x20 || strchr("\"*<>?|", c) != nullptr) return false;
  if (rel_path == "Config/quindral.cfg" || rel_path == "Config/favorites.txt" || rel_path == "Config/recent.txt")
    return true;
  // A path shorter than six characters simply compares unequal here.
  if (rel_path.compare(0, 6, "saves/") != 0) return false;
  const size_t slash = rel_path.find('/', 6);
  // A slash right at 6 means an empty folder name, as in "saves//a.srm".
  if (slash == std::string::npos || slash == 6) return false;
  const std::string name = rel_path.substr(slash + 1);
  // Exactly one folder level is allowed, and a leading dot rules out hidden files and a bare
  // ".srm".
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  // The last dot decides: "a.v1.srm" counts as ".srm", while "a.srm.exe" counts as ".exe" and is
  // refused.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = Lower(name.substr(dot));
  for (const char* e : kSaveExtensions)
    if (ext == e) return true;
  return false;
}

// Explicit ASCII ranges keep the answer independent of the locale.
bool CloudDriveFileIdValid(const std::string& id) {
  if (id.empty() || id.size() > 256) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// files and unreadable are added to, not cleared, so a caller can pass the same ones for page
// after page.
bool CloudParseDriveListing(const std::string& body, std::map<std::string, DriveFile>& files,
                            std::string& next_page_token, std::string& error, std::set<std::string>* unreadable) {
  // Cleared before parsing, so a failed page cannot leave the previous page's token behind.
  next_page_token.clear();
  JsonValue root;
  std::string parse_error;
  if (!JsonParse(body, root, parse_error) || root.kind != kJsonObject) {
    error = "resposta invalida";
    return false;
  }
  if (const JsonValue* list = root.Find("files"); list && list->kind == kJsonArray) {
    for (const JsonValue& item : list->items) {
      if (item.kind != kJsonObject) continue;
      DriveFile f;
      f.id = JsonStr(item, "id");
      f.entry.rel_path = JsonStr(item, "name");
      if (f.id.empty() || f.entry.rel_path.empty()) continue;
      // An id goes into a request path: one that could steer it is never
      // used. Its name is noted, so that the run leaves that save alone
      // rather than make a second copy beside the entry it could not read.
      if (!CloudDriveFileIdValid(f.id)) {
        // An entry of this name accepted earlier goes too. With unreadable given, good "a", bad
        // "a", good "a" therefore ends with no "a" at all; without it, the last one is stored
        // again.
        files.erase(f.entry.rel_path);
        if (unreadable) unreadable->insert(f.entry.rel_path);
        continue;
      }
      // Which of the entries of that name is the current one is not known.
      if (unreadable && unreadable->count(f.entry.rel_path)) continue;
      if (const JsonValue* props = item.Find("appProperties"); props && props->kind == kJsonObject) {
        f.entry.sha256 = JsonStr(*props, "sha256");
        const std::string mtime = JsonStr(*props, "mtime");
        // The time arrives as text. Text without leading digits gives 0, and a value too large is
        // clamped by strtoll.
        if (!mtime.empty()) f.entry.modified_utc = strtoll(mtime.c_str(), nullptr, 10);
      }
      files[f.entry.rel_path] = f;
    }
  }
  // Empty when the member is absent, which tells the caller there is no further page.
  next_page_token = JsonStr(root, "nextPageToken");
  return true;
}

// The limit counts bytes: each input byte yields exactly one output byte.
std::string CloudLogText(const std::string& text, size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) break;
    out += (c < 0x20 || c == 0x7f) ? '?' : (char)c;
  }
  return out;
}

std::string CloudServiceError(const std::string& body) {
  JsonValue root;
  std::string parse_error;
  if (!JsonParse(body, root, parse_error) || root.kind != kJsonObject) return std::string();
  std::string code, message;
  if (const JsonValue* e = root.Find("error")) {
    if (e->kind == kJsonString) {
      code = e->text;  // OAuth: "error" and "error_description"
      message = JsonStr(root, "error_description");
    } else if (e->kind == kJsonObject) {
      code = JsonStr(*e, "status");  // Drive: "error": {"status", "message"}
      message = JsonStr(*e, "message");
    }
  }
  std::string text = code;
  // The separator appears only between two texts: "invalid_grant" and "Expired" give
  // "invalid_grant: Expired", while a message alone stands without a colon.
  if (!message.empty()) text += (text.empty() ? "" : ": ") + message;
  return CloudLogText(text, 200);
}

// The value of one parameter of the request line's query, percent-decoded;
// a parameter of the same name elsewhere in the request (a header) is not it.
static bool RedirectParam(const std::string& request, const char* name, std::string* value) {
  // Cutting at the first line break keeps headers out of the search; without one the whole text is
  // the line.
  const size_t line_end = request.find_first_of("\r\n");
  const std::string line = request.substr(0, line_end);
  const size_t target = line.find(' ');
  if (target == std::string::npos) return false;
  const size_t target_end = line.find(' ', target + 1);
  const std::string uri = line.substr(target + 1, target_end == std::string::npos ? std::string::npos
                                                                                   : target_end - target - 1);
  const size_t q = uri.find('?');
  if (q == std::string::npos) return false;
  const std::string key = std::string(name) + "=";
  size_t pos = q + 1;
  // For "GET /?code=a&state=b HTTP/1.1" the uri is "/?code=a&state=b" and pos starts at 2. pos may
  // equal the size, which compare accepts; the step past the last parameter makes it size + 1 and
  // ends the loop.
  while (pos <= uri.size()) {
    size_t end = uri.find('&', pos);
    if (end == std::string::npos) end = uri.size();
    // Matching only at a parameter's start, with the "=" included, keeps "xcode=" and "codex="
    // from passing as "code". The first match wins.
    if (uri.compare(pos, key.size(), key) == 0) {
      *value = CloudPercentDecode(uri.substr(pos + key.size(), end - pos - key.size()));
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// An empty expected state is refused outright, since a bare "state=" would otherwise equal it.
bool CloudRedirectCarriesState(const std::string& request, const std::string& state) {
  std::string value;
  return !state.empty() && RedirectParam(request, "state", &value) && value == state;
}

// A bare "code=" also returns true, with code empty; when the parameter is absent code keeps its
// old value.
bool CloudRedirectCode(const std::string& request, std::string& code) {
  return RedirectParam(request, "code", &code);
}

// ---- Profile manifest ---------------------------------------------------------------------

std::string CloudSyncSerializeManifest(const CloudProfileManifest& manifest) {
  // The member names written here must stay the same as those CloudSyncParseManifest looks up.
  std::string out = "{\n";
  out += "  \"schema_version\": " + std::to_string(manifest.schema_version) + ",\n";
  out += "  \"app_version\": " + JsonQuote(manifest.app_version) + ",\n";
  out += "  \"device_name\": " + JsonQuote(manifest.device_name) + ",\n";
  out += "  \"updated_utc\": " + std::to_string(manifest.updated_utc) + ",\n";
  out += "  \"entries\": [";
  for (size_t i = 0; i < manifest.entries.size(); ++i) {
    const CloudSaveEntry& e = manifest.entries[i];
    // The comma goes before every entry but the first, so none trails the last.
    out += i ? ",\n" : "\n";
    out += "    {\n";
    out += "      \"rel_path\": " + JsonQuote(e.rel_path) + ",\n";
    out += "      \"system_dir\": " + JsonQuote(e.system_dir) + ",\n";
    out += "      \"game_stem\": " + JsonQuote(e.game_stem) + ",\n";
    out += "      \"sha256\": " + JsonQuote(e.sha256) + ",\n";
    out += "      \"size_bytes\": " + std::to_string(e.size_bytes) + ",\n";
    out += "      \"modified_utc\": " + std::to_string(e.modified_utc) + ",\n";
    out += "      \"playtime_sec\": " + std::to_string(e.playtime_sec) + "\n";
    out += "    }";
  }
  out += manifest.entries.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

static int64_t JsonInt64(const JsonValue* v, int64_t fallback) {
  if (!v || v->kind != kJsonNumber) return fallback;
  // The number is held as a double, so integers beyond 2^53 may already be rounded. The negated
  // range test also catches NaN, for which both comparisons are false.
  const double d = v->number;
  // Out of range (or not a number): the fallback, never undefined behaviour.
  if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
  return (int64_t)d;
}

bool CloudSyncParseManifest(const std::string& text, CloudProfileManifest& manifest) {
  JsonValue root;
  std::string error;
  if (!JsonParse(text, root, error) || root.kind != kJsonObject) return false;
  // Reset only after the text has parsed, so a false return leaves the caller's manifest
  // untouched.
  manifest = CloudProfileManifest();
  // Clamped while still 64 bits wide, then narrowed: 3000000000 becomes 2147483647 instead of
  // wrapping.
  manifest.schema_version = (int)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX,
                                                   JsonInt64(root.Find("schema_version"), 1)));
  manifest.app_version = JsonStr(root, "app_version");
  manifest.device_name = JsonStr(root, "device_name");
  manifest.updated_utc = JsonInt64(root.Find("updated_utc"), 0);
  const JsonValue* entries = root.Find("entries");
  if (entries && entries->kind == kJsonArray) {
    for (const JsonValue& item : entries->items) {
      if (item.kind != kJsonObject) continue;
      CloudSaveEntry e;
      e.rel_path = JsonStr(item, "rel_path");
      e.system_dir = JsonStr(item, "system_dir");
      e.game_stem = JsonStr(item, "game_stem");
      e.sha256 = JsonStr(item, "sha256");
      e.size_bytes = std::max<int64_t>(0, JsonInt64(item.Find("size_bytes"), 0));
      e.modified_utc = JsonInt64(item.Find("modified_utc"), 0);
      e.playtime_sec = std::max<int64_t>(0, JsonInt64(item.Find("playtime_sec"), 0));
      // A SHA-256 in hexadecimal has 64 characters; an entry with a missing or shortened hash is
      // left out.
      if (CloudSyncIsAllowedSyncPath(e.rel_path) && e.sha256.size() == 64) manifest.entries.push_back(e);
    }
  }
  return true;
}

