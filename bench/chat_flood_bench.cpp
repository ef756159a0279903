// A flood at the LAN chat: 50,000 message datagrams a second from 300 forged
// senders (300 loopback addresses) at the chat's socket for a few seconds,
// while a main-thread stand-in draws a frame every 16 ms from the chat model.
// Reports the chat thread's CPU, how many messages reached the rooms, and the
// main thread's longest wait on the chat lock and longest frame.
//
// Runs in a network namespace of its own (it needs to be root or to own a
// user namespace), so the chat's presence broadcasts never leave the bench.
//
//   bench_chat_flood [seconds] [datagrams per second]
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "shell/json_mini.h"
#include "social/desktop_chat_private.h"

namespace {

bool EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  close(fd);
  return ok;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 6.0;
  const int rate = argc > 2 ? atoi(argv[2]) : 50000;
  constexpr int kSenders = 300;
  if (!EnterOwnNetwork()) {
    printf("[CHAT-FLOOD] sem namespace de rede proprio (precisa de root): nada medido\n");
    return 0;
  }
  DesktopChatInit();
  constexpr int kChatPort = 47555;
  if (!DesktopChatStartNetwork(kChatPort)) {
    printf("[CHAT-FLOOD] a rede do chat nao abriu\n");
    return 1;
  }
  std::vector<int> socks;
  for (int s = 0; s < kSenders; ++s) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | (uint32_t)(1 + s / 250) << 8 | (uint32_t)(1 + s % 250));
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0) {
      printf("[CHAT-FLOOD] nao deu para abrir o remetente %d\n", s);
      return 1;
    }
    socks.push_back(fd);
  }

  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  double sender_cpu = 0;
  std::thread sender([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kChatPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const double start = NowSeconds();
    long n = 0;
    while (!stop.load()) {
      const long due = (long)((NowSeconds() - start) * rate);
      for (; n < due; ++n) {
        char head[32];
        snprintf(head, sizeof head, "QDLC1 %08x m ", 0x10000000u + (uint32_t)(n % kSenders));
        const std::string d = std::string(head) + "{\"room\":" + std::to_string(n % 4) + ",\"sender\":\"Flood" +
                              std::to_string(n % kSenders) + "\",\"text\":\"m" + std::to_string(n) +
                              "\",\"host_port\":55435,\"timestamp_utc\":1}";
        sendto(socks[n % kSenders], d.data(), d.size(), MSG_DONTWAIT, (sockaddr*)&to, sizeof to);
      }
      sent.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    sender_cpu = ThreadCpuSeconds();
  });

  // The main thread: one frame every 16 ms that copies every room, as the
  // overlay and the chat window do, and counts the new messages.
  std::set<std::string> seen;
  double worst_lock = 0, worst_frame = 0, lock_sum = 0;
  long frames = 0;
  const double cpu0 = ProcessCpuSeconds(), main_cpu0 = ThreadCpuSeconds(), t0 = NowSeconds();
  while (NowSeconds() - t0 < seconds) {
    const double f0 = NowSeconds();
    {
      const double l0 = NowSeconds();
      std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
      const double waited = NowSeconds() - l0;
      worst_lock = std::max(worst_lock, waited);
      lock_sum += waited;
    }
    const LiveChatRoom current = DesktopChatGetRoom();
    for (int room = 0; room < kChatRoomCount; ++room) {
      DesktopChatSetRoom(room);
      for (const LiveChatMessage& m : DesktopChatGetRoomMessages())
        if (m.sender.rfind("Flood", 0) == 0) seen.insert(m.text);
    }
    DesktopChatSetRoom(current);
    DesktopChatGetActivePeers();
    worst_frame = std::max(worst_frame, NowSeconds() - f0);
    ++frames;
    std::this_thread::sleep_for(std::chrono::microseconds(16000));
  }
  const double wall = NowSeconds() - t0;
  const double main_cpu = ThreadCpuSeconds() - main_cpu0;
  stop.store(true);
  sender.join();
  const double total_cpu = ProcessCpuSeconds() - cpu0;
  DesktopChatStopNetwork();
  const double chat_cpu = std::max(0.0, total_cpu - main_cpu - sender_cpu);
  printf("[CHAT-FLOOD] %.1f s, %ld datagramas enviados (%.0f/s) de %d remetentes\n", wall, sent.load(),
         sent.load() / wall, kSenders);
  printf("[CHAT-FLOOD] thread do chat: %.1f%% de um nucleo\n", 100.0 * chat_cpu / wall);
  printf("[CHAT-FLOOD] mensagens que chegaram ao modelo: %zu (%.0f/s; o limite deixa 300 x 20 a cada 5 s = 1200/s)\n",
         seen.size(), seen.size() / wall);
  printf("[CHAT-FLOOD] thread principal: %ld quadros, maior espera pelo lock %.3f ms (media %.4f ms), maior quadro "
         "%.3f ms\n",
         frames, worst_lock * 1000, frames ? lock_sum * 1000 / frames : 0.0, worst_frame * 1000);
  for (int fd : socks) close(fd);
  return 0;
}
