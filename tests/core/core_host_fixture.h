// Shared set-up for the core-host tests that drive a real core thread: the
// test core installed as "cores/testcore.so" in the test's working folder, a
// clean environment for its QTC_* switches, a fresh log, and a stop after
// every test so no core thread outlives it.
#pragma once

#include <gtest/gtest.h>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline constexpr const char* kTestCoreId = "cores/testcore.dll";

// Copies the built test core into "cores/" of the working folder. A copy, not
// a link: the loader knows an open library by its file too, so a core kept
// mapped for the rest of the process (PSP, PlayStation 2, GameCube) would
// otherwise answer every later load of any link to the same file, under its
// own name and with its own state.
inline bool InstallTestCore(const std::string& name = "testcore") {
  std::error_code ec;
  std::filesystem::create_directories("cores", ec);
  std::filesystem::remove("cores/" + name + ".so", ec);
  std::filesystem::copy_file(TestCorePath(), "cores/" + name + ".so", ec);
  return !ec;
}

// A copy (not a link) of the test core under a system's core file name, e.g.
// "cores/snes.so", so each copy loads as a library of its own.
inline void InstallCoreAs(const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories("cores", ec);
  std::filesystem::copy_file(TestCorePath(), "cores/" + name + ".so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// Builds a small library from C source as "cores/<name>.so", with the
// linker options given in flags; false when no C compiler is at hand.
inline bool BuildCoreLibrary(const std::string& name, const std::string& source, const std::string& flags = "") {
  if (TestRunCommand("command -v cc", nullptr) != 0) return false;
  TestWriteFile(name + ".c", source);
  std::string out;
  return TestRunCommand("cc -shared -fPIC " + flags + " -o cores/" + name + ".so " + name + ".c 2>&1", &out) == 0;
}

// A small game file; the test core accepts any content.
inline std::string WriteTestRom(const std::string& path = "roms/qtc/game.bin") {
  TestWriteFile(path, std::string(1024, '\x5A'));
  return path;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Waits for the load phase to end: true when the game runs.
inline bool WaitForGameRunning(int timeout_ms = 60000) {
  WaitUntil([] { return g_core_state.load() != 1; }, timeout_ms);
  return g_core_state.load() == 2 && CoreIsRunning();
}

// Waits until the latest load request has ended, however: a game that fails
// or ends by itself may have left its states behind before anyone looked.
// Whether it reached the running state goes to *ran.
inline bool WaitForLoadToEnd(bool* ran = nullptr, int timeout_ms = 60000) {
  const uint32_t request = CoreLoadRequestNumber();
  return WaitUntil(
      [&] {
        bool reached = false;
        if (CoreLastFinishedLoad(&reached) != request) return false;
        if (ran) *ran = reached;
        return true;
      },
      timeout_ms);
}

inline std::string ReadLog() { return TestReadFile("quindral.log"); }

inline bool LogHas(const std::string& text) { return ReadLog().find(text) != std::string::npos; }

inline int CountInLog(const std::string& text) {
  std::string log = ReadLog();
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The core writes its RAM on the core thread; a test reads a copy that a
// frame hook takes there after every frame (install with
// CoreSetFrameHookForTest(CopyCoreRamOnCoreThread)), never the live memory.
inline std::mutex g_core_ram_copy_lock;
inline std::vector<unsigned char> g_core_ram_copy;

inline void CopyCoreRamOnCoreThread() {
  auto* ram = static_cast<const unsigned char*>(CoreGetMemoryData(RETRO_MEMORY_SYSTEM_RAM));
  size_t size = CoreGetMemorySize(RETRO_MEMORY_SYSTEM_RAM);
  std::lock_guard<std::mutex> guard(g_core_ram_copy_lock);
  if (ram && size > 0) g_core_ram_copy.assign(ram, ram + size);
  else g_core_ram_copy.clear();
}

inline void ClearCoreRamCopy() {
  std::lock_guard<std::mutex> guard(g_core_ram_copy_lock);
  g_core_ram_copy.clear();
}

// The copy taken after the newest frame (empty before the first frame).
inline std::vector<unsigned char> CoreRamCopy() {
  std::lock_guard<std::mutex> guard(g_core_ram_copy_lock);
  return g_core_ram_copy;
}

// A toast clock the test moves by hand (CoreToastSetClockForTest(FakeToastNowMs));
// the fixture's TearDown restores the real one.
inline std::atomic<int64_t> g_fake_toast_ms{1000000};
inline int64_t FakeToastNowMs() { return g_fake_toast_ms.load(); }

// With the fake toast clock installed before the toast was set: the toast
// shows text now, still one millisecond before frames/60 s have passed, and
// no more once they have.
inline ::testing::AssertionResult ToastShownForFrames(const char* text, int frames) {
  const int64_t set_at = g_fake_toast_ms.load();
  const std::string now = CoreGetToast();
  if (now != text) return ::testing::AssertionFailure() << "toast is \"" << now << "\", not \"" << text << "\"";
  g_fake_toast_ms.store(set_at + frames * 1000 / 60 - 1);
  const std::string before_end = CoreGetToast();
  g_fake_toast_ms.store(set_at + frames * 1000 / 60);
  const std::string at_end = CoreGetToast();
  g_fake_toast_ms.store(set_at);
  if (before_end != text) return ::testing::AssertionFailure() << "the toast ended before " << frames << " frames";
  if (!at_end.empty()) return ::testing::AssertionFailure() << "the toast lasted longer than " << frames << " frames";
  return ::testing::AssertionSuccess();
}

// ---- Cases that park a core thread ----------------------------------------
// A parked thread never goes away, so such a case runs in a child process of
// its own (a death test in the "threadsafe" style). The child re-runs the test
// from the start but without the test main's listeners, so it would sit in
// the build folder: it takes the parent's fresh folder instead, named through
// the environment. Call it first in SetUp.
inline void ShareTheTestFolderWithDeathTestChild() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!::testing::internal::InDeathTestChild()) {
    setenv("QUINDRAL_DEATH_TEST_DIR", TestWorkDir().c_str(), 1);
  } else if (const char* dir = getenv("QUINDRAL_DEATH_TEST_DIR")) {
    ASSERT_EQ(chdir(dir), 0);
  }
}

// The child's verdict: exit status 0 only when every check held. Reasons go to
// standard error, which the parent prints on failure.
[[noreturn]] inline void ExitWith(bool ok, const char* why) {
  if (!ok) fprintf(stderr, "%s\n%s\n", why, ReadLog().c_str());
  fflush(stdout);
  fflush(stderr);
  _exit(ok ? 0 : 1);
}

class CoreHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switches of an earlier test (QTC_*, QTCLIB_*) must not leak into this one.
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
      if (strncmp(*e, "QTC", 3) == 0) names.emplace_back(*e, strcspn(*e, "="));
    }
    for (const std::string& n : names) unsetenv(n.c_str());
    quiet_ = fopen("/dev/null", "w");
    CoreEnvironmentForgetForTest();  // each test has a working folder of its own
    CoreOptionsResetForTest();       // chosen option values outlive games
    FreshLog();
    ASSERT_TRUE(InstallTestCore());
  }

  // Starts an empty "quindral.log" (the log stays open across calls otherwise).
  void FreshLog() {
    CoreLogResetForTest();
    std::remove("quindral.log");
    CoreLogSetEchoStreamForTest(quiet_);
  }

  void TearDown() override {
    CoreShutdown(false);
    CoreSetFrameHookForTest(nullptr);
    ClearCoreRamCopy();
    CoreSetStopBoundsForTest(0, 0);
    CoreLogResetForTest();  // closes the log before the folder goes away
    if (quiet_) fclose(quiet_);
  }

  // Starts the test game and waits until it runs.
  void StartGame(const std::string& rom = WriteTestRom()) {
    ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kTestCoreId));
    ASSERT_TRUE(WaitForGameRunning()) << ReadLog();
  }

  // Starts a game that ends on its own and waits for the sign that it ran,
  // which outlives it: a held-up test thread may first look when the game
  // has already run its frames and left the running state.
  void StartGameThatEndsByItself(const std::string& rom = WriteTestRom()) {
    ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kTestCoreId));
    bool ran = false;
    ASSERT_TRUE(WaitForLoadToEnd(&ran)) << "the load never ended; log:\n" << ReadLog();
    ASSERT_TRUE(ran) << "the game never ran; log:\n" << ReadLog();
  }

  FILE* quiet_ = nullptr;
};
