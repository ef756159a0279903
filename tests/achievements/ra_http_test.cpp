// The achievements HTTP worker: the curl arguments of each request, the
// split of curl's output into body and status, requests performed in queue
// order by the real curl against the fake site, answers delivered only on
// the thread that pumps, and a shut-down that ends a hung request in time.
#include "tests/achievements/ra_fixture.h"

#include <algorithm>

#include "achievements/ra_text.h"

namespace {

using RaHttpTest = RaTest;

bool Has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

TEST_F(RaHttpTest, GetRequestsPassNoBodyArguments) {
  HttpJob job;
  job.url = "https://example.invalid/dorequest.php?r=x";
  const std::vector<std::string> args = RaCurlArgs(job, "Quindral/2.0 rcheevos/11.6");
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "curl");
  EXPECT_EQ(args[1], "-q") << "curl must not read a .curlrc first";
  EXPECT_FALSE(Has(args, "-X"));
  EXPECT_FALSE(Has(args, "--data-binary"));
  EXPECT_FALSE(Has(args, "-H"));
  EXPECT_TRUE(Has(args, "--connect-timeout"));
  EXPECT_TRUE(Has(args, "--max-time"));
  EXPECT_TRUE(Has(args, "=https"));
  EXPECT_TRUE(Has(args, "Quindral/2.0 rcheevos/11.6"));
  EXPECT_EQ(args[args.size() - 2], "--") << "a URL is never read as an option";
  EXPECT_EQ(args.back(), job.url);
}

TEST_F(RaHttpTest, PostRequestsSendTheBodyOnStandardInput) {
  HttpJob job;
  job.url = "https://example.invalid/dorequest.php";
  job.post_data = "r=login2&u=ana";
  job.content_type = "application/x-www-form-urlencoded";
  const std::vector<std::string> args = RaCurlArgs(job, "");
  EXPECT_FALSE(Has(args, "-A"));
  auto at = std::find(args.begin(), args.end(), "-X");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "POST");
  EXPECT_EQ(*(at + 2), "--data-binary");
  EXPECT_EQ(*(at + 3), "@-");
  EXPECT_EQ(*(at + 4), "-H");
  EXPECT_EQ(*(at + 5), "Content-Type: application/x-www-form-urlencoded");
  for (const std::string& a : args) EXPECT_EQ(a.find("login2"), std::string::npos) << "the body is on no command line";
}

TEST_F(RaHttpTest, OutputIsSplitAtItsLastLineFeed) {
  struct Case {
    const char* output;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"{\"Success\":true}\n200", "{\"Success\":true}", 200},
      {"body\n123\n404", "body\n123", 404},
      {"\n000", "", 0},
      {"no status", "no status", 0},
      {"ends with a line feed\n", "ends with a line feed\n", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    HttpJob job;
    RaSplitCurlOutput(c.output, &job);
    EXPECT_EQ(job.response_body, c.body) << c.output;
    EXPECT_EQ(job.http_status, c.status) << c.output;
  }
}

TEST_F(RaHttpTest, ALostRequestIsNamedByItsKindAndAchievementOnly) {
  struct Case {
    const char* body;
    const char* summary;
  };
  const Case cases[] = {
      {"r=awardachievement&u=ana&t=tok-1&a=101&h=0", "r=awardachievement a=101"},
      {"r=login2&u=ana&p=pw-secret", "r=login2"},
      {"u=ana&t=tok&ra=9&r=ping", "r=ping"},
      {"r=x%0Ainjected&a=1 2", "r=x0Ainjected a=12"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RaRequestSummary(c.body), c.summary) << c.body;
}

struct Delivery {
  std::string body;
  int status;
  std::thread::id thread;
};
std::mutex g_deliveries_lock;
std::vector<Delivery> g_deliveries;

void RecordDelivery(const rc_api_server_response_t* response, void*) {
  std::lock_guard<std::mutex> lock(g_deliveries_lock);
  g_deliveries.push_back({std::string(response->body, response->body_length), response->http_status_code,
                          std::this_thread::get_id()});
}

size_t Deliveries() {
  std::lock_guard<std::mutex> lock(g_deliveries_lock);
  return g_deliveries.size();
}

void Queue(const std::string& url, const char* body) {
  rc_api_request_t request;
  memset(&request, 0, sizeof request);
  request.url = url.c_str();
  request.post_data = body;
  request.content_type = body ? "text/plain" : nullptr;
  RaServerCall(&request, RecordDelivery, nullptr, nullptr);
}

TEST_F(RaHttpTest, RequestsRunInOrderAndAnswersWaitForTheThreadThatPumps) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("*", "/slow", 200, "slow answer\n42");
  site.RouteDelay("*", "/slow", 400);
  site.Route("*", "/fast", 201, "fast");
  site.Route("*", "/missing-status", 503, "");
  g_deliveries.clear();

  g_http_running.store(true);
  ASSERT_TRUE(RaHttpStart());
  Queue(site.Url("/slow"), "line one\nline two\n");
  Queue(site.Url("/fast"), nullptr);
  Queue(site.Url("/missing-status"), "x");
  Queue("", "never sent");
  Queue("http://127.0.0.1:9/plain", nullptr);  // only https leaves the program

  ASSERT_TRUE(site.WaitForRequests(3, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Deliveries(), 0u) << "answers are delivered only by a pumping thread";

  std::thread::id pumper;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Deliveries() < 5 && std::chrono::steady_clock::now() < end) {
    std::thread t([&] {
      pumper = std::this_thread::get_id();
      RaPumpHttp();
    });
    t.join();
    if (Deliveries() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(Deliveries(), 5u);
  std::lock_guard<std::mutex> lock(g_deliveries_lock);
  EXPECT_EQ(g_deliveries[0].body, "slow answer\n42") << "the answer's own digits are not taken as the status";
  EXPECT_EQ(g_deliveries[0].status, 200);
  EXPECT_EQ(g_deliveries[1].body, "fast");
  EXPECT_EQ(g_deliveries[1].status, 201);
  EXPECT_EQ(g_deliveries[2].status, 503);
  EXPECT_EQ(g_deliveries[3].status, 0);
  EXPECT_EQ(g_deliveries[4].status, 0);
  for (const Delivery& d : g_deliveries) EXPECT_NE(d.thread, std::this_thread::get_id());

  const std::vector<FakeHttpsRequest> requests = site.Requests();
  ASSERT_EQ(requests.size(), 3u) << "the empty and the plain-http URLs are never fetched";
  EXPECT_EQ(requests[0].path, "/slow");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "line one\nline two\n");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/fast");
}

TEST_F(RaHttpTest, ShutdownEndsAHungRequestWithinItsBound) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("*", "/never", 200, "late");
  site.RouteDelay("*", "/never", 600000);
  g_deliveries.clear();

  RaSetShutdownWaitForTest(1000);
  g_http_running.store(true);
  ASSERT_TRUE(RaHttpStart());
  Queue(site.Url("/never"), nullptr);
  Queue(site.Url("/never"), nullptr);
  ASSERT_TRUE(site.WaitForRequests(1, 20000));

  const auto start = std::chrono::steady_clock::now();
  RaHttpStop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), 900) << "a busy worker is waited for up to the bound";
  // Curl's own limit is 30 s: far under it is the kill, even on a loaded machine.
  EXPECT_LT(took.count(), 20000) << "the hung curl must be killed once the bound runs out";
  EXPECT_FALSE(g_http_thread.joinable()) << "the worker is joined, never left behind";
  EXPECT_EQ(site.Requests().size(), 1u) << "no queued request starts after shut-down gave up";
  RaPumpHttp();
  EXPECT_EQ(Deliveries(), 0u) << "jobs left at shut-down are deleted without their callbacks";
  EXPECT_EQ(CountInLog("[INFO] [RA] pedido ao servico perdido no encerramento: "), 2)
      << "the request in flight and the one behind it are both lost\n" << ReadLog();
}

TEST_F(RaHttpTest, AnAwardQueuedJustBeforeQuittingStillReachesAFastService) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("*", "/dorequest.php", 200, "{\"Success\":true}");
  site.RouteDelay("*", "/dorequest.php", 300);
  g_deliveries.clear();

  // Two curls and two answers must fit in the exit's bound, which on a
  // loaded machine they may not in its 2 s: what is shown here is that the
  // stop lets the worker finish the queue, so the bound is set long, and the
  // default's own length is checked where the real program quits.
  RaSetShutdownWaitForTest(60000);
  g_http_running.store(true);
  ASSERT_TRUE(RaHttpStart());
  // The worker is busy with one request when the award is queued and the
  // program quits at once.
  Queue(site.Url("/dorequest.php"), "r=ping&u=ana&t=tok-ana-7731");
  ASSERT_TRUE(site.WaitForRequests(1, 20000));
  Queue(site.Url("/dorequest.php"), "r=awardachievement&u=ana&t=tok-ana-7731&a=101&h=0");
  RaHttpStop();
  std::vector<std::string> kinds;
  for (const FakeHttpsRequest& r : site.Requests()) kinds.push_back(FakeFormValue(r.body, "r"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"ping", "awardachievement"})) << "the award left before the exit";
  EXPECT_FALSE(LogHas("perdido no encerramento")) << ReadLog();
}

TEST_F(RaHttpTest, AnIdleWorkerStopsAtOnce) {
  // A bound far longer than a loaded machine's slowest stop: a stop that
  // waited for the bound instead of the idle worker shows against it.
  RaSetShutdownWaitForTest(60000);
  g_http_running.store(true);
  ASSERT_TRUE(RaHttpStart());
  const auto start = std::chrono::steady_clock::now();
  RaHttpStop();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            30000);
  EXPECT_FALSE(g_http_thread.joinable());
}

}  // namespace
