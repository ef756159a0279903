// "--netplay-selftest": plays one game between two processes with random
// button presses, then writes the lockstep counters and the trace of video
// hashes. Runs on the main thread in place of the main loop; the core thread
// runs the lockstep frames.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/core_runner.h"
#include "shell/osd.h"
#include "social/netplay_private.h"

static bool StartSession(bool host, const char* core, const char* rom, const char* peer, int port) {
  const std::string p = peer ? peer : "";
  if (p.rfind("relay:", 0) == 0) {
    if (!NetplayStartRelay(host, "127.0.0.1", port, p.c_str() + 6)) return false;
    return !host || CoreRequestLoad(rom, core);
  }
  if (host) return NetplayStartHost(port) && CoreRequestLoad(rom, core);
  return NetplayStartClient(p.c_str(), port);
}

static void WriteReports(const char* out, const char* role, const NetplayStats& st, double seconds,
                         const std::vector<std::pair<uint32_t, uint32_t>>& video) {
  if (!out) return;
  if (FILE* f = fopen(out, "we")) {
    fprintf(f,
            "role=%s frames=%u hash_ok=%u hash_bad=%u streak=%u learned=%u resyncs=%u state_bytes=%u delay=%u "
            "stalls=%u seconds=%.1f\n",
            role, st.frames, st.hash_ok, st.hash_bad, st.streak, st.learned, st.resyncs, st.state_bytes, st.delay,
            st.stalls, seconds);
    fclose(f);
  }
  NetLockGuard lock;
  if (FILE* f = fopen((std::string(out) + ".video").c_str(), "we")) {
    for (const auto& v : video) fprintf(f, "%u %08x\n", v.first, v.second);
    fclose(f);
  }
}

int NetplaySelfTest(const char* role, const char* core, const char* rom, const char* peer, int port, int frames,
                    const char* out) {
  const char* role_text = role ? role : "";
  const bool host = strcmp(role_text, "host") == 0;
  NetplayInit();
  static std::vector<std::pair<uint32_t, uint32_t>> video;  // kept for the whole process
  NetplaySetVideoTrace(&video);
  CoreNetSetVideoHash(true);
  if (!StartSession(host, core, rom, peer, port)) return 4;

  uint32_t rng = host ? 0x12345678u : 0x9ABCDEF0u;
  const uint32_t target = frames > 0 ? (uint32_t)frames : 0;
  const auto start = std::chrono::steady_clock::now();
  const double limit = (double)(target / 20) + 60.0;
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  NetplayStats best;
  bool have_best = false;
  double reached_at = -1;
  while (elapsed() < limit) {
    NetplayUpdate();
    OsdDisable();
    const NetplayStats now = NetplayGetStats();
    if (!have_best || now.frames >= best.frames) {
      best = now;
      have_best = true;
    }
    for (int b = 0; b < 16; ++b) {
      rng = rng * 1664525u + 1013904223u;
      const bool pressed = b != 2 && b != 3 && rng < 0x30000000u;
      CoreSetButtonState(0, b, pressed);
    }
    if (best.frames >= target && reached_at < 0) reached_at = elapsed();
    if (reached_at >= 0) {
      if (elapsed() - reached_at > 3.0) break;
    } else if (best.frames > 0 && NetplayGetState() == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  WriteReports(out, role_text, best, elapsed(), video);
  // The run ends as a quit from the menu does: the session closed and the game
  // unloaded, so the battery save is written and every thread that wrote one
  // during play is joined.
  NetplayShutdown();
  CoreShutdown(false);
  if (best.frames < target) return best.frames == 0 ? 2 : 3;
  if (best.streak >= 2 && best.resyncs <= 2) return 0;
  if (best.frames == 0) return 2;
  if (best.hash_ok < best.hash_bad) return 3;
  return 5;
}
