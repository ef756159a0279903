// The loopback browser sign-in: a listener on 127.0.0.1 receives the
// browser's redirect to "/auth", PKCE (S256) binds the code to this run, and
// the caller redeems the code while the browser waits for its page. Runs on
// the calling thread (the Drive sign-in thread or the chat's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cloud/cloud_private.h"
#include "maintenance/maintenance_process.h"

namespace {

// Idle rounds of one second before the wait gives up (about 3 minutes).
constexpr int kLoginIdleRounds = 180;

std::atomic<int> s_idle_rounds{kLoginIdleRounds};

void SendAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= (size_t)n;
  }
}

// Starts the user's browser on url; the child is reaped in the background
// so the sign-in never waits for it.
void OpenBrowser(const std::string& url) {
  const pid_t pid = MaintSpawn({"xdg-open", url}, nullptr, nullptr);
  if (pid > 0) std::thread([pid] { MaintWait(pid); }).detach();
}

}  // namespace

std::string CloudLoginAnswer(bool ok, const std::string& title) {
  const std::string body =
      std::string("<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Quindral</title></head>"
                  "<body style=\"background:#12100e;color:") +
      (ok ? "#f5c26b" : "#ff6b6b") +
      ";font-family:monospace;text-align:center;padding-top:80px\">" +
      (ok ? "<h2>" + title + "</h2><p>Voce ja pode fechar esta aba e voltar ao Quindral.</p>"
          : std::string("<h2>FALHA NA AUTENTICACAO</h2><p>Volte ao Quindral e tente de novo.</p>")) +
      "</body></html>\n";
  return std::string("HTTP/1.1 ") + (ok ? "200 OK" : "400 Bad Request") +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none';\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "X-Frame-Options: DENY\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

int CloudBrowserLogin(const std::string& client_id, const std::string& scope, const char* page_title,
                      const std::atomic<bool>* cancel, const CloudLoginCodeHandler& on_code) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listener, (sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (sockaddr*)&addr, &len) != 0) {
    close(listener);
    return 2;
  }
  const int port = ntohs(addr.sin_port);
  const std::string verifier = GenerateRandomHex(32);
  const std::string state = GenerateRandomHex(16);
  // Without randomness the sign-in would be guessable: refuse it.
  if (verifier.empty() || state.empty()) {
    close(listener);
    return 1;
  }
  const std::string url = CloudAuthUrl() + "?client_id=" + CloudSyncUrlEncode(client_id) +
                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fauth" +
                          "&response_type=code&scope=" + scope +
                          "&code_challenge=" + CloudSyncBuildPkceChallenge(verifier) +
                          "&code_challenge_method=S256&state=" + state;
  OpenBrowser(url);

  // Rounds of one second without a connection; a stop is seen within 100 ms.
  int idle_ms = 0;
  const int idle_limit_ms = s_idle_rounds.load() * 1000;
  for (;;) {
    if (g_cloud_shutdown.load() || (cancel && cancel->load())) {
      close(listener);
      return 3;
    }
    if (idle_ms >= idle_limit_ms) {
      close(listener);
      return 3;
    }
    struct pollfd p = {listener, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r <= 0) {
      idle_ms += 100;
      continue;
    }
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    timeval tv = {2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    ssize_t n;
    do {
      n = recv(c, buf, sizeof buf - 1, 0);
    } while (n < 0 && errno == EINTR);
    const std::string request = n > 0 ? std::string(buf, (size_t)n) : std::string();
    if (!CloudRedirectCarriesState(request, state)) {
      // Another program or a stale tab: no answer, keep waiting.
      close(c);
      continue;
    }
    close(listener);
    std::string code;
    bool ok = false;
    if (CloudRedirectCode(request, code)) {
      const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/auth";
      ok = on_code && on_code(code, verifier, redirect_uri);
    }
    SendAll(c, CloudLoginAnswer(ok, page_title ? page_title : ""));
    close(c);
    return ok ? 0 : 5;
  }
}

void CloudSetLoginIdleRoundsForTest(int rounds) { s_idle_rounds.store(rounds > 0 ? rounds : kLoginIdleRounds); }
