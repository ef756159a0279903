// A port's folder and the choice of its executable: what the catalog names,
// else a search of the folder for a Linux program. Stateless: every call asks
// the file system anew; any thread.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/core_runner.h"
#include "ports/ports_private.h"

namespace fs = std::filesystem;

std::string ToLowerStr(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Any file type, links followed; an error counts as absence.
static bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

static bool IsRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

static std::string Join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::string ResolvePortDir(const std::string& id) {
  if (id.empty()) return std::string();
  if (Exists("ports/" + id)) return "ports/" + id;
  if (Exists("app/ports/" + id)) return "app/ports/" + id;
  return std::string();
}

bool PortPathInside(const std::string& folder, const std::string& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// A file the catalog names: a regular file that stays inside the port folder
// (a link in a package must not lead the launcher elsewhere).
static bool NamedFileUsable(const std::string& folder, const std::string& path) {
  return IsRegular(path) && PortPathInside(folder, path);
}

std::string ResolvePortExe(const PortDefinition* def, const std::string& folder) {
  if (folder.empty()) return std::string();
  if (def && !def->exe_relpath.empty()) {
    const std::string path = Join(folder, def->exe_relpath);
    return NamedFileUsable(folder, path) ? path : std::string();
  }
  if (def && !def->exe_hint.empty()) {
    const std::string& hint = def->exe_hint;
    const std::string path = Join(folder, hint);
    if (NamedFileUsable(folder, path)) return path;
    if (hint.size() > 4 && hint.compare(hint.size() - 4, 4, ".exe") == 0) {
      const std::string linux_path = Join(folder, hint.substr(0, hint.size() - 4));
      if (NamedFileUsable(folder, linux_path)) return linux_path;
    }
  }
  return FindBestExecutable(folder);
}

std::string BestExeAmong(const std::vector<std::string>& paths) {
  std::string best;
  for (const std::string& p : paths) {
    if (best.empty() || p < best) best = p;
  }
  return best;
}

bool LooksLikeRealBinary(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  unsigned char magic[4];
  const bool ok = fread(magic, 1, 4, f) == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
                  magic[3] == 'F';
  fclose(f);
  return ok;
}

bool IsUnixNeverExecutable(const std::string& lower_ext) {
  static const char* const never[] = {".so",  ".dll", ".dylib", ".pck", ".pak", ".dat", ".py",   ".sh",
                                      ".pl",  ".rb",  ".txt",   ".md",  ".yml", ".yaml", ".json", ".cfg",
                                      ".ini", ".toml", ".zip",  ".tar", ".gz",  ".xz",  ".7z",   ".log",
                                      ".pdb", ".map", ".a",     ".o"};
  for (const char* e : never) {
    if (lower_ext == e) return true;
  }
  return false;
}

static bool NameIsHelper(const std::string& lower_name) {
  static const char* const blacklist[] = {
      "uninstall.exe", "unins000.exe", "dxwebsetup", "vc_redist",   "crashpad_handler.exe", "dxsetup",
      "vcredist",      "crashhandler.exe", "update.exe", "updater.exe", "extractor.exe",   "patcher.exe",
      "assetbuilder.exe", "asset_builder.exe", "asset_builder", "updater", "extractor", "assetbuilder"};
  for (const char* b : blacklist) {
    if (lower_name.find(b) != std::string::npos) return true;
  }
  return false;
}

// Every candidate must lie inside the folder once its links are resolved:
// the launcher makes what it starts executable for everyone and runs it, so a
// link to a file elsewhere (a private key, another program) is skipped.
static bool CandidateInside(const std::string& folder, const std::string& path) {
  if (PortPathInside(folder, path)) return true;
  CoreLogAppendLine("INFO", "PORT", "ignorado, leva para fora da pasta do port: %s", path.c_str());
  return false;
}

bool PortExeIsBatchFile(const std::string& path) {
  const std::string ext = ToLowerStr(fs::path(path).extension().string());
  return ext == ".bat" || ext == ".cmd";
}

std::string FindBestExecutable(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::string();
  std::vector<std::string> programs;
  std::vector<std::string> batch_files;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string name = it->path().filename().string();
    const std::string lower = ToLowerStr(name);
    const std::string ext = fs::path(lower).extension().string();
    const std::string path = Join(folder, name);
    if ((ext == ".bat" || ext == ".cmd") && CandidateInside(folder, path)) batch_files.push_back(path);
    if (IsUnixNeverExecutable(ext) || NameIsHelper(lower)) continue;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0111) == 0) continue;
    if (!LooksLikeRealBinary(path) || !CandidateInside(folder, path)) continue;
    programs.push_back(path);
  }
  if (!programs.empty()) return BestExeAmong(programs);
  // A batch file can never start here, so a shell launcher wins over it and
  // batch files come after every program that can run.
  for (const char* launcher : {"launch.sh", "launch.bat"}) {
    const std::string path = Join(folder, launcher);
    if (Exists(path) && CandidateInside(folder, path)) return path;
  }
  return BestExeAmong(batch_files);
}

bool PortIsInstalled(const std::string& id) {
  const std::string dir = ResolvePortDir(id);
  return !dir.empty() && !ResolvePortExe(FindPortDef(id), dir).empty();
}
