// The download of a new executable next to the running one, its digest check,
// the swap by rename (the old file kept as ".old" until the next start) and
// the restart into it after the program's own shut-down. The download runs
// on the updater worker; applying and restarting run on the main thread.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/core_runner.h"
#include "maintenance/maintenance_private.h"

static std::mutex s_exe_path_lock;
static std::string s_exe_path_override;  // tests only
static std::atomic<bool> s_restart_requested{false};
static std::string s_restart_path;  // main thread

std::string GetCurrentExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(s_exe_path_lock);
    if (!s_exe_path_override.empty()) return s_exe_path_override;
  }
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // A path that fills the buffer may have been cut short.
  if (n <= 0 || (size_t)n >= sizeof buf) return std::string();
  return std::string(buf, (size_t)n);
}

void UpdaterSetExecutablePathForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_exe_path_lock);
  s_exe_path_override = path;
}

std::string GetNewExePathFor(const std::string& exe_path) {
  const size_t slash = exe_path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : exe_path.substr(0, slash);
  return folder + "/Quindral.new";
}

std::string GetNewExePath() { return GetNewExePathFor(GetCurrentExecutablePath()); }

static std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

static bool DigestMatches(const std::string& path, const std::string& expected) {
  const std::string actual = Lower(Sha256File(path));
  return !expected.empty() && !actual.empty() && actual == Lower(expected);
}

void UpdaterRunDownload() {
  std::string url, sha256;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(g_updater_lock);
    g_state = (int)UpdaterState::Downloading;
    g_progress = 0;
    g_status_msg = "Baixando nova versao...";
    url = g_info.exe_url;
    sha256 = g_info.sha256;
    size = g_info.size;
  }
  const std::string path = GetNewExePath();
  bool ok = !url.empty() && !sha256.empty() && CurlToFile(url, path, size);
  if (ok && !DigestMatches(path, sha256)) {
    unlink(path.c_str());
    ok = false;
  }
  std::lock_guard<std::mutex> lock(g_updater_lock);
  if (ok) {
    g_state = (int)UpdaterState::Downloaded;
    g_progress = 100;
    g_status_msg = "Download concluido com sucesso!";
  } else {
    g_state = (int)UpdaterState::Error;
    g_status_msg = "Erro ao baixar arquivo executavel.";
  }
}

bool UpdaterApplyDownloaded() {
  const std::string exe = GetCurrentExecutablePath();
  if (exe.empty()) return false;
  const std::string download = GetNewExePathFor(exe);
  struct stat st;
  if (stat(download.c_str(), &st) != 0) return false;
  if (!DigestMatches(download, UpdaterGetInfo().sha256)) return false;
  if (chmod(download.c_str(), 0755) != 0) return false;
  const std::string old = exe + ".old";
  unlink(old.c_str());
  const bool linked = link(exe.c_str(), old.c_str()) == 0;
  if (rename(download.c_str(), exe.c_str()) == 0) return true;
  if (linked) unlink(old.c_str());
  return false;
}

bool UpdaterApplyAndRestart() {
  UpdaterNoteRestartRequestForTest();
  if (s_restart_requested.load()) return true;
  const std::string exe = GetCurrentExecutablePath();
  if (exe.empty() || !UpdaterApplyDownloaded()) return false;
  s_restart_path = exe;
  s_restart_requested.store(true);
  CoreLogAppendLine("INFO", "UPDATER", "atualizacao aplicada, reiniciando em %s", exe.c_str());
  return true;
}

bool UpdaterIsRestartRequested() { return s_restart_requested.load(); }

void UpdaterForgetRestartForTest() {
  s_restart_requested.store(false);
  s_restart_path.clear();
}

void UpdaterRestartIfRequested() {
  if (!s_restart_requested.load()) return;
  fflush(nullptr);
  // The new program must not inherit sockets, pipes or files of this one,
  // whether or not whoever opened them asked for close-on-exec.
  close_range(3, ~0U, 0);
  char* const argv[] = {const_cast<char*>(s_restart_path.c_str()), nullptr};
  execv(s_restart_path.c_str(), argv);
  CoreLogAppendLine("ERROR", "UPDATER", "falha ao reiniciar em %s: %s", s_restart_path.c_str(), strerror(errno));
}
