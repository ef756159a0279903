// Hardware-rendered games under Xvfb with Mesa (llvmpipe for OpenGL, lavapipe
// for Vulkan): the test core in its OpenGL and Vulkan modes, read back by the
// core host pixel by pixel, the hardware-surface step of game loading, the
// field blend of hardware frames, misbehaving context_destroy callbacks, and
// the real program showing a hardware-rendered game in its window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "support/display_support.h"
#include "tests/core/core_host_fixture.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBackground = 0x3366CC;
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The windowing library and both probes, once per process as at start-up.
void ProbeHardwareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  SDL_Init(SDL_INIT_VIDEO);
  HwIsAvailable();
  HwReleaseCurrent();
  VkHwIsAvailable();
}

class HwRenderDisplay : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    ProbeHardwareOnce();
    ASSERT_TRUE(HwGlProbed()) << "no OpenGL under Xvfb (libgl1-mesa-dri)";
    ASSERT_TRUE(VkHwIsAvailable()) << "no Vulkan device (mesa-vulkan-drivers)";
  }

  static void SetAll(const EnvList& env) {
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
  }

  // Waits for n published frames of the running game; false on time-out.
  static bool WaitFrames(int64_t n) {
    return WaitUntil([n] { return CoreGetVideoFrameCount() >= n; }, 30000);
  }
};

// The picture as read back: the background everywhere but a white 16 x 8
// marker in the top-left corner.
void ExpectMarkedPicture(const std::string& what) {
  int w = 0, h = 0;
  const uint32_t* frame = CoreAcquireRawFrame(&w, &h);
  ASSERT_EQ(w, 320) << what;
  ASSERT_EQ(h, 240) << what;
  int wrong = 0;
  std::string first;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t want = (x < 16 && y < 8) ? 0xFFFFFF : kBackground;
      uint32_t got = frame[y * w + x] & 0xFFFFFF;
      if (got != want && wrong++ == 0) {
        char text[96];
        snprintf(text, sizeof text, "first wrong pixel (%d,%d): 0x%06X, expected 0x%06X", x, y, got, want);
        first = text;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what << ": " << first << "\n" << ReadLog();
}

struct PictureCase {
  const char* name;
  EnvList env;
  const char* logged;  // a line the run must log, or ""
  bool flip_in_memory = false;  // as on drivers without GL_MESA_pack_invert
};

TEST_F(HwRenderDisplay, TestCorePictureReadBackTopRowFirst) {
  const std::vector<PictureCase> cases = {
      {"gl bottom-left", {{"QTC_HW", "gl"}}, "[INFO] [HW] hardware render aceito (tipo=1, depth=0, stencil=0, origem=bottom-left)"},
      {"gl bottom-left flipped in memory", {{"QTC_HW", "gl"}}, "", true},
      {"gl top-left", {{"QTC_HW", "gl"}, {"QTC_HW_ORIGIN", "top"}}, "origem=top-left)"},
      {"gl core profile with depth",
       {{"QTC_HW", "gl"}, {"QTC_HW_CONTEXT", "3"}, {"QTC_HW_DEPTH", "1"}},
       "(tipo=3, depth=1, stencil=1, origem=bottom-left)"},
      {"gles2", {{"QTC_HW", "gl"}, {"QTC_HW_CONTEXT", "2"}}, "(tipo=2, depth=0, stencil=0, origem=bottom-left)"},
      {"gles3 with depth",
       {{"QTC_HW", "gl"}, {"QTC_HW_CONTEXT", "4"}, {"QTC_HW_DEPTH", "1"}},
       "(tipo=4, depth=1, stencil=1, origem=bottom-left)"},
      {"vulkan bottom-left rgba", {{"QTC_HW", "vulkan"}}, "[INFO] [HW-VK] dispositivo Vulkan criado: "},
      {"vulkan top-left rgba", {{"QTC_HW", "vulkan"}, {"QTC_HW_ORIGIN", "top"}}, "[INFO] [HW-VK] context_reset entregue ao core"},
      {"vulkan bgra", {{"QTC_HW", "vulkan"}, {"QTC_VK_FORMAT", "bgra"}}, ""},
      {"vulkan negotiation v1",
       {{"QTC_HW", "vulkan"}, {"QTC_VK_NEGOTIATE", "v1"}},
       "[INFO] [HW-VK] dispositivo negociado pelo core (v1, familia de fila 0)"},
      {"vulkan negotiation v2", {{"QTC_HW", "vulkan"}, {"QTC_VK_NEGOTIATE", "v2"}}, "dispositivo negociado pelo core (v2,"},
      {"vulkan v2 refusing the first GPU",
       {{"QTC_HW", "vulkan"}, {"QTC_VK_NEGOTIATE", "v2refuse"}},
       "[INFO] [HW-VK] create_device2 recusou a GPU escolhida - repetindo sem indicar GPU"},
      {"vulkan with 10 wait semaphores", {{"QTC_HW", "vulkan"}, {"QTC_VK_SEMAPHORES", "10"}}, ""},
      {"vulkan with no semaphore", {{"QTC_HW", "vulkan"}, {"QTC_VK_SEMAPHORES", "0"}}, ""},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLog();
    unsetenv("QTC_HW_ORIGIN");
    unsetenv("QTC_HW_CONTEXT");
    unsetenv("QTC_HW_DEPTH");
    unsetenv("QTC_VK_FORMAT");
    unsetenv("QTC_VK_NEGOTIATE");
    unsetenv("QTC_VK_SEMAPHORES");
    SetAll(c.env);
    setenv("QTC_COLOR", "0x3366CC", 1);
    HwUsePackInvertForTest(!c.flip_in_memory);
    StartGame();
    ASSERT_TRUE(WaitFrames(3)) << ReadLog();
    ExpectMarkedPicture(c.name);
    if (*c.logged) EXPECT_TRUE(LogHas(c.logged)) << ReadLog();
    CoreShutdown(false);
    HwUsePackInvertForTest(true);
  }
}

TEST_F(HwRenderDisplay, SurfaceFollowsMaximumGeometryWithinLimits) {
  struct Case {
    const char* hw;
    const char* max_w;
    const char* max_h;
    const char* geometry;  // the core host's line
    const char* surface;   // the context's line
  };
  const Case cases[] = {
      {"gl", "2000", "1500", "[HW] geometria do core: base=320x240 max=2000x1500 -> superficie 1280x1024",
       "[INFO] [HW] superficie 1280x1024 pronta"},
      {"gl", "0", "0", "max=0x0 -> superficie 320x240", "[INFO] [HW] superficie 320x240 pronta"},
      {"gl", "640", "480", "-> superficie 640x480", "[INFO] [HW] superficie 640x480 pronta"},
      {"vulkan", "2000", "1500", "-> superficie 1280x1024",
       "[INFO] [HW-VK] staging buffer 1280x1024 pronto (5242880 bytes)"},
      {"vulkan", "0", "0", "-> superficie 320x240", "[INFO] [HW-VK] staging buffer 320x240 pronto (307200 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hw) + " " + c.max_w + "x" + c.max_h);
    FreshLog();
    setenv("QTC_HW", c.hw, 1);
    setenv("QTC_MAX_WIDTH", c.max_w, 1);
    setenv("QTC_MAX_HEIGHT", c.max_h, 1);
    setenv("QTC_COLOR", "0x3366CC", 1);
    StartGame();
    ASSERT_TRUE(WaitFrames(3)) << ReadLog();
    EXPECT_TRUE(LogHas(c.geometry)) << ReadLog();
    EXPECT_TRUE(LogHas(c.surface)) << ReadLog();
    ExpectMarkedPicture("320 x 240 picture on a larger surface");
    CoreShutdown(false);
  }
}

TEST_F(HwRenderDisplay, SurfaceIsRebuiltOnlyForAnotherSize) {
  retro_hw_render_callback cb = {};
  cb.context_type = RETRO_HW_CONTEXT_OPENGL;
  ASSERT_TRUE(HwSetRenderCallback(&cb));  // the context is now current here
  EXPECT_NE(cb.get_current_framebuffer, nullptr);
  EXPECT_NE(cb.get_proc_address, nullptr);
  EXPECT_FALSE(HwEnsureSurface(0, 32));
  EXPECT_TRUE(HwEnsureSurface(64, 32));
  uintptr_t first = cb.get_current_framebuffer();
  EXPECT_TRUE(HwEnsureSurface(64, 32));
  EXPECT_EQ(cb.get_current_framebuffer(), first) << "same size: the framebuffer stays";
  EXPECT_EQ(CountInLog("[INFO] [HW] superficie 64x32 pronta"), 1);
  EXPECT_TRUE(HwEnsureSurface(32, 32));
  EXPECT_EQ(CountInLog("[INFO] [HW] superficie 32x32 pronta"), 1) << "another size: rebuilt";
  std::vector<uint32_t> frame(64 * 32);
  EXPECT_FALSE(HwReadPixels(frame.data(), 64, 32)) << "larger than the surface";
  EXPECT_TRUE(HwReadPixels(frame.data(), 32, 32));
  HwContextDestroy();
  EXPECT_FALSE(HwIsActive());
  EXPECT_FALSE(HwReadPixels(frame.data(), 32, 32)) << "no surface after the destroy";
  HwReleaseCurrent();
}

TEST_F(HwRenderDisplay, ThrowingVulkanContextResetFailsTheLoad) {
  setenv("QTC_HW", "vulkan", 1);
  setenv("QTC_HW_THROW", "reset", 1);
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  EXPECT_FALSE(WaitForGameRunning());
  EXPECT_TRUE(LogHas("[INFO] [HW-VK] context_reset do core lancou excecao")) << ReadLog();
  EXPECT_TRUE(LogHas("[HW] context_reset falhou/crashou para")) << ReadLog();
  CoreShutdown(false);
  // The next game gets a fresh device.
  unsetenv("QTC_HW_THROW");
  setenv("QTC_COLOR", "0x3366CC", 1);
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  ExpectMarkedPicture("after a failed reset");
}

// The rows of column 320 of the first three hardware frames, taken on the
// core thread right after each was published.
std::mutex g_columns_lock;
std::vector<std::vector<uint32_t>> g_columns;

void TakeColumnOnCoreThread() {
  int w = 0, h = 0;
  const uint32_t* frame = CoreAcquireRawFrame(&w, &h);
  std::lock_guard<std::mutex> guard(g_columns_lock);
  if (g_columns.size() >= 3 || w != 640 || h != 448) return;
  std::vector<uint32_t> column(448);
  for (int y = 0; y < 448; ++y) column[y] = frame[y * w + 320] & 0xFFFFFF;
  g_columns.push_back(std::move(column));
}

TEST_F(HwRenderDisplay, FieldBlendMixesAlternateRowsOfHardwareFrames) {
  {
    std::lock_guard<std::mutex> guard(g_columns_lock);
    g_columns.clear();
  }
  // Background by frame: 1 green, 2 blue, 3 yellow.
  setenv("QTC_HW", "gl", 1);
  setenv("QTC_WIDTH", "640", 1);
  setenv("QTC_HEIGHT", "448", 1);
  CoreSetFrameHookForTest(TakeColumnOnCoreThread);
  StartGame();
  ASSERT_TRUE(WaitUntil(
      [] {
        std::lock_guard<std::mutex> guard(g_columns_lock);
        return g_columns.size() >= 3;
      },
      30000));
  CoreSetFrameHookForTest(nullptr);
  std::lock_guard<std::mutex> guard(g_columns_lock);
  for (int y = 0; y < 448; ++y) {
    ASSERT_EQ(g_columns[0][y], 0x00FF00u) << "the first frame after load is left alone, row " << y;
    ASSERT_EQ(g_columns[1][y], y % 2 == 0 ? 0x007F7Fu : 0x0000FFu) << "second frame, row " << y;
    ASSERT_EQ(g_columns[2][y], y % 2 == 1 ? 0x7F7F7Fu : 0xFFFF00u) << "third frame, row " << y;
  }
}

TEST_F(HwRenderDisplay, CrashingGlContextDestroyIsCaughtAndTheUnloadGoesOn) {
  setenv("QTC_HW", "gl", 1);
  setenv("QTC_HW_DESTROY", "crash", 1);
  setenv("QTC_COLOR", "0x3366CC", 1);
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  CoreShutdown(false);
  EXPECT_TRUE(LogHas("[INFO] [HW] excecao dentro do context_destroy do core - ignorada")) << ReadLog();
  EXPECT_TRUE(LogHas("[CoreUnload] Concluido com sucesso.")) << ReadLog();
  // The same context serves the next game.
  unsetenv("QTC_HW_DESTROY");
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  ExpectMarkedPicture("after the crash in context_destroy");
}

// A stand-in for the crash reporter's handler: counts the signals it gets.
std::atomic<int> g_outside_faults{0};
void CountOutsideFault(int) { g_outside_faults.fetch_add(1); }

TEST_F(HwRenderDisplay, FaultOnAnotherThreadDuringGuardedDestroyReachesThePreviousHandler) {
  struct sigaction mine = {}, before = {}, after = {};
  mine.sa_handler = CountOutsideFault;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &mine, &before), 0);
  g_outside_faults.store(0);
  setenv("QTC_HW", "gl", 1);
  setenv("QTC_HW_DESTROY", "sleep", 1);
  setenv("QTC_HW_DESTROY_MS", "2000", 1);
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  // While the core thread sleeps inside the guarded context_destroy (its
  // guard is the handler in force then), another thread gets a SIGSEGV: it
  // is not the guard's to swallow.
  auto guard_in_force = [] {
    struct sigaction now = {};
    return sigaction(SIGSEGV, nullptr, &now) == 0 && now.sa_handler != CountOutsideFault;
  };
  std::atomic<bool> raised_under_guard{false};
  std::thread other([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!guard_in_force() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    if (!guard_in_force()) return;
    raise(SIGSEGV);
    raised_under_guard.store(guard_in_force());
  });
  CoreShutdown(false);
  other.join();
  ASSERT_TRUE(raised_under_guard.load()) << "the signal came while the guard was in force";
  EXPECT_EQ(g_outside_faults.load(), 1) << "the handler in force before the guard got the signal";
  EXPECT_FALSE(LogHas("excecao dentro do context_destroy")) << ReadLog();
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, CountOutsideFault) << "the guard put the previous handler back";
  sigaction(SIGSEGV, &before, nullptr);
}

TEST_F(HwRenderDisplay, SleepingVulkanContextDestroyCostsThreeSecondsOnce) {
  setenv("QTC_HW", "vulkan", 1);
  setenv("QTC_HW_DESTROY", "sleep", 1);
  // Far longer than the 3 s bound: the callback still sleeps when each stop
  // below has ended, however long a loaded machine makes them, unless a stop
  // waited for it. It leaves a mark as it returns.
  const std::string returned = TestWorkDir() + "/destroy_returned";
  setenv("QTC_HW_DESTROY_MS", "30000", 1);
  setenv("QTC_HW_DESTROY_MARK", returned.c_str(), 1);
  setenv("QTC_COLOR", "0x3366CC", 1);
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  auto start = std::chrono::steady_clock::now();
  CoreShutdown(false);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 2.8) << "the callback was not given its 3 s";
  EXPECT_FALSE(fs::exists(returned)) << "the stop waited for the callback's 30 s";
  EXPECT_TRUE(LogHas("[INFO] [HW-VK] context_destroy do core nao retornou em 3s - seguindo sem ele; nao sera "
                     "chamado de novo nesta sessao"))
      << ReadLog();
  EXPECT_TRUE(LogHas("[CoreUnload] Mantendo DLL mapeada")) << "the library the thread sleeps in stays loaded";

  // A later game with a well-behaved core: its context_destroy is skipped,
  // and nothing waits for the one still asleep.
  unsetenv("QTC_HW_DESTROY");
  FreshLog();
  StartGame();
  ASSERT_TRUE(WaitFrames(3)) << ReadLog();
  ExpectMarkedPicture("a new device after the time-out");
  CoreShutdown(false);
  EXPECT_TRUE(LogHas("[INFO] [HW-VK] pulando context_destroy - este core nao retorna ou foi marcado para pular"))
      << ReadLog();
  EXPECT_FALSE(LogHas("nao retornou em 3s")) << "a context_destroy was waited for its 3 s again:\n" << ReadLog();
  EXPECT_FALSE(fs::exists(returned)) << "the second stop waited for the first game's callback";

  // The stuck callback returns into a library that is still there.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(returned); }, 120000)) << "the callback never returned";
  SUCCEED() << "still alive after the stuck callback returned";
}

// ---- The real program -----------------------------------------------------------

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -12 || d > 12) return false;
  }
  return true;
}

class HwProgramDisplay : public ::testing::Test {
 protected:
  void TearDown() override { TestKillProgram(&pid_); }

  // Installs the program, core and game in the test folder and starts it.
  std::string Launch(const std::string& core_file, const std::string& rom, const EnvList& env) {
    const std::string dir = TestWorkDir();
    fs::create_directories(dir + "/home");
    fs::copy_file(TestExePath(), dir + "/Quindral", fs::copy_options::overwrite_existing);
    if (!core_file.empty()) {
      fs::create_directories(dir + "/cores");
      fs::copy_file(core_file, dir + "/cores/nes.so", fs::copy_options::overwrite_existing);
    }
    pid_ = TestLaunchProgram(dir + "/Quindral", {rom}, dir, dir + "/home", env, dir + "/out.log");
    return TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  }

  // The bounding box of the pixels matching pred inside the window, from
  // repeated screenshots until found; false when none appeared within a
  // minute (a loaded machine starts the program and its game slowly).
  template <typename Pred>
  bool FindPicture(const std::string& window, Pred pred, TestShot* shot, TestWindowRect* box) {
    return TestWaitFor(
        [&] {
          TestWindowRect r = TestWindowGeometry(window);
          *shot = TestScreenshot(TestWorkDir(), "window");
          if (!shot->Valid() || r.w <= 0 || r.h <= 0) return false;
          int x0 = r.x + r.w, y0 = r.y + r.h, x1 = -1, y1 = -1, count = 0;
          for (int y = r.y; y < r.y + r.h; y += 2) {
            for (int x = r.x; x < r.x + r.w; x += 2) {
              if (!pred(shot->At(x, y))) continue;
              ++count;
              x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
          }
          if (count <= r.w * r.h / 40) return false;
          *box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
          return true;
        },
        60000, 250);
  }

  pid_t pid_ = -1;
};

TEST_F(HwProgramDisplay, HardwareRenderedGameShowsInTheWindowTopRowFirst) {
  if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool/ImageMagick missing";
  struct Case {
    const char* hw;
    const char* origin;
    const char* gl_override;  // what Mesa offers at most ("" for everything)
    const char* logged;
  };
  const Case cases[] = {
      {"gl", "bottom", "", "[INFO] [HW] contexto OpenGL criado: "},
      {"gl", "top", "", "origem=top-left"},
      // A driver with nothing above 3.3: the ladder ends on a 3.3 context.
      {"gl", "bottom", "3.3COMPAT", "[INFO] [HW] contexto OpenGL criado: 3.3 (Compatibility Profile)"},
      {"vulkan", "bottom", "", "[INFO] [HW-VK] dispositivo Vulkan criado: "},
      {"vulkan", "top", "", "[INFO] [HW-VK] context_reset entregue ao core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hw) + " " + c.origin + " " + c.gl_override);
    TestWriteFile(TestWorkDir() + "/roms/nes/hw.nes", std::string(1024, '\x5A'));
    std::remove((TestWorkDir() + "/quindral.log").c_str());
    const std::string window = Launch(TestCorePath(), "roms/nes/hw.nes",
                                      {{"QTC_HW", c.hw},
                                       {"QTC_HW_ORIGIN", c.origin},
                                       {"QTC_COLOR", "0x3366CC"},
                                       {"MESA_GL_VERSION_OVERRIDE", c.gl_override}});
    ASSERT_FALSE(window.empty()) << TestReadFile(TestWorkDir() + "/out.log");
    TestShot shot;
    TestWindowRect box;
    // The picture: the background and the white marker.
    auto in_picture = [](uint32_t rgb) { return Near(rgb, kBackground) || Near(rgb, 0xFFFFFF); };
    ASSERT_TRUE(FindPicture(window, in_picture, &shot, &box))
        << "no game picture in the window\n" << TestReadFile(TestWorkDir() + "/quindral.log");
    // The marker covers the top-left 16 x 8 of the 320 x 240 picture.
    const int mx = box.x + box.w * 8 / 320, my_top = box.y + box.h * 4 / 240, my_bottom = box.y + box.h - 1 - box.h * 4 / 240;
    const int right = box.x + box.w - 1 - box.w * 8 / 320;
    EXPECT_TRUE(Near(shot.At(mx, my_top), 0xFFFFFF)) << std::hex << shot.At(mx, my_top) << " at top-left";
    EXPECT_TRUE(Near(shot.At(mx, my_bottom), kBackground)) << std::hex << shot.At(mx, my_bottom) << " at bottom-left";
    EXPECT_TRUE(Near(shot.At(right, my_top), kBackground)) << std::hex << shot.At(right, my_top) << " at top-right";
    EXPECT_TRUE(Near(shot.At(box.x + box.w / 2, box.y + box.h / 2), kBackground));
    const std::string log = TestReadFile(TestWorkDir() + "/quindral.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    TestKillProgram(&pid_);
  }
}

// A stack overflow while the core's context_destroy runs under the fault
// guard (quitting a game): on the guarded core thread itself the guard takes
// it and the unload goes on; on a thread the guard does not cover it is the
// crash reporter's, which writes its dump. Either way the guard's handler
// must run on the faulting thread's alternate signal stack, as the ordinary
// stack is used up.
TEST_F(HwProgramDisplay, StackOverflowDuringTheGuardedDestroyIsHandledOnTheAlternateStack) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  struct Case {
    const char* destroy;
    bool survives;
  };
  const Case cases[] = {{"overflow", true}, {"overflow_thread", false}};
  const std::string dir = TestWorkDir();
  TestWriteFile(dir + "/roms/nes/hw.nes", std::string(1024, '\x5A'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destroy);
    fs::remove(dir + "/quindral.log");
    fs::remove(dir + "/crash_dump.txt");
    // A game path and no option: not a test run, so a fault writes a dump.
    Launch(TestCorePath(), "roms/nes/hw.nes", {{"QTC_HW", "gl"}, {"QTC_HW_DESTROY", c.destroy}});
    ASSERT_GT(pid_, 0);
    bool running = false;
    for (int waited = 0; waited < 30000 && !running; waited += 100) {
      running = TestReadFile(dir + "/quindral.log").find("[INFO] [HW] context_reset entregue ao core") !=
                std::string::npos;
      if (!running) TestSleepMs(100);
    }
    ASSERT_TRUE(running) << TestReadFile(dir + "/quindral.log");
    kill(pid_, SIGTERM);
    const int status = TestWaitProgram(&pid_, 60000);
    TestKillProgram(&pid_);
    const std::string log = TestReadFile(dir + "/quindral.log");
    const std::string dump = TestReadFile(dir + "/crash_dump.txt");
    if (c.survives) {
      EXPECT_EQ(status, 0) << log;
      EXPECT_NE(log.find("[INFO] [HW] excecao dentro do context_destroy do core - ignorada"), std::string::npos) << log;
      EXPECT_NE(log.find("[CoreUnload] Concluido com sucesso."), std::string::npos) << log;
      EXPECT_TRUE(dump.empty()) << dump;
    } else {
      EXPECT_EQ(status, -1) << "the program dies of the fault\n" << log;
      EXPECT_NE(log.find("[ERROR] [CRASH-REPORTER] Falha detectada: tipo=SIGSEGV (Segmentation Fault)"),
                std::string::npos)
          << log;
      EXPECT_NE(dump.find("\nfault_type=SIGSEGV (Segmentation Fault)\n"), std::string::npos) << dump;
      EXPECT_NE(dump.find("stack_trace_end"), std::string::npos) << dump;
    }
  }
}

TEST_F(HwProgramDisplay, WithoutVulkanDriverProbeSaysUnavailableAndSoftwareGameRuns) {
  if (!TestHasWindowTools()) GTEST_SKIP() << "xdotool/ImageMagick missing";
  std::string why;
  const std::string rom = InstallNesGame("tone", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  const std::string none = TestWorkDir() + "/no-such-driver.json";
  const std::string window =
      Launch("", rom, {{"VK_DRIVER_FILES", none}, {"VK_ICD_FILENAMES", none}, {"VK_ADD_DRIVER_FILES", ""}});
  ASSERT_FALSE(window.empty()) << TestReadFile(TestWorkDir() + "/out.log");
  TestShot shot;
  TestWindowRect box;
  auto game_blue = [](uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return b >= 180 && b > r + 60 && g > r;
  };
  EXPECT_TRUE(FindPicture(window, game_blue, &shot, &box)) << "the NES game's background never showed";
  const std::string log = TestReadFile(TestWorkDir() + "/quindral.log");
  // Without a driver either the windowing library refuses to load Vulkan or
  // the instance cannot be made; both leave Vulkan unavailable.
  const bool refused = log.find("[INFO] [HW-VK] SDL_Vulkan_LoadLibrary falhou: ") != std::string::npos ||
                       log.find("[INFO] [HW-VK] sonda: vkCreateInstance falhou - Vulkan indisponivel") !=
                           std::string::npos;
  EXPECT_TRUE(refused) << log;
  EXPECT_NE(log.find("[INFO] [HW] contexto OpenGL criado: "), std::string::npos) << "OpenGL is still probed";
}

}  // namespace
