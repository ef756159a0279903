// End to end under Xvfb: the real program started from another folder opens
// its window with the wallpaper and the menu window letterboxed, answers keys,
// and shuts down in order on SIGTERM and on a window-close request.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TestWorkDir();
    // Installed as <inst>/Quindral with only "app/roms": the program must
    // move into "<inst>/app", whatever folder it is started from.
    inst_ = root_ + "/inst dir";
    fs::create_directories(inst_ + "/app/roms");
    fs::create_directories(root_ + "/elsewhere");
    fs::create_directories(root_ + "/home");
    fs::copy_file(TestExePath(), inst_ + "/Quindral");
    fs::permissions(inst_ + "/Quindral", fs::perms::owner_all);
  }

  void TearDown() override { TestKillProgram(&pid_); }

  void Start() {
    const std::string log = root_ + "/out.log";
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {}, root_ + "/elsewhere", root_ + "/home",
                             {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
    ASSERT_GE(pid_, 0);
    window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << TestReadFile(log);
    ASSERT_TRUE(TestWaitForFileText(root_ + "/out.log", "laco principal iniciado", 60000)) << Log();
  }

  std::string Log() { return TestReadFile(root_ + "/out.log"); }

  void Keys(const std::string& keys) {
    TestRunCommand("xdotool windowfocus --sync " + window_ + " key --delay 80 " + keys, nullptr);
  }

  void ExpectOrderedShutdown() {
    const std::string log = Log();
    const char* steps[] = {"[SHUTDOWN] gamepads", "[SHUTDOWN] ports",       "[SHUTDOWN] core",
                           "[SHUTDOWN] conquistas", "[SHUTDOWN] atualizador", "[SHUTDOWN] chat",
                           "[SHUTDOWN] bandeja",  "[SHUTDOWN] admin-web",   "[SHUTDOWN] voz",
                           "[SHUTDOWN] nuvem",    "[SHUTDOWN] opengl",      "[SHUTDOWN] vulkan",
                           "[SHUTDOWN] janela"};
    size_t at = 0;
    for (const char* step : steps) {
      size_t p = log.find(step, at);
      ASSERT_NE(p, std::string::npos) << "missing or out of order: " << step << "\nlog:\n" << log;
      at = p;
    }
  }

  std::string root_, inst_, window_;
  pid_t pid_ = -1;
};

// Canvas pixel (cx, cy) of 640 x 360 inside a screenshot, for a canvas drawn
// at scale `scale` from screen position (ox, oy).
uint32_t CanvasPixel(const TestShot& s, int ox, int oy, int scale, int cx, int cy) {
  return s.At(ox + cx * scale + scale / 2, oy + cy * scale + scale / 2);
}

constexpr uint32_t kPanel = 0xDFC4C1;   // red theme panel
constexpr uint32_t kListBg = 0x1E0808;  // red theme list background
constexpr int kRowY0 = 103 + 6;         // middle of menu row 0 on the canvas
constexpr int kRowX = 400;              // a column right of any row text

TEST_F(ProgramRun, ShowsLetterboxedMenuAnswersKeysAndStopsOnSigterm) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TestWindowRect g = TestWindowGeometry(window_);
  ASSERT_EQ(g.w, 1280);
  ASSERT_EQ(g.h, 720);

  // 1280 x 720 holds the canvas at scale 2 with no bars.
  size_t lit = 0, total = 0;
  auto count_lit = [&](const TestShot& s) {
    lit = total = 0;
    for (int y = g.y; y < g.y + g.h; y += 4)
      for (int x = g.x; x < g.x + g.w; x += 4, ++total) lit += s.At(x, y) != 0;
  };
  // The first frames are presented.
  TestShot a = TestWaitForScreen(root_, "start", [&](const TestShot& s) {
    count_lit(s);
    return lit * 2 > total && CanvasPixel(s, g.x, g.y, 2, kRowX, kRowY0) == kPanel;
  });
  ASSERT_TRUE(a.Valid());
  count_lit(a);
  EXPECT_GT(lit * 2, total) << "the window shows a picture, not a black or blank window";
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, kRowX, kRowY0), kPanel) << "row 0 selected at start";
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, kRowX, kRowY0 + 12), kListBg);
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, 300, 80), kPanel) << "title bar of the menu window";

  // Row 0 is selected again once the menu answers keys.
  ASSERT_TRUE(TestWaitUntilMenuTakesKeys(window_)) << "the menu never answered a key";
  Keys("Down");
  TestShot b = TestWaitForScreen(root_, "after_down", [&](const TestShot& s) {
    return CanvasPixel(s, g.x, g.y, 2, kRowX, kRowY0) == kListBg && CanvasPixel(s, g.x, g.y, 2, kRowX, kRowY0 + 12) == kPanel;
  });
  ASSERT_TRUE(b.Valid());
  EXPECT_EQ(CanvasPixel(b, g.x, g.y, 2, kRowX, kRowY0), kListBg) << "Down moved the selection away from row 0";
  EXPECT_EQ(CanvasPixel(b, g.x, g.y, 2, kRowX, kRowY0 + 12), kPanel) << "and onto row 1";

  // A taller window: the 16:9 canvas keeps its shape with black bars above
  // and below.
  TestRunCommand("xdotool windowmove --sync " + window_ + " 0 0 windowsize --sync " + window_ + " 1280 1000",
                 nullptr);
  TestWaitFor([&] { return TestWindowGeometry(window_).h == 1000; }, 30000);
  g = TestWindowGeometry(window_);
  ASSERT_EQ(g.h, 1000);
  const int bar = (1000 - 720) / 2;
  size_t bar_lit = 0, canvas_lit = 0, canvas_total = 0;
  auto count_bars = [&](const TestShot& s) {
    bar_lit = canvas_lit = canvas_total = 0;
    for (int x = g.x; x < g.x + g.w; x += 3) {
      for (int y = g.y; y < g.y + bar - 2; y += 3) bar_lit += s.At(x, y) != 0;
      for (int y = g.y + g.h - bar + 2; y < g.y + g.h; y += 3) bar_lit += s.At(x, y) != 0;
      for (int y = g.y + bar + 2; y < g.y + g.h - bar - 2; y += 3, ++canvas_total) canvas_lit += s.At(x, y) != 0;
    }
  };
  // The program draws the new size once it has the resize.
  TestShot c = TestWaitForScreen(root_, "letterboxed", [&](const TestShot& s) {
    count_bars(s);
    return bar_lit == 0 && canvas_lit * 2 > canvas_total &&
           CanvasPixel(s, g.x, g.y + bar, 2, kRowX, kRowY0 + 12) == kPanel;
  });
  ASSERT_TRUE(c.Valid());
  count_bars(c);
  EXPECT_EQ(bar_lit, 0u) << "letterbox bars are black";
  EXPECT_GT(canvas_lit * 2, canvas_total) << "the canvas between the bars is drawn";
  EXPECT_EQ(CanvasPixel(c, g.x, g.y + bar, 2, kRowX, kRowY0 + 12), kPanel) << "menu inside the letterboxed canvas";

  kill(pid_, SIGTERM);
  EXPECT_EQ(TestWaitProgram(&pid_, 30000), 0);
  ExpectOrderedShutdown();
  // The program worked in "<inst>/app" although started elsewhere.
  EXPECT_TRUE(fs::exists(inst_ + "/app/quindral.log"));
  EXPECT_FALSE(fs::exists(root_ + "/elsewhere/quindral.log"));
  const std::string entry = TestReadFile(root_ + "/home/.local/share/applications/quindral-emu.desktop");
  EXPECT_NE(entry.find("Exec=\"" + inst_ + "/Quindral\"\n"), std::string::npos) << entry;
}

// Sends WM_DELETE_WINDOW the way a window manager's close button does
// (defined at the end: the X11 header's macros clash with the test headers).
bool SendCloseRequest(unsigned long window);

TEST_F(ProgramRun, WindowCloseRequestEndsTheRunInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(SendCloseRequest(strtoul(window_.c_str(), nullptr, 10)));
  EXPECT_EQ(TestWaitProgram(&pid_, 30000), 0);
  ExpectOrderedShutdown();
  EXPECT_NE(Log().find("laco principal encerrado"), std::string::npos);
}

}  // namespace

#include <X11/Xlib.h>

namespace {

bool SendCloseRequest(unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) return false;
  auto open = (Display * (*)(const char*)) dlsym(x11, "XOpenDisplay");
  auto intern = (Atom(*)(Display*, const char*, Bool))dlsym(x11, "XInternAtom");
  auto send = (Status(*)(Display*, Window, Bool, long, XEvent*))dlsym(x11, "XSendEvent");
  auto flush = (int (*)(Display*))dlsym(x11, "XFlush");
  auto close = (int (*)(Display*))dlsym(x11, "XCloseDisplay");
  if (!open || !intern || !send || !flush || !close) return false;
  Display* d = open(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)intern(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  bool ok = send(d, window, False, NoEventMask, &ev) != 0;
  flush(d);
  close(d);
  return ok;
}

}  // namespace
