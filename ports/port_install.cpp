// Installing a native port: the release lookup, the download and its SHA-256
// check, unpacking into a staging folder and moving the files into
// ports/<id>, and the "--install-port" and "--prepare-port" tools. Runs on
// the calling thread (the port worker or the tool's main thread) and keeps
// no state of its own.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cloud/cloud_sync.h"
#include "content/archive_helper.h"
#include "core/core_runner.h"
#include "maintenance/updater.h"
#include "ports/port_install.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "shell/quindral_math.h"
#include "shell/remote_services.h"

namespace fs = std::filesystem;

const char* const kPortInstallingMarker = ".quindral-installing";

static bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

static void InstallLog(const std::string& message) {
  CoreLogAppendLine("INFO", "PORT-INSTALL", "%s", message.c_str());
}

// Addresses taken from an answer are handed to curl only when they are https
// and hold nothing curl could read as more than one address.
static bool DownloadUrlAcceptable(const std::string& url) {
  if (url.rfind("https://", 0) != 0 || url.size() <= 8) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// ---- Release lookup ---------------------------------------------------------

std::string PortGithubApiBase() {
  std::string base = RemoteServiceUrl("github_api_url", "https://api.github.com");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The release text of the entry's repository; false with error set.
static bool FetchReleaseText(const PortDefinition& def, std::string& release, std::string& error) {
  if (!PortRepoIsSafe(def.repo) || (!def.release_tag.empty() && !PortReleaseTagIsSafe(def.release_tag))) {
    error = Tr("repositorio ou versao invalidos no catalogo", "invalid repository or version in the catalog");
    return false;
  }
  const std::string base = PortGithubApiBase() + "/repos/" + def.repo;
  if (!def.release_tag.empty()) {
    // Every byte of the tag but the unreserved ones is percent-encoded, so
    // "?" or "#" in a tag cannot change the request.
    if (!UpdaterHttpGetString(base + "/releases/tags/" + CloudSyncUrlEncode(def.release_tag), release) ||
        ParseReleaseAssets(release).empty()) {
      error = std::string(Tr("versao do catalogo nao encontrada no GitHub: ", "catalog version not found on GitHub: ")) +
              def.release_tag;
      return false;
    }
    return true;
  }
  std::string latest;
  const bool latest_ok = UpdaterHttpGetString(base + "/releases/latest", latest);
  if (latest_ok && !ParseReleaseAssets(latest).empty()) {
    release = std::move(latest);
    return true;
  }
  std::string list;
  if (UpdaterHttpGetString(base + "/releases", list)) {
    // The list's first release ends where the second one's tag begins.
    static const char kTag[] = "\"tag_name\"";
    const size_t first = list.find(kTag);
    const size_t second = first == std::string::npos ? std::string::npos : list.find(kTag, first + 1);
    release = second == std::string::npos ? list : list.substr(0, second);
    return true;
  }
  if (!latest_ok) {
    error = Tr("falha ao consultar o GitHub", "could not reach GitHub");
    return false;
  }
  release = std::move(latest);
  return true;
}

// The release file to install (its name and address); false with error set.
static bool ChooseFromRelease(const PortDefinition& def, GhAsset& chosen, std::string& error) {
  std::string release;
  if (!FetchReleaseText(def, release, error)) return false;
  if (release.find("\"assets\"") == std::string::npos && release.find("rate limit exceeded") != std::string::npos) {
    error = Tr("limite de requisicoes da API do GitHub atingido (tente mais tarde)",
               "GitHub API rate limit reached (try again later)");
    return false;
  }
  std::vector<GhAsset> assets;
  for (GhAsset& a : ParseReleaseAssets(release)) {
    bool trusted = def.asset_sha256.empty();
    for (const auto& pin : def.asset_sha256) trusted = trusted || pin.first == a.name;
    if (trusted) assets.push_back(std::move(a));
  }
  const int pick = ChooseReleaseAsset(assets);
  if (pick < 0) {
    error = Tr("nenhum build Linux na release deste port", "no Linux build in this port's release");
    return false;
  }
  chosen = assets[(size_t)pick];
  return true;
}

static bool ChooseFromDownloadsDocument(const PortDefinition& def, GhAsset& chosen, std::string& error) {
  std::string doc;
  if (!UpdaterHttpGetString(def.downloads_json_url, doc)) {
    error = Tr("falha ao consultar o servidor do port", "could not reach the port's server");
    return false;
  }
  std::string url;
  if (!ParseDownloadsDocument(doc, url)) {
    error = Tr("nenhum build para este sistema no servidor do port", "no build for this system on the port's server");
    return false;
  }
  const size_t slash = url.rfind('/');
  chosen.name = slash == std::string::npos ? url : url.substr(slash + 1);
  chosen.url = url;
  return true;
}

// ---- Files ------------------------------------------------------------------

// Renames src to dst, copying across file systems when a rename cannot.
// A rename replaces a link at dst; a copy would open it and write through
// to wherever it points, so a link (or file) there goes first.
static bool MovePath(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  const fs::file_status there = fs::symlink_status(dst, ec);
  if (fs::is_symlink(there) || fs::is_regular_file(there)) {
    if (!fs::remove(dst, ec)) return false;
  }
  fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
           ec);
  if (ec) return false;
  fs::remove_all(src, ec);
  return true;
}

// Moves everything of src into dst: new entries are moved in, folders are
// merged, and a new file replaces an old file (or link) of the same name.
// Nothing already in dst is removed otherwise, so files the user put into
// the port's folder (game data, settings) survive an install. Links are
// moved as links and never followed.
static void MergeInto(const fs::path& src, const fs::path& dst) {
  for (const fs::directory_entry& e : PortListFolder(src)) {
    const fs::path target = dst / e.path().filename();
    std::error_code sec, tec;
    const fs::file_status s = e.symlink_status(sec);
    const fs::file_status t = fs::symlink_status(target, tec);
    if (sec) continue;
    if (!fs::exists(t)) {
      if (!MovePath(e.path(), target)) InstallLog("nao foi possivel mover " + e.path().string());
    } else if (fs::is_directory(s) && fs::is_directory(t)) {
      MergeInto(e.path(), target);
    } else if (fs::is_directory(t)) {
      // A file of the package where the user keeps a folder: the folder wins.
      InstallLog("mantida a pasta existente " + target.string());
    } else {
      std::error_code rec;
      if (fs::is_directory(s)) fs::remove(target, rec);
      if (!MovePath(e.path(), target)) InstallLog("nao foi possivel substituir " + target.string());
    }
  }
}

std::vector<fs::directory_entry> PortListFolder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  return entries;
}

void FlattenSingleSubfolder(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  const std::vector<fs::directory_entry> entries = PortListFolder(dir);
  if (entries.size() != 1) return;
  // A link is not lifted: its target may lie outside the port's folder, and
  // lifting would move those files.
  std::error_code sec;
  if (!fs::is_directory(entries[0].symlink_status(sec)) || sec) return;
  const fs::path sub = entries[0].path();
  for (const fs::directory_entry& e : PortListFolder(sub)) {
    std::error_code rec;
    fs::rename(e.path(), fs::path(dir) / e.path().filename(), rec);
  }
  fs::remove(sub, ec);
}

bool PortInstallIncomplete(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::path(dir) / kPortInstallingMarker, ec));
}

static void WriteMarker(const std::string& install_dir) {
  const std::string path = install_dir + "/" + kPortInstallingMarker;
  if (FILE* f = fopen(path.c_str(), "we")) {
    fputs("instalacao em andamento\n", f);
    fclose(f);
  }
}

static void RemoveMarker(const std::string& install_dir) {
  std::error_code ec;
  fs::remove(fs::path(install_dir) / kPortInstallingMarker, ec);
}

// The digest check of a downloaded file (digest taken while it was written)
// against the catalog's pin or, when the catalog pins none, the digest the
// release answer gives; a mismatch deletes the file. The digest of a file
// neither vouches for is logged and printed so the user can see what was
// installed.
static bool CheckDigest(const std::string& path, const std::string& name, const std::string& digest,
                        const std::string& expected, bool from_release, const std::string& id, std::string& error) {
  if (expected.empty()) {
    const std::string line = id + ": " + name + " SHA-256 " + (digest.empty() ? "?" : digest) +
                             " (sem digest no catalogo)";
    InstallLog(line);
    printf("[INFO] [PORT-INSTALL] %s\n", line.c_str());
    fflush(stdout);
    return true;
  }
  if (!digest.empty() && digest == expected) {
    InstallLog(id + ": " + name + " SHA-256 confere com " + (from_release ? "a release" : "o catalogo"));
    return true;
  }
  std::error_code ec;
  fs::remove(path, ec);
  InstallLog(id + ": " + name + " SHA-256 " + digest + " difere d" + (from_release ? "a release" : "o catalogo") +
             " (" + expected + ")");
  error = Tr("arquivo baixado nao confere com o catalogo (SHA-256) - nada foi instalado",
             "downloaded file does not match the catalog (SHA-256) - nothing was installed");
  return false;
}

// Unpacks archive into a fresh staging folder, lifts a lone sub-folder,
// checks every entry there and merges the result into the install folder
// under the installing marker. Nothing moves when the check fails. The
// check comes after the lifting: a link "Game-1.0/x -> ../y" stays inside
// the package only while its folder is there.
static bool UnpackInto(const std::string& archive, const std::string& staging, const std::string& install_dir,
                       const std::string& id) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  bool ok = ArchiveExtractAll(archive, staging, ArchiveKind::PortPackage);
  if (ok) FlattenSingleSubfolder(staging);
  std::string refused;
  if (ok && !PortStagedPackageIsSafe(staging, &refused)) {
    InstallLog(id + ": pacote recusado - " + refused);
    ok = false;
  }
  if (ok) {
    WriteMarker(install_dir);
    MergeInto(staging, install_dir);
  }
  fs::remove_all(staging, ec);
  return ok;
}

// The first archive at the top of the install folder, for a package that
// held only another package.
static std::string FindNestedPackage(const std::string& install_dir) {
  for (const fs::directory_entry& e : PortListFolder(install_dir)) {
    std::error_code sec;
    if (!fs::is_regular_file(e.symlink_status(sec)) || sec) continue;
    const std::string l = ToLowerStr(e.path().filename().string());
    if (l.size() <= 1 || l.rfind("._", 0) == 0) continue;
    if (EndsWith(l, ".zip") || EndsWith(l, ".dmg") || EndsWith(l, ".tar.gz") || EndsWith(l, ".tar.xz"))
      return e.path().string();
  }
  return std::string();
}

// The installation into install_dir (created here when missing).
static bool InstallRelease(const PortDefinition& def, const std::string& install_dir, std::string& error) {
  GhAsset chosen;
  if (def.repo.empty() && def.downloads_json_url.empty()) {
    error = Tr("sem repositorio configurado", "no repository configured");
    return false;
  }
  if (!def.downloads_json_url.empty()) {
    if (!ChooseFromDownloadsDocument(def, chosen, error)) return false;
  } else if (!ChooseFromRelease(def, chosen, error)) {
    return false;
  }
  const std::string& n = chosen.name;
  const std::string l = ToLowerStr(n);

  std::string expected;
  for (const auto& pin : def.asset_sha256)
    if (pin.first == n) expected = pin.second;
  if (!def.asset_sha256.empty() && expected.empty()) {
    error = std::string(Tr("arquivo da release fora do catalogo: ", "release file not in the catalog: ")) + n;
    return false;
  }
  // Without a pin, the digest the code host publishes for the file catches a
  // download damaged on its way.
  const bool from_release = expected.empty() && !chosen.sha256.empty();
  if (from_release) expected = chosen.sha256;
  if (expected.empty() && chosen.digest_malformed)
    InstallLog(def.id + ": digest da release em formato desconhecido ignorado (" + n + ")");
  if (EndsWith(l, ".msi")) {
    error = Tr("release so oferece instalador (.msi), sem suporte", "release only offers an installer (.msi), not supported");
    return false;
  }
  if ((EndsWith(l, ".exe") || EndsWith(l, ".appimage")) && ContainsAny(l, {"setup", "installer"})) {
    error = Tr("release so oferece instalador, sem suporte", "release only offers an installer, not supported");
    return false;
  }
  if (!DownloadUrlAcceptable(chosen.url)) {
    error = Tr("falha no download", "download failed");
    return false;
  }

  std::error_code ec;
  fs::create_directories("cache", ec);
  fs::create_directories(install_dir, ec);

  const bool single = EndsWith(l, ".exe") || !ContainsAny(l, {".zip", ".tar.gz", ".tar.xz", ".7z", ".rar", ".msi",
                                                              ".dmg", ".pkg", ".apk", ".deb", ".rpm"});
  if (single) {
    // Downloaded and checked beside the install folder, so a file that fails
    // the check never replaces the installed one of the same name.
    std::string file = n.substr(n.find_last_of("/\\") == std::string::npos ? 0 : n.find_last_of("/\\") + 1);
    if (file.empty() || file == "." || file == "..") file = def.id + ".exe";
    const std::string temp = "cache/" + def.id + "_download_file";
    std::string digest;
    if (!UpdaterHttpDownloadToFile(chosen.url, temp, &digest, chosen.size)) {
      error = Tr("falha no download", "download failed");
      return false;
    }
    if (!CheckDigest(temp, n, digest, expected, from_release, def.id, error)) return false;
    chmod(temp.c_str(), 0755);
    WriteMarker(install_dir);
    const fs::path target = fs::path(install_dir) / file;
    std::error_code tec;
    if (fs::is_directory(fs::symlink_status(target, tec)) || !MovePath(temp, target)) {
      fs::remove(temp, ec);
      InstallLog("nao foi possivel gravar " + target.string());
    }
  } else {
    const char* ext = EndsWith(l, ".dmg")      ? ".dmg"
                      : EndsWith(l, ".tar.gz") ? ".tar.gz"
                      : EndsWith(l, ".tar.xz") ? ".tar.xz"
                      : EndsWith(l, ".rar")    ? ".rar"
                      : EndsWith(l, ".7z")     ? ".7z"
                                               : ".zip";
    const std::string package = "cache/" + def.id + "_download" + ext;
    std::string digest;
    if (!UpdaterHttpDownloadToFile(chosen.url, package, &digest, chosen.size)) {
      error = Tr("falha no download", "download failed");
      return false;
    }
    if (!CheckDigest(package, n, digest, expected, from_release, def.id, error)) return false;
    const std::string staging = "cache/" + def.id + "_unpack";
    const bool unpacked = UnpackInto(package, staging, install_dir, def.id);
    fs::remove(package, ec);
    if (!unpacked) {
      error = Tr("falha ao extrair o pacote", "could not extract the package");
      return false;
    }
    if (ResolvePortExe(&def, install_dir).empty()) {
      const std::string nested = FindNestedPackage(install_dir);
      if (!nested.empty()) {
        // The inner archive is moved out first, so the install folder never
        // holds it and its contents at once.
        const std::string inner = "cache/" + def.id + "_nested" + fs::path(nested).filename().string();
        if (MovePath(nested, inner)) {
          UnpackInto(inner, staging, install_dir, def.id);
          fs::remove(inner, ec);
        }
      }
    }
  }
  const bool installed = !ResolvePortExe(&def, install_dir).empty();
  RemoveMarker(install_dir);
  if (!installed) {
    error = Tr("pacote instalado sem executavel", "installed package has no executable");
    return false;
  }
  InstallLog(def.id + " instalado a partir de " + n);
  return true;
}

bool DownloadAndInstall(const PortDefinition& def, std::string& error) {
  const std::string install_dir = "ports/" + def.id;
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(install_dir, ec));
  const bool ok = InstallRelease(def, install_dir, error);
  // A failed first install leaves no empty folder behind (removing a folder
  // succeeds only when it is empty): the port's row must not look as if the
  // user had put a folder there.
  if (!ok && !existed) fs::remove(install_dir, ec);
  return ok;
}

// ---- The command-line tools -------------------------------------------------

static std::string UnknownId(const std::string& id) {
  return std::string(Tr("id de port desconhecido: ", "unknown port id: ")) + id;
}

bool PortInstallOnly(const std::string& id, std::string& error) {
  const PortDefinition* def = FindPortDef(id);
  if (!def) {
    error = UnknownId(id);
    return false;
  }
  const std::string dir = ResolvePortDir(id);
  if (!ResolvePortExe(def, dir).empty() && !PortInstallIncomplete(dir)) {
    error.clear();
    return true;
  }
  if (!DownloadAndInstall(*def, error)) return false;
  if (def->needs_rom) (void)PortAutoSetupRom(id);
  return true;
}

bool PortPrepareOnly(const std::string& id, std::string& error) {
  const PortDefinition* def = FindPortDef(id);
  if (!def) {
    error = UnknownId(id);
    return false;
  }
  if (!PortInstallOnly(id, error)) return false;
  std::string dir = ResolvePortDir(id);
  if (dir.empty()) dir = "ports/" + id;
  if (id == "BlackRecomp") return SetupBlackGame(*def, dir, error);
  if (!def->psp_game_dir.empty()) return PreparePspGame(*def, dir, error);
  if (!def->x360_game_dir.empty()) {
    if (!X360GameReady(*def, dir)) {
      error = Tr("PREPARO DE DUMP XBOX 360 SO EXISTE NO WINDOWS", "XBOX 360 DUMP PREPARATION IS WINDOWS ONLY");
      return false;
    }
    error.clear();
    return true;
  }
  error.clear();
  return true;
}
