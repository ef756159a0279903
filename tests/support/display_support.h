// Helpers for the end-to-end tests that start the real program under Xvfb:
// launching it with its own environment, finding its window, and reading the
// screen back through xdotool and ImageMagick. Test thread only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/charrom.h"
#include "support/test_process.h"
#include "support/test_support.h"
#include "tests/core/nes_fixture.h"

inline void TestSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits up to wait_ms until the file holds text.
inline bool TestWaitForFileText(const std::string& path, const std::string& text, int wait_ms) {
  return TestWaitFor([&] { return TestReadFile(path).find(text) != std::string::npos; }, wait_ms);
}

// The light-blue background the NES programs of tests/fixtures/nes fill the
// screen with until they are told otherwise; loose bounds, since scaling and
// the video filters blend it a little.
inline bool TestIsLightBlue(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return b >= 180 && b > r + 60 && g > r;
}

// Whether xdotool (which drives the window) and ImageMagick's import (which
// grabs the screen) are installed; display tests skip without them.
inline bool TestHasWindowTools() { return TestRunCommand("command -v xdotool && command -v import", nullptr) == 0; }

// Installs the program as a user would unpack it: a copy in folder inst
// (whose "Quindral" the tests start there), and an empty home folder
// "<work>/home" so that nothing of the real user's is read.
inline void TestInstallProgram(const std::string& inst) {
  std::filesystem::create_directories(inst);
  std::filesystem::create_directories(TestWorkDir() + "/home");
  std::filesystem::copy_file(TestExePath(), inst + "/Quindral");
}

// TestInstallProgram with Debian's Nestopia as the NES core "cores/nes.so";
// false, with the reason to skip, when Nestopia is not installed. The games
// and their folder are the test's own.
inline bool TestInstallProgramWithNestopia(const std::string& inst, std::string* skip_reason) {
  if (!std::filesystem::exists(kNestopiaLibrary)) {
    *skip_reason = "nestopia core not installed";
    return false;
  }
  TestInstallProgram(inst);
  std::filesystem::create_directories(inst + "/cores");
  std::filesystem::copy_file(kNestopiaLibrary, inst + "/cores/nes.so");
  return true;
}

// A screen grab as packed 8-bit RGB.
struct TestShot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool Valid() const { return width > 0 && rgb.size() == (size_t)width * height * 3; }
  // 0xRRGGBB; points off the screen read as white.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFF;
    const unsigned char* p = &rgb[((size_t)y * width + x) * 3];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }
};

struct TestWindowRect {
  int x = -1, y = -1, w = -1, h = -1;
};

// Grabs the whole screen into <dir>/<name>.png (kept for a failing test's
// post-mortem) and reads it back; an invalid shot when a tool fails.
inline TestShot TestScreenshot(const std::string& dir, const std::string& name) {
  TestShot s;
  const std::string png = dir + "/" + name + ".png", raw = dir + "/" + name + ".rgb";
  std::string out;
  if (TestRunCommand("import -window root '" + png + "' && convert '" + png + "' -depth 8 rgb:'" + raw +
                         "' && identify -format '%w %h' '" + png + "'",
                     &out) != 0)
    return s;
  if (sscanf(out.c_str(), "%d %d", &s.width, &s.height) != 2) return s;
  std::string bytes = TestReadFile(raw);
  s.rgb.assign(bytes.begin(), bytes.end());
  return s;
}

// Starts exe with the arguments in folder cwd; the environment gets the
// given variables (an empty value removes one) and a HOME of home; stdout and
// stderr go to log. A helper process (support/test_process.h): its pid, or -1.
inline pid_t TestLaunchProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& home, const std::vector<std::pair<std::string, std::string>>& env,
                               const std::string& log) {
  TestProcessSpec spec;
  spec.argv = {exe};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  spec.env = {{"HOME", home}, {"XDG_DATA_HOME", ""}, {"SDL_VIDEO_DRIVER", ""}};
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  spec.output_path = log;
  return TestStartProcess(spec);
}

// Waits until the X server has taken down the windows of an ended program:
// they stay listed a moment after it is gone, and a test looking for the next
// program's window must not find one of them.
inline void TestWaitForWindowsGone(pid_t ended) {
  if (!getenv("DISPLAY")) return;
  TestWaitFor([&] { return TestRunCommand("xdotool search --pid " + std::to_string(ended), nullptr) != 0; }, 30000);
}

// Kills and reaps a launched program (pid <= 0: nothing).
inline void TestKillProgram(pid_t* pid) {
  if (*pid <= 0) return;
  TestKillProcess(*pid);
  TestWaitForWindowsGone(*pid);
  *pid = -1;
}

// Waits up to wait_ms for a launched program to end and reaps it (*pid
// becomes -1); its exit status, or -1 when it died of a signal or still runs.
inline int TestWaitProgram(pid_t* pid, int wait_ms) {
  int status = 0;
  if (*pid <= 0 || !TestWaitProcess(*pid, wait_ms, &status)) return -1;
  TestWaitForWindowsGone(*pid);
  *pid = -1;
  return TestExitCode(status);
}

// How long a test waits for a program's window to show. A hang bound only: a
// program starting beside busy loops on a crowded machine has taken over 20 s
// to map its window, and a shorter bound failed tests whose program was fine.
constexpr int kTestWindowWaitMs = 60000;

// The id of the first visible window titled title that is not skip (a
// window already on screen with the same title, such as a second copy's),
// waiting up to wait_ms; "".
inline std::string TestFindWindow(const std::string& title, int wait_ms, const std::string& skip = "") {
  for (int waited = 0; waited <= wait_ms; waited += 100) {
    std::string out;
    if (TestRunCommand("xdotool search --onlyvisible --name '" + title + "'", &out) == 0) {
      std::istringstream ids(out);
      std::string id;
      while (ids >> id)
        if (id != skip) return id;
    }
    TestSleepMs(100);
  }
  return "";
}

// Screen position and size of a window; all -1 when xdotool fails. Under a
// window manager, which puts the window into a frame, xdotool's position is
// off by the frame: xwininfo's absolute position is used when it answers.
inline TestWindowRect TestWindowGeometry(const std::string& window) {
  TestWindowRect r;
  std::string out;
  if (TestRunCommand("xwininfo -id " + window, &out) == 0) {
    auto field = [&](const char* key) {
      const size_t p = out.find(key);
      return p == std::string::npos ? -1 : atoi(out.c_str() + p + strlen(key));
    };
    r.x = field("Absolute upper-left X:");
    r.y = field("Absolute upper-left Y:");
    r.w = field("Width:");
    r.h = field("Height:");
    if (r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0) return r;
    r = TestWindowRect();
  }
  if (TestRunCommand("xdotool getwindowgeometry --shell " + window, &out) != 0) return r;
  auto value = [&](const char* key) {
    const std::string k = std::string(key) + "=";
    size_t p = out.rfind("\n" + k);
    if (p != std::string::npos) ++p;
    else if (out.compare(0, k.size(), k) == 0) p = 0;
    else return -1;
    return atoi(out.c_str() + p + k.size());
  };
  r.x = value("X");
  r.y = value("Y");
  r.w = value("WIDTH");
  r.h = value("HEIGHT");
  return r;
}

// Share of the middle third of window rectangle r in shot, sampled on an
// 8-pixel grid, for which test holds: the game's picture covers it once a
// game runs, where the wallpaper or a menu would not. 0 for an invalid shot.
template <typename Test>
inline double TestMiddleShare(const TestShot& shot, const TestWindowRect& r, Test test) {
  if (!shot.Valid() || r.w <= 0 || r.h <= 0) return 0;
  int hits = 0, total = 0;
  for (int y = r.y + r.h / 3; y < r.y + 2 * r.h / 3; y += 8)
    for (int x = r.x + r.w / 3; x < r.x + 2 * r.w / 3; x += 8, ++total) hits += test(shot.At(x, y)) ? 1 : 0;
  return total > 0 ? (double)hits / total : 0;
}

// Types keys (xdotool names, blank-separated) into the focused window, 120 ms
// apart. It returns once the X server has them: a test then waits for what
// they cause (TestWaitForMenuRows, TestWaitForScreen, the log).
inline void TestSendKeys(const std::string& window, const std::string& keys) {
  TestRunCommand("xdotool windowfocus --sync " + window + " key --delay 120 " + keys, nullptr);
}

// Grabs the screen into <dir>/<name>.png until test holds for the grab or
// wait_ms have passed; the last grab (check it again for the message).
template <typename Test>
inline TestShot TestWaitForScreen(const std::string& dir, const std::string& name, Test test, int wait_ms = 30000) {
  TestShot shot;
  TestWaitFor(
      [&] {
        shot = TestScreenshot(dir, name);
        return shot.Valid() && test(shot);
      },
      wait_ms, 200);
  return shot;
}

// The menu's 15 rows as the screen shows them, read cell by cell against the
// program's font (the 1280 x 720 window shows the 640 x 360 canvas at scale
// 2). Only the first 26 character cells of a row are read; the menu's arrow
// reads as '>', the scroll arrow in a row's margin as '^', an unknown cell
// as '?'; trailing blanks are dropped and a
// selected row is read with its colours swapped. Empty when the screen
// cannot be grabbed; dir keeps the last grab. selected (when not null) gets
// the index of the first row shown selected, -1 for none.
inline std::vector<std::string> TestReadMenuRows(const std::string& window, const std::string& dir,
                                                 int* selected = nullptr) {
  const int kVisible = 15;
  const TestWindowRect g = TestWindowGeometry(window);
  const TestShot shot = TestScreenshot(dir, "menu_rows");
  std::vector<std::string> rows;
  if (selected) *selected = -1;
  if (!shot.Valid() || g.w <= 0) return rows;
  const int top = (334 - 12 * kVisible) / 2 + 26;
  auto bright = [&](int cx, int cy) {
    const uint32_t p = shot.At(g.x + cx * 2 + 1, g.y + cy * 2 + 1);
    return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 0x70;
  };
  auto same_glyph = [](int ch, const unsigned char* cell) { return memcmp(charfont[ch], cell, 8) == 0; };
  for (int r = 0; r < kVisible; ++r) {
    const int y0 = top + 12 * r + 2;
    const bool inverted = bright(430, y0 - 1);  // the gap above the glyphs
    if (inverted && selected && *selected < 0) *selected = r;
    std::string text;
    for (int k = 0; k < 26; ++k) {
      unsigned char cell[8] = {0};
      for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 8; ++b)
          if (bright(223 + 8 * k + i, y0 + b) != inverted) cell[i] |= (unsigned char)(1u << b);
      char found = same_glyph(22, cell) ? '>' : same_glyph(20, cell) ? '^' : '?';
      for (int ch = 32; ch < 127 && found == '?'; ++ch)
        if (same_glyph(ch, cell)) found = (char)ch;
      text += found;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

// Reads the menu rows once: true when the first rows read as expected ("*"
// stands for any row); seen gets the rows read, one "|row|" a line.
inline bool TestMenuRowsMatch(const std::string& window, const std::vector<std::string>& expected,
                              std::string* seen) {
  const std::vector<std::string> rows = TestReadMenuRows(window, TestWorkDir());
  seen->clear();
  for (const std::string& row : rows) *seen += "|" + row + "|\n";
  if (rows.size() < expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != "*" && rows[i] != expected[i]) return false;
  return true;
}

// A menu row as TestReadMenuRows reads it: the label alone, or with its
// value right of it (label and value share 22 columns; the label keeps at
// least its first 12 characters and a value too long for the rest ends in
// ".."), or with the arrow (value ">") of a row that opens something.
inline std::string TestMenuRowText(const std::string& label, const std::string& value) {
  std::string row;
  if (value.empty()) {
    row = " " + label;
  } else if (value == ">") {
    const std::string cut = label.substr(0, 22);
    row = " " + cut + std::string(22 - cut.size(), ' ') + " >";
  } else {
    const size_t keep = std::min<size_t>(label.size(), 12);
    if (value.size() + keep <= 22) {
      const size_t w = 22 - value.size();
      const std::string cut = label.substr(0, w);
      row = " " + cut + std::string(w - cut.size(), ' ') + " " + value;
    } else {
      row = " " + label.substr(0, keep) + " " + value.substr(0, 22 - keep - 2) + "..";
    }
  }
  row = row.substr(0, 26);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Waits up to wait_ms until the first rows on screen read as expected; seen
// gets the last rows read, one "|row|" a line, for the failure message.
inline bool TestWaitForMenuRows(const std::string& window, const std::vector<std::string>& expected, std::string* seen,
                                int wait_ms = 30000) {
  return TestWaitFor(
      [&] {
        const std::vector<std::string> rows = TestReadMenuRows(window, TestWorkDir());
        seen->clear();
        for (const std::string& row : rows) *seen += "|" + row + "|\n";
        bool same = rows.size() >= expected.size();
        for (size_t i = 0; same && i < expected.size(); ++i) same = rows[i] == expected[i];
        return same;
      },
      wait_ms, 300);
}

// Index of the menu row the screen shows selected; -1 when none is, or the
// screen cannot be read.
inline int TestSelectedMenuRow(const std::string& window) {
  int selected = -1;
  TestReadMenuRows(window, TestWorkDir(), &selected);
  return selected;
}

// Waits until the program's menu answers keys: a window on screen whose main
// loop runs may still miss the first keys typed into it. End is sent until
// the selection has left the first row, then Home until it is back there.
// Either key means the same however often it arrives, so sending one again
// while the first is only late does no harm. For a list of more than one row
// with its first row selected (the systems list at start), which it leaves
// so; false when the keys showed no effect within wait_ms.
inline bool TestWaitUntilMenuTakesKeys(const std::string& window, int wait_ms = 60000) {
  auto press_until = [&](const char* key, bool (*shown)(int selected)) {
    return TestWaitFor(
        [&] {
          TestSendKeys(window, key);
          return TestWaitFor([&] { return shown(TestSelectedMenuRow(window)); }, 3000, 200);
        },
        wait_ms, 0);
  };
  return press_until("End", [](int selected) { return selected > 0; }) &&
         press_until("Home", [](int selected) { return selected == 0; });
}

// Starts the program installed in folder inst (HOME home, output to log) with
// the dummy audio driver, waits up to a minute for its window, then for the
// main loop's start line in the log and until its menu answers keys
// (TestWaitUntilMenuTakesKeys). The window id, or "" when no window appeared
// or the program never got that far (the reason is reported as a failure);
// *pid is the child's either way. With another copy's window on screen
// (other_window), that one is passed over and the new one raised above it,
// so the menu read is this copy's.
inline std::string TestStartQuindral(const std::string& inst, const std::string& home, const std::string& log,
                                     pid_t* pid, const std::string& other_window = "") {
  *pid = TestLaunchProgram(inst + "/Quindral", {}, inst, home, {{"SDL_AUDIO_DRIVER", "dummy"}}, log);
  if (*pid < 0) return "";
  const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs, other_window);
  if (window.empty()) return "";
  if (!other_window.empty()) TestRunCommand("xdotool windowraise " + window, nullptr);
  if (!TestWaitForFileText(log, "laco principal iniciado", 60000)) {
    ADD_FAILURE() << "the main loop never started";
    return "";
  }
  if (!TestWaitUntilMenuTakesKeys(window)) {
    ADD_FAILURE() << "the menu never answered a key";
    return "";
  }
  return window;
}
