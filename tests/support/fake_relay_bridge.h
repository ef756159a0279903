// A relay bridge on 127.0.0.1 for the netplay tests: takes connections, reads
// each one's registration line "QDLB1 <ticket>\n", pairs two connections that
// registered the same ticket, answers both with a byte of noise and then the
// pairing byte "!", and from then on copies each side's bytes to the other.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeRelayBridge {
 public:
  FakeRelayBridge();
  ~FakeRelayBridge();
  FakeRelayBridge(const FakeRelayBridge&) = delete;
  FakeRelayBridge& operator=(const FakeRelayBridge&) = delete;

  // The loopback port it listens on (0 when it could not start).
  int port() const { return port_; }
  // Tickets registered so far, in arrival order.
  std::vector<std::string> Tickets();
  // Number of pairs made.
  int Pairs() const { return pairs_.load(); }

 private:
  void Run();

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> pairs_{0};
  std::thread thread_;
  std::mutex tickets_mutex_;
  std::vector<std::string> tickets_;
};
