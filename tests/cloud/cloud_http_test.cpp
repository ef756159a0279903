// The HTTP client through curl: addresses it accepts, the files it exchanges
// with curl, answers, errors, cancellation; and the secret store.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The client's temporary files go to a folder of the test's own.
class CloudHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = TestWorkDir() + "/tmp";
    fs::create_directories(tmp_);
    // Held by pointer because the variable can be set only once the folder's path is known. It
    // must be in place before a request makes its files.
    env_ = std::make_unique<TestScopedEnv>("TMPDIR", tmp_.c_str());
  }
  // Runs even after a failed ASSERT, so a simulated random failure can't leak into the next test.
  void TearDown() override { CloudSetRandomFailureForTest(false); }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare whole lists and rely on the
    // first name.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string tmp_;
  std::unique_ptr<TestScopedEnv> env_;
};

// A plain HTTP server on 127.0.0.1 that answers each connection after
// delay_ms (for a negative delay: once released, never if stopped first).
class PlainServer {
 public:
  // The socket already listens when the constructor returns, so a client may connect before the
  // thread has reached accept.
  explicit PlainServer(int delay_ms, std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      : delay_ms_(delay_ms), answer_(std::move(answer)) {
    fd_ = TestListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the flag ends a waiting answer, the shutdown wakes a thread still blocked
  // in accept, and the descriptor is closed only after the join, when the thread can no longer use
  // it.
  ~PlainServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  void Release() { release_ = true; }
  // Returns a copy under the lock, as tests poll it while the server thread may be writing. It
  // stays empty until a request has arrived.
  std::string request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }

 private:
  // Handles a single connection and then ends; a test needing a second answer needs a second
  // server.
  void Serve() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) request_.assign(buf, (size_t)n);
    }
    // Waits in steps of 10 ms so that a stop or a release is noticed soon. A delay of 0 skips the
    // loop, and a negative one leaves only the two flags to end it.
    for (int waited = 0; !stop_ && !release_ && (delay_ms_ < 0 || waited < delay_ms_); waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The client may have given up by now. MSG_NOSIGNAL turns that into an ignored error instead
    // of a SIGPIPE that would kill the test program.
    if (!stop_) (void)!send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    close(c);
  }
  int fd_ = -1, port_ = 0, delay_ms_;
  std::string answer_;
  std::atomic<bool> stop_{false}, release_{false};
  mutable std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

}  // namespace

// Zero or less selects 15 s to connect and 120 s in total. A positive value is the total, and the
// connect limit is the smaller of it and 15: 6 gives 6 and 6, 30 gives 15 and 30.
TEST(CloudHttpRules, TimeoutsFollowTheRequest) {
  struct Case {
    int timeout, connect, total;
  } cases[] = {{0, 15, 120}, {-4, 15, 120}, {6, 6, 6}, {30, 15, 30}, {15, 15, 15}};
  for (const Case& c : cases) {
    int connect = 0, total = 0;
    CloudHttpTimeouts(c.timeout, &connect, &total);
    EXPECT_EQ(connect, c.connect) << c.timeout;
    EXPECT_EQ(total, c.total) << c.timeout;
  }
}

TEST(CloudHttpRules, OnlyHttpsOrLoopbackHttpIsSent) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://oauth2.googleapis.com/token", true},
      {"https://127.0.0.1:8443/drive/v3/files?x=1", true},
      {"http://127.0.0.1:5000/auth", true},
      {"http://localhost/", true},
      {"http://localhost:80?x", true},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://example.com/?h=127.0.0.1", false},
      {"http://example.com/http://127.0.0.1/", false},
      {"http://127.0.0.10/", false},
      {"http://[::1]/", false},
      {"http://localhost:80a/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user@example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"127.0.0.1/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CloudHttpUrlAllowed(c.url, nullptr), c.allowed) << c.url;
}

// The lines follow curl's config syntax, so quotes and backslashes are escaped. Line breaks are
// removed, since one inside a value would begin a new option for curl.
TEST(CloudHttpRules, HeaderLinesAreEscapedOnePerLine) {
  EXPECT_EQ(CloudHttpHeaderConfig({}), "");
  EXPECT_EQ(CloudHttpHeaderConfig({"A: 1", "B: say \"hi\" \\o/", "C: x\r\ny"}),
            "header = \"A: 1\"\n"
            "header = \"B: say \\\"hi\\\" \\\\o/\"\n"
            "header = \"C: xy\"\n");
}

// Success means that an answer came, not that its status was good: a 404 returns true with its
// body. The explicit length of 7 keeps the NUL byte inside the content.
TEST_F(CloudHttpTest, AnswerOfAnyStatusIsReturnedAndNoFileIsLeft) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("GET", "/ok", 200, std::string("bin\0ary", 7));
  site.Route("GET", "/missing", 404, "{\"error\":\"nope\"}");
  int status = -1;
  // The old text shows that the body is replaced and not appended to.
  std::string body = "old";
  ASSERT_TRUE(CloudSyncHttpRequest("GET", site.Url("/ok"), {}, "", 10, &status, &body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, std::string("bin\0ary", 7));
  ASSERT_TRUE(CloudSyncHttpRequest("GET", site.Url("/missing"), {}, "", 10, &status, &body));
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body, "{\"error\":\"nope\"}");
  EXPECT_TRUE(TempFiles().empty());
  // A GET without a body carries none.
  const auto reqs = site.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "");
}

TEST_F(CloudHttpTest, HeadersBodyAndOddUrlsReachTheServerUnchanged) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("*", "/it's", 201, "made");
  // The length of 13 takes in the literal's closing NUL, so the body has two NUL bytes, a newline
  // and a byte that is not valid UTF-8.
  const std::string body = std::string("a=1&b=\"2\"\0\n\xff", 13);
  int status = 0;
  std::string answer;
  // The apostrophes would break a badly quoted shell command. The route is set for the path alone,
  // and the query arrives with it unchanged.
  ASSERT_TRUE(CloudSyncHttpRequest("PATCH", site.Url("/it's?q='x'"),
                                   {"X-Quote: say \"hi\" \\o/", "X-Break: one\r\ntwo", "Content-Type: text/plain"},
                                   body, 10, &status, &answer));
  EXPECT_EQ(status, 201);
  EXPECT_EQ(answer, "made");
  const auto reqs = site.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].path, "/it's?q='x'");
  EXPECT_EQ(reqs[0].Header("X-Quote"), "say \"hi\" \\o/");
  EXPECT_EQ(reqs[0].Header("X-Break"), "onetwo");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_TRUE(TempFiles().empty());
}

// Request files hold the token and the body, so the test looks at them while curl is still running
// and again after it has ended.
TEST_F(CloudHttpTest, FilesExchangedWithCurlAreOwnerOnlyAndThereOnlyWhileItRuns) {
  for (bool with_body : {false, true}) {
    SCOPED_TRACE(with_body ? "with a body" : "without a body");
    // The answer waits until the files have been looked at: the request
    // runs as long as the test needs, however slowly the machine goes.
    PlainServer server(-1);
    bool ok = false;
    std::thread t([&] {
      ok = CloudSyncHttpRequest(with_body ? "POST" : "GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                {"Authorization: Bearer s3cr3t"}, with_body ? "secret-body" : "", 60, nullptr,
                                nullptr);
    });
    // Once the request reached the server, curl runs on its files.
    const bool asked = TestWaitFor([&] { return !server.request().empty(); }, 30000, 10);
    // Names, modes and contents are all collected before the release, because the client removes
    // the files as soon as curl is done. Nothing is asserted until the thread has been joined.
    const std::vector<std::string> seen = TempFiles();
    std::vector<std::pair<std::string, int>> modes;  // name, mode; -1 for no regular file
    for (const std::string& name : seen) {
      struct stat st;
      // lstat does not follow links, so a link in place of a file would be marked -1 and fail the
      // mode check.
      const bool regular = lstat((tmp_ + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      modes.emplace_back(name, regular ? (int)(st.st_mode & 0777) : -1);
    }
    const std::string base = seen.empty() ? "" : seen[0].substr(0, seen[0].rfind('.'));
    const std::string cfg = TestReadFile(tmp_ + "/" + base + ".cfg"), in = TestReadFile(tmp_ + "/" + base + ".in");
    server.Release();
    t.join();
    ASSERT_TRUE(asked) << "the request never reached the server";
    // A request body adds a third file with the extension .in. All files of a request share one
    // base name, which ends in 16 random hex digits.
    ASSERT_EQ(seen.size(), with_body ? 3u : 2u);
    EXPECT_EQ(base.rfind("quindral_cloud_", 0), 0u) << base;
    EXPECT_EQ(base.size(), std::string("quindral_cloud_").size() + 16);
    for (const auto& [name, mode] : modes) EXPECT_EQ(mode, 0600) << name;
    EXPECT_EQ(cfg, "header = \"Authorization: Bearer s3cr3t\"\n");
    if (with_body) EXPECT_EQ(in, "secret-body");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// Nothing listens on the port, so no status exists. The odd starting values show that a failed
// request writes to neither output.
TEST_F(CloudHttpTest, NoAnswerLeavesTheOutputsUntouched) {
  int status = 77;
  std::string body = "untouched";
  const int port = TestFreeLoopbackPort();
  EXPECT_FALSE(CloudSyncHttpRequest("GET", "https://127.0.0.1:" + std::to_string(port) + "/x", {}, "data", 5, &status,
                                    &body));
  EXPECT_EQ(status, 77);
  EXPECT_EQ(body, "untouched");
  EXPECT_TRUE(TempFiles().empty());
}

// The nip.io name resolves to the loopback address, yet it is refused because the rule looks at
// the text of the host. The two bad methods would act as a shell command and as a curl option. The
// server would record any request that slipped through.
TEST_F(CloudHttpTest, RefusedAddressesAndBadMethodsRunNoCurl) {
  PlainServer server(0);
  const std::string url = "http://127.0.0.1.nip.io:" + std::to_string(server.port()) + "/";
  EXPECT_FALSE(CloudSyncHttpRequest("GET", url, {}, "", 2, nullptr, nullptr));
  EXPECT_FALSE(CloudSyncHttpRequest("GET; rm -rf /", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {},
                                    "", 2, nullptr, nullptr));
  EXPECT_FALSE(CloudSyncHttpRequest("-o/tmp/x", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "",
                                    2, nullptr, nullptr));
  EXPECT_EQ(server.request(), "");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CloudHttpTest, PlainHttpReachesTheLoopbackOnly) {
  PlainServer server(0);
  int status = 0;
  std::string body;
  ASSERT_TRUE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/auth?x=1", {}, "",
                                   5, &status, &body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(server.request().rfind("GET /auth?x=1 HTTP/1.1\r\n", 0), 0u) << server.request();
}

// Had curl read this file, the extra header would be sent and the request would go to a proxy
// instead of to the server.
TEST_F(CloudHttpTest, UsersCurlConfigurationIsIgnored) {
  PlainServer server(0);
  const std::string home = TestWorkDir() + "/home";
  TestWriteFile(home + "/.curlrc", "header = \"X-From-Curlrc: yes\"\nproxy = \"http://127.0.0.1:9\"\n");
  TestScopedEnv h("HOME", home.c_str());
  TestScopedEnv x("XDG_CONFIG_HOME", home.c_str());
  int status = 0;
  ASSERT_TRUE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "", 5,
                                   &status, nullptr));
  EXPECT_EQ(server.request().find("X-From-Curlrc"), std::string::npos);
}

// The server never answers and the request's own limit is 60 s, so an end within 20 s can only
// come from the flag.
TEST_F(CloudHttpTest, CancelEndsCurlAtOnce) {
  PlainServer server(-1);
  std::atomic<bool> cancel{false};
  const auto start = std::chrono::steady_clock::now();
  // Cancelled once the request is in flight (the server has it).
  std::thread t([&] {
    // The wait is bounded so that the thread ends, and the join below returns, even if no request
    // ever arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.request().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
  });
  int status = 5;
  EXPECT_FALSE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "", 60,
                                    &status, nullptr, &cancel));
  t.join();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 20000) << "the 60 s request was not ended by the cancel";
  EXPECT_FALSE(server.request().empty()) << "cancelled before it was sent";
  EXPECT_EQ(status, 5);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CloudHttpTest, TimeOutEndsTheRequest) {
  PlainServer server(-1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "", 1,
                                    nullptr, nullptr));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 20000) << "the server never answers: only the 1 s limit ends the request";
}

// The answer begins with status 200, but the caller's status must stay at 9: a refused answer
// counts as no answer.
TEST_F(CloudHttpTest, AnAnswerClaimingGigabytesIsRefused) {
  PlainServer server(0, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nsmall");
  int status = 9;
  EXPECT_FALSE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "", 5,
                                    &status, nullptr));
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(TempFiles().empty());
}

// The names of the request files need random digits. Without them the request fails before
// anything is sent or written.
TEST_F(CloudHttpTest, AFailedRandomSourceFailsTheRequest) {
  PlainServer server(0);
  CloudSetRandomFailureForTest(true);
  EXPECT_FALSE(CloudSyncHttpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "", 5,
                                    nullptr, nullptr));
  EXPECT_EQ(GenerateRandomHex(4), "");
  CloudSetRandomFailureForTest(false);
  EXPECT_EQ(server.request(), "");
  EXPECT_TRUE(TempFiles().empty());
}

// ---- Secret store ------------------------------------------------------------------

// Request files left by a crash hold a bearer token: the next start removes
// its own kind only, and only those no running copy can still be using.
TEST_F(CloudHttpTest, StartUpRemovesOnlyOldRequestFilesOfThisUser) {
  const int64_t now = (int64_t)time(nullptr);
  // Sets the age through the modification time, as that is what the clean-up has to go by. An
  // ASSERT in a lambda leaves only the lambda, not the test.
  auto put = [&](const std::string& name, int64_t age) {
    ASSERT_TRUE(TestWriteFile(tmp_ + "/" + name, "header = \"Authorization: Bearer at-1\"\n"));
    struct timeval tv[2] = {{(time_t)(now - age), 0}, {(time_t)(now - age), 0}};
    utimes((tmp_ + "/" + name).c_str(), tv);
  };
  for (const char* ext : {".cfg", ".in", ".out"}) put(std::string("quindral_cloud_0123456789abcdef") + ext, 200);
  const std::vector<std::string> kept = {
      "quindral_cloud_fedcba9876543210.cfg",  // a request of another running copy
      "quindral_cloud_0123456789ABCDEF.cfg",  // not a name the client makes
      "quindral_cloud_0123456789abcde.cfg",
      "quindral_cloud_0123456789abcdef.tmp",
      "other_0123456789abcdef.cfg",
  };
  // A file 60 s old stays and files 200 s old go. The default total limit of a request, 120 s,
  // lies between the two, so a file of a default request still under way is not taken.
  put(kept[0], 60);
  for (size_t i = 1; i < kept.size(); ++i) put(kept[i], 200);
  // A link and a folder of that name are not request files.
  put("target", 200);
  fs::create_symlink(tmp_ + "/target", tmp_ + "/quindral_cloud_1111111111111111.cfg");
  fs::create_directories(tmp_ + "/quindral_cloud_2222222222222222.out");
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(),
                  {"quindral_cloud_1111111111111111.cfg", "quindral_cloud_2222222222222222.out", "target"});
  // Only root can give a file to another user, so this case is added only then. The name and the
  // age fit, and the owner alone keeps the file.
  if (geteuid() == 0) {
    put("quindral_cloud_3333333333333333.in", 200);
    ASSERT_EQ(chown((tmp_ + "/quindral_cloud_3333333333333333.in").c_str(), 65534, 65534), 0);
    expected.push_back("quindral_cloud_3333333333333333.in");
  }
  std::sort(expected.begin(), expected.end());

  // The clean-up is part of the start, so this call is what is tested.
  CloudSyncInit();
  CloudSyncResetForTest();
  EXPECT_EQ(TempFiles(), expected);
}

// The trailing newline is part of the secret and must come back, so neither saving nor loading may
// treat the file as a line of text.
TEST(CloudSecretStore, SecretIsStoredOwnerOnlyExactly) {
  CloudSyncSaveSecret("Config/cloud_token.bin", "rt-1\n");
  struct stat st;
  ASSERT_EQ(stat("Config/cloud_token.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TestReadFile("Config/cloud_token.bin"), "rt-1\n");
  EXPECT_EQ(CloudSyncLoadSecret("Config/cloud_token.bin"), "rt-1\n") << "nothing trimmed";
  EXPECT_FALSE(fs::exists("Config/cloud_token.bin.tmp"));
}

// Opening an existing file keeps its mode, so the store has to narrow 0644 itself; asking for 0600
// at creation would not be enough.
TEST(CloudSecretStore, AWiderFileIsMadeOwnerOnlyWhenWritten) {
  ASSERT_TRUE(TestWriteFile("Config/chat_session.bin", "old"));
  chmod("Config/chat_session.bin", 0644);
  CloudSyncSaveSecret("Config/chat_session.bin", "new-session");
  struct stat st;
  ASSERT_EQ(stat("Config/chat_session.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CloudSyncLoadSecret("Config/chat_session.bin"), "new-session");
}

TEST(CloudSecretStore, EmptyValueDeletesAndMissingReadsEmpty) {
  // The toast is shared by the whole program; clearing it first makes sure that one seen below
  // comes from this save.
  CoreSetToast("", 0);
  // Deleting a secret that was never stored is no error: the Config folder is made and no failure
  // is shown.
  CloudSyncSaveSecret("Config/cloud_token.bin", "");
  EXPECT_TRUE(fs::is_directory("Config"));
  EXPECT_FALSE(CoreIsToastActive());
  EXPECT_EQ(CloudSyncLoadSecret("Config/cloud_token.bin"), "");
  CloudSyncSaveSecret("Config/cloud_token.bin", "x");
  CloudSyncSaveSecret("Config/cloud_token.bin", "");
  EXPECT_FALSE(fs::exists("Config/cloud_token.bin"));
  EXPECT_EQ(CloudSyncLoadSecret("Config"), "") << "a folder is no secret";
}

// The new secret is written to a temporary file first, so a write that stops halfway leaves the
// old login usable.
TEST(CloudSecretStore, AFailedWriteKeepsTheOldSecretAndSaysSo) {
  CloudSyncSaveSecret("Config/cloud_token.bin", "old-token");
  CoreSetToast("", 0);
  {
    // Four bytes are fewer than the new token needs, so its write fails partway. The scope ends
    // the limit before the checks below.
    TestFileSizeLimit limit(4);
    CloudSyncSaveSecret("Config/cloud_token.bin", "a-much-longer-new-token");
  }
  EXPECT_EQ(CloudSyncLoadSecret("Config/cloud_token.bin"), "old-token");
  EXPECT_STREQ(CoreGetToast(), "NUVEM: FALHA AO GUARDAR O LOGIN");
  EXPECT_FALSE(fs::exists("Config/cloud_token.bin.tmp"));
  // Clears the message so that later tests don't find it.
  CoreSetToast("", 0);
}
