// The achievements client: start-up, the configuration file
// "Config/retroachievements.cfg", the login with a password or a token, the
// change of credentials, hardcore mode, the status line and the user name for
// other threads, the library's log and shut-down. The main thread starts and
// stops it; the web administration changes credentials; the library's
// callbacks run under g_client_lock on whichever thread delivers answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "achievements/ra_private.h"
#include "achievements/ra_text.h"
#include "content/chd_reader.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "shell/remote_services.h"

rc_client_t* g_client = nullptr;
rc_client_async_handle_t* g_login_async = nullptr;
std::recursive_mutex g_client_lock;
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_logged_in{false};
std::atomic<bool> g_hardcore{false};
std::atomic<uint32_t> g_user_score{0};
std::atomic<bool> g_client_lock_lost{false};
std::string g_username, g_password, g_token;
std::string g_user_agent_str;

namespace {

const char kConfigPath[] = "Config/retroachievements.cfg";
const char kInitialStatus[] = "RetroAchievements: desativado";

std::mutex g_status_lock;
char g_status[192] = "RetroAchievements: desativado";
std::mutex g_username_lock;
char g_username_mirror[64] = "";

// Each login carries its own number as the library's user data: an answer
// for a login that a later one replaced is told apart from the current one.
uint64_t g_login_generation = 0;
int g_login_retries = 0;
// Set when new credentials replaced the login a running game was loaded
// under: once the new login succeeds the game is loaded again.
bool g_reload_after_login = false;
// The password came from the web administration: it lives in memory only and
// is dropped when the login it started fails.
bool g_password_transient = false;

void BeginLogin();

void RaLoginCallback(int result, const char* message, rc_client_t*, void* userdata) {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  const uint64_t generation = (uint64_t)(uintptr_t)userdata;
  if (generation != g_login_generation) return;  // an answer to a replaced login
  g_login_async = nullptr;
  if (result == RC_OK) {
    g_login_retries = 0;
    g_logged_in.store(true);
    const rc_client_user_t* user = g_client ? rc_client_get_user_info(g_client) : nullptr;
    char text[192];
    if (user) {
      if (user->username && user->username[0]) g_username = user->username;
      SyncUsernameMirror();
      if (user->token && user->token[0]) {
        g_token = user->token;
        g_password.clear();
        g_password_transient = false;
        RaSaveConfig();
      }
      g_user_score.store(user->score);
      snprintf(text, sizeof text, Tr("RA: %s (%u pontos)", "RA: %s (%u points)"), g_username.c_str(),
               (unsigned)user->score);
      SetStatus(text);
    } else {
      SetStatus(Tr("RA: conectado", "RA: connected"));
    }
    CoreSetToast(Tr("RETROACHIEVEMENTS CONECTADO", "RETROACHIEVEMENTS CONNECTED"), 240);
    if (g_reload_after_login) {
      g_reload_after_login = false;
      RaReloadRunningGame();
    }
    return;
  }
  if (result == RC_ABORTED) {
    // A login is aborted behind our back when the answer of the login it
    // replaced arrives: the library then logs out, which cancels this one
    // too. The current credentials still want a login, so it starts again.
    if (g_enabled.load() && g_login_retries < 3 && !g_username.empty() &&
        (!g_token.empty() || !g_password.empty())) {
      ++g_login_retries;
      BeginLogin();
    }
    return;
  }
  if (message && strstr(message, "already in progress")) return;
  if (g_password_transient) {
    g_password.clear();
    g_password_transient = false;
  }
  char text[192];
  snprintf(text, sizeof text, Tr("RA: falha no login (%s)", "RA: login failed (%s)"),
           message ? message : "erro desconhecido");
  SetStatus(text);
  CoreSetToast(Tr("RETROACHIEVEMENTS: LOGIN FALHOU", "RETROACHIEVEMENTS: LOGIN FAILED"), 300);
}

// Aborts a login in flight and forgets it. Under the client lock.
void AbortLogin() {
  if (g_login_async && g_client) rc_client_abort_async(g_client, g_login_async);
  g_login_async = nullptr;
  ++g_login_generation;
}

// Begins a login with the token, or else the password. Under the client lock.
void BeginLogin() {
  if (!g_client) return;
  if (g_login_async) AbortLogin();
  const std::string host = RaServiceUrl();
  rc_client_set_host(g_client, host.c_str());
  void* userdata = (void*)(uintptr_t)(++g_login_generation);
  rc_client_async_handle_t* handle;
  if (!g_token.empty()) {
    handle = rc_client_begin_login_with_token(g_client, g_username.c_str(), g_token.c_str(), RaLoginCallback, userdata);
  } else {
    handle = rc_client_begin_login_with_password(g_client, g_username.c_str(), g_password.c_str(), RaLoginCallback,
                                                 userdata);
  }
  // A login answered at once (an error before any request) has no handle.
  if ((uint64_t)(uintptr_t)userdata == g_login_generation) g_login_async = handle;
}

void RaClientLog(const char* message, const rc_client_t*) { RaLogLine("INFO", "RA", message ? message : ""); }

bool CredentialsComplete() { return !g_username.empty() && (!g_token.empty() || !g_password.empty()); }

}  // namespace

void RaLogLine(const char* level, const char* tag, const char* text) {
  CoreLogAppendLine(level, tag, "%s", text ? text : "");
}

std::string RaServiceUrl() { return RemoteServiceUrl("achievements_url", "https://retroachievements.org"); }

void SetStatus(const char* text) {
  std::lock_guard<std::mutex> lock(g_status_lock);
  snprintf(g_status, sizeof g_status, "%s", text ? text : "");
}

const char* RaGetStatus() {
  static thread_local char buffer[192];
  std::lock_guard<std::mutex> lock(g_status_lock);
  memcpy(buffer, g_status, sizeof buffer);
  return buffer;
}

void SyncUsernameMirror() {
  std::lock_guard<std::mutex> lock(g_username_lock);
  snprintf(g_username_mirror, sizeof g_username_mirror, "%s", g_username.c_str());
}

const char* RaGetUserName() {
  static thread_local char buffer[64];
  std::lock_guard<std::mutex> lock(g_username_lock);
  memcpy(buffer, g_username_mirror, sizeof buffer);
  return buffer;
}

// ---- Configuration file ---------------------------------------------------------

void RaSaveConfig() {
  mkdir("Config", 0755);
  const std::string tmp = std::string(kConfigPath) + ".tmp";
  // The file holds the password or the token: owner-only from its first byte.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  std::string text = "# RetroAchievements - " + RaServiceUrl() + "\n";
  text += "#\n";
  text += "# Preencha username e password UMA vez. No primeiro login bem sucedido\n";
  text += "# o token e gravado aqui e a senha e apagada deste arquivo.\n";
  text += "#\n";
  text += "# hardcore=1 desativa savestates (regra do site). Comece com 0.\n";
  text += "username=" + g_username + "\n";
  text += "password=" + (g_password_transient ? std::string() : g_password) + "\n";
  text += "token=" + g_token + "\n";
  text += std::string("hardcore=") + (g_hardcore.load() ? "1" : "0") + "\n";
  bool ok = true;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= (size_t)n;
  }
  ok = close(fd) == 0 && ok;
  // Replaced whole, so a failed write never leaves the credentials half gone.
  if (!ok || rename(tmp.c_str(), kConfigPath) != 0) unlink(tmp.c_str());
}

void RaLoadConfig() {
  FILE* f = fopen(kConfigPath, "rbe");
  if (!f) return;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & 077) != 0) fchmod(fileno(f), st.st_mode & 0700);
  RaConfigValues values;
  char line[512];
  while (fgets(line, sizeof line, f)) RaParseConfigLine(line, &values);
  if (values.has_user) {
    g_username = values.user;
    SyncUsernameMirror();
  }
  if (values.has_password) g_password = values.password;
  if (values.has_token) g_token = values.token;
  if (values.has_hardcore) g_hardcore.store(values.hardcore);
  fclose(f);
}

// ---- Client ----------------------------------------------------------------------

bool RaEnsureClientStarted() {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  if (g_client) return true;
  if (!g_http_running.load()) {
    g_http_running.store(true);
    if (!RaHttpStart()) g_http_running.store(false);
  }
  const std::string host = RaServiceUrl();
  rc_client_set_host(nullptr, host.c_str());
  g_client = rc_client_create(RaReadMemory, RaServerCall);
  if (!g_client) {
    SetStatus(Tr("RA: falha ao criar o cliente", "RA: failed to create the client"));
    return false;
  }
  rc_client_set_event_handler(g_client, RaEventHandler);
  rc_client_enable_logging(g_client, 2, RaClientLog);
  char clause[128] = {0};
  rc_client_get_user_agent_clause(g_client, clause, sizeof clause);
  char agent[256];
  snprintf(agent, sizeof agent, "Quindral/2.0 %s", clause);
  g_user_agent_str = agent;
  rc_client_set_hardcore_enabled(g_client, g_hardcore.load() ? 1 : 0);
  return true;
}

void RaInit() {
  ChdReaderInstall();
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  RaLoadConfig();
  if (CredentialsComplete()) {
    if (!RaEnsureClientStarted()) return;
    g_enabled.store(true);
    SetStatus(Tr("RA: conectando...", "RA: connecting..."));
    BeginLogin();
    return;
  }
  struct stat st;
  if (lstat(kConfigPath, &st) != 0 && errno == ENOENT) RaSaveConfig();
  SetStatus(Tr("RA: sem credenciais em Config/retroachievements.cfg",
               "RA: no credentials in Config/retroachievements.cfg"));
}

bool RaSetCredentials(const char* user, const char* secret, bool secret_is_token, bool hardcore, bool logout) {
  if (g_client_lock_lost.load()) return false;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  if (logout) {
    AbortLogin();
    g_logged_in.store(false);
    g_username.clear();
    g_password.clear();
    g_token.clear();
    g_password_transient = false;
    g_user_score.store(0);
    g_enabled.store(false);
    g_reload_after_login = false;
    // The logout unloads the game from the library: its counts go with it.
    g_ach_total.store(0);
    g_ach_unlocked.store(0);
    if (g_client) rc_client_logout(g_client);
    SetStatus(Tr("RA: desconectado", "RA: disconnected"));
    SyncUsernameMirror();
    RaSaveConfig();
    return true;
  }
  if (user && user[0]) {
    g_username = user;
    SyncUsernameMirror();
  }
  // A password handed over here is never written to disk: it only starts the
  // login, and the token that a successful one brings replaces it in the file.
  if (secret && secret[0]) {
    if (secret_is_token) {
      g_token = secret;
      g_password.clear();
      g_password_transient = false;
    } else {
      g_password = secret;
      g_password_transient = true;
      g_token.clear();
    }
  }
  g_hardcore.store(hardcore);
  RaSaveConfig();
  if (!CredentialsComplete()) {
    SetStatus(Tr("RA: sem credenciais", "RA: no credentials"));
    return false;
  }
  if (!RaEnsureClientStarted()) return false;
  AbortLogin();
  // The logout unloads the game from the library: a running game is loaded
  // again under the new login, so its counts and memory stay right.
  const bool had_game = rc_client_get_game_info(g_client) != nullptr ||
                        rc_client_get_load_game_state(g_client) != RC_CLIENT_LOAD_GAME_STATE_NONE;
  rc_client_logout(g_client);
  g_ach_total.store(0);
  g_ach_unlocked.store(0);
  rc_client_set_hardcore_enabled(g_client, g_hardcore.load() ? 1 : 0);
  g_enabled.store(true);
  g_login_retries = 0;
  g_reload_after_login = had_game || CoreIsRunning();
  SetStatus(Tr("RA: conectando...", "RA: connecting..."));
  BeginLogin();
  return true;
}

void RaShutdown() {
  RaHttpStop();
  // The client stays with the parked thread, as everything else it held.
  if (g_client_lock_lost.load()) return;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  AbortLogin();
  if (g_client) rc_client_destroy(g_client);
  g_client = nullptr;
  // A library call on another thread may have queued a request after the
  // worker stopped; its callback data died with the client.
  RaHttpDiscardJobs();
  rc_libretro_memory_destroy(&g_memory_regions);
  g_memory_ready.store(false);
  g_enabled.store(false);
  g_logged_in.store(false);
  g_reload_after_login = false;
  RaForgetGame();
}

// ---- Getters ---------------------------------------------------------------------

bool RaIsEnabled() { return g_enabled.load(); }
bool RaIsLoggedIn() { return g_logged_in.load(); }
bool RaIsHardcoreActive() { return g_enabled.load() && g_logged_in.load() && g_hardcore.load(); }
bool RaGetHardcore() { return g_hardcore.load(); }
int RaGetScore() { return (int)g_user_score.load(); }
bool RaHasToken() {
  if (g_client_lock_lost.load()) return false;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  return !g_token.empty();
}

// ---- Test seams ------------------------------------------------------------------

// Back to the state of a fresh process: no client, no worker, no
// credentials, the initial status.
void RaResetForTest() {
  RaShutdown();
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  g_username.clear();
  g_password.clear();
  g_token.clear();
  g_password_transient = false;
  g_hardcore.store(false);
  g_user_score.store(0);
  g_server_pending.store(false);
  g_ach_total.store(0);
  g_ach_unlocked.store(0);
  g_login_retries = 0;
  SyncUsernameMirror();
  SetStatus(kInitialStatus);
  RaSetShutdownWaitForTest(kRaHttpShutdownWaitMs);
  RaSetListForTest(false, {});
}

// The menu's pages read the getters; this gives them a client's state
// without a server.
struct RaStateForTest {
  bool enabled, logged_in, hardcore, pending;
  int count, unlocked;
  const char* user;
  const char* status;
};
void RaSetStateForTest(const RaStateForTest& st, const std::vector<RaAchievementInfo>& list) {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  g_enabled.store(st.enabled);
  g_logged_in.store(st.logged_in);
  g_hardcore.store(st.hardcore);
  g_server_pending.store(st.pending);
  g_ach_total.store(st.count);
  g_ach_unlocked.store(st.unlocked);
  g_username = st.user ? st.user : "";
  SyncUsernameMirror();
  SetStatus(st.status);
  RaSetListForTest(true, list);
}
