// The opt-in crash report: the diagnostics setting in "Config/quindral.ini",
// the reading of a dump left by the previous run, the sanitiser, the JSON
// report and its post from a detached thread. The setting belongs to the
// main thread; each posting thread owns copies of all it uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/core_runner.h"
#include "maintenance/crash_reporter.h"
#include "maintenance/maintenance_private.h"
#include "shell/app_info.h"
#include "shell/quindral_math.h"
#include "shell/remote_services.h"

extern std::mutex g_crash_context_lock;
extern std::string g_last_core_name;
extern std::string g_last_game_stem;
extern std::atomic<bool> g_transient_disabled;

static std::atomic<bool> g_crash_reporting_enabled{false};
static std::atomic<bool> g_settings_loaded{false};

// Posts still running; shut-down waits for them a little.
static std::mutex s_posts_lock;
static std::condition_variable s_posts_cv;
static int s_posts_active = 0;
static std::atomic<unsigned> s_post_sequence{0};

static const char* const kCrashReportDefault = "https://quindral.example/api/crash-report";

// ---- Diagnostics setting -------------------------------------------------------------

static bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

void LoadDiagnosticsSettings() {
  if (g_settings_loaded.exchange(true)) return;
  std::string text, value;
  if (!ReadFile(IniSettingsPathForReading(), &text)) return;
  if (IniFindValue(text, "Diagnostics", "crash_reporting", &value))
    g_crash_reporting_enabled.store(value != "0" && value != "false");
}

// The lines of a text without their line feeds (a carriage return stays).
static std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

static std::string LeftTrimmed(const std::string& line) {
  const size_t a = line.find_first_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : line.substr(a);
}

void SaveDiagnosticsSettings() {
  std::error_code ec;
  std::filesystem::create_directories("Config", ec);
  if (ec && !std::filesystem::is_directory("Config")) return;
  const std::string path = "Config/quindral.ini";
  const std::string key_line = std::string("crash_reporting=") + (g_crash_reporting_enabled.load() ? "1" : "0");
  std::string text;
  const bool existed = ReadFile(path, &text);
  std::vector<std::string> lines;
  bool in_section = false, seen = false, written = false;
  if (existed) {
    for (const std::string& line : SplitLines(text)) {
      const std::string t = LeftTrimmed(line);
      if (t.empty()) {
        lines.push_back(line);
      } else if (t[0] == '[') {
        if (in_section && !written) {
          lines.push_back(key_line);
          written = true;
        }
        in_section = t.rfind("[Diagnostics]", 0) == 0;
        if (in_section) seen = true;
        lines.push_back(line);
      } else if (in_section && t.rfind("crash_reporting", 0) == 0) {
        lines.push_back(key_line);
        written = true;
      } else {
        lines.push_back(line);
      }
    }
  }
  if (seen && !written) lines.push_back(key_line);
  if (!seen) {
    lines.push_back("");
    lines.push_back("[Diagnostics]");
    lines.push_back(key_line);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  // Written beside and renamed over, so a full disk never leaves half a file.
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wbe");
  if (!f) return;
  const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

bool CrashReporterIsEnabled() {
  LoadDiagnosticsSettings();
  return g_crash_reporting_enabled.load();
}

void CrashReporterSetEnabled(bool on) {
  g_crash_reporting_enabled.store(on);
  g_settings_loaded.store(true);
  SaveDiagnosticsSettings();
}

// ---- Sanitiser and escaping -----------------------------------------------------------

// Replaces the folder name after each marker up to the next end character.
static void MaskUserFolders(std::string* text, const char* marker, char end_char, bool any_case) {
  const size_t mlen = strlen(marker);
  size_t from = 0;
  for (;;) {
    const size_t at = any_case ? FindNoCase(*text, marker, from) : text->find(marker, from);
    if (at == std::string::npos || at + mlen >= text->size()) return;
    const size_t end = text->find(end_char, at + mlen);
    if (end == std::string::npos) return;
    text->replace(at + mlen, end - (at + mlen), "[USER]");
    from = at + mlen + 6;
  }
}

static bool IsValueEnd(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '&' || c == ';';
}

static void MaskCredential(std::string* text, const char* marker, bool header) {
  const size_t mlen = strlen(marker);
  size_t from = 0;
  for (;;) {
    const size_t at = FindNoCase(*text, marker, from);
    if (at == std::string::npos) return;
    size_t start = at + mlen;
    if (header) {
      // A header's value holds blanks ("Bearer x"): it runs to the line's end.
      while (start < text->size() && (*text)[start] == ' ') ++start;
    }
    size_t end = start;
    while (end < text->size() && !(header ? ((*text)[end] == '\n' || (*text)[end] == '\r' || (*text)[end] == '"')
                                          : IsValueEnd((*text)[end])))
      ++end;
    text->replace(start, end - start, "[REDACTED]");
    from = start + 10;
  }
}

static bool IsNameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'; }

// Every whole-name occurrence of word (not inside a longer name).
static void MaskWord(std::string* text, const std::string& word, const char* with) {
  if (word.size() < 2) return;
  size_t from = 0;
  for (;;) {
    const size_t at = text->find(word, from);
    if (at == std::string::npos) return;
    const bool left_ok = at == 0 || !IsNameChar((*text)[at - 1]);
    const bool right_ok = at + word.size() >= text->size() || !IsNameChar((*text)[at + word.size()]);
    if (left_ok && right_ok) {
      text->replace(at, word.size(), with);
      from = at + strlen(with);
    } else {
      from = at + 1;
    }
  }
}

std::string CrashReporterSanitizeString(const std::string& input) {
  std::string text = input;
  MaskUserFolders(&text, "Users\\", '\\', true);
  MaskUserFolders(&text, "/Users/", '/', true);
  MaskUserFolders(&text, "/home/", '/', false);
  MaskCredential(&text, "Authorization:", true);
  static const char* const kMarkers[] = {"token=", "password=", "passwd=", "secret=", "key=", "Bearer "};
  for (const char* marker : kMarkers) MaskCredential(&text, marker, false);
  // A home folder outside /home and the user's own name wherever it stands
  // alone (the steps above cover the usual layouts only).
  const char* home = getenv("HOME");
  if (home && strlen(home) > 1 && strcmp(home, "/") != 0) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    size_t at;
    while ((at = text.find(h)) != std::string::npos) text.replace(at, h.size(), "[HOME]");
  }
  for (const char* var : {"USER", "LOGNAME"}) {
    const char* name = getenv(var);
    if (name) MaskWord(&text, name, "[USER]");
  }
  return text;
}

std::string EscapeJsonString(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += (char)c;
        }
    }
  }
  return out;
}

// ---- Report -------------------------------------------------------------------------------

namespace {
struct ReportMember {
  const char* name;
  std::string value;  // already escaped
};
}  // namespace

static std::string BuildReport(const std::vector<ReportMember>& members) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += "  \"" + std::string(members[i].name) + "\": \"" + members[i].value + "\"";
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}";
}

std::string CrashReporterBuildReportFromDump(const std::string& dump) {
  static const char* const kKeys[] = {"version", "os",     "timestamp", "core",      "game",
                                      "fault_type", "code", "module",    "fault_addr"};
  std::string values[9] = {APP_VERSION, "Unknown", "", "Nenhum", "Nenhum", "UNKNOWN", "", "", ""};
  std::string stack;
  bool in_stack = false;
  for (const std::string& line : SplitLines(dump)) {
    if (line == "stack_trace_begin") {
      in_stack = true;
    } else if (line == "stack_trace_end") {
      in_stack = false;
    } else if (in_stack) {
      stack += line + "\n";
    } else {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      for (int i = 0; i < 9; ++i)
        if (key == kKeys[i]) values[i] = line.substr(eq + 1);
    }
  }
  std::vector<ReportMember> members = {{"app", "Quindral"}};
  for (int i = 0; i < 9; ++i) members.push_back({kKeys[i], EscapeJsonString(values[i])});
  members.push_back({"stack_trace", EscapeJsonString(CrashReporterSanitizeString(stack))});
  return BuildReport(members);
}

// ---- Sending ------------------------------------------------------------------------------

static std::string WorkingFolder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

// One post through curl: the body from a scratch file of its own (two posts
// may run at once), true only for exit status 0 and HTTP status 200.
static bool HttpPostJson(const std::string& url, const std::string& body, const std::string& folder) {
  if (!MaintUrlAllowed(url)) return false;
  const std::string scratch = folder + "/scratch_crash-" + std::to_string(getpid()) + "-" +
                              std::to_string(s_post_sequence.fetch_add(1)) + ".json";
  const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, body.data(), body.size()) == (ssize_t)body.size();
  if (close(fd) != 0 || !written) {
    unlink(scratch.c_str());
    return false;
  }
  std::vector<std::string> args = MaintCurlBaseArgs(30);
  args.insert(args.end(), {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@" + scratch,
                           "-o", "/dev/null", "-w", "%{http_code}", "--", url});
  int out_fd = -1;
  const pid_t pid = MaintSpawn(args, nullptr, &out_fd);
  if (pid <= 0) {
    unlink(scratch.c_str());
    return false;
  }
  std::string code;
  MaintReadAll(out_fd, &code, 64);
  close(out_fd);
  const int status = MaintWait(pid);
  unlink(scratch.c_str());
  return status == 0 && code == "200";
}

static void AppendLogLine(const std::string& folder, const std::string& line) {
  const int fd = open((folder + "/quindral.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) { /* a log line is best effort */ }
  close(fd);
}

// Posts the report on a detached thread that owns copies of all it uses.
static void StartPost(std::string body, bool test_ping) {
  std::string url = RemoteServiceUrl("crash_report_url", kCrashReportDefault);
  std::string folder = WorkingFolder();
  {
    std::lock_guard<std::mutex> lock(s_posts_lock);
    ++s_posts_active;
  }
  std::thread([url = std::move(url), body = std::move(body), folder = std::move(folder), test_ping] {
    const bool ok = HttpPostJson(url, body, folder);
    const char* outcome = ok ? (test_ping ? "SUCESSO" : "SUCESSO (HTTP 200)") : "FALHA / OFFLINE";
    AppendLogLine(folder, std::string("[INFO] [CRASH-REPORTER] ") +
                              (test_ping ? "Teste manual para " : "Despacho assincrono para ") + url + ": " +
                              outcome + "\n");
    std::lock_guard<std::mutex> lock(s_posts_lock);
    --s_posts_active;
    s_posts_cv.notify_all();
  }).detach();
}

void CrashReporterCheckAndDispatch() {
  if (g_transient_disabled.load()) return;
  LoadDiagnosticsSettings();
  struct stat st;
  if (stat("crash_dump.txt", &st) != 0) return;
  if (!g_crash_reporting_enabled.load()) {
    unlink("crash_dump.txt");
    CoreSetToast(Tr("O QUINDRAL FECHOU SOZINHO - ATIVE CONFIGURACOES > DIAGNOSTICO PARA ENVIAR RELATORIOS",
                    "QUINDRAL CLOSED UNEXPECTEDLY - ENABLE SETTINGS > DIAGNOSTICS TO SEND REPORTS"),
                 420);
    return;
  }
  std::string dump;
  // Unreadable now: left for the next start.
  if (!ReadFile("crash_dump.txt", &dump)) return;
  unlink("crash_dump.txt");
  StartPost(CrashReporterBuildReportFromDump(dump), false);
  CoreSetToast(Tr("RELATORIO DE FALHA ENVIADO A EQUIPE", "CRASH REPORT SENT TO THE TEAM"), 150);
}

bool CrashReporterSendTest() {
  LoadDiagnosticsSettings();
  std::string core, game;
  {
    std::lock_guard<std::mutex> lock(g_crash_context_lock);
    core = g_last_core_name;
    game = g_last_game_stem;
  }
  char stamp[64] = "";
  const time_t now = time(nullptr);
  struct tm tm_utc;
  if (gmtime_r(&now, &tm_utc)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &tm_utc);
  const std::vector<ReportMember> members = {
      {"app", "Quindral"},
      {"version", APP_VERSION},
      {"os", "Linux x64"},
      {"timestamp", stamp},
      {"core", EscapeJsonString(core)},
      {"game", EscapeJsonString(game)},
      {"fault_type", "TEST_DIAGNOSTIC_PING"},
      {"code", "0x00000000"},
      {"module", "OSD_Settings_Test"},
      {"fault_addr", "0x0"},
      {"stack_trace", "Ping de teste manual executado pelo usuario no OSD."},
  };
  StartPost(BuildReport(members), true);
  CoreSetToast(Tr("TESTE DE DIAGNOSTICO ENVIADO!", "DIAGNOSTIC TEST SENT!"), 120);
  return true;
}

void CrashReporterShutdown() {
  std::unique_lock<std::mutex> lock(s_posts_lock);
  s_posts_cv.wait_for(lock, std::chrono::seconds(2), [] { return s_posts_active == 0; });
}

void CrashReporterResetForTest() {
  CrashReporterShutdown();
  g_settings_loaded.store(false);
  g_crash_reporting_enabled.store(false);
}
