// One sync run between the battery saves and memory cards under "saves" and
// the Drive's application data folder: the path rule, the local scan, the
// conflict rule, the listing, upload and download requests, and the run.
// A run is blocking and runs on the sync worker only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "shell/json_mini.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxSyncedFileBytes = 16 * 1024 * 1024;
// A listing that never ends (a token that repeats forever) is not followed.
constexpr int kMaxListingPages = 10000;

int64_t ModifiedUtc(const struct stat& st) { return (int64_t)st.st_mtim.tv_sec; }

std::string BaseOf(const std::string& root) { return root.empty() ? std::string(".") : root; }

// Reads a whole regular file of at most limit bytes; its modification time
// goes to *mtime.
bool ReadLocalFile(const std::string& path, std::string* data, int64_t* mtime, int64_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    close(fd);
    return false;
  }
  const bool ok = CloudReadFd(fd, (size_t)limit, data);
  *mtime = ModifiedUtc(st);
  close(fd);
  return ok;
}

// Copies the target to its ".bak" beside it, replacing an older one.
void KeepBackup(const std::string& target) {
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return;
  fs::copy_file(target, target + ".bak", fs::copy_options::overwrite_existing, ec);
}

}  // namespace

bool CloudSyncScanLocalFiles(const std::string& root, std::vector<CloudSaveEntry>& entries) {
  entries.clear();
  const std::string base = BaseOf(root);
  std::error_code ec;
  if (!fs::exists(base, ec)) return false;
  const fs::path saves = fs::path(base) / "saves";
  if (fs::is_directory(saves, ec)) {
    for (fs::directory_iterator sys(saves, ec), end; !ec && sys != end; sys.increment(ec)) {
      const std::string dir = sys->path().filename().string();
      std::error_code e2;
      if (dir.empty() || dir[0] == '.' || !fs::is_directory(sys->path(), e2)) continue;
      for (fs::directory_iterator it(sys->path(), e2), end2; !e2 && it != end2; it.increment(e2)) {
        const std::string file = it->path().filename().string();
        CloudSaveEntry entry;
        entry.rel_path = "saves/" + dir + "/" + file;
        if (!CloudSyncIsAllowedSyncPath(entry.rel_path)) continue;
        const std::string full = base + "/" + entry.rel_path;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_size < 1 || st.st_size > kMaxSyncedFileBytes) continue;
        entry.sha256 = CloudSyncComputeFileSha256(full);
        if (entry.sha256.empty()) continue;
        entry.modified_utc = ModifiedUtc(st);
        entry.system_dir = dir;
        entry.game_stem = file.substr(0, file.rfind('.'));
        entry.size_bytes = st.st_size;
        entry.playtime_sec = 0;
        entries.push_back(entry);
      }
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const CloudSaveEntry& a, const CloudSaveEntry& b) { return a.rel_path < b.rel_path; });
  return true;
}

int CloudSyncEvaluateConflict(const CloudSaveEntry& local, const CloudSaveEntry& remote, int64_t last_sync_utc) {
  if (local.sha256.empty() && remote.sha256.empty()) return 1;
  if (local.sha256 == remote.sha256) return 0;
  if (remote.sha256.empty()) return 1;
  if (local.sha256.empty()) return 2;
  if (last_sync_utc > 0 && local.modified_utc > last_sync_utc && remote.modified_utc > last_sync_utc) return 3;
  return local.modified_utc < remote.modified_utc ? 2 : 1;
}

std::vector<std::string> DriveAuth(const std::string& access_token) {
  return {"Authorization: Bearer " + access_token};
}

bool DriveUpload(const std::string& access_token, const std::string& local_path, const CloudSaveEntry& entry,
                 const std::string& file_id, std::string& error, std::string* uploaded_sha256,
                 const std::atomic<bool>* cancel, std::string* detail) {
  std::string data;
  int64_t mtime = 0;
  if (!ReadLocalFile(local_path, &data, &mtime, kMaxSyncedFileBytes)) {
    error = "leitura local";
    return false;
  }
  if (!file_id.empty() && !CloudDriveFileIdValid(file_id)) {
    error = "resposta invalida";
    return false;
  }
  // The digest and time stored with the file describe exactly these bytes:
  // a game may have written the file since the scan.
  const std::string sha256 = CloudSyncComputeSha256Bytes(data.data(), data.size());
  const std::string boundary_hex = GenerateRandomHex(12);
  if (boundary_hex.empty()) {
    error = "sem conexao";
    return false;
  }
  const std::string boundary = "quindral_" + boundary_hex;
  std::string metadata = "{\"name\":" + JsonQuote(entry.rel_path);
  if (file_id.empty()) metadata += ",\"parents\":[\"appDataFolder\"]";
  metadata += ",\"appProperties\":{\"sha256\":" + JsonQuote(sha256) + ",\"mtime\":" +
              JsonQuote(std::to_string(mtime)) + "}}";
  std::string body;
  body.reserve(data.size() + metadata.size() + 256);
  body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n";
  body += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += data;
  body += "\r\n--" + boundary + "--\r\n";
  std::vector<std::string> headers = DriveAuth(access_token);
  headers.push_back("Content-Type: multipart/related; boundary=" + boundary);
  const std::string api = CloudApiBase();
  CloudHttpResponse r;
  const bool answered =
      file_id.empty()
          ? CloudHttp("POST", api + "/upload/drive/v3/files?uploadType=multipart", headers, body, r, 0, cancel)
          : CloudHttp("PATCH", api + "/upload/drive/v3/files/" + file_id + "?uploadType=multipart", headers, body, r,
                      0, cancel);
  if (!answered) {
    error = "sem conexao";
    return false;
  }
  if (r.status < 200 || r.status > 299) {
    error = "envio HTTP " + std::to_string(r.status);
    if (detail) *detail = CloudServiceError(r.body);
    return false;
  }
  if (uploaded_sha256) *uploaded_sha256 = sha256;
  return true;
}

bool DriveDownload(const std::string& access_token, const DriveFile& drive_file, const std::string& target_path,
                   std::string& error, const std::atomic<bool>* cancel, bool* put_off, std::string* detail) {
  if (!CloudDriveFileIdValid(drive_file.id)) {
    error = "resposta invalida";
    return false;
  }
  CloudHttpResponse r;
  if (!CloudHttp("GET", CloudApiBase() + "/drive/v3/files/" + drive_file.id + "?alt=media",
                 DriveAuth(access_token), "", r, 0, cancel)) {
    error = "sem conexao";
    return false;
  }
  if (r.status != 200) {
    error = "download HTTP " + std::to_string(r.status);
    if (detail) *detail = CloudServiceError(r.body);
    return false;
  }
  if (!drive_file.entry.sha256.empty() &&
      CloudSyncComputeSha256Bytes(r.body.data(), r.body.size()) != drive_file.entry.sha256) {
    error = "hash do download nao confere";
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(target_path).parent_path(), ec);
  // The new bytes are complete on disk before they replace the old save: a
  // run killed at any moment leaves either the old or the new file.
  const std::string tmp = target_path + ".tmp";
  unlink(tmp.c_str());
  if (!CloudWriteNewFile(tmp, r.body, 0644, true)) {
    unlink(tmp.c_str());
    error = "escrita local";
    return false;
  }
  // A game started while the bytes came may hold this save in memory and
  // write it back at its unload, over what was downloaded.
  if (put_off && CoreIsRunning()) {
    unlink(tmp.c_str());
    *put_off = true;
    return false;
  }
  KeepBackup(target_path);
  if (rename(tmp.c_str(), target_path.c_str()) != 0) {
    unlink(tmp.c_str());
    error = "troca do arquivo";
    return false;
  }
  return true;
}

// ---- One run ------------------------------------------------------------------------

namespace {

struct RunContext {
  const std::atomic<bool>* cancel;
  std::string access;
  CloudSyncReport report;
  std::string error;
  std::string detail;  // the service's error, for the log
};

bool ShouldStop(const RunContext& ctx) {
  return g_cloud_shutdown.load() || (ctx.cancel && ctx.cancel->load());
}

bool ListRemote(RunContext& ctx, std::map<std::string, DriveFile>& remote, std::set<std::string>& unreadable) {
  const std::string base = CloudApiBase() +
                           "/drive/v3/files?spaces=appDataFolder&pageSize=1000"
                           "&fields=nextPageToken,files(id,name,appProperties)";
  std::string token;
  std::set<std::string> seen_tokens;
  for (int page = 0;; ++page) {
    if (page >= kMaxListingPages) {
      ctx.error = "resposta invalida";
      return false;
    }
    CloudHttpResponse r;
    const std::string url = token.empty() ? base : base + "&pageToken=" + CloudSyncUrlEncode(token);
    if (!CloudHttp("GET", url, DriveAuth(ctx.access), "", r, 0, ctx.cancel)) {
      ctx.error = ShouldStop(ctx) ? "encerrando" : "sem conexao";
      return false;
    }
    if (r.status != 200) {
      ctx.error = "lista HTTP " + std::to_string(r.status);
      ctx.detail = CloudServiceError(r.body);
      return false;
    }
    if (!CloudParseDriveListing(r.body, remote, token, ctx.error, &unreadable)) return false;
    if (token.empty()) return true;
    if (!seen_tokens.insert(token).second) {
      ctx.error = "resposta invalida";
      return false;
    }
  }
}

}  // namespace

bool CloudSyncRunNow(const std::string& root, CloudSyncReport* report, std::string* error,
                     const std::atomic<bool>* cancel, std::string* detail) {
  RunContext ctx;
  ctx.cancel = cancel;
  std::string used_refresh;
  auto finish = [&](bool ok) {
    if (report) *report = ctx.report;
    if (!ok && error) *error = ctx.error;
    if (!ok && detail) {
      // The service may quote what it was sent; no token reaches the log.
      *detail = ctx.detail;
      for (const std::string* secret : {&ctx.access, &used_refresh}) {
        if (secret->empty()) continue;
        for (size_t at; (at = detail->find(*secret)) != std::string::npos;) detail->replace(at, secret->size(), "***");
      }
    }
    return ok;
  };
  if (!CloudRefreshAccessToken(ctx.access, used_refresh, ctx.error, cancel, &ctx.detail)) {
    if (ShouldStop(ctx)) ctx.error = "encerrando";
    return finish(false);
  }
  std::map<std::string, DriveFile> remote;
  std::set<std::string> unreadable;
  if (!ListRemote(ctx, remote, unreadable)) return finish(false);
  for (const std::string& name : unreadable)
    CoreLogAppendLine("INFO", "CLOUD", "lista: entrada com id de arquivo invalido ignorada: %s",
                      CloudLogText(name, 240).c_str());
  std::vector<CloudSaveEntry> local;
  CloudSyncScanLocalFiles(root, local);
  const std::string base = BaseOf(root);
  const int64_t last_sync = CloudLastSyncUtc();
  std::set<std::string> seen;
  auto fail_with = [&](const std::string& reason, const std::string& service_error) {
    ctx.error = ShouldStop(ctx) ? std::string("encerrando") : reason;
    ctx.detail = service_error;
    return finish(false);
  };
  for (const CloudSaveEntry& entry : local) {
    if (ShouldStop(ctx)) return fail_with("encerrando", "");
    seen.insert(entry.rel_path);
    // Beside an entry whose id could not be read, an upload would make a
    // second copy: the save waits for a listing that can be read.
    if (unreadable.count(entry.rel_path)) continue;
    const std::string path = base + "/" + entry.rel_path;
    std::string reason, service_error;
    auto it = remote.find(entry.rel_path);
    if (it == remote.end()) {
      if (!DriveUpload(ctx.access, path, entry, "", reason, nullptr, cancel, &service_error))
        return fail_with(reason, service_error);
      ctx.report.uploaded++;
      CloudForgetPendingConflict(entry.rel_path);
      continue;
    }
    // A conflict put off while a game ran is judged against the sync before it.
    const int64_t conflict_base = CloudPendingConflictBase(entry.rel_path, last_sync);
    const int decision = CloudSyncEvaluateConflict(entry, it->second.entry, conflict_base);
    if (decision == 0) {
      CloudForgetPendingConflict(entry.rel_path);
      continue;
    }
    if (decision == 1) {
      if (!DriveUpload(ctx.access, path, entry, it->second.id, reason, nullptr, cancel, &service_error))
        return fail_with(reason, service_error);
      ctx.report.uploaded++;
      CloudForgetPendingConflict(entry.rel_path);
      continue;
    }
    // The core may be writing this very file: remote versions wait. Asked
    // before every download and again before the file is replaced, since a
    // game may start at any moment of a run.
    bool put_off = CoreIsRunning();
    if (!put_off) {
      const std::string target = decision == 2 ? path : path + ".conflito";
      if (!DriveDownload(ctx.access, it->second, target, reason, cancel, &put_off, &service_error) && !put_off)
        return fail_with(reason, service_error);
    }
    if (put_off) {
      ctx.report.skipped++;
      CloudRememberPendingConflict(entry.rel_path, conflict_base);
      continue;
    }
    if (decision == 2) {
      ctx.report.downloaded++;
    } else {
      if (!DriveUpload(ctx.access, path, entry, it->second.id, reason, nullptr, cancel, &service_error))
        return fail_with(reason, service_error);
      ctx.report.conflicts++;
    }
    CloudForgetPendingConflict(entry.rel_path);
  }
  int new_files = 0;
  for (const auto& [name, file] : remote) {
    if (seen.count(name) || !CloudSyncIsAllowedSyncPath(name) || name.compare(0, 6, "saves/") != 0) continue;
    bool put_off = CoreIsRunning();
    if (!put_off) {
      if (ShouldStop(ctx)) return fail_with("encerrando", "");
      std::string reason, service_error;
      if (!DriveDownload(ctx.access, file, base + "/" + name, reason, cancel, &put_off, &service_error) && !put_off)
        return fail_with(reason, service_error);
    }
    if (put_off) {
      ctx.report.skipped++;
      continue;
    }
    ctx.report.downloaded++;
    new_files++;
  }
  // The saves now here: a download that replaced a local save is one file,
  // not two.
  ctx.report.synced_files = new_files + (int)local.size();
  return finish(true);
}
