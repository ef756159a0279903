// The chat's two views: the overlay drawn into a 1280 x 720 game frame while
// the room holds 40 messages, and the chat window's cost per main-loop
// iteration while nothing changes (it should neither redraw nor present)
// and while a message arrives every iteration (a full redraw each time).
// Runs with SDL's dummy video driver and the chat network not allowed, so
// nothing is sent anywhere. Prints microseconds per call; nothing asserted.
//
//   bench_chat_view_bench [calls, default 2000]
#include <SDL3/SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_private.h"

namespace fs = std::filesystem;

int DesktopChatWindowFramesDrawnForTest();

static void AddMessage(int i) {
  LiveChatMessage m;
  m.sender = "Player" + std::to_string(i % 7) + "#1234";
  m.text = "message number " + std::to_string(i) + " with a few words that wrap across the conversation width";
  m.timestamp = ChatNow();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  AppendRoomMessageLocked(0, m);
}

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 2000;
  char dir_template[] = "/tmp/quindral-chat-bench-XXXXXX";
  if (!mkdtemp(dir_template) || chdir(dir_template) != 0) return 1;
  setenv("SDL_VIDEO_DRIVER", "dummy", 0);
  setenv("SDL_RENDER_DRIVER", "software", 0);
  DesktopChatSetNetworkAllowed(false);
  DesktopChatInit();
  for (int i = 0; i < 40; ++i) AddMessage(i);

  std::vector<uint32_t> frame((size_t)1280 * 720, 0x0080C0FF);
  DesktopChatSetOverlayVisible(true);
  double wall = NowSeconds(), cpu = ThreadCpuSeconds();
  for (int i = 0; i < calls; ++i) DesktopChatRenderOverlay(frame.data(), 1280, 720);
  wall = NowSeconds() - wall;
  cpu = ThreadCpuSeconds() - cpu;
  printf("overlay, 1280x720, 40 messages:  %8.2f us wall  %8.2f us cpu per frame\n", wall * 1e6 / calls,
         cpu * 1e6 / calls);

  if (!SDL_Init(SDL_INIT_VIDEO)) {
    printf("chat window: no video (%s)\n", SDL_GetError());
    return 0;
  }
  DesktopChatShowWindow();
  DesktopChatRenderSdlWindow();
  const int drawn_before = DesktopChatWindowFramesDrawnForTest();
  wall = NowSeconds();
  cpu = ThreadCpuSeconds();
  for (int i = 0; i < calls; ++i) DesktopChatRenderSdlWindow();
  wall = NowSeconds() - wall;
  cpu = ThreadCpuSeconds() - cpu;
  printf("chat window, idle:               %8.2f us wall  %8.2f us cpu per iteration, %d redraws in %d\n",
         wall * 1e6 / calls, cpu * 1e6 / calls, DesktopChatWindowFramesDrawnForTest() - drawn_before, calls);

  const int changing = calls / 10 > 0 ? calls / 10 : 1;
  wall = NowSeconds();
  cpu = ThreadCpuSeconds();
  for (int i = 0; i < changing; ++i) {
    AddMessage(100 + i);
    DesktopChatRenderSdlWindow();
  }
  wall = NowSeconds() - wall;
  cpu = ThreadCpuSeconds() - cpu;
  printf("chat window, a message per frame: %7.2f us wall  %8.2f us cpu per iteration\n", wall * 1e6 / changing,
         cpu * 1e6 / changing);

  DesktopChatShutdown();
  SDL_Quit();
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir_template, ec);
  return 0;
}
