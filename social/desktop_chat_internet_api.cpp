// The internet chat service's base address, the bearer session and the one
// blocking exchange every call makes, plus the login configuration that
// cloud sync asks for. The address and session live under g_chat_mutex,
// which is never held across an exchange. Any thread.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_sync.h"
#include "shell/remote_services.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"

// The base address: an override, or the value resolved on first use.
static std::string g_inet_server;
std::string g_inet_session;
// Set while the chat network stops: an exchange in flight ends at once
// instead of holding the stop for its whole time-out.
std::atomic<bool> g_inet_cancel_calls{false};
std::atomic<int> g_inet_call_limit_s{kInternetCallLimitSeconds};

bool InternetReadFile(const char* path, std::string& text) {
  text.clear();
  FILE* f = fopen(path, "rbe");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

std::vector<std::string> InternetSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string InternetServerLocked() {
  if (!g_inet_server.empty()) return g_inet_server;
  std::string address = RemoteServiceUrl("chat_server_url", kInternetDefaultServer);
  std::string text;
  if (InternetReadFile("Config/chat_server.txt", text)) {
    const std::vector<std::string> lines = InternetSplitLines(text);
    const std::string chosen = lines.empty() ? std::string() : InternetAddressFromFileLine(lines[0]);
    if (!chosen.empty()) address = chosen;
  }
  g_inet_server = address;
  return address;
}

void DesktopChatInternetSetServer(const char* address) {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_inet_server = address ? address : "";
}

std::string InternetServerHost() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  return InternetHostOf(InternetServerLocked());
}

bool InternetCall(const char* path, const std::string& body, int& status, JsonValue& answer) {
  std::string base, session;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    base = InternetServerLocked();
    session = g_inet_session;
  }
  status = 0;
  answer = JsonValue();
  // An override may name any text; the session never travels in the clear to
  // another machine.
  if (!InternetAddressAllowed(base)) return false;
  std::vector<std::string> headers = {"Content-Type: application/json"};
  if (!session.empty()) headers.push_back("Authorization: Bearer " + session);
  int http_status = 0;
  std::string response;
  if (!CloudSyncHttpRequest("POST", base + path, headers, body, g_inet_call_limit_s.load(), &http_status, &response,
                            &g_inet_cancel_calls)) return false;
  status = http_status;
  std::string error;
  return JsonParse(response, answer, error) && answer.kind == kJsonObject;
}

bool DesktopChatInternetFetchLoginConfig(std::string& client_id, std::string& client_secret) {
  int status = 0;
  JsonValue answer;
  if (!InternetCall("/v1/login-config", "{}", status, answer) || status != 200) return false;
  client_id = InternetJsonString(answer, "client_id");
  client_secret = InternetJsonString(answer, "client_secret");
  return !client_id.empty();
}
