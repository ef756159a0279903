// Per-frame cost of the achievements evaluation: Debian's nestopia runs the
// cc65 counter program through the core host, unpaced, with a set of 100
// achievements watching its RAM loaded into the real client. The service is
// answered in-process (the benchmark takes the client's queued requests and
// files the answers itself), so no network or curl takes part. A frame hook
// on the core thread times one more RaDoFrame after the host's own, and the
// gap between two hooks gives the rest of the frame (retro_run and the
// host's video and audio work). Prints microseconds per frame and the share
// of a 60 Hz frame; asserts nothing.
//
//   bench_ra_frame_bench [frames, default 3000] [core.so game.nes]
#include <rc_hash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "achievements/ra_private.h"
#include "core/core_private.h"
#include "core/core_runner.h"

namespace fs = std::filesystem;

namespace {

std::string g_hash;

std::string FormValue(const std::string& body, const std::string& key) {
  const std::string k = key + "=";
  size_t at = body.rfind(k, 0) == 0 ? 0 : body.find("&" + k);
  if (at == std::string::npos) return "";
  if (at != 0 || body.rfind(k, 0) != 0) at += 1;
  const size_t start = at + k.size();
  const size_t end = body.find('&', start);
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// 100 achievements on the first 100 bytes of RAM; none of them ever true,
// so every one is evaluated every frame.
std::string PatchData() {
  std::string list;
  for (int i = 0; i < 100; ++i) {
    char one[256];
    snprintf(one, sizeof one,
             "%s{\"ID\":%d,\"Title\":\"A%d\",\"Description\":\"\",\"Flags\":3,\"Points\":5,"
             "\"MemAddr\":\"0xH%04x=%d_0xH0020>d0xH0020\",\"Author\":\"b\",\"BadgeName\":\"0\","
             "\"Created\":1,\"Modified\":1}",
             i ? "," : "", 1000 + i, i, i, 256 + i);
    list += one;
  }
  return "{\"Success\":true,\"PatchData\":{\"ID\":1,\"Title\":\"Bench\",\"ConsoleID\":7,"
         "\"ImageIcon\":\"/Images/1.png\",\"RichPresencePatch\":\"\",\"Achievements\":[" +
         list + "],\"Leaderboards\":[]}}";
}

// Answers every queued request as the service would.
void AnswerQueuedRequests() {
  std::lock_guard<std::mutex> lock(g_http_lock);
  while (!g_http_pending.empty()) {
    HttpJob* job = g_http_pending.front();
    g_http_pending.pop_front();
    const std::string r = FormValue(job->post_data, "r");
    job->http_status = 200;
    if (r == "login2")
      job->response_body = "{\"Success\":true,\"User\":\"bench\",\"Token\":\"t\",\"Score\":0}";
    else if (r == "gameid")
      job->response_body = std::string("{\"Success\":true,\"GameID\":") + (FormValue(job->post_data, "m") == g_hash ? "1" : "0") + "}";
    else if (r == "patch")
      job->response_body = PatchData();
    else
      job->response_body = "{\"Success\":true}";
    g_http_done.push_back(job);
  }
}

std::atomic<int64_t> g_eval_ns{0};
std::atomic<int64_t> g_rest_ns{0};
std::atomic<int> g_frames{0};
int64_t g_last_end = 0;
std::atomic<bool> g_measure{false};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FrameHook() {
  if (!g_measure.load()) {
    g_last_end = 0;
    return;
  }
  const int64_t start = NowNs();
  RaDoFrame();
  const int64_t end = NowNs();
  g_eval_ns.fetch_add(end - start);
  if (g_last_end) g_rest_ns.fetch_add(start - g_last_end);
  g_last_end = end;
  g_frames.fetch_add(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
  const std::string exe_dir = fs::canonical("/proc/self/exe").parent_path().string();
  const std::string core = argc > 3 ? argv[2] : "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
  const std::string game = argc > 3 ? argv[3] : exe_dir + "/../fixtures/nes/counter.nes";
  if (!fs::exists(core) || !fs::exists(game)) {
    fprintf(stderr, "need %s and %s\n", core.c_str(), game.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/quindral-ra-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 2;
  fs::create_directories("cores");
  fs::create_directories("roms/nes");
  fs::copy_file(core, "cores/nes.so");
  fs::copy_file(game, "roms/nes/bench.nes");
  char hash[33] = "";
  rc_hash_generate_from_file(hash, 7, "roms/nes/bench.nes");
  g_hash = hash;
  FILE* quiet = fopen("/dev/null", "w");
  CoreLogSetEchoStreamForTest(quiet);

  // The client without its worker: this process answers the requests.
  g_http_running.store(true);
  RaSetCredentials("bench", "t", true, false, false);
  CoreSetFramePacingForTest(false);
  CoreSetFrameHookForTest(FrameHook);
  if (!CoreRequestLoad("roms/nes/bench.nes", "cores/nes.dll")) return 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (RaGetAchievementCount() < 100 && std::chrono::steady_clock::now() < deadline) {
    AnswerQueuedRequests();
    RaUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (RaGetAchievementCount() < 100) {
    fprintf(stderr, "the set did not load: %s\n", RaGetStatus());
    return 4;
  }
  g_measure.store(true);
  while (g_frames.load() < frames) {
    AnswerQueuedRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_measure.store(false);
  const int n = g_frames.load();
  CoreShutdown(false);
  CoreSetFrameHookForTest(nullptr);
  RaShutdown();
  fs::current_path("/tmp");
  fs::remove_all(tmpl);

  const double eval_us = g_eval_ns.load() / 1000.0 / n;
  const double rest_us = g_rest_ns.load() / 1000.0 / (n - 1);
  printf("achievements per-frame cost, %d frames, 100 achievements, %s\n", n, fs::path(core).filename().c_str());
  printf("%-44s %10s\n", "", "us/frame");
  printf("%-44s %10.2f\n", "RaDoFrame (evaluation, lock, delivery)", eval_us);
  printf("%-44s %10.2f\n", "rest of the frame (retro_run + host, unpaced)", rest_us);
  printf("%-44s %9.3f%%\n", "RaDoFrame / retro_run frame", 100.0 * eval_us / rest_us);
  printf("%-44s %9.3f%%\n", "RaDoFrame / 60 Hz frame (16667 us)", 100.0 * eval_us / 16666.7);
  return 0;
}
