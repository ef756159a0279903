// End to end under Xvfb, as two players meet through the Netplay page: two
// copies of the real program, each in its own folder with Debian's Nestopia
// as "cores/nes.so". The host starts a cc65 program from its games and
// chooses Host on the Netplay page; the other, with no game running, chooses
// Connect (127.0.0.1). The guest finds the same game in its own "roms"
// folder, starts it from the host's state, and a press of A on the host's
// keyboard changes both pictures in the same way.
//
// The page listens on its fixed port on every interface, so this program
// lives in a network namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/net_namespace.h"

QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace fs = std::filesystem;

namespace {

// The pad program's colour after one press of A (palette entry $16): red.
bool IsPressedRed(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r >= 150 && r > g + 80 && r > b + 80;
}

class NetplayPageMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    if (!fs::exists(NesFixturePath("pad"))) GTEST_SKIP() << "the cc65 fixture was not built";
    for (const char* side : {"host", "guest"}) {
      const std::string inst = TestWorkDir() + "/" + side;
      std::string skip;
      if (!TestInstallProgramWithNestopia(inst, &skip)) GTEST_SKIP() << skip;
      fs::create_directories(inst + "/roms/NES");
      fs::copy_file(NesFixturePath("pad"), inst + "/roms/NES/pad.nes");
    }
  }

  void TearDown() override {
    TestKillProgram(&host_pid_);
    TestKillProgram(&guest_pid_);
  }

  std::string HostLog() { return TestReadFile(TestWorkDir() + "/host.out") + TestReadFile(TestWorkDir() + "/host/quindral.log"); }
  std::string GuestLog() {
    return TestReadFile(TestWorkDir() + "/guest.out") + TestReadFile(TestWorkDir() + "/guest/quindral.log");
  }

  // Starts one side and returns its window, once its menu answers keys: the
  // visible program window that is not the other side's.
  std::string Start(const std::string& side, pid_t* pid, const std::string& other_window) {
    return TestStartQuindral(TestWorkDir() + "/" + side, TestWorkDir() + "/home", TestWorkDir() + "/" + side + ".out",
                             pid, other_window);
  }

  // Share of the window's middle third for which test holds; the window is
  // raised first, since the two windows overlap (polled: a grab may come
  // before the program redrew what the raise exposed).
  double Share(const std::string& window, const std::function<bool(uint32_t)>& test) {
    TestRunCommand("xdotool windowraise " + window, nullptr);
    const TestWindowRect r = TestWindowGeometry(window);
    return TestMiddleShare(TestScreenshot(TestWorkDir(), "meeting"), r, test);
  }

  bool WaitFor(const std::function<bool()>& done, int ms) { return TestWaitFor(done, ms, 250); }

  // Opens the Netplay page from the systems list: Settings is two rows above
  // the list's last, Netplay the fifth row of Settings.
  void OpenNetplayPage(const std::string& window) {
    TestSendKeys(window, "End Up Up Return");
    TestSendKeys(window, "Home Down Down Down Down Return");
  }

  pid_t host_pid_ = -1, guest_pid_ = -1;
};

TEST_F(NetplayPageMeeting, HostAndGuestPlayOneGameFromTheMenu) {
  const std::string host = Start("host", &host_pid_, "");
  ASSERT_FALSE(host.empty()) << "no host window; log:\n" << HostLog();

  // The host opens NES, starts the pad program (typing p selects it) and
  // sees its light-blue screen.
  TestSendKeys(host, "n Return");
  TestSendKeys(host, "p Return");
  ASSERT_TRUE(WaitFor([&] { return Share(host, TestIsLightBlue) > 0.95; }, 60000)) << HostLog();

  // Over the game: F12, back to the systems list, the Netplay page, where
  // Host is the row the page opens on.
  TestSendKeys(host, "F12");
  TestSendKeys(host, "BackSpace");
  OpenNetplayPage(host);
  std::string seen;
  std::vector<std::string> rows;
  WaitFor(
      [&] {
        rows = TestReadMenuRows(host, TestWorkDir());
        return rows.size() >= 3 && rows[2] == TestMenuRowText("Hospedar", "Porta 55435");
      },
      30000);
  for (const std::string& row : rows) seen += "|" + row + "|\n";
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[2], TestMenuRowText("Hospedar", "Porta 55435")) << seen;
  TestSendKeys(host, "Return");
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> now = TestReadMenuRows(host, TestWorkDir());
        return !now.empty() && now[0] == TestMenuRowText("Rede", "Hospedando...");
      },
      30000))
      << HostLog();
  // Back to the game, which goes on while the host waits.
  TestSendKeys(host, "F12");
  ASSERT_TRUE(WaitFor([&] { return Share(host, TestIsLightBlue) > 0.95; }, 30000)) << HostLog();

  // The guest connects from its own Netplay page to the default address.
  const std::string guest = Start("guest", &guest_pid_, host);
  ASSERT_FALSE(guest.empty()) << "no guest window; log:\n" << GuestLog();
  OpenNetplayPage(guest);
  TestSendKeys(guest, "Down Return");

  // The guest starts the same game from its own folder and both play in
  // lockstep from the host's state.
  EXPECT_TRUE(WaitFor([&] { return GuestLog().find("JOGOS SINCRONIZADOS") != std::string::npos; }, 60000))
      << "guest:\n"
      << GuestLog() << "\nhost:\n"
      << HostLog();
  EXPECT_TRUE(WaitFor([&] { return Share(guest, TestIsLightBlue) > 0.95; }, 60000)) << GuestLog();

  // A held press of A on the host's keyboard (X) counts once in both games:
  // held until the host's game has seen it (a lockstep frame of a loaded
  // machine may take a while).
  TestRunCommand("xdotool windowfocus --sync " + host + " keydown x", nullptr);
  EXPECT_TRUE(WaitFor([&] { return Share(host, IsPressedRed) > 0.95; }, 30000)) << HostLog();
  TestRunCommand("xdotool windowfocus --sync " + host + " keyup x", nullptr);
  EXPECT_TRUE(WaitFor([&] { return Share(guest, IsPressedRed) > 0.95; }, 30000)) << GuestLog();
  EXPECT_NE(GuestLog().find("pad.nes"), std::string::npos);
}

}  // namespace
