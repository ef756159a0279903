// State and helpers shared by the files of the cloud_sync module. Nothing
// outside cloud/ includes this header (tests excepted).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_sync.h"

struct JsonValue;

// ---- HTTP client (cloud_http.cpp) -------------------------------------------
// One answer: the status as curl reports it (0 when none) and the body.
struct CloudHttpResponse {
  int status = 0;
  std::string body;
};
// Answers larger than this end the request (the largest synced file is 16 MiB).
constexpr size_t kCloudHttpMaxResponse = 32u << 20;
// One request; true when curl ended normally with a status above 0 (the caller
// judges the status). response is filled whenever curl ran to its end.
bool CloudHttp(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string& body, CloudHttpResponse& response, int timeout,
               const std::atomic<bool>* cancel = nullptr);
// Whether the client may send a request to url: https to any host, http only
// to a host that is exactly 127.0.0.1 or localhost. *scheme gets "https" or "http".
bool CloudHttpUrlAllowed(const std::string& url, std::string* scheme);
// The curl configuration text that carries the header lines.
std::string CloudHttpHeaderConfig(const std::vector<std::string>& headers);
// Reads fd to its end into out; false on a read error or past limit bytes.
bool CloudReadFd(int fd, size_t limit, std::string* out);
// Writes all of data to fd; false on a short or failed write.
bool CloudWriteAll(int fd, const std::string& data);
// Creates path with mode, refusing an existing file or a link in its place,
// and writes data (flushed to the disk with sync); false on any failure.
bool CloudWriteNewFile(const std::string& path, const std::string& data, mode_t mode, bool sync);
// Writes path + ".tmp" and renames it over path: the old file stays whole
// until the new one is; false (nothing changed) on failure.
bool CloudReplaceFile(const std::string& path, const std::string& data, mode_t mode);
// The connect and total time-outs curl gets for a request's time-out.
void CloudHttpTimeouts(int timeout, int* connect_seconds, int* total_seconds);
// curl's total time-out when the caller gives none (the longest any caller
// asks for), and how long after it the client ends curl itself: together the
// longest a request, and so its files, lives.
constexpr int kCloudHttpDefaultSeconds = 120;
constexpr int kCloudHttpKillMarginSeconds = 10;
// How often a request in flight looks at its cancel flag: a disconnect or the
// shut-down ends its curl at most this long after raising the flag.
constexpr int kCloudHttpCancelPollMs = 100;
// Removes request files a crashed run of the program left in the temporary
// folder ("quindral_cloud_" + 16 hexadecimal digits + ".cfg", ".in" or
// ".out": they may hold a bearer token): only regular files of this user,
// older than the longest request, so another running copy's are left alone.
void CloudHttpRemoveStaleRequestFiles();

// ---- Encoding helpers (cloud_encoding.cpp) ----------------------------------
// n bytes of "/dev/urandom" as 2n lower-case hexadecimal digits; empty when the
// source cannot be read in full.
std::string GenerateRandomHex(size_t n);
// Test seam: makes GenerateRandomHex fail as an unreadable source would.
void CloudSetRandomFailureForTest(bool fail);
// Test seam: hashes without the processor's SHA instructions even where it
// has them, so both ways are checked against the same vectors.
void CloudSetSha256PortableForTest(bool portable);
// The member key of a JSON object when it is a string, else empty.
std::string JsonStr(const JsonValue& value, const char* key);
// Decodes "%XX" and "+" (a space) of a query value; a "%" without two
// hexadecimal digits stays as it is.
std::string CloudPercentDecode(const std::string& text);

// ---- State and status texts (cloud_state.cpp) --------------------------------
enum : int {
  kCloudDisconnected = 0,
  kCloudWaitingBrowser = 1,
  kCloudConnected = 2,
  kCloudSyncing = 3,
  kCloudConflict = 4,
  kCloudError = 5,
};
// Guards the status and last-sync texts, the refresh token, the OAuth client
// and its flags, the last-sync time and the conflicts put off; held only for
// copies and assignments, never across a request or a file operation.
extern std::mutex g_cloud_mutex;
extern std::atomic<int> g_cloud_state;
extern std::string g_cloud_status_str;
extern std::string g_cloud_last_sync_str;
extern std::atomic<int> g_cloud_synced_count;
extern std::atomic<bool> g_cloud_shutdown;
// Stores the state, then the text under g_cloud_mutex.
void SetCloudStatus(int state, const char* text);
// The last-sync text for a Unix time: "%d/%m %H:%M" in local time.
std::string CloudFormatLastSync(int64_t utc);
// Formats the last-sync text from a Unix time; nothing for 0 or below.
void UpdateLastSyncTimestampStr(int64_t utc);
void CloudResetStateForTest();

// ---- OAuth client, configuration and tokens (cloud_auth.cpp) ------------------
extern std::string g_client_id;
extern std::string g_client_secret;
extern bool g_client_from_server;
// The secret came from the environment: it is never written to the file.
extern bool g_client_secret_from_env;
extern std::string g_refresh_token;
extern int64_t g_last_sync_utc;
extern std::atomic<bool> g_cloud_auto_sync;
// The endpoints: settings (RemoteServiceUrl) unless a test replaced them.
std::string CloudAuthUrl();
std::string CloudTokenUrl();
std::string CloudApiBase();
void LoadCloudConfigAndTokens();
void SaveCloudConfig();
// Stores the refresh token in "Config/cloud_token.bin"; empty deletes it.
void SaveRefreshToken(const std::string& token);
// One token endpoint request; true for a 2xx JSON object with an access token.
// *status gets the HTTP status (0 without an answer), *service_error what an
// answer outside 2xx says (CloudServiceError).
bool CloudTokenRequest(const std::string& form_body, std::string& access, std::string& refresh, int* status,
                       const std::atomic<bool>* cancel, std::string* service_error = nullptr);
bool CloudExchangeLoginCode(const std::string& code, const std::string& verifier, const std::string& redirect_uri,
                            std::string& access, std::string& refresh);
// The first step of a run: a fresh access token from the stored refresh token;
// used_refresh gets the token sent. reason on failure: "sem login", "sem
// conexao", "login expirado", "token HTTP " + status.
bool CloudRefreshAccessToken(std::string& access, std::string& used_refresh, std::string& reason,
                             const std::atomic<bool>* cancel, std::string* detail = nullptr);
// Raises the sign-in's cancel flag (the browser wait ends within 100 ms).
void CloudCancelSignIn();
// Cancels and ends the sign-in thread, waiting at most wait_ms.
bool CloudStopSignInThread(int wait_ms);
int CloudOAuthStartsForTest();
void CloudSyncSetEndpointsForTest(const std::string& token_url, const std::string& api_base,
                                  const std::string& refresh_token, int64_t last_sync_utc);
// Replaces the chat service's login configuration call (null: the real one).
void CloudSetLoginConfigFetcherForTest(std::function<bool(std::string&, std::string&)> fetch);
void CloudResetAuthForTest();

// ---- Loopback browser sign-in (cloud_login.cpp) -------------------------------
using CloudLoginCodeHandler =
    std::function<bool(const std::string& code, const std::string& verifier, const std::string& redirect_uri)>;
// 0 signed in; 1 no socket (or no randomness); 2 the port could not be bound;
// 3 no redirect in time, cancelled or shutting down; 5 no code or refused.
int CloudBrowserLogin(const std::string& client_id, const std::string& scope, const char* page_title,
                      const std::atomic<bool>* cancel, const CloudLoginCodeHandler& on_code);
// Whether the redirect's request line carries state=<state>.
bool CloudRedirectCarriesState(const std::string& request, const std::string& state);
// The "code" parameter of the redirect's request line, percent-decoded.
bool CloudRedirectCode(const std::string& request, std::string& code);
// The whole HTTP answer with the success or failure page.
std::string CloudLoginAnswer(bool ok, const std::string& title);
// Test seam: the number of idle one-second rounds before the wait gives up.
void CloudSetLoginIdleRoundsForTest(int rounds);

// ---- Drive save sync (cloud_drive.cpp) -----------------------------------------
struct CloudSaveEntry {
  std::string rel_path;
  std::string system_dir;
  std::string game_stem;
  std::string sha256;
  int64_t size_bytes = 0;
  int64_t modified_utc = 0;
  int64_t playtime_sec = 0;
};
struct DriveFile {
  std::string id;
  CloudSaveEntry entry;  // rel_path (the name), sha256 and modified_utc
};
struct CloudSyncReport {
  int uploaded = 0;
  int downloaded = 0;
  int conflicts = 0;
  int skipped = 0;
  int synced_files = 0;
};
bool CloudSyncIsAllowedSyncPath(const std::string& rel_path);
bool CloudSyncScanLocalFiles(const std::string& root, std::vector<CloudSaveEntry>& entries);
// 0 same, 1 upload, 2 download, 3 conflict.
int CloudSyncEvaluateConflict(const CloudSaveEntry& local, const CloudSaveEntry& remote, int64_t last_sync_utc);
// Drive ids are letters, digits, "-" and "_" (they go into request paths).
bool CloudDriveFileIdValid(const std::string& id);
std::vector<std::string> DriveAuth(const std::string& access_token);
// One listing page into files (keyed by name, later wins); false with
// "resposta invalida" for a body that is not an object. An entry whose id is
// unsafe is left out and its name goes to *unreadable; every entry of a name
// in *unreadable (from this page or an earlier one) is then left out.
bool CloudParseDriveListing(const std::string& body, std::map<std::string, DriveFile>& files,
                            std::string& next_page_token, std::string& error,
                            std::set<std::string>* unreadable = nullptr);
// What a failed request's answer says, for the log: Drive's "error" status
// and message or OAuth's "error" and description (CloudLogText, at most 200
// characters); empty when the body says nothing readable.
std::string CloudServiceError(const std::string& body);
// Outside text made fit for one log line: control characters become "?",
// cut after limit characters.
std::string CloudLogText(const std::string& text, size_t limit);
// *detail, when given, gets the service's error of an answer outside 2xx.
bool DriveUpload(const std::string& access_token, const std::string& local_path, const CloudSaveEntry& entry,
                 const std::string& file_id, std::string& error, std::string* uploaded_sha256,
                 const std::atomic<bool>* cancel, std::string* detail = nullptr);
// With put_off given, the local file is not replaced once a game runs (looked
// at right before the replacement): *put_off is set and false returned.
bool DriveDownload(const std::string& access_token, const DriveFile& drive_file, const std::string& target_path,
                   std::string& error, const std::atomic<bool>* cancel, bool* put_off = nullptr,
                   std::string* detail = nullptr);
// *detail gets the service's error of a failed run, for the log (never a token).
bool CloudSyncRunNow(const std::string& root, CloudSyncReport* report, std::string* error,
                     const std::atomic<bool>* cancel = nullptr, std::string* detail = nullptr);

// ---- Worker, hooks and manifest (cloud_worker.cpp) ------------------------------
struct CloudProfileManifest {
  int schema_version = 1;
  std::string app_version;
  std::string device_name;
  int64_t updated_utc = 0;
  std::vector<CloudSaveEntry> entries;
};
std::string CloudSyncSerializeManifest(const CloudProfileManifest& manifest);
bool CloudSyncParseManifest(const std::string& text, CloudProfileManifest& manifest);
void CloudSyncPerformSyncInternal();
int64_t CloudLastSyncUtc();
// Conflicts put off while a game ran, judged at the next run against the
// last sync before them (kept in "Config/cloud_pending.txt").
int64_t CloudPendingConflictBase(const std::string& rel_path, int64_t last_sync);
void CloudRememberPendingConflict(const std::string& rel_path, int64_t base);
void CloudForgetPendingConflict(const std::string& rel_path);
// Under the worker's lock: moves to state 1 when no run is asked for or going on.
bool CloudBeginSignInIfIdle();
// Joins t, waiting at most wait_ms; a thread still running is left detached.
bool CloudJoinWithin(std::thread& t, int wait_ms);
// How long the shut-down waits for the worker and the sign-in thread
// together before the program goes on without them.
constexpr int kCloudShutdownWaitMs = 2000;
// Test seams: the state a page shows, the calls made since the reset (0 sync
// requests, 1 disconnects, 2 sign-ins started, 3 runs), waiting for the worker
// to be idle, the bound of the wait for a game to stop, and back to start.
void CloudSyncSetStateForTest(int state, const char* status, int file_count);
int CloudSyncCallsForTest(int which);
bool CloudSyncWaitIdleForTest(int timeout_ms);
void CloudSetGameStopWaitForTest(int ms);
void CloudSyncResetForTest();
