// The socket side of the web administration: reading the heads and small
// bodies of the pending connections without waiting, reading a served
// request's large body with its deadline and pace, writing a response, and the random tokens. Runs on
// the listener thread (the random tokens on any thread).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "webadmin/web_admin_private.h"

// ---- Sockets ---------------------------------------------------------------------------------

int64_t WebMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for the connection to become readable, the wake-up descriptor to
// fire or the time-out; true only when the connection has something (data
// or its end).
static bool WaitReadable(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    const int r = poll(fds, count, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (count == 2 && fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

void WebReadPending(WebConnection* c) {
  char chunk[kWebReceiveChunk];
  while (!c->Ready() && !c->ended) {
    const ssize_t n = recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c->ended = true;
      return;
    }
    c->buffer.append(chunk, (size_t)n);
    c->state = WebFrameRequest(c->buffer, &c->frame);
  }
}

WebFrameState WebReadBody(WebConnection* c, int wake_fd) {
  const int64_t start = WebMonotonicMs();
  const int64_t deadline = c->accepted_ms + WebRequestDeadlineMs();
  const size_t body_start = c->frame.head_end + 4;
  char chunk[kWebReceiveChunk];
  for (;;) {
    const WebFrameState state = WebFrameRequest(c->buffer, &c->frame);
    if (state != kWebFrameNeedMore) return state;
    if (c->ended || !WebRunning()) return kWebFrameNeedMore;
    const int64_t now = WebMonotonicMs();
    if (now >= deadline) return kWebFrameOverflow;  // too slow: dropped without an answer
    // After its first seconds the body must have come at 16 KiB per second
    // on average: the moment it falls behind, the connection is dropped.
    const size_t got = c->buffer.size() > body_start ? c->buffer.size() - body_start : 0;
    const int64_t behind = start + WebBodyGraceMs() + (int64_t)(got * 1000 / kWebBodyMinBytesPerSecond);
    if (now >= behind) return kWebFrameOverflow;
    const int wait = (int)std::min<int64_t>({(int64_t)WebReceiveTimeoutMs(), deadline - now, behind - now});
    if (!WaitReadable(c->fd, wake_fd, wait)) {
      const int64_t after = WebMonotonicMs();
      if (after >= deadline || after >= behind) return kWebFrameOverflow;
      return kWebFrameNeedMore;  // silent for the receive time-out, or the server stops
    }
    const ssize_t n = recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kWebFrameNeedMore;
    c->buffer.append(chunk, (size_t)n);
  }
}

void SendHttpResponse(int fd, const char* status, const char* content_type, const std::string& body,
                      const std::string& extra_headers, const std::string& nonce) {
  const std::string used_nonce = nonce.empty() ? RandomHexToken(12) : nonce;
  std::string out;
  out.reserve(body.size() + 640 + extra_headers.size());
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Content-Security-Policy: default-src 'self'; script-src 'self' 'nonce-" + used_nonce +
         "'; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-ancestors 'none';\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "X-Frame-Options: DENY\r\n";
  out += "Permissions-Policy: camera=(), microphone=(), geolocation=()\r\n";
  out += "Cache-Control: no-store\r\n";
  out += extra_headers;
  out += "Connection: close\r\n\r\n";
  out += body;
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) return;  // the peer left or the send time-out passed: the rest is dropped
    sent += (size_t)n;
  }
}

void WebSendResponse(int fd, const WebResponse& res) {
  SendHttpResponse(fd, res.status.c_str(), res.content_type.c_str(), res.body, res.extra_headers, res.nonce);
  // Closing a socket that still has unread bytes (a refused upload, extra
  // bytes after the request) resets the connection, and the client may lose
  // the answer with it: say we are done, then let the client's last bytes
  // and its close arrive, within a small budget.
  shutdown(fd, SHUT_WR);
  const int64_t until = WebMonotonicMs() + 200;
  char sink[kWebReceiveChunk];
  size_t drained = 0;
  while (drained < (1u << 20)) {
    const int64_t left = until - WebMonotonicMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) break;
    const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += (size_t)n;
  }
}

// ---- Randomness --------------------------------------------------------------------------------

static std::atomic<bool> s_random_fails{false};

void WebAdminFailRandomForTest(bool fail) { s_random_fails.store(fail); }

bool OsRandomBytes(unsigned char* out, size_t length) {
  if (s_random_fails.load()) return false;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  bool ok = true;
  while (got < length) {
    const ssize_t n = read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    got += (size_t)n;
  }
  close(fd);
  return ok;
}

std::string RandomHexToken(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n == 0 || !OsRandomBytes(bytes.data(), n)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
