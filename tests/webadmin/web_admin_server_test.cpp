// The web administration's server as a client on the network meets it: a
// raw-socket client logs in with the PIN, runs into the lock-out, forgets
// its CSRF token, names a foreign host, sends odd Content-Lengths, closes
// half-way or says nothing at all. The whole program lives in a private
// network namespace, since the server listens on every interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "cloud/cloud_sync.h"
#include "core/core_private.h"
#include "support/test_support.h"
#include "web_fixture.h"

QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace {

using Clock = std::chrono::steady_clock;

// ---- Login, cookie and sessions ---------------------------------------------------------

TEST_F(WebServerTest, RightPinOpensASessionWithAStrictHttpOnlyCookie) {
  const WebTestReply r = Login(WebAdminGetPin());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string cookie = r.Header("Set-Cookie");
  EXPECT_EQ(cookie.rfind("quindral_sid=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict; Path=/; Max-Age=1800"), std::string::npos) << cookie;
  const std::string id = cookie.substr(13, cookie.find(';') - 13);
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  const std::string csrf = r.Member("csrf_token").text;
  EXPECT_EQ(r.body, "{\"ok\":true,\"csrf_token\":\"" + csrf + "\"}");
  EXPECT_NE(csrf, id);

  const WebTestReply status = Get("/api/status", id);
  EXPECT_EQ(status.status, 200) << status.raw;
  EXPECT_EQ(status.Member("csrf_token").text, csrf) << "a reloaded page takes its token from the status";
  // Every answer carries the fixed security headers and closes.
  for (const char* h : {"X-Content-Type-Options: nosniff", "X-Frame-Options: DENY", "Cache-Control: no-store",
                        "Connection: close", "Permissions-Policy: camera=(), microphone=(), geolocation=()"})
    EXPECT_NE(status.head.find(h), std::string::npos) << h;
  EXPECT_NE(status.Header("Content-Security-Policy").find("script-src 'self' 'nonce-"), std::string::npos);
}

TEST_F(WebServerTest, LoginBodiesInTheirTwoFormsAndTheirMistakes) {
  const std::string pin = WebAdminGetPin();
  std::string other = pin == "1000" ? "1001" : "1000";
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"pin=" + pin + "\r\n", 200},
      {"pin=" + pin + " \n", 200},
      {"{\"pin\":\"" + pin + "\"}", 200},
      {"{\"pin\":" + pin + "}", 401},  // a number is not the PIN text
      {"{\"pin\":\"" + other + "\"}", 401},
      {"{\"pin\":\"" + pin + "0\"}", 401},
      {"{\"pin\":\"\"}", 401},
      {"pin=", 401},
      {"", 401},
      {"PIN=" + pin, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WebSessionResetForTest();  // keeps the wrong ones from locking the rest out
    const WebTestReply r = Send(WebTestRequest("POST", "/api/login", host_, "", "", c.body));
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 401) EXPECT_EQ(r.body, "{\"error\":\"invalid_pin\"}");
  }
}

TEST_F(WebServerTest, WrongPinsLockLoginsOutUntilTheLockOutEnds) {
  UseFakeClock();
  const std::string pin = WebAdminGetPin();
  const std::string wrong = pin == "1000" ? "1001" : "1000";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(wrong).status, 401) << i;
    // Even the right PIN is refused while locked, and not counted.
    const WebTestReply locked = Login(pin);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, "{\"error\":\"rate_limited\"}");
    const int length = round == 0 ? 60 : 120;
    FakeNow() += length - 1;
    EXPECT_EQ(Login(pin).status, 429) << "still locked one second before the end";
    FakeNow() += 1;
  }
  // The lock-out ended: the right PIN gets in and both counts start again.
  EXPECT_EQ(Login(pin).status, 200);
  for (int i = 0; i < 5; ++i) Login(wrong);
  EXPECT_EQ(Login(pin).status, 429);
  FakeNow() += 60;
  EXPECT_EQ(Login(pin).status, 200) << "the first lock-out after a success lasts 60 s again";
}

// Each device on the network is another loopback address here.
TEST_F(WebServerTest, ADeviceThatGuessesLocksOutOnlyItselfUntilGuessesComeFromEverywhere) {
  UseFakeClock();
  const std::string pin = WebAdminGetPin();
  const std::string wrong = pin == "1000" ? "1001" : "1000";
  auto login_from = [&](const char* source, const std::string& offered) {
    return WebTestExchange("127.0.0.1", port_,
                           WebTestRequest("POST", "/api/login", host_, "", "", "{\"pin\":\"" + offered + "\"}"), source)
        .status;
  };
  // A fails five times and is locked out, the right PIN included.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login_from("127.0.0.2", wrong), 401) << i;
  EXPECT_EQ(login_from("127.0.0.2", pin), 429);
  // B, which never failed, still logs in.
  EXPECT_EQ(login_from("127.0.0.3", pin), 200) << "a device that failed locked out another";

  // 21 wrong PINs spread over 21 addresses within ten minutes (the five of A
  // lifted with a new PIN first): a new address C is locked out...
  WebAdminRegeneratePin();
  const std::string pin2 = WebAdminGetPin();
  const std::string wrong2 = pin2 == "1000" ? "1001" : "1000";
  for (int i = 0; i < 21; ++i) {
    const std::string source = "127.0.1." + std::to_string(10 + i);
    ASSERT_EQ(login_from(source.c_str(), wrong2), 401) << source;
    FakeNow() += 25;  // 20 gaps of 25 s: all within the window
  }
  EXPECT_EQ(login_from("127.0.0.4", pin2), 429) << "the guesses spread over many addresses met no limit";
  // ...while B, which logged in during this run, is not.
  EXPECT_EQ(login_from("127.0.0.3", pin2), 200);
  // The lock-out ends after 60 s; the next one lasts 120 s.
  FakeNow() += 60;
  EXPECT_EQ(login_from("127.0.0.4", pin2), 200);
  for (int i = 0; i < 21; ++i) login_from(("127.0.2." + std::to_string(10 + i)).c_str(), wrong2);
  EXPECT_EQ(login_from("127.0.0.5", pin2), 429);
  FakeNow() += 119;
  EXPECT_EQ(login_from("127.0.0.5", pin2), 429);
  FakeNow() += 1;
  EXPECT_EQ(login_from("127.0.0.5", pin2), 200);
  // 20 wrong PINs, then one more eleven minutes later, lock nobody.
  WebAdminRegeneratePin();
  const std::string pin3 = WebAdminGetPin();
  const std::string wrong3 = pin3 == "1000" ? "1001" : "1000";
  for (int i = 0; i < 20; ++i) login_from(("127.0.3." + std::to_string(10 + i)).c_str(), wrong3);
  FakeNow() += 660;
  login_from("127.0.3.99", wrong3);
  EXPECT_EQ(login_from("127.0.0.6", pin3), 200);
}

// ---- Known devices ----------------------------------------------------------------------

// A device on the network: its own loopback address, and the cookies its
// browser keeps.
class WebDeviceTest : public WebServerTest {
 protected:
  void SetUp() override {
    CoreLogResetForTest();  // the log goes to this test's own folder
    WebServerTest::SetUp();
  }
  void TearDown() override {
    WebServerTest::TearDown();
    CoreLogResetForTest();
  }
  struct Login {
    int status = 0;
    std::string device;  // the device cookie the answer set, "" when none
    std::string set_cookie;
  };
  Login LoginFrom(const char* source, const std::string& pin, const std::string& device = "") {
    const std::string extra = device.empty() ? "" : "Cookie: quindral_device=" + device + "\r\n";
    const WebTestReply r = WebTestExchange(
        "127.0.0.1", port_, WebTestRequest("POST", "/api/login", host_, "", "", "{\"pin\":\"" + pin + "\"}", extra),
        source);
    Login out;
    out.status = r.status;
    for (size_t at = r.head.find("\r\nSet-Cookie: quindral_device="); at != std::string::npos;
         at = r.head.find("\r\nSet-Cookie: quindral_device=", at + 1)) {
      const size_t v = at + 30;
      out.device = r.head.substr(v, r.head.find(';', v) - v);
      out.set_cookie = r.head.substr(at + 14, r.head.find("\r\n", at + 2) - at - 14);
    }
    return out;
  }
  static std::string Wrong(const std::string& pin) { return pin == "1000" ? "1001" : "1000"; }
  // More than 20 wrong PINs spread over 21 addresses that never logged in.
  void SetTheCeiling(int block) {
    const std::string wrong = Wrong(WebAdminGetPin());
    for (int i = 0; i < 21; ++i) {
      const std::string source = "127.0." + std::to_string(block) + "." + std::to_string(10 + i);
      ASSERT_EQ(LoginFrom(source.c_str(), wrong).status, 401) << source;
    }
  }
  // The program ends and starts again: nothing of the earlier run is left
  // in memory, only its files.
  void NextRun() {
    WebAdminResetForTest();
    WebAdminRegisterHooks(FakeHooks());
    WebAdminSetBrowserProgramForTest("true");
    UseFakeClock();
    ASSERT_TRUE(WebAdminStart(8080, false));
    port_ = WebAdminGetPort();
    host_ = std::string(kAddr) + ":" + std::to_string(port_);
  }
  static std::string Digest(const std::string& token) {
    return CloudSyncComputeSha256Bytes(token.data(), token.size());
  }
};

TEST_F(WebDeviceTest, ADeviceThatLoggedInBeforePassesTheCeilingButNotItsOwnLockOut) {
  UseFakeClock();
  // The owner's phone logs in and gets a long-lived cookie of its own; only
  // the cookie's digest is kept.
  const Login first = LoginFrom("127.0.0.3", WebAdminGetPin());
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.device.size(), 64u);
  EXPECT_EQ(first.device.find_first_not_of("0123456789abcdef"), std::string::npos) << first.device;
  EXPECT_EQ(first.set_cookie,
            "quindral_device=" + first.device + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");
  EXPECT_EQ(TestReadFile("Config/web_devices.txt"), Digest(first.device) + "\n");

  NextRun();
  SetTheCeiling(1);
  const std::string pin = WebAdminGetPin();
  // A device never seen, or one showing a cookie this server never gave,
  // still meets the ceiling; so does the owner's phone without its cookie.
  EXPECT_EQ(LoginFrom("127.0.0.4", pin).status, 429);
  EXPECT_EQ(LoginFrom("127.0.0.4", pin, std::string(64, 'e')).status, 429);
  EXPECT_EQ(LoginFrom("127.0.0.3", pin).status, 429);
  // With it, the phone logs in, from its address or from a new one, and
  // keeps its cookie.
  const Login known = LoginFrom("127.0.0.3", pin, first.device);
  EXPECT_EQ(known.status, 200) << "the device that logged in before was locked out by others' guesses";
  EXPECT_EQ(known.device, first.device);
  EXPECT_EQ(LoginFrom("127.0.0.6", pin, first.device).status, 200);
  EXPECT_EQ(TestReadFile("Config/web_devices.txt"), Digest(first.device) + "\n");
  // Its own address's wrong PINs still lock it out, cookie or not.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(LoginFrom("127.0.0.3", Wrong(pin), first.device).status, 401) << i;
  EXPECT_EQ(LoginFrom("127.0.0.3", pin, first.device).status, 429);
  FakeNow() += 60;
  EXPECT_EQ(LoginFrom("127.0.0.3", pin, first.device).status, 200);
}

TEST_F(WebDeviceTest, ANewPinOnTheTvForgetsEveryDevice) {
  UseFakeClock();
  const Login first = LoginFrom("127.0.0.3", WebAdminGetPin());
  ASSERT_EQ(first.status, 200);
  const Login second = LoginFrom("127.0.0.4", WebAdminGetPin());
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.device, first.device);
  EXPECT_EQ(TestReadFile("Config/web_devices.txt"), Digest(first.device) + "\n" + Digest(second.device) + "\n");
  WebAdminRegeneratePin();
  EXPECT_EQ(TestReadFile("Config/web_devices.txt"), "");
  NextRun();
  SetTheCeiling(1);
  EXPECT_EQ(LoginFrom("127.0.0.3", WebAdminGetPin(), first.device).status, 429);
  EXPECT_EQ(LoginFrom("127.0.0.4", WebAdminGetPin(), second.device).status, 429);
}

TEST_F(WebDeviceTest, AtMost256DevicesAreKeptTheLeastRecentlyUsedDropped) {
  UseFakeClock();
  // 256 devices from earlier runs, the first the least recently used.
  std::vector<std::string> tokens, digests;
  for (int i = 0; i < 256; ++i) {
    tokens.push_back(Digest("device " + std::to_string(i)));  // 64 hexadecimal digits, as the server makes them
    digests.push_back(Digest(tokens.back()));
  }
  std::string file;
  for (const std::string& d : digests) file += d + "\n";
  ASSERT_TRUE(TestWriteFile("Config/web_devices.txt", file));
  // The oldest logs in again and becomes the most recent; then a new device
  // pushes out the one that is now the least recently used.
  const Login oldest = LoginFrom("127.0.0.3", WebAdminGetPin(), tokens[0]);
  ASSERT_EQ(oldest.status, 200);
  EXPECT_EQ(oldest.device, tokens[0]);
  const Login added = LoginFrom("127.0.0.4", WebAdminGetPin());
  ASSERT_EQ(added.status, 200);
  std::vector<std::string> expected(digests.begin() + 2, digests.end());
  expected.push_back(digests[0]);
  expected.push_back(Digest(added.device));
  std::string expected_file;
  for (const std::string& d : expected) expected_file += d + "\n";
  EXPECT_EQ(TestReadFile("Config/web_devices.txt"), expected_file);
  NextRun();
  SetTheCeiling(1);
  EXPECT_EQ(LoginFrom("127.0.0.5", WebAdminGetPin(), tokens[1]).status, 429) << "the dropped device still passes";
  EXPECT_EQ(LoginFrom("127.0.0.5", WebAdminGetPin(), tokens[2]).status, 200);
}

TEST_F(WebDeviceTest, AFailedWriteOfTheDevicesIsLoggedAndTheLoginStillWorks) {
  UseFakeClock();
  ASSERT_TRUE(TestWriteFile("Config", "a file where the folder should be"));
  const Login first = LoginFrom("127.0.0.3", WebAdminGetPin());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.device.size(), 64u);
  EXPECT_NE(TestReadFile("quindral.log").find("[WEB] falha ao gravar Config/web_devices.txt: "), std::string::npos)
      << TestReadFile("quindral.log");
  EXPECT_STREQ(CoreGetToast(), "") << "a failed write of the devices shows no toast";
  EXPECT_EQ(TestReadFile("Config"), "a file where the folder should be");
  // The device still counts for the rest of this run.
  SetTheCeiling(1);
  EXPECT_EQ(LoginFrom("127.0.0.6", WebAdminGetPin(), first.device).status, 200);
}

TEST_F(WebServerTest, ANewPinOnTheTvLiftsALockOutAndEndsEverySession) {
  UseFakeClock();
  LogIn();
  const std::string old_pin = WebAdminGetPin();
  for (int i = 0; i < 5; ++i) Login(old_pin == "1000" ? "1001" : "1000");
  EXPECT_EQ(Login(old_pin).status, 429);
  WebAdminRegeneratePin();
  const std::string pin = WebAdminGetPin();
  EXPECT_NE(pin, old_pin);
  EXPECT_EQ(Get("/api/status", cookie_).status, 401) << "the new PIN logged every browser out";
  EXPECT_EQ(Login(old_pin).status, 401);
  EXPECT_EQ(Login(pin).status, 200) << "the owner is not locked out by a device on the network";
}

TEST_F(WebServerTest, SessionsSlideAndExpireAfterHalfAnHourIdle) {
  UseFakeClock();
  LogIn();
  FakeNow() += 1700;
  EXPECT_EQ(Get("/api/status", cookie_).status, 200);
  FakeNow() += 1700;  // 3400 s after the login, 1700 s after the last request
  EXPECT_EQ(Get("/api/status", cookie_).status, 200);
  FakeNow() += 1800;
  const WebTestReply r = Get("/api/status", cookie_);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "{\"error\":\"unauthorized\"}");
  FakeNow() -= 1000;  // the expired session was removed, not only refused
  EXPECT_EQ(Get("/api/status", cookie_).status, 401);
}

TEST_F(WebServerTest, LogoutEndsTheSessionAndClearsTheCookie) {
  LogIn();
  const WebTestReply r = Post("/api/logout", "", cookie_, csrf_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(r.Header("Set-Cookie"), "quindral_sid=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  EXPECT_EQ(Get("/api/status", cookie_).status, 401);
}

TEST_F(WebServerTest, PostsWithoutTheSessionsCsrfTokenAreRefused) {
  LogIn();
  LogIn();  // a second session: its token must not work for the first
  const std::string second_csrf = csrf_;
  const std::string second_cookie = cookie_;
  LogIn();
  struct Case {
    std::string path, csrf;
  } cases[] = {{"/api/remote", ""}, {"/api/remote", "0"}, {"/api/remote", second_csrf},
               {"/api/remote", csrf_ + "0"}, {"/api/logout", ""}, {"/api/emulation/config", csrf_.substr(1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.csrf);
    const WebTestReply r = Post(c.path, "{\"action\":\"reset\"}", cookie_, c.csrf);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "{\"error\":\"csrf_invalid\"}");
  }
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(Post("/api/remote", "{\"action\":\"reset\"}", second_cookie, second_csrf).status, 200);
  EXPECT_EQ(FakeCalls(), std::vector<std::string>{"reset"});
}

TEST_F(WebServerTest, EveryRouteButThePageIconAndLoginNeedsASession) {
  const char* const gets[] = {"/api/status", "/api/ra/status", "/api/ra/achievements", "/api/emulation/config",
                              "/api/systems", "/api/systems/visibility", "/api/remote", "/nothing"};
  for (const char* path : gets) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(path, "").status, 401);
    EXPECT_EQ(Get(path, std::string(64, 'a')).status, 401);
  }
  for (const char* path : {"/api/remote", "/api/logout", "/api/ra/config", "/api/systems/visibility"}) {
    EXPECT_EQ(Post(path, "{}", "", "").status, 401) << path;
  }
  EXPECT_EQ(Get("/", "").status, 200);
  for (const char* method : {"GET", "POST"}) {
    const WebTestReply icon = Send(WebTestRequest(method, "/favicon.ico", host_));
    EXPECT_EQ(icon.status, 204) << method;
    EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
  }
  LogIn();
  const WebTestReply r = Get("/api/remote", cookie_);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"not_found\"}");
  EXPECT_EQ(Get("/api/status?x=1", cookie_).status, 200) << "the query is not part of the path";
  EXPECT_EQ(Get("/api/status/", cookie_).status, 404);
}

TEST_F(WebServerTest, ThePageCarriesTheNonceOfItsPolicy) {
  const WebTestReply a = Get("/", ""), b = Get("/", "");
  EXPECT_EQ(a.Header("Content-Type"), "text/html; charset=utf-8");
  const std::string csp = a.Header("Content-Security-Policy");
  const size_t p = csp.find("'nonce-");
  ASSERT_NE(p, std::string::npos) << csp;
  EXPECT_EQ(csp.substr(p + 7, 25).find('\''), 24u) << "24 hexadecimal digits";
  EXPECT_NE(csp, b.Header("Content-Security-Policy")) << "a fresh nonce for each page";
}

TEST_F(WebServerTest, OtherMethodsGet405) {
  for (const char* method : {"HEAD", "PUT", "DELETE", "get", "OPTIONS"}) {
    const WebTestReply r = Send(std::string(method) + " /api/status HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "{\"error\":\"method_not_allowed\"}") << method;
  }
}

// ---- Host and Origin --------------------------------------------------------------------------

TEST_F(WebServerTest, OnlyNamesOfThisMachineAreServed) {
  WebAdminSetHostNameForTest("Sala-TV");
  const std::string port = std::to_string(port_);
  struct Case {
    std::string host;
    bool served;
  } cases[] = {
      {"10.77.0.1:" + port, true},  {"10.77.0.1", true},         {"10.77.0.2:" + port, true},
      {"127.0.0.1:" + port, true},  {"localhost:" + port, true}, {"LocalHost", true},
      {"sala-tv", true},            {"sala-tv.local:" + port, true},
      {"SALA-TV.LOCAL", true},      {"evil.example", false},     {"evil.example:" + port, false},
      {"10.77.0.9:" + port, false}, {"10.77.0.1.evil.example", false}, {"sala-tv.evil", false},
      {"10.77.0.1:80x", false},     {"", false},                  {"[::1]:" + port, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Host: " + c.host);
    const WebTestReply r = Send("GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(r.status, c.served ? 200 : 403) << r.raw.substr(0, 200);
    if (!c.served) EXPECT_EQ(r.body, "{\"error\":\"host_not_allowed\"}");
  }
  // No Host header at all.
  EXPECT_EQ(Send("GET / HTTP/1.1\r\n\r\n").status, 403);
  // A foreign site's name is refused on the login too, before the PIN is checked.
  const WebTestReply login =
      Send(WebTestRequest("POST", "/api/login", "evil.example", "", "", "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}"));
  EXPECT_EQ(login.status, 403);
}

TEST_F(WebServerTest, PostsFromAForeignOriginAreRefused) {
  LogIn();
  struct Case {
    std::string origin;
    int status;
  } cases[] = {{"", 200},
               {"Origin: http://" + host_ + "\r\n", 200},
               {"Origin: HTTP://" + host_ + "\r\n", 200},
               {"Origin: http://evil.example\r\n", 403},
               {"Origin: null\r\n", 403},
               {"Origin: https://" + host_ + "\r\n", 403},
               {"Origin: http://" + host_ + ".evil.example\r\n", 403}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const WebTestReply r =
        Send(WebTestRequest("POST", "/api/remote", host_, cookie_, csrf_, "{\"action\":\"reset\"}", c.origin));
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 403) EXPECT_EQ(r.body, "{\"error\":\"origin_not_allowed\"}");
  }
  const WebTestReply login = Send(WebTestRequest("POST", "/api/login", host_, "", "",
                                                 "{\"pin\":\"" + std::string(WebAdminGetPin()) + "\"}",
                                                 "Origin: http://evil.example\r\n"));
  EXPECT_EQ(login.status, 403);
}

TEST_F(WebServerTest, HeaderNamesCountOnlyAtTheStartOfAHeaderLine) {
  LogIn();
  // The session id hidden in another header, in the request line or in
  // another cookie's name opens nothing.
  const std::string sid = "quindral_sid=" + cookie_;
  const char* const variants[] = {"X-Cookie: ", "X-Note: Cookie: ", "Cookie: not", "Cookie: a=b; x"};
  for (const char* v : variants) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Send("GET /api/status HTTP/1.1\r\nHost: " + host_ + "\r\n" + v + sid + "\r\n\r\n").status, 401);
  }
  EXPECT_EQ(Send("GET /api/status?Cookie:" + sid + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n").status, 401);
  // Any letter case of the real name, and a cookie among others, work.
  EXPECT_EQ(Send("GET /api/status HTTP/1.1\r\nhost: " + host_ + "\r\ncOOKIE: theme=dark; " + sid + "; x=1\r\n\r\n")
                .status,
            200);
  // The first Host line counts: a second one cannot smuggle a foreign name in.
  EXPECT_EQ(Send("GET / HTTP/1.1\r\nHost: evil.example\r\nHost: " + host_ + "\r\n\r\n").status, 403);
}

// ---- Framing: Content-Length, half-closed and silent clients ---------------------------------

TEST_F(WebServerTest, ContentLengthEdgeCases) {
  LogIn();
  const std::string start = "POST /api/remote HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: quindral_sid=" + cookie_ +
                            "\r\nX-CSRF-Token: " + csrf_ + "\r\n";
  const std::string body = "{\"action\":\"reset\"}";
  struct Case {
    const char* name;
    std::string header;
    int status;
    bool reset;  // the body was read as the action
  } cases[] = {
      {"zero", "Content-Length: 0\r\n", 200, false},
      {"absent", "", 200, false},
      {"negative", "Content-Length: -18\r\n", 200, false},
      {"junk", "Content-Length: abc\r\n", 200, false},
      {"exact", "Content-Length: 18\r\n", 200, true},
      {"blank and sign", "Content-Length:   +18\r\n", 200, true},
      {"digits then junk", "Content-Length: 18xyz\r\n", 200, true},
      {"shorter than sent", "Content-Length: 5\r\n", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReset();
    const WebTestReply r = Send(start + c.header + "\r\n" + body);
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(FakeCalls() == std::vector<std::string>{"reset"}, c.reset);
  }
}

TEST_F(WebServerTest, ABodyAtTheLimitIsReadAndOnePastIsRefusedAtOnce) {
  // 64 MiB through a sanitized server on a busy machine may pause longer than
  // the 10 s receive time-out or fall behind the pace a body must keep after
  // its first 5 s, which is not what this test is about.
  constexpr int kServerWaitMs = 120000;
  WebAdminSetTimeoutsForTest(kServerWaitMs, 0, 0, kServerWaitMs);
  // 64 MiB exactly, with a session: read whole (the login then finds no PIN in it).
  LogIn();
  const std::string head = "POST /api/login HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: quindral_sid=" + cookie_ +
                           "\r\nContent-Length: 67108864\r\n\r\n";
  // Made before the head goes out: filling 64 MiB under the sanitizer can take
  // seconds, and the body must follow its head.
  const std::string body(67108864, ' ');
  const int fd = WebTestConnect(kAddr, port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WebTestSendAll(fd, head));
  ASSERT_TRUE(WebTestSendAll(fd, body));
  // The end of the body may still sit in the socket's buffers, read at the
  // pace the machine allows: the answer is waited for as long as the server
  // itself waits.
  WebTestReply r = WebTestReadReply(fd, kServerWaitMs);
  close(fd);
  EXPECT_EQ(r.status, 401) << r.raw.substr(0, 300);
  EXPECT_EQ(r.body, "{\"error\":\"invalid_pin\"}");

  // One byte more: 413 as soon as the head is in, without waiting for a body.
  const auto t0 = Clock::now();
  r = Send("POST /api/login HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 67108865\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"file_too_large\"}");
  EXPECT_LT(WebTestSecondsSince(t0), 60.0) << "no wait for the body or the 120 s receive time-out set above";
  EXPECT_EQ(Send("POST /api/login HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 99999999999999999999999\r\n\r\n")
                .status,
            413);
}

TEST_F(WebServerTest, WithoutASessionOnlyASmallBodyIsRead) {
  // Waits made long enough that a server waiting for the body would show.
  WebAdminSetTimeoutsForTest(120000, 0, 120000, 0);
  LogIn();
  struct Case {
    const char* name;
    std::string path;
    std::string cookie;
    size_t length;
    int status;
    const char* error;
  } const cases[] = {
      {"upload without a session", "/api/upload?system=NES&filename=x.nes", "", 67108864, 401, "unauthorized"},
      {"login with a large body", "/api/login", "", 4097, 401, "unauthorized"},
      {"unknown session", "/api/remote", std::string(64, 'a'), 67108864, 401, "unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is announced and never sent: the answer comes from the head.
    const auto t0 = Clock::now();
    const WebTestReply r =
        Send("POST " + c.path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" +
             (c.cookie.empty() ? "" : "Cookie: quindral_sid=" + c.cookie + "\r\n") +
             "Content-Length: " + std::to_string(c.length) + "\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\"}");
    EXPECT_LT(WebTestSecondsSince(t0), 60.0) << "the server waited for the body";
  }
  // The login's own small body is read as ever, and a session's large one too.
  EXPECT_EQ(Send(WebTestRequest("POST", "/api/login", host_, "", "", "{\"pin\":\"" + std::string(WebAdminGetPin()) +
                                    "\"," + "\"pad\":\"" + std::string(4000, 'x') + "\"}"))
                .status,
            200);
  const std::string big = "{\"action\":\"reset\",\"pad\":\"" + std::string(100000, 'x') + "\"}";
  EXPECT_EQ(Post("/api/remote", big, cookie_, csrf_).status, 200);
  EXPECT_EQ(FakeCalls(), std::vector<std::string>{"reset"});
}

TEST_F(WebServerTest, ABodyMustKeepComingAtSixteenKiBPerSecondAfterItsFirstSeconds) {
  WebAdminSetTimeoutsForTest(0, 0, 0, 500);  // the grace shortened from 5 s
  LogIn();
  const std::string body = "{\"action\":\"reset\",\"pad\":\"" + std::string(160000, 'x') + "\"}";
  const std::string head = "POST /api/remote HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: quindral_sid=" + cookie_ +
                           "\r\nX-CSRF-Token: " + csrf_ + "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
  struct Case {
    const char* name;
    size_t piece;  // bytes sent every 100 ms
    bool served;
  } const cases[] = {{"1 KiB every 100 ms: 10 KiB/s", 1024, false}, {"8 KiB every 100 ms: 80 KiB/s", 8192, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReset();
    const int fd = WebTestConnect(kAddr, port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WebTestSendAll(fd, head));
    bool closed = false;
    for (size_t sent = 0; sent < body.size() && !closed;) {
      const size_t n = std::min(c.piece, body.size() - sent);
      closed = !WebTestSendAll(fd, body.substr(sent, n));
      sent += n;
      // Paced by the clock on purpose: the pace is what is tested.
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) closed = true;  // an answer or the close came early
    }
    const WebTestReply r = WebTestReadReply(fd, 5000);
    close(fd);
    if (c.served) {
      EXPECT_EQ(r.status, 200) << r.raw;
      EXPECT_EQ(FakeCalls(), std::vector<std::string>{"reset"});
    } else {
      EXPECT_TRUE(closed) << "the slow body was read to its end";
      EXPECT_TRUE(r.raw.empty()) << "dropped without an answer: " << r.raw;
      EXPECT_TRUE(FakeCalls().empty());
    }
  }
}

TEST_F(WebServerTest, AnEndlessHeadIsCutOffWithoutFillingMemory) {
  const int fd = WebTestConnect(kAddr, port_);
  ASSERT_GE(fd, 0);
  std::string head = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n";
  while (head.size() < 70000) head += "X-Filler: " + std::string(100, 'a') + "\r\n";
  WebTestSendAll(fd, head);  // the server may stop reading before all of it
  const WebTestReply r = WebTestReadReply(fd, 30000);
  close(fd);
  EXPECT_EQ(r.status, 431) << r.raw.substr(0, 200);
  EXPECT_EQ(Get("/", "").status, 200) << "the next client is served";
}

TEST_F(WebServerTest, HalfClosedClientsAreAnsweredOrDroppedAtOnce) {
  // Waits made long enough that a server waiting them out would show.
  WebAdminSetTimeoutsForTest(120000, 0, 120000, 0);
  LogIn();
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // 0: dropped without an answer
  } cases[] = {
      {"nothing", "", 0},
      {"part of a head", "GET /api/status HTTP/1.1\r\nHost: ", 0},
      {"whole head", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 200},
      {"body cut short",
       "POST /api/remote HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 50\r\n\r\n{\"action\":", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = Clock::now();
    const int fd = WebTestConnect(kAddr, port_);
    ASSERT_GE(fd, 0);
    WebTestSendAll(fd, c.bytes);
    shutdown(fd, SHUT_WR);
    const WebTestReply r = WebTestReadReply(fd, 30000);
    close(fd);
    EXPECT_LT(WebTestSecondsSince(t0), 60.0) << "no wait for the 120 s receive time-out";
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 0) EXPECT_TRUE(r.raw.empty());
    if (c.status == 400) EXPECT_EQ(r.body, "{\"error\":\"incomplete_request\"}");
  }
}

TEST_F(WebServerTest, ASilentClientIsDroppedAfterTenSecondsWithoutHoldingUpOthers) {
  // The one real wait of these tests: the server's own 10 s for a head.
  const auto t0 = Clock::now();
  const int silent = WebTestConnect(kAddr, port_);
  ASSERT_GE(silent, 0);
  // A second client is served while the silent one still waits.
  const WebTestReply next = Send("GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(next.status, 200);
  pollfd still_open{silent, POLLIN, 0};
  EXPECT_EQ(poll(&still_open, 1, 0), 0) << "the second client was answered only once the silent one was dropped";
  const WebTestReply dropped = WebTestReadReply(silent, 60000);
  const double waited = WebTestSecondsSince(t0);
  close(silent);
  EXPECT_TRUE(dropped.raw.empty()) << dropped.raw;
  EXPECT_GE(waited, 9.5);
  EXPECT_LT(waited, 45.0) << "the silent client was never dropped";
}

TEST_F(WebServerTest, ASlowHeadMeetsItsDeadline) {
  WebAdminSetTimeoutsForTest(0, 0, 1500, 0);
  const int fd = WebTestConnect(kAddr, port_);
  ASSERT_GE(fd, 0);
  // A byte every 300 ms never leaves the connection silent, only late; the
  // bytes would keep coming for a minute.
  std::string head = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: ";
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !WebTestSendAll(fd, i == 0 ? head : "a");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 300) > 0) closed = true;
  }
  const WebTestReply r = WebTestReadReply(fd, 3000);
  close(fd);
  EXPECT_TRUE(closed) << "the 1.5 s deadline, not the minute the bytes kept coming";
  EXPECT_TRUE(r.raw.empty()) << "dropped without an answer";
}

TEST_F(WebServerTest, ExtraBytesAfterTheBodyAreIgnored) {
  LogIn();
  const std::string body = "{\"action\":\"screenshot\"}";
  const WebTestReply r = Send(WebTestRequest("POST", "/api/remote", host_, cookie_, csrf_, body) +
                              "GARBAGE\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(FakeCalls(), std::vector<std::string>{"screenshot"});
}

// ---- Start, stop and the ports ----------------------------------------------------------------

// A socket on every interface of the namespace holding the port.
int Occupy(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;  // earlier tests' connections may linger on the port
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(WebServerTest, TakenPortsFallBackInOrderThenToAnyFreePort) {
  WebAdminStop();
  std::vector<int> held;
  struct Step {
    int occupy;
    int expected;  // 0: some other port
  } steps[] = {{8080, 8081}, {8081, 8082}, {8082, 8088}, {8088, 8888}, {8888, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.occupy);
    const int fd = Occupy(s.occupy);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    ASSERT_TRUE(WebAdminStart(8080, false));
    const int port = WebAdminGetPort();
    if (s.expected) EXPECT_EQ(port, s.expected);
    else EXPECT_TRUE(port > 0 && port != 8080 && port != 8081 && port != 8082 && port != 8088 && port != 8888) << port;
    // The address shown names the port really bound, and it answers there.
    EXPECT_EQ(std::string(WebAdminGetUrl()).substr(std::string(WebAdminGetUrl()).rfind(':') + 1), std::to_string(port));
    EXPECT_EQ(WebTestExchange(kAddr, port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);
    EXPECT_EQ(std::string(WebAdminGetLocalUrl()), "http://localhost:" + std::to_string(port));
    WebAdminStop();
  }
  // A requested port other than 8080 is tried first.
  ASSERT_TRUE(WebAdminStart(9090, false));
  EXPECT_EQ(WebAdminGetPort(), 9090);
  EXPECT_TRUE(WebAdminStart(9191, false)) << "true at once while running";
  EXPECT_EQ(WebAdminGetPort(), 9090);
  for (int fd : held) close(fd);
}

TEST_F(WebServerTest, TheAddressShownIsTheLanAddressOfThisMachine) {
  const std::string url = WebAdminGetUrl();
  EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
  EXPECT_NE(url, "http://0.0.0.0:" + std::to_string(port_));
  WebAdminStop();
  WebAdminForceLoopbackForTest(true);
  ASSERT_TRUE(WebAdminStart(8080, true));
  EXPECT_EQ(std::string(WebAdminGetUrl()), "http://127.0.0.1:" + std::to_string(WebAdminGetPort()));
  EXPECT_LT(WebTestConnect(kAddr, WebAdminGetPort()), 0) << "a loopback-only server is not on the LAN";
}

// The sockets this process holds: the server runs inside it, so a connection
// it accepted shows here.
int SocketsOfThisProcess() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
    n += std::filesystem::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0;
  return n;
}

// Connects to the server and sends the start of a request; returns once the
// server has accepted the connection (its socket and ours are both here).
int ConnectAndWaitForTheAccept(const char* address, int port) {
  const int before = SocketsOfThisProcess();
  const int fd = WebTestConnect(address, port);
  if (fd < 0) return fd;
  WebTestSendAll(fd, "GET / HTTP/1.1\r\n");
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (SocketsOfThisProcess() < before + 2 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fd;
}

TEST_F(WebServerTest, StoppingWakesTheListenerEvenInTheMiddleOfAClient) {
  // Waits made long enough that a stop waiting them out would show.
  WebAdminSetTimeoutsForTest(120000, 0, 120000, 0);
  for (int i = 0; i < 3; ++i) {
    const int silent = ConnectAndWaitForTheAccept(kAddr, port_);
    ASSERT_GE(silent, 0);
    const auto t0 = Clock::now();
    WebAdminStop();
    EXPECT_LT(WebTestSecondsSince(t0), 60.0) << "stop does not wait out the 120 s receive time-out";
    EXPECT_FALSE(WebAdminIsRunning());
    EXPECT_LT(WebTestConnect(kAddr, port_), 0) << "nothing listens any more";
    close(silent);
    ASSERT_TRUE(WebAdminStart(8080, false));
    port_ = WebAdminGetPort();
  }
  // Sessions and the PIN outlive a stop and a start.
  host_ = std::string(kAddr) + ":" + std::to_string(port_);
  LogIn();
  const std::string pin = WebAdminGetPin();
  WebAdminShutdown();
  WebAdminShutdown();  // a second stop does nothing
  ASSERT_TRUE(WebAdminStart(8080, false));
  EXPECT_EQ(std::string(WebAdminGetPin()), pin);
  EXPECT_EQ(Get("/api/status", cookie_).status, 200);
}

// Every descriptor of the server (listening socket, wake-up pipe, accepted
// connections, the random source) is closed on exec.
TEST_F(WebServerTest, EveryDescriptorOfTheServerIsCloseOnExec) {
  std::set<std::string> before;
  WebAdminStop();
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) before.insert(e.path().filename());
  ASSERT_TRUE(WebAdminStart(8080, false));
  port_ = WebAdminGetPort();
  // Hold a connection open while looking, so the accepted socket is there too.
  const int fd = ConnectAndWaitForTheAccept(kAddr, port_);
  ASSERT_GE(fd, 0);
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = e.path().filename();
    if (before.count(name) || atoi(name.c_str()) == fd) continue;
    const int flags = fcntl(atoi(name.c_str()), F_GETFD);
    if (flags < 0) continue;  // the directory iterator's own descriptor, gone
    std::error_code ec;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << name << " -> " << std::filesystem::read_symlink(e.path(), ec);
    ++checked;
  }
  close(fd);
  EXPECT_GE(checked, 4) << "listening socket, both pipe ends and the connection";
}

TEST_F(WebServerTest, WithoutARandomSourceNoSessionOpensAndNoPinIsGuessable) {
  WebAdminFailRandomForTest(true);
  const WebTestReply r = Login(WebAdminGetPin());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"random_unavailable\"}");
  EXPECT_EQ(r.Header("Set-Cookie"), "");
  // A new PIN cannot be drawn: none is shown and no login can succeed.
  WebAdminRegeneratePin();
  EXPECT_STREQ(WebAdminGetPin(), "");
  for (const char* pin : {"", "1000", "0000"}) EXPECT_EQ(Login(pin).status, 401) << pin;
  WebAdminFailRandomForTest(false);
  WebAdminRegeneratePin();
  EXPECT_EQ(std::string(WebAdminGetPin()).size(), 4u);
  EXPECT_EQ(Login(WebAdminGetPin()).status, 200);
}

TEST_F(WebServerTest, TheBrowserOpenerGetsTheLocalAddressAndIsReaped) {
  const std::string seen = TestWorkDir() + "/opened.txt";
  const std::string opener = TestWorkDir() + "/opener.sh";
  TestWriteFile(opener, "#!/bin/sh\necho \"$#:$1\" > '" + seen + "'\necho $$ >> '" + seen + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  WebAdminSetBrowserProgramForTest(opener.c_str());
  WebAdminOpenInBrowser();
  std::string text;
  for (int i = 0; i < 1500 && text.find('\n', text.find('\n') + 1) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = TestReadFile(seen);
  }
  EXPECT_EQ(text.substr(0, text.find('\n')), "1:http://localhost:" + std::to_string(port_));
  const std::string pid = text.substr(text.find('\n') + 1, text.rfind('\n') - text.find('\n') - 1);
  // Reaped: no zombie of that process is left behind.
  bool gone = false;
  for (int i = 0; i < 1500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "pid " << pid;
}

}  // namespace
