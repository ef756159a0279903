// Netplay sessions in this process against peers the test plays itself: a
// hostile host speaking the protocol (garbage, oversized blob headers, a
// state larger than this machine's core, a blob cut short by a half-closed
// link), a host that accepts only one client, a refused connection, and the
// relay bridge's handshake. The session must end cleanly with its error and
// the process keeps running.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "social/netplay.h"
#include "social/netplay_private.h"
#include "support/fake_relay_bridge.h"
#include "support/test_support.h"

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

// Runs NetplayUpdate until pred holds or 3 s pass.
template <class Pred>
bool UpdateUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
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
    net_local_state_limit.store(0);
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
  net_local_state_limit.store(1000);
  Listener l;
  const int host = ConnectToTestHost(l);
  ASSERT_GE(host, 0);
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
