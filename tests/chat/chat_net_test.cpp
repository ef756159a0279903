// Posting, invitations and the typed input line: what reaches the room, the
// notes and toasts the player sees, the files the commands keep, and the
// datagrams and netplay connections that leave this process (inside the
// program's private network).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"
#include "support/net_namespace.h"
#include "support/test_support.h"
#include "tests/chat/chat_test_util.h"

namespace fs = std::filesystem;

namespace {

// Plays the part of the player: a test submits a line, posts or invites, then looks at the newest
// room text, the toast, the files under Config, the netplay state and the datagrams that arrive at
// probe_. The fixture resets the chat and runs DesktopChatInit, so rooms are already seeded and
// tests compare message counts instead of expecting zero. Messages from other players are built as
// datagrams and handed straight to DesktopChatHandleDatagram. Tests that need real sockets ask for
// the private network first and call Listen before they post.
class ChatNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChatTestReset();
    DesktopChatInit();
  }
  void TearDown() override { ChatTestReset(); }

  // Every datagram also goes to this socket, as the self-tests do.
  void Listen() {
    ASSERT_TRUE(probe_.Open());
    // Only datagrams sent after this call reach the probe, so Listen has to come before the post
    // under test.
    DesktopChatSetExtraPeer("127.0.0.1", probe_.port);
  }

  // Reads the room selected at the moment. An empty room gives an empty string, because back() on
  // an empty list is undefined.
  static std::string LastText() {
    const auto list = DesktopChatGetRoomMessages();
    return list.empty() ? "" : list.back().text;
  }

  ChatUdp probe_;
};

}  // namespace

TEST_F(ChatNetTest, EmptyOrControlOnlyPostsSendNothing) {
  // Taken as a baseline because the room is not empty after SetUp.
  const size_t before = DesktopChatGetRoomMessages().size();
  EXPECT_FALSE(DesktopChatPostMessage(nullptr));
  EXPECT_FALSE(DesktopChatPostMessage(""));
  // Once the control bytes are dropped and the spaces trimmed nothing remains, so this counts as
  // an empty post.
  EXPECT_FALSE(DesktopChatPostMessage("\t\r\n\x01  "));
  EXPECT_FALSE(DesktopChatSubmitInput(nullptr));
  EXPECT_FALSE(DesktopChatSubmitInput(""));
  EXPECT_EQ(DesktopChatGetRoomMessages().size(), before);
  EXPECT_FALSE(DesktopChatIsNetworkRunning()) << "nothing was posted, so the network stays off";
}

TEST_F(ChatNetTest, PostedMessageGoesIntoTheRoomAndOntoTheLan) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  Listen();
  DesktopChatSetNickname("Poster");
  DesktopChatSetRoom(2);
  // Only the \x01 is removed. The spaces on either side of it both stay, which is why the expected
  // text has two between the words, while the outer ones are trimmed.
  ASSERT_TRUE(DesktopChatSubmitInput("  ola \x01 sala  "));
  const auto list = DesktopChatGetRoomMessages();
  EXPECT_EQ(list.back().sender, "Poster");
  EXPECT_EQ(list.back().text, "ola  sala");
  // An ordinary post is not marked as own even though this player wrote it; the invitation test
  // below expects the mark on an invitation.
  EXPECT_FALSE(list.back().is_own);
  EXPECT_TRUE(DesktopChatIsNetworkRunning()) << "posting starts the chat network on 55437";

  // Starts at a value that is no room, so the check for 2 can only pass with what the datagram
  // carried.
  LiveChatRoom room = -1;
  LiveChatMessage m;
  ASSERT_TRUE(probe_.ReceiveMessage(room, m, 30000));
  EXPECT_EQ(room, 2);
  EXPECT_EQ(m.sender, "Poster");
  EXPECT_EQ(m.text, "ola  sala");
}

TEST_F(ChatNetTest, InputLineCommandsAnswerWithTheirNotes) {
  struct Case {
    const char* line;
    // True means the line was dealt with, not that the command succeeded: an unknown command also
    // returns true after posting the usage note.
    bool result;
    const char* note;  // the newest text of the room afterwards; null: unchanged
  };
  const char* usage =
      "Comando desconhecido ou sem o nome. Use /entrar, /sair, /nome Fulano, /ignorar Nome#ABC123 ou /denunciar "
      "Nome#ABC123.";
  // A bare /ignore gets the usage note, but /ignore followed only by spaces is accepted in
  // silence. /nome with only spaces returns false and adds nothing. Both spellings of the report
  // command give the same refusal, since no internet room is joined.
  const std::vector<Case> cases = {
      {"/foo", true, usage},
      {"/ignore", true, usage},
      {"/report", true, usage},
      {"/nome   ", false, nullptr},
      {"/ignore   ", true, nullptr},
      {"/denunciar Mau#123", true, "Denuncia so vale nas salas da internet. Digite /entrar."},
      {"/report Mau#123", true, "Denuncia so vale nas salas da internet. Digite /entrar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Counted again for each case, because earlier cases have added their notes to the same room.
    const size_t count = DesktopChatGetRoomMessages().size();
    EXPECT_EQ(DesktopChatSubmitInput(c.line), c.result);
    if (c.note) {
      EXPECT_EQ(LastText(), c.note);
    } else {
      EXPECT_EQ(DesktopChatGetRoomMessages().size(), count);
    }
  }
  // The language is a global that outlives this test, so it is put back to 0 at the end. The
  // checks in between are EXPECT and not ASSERT, so a failure still reaches that line.
  setting_language.store(1);
  EXPECT_TRUE(DesktopChatSubmitInput("/x"));
  EXPECT_EQ(LastText(),
            "Unknown command or missing name. Use /login, /logout, /name Someone, /ignore Name#ABC123 or "
            "/report Name#ABC123.");
  setting_language.store(0);
}

TEST_F(ChatNetTest, NameCommandRenamesRederivesTheTagAndKeepsTheFile) {
  // A tag that could not come from the name makes it visible that /nome derives a new one.
  DesktopChatSetQuindralTag("Fixed#1");
  ASSERT_TRUE(DesktopChatSubmitInput("/nome Zeca Pagodinho da Silva Jr"));
  EXPECT_STREQ(DesktopChatGetNickname(), "Zeca Pagodinho da Si");
  // The live name and the file have different limits. At 20 bytes the name ends in "Si"; at 24 the
  // cut falls just after the space behind "Silva", and trimming leaves 23 bytes. The tag is hashed
  // from the 20-byte name.
  EXPECT_EQ(TestReadFile("Config/chat_nick.txt"), "Zeca Pagodinho da Silva") << "24 bytes, trimmed";
  const std::string tag = DesktopChatGetQuindralTag();
  EXPECT_EQ(tag, "Zeca Pagodinho da Si#" + std::to_string(ChatFnv1a("Zeca Pagodinho da Si") % 9000u + 1000u));
  EXPECT_EQ(LastText(), "Agora voce e " + tag);
  ASSERT_TRUE(DesktopChatSubmitInput("/name Bia"));
  EXPECT_STREQ(DesktopChatGetNickname(), "Bia");
  EXPECT_EQ(TestReadFile("Config/chat_nick.txt"), "Bia");
}

TEST_F(ChatNetTest, IgnoringTwiceTogglesTheNameAndTheFile) {
  // Written after SetUp has already run DesktopChatInit, so Zz#9 can only survive the next save if
  // the command works from the file's current names.
  ASSERT_TRUE(TestWriteFile("Config/chat_ignored.txt", "Zz#9\n"));
  ASSERT_TRUE(DesktopChatSubmitInput("/ignore Chato#AB12"));
  EXPECT_EQ(LastText(), "Ignorando Chato#AB12");
  EXPECT_EQ(TestReadFile("Config/chat_ignored.txt"), "Chato#AB12\nZz#9\n") << "ascending byte order, old names kept";
  // /ignorar and /ignore are the same toggle: the second use of a name takes it off the list again
  // and leaves the other entries alone.
  ASSERT_TRUE(DesktopChatSubmitInput("/ignorar Chato#AB12"));
  EXPECT_EQ(LastText(), "Voltou a ver Chato#AB12");
  EXPECT_EQ(TestReadFile("Config/chat_ignored.txt"), "Zz#9\n");
}

TEST_F(ChatNetTest, LanRoomCodeLinesJoinAndBadOnesShowTheToast) {
  // An upper-case line of this form is tried as a room code. When the code is refused the call
  // returns false, a toast explains it and netplay stays at state 0.
  EXPECT_FALSE(DesktopChatSubmitInput("QDL-S4N24-78SKI"));
  EXPECT_STREQ(CoreGetToast(), "CODIGO DE SALA INVALIDO");
  EXPECT_EQ(NetplayGetState(), 0);
  // Lower case is an ordinary message on the input line.
  EXPECT_TRUE(DesktopChatSubmitInput("qdl-s4n24-78skh"));
  EXPECT_EQ(LastText(), "qdl-s4n24-78skh");
}

TEST_F(ChatNetTest, InviteHostsNetplayAndPostsTheOwnInvitation) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  Listen();
  DesktopChatSetNickname("Host");
  DesktopChatSetRoom(1);
  // The game title goes through the same clean-up as a message, so the tab and the outer spaces
  // are gone from every place checked below.
  ASSERT_TRUE(DesktopChatSendChallenge("  Super Game\t "));
  // Role 1 is the hosting side; the test that accepts an invitation expects role 2.
  EXPECT_EQ(NetplayGetRole(), 1);
  EXPECT_EQ(NetplayGetState(), 1);
  const auto list = DesktopChatGetRoomMessages();
  const LiveChatMessage& own = list.back();
  std::string ip = NetplayGetLocalIp();
  // The expected code is built from the same address the invitation carries, with loopback when no
  // local address is found, so the test does not depend on the machine's network.
  if (ip.empty()) ip = "127.0.0.1";
  const std::string code = DesktopChatGenerateRoomCode(ip, 55435);
  EXPECT_EQ(own.sender, "Host");
  EXPECT_TRUE(own.is_own);
  EXPECT_EQ(own.game_challenge, "Super Game");
  EXPECT_EQ(own.room_code, code);
  EXPECT_EQ(own.host_ip, ip);
  EXPECT_EQ(own.text, "Convite Netplay [" + code + "]: Super Game");
  EXPECT_STREQ(CoreGetToast(), "CONVITE NETPLAY ENVIADO NO CHAT!");
  EXPECT_EQ(TrayManagerGetStatus(), kTrayPlaying);
  EXPECT_EQ(TrayManagerGetGameTitle(), "Super Game");

  // The own presence now says it hosts, with the room code.
  bool hosting = false;
  // hosting starts false, so the check also fails if the own tag is missing from the peer list.
  for (const LobbyPresencePeer& p : DesktopChatGetActivePeers())
    if (p.tag == DesktopChatGetQuindralTag()) hosting = p.challenge && p.room_code == code;
  EXPECT_TRUE(hosting);

  LiveChatRoom room = -1;
  LiveChatMessage m;
  ASSERT_TRUE(probe_.ReceiveMessage(room, m, 30000));
  EXPECT_EQ(room, 1);
  EXPECT_EQ(m.game_challenge, "Super Game");

  // Only the own invitation is in the room: nothing to accept.
  CoreSetToast("", 0);
  EXPECT_FALSE(DesktopChatAcceptLastChallenge());
  EXPECT_STREQ(CoreGetToast(), "NENHUM CONVITE ATIVO NESTE CANAL");
}

TEST_F(ChatNetTest, InviteWithoutAGameNamesTheMatchAndRefusesABusyPort) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  // The default title is expected only with no game loaded, and a loaded game stays in the process
  // across tests.
  if (CoreGetGameName()[0] != '\0') GTEST_SKIP() << "an earlier test loaded a game in this process";
  const int busy = ChatListenTcp(55435);
  ASSERT_GE(busy, 0);
  // Listening on 127.0.0.1:55435 keeps the host's bind on every address out.
  const size_t before = DesktopChatGetRoomMessages().size();
  EXPECT_FALSE(DesktopChatSendChallenge(nullptr));
  EXPECT_EQ(LastText(), "Nao deu para abrir a partida: a porta 55435 esta em uso.");
  // Exactly one new message means only the refusal was posted and no invitation went into the
  // room.
  EXPECT_EQ(DesktopChatGetRoomMessages().size(), before + 1);
  // Frees the port, so the same call must now succeed. This also shows that the failed attempt
  // left nothing behind that blocks a new one.
  close(busy);
  ASSERT_TRUE(DesktopChatSendChallenge(nullptr));
  EXPECT_EQ(DesktopChatGetRoomMessages().back().game_challenge, "Partida Netplay");
}

TEST_F(ChatNetTest, InvitingOrAcceptingDuringAMatchOnlyPostsTheRefusal) {
  LiveChatMessage inv;
  inv.sender = "Other";
  inv.text = "Convite";
  inv.game_challenge = "Contra";
  // Puts a real invitation in the room, so the refusal to accept below comes from the running
  // match and not from having nothing to accept.
  ASSERT_TRUE(DesktopChatHandleDatagram(ChatForeignDatagram('m', DesktopChatFormatWireMessage(0, inv)), "10.1.2.3"));
  NetplaySetStateForTest(3, 2);
  EXPECT_FALSE(DesktopChatSendChallenge("X"));
  EXPECT_EQ(LastText(), "Voce ja esta em uma partida. Saia dela antes de convidar.");
  EXPECT_FALSE(DesktopChatAcceptLastChallenge());
  EXPECT_EQ(LastText(), "Voce ja esta em uma partida. Saia dela antes de entrar em outra.");
  // Netplay state belongs to the process, so the pretended match is ended before the next test.
  NetplaySetStateForTest(0, 0);
}

TEST_F(ChatNetTest, AcceptingTheNewestInvitationConnectsToItsSender) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const int listener = ChatListenTcp(7100);
  ASSERT_GE(listener, 0);
  // An older invitation to a port nobody listens on, then the newest one.
  for (const auto& [game, port] : std::vector<std::pair<std::string, int>>{{"Old", 7199}, {"Contra", 7100}}) {
    LiveChatMessage inv;
    inv.sender = "Hoster";
    inv.text = "Convite Netplay: " + game;
    inv.game_challenge = game;
    inv.host_port = port;
    ASSERT_TRUE(
        DesktopChatHandleDatagram(ChatForeignDatagram('m', DesktopChatFormatWireMessage(0, inv)), "127.0.0.1"));
  }
  // Makes the newest message one that is no invitation, so accepting has to look further back than
  // the last entry.
  ChatSystemNote("a note after the invitations");
  ASSERT_TRUE(DesktopChatAcceptLastChallenge());
  EXPECT_STREQ(CoreGetToast(), "CONECTANDO A PARTIDA NETPLAY...");
  EXPECT_EQ(TrayManagerGetGameTitle(), "Contra");
  EXPECT_EQ(LastText(),
            "Conectando. O jogo do outro jogador abre aqui sozinho se voce tiver o mesmo arquivo em roms/.");
  EXPECT_EQ(NetplayGetRole(), 2);
  // The role and the toast only show that joining began; a connection on the listener proves that
  // the address and port were the right ones.
  EXPECT_TRUE(ChatAcceptWithin(listener, 30000)) << "netplay client reached the inviter's address and port";
  close(listener);
}
