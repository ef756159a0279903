// "--internet-chat-selftest" as outside scripts run it: two real processes
// of the program sign in to the fake chat service, exchange greetings, see
// each other's presence and meet in an internet match through the fake relay
// bridge; a refused sign-in leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/display_support.h"
#include "support/fake_https.h"
#include "support/fake_relay_bridge.h"
#include "support/net_namespace.h"

namespace fs = std::filesystem;

namespace {

class InternetChatSelfTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(server_.ok());
    ASSERT_NE(bridge_.port(), 0);
    FakeHttpsServer::ChatServiceConfig cfg;
    cfg.relay_port = bridge_.port();
    cfg.refused = {"refused-token"};
    server_.EnableChatService(cfg);
    server_.PointRemoteServicesHere();
    TestInstallProgram(TestWorkDir() + "/inst");
  }
  void TearDown() override {
    TestKillProgram(&a_);
    TestKillProgram(&b_);
  }
  // Starts one role in folder run/<name>; the report goes to run/<name>/report.txt.
  pid_t Start(const std::string& role, const std::string& name, const std::string& token, int port,
              const std::string& env_token = "") {
    const std::string dir = TestWorkDir() + "/run/" + name;
    fs::create_directories(dir);
    return TestLaunchProgram(TestWorkDir() + "/inst/Quindral",
                             {"--internet-chat-selftest", role, server_.Url(""), token, std::to_string(port),
                              dir + "/report.txt"},
                             dir, TestWorkDir() + "/home", {{"QUINDRAL_CHAT_ID_TOKEN", env_token}}, dir + "/out.log");
  }
  std::string Report(const std::string& name) { return TestReadFile(TestWorkDir() + "/run/" + name + "/report.txt"); }
  FakeRelayBridge bridge_;
  FakeHttpsServer server_;
  pid_t a_ = -1, b_ = -1;
};

}  // namespace

TEST_F(InternetChatSelfTestRun, TwoProcessesMeetThroughTheServiceAndTheBridge) {
  // Role a takes its token from the environment ("-"), b from the argument.
  a_ = Start("a", "a", "-", 47101, "token-for-a");
  b_ = Start("b", "b", "token-for-b", 47102);
  const int a = TestWaitProgram(&a_, 60000);
  const int b = TestWaitProgram(&b_, 60000);
  const std::string ra = Report("a"), rb = Report("b");
  EXPECT_EQ(a, 0) << ra << TestReadFile(TestWorkDir() + "/run/a/out.log");
  EXPECT_EQ(b, 0) << rb << TestReadFile(TestWorkDir() + "/run/b/out.log");
  for (const std::string& r : {ra, rb}) {
    EXPECT_NE(r.find(" message=1 presence=1 invite=1 connected=1 "), std::string::npos) << r;
    EXPECT_NE(r.find(" session_kept=1 wrong_host=0 "), std::string::npos) << r;
  }
  EXPECT_EQ(ra.rfind("role=a tag=NetA#", 0), 0u) << ra;
  EXPECT_EQ(rb.rfind("role=b tag=NetB#", 0), 0u) << rb;
  EXPECT_EQ(bridge_.Pairs(), 1);
  for (const FakeHttpsRequest& r : server_.Requests())
    if (r.path == "/v1/login") EXPECT_NE(r.body.find("\"id_token\":\"token-for-"), std::string::npos) << r.body;
  // The code the creator handed over is an internet match code.
  EXPECT_EQ(TestReadFile(TestWorkDir() + "/run/match_code.txt").rfind("QDI-", 0), 0u);
}

TEST_F(InternetChatSelfTestRun, RefusedSignInLeavesNoTraceAndAnAcceptedOneIsCaught) {
  a_ = Start("bad", "bad", "refused-token", 47103);
  EXPECT_EQ(TestWaitProgram(&a_, 30000), 0) << TestReadFile(TestWorkDir() + "/run/bad/out.log");
  EXPECT_FALSE(fs::exists(TestWorkDir() + "/run/bad/Config/chat_session.bin"));
  EXPECT_FALSE(fs::exists(TestWorkDir() + "/run/bad/report.txt")) << "role bad writes no report";
  b_ = Start("bad", "bad2", "good-token", 47104);
  EXPECT_EQ(TestWaitProgram(&b_, 30000), 1);
}

TEST_F(InternetChatSelfTestRun, ReportPathWithoutAFolderEndsAtOnce) {
  fs::create_directories(TestWorkDir() + "/run/x");
  a_ = TestLaunchProgram(TestWorkDir() + "/inst/Quindral",
                         {"--internet-chat-selftest", "x", server_.Url(""), "t", "47105", "report.txt"},
                         TestWorkDir() + "/run/x", TestWorkDir() + "/home", {}, TestWorkDir() + "/run/x/out.log");
  EXPECT_EQ(TestWaitProgram(&a_, 20000), 10);
  EXPECT_EQ(server_.Requests().size(), 0u);
}
