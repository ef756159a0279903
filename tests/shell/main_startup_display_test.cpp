// End to end under Xvfb: the real program started from another folder opens
// its window with the wallpaper and the menu window letterboxed, answers keys,
// and shuts down in order on SIGTERM and on a window-close request.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool Valid() const { return width > 0 && rgb.size() == (size_t)width * height * 3; }
  // Off-screen points read as white so that they never pass for black bars.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFF;
    const unsigned char* p = &rgb[((size_t)y * width + x) * 3];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start() {
    const std::string log = root_ + "/out.log";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir((root_ + "/elsewhere").c_str()) != 0) _exit(120);
      setenv("HOME", (root_ + "/home").c_str(), 1);
      unsetenv("XDG_DATA_HOME");
      unsetenv("SDL_VIDEO_DRIVER");
      setenv("SDL_AUDIO_DRIVER", "dummy", 1);
      FILE* out = freopen(log.c_str(), "w", stdout);
      if (!out || dup2(fileno(stdout), 2) < 0) _exit(121);
      const std::string exe = inst_ + "/Quindral";
      execl(exe.c_str(), exe.c_str(), (char*)nullptr);
      _exit(122);
    }
    for (int i = 0; i < 200 && window_.empty(); ++i) {
      SleepMs(100);
      std::string out;
      if (TestRunCommand("xdotool search --onlyvisible --name 'Quindral Emulador'", &out) == 0)
        window_ = Trim(out.substr(0, out.find('\n')));
    }
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << TestReadFile(log);
    for (int i = 0; i < 100 && Log().find("laco principal iniciado") == std::string::npos; ++i) SleepMs(100);
    SleepMs(500);  // a few frames presented
  }

  std::string Log() { return TestReadFile(root_ + "/out.log"); }

  Geometry WindowGeometry() {
    Geometry g;
    std::string out;
    TestRunCommand("xdotool getwindowgeometry --shell " + window_, &out);
    auto value = [&](const char* key) {
      size_t p = out.find(std::string(key) + "=");
      return p == std::string::npos ? -1 : atoi(out.c_str() + p + strlen(key) + 1);
    };
    g.x = value("X");
    g.y = value("Y");
    g.w = value("WIDTH");
    g.h = value("HEIGHT");
    return g;
  }

  Shot Screenshot(const std::string& name) {
    Shot s;
    const std::string png = root_ + "/" + name + ".png";
    std::string out;
    if (TestRunCommand("import -window root '" + png + "' && convert '" + png + "' -depth 8 rgb:'" + root_ +
                           "/shot.rgb' && identify -format '%w %h' '" + png + "'",
                       &out) != 0)
      return s;
    if (sscanf(out.c_str(), "%d %d", &s.width, &s.height) != 2) return s;
    std::string raw = TestReadFile(root_ + "/shot.rgb");
    s.rgb.assign(raw.begin(), raw.end());
    return s;
  }

  void Keys(const std::string& keys) {
    TestRunCommand("xdotool windowfocus --sync " + window_ + " key --delay 80 " + keys, nullptr);
    SleepMs(400);
  }

  // Waits for the program to end; its exit status, or -1 on a signal or timeout.
  int WaitExit(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      SleepMs(100);
    }
    return -1;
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
uint32_t CanvasPixel(const Shot& s, int ox, int oy, int scale, int cx, int cy) {
  return s.At(ox + cx * scale + scale / 2, oy + cy * scale + scale / 2);
}

constexpr uint32_t kPanel = 0xDFC4C1;   // red theme panel
constexpr uint32_t kListBg = 0x1E0808;  // red theme list background
constexpr int kRowY0 = 103 + 6;         // middle of menu row 0 on the canvas
constexpr int kRowX = 400;              // a column right of any row text

TEST_F(ProgramRun, ShowsLetterboxedMenuAnswersKeysAndStopsOnSigterm) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Geometry g = WindowGeometry();
  ASSERT_EQ(g.w, 1280);
  ASSERT_EQ(g.h, 720);

  Shot a = Screenshot("start");
  ASSERT_TRUE(a.Valid());
  // 1280 x 720 holds the canvas at scale 2 with no bars.
  size_t lit = 0, total = 0;
  for (int y = g.y; y < g.y + g.h; y += 4)
    for (int x = g.x; x < g.x + g.w; x += 4, ++total) lit += a.At(x, y) != 0;
  EXPECT_GT(lit * 2, total) << "the window shows a picture, not a black or blank window";
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, kRowX, kRowY0), kPanel) << "row 0 selected at start";
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, kRowX, kRowY0 + 12), kListBg);
  EXPECT_EQ(CanvasPixel(a, g.x, g.y, 2, 300, 80), kPanel) << "title bar of the menu window";

  Keys("Down");
  Shot b = Screenshot("after_down");
  ASSERT_TRUE(b.Valid());
  EXPECT_EQ(CanvasPixel(b, g.x, g.y, 2, kRowX, kRowY0), kListBg) << "Down moved the selection away from row 0";
  EXPECT_EQ(CanvasPixel(b, g.x, g.y, 2, kRowX, kRowY0 + 12), kPanel) << "and onto row 1";

  // A taller window: the 16:9 canvas keeps its shape with black bars above
  // and below.
  TestRunCommand("xdotool windowmove --sync " + window_ + " 0 0 windowsize --sync " + window_ + " 1280 1000",
                 nullptr);
  SleepMs(600);
  g = WindowGeometry();
  ASSERT_EQ(g.h, 1000);
  Shot c = Screenshot("letterboxed");
  ASSERT_TRUE(c.Valid());
  const int bar = (1000 - 720) / 2;
  size_t bar_lit = 0, canvas_lit = 0, canvas_total = 0;
  for (int x = g.x; x < g.x + g.w; x += 3) {
    for (int y = g.y; y < g.y + bar - 2; y += 3) bar_lit += c.At(x, y) != 0;
    for (int y = g.y + g.h - bar + 2; y < g.y + g.h; y += 3) bar_lit += c.At(x, y) != 0;
    for (int y = g.y + bar + 2; y < g.y + g.h - bar - 2; y += 3, ++canvas_total) canvas_lit += c.At(x, y) != 0;
  }
  EXPECT_EQ(bar_lit, 0u) << "letterbox bars are black";
  EXPECT_GT(canvas_lit * 2, canvas_total) << "the canvas between the bars is drawn";
  EXPECT_EQ(CanvasPixel(c, g.x, g.y + bar, 2, kRowX, kRowY0 + 12), kPanel) << "menu inside the letterboxed canvas";

  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30), 0);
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
  EXPECT_EQ(WaitExit(30), 0);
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
