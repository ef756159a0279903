// The file routes of the web administration: a system's game list, uploads
// of games and BIOS files, deletion of games and the BIOS audit. Listener
// thread; no state is kept between requests and nothing is locked, since the
// menu only reads these folders at the same time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/json_mini.h"
#include "shell/quindral_math.h"
#include "webadmin/web_admin_private.h"

namespace fs = std::filesystem;

namespace {

struct BiosRow {
  const char* system;
  const char* filename;
  const char* md5;     // "" when unknown
  const char* subdir;  // "" for the BIOS folder itself
  bool required;
};

// The BIOS files the supported cores look for, in the order the page shows them.
const BiosRow kBiosAuditTable[] = {
    {"PlayStation", "scph5501.bin", "1e68c231d0896b7eadcad1d7d8e76129", "", true},
    {"PlayStation", "scph5500.bin", "8dd7d5296a650fac7319bce665a6a53c", "", false},
    {"PlayStation", "scph5502.bin", "32736f17079d0b2b7024407c39bd3050", "", false},
    {"PlayStation 2", "SCPH-70012_BIOS_V12_USA_200.BIN", "d333558cc14561c1fdc334c75d5f37b7", "", true},
    {"Dreamcast / Naomi", "dc_boot.bin", "e10c53c2f8b90bab96ead2d368858623", "dc", true},
    {"Sega Saturn", "sega_101.bin", "85ec9ca47d8f6807718151cbcca8b964", "", true},
    {"Mega CD / Sega CD", "bios_CD_U.bin", "2efd74e3232ff260e371b99f84024f7f", "", true},
    {"PC Engine CD", "syscard3.pce", "38179df8f4ac870017db21ebcbf53114", "", true},
    {"3DO", "panafz1.bin", "f47264dd47fe30f73ab3c010015c155b", "", true},
    {"Atari 5200", "5200.rom", "281f20ea4320404ec820fb7ec0693b38", "", true},
    {"Atari Lynx", "lynxboot.img", "fcd403db69f54290b51035d82f835e7b", "", true},
    {"PC-FX", "pcfx.rom", "08e36edbea28a017f79f8d4f7ff9b6d7", "", true},
    {"ColecoVision", "coleco.rom", "2c66f5911e5b42b8ebe113403548eee7", "", true},
    {"MSX / MSX2", "MSX.ROM", "364a1a579fe5cb8dba54519bcfcdac0d", "", true},
    {"MSX / MSX2", "MSX2.ROM", "ec3a01c91f24fbddcbcab0ad301bc9ef", "", true},
    {"FM Towns", "FMT_SYS.ROM", "86fb6f7280689259f0ca839dd3dd6cde", "geartowns", true},
    {"NEC PC-98", "bios.rom", "cd237e16e7e77c06bb58540e9e9fca68", "np2kai", true},
    {"NeoGeo CD", "neocd_z.rom", "", "neocd", true},
    {"Nintendo DS", "bios7.bin", "df692a80a5b1bc90728bc3dfc76cd948", "", false},
    {"Nintendo DS", "bios9.bin", "a392174eb3e572fed6447e956bde4b25", "", false},
    {"Nintendo DS", "firmware.bin", "", "", false},
    {"Amiga (A500)", "kick34005.A500", "", "", false},
    {"Amiga (CD32)", "kick40060.CD32", "", "", false},
    {"NeoGeo (AES/MVS)", "neogeo.zip", "", "", false},
    {"Master System", "bios_U.sms", "", "", false},
    {"Atari 7800", "7800 BIOS (U).rom", "0763f1ffb006ddbe32e52d497ee848ae", "", false},
};

const char* Bool(bool v) { return v ? "true" : "false"; }

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void Json(WebResponse* res, std::string body) {
  res->status = "200 OK";
  res->content_type = "application/json";
  res->body = std::move(body);
}

bool IsPortsTarget(const std::string& system) { return system == "Ports" || system == "ports"; }

// Where an upload for the target goes: the BIOS folders as named (always
// under the working directory, never "app/bios"); the ports where the ports
// list reads; games where the ROM list already finds that system's games, so
// an upload never hides a collection kept under another folder name, else
// "roms/<target>".
std::string UploadFolder(const std::string& target) {
  if (target.compare(0, 4, "bios") == 0) return target;
  const std::string found = ResolveSystemRomDir(target);
  if (IsPortsTarget(target) || IsDirectory(found)) return found;
  return "roms/" + target;
}

// The folder resolved as far as it exists, with a trailing separator, so a
// prefix test on a path inside it cannot match a sibling ("roms/NES2").
bool CanonicalFolder(const std::string& folder, std::string* out) {
  std::error_code ec;
  const fs::path canon = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  *out = canon.string();
  if (out->empty() || (out->back() != '/' && out->back() != '\\')) *out += '/';
  return true;
}

// Whether path, resolved as far as it exists (symbolic links followed),
// lies inside the folder.
bool InsideFolder(const std::string& folder, const std::string& path) {
  std::string base;
  if (!CanonicalFolder(folder, &base)) return false;
  std::error_code ec;
  const std::string resolved = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  return !ec && resolved.size() > base.size() && resolved.compare(0, base.size(), base) == 0;
}

// Writes the whole body to a fresh hidden file beside the target; on any
// failure the file is removed and *space tells whether the disk was full.
bool WriteTemporary(const std::string& temp, const std::string& body, bool* opened, bool* space) {
  *opened = false;
  *space = false;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *space = errno == ENOSPC || errno == EDQUOT;
    return false;
  }
  *opened = true;
  size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *space = n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes it the game, so a
  // crash never leaves a truncated file in place of an older good one.
  bool ok = done == body.size() && fsync(fd) == 0;
  if (!ok && done == body.size()) *space = errno == ENOSPC || errno == EDQUOT;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// ---- Routes ------------------------------------------------------------------------------------

void RouteRoms(const WebRequest& req, WebResponse* res) {
  Json(res, WebAdminBuildRomsJson(GetQueryParam(req.query, "system")));
}

void RouteUpload(const WebRequest& req, WebResponse* res) {
  std::string target = GetQueryParam(req.query, "system");
  if (target.empty()) target = GetQueryParam(req.query, "target");
  const std::string name = WebAdminSanitizeFilename(GetQueryParam(req.query, "filename"));
  if (!WebAdminIsAllowedTargetSystem(target) || name.empty() ||
      !WebAdminValidateMagicAndContent(name, req.body.data(), req.body.size())) {
    WebError(res, "400 Bad Request", "invalid_upload_parameters");
    return;
  }
  const std::string folder = UploadFolder(target);
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows in the checks below
  const std::string path = folder + "/" + name;
  if (!InsideFolder(folder, path)) {
    WebError(res, "403 Forbidden", "path_boundary_violation");
    return;
  }
  // A hidden temporary name: the ROM list skips it, and an upload that fails
  // halfway never replaces or shows as the game.
  const std::string temp = folder + "/.quindral-upload-" + RandomHexToken(8) + ".part";
  bool opened = false, space = false;
  if (!WriteTemporary(temp, req.body, &opened, &space)) {
    if (space) WebError(res, "507 Insufficient Storage", "disk_full");
    else if (!opened) WebError(res, "500 Internal Server Error", "write_failed");
    else WebError(res, "500 Internal Server Error", "incomplete_write");
    return;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    WebError(res, "500 Internal Server Error", "write_failed");
    return;
  }
  CoreSetToast(Tr("ARQUIVO RECEBIDO VIA WI-FI!", "FILE RECEIVED OVER WI-FI!"), 150);
  WebOk(res);
}

void RouteDelete(const WebRequest& req, WebResponse* res) {
  std::string system, filename;
  JsonValue doc;
  std::string error;
  if (JsonParse(req.body, doc, error) && doc.kind == 5) {
    const JsonValue* s = doc.Find("system");
    const JsonValue* f = doc.Find("filename");
    if (s && s->kind == 3) system = s->text;
    if (f && f->kind == 3) filename = f->text;
  }
  const std::string name = WebAdminSanitizeFilename(filename);
  if (!WebAdminIsAllowedTargetSystem(system) || name.empty()) {
    WebError(res, "400 Bad Request", "invalid_delete_params");
    return;
  }
  const std::string folder = ResolveSystemRomDir(system);
  const std::string path = folder + "/" + name;
  std::error_code ec;
  const fs::directory_entry entry(path, ec);
  // Only what the game list shows may be deleted: never the program's own
  // folders or files beside the games.
  if (ec || !Exists(path) || !IsValidRomEntry(entry, IsPortsTarget(system))) {
    WebError(res, "404 Not Found", "file_not_found");
    return;
  }
  // The name is one component, so the entry itself (a link is removed, not
  // followed) sits in the folder; this guards a folder that moved meanwhile.
  std::string base, parent;
  if (!CanonicalFolder(folder, &base) || !CanonicalFolder(fs::path(path).parent_path().string(), &parent) ||
      base != parent) {
    WebError(res, "403 Forbidden", "path_boundary_violation");
    return;
  }
  if (!fs::remove(path, ec) || ec) {
    // A folder that still holds files is kept, and the page says so.
    if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists) {
      WebError(res, "409 Conflict", "folder_not_empty");
    } else {
      WebError(res, "500 Internal Server Error", "delete_failed");
    }
    return;
  }
  WebOk(res);
}

void RouteBiosAudit(const WebRequest&, WebResponse* res) { Json(res, WebAdminBuildBiosAuditJson("")); }

const WebRoute kFileRoutes[] = {
    {"GET", "/api/roms", RouteRoms},
    {"POST", "/api/upload", RouteUpload},
    {"POST", "/api/roms/delete", RouteDelete},
    {"GET", "/api/bios", RouteBiosAudit},
    {"GET", "/api/bios-audit", RouteBiosAudit},
};

}  // namespace

WebRouteTable WebFileRoutes() { return {kFileRoutes, sizeof kFileRoutes / sizeof kFileRoutes[0]}; }

std::string WebAdminSizeText(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  } else if (bytes >= 1073741824ull) {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1073741824.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
  }
  return text;
}

std::string WebAdminBuildRomsJson(const std::string& system) {
  if (!WebAdminIsAllowedTargetSystem(system)) return "{\"error\":\"invalid_system\",\"roms\":[]}";
  const std::string folder = ResolveSystemRomDir(system);
  const bool ports = IsPortsTarget(system);
  struct RomInfo {
    std::string name;
    uint64_t size = 0;
  };
  std::vector<RomInfo> roms;
  std::error_code ec;
  if (IsDirectory(folder)) {
    fs::directory_iterator it(folder, ec);
    // A folder that fails while being read lists what was read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!IsValidRomEntry(*it, ports)) continue;
      RomInfo rom;
      rom.name = it->path().filename().string();
      std::error_code size_ec;
      if (it->is_regular_file(size_ec)) {
        const uintmax_t size = it->file_size(size_ec);
        if (!size_ec) rom.size = size;
      }
      roms.push_back(std::move(rom));
    }
  }
  std::sort(roms.begin(), roms.end(), [](const RomInfo& a, const RomInfo& b) { return a.name < b.name; });
  std::string out = "{\"system\":" + JsonQuote(system) + ",\"roms\":[";
  for (size_t i = 0; i < roms.size(); ++i) {
    out += i ? "," : "";
    out += "{\"name\":" + JsonQuote(roms[i].name) + ",\"size_bytes\":" + std::to_string(roms[i].size) +
           ",\"size_str\":" + JsonQuote(WebAdminSizeText(roms[i].size)) +
           ",\"path\":" + JsonQuote(folder + "/" + roms[i].name) + "}";
  }
  out += "]}";
  return out;
}

std::string WebAdminBiosAuditFolder(const std::string& bios_dir) {
  if (!bios_dir.empty()) return bios_dir;
  if (Exists("bios")) return "bios";
  if (Exists("app/bios")) return "app/bios";
  return "bios";
}

std::vector<BiosAuditItem> WebAdminRunBiosAudit(const std::string& bios_dir) {
  const std::string folder = WebAdminBiosAuditFolder(bios_dir);
  std::vector<BiosAuditItem> items;
  for (const BiosRow& row : kBiosAuditTable) {
    BiosAuditItem item;
    item.system = row.system;
    item.filename = row.filename;
    item.expected_md5 = row.md5;
    item.subdir = row.subdir;
    item.required = row.required;
    std::string candidate = folder + "/" + row.filename;
    if (row.subdir[0]) {
      // A file uploaded into the folder's root still counts for a row that
      // expects a subfolder.
      const std::string in_subdir = folder + "/" + row.subdir + "/" + row.filename;
      if (Exists(in_subdir) || !Exists(candidate)) candidate = in_subdir;
    }
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      const uintmax_t size = fs::file_size(candidate, ec);
      if (!ec && size > 256) {
        item.present = true;
        item.size_bytes = size;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string WebAdminBuildBiosAuditJson(const std::string& bios_dir) {
  const std::vector<BiosAuditItem> items = WebAdminRunBiosAudit(bios_dir);
  // "folder" lets the page warn before the first upload creates "bios"
  // while the files in "app/bios" are the ones in use.
  std::string out = "{\"folder\":" + JsonQuote(WebAdminBiosAuditFolder(bios_dir)) + ",\"items\":[";
  for (size_t i = 0; i < items.size(); ++i) {
    const BiosAuditItem& b = items[i];
    out += i ? "," : "";
    out += "{\"system\":" + JsonQuote(b.system) + ",\"filename\":" + JsonQuote(b.filename) +
           ",\"expected_md5\":" + JsonQuote(b.expected_md5) + ",\"subdir\":" + JsonQuote(b.subdir) +
           ",\"required\":" + Bool(b.required) + ",\"present\":" + Bool(b.present) +
           ",\"size_bytes\":" + std::to_string(b.size_bytes) + "}";
  }
  out += "]}";
  return out;
}
