// A raw-socket HTTP client for the web administration's tests: it sends
// exactly the bytes a test writes and reads whatever the server answers, so
// malformed and partial requests can be tried as easily as good ones.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/json_mini.h"

// One parsed answer; status 0 when the server closed without answering.
struct WebTestReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string raw;
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t p = head.find(key);
    if (p == std::string::npos) return "";
    const size_t v = p + key.size();
    return head.substr(v, head.find("\r\n", v) - v);
  }
  // The value of a top-level member of a JSON body (a copy), null kind when absent.
  JsonValue Member(const char* key) const {
    JsonValue doc;
    std::string error;
    if (!JsonParse(body, doc, error)) return JsonValue();
    const JsonValue* v = doc.Find(key);
    return v ? *v : JsonValue();
  }
};

// A TCP connection to address:port (IPv4), from the source address when one
// is given (another loopback address stands for another device); -1 on failure.
inline int WebTestConnect(const char* address, int port, const char* source = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, (sockaddr*)&from, sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool WebTestSendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

// Reads until the server closes the connection or wait_ms pass without a byte.
inline WebTestReply WebTestReadReply(int fd, int wait_ms = 15000) {
  WebTestReply r;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.raw.append(buf, (size_t)n);
  }
  const size_t end = r.raw.find("\r\n\r\n");
  if (r.raw.compare(0, 9, "HTTP/1.1 ") == 0 && end != std::string::npos) {
    r.status = atoi(r.raw.c_str() + 9);
    r.head = r.raw.substr(0, end);
    r.body = r.raw.substr(end + 4);
  }
  return r;
}

// Sends raw bytes on a fresh connection and reads the answer.
inline WebTestReply WebTestExchange(const char* address, int port, const std::string& request,
                                    const char* source = nullptr) {
  const int fd = WebTestConnect(address, port, source);
  if (fd < 0) return WebTestReply();
  WebTestSendAll(fd, request);
  WebTestReply r = WebTestReadReply(fd);
  close(fd);
  return r;
}

// A well-formed request with a Host header, an optional cookie, CSRF token
// and body (Content-Length set when the method is POST).
inline std::string WebTestRequest(const std::string& method, const std::string& target, const std::string& host,
                                  const std::string& cookie = "", const std::string& csrf = "",
                                  const std::string& body = "", const std::string& extra = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!cookie.empty()) r += "Cookie: quindral_sid=" + cookie + "\r\n";
  if (!csrf.empty()) r += "X-CSRF-Token: " + csrf + "\r\n";
  r += extra;
  if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return r;
}

inline double WebTestSecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Clients that keep sending a never-ending head, one byte a second each, on
// a thread of their own; a client the server drops connects again. Paced by
// the clock on purpose: the pace is what a slow client does. Each connection
// starts with `start` (for example a whole head, so the trickle is its body),
// from the source address when one is given.
class WebTestTricklers {
 public:
  WebTestTricklers(const char* address, int port, int count, const char* source = nullptr,
                   std::string start = "GET / HTTP/1.1\r\nX-Slow: ")
      : address_(address), port_(port), source_(source), start_(std::move(start)), fds_(count, -1) {
    thread_ = std::thread([this] { Run(); });
  }
  ~WebTestTricklers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  WebTestTricklers(const WebTestTricklers&) = delete;
  WebTestTricklers& operator=(const WebTestTricklers&) = delete;
  // The clients connected after the latest round.
  int connected() const { return connected_.load(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      int up = 0;
      for (int& fd : fds_) {
        if (fd >= 0 && Dropped(fd)) {
          close(fd);
          fd = -1;
        }
        if (fd < 0) {
          fd = WebTestConnect(address_, port_, source_);
          if (fd >= 0 && !WebTestSendAll(fd, start_)) {
            close(fd);
            fd = -1;
          }
        } else if (!WebTestSendAll(fd, "a")) {
          close(fd);
          fd = -1;
        }
        if (fd >= 0) ++up;
      }
      connected_.store(up);
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
  }
  // The server closed the connection (it never answers a trickled head).
  static bool Dropped(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
  const char* address_;
  int port_;
  const char* source_;
  std::string start_;
  std::vector<int> fds_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int> connected_{0};
};

// Clients that connect from the source address, send one byte and, once the
// server drops them, connect again at once: a flood of connections that
// never make a request. One thread drives them all without blocking; it
// stops with the object, or by itself after two minutes.
class WebTestFlood {
 public:
  WebTestFlood(const char* address, int port, const char* source, int count)
      : address_(address), port_(port), source_(source), count_(count) {
    thread_ = std::thread([this] { Run(); });
  }
  ~WebTestFlood() {
    stop_.store(true);
    thread_.join();
  }
  WebTestFlood(const WebTestFlood&) = delete;
  WebTestFlood& operator=(const WebTestFlood&) = delete;
  // Connections that got as far as sending their byte.
  long connections() const { return connections_.load(); }
  // Why the latest connection could not be opened (an errno value), 0 when none failed.
  int last_error() const { return last_error_.load(); }

 private:
  int Open() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      last_error_.store(errno);
      return -1;
    }
    // The port is chosen at the connect, so thousands of short connections
    // from one address do not run out of ports while the server's side of
    // the earlier ones waits out its close.
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source_, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port_);
    inet_pton(AF_INET, address_, &to.sin_addr);
    if (bind(fd, (sockaddr*)&from, sizeof from) != 0 ||
        (connect(fd, (sockaddr*)&to, sizeof to) != 0 && errno != EINPROGRESS)) {
      last_error_.store(errno);
      close(fd);
      return -1;
    }
    return fd;
  }
  void Run() {
    std::vector<int> fds((size_t)count_, -1);
    std::vector<bool> sent((size_t)count_, false);
    std::vector<pollfd> polled((size_t)count_);
    // A bound for a test that never stops it, far past any test's own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (!stop_.load() && std::chrono::steady_clock::now() < until) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) {
          fds[i] = Open();
          sent[i] = false;
        }
        polled[i] = {fds[i], (short)(sent[i] ? POLLIN : POLLOUT), 0};
      }
      if (poll(polled.data(), polled.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        const short ev = polled[i].revents;
        if (fds[i] < 0 || !ev) continue;
        bool drop = (ev & (POLLERR | POLLHUP)) != 0;
        if (!drop && !sent[i]) {
          drop = send(fds[i], "G", 1, MSG_NOSIGNAL) != 1;
          if (!drop) {
            sent[i] = true;
            connections_.fetch_add(1);
          }
        } else if (!drop) {
          char c;
          drop = recv(fds[i], &c, 1, MSG_DONTWAIT) <= 0;  // the server never answers these: only its close
        }
        if (drop) {
          close(fds[i]);
          fds[i] = -1;
        }
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  const char* address_;
  int port_;
  const char* source_;
  int count_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> connections_{0};
  std::atomic<int> last_error_{0};
};
