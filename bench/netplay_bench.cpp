// Netplay over 127.0.0.1 with the program's own packets, stream reader and
// lockstep rings: two threads play host and client, each sending its input
// `delay` frames ahead and waiting for the peer's input of the frame it runs.
// Prints the unpaced lockstep rate, the wait per frame at 60 fps, the bytes
// per second of play, the rate of a 16 MiB state transfer through the stream
// reader, and the time a 16 MiB state takes to reach a session of this
// process whose main loop runs NetplayUpdate 60 times a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_paths.h"
#include "social/netplay.h"
#include "social/netplay_private.h"
#include "social/netplay_protocol.h"

namespace {

// A listening socket on a free port of 127.0.0.1, whose address goes to *addr.
int ListenLoopback(sockaddr_in* addr) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *addr = {};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(*addr);
  bind(l, (sockaddr*)addr, sizeof(*addr));
  listen(l, 1);
  getsockname(l, (sockaddr*)addr, &len);
  return l;
}

void SocketPair(int* a, int* b) {
  sockaddr_in addr;
  const int l = ListenLoopback(&addr);
  *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(*a, (sockaddr*)&addr, sizeof(addr));
  *b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void SendAllBytes(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

struct Side {
  int fd;
  NetStream stream;
  NetLockstep ls;
  uint64_t bytes_sent = 0;
  double waited = 0, worst_wait = 0;
  double cpu = 0;  // this side's thread CPU time for the whole run

  // Runs `frames` lockstep frames; period 0 runs unpaced.
  void Run(uint32_t frames, double period) {
    const double cpu0 = ThreadCpuSeconds();
    ls.Start(2);
    std::vector<uint8_t> rx(256 << 10), payload;
    NetInput in = {};
    double next = NowSeconds();
    while (ls.frame < frames) {
      const uint32_t n = ls.QueueLocal(in);
      for (uint32_t i = 0; i < n; ++i) {
        const NetPacket p = NetMakeInputPacket(ls.next_local - n + i, 1, 1, in);
        SendAllBytes(fd, p.bytes, sizeof(p.bytes));
        bytes_sent += sizeof(p.bytes);
      }
      if (ls.frame % 60 == 0) {
        const NetPacket h = NetMakeHashPacket(ls.frame, 1);
        SendAllBytes(fd, h.bytes, sizeof(h.bytes));
        bytes_sent += sizeof(h.bytes);
      }
      const double wait_start = NowSeconds();
      while (!ls.HasRemote(ls.frame)) {
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 100);
        const ssize_t r = recv(fd, rx.data(), rx.size(), MSG_DONTWAIT);
        if (r > 0) stream.Feed(rx.data(), (size_t)r);
        NetPacket pk;
        while (stream.Next(pk, payload)) {
          if (pk.Type() == kNetInput) ls.SetRemote(pk.U32(2), NetInputFromPacket(pk));
        }
      }
      const double w = NowSeconds() - wait_start;
      waited += w;
      worst_wait = std::max(worst_wait, w);
      ++ls.frame;
      ++in.buttons[0];
      if (period > 0) {
        next += period;
        const double sleep = next - NowSeconds();
        if (sleep > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
      }
    }
    cpu = ThreadCpuSeconds() - cpu0;
  }
};

void Lockstep(uint32_t frames, double period, const char* label) {
  int a, b;
  SocketPair(&a, &b);
  static Side host, client;
  host = Side{};
  client = Side{};
  host.fd = a;
  client.fd = b;
  const double t0 = NowSeconds();
  std::thread other([&] { client.Run(frames, period); });
  host.Run(frames, period);
  other.join();
  const double secs = NowSeconds() - t0;
  printf("%s: %u frames in %.3f s = %.0f frames/s; host wait per frame avg %.3f ms, worst %.3f ms; %.0f bytes/s sent "
         "per side; host CPU %.2f us per frame\n",
         label, frames, secs, frames / secs, host.waited / frames * 1000, host.worst_wait * 1000,
         host.bytes_sent / secs, host.cpu / frames * 1e6);
  close(a);
  close(b);
}

void StateTransfer(size_t size) {
  int a, b;
  SocketPair(&a, &b);
  std::vector<uint8_t> state(size);
  for (size_t i = 0; i < size; ++i) state[i] = (uint8_t)(i * 31);
  const double t0 = NowSeconds();
  const double cpu0 = ThreadCpuSeconds();
  std::thread sender([&] {
    const NetPacket h = NetMakeBlobHeader(kBlobState, (uint32_t)size, 2, 0);
    SendAllBytes(a, h.bytes, sizeof(h.bytes));
    SendAllBytes(a, state.data(), size);
  });
  NetStream stream;
  stream.own_state_size = size;  // as the session sets it: this machine's own state size
  std::vector<uint8_t> rx(256 << 10), payload;
  NetPacket p;
  while (!stream.Next(p, payload)) {
    const ssize_t r = recv(b, rx.data(), rx.size(), 0);
    if (r <= 0) break;
    stream.Feed(rx.data(), (size_t)r);
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  sender.join();
  const double secs = NowSeconds() - t0;
  printf("state transfer: %zu bytes in %.3f s = %.0f MiB/s, receiver CPU %.1f ms (payload intact: %s)\n", size, secs,
         size / secs / (1 << 20), cpu * 1000, payload == state ? "yes" : "NO");
  close(a);
  close(b);
}

// The host's side is a plain socket; the client is this process's netplay
// session, read only by the main loop's NetplayUpdate once per 60 Hz frame.
void SessionStateTransfer(size_t size) {
  sockaddr_in addr;
  const int l = ListenLoopback(&addr);
  NetplayStartClient("127.0.0.1", ntohs(addr.sin_port));
  const int host = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  while (NetplayGetState() == 2) NetplayUpdate();
  net_local_state_limit.store(size);  // this machine's core writes states of this size
  std::vector<uint8_t> state(size);
  for (size_t i = 0; i < size; ++i) state[i] = (uint8_t)(i * 31);
  auto arrived = [] {
    NetLockGuard lock;
    return sync_state->incoming_state_ready;
  };
  const double t0 = NowSeconds();
  const double cpu0 = ThreadCpuSeconds();
  std::thread sender([&] {
    const NetPacket h = NetMakeBlobHeader(kBlobState, (uint32_t)size, 2, 0);
    SendAllBytes(host, h.bytes, sizeof(h.bytes));
    SendAllBytes(host, state.data(), size);
  });
  int frames = 0;
  double next = t0;
  while (!arrived() && NetplayGetState() == 3) {
    NetplayUpdate();
    ++frames;
    next += 1.0 / 60;
    const double sleep = next - NowSeconds();
    if (sleep > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
  }
  const double secs = NowSeconds() - t0;
  const double cpu = ThreadCpuSeconds() - cpu0;
  sender.join();
  bool intact = false;
  {
    NetLockGuard lock;
    intact = sync_state->incoming_state == state;
  }
  printf("state transfer into a session at 60 frames/s: %zu bytes in %.3f s, %d frames, main loop CPU %.1f ms "
         "(payload intact: %s)\n",
         size, secs, frames, cpu * 1000, intact ? "yes" : "NO");
  NetplayDisconnect();
  close(host);
}

}  // namespace

int main() {
  Lockstep(20000, 0, "unpaced lockstep");
  Lockstep(300, 1.0 / 60, "lockstep at 60 fps");
  for (int i = 0; i < 3; ++i) StateTransfer(16u << 20);
  BenchScratch scratch;  // the session's toasts go to a log there
  if (!BenchEnterScratch(&scratch)) return 1;
  for (int i = 0; i < 3; ++i) SessionStateTransfer(16u << 20);
  BenchLeaveScratch(&scratch);
  return 0;
}
