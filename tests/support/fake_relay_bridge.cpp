// The fake relay bridge: one thread polling every socket in 10 ms steps.
#include "support/fake_relay_bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "social/netplay_protocol.h"

// Binding with port 0 lets the kernel pick a free port, and getsockname then reads back which one.
// The thread starts last, so Run finds the listening socket ready; on any failure no thread runs.
FakeRelayBridge::FakeRelayBridge() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(listen_fd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, (sockaddr*)&a, &len) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// The join comes before the close because Run still polls listen_fd_ until it sees stop_. Run
// closes the accepted connections itself.
FakeRelayBridge::~FakeRelayBridge() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> FakeRelayBridge::Tickets() {
  std::lock_guard<std::mutex> lock(tickets_mutex_);
  return tickets_;
}

namespace {
struct Conn {
  int fd;
  std::string line;  // registration line read so far
  int partner = -1;  // fd of the paired connection
  bool registered = false;
};
}  // namespace

void FakeRelayBridge::Run() {
  std::map<int, Conn> conns;
  std::map<std::string, int> waiting;  // ticket -> fd
  auto drop = [&](int fd) {
    auto it = conns.find(fd);
    if (it == conns.end()) return;
    const int partner = it->second.partner;
    // The map is keyed by ticket, so finding an fd takes a full scan. A stale entry would pair the
    // next client with a closed socket.
    for (auto w = waiting.begin(); w != waiting.end();) w = (w->second == fd) ? waiting.erase(w) : std::next(w);
    close(fd);
    conns.erase(it);
    if (partner >= 0) {
      // The bridge ends a match when either side leaves.
      auto p = conns.find(partner);
      if (p != conns.end()) {
        shutdown(partner, SHUT_RDWR);
        close(partner);
        conns.erase(p);
      }
    }
  };
  while (!stop_) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
    for (auto& c : conns) fds.push_back({c.first, POLLIN, 0});
    // The 10 ms timeout bounds how long an idle loop takes to notice stop_.
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      // Accepting before the loop below means a number closed by drop() cannot be reused within
      // the same pass.
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns[fd] = Conn{fd, "", -1, false};
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int fd = fds[i].fd;
      auto it = conns.find(fd);
      // An earlier entry of this pass may have dropped this fd as its partner.
      if (it == conns.end()) continue;
      Conn& c = it->second;
      if (!c.registered) {
        char ch;
        // One byte at a time, so whatever follows the newline stays in the socket for the relay
        // branch.
        const ssize_t n = recv(fd, &ch, 1, 0);
        if (n <= 0) {
          drop(fd);
          continue;
        }
        if (ch != '\n') {
          if (c.line.size() < 512) c.line += ch;
          continue;
        }
        c.registered = true;
        std::string ticket;
        if (!NetplayParseRegistrationLine(c.line + "\n", &ticket)) ticket.clear();
        {
          std::lock_guard<std::mutex> lock(tickets_mutex_);
          tickets_.push_back(ticket);
        }
        auto w = waiting.find(ticket);
        // An unparsable line leaves the ticket empty; such connections stay open but are never
        // paired with each other.
        if (ticket.empty() || w == waiting.end()) {
          waiting[ticket] = fd;
          continue;
        }
        const int other = w->second;
        waiting.erase(w);
        c.partner = other;
        conns[other].partner = fd;
        ++pairs_;
        // A noise byte first: clients must skip anything before the "!".
        for (int side : {fd, other}) (void)!send(side, "?!", 2, MSG_NOSIGNAL);
        continue;
      }
      char buf[65536];
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        drop(fd);
        continue;
      }
      // Bytes sent before a partner arrives are read and discarded.
      if (c.partner < 0) continue;
      ssize_t off = 0;
      while (off < n) {
        // send may take only part: with n = 1000 and 600 taken, off becomes 600 and the next call
        // offers 400.
        const ssize_t w = send(c.partner, buf + off, (size_t)(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += w;
      }
    }
  }
  for (auto& c : conns) close(c.first);
}
