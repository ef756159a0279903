// The HTTP worker of the achievements client: the library's requests wait in
// a queue, one worker thread performs them one at a time through "curl", and
// the answers wait in a second queue until a thread holding the client lock
// delivers them (RaPumpHttp). The worker never calls into the library, so a
// slow or silent server never holds up emulation.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "achievements/ra_private.h"
#include "achievements/ra_text.h"
#include "maintenance/maintenance_process.h"

std::deque<HttpJob*> g_http_pending;
std::deque<HttpJob*> g_http_done;
std::mutex g_http_lock;
std::condition_variable g_http_cv;
std::thread g_http_thread;
std::atomic<bool> g_http_running{false};
std::atomic<bool> g_http_thread_done{false};

namespace {

// Bounds of one request: a server that does not answer ends it in time.
const char kConnectSeconds[] = "15";
const char kMaxSeconds[] = "30";
// Game data of the largest sets is a few MiB; anything past this is no answer.
const size_t kMaxResponse = 64u << 20;

// At shut-down the worker gets this long to finish what it holds; then the
// request in flight is ended. The user is quitting: an award not sent by
// then is lost, as it would be with the machine switched off.
std::atomic<int> s_shutdown_wait_ms{kRaHttpShutdownWaitMs};
// Set when shut-down gave up waiting: the worker starts no further request.
std::atomic<bool> s_http_abort{false};
// The curl the worker is waiting for, 0 when none.
std::atomic<pid_t> s_http_child{0};
std::mutex s_delivery_lock;
std::thread::id s_last_delivery_thread;

bool HttpLoopbackAllowed() {
  const char* v = getenv("QUINDRAL_TEST_ALLOW_HTTP_LOOPBACK");
  return v && strcmp(v, "1") == 0;
}

void DeleteQueue(std::deque<HttpJob*>* queue) {
  for (HttpJob* job : *queue) delete job;
  queue->clear();
}

// A request the service never got, told in the log (kind and achievement
// only: the body carries the token).
void LogLostRequest(const HttpJob& job) {
  const std::string line = "pedido ao servico perdido no encerramento: " + RaRequestSummary(job.post_data);
  RaLogLine("INFO", "RA", line.c_str());
}

}  // namespace

std::vector<std::string> RaCurlArgs(const HttpJob& job, const std::string& user_agent) {
  std::vector<std::string> args = {"curl", "-q", "-s", "--proto", HttpLoopbackAllowed() ? "=https,http" : "=https",
                                   "--connect-timeout", kConnectSeconds, "--max-time", kMaxSeconds,
                                   "-w", "\n%{http_code}"};
  if (!user_agent.empty()) {
    args.push_back("-A");
    args.push_back(user_agent);
  }
  if (!job.post_data.empty()) {
    args.insert(args.end(), {"-X", "POST", "--data-binary", "@-"});
    if (!job.content_type.empty()) {
      args.push_back("-H");
      args.push_back("Content-Type: " + job.content_type);
    }
  }
  args.push_back("--");
  args.push_back(job.url);
  return args;
}

void RaSplitCurlOutput(const std::string& output, HttpJob* job) {
  RaSplitCurlOutputText(output, &job->response_body, &job->http_status);
}

void RaServerCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data,
                  rc_client_t*) {
  HttpJob* job = new HttpJob;
  if (request) {
    job->url = request->url ? request->url : "";
    job->post_data = request->post_data ? request->post_data : "";
    job->content_type = request->content_type ? request->content_type : "";
  }
  job->callback = callback;
  job->callback_data = callback_data;
  {
    std::lock_guard<std::mutex> lock(g_http_lock);
    g_http_pending.push_back(job);
  }
  g_http_cv.notify_one();
}

void HttpPerform(HttpJob* job) {
  job->http_status = 0;
  job->response_body.clear();
  if (job->url.empty() || !MaintUrlAllowed(job->url) || s_http_abort.load()) return;
  int out_fd = -1;
  const pid_t pid =
      MaintSpawn(RaCurlArgs(*job, g_user_agent_str), job->post_data.empty() ? nullptr : &job->post_data, &out_fd);
  if (pid <= 0) return;
  s_http_child.store(pid);
  // Shut-down may have given up on us while curl was being started.
  if (s_http_abort.load()) kill(pid, SIGKILL);
  std::string output;
  if (!MaintReadAll(out_fd, &output, kMaxResponse)) {
    kill(pid, SIGKILL);
    output.clear();
  }
  close(out_fd);
  // Forgotten before it is reaped, so a late kill never meets a reused id.
  s_http_child.store(0);
  MaintWait(pid);
  RaSplitCurlOutput(output, job);
}

void HttpThreadProc() {
  while (g_http_running.load()) {
    std::unique_lock<std::mutex> lock(g_http_lock);
    g_http_cv.wait_for(lock, std::chrono::milliseconds(200));
    while (!g_http_pending.empty()) {
      HttpJob* job = g_http_pending.front();
      g_http_pending.pop_front();
      lock.unlock();
      HttpPerform(job);
      if (s_http_abort.load() && job->http_status == 0) LogLostRequest(*job);
      lock.lock();
      g_http_done.push_back(job);
    }
  }
  g_http_thread_done.store(true);
}

void RaPumpHttp() {
  for (;;) {
    HttpJob* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_http_lock);
      if (g_http_done.empty()) return;
      job = g_http_done.front();
      g_http_done.pop_front();
    }
    if (job->callback) {
      {
        std::lock_guard<std::mutex> lock(s_delivery_lock);
        s_last_delivery_thread = std::this_thread::get_id();
      }
      rc_api_server_response_t response;
      response.body = job->response_body.c_str();
      response.body_length = job->response_body.size();
      response.http_status_code = job->http_status;
      job->callback(&response, job->callback_data);
    }
    delete job;
  }
}

bool RaHttpStart() {
  g_http_thread_done.store(false);
  s_http_abort.store(false);
  try {
    g_http_thread = std::thread(HttpThreadProc);
  } catch (...) {
    return false;
  }
  return true;
}

void RaHttpStop() {
  const bool was_running = g_http_running.exchange(false);
  g_http_cv.notify_all();
  if (g_http_thread.joinable()) {
    if (was_running) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_shutdown_wait_ms.load());
      while (!g_http_thread_done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!g_http_thread_done.load()) {
      // Still inside a request: end its curl rather than leave a thread
      // behind that would touch the queues destroyed below.
      s_http_abort.store(true);
      const pid_t child = s_http_child.load();
      if (child > 0) kill(child, SIGKILL);
      g_http_cv.notify_all();
    }
    g_http_thread.join();
  }
  g_http_thread_done.store(false);
  s_http_abort.store(false);
  RaHttpDiscardJobs();
}

void RaHttpDiscardJobs() {
  std::lock_guard<std::mutex> lock(g_http_lock);
  for (const HttpJob* job : g_http_pending) LogLostRequest(*job);
  DeleteQueue(&g_http_pending);
  DeleteQueue(&g_http_done);
}

void RaSetShutdownWaitForTest(int ms) { s_shutdown_wait_ms.store(ms); }

std::thread::id RaLastDeliveryThreadForTest() {
  std::lock_guard<std::mutex> lock(s_delivery_lock);
  return s_last_delivery_thread;
}
