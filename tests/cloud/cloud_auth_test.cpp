// The OAuth side of cloud sync: where the client comes from, the cloud
// configuration file, the loopback browser sign-in against the fake Google
// (the fake checks the PKCE verifier), the identity token, token refresh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cloud_test_util.h"

namespace fs = std::filesystem;

namespace {

int64_t Now() { return (int64_t)time(nullptr); }

// Polls every 20 ms. Only the sleeps count towards timeout_ms, so a slow check makes the real wait
// longer; 100 ms means five checks in the loop and the one after it.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check, so that a condition that came true during the final sleep still counts. With a
  // timeout of 0 this is the sole check.
  return done();
}

// The port of the redirect in an authorization address.
int RedirectPort(const std::string& url) {
  const std::string key = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  const size_t at = url.find(key);
  // In "...%3A40123%2Fauth" atoi reads 40123 and stops at the percent sign. 0 means the address
  // has no such redirect.
  return at == std::string::npos ? 0 : atoi(url.c_str() + at + key.size());
}

// Finds a parameter only when an ampersand stands before it, so the first one after the question
// mark is not found. The value comes back as it stands in the address, without percent decoding; a
// missing name gives an empty string.
std::string QueryValue(const std::string& url, const std::string& name) {
  const size_t at = url.find("&" + name + "=");
  if (at == std::string::npos) return std::string();
  // The 2 covers the ampersand and the equals sign around the name.
  const size_t start = at + name.size() + 2;
  // For the last parameter find gives npos; npos - start is still larger than what is left, so
  // substr takes the rest of the address.
  return url.substr(start, url.find('&', start) - start);
}

// Sends one request to the loopback listener; the answer, empty when the
// listener closed the connection without one.
std::string SendToListener(int port, const std::string& request) {
  const int fd = TestConnectLoopback(port);
  // A failed connection gets a text of its own, since an empty answer is what callers expect from
  // a listener that turns a request away.
  if (fd < 0) return "no connection";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // recv gives 0 when the other side closes and -1 on an error. Both end the loop, so whatever had
  // arrived by then is the answer.
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, (size_t)n);
  close(fd);
  return answer;
}

}  // namespace

// ---- Configuration ------------------------------------------------------------------

TEST_F(CloudTest, LaterClientSourcesWinAndTheDefaultFileIsWritten) {
  TestScopedEnv id("QUINDRAL_GOOGLE_CLIENT_ID", "env-id");
  TestScopedEnv secret("QUINDRAL_GOOGLE_CLIENT_SECRET", "env-secret");
  LoadCloudConfigAndTokens();
  std::string cid, csecret;
  CloudSyncGetLocalClient(cid, csecret);
  EXPECT_EQ(cid, "env-id");
  EXPECT_EQ(csecret, "env-secret");
  // No configuration file was there to read, so the load wrote one. Its client id line is empty:
  // the value from the environment is used but not copied into the file.
  const std::string written = TestReadFile("Config/cloud.cfg");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "starts
  // with". The same idiom is used throughout these tests.
  EXPECT_EQ(written.rfind("# Quindral Cloud Configuration (Google Drive appDataFolder)\n#", 0), 0u) << written;
  EXPECT_NE(written.find("quindral.example"), std::string::npos);
  EXPECT_NE(written.find("\n# Configure your Google OAuth 2.0 Desktop Client ID below:\ngoogle_client_id=\n"
                         "auto_sync=1\nlast_sync_utc=0\n"),
            std::string::npos)
      << written;
  struct stat st;
  ASSERT_EQ(stat("Config/cloud.cfg", &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CloudSyncGetState(), 0);
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");

  // The environment variables stay set until the test ends, so this second load sees three sources
  // at once, and the credentials file has to win over both others.
  CloudSyncResetForTest();
  TestWriteFile("Config/cloud.cfg", "google_client_id=cfg-id\nclient_from_server=1\n");
  TestWriteFile("Config/google_credentials.json",
                "{\"installed\":{\"client_id\":\"json-id\",\"client_secret\":\"json-secret\"}}");
  LoadCloudConfigAndTokens();
  CloudSyncGetLocalClient(cid, csecret);
  EXPECT_EQ(cid, "json-id");
  EXPECT_EQ(csecret, "json-secret");
  EXPECT_EQ(TestReadFile("Config/cloud.cfg"), "google_client_id=cfg-id\nclient_from_server=1\n")
      << "an existing file is left until the next save";
  // The file read above said client_from_server=1, but the id in use came from the credentials
  // file, so saving has to turn the flag to 0.
  SaveCloudConfig();
  EXPECT_NE(TestReadFile("Config/cloud.cfg").find("client_from_server=0\n"), std::string::npos)
      << "a client from the credentials file is not the chat service's";
}

// Pins down how strictly values are read. Only a plain 0 turns auto sync off: "false" and a 0
// followed by a tab leave it on, while a carriage return or trailing spaces do no harm. "yes" is
// not 1, "12x" gives 0 rather than 12, a negative time is kept, and a key with a space before the
// equals sign is not recognised.
TEST_F(CloudTest, ConfigurationValuesAreReadAsWritten) {
  struct Case {
    const char* file;
    bool auto_sync;
    bool from_server;
    int64_t last_sync;
  } cases[] = {
      {"auto_sync=false\nclient_from_server=yes\nlast_sync_utc=1700000000\n", true, false, 1700000000},
      {"auto_sync=0\r\nclient_from_server=1   \nlast_sync_utc=12x\n", false, true, 0},
      {"# comment\n\nno equals sign\nauto_sync =0\nlast_sync_utc=-5\n", true, false, -5},
      {"auto_sync=0\t\n", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Clears what the case before loaded. The last case names no sync time and expects 0, which
    // would otherwise still be the -5 of the third.
    CloudSyncResetForTest();
    TestWriteFile("Config/cloud.cfg", c.file);
    LoadCloudConfigAndTokens();
    EXPECT_EQ(CloudSyncGetAutoSync(), c.auto_sync);
    // The two globals have no getter used here, so they are read under their mutex. The guard ends
    // with the round, before the next reset and load.
    std::lock_guard<std::mutex> lock(g_cloud_mutex);
    EXPECT_EQ(g_client_from_server, c.from_server);
    EXPECT_EQ(g_last_sync_utc, c.last_sync);
  }
}

TEST_F(CloudTest, SavedConfigurationHasSixLinesOwnerOnlyWithoutTheEnvironmentsSecret) {
  TestScopedEnv secret("QUINDRAL_GOOGLE_CLIENT_SECRET", "env-secret");
  TestWriteFile("Config/cloud.cfg", "google_client_id=my-id\nauto_sync=0\nlast_sync_utc=42\n");
  // Opens the file to other users first, so that the check for 0600 below shows that saving
  // tightens the mode of a file that already exists.
  chmod("Config/cloud.cfg", 0644);
  LoadCloudConfigAndTokens();
  SaveCloudConfig();
  // Comparing the whole text fixes the order of the lines as well. The secret line stays empty
  // although a secret from the environment was in force during the load.
  EXPECT_EQ(TestReadFile("Config/cloud.cfg"),
            "# Quindral Cloud Configuration (Google Drive appDataFolder)\n"
            "google_client_id=my-id\n"
            "google_client_secret=\n"
            "client_from_server=0\n"
            "auto_sync=0\n"
            "last_sync_utc=42\n");
  struct stat st;
  ASSERT_EQ(stat("Config/cloud.cfg", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A secret from the file itself is kept in it.
  TestWriteFile("Config/cloud.cfg", "google_client_secret=file-secret\n");
  // The environment's secret is still set here, yet saving must write back the one the file
  // brought along.
  LoadCloudConfigAndTokens();
  SaveCloudConfig();
  EXPECT_NE(TestReadFile("Config/cloud.cfg").find("google_client_secret=file-secret\n"), std::string::npos);
}

// State 2 is connected and 0 is disconnected. A stored text that starts like the PKCE leftover
// must not count as a login, even though the file exists.
TEST_F(CloudTest, StoredTokenDecidesTheStartingState) {
  struct Case {
    // Null means that no token file is written for the case.
    const char* token;
    int state;
    const char* pt;
    const char* en;
  } cases[] = {
      {"1//refresh", 2, "Conectado (Google Drive)", "Connected (Google Drive)"},
      {"oauth2_pkce_leftover", 0, "Desconectado", "Disconnected"},
      {nullptr, 0, "Desconectado", "Disconnected"},
  };
  // Each token is tried in both languages: 0 selects the Portuguese texts, 1 the English ones.
  for (const Case& c : cases)
    for (int language : {0, 1}) {
      SCOPED_TRACE(std::string(c.token ? c.token : "(none)") + (language ? " en" : " pt"));
      CloudSyncResetForTest();
      setting_language.store(language);
      // Takes away the token of the round before, or the case without one would start connected.
      // Removing a file that is not there is no error.
      fs::remove("Config/cloud_token.bin");
      if (c.token) CloudSyncSaveSecret("Config/cloud_token.bin", c.token);
      LoadCloudConfigAndTokens();
      EXPECT_EQ(CloudSyncGetState(), c.state);
      EXPECT_STREQ(CloudSyncGetStatusString(), language ? c.en : c.pt);
      if (c.token) EXPECT_TRUE(fs::exists("Config/cloud_token.bin")) << "the file itself stays";
    }
}

TEST_F(CloudTest, EnsureClientAsksTheChatServiceOnlyWhenNeeded) {
  // Counts the calls to the fetcher. The number also goes into the served id, so an id tells which
  // answer it came from.
  int asked = 0;
  bool answers = true;
  CloudSetLoginConfigFetcherForTest([&](std::string& id, std::string& secret) {
    ++asked;
    if (!answers) return false;
    id = "served-id-" + std::to_string(asked);
    secret = "served-secret";
    return true;
  });
  EXPECT_TRUE(CloudSyncEnsureClient(false));
  EXPECT_EQ(asked, 1);
  std::string id, secret;
  CloudSyncGetLocalClient(id, secret);
  EXPECT_EQ(id, "served-id-1");
  // The served client is saved at once, with client_from_server=1. That mark is what separates it
  // from a client of the user's own when a forced call decides whether to ask again.
  EXPECT_NE(TestReadFile("Config/cloud.cfg").find("google_client_id=served-id-1\ngoogle_client_secret=served-secret\n"
                                                 "client_from_server=1\n"),
            std::string::npos);
  EXPECT_TRUE(CloudSyncEnsureClient(false));
  EXPECT_EQ(asked, 1) << "a known client is enough without force";
  answers = false;
  // The forced call still succeeds when the service fails, because an earlier client is there to
  // fall back on.
  EXPECT_TRUE(CloudSyncEnsureClient(true));
  EXPECT_EQ(asked, 2) << "a client from the service is asked for again";
  CloudSyncGetLocalClient(id, secret);
  EXPECT_EQ(id, "served-id-1") << "the stale id is kept when the service does not answer";

  CloudSyncResetForTest();
  CloudSetLoginConfigFetcherForTest([&](std::string&, std::string&) {
    ++asked;
    return false;
  });
  asked = 0;
  // The file still holds served-id-1 from the first half. It has to go so that no source offers a
  // client.
  fs::remove("Config/cloud.cfg");
  // With neither a known client nor an answer from the service, the call has to report failure.
  EXPECT_FALSE(CloudSyncEnsureClient(true));
  EXPECT_EQ(asked, 1);
  TestScopedEnv env_id("QUINDRAL_GOOGLE_CLIENT_ID", "env-id");
  // The variable takes effect through a load, so it must be set before this call. After it even
  // the forced request leaves the counter at 1.
  LoadCloudConfigAndTokens();
  EXPECT_TRUE(CloudSyncEnsureClient(true));
  EXPECT_EQ(asked, 1) << "a client of the user's own is never replaced";
}

// ---- Loopback sign-in ------------------------------------------------------------------

TEST(CloudRedirect, OnlyTheRequestLineCountsAndCodesAreDecoded) {
  std::string code;
  // The request line carries the real code and the Referer header a decoy. Decoding turns %2F into
  // a slash, the bare plus into a space and %2B into a plus, which gives "4/0Ab c+".
  const std::string req = "GET /auth?state=abc&code=4%2F0Ab+c%2B HTTP/1.1\r\nReferer: x?code=evil\r\n\r\n";
  EXPECT_TRUE(CloudRedirectCarriesState(req, "abc"));
  // The state must match as a whole: "ab" is only the beginning of "abc". An empty expected state
  // matches nothing, so a missing one cannot pass for a match.
  EXPECT_FALSE(CloudRedirectCarriesState(req, "ab"));
  EXPECT_FALSE(CloudRedirectCarriesState(req, ""));
  ASSERT_TRUE(CloudRedirectCode(req, code));
  EXPECT_EQ(code, "4/0Ab c+");
  // "error_code=x" contains the text "code=", but the parameter's name is a different one.
  EXPECT_FALSE(CloudRedirectCode("GET /auth?state=abc&error_code=x HTTP/1.1\r\n", code));
  // The right state in a header does not help when the request line lacks it.
  EXPECT_FALSE(CloudRedirectCarriesState("GET /favicon.ico HTTP/1.1\r\nReferer: /auth?state=abc\r\n", "abc"));
  EXPECT_FALSE(CloudRedirectCode("", code));
  EXPECT_FALSE(CloudRedirectCode("garbage", code));
}

TEST(CloudRedirect, PagesCarryTheSecurityHeaders) {
  const std::string ok = CloudLoginAnswer(true, "QUINDRAL CLOUD CONECTADO!");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", 0), 0u);
  // Each header is searched with the line break before it, so it must start a line. The double
  // break after "Connection: close" shows that it is the last one.
  for (const char* h :
       {"\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none';\r\n",
        "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nX-Frame-Options: DENY\r\n", "\r\nCache-Control: no-store\r\n",
        "\r\nConnection: close\r\n\r\n", "<title>Quindral</title>", "#f5c26b", "#12100e", "padding-top:80px",
        "<h2>QUINDRAL CLOUD CONECTADO!</h2>", "Voce ja pode fechar esta aba e voltar ao Quindral."})
    EXPECT_NE(ok.find(h), std::string::npos) << h;
  // Skips the blank line that ends the headers; the 4 is its two line breaks.
  const size_t body = ok.find("\r\n\r\n") + 4;
  // Cuts out the digits after "Content-Length: ", which is 16 characters long, and compares them
  // with the number of bytes after the blank line. A wrong length would make a browser cut the
  // page short or wait for more.
  EXPECT_EQ(ok.substr(ok.find("Content-Length: ") + 16, ok.find("\r\n", ok.find("Content-Length: ")) -
                                                             ok.find("Content-Length: ") - 16),
            std::to_string(ok.size() - body));
  // The title passed in is not shown on failure; the fixed heading checked below takes its place.
  const std::string bad = CloudLoginAnswer(false, "x");
  EXPECT_EQ(bad.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_NE(bad.find("#ff6b6b"), std::string::npos);
  EXPECT_NE(bad.find("<h2>FALHA NA AUTENTICACAO</h2><p>Volte ao Quindral e tente de novo.</p>"), std::string::npos);
}

TEST_F(CloudTest, ListenerIgnoresStrangersAndRedeemsTheDecodedCode) {
  CloudTestFakeBrowser browser(false);
  std::string got_code, got_verifier, got_redirect;
  int result = -1;
  // The login call blocks until the sign-in has ended, so it runs in a thread of its own while the
  // test plays the browser. The captured values are read only after the join.
  std::thread login([&] {
    result = CloudBrowserLogin("my id&x", "openid&prompt=select_account", "TITLE", nullptr,
                               [&](const std::string& c, const std::string& v, const std::string& r) {
                                 got_code = c;
                                 got_verifier = v;
                                 got_redirect = r;
                                 return true;
                               });
  });
  ASSERT_TRUE(WaitFor([&] { return !browser.Url().empty(); }, 10000));
  const std::string url = browser.Url();
  const int port = RedirectPort(url);
  ASSERT_GT(port, 0) << url;
  // The client id is percent-encoded, so its space and ampersand cannot break up the address. The
  // scope text goes in unchanged, which is how a caller can append a parameter such as prompt to
  // it.
  EXPECT_EQ(url.rfind("https://127.0.0.1:9/o/oauth2/v2/auth?client_id=my%20id%26x&redirect_uri=", 0), 0u) << url;
  EXPECT_NE(url.find("&response_type=code&scope=openid&prompt=select_account&code_challenge="), std::string::npos);
  EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos);
  const std::string state = QueryValue(url, "state");
  EXPECT_EQ(state.size(), 32u);
  // A browser's icon request or a stale tab gets no answer and ends nothing.
  EXPECT_EQ(SendToListener(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
  EXPECT_EQ(SendToListener(port, "GET /auth?state=0123&code=x HTTP/1.1\r\n\r\n"), "");
  // Only this request carries the state from the address. The two before it were closed without an
  // answer, and the listener still had to be waiting on the same port.
  const std::string answer = SendToListener(port, "GET /auth?state=" + state + "&code=4%2F0Ab+c HTTP/1.1\r\n\r\n");
  login.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("<h2>TITLE</h2>"), std::string::npos);
  EXPECT_EQ(got_code, "4/0Ab c");
  EXPECT_EQ(got_verifier.size(), 64u);
  // Works the challenge out again from the verifier handed to the callback and compares it with
  // the one in the address. No decoding is needed, since an S256 challenge uses only characters
  // that stand unescaped in an address.
  EXPECT_EQ(CloudSyncBuildPkceChallenge(got_verifier), QueryValue(url, "code_challenge"));
  // OAuth requires the redirect in the code exchange to equal the one in the authorization
  // address, so the callback has to get the same port and path.
  EXPECT_EQ(got_redirect, "http://127.0.0.1:" + std::to_string(port) + "/auth");
}

TEST_F(CloudTest, ListenerAnswersAFailurePageWithoutACodeOrWhenRefused) {
  // Two ways to fail with the same result 5: the redirect brings an error and no code, or it
  // brings a code that the callback turns down.
  for (bool with_code : {false, true}) {
    SCOPED_TRACE(with_code ? "code refused" : "no code");
    CloudTestFakeBrowser browser(false);
    // Removes the address left by the round before. Otherwise the wait below could end at once
    // with an old port and an old state.
    fs::remove(TestWorkDir() + "/xdg-open.url");
    int result = -1;
    std::thread login([&] {
      result = CloudBrowserLogin("id", "s", "T", nullptr,
                                 [](const std::string&, const std::string&, const std::string&) { return false; });
    });
    ASSERT_TRUE(WaitFor([&] { return !browser.Url().empty(); }, 10000));
    const std::string url = browser.Url();
    const std::string answer =
        SendToListener(RedirectPort(url), "GET /auth?state=" + QueryValue(url, "state") +
                                              (with_code ? "&code=abc" : "&error=access_denied") + " HTTP/1.1\r\n\r\n");
    login.join();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_NE(answer.find("FALHA NA AUTENTICACAO"), std::string::npos);
  }
}

TEST_F(CloudTest, BrowserWaitEndsOnTimeOutAndOnCancel) {
  CloudTestFakeBrowser browser(false);
  // Shortens the wait for a redirect to a single idle round. It is put back to 0 before the cancel
  // check, so that the flag is what ends the second wait.
  CloudSetLoginIdleRoundsForTest(1);
  auto start = std::chrono::steady_clock::now();
  // Result 3 stands for both a time-out and a cancel. The callback may be null here because no
  // code ever arrives to be redeemed.
  EXPECT_EQ(CloudBrowserLogin("id", "s", "T", nullptr, nullptr), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  CloudSetLoginIdleRoundsForTest(0);
  std::atomic<bool> cancel{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(CloudBrowserLogin("id", "s", "T", &cancel, nullptr), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The thread writes to the local flag, so it must have finished before the flag goes out of
  // scope.
  t.join();
}

TEST_F(CloudTest, NoRandomnessNoSignIn) {
  CloudTestFakeBrowser browser(false);
  CloudSetRandomFailureForTest(true);
  // State and verifier depend on random bytes. Without them the login has to stop with result 1
  // before any address reaches a browser.
  EXPECT_EQ(CloudBrowserLogin("id", "s", "T", nullptr, nullptr), 1);
  CloudSetRandomFailureForTest(false);
  EXPECT_EQ(browser.Url(), "") << "no browser was opened";
}

// ---- The Drive sign-in against the fake Google ------------------------------------------

TEST_F(CloudTest, SignInThroughTheBrowserStoresTheRefreshTokenAndSyncs) {
  CloudTestSite g;
  ASSERT_TRUE(g.site.ok());
  g.site.PointRemoteServicesHere();
  g.site.EnableFakeGoogle();
  // Only an id is set and no secret, which is why the exchange is later expected to carry no
  // client_secret at all.
  TestScopedEnv id("QUINDRAL_GOOGLE_CLIENT_ID", "desktop-client.apps");
  CloudTestFakeBrowser browser(true);
  CloudTestWriteSave("saves/NES/game.srm", "battery", Now() - 100);
  CloudSyncInit();
  EXPECT_STREQ(CloudSyncGetStatusString(), "Desconectado");
  // Returns while the sign-in is still going on in the background. State 1 lasts until it has
  // ended, and a second start during that time is refused.
  ASSERT_TRUE(CloudSyncStartOAuthFlow());
  EXPECT_FALSE(CloudSyncStartOAuthFlow()) << "one sign-in at a time";
  ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() != 1; }, 20000));
  // The sign-in says "connected" a moment before it asks for the first run:
  // wait for that run's outcome, not only for an idle worker.
  EXPECT_TRUE(WaitFor([] { return strcmp(CloudSyncGetStatusString(), "Sincronizado") == 0; }, 60000))
      << CloudSyncGetStatusString();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_STREQ(CloudSyncGetStatusString(), "Sincronizado");
  const std::string token = TestReadFile("Config/cloud_token.bin");
  const auto valid = g.site.FakeRefreshTokens();
  // The stored text has to be one of the refresh tokens that the fake has given out, not merely
  // something non-empty.
  EXPECT_NE(std::find(valid.begin(), valid.end(), token), valid.end()) << token;
  struct stat st;
  ASSERT_EQ(stat("Config/cloud_token.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(WaitFor([&] { return browser.Page().find("QUINDRAL CLOUD CONECTADO!") != std::string::npos; }, 10000))
      << browser.Page();
  EXPECT_NE(browser.Url().find("scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata&access_type=offline"
                               "&prompt=consent&"),
            std::string::npos);
  EXPECT_EQ(g.site.DriveFileNamed("saves/NES/game.srm").content, "battery");
  EXPECT_NE(TestReadFile("Config/cloud.cfg").find("google_client_id=desktop-client.apps\n"), std::string::npos);
  EXPECT_STRNE(CloudSyncGetLastSyncTimeStr(), "Nunca");
  // The code exchange carried the verifier the fake checked against the challenge.
  bool exchanged = false;
  for (const FakeHttpsRequest& r : g.site.Requests())
    if (r.path == "/token" && r.body.find("grant_type=authorization_code") != std::string::npos) {
      exchanged = true;
      EXPECT_NE(r.body.find("&client_id=desktop-client.apps&code_verifier="), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("client_secret"), std::string::npos) << "no secret configured";
      EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    }
  EXPECT_TRUE(exchanged);
}

TEST_F(CloudTest, SignInOutcomesSetStateAndText) {
  struct Case {
    bool deny;
    int state;
    const char* pt;
    const char* en;
  } cases[] = {{true, 5, "Google recusou o login", "Google refused the login"}};
  for (const Case& c : cases)
    for (int language : {0, 1}) {
      CloudSyncResetForTest();
      setting_language.store(language);
      FakeHttpsServer site;
      ASSERT_TRUE(site.ok());
      site.PointRemoteServicesHere();
      site.EnableFakeGoogle();
      site.SetFakeGoogleOption("auth_deny", c.deny ? "true" : "false");
      TestScopedEnv id("QUINDRAL_GOOGLE_CLIENT_ID", "cid");
      CloudTestFakeBrowser browser(true);
      LoadCloudConfigAndTokens();
      ASSERT_TRUE(CloudSyncStartOAuthFlow());
      EXPECT_STREQ(CloudSyncGetStatusString(),
                   language ? "Waiting for browser login..." : "Aguardando login no navegador...");
      ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() != 1; }, 20000));
      EXPECT_EQ(CloudSyncGetState(), c.state);
      EXPECT_STREQ(CloudSyncGetStatusString(), language ? c.en : c.pt);
      EXPECT_FALSE(fs::exists("Config/cloud_token.bin"));
    }
  // No client anywhere: no browser, state 5.
  for (int language : {0, 1}) {
    CloudSyncResetForTest();
    setting_language.store(language);
    CloudTestFakeBrowser browser(false);
    fs::remove(TestWorkDir() + "/xdg-open.url");
    // The start is accepted even without a client; the failure shows up later as state 5, with a
    // status text and a toast, and no address is opened.
    ASSERT_TRUE(CloudSyncStartOAuthFlow());
    ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() != 1; }, 20000));
    EXPECT_EQ(CloudSyncGetState(), 5);
    EXPECT_STREQ(CloudSyncGetStatusString(),
                 language ? "No answer from the server. Try again." : "Sem resposta do servidor. Tente de novo.");
    EXPECT_STREQ(CoreGetToast(), language ? "CLOUD: NO ANSWER FROM THE SERVER" : "NUVEM: SEM RESPOSTA DO SERVIDOR");
    EXPECT_EQ(browser.Url(), "");
  }
  // Nobody completes the browser sign-in.
  CloudSyncResetForTest();
  setting_language.store(0);
  TestScopedEnv id("QUINDRAL_GOOGLE_CLIENT_ID", "cid");
  CloudTestFakeBrowser idle(false);
  CloudSetLoginIdleRoundsForTest(1);
  LoadCloudConfigAndTokens();
  ASSERT_TRUE(CloudSyncStartOAuthFlow());
  ASSERT_TRUE(WaitFor([] { return CloudSyncGetState() != 1; }, 20000));
  CloudSetLoginIdleRoundsForTest(0);
  // A sign-in that nobody completes goes back to state 0, unlike a refusal or a missing client,
  // which both end in state 5.
  EXPECT_EQ(CloudSyncGetState(), 0);
  EXPECT_STREQ(CloudSyncGetStatusString(), "Login expirado");
}

TEST_F(CloudTest, SignInIsRefusedWhileASyncRuns) {
  // Sets the syncing state 3 by hand, so that the refusal can be checked without a real run that
  // might end too early.
  CloudSyncSetStateForTest(3, "Sincronizando saves...", 0);
  EXPECT_FALSE(CloudSyncStartOAuthFlow());
  EXPECT_EQ(CloudSyncGetState(), 3);
}

TEST_F(CloudTest, IdentityTokenForTheChat) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.EnableFakeGoogle();
  CloudTestFakeBrowser browser(true);
  std::string id_token, error;
  ASSERT_TRUE(CloudSyncGoogleIdToken("chat-client", "chat-secret", id_token, error, nullptr)) << error;
  EXPECT_EQ(id_token.rfind("idt-", 0), 0u) << id_token;
  EXPECT_NE(browser.Url().find("&scope=openid&prompt=select_account&"), std::string::npos);
  // The browser gets its page after the sign-in has ended.
  EXPECT_TRUE(WaitFor([&] { return browser.Page().find("QUINDRAL LIVE CONECTADO!") != std::string::npos; }, 10000));
  bool secret_sent = false;
  // Every token request overwrites the flag, so the last one decides. Only one sign-in has run at
  // this point.
  for (const FakeHttpsRequest& r : site.Requests())
    if (r.path == "/token") secret_sent = r.body.find("&client_secret=chat-secret") != std::string::npos;
  EXPECT_TRUE(secret_sent);
  EXPECT_EQ(CloudSyncGetState(), 0) << "no cloud state changes";

  site.SetFakeGoogleOption("auth_deny", "true");
  EXPECT_FALSE(CloudSyncGoogleIdToken("chat-client", "", id_token, error, nullptr));
  EXPECT_EQ(error, "refused");
  // The flag is set before the call, so the sign-in is cancelled from the start. A cancel is
  // reported with the same word as a time-out.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(CloudSyncGoogleIdToken("chat-client", "", id_token, error, &cancel));
  EXPECT_EQ(error, "timeout");
}

TEST_F(CloudTest, RefreshUsesTheStoredTokenAndKeepsARotatedOne) {
  CloudTestSite g;
  ASSERT_TRUE(g.Start());
  CloudSyncSaveSecret("Config/cloud_token.bin", g.refresh);
  // With this option the fake hands out a new refresh token with every refresh and the old one
  // stops being valid, so losing the new one would end the login.
  g.site.SetFakeGoogleOption("rotate_refresh", "true");
  std::string access, used, reason;
  ASSERT_TRUE(CloudRefreshAccessToken(access, used, reason, nullptr)) << reason;
  // The second result is the token that was sent, not the one that came back. The replacement is
  // found in the file.
  EXPECT_EQ(used, g.refresh);
  EXPECT_EQ(access.rfind("at-", 0), 0u);
  const std::string rotated = TestReadFile("Config/cloud_token.bin");
  EXPECT_NE(rotated, g.refresh);
  EXPECT_EQ(g.site.FakeRefreshTokens(), std::vector<std::string>{rotated});
  ASSERT_TRUE(CloudRefreshAccessToken(access, used, reason, nullptr)) << "the rotated token works: " << reason;
  EXPECT_EQ(used, rotated);

  // 400 and 401 both mean that the login has expired. Other failures name the status, and that
  // includes a 200 whose body has no access token.
  struct Case {
    int status;
    const char* reason;
  } cases[] = {{400, "login expirado"}, {401, "login expirado"}, {500, "token HTTP 500"}, {200, "token HTTP 200"}};
  for (const Case& c : cases) {
    // The fixed answer takes the place of the fake's own token handling, so the outcome depends
    // only on the status and the body.
    g.site.Route("POST", "/token", c.status, c.status == 200 ? "{\"refresh_token\":\"x\"}" : "{}");
    EXPECT_FALSE(CloudRefreshAccessToken(access, used, reason, nullptr));
    EXPECT_EQ(reason, c.reason);
  }
  // Nothing is expected to listen at this address, so the request gets no HTTP status at all. That
  // has a reason text of its own, apart from an expired login.
  CloudSyncSetEndpointsForTest("https://127.0.0.1:9/token", "", "rt", 0);
  EXPECT_FALSE(CloudRefreshAccessToken(access, used, reason, nullptr));
  EXPECT_EQ(reason, "sem conexao");
  CloudSyncSetEndpointsForTest("", "", "", 0);
  EXPECT_FALSE(CloudRefreshAccessToken(access, used, reason, nullptr));
  EXPECT_EQ(reason, "sem login");
}
