// The OAuth side of cloud sync: where the OAuth client comes from, the cloud
// configuration file, the token endpoint requests and the Drive sign-in
// thread. The client, the refresh token and the last-sync time live under
// g_cloud_mutex; the sign-in thread is started and joined only under
// s_auth_thread_mutex. Main thread, the sign-in thread and the sync worker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "shell/json_mini.h"
#include "shell/quindral_math.h"
#include "shell/remote_services.h"
#include "social/desktop_chat.h"

namespace fs = std::filesystem;

// Signs the player in to Google Drive and keeps the credentials a sync run needs. Loading takes
// the client from the environment, then the configuration file, then the credentials file, a later
// source winning where it holds a value. CloudSyncStartOAuthFlow starts a thread that makes sure
// of a client, waits for the browser login, trades the code for a refresh token, stores it and
// triggers the first sync. A sync run then calls CloudRefreshAccessToken to turn that token into
// an access token. Shared values are copied out under g_cloud_mutex, and the requests go out with
// it released.
std::string g_client_id;
std::string g_client_secret;
// True when the client id was fetched by CloudSyncEnsureClient instead of being set locally. A
// forced call fetches such a client again but leaves a local one alone.
bool g_client_from_server = false;
// Keeps SaveCloudConfig from writing a secret that came from the environment to disk. Each place
// that takes the secret from elsewhere must clear it.
bool g_client_secret_from_env = false;
// Empty means signed out: CloudRefreshAccessToken then stops before any request.
std::string g_refresh_token;
int64_t g_last_sync_utc = 0;
// Atomic, so it can be read without g_cloud_mutex.
std::atomic<bool> g_cloud_auto_sync{true};

namespace {

const char kConfigPath[] = "Config/cloud.cfg";
const char kCredentialsPath[] = "Config/google_credentials.json";
const char kTokenPath[] = "Config/cloud_token.bin";
const char kConfigHeader[] = "# Quindral Cloud Configuration (Google Drive appDataFolder)";
// The Drive application-data scope, percent-encoded, and the offline access
// that makes Google hand out a refresh token.
const char kDriveScope[] =
    "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata&access_type=offline&prompt=consent";

// Test overrides of the endpoints; empty means the setting.
std::string s_token_url_override, s_api_base_override;

std::mutex s_auth_thread_mutex;  // guards s_auth_thread
std::thread s_auth_thread;
// Ends a waiting sign-in. It stays set until the next start clears it, so a thread that is slow to
// notice still sees it.
std::atomic<bool> s_auth_cancel{false};
std::atomic<int> s_oauth_starts{0};

std::function<bool(std::string&, std::string&)> s_fetch_login_config_for_test;

// Blocking when it goes to the network, so call it without g_cloud_mutex held. The test fetcher is
// read without a lock: change it only while no thread can be in here.
bool FetchLoginConfig(std::string& id, std::string& secret) {
  if (s_fetch_login_config_for_test) return s_fetch_login_config_for_test(id, secret);
  return DesktopChatInternetFetchLoginConfig(id, secret);
}

// Strips spaces, CR and LF from the end only, so files with CRLF endings parse too. Leading blanks
// and tabs stay.
void TrimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

// The configuration holds the client secret: owner-only, replaced whole.
void WritePrivateText(const char* path, const std::string& text) {
  // The error code overload keeps a failed directory creation from throwing.
  std::error_code ec;
  fs::create_directories("Config", ec);
  CloudReplaceFile(path, text, 0600);
}

// A missing file, or a key that is absent from it, leaves the current value in place. This is what
// lets values from the environment survive the read.
void ReadCloudConfig() {
  FILE* f = fopen(kConfigPath, "re");
  if (!f) return;
  char buf[4096];
  std::string line;
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  while (fgets(buf, sizeof buf, f)) {
    line = buf;
    // A line longer than the buffer continues in the next read.
    while (!line.empty() && line.back() != '\n' && fgets(buf, sizeof buf, f)) line += buf;
    TrimLineEnd(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may hold more of them: "k=a=b" gives the value "a=b".
    // Blanks before the '=' stay in the key, and "auto_sync =1" matches nothing.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "google_client_id") {
      // An empty value is no setting. The default file has an empty id line, which must not wipe
      // an id from the environment.
      if (!value.empty()) g_client_id = value;
    } else if (key == "google_client_secret") {
      if (!value.empty()) {
        g_client_secret = value;
        g_client_secret_from_env = false;
      }
    } else if (key == "client_from_server") {
      // The two switches lean opposite ways: this one is on for exactly "1", while auto_sync is
      // off for exactly "0" and on for anything else.
      g_client_from_server = value == "1";
    } else if (key == "auto_sync") {
      g_cloud_auto_sync.store(value != "0");
    } else if (key == "last_sync_utc") {
      char* end = nullptr;
      // strtoll reports overflow through errno alone and does not clear it on success, so it is
      // reset first. "12x", an empty value and a number out of range all keep the old time.
      errno = 0;
      const long long v = strtoll(value.c_str(), &end, 10);
      if (!value.empty() && end && *end == '\0' && errno == 0) g_last_sync_utc = v;
    }
  }
  fclose(f);
}

void ReadCredentialsFile() {
  FILE* f = fopen(kCredentialsPath, "rbe");
  if (!f) return;
  std::string text;
  char buf[4096];
  // Reading stops once 1 MiB is held, which is 256 full buffers, so an oversized file cannot fill
  // memory.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  fclose(f);
  JsonValue root;
  std::string error;
  if (!JsonParse(text, root, error) || root.kind != kJsonObject) return;
  // The id and secret are read from inside the "installed" object. A file without it changes
  // nothing.
  const JsonValue* installed = root.Find("installed");
  if (!installed || installed->kind != kJsonObject) return;
  const std::string id = JsonStr(*installed, "client_id"), secret = JsonStr(*installed, "client_secret");
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  if (!id.empty()) {
    g_client_id = id;
    // An id from this file is a local one, even if the configuration said client_from_server=1, so
    // a forced CloudSyncEnsureClient keeps it.
    g_client_from_server = false;
  }
  if (!secret.empty()) {
    g_client_secret = secret;
    g_client_secret_from_env = false;
  }
}

// Written when no configuration exists, as a template for the player. Its empty id is skipped by
// ReadCloudConfig on the next load.
void WriteDefaultConfig() {
  WritePrivateText(kConfigPath, std::string(kConfigHeader) +
                                    "\n"
                                    "# Zero user data is ever sent to quindral.example: saves go only to your own "
                                    "Google Drive.\n"
                                    "# Configure your Google OAuth 2.0 Desktop Client ID below:\n"
                                    "google_client_id=\n"
                                    "auto_sync=1\n"
                                    "last_sync_utc=0\n");
}

}  // namespace

// ---- Endpoints ----------------------------------------------------------------------

std::string CloudAuthUrl() {
  return RemoteServiceUrl("cloud_auth_url", "https://accounts.google.com/o/oauth2/v2/auth");
}

std::string CloudTokenUrl() {
  {
    // The lock covers just the override and is released before the setting is looked up. The mutex
    // is not recursive, so callers must not hold it.
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    if (!s_token_url_override.empty()) return s_token_url_override;
  }
  return RemoteServiceUrl("cloud_token_url", "https://oauth2.googleapis.com/token");
}

std::string CloudApiBase() {
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    if (!s_api_base_override.empty()) return s_api_base_override;
  }
  // Callers append paths that start with '/', so trailing slashes are dropped here; a base ending
  // in "//" loses both.
  std::string base = RemoteServiceUrl("cloud_api_base", "https://www.googleapis.com");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// ---- Configuration --------------------------------------------------------------------

void LoadCloudConfigAndTokens() {
  std::error_code ec;
  fs::create_directories("Config", ec);
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    // The environment comes first because the two files read below may replace it. An empty
    // variable counts as unset.
    const char* id = getenv("QUINDRAL_GOOGLE_CLIENT_ID");
    const char* secret = getenv("QUINDRAL_GOOGLE_CLIENT_SECRET");
    if (id && id[0]) g_client_id = id;
    if (secret && secret[0]) {
      g_client_secret = secret;
      g_client_secret_from_env = true;
    }
  }
  // Asked before the reads and acted on after them, so an existing configuration is not
  // overwritten with the template.
  const bool had_config = fs::exists(kConfigPath, ec);
  ReadCloudConfig();
  ReadCredentialsFile();
  if (!had_config) WriteDefaultConfig();
  std::string token = CloudSyncLoadSecret(kTokenPath);
  // A left-over of an old sign-in format, not a token.
  if (token.size() >= 12 && token.compare(0, 12, "oauth2_pkce_") == 0) token.clear();
  bool signed_in;
  {
    // The readers above take this mutex themselves, so it is held in short scopes and not across
    // the whole load.
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    g_refresh_token = token;
    signed_in = !g_refresh_token.empty();
  }
  if (signed_in) SetCloudStatus(kCloudConnected, Tr("Conectado (Google Drive)", "Connected (Google Drive)"));
  else SetCloudStatus(kCloudDisconnected, Tr("Desconectado", "Disconnected"));
}

void SaveCloudConfig() {
  // Rebuilds the whole file from memory. Lines the player added, such as extra comments, do not
  // survive a save.
  std::string text = std::string(kConfigHeader) + "\n";
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    text += "google_client_id=" + g_client_id + "\n";
    // A secret given through the environment stays there.
    text += "google_client_secret=" + (g_client_secret_from_env ? std::string() : g_client_secret) + "\n";
    text += std::string("client_from_server=") + (g_client_from_server ? "1" : "0") + "\n";
    text += std::string("auto_sync=") + (g_cloud_auto_sync.load() ? "1" : "0") + "\n";
    text += "last_sync_utc=" + std::to_string(g_last_sync_utc) + "\n";
  }
  // Written after the lock is released, so disk time does not hold up other threads that need the
  // client or the token.
  WritePrivateText(kConfigPath, text);
}

void SaveRefreshToken(const std::string& token) { CloudSyncSaveSecret(kTokenPath, token); }

// Makes sure a client id is there, fetching one if needed. Without force any id will do; with
// force a server-given one is fetched again, so a changed client is picked up before a login.
bool CloudSyncEnsureClient(bool force) {
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    if (!g_client_id.empty() && (!force || !g_client_from_server)) return true;
  }
  std::string id, secret;
  // The id and secret are taken as a pair. An answer with an id but no secret clears the old
  // secret, which belonged to another client.
  if (FetchLoginConfig(id, secret) && !id.empty()) {
    {
      std::lock_guard<std::mutex> lock(g_cloud_mutex);
      g_client_id = id;
      g_client_secret = secret;
      g_client_secret_from_env = false;
      g_client_from_server = true;
    }
    // SaveCloudConfig locks g_cloud_mutex itself, so the scope above must have ended or this would
    // deadlock.
    SaveCloudConfig();
    return true;
  }
  // A failed fetch is no failure when an older id is still held: a forced call then goes on with
  // that one.
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  return !g_client_id.empty();
}

// Copies both under one lock, so the id and the secret belong to the same client even if a fetch
// replaces them meanwhile.
void CloudSyncGetLocalClient(std::string& client_id, std::string& client_secret) {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  client_id = g_client_id;
  client_secret = g_client_secret;
}

// ---- Token endpoint ---------------------------------------------------------------------

// Posts a form to the token endpoint: true for a 2xx answer whose body is a
// JSON object, parsed into root; *status gets the status (0 without one).
static bool PostTokenForm(const std::string& form_body, JsonValue& root, int* status,
                          const std::atomic<bool>* cancel, std::string* service_error = nullptr) {
  CloudHttpResponse r;
  if (!CloudHttp("POST", CloudTokenUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form_body, r, 0,
                 cancel)) {
    if (status) *status = 0;
    return false;
  }
  // Set before the checks below, so a failure still tells its kind: 0 for no answer, 400 for a
  // refusal, 200 for a body that is not a JSON object.
  if (status) *status = r.status;
  if (r.status < 200 || r.status > 299) {
    if (service_error) *service_error = CloudServiceError(r.body);
    return false;
  }
  std::string error;
  return JsonParse(r.body, root, error) && root.kind == kJsonObject;
}

bool CloudTokenRequest(const std::string& form_body, std::string& access, std::string& refresh, int* status,
                       const std::atomic<bool>* cancel, std::string* service_error) {
  JsonValue root;
  if (!PostTokenForm(form_body, root, status, cancel, service_error)) return false;
  // An answer without an access token is a failure, and the caller's strings are left as they
  // were. On success refresh may be empty, since the service need not send a new one.
  const std::string a = JsonStr(root, "access_token");
  if (a.empty()) return false;
  access = a;
  refresh = JsonStr(root, "refresh_token");
  return true;
}

static std::string CodeExchangeForm(const std::string& code, const std::string& verifier,
                                    const std::string& redirect_uri, const std::string& client_id,
                                    const std::string& client_secret) {
  // Each value is percent-encoded because a '&', '+' or '=' inside one would change the form. The
  // verifier and redirect URI must be those of the login that produced the code.
  std::string form = "code=" + CloudSyncUrlEncode(code) + "&client_id=" + CloudSyncUrlEncode(client_id) +
                     "&code_verifier=" + CloudSyncUrlEncode(verifier) +
                     "&redirect_uri=" + CloudSyncUrlEncode(redirect_uri) + "&grant_type=authorization_code";
  // Left out when empty rather than sent as an empty field.
  if (!client_secret.empty()) form += "&client_secret=" + CloudSyncUrlEncode(client_secret);
  return form;
}

bool CloudExchangeLoginCode(const std::string& code, const std::string& verifier, const std::string& redirect_uri,
                            std::string& access, std::string& refresh) {
  std::string id, secret;
  CloudSyncGetLocalClient(id, secret);
  // Tied to s_auth_cancel, so a cancelled Drive sign-in also breaks off this request.
  return CloudTokenRequest(CodeExchangeForm(code, verifier, redirect_uri, id, secret), access, refresh, nullptr,
                           &s_auth_cancel);
}

bool CloudRefreshAccessToken(std::string& access, std::string& used_refresh, std::string& reason,
                             const std::atomic<bool>* cancel, std::string* detail) {
  {
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    // The copy goes back to the caller as the token this request used. CloudSyncRunNow needs it to
    // mask the token in log text.
    used_refresh = g_refresh_token;
  }
  if (used_refresh.empty()) {
    reason = "sem login";
    return false;
  }
  if (!CloudSyncEnsureClient(false)) {
    reason = "sem conexao";
    return false;
  }
  std::string id, secret;
  CloudSyncGetLocalClient(id, secret);
  std::string form = "refresh_token=" + CloudSyncUrlEncode(used_refresh) + "&client_id=" + CloudSyncUrlEncode(id) +
                     "&grant_type=refresh_token";
  if (!secret.empty()) form += "&client_secret=" + CloudSyncUrlEncode(secret);
  std::string new_refresh;
  int status = 0;
  if (!CloudTokenRequest(form, access, new_refresh, &status, cancel, detail)) {
    // A 400 or 401 means the stored login no longer works. A status such as 503 gives "token HTTP
    // 503", and 0 means no answer came. The stored token is kept in each case.
    if (status == 400 || status == 401) reason = "login expirado";
    else if (status != 0) reason = "token HTTP " + std::to_string(status);
    else reason = "sem conexao";
    return false;
  }
  // Google may rotate the refresh token: the new one replaces the stored one,
  // unless the user disconnected or signed in again meanwhile.
  if (!new_refresh.empty() && new_refresh != used_refresh) {
    bool replace = false;
    {
      std::lock_guard<std::mutex> lock(g_cloud_mutex);
      // Compares and swaps under one lock. If the user signed in again during the request, the
      // stored token differs from used_refresh and the newer login stays.
      if (g_refresh_token == used_refresh) {
        g_refresh_token = new_refresh;
        replace = true;
      }
    }
    if (replace) SaveRefreshToken(new_refresh);
  }
  return true;
}

// ---- The identity token for the chat --------------------------------------------------

bool CloudSyncGoogleIdToken(const std::string& client_id, const std::string& client_secret, std::string& id_token,
                            std::string& error, const std::atomic<bool>* cancel) {
  // Only the identity token matters here; the answer's access token is not used.
  auto on_code = [&](const std::string& code, const std::string& verifier, const std::string& redirect_uri) {
    // Uses the client passed in, not the cloud one, and leaves the stored Drive login untouched.
    // id_token is written only once a non-empty token has arrived.
    JsonValue root;
    if (!PostTokenForm(CodeExchangeForm(code, verifier, redirect_uri, client_id, client_secret), root, nullptr,
                       cancel))
      return false;
    const std::string id = JsonStr(root, "id_token");
    if (id.empty()) return false;
    id_token = id;
    return true;
  };
  const int result =
      CloudBrowserLogin(client_id, "openid&prompt=select_account", "QUINDRAL LIVE CONECTADO!", cancel, on_code);
  if (result == 0) return true;
  // Only result 3 is told apart; each other failure, a loopback socket error included, reads
  // "refused".
  error = result == 3 ? "timeout" : "refused";
  return false;
}

// ---- The Drive sign-in thread -------------------------------------------------------------

static void SignInThread() {
  // Forced, so a server-given client is fetched afresh before each login. A cancel during the
  // fetch ends the thread without a toast or a state change.
  if (!CloudSyncEnsureClient(true)) {
    if (s_auth_cancel.load()) return;
    // The toast goes up before the state changes: whoever sees the error
    // state also finds the toast that tells the player.
    CoreSetToast(Tr("NUVEM: SEM RESPOSTA DO SERVIDOR", "CLOUD: NO ANSWER FROM THE SERVER"), 240);
    SetCloudStatus(kCloudError, Tr("Sem resposta do servidor. Tente de novo.", "No answer from the server. Try again."));
    return;
  }
  CoreSetToast(Tr("ABRINDO NAVEGADOR PARA LOGIN GOOGLE...", "OPENING BROWSER FOR GOOGLE LOGIN..."), 180);
  std::string client_id, unused;
  CloudSyncGetLocalClient(client_id, unused);
  // Filled by on_code and read in case 0, once CloudBrowserLogin has returned.
  std::string refresh_token;
  auto on_code = [&](const std::string& code, const std::string& verifier, const std::string& redirect_uri) {
    std::string access, refresh;
    // An access token alone is not enough: later runs start from the refresh token, so an answer
    // without one counts as a failed login.
    if (!CloudExchangeLoginCode(code, verifier, redirect_uri, access, refresh) || refresh.empty()) return false;
    refresh_token = refresh;
    return true;
  };
  const int result = CloudBrowserLogin(client_id, kDriveScope, "QUINDRAL CLOUD CONECTADO!", &s_auth_cancel, on_code);
  // A disconnect or the shut-down during the wait: the user moved on.
  if (s_auth_cancel.load() || g_cloud_shutdown.load()) return;
  switch (result) {
    case 0: {
      // One reading of the clock serves both the stored time and the displayed one.
      const int64_t now = (int64_t)time(nullptr);
      {
        std::lock_guard<std::mutex> lock(g_cloud_mutex);
        g_refresh_token = refresh_token;
        g_last_sync_utc = now;
      }
      // The token and time are in memory and on disk before the state says connected and the first
      // run is asked for, since that run reads them.
      SaveRefreshToken(refresh_token);
      UpdateLastSyncTimestampStr(now);
      SaveCloudConfig();
      SetCloudStatus(kCloudConnected, Tr("Conectado (Google Drive)", "Connected (Google Drive)"));
      CoreSetToast(Tr("QUINDRAL CLOUD CONECTADO COM SUCESSO!", "QUINDRAL CLOUD CONNECTED SUCCESSFULLY!"), 180);
      // The first run goes to the one sync worker, so a sign-in and another
      // request never run two syncs.
      CloudSyncTriggerAsync();
      return;
    }
    case 1:
      SetCloudStatus(kCloudError, Tr("Erro de socket loopback", "Loopback socket error"));
      return;
    case 2:
      SetCloudStatus(kCloudError, Tr("Falha ao abrir porta local", "Failed to bind local port"));
      return;
    case 3:
      // A timeout goes back to disconnected rather than to the error state: the player just did
      // not finish the login.
      SetCloudStatus(kCloudDisconnected, Tr("Login expirado", "Login timed out"));
      return;
    default:
      SetCloudStatus(kCloudError, Tr("Google recusou o login", "Google refused the login"));
      return;
  }
}

bool CloudSyncStartOAuthFlow() {
  // Counts requests, including those refused below.
  s_oauth_starts.fetch_add(1);
  std::lock_guard<std::mutex> thread_lock(s_auth_thread_mutex);
  // Refused while a sign-in waits or a run is asked for or going on; the
  // state moves to 1 under the worker's lock, so no run starts meanwhile.
  if (!CloudBeginSignInIfIdle()) return false;
  if (s_auth_thread.joinable()) {
    // A thread that joins itself fails with an exception, so it is detached instead. One of the
    // two must happen, as assigning to a joinable std::thread ends the program.
    if (s_auth_thread.get_id() == std::this_thread::get_id()) s_auth_thread.detach();
    else s_auth_thread.join();  // it has ended (or was cancelled): the state was not 1
  }
  // Cleared only after the old thread is joined; earlier, a cancelled sign-in could miss its
  // cancel and store a token.
  s_auth_cancel.store(false);
  s_auth_thread = std::thread(SignInThread);
  return true;
}

// Raises the flag and returns at once. The thread ends by itself and is joined by the next start
// or by CloudStopSignInThread.
void CloudCancelSignIn() { s_auth_cancel.store(true); }

// Cancels the sign-in and waits at most about wait_ms for it. True at once when there is no thread
// to join or the caller is that thread.
bool CloudStopSignInThread(int wait_ms) {
  s_auth_cancel.store(true);
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(s_auth_thread_mutex);
    if (!s_auth_thread.joinable()) return true;
    if (s_auth_thread.get_id() == std::this_thread::get_id()) {
      s_auth_thread.detach();
      return true;
    }
    // The handle is moved out so the wait happens without s_auth_thread_mutex. From here
    // s_auth_thread is empty and this call alone owns the thread.
    t = std::move(s_auth_thread);
  }
  return CloudJoinWithin(t, wait_ms);
}

int CloudOAuthStartsForTest() { return s_oauth_starts.load(); }

void CloudSyncSetEndpointsForTest(const std::string& token_url, const std::string& api_base,
                                  const std::string& refresh_token, int64_t last_sync_utc) {
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  s_token_url_override = token_url;
  s_api_base_override = api_base;
  g_last_sync_utc = last_sync_utc;
  // A placeholder id makes CloudSyncEnsureClient(false) return at once instead of fetching a
  // client.
  if (g_client_id.empty()) g_client_id = "test-client";
  g_refresh_token = refresh_token;
}

void CloudSetLoginConfigFetcherForTest(std::function<bool(std::string&, std::string&)> fetch) {
  s_fetch_login_config_for_test = std::move(fetch);
}

void CloudResetAuthForTest() {
  // Comes first, so a running sign-in is told to stop before the values it uses are cleared. The
  // cancel flag this raises is lowered just after.
  CloudStopSignInThread(5000);
  s_auth_cancel.store(false);
  s_oauth_starts.store(0);
  s_fetch_login_config_for_test = nullptr;
  g_cloud_auto_sync.store(true);
  std::lock_guard<std::mutex> lock(g_cloud_mutex);
  s_token_url_override.clear();
  s_api_base_override.clear();
  g_client_id.clear();
  g_client_secret.clear();
  g_client_from_server = false;
  g_client_secret_from_env = false;
  g_refresh_token.clear();
  g_last_sync_utc = 0;
}
