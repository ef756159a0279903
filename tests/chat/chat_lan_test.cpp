// The LAN road: room codes, the message and presence payloads, the receive
// checks (own instance, rate, repeats, flood bounds), presence expiry with the
// friends' status, joining by code, and the socket and LAN thread themselves.
// Everything that opens a socket runs in the program's private network.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/core_runner.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"
#include "support/net_namespace.h"
#include "support/test_support.h"
#include "tests/chat/chat_test_util.h"

namespace {

// The chat's state belongs to the process, so it is reset on both sides of each test: before,
// against what an earlier test left, and after, for whatever runs next.
class ChatLanTest : public ::testing::Test {
 protected:
  void SetUp() override { ChatTestReset(); }
  void TearDown() override { ChatTestReset(); }
};

// The room code of the spec's layout, written independently for any port
// (the program refuses to make one for port 0).
std::string EncodeRoomCode(uint32_t ip, uint32_t port) {
  const char* chars = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  // The address fills the upper 32 of 48 bits and the port the lower 16, so a port above 65535
  // would run into the address.
  const uint64_t v = ((uint64_t)ip << 16) | port;
  uint64_t check = 0;
  for (int i = 0; i < 24; ++i) check ^= (v >> (2 * i)) & 3;
  const uint64_t value = (v << 2) | check;
  std::string s = "QDL-";
  for (int i = 0; i < 10; ++i) {
    if (i == 5) s += '-';
    // Value and check make 50 bits, ten groups of five taken from the top. In the same example the
    // first group is 11000, 24, which gives "S", and the last is 01111, 15, which gives "H": the
    // ends of QDL-S4N24-78SKH.
    s += chars[(value >> (45 - 5 * i)) & 31];
  }
  return s;
}

}  // namespace

// ---- Room codes ------------------------------------------------------------------------

TEST_F(ChatLanTest, RoomCodeOfAKnownAddressAndItsSpellings) {
  EXPECT_EQ(DesktopChatGenerateRoomCode("192.168.1.20", 55435), "QDL-S4N24-78SKH");
  // Case, spaces and dashes do not matter, even inside the prefix, so a code can be typed as it
  // was read out.
  for (const char* spelling : {"QDL-S4N24-78SKH", "qdl-s4n24-78skh", "QDL S4N24 78SKH", "QDLS4N2478SKH", " q d l s4n24-78skh "}) {
    std::string ip;
    int port = 0;
    ASSERT_TRUE(DesktopChatResolveRoomCode(spelling, ip, port)) << spelling;
    EXPECT_EQ(ip, "192.168.1.20");
    EXPECT_EQ(port, 55435);
  }
  // One character short, one too many, each of the four characters outside the alphabet, a wrong
  // prefix, and nothing after the prefix. A refusal must leave the caller's address alone.
  for (const char* bad : {"QDL-S4N24-78SK", "QDL-S4N24-78SKHH", "QDL-S4N24-78SKI", "QDL-S4N24-78SKO", "QDL-S4N24-78SK0",
                          "QDL-S4N24-78SK1", "QDX-S4N24-78SKH", "", "QDL-"}) {
    std::string ip = "unchanged";
    int port = -1;
    EXPECT_FALSE(DesktopChatResolveRoomCode(bad, ip, port)) << bad;
    EXPECT_EQ(ip, "unchanged");
  }
  std::string ip;
  int port = 0;
  // 0x0A000001 is 10.0.0.1. The code is well formed and its check is right, so only the rule
  // against port 0 can refuse it; the same address with port 7000 resolves.
  const std::string zero_port = EncodeRoomCode(0x0A000001, 0);
  EXPECT_FALSE(DesktopChatResolveRoomCode(zero_port, ip, port)) << "port bits 0";
  ASSERT_TRUE(DesktopChatResolveRoomCode(EncodeRoomCode(0x0A000001, 7000), ip, port));
  EXPECT_EQ(ip, "10.0.0.1");
  EXPECT_EQ(port, 7000);

  // The maker accepts ports 1 to 65535 and dotted IPv4 addresses with four parts; for anything
  // else it returns an empty string instead of a code that could not be resolved.
  for (const auto& [addr, p] : std::vector<std::pair<std::string, int>>{
           {"192.168.1.20", 0}, {"192.168.1.20", 65536}, {"host.lan", 55435}, {"1.2.3", 55435}, {"", 1}})
    EXPECT_EQ(DesktopChatGenerateRoomCode(addr, p), "") << addr << ":" << p;
}

// Two check bits cannot catch every slip. In the layout above, 7 of the 31 other characters at a
// position leave the XOR of all pairs unchanged, so of 310 changed codes 240 are refused and 70
// pass.
TEST_F(ChatLanTest, MostSingleCharacterChangesFailTheCheck) {
  const std::string code = "QDL-S4N24-78SKH";
  const std::string chars = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  int changed = 0, rejected = 0;
  // Starts behind "QDL-", since a changed prefix is refused for a different reason.
  for (size_t pos = 4; pos < code.size(); ++pos) {
    if (code[pos] == '-') continue;
    for (const char c : chars) {
      if (c == code[pos]) continue;
      std::string other = code;
      other[pos] = c;
      std::string ip;
      int port = 0;
      ++changed;
      if (!DesktopChatResolveRoomCode(other, ip, port)) {
        ++rejected;
      } else {
        // A changed code that passes must at least name some other address or port, so that no two
        // codes stand for the same place.
        EXPECT_FALSE(ip == "192.168.1.20" && port == 55435) << other;
      }
    }
  }
  EXPECT_GT(rejected * 2, changed) << rejected << " of " << changed;
}

// ---- Payloads --------------------------------------------------------------------------

TEST_F(ChatLanTest, MessagePayloadRoundTripsAndBoundsEveryField) {
  LiveChatMessage m;
  // Six characters over the limit: the formatter cuts the sender to 24, as both the JSON text and
  // the parsed copy show.
  m.sender = std::string(30, 'n');
  m.text = "ola \"mundo\" \\ & <b>";
  m.game_challenge = "Contra";
  m.room_code = "QDL-S4N24-78SKH";
  m.host_ip = "192.168.1.20";
  m.host_port = 7000;
  m.timestamp = 1700000000;
  const std::string json = DesktopChatFormatWireMessage(2, m);
  EXPECT_EQ(json.rfind("{\"room\":2,\"sender\":\"nnnnnnnnnnnnnnnnnnnnnnnn\",\"text\":", 0), 0u) << json;
  // Starts at a value no room has, so a parser that never wrote it would be noticed.
  LiveChatRoom room = -1;
  LiveChatMessage back;
  ASSERT_TRUE(DesktopChatParseWireMessage(json, &room, back));
  EXPECT_EQ(room, 2);
  EXPECT_EQ(back.sender, std::string(24, 'n'));
  EXPECT_EQ(back.text, m.text);
  EXPECT_EQ(back.game_challenge, "Contra");
  EXPECT_EQ(back.room_code, m.room_code);
  EXPECT_EQ(back.host_ip, m.host_ip);
  EXPECT_EQ(back.host_port, 7000);
  EXPECT_EQ(back.timestamp, 1700000000);
  // Ownership is decided by the receiver and is no part of the payload.
  EXPECT_FALSE(back.is_own);
}

TEST_F(ChatLanTest, MessagePayloadNumbersAreRangeCheckedBeforeConversion) {
  struct Case {
    std::string json;
    bool ok;
    int room, port;
    int64_t ts;
  };
  const std::string st = "\"sender\":\"a\",\"text\":\"b\"";
  // Fractions are cut off, so 3.9 gives room 3. Values like 1e300 fall back to the defaults, as
  // converting them to an integer is undefined in C++. 4294967297 is 2^32 + 1 and keeps its low 32
  // bits, which gives room 1. Room 4 is past the last one and becomes 0, whereas a host_port of -5
  // passes through. A number written as a string counts as absent.
  const std::vector<Case> cases = {
      {"{" + st + "}", true, 0, 55435, 0},
      {"{\"room\":3.9," + st + ",\"host_port\":7000.8,\"timestamp_utc\":12.5}", true, 3, 7000, 12},
      {"{\"room\":1e300," + st + ",\"host_port\":1e300,\"timestamp_utc\":-1e300}", true, 0, 55435, 0},
      {"{\"room\":4294967297," + st + "}", true, 1, 55435, 0},
      {"{\"room\":-4294967295," + st + "}", true, 1, 55435, 0},
      {"{\"room\":4," + st + ",\"host_port\":-5}", true, 0, -5, 0},
      {"{\"room\":\"2\"," + st + ",\"host_port\":\"7000\"}", true, 0, 55435, 0},
      {"{\"sender\":\"a\"}", false, 0, 55435, 0},
      {"{\"sender\":\" \",\"text\":\"b\"}", false, 0, 55435, 0},
      {"[1,2]", false, 0, 55435, 0},
      {"{\"sender\":\"a\",", false, 0, 55435, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LiveChatRoom room = -1;
    LiveChatMessage m;
    EXPECT_EQ(DesktopChatParseWireMessage(c.json, &room, m), c.ok);
    // A refused payload promises nothing about the output, so its remaining columns are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(room, c.room);
    EXPECT_EQ(m.host_port, c.port);
    EXPECT_EQ(m.timestamp, c.ts);
  }
}

TEST_F(ChatLanTest, PresencePayloadKeepsItsDefaultsForBadFields) {
  struct Case {
    std::string json;
    bool ok;
    int port, status;
    bool challenge;
  };
  // Ports outside 1 to 65535 or of the wrong type become 55435, and a status too large to convert
  // becomes 1, but 7 is kept as sent. A challenge needs a real JSON true; the number 1 does not
  // count. Without a tag that has more than blanks the payload is refused.
  const std::vector<Case> cases = {
      {"{\"tag\":\"A#1\",\"port\":0}", true, 55435, 1, false},
      {"{\"tag\":\"A#1\",\"port\":70000}", true, 55435, 1, false},
      {"{\"tag\":\"A#1\",\"port\":\"7000\"}", true, 55435, 1, false},
      {"{\"tag\":\"A#1\",\"port\":7000.9,\"status\":2}", true, 7000, 2, false},
      {"{\"tag\":\"A#1\",\"status\":1e300,\"challenge\":1}", true, 55435, 1, false},
      {"{\"tag\":\"A#1\",\"status\":7,\"challenge\":true}", true, 55435, 7, true},
      {"{\"tag\":\"  \"}", false, 0, 0, false},
      {"{\"game\":\"x\"}", false, 0, 0, false},
      {"\"tag\"", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LobbyPresencePeer p;
    EXPECT_EQ(ChatParsePresencePayload(c.json, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.challenge, c.challenge);
  }
  LobbyPresencePeer own;
  own.tag = "Me#1";
  own.game = "Contra";
  own.room_code = "QDL-S4N24-78SKH";
  own.status = 2;
  own.challenge = true;
  // Compares the whole text, so key order and spacing are fixed too. The port was never set here
  // and shows the default of the record.
  EXPECT_EQ(ChatFormatPresencePayload(own),
            "{\"tag\":\"Me#1\",\"game\":\"Contra\",\"code\":\"QDL-S4N24-78SKH\",\"port\":55435,\"status\":2,"
            "\"challenge\":true}");
}

// ---- Receiving -------------------------------------------------------------------------

TEST_F(ChatLanTest, HeadIsCheckedAndTheOwnInstanceDropped) {
  const std::string payload = ChatMessageJson(0, "Ana", "oi");
  EXPECT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', payload), "10.0.0.5"));
  // NetFrame puts this process's own instance id in the head, whereas ChatForeignDatagram stands
  // for another sender. A broadcast can come back by any interface, so the id decides and not the
  // address.
  const std::string own = NetFrame('m', ChatMessageJson(0, "Ana", "de novo"));
  EXPECT_FALSE(DesktopChatHandleDatagram(own, "10.0.0.6")) << "own instance, even from another address";
  std::string no_space = ChatForeignDatagram('m', payload);
  // The head needs a space at index 14; the rest of the datagram stays valid, so nothing else can
  // be the cause of the refusal.
  no_space[14] = 'x';
  // A head that is cut short, another version, the missing space, an unknown kind, a message that
  // is not JSON, and a presence without a tag.
  for (const std::string& bad : {std::string("QDLC1 0000"), std::string("QDLC2") + ChatForeignDatagram('m', payload).substr(5),
                                 no_space, ChatForeignDatagram('x', payload), ChatForeignDatagram('m', "not json"),
                                 ChatForeignDatagram('p', "{}")})
    EXPECT_FALSE(DesktopChatHandleDatagram(bad, "10.0.0.5")) << bad;
  EXPECT_EQ(ChatCountInRoom(0, "Ana", "oi"), 1);
}

// What a sender claims about its address, code and time is replaced on arrival. The code is
// rebuilt from the source address and the port, and a claimed port of 0 becomes 55435.
TEST_F(ChatLanTest, ReceivedMessageTakesTheReceiversClockAndTheSourceAddress) {
  LiveChatMessage m;
  m.sender = "Bob";
  m.text = "Convite";
  m.game_challenge = "Contra";
  m.room_code = "QDL-FAKE-CODE";
  m.host_ip = "6.6.6.6";
  m.host_port = 0;
  m.timestamp = 5;
  // The clock read on both sides of the arrival, however long a loaded
  // machine takes in between.
  const int64_t before = ChatNow();
  ASSERT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', DesktopChatFormatWireMessage(3, m)), "10.0.0.7"));
  const int64_t after = ChatNow();
  // The message went to room 3, and the list read next is that of the current room.
  DesktopChatSetRoom(3);
  const auto list = DesktopChatGetRoomMessages();
  ASSERT_FALSE(list.empty());
  const LiveChatMessage& got = list.back();
  EXPECT_EQ(got.host_ip, "10.0.0.7");
  EXPECT_EQ(got.host_port, 55435);
  EXPECT_EQ(got.room_code, DesktopChatGenerateRoomCode("10.0.0.7", 55435));
  EXPECT_GE(got.timestamp, before);
  EXPECT_LE(got.timestamp, after);
  EXPECT_FALSE(got.is_own);
}

TEST_F(ChatLanTest, InvitationCarriesTheTagOfThePresenceFromTheSameAddress) {
  // The message itself carries no tag, so the presence has to come first: the receiver finds the
  // tag through the address they share.
  ASSERT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('p', "{\"tag\":\"Bob#77\"}"), "10.0.0.8"));
  LiveChatMessage m;
  m.sender = "Bob";
  m.text = "Convite";
  m.game_challenge = "Contra";
  ASSERT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', DesktopChatFormatWireMessage(0, m)), "10.0.0.8"));
  const auto list = DesktopChatGetRoomMessages();
  EXPECT_EQ(list.back().sender, "Bob");
  EXPECT_EQ(list.back().sender_tag, "Bob#77");
}

TEST_F(ChatLanTest, RepeatsWithinFiveSecondsAreAppendedOnce) {
  // With the clock stopped, the three arrivals fall into the same five seconds however slow the
  // machine is.
  DesktopChatFreezeClockForTest(true);
  const std::string d = ChatForeignDatagram('m', ChatMessageJson(1, "Cai", "duas placas"));
  EXPECT_TRUE(DesktopChatHandleDatagram(d, "10.77.0.1"));
  EXPECT_FALSE(DesktopChatHandleDatagram(d, "10.77.0.1"));
  EXPECT_FALSE(DesktopChatHandleDatagram(d, "192.168.5.5")) << "the same bytes through another interface";
  EXPECT_EQ(ChatCountInRoom(1, "Cai", "duas placas"), 1);
  // Moves the frozen clock one second past the window. Until then the repeat is known by its
  // bytes, whichever address it came from.
  DesktopChatSetClockOffsetForTest(6);
  EXPECT_TRUE(DesktopChatHandleDatagram(d, "10.77.0.1")) << "a repeat after 5 s is new";
  EXPECT_EQ(ChatCountInRoom(1, "Cai", "duas placas"), 2);
}

TEST_F(ChatLanTest, TwentyDatagramsPerAddressPerFiveSeconds) {
  DesktopChatFreezeClockForTest(true);
  // Each text is different, n0 to n19, so the repeat check stays out of the way and only the rate
  // limit can refuse the twenty-first.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', ChatMessageJson(0, "Flo", "n" + std::to_string(i))),
                                          "10.0.0.9"));
  EXPECT_FALSE(DesktopChatHandleDatagram(ChatForeignDatagram('m', ChatMessageJson(0, "Flo", "n20")), "10.0.0.9"));
  EXPECT_FALSE(DesktopChatHandleDatagram(ChatForeignDatagram('p', "{\"tag\":\"Flo#1\"}"), "10.0.0.9"))
      << "the limit counts every kind";
  EXPECT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', ChatMessageJson(0, "Other", "x")), "10.0.0.10"));
  // Exactly five seconds later the address may send again.
  DesktopChatSetClockOffsetForTest(5);
  EXPECT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', ChatMessageJson(0, "Flo", "n21")), "10.0.0.9"));
}

TEST_F(ChatLanTest, AFloodFromThreeHundredSendersStaysLimited) {
  // Round robin over 300 forged addresses: a table emptied wholesale, or one
  // that forgets the oldest sender first, would let every datagram through.
  DesktopChatFreezeClockForTest(true);  // all inside one 5-second window
  int accepted = 0;
  for (int round = 0; round < 30; ++round) {
    for (int s = 0; s < 300; ++s) {
      char ip[32];
      // Splitting the number at 250 keeps every octet in range and every address distinct: sender
      // 299 becomes 10.1.49.1.
      snprintf(ip, sizeof ip, "10.%d.%d.1", s / 250, s % 250);
      // The round is part of the tag, so no datagram is a repeat of another and each refusal comes
      // from the rate limit.
      const std::string tag = "F" + std::to_string(s) + "#" + std::to_string(round);
      if (DesktopChatHandleDatagram(ChatForeignDatagram('p', "{\"tag\":\"" + tag + "\"}"), ip)) ++accepted;
    }
  }
  // 9000 datagrams are sent and 6000 accepted: each of the 300 addresses gets its first 20 rounds
  // through and loses the last 10.
  EXPECT_EQ(accepted, 300 * 20);
  // The 6000 accepted presences all have different tags, so without a bound the list would hold
  // thousands of records.
  EXPECT_LE(DesktopChatGetActivePeers().size(), 512u) << "the presence list is bounded";
}

TEST_F(ChatLanTest, PresenceExpiresAfterFortyFiveSecondsAndFriendsFollowIt) {
  // The friend is stored by full tag, which is how the presence below finds the entry and gives it
  // a status, a game and a code.
  ASSERT_TRUE(DesktopChatAddFriend("Ana#1234", "Ana"));
  ASSERT_TRUE(DesktopChatHandleDatagram(
      ChatForeignDatagram('p', "{\"tag\":\"Ana#1234\",\"game\":\"Contra\",\"code\":\"QDL-X\",\"status\":2}"),
      "10.0.0.11"));
  auto peers = DesktopChatGetActivePeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].host_ip, "10.0.0.11");
  auto friends = DesktopChatGetFriends();
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends[0].status, 2);
  EXPECT_TRUE(friends[0].online);
  EXPECT_EQ(friends[0].game, "Contra");
  EXPECT_EQ(friends[0].room_code, "QDL-X");

  // The same tag from the same address refreshes the one record.
  ASSERT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('p', "{\"tag\":\"Ana#1234\",\"status\":1}"), "10.0.0.11"));
  EXPECT_EQ(DesktopChatGetActivePeers().size(), 1u);

  // One second past the limit, counted from the refresh. The clock is not frozen here, but time
  // that passes in the test only makes the record older.
  DesktopChatSetClockOffsetForTest(46);
  EXPECT_TRUE(DesktopChatGetActivePeers().empty());
  friends = DesktopChatGetFriends();
  EXPECT_EQ(friends[0].status, 0);
  EXPECT_FALSE(friends[0].online);
  EXPECT_EQ(friends[0].game, "") << "the last refresh had no game";
}

// ---- Joining by code ----------------------------------------------------------------------

TEST_F(ChatLanTest, JoinByCodeRefusesBadAddressesWithTheToast) {
  // Port 0, a host name, a port above 65535, letters after the port, and a code with a character
  // outside the alphabet.
  for (const char* bad : {"10.0.0.1:0", "host.lan", "10.0.0.1:70000", "10.0.0.1:12ab", "QDL-S4N24-78SKI"}) {
    // Empties the toast, so that each row has to raise the message itself and cannot pass on the
    // one before.
    CoreSetToast("", 0);
    EXPECT_FALSE(DesktopChatJoinByRoomCode(bad)) << bad;
    EXPECT_STREQ(CoreGetToast(), "CODIGO DE SALA INVALIDO") << bad;
  }
  EXPECT_FALSE(DesktopChatJoinByRoomCode(nullptr));
  EXPECT_FALSE(DesktopChatJoinByRoomCode(""));
  // None of the refused texts may have started a connection.
  EXPECT_EQ(NetplayGetState(), 0);
}

TEST_F(ChatLanTest, JoinByCodeConnectsNetplayToTheAddressAndPort) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* name;
    int port;  // 0: the default netplay port
    bool as_code;
  };
  for (const Case& c : {Case{"address alone", 0, false}, Case{"address and port", 7000, false},
                        Case{"room code", 7001, true}}) {
    SCOPED_TRACE(c.name);
    const int port = c.port ? c.port : 55435;
    // Listens before the join so that the connection finds someone there. Netplay's own handshake
    // is not needed: an accepted TCP connection already proves address and port.
    const int listener = ChatListenTcp(port);
    ASSERT_GE(listener, 0);
    std::string text = c.as_code ? DesktopChatGenerateRoomCode("127.0.0.1", port)
                                 : (c.port ? "127.0.0.1:" + std::to_string(port) : "127.0.0.1");
    EXPECT_TRUE(DesktopChatJoinByRoomCode(text.c_str()));
    EXPECT_STREQ(CoreGetToast(), "CONECTANDO A PARTIDA...");
    EXPECT_EQ(TrayManagerGetStatus(), kTrayPlaying);
    EXPECT_EQ(TrayManagerGetGameTitle(), "Netplay Match");
    EXPECT_TRUE(ChatAcceptWithin(listener, 30000)) << "netplay connected to " << text;
    NetplayDisconnect();
    close(listener);
    // The tray's status is shared by the whole process, so it is put back; otherwise the next row
    // would find "playing" already set.
    TrayManagerSetStatus(kTrayAvailable, nullptr);
  }
}

// ---- Socket and thread ------------------------------------------------------------------

TEST_F(ChatLanTest, TheLanThreadAnnouncesPresenceAndReceivesDatagrams) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  ChatUdp probe;
  ASSERT_TRUE(probe.Open());
  DesktopChatSetQuindralTag("Probe#4242");
  // Set before the start because presence goes out at once. The probe's loopback address is an
  // extra destination, so the test does not depend on broadcasts reaching it.
  DesktopChatSetExtraPeer("127.0.0.1", probe.port);
  const int chat_port = ChatFreeUdpPort();
  ASSERT_TRUE(DesktopChatStartNetwork(chat_port));
  // The other port is ignored although the call succeeds; the message sent to chat_port further
  // down shows that the first socket is still in use.
  EXPECT_TRUE(DesktopChatStartNetwork(chat_port + 1)) << "a second start keeps the first port";
  EXPECT_TRUE(DesktopChatIsNetworkRunning());

  std::string got;
  ASSERT_TRUE(probe.Receive(got, 30000)) << "presence is sent at once";
  LanDatagramHead head;
  ASSERT_TRUE(ChatParseDatagramHead(got, head));
  EXPECT_EQ(head.kind, 'p');
  EXPECT_EQ(head.instance, DesktopChatInstanceForTest());
  // Compares the fixed start of the head with a frame made here, so the bytes on the wire follow
  // the same format.
  EXPECT_EQ(got.substr(0, 15), NetFrame('p', "").substr(0, 15));
  LobbyPresencePeer own;
  ASSERT_TRUE(ChatParsePresencePayload(head.payload, own));
  EXPECT_EQ(own.tag, "Probe#4242");
  // A private network may have no interface besides loopback, and then there is nowhere to
  // broadcast to.
  if (!NetplayGetLocalInterfaces().empty()) EXPECT_GE(DesktopChatGetBroadcastCount(), 1);

  // A datagram to the chat's port reaches the room through the LAN thread.
  ASSERT_TRUE(probe.SendTo(chat_port, ChatForeignDatagram('m', ChatMessageJson(0, "Remote", "over udp"))));
  const auto seen_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  // The comparison binds tighter than the assignment, so seen holds whether the count is exactly
  // 1. The room is checked before the clock, so a message already there always counts.
  while (!(seen = ChatCountInRoom(0, "Remote", "over udp") == 1) && std::chrono::steady_clock::now() < seen_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(seen);

  // The thread looks at its stop flag every select period (0.2 s): the stop
  // joins it without waiting on anything else.
  const auto t0 = std::chrono::steady_clock::now();
  // Withdrawing the permission stops a running network as well as refusing later starts, until it
  // is given back.
  DesktopChatSetNetworkAllowed(false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "stop joins within a select period";
  EXPECT_LE(kChatLanWaitMs, 200) << "a stop may wait that long for the thread";
  EXPECT_FALSE(DesktopChatIsNetworkRunning());
  EXPECT_FALSE(DesktopChatStartNetwork(chat_port)) << "not allowed";
  DesktopChatSetNetworkAllowed(true);
  EXPECT_TRUE(DesktopChatStartNetwork(chat_port)) << "a later start opens a new socket";
  // The id must outlive a restart, since it is how this process knows its own datagrams.
  EXPECT_EQ(head.instance, DesktopChatInstanceForTest()) << "and keeps the instance id";
}

TEST_F(ChatLanTest, StartFailsWhenThePortCannotBeBound) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below finds out which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);  // no SO_REUSEADDR: nobody else may bind it
  socklen_t len = sizeof a;
  getsockname(fd, (sockaddr*)&a, &len);
  EXPECT_FALSE(DesktopChatStartNetwork(ntohs(a.sin_port)));
  // A start that failed at the bind must not leave the network marked as running.
  EXPECT_FALSE(DesktopChatIsNetworkRunning());
  close(fd);
}
