// Netplay sessions in this process against peers the test plays itself: a
// hostile host speaking the protocol (garbage, oversized blob headers, a
// state larger than this machine's core, blobs over their kind's limit, a
// blob cut short by a half-closed link), a host that accepts only one client,
// a refused connection, a slow peer, and the relay bridge's handshake with a
// slow name lookup. The session must end cleanly with its error and the
// process keeps running.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "social/netplay.h"
#include "social/netplay_private.h"
#include "support/fake_relay_bridge.h"
#include "support/test_support.h"

// ---- A resolver the test holds ----------------------------------------------------
// This program's own getaddrinfo: the name kSlowName is answered (as
// 127.0.0.1) only once the test lets it, as a resolver that waits for a dead
// server would; every other name goes to the system's resolver.
namespace {
constexpr const char* kSlowName = "slow-resolver.quindral.test";
std::mutex g_resolver_mutex;
std::condition_variable g_resolver_cv;
bool g_resolver_entered = false;
bool g_resolver_released = false;
}  // namespace

extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const struct addrinfo* __restrict hints, struct addrinfo** __restrict res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && strcmp(node, kSlowName) == 0) {
    std::unique_lock<std::mutex> lock(g_resolver_mutex);
    g_resolver_entered = true;
    g_resolver_cv.notify_all();
    g_resolver_cv.wait(lock, [] { return g_resolver_released; });
    node = "127.0.0.1";
  }
  return real(node, service, hints, res);
}

namespace {

// A listening loopback socket on a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() { fd = TestListenLoopback(&port); }
  ~Listener() { close(fd); }
  int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

void SendBytes(int fd, const std::vector<uint8_t>& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }

std::vector<uint8_t> Packet(const NetPacket& p) { return std::vector<uint8_t>(p.bytes, p.bytes + kNetPacketSize); }

// Runs NetplayUpdate until pred holds or the seconds pass (by default a
// bound only a hang reaches: each of these takes moments on a quiet machine).
template <class Pred>
bool UpdateUntil(Pred pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    NetplayUpdate();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class NetplaySession : public ::testing::Test {
 protected:
  void TearDown() override {
    NetplayDisconnect();
  }
  // This process as client of a host the test plays; returns the host side.
  int ConnectToTestHost(Listener& l) {
    EXPECT_TRUE(NetplayStartClient("127.0.0.1", l.port));
    EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 3; }));
    EXPECT_STREQ(NetplayGetStatusString(), "Connected to Host as Player 2!");
    return l.Accept();
  }
};

TEST_F(NetplaySession, GarbageAndOversizedHeadersAreSkippedAndTheStreamResynchronises) {
  Listener l;
  const int host = ConnectToTestHost(l);
  ASSERT_GE(host, 0);
  std::vector<uint8_t> junk = {0, 1, 0x53, 0, 0x53, 99, 'x'};
  SendBytes(host, junk);
  SendBytes(host, Packet(NetMakeBlobHeader(kBlobState, kNetMaxBlob + 5, 0, 0)));
  const std::string text = "SNES\n../../etc/missing.sfc\n77\n";
  std::vector<uint8_t> ann = Packet(NetMakeBlobHeader(kBlobAnnounce, (uint32_t)text.size(), 0, 0));
  ann.insert(ann.end(), text.begin(), text.end());
  SendBytes(host, ann);
  // The announcement after the garbage is read: its name, reduced to the file
  // name, is searched and not found.
  EXPECT_TRUE(UpdateUntil([] { return std::string(CoreGetToast()).find("missing.sfc") != std::string::npos; }));
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: VOCE NAO TEM O JOGO missing.sfc");
  EXPECT_EQ(NetplayGetState(), 3);
  close(host);
}

TEST_F(NetplaySession, BlobCutShortByAHalfClosedLinkEndsTheSession) {
  Listener l;
  const int host = ConnectToTestHost(l);
  ASSERT_GE(host, 0);
  net_local_state_limit.store(8000);  // as this machine's core would report it
  std::vector<uint8_t> b = Packet(NetMakeBlobHeader(kBlobState, 5000, 2, 0));
  b.resize(b.size() + 100, 7);  // far fewer bytes than announced
  SendBytes(host, b);
  shutdown(host, SHUT_WR);
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: O OUTRO JOGADOR DESCONECTOU");
  EXPECT_EQ(NetplayGetRole(), 0);
  EXPECT_STREQ(NetplayGetStatusString(), "Disconnected");
  EXPECT_FALSE(NetplayLockstepActive());
  NetplayDisconnect();  // again: harmless
  EXPECT_EQ(NetplayGetState(), 0);
  close(host);
}

TEST_F(NetplaySession, StateLargerThanThisCoreEndsTheSessionBeforeItsPayloadArrives) {
  Listener l;
  const int host = ConnectToTestHost(l);
  ASSERT_GE(host, 0);
  net_local_state_limit.store(1000);
  // Only the header is sent: the refusal must not wait for 200 MiB.
  SendBytes(host, Packet(NetMakeBlobHeader(kBlobState, 200u << 20, 2, 0)));
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: O ESTADO DO OUTRO JOGO NAO SERVE NESTE CORE");
  close(host);
}

TEST_F(NetplaySession, HostAcceptsOneClientAndClosesItsListener) {
  const int port = TestFreeLoopbackPort();
  ASSERT_TRUE(NetplayStartHost(port));
  EXPECT_EQ(NetplayGetState(), 1);
  EXPECT_EQ(NetplayGetStatusString(), "Hosting (Waiting for Player 2 on port " + std::to_string(port) + ")...");
  const int c1 = TestConnectLoopback(port);
  ASSERT_GE(c1, 0);
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 3; }));
  EXPECT_STREQ(NetplayGetPeerIp(), "127.0.0.1");
  EXPECT_STREQ(CoreGetToast(), "JOGADOR 2 CONECTADO VIA NETPLAY!");
  const int c2 = TestConnectLoopback(port);
  EXPECT_LT(c2, 0) << "a second client must not get in";
  if (c2 >= 0) close(c2);
  close(c1);
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: O OUTRO JOGADOR DESCONECTOU");
}

TEST_F(NetplaySession, RefusedConnectionIsReported) {
  const int port = TestFreeLoopbackPort();
  ASSERT_TRUE(NetplayStartClient("127.0.0.1", port));
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(NetplayGetStatusString(), "Connection refused");
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: CONEXAO RECUSADA");
}

TEST_F(NetplaySession, BridgePairsTwoSessionsByTicketAndHidesThePeerAddress) {
  FakeRelayBridge bridge;
  ASSERT_NE(bridge.port(), 0);
  ASSERT_TRUE(NetplayStartRelay(false, "127.0.0.1", bridge.port(), "abc"));
  EXPECT_STREQ(NetplayGetStatusString(), "Connecting through the Quindral bridge...");
  EXPECT_TRUE(NetplayIsRelayed());
  EXPECT_TRUE(UpdateUntil([] { return std::string(NetplayGetStatusString()) == "Waiting for the other player..."; }));
  // The other player registers the same ticket by hand.
  const int other = TestConnectLoopback(bridge.port());
  ASSERT_GE(other, 0);
  SendBytes(other, std::vector<uint8_t>{'Q', 'D', 'L', 'B', '1', ' ', 'a', 'b', 'c', '\n'});
  // The bridge sends a noise byte before the "!": it is skipped.
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 3; }));
  EXPECT_STREQ(NetplayGetStatusString(), "Connected through the Quindral bridge");
  EXPECT_STREQ(NetplayGetPeerIp(), "");
  EXPECT_EQ(NetplayGetRole(), 2);
  // The bridge ends the match when the other side leaves.
  close(other);
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_FALSE(NetplayIsRelayed());
}

TEST_F(NetplaySession, BridgeThatClosesBeforePairingEndsTheMatch) {
  Listener l;
  ASSERT_TRUE(NetplayStartRelay(true, "127.0.0.1", l.port, "t"));
  EXPECT_TRUE(UpdateUntil([] { return std::string(NetplayGetStatusString()) == "Waiting for the other player..."; }));
  const int c = l.Accept();
  char line[32] = {};
  ASSERT_EQ(recv(c, line, sizeof(line) - 1, 0), 8);
  EXPECT_STREQ(line, "QDLB1 t\n");
  close(c);
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(NetplayGetStatusString(), "The match ended");
  EXPECT_STREQ(CoreGetToast(), "NETPLAY: A PARTIDA TERMINOU");
}

TEST_F(NetplaySession, UnreachableBridgeIsReported) {
  const int port = TestFreeLoopbackPort();
  ASSERT_TRUE(NetplayStartRelay(false, "127.0.0.1", port, "t"));
  EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }));
  EXPECT_STREQ(NetplayGetStatusString(), "Could not reach the bridge");
  EXPECT_FALSE(NetplayStartRelay(false, "no-such-host.invalid", port, "t"));
}

// Blobs over their kind's limit and a peer that sends only junk: each header
// is judged as it arrives (here behind a whole packet in the same read), the
// session ends with its toast and a log line, and nothing of the payload is
// waited for or kept.
TEST_F(NetplaySession, BlobsOverTheirLimitAndEndlessJunkEndTheSession) {
  const std::string kLost = "NETPLAY: CONEXAO PERDIDA";
  const std::string kDoesNotFit = "NETPLAY: O ESTADO DO OUTRO JOGO NAO SERVE NESTE CORE";
  struct Case {
    const char* what;
    bool as_host;  // this process hosts; the test is the client
    uint32_t kind;
    uint32_t length;  // 0: junk instead of a blob
    const char* toast;
    const char* log;
  } cases[] = {
      {"state", false, kBlobState, 1001, kDoesNotFit.c_str(), "blob of kind 2 larger"},
      {"mask", false, kBlobMask, 1001, kDoesNotFit.c_str(), "blob of kind 3 larger"},
      {"announcement", false, kBlobAnnounce, kNetMaxAnnounce + 1, kLost.c_str(), "blob of kind 1 larger"},
      {"unknown kind", false, 9, kNetMaxAnnounce + 1, kLost.c_str(), "blob of kind 9 larger"},
      {"desync report", true, kBlobDesyncReport, 1001, kLost.c_str(), "blob of kind 4 larger"},
      {"state sent to the host", true, kBlobState, 1001, kLost.c_str(), "blob of kind 2 larger"},
      {"junk", false, 0, 0, kLost.c_str(), "more than 1 MiB that is not a packet"},
  };
  for (const Case& c : cases) {
    std::remove("quindral.log");
    int peer = -1;
    Listener l;
    if (c.as_host) {
      const int port = TestFreeLoopbackPort();
      ASSERT_TRUE(NetplayStartHost(port));
      peer = TestConnectLoopback(port);
    } else {
      ASSERT_TRUE(NetplayStartClient("127.0.0.1", l.port));
      peer = UpdateUntil([] { return NetplayGetState() == 3; }) ? l.Accept() : -1;
    }
    ASSERT_GE(peer, 0) << c.what;
    ASSERT_TRUE(UpdateUntil([] { return NetplayGetState() == 3; })) << c.what;
    net_local_state_limit.store(1000);  // as this machine's core would report it
    std::vector<uint8_t> bytes = Packet(NetMakeHashPacket(7, 7));
    if (c.length) {
      const std::vector<uint8_t> head = Packet(NetMakeBlobHeader(c.kind, c.length, 2, 0));
      bytes.insert(bytes.end(), head.begin(), head.end());
    } else {
      bytes.assign(3u << 20, 'j');  // well past 1 MiB, and the session must end before the last of it
    }
    std::thread sender([&] { send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    EXPECT_TRUE(UpdateUntil([] { return NetplayGetState() == 0; }, 30)) << c.what;
    EXPECT_STREQ(CoreGetToast(), c.toast) << c.what;
    EXPECT_NE(TestReadFile("quindral.log").find(c.log), std::string::npos) << c.what << "\n"
                                                                           << TestReadFile("quindral.log");
    shutdown(peer, SHUT_RDWR);  // ends a send still blocked on the closed session
    sender.join();
    close(peer);
  }
}

// A peer that takes a long transfer slowly and sends nothing, for longer than
// the system's dead-peer limit (10 s), is alive: its system acknowledges what
// arrives, so the transfer goes through and the session stays.
TEST_F(NetplaySession, ASlowButLivingPeerIsNeverDropped) {
  Listener l;
  const int host = ConnectToTestHost(l);
  ASSERT_GE(host, 0);
  const std::vector<uint8_t> blob(64u << 20, 'p');
  std::atomic<bool> sent{false}, send_ok{false};
  std::thread sender([&] {
    send_ok.store(SendBlob(kBlobState, 2, blob.data(), blob.size()));
    sent.store(true);
  });
  size_t received = 0;
  std::vector<uint8_t> chunk(256u << 10);
  // Reads up to `most` bytes; true when the link closed or failed.
  auto drain = [&](size_t most) {
    for (size_t got = 0; got < most;) {
      const ssize_t n = recv(host, chunk.data(), std::min(chunk.size(), most - got), MSG_DONTWAIT);
      if (n <= 0) return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      received += (size_t)n;
      got += (size_t)n;
    }
    return false;
  };
  // 12 s of 64 KiB every 20 ms (at most 38 MiB), while the main loop's
  // frames go on.
  const auto slow_until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < slow_until) {
    closed = drain(64u << 10);
    NetplayUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(closed);
  EXPECT_EQ(NetplayGetState(), 3) << CoreGetToast();
  EXPECT_FALSE(sent.load()) << "the transfer was not slow enough to prove anything (" << received << " bytes)";
  // Then at full speed to the end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!closed && received < blob.size() + kNetPacketSize && std::chrono::steady_clock::now() < end) {
    closed = drain(SIZE_MAX);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender.join();
  EXPECT_EQ(received, blob.size() + kNetPacketSize);
  EXPECT_TRUE(send_ok.load());
  EXPECT_EQ(NetplayGetState(), 3) << CoreGetToast();
  close(host);
}

// The bridge's host name is looked up before the netplay lock is taken: while
// a resolver hangs, the menu (the getters, NetplayUpdate) and the core
// thread's lockstep frame go on.
TEST_F(NetplaySession, RelayNameLookupHoldsNoLock) {
  {
    std::lock_guard<std::mutex> lock(g_resolver_mutex);
    g_resolver_entered = g_resolver_released = false;
  }
  FakeRelayBridge bridge;
  ASSERT_NE(bridge.port(), 0);
  std::atomic<bool> started{false};
  std::thread joiner([&] { started.store(NetplayStartRelay(false, kSlowName, bridge.port(), "slow")); });
  {
    std::unique_lock<std::mutex> lock(g_resolver_mutex);
    ASSERT_TRUE(g_resolver_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_resolver_entered; }));
  }
  // The resolver is held: the others must still get through.
  std::atomic<bool> done{false};
  std::thread menu([&] {
    NetplayGetState();
    NetplayGetStatusString();
    NetplayUpdate();
    NetInput local = {}, a, b;
    NetplayLockstepFrame(local, a, b);
    done.store(true);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load()) << "the netplay lock was held during the name lookup";
  {
    std::lock_guard<std::mutex> lock(g_resolver_mutex);
    g_resolver_released = true;
  }
  g_resolver_cv.notify_all();
  joiner.join();
  menu.join();
  EXPECT_TRUE(started.load());
  EXPECT_TRUE(UpdateUntil([] { return std::string(NetplayGetStatusString()) == "Waiting for the other player..."; }));
}

TEST(NetplayFindRom, SearchPrefersTheAnnouncedSizeAndSkipsUnsafeNames) {
  ASSERT_EQ(TestRunCommand("mkdir -p r/a r/b && printf 12345 > r/a/g.bin && printf 123 > r/b/g.bin && ln -s ../b/g.bin r/a/l.bin",
                           nullptr),
            0);
  EXPECT_EQ(NetplayFindRom("r", "g.bin", 3), "r/b/g.bin");
  EXPECT_FALSE(NetplayFindRom("r", "g.bin", 0).empty());
  EXPECT_FALSE(NetplayFindRom("r", "g.bin", 9).empty()) << "a same-named file of another size is the fallback";
  EXPECT_EQ(NetplayFindRom("r", "l.bin", 3), "r/a/l.bin") << "a link to a regular file counts";
  for (const char* bad : {"", ".", "..", "a/g.bin"}) EXPECT_EQ(NetplayFindRom("r", bad, 0), "") << bad;
  EXPECT_EQ(NetplayFindRom("none", "g.bin", 0), "");
}

}  // namespace
