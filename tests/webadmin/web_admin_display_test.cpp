// End to end under Xvfb, as the owner and a phone on the network would use
// it: the real program is switched on from its web administration page, the
// address and PIN are read off the screen, the server is switched off and on
// again there, and a raw-socket client on the private LAN logs in, launches
// the cc65 game on Debian's Nestopia, reads the status, presses a menu key,
// saves and loads a state, takes a screenshot and changes the volume, each
// checked where it shows: the window, the save and screenshot files, the log
// and the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"
#include "support/net_namespace.h"
#include "web_test_client.h"

namespace fs = std::filesystem;

QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace {

class WebAdminEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    if (!fs::exists(NesFixturePath("pad"))) GTEST_SKIP() << "the cc65 fixture was not built";
    inst_ = TestWorkDir() + "/inst";
    std::string skip;
    if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
    fs::create_directories(inst_ + "/roms/NES");
    fs::copy_file(NesFixturePath("pad"), inst_ + "/roms/NES/pad.nes");
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }
  std::string AppLog() { return TestReadFile(inst_ + "/quindral.log"); }

  // The menu's rows as read off the screen, one per line.
  std::string Rows(std::vector<std::string>* rows) {
    *rows = TestReadMenuRows(window_, TestWorkDir());
    std::string seen;
    for (const std::string& r : *rows) seen += "|" + r + "|\n";
    return seen;
  }

  // The colour at the middle of the window.
  uint32_t Centre() {
    const TestWindowRect g = TestWindowGeometry(window_);
    const TestShot shot = TestScreenshot(TestWorkDir(), "centre");
    return shot.Valid() ? shot.At(g.x + g.w / 2, g.y + g.h / 2) : 0xFFFFFFFF;
  }

  // Starts the program, switches the server on from its web administration
  // page and reads the address and PIN off the screen as the owner would;
  // leaves the page's rows in *rows.
  void SwitchOnFromTheMenu(std::vector<std::string>* rows_out, std::string* url, std::string* pin) {
    window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();

    // Home -> Settings (two rows above the last) -> Web Admin (Wi-Fi), the
    // eighth row; its first row switches the server on.
    TestSendKeys(window_, "End Up Up Return");
    TestSendKeys(window_, "Home Down Down Down Down Down Down Down Return");
    std::vector<std::string>& rows = *rows_out;
    std::string seen;
    ASSERT_TRUE(WaitFor([&] { return (seen = Rows(&rows)), rows.size() > 3 && rows[0].find("Desligado") != std::string::npos; }, 30000))
        << seen;
    TestSendKeys(window_, "Return");
    ASSERT_TRUE(WaitFor([&] { return (seen = Rows(&rows)), rows.size() > 6 && rows[0].find("Ativo (LAN)") != std::string::npos; }, 30000))
        << seen << AppLog();

    // The address, the warning beside it and the PIN, as the owner reads them.
    *url = rows[2].substr(rows[2].find_first_not_of(' '));
    ASSERT_EQ(url->rfind("http://", 0), 0u) << seen;
    EXPECT_EQ(rows[3], TestMenuRowText("[!] Qualquer um na rede", "")) << seen;
    EXPECT_EQ(rows[4], TestMenuRowText("[!] com o PIN tem acesso", "")) << seen;
    ASSERT_EQ(rows[5].rfind(" PIN de Acesso", 0), 0u) << seen;
    *pin = rows[5].substr(rows[5].size() - 4);
    address_ = url->substr(7, url->rfind(':') - 7);
    port_ = atoi(url->c_str() + url->rfind(':') + 1);
    EXPECT_NE(address_, "127.0.0.1") << "the page shows the LAN address";
    EXPECT_EQ(port_, 8080);
  }

  template <typename F>
  bool WaitFor(F done, int ms) {
    return TestWaitFor(done, ms, 200);
  }

  WebTestReply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return WebTestExchange(address_.c_str(), port_,
                           WebTestRequest(method, target, address_ + ":" + std::to_string(port_), cookie_, csrf_, body));
  }
  WebTestReply Remote(const std::string& action, const std::string& param) {
    return Call("POST", "/api/remote", "{\"action\":\"" + action + "\",\"param\":\"" + param + "\"}");
  }

  std::string inst_, window_, address_, cookie_, csrf_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(WebAdminEndToEnd, APhoneWithThePinFromTheTvControlsTheGame) {
  std::vector<std::string> rows;
  std::string seen, url, pin;
  SwitchOnFromTheMenu(&rows, &url, &pin);
  if (HasFatalFailure()) return;

  // Switched off from the page, nothing answers on the address; switched on
  // again, the same address and PIN work.
  const int probe = WebTestConnect(address_.c_str(), port_);
  EXPECT_GE(probe, 0) << "the server listens on the LAN address";
  if (probe >= 0) close(probe);
  TestSendKeys(window_, "Return");
  EXPECT_TRUE(WaitFor([&] { return (seen = Rows(&rows)), !rows.empty() && rows[0].find("Desligado") != std::string::npos; }, 30000))
      << seen;
  EXPECT_LT(WebTestConnect(address_.c_str(), port_), 0) << "stopped from the menu";
  TestSendKeys(window_, "Return");
  ASSERT_TRUE(WaitFor([&] { return (seen = Rows(&rows)), rows.size() > 6 && rows[0].find("Ativo (LAN)") != std::string::npos; }, 30000))
      << seen;
  EXPECT_EQ(rows[2], " " + url);
  EXPECT_EQ(rows[5].substr(rows[5].size() - 4), pin);

  // A phone on the LAN logs in with the PIN from the TV.
  const WebTestReply login = WebTestExchange(
      address_.c_str(), port_,
      WebTestRequest("POST", "/api/login", address_ + ":8080", "", "", "{\"pin\":\"" + pin + "\"}"));
  ASSERT_EQ(login.status, 200) << login.raw << "\n" << seen;
  const std::string set_cookie = login.Header("Set-Cookie");
  cookie_ = set_cookie.substr(13, set_cookie.find(';') - 13);
  csrf_ = login.Member("csrf_token").text;

  // Launch the game from the phone; the status names it and its core, and
  // the running game enters the recent games on the menu's next frame.
  EXPECT_EQ(Remote("launch", "roms/NES/pad.nes").status, 200);
  WebTestReply status;
  ASSERT_TRUE(WaitFor(
      [&] {
        status = Call("GET", "/api/status");
        return status.Member("game_running").boolean && !status.Member("recents").items.empty();
      },
      30000))
      << status.raw << AppLog();
  EXPECT_EQ(status.Member("game_name").text, "pad.nes");
  EXPECT_EQ(status.Member("core_name").text, "NES");
  JsonValue recents = status.Member("recents");
  ASSERT_EQ(recents.items.size(), 1u) << status.body;
  EXPECT_EQ(recents.items[0].text, "roms/NES/pad.nes");
  EXPECT_TRUE(WaitFor([&] { return TestIsLightBlue(Centre()); }, 30000)) << "the game fills the window";

  // A menu key: the menu comes over the game, and goes again.
  EXPECT_EQ(Remote("menu_key", "menu").status, 200);
  EXPECT_TRUE(WaitFor([&] { return !TestIsLightBlue(Centre()); }, 30000)) << "the menu is shown";
  EXPECT_EQ(Remote("pause", "").status, 200);
  EXPECT_TRUE(WaitFor([&] { return TestIsLightBlue(Centre()); }, 30000)) << "the menu is hidden again";

  // Save and load a state in slot 2.
  const std::string state = inst_ + "/saves/NES/pad.state2";
  EXPECT_EQ(Remote("save_slot", "2").status, 200);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(state) && fs::file_size(state) > 0; }, 30000))
      << AppLog() << "\n" << TestRunCommand("find '" + inst_ + "/saves'", &seen) << seen;
  EXPECT_EQ(Remote("load_slot", "2").status, 200);
  EXPECT_TRUE(WaitFor([&] { return AppLog().find("[TOAST] ESTADO CARREGADO [SLOT 2]") != std::string::npos; }, 30000))
      << AppLog();
  EXPECT_EQ(Call("GET", "/api/emulation/config").Member("slot").number, 2);

  // A screenshot of the game: a 24-bit picture whose middle is the game's blue.
  EXPECT_EQ(Remote("screenshot", "").status, 200);
  std::string shot;
  EXPECT_TRUE(WaitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_ + "/screenshots", ec))
          if (e.path().extension() == ".bmp" && e.path().filename().string().rfind("pad_", 0) == 0) shot = e.path();
        return !shot.empty() && fs::file_size(shot) > 54;
      },
      30000))
      << AppLog();
  const std::string bmp = TestReadFile(shot);
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  auto u32 = [&](size_t at) {
    return (uint32_t)(unsigned char)bmp[at] | (uint32_t)(unsigned char)bmp[at + 1] << 8 |
           (uint32_t)(unsigned char)bmp[at + 2] << 16 | (uint32_t)(unsigned char)bmp[at + 3] << 24;
  };
  const int w = (int)u32(18), h = (int)u32(22);
  EXPECT_EQ((unsigned char)bmp[28], 24);
  const size_t stride = ((size_t)w * 3 + 3) / 4 * 4;
  const size_t mid = u32(10) + (size_t)(std::abs(h) / 2) * stride + (size_t)(w / 2) * 3;
  ASSERT_LT(mid + 2, bmp.size());
  const uint32_t rgb = (uint32_t)(unsigned char)bmp[mid + 2] << 16 | (uint32_t)(unsigned char)bmp[mid + 1] << 8 |
                       (unsigned char)bmp[mid];
  EXPECT_TRUE(TestIsLightBlue(rgb)) << std::hex << rgb;

  // The volume, set through the settings route, lands in the settings file.
  EXPECT_EQ(Call("POST", "/api/emulation/config", "{\"volume\":40}").status, 200);
  EXPECT_TRUE(WaitFor([&] { return TestReadFile(inst_ + "/Config/quindral.cfg").find("\nvolume=40\n") != std::string::npos; },
                      30000))
      << TestReadFile(inst_ + "/Config/quindral.cfg");
  EXPECT_EQ(Call("GET", "/api/status").Member("volume").number, 40);
  // And through the remote control.
  EXPECT_EQ(Remote("volume", "65").status, 200);
  EXPECT_TRUE(WaitFor([&] { return Call("GET", "/api/status").Member("volume").number == 65; }, 30000));
}

// The page itself in headless Chromium on the private LAN, as a phone's
// browser would use it; the screenshots of each view land in the build tree.
TEST_F(WebAdminEndToEnd, ThePageInABrowserRunsTheGameAndManagesFiles) {
  if (TestRunCommand("test -x /usr/bin/chromium && test -x /usr/bin/chromedriver && "
                     "/usr/bin/python3 -c 'import selenium'", nullptr) != 0)
    GTEST_SKIP() << "chromium, chromedriver or python3-selenium missing";
  const std::string hostile = "<img src=x onerror=alert(1)>.nes";
  TestWriteFile(inst_ + "/roms/NES/" + hostile, "not a game");
  const std::string files = TestWorkDir() + "/files";
  fs::create_directories(files);
  // BIOS files so far only in the old folder: the page must warn before the
  // first upload creates "bios".
  TestWriteFile(inst_ + "/app/bios/sega_101.bin", std::string(1024, 's'));
  const std::string rom = files + "/Web Upload (BR).nes", bios = files + "/scph5501.bin";
  const std::string refused = files + "/Refused.zip";  // no zip signature
  TestWriteFile(refused, "not a zip archive");
  TestWriteFile(rom, TestReadFile(NesFixturePath("pad")));
  TestWriteFile(bios, std::string(512 * 1024, '\x5a'));
  const std::string shots = TestBinaryDir() + "/screenshots/webadmin";
  std::error_code gone;
  fs::remove_all(shots, gone);  // only this run's views
  fs::create_directories(shots);

  std::vector<std::string> rows;
  std::string url, pin;
  SwitchOnFromTheMenu(&rows, &url, &pin);
  if (HasFatalFailure()) return;

  ASSERT_FALSE(fs::exists(inst_ + "/bios"));
  std::string out;
  const std::string walk = "/usr/bin/python3 '" + TestSourceDir() + "/tests/webadmin/web_admin_browser.py' --url '" + url +
                           "/' --pin " + pin + " --shots '" + shots + "' --profile '" + TestWorkDir() +
                           "/chromium' --rom '" + rom + "' --bios '" + bios + "' --refused '" + refused +
                           "' --hostile '" + hostile + "' --old-bios-folder 2>&1";
  const int rc = TestRunCommand(walk, &out);
  EXPECT_EQ(rc, 0) << out << "\n" << AppLog();
  EXPECT_NE(out.find("\nPASS"), std::string::npos) << out;

  // What the page did, seen where it landed.
  EXPECT_TRUE(WaitFor([&] { return TestIsLightBlue(Centre()); }, 30000)) << "the game launched from the list runs";
  EXPECT_FALSE(fs::exists(inst_ + "/roms/NES/Web Upload (BR).nes")) << "uploaded, then deleted";
  EXPECT_FALSE(fs::exists(inst_ + "/roms/NES/Refused.zip"));
  std::error_code ec;
  EXPECT_EQ(fs::file_size(inst_ + "/bios/scph5501.bin", ec), 512u * 1024u) << ec.message();
  EXPECT_TRUE(fs::exists(inst_ + "/roms/NES/" + hostile)) << "the hostile file is only shown";
  EXPECT_TRUE(fs::exists(inst_ + "/app/bios/sega_101.bin")) << "the old folder is left alone";
  EXPECT_FALSE(fs::exists(inst_ + "/app/bios/scph5501.bin"));
  EXPECT_NE(AppLog().find("[TOAST] ARQUIVO RECEBIDO VIA WI-FI!"), std::string::npos);
  for (const auto& e : fs::directory_iterator(inst_ + "/roms/NES", ec))
    EXPECT_NE(e.path().filename().string()[0], '.') << "no temporary upload left: " << e.path();
}


}  // namespace
