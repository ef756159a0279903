// The internet chat client against the project's fake chat service
// (tests/support/fake_https.py): sign-in and its refusals, polling with
// messages and presence of another player, the queued jobs and the status
// texts of their refusals, matches through the fake relay bridge, joining by
// code, the stored session, the service address and the login configuration.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/json_mini.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"
#include "chat/chat_service_player.h"
#include "support/fake_https.h"
#include "support/fake_relay_bridge.h"
#include "support/net_namespace.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Calls NetplayUpdate before each check so netplay gets its turns on the test's own thread while
// that thread waits. It returns at the first success, so the long default limit costs time only
// when a test is about to fail.
bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    NetplayUpdate();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline: a loaded machine can sleep past the end although the
  // condition came true meanwhile. With ms at 0 the loop never runs and this is the single check.
  return pred();
}

// Compares the whole text, so a line the service has reworded counts as a different one;
// ConfirmedSendUpdatesOnlyTheOwnLine relies on that to tell "darn it" from "d**n it".
bool RoomHasText(const std::string& text) {
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages())
    if (m.text == text) return true;
  return false;
}

// Accepts only lines sent as "Quindral Live", so a player's line with the same words cannot
// satisfy a check for a note. rfind with position 0 tries only the start of the text, which lets
// callers give just the stable beginning of a longer note.
bool RoomHasNoteStarting(const std::string& prefix) {
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages())
    if (m.sender == "Quindral Live" && m.text.rfind(prefix, 0) == 0) return true;
  return false;
}

// The count covers the whole life of the server, whatever the answer was. Tests therefore take a
// count first and compare later counts with it.
int CountRequests(const FakeHttpsServer& s, const std::string& path) {
  int n = 0;
  for (const FakeHttpsRequest& r : s.Requests()) n += r.path == path;
  return n;
}

// Gtest builds a new fixture for each test, so each has its own service and bridge. The chat and
// netplay behind the free functions are shared by the whole process, which is why they are reset
// or disconnected around each test.
class ChatInternet : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    DesktopChatResetForTest();
    NetplayInit();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
    // service. TearDown still runs.
    ASSERT_TRUE(server.ok());
    FakeHttpsServer::ChatServiceConfig cfg;
    // The service has to know the bridge's port because its match answers carry a relay_port, and
    // both netplay and the tests connect to the port named there.
    cfg.relay_port = bridge.port();
    cfg.banned = {"banned-token"};
    cfg.refused = {"refused-token"};
    server.EnableChatService(cfg);
    server.PointRemoteServicesHere();
    // An explicit override of the chat's address, set after the reset.
    // LoginConfigAndServiceAddress takes it away again with nullptr to reach the default address.
    DesktopChatInternetSetServer(server.Url("").c_str());
    DesktopChatSetNickname("Ana");
  }
  // Fixture members are destroyed after TearDown, so the service and the bridge still exist while
  // the chat is reset and netplay disconnects.
  void TearDown() override {
    DesktopChatResetForTest();
    NetplayDisconnect();
  }
  // Signs this process in and waits for the first good poll.
  void SignIn(const char* token = "token-ana") {
    // A failed ASSERT in this helper returns from the helper only; the test that called it carries
    // on with its next line.
    ASSERT_TRUE(DesktopChatInternetLoginWithIdToken(token));
    ASSERT_TRUE(WaitFor([] { return DesktopChatInternetIsOnline(); }));
  }
  FakeRelayBridge bridge;
  FakeHttpsServer server;
};

}  // namespace

TEST_F(ChatInternet, SignInKeepsTheSessionAndPollsWithIt) {
  EXPECT_EQ(DesktopChatInternetStatus(), "Internet: clique para entrar");
  SignIn();
  const std::string tag = DesktopChatInternetGetTag();
  // Only the part before the number is compared, because the service picks what follows the "#".
  EXPECT_EQ(tag.rfind("Ana#", 0), 0u) << tag;
  EXPECT_EQ(DesktopChatInternetStatus(), "Internet: " + tag);
  EXPECT_TRUE(RoomHasNoteStarting("Voce esta nas salas da internet como " + tag + "."));
  const std::string session = TestReadFile("Config/chat_session.bin");
  EXPECT_FALSE(session.empty());
  // The mask keeps all nine permission bits, so equality also rejects extra ones: mode 0600
  // passes, while 0644 fails on the read bits of group and others. The file's content is the
  // bearer session checked below, so whoever reads it could use the account.
  EXPECT_EQ(fs::status(fs::path("Config/chat_session.bin")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<FakeHttpsRequest> reqs = server.Requests();
  // Fatal, because reqs[0] is indexed right after. Two is the least a sign-in and one poll can
  // leave.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/login");
  EXPECT_EQ(reqs[0].body, R"({"id_token":"token-ana","nick":"Ana"})");
  EXPECT_EQ(reqs[0].Header("Authorization"), "") << "the sign-in carries no old session";
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // How many polls were recorded depends on timing, so the loop checks every one it finds, and
  // this flag keeps it from passing with none.
  bool polled = false;
  for (const FakeHttpsRequest& r : reqs)
    if (r.path == "/v1/poll") {
      polled = true;
      EXPECT_EQ(r.Header("Authorization"), "Bearer " + session);
      // The room is empty, so "since" is expected to stay 0 in each poll recorded so far.
      EXPECT_EQ(r.body, R"({"room":0,"since":0,"status":1,"game":""})");
    }
  EXPECT_TRUE(polled);
}

TEST_F(ChatInternet, RefusedSignInsLeaveNothingAndSayWhy) {
  // The two rows decided by the token stand first, since a route set by a later row answers in
  // place of the service's own decision. The last two rows show that a 200 with a tag but no
  // session is still a refusal, and that an error page which is not JSON counts as no answer.
  struct Case {
    int status;  // 0: the token decides
    const char* body;
    const char* token;
    const char* note;
  } cases[] = {
      {0, "", "banned-token", "Esta conta foi banida das salas da internet."},
      {0, "", "refused-token", "O servidor recusou o login."},
      {429, "{}", "t", "Muitas tentativas. Espere um minuto e tente de novo."},
      {503, "{}", "t", "O servidor nao conseguiu confirmar o login agora. Tente de novo em instantes."},
      {200, R"({"tag":"x"})", "t", "O servidor recusou o login."},
      {502, "<html>bad gateway</html>", "t", "O servidor do chat nao respondeu. O chat segue na sua rede."},
  };
  for (const Case& c : cases) {
    if (c.status) server.Route("POST", "/v1/login", c.status, c.body);
    EXPECT_FALSE(DesktopChatInternetLoginWithIdToken(c.token)) << c.note;
    EXPECT_TRUE(RoomHasNoteStarting(c.note)) << c.note;
    // State 0 with no thread running is also what the next row needs to begin a sign-in of its
    // own.
    EXPECT_EQ(g_inet_state.load(), 0);
    EXPECT_FALSE(InternetThreadRunning());
    EXPECT_EQ(DesktopChatInternetGetTag(), "");
    EXPECT_FALSE(fs::exists("Config/chat_session.bin"));
  }
}

TEST_F(ChatInternet, MessagesAndPresenceOfAnotherPlayerArrive) {
  ChatServicePlayer bia{server};
  bia.SignIn("token-bia", "Bia");
  ChatServicePlayer pest{server};
  pest.SignIn("token-pest", "Pest");
  // The ignore list holds full tags, and this one is known only once the service has answered the
  // sign-in above.
  TestWriteFile("Config/chat_ignored.txt", pest.tag + "\n");
  SignIn();
  bia.BeSeen();
  pest.BeSeen();
  bia.Say("ola ana");
  pest.Say("spam");
  EXPECT_TRUE(WaitFor([] { return RoomHasText("ola ana"); }));
  EXPECT_TRUE(WaitFor([&] {
    // An empty host_ip marks a peer known through the internet; LAN peers carry the source address
    // of their datagram. The game and status are not set in this test and have to match what
    // ChatServicePlayer reports.
    for (const LobbyPresencePeer& p : DesktopChatGetActivePeers())
      if (p.tag == bia.tag) return p.host_ip.empty() && p.game == "pad.nes" && p.status == 2;
    return false;
  }));
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
    EXPECT_NE(m.sender, pest.tag) << "an ignored tag never shows";
    if (m.text == "ola ana") {
      EXPECT_EQ(m.sender, bia.tag);
      EXPECT_FALSE(m.is_own);
      // No address travels with an internet line, unlike a LAN message, which gets its sender's.
      EXPECT_TRUE(m.host_ip.empty());
    }
  }
  for (const LobbyPresencePeer& p : DesktopChatGetActivePeers()) {
    EXPECT_NE(p.tag, pest.tag);
    EXPECT_NE(p.tag, DesktopChatInternetGetTag()) << "the own tag registers no peer";
  }
}

// The first poll brings the room's history, own lines included and marked as own. Later polls
// leave own lines out, since a line typed here is already on screen.
TEST_F(ChatInternet, OwnLinesComeOnlyWithTheRoomsHistory) {
  ChatServicePlayer me_elsewhere{server};
  me_elsewhere.SignIn("token-ana", "Ana");  // the same account on another machine
  // Said before this process signs in, so it belongs to the history that the first poll fetches.
  me_elsewhere.Say("from my other machine");
  SignIn();
  EXPECT_TRUE(WaitFor([] { return RoomHasText("from my other machine"); }));
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages())
    if (m.text == "from my other machine") EXPECT_TRUE(m.is_own);
  me_elsewhere.Say("later line");
  const int polls = CountRequests(server, "/v1/poll");
  // The first poll to arrive after the count can carry the later line, and the arrival of a second
  // one shows that the first exchange has ended. Waiting for one alone could check the room before
  // its answer was handled.
  EXPECT_TRUE(WaitFor([&] { return CountRequests(server, "/v1/poll") >= polls + 2; }, 30000));
  EXPECT_FALSE(RoomHasText("later line")) << "own lines after the first poll were shown when typed";
}

TEST_F(ChatInternet, ConfirmedSendUpdatesOnlyTheOwnLine) {
  SignIn();
  {
    // The internet thread is already running and works on the same rooms, so the line goes in
    // under the chat's mutex.
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    LiveChatMessage other;
    other.sender = "Caio";
    other.text = "darn it";
    other.host_ip = "10.77.0.2";
    other.timestamp = ChatNow();
    // Appended before the own line, so an update that took the first line with a matching text
    // would change this one and fail the checks below.
    AppendRoomMessageLocked(0, other);
  }
  ASSERT_TRUE(DesktopChatPostMessage("darn it"));
  EXPECT_TRUE(WaitFor([] { return RoomHasText("d**n it"); }));
  int originals = 0;
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
    if (m.text == "darn it") {
      ++originals;
      EXPECT_EQ(m.sender, "Caio");
    }
    if (m.text == "d**n it") EXPECT_EQ(m.sender, "Ana");
  }
  // Exactly one original may remain, Caio's. Two would mean that the own line was never replaced,
  // none that Caio's was changed too.
  EXPECT_EQ(originals, 1);
}

TEST_F(ChatInternet, RefusedJobsSayWhy) {
  SignIn();
  struct Case {
    int status;
    const char* note;
  } cases[] = {
      {429, "Devagar: muitas mensagens em pouco tempo. A ultima nao foi enviada."},
      {503, "As salas da internet estao pausadas agora."},
      {422, "A moderacao barrou sua ultima mensagem: ela nao foi enviada."},
  };
  for (const Case& c : cases) {
    // Set before the post, because the internet thread may send the line as soon as it is queued.
    // The status becomes part of the text, so each row posts a different line.
    server.Route("POST", "/v1/send", c.status, "{}");
    ASSERT_TRUE(DesktopChatPostMessage((std::string("line ") + std::to_string(c.status)).c_str()));
    EXPECT_TRUE(WaitFor([&] { return RoomHasNoteStarting(c.note); })) << c.status;
  }
  server.Route("POST", "/v1/match", 503, "{}");
  // The same 503 gets another note here than it got for a message: the text depends on the kind of
  // job as well as on the status.
  ASSERT_TRUE(DesktopChatSendChallenge("Some Game"));
  EXPECT_TRUE(WaitFor([] { return RoomHasNoteStarting("Partidas pela internet estao pausadas agora."); }));
  EXPECT_TRUE(DesktopChatInternetIsOnline()) << "a refused job does not sign out";
}

TEST_F(ChatInternet, SessionRefusedByAJobOrAPollSignsOutAndForgetsIt) {
  for (const char* path : {"/v1/send", "/v1/poll"}) {
    SignIn();
    ASSERT_TRUE(fs::exists("Config/chat_session.bin"));
    server.Route("POST", path, 401, "{}");
    // A poll goes out by itself, but a send needs a line to carry.
    if (std::string(path) == "/v1/send") DesktopChatPostMessage("hello");
    // Waits for both, since the state and the end of the thread are separate facts and the checks
    // below need the sign-out finished.
    EXPECT_TRUE(WaitFor([] { return g_inet_state.load() == 0 && !InternetThreadRunning(); })) << path;
    EXPECT_TRUE(RoomHasNoteStarting("Sua sessao acabou. Digite /entrar para voltar.")) << path;
    EXPECT_FALSE(fs::exists("Config/chat_session.bin")) << path;
    EXPECT_EQ(DesktopChatInternetGetTag(), "");
    // Peers known only through the internet, those without an address, must go with the session;
    // LAN peers could stay.
    for (const LobbyPresencePeer& p : DesktopChatGetActivePeers()) EXPECT_FALSE(p.host_ip.empty());
    // Takes the 401 away so that it cannot end the next round's session as well. The address is
    // set again after the reset, in the same order as in SetUp.
    server.Route("POST", path, 404, "{}");
    DesktopChatResetForTest();
    DesktopChatInternetSetServer(server.Url("").c_str());
  }
}

TEST_F(ChatInternet, LogoutSignsOutEvenWithoutAnAnswer) {
  SignIn();
  // Neither the status nor the body is usable, so the sign-out has to be completed on this side
  // alone.
  server.Route("POST", "/v1/logout", 500, "not json");
  DesktopChatInternetLogout();
  EXPECT_TRUE(WaitFor([] { return g_inet_state.load() == 0 && !InternetThreadRunning(); }));
  EXPECT_TRUE(RoomHasNoteStarting("Voce saiu da internet. O chat segue na sua rede."));
  EXPECT_FALSE(fs::exists("Config/chat_session.bin"));
  const int sends = CountRequests(server, "/v1/send");
  // Tries both ways in, the queue directly and a posted line. The short sleep gives a request
  // queued by mistake time to reach the server before the counts are compared.
  InternetEnqueue(kInternetJobSend, 0, "after logout");
  DesktopChatPostMessage("after logout");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(CountRequests(server, "/v1/send"), sends) << "nothing is queued without a session";
}

TEST_F(ChatInternet, MatchCodeHostsThroughTheBridgeAndTheOtherPlayerJoins) {
  SignIn();
  // A null game is accepted: a match can be offered without naming one.
  ASSERT_TRUE(DesktopChatSendChallenge(nullptr));
  EXPECT_TRUE(RoomHasNoteStarting("Criando a partida..."));
  // The code arrives with the answer to a queued job on the internet thread, so it has to be
  // waited for, while the "Criando" note is already there when the call returns.
  ASSERT_TRUE(WaitFor([] { return !DesktopChatInternetMatchCode().empty(); }));
  const std::string code = DesktopChatInternetMatchCode();
  EXPECT_EQ(code.rfind("QDI-", 0), 0u);
  EXPECT_TRUE(RoomHasNoteStarting("Seu codigo de partida: " + code + ". Passe so para quem voce confia"));
  // Role 1 is the hosting side; the player who joins gets role 2, as the next test checks.
  EXPECT_EQ(NetplayGetRole(), 1);
  // The other player joins with the code and registers the ticket at the bridge.
  ChatServicePlayer bia{server};
  bia.SignIn("token-bia", "Bia");
  int status = 0;
  const JsonValue join = bia.Call("/v1/match/join", InternetBodyJoin(code), &status);
  ASSERT_EQ(status, 200);
  const int fd = TestConnectLoopback((int)InternetJsonInt(join, "relay_port"));
  ASSERT_GE(fd, 0);
  const std::string line = "QDLB1 " + InternetJsonString(join, "ticket") + "\n";
  // The test plays the other netplay client by hand, and the bridge is given the ticket as one
  // line ended by a newline. MSG_NOSIGNAL turns a closed connection into a failed assertion
  // instead of a SIGPIPE that would end the whole test program.
  ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
  // State 3 means connected and 0 idle. WaitFor's NetplayUpdate calls are what give netplay its
  // turns here.
  EXPECT_TRUE(WaitFor([] { return NetplayGetState() == 3; }));
  EXPECT_TRUE(NetplayIsRelayed());
  EXPECT_STREQ(NetplayGetPeerIp(), "") << "the peer's address stays hidden";
  NetplayDisconnect();
  close(fd);
}

TEST_F(ChatInternet, JoiningByCodeRunsOffTheMainThreadAndConnects) {
  ChatServicePlayer bia{server};
  bia.SignIn("token-bia", "Bia");
  // Here the other player hosts, through the service alone; her ticket is used later for her side
  // of the bridge.
  const JsonValue match = bia.Call("/v1/match", "{}");
  const std::string code = InternetJsonString(match, "code");
  ASSERT_FALSE(code.empty());
  SignIn();
  std::string lower = code;
  // Only the prefix is lowered, so "QDI-" becomes "qdi-" and the rest of the code stays as issued.
  // The line must still be taken for a code and not posted as chat.
  lower[0] = 'q', lower[1] = 'd', lower[2] = 'i';
  // A silent service must not hold the caller: it keeps the answer past the
  // exchange's own limit (6 s), so the line comes back with its join still
  // waiting, whatever a loaded machine's clock says; the limit then ends it.
  server.Route("POST", "/v1/match/join", 200,
               "{\"ticket\":\"" + InternetJsonString(match, "ticket") + "\",\"relay_port\":" +
                   std::to_string(bridge.port()) + "}");
  server.RouteDelay("POST", "/v1/match/join", 60000);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(DesktopChatSubmitInput(lower.c_str()));
  // Half of the 60 s the service stays silent, so a caller held until the answer would fail this
  // even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // The join state is 1 while the answer is awaited, 2 once the join succeeded and 3 after it
  // failed.
  EXPECT_EQ(InternetJoinState(), 1) << "the line waited for the join's answer";
  ASSERT_TRUE(WaitFor([] { return InternetJoinState() == 3; }));
  EXPECT_TRUE(RoomHasNoteStarting("Nao deu para entrar na partida agora."));
  // Answered at once, the same line joins.
  server.RouteDelay("POST", "/v1/match/join", 0);
  // The earlier failure must leave nothing behind that blocks a second try with the same code.
  ASSERT_TRUE(DesktopChatSubmitInput(lower.c_str()));
  ASSERT_TRUE(WaitFor([] { return InternetJoinState() == 2; }));
  EXPECT_TRUE(RoomHasNoteStarting("Entrando. Seu IP nao e revelado"));
  // The hosting player's end, opened with the ticket from her own match answer, so the bridge has
  // both sides to connect.
  const int fd = TestConnectLoopback(bridge.port());
  const std::string line = "QDLB1 " + InternetJsonString(match, "ticket") + "\n";
  ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
  EXPECT_TRUE(WaitFor([] { return NetplayGetState() == 3; }));
  EXPECT_EQ(NetplayGetRole(), 2);
  NetplayDisconnect();
  close(fd);
}

TEST_F(ChatInternet, JoiningByCodeExplainsRefusals) {
  // Sent before any sign-in: the code is recognised, but the service can only be asked with a
  // session.
  DesktopChatSubmitInput("QDI-NOTSIGNEDIN");
  EXPECT_TRUE(RoomHasNoteStarting("Para entrar com esse codigo, entre na internet primeiro: /entrar."));
  SignIn();
  struct Case {
    int status;
    const char* note;
  } cases[] = {
      {404, "Esse codigo nao existe mais: cada um vale uma vez e dura 10 minutos."},
      {400, "Esse codigo e da sua propria partida."},
      {429, "Muitas tentativas. Espere um minuto."},
      {500, "Nao deu para entrar na partida agora."},
      {200, "Nao deu para entrar na partida agora."},  // no ticket
  };
  for (const Case& c : cases) {
    server.Route("POST", "/v1/match/join", c.status, "{}");
    ASSERT_TRUE(DesktopChatSubmitInput("QDI-ABCDEF"));
    EXPECT_TRUE(WaitFor([] { return InternetJoinState() == 3; })) << c.status;
    EXPECT_TRUE(RoomHasNoteStarting(c.note)) << c.status;
    // The last two rows expect the same note, so the room is emptied to make each row show its
    // own.
    DesktopChatClearRoomMessages();
  }
}

TEST_F(ChatInternet, MatchAnswerWithoutARelayPortStoresNoCode) {
  SignIn();
  // A 200 with a code and a ticket but port 0 names no bridge to connect to. It has to count as a
  // failed match, or the player would pass on a code nobody can join.
  server.Route("POST", "/v1/match", 200, R"({"code":"QDI-XYZ","ticket":"t","relay_port":0})");
  ASSERT_TRUE(DesktopChatSendChallenge("Game"));
  EXPECT_TRUE(WaitFor([] { return RoomHasNoteStarting("Nao deu para criar a partida agora."); }));
  EXPECT_EQ(DesktopChatInternetMatchCode(), "");
  EXPECT_EQ(NetplayGetState(), 0);
}

TEST_F(ChatInternet, NicknameAndReportJobs) {
  ChatServicePlayer bia{server};
  bia.SignIn("token-bia", "Bia");
  // A report needs messages of that player in the room; "Nobody#1" below has none and gets the
  // other answer.
  bia.Say("hi");
  SignIn();
  const std::string old_session = TestReadFile("Config/chat_session.bin");
  EXPECT_TRUE(DesktopChatSubmitInput(("/denunciar " + bia.tag).c_str()));
  EXPECT_TRUE(WaitFor([] { return RoomHasNoteStarting("Denuncia enviada. Obrigado."); }));
  EXPECT_TRUE(DesktopChatSubmitInput("/report Nobody#1"));
  EXPECT_TRUE(WaitFor([] { return RoomHasNoteStarting("Nao achei mensagens desse jogador nesta sala."); }));
  EXPECT_TRUE(DesktopChatSubmitInput("/nome Bela"));
  EXPECT_TRUE(WaitFor([] { return DesktopChatInternetGetTag().rfind("Bela#", 0) == 0; }));
  // Waited for apart from the tag, since the new tag may be visible before the file has been
  // rewritten. A change of nickname brings a new session along with the new tag.
  EXPECT_TRUE(WaitFor([&] { return TestReadFile("Config/chat_session.bin") != old_session; }));
  // One more poll after the change is the proof: had it carried a refused session, the answer
  // would have signed the client out.
  const int polls = CountRequests(server, "/v1/poll");
  EXPECT_TRUE(WaitFor([&] { return CountRequests(server, "/v1/poll") > polls; }, 30000));
  EXPECT_TRUE(DesktopChatInternetIsOnline()) << "the new session is the one sent";
}

TEST_F(ChatInternet, StoppedNetworkKeepsTheSessionAndResumesWithoutSigningIn) {
  SignIn();
  // Unlike a logout, stopping the network ends the thread but leaves the session file in place.
  DesktopChatStopNetwork();
  EXPECT_EQ(g_inet_state.load(), 0);
  EXPECT_FALSE(InternetThreadRunning());
  EXPECT_TRUE(fs::exists("Config/chat_session.bin"));
  const int logins = CountRequests(server, "/v1/login");
  // A new process would find the session on disk only.
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // Leaves the file as the only source of the session, so the restart below has to read it from
    // there.
    g_inet_session.clear();
  }
  ASSERT_TRUE(DesktopChatStartNetwork(47300));
  EXPECT_TRUE(WaitFor([] { return DesktopChatInternetIsOnline(); }));
  // An unchanged count shows that coming back online needed only the stored session.
  EXPECT_EQ(CountRequests(server, "/v1/login"), logins);
}

TEST_F(ChatInternet, StatusClickAndCommandsInEachState) {
  // The sign-in started by the click asks for the login configuration first, so refusing that ends
  // it before any account is involved.
  server.Route("POST", "/v1/login-config", 503, "{}");
  EXPECT_TRUE(DesktopChatInternetStatusClicked()) << "state 0 starts the sign-in";
  EXPECT_TRUE(WaitFor([] { return RoomHasNoteStarting("O servidor do chat nao respondeu."); }));
  EXPECT_EQ(g_inet_state.load(), 0);
  SignIn();
  // While online a click only explains how to leave; it neither starts a sign-in nor signs out.
  EXPECT_FALSE(DesktopChatInternetStatusClicked());
  EXPECT_TRUE(RoomHasNoteStarting("Voce esta nas salas da internet. Digite /sair para sair."));
  EXPECT_FALSE(DesktopChatInternetLogin()) << "no second sign-in while the thread runs";
}

TEST_F(ChatInternet, ServiceDownFailsQueuedJobsFastAndShowsRetrying) {
  SignIn();
  server.Route("POST", "/v1/send", 200, "{}");
  // Both delays lie past the 6 s limit of an exchange, so each send or poll that is tried ends in
  // a time-out and never sees the 200.
  server.RouteDelay("POST", "/v1/send", 9000);
  server.Route("POST", "/v1/poll", 200, "{}");
  server.RouteDelay("POST", "/v1/poll", 9000);
  auto calls_to = [&](const std::string& path) { return CountRequests(server, path); };
  const int sends_before = calls_to("/v1/send");
  for (int i = 0; i < 4; ++i) DesktopChatPostMessage(("down " + std::to_string(i)).c_str());
  auto failures = [] {
    int n = 0;
    for (const LiveChatMessage& m : DesktopChatGetRoomMessages())
      n += m.text.rfind("Sem resposta do servidor", 0) == 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return failures() >= 4; }, 60000)) << failures();
  // The first exchange to time out (a poll's or the first line's) marked
  // the service down: the lines queued behind it failed without one (four
  // time-outs would hold the last line for four times as long).
  EXPECT_LE(calls_to("/v1/send") - sends_before, 1);
  // State 4 means that the service is not answering and the client keeps trying; the session is
  // not given up as it is after a 401.
  EXPECT_EQ(g_inet_state.load(), 4);
  EXPECT_EQ(DesktopChatInternetStatus(), "Internet: servidor fora do ar, tentando");

  // Stopping does not wait for the exchange in flight to time out: with the
  // limit made long, a poll that started under it is in flight at the stop.
  g_inet_call_limit_s = 120;
  // Longer than the raised limit of 120 s, so neither an answer nor the time-out can explain a
  // stop that finishes within 60 s.
  server.RouteDelay("POST", "/v1/poll", 300000);
  const int polls = calls_to("/v1/poll");
  // The second poll to arrive from now on started after the first ended,
  // so under the long limit.
  ASSERT_TRUE(WaitFor([&] { return calls_to("/v1/poll") >= polls + 2; }, 60000));
  const auto stop = std::chrono::steady_clock::now();
  DesktopChatStopNetwork();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(60)) << "the stop waited for the exchange";
  EXPECT_EQ(kInternetCallLimitSeconds, 6) << "the limit a stop would otherwise wait for";
}

TEST_F(ChatInternet, LoginConfigAndServiceAddress) {
  // Filled beforehand, so the checks can tell a value that was overwritten from one left alone.
  std::string id = "old", secret = "old";
  EXPECT_TRUE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ(id, "chat-client.apps.example");
  EXPECT_EQ(secret, "chat-secret");
  server.Route("POST", "/v1/login-config", 200, R"({"client_id":"","client_secret":"s2"})");
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ(id, "");
  EXPECT_EQ(secret, "s2") << "a 200 answer overwrites both even without a client id";
  id = secret = "kept";
  server.Route("POST", "/v1/login-config", 500, "{}");
  // Any status other than this 200 path is tested with known values here: after a 500 both strings
  // are to be left as they were.
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ(id, "kept");

  // Without an override the default address follows the remote-service
  // setting (this fake site), unless the file names another allowed one.
  DesktopChatInternetSetServer(nullptr);
  // Whether the fake site's count grows tells which address was used. The 500 route is still set,
  // so each fetch returns false wherever it went.
  const int before = (int)server.Requests().size();
  id.clear();
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ((int)server.Requests().size(), before + 1);
  // The host only begins like the loopback address, so a check that compared just the start of the
  // name would let it through.
  TestWriteFile("Config/chat_server.txt", "http://127.0.0.1.example.net\n");
  DesktopChatInternetSetServer(nullptr);
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ((int)server.Requests().size(), before + 2) << "a refused file line leaves the default";
  // The carriage return and the blanks after the address must be trimmed. The request then goes to
  // port 9 and not to the fake site, whose count stands still.
  TestWriteFile("Config/chat_server.txt", "https://127.0.0.1:9\r  \n");
  DesktopChatInternetSetServer(nullptr);
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ((int)server.Requests().size(), before + 2) << "the file's address replaces the default";
  // An override that is not allowed sends nothing at all.
  DesktopChatInternetSetServer(("http://localhost:" + std::to_string(server.port())).c_str());
  // The port is the fake site's own, so a request would have been counted had "localhost" over
  // plain http been accepted.
  EXPECT_FALSE(DesktopChatInternetFetchLoginConfig(id, secret));
  EXPECT_EQ((int)server.Requests().size(), before + 2);
  DesktopChatInternetSetServer("https://chat.example.net:77/x");
  // The host comes back without scheme, port or path.
  EXPECT_EQ(InternetServerHost(), "chat.example.net");
}
