// The HTTP client of cloud sync and the chat, and the secret store. Requests
// run "curl" from an argument list (never a shell) and exchange headers, body
// and answer with it through owner-only temporary files that are created
// exclusively and always removed. No shared state; any thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "maintenance/maintenance_process.h"
#include "shell/quindral_math.h"

namespace fs = std::filesystem;

namespace {

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads the whole answer file, at most limit bytes; false when larger.
bool ReadAnswerFile(const std::string& path, size_t limit, std::string* out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;  // no file: an empty body
  const bool ok = CloudReadFd(fd, limit, out);
  close(fd);
  return ok;
}

bool MethodIsWord(const std::string& method) {
  if (method.empty() || method.size() > 16) return false;
  for (char c : method)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

// Splits the address into scheme, authority, host and port: the authority "localhost:8080" gives
// host "localhost" and port "8080". Plain http passes only for the two loopback names, compared
// exactly. scheme may be null and is written only on success.
bool CloudHttpUrlAllowed(const std::string& url, std::string* scheme) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string s = url.substr(0, colon);
  if (s != "https" && s != "http") return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return false;  // curl would refuse; no surprises
  const size_t host_start = colon + 3;
  size_t host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string::npos) host_end = url.size();
  const std::string authority = url.substr(host_start, host_end - host_start);
  // Credentials in the address would hide the real host from this check.
  if (authority.empty() || authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos)
    return false;
  std::string host = authority, port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:443" gives host "[::1]" and port "443".
  if (host[0] == '[') {
    const size_t close_bracket = host.find(']');
    if (close_bracket == std::string::npos) return false;
    port = host.substr(close_bracket + 1);
    host = host.substr(0, close_bracket + 1);
    if (!port.empty()) {
      if (port[0] != ':') return false;
      port = port.substr(1);
      if (!IsDigits(port)) return false;
    }
  } else {
    const size_t c = host.find(':');
    if (c != std::string::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
      if (!IsDigits(port)) return false;
    }
  }
  if (host.empty()) return false;
  if (s == "http" && host != "127.0.0.1" && host != "localhost") return false;
  if (scheme) *scheme = s;
  return true;
}

// Writes curl's configuration syntax, where a quoted value escapes quotes and backslashes with a
// backslash: the header X-A: "b" becomes header = "X-A: \"b\"".
std::string CloudHttpHeaderConfig(const std::vector<std::string>& headers) {
  std::string text;
  for (const std::string& line : headers) {
    text += "header = \"";
    for (char c : line) {
      if (c == '\r' || c == '\n') continue;  // each header stays one line
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += "\"\n";
  }
  return text;
}

// A timeout of zero or less means the default. 10 gives 10 seconds for both limits; 60 gives 15 to
// connect and 60 in all.
void CloudHttpTimeouts(int timeout, int* connect_seconds, int* total_seconds) {
  const int total = timeout > 0 ? timeout : kCloudHttpDefaultSeconds;
  *total_seconds = total;
  *connect_seconds = total < 15 ? total : 15;
}

// True means that curl ended well, a status arrived and the body fitted. A 404 is still true, so
// callers must look at response.status; redirects are not followed. When it returns false after
// curl has run, response may already be filled. cancel may be null.
bool CloudHttp(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string& body, CloudHttpResponse& response, int timeout,
               const std::atomic<bool>* cancel) {
  std::string scheme;
  if (!MethodIsWord(method) || !CloudHttpUrlAllowed(url, &scheme)) return false;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) return false;
  // A failed random source fails the request: two requests must never share
  // their files.
  const std::string id = GenerateRandomHex(8);
  if (id.empty()) return false;
  const std::string base = (tmp / ("quindral_cloud_" + id)).string();
  const std::string cfg = base + ".cfg", in = base + ".in", out = base + ".out";
  auto remove_files = [&] {
    unlink(cfg.c_str());
    unlink(in.c_str());
    unlink(out.c_str());
  };
  // The headers travel in a file because command-line arguments can be seen in the system's
  // process list.
  if (!CloudWriteNewFile(cfg, CloudHttpHeaderConfig(headers), 0600, false)) {
    unlink(cfg.c_str());
    return false;
  }
  int connect_s = 0, total_s = 0;
  CloudHttpTimeouts(timeout, &connect_s, &total_s);
  // "-q" first: the user's curl configuration cannot change the request.
  std::vector<std::string> args = {"curl", "-q", "-sS", "--proto", "=" + scheme, "--noproxy", "127.0.0.1,localhost",
                                   "--connect-timeout", std::to_string(connect_s), "--max-time",
                                   std::to_string(total_s), "--max-filesize", std::to_string(kCloudHttpMaxResponse),
                                   "-X", method, "-K", cfg, "-o", out, "-w", "%{http_code}"};
  if (!body.empty()) {
    if (!CloudWriteNewFile(in, body, 0600, false)) {
      unlink(cfg.c_str());
      unlink(in.c_str());
      return false;
    }
    args.push_back("--data-binary");
    args.push_back("@" + in);
  }
  args.push_back("--url");
  args.push_back(url);
  // The answer's file exists, owner-only, before curl writes into it.
  if (!CloudWriteNewFile(out, std::string(), 0600, false)) {
    remove_files();
    return false;
  }
  int out_fd = -1;
  const pid_t pid = MaintSpawn(args, nullptr, &out_fd);
  if (pid <= 0) {
    remove_files();
    return false;
  }
  // curl prints only the status code; read it while watching the cancel flag
  // and a last-resort deadline a little past curl's own.
  std::string printed;
  bool cancelled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(total_s + kCloudHttpKillMarginSeconds);
  for (;;) {
    if ((cancel && cancel->load()) || std::chrono::steady_clock::now() > deadline) {
      cancelled = true;
      kill(pid, SIGKILL);
      break;
    }
    // The short wait bounds how long a cancel goes unseen. A closed pipe also ends the wait, and
    // read then returns 0, which leaves the loop.
    struct pollfd p = {out_fd, POLLIN, 0};
    const int r = poll(&p, 1, kCloudHttpCancelPollMs);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[64];
    const ssize_t n = read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only 15 characters are kept, but reading goes on to the end so that curl does not block on a
    // full pipe.
    if (printed.size() < 15) printed.append(buf, (size_t)std::min<ssize_t>(n, 15 - (ssize_t)printed.size()));
  }
  close(out_fd);
  // Reaps the child, also after a kill. The files are removed only once it has ended, so curl can
  // no longer write to them.
  const int exit_status = MaintWait(pid);
  if (cancelled) {
    remove_files();
    return false;
  }
  // Text without a number gives 0, as does the 000 that curl prints when no answer came; both fail
  // the status > 0 test below.
  const int status = atoi(printed.c_str());
  std::string answer;
  const bool fits = ReadAnswerFile(out, kCloudHttpMaxResponse, &answer);
  remove_files();
  response.status = status;
  response.body.swap(answer);
  return exit_status == 0 && status > 0 && fits;
}

namespace {

// "quindral_cloud_" + 16 lower-case hexadecimal digits + ".cfg", ".in" or ".out".
bool IsRequestFileName(const std::string& name) {
  static const char kPrefix[] = "quindral_cloud_";
  const size_t prefix = sizeof kPrefix - 1;
  // The prefix has 15 characters and the digits 16, so the suffix starts at index 31. The length
  // test must come before the loop indexes the digits.
  if (name.compare(0, prefix, kPrefix) != 0 || name.size() < prefix + 16) return false;
  for (size_t i = prefix; i < prefix + 16; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  const std::string suffix = name.substr(prefix + 16);
  return suffix == ".cfg" || suffix == ".in" || suffix == ".out";
}

}  // namespace

// Clears request files that an interrupted run left behind. Only regular files of this user with
// the exact name pattern go, since other programs share the folder.
void CloudHttpRemoveStaleRequestFiles() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) return;
  // Younger files may belong to a request still running, perhaps in another process, so the
  // default limit plus the kill margin has to pass first.
  const time_t before = time(nullptr) - (kCloudHttpDefaultSeconds + kCloudHttpKillMarginSeconds);
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsRequestFileName(name)) continue;
    struct stat st;
    const std::string path = it->path().string();
    // lstat does not follow a symbolic link, so a link with a matching name does not count as a
    // regular file and stays.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (st.st_mtime >= before) continue;
    unlink(path.c_str());
  }
}

// On failure status and response keep their old values; both pointers may be null.
bool CloudSyncHttpRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                          const std::string& body, int timeout, int* status, std::string* response,
                          const std::atomic<bool>* cancel) {
  CloudHttpResponse r;
  if (!CloudHttp(method, url, headers, body, r, timeout, cancel)) return false;
  if (status) *status = r.status;
  if (response) response->swap(r.body);
  return true;
}

// ---- Files -----------------------------------------------------------------------

bool CloudWriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may take only part of the data, so the loop advances by what it took. A return of 0
    // counts as failure, or the loop might not end.
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= (size_t)n;
  }
  return true;
}

// Returns false on a read error or past the limit, and out then holds what was read before. With a
// limit of 100000, reads of 65536 and 40000 bytes stop with 65536 kept; exactly 100000 bytes would
// pass.
bool CloudReadFd(int fd, size_t limit, std::string* out) {
  out->clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size <= limit) out->reserve((size_t)st.st_size);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out->size() + (size_t)n > limit) return false;
    out->append(buf, (size_t)n);
  }
}

// Fails when the name exists already, even as a symbolic link. A failed write leaves the partial
// file, which the caller must remove.
bool CloudWriteNewFile(const std::string& path, const std::string& data, mode_t mode, bool sync) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  fchmod(fd, mode);  // whatever the umask
  bool ok = CloudWriteAll(fd, data) && (!sync || fsync(fd) == 0);
  // close can report a write error that was held back until then.
  if (close(fd) != 0) ok = false;
  return ok;
}

// A reader of path sees either the old content or the new, never a mixture: rename swaps the name
// in one step, and the temporary file lies in the same folder because rename cannot cross file
// systems.
bool CloudReplaceFile(const std::string& path, const std::string& data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  // A leftover from an interrupted run would make the exclusive creation fail.
  unlink(tmp.c_str());
  if (!CloudWriteNewFile(tmp, data, mode, false) || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// ---- Secret store ----------------------------------------------------------------

void CloudSyncSaveSecret(const std::string& path, const std::string& value) {
  std::error_code ec;
  fs::create_directories("Config", ec);
  if (path.empty()) return;
  // Saving an empty value is how a secret is deleted.
  if (value.empty()) {
    unlink(path.c_str());
    return;
  }
  // Written beside the old file and renamed over it: a failed write keeps the
  // old secret, and the new file is owner-only whatever the old one was.
  if (!CloudReplaceFile(path, value, 0600))
    CoreSetToast(Tr("NUVEM: FALHA AO GUARDAR O LOGIN", "CLOUD: COULD NOT STORE THE LOGIN"), 180);
}

std::string CloudSyncLoadSecret(const std::string& path) {
  struct stat st;
  // Checked before opening, because opening a FIFO for reading would block until a writer came.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  std::string value;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return value;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    value.append(buf, (size_t)n);
  }
  close(fd);
  return value;
}
