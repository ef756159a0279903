// Reader and writer of the catalog's "ports.json" format with all its
// checks and messages. No shared state: any thread.
#include <cctype>
#include <cmath>

#include "ports/port_catalog.h"
#include "shell/json_mini.h"

// ---- Reader ------------------------------------------------------------------

static bool Fail(std::string& error, const std::string& context, const char* key, const char* text) {
  // The text passed in starts with the quote that closes the key: context "port 'x'", key "hidden"
  // and "' deve ser true/false" give "port 'x': 'hidden' deve ser true/false". Returning false
  // lets a getter report and stop in one statement.
  error = context + ": '" + key + text;
  return false;
}

static bool GetInt(const JsonValue& obj, const char* key, int& out, std::string& error, const std::string& context) {
  const JsonValue* v = obj.Find(key);
  // An absent key is a success that leaves out alone, so the field keeps the default of a fresh
  // record. The other getters follow the same rule.
  if (!v) return true;
  const double d = v->number;
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined. 3.0 passes as 3, while 1.5 and 2147483648 are refused.
  if (v->kind != kJsonNumber || !std::isfinite(d) || d != std::trunc(d) || d < -2147483648.0 || d > 2147483647.0)
    return Fail(error, context, key, "' deve ser inteiro");
  out = static_cast<int>(d);
  return true;
}

static bool GetString(const JsonValue& obj, const char* key, std::string& out, std::string& error,
                      const std::string& context) {
  const JsonValue* v = obj.Find(key);
  if (!v) return true;
  if (v->kind != kJsonString) return Fail(error, context, key, "' deve ser texto");
  out = v->text;
  return true;
}

static bool GetBool(const JsonValue& obj, const char* key, bool& out, std::string& error, const std::string& context) {
  const JsonValue* v = obj.Find(key);
  if (!v) return true;
  if (v->kind != kJsonBoolean) return Fail(error, context, key, "' deve ser true/false");
  out = v->boolean;
  return true;
}

static bool GetList(const JsonValue& obj, const char* key, std::vector<std::string>& out, std::string& error,
                    const std::string& context) {
  const JsonValue* v = obj.Find(key);
  if (!v) return true;
  if (v->kind != kJsonArray) return Fail(error, context, key, "' deve ser lista");
  // The list read replaces what was there instead of adding to it. A wrong item further on leaves
  // out partly filled, which does no harm because PortCatalogParse then drops the whole record.
  out.clear();
  for (const JsonValue& item : v->items) {
    if (item.kind != kJsonString) return Fail(error, context, key, "' so aceita textos");
    out.push_back(item.text);
  }
  return true;
}

// Upper-case digits are refused, so a digest has a single spelling; 64 hex digits are the 32 bytes
// of a SHA-256.
static bool IsLowerHexDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

static bool GetDigests(const JsonValue& obj, std::vector<std::pair<std::string, std::string>>& out,
                       std::string& error, const std::string& context) {
  const JsonValue* v = obj.Find("asset_sha256");
  if (!v) return true;
  if (v->kind != kJsonObject) return Fail(error, context, "asset_sha256", "' deve ser objeto {arquivo: sha256}");
  for (const auto& [name, digest] : v->members) {
    // The key must be a bare file name, so one with a slash or backslash fails the whole catalog
    // instead of being skipped.
    const bool name_ok = !name.empty() && name.find_first_of("/\\") == std::string::npos;
    if (!name_ok || digest.kind != kJsonString || !IsLowerHexDigest(digest.text)) {
      error = context + ": 'asset_sha256' tem entrada invalida (" + name + ")";
      return false;
    }
    out.emplace_back(name, digest.text);
  }
  return true;
}

// Looks at the text only and never asks the file system; links are the concern of PortPathInside.
// Empty passes because these fields are optional. A leading slash, a drive such as "C:" and ".."
// anywhere are refused, so even a harmless "a..b" fails.
static bool RelPathIsSafe(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '/' || path[0] == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  return path.find("..") == std::string::npos;
}

static bool IdIsValid(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    // isalnum depends on the locale, so the test below 0x80 keeps accented letters out. With
    // neither dots nor slashes allowed, "ports/" plus the id names a direct child of that folder.
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return false;
  }
  return true;
}

static bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool PortRepoIsSafe(const std::string& repo) {
  const size_t slash = repo.find('/');
  // Exactly one slash is needed: "owner" and "a/b/c" both stop here, while "owner/" passes and is
  // refused below for its empty second part.
  if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos) return false;
  const std::string parts[2] = {repo.substr(0, slash), repo.substr(slash + 1)};
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_' && c != '.') return false;
    }
  }
  return true;
}

bool PortReleaseTagIsSafe(const std::string& tag) {
  // ".." is refused anywhere, not just as a whole segment: "v1.2.0" passes, "v1..2" does not.
  if (tag.empty() || tag == "." || tag.find("..") != std::string::npos) return false;
  for (unsigned char c : tag) {
    // Besides separators and control bytes, the characters that would end or
    // re-read the address path the tag is placed in.
    if (IsControl(c) || c == '/' || c == '\\' || c == ' ' || c == '?' || c == '#' || c == '%') return false;
  }
  return true;
}

// Reads one element of "ports"; context names it in every message.
static bool ReadEntry(const JsonValue& obj, PortDefinition& d, std::string& error, std::string context) {
  if (!GetString(obj, "id", d.id, error, context)) return false;
  // context was passed by value so that it can change here: once the id is known, messages say
  // "port 'OpenRCT2'" instead of "port #10". This is why the id is read before the other keys.
  if (!d.id.empty()) context = "port '" + d.id + "'";
  const std::string& c = context;
  std::string& e = error;
  // The chain stops at the first key of the wrong type, so error describes that one. Keys not
  // named here are ignored without a message. A new field needs a line here and one in PutEntry,
  // or a dump would lose it.
  if (!GetString(obj, "display_name", d.display_name, e, c) || !GetString(obj, "repo", d.repo, e, c) ||
      !GetString(obj, "exe_hint", d.exe_hint, e, c) || !GetBool(obj, "needs_rom", d.needs_rom, e, c) ||
      !GetList(obj, "rom_keywords", d.rom_keywords, e, c) ||
      !GetBool(obj, "has_linux_build", d.has_linux_build, e, c) ||
      !GetBool(obj, "has_macos_build", d.has_macos_build, e, c) ||
      !GetString(obj, "exe_relpath", d.exe_relpath, e, c) || !GetList(obj, "launch_args", d.launch_args, e, c) ||
      !GetString(obj, "console_log_relpath", d.console_log_relpath, e, c) ||
      !GetString(obj, "x360_game_dir", d.x360_game_dir, e, c) ||
      !GetList(obj, "iso_keywords", d.iso_keywords, e, c) || !GetList(obj, "iso_dirs", d.iso_dirs, e, c) ||
      !GetList(obj, "iso_exts", d.iso_exts, e, c) || !GetString(obj, "iso_disc_id", d.iso_disc_id, e, c) ||
      !GetInt(obj, "iso_disc_rev", d.iso_disc_rev, e, c) ||
      !GetString(obj, "iso_disc_label", d.iso_disc_label, e, c) || !GetBool(obj, "hidden", d.hidden, e, c) ||
      !GetString(obj, "downloads_json_url", d.downloads_json_url, e, c) ||
      !GetList(obj, "rom_exclude_keywords", d.rom_exclude_keywords, e, c) ||
      !GetBool(obj, "iso_keywords_whole_word", d.iso_keywords_whole_word, e, c) ||
      !GetString(obj, "psp_game_dir", d.psp_game_dir, e, c) ||
      !GetString(obj, "release_tag", d.release_tag, e, c) || !GetDigests(obj, d.asset_sha256, e, c) ||
      !GetString(obj, "setup_relpath", d.setup_relpath, e, c) || !GetList(obj, "setup_args", d.setup_args, e, c) ||
      !GetString(obj, "setup_done_relpath", d.setup_done_relpath, e, c) ||
      !GetString(obj, "detached_process", d.detached_process, e, c) || !GetString(obj, "notes", d.notes, e, c))
    return false;
  return true;
}

// The checks on a complete entry, in order, against the entries before it.
static const char* CheckEntry(const PortDefinition& d, const std::vector<PortDefinition>& earlier) {
  // Each message starts with ": " because the caller puts the port's name in front. An absent id
  // is still empty at this point and is refused here, since the getters let it through.
  if (!IdIsValid(d.id)) return ": id ausente ou com caracteres invalidos";
  if (d.display_name.empty()) return ": display_name ausente";
  for (const PortDefinition& other : earlier) {
    if (other.id == d.id) return ": id duplicado";
  }
  // The list holds pointers so that the strings are not copied; a new field with a path inside the
  // port folder belongs in it.
  for (const std::string* p : {&d.exe_relpath, &d.console_log_relpath, &d.x360_game_dir, &d.psp_game_dir,
                               &d.exe_hint, &d.setup_relpath, &d.setup_done_relpath}) {
    if (!RelPathIsSafe(*p)) return ": caminho fora da pasta do port";
  }
  if (d.detached_process.find_first_of("/\\") != std::string::npos) return ": caminho fora da pasta do port";
  if (!d.downloads_json_url.empty() &&
      (d.downloads_json_url.size() < 8 || d.downloads_json_url.compare(0, 8, "https://") != 0))
    return ": downloads_json_url precisa ser https://";
  // The repository and the tag become parts of an address: a value that
  // could leave its path segment is refused with the catalog.
  if (!d.repo.empty() && !PortRepoIsSafe(d.repo)) return ": repo invalido";
  if (!d.release_tag.empty() && !PortReleaseTagIsSafe(d.release_tag)) return ": release_tag invalido";
  return nullptr;
}

bool PortCatalogParse(const std::string& text, PortCatalog& out, std::string& error) {
  JsonValue root;
  std::string json_error;
  if (!JsonParse(text, root, json_error)) {
    error = "JSON invalido: " + json_error;
    return false;
  }
  if (root.kind != kJsonObject) {
    error = "a raiz deve ser um objeto";
    return false;
  }
  int version = 0;
  if (!GetInt(root, "catalog_version", version, error, "catalogo")) return false;
  // A missing key leaves version at 0 and ends here too. Versions therefore start at 1, above the
  // 0 of an empty PortCatalog.
  if (version < 1) {
    error = "catalog_version ausente ou invalido";
    return false;
  }
  const JsonValue* ports = root.Find("ports");
  if (!ports || ports->kind != kJsonArray) {
    error = "'ports' ausente ou nao e lista";
    return false;
  }
  std::vector<PortDefinition> list;
  list.reserve(ports->items.size());
  for (size_t i = 0; i < ports->items.size(); ++i) {
    // Positions in messages count from 1, so items[0] is "port #1".
    const std::string context = "port #" + std::to_string(i + 1);
    const JsonValue& item = ports->items[i];
    if (item.kind != kJsonObject) {
      error = context + ": deve ser um objeto";
      return false;
    }
    PortDefinition def;
    if (!ReadEntry(item, def, error, context)) return false;
    // list holds only the entries already accepted, so the duplicate check cannot match the record
    // against itself. It must run before the push_back.
    if (const char* problem = CheckEntry(def, list)) {
      error = (def.id.empty() ? context : "port '" + def.id + "'") + problem;
      return false;
    }
    list.push_back(std::move(def));
  }
  // out is first touched here, after the last check that can fail, so a rejected catalog leaves
  // the caller's value whole.
  out.catalog_version = version;
  out.ports = std::move(list);
  error.clear();
  return true;
}

// ---- Writer ------------------------------------------------------------------

static void PutKey(std::string& out, bool& first, const char* key) {
  // The comma goes before each key except the first, so an entry can end after any field without
  // leaving a trailing comma.
  out += first ? "\n" : ",\n";
  first = false;
  out += "      ";
  out += JsonQuote(key);
  out += ": ";
}

static void PutString(std::string& out, bool& first, const char* key, const std::string& value) {
  // Empty values are left out because the reader turns an absent key into the same empty value.
  // PutBool and PutList rely on this for false and for empty lists.
  if (value.empty()) return;
  PutKey(out, first, key);
  out += JsonQuote(value);
}

static void PutBool(std::string& out, bool& first, const char* key, bool value) {
  if (!value) return;
  PutKey(out, first, key);
  out += "true";
}

static void PutList(std::string& out, bool& first, const char* key, const std::vector<std::string>& value) {
  if (value.empty()) return;
  PutKey(out, first, key);
  out += "[";
  for (size_t i = 0; i < value.size(); ++i) {
    if (i) out += ", ";
    out += JsonQuote(value[i]);
  }
  out += "]";
}

static void PutEntry(std::string& out, const PortDefinition& d) {
  out += "    {";
  bool first = true;
  PutString(out, first, "id", d.id);
  PutString(out, first, "display_name", d.display_name);
  PutString(out, first, "repo", d.repo);
  PutString(out, first, "exe_hint", d.exe_hint);
  PutBool(out, first, "needs_rom", d.needs_rom);
  PutList(out, first, "rom_keywords", d.rom_keywords);
  PutBool(out, first, "has_linux_build", d.has_linux_build);
  PutBool(out, first, "has_macos_build", d.has_macos_build);
  PutString(out, first, "exe_relpath", d.exe_relpath);
  PutList(out, first, "launch_args", d.launch_args);
  PutString(out, first, "console_log_relpath", d.console_log_relpath);
  PutString(out, first, "x360_game_dir", d.x360_game_dir);
  PutList(out, first, "iso_keywords", d.iso_keywords);
  PutList(out, first, "iso_dirs", d.iso_dirs);
  PutList(out, first, "iso_exts", d.iso_exts);
  PutString(out, first, "iso_disc_id", d.iso_disc_id);
  // Only -1, the default, is left out. Revision 0 is a real requirement and must be written, and
  // other negative values are kept as they are.
  if (d.iso_disc_rev != -1) {
    PutKey(out, first, "iso_disc_rev");
    out += std::to_string(d.iso_disc_rev);
  }
  PutString(out, first, "iso_disc_label", d.iso_disc_label);
  PutBool(out, first, "hidden", d.hidden);
  PutString(out, first, "downloads_json_url", d.downloads_json_url);
  PutList(out, first, "rom_exclude_keywords", d.rom_exclude_keywords);
  PutBool(out, first, "iso_keywords_whole_word", d.iso_keywords_whole_word);
  PutString(out, first, "psp_game_dir", d.psp_game_dir);
  PutString(out, first, "release_tag", d.release_tag);
  PutString(out, first, "setup_relpath", d.setup_relpath);
  PutList(out, first, "setup_args", d.setup_args);
  PutString(out, first, "setup_done_relpath", d.setup_done_relpath);
  PutString(out, first, "detached_process", d.detached_process);
  // The digests come just before the notes, although the record declares them earlier. The reader
  // finds keys by name, so the order matters only for the bytes written.
  if (!d.asset_sha256.empty()) {
    PutKey(out, first, "asset_sha256");
    out += "{";
    for (size_t i = 0; i < d.asset_sha256.size(); ++i) {
      out += i ? ",\n" : "\n";
      out += "        " + JsonQuote(d.asset_sha256[i].first) + ": " + JsonQuote(d.asset_sha256[i].second);
    }
    out += "\n      }";
  }
  PutString(out, first, "notes", d.notes);
  out += "\n    }";
}

// With no ports the brackets still close on a line of their own, and the reader accepts the empty
// list. The final line break matches the one that ends the built-in text.
std::string PortCatalogToJson(const PortCatalog& catalog) {
  std::string out = "{\n  \"catalog_version\": " + std::to_string(catalog.catalog_version) + ",\n  \"ports\": [";
  for (size_t i = 0; i < catalog.ports.size(); ++i) {
    out += i ? ",\n" : "\n";
    PutEntry(out, catalog.ports[i]);
  }
  out += "\n  ]\n}\n";
  return out;
}

