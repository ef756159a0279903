// The shared HTTPS fetch and hash routines over the "curl" and "sha256sum"
// commands, and the executable's download with progress. They keep no state
// of their own: the updater worker and the native ports' threads call them
// concurrently.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "maintenance/maintenance_private.h"
#include "shell/remote_services.h"

static const size_t kMaxStringBody = 8u << 20;
// Left free on the disk a download lands on.
static const uint64_t kDownloadFreeSpaceReserve = 64ull << 20;
static const int kFetchMaxSeconds = 120;
static const int kDownloadMaxSeconds = 3600;

// The bearer header for the code-hosting service's API, handed to curl as a
// config text on its standard input so the token is on no command line.
static bool GithubTokenConfig(const std::string& url, std::string* config) {
  const char* token = getenv("GITHUB_TOKEN");
  if (!token || !token[0]) return false;
  const std::string api = RemoteServiceUrl("github_api_url", "https://api.github.com");
  if (api.rfind("https://", 0) != 0 || url.rfind(api + "/", 0) != 0) return false;
  std::string quoted;
  for (const char* p = token; *p; ++p) {
    if (*p == '\n' || *p == '\r') return false;  // cannot be a header value
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  *config = "header = \"Authorization: Bearer " + quoted + "\"\n";
  return true;
}

// Starts curl for url with extra arguments before "--" and the URL, its
// standard output on a pipe whose read end goes to *out_fd when given.
static pid_t StartCurl(const std::string& url, std::vector<std::string> args, int* out_fd) {
  std::string config;
  const bool with_token = GithubTokenConfig(url, &config);
  if (with_token) {
    args.push_back("-K");
    args.push_back("-");
  }
  args.push_back("--");
  args.push_back(url);
  return MaintSpawn(args, with_token ? &config : nullptr, out_fd);
}

// Runs curl for url; the body read from its standard output into out (at
// most limit bytes). True only for exit status 0 within the limit.
static bool RunCurlCapture(const std::string& url, const std::vector<std::string>& args, std::string* out,
                           size_t limit) {
  int fd = -1;
  const pid_t pid = StartCurl(url, args, out ? &fd : nullptr);
  if (pid <= 0) return false;
  bool within = true;
  if (out) {
    within = MaintReadAll(fd, out, limit);
    if (!within) kill(pid, SIGKILL);
    close(fd);
  }
  const int status = MaintWait(pid);
  return within && status == 0;
}

bool HttpFetchData(const std::string& url, std::string* text_out, std::vector<uint8_t>* bytes_out) {
  if (!MaintUrlAllowed(url)) return false;
  std::vector<std::string> args = MaintCurlBaseArgs(kFetchMaxSeconds);
  args.insert(args.end(), {"--max-filesize", std::to_string(kMaxStringBody)});
  std::string body;
  if (!RunCurlCapture(url, args, &body, kMaxStringBody) || body.empty()) return false;
  if (bytes_out) bytes_out->assign(body.begin(), body.end());
  if (text_out) *text_out = std::move(body);
  return true;
}

bool UpdaterHttpGetString(const std::string& url, std::string& out) {
  out.clear();
  return HttpFetchData(url, &out, nullptr);
}

// Copies everything curl prints on in_fd into out_fd, hashing it on the
// way; false when reading or writing failed or a bound was passed (*passed
// then names it), and the caller kills curl. max_bytes 0: no size declared.
static bool CopyHashing(int in_fd, int out_fd, CloudSha256State* hash, uint64_t* total, uint64_t max_bytes,
                        std::string* passed) {
  // A larger pipe lets curl go on receiving while a piece is hashed and
  // written (the kernel may refuse; the default then serves).
  (void)fcntl(in_fd, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(in_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (max_bytes > 0 && *total + (uint64_t)n > max_bytes) {
      *passed = "passou dos " + std::to_string(max_bytes) + " bytes declarados";
      return false;
    }
    // The disk the download lands on keeps the same reserve as the
    // unpacking of archives: a body larger than announced, or no size at
    // all, must not fill it.
    struct statvfs st;
    if (fstatvfs(out_fd, &st) == 0 &&
        (uint64_t)st.f_bavail * (uint64_t)st.f_frsize < kDownloadFreeSpaceReserve + (uint64_t)n) {
      *passed = "o disco ficaria com menos de 64 MiB livres";
      return false;
    }
    if (hash) CloudSyncSha256Add(*hash, buf.data(), (size_t)n);
    *total += (uint64_t)n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out_fd, buf.data() + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

bool UpdaterHttpDownloadToFile(const std::string& url, const std::string& path, std::string* sha256,
                               uint64_t declared_bytes) {
  if (sha256) sha256->clear();
  if (path.empty() || !MaintUrlAllowed(url)) return false;
  std::string part = path + ".part-XXXXXX";
  const int fd = mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // curl writes the body to the pipe and this thread writes it to the file,
  // so the digest is taken from the very bytes written, in the same pass.
  int pipe_fd = -1;
  const pid_t pid = StartCurl(url, MaintCurlBaseArgs(kDownloadMaxSeconds), &pipe_fd);
  CloudSha256State hash;
  CloudSyncSha256Begin(hash);
  uint64_t total = 0;
  bool ok = pid > 0;
  std::string passed;
  if (ok) {
    ok = CopyHashing(pipe_fd, fd, sha256 ? &hash : nullptr, &total, declared_bytes, &passed);
    if (!ok) kill(pid, SIGKILL);
    close(pipe_fd);
    // curl's own status tells a transfer cut short (a body shorter than
    // announced, a time-out, an HTTP error) from a complete one.
    ok = MaintWait(pid) == 0 && ok && total > 0;
  }
  ok = fchmod(fd, 0644) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(part.c_str(), path.c_str()) == 0) {
    if (sha256) *sha256 = CloudSyncSha256Hex(hash);
    return true;
  }
  unlink(part.c_str());
  if (!passed.empty())
    CoreLogAppendLine("WARN", "DOWNLOAD", "%s interrompido e apagado: %s", path.c_str(), passed.c_str());
  return false;
}

std::string Sha256File(const std::string& path) {
  int fd = -1;
  const pid_t pid = MaintSpawn({"sha256sum", "--", path}, nullptr, &fd);
  if (pid <= 0) return std::string();
  std::string out;
  MaintReadAll(fd, &out, 1 << 16);
  close(fd);
  MaintWait(pid);
  // The first word of the first line; a name with a backslash makes
  // sha256sum put one before the digest.
  size_t start = out.rfind('\\', 0) == 0 ? 1 : 0;
  size_t end = out.find_first_of(" \t\r\n", start);
  if (end == std::string::npos) end = out.size();
  std::string digest = out.substr(start, end - start);
  if (digest.size() > 64) digest.resize(64);
  return digest;
}

std::string UpdaterSha256File(const std::string& path) { return Sha256File(path); }

static void SetProgress(int percent) {
  std::lock_guard<std::mutex> lock(g_updater_lock);
  g_progress = percent;
}

bool CurlToFile(const std::string& url, const std::string& path, uint64_t expected_size) {
  unlink(path.c_str());
  if (path.empty() || !MaintUrlAllowed(url)) return false;
  std::vector<std::string> args = MaintCurlBaseArgs(kDownloadMaxSeconds);
  // curl says why a download failed on the program's own error stream
  // ("--update" shows it on the console).
  args.insert(args.end(), {"-S", "-o", path, "--", url});
  const pid_t pid = MaintSpawn(args, nullptr, nullptr, true);
  if (pid <= 0) return false;
  int status = 0;
  bool waited = false;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      waited = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    struct stat st;
    if (expected_size > 0 && stat(path.c_str(), &st) == 0) {
      const uint64_t percent = (uint64_t)st.st_size * 100 / expected_size;
      SetProgress(percent > 99 ? 99 : (int)percent);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!waited) MaintWait(pid);
  struct stat st;
  bool ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(path.c_str(), &st) == 0;
  if (ok) ok = expected_size > 0 ? (uint64_t)st.st_size == expected_size : st.st_size > 1024;
  if (!ok) unlink(path.c_str());
  return ok;
}
